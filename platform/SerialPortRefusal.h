#pragma once

#include "platform/SerialPortLock.h"

#include <QString>

namespace vn::platform {

// Why a serial port could not be opened, said so that the user knows what to
// do: who holds a busy port, which group a refused account lacks and how to
// join it, or the system's reason in Chinese. The cause tells callers which
// advice fits (an agent gets other advice for a busy port than for a setting).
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

    // `port` is the name as the user gave it, shown in every text.
    static SerialPortRefusal busy(const QString& port, const SerialPortHolder& holder);
    static SerialPortRefusal missing(const QString& port);
    // Looks at the device's group and mode and at this account's groups (as
    // listed by the system and as this process has them) for the fix.
    static SerialPortRefusal permission(const QString& port);
    // An open that failed with the system's error number `code`.
    static SerialPortRefusal fromSystemError(const QString& port, int code);
    // An open that failed as the serial port library reported it: a text made
    // from an error number, or its own words; `permissionKind` is its
    // permission error, which it also gives when its own lock is taken.
    static SerialPortRefusal fromOpenError(const QString& port, const QString& errorString, bool permissionKind);
};

} // namespace vn::platform
