#pragma once

// An X server of a benchmark's own, for runs of the real program on a display
// rather than offscreen: started on the first free display number, stopped by
// its PID when it goes.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

namespace vn::bench {

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts it with `folder` as its working folder; false when none could be had.
    bool start(const QString& folder)
    {
        for (int number = 90 + int(QCoreApplication::applicationPid() % 50); number < 400; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_server.setProgram(QStringLiteral("Xvfb"));
            m_server.setArguments({QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                                   QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            m_server.setWorkingDirectory(folder);
            m_server.start();
            if (!m_server.waitForStarted(5000))
                return false;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            for (int wait = 0; wait < 200 && !QFile::exists(socket); ++wait)
                QThread::msleep(10);
            if (m_server.state() == QProcess::Running && QFile::exists(socket)) {
                name = QStringLiteral(":%1").arg(number);
                return true;
            }
            m_server.kill();
            m_server.waitForFinished();
        }
        return false;
    }

    ~XvfbDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(3000)) {
                m_server.kill();
                m_server.waitForFinished();
            }
        }
    }

    // ":N" once started, empty before.
    QString name;

private:
    QProcess m_server;
};

} // namespace vn::bench
