#pragma once

#include <QString>

namespace vn::platform {

// Another name for a serial device, in a folder only this account can enter,
// for the serial port library to open the device by.
//
// The library takes a lock file of its own before it opens a port, named
// after the path it is given, in the system's lock folder, and gives up when
// a file of that name stands there that it cannot remove: another account's
// leftover in that sticky folder (a crash of a program run with sudo) would
// keep this account from the port until the next boot. Under this name its
// file is one that only this account ever uses; other programs are kept out
// by SerialPortLock, under every name they use, by its flock and by the
// terminal's exclusive mode.
//
// Needed only while the port is being opened: the link goes with the object.
class SerialPortAlias {
public:
    // Makes the link to `device` (the device node itself, links followed).
    // When no private folder can be had, path() is empty and the caller opens
    // the device by its own name.
    explicit SerialPortAlias(const QString& device);
    ~SerialPortAlias();
    SerialPortAlias(const SerialPortAlias&) = delete;
    SerialPortAlias& operator=(const SerialPortAlias&) = delete;

    QString path() const { return link; }

    // The link's name for `device` ("Varnelle-serial-pts_4"), the same in
    // every account's folder.
    static QString nameFor(const QString& device);

private:
    QString link;
};

} // namespace vn::platform
