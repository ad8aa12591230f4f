#include "tests/app/PrivateDesktop.h"
#include "tests/app/ProgramRun.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace vn::test;

namespace {

// What the program itself said on standard error. In the checked build the
// sanitizers report at exit, after everything the program printed; their
// report is not the program's speech and fails its own tests.
QByteArray programSpeech(const QByteArray& errors)
{
    static const QRegularExpression report(QStringLiteral("^(=+|==\\d+==.*)$"), QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(errors);
    const QRegularExpressionMatch found = report.match(text);
    if (!found.hasMatch())
        return errors;
    qInfo("the sanitizers said: %s", qPrintable(text.mid(found.capturedStart())));
    return text.left(found.capturedStart()).toUtf8();
}

// The font warm-up as the probe inside the program last saw it: the fonts
// asked of it and those warmed; {0, 0} before the probe has seen it.
struct Warmup {
    int asked = 0;
    int warmed = 0;
    // Every font the run asked for has met every script ahead.
    bool done() const { return asked > 0 && warmed == asked; }
};

Warmup warmupSeen(const QString& probe)
{
    for (const QJsonValue& entry : QJsonDocument::fromJson(readFile(probe)).array()) {
        const QJsonObject object = entry.toObject();
        if (object.value(QStringLiteral("name")) == QLatin1String("fontWarmup"))
            return {object.value(QStringLiteral("asked")).toInt(), object.value(QStringLiteral("warmed")).toInt()};
    }
    return {};
}

} // namespace

class QuietStartProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startAndRunSayNothing_data();
    void startAndRunSayNothing();
};

void QuietStartProcessTest::startAndRunSayNothing_data()
{
    QTest::addColumn<QString>("platform"); // "offscreen" or "xcb" (a private X display)
    QTest::addColumn<QStringList>("arguments");
    // The session's runtime folder: "private" (as a desktop session gives),
    // "none" (su, cron, an SSH login without a session manager) or "open"
    // (one that others may enter).
    QTest::addColumn<QString>("runtime");
    const QString usual = QStringLiteral("private");
    QTest::newRow("offscreen") << "offscreen" << QStringList() << usual;
    QTest::newRow("offscreen, demo data") << "offscreen" << QStringList{QStringLiteral("--demo")} << usual;
    QTest::newRow("offscreen, terminal view") << "offscreen"
                                              << QStringList{QStringLiteral("--demo"), QStringLiteral("--view"),
                                                             QStringLiteral("terminal")}
                                              << usual;
    // Previews open dialogs and windows the offscreen platform cannot raise.
    for (const char* view : {"settings", "detached", "protocol"}) {
        QTest::addRow("offscreen, %s preview", view)
            << "offscreen" << QStringList{QStringLiteral("--demo"), QStringLiteral("--view"), QString::fromLatin1(view)}
            << usual;
    }
    QTest::newRow("offscreen, no runtime folder") << "offscreen" << QStringList{QStringLiteral("--demo")}
                                                  << QStringLiteral("none");
    QTest::newRow("offscreen, runtime folder others may enter")
        << "offscreen" << QStringList{QStringLiteral("--demo")} << QStringLiteral("open");
    QTest::newRow("X display, demo data") << "xcb" << QStringList{QStringLiteral("--demo")} << usual;
}

// A normal start with the machine's fonts, a run until the views' fonts have
// met every script ahead (as the probe inside the program sees the warm-up),
// and the stop a logout gives: not a line on standard error.
void QuietStartProcessTest::startAndRunSayNothing()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    QFETCH(QString, runtime);
    ProgramHome home;
    if (runtime == QLatin1String("none")) {
        home.unsetVariable(QStringLiteral("XDG_RUNTIME_DIR"));
    } else if (runtime == QLatin1String("open")) {
        const QString open = home.path(QStringLiteral("open-runtime"));
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        home.setVariable(QStringLiteral("XDG_RUNTIME_DIR"), open);
    }
    const QString settings = home.workspace(QStringLiteral("settings.json"), freeTcpPort());
    const QString ready = home.path(QStringLiteral("ready.json"));
    const QString probe = home.path(QStringLiteral("widgets.json"));
    arguments += {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready};
    const auto withProbe = [&probe](QProcessEnvironment& environment) {
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VN_PROBE_PLUGINS));
        environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("vnwidgetprobe"));
        environment.insert(QStringLiteral("VN_WIDGET_PROBE"), probe);
    };

    QByteArray errors;
    if (platform == QLatin1String("xcb")) {
        for (const char* tool : {"Xvfb", "openbox"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        Desktop desktop(home);
        QVERIFY2(desktop.ready, "the X server or the window manager did not start");
        QProcessEnvironment environment = desktop.environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("PATH"), home.bin());
        withProbe(environment);
        Owned run(programPath(), arguments, environment, home.home());
        QVERIFY(run->waitForStarted(60000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready) || run->state() == QProcess::NotRunning, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(warmupSeen(probe).done() || run->state() == QProcess::NotRunning, 120000);
        QVERIFY(run->state() == QProcess::Running);
        ::kill(pid_t(run->processId()), SIGTERM);
        QVERIFY(run->waitForFinished(120000));
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);
        errors = run->readAllStandardError();
    } else {
        home.setVariable(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VN_PROBE_PLUGINS));
        home.setVariable(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("vnwidgetprobe"));
        home.setVariable(QStringLiteral("VN_WIDGET_PROBE"), probe);
        ProgramRun run(home, arguments);
        QVERIFY(run.started());
        QVERIFY(run.waitForFile(ready, 120000));
        QTRY_VERIFY_WITH_TIMEOUT(warmupSeen(probe).done() || !run.running(), 120000);
        QVERIFY(run.running());
        run.terminate();
        QVERIFY(run.finish(120000));
        QCOMPARE(run.exitCode(), 0);
        errors = run.errors();
    }
    QVERIFY(QFile::exists(ready));
    const QByteArray said = programSpeech(errors);
    QVERIFY2(said.isEmpty(), said.left(4000).constData());
    // Nothing is left in the temporary folder, whatever the session gave:
    // no folder of Qt's, none of the program's own. (An X server and its
    // window manager keep their own files there.)
    if (platform != QLatin1String("offscreen"))
        return;
    const QStringList left = QDir(home.path(QStringLiteral("tmp")))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(QuietStartProcessTest)
#include "QuietStartProcessTest.moc"
