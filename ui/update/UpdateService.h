#pragma once

#include "ui/update/UpdateRelease.h"

#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vn {

class WholeFile;

// Finds newer releases (the maker's feed first, the release-hosting service's REST
// interface when the feed fails or is invalid), keeps the three newest releases for
// roll-back (seeded from the releases this project has published: the release record
// scripts/releases.json, built in as ":/releases/releases.json"), and downloads an
// installer into a private folder, streamed to disk with its size and SHA-256 checked
// on the way. The folder keeps only the package that is to be handed over. One check,
// one list query and one download at a time; every outcome is a signal.
class UpdateService : public QObject {
    Q_OBJECT

public:
    // Limits on what a server may send; a reply is aborted as soon as it exceeds one.
    static constexpr qint64 MaxCheckBytes = 1048576;
    static constexpr qint64 MaxHistoryBytes = 2097152;
    static constexpr qint64 MaxInstallerBytes = 314572800;
    static constexpr qsizetype MaxNotesLength = 131072;

    // Either may be null; without a manager the service uses its own.
    explicit UpdateService(QObject* parent = nullptr, QNetworkAccessManager* manager = nullptr);
    ~UpdateService() override;

    void check();
    // What the timers of the root window call: once per service, the packages of
    // releases not newer than the running one leave the download folder (they are
    // installed, or were passed over); then a check, unless automatic checks are off.
    void checkAutomatically();
    // The user's "自动检查更新" (the workspace's "auto_check_updates"); on by default.
    void setAutomaticChecks(bool on) { m_automaticChecks = on; }
    bool automaticChecks() const { return m_automaticChecks; }
    // Whether "installation.json" beside the program (in `programFolder`; empty: the
    // program's own folder) says this copy is updated another way ("update_checks":
    // false, written by whoever installed it): then no check starts by itself,
    // whatever the user's setting.
    static bool installationDisablesChecks(const QString& programFolder = QString());
    void checkHistory();
    void download();
    bool downloadRelease(const UpdateRelease& release);
    void cancelDownload();

    bool isChecking() const { return !m_checkReply.isNull(); }
    bool isRefreshingHistory() const { return !m_historyReply.isNull(); }
    bool isDownloading() const { return !m_downloadReply.isNull(); }

    const std::optional<UpdateRelease>& available() const { return m_available; }
    const QList<UpdateRelease>& history() const { return m_history; }
    QString downloadedPath() const { return m_downloadedPath; }
    qint64 received() const { return m_received; }

    // The verified package, checked again (size and SHA-256) right now and left to
    // its owner alone; empty, with downloadFailed, when it no longer matches its
    // release. Call this, not downloadedPath(), just before handing it over.
    QString installerToStart();

    // The private folder installers are downloaded into (in the user's cache).
    static QString downloadFolder();

    // The version releases are compared with: the application's, else the build's.
    static QString runningVersion();
    // Versions as releases give them: exactly three dot-separated decimal numbers.
    static bool isVersion(const QString& text);
    // Whether `version` is a version greater than `than` (false when either is none).
    static bool isNewer(const QString& version, const QString& than);

    static std::optional<UpdateRelease> parseMirrorManifest(const QByteArray& json,
                                                            const QString& version);
    static std::optional<UpdateRelease> parseRelease(const QByteArray& json, const QString& version);
    static QList<UpdateRelease> parseHistory(const QByteArray& json);
    // The release record: a JSON array of {"version", "published_at", "notes", "size",
    // "sha256"}, one element per published release; each passes the rules of a
    // release of the REST interface, with its package on the web host's download path.
    static QList<UpdateRelease> parseReleaseRecord(const QByteArray& json);
    // The release record built into the program: empty until a release is recorded.
    static QList<UpdateRelease> bundledHistory();

Q_SIGNALS:
    void historyChanged();
    // The refresh brought no release to list, the history stays as it was:
    // why, in the user's words (a failure, or a list with none published).
    void historyFailed(const QString& message);
    void updateAvailable(const QString& version);
    void downloadProgress(qint64 received, qint64 total);
    void downloadReady(const QString& installerPath);
    void downloadFailed(const QString& message);

private:
    void startCheck(bool feed);
    void finishCheck(QNetworkReply* reply, bool feed);
    void finishHistory(QNetworkReply* reply);
    void receiveChunk(QNetworkReply* reply);
    void finishDownload(QNetworkReply* reply);
    void adopt(const UpdateRelease& release);
    // Removes the packages in the download folder other than `keep`; with
    // `notNewerOnly`, only those of releases not newer than the running one.
    void removeDownloads(const QString& keep, bool notNewerOnly) const;

    QNetworkAccessManager* m_ownManager;
    QNetworkAccessManager* m_manager;
    QPointer<QNetworkReply> m_checkReply;
    QPointer<QNetworkReply> m_historyReply;
    QList<UpdateRelease> m_history;
    QPointer<QNetworkReply> m_downloadReply;
    std::optional<UpdateRelease> m_available;
    std::unique_ptr<WholeFile> m_saveFile;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    bool m_overflowed = false;
    QString m_downloadedPath;
    bool m_automaticChecks = true;
    bool m_sweptInstalled = false;
};

} // namespace vn
