#include "tests/app/ProgramRun.h"
#include "tests/mcp/HttpClient.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <csignal>

using namespace vn::test;

namespace {

QJsonObject content(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("structuredContent")).toObject();
}

// The demo program on a workspace of its own, with a search view an agent
// can set a filter in: the change the window writes a moment later.
struct DemoRun {
    ProgramHome home;
    quint16 port = freeTcpPort();
    QString settings = home.workspace(QStringLiteral("settings.json"), port);
    QString ready = home.path(QStringLiteral("ready.json"));
    ProgramRun run{home,
                   {QStringLiteral("--settings"), settings, QStringLiteral("--mcp-port"), QString::number(port),
                    QStringLiteral("--demo"), QStringLiteral("--ready-file"), ready}};
    QString session;
    QString channel;
    QString view;

    bool start()
    {
        if (!run.waitForFile(ready) || (session = initialize(port)).isEmpty())
            return false;
        const QJsonArray channels = content(callTool(port, session, QStringLiteral("get_status")))
                                        .value(QStringLiteral("connections"))
                                        .toArray();
        if (channels.isEmpty())
            return false;
        channel = channels.first().toObject().value(QStringLiteral("id")).toString();
        const QJsonArray views = content(callTool(port, session, QStringLiteral("list_search_views"),
                                                  {{QStringLiteral("channel_id"), channel}}))
                                     .value(QStringLiteral("views"))
                                     .toArray();
        if (views.isEmpty())
            return false;
        view = views.first().toObject().value(QStringLiteral("view_id")).toString();
        return !channel.isEmpty() && !view.isEmpty();
    }

    // Sets a filter text through the agent's search and returns it once its
    // write is still to come (the file does not hold it yet); a write that
    // came first on a slow machine is followed by another change.
    QString pendingChange()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString text = QStringLiteral("kept-%1-%2").arg(run.pid()).arg(attempt);
            const QJsonObject reply
                = callTool(port, session, QStringLiteral("search_logs"),
                           {{QStringLiteral("channel_id"), channel},
                            {QStringLiteral("view_id"), view},
                            {QStringLiteral("filter"), QJsonObject{{QStringLiteral("text"), text}}}});
            if (reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")).toBool(true))
                return QString();
            if (!readFile(settings).contains(text.toUtf8()))
                return text;
        }
        return QString();
    }
};

} // namespace

class StopProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopKeepsTheLastChange_data();
    void stopKeepsTheLastChange();
    void secondRequestEndsAtOnce();
};

void StopProcessTest::stopKeepsTheLastChange_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM (logout, shutdown)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGHUP (the terminal closed)") << SIGHUP;
}

// A change whose write waits for more changes, and the system stops the
// program within that wait: it ends as a closed window does, the change kept.
void StopProcessTest::stopKeepsTheLastChange()
{
    QFETCH(int, number);
    DemoRun demo;
    QVERIFY(demo.run.started());
    QVERIFY(demo.start());
    const QString change = demo.pendingChange();
    QVERIFY2(!change.isEmpty(), "no change was left waiting for its write");
    QCOMPARE(::kill(pid_t(demo.run.pid()), number), 0);
    QVERIFY(demo.run.finish());
    QCOMPARE(demo.run.exitCode(), 0);
    const QByteArray saved = readFile(demo.settings);
    QVERIFY2(saved.contains(change.toUtf8()), saved.constData());
    // The rest of the workspace is written too: the close path, not a patch.
    QVERIFY(saved.contains("\"widget_pages\""));
}

// Two requests that reach the program together: the second does not wait
// for the first's orderly end. The program is held stopped while both are
// sent, so neither is handled before the other has arrived.
void StopProcessTest::secondRequestEndsAtOnce()
{
    DemoRun demo;
    QVERIFY(demo.run.started());
    QVERIFY(demo.start());
    const pid_t pid = pid_t(demo.run.pid());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QCOMPARE(::kill(pid, SIGINT), 0);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY(demo.run.finish());
    QVERIFY(!demo.run.crashed());
    const int code = demo.run.exitCode();
    QVERIFY2(code == 128 + SIGTERM || code == 128 + SIGINT, qPrintable(QString::number(code)));
}

QTEST_GUILESS_MAIN(StopProcessTest)
#include "StopProcessTest.moc"
