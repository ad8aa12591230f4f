#pragma once

#include "platform/SerialPortLock.h"

#include <QString>

#include <vector>

namespace vn::platform {

// Which other processes have a serial device open, from the system's table
// of open files (/proc/<pid>/fd): what no lock tells, such as a program that
// opened the port anyway (root ignores the terminal's exclusive mode) and now
// reads bytes meant for us.
//
// A pseudo terminal's other side is left out: the program that made the pair
// (socat, a terminal emulator) keeps this side open too without reading it,
// and it is named apart, as what keeps a pty alive.
//
// Reading the table costs a system call per open file of every process (tens
// of milliseconds on a busy desktop): call it from a worker thread, never
// from the window's.
class SerialPortUsers {
public:
    struct Found {
        // Other processes with the device open, this one left out, by
        // process number.
        std::vector<SerialPortHolder> users;
        // For a pty: a process holding its other side (the master).
        std::vector<SerialPortHolder> otherSide;
        // Some processes' open files could not be looked at (another
        // account's, unless this one is root): a user may hide among them.
        bool hidden = false;
    };

    // Looks at every process once; `device` is the port's path (links
    // followed). Only a terminal is anybody's serial port: for any other
    // device (/dev/null, which half the system holds open) nobody is found. A live process that a file of `lockFiles` names counts as a
    // user too: another account's program whose open files this one may not
    // see, that took a name of the port this one had to leave to a stale
    // file it could not remove.
    static Found scan(const QString& device, const QStringList& lockFiles = {});

    // Whether programs with `device` open are worth looking for before it is
    // opened: a terminal (see scan()) that this account may open. Any other
    // fails to open on its own, and what it says then is the better answer.
    static bool worthLooking(const QString& device);

    // The pty number of a device node (/dev/pts/<n>), or -1 for any other.
    static int ptyIndex(const QString& device);
};

} // namespace vn::platform
