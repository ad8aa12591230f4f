#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vn::platform {

// A cheap listing of the serial devices the system offers, to tell whether
// the full port description could have changed: describing the ports asks the
// device manager about every terminal and takes tens of milliseconds, while
// this looks at a few directory entries.
class SerialDeviceListing {
public:
    // The kernel's folder of terminals where the system has one
    // ("/sys/class/tty" on Linux), else empty.
    static QString defaultRoot();

    // `root` holds one entry per terminal; `devices` the device nodes and
    // `deviceData` the device manager's record of each, which fill in what a
    // port says of itself once they are written.
    explicit SerialDeviceListing(const QString& root = defaultRoot(),
                                 const QString& devices = QStringLiteral("/dev"),
                                 const QString& deviceData = QStringLiteral("/run/udev/data"));

    // The terminals that stand for a serial device, sorted: those backed by a
    // device, and the virtual kinds the port list shows too (Bluetooth
    // rfcomm, tty0tty null modems, USB gadget ports).
    QStringList names() const;

    // Changes whenever the names do, when a device comes back under the same
    // name, and when the device manager finishes describing one. Empty where
    // the system has no such listing: then every poll counts as a change.
    QByteArray signature() const;

private:
    QString root;
    QString devices;
    QString deviceData;
};

} // namespace vn::platform
