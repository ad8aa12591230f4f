#pragma once

#include "platform/SerialPortUsers.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

namespace vn {

// Keeps an eye out for other programs that have our open serial port open
// too. Locks keep out only those that look at them: a program run as root
// opens the port despite its exclusive mode, and then each byte goes to
// whichever of us reads first. Such a program is named on the channel's page
// (once, and again when others come), and its leaving is said too.
//
// The look at the system's table of open files runs on a pool thread, never
// the window's: right after the open, when a read came back empty (what a
// second reader causes), at most once a second, and every few seconds while
// the port stays open.
class SerialReaders : public QObject {
    Q_OBJECT
public:
    static constexpr int EveryMs = 5000;
    static constexpr int SuspicionGapMs = 1000;

    explicit SerialReaders(QObject* parent = nullptr);

    // The port was opened at `device` (links followed); `shown` names it in
    // what is said.
    // `lockFiles`: names of the port that stale files of another account
    // kept from us, where a program that ignores our hold may turn up.
    void start(const QString& device, const QString& shown, const QStringList& lockFiles = {});
    // The port was let go: a look still running is forgotten.
    void stop();
    // A read found nothing where the system had said there were bytes.
    void suspect();

    // Looks done since start() (for tests, which wait on it).
    int looks() const { return m_looks; }

Q_SIGNALS:
    // A text for the channel's page.
    void said(const QString& text);

private:
    void look();
    void finish(int generation, const platform::SerialPortUsers::Found& found);

    QTimer m_every;
    QElapsedTimer m_sinceLook;
    QString m_device;
    QString m_shown;
    QStringList m_lockFiles;
    int m_generation = 0;
    int m_looks = 0;
    bool m_looking = false;
    bool m_again = false;
    // A look asked for because bytes went missing.
    bool m_suspicious = false;
    std::vector<qint64> m_named;
    bool m_hiddenSaid = false;
};

} // namespace vn
