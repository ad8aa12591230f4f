#pragma once

#include <QtGlobal>

namespace vn {

// What one read of a page's channel may spend: the log takes events until
// `feedNanos` are spent, but `floorBytes` or `floorEvents` of them whatever
// the time; the terminal takes bytes until `terminalNanos` are spent (its own
// floor always goes).
struct ReadShare {
    qint64 feedNanos = 0;
    qint64 floorBytes = 0;
    int floorEvents = 0;
    qint64 terminalNanos = 0;
};

} // namespace vn
