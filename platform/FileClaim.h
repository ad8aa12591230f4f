#pragma once

#include <QByteArray>
#include <QString>

namespace vn::platform {

// A claim on a lock file that only one process holds at a time: an exclusive
// flock on the open file. The system lets go of it when the holder ends,
// however it ends (a crash or a kill included), so a claim is never left
// behind; the file itself stays, as removing it could let two processes
// hold two files under one name. While it holds the claim, the holder may
// leave a short note in the file for the others (who it is), which they read
// with readClaimNote().
class FileClaim {
public:
    enum class Outcome {
        Held,   // this object holds the claim now
        Taken,  // another open file holds it
        Failed, // the file could not be opened or locked; error() says why
    };

    explicit FileClaim(const QString& path);
    ~FileClaim();
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // Tries once, without waiting. The file is made (mode 0600) when missing;
    // only a regular file is taken: a link at the path is not followed, and
    // a FIFO or a device is refused without waiting on it.
    Outcome claim();
    bool held() const { return m_fd >= 0; }
    // The error number of the last failed claim.
    int error() const { return m_error; }
    const QString& path() const { return m_path; }

    // Replaces what the file says; only while held. False when it could not
    // be written whole.
    bool note(const QByteArray& text);

private:
    QString m_path;
    int m_fd = -1;
    int m_error = 0;
};

// What the holder of the claim at `path` wrote, at most `cap` bytes; empty
// when nothing can be read. The holder may be writing it just then: a reader
// takes a note that does not parse as not written yet.
QByteArray readClaimNote(const QString& path, qint64 cap);

} // namespace vn::platform
