#include "ui/views/FontWarmup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPointer>
#include <QTextLayout>

#include <iterator>

namespace vn {

namespace {

// A letter of each script Qt will not shape without OpenType tables for it:
// Syriac, Thaana, Devanagari, Bengali, Gurmukhi, Gujarati, Oriya, Tamil,
// Telugu, Kannada, Malayalam, Sinhala, Khmer and N'Ko.
constexpr char16_t kProbes[] = {u'\u0710', u'\u0780', u'\u0905', u'\u0985', u'\u0A05',
                                u'\u0A85', u'\u0B05', u'\u0B85', u'\u0C05', u'\u0C85',
                                u'\u0D05', u'\u0D85', u'\u1780', u'\u07CA'};
constexpr qsizetype kProbeCount = qsizetype(std::size(kProbes));

} // namespace

FontWarmup::FontWarmup(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("fontWarmup"));
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &FontWarmup::step);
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

void FontWarmup::hold(bool held)
{
    FontWarmup* warmup = instance();
    if (!warmup)
        return;
    warmup->m_held = held;
    if (held)
        warmup->m_timer.stop();
    else if (!warmup->m_jobs.empty() && !warmup->m_timer.isActive())
        warmup->m_timer.start();
}

bool FontWarmup::isIdle()
{
    const FontWarmup* warmup = instance();
    return !warmup || warmup->m_jobs.empty();
}

void FontWarmup::enqueue(const QFont& font)
{
    // Compared whole: fonts of one key can still differ in what Qt looks
    // them up by (a document's font has its pitch from the view's).
    if (m_warm.contains(font))
        return;
    for (const Job& job : m_jobs) {
        if (job.font == font)
            return;
    }
    Job job;
    job.font = font;
    job.families = QFontDatabase::families();
    m_jobs.push_back(std::move(job));
    ++m_asked;
    if (!m_held && !m_timer.isActive())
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

// One piece of work: a family opened, a script met or a font finished.
// False once nothing waits.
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
    if (job.probe < kProbeCount) {
        const QString probe{QChar(kProbes[job.probe++])};
        QTextLayout layout(probe, job.font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        return true;
    }
    // The font keeps the engines it found for each script: it is held, the
    // families are let go.
    m_warm.append(job.font);
    if (m_warm.size() > kMaxWarmFonts)
        m_warm.removeFirst();
    m_jobs.pop_front();
    ++m_warmed;
    return !m_jobs.empty();
}

} // namespace vn
