#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vn::test {

// A terminal program (minicom, picocom) run as a user runs it, in a pseudo
// terminal of its own that a small launcher made for it, under the account
// that runs the test. The launcher says the program's process number first,
// keeps what it draws, and when its own input closes ends the program
// (SIGTERM, as closing its window would) and says how it ended.
class TerminalProgram {
public:
    // Empty when `program` can run here; otherwise why not, for a skip.
    static QString unavailable(const QString& program);

    TerminalProgram() = default;
    ~TerminalProgram();
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    // Starts `program` with `arguments`; false when it did not start.
    bool start(const QString& program, const QStringList& arguments);

    qint64 pid() const { return programPid; }
    // These only look: wait on them with QTRY_*.
    // Whether the program has the device at `path` (links followed) open.
    bool hasOpen(const QString& path) const;
    // Whether it has ended, with the code it ended with.
    bool ended();
    int exitCode() const { return code; }
    // What it drew (escape sequences and all) and what the launcher said.
    QString said() const;

    // Ends it, if it still runs, and waits for its end; kills the launcher
    // by its PID if that does not end.
    void stop();

private:
    void read();

    std::unique_ptr<QProcess> process;
    QByteArray output;
    qint64 programPid = 0;
    int code = -1;
};

} // namespace vn::test
