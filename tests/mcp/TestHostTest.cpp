// The head-less host the end-to-end tests run: its command line, its first
// output line, its switch commands and its way of stopping.

#include "HttpClient.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// The host run by another account (uid 65534, with the group given), as an
// ordinary user runs the program, and its tool calls made by a client of that
// account: the host serves no other.
struct ForeignHost {
    QTemporaryDir home;
    QProcess host;
    quint16 port = 0;
    QString session;

    bool start(uint group = ForeignClient::Uid)
    {
        if (::chown(QFile::encodeName(home.path()).constData(), ForeignClient::Uid, ForeignClient::Uid) != 0)
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        host.setProcessEnvironment(environment);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(ForeignClient::Uid), QStringLiteral("--regid=%1").arg(group),
                    QStringLiteral("--clear-groups"), hostPath(), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--allow-ai-control")});
        readServedPort(host, port);
        if (port == 0)
            return false;
        const QByteArray opened = foreignExchange(
            port, postRequest(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"));
        const QRegularExpressionMatch found =
            QRegularExpression(QStringLiteral("\\r\\nMcp-Session-Id: *([^\\r]+)\\r\\n"),
                               QRegularExpression::CaseInsensitiveOption)
                .match(QString::fromUtf8(opened));
        session = found.captured(1);
        return found.hasMatch();
    }

    // The call's "result" object; empty when no answer came.
    QJsonObject call(const QString& name, const QJsonObject& arguments)
    {
        const QJsonObject message{{"jsonrpc", "2.0"},
                                  {"id", 2},
                                  {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", name}, {"arguments", arguments}}}};
        const QByteArray answer =
            foreignExchange(port, postRequest(QJsonDocument(message).toJson(QJsonDocument::Compact), session));
        const qsizetype body = answer.indexOf("\r\n\r\n");
        if (body < 0)
            return {};
        return QJsonDocument::fromJson(answer.mid(body + 4)).object().value("result").toObject();
    }

    // The first text of a call's answer.
    QString text(const QString& name, const QJsonObject& arguments)
    {
        return call(name, arguments).value("content").toArray().at(0).toObject().value("text").toString();
    }
};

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
        // Joining that group would give nothing.
        QTest::newRow("only root, in a group that may not use it")
            << dialout << 0600u << nobody
            << "没有权限打开串口 @：设备只供 root 使用（属组 %，权限 0600）；请让管理员调整该设备的权限（例如用 udev 规则）";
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

        ForeignHost user;
        QVERIFY(user.start(hostGroup));
        const QJsonObject result = user.call("open_connection", {{"config", QJsonObject{{"kind", "serial"}, {"port", device}}}});
        QCOMPARE(result.value("isError").toBool(), true);
        const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
        const QRegularExpressionMatch refused =
            QRegularExpression(QStringLiteral("^连接 ([0-9a-f]{10}) 打开失败：(.*)。连接已保留在列表中（状态 error），(.*)$"))
                .match(text);
        QVERIFY2(refused.hasMatch(), qPrintable(text));
        QCOMPARE(refused.captured(2), reason);
        QCOMPARE(refused.captured(3),
                 QStringLiteral("这是系统账户的权限问题，修改配置无济于事：请用户按上面的提示在系统中处理，"
                                "之后可再次 open_connection，或用 close_connection 关闭"));

        endByClosingInput(user.host);
    }

    // root's program killed while it held a port (a sudo run ended by SIGKILL,
    // or by a second Ctrl+C): its lock files stay in the sticky lock folder,
    // root's, naming a process that is gone, and the pty stays in exclusive
    // mode while socat keeps its other side. An ordinary account is told what
    // keeps it out and what clears it; once that is cleared it opens the
    // port, passing the files over, and its page says once which files they
    // are, whose, and how to remove them. They stay as they were.
    void aKilledRootProgramLocksNobodyOut()
    {
        const QString why = ForeignClient::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no host under another uid: ") + why));
        const QString unwritable = PortHolder::lockFolderUnavailable();
        if (!unwritable.isEmpty())
            QSKIP(qPrintable(QStringLiteral("lock files cannot be written here: ") + unwritable));
        SocatPair pair;
        QVERIFY(pair.start());
        const QString device = QFileInfo(pair.portA()).canonicalFilePath();
        QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
        // The port by a link, as /dev/serial/by-id gives it, where the other
        // account may follow it.
        QTemporaryDir links;
        QCOMPARE(::chmod(QFile::encodeName(links.path()).constData(), 0755), 0);
        const QString link = links.filePath(QStringLiteral("ttyV0"));
        QVERIFY(QFile::link(device, link));
        const QJsonObject open{{"config", QJsonObject{{"kind", "serial"}, {"port", link}}}};

        QProcess rootHost;
        quint16 rootPort = 0;
        startHost(rootHost, {"--port", "0", "--allow-ai-control"}, rootPort);
        QVERIFY(rootPort != 0);
        const QString rootSession = initialize(rootPort);
        QCOMPARE(structuredContent(callTool(rootPort, rootSession, "open_connection", open)).value("state").toString(),
                 QStringLiteral("connected"));
        // Every file that names root's host, under every name of the port.
        QStringList left;
        const QDir folder(PortHolder::lockFolder());
        for (const QString& name : folder.entryList({QStringLiteral("LCK.*")}, QDir::Files)) {
            if (readBytes(folder.filePath(name)).startsWith(PortHolder::lockContent(rootHost.processId())))
                left.append(folder.filePath(name));
        }
        // What root's killed host left is removed afterwards: these, and the
        // serial port library's own file, "<pid>\n<program>\n<host>\n".
        const QByteArray library = QByteArray::number(rootHost.processId()) + '\n';
        const auto removeLeft = qScopeGuard([&left, &folder, library] {
            for (const QString& file : left)
                QFile::remove(file);
            for (const QString& name : folder.entryList({QStringLiteral("LCK.*")}, QDir::Files)) {
                if (readBytes(folder.filePath(name)).startsWith(library))
                    QFile::remove(folder.filePath(name));
            }
        });
        // The link's base name and whole path (minicom's and Qt's names for
        // it), the device's base name and minicom's "pts_N", its numbers.
        struct stat node {};
        QCOMPARE(::stat(QFile::encodeName(device).constData(), &node), 0);
        const QStringList names{QStringLiteral("LCK..ttyV0"), QStringLiteral("LCK..") + QString(link).replace('/', '_'),
                                QStringLiteral("LCK..") + QFileInfo(device).fileName(),
                                QStringLiteral("LCK..") + device.mid(5).replace('/', '_'),
                                QString::asprintf("LCK.%03u.%03u", major(node.st_rdev), minor(node.st_rdev))};
        QStringList expected;
        for (const QString& name : names)
            expected.append(folder.filePath(name));
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(left, sorted);
        // And the serial port library's, for the link in root's own folder
        // that root's host opened the port by.
        QStringList libraryFiles;
        for (const QString& name : folder.entryList({QStringLiteral("LCK.*_Varnelle-serial-*")}, QDir::Files)) {
            if (readBytes(folder.filePath(name)).startsWith(library))
                libraryFiles.append(folder.filePath(name));
        }
        QCOMPARE(libraryFiles.size(), 1);
        const qint64 killed = rootHost.processId();
        rootHost.kill();
        QVERIFY(rootHost.waitForFinished(15000));

        ForeignHost user;
        QVERIFY(user.start());
        const QString refused = user.text("open_connection", open);
        // Not "no lock files": every stale one is named, with whose it is.
        QVERIFY2(refused.contains(QStringLiteral("打开失败：串口 %1 处于独占模式，却找不到占用它的程序（锁文件 %2 已过期：是账户 "
                                                 "root 的进程 %3（mcp-test-host）留下的，该进程已结束；也没有 flock）")
                                      .arg(link, (expected + libraryFiles).join(' '))
                                      .arg(killed)),
                 qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("结束仍打开着伪终端另一端的程序（例如创建它的 socat）即可解除")),
                 qPrintable(refused));

        // What ending socat would do, without ending the pair: the terminal
        // leaves exclusive mode.
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::ioctl(fd, TIOCNXCL), 0);
        ::close(fd);
        const QJsonObject opened = QJsonDocument::fromJson(user.text("open_connection", open).toUtf8()).object();
        QCOMPARE(opened.value("state").toString(), QStringLiteral("connected"));
        const auto said = [&](const QString& part) {
            const QJsonArray events =
                QJsonDocument::fromJson(
                    user.text("read_events", {{"channel_id", opened.value("id")}, {"after", 0}}).toUtf8())
                    .object()
                    .value("events")
                    .toArray();
            QStringList notes;
            for (const QJsonValue& event : events) {
                const QString message = event.toObject().value("message").toString();
                if (message.contains(part))
                    notes.append(message);
            }
            return notes;
        };
        QCOMPARE(said(QStringLiteral("过期锁文件")),
                 QStringList{QStringLiteral("串口 %1 的过期锁文件 %2 是账户 root 的进程 %3 留下的（该进程已结束）；"
                                            "本账户无权删除它们，打开时已跳过。可执行 sudo rm %2 删除")
                                 .arg(link, (expected + libraryFiles).join(' '))
                                 .arg(killed)});
        for (const QString& file : std::as_const(left))
            QVERIFY(readBytes(file).startsWith(PortHolder::lockContent(killed)));

        // root's minicom comes along: it takes one of the stale files for its
        // own and opens the port whatever the user's hold, where the user
        // cannot see its open files. The user's page names it all the same.
        PortHolder minicom;
        QVERIFY(minicom.start(PortHolder::Way::LockFile, device, names.at(3)));
        const int rootOpen = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(rootOpen >= 0);
        const auto closeRootOpen = qScopeGuard([rootOpen] { ::close(rootOpen); });
        QTRY_COMPARE_WITH_TIMEOUT(said(QStringLiteral("同时被其他程序打开着")).size(), 1, 20000);
        QVERIFY2(said(QStringLiteral("同时被其他程序打开着")).constFirst().contains(
                     QStringLiteral("（sleep，进程 %1）").arg(minicom.pid())),
                 qPrintable(said(QStringLiteral("同时被其他程序打开着")).constFirst()));
        endByClosingInput(user.host);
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
