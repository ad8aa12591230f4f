// A Qt generic plugin the program soak loads into the built program
// (QT_QPA_GENERIC_PLUGINS) to close session pages from outside, the way the
// user does: it clicks the close button on each page's tab. It waits for the
// file named by VN_SOAK_CLOSE_REQUEST, a JSON object whose "close" lists the
// tab texts of the pages to close; it closes one page per turn of the event
// loop, so that each closing runs as a click of its own, and then writes
// {"closed": n, "missing": [...]} to the same path with ".done" appended.
//
// With VN_SOAK_SLOW_TURN_LOG set it also names what held the event loop: it
// times every event the window thread delivers, and after a turn of over
// 45 ms (VN_SOAK_SLOW_TURN_MS, to look closer) it appends to that file what
// the turn's time went to, summed by the kind of event and its receiver, and
// when it ended. The tick log says that a turn was long; this says what ran in
// it, how much of it the window thread itself ran and waited for a processor,
// how often it went to sleep other than in the loop's wait for events (on a
// lock, a file, a stop signal) and how long the loop idled in the turn before
// its probe was due: the soak excuses a machine's stall only where the thread
// was not asleep of its own accord.
//
// With VN_SOAK_HEAP_LOG set it writes every 2 s what the C library's heap has
// in use and free, so that a figure of the resident set can be told apart into
// what the program holds and what its freed memory still keeps.

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <QHash>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The close button of a session page's tab, as the window lays it out.
QAbstractButton* sessionCloser(QTabBar* bar, int index)
{
    QWidget* holder = bar->tabButton(index, QTabBar::RightSide);
    auto* button = holder ? holder->findChild<QAbstractButton*>(QStringLiteral("closeTab")) : nullptr;
    return button && button->text() == QStringLiteral("关闭收发页面及连接") ? button : nullptr;
}

class Closer : public QObject {
public:
    Closer(QString request, QObject* parent)
        : QObject(parent)
        , m_request(std::move(request))
    {
        auto* timer = new QTimer(this);
        timer->setInterval(100);
        connect(timer, &QTimer::timeout, this, &Closer::step);
        timer->start();
    }

private:
    void step()
    {
        if (m_done)
            return;
        if (!m_started) {
            QFile file(m_request);
            if (!file.open(QIODevice::ReadOnly))
                return;
            const QJsonArray names = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("close")).toArray();
            for (const QJsonValue& name : names)
                m_wanted.insert(name.toString());
            m_started = true;
        }
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* bar = qobject_cast<QTabBar*>(widget);
            if (!bar)
                continue;
            for (int index = 0; index < bar->count(); ++index) {
                const QString text = bar->tabText(index);
                if (!m_wanted.contains(text))
                    continue;
                if (QAbstractButton* button = sessionCloser(bar, index)) {
                    m_wanted.remove(text);
                    ++m_closed;
                    button->click();
                    return;   // one page a turn; the tab bar has changed
                }
            }
        }
        m_done = true;
        QJsonArray missing;
        for (const QString& name : std::as_const(m_wanted))
            missing.append(name);
        QSaveFile out(m_request + QStringLiteral(".done"));
        const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("closed"), m_closed},
                                                           {QStringLiteral("missing"), missing}})
                                     .toJson(QJsonDocument::Compact);
        if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush())
            out.commit();
    }

    QString m_request;
    QSet<QString> m_wanted;
    int m_closed = 0;
    bool m_started = false;
    bool m_done = false;
};

// One delivery of the window thread: what it went to, taken before it runs
// (the receiver may be gone by the time the next one shows how long it
// took). Class names are static strings and names are shared: cheap to take.
struct Delivery {
    double ms = 0;   // until the next delivery began
    int type = 0;
    const char* classes[2] = {};
    QString name;

    void take(QObject* receiver, int eventType)
    {
        type = eventType;
        classes[0] = receiver->metaObject()->className();
        QObject* parent = receiver->parent();
        classes[1] = parent ? parent->metaObject()->className() : nullptr;
        name = receiver->objectName().isEmpty() && parent ? parent->objectName() : receiver->objectName();
    }

    QByteArray text() const
    {
        QByteArray out = "event " + QByteArray::number(type) + " to " + classes[0];
        if (classes[1])
            out += QByteArray(" < ") + classes[1];
        if (!name.isEmpty())
            out += " (" + name.toUtf8() + ')';
        return out;
    }
};

// The agents' tool calls of a turn that took long, as the program's MCP
// server tells of them: a socket delivery says that a request ran, this
// which one.
class ToolCalls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::vector<std::pair<qint64, QByteArray>> calls;   // duration in ms, tool and summary

public Q_SLOTS:
    void called(const QJsonObject& record)
    {
        const qint64 ms = record.value(QStringLiteral("duration_ms")).toInteger();
        if (ms >= 5 && calls.size() < 1000)
            calls.emplace_back(ms, (record.value(QStringLiteral("tool")).toString() + QLatin1Char(' ')
                                    + record.value(QStringLiteral("summary")).toString().left(80))
                                       .toUtf8());
    }
};

// Names what held the loop in a long turn. The program's loop probe (a
// precise 10 ms timer) measures the turns; when two of its timeouts lie
// more than the threshold apart, the deliveries between them are summed by
// kind and receiver, and the largest sums are written as one line.
class SlowTurnWatch : public QObject {
public:
    SlowTurnWatch(const QString& path, QObject* parent)
        : QObject(parent)
        , m_file(std::fopen(QFile::encodeName(path).constData(), "a"))
        , m_started(std::chrono::steady_clock::now())
    {
        bool given = false;
        const double threshold = qEnvironmentVariable("VN_SOAK_SLOW_TURN_MS").toDouble(&given);
        if (given && threshold > 0)
            m_thresholdMs = threshold;
        m_turn.reserve(4096);
        // Opened on the window thread, so it is that thread's figures.
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        qApp->installEventFilter(this);
        watchWaits();
    }
    ~SlowTurnWatch() override
    {
        if (m_file)
            std::fclose(m_file);
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_waiting)
            woke();
        if (!m_watchingWaits)
            watchWaits();
        if (!m_turn.empty())
            m_turn.back().ms = std::chrono::duration<double, std::milli>(now - m_last).count();
        if (event->type() == QEvent::Timer && isProbe(receiver)) {
            const double turn = std::chrono::duration<double, std::milli>(now - m_probe).count();
            const Sched sched = readSched();
            if (m_file && m_probe.time_since_epoch().count() != 0 && turn > m_thresholdMs)
                report(turn, sched, now);
            m_turn.clear();
            m_calls.calls.clear();
            m_probe = now;
            m_sched = sched;
            m_sleepsInWaits = 0;
            m_idleBeforeDueMs = 0.0;
        }
        if (!m_server) {
            for (QObject* up = receiver; up; up = up->parent()) {
                if (std::strcmp(up->metaObject()->className(), "vn::McpServer") == 0) {
                    m_server = up;
                    QObject::connect(up, SIGNAL(toolCalled(QJsonObject)), &m_calls, SLOT(called(QJsonObject)));
                    break;
                }
            }
        }
        if (m_turn.size() < 200000) {
            m_turn.emplace_back();
            m_turn.back().take(receiver, event->type());
        }
        m_last = std::chrono::steady_clock::now();
        return false;
    }

private:
    // The loop's waits for events: a sleep there is the loop's own idling
    // (or its wake-up coming late), any other is the thread's.
    void watchWaits()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
        if (!dispatcher)
            return;
        m_watchingWaits = true;
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            m_waiting = true;
            m_waitStart = std::chrono::steady_clock::now();
            m_waitSleeps = voluntarySwitches();
        });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            if (m_waiting)
                woke();
        });
    }

    void woke()
    {
        m_waiting = false;
        m_sleepsInWaits += voluntarySwitches() - m_waitSleeps;
        // Until its probe is due the loop may idle; after, a wait is for a
        // wake-up already due. The soak needs the first.
        const auto due = m_probe + kDue;
        const auto until = std::min(std::chrono::steady_clock::now(), due);
        if (until > m_waitStart)
            m_idleBeforeDueMs += std::chrono::duration<double, std::milli>(until - m_waitStart).count();
    }

    // How often the thread went to sleep (or was stopped) so far.
    static long voluntarySwitches()
    {
        struct rusage usage {};
        return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
    }

    // The probe's timer is its member: a precise 10 ms timer of no parent.
    static bool isProbe(QObject* receiver)
    {
        const auto* timer = qobject_cast<QTimer*>(receiver);
        return timer && !timer->parent() && timer->interval() == 10 && timer->timerType() == Qt::PreciseTimer;
    }

    // The kernel's count of the thread's time on a processor and waiting
    // for one, in nanoseconds. A guest counts time its host held the
    // processor back as running unless the host reports it as stolen: the
    // machine's stalls in the soak show as running.
    struct Sched {
        long long ran = -1;
        long long waited = -1;
        long sleeps = 0;
    };

    Sched readSched() const
    {
        Sched sched;
        sched.sleeps = voluntarySwitches();
        char text[96];
        if (m_schedstat < 0)
            return sched;
        const ssize_t got = ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (got <= 0)
            return sched;
        text[got] = 0;
        if (std::sscanf(text, "%lld %lld", &sched.ran, &sched.waited) != 2) {
            sched.ran = -1;
            sched.waited = -1;
        }
        return sched;
    }

    void report(double turn, const Sched& sched, std::chrono::steady_clock::time_point end)
    {
        QHash<QByteArray, std::pair<double, int>> sums;
        for (const Delivery& delivery : m_turn) {
            auto& sum = sums[delivery.text()];
            sum.first += delivery.ms;
            ++sum.second;
        }
        std::vector<std::pair<double, QByteArray>> largest;
        for (auto it = sums.cbegin(); it != sums.cend(); ++it)
            largest.emplace_back(it.value().first, it.key() + " x" + QByteArray::number(it.value().second));
        std::sort(largest.begin(), largest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QByteArray line = QByteArray::number(turn, 'f', 1) + " ms turn, " + QByteArray::number(qsizetype(m_turn.size()))
            + " deliveries:";
        for (std::size_t i = 0; i < largest.size() && i < 5; ++i)
            line += " [" + QByteArray::number(largest[i].first, 'f', 1) + " ms " + largest[i].second + ']';
        auto& calls = m_calls.calls;
        std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < calls.size() && i < 4; ++i)
            line += " {" + QByteArray::number(calls[i].first) + " ms " + calls[i].second + '}';
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        line += " at " + QByteArray::number(at, 'f', 1) + " s";
        if (sched.ran >= 0 && m_sched.ran >= 0) {
            line += " ran " + QByteArray::number((sched.ran - m_sched.ran) / 1e6, 'f', 1) + " ms waited "
                + QByteArray::number((sched.waited - m_sched.waited) / 1e6, 'f', 1) + " ms";
        }
        line += " slept " + QByteArray::number(qint64(std::max(0L, sched.sleeps - m_sched.sleeps - m_sleepsInWaits)))
            + " idle " + QByteArray::number(m_idleBeforeDueMs, 'f', 1) + " ms";
        // When the turn ended, as the loop probe takes it. The steady clock
        // is CLOCK_MONOTONIC, which the soak's reference probe of the machine
        // keeps its stalls in.
        const double monotonic = std::chrono::duration<double>(end.time_since_epoch()).count();
        line += " mono " + QByteArray::number(monotonic, 'f', 3);
        std::fprintf(m_file, "%s\n", line.constData());
        std::fflush(m_file);
    }

    std::FILE* m_file;
    const std::chrono::steady_clock::time_point m_started;
    double m_thresholdMs = 45.0;
    std::chrono::steady_clock::time_point m_last{};
    std::chrono::steady_clock::time_point m_probe{};
    std::vector<Delivery> m_turn;
    int m_schedstat = -1;
    Sched m_sched;
    // The probe is due 10 ms after it fired; the loop's wait rounds its
    // timeout up to whole milliseconds.
    static constexpr std::chrono::milliseconds kDue{12};
    bool m_watchingWaits = false;
    bool m_waiting = false;
    std::chrono::steady_clock::time_point m_waitStart{};
    double m_idleBeforeDueMs = 0.0;   // this turn's waits before its probe was due
    long m_waitSleeps = 0;      // the thread's sleeps when its wait began
    long m_sleepsInWaits = 0;   // in the loop's waits, this turn
    QObject* m_server = nullptr;
    ToolCalls m_calls;
};

class HeapLog : public QObject {
public:
    HeapLog(const QString& path, QObject* parent)
        : QObject(parent)
        , m_file(std::fopen(QFile::encodeName(path).constData(), "a"))
    {
        m_timer.setInterval(2000);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { write(); });
        m_timer.start();
    }
    ~HeapLog() override
    {
        if (m_file)
            std::fclose(m_file);
    }

private:
    void write()
    {
        if (!m_file)
            return;
        const struct mallinfo2 heap = mallinfo2();
        const double monotonic = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::fprintf(m_file, "mono %.3f in_use %zu free %zu mapped %zu\n", monotonic, (heap.uordblks + heap.hblkhd) / 1024,
                     heap.fordblks / 1024, heap.hblkhd / 1024);
        std::fflush(m_file);
    }

    std::FILE* m_file;
    QTimer m_timer;
};

} // namespace

class PageCloserPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "PageCloser.json")

public:
    QObject* create(const QString& key, const QString&) override
    {
        const QString request = qEnvironmentVariable("VN_SOAK_CLOSE_REQUEST");
        const QString slowTurns = qEnvironmentVariable("VN_SOAK_SLOW_TURN_LOG");
        const QString heapLog = qEnvironmentVariable("VN_SOAK_HEAP_LOG");
        if (key.compare(QLatin1String("vnsoakpagecloser"), Qt::CaseInsensitive) != 0
            || (request.isEmpty() && slowTurns.isEmpty() && heapLog.isEmpty()))
            return nullptr;
        auto* holder = new QObject;
        if (!request.isEmpty())
            new Closer(request, holder);
        if (!slowTurns.isEmpty())
            new SlowTurnWatch(slowTurns, holder);
        if (!heapLog.isEmpty())
            new HeapLog(heapLog, holder);
        return holder;
    }
};

#include "PageCloser.moc"
