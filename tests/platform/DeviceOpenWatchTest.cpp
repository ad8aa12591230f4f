// The system's notice of a device node being opened or closed, on socat pty
// pairs: every open and close is told, reads and writes are not, a node that
// goes away and one without notice are told of on the pulse.

#include "platform/DeviceOpenWatch.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using vn::platform::DeviceOpenWatch;

namespace {

QString deviceOf(const QString& link)
{
    return QFileInfo(link).canonicalFilePath();
}

int openDevice(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// What a descriptor has given so far: each look reads what it holds now.
struct Gathered {
    int fd = -1;
    QByteArray bytes;
    const QByteArray& look()
    {
        char buffer[64];
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length > 0)
            bytes.append(buffer, int(length));
        return bytes;
    }
};

// The devices told since the spy began, in order.
QStringList told(const QSignalSpy& spy)
{
    QStringList devices;
    for (const QList<QVariant>& call : spy)
        devices.append(call.at(0).toString());
    return devices;
}

} // namespace

class DeviceOpenWatchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An open and a close, by any name of the node, are told; reads and
    // writes on it are not. What a second device is told of marks the
    // point where anything the first could have been told has arrived.
    void opensAndClosesAreToldNotTraffic()
    {
        vn::test::SocatPair pair;
        QVERIFY(pair.start());
        vn::test::SocatPair marker;
        QVERIFY(marker.start());
        const QString device = deviceOf(pair.portA());
        const QString other = deviceOf(marker.portA());
        DeviceOpenWatch watch;
        QSignalSpy spy(&watch, &DeviceOpenWatch::touched);
        watch.add(device);
        watch.add(other);
        QVERIFY(watch.watching(device));
        QVERIFY(!watch.pulsing());

        // By the link socat made, a name the watch was not given.
        const int fd = openDevice(pair.portA());
        QVERIFY(fd >= 0);
        QTRY_COMPARE(told(spy), QStringList{device});
        spy.clear();

        // The far end's open is another node's.
        const int far = openDevice(pair.portB());
        QVERIFY(far >= 0);
        QCOMPARE(::write(far, "to the watched side\n", 20), 20);
        Gathered near{fd, {}};
        QTRY_COMPARE(near.look(), QByteArray("to the watched side\n"));
        QCOMPARE(::write(fd, "back\n", 5), 5);
        Gathered back{far, {}};
        QTRY_COMPARE(back.look(), QByteArray("back\n"));
        ::close(openDevice(other));
        QTRY_VERIFY(told(spy).contains(other));
        QCOMPARE(told(spy).count(device), 0);
        spy.clear();

        ::close(fd);
        QTRY_COMPARE(told(spy), QStringList{device});
        spy.clear();

        // Once removed, nothing more of it.
        watch.remove(device);
        QVERIFY(!watch.watching(device));
        ::close(openDevice(device));
        ::close(openDevice(other));
        QTRY_VERIFY(told(spy).contains(other));
        QCOMPARE(told(spy).count(device), 0);
        ::close(far);
    }

    // Two names of one node share the system's watch: each is told, and the
    // one left after the other is removed still is.
    void twoNamesOfOneNode()
    {
        vn::test::SocatPair pair;
        QVERIFY(pair.start());
        const QString device = deviceOf(pair.portA());
        DeviceOpenWatch watch;
        QSignalSpy spy(&watch, &DeviceOpenWatch::touched);
        watch.add(device);
        watch.add(pair.portA());
        ::close(openDevice(device));
        QTRY_VERIFY(told(spy).contains(device) && told(spy).contains(pair.portA()));
        watch.remove(device);
        spy.clear();
        ::close(openDevice(device));
        QTRY_COMPARE(told(spy), QStringList{pair.portA()});
        QVERIFY(watch.watching(pair.portA()));
    }

    // A device that goes away is told, and from then on is told of on the
    // slow pulse, as one the system gives no notice for; the pulse runs
    // only while there is such a device.
    void withoutNoticeThePulse()
    {
        vn::test::SocatPair pair;
        QVERIFY(pair.start());
        const QString device = deviceOf(pair.portA());
        DeviceOpenWatch watch;
        QSignalSpy spy(&watch, &DeviceOpenWatch::touched);
        watch.add(device);
        QVERIFY(!watch.pulsing());
        pair.stop();
        QTRY_VERIFY(told(spy).contains(device));
        QTRY_VERIFY(!watch.watching(device));
        QVERIFY(watch.pulsing());
        watch.remove(device);
        QVERIFY(!watch.pulsing());

        const QString missing = QStringLiteral("/dev/vn-no-such-device");
        watch.add(missing);
        QVERIFY(!watch.watching(missing));
        QVERIFY(watch.pulsing());
        watch.add(missing);
        watch.remove(missing);
        QVERIFY(watch.pulsing());   // asked for twice, removed once
        watch.remove(missing);
        QVERIFY(!watch.pulsing());
    }
};

QTEST_GUILESS_MAIN(DeviceOpenWatchTest)
#include "DeviceOpenWatchTest.moc"
