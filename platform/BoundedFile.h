#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>

namespace vn {

// Caps for files the program reads because they are simply there: other
// programs' configurations, the workspace, the SSH client's configuration.
// Real ones are a few kilobytes; a large agent configuration that keeps its
// history inline reaches a few megabytes.
inline constexpr qint64 ConfigurationFileCap = 8 * 1024 * 1024;
// Pictures: above the largest PNG the program writes itself (4096 x 4096
// RGBA that does not compress), below anything that would stall the window.
inline constexpr qint64 PictureFileCap = 80 * 1024 * 1024;

// The whole content of a file found at a path someone else may have chosen:
// only a regular file (links followed) is read, it is opened so that the
// open itself cannot wait (a FIFO or a device is refused before it is
// opened, and again after, should the name have been swapped meanwhile),
// and it is refused above a size cap, having read at most one byte more
// than the cap however the file grows.
struct BoundedRead {
    enum class Outcome {
        Read,       // `bytes` holds the whole file
        Missing,    // nothing at the path (or a folder on the way is missing)
        NotRegular, // a folder, FIFO, socket or device, or a link to one
        TooLarge,   // more bytes than the cap
        Failed,     // the system refused the open or the read
    };

    Outcome outcome = Outcome::Failed;
    QByteArray bytes;
    // Why nothing was read, in the user's words, without the path (callers
    // name the file in their own message); empty when read.
    QString error;

    bool ok() const { return outcome == Outcome::Read; }
};

// Where a read departs from the above. A lock file in a folder every account
// may write is read without following a link someone planted there, and the
// system's own tables, whose length nobody chooses, are read as far as the cap
// rather than refused.
enum class BoundedReadOption {
    NoFollow = 0x1, // a link at the path is not followed: it is NotRegular
    CutAtCap = 0x2, // a longer file is read up to the cap (the rest is left)
};
Q_DECLARE_FLAGS(BoundedReadOptions, BoundedReadOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(BoundedReadOptions)

BoundedRead readBounded(const QString& path, qint64 cap, BoundedReadOptions options = {});

} // namespace vn
