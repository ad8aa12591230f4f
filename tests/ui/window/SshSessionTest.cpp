/*
 * Qt Test drives the sidebar's SSH form end to end against a private sshd on loopback.
 * initTestCase starts the server once, points XDG_DATA_HOME at a temporary directory and registers
 * a client key. Each test then gets a fresh window whose engine uses the server's client program
 * and a credential cache inside that directory. Tests fill the form by simulated typing, press the
 * sidebar's primary button, and follow both the current page's Channel state and the sidebar's
 * connection label. If the server did not start, each test calls requireServer to skip.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "tests/core/ssh/SshTestServer.h"
#include "ui/kit/StatusLed.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace vn;
using vn::test::SshTestServer;

namespace {

QString currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // Falls back to "root" when the effective uid has no passwd entry.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

} // namespace

// SSH connections made from the sidebar against a private sshd on loopback.
class SshSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void connectsAndClosesFromTheSidebar();
    void anUnknownHostKeyIsAskedInTheWindow();

private:
    void requireServer()
    {
        if (!serverUp)
            QSKIP(qPrintable(QStringLiteral("private sshd unavailable: ") + server.errorString()));
    }
    void type(const char* name, const QString& text)
    {
        auto* edit = window->findChild<QLineEdit*>(QLatin1String(name));
        if (!edit)
            edit = window->findChild<QComboBox*>(QLatin1String(name))->lineEdit();
        edit->setFocus();
        // Ctrl+A then Delete clears any earlier text, and the closing Tab moves focus away, so the
        // field reports its edit as finished.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Tab);
    }
    void fillForm()
    {
        // Index 4 is used as the SSH entry; connectsAndClosesFromTheSidebar later checks that the
        // channel kind is "ssh".
        window->findChild<QComboBox*>(QStringLiteral("protocolSelector"))->setCurrentIndex(4);
        type("sshHost", QStringLiteral("127.0.0.1"));
        type("sshUser", currentUser());
        type("sshPort", QString::number(server.port()));
        type("sshIdentity", key);
    }
    void clickConnect()
    {
        // The same primary button connects and, once connected, disconnects; its text changes to
        // show which.
        QTest::mouseClick(window->findChild<QWidget*>("sidebar")->findChild<QPushButton*>("primary"),
                          Qt::LeftButton);
    }
    QString stateText() { return window->findChild<QLabel*>(QStringLiteral("connectionState"))->text(); }

    SshTestServer server;
    QTemporaryDir data;
    QString key;
    bool serverUp = false;
    std::unique_ptr<test::WorkspaceFixture> fixture;
    Window* window = nullptr;
};

void SshSessionTest::initTestCase()
{
    // Set before any window opens, so the application's data lands in the temporary directory.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    serverUp = server.start();
    if (serverUp)
        key = server.addClientKey(QStringLiteral("plain_key"), QString());
}

void SshSessionTest::cleanupTestCase()
{
    server.stop();
}

void SshSessionTest::init()
{
    fixture = std::make_unique<test::WorkspaceFixture>();
    // Both settings are made before open, so the window's engine starts the server's client and
    // caches credentials under the temporary directory.
    fixture->engine.setSshProgram(server.clientProgram());
    fixture->engine.setSshCredentialDirectory(data.filePath(QStringLiteral("ssh-cache")));
    window = fixture->open();
    window->show();
    window->activateWindow();
    // Typing in fillForm needs keyboard focus, so the window must be active first.
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void SshSessionTest::cleanup()
{
    fixture.reset();
    window = nullptr;
}

void SshSessionTest::connectsAndClosesFromTheSidebar()
{
    requireServer();
    // The host key is trusted in advance, so no prompt interrupts this connection.
    QVERIFY(server.trustHostKey());
    fillForm();
    // Filling the form must enable the clear-cache button.
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("sshClearCache"))->isEnabled(), true);
    clickConnect();
    Channel* channel = window->current()->channel();
    QVERIFY(channel);
    QCOMPARE(channel->kind(), QStringLiteral("ssh"));
    QCOMPARE(channel->config().ssh_port, int(server.port()));
    // A real SSH handshake can be slow, so this allows up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ConnectionState::Connected, 20000);
    QTRY_COMPARE(stateText(), QStringLiteral("已连接"));
    QCOMPARE(window->findChild<StatusLed*>(QStringLiteral("connectionLed"))->state(), StatusLed::Green);
    QCOMPARE(window->findChild<QWidget*>("sidebar")->findChild<QPushButton*>("primary")->text(),
             QStringLiteral("断开连接"));

    // Another user in the form is another connection: the sidebar no longer
    // shows this one's state.
    type("sshUser", QStringLiteral("nobody"));
    QTRY_COMPARE(stateText(), QStringLiteral("未连接"));
    type("sshUser", currentUser());
    // Restoring the original user shows the still-open channel's state again.
    QTRY_COMPARE(stateText(), QStringLiteral("已连接"));

    clickConnect();
    // The second click on the primary button closes the same channel.
    QTRY_COMPARE(channel->state(), ConnectionState::Closed);
    QTRY_COMPARE(stateText(), QStringLiteral("已断开"));
}

void SshSessionTest::anUnknownHostKeyIsAskedInTheWindow()
{
    requireServer();
    {
        // Truncating the known-hosts file empties it, so the server's host key is unknown to the
        // client.
        QFile known(server.knownHosts());
        QVERIFY(known.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    fillForm();
    clickConnect();
    Channel* channel = window->current()->channel();
    QVERIFY(channel);
    // The question reaches the root window's prompt dialog; refusing it ends
    // the attempt.
    QTRY_VERIFY_WITH_TIMEOUT([&]() {
        // Each poll rejects every visible dialog, so the host-key question is refused whenever it
        // appears.
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->isVisible())
                dialog->reject();
        }
        return channel->state() == ConnectionState::Closed || channel->hasFailed();
    }(), 20000);
    // Refusing may end either as a clean close or as a failure, so either label passes.
    QTRY_VERIFY(stateText() == QStringLiteral("已断开") || stateText() == QStringLiteral("连接异常"));
}

QTEST_MAIN(SshSessionTest)
#include "SshSessionTest.moc"
