// A serial port the sidebar cannot open says why and what to do: held by
// another program (and by whom, minicom with no lock at all too), not a serial port, not permitted for this
// account (the window run under another uid); a page waiting for its device
// says who took the port meanwhile.

#include "core/Channel.h"
#include "core/Engine.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TerminalProgram.h"
#include "tests/support/TestSupport.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using vn::test::PortHolder;

namespace {

// Set in the copy of this test that runs under another account: the device
// it is to try.
const char ForeignPort[] = "VN_SERIAL_REFUSAL_PORT";

template <typename T>
T* child(QWidget* window, const char* name)
{
    return window->findChild<T*>(QLatin1String(name));
}

} // namespace

class SerialRefusalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void refusedInTheSidebar_data();
    void refusedInTheSidebar();
    void heldByMinicomInTheSidebar();
    void waitingSaysWhoHolds();
    void permissionInTheSidebar();

private:
    void typePort(const QString& text)
    {
        QLineEdit* edit = child<QComboBox>(window, "serialPort")->lineEdit();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        // What no key types comes as a paste does.
        bool typed = true;
        for (const QChar c : text)
            typed = typed && c.unicode() >= 0x20 && c.unicode() < 0x7f;
        if (typed)
            QTest::keyClicks(edit, text);
        else
            edit->insert(text);
        QTest::keyClick(edit, Qt::Key_Tab);
    }
    void clickConnect()
    {
        QTest::mouseClick(child<QWidget>(window, "sidebar")->findChild<QPushButton*>("primary"), Qt::LeftButton);
    }
    QString stateText() { return child<QLabel>(window, "connectionState")->text(); }
    QString stateTip() { return child<QLabel>(window, "connectionState")->toolTip(); }
    QString note() { return child<QLabel>(window, "serialNote")->text(); }

    std::unique_ptr<test::WorkspaceFixture> fixture;
    Window* window = nullptr;
};

void SerialRefusalTest::init()
{
    fixture = std::make_unique<test::WorkspaceFixture>();
    window = fixture->open();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void SerialRefusalTest::cleanup()
{
    fixture.reset();
    window = nullptr;
}

void SerialRefusalTest::refusedInTheSidebar_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");   // @ for the port, # for the holder's process
    QTest::newRow("held by another program") << "HELD" << "串口 @ 正被其他程序占用（flock，进程 #）";
    QTest::newRow("not a serial port") << "/dev/null" << "无法打开串口 /dev/null：设备不支持终端操作，不是串口";
    QTest::newRow("missing") << "/dev/vn-no-such-tty" << "串口 /dev/vn-no-such-tty 不存在";
    QTest::newRow("a regular file") << "/etc/passwd" << "无法打开串口 /etc/passwd：不是串口设备，而是普通文件";
    QTest::newRow("a folder") << "/dev" << "无法打开串口 /dev：不是串口设备，而是文件夹";
    // A character that does not show, pasted with the name: written out.
    QTest::newRow("an invisible character") << QStringLiteral("/dev/ttyUSB0\u200b")
                                            << "串口 “/dev/ttyUSB0\\u200b” 不存在";
}

void SerialRefusalTest::refusedInTheSidebar()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    test::HeldPortCase held;
    QVERIFY(held.prepare(port, reason));
    typePort(port);
    clickConnect();
    QTRY_COMPARE(window->statusBar()->currentMessage(), QStringLiteral("操作失败：") + reason);
    QVERIFY(window->current()->channel());
    QCOMPARE(window->current()->channel()->state(), ConnectionState::Error);
    QCOMPARE(stateText(), QStringLiteral("连接异常"));
    QCOMPARE(stateTip(), QStringLiteral("连接异常\n") + reason);
}

// minicom takes no lock: the program that has the port open is found in the
// system's table of open files, away from the window's thread, and the
// refusal is told where the user looks after clicking, as one told at once.
void SerialRefusalTest::heldByMinicomInTheSidebar()
{
    const QString why = test::TerminalProgram::unavailable(QStringLiteral("minicom"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    test::SocatPair pair;
    QVERIFY(pair.start());
    test::TerminalProgram minicom;
    QVERIFY(minicom.start(QStringLiteral("minicom"), {QStringLiteral("-D"), pair.portA(), QStringLiteral("-o")}));
    QTRY_VERIFY_WITH_TIMEOUT(minicom.hasOpen(pair.portA()), 60000);
    typePort(pair.portA());
    clickConnect();
    const QString reason =
        QStringLiteral("串口 %1 正被其他程序占用（minicom，进程 %2）").arg(pair.portA()).arg(minicom.pid());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(), QStringLiteral("操作失败：") + reason, 60000);
    QCOMPARE(window->current()->channel()->state(), ConnectionState::Error);
    QCOMPARE(stateText(), QStringLiteral("连接异常"));
    QCOMPARE(stateTip(), QStringLiteral("连接异常\n") + reason);
}

// The device went away and came back held by minicom: the page keeps waiting,
// says who holds the port, and connects once it is free.
void SerialRefusalTest::waitingSaysWhoHolds()
{
    const QString why = PortHolder::lockFolderUnavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("lock files cannot be written here: ") + why));
    test::SocatPair pair;
    QVERIFY(pair.start());
    typePort(pair.portA());
    clickConnect();
    Channel* channel = window->current()->channel();
    QVERIFY(channel);
    QTRY_COMPARE(channel->state(), ConnectionState::Connected);
    pair.stop();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ConnectionState::Reconnecting, 20000);
    QTRY_COMPARE(note(), QStringLiteral("%1 已断开，等待设备恢复").arg(pair.portA()));

    PortHolder minicom;
    QVERIFY(minicom.start(PortHolder::Way::LockFile, pair.portA()));
    QVERIFY(pair.start());
    const QString held =
        QStringLiteral("串口 %1 正被其他程序占用（sleep，进程 %2），等待其释放").arg(pair.portA()).arg(minicom.pid());
    QTRY_COMPARE_WITH_TIMEOUT(note(), held, 10000);
    QCOMPARE(stateText(), QStringLiteral("重连中"));
    QCOMPARE(stateTip(), QStringLiteral("重连中\n") + held);
    QCOMPARE(channel->serialPort(), nullptr);

    minicom.stop();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ConnectionState::Connected, 10000);
    QTRY_COMPARE(note(), QStringLiteral("驱动已确认 115200 bps"));
}

// An account outside the device's group is told which group and how to join
// it. The window runs in a copy of this test under another account; here the
// device is given that group and the copy is started.
void SerialRefusalTest::permissionInTheSidebar()
{
    const QString given = qEnvironmentVariable(ForeignPort);
    if (!given.isEmpty()) {
        struct stat device {};
        QCOMPARE(::stat(QFile::encodeName(given).constData(), &device), 0);
        const group* entry = ::getgrgid(device.st_gid);
        QVERIFY(entry);
        const QString name = QString::fromLocal8Bit(entry->gr_name);
        typePort(given);
        clickConnect();
        QTRY_COMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("操作失败：没有权限打开串口 %1：设备属于 %2 组，当前账户不在该组。请在终端执行 "
                                "sudo usermod -aG %2 $USER 加入该组，然后注销并重新登录")
                     .arg(given, name));
        return;
    }
    const QString why = test::ForeignClient::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no window under another uid: ") + why));
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString device = QFileInfo(pair.portA()).canonicalFilePath();
    const QByteArray native = QFile::encodeName(device);
    QCOMPARE(::chown(native.constData(), 0, 20), 0);   // dialout
    QCOMPARE(::chmod(native.constData(), 0660), 0);

    QTemporaryDir home;
    QCOMPARE(::chown(QFile::encodeName(home.path()).constData(), test::ForeignClient::Uid, test::ForeignClient::Uid), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ForeignPort), device);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=%1").arg(test::ForeignClient::Uid),
                QStringLiteral("--regid=%1").arg(test::ForeignClient::Uid), QStringLiteral("--clear-groups"),
                QCoreApplication::applicationFilePath(), QStringLiteral("permissionInTheSidebar")});
    QVERIFY(copy.waitForStarted(10000));
    QVERIFY(copy.waitForFinished(60000));
    const QByteArray said = copy.readAll();
    QVERIFY2(copy.exitCode() == 0 && said.contains("PASS   : SerialRefusalTest::permissionInTheSidebar()"),
             said.constData());
}

QTEST_MAIN(SerialRefusalTest)
#include "SerialRefusalTest.moc"
