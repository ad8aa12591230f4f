#include "tests/app/PrivateDesktop.h"
#include "tests/app/ProgramRun.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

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
    QTest::newRow("offscreen") << "offscreen" << QStringList();
    QTest::newRow("offscreen, demo data") << "offscreen" << QStringList{QStringLiteral("--demo")};
    QTest::newRow("offscreen, terminal view") << "offscreen"
                                              << QStringList{QStringLiteral("--demo"), QStringLiteral("--view"),
                                                             QStringLiteral("terminal")};
    // Previews open dialogs and windows the offscreen platform cannot raise.
    for (const char* view : {"settings", "detached", "protocol"}) {
        QTest::addRow("offscreen, %s preview", view)
            << "offscreen" << QStringList{QStringLiteral("--demo"), QStringLiteral("--view"), QString::fromLatin1(view)};
    }
    QTest::newRow("X display, demo data") << "xcb" << QStringList{QStringLiteral("--demo")};
}

// A normal start with the machine's fonts, a few seconds' run (the views'
// fonts meet every script ahead meanwhile) and the close: not a line on
// standard error.
void QuietStartProcessTest::startAndRunSayNothing()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("settings.json"), freeTcpPort());
    const QString ready = home.path(QStringLiteral("ready.json"));
    arguments += {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready,
                  QStringLiteral("--quit-after"), QStringLiteral("4000")};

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
        Owned run(programPath(), arguments, environment, home.home());
        QVERIFY(run->waitForFinished(120000));
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);
        errors = run->readAllStandardError();
    } else {
        ProgramRun run(home, arguments);
        QVERIFY(run.started());
        QVERIFY(run.finish(120000));
        QCOMPARE(run.exitCode(), 0);
        errors = run.errors();
    }
    QVERIFY(QFile::exists(ready));
    const QByteArray said = programSpeech(errors);
    QVERIFY2(said.isEmpty(), said.left(4000).constData());
}

QTEST_GUILESS_MAIN(QuietStartProcessTest)
#include "QuietStartProcessTest.moc"
