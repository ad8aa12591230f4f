/*
 * Batches the notes about forgotten peers. The first note is said at once, and later ones are
 * counted until `everyMs` has passed since the last line. A single-shot timer then says the count,
 * naming at most the last three addresses.
 */
#include "core/ForgottenPeersNote.h"

#include <utility>

namespace vn {

ForgottenPeersNote::ForgottenPeersNote(std::size_t limit, std::function<void(const QString&)> say, int everyMs)
    : m_limit(limit)
    , m_say(std::move(say))
    , m_everyMs(everyMs)
{
    m_later.setSingleShot(true);
    // Never early: a coarse timer may fire a little before its second is over.
    m_later.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_later, &QTimer::timeout, [this] { sayWaiting(); });
}

void ForgottenPeersNote::forgot(const QString& address)
{
    ++m_waiting;
    m_last.append(address);
    // Only the newest NamedAtMost addresses are kept; the count keeps growing past them.
    if (m_last.size() > NamedAtMost)
        m_last.removeFirst();
    // For example, if the last line was said at 0 ms and a peer is forgotten at 300 ms, the shot
    // is set for 700 ms. A shot that is already running is not restarted.
    if (!m_said.isValid() || m_said.elapsed() >= m_everyMs) {
        sayWaiting();
        return;
    }
    if (!m_later.isActive())
        m_later.start(int(m_everyMs - m_said.elapsed()));
}

void ForgottenPeersNote::flush()
{
    sayWaiting();
}

void ForgottenPeersNote::sayWaiting()
{
    // The shot is stopped first, so a flush leaves no timer behind. The said-clock restarts only
    // when a line is actually said.
    m_later.stop();
    if (m_waiting == 0)
        return;
    const QString text = line(m_limit, m_waiting, m_last);
    m_waiting = 0;
    m_last.clear();
    m_said.start();
    m_say(text);
}

QString ForgottenPeersNote::line(std::size_t limit, qint64 count, const QStringList& last)
{
    const QString head = QStringLiteral("对端超过 %1 个：").arg(limit);
    const QString what = QStringLiteral("（及其波形、解析记录和脚本结果）");
    // There are three forms: a single peer named; a count with every waiting peer named; or, when
    // more were forgotten than kept, the count plus the last few names.
    if (count == 1 && last.size() == 1)
        return head + QStringLiteral("已忘记最久没有收到数据的 %1").arg(last.constFirst()) + what;
    const QString names = last.join(QStringLiteral("、"));
    if (count <= last.size())
        return head + QStringLiteral("已忘记最久没有收到数据的 %1 个对端 %2").arg(count).arg(names) + what;
    return head + QStringLiteral("已忘记最久没有收到数据的 %1 个对端").arg(count) + what
        + QStringLiteral("，最后忘记的 %1 个是 %2").arg(last.size()).arg(names);
}

} // namespace vn
