// The rules a release must pass before the updater trusts it: the feed manifest, the
// REST release object, the release list and the release record built into the program.
#include "ui/update/InstallerPlatform.h"
#include "ui/update/UpdateHosts.h"
#include "ui/update/UpdateService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVersionNumber>

#include <algorithm>

namespace vn {

namespace {

// \A and \z: the whole text must match; "$" would let a trailing line feed through.
const QRegularExpression& versionPattern()
{
    // "1.2.3" matches; "v1.2.3", "1.2" and "1.2.3-rc" do not.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+\\.[0-9]+\\.[0-9]+\\z"));
    return pattern;
}

const QRegularExpression& digestPattern()
{
    // The digest must be exactly 64 hex digits, in either case.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-fA-F]{64}\\z"));
    return pattern;
}

const QRegularExpression& assetDigestPattern()
{
    // Group 1 captures the hex part that follows the "sha256:" prefix.
    static const QRegularExpression pattern(QStringLiteral("\\Asha256:([0-9a-fA-F]{64})\\z"));
    return pattern;
}

// The version as a number, or nothing when it is not exactly three numbers (a segment
// too large for the version type would silently be dropped otherwise).
std::optional<QVersionNumber> versionNumber(const QString& text)
{
    if (!versionPattern().match(text).hasMatch())
        return std::nullopt;
    qsizetype suffix = 0;
    const QVersionNumber number = QVersionNumber::fromString(text, &suffix);
    // suffix is the index where parsing stopped. For "1.2.3" it is 5, the full length, so every
    // character was consumed.
    if (number.segmentCount() != 3 || suffix != text.size())
        return std::nullopt;
    return number;
}

bool newer(const QString& version, const QString& than)
{
    const std::optional<QVersionNumber> a = versionNumber(version);
    const std::optional<QVersionNumber> b = versionNumber(than);
    // The comparison is numeric and strict: 1.10.0 is newer than 1.9.0, an equal version is not
    // newer, and an invalid side makes the result false.
    return a && b && *a > *b;
}

bool validSize(qint64 size)
{
    // The bound is inclusive at both ends, so a missing size, read as 0, is rejected.
    return size >= 1 && size <= UpdateService::MaxInstallerBytes;
}

// The first 131,072 code units, without leaving half of a surrogate pair behind.
QString cutNotes(const QString& notes)
{
    qsizetype length = qMin(notes.size(), UpdateService::MaxNotesLength);
    // When the cut falls just after a high surrogate, the length drops by one so no lone half-pair
    // is kept.
    if (length < notes.size() && length > 0 && notes.at(length - 1).isHighSurrogate())
        --length;
    return notes.left(length);
}

bool validInstallerUrl(const QUrl& url, const QString& host, const QString& path)
{
    // Every part must match exactly. An explicit ":443" is rejected because port() then returns
    // 443, not -1; any user info, query or fragment is rejected too.
    return url.isValid() && url.scheme() == u"https" && url.host(QUrl::FullyDecoded) == host
           && url.port() == -1 && url.userInfo().isEmpty() && !url.hasQuery()
           && !url.hasFragment() && url.path(QUrl::FullyDecoded) == path;
}

std::optional<QJsonObject> objectOf(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A JSON array or scalar is rejected as well as a parse error; only an object passes.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// What both feeds tell of one installer once their own fields passed, made
// alike for both: its size checked, its digest in lower case, its notes cut.
std::optional<UpdateRelease> installerRelease(UpdateRelease release)
{
    if (!validSize(release.size))
        return std::nullopt;
    // The digest is stored in lower case whatever case the feed used.
    release.sha256 = release.sha256.toLower();
    release.notes = cutNotes(release.notes);
    return release;
}

} // namespace

bool UpdateService::isVersion(const QString& text)
{
    return versionNumber(text).has_value();
}

bool UpdateService::isNewer(const QString& version, const QString& than)
{
    return newer(version, than);
}

// The checks run in order: a JSON object; a valid version newer than the running one; a filename
// equal to the platform name for that version; an installer URL on the feed host under its
// installer folder; a 64-hex digest; and a valid size. Any failure gives nothing. For example,
// version 1.4.0 requires the name varnelle_1.4.0_amd64.deb.
std::optional<UpdateRelease> UpdateService::parseMirrorManifest(const QByteArray& json,
                                                                const QString& version)
{
    const std::optional<QJsonObject> manifest = objectOf(json);
    if (!manifest)
        return std::nullopt;
    const QString candidate = manifest->value(u"version").toString();
    if (!versionNumber(candidate) || !newer(candidate, version))
        return std::nullopt;
    const QString fileName = installer_platform::fileName(candidate);
    if (manifest->value(u"filename").toString() != fileName)
        return std::nullopt;
    const QUrl url(manifest->value(u"url").toString(), QUrl::TolerantMode);
    if (!validInstallerUrl(url, QString::fromLatin1(update_hosts::FeedHost),
                           QString::fromLatin1(update_hosts::FeedInstallerFolder) + fileName))
        return std::nullopt;
    const QString digest = manifest->value(u"sha256").toString();
    if (!digestPattern().match(digest).hasMatch())
        return std::nullopt;
    // A missing size reads as 0 and is rejected by installerRelease().
    return installerRelease({.version = candidate,
                             .fileName = fileName,
                             .url = url,
                             .sha256 = digest.toLatin1(),
                             .size = manifest->value(u"size").toInteger(0),
                             .title = manifest->value(u"title").toString(),
                             .notes = manifest->value(u"notes").toString(),
                             .publishedAt = manifest->value(u"published_at").toString()});
}

std::optional<UpdateRelease> UpdateService::parseRelease(const QByteArray& json,
                                                         const QString& version)
{
    const std::optional<QJsonObject> object = objectOf(json);
    if (!object)
        return std::nullopt;
    // Drafts and prereleases are never offered.
    if (object->value(u"draft").toBool(false) || object->value(u"prerelease").toBool(false))
        return std::nullopt;
    const QString tag = object->value(u"tag_name").toString();
    // One leading "v" is stripped: "v1.4.0" gives "1.4.0". A tag such as "vv1.4.0" then fails the
    // version check.
    const QString candidate = tag.startsWith(u'v') ? tag.mid(1) : tag;
    if (!versionNumber(candidate) || !newer(candidate, version))
        return std::nullopt;
    const QString fileName = installer_platform::fileName(candidate);

    const QJsonArray assets = object->value(u"assets").toArray();
    // Only the first asset with the exact installer name and the uploaded state is used.
    const auto asset = std::find_if(assets.begin(), assets.end(), [&](const QJsonValue& value) {
        const QJsonObject a = value.toObject();
        return a.value(u"name").toString() == fileName && a.value(u"state").toString() == u"uploaded";
    });
    if (asset == assets.end())
        return std::nullopt;
    const QJsonObject installer = (*asset).toObject();

    // The expected path is built from the tag as given, with its "v", so the asset's URL must
    // contain that same tag.
    const QString path = QString::fromLatin1(update_hosts::DownloadPath).arg(tag, fileName);
    const QUrl url(installer.value(u"browser_download_url").toString(), QUrl::TolerantMode);
    if (!validInstallerUrl(url, QString::fromLatin1(update_hosts::WebHost), path))
        return std::nullopt;
    const QRegularExpressionMatch digest =
        assetDigestPattern().match(installer.value(u"digest").toString());
    if (!digest.hasMatch())
        return std::nullopt;
    return installerRelease({.version = candidate,
                             .fileName = fileName,
                             .url = url,
                             .sha256 = digest.captured(1).toLatin1(),
                             .size = installer.value(u"size").toInteger(0),
                             .title = object->value(u"name").toString(),
                             .notes = object->value(u"body").toString(),
                             .publishedAt = object->value(u"published_at").toString()});
}

// Each element is re-serialized and run through parseRelease() against 0.0.0, so any valid version
// above 0.0.0 passes; elements that are not objects become {} and fail. The first entry of each
// version is kept, the list is sorted newest first and cut to three. For example, 1.2.0, 1.3.0,
// 1.2.0, 1.1.0, 1.0.0 gives 1.3.0, 1.2.0, 1.1.0.
QList<UpdateRelease> UpdateService::parseHistory(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Invalid JSON yields a null document, which is not an array, so the result is empty.
    if (!document.isArray())
        return {};
    QList<UpdateRelease> releases;
    const QJsonArray list = document.array();
    for (const QJsonValue& element : list) {
        const QByteArray one = QJsonDocument(element.toObject()).toJson(QJsonDocument::Compact);
        const std::optional<UpdateRelease> release = parseRelease(one, QStringLiteral("0.0.0"));
        if (!release)
            continue;
        const bool seen = std::any_of(releases.begin(), releases.end(), [&](const UpdateRelease& r) {
            return r.version == release->version;
        });
        if (!seen)
            releases.append(*release);
    }
    std::stable_sort(releases.begin(), releases.end(), [](const UpdateRelease& a, const UpdateRelease& b) {
        // fromString() is enough here, because every version has already passed versionNumber().
        return QVersionNumber::fromString(a.version) > QVersionNumber::fromString(b.version);
    });
    if (releases.size() > 3)
        releases.resize(3);
    return releases;
}

QList<UpdateRelease> UpdateService::parseReleaseRecord(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        return {};
    // Each recorded release is written as the REST interface describes it, so one
    // set of rules decides what the updater trusts, whichever source named it.
    QJsonArray releases;
    // The URL is built from the same host and path pattern parseRelease() checks, so the URL
    // always passes. The version, size and digest still decide: a missing sha256 leaves "sha256:"
    // alone, which fails the digest pattern.
    const QJsonArray record = document.array();
    for (const QJsonValue& element : record) {
        const QJsonObject entry = element.toObject();
        const QString version = entry.value(u"version").toString();
        const QString tag = QStringLiteral("v") + version;
        const QString fileName = installer_platform::fileName(version);
        const QString url = QStringLiteral("https://") + QString::fromLatin1(update_hosts::WebHost)
                            + QString::fromLatin1(update_hosts::DownloadPath).arg(tag, fileName);
        const QJsonObject asset{{QStringLiteral("name"), fileName},
                                {QStringLiteral("state"), QStringLiteral("uploaded")},
                                {QStringLiteral("size"), entry.value(u"size")},
                                {QStringLiteral("digest"), QStringLiteral("sha256:") + entry.value(u"sha256").toString()},
                                {QStringLiteral("browser_download_url"), url}};
        // The title is built from the version, because a record entry carries no release name.
        releases.append(QJsonObject{{QStringLiteral("tag_name"), tag},
                                    {QStringLiteral("name"), QStringLiteral("Varnelle ") + version},
                                    {QStringLiteral("published_at"), entry.value(u"published_at")},
                                    {QStringLiteral("body"), entry.value(u"notes")},
                                    {QStringLiteral("assets"), QJsonArray{asset}}});
    }
    return parseHistory(QJsonDocument(releases).toJson(QJsonDocument::Compact));
}

QList<UpdateRelease> UpdateService::bundledHistory()
{
    // The record is read from the program's resources; if it cannot be opened, the history is
    // empty.
    QFile file(QStringLiteral(":/releases/releases.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseReleaseRecord(file.readAll());
}

} // namespace vn
