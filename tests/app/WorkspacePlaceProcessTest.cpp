#include "tests/app/ProgramRun.h"
#include "tests/mcp/HttpClient.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <functional>

#include <unistd.h>

using namespace vn::test;

namespace {

// The program's account, when the test runs as root: a folder root owns is
// one it cannot write, whatever the permission bits say.
constexpr uid_t Other = ForeignClient::Uid;

bool ownAll(const QString& root, uid_t uid)
{
    const QByteArray top = QFile::encodeName(root);
    bool ok = ::lchown(top.constData(), uid, uid) == 0;
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QByteArray path = QFile::encodeName(walk.next());
        ok = ::lchown(path.constData(), uid, uid) == 0 && ok;
    }
    return ok;
}

// An agent of the program's own account: the server answers no other.
class Agent {
public:
    Agent(quint16 portIn, bool foreignIn)
        : port(portIn)
        , foreign(foreignIn)
    {
    }

    bool start()
    {
        session = QString::fromUtf8(ask(initializeMessage(QStringLiteral("t"))).headers.value("mcp-session-id"));
        return !session.isEmpty();
    }

    QJsonObject call(const QString& name, const QJsonObject& arguments)
    {
        return structuredContent(ask(toolCallMessage(name, arguments)).json());
    }

    // A session page's log among the demo's channels: {channel, view id}.
    QStringList demoLog()
    {
        const QJsonArray connections = call(QStringLiteral("get_status"), {}).value(QStringLiteral("connections")).toArray();
        for (const QJsonValue& connection : connections) {
            const QString channel = connection.toObject().value(QStringLiteral("id")).toString();
            const QJsonArray views = call(QStringLiteral("list_search_views"), {{QStringLiteral("channel_id"), channel}})
                                         .value(QStringLiteral("views"))
                                         .toArray();
            for (const QJsonValue& view : views) {
                if (view.toObject().value(QStringLiteral("kind")) == QLatin1String("log"))
                    return {channel, view.toObject().value(QStringLiteral("view_id")).toString()};
            }
        }
        return {};
    }

private:
    HttpReply ask(const QJsonObject& message)
    {
        const QByteArray request = postRequest(QJsonDocument(message).toJson(QJsonDocument::Compact), session);
        if (!foreign)
            return exchange(port, {request}, 15000);
        ForeignClient client;
        if (!client.start(QStringLiteral("127.0.0.1"), port, 1, request))
            return {};
        waitUntil([&] { return !client.replies().isEmpty() || !client.failure().isEmpty(); }, 30000);
        return parseReply(client.replies().value(0));
    }

    quint16 port;
    bool foreign;
    QString session;
};

// Every message the window's status line has shown, oldest first, as the
// probe inside the program last wrote them: a message shown for a while is
// seen even when a slow machine looks after it has gone.
QString saidInStatusLine(const QString& probe, const std::function<bool(const QString&)>& wanted,
                         QString* all = nullptr)
{
    for (const QJsonValue& widget : QJsonDocument::fromJson(readFile(probe)).array()) {
        const QJsonObject entry = widget.toObject();
        if (entry.value(QStringLiteral("class")) != QLatin1String("QStatusBar"))
            continue;
        QStringList messages;
        for (const QJsonValue& message : entry.value(QStringLiteral("messages")).toArray())
            messages.append(message.toString());
        if (all)
            *all = messages.join(QLatin1Char('\n'));
        for (const QString& message : messages) {
            if (wanted(message))
                return message;
        }
    }
    return QString();
}

std::function<bool(const QString&)> equalTo(const QString& text)
{
    return [text](const QString& message) { return message == text; };
}

} // namespace

class WorkspacePlaceProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unwritableFolderKeepsTheWorkspaceInTheUsersPlace_data();
    void unwritableFolderKeepsTheWorkspaceInTheUsersPlace();
    void unwritableWorkspaceFolderIsSaidAtStart_data();
    void unwritableWorkspaceFolderIsSaidAtStart();
};

void WorkspacePlaceProcessTest::unwritableFolderKeepsTheWorkspaceInTheUsersPlace_data()
{
    QTest::addColumn<bool>("earlierBeside"); // a workspace file already sits beside the program
    QTest::newRow("nothing beside") << false;
    QTest::newRow("a workspace beside, carried over") << true;
}

// The program copied into a folder its account cannot write, started
// without --settings: it says where the workspace is kept instead, a change
// reaches that file, and the next start reads it from there.
void WorkspacePlaceProcessTest::unwritableFolderKeepsTheWorkspaceInTheUsersPlace()
{
    QFETCH(bool, earlierBeside);
    const bool foreign = ::geteuid() == 0;
    if (foreign) {
        if (const QString missing = ForeignClient::unavailable(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    ProgramHome home;
    const QString folder = home.path(QStringLiteral("program"));
    const QString program = folder + QStringLiteral("/varnelle");
    QVERIFY(QDir().mkpath(folder));

    const QString probe = home.path(QStringLiteral("widgets.json"));
    QString start;
    if (foreign) {
        start = QStringLiteral("exec %1 --reuid=%2 --regid=%2 --clear-groups \"$@\"\n")
                    .arg(QStandardPaths::findExecutable(QStringLiteral("setpriv")))
                    .arg(Other);
    } else {
        start = QStringLiteral("exec \"$@\"\n");
    }
    const QString launcher = home.write(
        QStringLiteral("bin/as-user"),
        QStringLiteral("#!/bin/sh\nexport QT_PLUGIN_PATH='%1' QT_QPA_GENERIC_PLUGINS=vnwidgetprobe VN_WIDGET_PROBE='%2'\n")
                .arg(QStringLiteral(VN_PROBE_PLUGINS), probe)
                .toUtf8()
            + start.toUtf8());
    QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The private machine becomes the other account's, all but the program's
    // folder; the program is placed after, so the build's own file keeps its owner.
    if (foreign) {
        QVERIFY(ownAll(QFileInfo(home.home()).absolutePath(), Other));
        QVERIFY(ownAll(folder, 0));
    }
    const QByteArray from = QFile::encodeName(programPath());
    QVERIFY(::link(from.constData(), QFile::encodeName(program).constData()) == 0
            || QFile::copy(programPath(), program));
    const quint16 besidePort = freeTcpPort();
    QByteArray besideBytes;
    if (earlierBeside)
        besideBytes = readFile(home.workspace(QStringLiteral("program/settings.json"), besidePort));
    // Root-owned for another account, read-only for this one.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                              | QFile::ReadOther | QFile::ExeOther));
    const auto writableAgain = qScopeGuard([&] {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther);
    });

    const QString userFile = home.path(QStringLiteral("data/Varnelle/settings.json"));
    const QString said = QStringLiteral("程序所在文件夹不可写，工作区保存在 ") + userFile;
    const QString ready = home.path(QStringLiteral("ready.json"));
    const QStringList arguments{program, QStringLiteral("--demo"), QStringLiteral("--ready-file"), ready};

    // The default MCP port is busy, so the port the program takes is one the
    // next start can only know from the workspace file.
    QTcpServer holder;
    holder.listen(QHostAddress::LocalHost, 8765);
    quint16 taken = 0;
    QString change;
    {
        ProgramRun run(home, arguments, launcher);
        QVERIFY(run.started());
        QVERIFY(run.waitForFile(ready));
        const QString expected
            = earlierBeside ? said + QStringLiteral("（从 %1 复制而来）").arg(folder + QStringLiteral("/settings.json"))
                            : said;
        QString shown;
        QVERIFY2(waitUntil([&] { return !saidInStatusLine(probe, equalTo(expected), &shown).isEmpty(); }, 60000),
                 qPrintable(shown));

        QSet<quint16> ports;
        QVERIFY(waitUntil([&] { return !(ports = run.listeningPorts()).isEmpty(); }, 60000));
        taken = *ports.begin();
        if (earlierBeside)
            QCOMPARE(taken, besidePort); // the copy is what it runs on
        QVERIFY(taken != 8765);
        Agent agent(taken, foreign);
        QVERIFY(agent.start());
        const QStringList view = agent.demoLog();
        QCOMPARE(view.size(), 2);
        change = QStringLiteral("placed-%1").arg(run.pid());
        agent.call(QStringLiteral("search_logs"), {{QStringLiteral("channel_id"), view.at(0)},
                                                   {QStringLiteral("view_id"), view.at(1)},
                                                   {QStringLiteral("filter"), QJsonObject{{QStringLiteral("text"), change}}}});
        run.terminate();
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode(), 0);
    }
    QVERIFY2(readFile(userFile).contains(change.toUtf8()), readFile(userFile).constData());
    QCOMPARE(QFileInfo(userFile).ownerId(), foreign ? Other : ::geteuid());
    // Nothing was written beside the program, nor was the earlier file touched.
    QStringList besideNow{QStringLiteral("varnelle")};
    if (earlierBeside)
        besideNow.prepend(QStringLiteral("settings.json"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), besideNow);
    if (earlierBeside)
        QCOMPARE(readFile(folder + QStringLiteral("/settings.json")), besideBytes);

    // The next start reads the workspace from there, and says so again.
    QFile::remove(ready);
    QFile::remove(probe);
    ProgramRun again(home, arguments, launcher);
    QVERIFY(again.waitForFile(ready));
    QString shown;
    QVERIFY2(waitUntil([&] { return !saidInStatusLine(probe, equalTo(said), &shown).isEmpty(); }, 60000),
             qPrintable(shown));
    // It runs on the port the first run took: it read the file there.
    QVERIFY2(waitUntil([&] { return again.listeningPorts().contains(taken); }, 60000),
             qPrintable(QString::number(taken)));
    again.terminate();
    QVERIFY(again.finish());
}

void WorkspacePlaceProcessTest::unwritableWorkspaceFolderIsSaidAtStart_data()
{
    // Where the workspace file is, under the private machine; the folder the
    // program's account may not write; what the status line says at start.
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QString>("said");
    QTest::newRow("home not writable") << "home/.local/share/Varnelle/settings.json" << "home"
                                       << "无法创建工作区文件夹 %1/home/.local/share/Varnelle（%1/home/.local："
                                          "没有访问权限），本次运行的更改不会保存";
    QTest::newRow("its folder cannot be made") << "data/Varnelle/settings.json" << "data"
                                               << "无法创建工作区文件夹 %1/data/Varnelle：没有访问权限，"
                                                  "本次运行的更改不会保存";
    QTest::newRow("its folder not writable") << "data/Varnelle/settings.json" << "data/Varnelle"
                                             << "工作区文件夹 %1/data/Varnelle 不可写：没有访问权限，"
                                                "本次运行的更改不会保存";
}

// A workspace whose folder the program's account cannot make or write: the
// start says so in the status line, with the folder and the system's reason,
// and a change that is to be saved says the same reason, not a missing file.
void WorkspacePlaceProcessTest::unwritableWorkspaceFolderIsSaidAtStart()
{
    QFETCH(QString, workspace);
    QFETCH(QString, locked);
    QFETCH(QString, said);
    const bool foreign = ::geteuid() == 0;
    if (foreign) {
        if (const QString missing = ForeignClient::unavailable(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }
    ProgramHome home;
    const QString root = QFileInfo(home.home()).absolutePath();
    const QString probe = home.path(QStringLiteral("widgets.json"));
    const QString start = foreign ? QStringLiteral("exec %1 --reuid=%2 --regid=%2 --clear-groups \"$@\"\n")
                                        .arg(QStandardPaths::findExecutable(QStringLiteral("setpriv")))
                                        .arg(Other)
                                  : QStringLiteral("exec \"$@\"\n");
    const QString launcher = home.write(
        QStringLiteral("bin/as-user"),
        QStringLiteral("#!/bin/sh\nexport QT_PLUGIN_PATH='%1' QT_QPA_GENERIC_PLUGINS=vnwidgetprobe VN_WIDGET_PROBE='%2'\n")
                .arg(QStringLiteral(VN_PROBE_PLUGINS), probe)
                .toUtf8()
            + start.toUtf8());
    QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString lockedFolder = home.path(locked);
    QVERIFY(QDir().mkpath(lockedFolder));
    if (foreign) {
        // The machine becomes the other account's, all but the locked folder.
        QVERIFY(ownAll(root, Other));
        QVERIFY(::lchown(QFile::encodeName(lockedFolder).constData(), 0, 0) == 0);
    }
    // Root-owned for another account, read-only for this one.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                        | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(lockedFolder, readOnly));
    const auto writableAgain = qScopeGuard([&] { QFile::setPermissions(lockedFolder, readOnly | QFile::WriteOwner); });

    const QString ready = home.path(QStringLiteral("ready.json"));
    const QString settings = home.path(workspace);
    ProgramRun run(home,
                   {programPath(), QStringLiteral("--settings"), settings, QStringLiteral("--demo"),
                    QStringLiteral("--ready-file"), ready},
                   launcher);
    QVERIFY(run.started());
    QVERIFY(run.waitForFile(ready));
    const QString expected = said.arg(root);
    QString shown;
    QVERIFY2(waitUntil([&] { return !saidInStatusLine(probe, equalTo(expected), &shown).isEmpty(); }, 60000),
             qPrintable(shown));

    // A change to be saved: the write names the folder it could not make and why.
    QSet<quint16> ports;
    QVERIFY(waitUntil([&] { return !(ports = run.listeningPorts()).isEmpty(); }, 60000));
    Agent agent(*ports.begin(), foreign);
    QVERIFY(agent.start());
    const QStringList view = agent.demoLog();
    QCOMPARE(view.size(), 2);
    agent.call(QStringLiteral("search_logs"), {{QStringLiteral("channel_id"), view.at(0)},
                                               {QStringLiteral("view_id"), view.at(1)},
                                               {QStringLiteral("filter"), QJsonObject{{QStringLiteral("text"), "x"}}}});
    const QString failed = QStringLiteral("操作失败：工作区设置未保存：");
    QString all;
    const auto startsFailed = [&](const QString& message) { return message.startsWith(failed); };
    QVERIFY2(waitUntil([&] { return !(shown = saidInStatusLine(probe, startsFailed, &all)).isEmpty(); }, 60000),
             qPrintable(all));
    QVERIFY2(shown.endsWith(QStringLiteral("没有访问权限")), qPrintable(shown));
    if (!QFileInfo(QFileInfo(settings).absolutePath()).isDir())
        QVERIFY2(shown.contains(QStringLiteral("无法创建文件夹 ")), qPrintable(shown));
    run.terminate();
    QVERIFY(run.finish());
    QVERIFY(!QFileInfo::exists(settings));
}

QTEST_GUILESS_MAIN(WorkspacePlaceProcessTest)
#include "WorkspacePlaceProcessTest.moc"
