/*
 * Tests the release history panel against a local HTTP server reached through a loopback network
 * manager, with a fresh temporary cache per test. Each test finds the panel's widgets by object
 * name and drives it by clicking its refresh, download and cancel buttons or by setting the
 * version combo's index. refresh() and loadFixtures() serve a release list, click refresh and wait
 * for the service's historyChanged signal before anything is checked. Download tests wait for
 * downloadReady, or stall a served package halfway to see the locked state. init() must point the
 * cache at the temporary directory before the panel is built, and cleanup() destroys the panel
 * before the manager and server it uses.
 */
#include "UpdateTestData.h"

#include "tests/ui/kit/OutsideText.h"
#include "ui/kit/Combo.h"
#include "ui/update/ReleaseHistoryPanel.h"
#include "ui/update/UpdateHosts.h"
#include "ui/update/UpdateService.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using namespace vn;
using namespace vn::test;

namespace {

// Path and query of the release list request; routing this on the server is what answers a refresh
// click.
const QByteArray ListPath = QByteArray(update_hosts::RestListPath) + '?' + update_hosts::RestListQuery;

// The package of a release these tests publish themselves.
QByteArray fixturePackage(const QString& version)
{
    // Builds a header line, then adds "# version" lines until the size reaches 4096. For "0.15.31"
    // the header is 24 bytes and each added line is 10, so 408 lines are added and the package is
    // 4104 bytes. Sizes of that order show as "0.0 MiB" in the panel.
    QByteArray bytes = "fixture package " + version.toLatin1() + '\n';
    while (bytes.size() < 4096)
        bytes += "# " + version.toLatin1() + '\n';
    return bytes;
}

// Newest first; listsTheReleasesServed expects the combo in this same order.
const QStringList FixtureVersions{"0.15.31", "0.15.30", "0.15.29"};

QString fixtureNotes(const QString& version)
{
    // Each version's notes name that version, so a test can tell which release's notes the browser
    // shows.
    return QStringLiteral("## 改进\n\n- 版本 %1 的说明").arg(version);
}

} // namespace

// The fixtures are held by unique_ptr so that cleanup() can destroy them in a set order rather
// than in declaration order.
class ReleaseHistoryPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startsFromTheRecordOffline();
    void listsTheReleasesServed();
    void refreshKeepsTheChoice();
    void nothingPublishedYet_data();
    void nothingPublishedYet();
    void refreshFailureKeepsTheList_data();
    void refreshFailureKeepsTheList();
    void downloadReadyAndChoosingAnother();
    void downloadingLocksTheChoice();
    void releaseWithoutNotes();
    void picturesInNotesLoadNothing();

private:
    // Lists every combo item as "text=data", for example "v0.15.31=0.15.31", so one comparison
    // checks both the label shown and the version stored with it.
    QStringList choices() const;
    // Changes the selection from code; the tests then read the panel's status, details and button
    // to see how it reacted.
    void choose(int index) { versions()->setCurrentIndex(index); }
    Combo* versions() const { return m_panel->findChild<Combo*>("releaseHistoryVersions"); }
    QString status() const { return m_panel->findChild<QLabel*>("releaseHistoryStatus")->text(); }
    QPushButton* button(const char* name) const { return m_panel->findChild<QPushButton*>(name); }
    QProgressBar* progress() const { return m_panel->findChild<QProgressBar*>("releaseHistoryProgress"); }
    // The panel owns its UpdateService as a child object, so the tests spy on the service's
    // signals through the panel.
    UpdateService* service() const { return m_panel->findChild<UpdateService*>(); }
    void refresh(const QJsonArray& list);
    // The releases of FixtureVersions listed and their packages served; the
    // page refreshed from there.
    void loadFixtures();

    // Temporary directory that serves as XDG_CACHE_HOME for one test; it is reset last.
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<LoopbackManager> m_manager;
    std::unique_ptr<ReleaseHistoryPanel> m_panel;
};

void ReleaseHistoryPanelTest::init()
{
    m_cache = std::make_unique<QTemporaryDir>();
    // Set before the panel is constructed, so the user cache location the panel resolves lies
    // inside this test's temporary directory.
    qputenv("XDG_CACHE_HOME", m_cache->path().toLocal8Bit());
    m_server = std::make_unique<LocalHttpServer>();
    m_manager = std::make_unique<LoopbackManager>(m_server->port());
    // The panel gets no parent and the loopback manager, so each of its requests is answered by
    // m_server.
    m_panel = std::make_unique<ReleaseHistoryPanel>(nullptr, m_manager.get());
    m_panel->show();
}

void ReleaseHistoryPanelTest::cleanup()
{
    // Reverse order of init(): the panel goes first while the manager and server it talks to still
    // exist.
    m_panel.reset();
    m_manager.reset();
    m_server.reset();
    m_cache.reset();
}

QStringList ReleaseHistoryPanelTest::choices() const
{
    QStringList items;
    for (int i = 0; i < versions()->count(); ++i)
        items << versions()->itemText(i) + u'=' + versions()->itemData(i).toString();
    return items;
}

void ReleaseHistoryPanelTest::refresh(const QJsonArray& list)
{
    // The spy is created before the click so that a historyChanged emitted early is still counted.
    // The refreshing status and the two disabled buttons are checked right after the click, before
    // any reply has been processed.
    m_server->route(ListPath, {200, compact(list)});
    QSignalSpy changed(service(), &UpdateService::historyChanged);
    QTest::mouseClick(button("releaseHistoryRefresh"), Qt::LeftButton);
    QCOMPARE(status(), QStringLiteral("正在刷新，现有发布记录仍可查看。"));
    QVERIFY(!button("releaseHistoryRefresh")->isEnabled());
    QVERIFY(!button("releaseHistoryDownload")->isEnabled());
    QVERIFY(changed.wait());
}

void ReleaseHistoryPanelTest::loadFixtures()
{
    QJsonArray list;
    // Each version gets both a list entry and a route for its package, so a download test can
    // fetch any of the three.
    for (const QString& version : FixtureVersions) {
        list.append(release(version, fixturePackage(version), fixtureNotes(version)));
        m_server->route(downloadPath(version).toUtf8(), {200, fixturePackage(version)});
    }
    refresh(list);
}

// Offline, the page knows the releases of the repository's record and no
// other: before the first release is recorded, none, and it says so.
void ReleaseHistoryPanelTest::startsFromTheRecordOffline()
{
    // Nothing is routed here: the panel shows only the bundled record, and the test covers both an
    // empty and a non-empty record.
    QCOMPARE(m_panel->objectName(), QStringLiteral("releaseHistoryPanel"));
    QVERIFY(versions()->menuPopup);
    const QList<UpdateRelease> recorded = UpdateService::bundledHistory();
    QCOMPARE(choices().size(), recorded.size());
    QVERIFY(button("releaseHistoryRefresh")->isEnabled());
    QVERIFY(!button("releaseHistoryCancel")->isVisible());
    QVERIFY(!progress()->isVisible());
    // Building and showing the panel must not send any request.
    QVERIFY(m_server->requests.isEmpty());
    if (recorded.isEmpty()) {
        QCOMPARE(status(), QStringLiteral("离线时没有已知的更早版本：随软件附带的发布记录为空。"
                                          "点击“刷新列表”从 GitHub 获取已发布的版本。"));
        QCOMPARE(versions()->currentIndex(), -1);
        QCOMPARE(versions()->placeholderText(), QStringLiteral("尚无已发布的正式版本"));
        QVERIFY(!button("releaseHistoryDownload")->isEnabled());
        QCOMPARE(m_panel->findChild<QLabel*>("releaseHistoryDetails")->text(), QString());
        QCOMPARE(m_panel->findChild<QTextBrowser*>("releaseHistoryNotes")->toPlainText(), QString());
    } else {
        QCOMPARE(status(), QStringLiteral("已载入随软件附带的发布记录，可联网刷新。"));
        // With a record, the first bundled release is the one preselected.
        QCOMPARE(versions()->currentData().toString(), recorded.first().version);
        QVERIFY(button("releaseHistoryDownload")->isEnabled());
    }
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("下载安装包"));
}

void ReleaseHistoryPanelTest::listsTheReleasesServed()
{
    loadFixtures();
    // Three releases are served and all three are listed with a "v" prefix in the label and the
    // bare version as item data.
    QCOMPARE(choices(), (QStringList{"v0.15.31=0.15.31", "v0.15.30=0.15.30", "v0.15.29=0.15.29"}));
    QCOMPARE(versions()->currentIndex(), 0);
    QCOMPARE(status(), QStringLiteral("已从 GitHub 更新最近 3 个正式版本。"));
    QCOMPARE(m_panel->findChild<QLabel*>("releaseHistoryDetails")->text(),
             QStringLiteral("Varnelle 0.15.31  ·  %1  ·  0.0 MiB").arg(localDate("2026-12-01T10:00:00Z")));
    QVERIFY(m_panel->findChild<QTextBrowser*>("releaseHistoryNotes")->toPlainText().contains(
        QStringLiteral("版本 0.15.31 的说明")));
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("下载安装包"));
    QVERIFY(button("releaseHistoryDownload")->isEnabled());
    QVERIFY(!button("releaseHistoryCancel")->isVisible());
    QVERIFY(!progress()->isVisible());

    // Selecting another release switches the status from the refresh result to the download note
    // and redraws the details for 0.15.29.
    choose(2);
    QCOMPARE(status(), QStringLiteral("所选版本的安装包来自 GitHub；下载期间可继续使用瓦内勒。"));
    QVERIFY(m_panel->findChild<QLabel*>("releaseHistoryDetails")->text().startsWith("Varnelle 0.15.29"));
}

void ReleaseHistoryPanelTest::refreshKeepsTheChoice()
{
    const QByteArray file = "installer";
    loadFixtures();
    choose(1); // v0.15.30
    // Four releases are served but only the newest three are kept, so 0.15.29 drops out. 0.15.30
    // survives, so the choice stays on it and its notes become "c" from the new list.
    refresh({release("0.15.33", file, "a"), release("0.15.32", file, "b"), release("0.15.30", file, "c"),
             release("0.15.29", file, "d")});
    QCOMPARE(choices(), (QStringList{"v0.15.33=0.15.33", "v0.15.32=0.15.32", "v0.15.30=0.15.30"}));
    QCOMPARE(versions()->currentData().toString(), QStringLiteral("0.15.30"));
    QCOMPARE(status(), QStringLiteral("已从 GitHub 更新最近 3 个正式版本。"));
    QCOMPARE(m_panel->findChild<QTextBrowser*>("releaseHistoryNotes")->toPlainText().trimmed(), QStringLiteral("c"));
    QVERIFY(button("releaseHistoryRefresh")->isEnabled());

    // The chosen version is gone: the newest is chosen.
    refresh({release("0.15.36", file, "x"), release("0.15.35", file, "y"), release("0.15.34", file, "z")});
    QCOMPARE(versions()->currentData().toString(), QStringLiteral("0.15.36"));
    QCOMPARE(versions()->currentIndex(), 0);
}

void ReleaseHistoryPanelTest::nothingPublishedYet_data()
{
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("body");
    // Expected status for each row; it holds only when the build records no release, which the
    // test checks before using it.
    QTest::addColumn<QString>("said"); // with no release recorded
    // An empty list with status 200 means nothing has been published; the message differs from the
    // one for a server that did not answer.
    QTest::newRow("an empty list") << 200 << QByteArray("[]")
                                   << "尚未发布任何正式版本：GitHub 上还没有可回溯的版本。";
    QTest::newRow("no answer") << 500 << QByteArray("[]")
                               << "尚无已知的正式版本：随软件附带的发布记录为空，暂时也无法从 GitHub 刷新版本列表。可稍后重试。";
}

// With no release recorded, the page says that none is known rather than
// that it keeps a record it does not have: GitHub's empty list says that
// nothing has been published yet.
void ReleaseHistoryPanelTest::nothingPublishedYet()
{
    QFETCH(int, statusCode);
    QFETCH(QByteArray, body);
    QFETCH(QString, said);
    // Both rows assume an empty bundled record, so a build that bundles releases skips them.
    if (!UpdateService::bundledHistory().isEmpty())
        QSKIP("this build records a release");
    m_server->route(ListPath, {statusCode, body});
    QSignalSpy failed(service(), &UpdateService::historyFailed);
    QTest::mouseClick(button("releaseHistoryRefresh"), Qt::LeftButton);
    // An empty list also ends in historyFailed rather than historyChanged, so the test waits on
    // historyFailed for both rows.
    QVERIFY(failed.wait());
    QCOMPARE(status(), said);
    QCOMPARE(choices(), QStringList());
    QCOMPARE(versions()->placeholderText(), QStringLiteral("尚无已发布的正式版本"));
    QVERIFY(!button("releaseHistoryDownload")->isEnabled());
    QVERIFY(button("releaseHistoryRefresh")->isEnabled());
}

void ReleaseHistoryPanelTest::refreshFailureKeepsTheList_data()
{
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("server error") << 500 << QByteArray("[]");
    // A tag with a capital V is not accepted as a release, so this list holds no usable entry.
    QTest::newRow("no valid release") << 200 << QByteArray(R"([{"tag_name": "V1.0.0"}])");
    QTest::newRow("not a list") << 200 << QByteArray("{}");
}

void ReleaseHistoryPanelTest::refreshFailureKeepsTheList()
{
    QFETCH(int, statusCode);
    QFETCH(QByteArray, body);
    // The fixtures load first; only then is the list route replaced by a failing answer, so the
    // failure hits a panel that already holds three releases.
    loadFixtures();
    m_server->route(ListPath, {statusCode, body});
    // Moving off index 0 shows that the failed refresh keeps both the list and the user's choice.
    choose(1);
    QSignalSpy failed(service(), &UpdateService::historyFailed);
    QTest::mouseClick(button("releaseHistoryRefresh"), Qt::LeftButton);
    QVERIFY(failed.wait());
    QCOMPARE(status(), QStringLiteral("无法刷新版本列表，保留已有发布记录。可稍后重试。"));
    QCOMPARE(choices().size(), 3);
    QCOMPARE(versions()->currentIndex(), 1);
    QVERIFY(button("releaseHistoryRefresh")->isEnabled());
    QVERIFY(button("releaseHistoryDownload")->isEnabled());
}

void ReleaseHistoryPanelTest::downloadReadyAndChoosingAnother()
{
    loadFixtures();
    QSignalSpy ready(service(), &UpdateService::downloadReady);
    // Index 0 is selected after loadFixtures(), so this downloads 0.15.31 from its fixture route.
    QTest::mouseClick(button("releaseHistoryDownload"), Qt::LeftButton);
    QVERIFY(ready.wait());
    QCOMPARE(status(), QStringLiteral("安装包大小及 SHA-256 校验通过，准备好后点击安装。安装器会保留本地设置。"));
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("关闭瓦内勒并安装"));
    // After a verified download the bar stays visible at 100 instead of hiding.
    QVERIFY(progress()->isVisible());
    QCOMPARE(progress()->value(), 100);

    // The ready state belongs to the version that was downloaded. Choosing another version
    // restores the download label and hides the bar, and choosing 0.15.31 again brings back the
    // install label.
    choose(1);
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("下载安装包"));
    QVERIFY(!progress()->isVisible());
    choose(0);
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("关闭瓦内勒并安装"));

    QSignalSpy install(m_panel.get(), &ReleaseHistoryPanel::installRequested);
    QTest::mouseClick(button("releaseHistoryDownload"), Qt::LeftButton);
    // installRequested is emitted during the click, so its count can be compared without waiting.
    QCOMPARE(install.size(), 1);
    QCOMPARE(install.first().first().toString(), service()->downloadedPath());
    QVERIFY(install.first().first().toString().endsWith(installer_platform::fileName("0.15.31")));

    // Another version downloads over the same page; the first is then no longer ready.
    choose(1);
    // Downloading 0.15.30 replaces the finished download; going back to 0.15.31 shows that it is
    // no longer treated as ready.
    QTest::mouseClick(button("releaseHistoryDownload"), Qt::LeftButton);
    QVERIFY(ready.wait());
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("关闭瓦内勒并安装"));
    choose(0);
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("下载安装包"));
}

void ReleaseHistoryPanelTest::downloadingLocksTheChoice()
{
    loadFixtures();
    const UpdateRelease first = service()->history().first();
    // Half the package: 4104 / 2 = 2052 bytes, where the served body stops, so the bar settles at
    // 2052 * 100 / 4104 = 50.
    const qint64 stallAt = first.size / 2;
    // Re-routes this release's download path so the body stalls at stallAt, holding the download
    // in progress.
    m_server->route(first.url.path().toUtf8(), {200, fixturePackage(first.version), -1, stallAt});
    QTest::mouseClick(button("releaseHistoryDownload"), Qt::LeftButton);
    QVERIFY(service()->isDownloading());
    QVERIFY(!versions()->isEnabled());
    QVERIFY(!button("releaseHistoryRefresh")->isEnabled());
    QVERIFY(!button("releaseHistoryDownload")->isEnabled());
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("正在下载"));
    QVERIFY(button("releaseHistoryCancel")->isVisible());
    QVERIFY(progress()->isVisible());
    QTRY_COMPARE(progress()->value(), int(stallAt * 100 / first.size));
    // Both 2052 and 4104 bytes round to 0.0 MiB, hence "0.0 / 0.0".
    QCOMPARE(status(), QStringLiteral("正在下载 0.0 / 0.0 MiB；可离开设置继续使用瓦内勒。"));

    // A refresh asked for now changes nothing.
    m_panel->refreshHistory();
    QVERIFY(!service()->isRefreshingHistory());

    QTest::mouseClick(button("releaseHistoryCancel"), Qt::LeftButton);
    // Cancelling ends in the generic failure text; QTRY_ waits because the cancellation may
    // complete later.
    QTRY_COMPARE(status(), QStringLiteral("下载失败或安装包校验未通过，请重试"));
    QVERIFY(versions()->isEnabled());
    QVERIFY(button("releaseHistoryDownload")->isEnabled());
    QCOMPARE(button("releaseHistoryDownload")->text(), QStringLiteral("下载安装包"));
    QVERIFY(!button("releaseHistoryCancel")->isVisible());
}

void ReleaseHistoryPanelTest::releaseWithoutNotes()
{
    // The first release has empty notes. Switching away and back checks that the placeholder is
    // shown again rather than the other release's notes being kept.
    refresh({release("0.15.33", "x", QString()), release("0.15.32", "y", QStringLiteral("## 有说明"))});
    auto* notes = m_panel->findChild<QTextBrowser*>("releaseHistoryNotes");
    QCOMPARE(notes->toPlainText().trimmed(), QStringLiteral("此版本未提供特性说明。"));
    choose(1);
    QCOMPARE(notes->toPlainText().trimmed(), QStringLiteral("有说明"));
    choose(0);
    QCOMPARE(notes->toPlainText().trimmed(), QStringLiteral("此版本未提供特性说明。"));
}

// Notes from the release service: a picture shows its alt text, the title of
// a link its characters, and nothing is read.
void ReleaseHistoryPanelTest::picturesInNotesLoadNothing()
{
    // Created before the notes arrive and expected to record no resource load at all.
    ResourceLoads loads;
    // The link title is markup that points at the probe picture; the hover must show it as this
    // exact string.
    const QString title = QStringLiteral("<img src=%1>").arg(probePicture());
    refresh({release("0.15.33", "x",
                     QStringLiteral("![探针图](file://%1) ![零](file:///dev/zero)\n\n[说明说明说明](https://example.org \"%2\")")
                         .arg(probePicture(), title))});
    auto* notes = m_panel->findChild<QTextBrowser*>("releaseHistoryNotes");
    // Shown, exposed and painted, so that any load which rendering could trigger has happened
    // before the count is read.
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    paint(m_panel.get());
    QVERIFY2(notes->toPlainText().contains(QStringLiteral("探针图 零")), qPrintable(notes->toPlainText()));
    QTextCursor cursor(notes->document());
    // One character into the first "说明", which lies inside the link text, so the hover point falls
    // on the link.
    cursor.setPosition(notes->toPlainText().indexOf(QStringLiteral("说明")) + 1);
    QCOMPARE(hover(notes->viewport(), notes->cursorRect(cursor).center()), title);
    QCOMPARE(loads.count(), 0);
}

QTEST_MAIN(ReleaseHistoryPanelTest)
#include "ReleaseHistoryPanelTest.moc"
