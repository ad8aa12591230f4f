#pragma once

#include "platform/SerialPortLock.h"

#include <QString>

#include <optional>
#include <vector>

namespace vn::platform {

// Why a serial port could not be opened, said so that the user knows what to
// do: who holds a busy port, which group a refused account lacks and how to
// join it (or that only an administrator can help), what a path names that is
// no port, or the system's reason in Chinese. The cause tells callers which
// advice fits (an agent gets other advice for a busy port than for a setting).
//
// Every text names the port by `shown`: the name as the user gave it, with
// whatever would not show (control and invisible characters, a NUL) written
// out by the caller. `path` is where the system is asked about it.
struct SerialPortRefusal {
    enum class Cause {
        None,         // nothing refused
        Busy,         // another program (or another connection of ours) holds it
        Permission,   // this account may not open the device
        Missing,      // no such device
        Other,        // anything else: the device or its settings
    };

    Cause cause = Cause::None;
    QString text;

    static SerialPortRefusal busy(const QString& shown, const SerialPortHolder& holder);
    // Refused by the terminal's exclusive mode (EBUSY) with no holder found:
    // left behind by a program that ended, which unplugging the device, or
    // ending the program that keeps a pty's other side open, clears. `stale`:
    // lock files of ended programs met on the way (SerialPortLock::stale),
    // named with whose they were.
    static SerialPortRefusal exclusive(const QString& path, const QString& shown,
                                       const std::vector<SerialPortLeftover>& stale = {});
    // The serial port library's own lock file for the port is a stale one
    // that this account may not remove: the library cannot open the port.
    static SerialPortRefusal libraryLeftover(const QString& shown, const SerialPortLeftover& left);
    static SerialPortRefusal missing(const QString& shown);
    // Before anything is opened: the path names no character device (a file,
    // a folder, nothing at all), or cannot be looked up. None when it does.
    static std::optional<SerialPortRefusal> notADevice(const QString& path, const QString& shown);
    // Looks at the device's owner, group and mode and at this account's
    // groups (as listed by the system and as this process has them) for the fix.
    static SerialPortRefusal permission(const QString& path, const QString& shown);
    // An open that failed with the system's error number `code`.
    static SerialPortRefusal fromSystemError(const QString& path, const QString& shown, int code,
                                             const std::vector<SerialPortLeftover>& stale = {});
    // An open that failed as the serial port library reported it: a text made
    // from an error number, or its own words; `permissionKind` is its
    // permission error, which it also gives when its own lock is taken.
    static SerialPortRefusal fromOpenError(const QString& path, const QString& shown, const QString& errorString,
                                           bool permissionKind, const std::vector<SerialPortLeftover>& stale = {});

    // A path as a shell command takes it: as it is when it holds nothing the
    // shell reads otherwise, else in single quotes.
    static QString shellWord(const QString& path);
};

} // namespace vn::platform
