// The head-less host the end-to-end tests run: its command line, its first
// output line, its switch commands and its way of stopping.

#include "HttpClient.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vn::test;

namespace {

QString hostPath()
{
    return QStringLiteral(VN_BINARY_DIR "/bin/mcp-test-host");
}

QByteArray readLine(QProcess& process)
{
    waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 15000);
    return process.readLine().trimmed();
}

QString groupName(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// Waits until the host has started and reads the port it serves on from its
// first line, "http://127.0.0.1:<port>/mcp"; the test fails when it did not
// start or said something else.
void readServedPort(QProcess& host, quint16& port)
{
    QVERIFY2(host.waitForStarted(5000), qPrintable(host.errorString()));
    const QString url = QString::fromUtf8(readLine(host));
    const QRegularExpressionMatch match = QRegularExpression("^http://127\\.0\\.0\\.1:(\\d+)/mcp$").match(url);
    QVERIFY2(match.hasMatch(), qPrintable(url));
    port = static_cast<quint16>(match.captured(1).toUInt());
}

// Starts the host with `arguments`, what it says on its error output shown
// with the test's, and reads the port it serves on.
void startHost(QProcess& host, const QStringList& arguments, quint16& port)
{
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(hostPath(), arguments);
    readServedPort(host, port);
}

// Closes the host's input: it ends by itself, normally and with status 0.
void endByClosingInput(QProcess& host)
{
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(15000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

// One request sent by a client of ForeignClient's account; the whole answer.
QByteArray foreignExchange(quint16 port, const QByteArray& request)
{
    ForeignClient client;
    if (!client.start(QStringLiteral("127.0.0.1"), port, 1, request))
        return QByteArray();
    waitUntil([&] { return !client.replies().isEmpty() || !client.failure().isEmpty(); }, 15000);
    return client.replies().value(0);
}

} // namespace

class TestHostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesAndStopsWhenInputCloses()
    {
        QProcess host;
        quint16 port = 0;
        startHost(host, {"--port", "0", "--demo"}, port);
        QVERIFY(port != 0);

        const QString session = initialize(port);
        QVERIFY(!session.isEmpty());
        QJsonObject status = callTool(port, session, "get_status").value("result").toObject()
                                 .value("structuredContent").toObject();
        QCOMPARE(status.value("connection_count").toInt(), 2);
        QCOMPARE(status.value("allow_ai_control").toBool(true), false);

        host.write("allow-ai-control on\n");
        QCOMPARE(readLine(host), QByteArray("ok"));
        host.write("protocol udp off\n");
        QCOMPARE(readLine(host), QByteArray("ok"));
        host.write("protocol demo off\n");
        QCOMPARE(readLine(host), QByteArray("error: 未知的 MCP 协议：“demo”不是可选值；可选：serial、tcp、udp、ssh"));
        host.write("dance\n");
        QCOMPARE(readLine(host), QByteArray("error: unknown command"));
        status = callTool(port, session, "get_status").value("result").toObject().value("structuredContent").toObject();
        QCOMPARE(status.value("allow_ai_control").toBool(), true);
        QCOMPARE(status.value("protocol_access").toObject().value("udp").toBool(true), false);

        endByClosingInput(host);
    }

    void servesOnlyItsOwnUser()
    {
        const QString why = ForeignClient::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no client under another uid: ") + why));
        QProcess host;
        host.start(hostPath(), {"--port", "0"});
        quint16 port = 0;
        readServedPort(host, port);
        QVERIFY(port != 0);

        ForeignClient intruder;
        QVERIFY(intruder.start(QStringLiteral("127.0.0.1"), port, 1,
                               postRequest(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})")));
        QTRY_COMPARE_WITH_TIMEOUT(intruder.replies().size(), 1, 15000);
        QVERIFY2(intruder.replies().constFirst().startsWith("HTTP/1.1 403 Error\r\n"),
                 intruder.replies().constFirst().constData());
        QByteArray said;
        QVERIFY(waitUntil([&] {
            said += host.readAllStandardError();
            return said.contains('\n');
        }, 15000));
        QCOMPARE(said, QStringLiteral("mcp-test-host: 已拒绝其他本地账户的 1 个连接\n").toUtf8());
        QVERIFY(!initialize(port).isEmpty());

        endByClosingInput(host);
    }

    // An account that may not open the device: the refusal names the port and
    // the device's group, and says what this account has to do, as the
    // account's groups and this process's groups stand. The host runs under
    // another account, and so does its client.
    void permissionRefusalsSayTheFix_data()
    {
        QTest::addColumn<uint>("deviceGroup");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<uint>("hostGroup");
        QTest::addColumn<QString>("reason"); // @ for the port, % for the device's group name
        const uint nobody = ForeignClient::Uid;   // the account's own group in the system's list
        const uint dialout = 20;
        QTest::newRow("not in the group") << dialout << 0660u << nobody
                                          << "没有权限打开串口 @：设备属于 % 组，当前账户不在该组。请在终端执行 "
                                             "sudo usermod -aG % $USER 加入该组，然后注销并重新登录";
        QTest::newRow("in the group, not yet in this session")
            << nobody << 0660u << dialout
            << "没有权限打开串口 @：当前账户已在设备所属的 % 组中，但本程序所在的登录会话开始时还没有加入该组；"
               "请注销并重新登录（或重启电脑）后再打开";
        QTest::newRow("the group may not use it")
            << nobody << 0600u << nobody
            << "没有权限打开串口 @：设备属于 % 组，但它的权限 0600 不允许该组读写；请让管理员调整该设备的权限（例如用 udev 规则）";
        QTest::newRow("only root") << 0u << 0600u << nobody
                                   << "没有权限打开串口 @：设备只供 root 使用（属组 root，权限 0600）；"
                                      "请让管理员调整该设备的权限（例如用 udev 规则）";
    }

    void permissionRefusalsSayTheFix()
    {
        QFETCH(uint, deviceGroup);
        QFETCH(uint, mode);
        QFETCH(uint, hostGroup);
        QFETCH(QString, reason);
        const QString why = ForeignClient::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no host under another uid: ") + why));
        SocatPair pair;
        QVERIFY(pair.start());
        // The link lives in a folder of ours; the other account is given the device.
        const QString device = QFileInfo(pair.portA()).canonicalFilePath();
        const QByteArray native = QFile::encodeName(device);
        QCOMPARE(::chown(native.constData(), 0, gid_t(deviceGroup)), 0);
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
        reason.replace(QLatin1Char('@'), device).replace(QLatin1Char('%'), groupName(gid_t(deviceGroup)));

        QTemporaryDir home;
        QCOMPARE(::chown(QFile::encodeName(home.path()).constData(), ForeignClient::Uid, ForeignClient::Uid), 0);
        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        host.setProcessEnvironment(environment);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(ForeignClient::Uid), QStringLiteral("--regid=%1").arg(hostGroup),
                    QStringLiteral("--clear-groups"), hostPath(), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--allow-ai-control")});
        quint16 port = 0;
        readServedPort(host, port);
        QVERIFY(port != 0);

        const QByteArray opened = foreignExchange(
            port, postRequest(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"));
        const QRegularExpressionMatch session =
            QRegularExpression(QStringLiteral("\\r\\nMcp-Session-Id: *([^\\r]+)\\r\\n"),
                               QRegularExpression::CaseInsensitiveOption)
                .match(QString::fromUtf8(opened));
        QVERIFY2(session.hasMatch(), opened.constData());
        const QJsonObject call{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                               {"params", QJsonObject{{"name", "open_connection"},
                                                      {"arguments", QJsonObject{{"config", QJsonObject{
                                                                                                {"kind", "serial"},
                                                                                                {"port", device}}}}}}}};
        const QByteArray answer = foreignExchange(
            port, postRequest(QJsonDocument(call).toJson(QJsonDocument::Compact), session.captured(1)));
        const qsizetype body = answer.indexOf("\r\n\r\n");
        QVERIFY2(body > 0, answer.constData());
        const QJsonObject result = QJsonDocument::fromJson(answer.mid(body + 4)).object().value("result").toObject();
        QCOMPARE(result.value("isError").toBool(), true);
        const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
        const QRegularExpressionMatch refused =
            QRegularExpression(QStringLiteral("^连接 ([0-9a-f]{10}) 打开失败：(.*)。连接已保留在列表中（状态 error），(.*)$"))
                .match(text);
        QVERIFY2(refused.hasMatch(), qPrintable(text));
        QCOMPARE(refused.captured(2), reason);
        QCOMPARE(refused.captured(3),
                 QStringLiteral("这是系统账户的权限问题，修改配置无济于事：请用户按上面的提示在系统中处理"
                                "（加入设备所属的组后要重新登录），之后可再次 open_connection，或用 close_connection 关闭"));

        endByClosingInput(host);
    }

    // The host words every refusal in Chinese, as the window does: no text
    // of the serial port library or of the system reaches an agent in English.
    void refusalsInChinese_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reason");
        QTest::newRow("held by another program") << "HELD" << "串口 @ 正被其他程序占用（flock，进程 #）";
        QTest::newRow("not a serial port") << "/dev/null" << "无法打开串口 /dev/null：设备不支持终端操作，不是串口";
    }

    void refusalsInChinese()
    {
        QFETCH(QString, port);
        QFETCH(QString, reason);
        HeldPortCase held;
        QVERIFY(held.prepare(port, reason));
        QProcess host;
        quint16 hostPort = 0;
        startHost(host, {"--port", "0", "--allow-ai-control"}, hostPort);
        QVERIFY(hostPort != 0);
        const QString session = initialize(hostPort);
        QVERIFY(!session.isEmpty());
        const QJsonObject result =
            callTool(hostPort, session, "open_connection", {{"config", QJsonObject{{"kind", "serial"}, {"port", port}}}})
                .value("result")
                .toObject();
        QCOMPARE(result.value("isError").toBool(), true);
        const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
        QVERIFY2(text.contains(QStringLiteral(" 打开失败：") + reason + QStringLiteral("。")), qPrintable(text));
        endByClosingInput(host);
    }

    void refusesABadPort()
    {
        QProcess host;
        host.start(hostPath(), {"--port", "70000"});
        QVERIFY(host.waitForFinished(15000));
        QCOMPARE(host.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHostTest)
#include "TestHostTest.moc"
