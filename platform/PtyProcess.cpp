/*
 * Runs a program on a new pseudo-terminal, and lets one thread read, write and resize it while
 * another can wake it. start builds argv and envp before fork, opens the master and slave, and
 * forks. The child makes the slave its controlling terminal and execs, sending errno through a
 * close-on-exec pipe if exec fails. The parent keeps a non-blocking master, a self-pipe that wake
 * fills to break a blocked read or write, and, where the kernel gives one, a pidfd that shows the
 * child has ended. exitCode reaps once and keeps the code; start and the destructor both call
 * terminate and release first, so one object can be started again.
 */
#include "platform/PtyProcess.h"

#include "platform/SystemErrorText.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace vn {

namespace {

// Setting the number to -1 makes a second call harmless, which lets release run after error paths
// have closed some descriptors already.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A NULL-terminated vector of C strings that owns its storage, built before
// fork so that the child only has to call async-signal-safe functions.
class CStringVector {
public:
    explicit CStringVector(const QStringList& items)
    {
        m_storage.reserve(items.size());
        for (const QString& item : items)
            m_storage.push_back(item.toLocal8Bit());
        // Pointers are gathered only once every string is stored, so they point into the final
        // elements.
        for (QByteArray& item : m_storage)
            m_pointers.push_back(item.data());
        m_pointers.push_back(nullptr);
    }
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char*> m_pointers;
};

// Shell-style code: a normal exit gives its status, and a signal gives 128 plus its number
// (SIGKILL, 9, gives 137). Anything else gives -1.
int codeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// A descriptor that polls readable once the process has ended, or -1 where
// the kernel (before 5.3) or a sandbox's filter gives none. The child is not
// reaped before this is asked, so the number cannot name another process.
int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? int(fd) : -1;
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

winsize windowSize(QSize size)
{
    winsize ws{};
    // Negative sizes clamp to 0 before narrowing.
    ws.ws_col = static_cast<unsigned short>(qMax(0, size.width()));
    ws.ws_row = static_cast<unsigned short>(qMax(0, size.height()));
    return ws;
}

} // namespace

struct PtyProcess::Impl {
    QString error;
    int master = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int processFd = -1; // polls readable once the child has ended; -1 without
    pid_t pid = 0;
    // Once the child is reaped, its pid must not be waited on or signalled again; `code` then
    // holds the cached result.
    bool reaped = false;
    int code = 0;

    QString failWith(const QString& text)
    {
        error = text;
        return error;
    }
};

PtyProcess::PtyProcess()
    : d(std::make_unique<Impl>())
{
}

PtyProcess::~PtyProcess()
{
    // The child gets 200 ms after SIGTERM before SIGKILL.
    terminate(200);
    release();
}

QString PtyProcess::errorString() const
{
    return d->error;
}

bool PtyProcess::isOpen() const
{
    return d->master >= 0;
}

qint64 PtyProcess::processId() const
{
    return d->pid;
}

bool PtyProcess::start(const QString& program, const QStringList& arguments, QSize size,
                       const QProcessEnvironment& environment)
{
    terminate(200);
    release();
    d->error.clear();

    const QString located = QStandardPaths::findExecutable(program);
    // A name not found on PATH goes to execve as given; should that fail, the error comes back
    // through the report pipe.
    const QByteArray path = (located.isEmpty() ? program : located).toLocal8Bit();
    CStringVector argv(QStringList{program} + arguments);
    CStringVector envp(environment.toStringList());

    int wake[2];
    // Non-blocking so that wake never blocks on a full pipe; close-on-exec so the child does not
    // inherit it.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        d->failWith(QStringLiteral("无法创建 SSH 终端管道"));
        return false;
    }
    d->wakeRead = wake[0];
    d->wakeWrite = wake[1];

    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slaveName[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        closeFd(master);
        release();
        d->failWith(QStringLiteral("无法创建系统伪终端"));
        return false;
    }
    // The size is set before the fork, so the program sees it from its first query.
    const winsize ws = windowSize(size);
    ::ioctl(master, TIOCSWINSZ, &ws);
    int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (slave < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        closeFd(slave);
        closeFd(master);
        release();
        d->failWith(QStringLiteral("无法创建 SSH 终端管道"));
        return false;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        // Ignored signals and the signal mask survive execve, so each is reset to default here.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.constData(), argv.data(), envp.data());
        const int failure = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // errno is saved before the closes below can change it.
    const int forkError = errno;
    // The parent's slave copy is closed so that reading the master ends once the child side
    // closes. report[1] is closed so that the read below sees end of file after a successful exec.
    closeFd(slave);
    closeFd(report[1]);
    if (pid < 0) {
        closeFd(report[0]);
        closeFd(master);
        release();
        d->failWith(QStringLiteral("无法启动 SSH 终端：") + systemErrorText(forkError));
        return false;
    }

    // The report pipe closes on a successful exec; otherwise it carries errno.
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    closeFd(report[0]);
    // A whole int means exec failed; the child is reaped so it leaves no zombie.
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        closeFd(master);
        release();
        d->failWith(QStringLiteral("无法启动 SSH 终端：") + systemErrorText(execError));
        return false;
    }

    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    d->master = master;
    d->pid = pid;
    // Opened while the child is still unreaped, so the pid still names it.
    d->processFd = openProcessDescriptor(pid);
    d->reaped = false;
    d->code = 0;
    return true;
}

PtyProcess::Result PtyProcess::read(char* buffer, qint64 size, int timeoutMs, bool untilExit)
{
    const bool watchExit = untilExit && d->processFd >= 0;
    for (;;) {
        pollfd fds[3] = {{d->master, POLLIN, 0}, {d->wakeRead, POLLIN, 0}, {d->processFd, POLLIN, 0}};
        // The pidfd is watched only when asked and available. A timeout of -1 waits without limit.
        const int ready = ::poll(fds, watchExit ? 3 : 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {Io::Failed, 0};
        }
        if (ready == 0)
            return {Io::TimedOut, 0};
        // A wake wins over data. Without readable data the wake-up came from the pidfd alone.
        if (fds[1].revents != 0)
            return {Io::Woken, 0};
        // What the child drew before it ended comes first.
        if (fds[0].revents == 0)
            return {Io::Exited, 0};
        const ssize_t n = ::read(d->master, buffer, static_cast<size_t>(size));
        if (n > 0)
            return {Io::Done, n};
        if (n == 0 || errno == EIO)
            return {Io::End, 0}; // Linux reports a closed other end as EIO once drained
        // poll can report the master ready with nothing left to read; the loop polls again.
        if (errno == EAGAIN || errno == EINTR)
            continue;
        return {Io::Failed, 0};
    }
}

PtyProcess::Result PtyProcess::write(const char* data, qint64 size)
{
    for (;;) {
        // May take fewer bytes than `size`; the count is returned for the caller to continue from.
        const ssize_t n = ::write(d->master, data, static_cast<size_t>(size));
        if (n >= 0)
            return {Io::Done, n};
        if (errno == EIO)
            return {Io::End, 0};
        if (errno != EAGAIN && errno != EINTR)
            return {Io::Failed, 0};
        // Waits for room on the master or a wake, with no timeout.
        pollfd fds[2] = {{d->master, POLLOUT, 0}, {d->wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return {Io::Failed, 0};
        if (fds[1].revents != 0)
            return {Io::Woken, 0};
    }
}

void PtyProcess::wake()
{
    if (d->wakeWrite >= 0) {
        const char byte = 1;
        // A full pipe refuses the byte, which is harmless since the pipe is then readable anyway.
        [[maybe_unused]] const ssize_t written = ::write(d->wakeWrite, &byte, 1);
    }
}

void PtyProcess::resize(QSize size)
{
    if (d->master < 0)
        return;
    const winsize ws = windowSize(size);
    ::ioctl(d->master, TIOCSWINSZ, &ws);
}

int PtyProcess::exitDescriptor() const
{
    return d->processFd;
}

std::optional<int> PtyProcess::exitCode()
{
    if (d->pid <= 0)
        return std::nullopt;
    if (!d->reaped) {
        int status = 0;
        const pid_t done = ::waitpid(d->pid, &status, WNOHANG);
        if (done == 0)
            return std::nullopt;
        // An interrupted wait leaves the child unreaped for the next call. Any other error, ECHILD
        // for instance, is recorded as reaped with code -1.
        if (done < 0 && errno == EINTR)
            return std::nullopt;
        d->reaped = true;
        d->code = done == d->pid ? codeOf(status) : -1;
    }
    return d->code;
}

void PtyProcess::terminate(int graceMs)
{
    // Nothing is done without a child or once it has ended.
    if (d->pid <= 0 || exitCode())
        return;
    // The child leads its own session, so its group holds everything it
    // started on the terminal (the askpass helper included).
    ::kill(-d->pid, SIGTERM);
    ::kill(d->pid, SIGTERM);
    const QDeadlineTimer grace(graceMs);
    while (!exitCode()) {
        const qint64 left = grace.remainingTime();
        if (left <= 0)
            break;
        // The pidfd wakes as soon as the child ends; without one the exit is checked every 5 ms
        // until the grace time runs out.
        if (d->processFd >= 0) {
            pollfd ended{d->processFd, POLLIN, 0};
            ::poll(&ended, 1, int(left));
        } else {
            ::usleep(5000);
        }
    }
    if (exitCode())
        return;
    ::kill(-d->pid, SIGKILL);
    ::kill(d->pid, SIGKILL);
    int status = 0;
    pid_t done;
    // After SIGKILL the wait blocks until the child is gone, so it is always reaped by the end.
    do {
        done = ::waitpid(d->pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    d->reaped = true;
    d->code = done == d->pid ? codeOf(status) : -1;
}

void PtyProcess::release()
{
    closeFd(d->master);
    closeFd(d->wakeRead);
    closeFd(d->wakeWrite);
    closeFd(d->processFd);
    // The pid is kept while unreaped, so a later terminate can still signal and reap the child.
    if (d->reaped)
        d->pid = 0;
}

} // namespace vn
