/*
 * Tests the update dialog over an UpdateService whose requests go through a loopback manager to a
 * local HTTP server. Each test routes a feed and, where needed, an installer, then lets check()
 * find 0.15.33 while the running version is fixed at 0.15.32. The dialog is driven by clicking its
 * action, background and cancel buttons or by pressing Escape. m_window owns both the service and
 * the dialog, so cleanup() deletes them before the manager and server. Some status labels have no
 * object name and are found by their text. Several tests count resource loads and link openings to
 * show that notes, link titles and failure texts stay text.
 */
#include "UpdateTestData.h"

#include "tests/ui/kit/OutsideText.h"

#include "ui/update/InstallerLaunch.h"
#include "ui/update/UpdateDialog.h"
#include "ui/update/UpdateHosts.h"
#include "ui/update/UpdateService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <memory>

using namespace vn;
using namespace vn::test;

namespace {

// Status text while no download is running, both before one starts and with no failure to show.
const QString Idle = QStringLiteral("下载期间可继续使用串口、SSH 和 MCP。安装器会沿用原安装目录。");
// Status after a cancelled download or one that fails verification.
const QString Failed = QStringLiteral("下载失败或安装包校验未通过，请重试");

} // namespace

class UpdateDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("0.15.32")); }
    void init();
    void cleanup();

    void waitsForARelease();
    void showsTheRelease_data();
    void showsTheRelease();
    void progressCancelAndHiding();
    void readyInstallerIsHandedOver();
    void changedInstallerIsRefused();
    void failureStaysUntilTheNextAction_data();
    void failureStaysUntilTheNextAction();
    void onlyHttpsLinksOpen();
    void notesLoadNothing_data();
    void notesLoadNothing();
    void linkTitlesStayText();
    void failureTextsStayText_data() { outsideTextRows(); }
    void failureTextsStayText();

private:
    // A dialog over a service that has found 0.15.33 with this installer and notes.
    void findRelease(const QByteArray& sha256, qint64 size, const QString& notes = QStringLiteral("## 新增"));
    QLabel* versionLine() const;
    QString statusLine() const;
    bool showsStatus(const QString& text) const;
    QPushButton* button(const char* name) const { return m_dialog->findChild<QPushButton*>(name); }
    QPushButton* cancelButton() const;

    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<LoopbackManager> m_manager;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as child objects and deleted with it; never deleted directly.
    UpdateService* m_service = nullptr;
    UpdateDialog* m_dialog = nullptr;
};

void UpdateDialogTest::init()
{
    m_cache = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CACHE_HOME", m_cache->path().toLocal8Bit());
    m_server = std::make_unique<LocalHttpServer>();
    m_manager = std::make_unique<LoopbackManager>(m_server->port());
    m_window = std::make_unique<QWidget>();
    // The service gets the loopback manager, so its feed and download requests reach m_server.
    m_service = new UpdateService(m_window.get(), m_manager.get());
    m_dialog = new UpdateDialog(m_service, m_window.get());
    m_dialog->show();
}

void UpdateDialogTest::cleanup()
{
    m_window.reset();
    m_manager.reset();
    m_server.reset();
    m_cache.reset();
}

void UpdateDialogTest::findRelease(const QByteArray& sha256, qint64 size, const QString& notes)
{
    // The spy is created before check() so that an early updateAvailable is not missed.
    m_server->route(update_hosts::FeedPath, {200, compact(manifest("0.15.33", sha256, size, notes))});
    QSignalSpy found(m_service, &UpdateService::updateAvailable);
    m_service->check();
    QVERIFY(found.wait());
}

QLabel* UpdateDialogTest::versionLine() const
{
    // The line right below the heading.
    const QList<QLabel*> labels = m_dialog->findChildren<QLabel*>();
    // Returns the first label whose text starts with "当前版本", or null; showsTheRelease checks for
    // null before reading it.
    for (QLabel* label : labels) {
        if (label->text().startsWith(QStringLiteral("当前版本")))
            return label;
    }
    return nullptr;
}

QString UpdateDialogTest::statusLine() const
{
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
        const QString text = label->text();
        // The status label has no name and its texts include "下载"; excluding the version line
        // keeps it from matching instead.
        if (text.contains(QStringLiteral("下载")) && label->objectName().isEmpty()
            && !text.startsWith(QStringLiteral("当前版本")))
            return text;
    }
    return {};
}

bool UpdateDialogTest::showsStatus(const QString& text) const
{
    // The status line has no name; its text tells it from the version line.
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
        // Matches the whole text exactly and reports whether that label is visible; false when no
        // unnamed label has this text.
        if (label->objectName().isEmpty() && label->text() == text)
            return label->isVisible();
    }
    return false;
}

QPushButton* UpdateDialogTest::cancelButton() const
{
    for (QPushButton* candidate : m_dialog->findChildren<QPushButton*>()) {
        // The cancel button is found by its label, so this depends on the exact text.
        if (candidate->text() == QStringLiteral("取消下载"))
            return candidate;
    }
    return nullptr;
}

void UpdateDialogTest::waitsForARelease()
{
    QCOMPARE(m_dialog->objectName(), QStringLiteral("updateDialog"));
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Varnelle 更新"));
    QVERIFY(!m_dialog->isModal());
    QCOMPARE(m_dialog->findChild<QLabel*>("updateHeading")->text(), QStringLiteral("等待更新信息"));
    QCOMPARE(button("updateAction")->text(), QStringLiteral("下载更新"));
    QVERIFY(!button("updateAction")->isEnabled());
    QCOMPARE(button("updateBackground")->text(), QStringLiteral("稍后"));
    QVERIFY(!m_dialog->findChild<QProgressBar*>("updateDialogProgress")->isVisible());
    QVERIFY(!cancelButton()->isVisible());
    QCOMPARE(statusLine(), Idle);

    // The background button only hides the dialog.
    QTest::mouseClick(button("updateBackground"), Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    // Hiding leaves the dialog attached to its parent rather than deleting it.
    QVERIFY(m_dialog->parent());
}

void UpdateDialogTest::showsTheRelease_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("shown");

    // 15439442 / 1048576 is about 14.72, shown as "14.7"; one byte shows as "0.0"; 314572800 is
    // exactly 300 MiB, shown as "300.0".
    QTest::newRow("14.7 MiB with notes") << qint64(15439442) << QStringLiteral("## 新增\n\n- 波形导出")
                                         << QStringLiteral("14.7") << QStringLiteral("波形导出");
    QTest::newRow("one byte, no notes") << qint64(1) << QString() << QStringLiteral("0.0")
                                        << QStringLiteral("此版本未提供更新说明。");
    // The tags must appear literally in the plain text, which means they were not rendered as
    // markup.
    QTest::newRow("300 MiB") << qint64(314572800) << QStringLiteral("<b>raw</b> html")
                             << QStringLiteral("300.0") << QStringLiteral("<b>raw</b> html");
}

void UpdateDialogTest::showsTheRelease()
{
    QFETCH(qint64, size);
    QFETCH(QString, notes);
    QFETCH(QString, sizeText);
    QFETCH(QString, shown);
    // A well-formed 64-character digest; no download takes place here, so it only has to be
    // accepted.
    findRelease(QByteArray(64, 'a'), size, notes);
    QCOMPARE(m_dialog->findChild<QLabel*>("updateHeading")->text(), QStringLiteral("发现新版本 v0.15.33"));
    QVERIFY(versionLine());
    QCOMPARE(versionLine()->text(), QStringLiteral("当前版本 v0.15.32  ·  Debian 12 amd64  ·  %1 MiB  ·  %2")
                                        .arg(sizeText, localDate("2026-12-01T10:00:00Z")));
    auto* browser = m_dialog->findChild<QTextBrowser*>("updateNotes");
    // HTML in the notes stays text.
    QVERIFY2(browser->toPlainText().contains(shown), qPrintable(browser->toPlainText()));
    QVERIFY(button("updateAction")->isEnabled());
    QCOMPARE(statusLine(), Idle);
}

void UpdateDialogTest::progressCancelAndHiding()
{
    const qint64 size = 2 * 1048576;
    // The installer route stalls after 1048576 of the 2097152 bytes, so progress holds at 50.
    m_server->route(feedPath("0.15.33").toUtf8(), {200, {}, size, 1048576});
    // The digest given is that of patternBytes(size), so the route's generated body passes
    // verification.
    findRelease(sha(patternBytes(size)).toLatin1(), size);

    QTest::mouseClick(button("updateAction"), Qt::LeftButton);
    QVERIFY(m_service->isDownloading());
    QCOMPARE(button("updateAction")->text(), QStringLiteral("正在下载"));
    QVERIFY(!button("updateAction")->isEnabled());
    QCOMPARE(button("updateBackground")->text(), QStringLiteral("后台下载"));
    QVERIFY(cancelButton()->isVisible());
    auto* progress = m_dialog->findChild<QProgressBar*>("updateDialogProgress");
    QVERIFY(progress->isVisible());
    QTRY_COMPARE(progress->value(), 50);
    QCOMPARE(statusLine(), QStringLiteral("正在下载 1.0 / 2.0 MiB，可以最小化此窗口继续使用瓦内勒。"));

    // Closing the window leaves the download running; opening it again shows it.
    QTest::keyClick(m_dialog, Qt::Key_Escape);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(m_service->isDownloading());
    m_dialog->refresh();
    m_dialog->show();
    QCOMPARE(progress->value(), 50);
    QCOMPARE(statusLine(), QStringLiteral("下载正在后台进行，可最小化或关闭此窗口。"));

    QSignalSpy failed(m_service, &UpdateService::downloadFailed);
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    // Cancelling reports through downloadFailed, which may arrive later, hence QTRY_.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(statusLine(), Failed);
    QCOMPARE(button("updateAction")->text(), QStringLiteral("下载更新"));
    QVERIFY(button("updateAction")->isEnabled());
    QVERIFY(!cancelButton()->isVisible());
    QVERIFY(!progress->isVisible());
}

void UpdateDialogTest::readyInstallerIsHandedOver()
{
    const QByteArray package = packageBytes();
    m_server->route(feedPath("0.15.33").toUtf8(), {200, package});
    findRelease(sha(package).toLatin1(), package.size());

    QSignalSpy ready(m_service, &UpdateService::downloadReady);
    QTest::mouseClick(button("updateAction"), Qt::LeftButton);
    QVERIFY(ready.wait());
    // Once verified, the action becomes install and the background button offers to install later.
    QCOMPARE(button("updateAction")->text(), QStringLiteral("关闭瓦内勒并安装"));
    QVERIFY(button("updateAction")->isEnabled());
    QCOMPARE(button("updateBackground")->text(), QStringLiteral("稍后安装"));
    QCOMPARE(m_dialog->findChild<QProgressBar*>("updateDialogProgress")->value(), 100);
    QVERIFY(m_dialog->findChild<QProgressBar*>("updateDialogProgress")->isVisible());
    QCOMPARE(statusLine(), QStringLiteral("下载完成，安装包校验通过。可以继续使用瓦内勒，准备好后再安装。"));

    QSignalSpy install(m_dialog, &UpdateDialog::installRequested);
    QTest::mouseClick(button("updateAction"), Qt::LeftButton);
    // installRequested is emitted during the click with the downloaded path.
    QCOMPARE(install.size(), 1);
    const QString path = install.first().first().toString();
    QCOMPARE(path, m_service->downloadedPath());
    QVERIFY(path.endsWith(QStringLiteral("/varnelle_0.15.33_amd64.deb")));
    // Read by the software installer, never run.
    QCOMPARE(int(QFileInfo(path).permissions() & 0x0777), 0x0600);

    // The hand-over gives it to the desktop's software installer, in its own folder.
    QTemporaryDir bin;
    // Places a recording program named gnome-software in a temporary bin directory, which it then
    // logs its arguments to.
    const QString installer = recordingInstaller(bin.path(), QStringLiteral("gnome-software"));
    {
        // PATH holds only that directory until the end of the block, so the hand-over can reach
        // only the recorder.
        const ScopedVariable search("PATH", QFile::encodeName(bin.path()));
        QCOMPARE(handOverPackage(path), HandOver::Started);
    }
    // The recorder runs on its own, so the test waits for its record to appear.
    QTRY_VERIFY(!installerRecord(installer).isEmpty());
    QCOMPARE(installerRecord(installer), (QStringList{QStringLiteral("2"), QFileInfo(path).absolutePath(),
                                                      QStringLiteral("--local-filename"), path}));
}

void UpdateDialogTest::changedInstallerIsRefused()
{
    const QByteArray package = packageBytes();
    m_server->route(feedPath("0.15.33").toUtf8(), {200, package});
    findRelease(sha(package).toLatin1(), package.size());
    QSignalSpy ready(m_service, &UpdateService::downloadReady);
    QTest::mouseClick(button("updateAction"), Qt::LeftButton);
    QVERIFY(ready.wait());

    // Appending bytes changes both the size and the digest of the downloaded file.
    QFile file(m_service->downloadedPath());
    QVERIFY(file.open(QIODevice::Append));
    file.write("echo changed\n");
    file.close();
    QSignalSpy install(m_dialog, &UpdateDialog::installRequested);
    QTest::mouseClick(button("updateAction"), Qt::LeftButton);
    // The install click emits nothing; the dialog reports the change and returns to offering a
    // download.
    QCOMPARE(install.size(), 0);
    QCOMPARE(statusLine(), QStringLiteral("安装包已被更改或损坏，请重新下载"));
    QCOMPARE(button("updateAction")->text(), QStringLiteral("下载更新"));
}

void UpdateDialogTest::failureStaysUntilTheNextAction_data()
{
    QTest::addColumn<bool>("folderBlocked");
    QTest::addColumn<QString>("message");
    QTest::newRow("folder") << true << QStringLiteral("无法创建更新下载目录");
    QTest::newRow("installer") << false << QStringLiteral("无法写入更新安装包");
}

void UpdateDialogTest::failureStaysUntilTheNextAction()
{
    QFETCH(bool, folderBlocked);
    QFETCH(QString, message);
    const QByteArray package = packageBytes();
    m_server->route(feedPath("0.15.33").toUtf8(), {200, package});
    findRelease(sha(package).toLatin1(), package.size());

    // A file where the folder should be, or a folder where the installer should be.
    const QString folder = UpdateService::downloadFolder();
    // With the folder blocked, the blocker is a file at the download folder's own path; otherwise
    // it is a directory at the installer's path inside that folder.
    const QString blocker = folderBlocked ? folder : folder + u'/' + m_service->available()->fileName;
    // Creates the folder's parent when the folder is to be blocked, or the blocking directory
    // itself.
    QVERIFY(QDir().mkpath(folderBlocked ? QFileInfo(folder).absolutePath() : blocker));
    if (folderBlocked) {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QSignalSpy failed(m_service, &UpdateService::downloadFailed);
    QTest::mouseClick(button("updateAction"), Qt::LeftButton);
    // The failure is reported during the click, so the count is compared without waiting.
    QCOMPARE(failed.size(), 1);
    QVERIFY(showsStatus(message));
    QCOMPARE(button("updateAction")->text(), QStringLiteral("下载更新"));
    QVERIFY(button("updateAction")->isEnabled());

    // The next update check redraws the dialog, and the failure is still there.
    findRelease(sha(package).toLatin1(), package.size());
    m_dialog->refresh();
    QVERIFY(showsStatus(message));

    // The next click is the next action: with the way clear, it downloads.
    if (folderBlocked)
        QVERIFY(QFile::remove(blocker));
    else
        QVERIFY(QDir(blocker).removeRecursively());
    QSignalSpy ready(m_service, &UpdateService::downloadReady);
    QTest::mouseClick(button("updateAction"), Qt::LeftButton);
    // The message is gone as soon as the click starts the download, before the download is ready.
    QVERIFY(!showsStatus(message));
    QVERIFY(ready.wait());
    QCOMPARE(statusLine(), QStringLiteral("下载完成，安装包校验通过。可以继续使用瓦内勒，准备好后再安装。"));
}

void UpdateDialogTest::onlyHttpsLinksOpen()
{
    // Four links with different schemes; only the https link should reach the link opener.
    findRelease(QByteArray(64, 'a'), 10,
                QStringLiteral("[secure](https://example.org/notes) [plain](http://example.org/plain) "
                               "[local](file:///etc/passwd) [mail](mailto:a@example.org)"));
    OpenedLinks links;
    auto* browser = m_dialog->findChild<QTextBrowser*>("updateNotes");
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    // clickLink returns whether it found and clicked a link with that href; each of the four must
    // be clickable.
    for (const char* href : {"http://example.org/plain", "file:///etc/passwd", "mailto:a@example.org",
                             "https://example.org/notes"})
        QVERIFY2(clickLink(browser, QString::fromLatin1(href)), href);
    QCOMPARE(links.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/notes"))});
    // The browser itself went nowhere.
    QVERIFY(browser->toPlainText().contains(QStringLiteral("secure")));
}

// The notes come from the feed: a picture in them is shown by its alt text,
// whatever it points at, and nothing is loaded.
void UpdateDialogTest::notesLoadNothing_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("shown");
    // Each row pairs notes holding a picture with the plain text expected in its place: the alt
    // text, with the text around it kept.
    QTest::newRow("device") << QStringLiteral("![零设备](file:///dev/zero) 之后") << QStringLiteral("零设备 之后");
    QTest::newRow("probe") << QStringLiteral("![探针](file://%1)").arg(probePicture()) << QStringLiteral("探针");
    QTest::newRow("missing") << QStringLiteral("![缺](%1)").arg(missingPicture()) << QStringLiteral("缺");
    QTest::newRow("local file") << QStringLiteral("看 ![说明图](/etc/hostname)") << QStringLiteral("看 说明图");
    QTest::newRow("network") << QStringLiteral("![截图](https://example.org/shot.png \"标题\")")
                             << QStringLiteral("截图");
    QTest::newRow("relative") << QStringLiteral("![rel](shot.png)") << QStringLiteral("rel");
    QTest::newRow("in a link") << QStringLiteral("[![徽章](/dev/zero)](https://example.org)") << QStringLiteral("徽章");
    QTest::newRow("reference") << QStringLiteral("![参考][r]\n\n[r]: /dev/zero") << QStringLiteral("参考");
    QTest::newRow("side by side") << QStringLiteral("x ![a](/dev/zero)![b](/dev/zero) y") << QStringLiteral("x ab y");
    // Only the second item's alt text is checked; the first would appear in the same list.
    QTest::newRow("in a list") << QStringLiteral("- ![一](/dev/zero)\n- ![二](/dev/zero)") << QStringLiteral("二");
}

void UpdateDialogTest::notesLoadNothing()
{
    QFETCH(QString, notes);
    QFETCH(QString, shown);
    ResourceLoads loads;
    findRelease(QByteArray(64, 'a'), 10, notes);
    auto* browser = m_dialog->findChild<QTextBrowser*>("updateNotes");
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    paint(m_dialog);
    QVERIFY2(browser->toPlainText().contains(shown), qPrintable(browser->toPlainText()));
    // Walks every fragment of every block; none may carry an image format, so no picture was put
    // into the document.
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
    QCOMPARE(loads.count(), 0);
    // Asking the notes for a resource by hand gets nothing either.
    QVERIFY(!browser->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname")))
                 .isValid());
    QCOMPARE(loads.count(), 0);
}

// A link's title is shown as a tool tip when hovered: as text, loading nothing.
void UpdateDialogTest::linkTitlesStayText()
{
    // Markup in the title that would load a device file if it were rendered.
    const QString title = QStringLiteral("<img src=/dev/zero> 标题");
    ResourceLoads loads;
    findRelease(QByteArray(64, 'a'), 10, QStringLiteral("[说明说明说明](https://example.org/a \"%1\")").arg(title));
    auto* browser = m_dialog->findChild<QTextBrowser*>("updateNotes");
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    QTextCursor cursor(browser->document());
    // Position 2 lies inside the link text "说明说明说明", so the hover point falls on the link.
    cursor.setPosition(2);
    QCOMPARE(hover(browser->viewport(), browser->cursorRect(cursor).center()), title);
    QCOMPARE(loads.count(), 0);
}

// A download's failure quotes the network; the status line shows it as it is.
void UpdateDialogTest::failureTextsStayText()
{
    // Each text comes from the shared outsideTextRows data.
    QFETCH(QString, text);
    ResourceLoads loads;
    findRelease(QByteArray(64, 'a'), 10);
    // Emitted directly, as if the service had reported this failure text.
    Q_EMIT m_service->downloadFailed(text);
    QVERIFY(showsStatus(text));
    paint(m_dialog);
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
        if (label->text() == text)
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(loads.count(), 0);
}

QTEST_MAIN(UpdateDialogTest)
#include "UpdateDialogTest.moc"
