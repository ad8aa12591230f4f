/*
 * Drives UpdateService against a local HTTP server: a loopback network manager sends each request
 * the service makes to that server, records it in asked, and can divide its time-out, so a test
 * sees both what was asked and what the server sent back. Every test gets a fresh temporary cache
 * through XDG_CACHE_HOME, which holds the download folder, plus a new server and manager, all torn
 * down in reverse order. Helpers build feed manifests and REST release objects whose size and
 * SHA-256 digest describe a given package, and with/withAsset change one field at a time for the
 * table-driven rules. The running version is 0.15.32 for the whole run, so 0.15.33 counts as newer
 * throughout.
 */
#include "LocalHttpServer.h"

#include "ui/update/InstallerPlatform.h"
#include "ui/update/UpdateHosts.h"
#include "ui/update/UpdateService.h"
#include "tests/support/FileSizeLimit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <unistd.h>

using vn::UpdateRelease;
using vn::UpdateService;
using vn::test::LocalHttpServer;
using vn::test::LoopbackManager;
using vn::test::Route;

namespace {

// The message downloadFailed carries in every failing download here: a wrong size or digest, an
// error status, a stall, a cancel, or a write the disk refused.
const QString Failed = QStringLiteral("下载失败或安装包校验未通过，请重试");
// Served as the 0.15.33 package. The 5000 padding characters make it several kilobytes: over the
// 1024-byte file-size limit fullDiskLeavesExistingFile sets, yet small enough for that test's
// buffering argument.
const QByteArray Installer = "#!/bin/sh\necho 'Varnelle 0.15.33'\n" + QByteArray(5000, '#') + "\n";

// Lower-case hex, always 64 characters; the rules tables change its case, length and digits to
// test the digest checks.
QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The platform layer's package name for a version; manifestFields pins its 0.15.33 form.
QString name(const QString& version)
{
    return vn::installer_platform::fileName(version);
}

// An earlier download of the same installer, which a failed one must leave.
bool writeOlderFile(QFile& file)
{
    // A fresh cache has no download folder yet, so it is made first. Any failure returns false,
    // and the caller's QVERIFY stops the test.
    if (!QDir().mkpath(QFileInfo(file.fileName()).path()) || !file.open(QIODevice::WriteOnly))
        return false;
    // 10 is the length of the text, so a short write counts as failure and later comparisons read
    // exactly these bytes.
    const bool written = file.write("older file") == 10;
    file.close();
    return written;
}

// Compact JSON text of an array or object; any other value goes through toObject and serialises as
// an empty object.
QByteArray json(const QJsonValue& value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// By default this passes every feed rule: the url sits in the updates folder of the mirror host,
// sha256 and size describe file, and filename matches version. Tests pass another version or
// package, or change one field with with().
QJsonObject manifest(const QString& version = QStringLiteral("0.15.33"), const QByteArray& file = Installer)
{
    return {{"version", version},
            {"url", QStringLiteral("https://updates.dalmor.net/updates/") + name(version)},
            {"sha256", sha(file)},
            {"size", file.size()},
            {"filename", name(version)},
            {"title", "Varnelle " + version},
            {"notes", "## 新增"},
            {"published_at", "2026-12-01T10:00:00Z"}};
}

// The path part of an asset link. The local server routes by path, so the same path serves a
// package whatever host the link names.
QString downloadPath(const QString& tag, const QString& version)
{
    return QStringLiteral("/dalmor/varnelle/releases/download/%1/%2").arg(tag, name(version));
}

// A REST release with one uploaded asset whose size and "sha256:"-prefixed digest describe file.
// With no tag given, the tag is "v" plus the version: 0.15.33 gives tag v0.15.33 and a link ending
// in /download/v0.15.33/ plus the package name.
QJsonObject release(const QString& version, const QByteArray& file = Installer,
                    const QString& tag = QString())
{
    const QString t = tag.isEmpty() ? "v" + version : tag;
    const QJsonObject asset{{"name", name(version)},
                            {"state", "uploaded"},
                            {"size", file.size()},
                            {"digest", "sha256:" + sha(file)},
                            {"browser_download_url", "https://github.com" + downloadPath(t, version)}};
    // draft and prerelease are false, so the release counts as published; the notes the parser
    // reports come from body, which releaseRules expects as "notes 0.15.33".
    return {{"tag_name", t}, {"name", "Varnelle " + version}, {"draft", false},
            {"prerelease", false}, {"body", "notes " + version},
            {"published_at", "2026-12-01T10:00:00Z"}, {"assets", QJsonArray{asset}}};
}

// Returns a changed copy. An Undefined value removes the key, which lets a table row test a
// missing field such as size.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// Changes the first asset only. QJsonArray and QJsonObject values are copies, so the changed asset
// is put back into the array and the array back into the release.
QJsonObject withAsset(const QJsonObject& object, const QString& key, const QJsonValue& value)
{
    QJsonArray assets = object.value("assets").toArray();
    assets.replace(0, with(assets.at(0).toObject(), key, value));
    return with(object, "assets", assets);
}

// The package of a release these tests publish themselves: only its size and
// digest matter to the updater.
QByteArray fixturePackage(const QString& version)
{
    // The first line names the version, so each fixture package has its own digest.
    QByteArray bytes = "fixture package " + version.toLatin1() + '\n';
    // Pads with lines of the version to at least 4000 + 37 × its length: for 0.15.31 (7
    // characters) that is 4259 bytes, reached in 10-byte steps.
    while (bytes.size() < 4000 + 37 * version.size())
        bytes += "# " + version.toLatin1() + '\n';
    return bytes;
}

// The service orders its history newest first, so history().at(0) is 0.15.31. All three are older
// than the running 0.15.32, so downloading any of them is a roll-back.
const QStringList FixtureVersions{"0.15.31", "0.15.30", "0.15.29"};

} // namespace

// Each private slot is one test, fed rows by its _data slot where it has one. QTest calls init
// before and cleanup after every test, so nothing but the application version carries from one
// test to the next.
class UpdateServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The running version the service compares against; the parse calls below pass the same string
    // explicitly.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("0.15.32")); }
    void init();
    void cleanup();

    void manifestRules_data();
    void manifestRules();
    void manifestFields();
    void releaseRules_data();
    void releaseRules();

    void feedValid();
    void feedNotNewerAsksNoOne();
    void feedFailureFallsBackToRest_data();
    void feedFailureFallsBackToRest();
    void oversizeBodyIsAbortedEarly();
    void sameVersionTwiceKeepsDownload();
    void historyRefresh();
    void historyFailures_data();
    void historyFailures();
    void historyOfNothingPublished();

    void downloadFromHistory();
    void downloadFailures_data();
    void downloadFailures();
    void failedDownloadLeavesExistingFile();
    void fullDiskLeavesExistingFile();
    void cancel();
    void downloadOnce();
    void downloadReleaseRules();
    void checkDuringDownloadKeepsRelease();
    void installerCheckedAgain();
    void unsafeFolderRefused_data();
    void unsafeFolderRefused();
    void onlyTheVerifiedPackageStays();
    void handOverKeepsOnlyItsPackage();
    void automaticCheckClearsInstalledPackages_data();
    void automaticCheckClearsInstalledPackages();

private:
    // Status 200 with the manifest as compact JSON on the feed path; a later call replaces the
    // route.
    void serveFeed(const QJsonObject& object) { m_server->route(vn::update_hosts::FeedPath, {200, json(object)}); }
    void serveInstaller(const QByteArray& path, const QByteArray& bytes) { m_server->route(path, {200, bytes}); }
    // A service that has found 0.15.33 through the feed.
    void findUpdate(UpdateService& service);
    // The releases of FixtureVersions, listed by the REST interface and their
    // packages served; the service's list refreshed from there.
    void loadFixtureHistory(UpdateService& service);
    // Lists the three fixture releases in the order given and serves each package on its asset
    // path.
    void serveFixtureList();
    // Writes a file under the package name of version straight into the download folder, bypassing
    // the service.
    QString packageIn(const QString& version, const QByteArray& bytes);

    // A fresh cache root per test, so each test starts with no download folder.
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<LocalHttpServer> m_server;
    // Points at the server's port, so it is destroyed before the server.
    std::unique_ptr<LoopbackManager> m_manager;
};

void UpdateServiceTest::init()
{
    m_cache = std::make_unique<QTemporaryDir>();
    // Set before any service is built, so downloadFolder() resolves inside this test's directory,
    // as downloadFromHistory checks.
    qputenv("XDG_CACHE_HOME", m_cache->path().toLocal8Bit());
    m_server = std::make_unique<LocalHttpServer>();
    m_manager = std::make_unique<LoopbackManager>(m_server->port());
}

void UpdateServiceTest::cleanup()
{
    // Reverse of creation: the manager goes before the server it talks to, and the cache directory
    // is removed last, once nothing can write to it.
    m_manager.reset();
    m_server.reset();
    m_cache.reset();
}

void UpdateServiceTest::manifestRules_data()
{
    QTest::addColumn<QJsonObject>("manifest");
    QTest::addColumn<bool>("valid");

    const QJsonObject base = manifest();
    // The default manifest's url path; the url rows put variants of the host, scheme, port, query
    // and path around it.
    const QString path = "/updates/" + name("0.15.33");
    QTest::newRow("valid") << base << true;
    QTest::newRow("much newer") << manifest("0.15.100") << true;
    QTest::newRow("running version") << manifest("0.15.32") << false;
    QTest::newRow("older") << manifest("0.15.9") << false;
    // The version must be three plain dotted numbers: a leading v, a trailing line feed, two or
    // four numbers, a segment too large, or a JSON number all fail.
    QTest::newRow("leading v") << with(base, "version", "v0.15.33") << false;
    QTest::newRow("version with line feed") << with(base, "version", "0.15.33\n") << false;
    // filename is rebuilt for 0.15 so only the count of numbers is at fault.
    QTest::newRow("two numbers") << with(manifest("0.15"), "filename", name("0.15")) << false;
    QTest::newRow("four numbers") << manifest("0.15.33.1") << false;
    QTest::newRow("segment too large") << manifest("99999999999.0.0") << false;
    QTest::newRow("version not a string") << with(base, "version", 15) << false;
    // The file name is compared with case, so an upper-cased one no longer matches.
    QTest::newRow("file name case") << with(base, "filename", name("0.15.33").toUpper()) << false;
    QTest::newRow("other host") << with(base, "url", "https://evil.example" + path) << false;
    // The host is compared without case, as host names are, but an explicit port, even the default
    // 443, user info, a query (even an empty one) or a fragment all fail.
    QTest::newRow("host case") << with(base, "url", "https://UPDATES.dalmor.net" + path) << true;
    QTest::newRow("port 443") << with(base, "url", "https://updates.dalmor.net:443" + path) << false;
    QTest::newRow("port 8443") << with(base, "url", "https://updates.dalmor.net:8443" + path) << false;
    QTest::newRow("user info") << with(base, "url", "https://me@updates.dalmor.net" + path) << false;
    QTest::newRow("query") << with(base, "url", "https://updates.dalmor.net" + path + "?a=1") << false;
    QTest::newRow("empty query") << with(base, "url", "https://updates.dalmor.net" + path + "?") << false;
    QTest::newRow("fragment") << with(base, "url", "https://updates.dalmor.net" + path + "#x") << false;
    // The path is compared with case, while %76 (an encoded v) is accepted: mid(10) drops
    // "/updates/v", so the row's url still decodes to the same path.
    QTest::newRow("path case") << with(base, "url", "https://updates.dalmor.net" + path.toUpper()) << false;
    QTest::newRow("encoded path") << with(base, "url", "https://updates.dalmor.net/updates/%76" + path.mid(10)) << true;
    QTest::newRow("other folder") << with(base, "url", "https://updates.dalmor.net/files/" + name("0.15.33")) << false;
    QTest::newRow("plain http") << with(base, "url", "http://updates.dalmor.net" + path) << false;
    // Size must be a positive JSON integer of at most 300 MiB, 314572800 bytes: 0, one byte over,
    // a fraction, text or a missing key fail, while 1 passes.
    QTest::newRow("size 0") << with(base, "size", 0) << false;
    QTest::newRow("size 1") << with(base, "size", 1) << true;
    QTest::newRow("size 300 MiB") << with(base, "size", 314572800) << true;
    QTest::newRow("size 300 MiB + 1") << with(base, "size", 314572801) << false;
    QTest::newRow("size not integral") << with(base, "size", 10.5) << false;
    QTest::newRow("size missing") << with(base, "size", QJsonValue::Undefined) << false;
    QTest::newRow("size as text") << with(base, "size", "100") << false;
    // Upper-case hex is accepted; exactly 64 hex digits with nothing after them are required.
    QTest::newRow("digest upper case") << with(base, "sha256", sha(Installer).toUpper()) << true;
    QTest::newRow("digest 63 digits") << with(base, "sha256", sha(Installer).left(63)) << false;
    QTest::newRow("digest 65 digits") << with(base, "sha256", sha(Installer) + "0") << false;
    QTest::newRow("digest with line feed") << with(base, "sha256", sha(Installer) + "\n") << false;
    QTest::newRow("digest not hex") << with(base, "sha256", "g" + sha(Installer).mid(1)) << false;
}

void UpdateServiceTest::manifestRules()
{
    QFETCH(QJsonObject, manifest);
    QFETCH(bool, valid);
    // has_value alone says whether the manifest was accepted against running version 0.15.32.
    QCOMPARE(UpdateService::parseMirrorManifest(json(manifest), "0.15.32").has_value(), valid);
}

void UpdateServiceTest::manifestFields()
{
    // The digest comes in upper case; the comparison below expects it stored as lower-case bytes.
    QJsonObject object = with(manifest(), "sha256", sha(Installer).toUpper());
    // 200000 characters of notes are cut to 131072, not refused; the manifest still parses.
    object.insert("notes", QString(200000, u'x'));
    const auto parsed = UpdateService::parseMirrorManifest(json(object), "0.15.32");
    QVERIFY(parsed);
    QCOMPARE(parsed->version, "0.15.33");
    QCOMPARE(parsed->fileName, "varnelle_0.15.33_amd64.deb");
    QCOMPARE(parsed->sha256, sha(Installer).toLatin1());
    QCOMPARE(parsed->size, Installer.size());
    QCOMPARE(parsed->notes.size(), 131072);
    QCOMPARE(parsed->title, "Varnelle 0.15.33");
    QCOMPARE(parsed->publishedAt, "2026-12-01T10:00:00Z");
    // A JSON array or malformed text yields no manifest.
    QVERIFY(!UpdateService::parseMirrorManifest("[]", "0.15.32"));
    QVERIFY(!UpdateService::parseMirrorManifest("{", "0.15.32"));
}

void UpdateServiceTest::releaseRules_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<bool>("valid");

    const QJsonObject base = release("0.15.33");
    QTest::newRow("valid") << base << true;
    // A tag without v passes when the link path uses that same tag; an upper-case V or a line feed
    // does not.
    QTest::newRow("tag without v") << release("0.15.33", Installer, "0.15.33") << true;
    QTest::newRow("tag with upper-case V") << release("0.15.33", Installer, "V0.15.33") << false;
    QTest::newRow("tag with line feed") << release("0.15.33", Installer, "v0.15.33\n") << false;
    // The tag is v0.15.33 but the link path uses 0.15.33, so the path must carry the exact tag.
    QTest::newRow("path without the tag's v")
        << withAsset(base, "browser_download_url", "https://github.com" + downloadPath("0.15.33", "0.15.33")) << false;
    QTest::newRow("draft") << with(base, "draft", true) << false;
    QTest::newRow("prerelease") << with(base, "prerelease", true) << false;
    // A release with no draft key is taken as not a draft.
    QTest::newRow("draft missing") << with(base, "draft", QJsonValue::Undefined) << true;
    QTest::newRow("not newer") << release("0.15.32") << false;
    QTest::newRow("asset not uploaded") << withAsset(base, "state", "new") << false;
    QTest::newRow("asset of another name") << withAsset(base, "name", "setup.exe") << false;
    QTest::newRow("no assets") << with(base, "assets", QJsonArray()) << false;
    // The link host must be plain github.com, with no port and no query.
    QTest::newRow("api host") << withAsset(base, "browser_download_url", "https://api.github.com" + downloadPath("v0.15.33", "0.15.33")) << false;
    QTest::newRow("port") << withAsset(base, "browser_download_url", "https://github.com:443" + downloadPath("v0.15.33", "0.15.33")) << false;
    QTest::newRow("query") << withAsset(base, "browser_download_url", "https://github.com" + downloadPath("v0.15.33", "0.15.33") + "?x") << false;
    // The digest needs the sha256: prefix and nothing after the 64 digits.
    QTest::newRow("digest without prefix") << withAsset(base, "digest", sha(Installer)) << false;
    QTest::newRow("digest of md5") << withAsset(base, "digest", "md5:" + sha(Installer)) << false;
    QTest::newRow("digest with line feed") << withAsset(base, "digest", "sha256:" + sha(Installer) + "\n") << false;
    QTest::newRow("size 0") << withAsset(base, "size", 0) << false;
    // The same 300 MiB bound as the feed.
    QTest::newRow("size 300 MiB") << withAsset(base, "size", 314572800) << true;
    QTest::newRow("size 300 MiB + 1") << withAsset(base, "size", 314572801) << false;

    // The pending copy has the same name and comes first; acceptance shows the parser goes past it
    // to the uploaded asset instead of taking the first match.
    QJsonObject twoAssets = base;
    QJsonArray assets = base.value("assets").toArray();
    assets.prepend(with(assets.at(0).toObject(), "state", "starter"));
    twoAssets.insert("assets", assets);
    QTest::newRow("uploaded asset after a pending one") << twoAssets << true;
}

void UpdateServiceTest::releaseRules()
{
    QFETCH(QJsonObject, object);
    QFETCH(bool, valid);
    const auto parsed = UpdateService::parseRelease(json(object), "0.15.32");
    QCOMPARE(parsed.has_value(), valid);
    // Fields are read only for accepted rows, since a refused one has no value.
    if (valid) {
        QCOMPARE(parsed->version, "0.15.33");
        QCOMPARE(parsed->title, "Varnelle 0.15.33");
        QCOMPARE(parsed->notes, "notes 0.15.33");
    }
}

void UpdateServiceTest::feedValid()
{
    serveFeed(manifest());
    // No parent; every request goes through the loopback manager.
    UpdateService service(nullptr, m_manager.get());
    QSignalSpy found(&service, &UpdateService::updateAvailable);
    service.check();
    // isChecking turns true at once, before any answer arrives.
    QVERIFY(service.isChecking());
    QVERIFY(found.wait());
    QCOMPARE(found.at(0).at(0).toString(), "0.15.33");
    QCOMPARE(service.available()->version, "0.15.33");
    // Only the feed was asked: a valid newer manifest needs no REST fallback.
    QCOMPARE(m_server->requests, QList<QByteArray>{"/updates/latest.json"});
    const QNetworkRequest asked = m_manager->asked.at(0);
    QCOMPARE(asked.url().toString(), "https://updates.dalmor.net/updates/latest.json");
    QCOMPARE(asked.header(QNetworkRequest::UserAgentHeader).toString(), "Varnelle-Updater");
    QCOMPARE(asked.rawHeader("Accept"), "application/json");
    // The feed's transfer time-out is 8 s.
    QCOMPARE(asked.transferTimeout(), 8000);
    // The flag may clear after the signal, so it is polled.
    QTRY_VERIFY(!service.isChecking());
}

void UpdateServiceTest::feedNotNewerAsksNoOne()
{
    serveFeed(manifest("0.15.32"));
    UpdateService service(nullptr, m_manager.get());
    QSignalSpy found(&service, &UpdateService::updateAvailable);
    service.check();
    QTRY_VERIFY(!service.isChecking());
    // A readable feed with nothing newer is final: no REST request follows, nothing is signalled,
    // and available() stays empty.
    QCOMPARE(m_server->requests, QList<QByteArray>{"/updates/latest.json"});
    QCOMPARE(found.size(), 0);
    QVERIFY(!service.available());
}

void UpdateServiceTest::feedFailureFallsBackToRest_data()
{
    QTest::addColumn<Route>("feed");
    QTest::addColumn<int>("timeoutDivisor");
    // Each row makes the feed fail another way. REST then offers 0.15.34, so finding 0.15.34
    // rather than 0.15.33 shows the fallback was taken.
    QTest::newRow("status 500") << Route{500, json(manifest())} << 1;
    QTest::newRow("not JSON") << Route{200, "<html>"} << 1;
    QTest::newRow("file name in other case")
        << Route{200, json(with(manifest(), "filename", name("0.15.33").toUpper()))} << 1;
    // Time-outs are divided by 40: the 8 s feed time-out becomes 200 ms here.
    QTest::newRow("stalled transfer") << Route{200, json(manifest()), -1, 10} << 40;
}

void UpdateServiceTest::feedFailureFallsBackToRest()
{
    QFETCH(Route, feed);
    QFETCH(int, timeoutDivisor);
    m_manager->timeoutDivisor = timeoutDivisor;
    m_server->route(vn::update_hosts::FeedPath, feed);
    m_server->route(vn::update_hosts::RestLatestPath, {200, json(release("0.15.34"))});
    UpdateService service(nullptr, m_manager.get());
    QSignalSpy found(&service, &UpdateService::updateAvailable);
    service.check();
    // 10 s covers the shortened stall time-out plus the REST round trip.
    QVERIFY(found.wait(10000));
    QCOMPARE(found.at(0).at(0).toString(), "0.15.34");
    QCOMPARE(m_server->requests,
             (QList<QByteArray>{"/updates/latest.json", "/repos/dalmor/varnelle/releases/latest"}));
    // The second request is the REST one, sent after the feed's: it names the API host and
    // GitHub's JSON media type, with a 15 s time-out.
    const QNetworkRequest rest = m_manager->asked.at(1);
    QCOMPARE(rest.url().host(), "api.github.com");
    QCOMPARE(rest.rawHeader("Accept"), "application/vnd.github+json");
    QCOMPARE(rest.transferTimeout(), 15000);
}

void UpdateServiceTest::oversizeBodyIsAbortedEarly()
{
    // 64 MiB of feed, 64 MiB of release list: both far past their limits.
    const qint64 huge = 64 * 1024 * 1024;
    m_server->route(vn::update_hosts::FeedPath, {200, {}, huge});
    m_server->route(vn::update_hosts::RestLatestPath, {200, {}, huge});
    m_server->route("/repos/dalmor/varnelle/releases?per_page=30", {200, {}, huge});
    UpdateService service(nullptr, m_manager.get());
    QSignalSpy found(&service, &UpdateService::updateAvailable);
    QSignalSpy failed(&service, &UpdateService::historyFailed);
    // A check and a history refresh run at once; the check falls back to REST after the oversize
    // feed, so three paths are asked in all.
    service.check();
    service.checkHistory();
    QVERIFY(failed.wait(10000));
    QTRY_VERIFY(!service.isChecking());
    QCOMPARE(found.size(), 0);
    QCOMPARE(m_server->requests.size(), 3);
    // The failed refresh leaves the history bundled with the software in place.
    QCOMPARE(service.history(), UpdateService::bundledHistory());
    // sent counts the bytes the server got out per path; under 16 MiB each shows the service
    // stopped reading long before the 64 MiB end.
    for (const QByteArray& path : m_server->requests)
        QVERIFY2(m_server->sent.value(path) < 16 * 1024 * 1024, path.constData());
}

void UpdateServiceTest::findUpdate(UpdateService& service)
{
    // The digest is upper case, so a download after this must still match it against the served
    // bytes.
    serveFeed(with(manifest(), "sha256", sha(Installer).toUpper()));
    // The installer is routed here so a test can call download() right after.
    serveInstaller("/updates/" + name("0.15.33").toLatin1(), Installer);
    QSignalSpy found(&service, &UpdateService::updateAvailable);
    service.check();
    QVERIFY(found.wait());
    QTRY_VERIFY(!service.isChecking());
}

void UpdateServiceTest::serveFixtureList()
{
    QJsonArray list;
    // Release and served package both come from fixturePackage, so their sizes and digests agree.
    for (const QString& version : FixtureVersions) {
        list.append(release(version, fixturePackage(version)));
        serveInstaller(downloadPath("v" + version, version).toLatin1(), fixturePackage(version));
    }
    m_server->route("/repos/dalmor/varnelle/releases?per_page=30", {200, json(list)});
}

void UpdateServiceTest::loadFixtureHistory(UpdateService& service)
{
    serveFixtureList();
    QSignalSpy changed(&service, &UpdateService::historyChanged);
    service.checkHistory();
    QVERIFY(changed.wait());
    // Unlike parseRelease, which refuses releases not newer than 0.15.32, the history keeps all
    // three older fixtures.
    QCOMPARE(service.history().size(), 3);
}

// A file in the download folder under the name of a version's package.
QString UpdateServiceTest::packageIn(const QString& version, const QByteArray& bytes)
{
    // Returns empty on any failure so callers check with isEmpty; the QFile closes as it leaves
    // scope.
    const QString path = UpdateService::downloadFolder() + "/" + name(version);
    QFile file(path);
    if (!QDir().mkpath(UpdateService::downloadFolder()) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void UpdateServiceTest::sameVersionTwiceKeepsDownload()
{
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    QSignalSpy ready(&service, &UpdateService::downloadReady);
    // The first download of 0.15.33 must succeed and leave a path.
    service.download();
    QVERIFY(ready.wait());
    const QString path = service.downloadedPath();
    QVERIFY(!path.isEmpty());

    QSignalSpy found(&service, &UpdateService::updateAvailable);
    // Finding the same 0.15.33 again keeps the verified download.
    service.check();
    QVERIFY(found.wait());
    QCOMPARE(service.downloadedPath(), path);

    // A newer version from the feed drops the earlier download, as its package no longer matches
    // what is offered.
    serveFeed(manifest("0.15.35"));
    service.check();
    QVERIFY(found.wait());
    // Two emissions since the spy was made: the repeat 0.15.33 and then 0.15.35.
    QCOMPARE(found.size(), 2);
    QCOMPARE(service.available()->version, "0.15.35");
    QVERIFY(service.downloadedPath().isEmpty());
}

void UpdateServiceTest::historyRefresh()
{
    m_server->route("/repos/dalmor/varnelle/releases?per_page=30",
                    {200, json(QJsonArray{release("0.15.33"), release("0.15.34")})});
    UpdateService service(nullptr, m_manager.get());
    QSignalSpy changed(&service, &UpdateService::historyChanged);
    service.checkHistory();
    // The refreshing flag is set synchronously, before any answer.
    QVERIFY(service.isRefreshingHistory());
    QVERIFY(changed.wait());
    QCOMPARE(service.history().size(), 2);
    QCOMPARE(service.history().at(0).version, "0.15.34");
    const QNetworkRequest asked = m_manager->asked.at(0);
    QCOMPARE(asked.url().toString(), "https://api.github.com/repos/dalmor/varnelle/releases?per_page=30");
    QCOMPARE(asked.rawHeader("Accept"), "application/vnd.github+json");
    QCOMPARE(asked.transferTimeout(), 15000);
}

void UpdateServiceTest::historyFailures_data()
{
    QTest::addColumn<Route>("list");
    QTest::newRow("status 404") << Route{404, json(QJsonArray{release("0.15.33")})};
    QTest::newRow("no valid release") << Route{200, json(QJsonArray{with(release("0.15.33"), "draft", true)})};
    // A single release object where an array is expected.
    QTest::newRow("object") << Route{200, json(release("0.15.33"))};
    QByteArray padded = json(QJsonArray{release("0.15.33")});
    // Spaces after the opening bracket keep the JSON valid, so only the size, past 2 MiB, can make
    // it fail.
    padded.insert(1, QByteArray(2 * 1024 * 1024, ' '));
    QTest::newRow("valid list past 2 MiB") << Route{200, padded};
}

void UpdateServiceTest::historyFailures()
{
    QFETCH(Route, list);
    m_server->route("/repos/dalmor/varnelle/releases?per_page=30", list);
    UpdateService service(nullptr, m_manager.get());
    // The bundled history, possibly empty; the expected message depends on which.
    const QList<UpdateRelease> before = service.history();
    QSignalSpy failed(&service, &UpdateService::historyFailed);
    QSignalSpy changed(&service, &UpdateService::historyChanged);
    service.checkHistory();
    QVERIFY(failed.wait());
    // With no release recorded, there is no record to keep, and the page says so.
    QCOMPARE(failed.at(0).at(0).toString(),
             before.isEmpty() ? QStringLiteral("尚无已知的正式版本：随软件附带的发布记录为空，"
                                               "暂时也无法从 GitHub 刷新版本列表。可稍后重试。")
                              : QStringLiteral("无法刷新版本列表，保留已有发布记录。可稍后重试。"));
    // A failed refresh neither signals a change nor alters the history.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(service.history(), before);
}

// A list with nothing in it is GitHub's answer that nothing is published
// yet: said as such, not as a failure to refresh.
void UpdateServiceTest::historyOfNothingPublished()
{
    m_server->route("/repos/dalmor/varnelle/releases?per_page=30", {200, json(QJsonArray())});
    UpdateService service(nullptr, m_manager.get());
    QSignalSpy failed(&service, &UpdateService::historyFailed);
    service.checkHistory();
    QVERIFY(failed.wait());
    // The message depends on whether the bundled history is empty, as in historyFailures.
    QCOMPARE(failed.at(0).at(0).toString(), service.history().isEmpty()
                                                 ? QStringLiteral("尚未发布任何正式版本：GitHub 上还没有可回溯的版本。")
                                                 : QStringLiteral("GitHub 上暂未列出已发布的版本，保留已有发布记录。"));

    // With releases known, they are kept.
    loadFixtureHistory(service);
    const QList<UpdateRelease> known = service.history();
    QVERIFY(!known.isEmpty());
    m_server->route("/repos/dalmor/varnelle/releases?per_page=30", {200, json(QJsonArray())});
    service.checkHistory();
    QVERIFY(failed.wait());
    QCOMPARE(failed.last().at(0).toString(), QStringLiteral("GitHub 上暂未列出已发布的版本，保留已有发布记录。"));
    // An empty list from GitHub does not erase the releases already known.
    QCOMPARE(service.history(), known);
}

void UpdateServiceTest::downloadFromHistory()
{
    UpdateService service(nullptr, m_manager.get());
    loadFixtureHistory(service);
    // at(1) is 0.15.30, the middle fixture.
    const UpdateRelease entry = service.history().at(1);
    const QByteArray file = fixturePackage(entry.version);
    QSignalSpy ready(&service, &UpdateService::downloadReady);
    QSignalSpy progress(&service, &UpdateService::downloadProgress);
    QVERIFY(service.downloadRelease(entry));
    QVERIFY(ready.wait());
    // downloadReady carries the final path: the download folder plus the release's file name.
    const QString path = ready.at(0).at(0).toString();
    QCOMPARE(path, UpdateService::downloadFolder() + "/" + entry.fileName);
    QVERIFY(path.startsWith(m_cache->path()));
    QCOMPARE(service.downloadedPath(), path);
    // received and the last progress pair (received, total) all equal the full size.
    QCOMPARE(service.received(), file.size());
    QCOMPARE(progress.last().at(0).toLongLong(), file.size());
    QCOMPARE(progress.last().at(1).toLongLong(), file.size());
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), file);
    // Qt's permission flags use one hex digit per class, so the 0x0777 mask keeps user, group and
    // other: the package is owner read-write only, the folder owner-only.
    QCOMPARE(int(QFileInfo(path).permissions() & 0x0777), 0x0600);
    QCOMPARE(int(QFileInfo(UpdateService::downloadFolder()).permissions() & 0x0777), 0x0700);

    const QNetworkRequest asked = m_manager->asked.last();
    QCOMPARE(asked.url(), entry.url);
    QCOMPARE(asked.header(QNetworkRequest::UserAgentHeader).toString(), "Varnelle-Updater");
    // Package requests send no Accept header, unlike the JSON queries.
    QVERIFY(!asked.hasRawHeader("Accept"));
    // Redirects may be followed, but never from HTTPS down to HTTP.
    QCOMPARE(asked.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::NoLessSafeRedirectPolicy));
    // Packages get a 60 s transfer time-out.
    QCOMPARE(asked.transferTimeout(), 60000);
}

void UpdateServiceTest::downloadFailures_data()
{
    QTest::addColumn<Route>("installer");
    QTest::addColumn<int>("timeoutDivisor");
    QByteArray offByOne = Installer;
    // Same length with one byte changed, so only the digest can catch it.
    offByOne[10] = char(offByOne[10] + 1);
    // One byte too many or too few must fail on the size announced in the feed.
    QTest::newRow("one byte too long") << Route{200, Installer + "x"} << 1;
    QTest::newRow("one byte too short") << Route{200, Installer.chopped(1)} << 1;
    QTest::newRow("digest off by one") << Route{200, offByOne} << 1;
    QTest::newRow("status 404") << Route{404, Installer} << 1;
    // 60 s divided by 100: the stalled download ends after 600 ms without bytes.
    QTest::newRow("stalled transfer") << Route{200, Installer, -1, 100} << 100;
}

void UpdateServiceTest::downloadFailures()
{
    QFETCH(Route, installer);
    QFETCH(int, timeoutDivisor);
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    m_manager->timeoutDivisor = timeoutDivisor;
    // Replaces the good installer route from findUpdate; the divisor is set after the feed so only
    // the download's time-out shrinks.
    m_server->route("/updates/" + name("0.15.33").toLatin1(), installer);
    QSignalSpy failed(&service, &UpdateService::downloadFailed);
    service.download();
    // The download starts synchronously.
    QVERIFY(service.isDownloading());
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(), Failed);
    QVERIFY(!service.isDownloading());
    QVERIFY(service.downloadedPath().isEmpty());
    // The failure keeps the offered release so the download can be tried again.
    QCOMPARE(service.available()->version, "0.15.33");
    // Nothing under the final name, and no temporary file left behind.
    QCOMPARE(QDir(UpdateService::downloadFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Even the too-long row never counts more than the announced size.
    QVERIFY(service.received() <= Installer.size());
}

void UpdateServiceTest::failedDownloadLeavesExistingFile()
{
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    // An earlier file sits where the verified one would land.
    QFile old(UpdateService::downloadFolder() + "/" + name("0.15.33"));
    QVERIFY(writeOlderFile(old));
    QByteArray offByOne = Installer;
    // Same size, first byte changed, so the failure comes from the digest.
    offByOne[0] = 'X';
    serveInstaller("/updates/" + name("0.15.33").toLatin1(), offByOne);
    QSignalSpy failed(&service, &UpdateService::downloadFailed);
    service.download();
    QVERIFY(failed.wait());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), "older file");
}

// The installer is far below the save file's own buffer: only a flush of each
// chunk sees that the disk refuses it.
void UpdateServiceTest::fullDiskLeavesExistingFile()
{
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    QFile old(UpdateService::downloadFolder() + "/" + name("0.15.33"));
    QVERIFY(writeOlderFile(old));
    serveInstaller("/updates/" + name("0.15.33").toLatin1(), Installer);
    QSignalSpy failed(&service, &UpdateService::downloadFailed);
    QSignalSpy ready(&service, &UpdateService::downloadReady);
    {
        // What a full disk does, without root.
        const vn::test::FileSizeLimit limit(1024);
        // download() runs inside the block so its writes fall under the limit; the block ends
        // after the failure, lifting the limit before the checks.
        service.download();
        QVERIFY(failed.wait());
    }
    QCOMPARE(failed.at(0).at(0).toString(), Failed);
    QVERIFY(ready.isEmpty());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), "older file");
    // Only the earlier file remains: the partial download left no file, hidden or not.
    QCOMPARE(QDir(UpdateService::downloadFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{name("0.15.33")});
}

void UpdateServiceTest::cancel()
{
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    // A slow route, so the download is still running after its first progress.
    m_server->route("/updates/" + name("0.15.33").toLatin1(), {200, Installer, -1, 100});
    QSignalSpy progress(&service, &UpdateService::downloadProgress);
    QSignalSpy failed(&service, &UpdateService::downloadFailed);
    service.download();
    QVERIFY(progress.wait());
    // A cancel is reported through downloadFailed with the same message, possibly later, so the
    // count is polled.
    service.cancelDownload();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), Failed);
    QVERIFY(!service.isDownloading());
}

void UpdateServiceTest::downloadOnce()
{
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    QSignalSpy ready(&service, &UpdateService::downloadReady);
    service.download();
    // A second call while one runs is ignored: one request, one ready signal.
    service.download();
    QVERIFY(ready.wait());
    QCOMPARE(m_server->requests.count("/updates/" + name("0.15.33").toLatin1()), 1);
    QCOMPARE(ready.size(), 1);
}

void UpdateServiceTest::downloadReleaseRules()
{
    UpdateService service(nullptr, m_manager.get());
    UpdateService second(nullptr, m_manager.get());
    loadFixtureHistory(service);
    loadFixtureHistory(second);
    UpdateRelease entry = service.history().at(0);
    // A last field of 0 keeps the answer from coming, so service stays in its refresh.
    m_server->route("/repos/dalmor/varnelle/releases?per_page=30", {200, "[]", -1, 0});

    service.checkHistory();
    QVERIFY(!service.downloadRelease(entry)); // the list is being refreshed
    QVERIFY(!service.isDownloading());

    // second holds its own list; an entry whose size differs from the listed one is refused.
    UpdateRelease other = entry;
    other.size += 1;
    QVERIFY(!second.downloadRelease(other));
    // Other notes and title are accepted: the listed entry's text is what available() then shows.
    entry.notes = "other notes";
    entry.title = "other title";
    QSignalSpy ready(&second, &UpdateService::downloadReady);
    QVERIFY(second.downloadRelease(entry));
    QVERIFY(ready.wait());
    QCOMPARE(second.available()->notes, second.history().at(0).notes);
}

void UpdateServiceTest::checkDuringDownloadKeepsRelease()
{
    UpdateService service(nullptr, m_manager.get());
    loadFixtureHistory(service);
    // Requests so far, to tell when the feed request has arrived.
    const int listed = m_server->requests.size();
    const UpdateRelease entry = service.history().at(0);
    // The feed never answers; the REST interface offers another version; the download
    // goes slowly enough for the REST answer to arrive while it runs.
    m_server->route(vn::update_hosts::FeedPath, {200, json(manifest()), -1, 0});
    m_server->route(vn::update_hosts::RestLatestPath, {200, json(release("0.15.40"))});
    const QByteArray file = fixturePackage(entry.version);
    m_server->route(entry.url.path().toLatin1(), {200, file, -1, 100});
    QSignalSpy found(&service, &UpdateService::updateAvailable);
    service.check();
    // Waits until the feed request is in flight before the download starts.
    QTRY_COMPARE(m_server->requests.size(), listed + 1);
    QVERIFY(service.downloadRelease(entry));
    // The aborted feed query fell through to REST, which has answered by now.
    QTRY_VERIFY(!service.isChecking());
    QCOMPARE(m_server->requests.count(vn::update_hosts::RestLatestPath), 1);
    // The REST answer, 0.15.40, neither emits updateAvailable nor replaces the release being
    // downloaded.
    QCOMPARE(found.size(), 0);
    QCOMPARE(service.available()->version, entry.version);
    // Stops the slow download before the service goes out of scope.
    service.cancelDownload();
}

void UpdateServiceTest::installerCheckedAgain()
{
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    QVERIFY(service.installerToStart().isEmpty()); // nothing downloaded yet
    QSignalSpy ready(&service, &UpdateService::downloadReady);
    service.download();
    QVERIFY(ready.wait());
    const QString path = service.downloadedPath();
    // Loosened permissions, other-execute among them, are put back to 0600 by installerToStart.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ExeOther);
    QCOMPARE(service.installerToStart(), path);
    QCOMPARE(int(QFileInfo(path).permissions() & 0x0777), 0x0600);

    // One appended byte breaks both size and digest.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("!");
    file.close();
    QSignalSpy failed(&service, &UpdateService::downloadFailed);
    // installerToStart checks the file again: it returns empty, reports the failure at once and
    // forgets the path.
    QVERIFY(service.installerToStart().isEmpty());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), "安装包已被更改或损坏，请重新下载");
    QVERIFY(service.downloadedPath().isEmpty());
}

void UpdateServiceTest::unsafeFolderRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("another user's folder") << "owner";
    QTest::newRow("a file") << "file";
}

void UpdateServiceTest::unsafeFolderRefused()
{
    QFETCH(QString, kind);
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    // The folder does not exist yet in this fresh cache, so each case puts something else under
    // its name.
    const QString folder = UpdateService::downloadFolder();
    QTemporaryDir elsewhere;
    if (kind == "link") {
        // A link to elsewhere; the final check that elsewhere is empty shows nothing was written
        // through it.
        QVERIFY(QFile::link(elsewhere.path(), folder));
    } else if (kind == "owner") {
        if (::geteuid() != 0)
            QSKIP("needs root to give the folder to another user");
        QVERIFY(QDir().mkdir(folder));
        // Gives the folder to another user and group.
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    } else {
        // A plain file under the folder's name.
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QSignalSpy failed(&service, &UpdateService::downloadFailed);
    service.download();
    // The refusal is signalled synchronously, before any request.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), "无法创建更新下载目录");
    QVERIFY(!service.isDownloading());
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

// A verified package leaves the folder to itself: the packages of other
// releases go, anything that is not a package of ours stays.
void UpdateServiceTest::onlyTheVerifiedPackageStays()
{
    UpdateService service(nullptr, m_manager.get());
    loadFixtureHistory(service);
    // 0.15.30's real package, and a 0.15.40 name holding other bytes.
    const QString older = packageIn("0.15.30", fixturePackage("0.15.30"));
    const QString newer = packageIn("0.15.40", "an earlier download");
    QVERIFY(!older.isEmpty() && !newer.isEmpty());
    const QString folder = UpdateService::downloadFolder();
    // Not package names: a text file, a package name with a suffix, and a name with no version.
    const QStringList others{"notes.txt", name("0.15.30") + ".AbCdEf", "varnelle_latest_amd64.deb"};
    for (const QString& other : others) {
        QFile file(folder + "/" + other);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A link under the 0.15.20 package name; it stays, so links are not removed as packages.
    QVERIFY(QFile::link(older, folder + "/" + name("0.15.20")));

    QSignalSpy ready(&service, &UpdateService::downloadReady);
    QVERIFY(service.downloadRelease(service.history().at(0)));
    QVERIFY(ready.wait());
    QStringList expected = others;
    // After 0.15.31 is verified, the 0.15.30 and 0.15.40 packages go; everything else, the link
    // included, stays.
    expected << name("0.15.20") << name("0.15.31");
    expected.sort();
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), expected);
    QCOMPARE(service.installerToStart(), folder + "/" + name("0.15.31"));
}

// The package about to be handed over is the only one left, whatever another
// download put beside it meanwhile.
void UpdateServiceTest::handOverKeepsOnlyItsPackage()
{
    UpdateService service(nullptr, m_manager.get());
    findUpdate(service);
    QSignalSpy ready(&service, &UpdateService::downloadReady);
    service.download();
    QVERIFY(ready.wait());
    // Another package appears after the download finished.
    QVERIFY(!packageIn("0.15.31", fixturePackage("0.15.31")).isEmpty());
    QCOMPARE(service.installerToStart(), service.downloadedPath());
    // installerToStart removed the other package and kept only its own.
    QCOMPARE(QDir(UpdateService::downloadFolder()).entryList(QDir::Files), QStringList{name("0.15.33")});
}

// At the first automatic check the packages of releases not newer than the
// running one go (installed, or passed over), whether checks are on or not;
// a newer one stays for its installation.
void UpdateServiceTest::automaticCheckClearsInstalledPackages_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("checks on") << true;
    QTest::newRow("checks off") << false;
}

void UpdateServiceTest::automaticCheckClearsInstalledPackages()
{
    QFETCH(bool, automatic);
    // The feed offers the running version, so there is nothing new to find.
    serveFeed(manifest("0.15.32"));
    // Packages both older and newer than 0.15.32; contents do not matter, since the names decide.
    for (const char* version : {"0.15.9", "0.15.31", "0.15.32", "0.15.33", "1.0.0"})
        QVERIFY(!packageIn(QString::fromLatin1(version), "x").isEmpty());
    UpdateService service(nullptr, m_manager.get());
    service.setAutomaticChecks(automatic);
    QCOMPARE(service.automaticChecks(), automatic);
    service.checkAutomatically();
    // isChecking is true only when checks are on; the sweep happens either way, before this call
    // returns.
    QCOMPARE(service.isChecking(), automatic);
    // 0.15.9 goes as older than 0.15.32, compared by number and not as text; 0.15.33 and 1.0.0
    // stay.
    QCOMPARE(QDir(UpdateService::downloadFolder()).entryList(QDir::Files), (QStringList{name("0.15.33"), name("1.0.0")}));
    QTRY_VERIFY(!service.isChecking());
    // With checks off no request is made at all.
    QCOMPARE(m_server->requests.size(), automatic ? 1 : 0);

    // Only the first one sweeps: a package the roll-back page fetched since stays.
    QVERIFY(!packageIn("0.15.31", "x").isEmpty());
    // The second call leaves the new 0.15.31 package in place.
    service.checkAutomatically();
    QTRY_VERIFY(!service.isChecking());
    QVERIFY(QFileInfo::exists(UpdateService::downloadFolder() + "/" + name("0.15.31")));
}

QTEST_GUILESS_MAIN(UpdateServiceTest)
#include "UpdateServiceTest.moc"
