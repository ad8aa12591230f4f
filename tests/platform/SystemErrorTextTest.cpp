/*
 * Checks how system error numbers, and the system's own wordings of them, become messages in
 * Chinese for the user. byNumber fixes the message for each errno value, and bySystemText shows
 * that the wording Qt or strerror() gives for a number leads to that same message. otherTextsPass
 * shows that text matching no system wording comes back unchanged, and that systemErrorCode
 * recovers the number behind a wording. failedSavesSayWhy makes real saves and copies through
 * WholeFile fail and checks that these messages reach the caller.
 */
#include "platform/SystemErrorText.h"
#include "platform/WholeFile.h"

#include "tests/support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <unistd.h>

using namespace vn;

class SystemErrorTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each _data slot fills the table its namesake reads, and QtTest runs that test once per row.
    void byNumber_data();
    void byNumber();
    void bySystemText_data();
    void bySystemText();
    void otherTextsPass();
    void failedSavesSayWhy();
};

void SystemErrorTextTest::byNumber_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");
    // The mapping is many-to-one: EACCES and EPERM share one message, as do ENOENT and ENOTDIR,
    // and ENODEV and ENXIO.
    QTest::newRow("disk full") << ENOSPC << QStringLiteral("磁盘空间已满");
    QTest::newRow("quota") << EDQUOT << QStringLiteral("已超出磁盘配额");
    QTest::newRow("read-only file system") << EROFS << QStringLiteral("文件系统是只读的");
    QTest::newRow("no access") << EACCES << QStringLiteral("没有访问权限");
    QTest::newRow("not permitted") << EPERM << QStringLiteral("没有访问权限");
    QTest::newRow("missing") << ENOENT << QStringLiteral("文件或所在文件夹不存在");
    QTest::newRow("path through a file") << ENOTDIR << QStringLiteral("文件或所在文件夹不存在");
    QTest::newRow("file too large") << EFBIG << QStringLiteral("文件超出允许的大小");
    QTest::newRow("no device") << ENODEV << QStringLiteral("设备不存在或已移除");
    QTest::newRow("device gone") << ENXIO << QStringLiteral("设备不存在或已移除");
    QTest::newRow("device error") << EIO << QStringLiteral("设备读写出错，设备可能已断开");
    QTest::newRow("folder") << EISDIR << QStringLiteral("目标是一个文件夹");
    QTest::newRow("busy") << EBUSY << QStringLiteral("设备或资源正被占用");
    QTest::newRow("too many files") << EMFILE << QStringLiteral("打开的文件过多");
    QTest::newRow("link") << ELOOP << QStringLiteral("路径是符号链接或链接层数过多");
    // What a serial port's reads, writes and settings give besides.
    QTest::newRow("nothing to read now") << EAGAIN << QStringLiteral("资源暂时不可用");
    QTest::newRow("not a terminal") << ENOTTY << QStringLiteral("设备不支持终端操作，不是串口");
    QTest::newRow("interrupted") << EINTR << QStringLiteral("操作被信号中断");
    QTest::newRow("closed descriptor") << EBADF << QStringLiteral("文件描述符无效，设备可能已关闭");
    QTest::newRow("refused setting") << EINVAL << QStringLiteral("参数无效，或设备不支持该设置");
    QTest::newRow("other end closed") << EPIPE << QStringLiteral("连接的另一端已关闭");
    QTest::newRow("timed out") << ETIMEDOUT << QStringLiteral("操作超时");
    QTest::newRow("protocol") << EPROTO << QStringLiteral("设备通信协议出错");
    QTest::newRow("unsupported") << EOPNOTSUPP << QStringLiteral("设备不支持该操作");
    // Anything else names itself in the system's words after a Chinese lead.
    QTest::newRow("other") << EXDEV << QStringLiteral("系统错误：") + qt_error_string(EXDEV);
    // A number with no entry of its own takes the generic lead followed by whatever
    // qt_error_string says for it.
    QTest::newRow("unknown number") << 4095 << QStringLiteral("系统错误：") + qt_error_string(4095);
    // Zero yields an empty string, which matches the empty result that WholeFile's calls return on
    // success.
    QTest::newRow("none") << 0 << QString();
}

void SystemErrorTextTest::byNumber()
{
    QFETCH(int, code);
    QFETCH(QString, shown);
    // The integer overload is compared directly with the table's text.
    QCOMPARE(systemErrorText(code), shown);
}

// Each row pairs a system wording with the number it came from, so the wording can be checked
// against the number's own message.
void SystemErrorTextTest::bySystemText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    // Qt words these four itself; strerror() words the rest.
    QTest::newRow("Qt's disk full") << qt_error_string(ENOSPC) << ENOSPC;
    QTest::newRow("Qt's no access") << qt_error_string(EACCES) << EACCES;
    QTest::newRow("Qt's missing") << qt_error_string(ENOENT) << ENOENT;
    QTest::newRow("strerror file too large") << QString::fromLocal8Bit(std::strerror(EFBIG)) << EFBIG;
    QTest::newRow("strerror read-only") << QString::fromLocal8Bit(std::strerror(EROFS)) << EROFS;
    QTest::newRow("strerror device error") << QString::fromLocal8Bit(std::strerror(EIO)) << EIO;
    QTest::newRow("strerror other") << QString::fromLocal8Bit(std::strerror(EXDEV)) << EXDEV;
    QTest::newRow("strerror nothing to read") << QString::fromLocal8Bit(std::strerror(EAGAIN)) << EAGAIN;
    QTest::newRow("strerror not a terminal") << QString::fromLocal8Bit(std::strerror(ENOTTY)) << ENOTTY;
    QTest::newRow("strerror refused setting") << QString::fromLocal8Bit(std::strerror(EINVAL)) << EINVAL;
}

void SystemErrorTextTest::bySystemText()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    // Comparing against systemErrorText(code) rather than a literal keeps each row tied to
    // byNumber's table, so the two overloads cannot drift apart.
    QCOMPARE(systemErrorText(text), systemErrorText(code));
}

void SystemErrorTextTest::otherTextsPass()
{
    // Text matching no system wording comes back unchanged, and so does the empty string.
    for (const QString& text : {QStringLiteral("串口 COM3 不存在"), QStringLiteral("无法写入文件"), QString()})
        QCOMPARE(systemErrorText(text), text);
    // Said once: a text already in the user's words stays as it is.
    QCOMPARE(systemErrorText(systemErrorText(ENOSPC)), systemErrorText(ENOSPC));
    // The number behind a text, as the serial port's reports are told apart.
    QCOMPARE(systemErrorCode(qt_error_string(EBUSY)), EBUSY);
    // This wording comes from strerror rather than Qt, and it is still recognised.
    QCOMPARE(systemErrorCode(QString::fromLocal8Bit(std::strerror(EAGAIN))), EAGAIN);
    // An English text that is not a system wording gives 0, meaning no number was found.
    QCOMPARE(systemErrorCode(QStringLiteral("Permission error while locking the device")), 0);
    // The translated message is not itself a system wording, so it also gives 0, which agrees with
    // the text staying as it is when translated twice.
    QCOMPARE(systemErrorCode(systemErrorText(EBUSY)), 0);
}

// Each case makes a real save or copy fail and checks the message it returns: a size limit below
// the content, a missing parent folder, a missing source, and a folder without write permission.
void SystemErrorTextTest::failedSavesSayWhy()
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("file.json"));
    {
        // What a full disk does, without root: the flush fails with EFBIG.
        const vn::test::FileSizeLimit limit(16);
        // 100 bytes against a 16-byte limit means the write must cross the limit, which gives
        // EFBIG's message; the limit ends with the block, before the next case.
        QCOMPARE(saveWhole(path, QByteArray(100, 'x')), QStringLiteral("文件超出允许的大小"));
    }
    // A parent folder that does not exist gives ENOENT's message.
    QCOMPARE(saveWhole(root.filePath(QStringLiteral("missing/file.json")), "x"),
             QStringLiteral("文件或所在文件夹不存在"));
    // copyWhole reports a missing source with the same message.
    QCOMPARE(copyWhole(root.filePath(QStringLiteral("missing.json")), path), QStringLiteral("文件或所在文件夹不存在"));
    if (::geteuid() == 0)
        QSKIP("running as root: folder permissions do not stop this process");
    const QString locked = root.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    // Read and search permission but no write on the folder, so creating any file inside it fails
    // with EACCES.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const QString refused = saveWhole(locked + QStringLiteral("/file.json"), "x");
    // Write permission is put back before the comparison, so it is restored whether or not the
    // comparison passes.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(refused, QStringLiteral("没有访问权限"));
}

QTEST_GUILESS_MAIN(SystemErrorTextTest)
#include "SystemErrorTextTest.moc"
