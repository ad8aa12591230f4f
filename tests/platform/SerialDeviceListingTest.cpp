/*
 * Checks SerialDeviceListing against a scratch tree laid out like the kernel's class folder of
 * terminals. names() must give the sorted serial ones, leaving out consoles: terminals with a
 * device behind them, and some virtual serial ports without one, in either layout. signature()
 * changes when a serial port comes or goes, stays the same for consoles, and is empty only when
 * the class folder is missing. The last test compares the listing with QSerialPortInfo on the real
 * machine.
 */
#include "platform/SerialDeviceListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace vn::platform;

namespace {

// A terminal in a folder laid out like the kernel's: a link to the
// terminal's own folder, which holds a `device` link when a device backs it;
// one without a device sits in the folder of virtual terminals. Older
// kernels put the terminal's folder itself in the class folder.
enum class Layout { Backed, Virtual, Folder };

// A Folder layout makes a real folder directly in class. The other layouts make the terminal's own
// folder and link class/name to it; a Backed one also gets a `device` link. For example, ttyS0
// backed gives devices/platform/serial/tty/ttyS0 holding device, with class/ttyS0 pointing at it.
void addTerminal(const QTemporaryDir& sys, const QString& name, Layout layout)
{
    QDir base(sys.path());
    if (layout == Layout::Folder) {
        QVERIFY(base.mkpath(QStringLiteral("class/") + name));
        return;
    }
    const QString own = (layout == Layout::Backed ? QStringLiteral("devices/platform/serial/tty/")
                                                  : QStringLiteral("devices/virtual/tty/"))
        + name;
    QVERIFY(base.mkpath(own));
    if (layout == Layout::Backed) {
        QVERIFY(base.mkpath(QStringLiteral("devices/platform/serial")));
        // QFile::link makes a symbolic link from the second path to the first.
        QVERIFY(QFile::link(base.filePath(QStringLiteral("devices/platform/serial")),
                            base.filePath(own + QStringLiteral("/device"))));
    }
    QVERIFY(QFile::link(base.filePath(own), base.filePath(QStringLiteral("class/") + name)));
}

// true selects the backed layout, false the virtual one.
void addTerminal(const QTemporaryDir& sys, const QString& name, bool backed)
{
    addTerminal(sys, name, backed ? Layout::Backed : Layout::Virtual);
}

// Removes only the class entry; the terminal's own folder stays, so it is the class entry that the
// listing must follow.
void removeTerminal(const QTemporaryDir& sys, const QString& name)
{
    QVERIFY(QFile::remove(QDir(sys.path()).filePath(QStringLiteral("class/") + name)));
}

} // namespace

class SerialDeviceListingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesOfTheSerialTerminals_data();
    void namesOfTheSerialTerminals();
    void aDeviceComingOrGoingChangesTheSignature();
    void noFolderGivesNoSignature();
    void everyListedPortIsNamed();
};

void SerialDeviceListingTest::namesOfTheSerialTerminals_data()
{
    QTest::addColumn<QStringList>("backed");
    QTest::addColumn<QStringList>("unbacked");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("none") << QStringList() << QStringList() << QStringList() << QStringList();
    // Consoles in either layout give no names at all.
    QTest::newRow("consoles only") << QStringList() << QStringList{"tty0", "tty1", "console", "ptmx"}
                                   << QStringList{"tty2"} << QStringList();
    // Names come back sorted: ttyACM1, ttyS0, ttyUSB0, whatever order they were made in.
    QTest::newRow("devices among consoles")
        << QStringList{"ttyUSB0", "ttyS0", "ttyACM1"} << QStringList{"tty0", "console"} << QStringList{"tty9"}
        << QStringList{"ttyACM1", "ttyS0", "ttyUSB0"};
    // Bluetooth, null-modem and gadget ports have no device behind them but
    // are serial ports all the same.
    QTest::newRow("virtual serial ports")
        << QStringList{"ttyAMA0"} << QStringList{"rfcomm0", "tnt1", "ttyp0"} << QStringList{"ttyGS0"}
        << QStringList{"rfcomm0", "tnt1", "ttyAMA0", "ttyGS0"};
}

void SerialDeviceListingTest::namesOfTheSerialTerminals()
{
    QFETCH(QStringList, backed);
    QFETCH(QStringList, unbacked);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, names);
    QTemporaryDir sys;
    // The class folder is made even for "none", so an existing empty folder still yields a
    // non-empty signature, unlike a missing one.
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("class")));
    for (const QString& name : std::as_const(backed))
        addTerminal(sys, name, true);
    for (const QString& name : std::as_const(unbacked))
        addTerminal(sys, name, false);
    for (const QString& name : std::as_const(folders))
        addTerminal(sys, name, Layout::Folder);
    // The device folder passed second is never created.
    const SerialDeviceListing listing(sys.filePath(QStringLiteral("class")), sys.filePath(QStringLiteral("dev")));
    QCOMPARE(listing.names(), names);
    QVERIFY(!listing.signature().isEmpty());
}

void SerialDeviceListingTest::aDeviceComingOrGoingChangesTheSignature()
{
    QTemporaryDir sys;
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("class")));
    addTerminal(sys, QStringLiteral("ttyS0"), true);
    addTerminal(sys, QStringLiteral("tty1"), false);
    const SerialDeviceListing listing(sys.filePath(QStringLiteral("class")), sys.filePath(QStringLiteral("dev")));
    const QByteArray first = listing.signature();
    // Reading twice with nothing changed gives the same signature.
    QCOMPARE(listing.signature(), first);

    // A console coming is no serial device.
    addTerminal(sys, QStringLiteral("tty2"), false);
    // A new console leaves the signature as it was.
    QCOMPARE(listing.signature(), first);

    addTerminal(sys, QStringLiteral("ttyUSB0"), true);
    const QByteArray plugged = listing.signature();
    QVERIFY(plugged != first);
    QCOMPARE(listing.signature(), plugged);
    QCOMPARE(listing.names(), QStringList({"ttyS0", "ttyUSB0"}));

    removeTerminal(sys, QStringLiteral("ttyUSB0"));
    const QByteArray unplugged = listing.signature();
    QVERIFY(unplugged != plugged);
    QCOMPARE(listing.names(), QStringList{"ttyS0"});

    removeTerminal(sys, QStringLiteral("ttyS0"));
    // Removing the last serial port still changes the signature, which stays non-empty because the
    // folder exists.
    QVERIFY(listing.signature() != unplugged);
    QVERIFY(!listing.signature().isEmpty());
    QCOMPARE(listing.names(), QStringList());
}

void SerialDeviceListingTest::noFolderGivesNoSignature()
{
    QTemporaryDir sys;
    // Built with only a class folder that does not exist: no signature and no names.
    const SerialDeviceListing listing(sys.filePath(QStringLiteral("missing")));
    QVERIFY(listing.signature().isEmpty());
    QCOMPARE(listing.names(), QStringList());
}

// Whatever this machine offers, each port of the full description is among
// the listing's names, so that no port can come or go unnoticed; and the
// signature stays put while nothing is plugged.
void SerialDeviceListingTest::everyListedPortIsNamed()
{
    if (!QFileInfo(SerialDeviceListing::defaultRoot()).isDir())
        QSKIP("this system has no folder of terminals");
    const SerialDeviceListing listing;
    const QByteArray before = listing.signature();
    const QStringList names = listing.names();
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        QVERIFY2(names.contains(port.portName()), qPrintable(port.portName()));
    QVERIFY(!before.isEmpty());
    // Nothing plugged during the run leaves the signature unchanged.
    QCOMPARE(listing.signature(), before);
}

// Builds main with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(SerialDeviceListingTest)
#include "SerialDeviceListingTest.moc"
