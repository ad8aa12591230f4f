#include "ui/views/FontWarmup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPointer>
#include <QTextLayout>

namespace vn {

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kScanChunk = 0x4000;

} // namespace

FontWarmup::FontWarmup(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &FontWarmup::step);
    m_seenScripts.assign(std::size_t(QChar::ScriptCount), false);
}

FontWarmup* FontWarmup::instance()
{
    // One for the application: Qt's font cache it fills is the window
    // thread's, whichever view asked.
    static QPointer<FontWarmup> only;
    if (!only && QCoreApplication::instance())
        only = new FontWarmup(QCoreApplication::instance());
    return only;
}

void FontWarmup::warm(const QFont& font)
{
    FontWarmup* warmup = instance();
    if (!warmup)
        return;
    QFont regular = font;
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    warmup->enqueue(regular);
    warmup->enqueue(bold);
}

bool FontWarmup::isIdle()
{
    const FontWarmup* warmup = instance();
    return !warmup || warmup->m_jobs.empty();
}

void FontWarmup::enqueue(const QFont& font)
{
    const QString key = font.key();
    if (m_warmKeys.contains(key))
        return;
    for (const Job& job : m_jobs) {
        if (job.key == key)
            return;
    }
    Job job;
    job.font = font;
    job.key = key;
    job.families = QFontDatabase::families();
    m_jobs.push_back(std::move(job));
    if (!m_timer.isActive())
        m_timer.start();
}

void FontWarmup::step()
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (!advance()) {
            m_timer.stop();
            return;
        }
    } while (clock.nsecsElapsed() < kBudgetNanos);
}

// One piece of work: a family opened, a script met, a chunk scanned or a
// font finished. False once nothing waits.
bool FontWarmup::advance()
{
    if (m_jobs.empty())
        return false;
    Job& job = m_jobs.front();
    if (job.held.size() < job.families.size()) {
        QFont family = job.font;
        family.setFamilies({job.families.at(job.held.size())});
        (void)QFontMetrics(family).height();
        job.held.append(family);
        return true;
    }
    if (job.probe < m_probes.size()) {
        QTextLayout layout(m_probes.at(job.probe++), job.font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        return true;
    }
    if (m_scanFrom <= kLastCodePoint) {
        scanFurther();
        return true;
    }
    // The font keeps the engines it found for each script: it is held, the
    // families are let go.
    m_warm.append(job.font);
    m_warmKeys.append(job.key);
    if (m_warm.size() > kMaxWarmFonts) {
        m_warm.removeFirst();
        m_warmKeys.removeFirst();
    }
    m_jobs.pop_front();
    return !m_jobs.empty();
}

void FontWarmup::scanFurther()
{
    const char32_t end = std::min<char32_t>(m_scanFrom + kScanChunk, kLastCodePoint + 1);
    for (char32_t c = m_scanFrom; c < end; ++c) {
        if (QChar::isSurrogate(c) || !QChar::isLetter(c))
            continue;
        const int script = int(QChar::script(c));
        if (script <= int(QChar::Script_Common) || std::size_t(script) >= m_seenScripts.size()
            || m_seenScripts[std::size_t(script)])
            continue;
        m_seenScripts[std::size_t(script)] = true;
        m_probes.append(QString::fromUcs4(&c, 1));
    }
    m_scanFrom = end;
}

} // namespace vn
