/*
 * Helpers the tests share: seeded bytes, whole-file reads and writes, odd things put where a file
 * is expected, free loopback ports, and a socat pair of pseudo terminals. SocatPair owns a
 * temporary folder that names its two links, and the socat process that makes them. start()
 * replaces any socat still running, and stop() kills it and removes the links it leaves.
 */
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace vn::test {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray out(size, Qt::Uninitialized);
    // bounded(256) gives 0 to 255, so every byte value can occur, and the same seed yields the
    // same sequence.
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(generator.bounded(256));
    return out;
}

bool writeBytes(const QString& path, const QByteArray& data)
{
    // mkpath makes the parent folders. Its result is not checked, because a folder that could not
    // be made shows up as a failed open.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}


bool placeInTheWay(const QString& thing, const QString& path, qint64 largeSize)
{
    const QByteArray native = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (thing == QLatin1String("fifo"))
        return ::mkfifo(native.constData(), 0600) == 0;
    if (thing == QLatin1String("zero"))
        return ::symlink("/dev/zero", native.constData()) == 0;
    if (thing == QLatin1String("folder"))
        return QDir().mkdir(path);
    QFile file(path);
    // Any other word lands here: resize grows the empty file to largeSize without writing data, so
    // it can be sparse.
    return file.open(QIODevice::WriteOnly) && file.resize(largeSize);
}

quint16 freeTcpPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. The server closes on return, so the port is free
    // again, though another program may take it before the test does. 0 means no port was found.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return 0;
    return socket.localPort();
}

SocatPair::SocatPair()
{
    // Serial programs name their lock files after a port's base name, in one
    // folder for the whole machine: pairs of tests that run side by side
    // must not share one.
    const QString unique = QFileInfo(m_dir.path()).fileName().right(6);
    // Both links share the last six characters of the temporary folder's name: for a folder ending
    // in abc123 they are ttyA-abc123 and ttyB-abc123.
    m_a = m_dir.filePath(QStringLiteral("ttyA-") + unique);
    m_b = m_dir.filePath(QStringLiteral("ttyB-") + unique);
}

SocatPair::~SocatPair()
{
    stop();
}

bool SocatPair::start()
{
    // A second start() first ends the socat still running, so only one process makes links at
    // these paths.
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("socat"));
    // Each side is a raw pty with echo off, so bytes pass through unchanged, and socat places a
    // link to it at the given path.
    m_process->setArguments({QStringLiteral("pty,raw,echo=0,link=%1").arg(m_a),
                             QStringLiteral("pty,raw,echo=0,link=%1").arg(m_b)});
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start();
    if (!m_process->waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(10000);
    // Polls every 5 ms for up to 10 s. A socat that stops before both links exist means start()
    // failed.
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(m_a) && QFileInfo::exists(m_b))
            return true;
        if (m_process->state() != QProcess::Running)
            return false;
        QTest::qWait(5);
    }
    return false;
}

void SocatPair::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    // socat removes its links on a clean exit only; a killed one leaves them behind.
    QFile::remove(m_a);
    QFile::remove(m_b);
}

bool SocatPair::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

} // namespace vn::test
