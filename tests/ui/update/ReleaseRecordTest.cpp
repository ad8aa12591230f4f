// The releases the program knows before it asks the network: the
// repository's release record, built in, the rules every recorded entry
// passes, and how a release list is read; and the installation's switch of
// the automatic checks.
#include "UpdateTestData.h"

#include "ui/update/UpdateService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using vn::UpdateRelease;
using vn::UpdateService;
using namespace vn::test;

namespace {

// Installer file name for a version on this platform; each parsed release's fileName is compared
// with it.
QString name(const QString& version)
{
    return vn::installer_platform::fileName(version);
}

// The package of a release these tests record themselves: only its size and
// digest matter to the updater.
QByteArray fixturePackage(const QString& version)
{
    // The size target grows with the version's length. For "0.16.0" it is 4000 + 37 * 6 = 4222;
    // with a 23-byte header and 9-byte lines, 467 lines are added and the package is 4226 bytes.
    QByteArray bytes = "fixture package " + version.toLatin1() + '\n';
    while (bytes.size() < 4000 + 37 * version.size())
        bytes += "# " + version.toLatin1() + '\n';
    return bytes;
}

QByteArray readSource(const char* relative)
{
    // VN_SOURCE_DIR is the source tree given at build time. An unreadable file yields an empty
    // array, which builtInListIsTheReleaseRecord rejects.
    QFile file(QStringLiteral(VN_SOURCE_DIR "/") + QString::fromLatin1(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A release record entry as scripts/record-release writes it.
QJsonObject recorded(const QString& version, const QByteArray& file, const QString& notes = QStringLiteral("## 修复"))
{
    // Every entry carries the same publish time, which releaseRecordRules compares against.
    return {{"version", version}, {"published_at", "2026-12-01T10:00:00Z"}, {"notes", notes},
            {"size", file.size()}, {"sha256", sha(file)}};
}

} // namespace

class ReleaseRecordTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fixes the version QCoreApplication reports for every test in this class.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("0.15.32")); }
    void historyParsing();
    void builtInListIsTheReleaseRecord();
    void releaseRecordRules_data();
    void releaseRecordRules();
    void installationSwitch_data();
    void installationSwitch();
};

void ReleaseRecordTest::historyParsing()
{
    const QByteArray file = "package";
    QJsonObject twin = release("0.15.20", file, "first");
    // Same version as the first entry but a different name, to see which of the two is kept.
    twin.insert("name", "second");
    QJsonObject draft = release("0.15.50", file, "draft");
    draft.insert("draft", true);
    const QJsonArray list{release("0.15.20", file, "first"), twin, QJsonValue(5), release("0.15.40", file, "x"),
                          draft, release("0.9.1", file, "x"), release("0.15.3", file, "x"), release("1.0.0", file, "x")};
    // The candidates are a duplicate 0.15.20, a bare number, a draft and five distinct versions.
    // The draft and the number are dropped, the duplicate collapses, and the newest three remain.
    // 0.15.40 and 0.15.20 rank above 0.15.3, so the parts are compared as numbers rather than
    // text.
    const QList<UpdateRelease> history = UpdateService::parseHistory(compact(list));
    QCOMPARE(history.size(), 3);
    QCOMPARE(history[0].version, "1.0.0");
    QCOMPARE(history[1].version, "0.15.40");
    QCOMPARE(history[2].version, "0.15.20");
    // The title comes from the first 0.15.20 entry, not from the twin whose name is "second".
    QCOMPARE(history[2].title, "Varnelle 0.15.20"); // the first occurrence wins
    // A JSON object instead of an array, and text that is not JSON, both parse to an empty
    // history.
    QVERIFY(UpdateService::parseHistory(compact(QJsonObject{{"a", 1}})).isEmpty());
    QVERIFY(UpdateService::parseHistory("not json").isEmpty());
}

// The list a service starts from is the repository's release record and
// nothing else: every entry names a recorded release with its package's size
// and digest (none before the first release is recorded).
void ReleaseRecordTest::builtInListIsTheReleaseRecord()
{
    const QByteArray source = readSource("scripts/releases.json");
    QVERIFY(!source.isEmpty());
    QFile resource(QStringLiteral(":/releases/releases.json"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    // The compiled resource must equal the source file byte for byte and be the only file under
    // :/releases.
    QCOMPARE(resource.readAll(), source);
    QCOMPARE(QDir(QStringLiteral(":/releases")).entryList(), QStringList{"releases.json"});

    const QJsonArray record = QJsonDocument::fromJson(source).array();
    UpdateService service;
    const QList<UpdateRelease> history = service.history();
    QCOMPARE(history, UpdateService::bundledHistory());
    // A service starts from the bundled history, which keeps at most the newest three recorded
    // releases.
    QCOMPARE(history.size(), std::min<qsizetype>(record.size(), 3));
    for (const UpdateRelease& release : history) {
        const auto entry = std::find_if(record.begin(), record.end(), [&](const QJsonValue& value) {
            return value.toObject().value("version").toString() == release.version;
        });
        QVERIFY2(entry != record.end(), qPrintable(release.version));
        QCOMPARE(release.size, (*entry).toObject().value("size").toInteger());
        // The record's digest is compared in lower case and as Latin-1 bytes, the form the parsed
        // release carries.
        QCOMPARE(release.sha256, (*entry).toObject().value("sha256").toString().toLower().toLatin1());
        QCOMPARE(release.url.toString(), "https://github.com" + downloadPath(release.version));
    }
}

void ReleaseRecordTest::releaseRecordRules_data()
{
    QTest::addColumn<QJsonArray>("record");
    QTest::addColumn<QStringList>("versions");
    // Every row is built from this one package, so each kept release has the same size and digest.
    const QByteArray file = fixturePackage("0.16.0");
    QTest::newRow("empty") << QJsonArray() << QStringList();
    QTest::newRow("one release") << QJsonArray{recorded("0.16.0", file)} << QStringList{"0.16.0"};
    QTest::newRow("newest three of five")
        << QJsonArray{recorded("0.16.0", file), recorded("0.16.2", file), recorded("0.15.40", file),
                      recorded("0.16.1", file), recorded("0.9.0", file)}
        << QStringList{"0.16.2", "0.16.1", "0.16.0"};
    // The digest in capitals must still be accepted.
    QJsonObject upper = recorded("0.16.0", file);
    upper.insert("sha256", sha(file).toUpper());
    QTest::newRow("digest in capitals") << QJsonArray{upper} << QStringList{"0.16.0"};
    QJsonObject noNotes = recorded("0.16.0", file);
    noNotes.remove("notes");
    QTest::newRow("without notes") << QJsonArray{noNotes} << QStringList{"0.16.0"};
    QJsonObject shortDigest = recorded("0.16.0", file);
    shortDigest.insert("sha256", sha(file).left(63));
    QJsonObject empty = recorded("0.16.1", QByteArray());
    QJsonObject tagged = recorded("v0.16.2", file);
    QJsonObject huge = recorded("0.16.3", file);
    // One byte over the installer size limit.
    huge.insert("size", UpdateService::MaxInstallerBytes + 1);
    // A 63-character digest, an empty package, a "v"-prefixed version, an oversized package and a
    // bare number each drop their own entry; only 0.15.9 remains.
    QTest::newRow("each fault drops its entry")
        << QJsonArray{shortDigest, empty, tagged, huge, QJsonValue(7), recorded("0.15.9", file)} << QStringList{"0.15.9"};
    QTest::newRow("first of a version wins")
        << QJsonArray{recorded("0.16.0", file, "first"), recorded("0.16.0", "other", "second")} << QStringList{"0.16.0"};
}

void ReleaseRecordTest::releaseRecordRules()
{
    QFETCH(QJsonArray, record);
    QFETCH(QStringList, versions);
    const QList<UpdateRelease> history = UpdateService::parseReleaseRecord(compact(record));
    QStringList got;
    for (const UpdateRelease& release : history) {
        got << release.version;
        QCOMPARE(release.fileName, name(release.version));
        QCOMPARE(release.url.toString(), "https://github.com" + downloadPath(release.version));
        QCOMPARE(release.title, "Varnelle " + release.version);
        QCOMPARE(release.publishedAt, QStringLiteral("2026-12-01T10:00:00Z"));
        // Every row records the "0.16.0" package, so the size and digest expected are the same
        // whatever the version.
        QCOMPARE(release.sha256, sha(fixturePackage("0.16.0")).toLatin1());
        QCOMPARE(release.size, fixturePackage("0.16.0").size());
    }
    QCOMPARE(got, versions);
    // Only this row checks notes: the kept entry is the first one, with notes "first".
    if (QTest::currentDataTag() == QByteArrayLiteral("first of a version wins"))
        QCOMPARE(history.at(0).notes, QStringLiteral("first"));
    // A JSON object and text that is not JSON yield nothing; these are checked again for every
    // row.
    QVERIFY(UpdateService::parseReleaseRecord("{}").isEmpty());
    QVERIFY(UpdateService::parseReleaseRecord("not json").isEmpty());
}

// "update_checks": false beside the program, and nothing else, turns the
// automatic checks off.
void ReleaseRecordTest::installationSwitch_data()
{
    // A null array means no file is written; a non-null empty array would still create one.
    QTest::addColumn<QByteArray>("installation"); // null: no file
    QTest::addColumn<bool>("off");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("installed copy") << QByteArray(R"({"distribution": "installed"})") << false;
    QTest::newRow("switched off") << QByteArray(R"({"distribution": "installed", "update_checks": false})") << true;
    QTest::newRow("switched on") << QByteArray(R"({"update_checks": true})") << false;
    // The string "false" is not the boolean false and leaves checks on.
    QTest::newRow("a word is no switch") << QByteArray(R"({"update_checks": "false"})") << false;
    QTest::newRow("not an object") << QByteArray(R"([{"update_checks": false}])") << false;
    QTest::newRow("not JSON") << QByteArray("update_checks = false") << false;
}

void ReleaseRecordTest::installationSwitch()
{
    QFETCH(QByteArray, installation);
    QFETCH(bool, off);
    QTemporaryDir program;
    if (!installation.isNull()) {
        QFile file(program.filePath("installation.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(installation);
    }
    // installation.json is looked for in the directory given; only a top-level boolean false turns
    // checks off.
    QCOMPARE(UpdateService::installationDisablesChecks(program.path()), off);
}

QTEST_GUILESS_MAIN(ReleaseRecordTest)
#include "ReleaseRecordTest.moc"
