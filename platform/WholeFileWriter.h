#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vn {

// Writes whole files on a thread of its own. A whole-file write waits for
// the data to reach the disk, and a busy or slow disk holds that for a
// second or more: the window's thread hands the bytes over and goes on.
//
// Writes to one path keep their order, and a write still waiting for its
// turn is replaced by a newer one to the same path: the file ends up with
// the last bytes given. What failed is reported by failed(), on the thread
// the writer lives in.
class WholeFileWriter : public QObject {
    Q_OBJECT
public:
    explicit WholeFileWriter(QObject* parent = nullptr);
    // Finishes what was handed over, so that nothing is lost with the writer.
    ~WholeFileWriter() override;
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Makes the file's folder if needed and replaces the file with `bytes`,
    // later, on the writer's thread.
    void save(const QString& path, const QByteArray& bytes);
    // Blocks until every write handed over is done and reports its failures
    // before returning. For the end of the program and for readers that must
    // see the file at once; never for a window that goes on.
    void finish();
    // Whether a write is waiting or running.
    bool busy() const;

Q_SIGNALS:
    // The file at `path` was left as it was; `reason` in the user's words.
    void failed(const QString& path, const QString& reason);

private:
    struct Job {
        QString path;
        QByteArray bytes;
    };
    struct Outcome {
        QString path;
        QString reason;
    };

    void run();
    void report();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_waiting;
    std::deque<Outcome> m_failures;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace vn
