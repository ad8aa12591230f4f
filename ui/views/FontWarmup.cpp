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

// A letter of each script a device's text most often brings: those Qt will
// not shape without OpenType tables for them (Syriac, Thaana, Devanagari,
// Bengali, Gurmukhi, Gujarati, Oriya, Tamil, Telugu, Kannada, Malayalam,
// Sinhala, Khmer and N'Ko), those of the two-byte UTF-8 range (Greek,
// Cyrillic, Armenian, Hebrew, Arabic) and of the East Asian encodings (Han,
// Hiragana, Katakana, Bopomofo, Hangul); 0 stands for the common script of
// Latin text, digits, punctuation and box drawing.
//
// Qt keeps a font's fallbacks per script, and answers a character its font
// lacks by asking each fallback in turn, keeping each answer (a fontconfig
// match, some fifty small pieces of heap) from then on. Each probe is
// followed by U+0378, which no font has, so the whole list is asked once
// here and every later character of the script finds its answers kept:
// nothing is added to the heap between the pieces of the pages that show
// them, where it would hold a closed page's memory.
constexpr char16_t kProbes[] = {u'\u0710', u'\u0780', u'\u0905', u'\u0985', u'\u0A05', u'\u0A85', u'\u0B05',
                                u'\u0B85', u'\u0C05', u'\u0C85', u'\u0D05', u'\u0D85', u'\u1780', u'\u07CA',
                                0,          u'\u03B1', u'\u0430', u'\u0561', u'\u05D0', u'\u0627', u'\u4E00',
                                u'\u3042', u'\u30A2', u'\u3105', u'\uAC00'};
constexpr qsizetype kProbeCount = qsizetype(std::size(kProbes));
constexpr char16_t kNoFontHasIt = u'\u0378';

// What the data views show most, measured (each glyph's advance is kept per
// font) in pieces of a few dozen characters a turn: printable ASCII and
// Latin-1, the replacement character, box drawing and block elements, and
// the Chinese of the program's own notices.
QString shownGlyphs()
{
    QString text;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        text += QChar(c);
    for (char16_t c = 0xA0; c <= 0xFF; ++c)
        text += QChar(c);
    text += QChar(QChar::ReplacementCharacter);
    for (char16_t c = 0x2500; c < 0x25A0; ++c)
        text += QChar(c);
    text += QStringLiteral("串口已断开等待设备恢复连接未就绪不能发送驱动接受完整报文自动重发对端超过个忘记最久没有收到数据"
                           "及其波形解析记录和脚本结果已停用未知错误会话结束退出码打开关闭失败成功正在传输文件请在完成后");
    return text;
}
constexpr qsizetype kGlyphPiece = 48;

void layOut(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

} // namespace

FontWarmup::FontWarmup(QObject* parent) : QObject(parent), m_shown(shownGlyphs())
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
        QString probe;
        if (const char16_t letter = kProbes[job.probe++])
            probe += QChar(letter);
        probe += QChar(kNoFontHasIt);
        layOut(probe, job.font);
        return true;
    }
    if (job.glyphs < m_shown.size()) {
        layOut(m_shown.mid(job.glyphs, kGlyphPiece), job.font);
        job.glyphs += kGlyphPiece;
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
