#pragma once

#include "platform/SerialPortUsers.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace vn {

namespace platform {
class DeviceOpenWatch;
}

// Keeps an eye out for other programs that have our serial port open too.
// Locks keep out only those that look at them: minicom takes none, and a
// program run as root opens the port despite its exclusive mode; each byte
// then goes to whichever of us reads first.
//
// Before the open, a program found with the port open refuses it, as a lock
// holder does (lookBeforeOpen). While the port is open, such a program is
// named on the channel's page (once, and again when others come), and its
// leaving is said too.
//
// The look at the system's table of open files runs on a pool thread, never
// the window's (tens of milliseconds on a busy desktop), and only when
// something says the answer may have changed: before each open; when a
// program opens or closes the device (platform::DeviceOpenWatch, the
// system's own notice); when a read came back empty (what a second reader
// causes). At most one a second, the last of a burst always looked at. A
// quiet port with nobody else on it looks at nothing. Where the system gives
// no notice for the device, the look runs on the watch's slow pulse instead
// (DeviceOpenWatch::PulseMs), shared by every such port.
class SerialReaders : public QObject {
    Q_OBJECT
public:
    static constexpr int GapMs = 1000;

    using Found = platform::SerialPortUsers::Found;

    SerialReaders(platform::DeviceOpenWatch& watch, QObject* parent = nullptr);
    ~SerialReaders() override;

    // Before the port at `device` (links followed) is opened: who else has
    // it open, handed to `then` on this thread. A look that found somebody
    // is remembered: a later attempt on the same device is answered from
    // it, without a look, until the device is opened or closed by anyone
    // (or the programs named have ended). `then` may run before this
    // returns. The device is watched from here on, so that a program that
    // opens it while the look runs is seen once the port is ours.
    void lookBeforeOpen(const QString& device, std::function<void(const Found&)> then);

    // The port was opened at `device` (links followed); `shown` names it in
    // what is said.
    // `lockFiles`: names of the port that stale files of another account
    // kept from us, where a program that ignores our hold may turn up.
    void start(const QString& device, const QString& shown, const QStringList& lockFiles = {});
    // The port was let go: a look still running is forgotten. What a look
    // before the open found is kept for the next attempt.
    void stop();
    // The channel was closed: nothing is kept, nothing watched.
    void forget();
    // A read found nothing where the system had said there were bytes.
    void suspect();

    // Looks done since the last start() (for tests, which wait on it), and
    // since this object was made, before the open too.
    int looks() const { return m_looks; }
    int allLooks() const { return m_allLooks; }

Q_SIGNALS:
    // A text for the channel's page.
    void said(const QString& text);

private:
    // Forgets the open port and any look running, keeping the watch.
    void reset();
    // One look, on a pool thread; `done` on this thread unless a stop() or
    // a newer look came first.
    void runLook(const QString& device, const QStringList& lockFiles, std::function<void(const Found&)> done);
    // False when there is no device to look at, or while a look is under
    // way: that one looks again when it ends.
    bool mayLook();
    // A look at the open port, now or once the gap since the last is over.
    void lookSoon();
    void lookNow();
    void finish(const Found& found);
    void touched(const QString& device);
    void watch(const QString& device);
    void unwatch();
    // Whether what a look before the open found still stands.
    bool remembered(const QString& device) const;

    QPointer<platform::DeviceOpenWatch> m_watch;
    QString m_watched;
    bool m_watchHeld = false;

    // The open port.
    QString m_device;
    QString m_shown;
    QStringList m_lockFiles;
    QTimer m_soon;
    QElapsedTimer m_sinceLook;
    int m_generation = 0;
    int m_looks = 0;
    int m_allLooks = 0;
    bool m_looking = false;
    bool m_again = false;
    // A look asked for because bytes went missing.
    bool m_suspicious = false;
    std::vector<qint64> m_named;
    bool m_hiddenSaid = false;

    // What the last look before an open found on m_refusedDevice, while
    // nothing opened or closed that device since.
    QString m_refusedDevice;
    std::vector<platform::SerialPortHolder> m_refusedBy;
};

} // namespace vn
