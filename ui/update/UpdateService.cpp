/*
 * Asks the network whether a newer release exists and fetches the list of releases for roll-back.
 * check() first queries the maker's feed, and finishCheck() falls back to the REST interface when
 * the feed fails or is invalid; a newer release goes to adopt(), which announces it. The check and
 * history replies are tracked through QPointers, so isChecking() and isRefreshingHistory() become
 * false once a reply is deleted or its field is cleared. Every reply is size-bounded and has a
 * transfer timeout, and the destructor aborts any reply still running.
 */
#include "ui/update/UpdateService.h"

#include "core/Version.h"
#include "platform/BoundedFile.h"
#include "platform/WholeFile.h"
#include "ui/update/UpdateHosts.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <utility>

namespace vn {

namespace {

// The feed gets a shorter timeout so a dead feed hands over quickly to the REST interface.
constexpr int FeedTimeoutMs = 8000;
constexpr int RestTimeoutMs = 15000;

QNetworkRequest jsonRequest(const QUrl& url, const QByteArray& accept, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Varnelle-Updater"));
    request.setRawHeader("Accept", accept);
    // The transfer timeout aborts the reply when no bytes move for that long.
    request.setTransferTimeout(timeoutMs);
    return request;
}

// URLs are built only from the update_hosts constants and are always HTTPS; the query is optional.
QUrl httpsUrl(const char* host, const char* path, const char* query = nullptr)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(host));
    url.setPath(QString::fromLatin1(path));
    if (query != nullptr)
        url.setQuery(QString::fromLatin1(query));
    return url;
}

// Aborts the reply as soon as more than `limit` bytes wait in it, so an endless or
// hostile body is never buffered whole.
void bound(QNetworkReply* reply, qint64 limit)
{
    // Flow control keeps the network layer from reading far ahead of us.
    reply->setReadBufferSize(limit + 64 * 1024);
    // The check runs on every arrival, and the reply serves as context, so the connection ends
    // with the reply.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit] {
        if (reply->bytesAvailable() > limit)
            reply->abort();
    });
}

int statusOf(const QNetworkReply* reply)
{
    // Gives 0 when there was no HTTP answer, which fails every comparison with 200.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// m_ownManager is declared before m_manager, so it already exists when m_manager may take it; the
// history starts as the bundled record.
UpdateService::UpdateService(QObject* parent, QNetworkAccessManager* manager)
    : QObject(parent)
    , m_ownManager(new QNetworkAccessManager(this))
    , m_manager(manager != nullptr ? manager : m_ownManager)
    , m_history(bundledHistory())
{
}

UpdateService::~UpdateService()
{
    // Replies of a shared manager outlive us: stop them so nothing writes on.
    for (QNetworkReply* reply : {m_checkReply.data(), m_historyReply.data(), m_downloadReply.data()}) {
        if (reply != nullptr) {
            // Disconnecting first keeps the abort's finished signal from reaching the finish
            // handlers of an object being destroyed.
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }
}

void UpdateService::check()
{
    // No check runs during a download, since adopt() would ignore its result anyway.
    if (isChecking() || isDownloading())
        return;
    startCheck(true);
}

QString UpdateService::runningVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QString::fromLatin1(Version) : version;
}

void UpdateService::checkAutomatically()
{
    // std::exchange returns the old value, so only the first call sweeps: false becomes true and
    // the sweep runs.
    if (!std::exchange(m_sweptInstalled, true))
        removeDownloads(QString(), true);
    if (m_automaticChecks && !installationDisablesChecks())
        check();
}

bool UpdateService::installationDisablesChecks(const QString& programFolder)
{
    // Beside the program, where "distribution" also says where the workspace lives.
    const QString folder = programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder;
    const BoundedRead file = readBounded(folder + QStringLiteral("/installation.json"), ConfigurationFileCap);
    if (!file.ok())
        return false;
    // Only a literal false disables checks; a missing file, a missing key, true or malformed JSON
    // leave them on.
    return QJsonDocument::fromJson(file.bytes).object().value(u"update_checks") == QJsonValue(false);
}

void UpdateService::startCheck(bool feed)
{
    const QNetworkRequest request =
        feed ? jsonRequest(httpsUrl(update_hosts::FeedHost, update_hosts::FeedPath),
                           QByteArrayLiteral("application/json"), FeedTimeoutMs)
             : jsonRequest(httpsUrl(update_hosts::RestHost, update_hosts::RestLatestPath),
                           QByteArrayLiteral("application/vnd.github+json"), RestTimeoutMs);
    QNetworkReply* reply = m_manager->get(request);
    m_checkReply = reply;
    bound(reply, MaxCheckBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, feed] { finishCheck(reply, feed); });
}

void UpdateService::finishCheck(QNetworkReply* reply, bool feed)
{
    // Cleared first, so the REST fallback below can set it again.
    m_checkReply = nullptr;
    reply->deleteLater();
    if (statusOf(reply) != 200 || reply->error() != QNetworkReply::NoError
        || reply->bytesAvailable() > MaxCheckBytes) {
        if (feed)
            startCheck(false);
        return;
    }
    const QByteArray body = reply->readAll();
    const QString version = runningVersion();
    const std::optional<UpdateRelease> release =
        feed ? parseMirrorManifest(body, version) : parseRelease(body, version);
    if (release) {
        adopt(*release);
        return;
    }
    // A valid manifest that is simply not newer settles the question; only an invalid
    // one sends us to the REST interface.
    if (feed && !parseMirrorManifest(body, QStringLiteral("0.0.0")))
        startCheck(false);
}

void UpdateService::adopt(const UpdateRelease& release)
{
    // The release being downloaded stays what it is; the next check will find the
    // newer one again.
    if (isDownloading())
        return;
    // A different version makes any downloaded package stale; the same version keeps a ready
    // package ready across checks.
    if (!m_available || m_available->version != release.version)
        m_downloadedPath.clear();
    m_available = release;
    Q_EMIT updateAvailable(release.version);
}

void UpdateService::checkHistory()
{
    // Refused during a download, and downloadRelease() refuses while a refresh runs, so the
    // history never changes under a download.
    if (isRefreshingHistory() || isDownloading())
        return;
    QNetworkReply* reply = m_manager->get(
        jsonRequest(httpsUrl(update_hosts::RestHost, update_hosts::RestListPath, update_hosts::RestListQuery),
                    QByteArrayLiteral("application/vnd.github+json"), RestTimeoutMs));
    m_historyReply = reply;
    bound(reply, MaxHistoryBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishHistory(reply); });
}

void UpdateService::finishHistory(QNetworkReply* reply)
{
    m_historyReply = nullptr;
    reply->deleteLater();
    QByteArray body;
    // On failure the body stays empty, and an empty body is no JSON array, so noneListed below
    // comes out false.
    if (reply->error() == QNetworkReply::NoError && statusOf(reply) == 200
        && reply->bytesAvailable() <= MaxHistoryBytes)
        body = reply->readAll();
    const QList<UpdateRelease> releases = parseHistory(body);
    if (!releases.isEmpty()) {
        m_history = releases;
        Q_EMIT historyChanged();
        return;
    }
    // An empty list is an answer, not a failure: nothing is published yet.
    const QJsonDocument answer = QJsonDocument::fromJson(body);
    const bool noneListed = answer.isArray() && answer.array().isEmpty();
    // The message depends on whether a bundled or earlier list exists for the user to fall back
    // on.
    if (m_history.isEmpty()) {
        Q_EMIT historyFailed(noneListed ? QStringLiteral("尚未发布任何正式版本：GitHub 上还没有可回溯的版本。")
                                        : QStringLiteral("尚无已知的正式版本：随软件附带的发布记录为空，"
                                                         "暂时也无法从 GitHub 刷新版本列表。可稍后重试。"));
        return;
    }
    Q_EMIT historyFailed(noneListed ? QStringLiteral("GitHub 上暂未列出已发布的版本，保留已有发布记录。")
                                    : QStringLiteral("无法刷新版本列表，保留已有发布记录。可稍后重试。"));
}

} // namespace vn
