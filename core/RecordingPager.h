#pragma once

#include "core/RecordingReader.h"

#include <QObject>
#include <QString>

#include <vector>

namespace vn {

// A page of a part's entries as a window shows it.
struct RecordingPage {
    QString file;
    std::vector<RecordingEntry> entries;
    qint64 focus = -1;     // the offset of the entry the page was read around, or -1
    bool atStart = false;  // nothing comes before its first entry
    bool atEnd = false;    // nor after its last, for now
    QString error;         // why nothing could be read
};

// Reads pages of a part's .log for the window, on a pool thread: from a line
// forward, back from a line, or around one (a hit shown in place). A newer
// read supersedes one still running, whose page is let go; `read` brings each
// page to the window's thread.
class RecordingPager : public QObject {
    Q_OBJECT
public:
    // The entries a page holds.
    static constexpr int PageEntries = 400;

    explicit RecordingPager(QObject* parent = nullptr);

    void from(const QString& folder, const QString& file, qint64 offset);
    void before(const QString& folder, const QString& file, qint64 offset);
    void around(const QString& folder, const QString& file, qint64 offset);
    bool reading() const { return m_reading; }

Q_SIGNALS:
    void read(const vn::RecordingPage& page);

private:
    enum class Way { From, Before, Around };
    void start(Way way, const QString& folder, const QString& file, qint64 offset);
    void finish(int generation, const RecordingPage& page);

    int m_generation = 0;
    bool m_reading = false;
};

} // namespace vn
