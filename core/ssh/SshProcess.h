#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace vn {

// Runs one external program (in practice the OpenSSH client) in a pseudo
// terminal of its own, so that it prints prompts, colours and cursor movement
// as in a terminal window. A reader thread turns the terminal's output into
// `output` signals on the owner's thread; a writer thread feeds queued
// keyboard bytes in; the end of the program, as the system tells it on the
// owner's loop, is reported with its exit code after all of its output. While
// nothing arrives and nothing is typed, none of them wakes: the reader sleeps
// in poll(2) until output, the program's end or its stop, the writer until
// given input. Only where the system cannot tell of a program's end
// (PtyProcess::exitDescriptor) does a timer look for it, every ExitLookMs.
class SshProcess : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxQueuedBytes = 1048576;      // pending keyboard input
    // Output not yet taken by the owner. Everything posted is delivered in
    // one turn of the owner's loop, so this bounds that turn; beyond it the
    // reader waits and the terminal holds the remote side back.
    static constexpr qint64 MaxUndeliveredBytes = 262144;
    static constexpr int ChunkSize = 16384;
    // Where the program's end must be looked for: how often the owner looks
    // and the reader wakes to hear that it ended.
    static constexpr int ExitLookMs = 20;
    static constexpr int ReaderLookMs = 50;
    // After the end: the reader reads on until the terminal is this long quiet.
    static constexpr int DrainQuietMs = 100;

    explicit SshProcess(QObject* parent = nullptr);
    ~SshProcess() override;

    // Columns 2..500, rows 1..200.
    static QSize clampSize(QSize size);

    bool start(const QString& program, const QStringList& arguments, QSize size,
               QProcessEnvironment environment);
    // The size of data when queued; -1 when refused (not running, stopping,
    // the queue would pass 1 MiB, or the terminal no longer takes input).
    qint64 write(const QByteArray& data);
    void resize(QSize size);
    // Ends everything; emits nothing. Safe at any time and repeatedly.
    void stop();
    QString errorString() const;
    // The program's process while it runs (0 when none).
    qint64 processId() const;

Q_SIGNALS:
    void output(const QByteArray& bytes);
    void finished(int exitCode);

private:
    void checkExit();
    void deliver(const QByteArray& bytes);
    void drained(quint64 generation);

    struct Impl;
    std::unique_ptr<Impl> d;
    // Only where the system gives no process descriptor.
    QTimer exitTimer{this};
};

} // namespace vn
