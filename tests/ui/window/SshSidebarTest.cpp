/*
 * Drives the SSH page of a workspace window against an SSH config written into a temporary home
 * folder, and checks that the host list, the typed host, the cache button and the password prompt
 * follow that file. initTestCase points HOME at the folder once, so every window made later reads
 * its config there. init rewrites the config to two Host entries and opens a fresh window for each
 * test, setting the protocol selector to index 4 before looking up the SSH widgets. cleanup
 * destroys the fixture. Changes to the file are picked up by the window's watch, so the tests wait
 * on them with QTRY macros for up to twenty seconds.
 */
#include "core/Engine.h"
#include "core/ssh/SshAuthSession.h"
#include "core/ssh/SshConfigWatch.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vn;

// The SSH page of the sidebar against an SSH configuration in a home folder of
// the test's own.
class SshSidebarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hostListFollowsTheConfiguration();
    void aChosenAliasThatLeavesIsCleared();
    void pollsReadOnlyAChangedConfiguration();
    void aTornOffWindowFollowsTheOneWatch();
    void cacheButtonFollowsTheHostText_data();
    void cacheButtonFollowsTheHostText();
    void cacheButtonReadsTheForm();
    void promptsReachTheRootWindow();

private:
    // Truncates and rewrites the whole config on every call, so each test starts from the same two
    // entries. A failed open is recorded by QVERIFY, but QVERIFY returns only from this helper,
    // not from the calling test.
    void writeConfig(const QByteArray& text)
    {
        QFile file(home.filePath(QStringLiteral(".ssh/config")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Reads the combo's items in their shown order, for comparing against the Host aliases the
    // config should produce.
    QStringList hosts() const
    {
        QStringList items;
        for (int index = 0; index < hostBox->count(); ++index)
            items.append(hostBox->itemText(index));
        return items;
    }
    // Clears the edit with select-all and Delete before typing, so the final text is exactly the
    // given string and each change arrives as real key events. An empty string leaves the edit
    // empty.
    void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Lives for the whole run, because HOME keeps pointing at it after initTestCase.
    QTemporaryDir home;
    // Made again in each init and reset in cleanup; the window belongs to it, which is why cleanup
    // nulls window right after the reset.
    std::unique_ptr<test::WorkspaceFixture> fixture;
    Window* window = nullptr;
    QComboBox* hostBox = nullptr;
    QPushButton* clearCache = nullptr;
};

void SshSidebarTest::initTestCase()
{
    QVERIFY(home.isValid());
    // .ssh has to exist before writeConfig can create the config file inside it.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
    // HOME is set before any window exists, so QDir::homePath and any lookup of ~/.ssh land in the
    // temporary folder; the compare confirms that Qt sees the change.
    qputenv("HOME", home.path().toLocal8Bit());
    QCOMPARE(QDir::homePath(), home.path());
}

void SshSidebarTest::init()
{
    // The second Host line has two patterns. hostListFollowsTheConfiguration expects only bench-a
    // and bench-b, so the wildcard pattern is not offered as a host.
    writeConfig("Host bench-a\n  HostName 127.0.0.1\n\nHost bench-b *.wild\n  User tester\n");
    fixture = std::make_unique<test::WorkspaceFixture>();
    window = fixture->open();
    window->show();
    window->activateWindow();
    // Waits for activation so that focus and the key events sent by type reach the line edits.
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->findChild<QComboBox*>(QStringLiteral("protocolSelector"))->setCurrentIndex(4);
    hostBox = window->findChild<QComboBox*>(QStringLiteral("sshHost"));
    clearCache = window->findChild<QPushButton*>(QStringLiteral("sshClearCache"));
    QVERIFY(hostBox && clearCache);
}

void SshSidebarTest::cleanup()
{
    fixture.reset();
    window = nullptr;
}

void SshSidebarTest::hostListFollowsTheConfiguration()
{
    QCOMPARE(hosts(), QStringList({"bench-a", "bench-b"}));
    // No alias is chosen at first: the index is -1 and the text is empty, so the tooltip falls
    // back to its prompt text.
    QCOMPARE(hostBox->currentIndex(), -1);
    QCOMPARE(hostBox->currentText(), QString());
    QCOMPARE(hostBox->toolTip(), QStringLiteral("选择或输入 SSH 主机"));
    QCOMPARE(hostBox->lineEdit()->placeholderText(), QStringLiteral("选择配置或输入地址"));
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("connectionHint"))->text(),
             QStringLiteral("读取 ~/.ssh/config 中的主机别名\n使用系统密钥或代理登录"));

    // Text typed by hand stays while a new Host entry appears.
    type(hostBox->lineEdit(), QStringLiteral("10.0.0.7"));
    // Once there is host text, the tooltip shows that text instead of the prompt.
    QCOMPARE(hostBox->toolTip(), QStringLiteral("10.0.0.7"));
    writeConfig("Host bench-a\nHost bench-b\nHost bench-c\n");
    // The list is rebuilt when the watch reads the new file, but the address typed by hand
    // survives in both the combo and the window's form.
    QTRY_COMPARE_WITH_TIMEOUT(hosts(), QStringList({"bench-a", "bench-b", "bench-c"}), 20000);
    QCOMPARE(hostBox->currentText(), QStringLiteral("10.0.0.7"));
    QCOMPARE(window->form().ssh_host, QStringLiteral("10.0.0.7"));
}

void SshSidebarTest::aChosenAliasThatLeavesIsCleared()
{
    // Index 1 is bench-b, the second alias in the config written by init.
    hostBox->setCurrentIndex(1);
    QCOMPARE(hostBox->currentText(), QStringLiteral("bench-b"));
    QCOMPARE(hostBox->toolTip(), QStringLiteral("bench-b"));
    QVERIFY(clearCache->isEnabled());

    // The new config drops bench-b, so the chosen alias disappears. The text, the tooltip and the
    // cache button then return to their empty state.
    writeConfig("Host bench-a\n");
    QTRY_COMPARE_WITH_TIMEOUT(hosts(), QStringList{"bench-a"}, 20000);
    QCOMPARE(hostBox->currentText(), QString());
    QCOMPARE(hostBox->toolTip(), QStringLiteral("选择或输入 SSH 主机"));
    QVERIFY(!clearCache->isEnabled());
}

void SshSidebarTest::aTornOffWindowFollowsTheOneWatch()
{
    // One watch for the process: a second window lists what the root's
    // watch read, at once, and follows its changes.
    QPointer<Window> torn = new Window(&fixture->engine, &fixture->server, fixture->path, window);
    torn->show();
    QVERIFY(QTest::qWaitForWindowExposed(torn));
    // The second window creates neither a watch nor its timer; each name is passed as the failure
    // message.
    for (const char* name : {"sshConfigWatch", "sshConfigTimer"})
        QVERIFY2(!torn->findChild<QObject*>(QLatin1String(name)), name);
    // Exactly one watch exists among the root's children.
    QCOMPARE(window->findChildren<SshConfigWatch*>().size(), 1);
    torn->findChild<QComboBox*>(QStringLiteral("protocolSelector"))->setCurrentIndex(4);
    auto* tornHosts = torn->findChild<QComboBox*>(QStringLiteral("sshHost"));
    QVERIFY(tornHosts);
    const auto itemsOf = [](const QComboBox* box) {
        QStringList items;
        for (int index = 0; index < box->count(); ++index)
            items.append(box->itemText(index));
        return items;
    };
    // The hosts show up without any wait, taken from what the root's watch has already read.
    QCOMPARE(itemsOf(tornHosts), QStringList({"bench-a", "bench-b"}));

    writeConfig("Host bench-a\nHost bench-z\n");
    QTRY_COMPARE_WITH_TIMEOUT(itemsOf(tornHosts), QStringList({"bench-a", "bench-z"}), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(hosts(), QStringList({"bench-a", "bench-z"}), 20000);
    torn->close();
    // Closing destroys the torn-off window, and the QPointer turns null once the deletion has run.
    QTRY_VERIFY(!torn);
}

void SshSidebarTest::pollsReadOnlyAChangedConfiguration()
{
    // The window's watch looks at the files off its thread when they change,
    // not on a timer, and reads them again only when one changed; a large
    // include is read there too.
    auto* watch = window->findChild<SshConfigWatch*>(QStringLiteral("sshConfigWatch"));
    QVERIFY(watch);
    // Waits for any first look to finish before the read count is taken as the baseline.
    QTRY_VERIFY(!watch->looking());
    // The watch is not polling, because changes are detected from the watched files and folders.
    QVERIFY(!watch->polling());
    QVERIFY(watch->watchedFiles().contains(home.filePath(QStringLiteral(".ssh/config"))));
    QVERIFY(watch->watchedFolders().contains(home.filePath(QStringLiteral(".ssh"))));
    const int reads = watch->reads();
    QSignalSpy looked(watch, &SshConfigWatch::looked);
    watch->poll();
    QVERIFY(looked.wait(20000));
    // A look at unchanged files still emits looked but leaves the read count as it was.
    QCOMPARE(watch->reads(), reads);
    QCOMPARE(hosts(), QStringList({"bench-a", "bench-b"}));

    QFile large(home.filePath(QStringLiteral(".ssh/large")));
    QVERIFY(large.open(QIODevice::WriteOnly));
    large.write("Host bench-large\n");
    // Four MiB of '#' lie between the two Host lines. bench-last showing up in the list proves the
    // whole include was read, not just its start.
    large.write(QByteArray(4 * 1024 * 1024, '#'));
    large.write("\nHost bench-last\n");
    large.close();
    writeConfig("Host bench-a\nInclude large\n");
    QTRY_COMPARE_WITH_TIMEOUT(hosts(), QStringList({"bench-a", "bench-large", "bench-last"}), 20000);
    QVERIFY(watch->reads() > reads);
    // The included file joins the watched set once it has been read.
    QTRY_VERIFY(watch->watchedFiles().contains(large.fileName()));
}

void SshSidebarTest::cacheButtonFollowsTheHostText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false;
    // Host text made only of spaces counts as empty, while an address with spaces around it still
    // counts as a host.
    QTest::newRow("spaces") << "   " << false;
    QTest::newRow("alias") << "bench-a" << true;
    QTest::newRow("address with spaces") << " 127.0.0.1 " << true;
}

void SshSidebarTest::cacheButtonFollowsTheHostText()
{
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    // Types "x" first so the button starts out enabled. A row expecting false then proves that the
    // button turns off.
    type(hostBox->lineEdit(), QStringLiteral("x"));
    QVERIFY(clearCache->isEnabled());
    type(hostBox->lineEdit(), text);
    QCOMPARE(clearCache->isEnabled(), enabled);
    // The tooltip stays the same whatever text is typed.
    QCOMPARE(clearCache->toolTip(), QStringLiteral("清除当前主机保存的密码及指纹记录，重新进行连接认证"));
}

void SshSidebarTest::cacheButtonReadsTheForm()
{
    type(hostBox->lineEdit(), QStringLiteral("bench-a"));
    // A form that cannot be read reports the reason and clears nothing.
    type(window->findChild<QLineEdit*>(QStringLiteral("sshPort")), QStringLiteral("0"));
    QTest::mouseClick(clearCache, Qt::LeftButton);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("操作失败：SSH 端口需要 1 到 65535 的整数，收到的是 “0”"));

    // A readable form goes to the cache dialog; any dialog it shows is closed.
    window->statusBar()->clearMessage();
    type(window->findChild<QLineEdit*>(QStringLiteral("sshPort")), QStringLiteral("2222"));
    // The click can open a modal dialog that blocks inside mouseClick. This timer fires every 20
    // ms within that dialog's loop and rejects any visible dialog, so the click returns.
    QTimer closer;
    connect(&closer, &QTimer::timeout, window, [this]() {
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->isVisible())
                dialog->reject();
        }
    });
    closer.start(20);
    QTest::mouseClick(clearCache, Qt::LeftButton);
    closer.stop();
    // An empty status message shows that a readable form reported no failure.
    QCOMPARE(window->statusBar()->currentMessage(), QString());
}

void SshSidebarTest::promptsReachTheRootWindow()
{
    // The question goes to the prompt dialog of the root window, which either
    // answers it at once or shows itself; a shown dialog is cancelled here.
    auto* prompt = new SshAuthPrompt(window);
    prompt->host = QStringLiteral("bench-a");
    prompt->prompt = QStringLiteral("tester@bench-a's password:");
    prompt->secret = true;
    bool answered = false;
    // Starts as true, so the final check proves that the callback set it to false.
    bool accepted = true;
    prompt->callback = [&](bool ok, const QString&, bool) {
        answered = true;
        accepted = ok;
    };
    Q_EMIT fixture->engine.sshPromptRequested(prompt);
    // QTRY_VERIFY evaluates this lambda again on each retry. Each run rejects any visible dialog
    // and then reports whether the callback has answered; a rejected prompt answers with ok false.
    QTRY_VERIFY([&]() {
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->isVisible())
                dialog->reject();
        }
        return answered;
    }());
    QVERIFY(!accepted);
}

QTEST_MAIN(SshSidebarTest)
#include "SshSidebarTest.moc"
