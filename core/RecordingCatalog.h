#pragma once

#include "core/RecordingFormat.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace vn {

namespace platform {
class FolderFile;
class ReadOnlyFolder;
} // namespace platform

// One part of a recording as the catalog found it in the folder: the pair of
// files, the header of its .rec, and the time of its first and last records.
// A plain value.
struct RecordingPart {
    QString stem;          // the name both files share
    QString recFile;       // "<stem>.rec"
    QString logFile;       // "<stem>.log"; empty when it is missing
    qint64 recBytes = 0;
    qint64 logBytes = 0;
    qint64 modifiedMs = 0; // the later of the two files' last change
    recording::Header header;
    qint64 firstMs = -1;   // its first record's time (UTC); -1 when it holds none yet
    qint64 lastMs = -1;    // its last whole record's
    bool cutShort = false; // it ends in a line cut short (a crash, or a write under way)
    QString note;          // what was odd about it, in the user's words

    qint64 bytes() const { return recBytes + logBytes; }
    bool hasTimes() const { return firstMs >= 0; }
    // Whether the part may hold a moment in [fromMs, toMs) (-1: open ends).
    bool overlaps(qint64 fromMs, qint64 toMs) const;
    // What agents are told of it.
    QJsonObject json() const;
};

// What a look at the recording folder found. A plain value, made on any
// thread.
struct RecordingListing {
    // The most files a look takes in; a folder with more is said to be cut.
    static constexpr std::size_t MaxFiles = 20000;

    QString folder;
    // The folder could not be read (a link, another account's, the system
    // refused it); empty when it was read or is not there yet.
    QString error;
    bool missing = false;
    // In time order, a recording's parts after each other.
    std::vector<RecordingPart> parts;
    // Files that look like recordings and are not whole ones: "<name>：<why>".
    QStringList skipped;
    bool cut = false;

    // The parts of one connection (its Config::key), in time order.
    std::vector<RecordingPart> partsOf(const QString& key) const;
    // The part a file name names: its .log, its .rec or the stem they share.
    const RecordingPart* find(const QString& name) const;
};

namespace recording {

// Reads the folder: each .rec's header line and first record, its last
// record looked for backwards from the end, each read bounded, however long
// a line or large a file. Blocks on the disk: never on the window's thread.
RecordingListing listFolder(const QString& folder);
// The same for one part whose files are open.
bool readPart(const platform::ReadOnlyFolder& folder, const QString& recFile, RecordingPart& into, QString* why);

} // namespace recording

// The recording folder as the window shows it: a look runs on a pool thread,
// a newer look supersedes one still running (its result is let go), and
// `listed` says when the listing is new.
class RecordingCatalog : public QObject {
    Q_OBJECT
public:
    explicit RecordingCatalog(QObject* parent = nullptr);

    // Looks at `folder` anew.
    void look(const QString& folder);
    bool looking() const { return m_looking; }
    const RecordingListing& listing() const { return m_listing; }
    // Looks done since this catalog was made (tests wait on it).
    int looks() const { return m_looks; }

Q_SIGNALS:
    void listed();

private:
    void finish(int generation, RecordingListing listing);

    RecordingListing m_listing;
    int m_generation = 0;
    int m_looks = 0;
    bool m_looking = false;
};

} // namespace vn
