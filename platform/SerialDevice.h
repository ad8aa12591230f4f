#pragma once

#include <QString>

namespace vn::platform {

// What the system knows about a serial device node, beyond Qt's port list.
class SerialDevice {
public:
    // The path a port name is opened at: absolute paths as written (case
    // kept), bare names under /dev.
    static QString path(const QString& port);

    // The node behind the port (symlinks followed) exists and is a character
    // device; ptys and symlinked paths count although Qt does not list them.
    static bool exists(const QString& port);

    // What the port's path names, links followed: a refusal says what it is
    // when it is no device ("/etc/passwd" exists, it is only no port).
    // `Unreachable` is a path the system would not look up (a NUL in it, a
    // folder on the way this account may not enter, a loop of links), with
    // the system's error number in `code`.
    enum class Node { Missing, CharacterDevice, File, Folder, BlockDevice, Pipe, Socket, Unreachable };
    static Node node(const QString& port, int* code = nullptr);

    // Whether the open port answers the modem-line ioctls. A pty (or any
    // driver that answers ENOTTY/EINVAL) has no DTR or RTS to set.
    static bool hasModemLines(int descriptor);

    // The open port is the slave side of a pseudo terminal: it has a rate
    // and a character size but no line that could carry parity or stop bits,
    // and the driver refuses those settings.
    static bool isPseudoTerminal(int descriptor);

    // Why an open port stopped working, in the user's words, looked at when
    // the port library reports a read or write failure. Its report is not
    // enough: after a read that returned nothing it words whatever error
    // number an earlier call left behind. So the device node and the line
    // are looked at first; `reportedCode` (0 when unknown) counts only where
    // a read or write can really give it.
    static QString whyLost(const QString& port, int descriptor, int reportedCode);

    // A read that the port library reports as failed is only a read that
    // came too late: the system said there were bytes, and by the time we
    // read they were gone, with the port still there and the line up. That
    // is what a second program reading the same port causes; the port is
    // not lost. Judged as whyLost() judges, on what the system says now.
    static bool readTakenElsewhere(const QString& port, int descriptor, int reportedCode);
};

} // namespace vn::platform
