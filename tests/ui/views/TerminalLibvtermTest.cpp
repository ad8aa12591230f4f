// The terminal against libvterm on what real programs wrote to an 80x24
// terminal (tests/ui/views/captures, README there): dialog and whiptail
// boxes, apt's progress line, vim with a split window, tmux, mc, htop, less,
// a sweep of scroll regions with tput, and vttest's screens of cursor
// movement, screen features, character sets and VT102 editing. Each capture
// is fed whole and in pieces of 1, 3 and 4096 bytes; at every mark (where the
// program waited for a key, so a person would look) the screen's text, the
// cursor and each cell's colours and weight must be libvterm's.
//
// Where this terminal differs on purpose, the comparison does not look:
// - the history: libvterm keeps no scroll-back here; the screen is compared,
//   and lines leaving the top of a region that starts on the first row go to
//   this terminal's history (its own rule, tested elsewhere);
// - GBK and the other encodings: libvterm reads UTF-8 alone, so the captures
//   are UTF-8;
// - the renditions but bold and reverse video (underline, blink, italic):
//   this terminal does not draw them; a blank cell's reverse video is not
//   compared either, as erasing here takes the background alone (bce);
// - a second and further mark on one cell: this terminal keeps one;
// - cursor moves that VT100 stops at the scroll region's margins, the cursor
//   position report in origin mode (counted from the region's top), DECALN
//   (it resets the margins) and DECSTR (it returns to ASCII): libvterm 0.1
//   does otherwise; no capture meets them;
// - the places in kSkips, each with its reason.
#include "TerminalTestSupport.h"

#include "ui/views/AnsiState.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <vterm.h>

#include <memory>

using vn::TerminalCell;
using vn::ansiRgb;
using vn::test::Term;

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;

QString capturesDir()
{
    return QStringLiteral(VN_SOURCE_DIR "/tests/ui/views/captures");
}

struct Capture {
    QByteArray bytes;
    QList<qsizetype> marks;
};

Capture load(const QString& name)
{
    Capture c;
    QFile bytes(capturesDir() + u'/' + name + QStringLiteral(".bytes"));
    QFile marks(capturesDir() + u'/' + name + QStringLiteral(".marks"));
    if (!bytes.open(QIODevice::ReadOnly) || !marks.open(QIODevice::ReadOnly))
        return c;
    c.bytes = bytes.readAll();
    for (const QByteArray& line : marks.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            c.marks.append(line.trimmed().toLongLong());
    }
    return c;
}

class Reference {
public:
    Reference() : m_vt(vterm_new(kRows, kCols), vterm_free)
    {
        vterm_set_utf8(m_vt.get(), 1);
        m_screen = vterm_obtain_screen(m_vt.get());
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }
    void feed(const QByteArray& bytes) { vterm_input_write(m_vt.get(), bytes.constData(), size_t(bytes.size())); }
    VTermScreenCell cell(int row, int col) const
    {
        VTermScreenCell c{};
        vterm_screen_get_cell(m_screen, VTermPos{row, col}, &c);
        return c;
    }
    QPoint cursor() const
    {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt.get()), &pos);
        return {pos.col, pos.row};
    }

private:
    std::unique_ptr<VTerm, void (*)(VTerm*)> m_vt;
    VTermScreen* m_screen = nullptr;
};

// A colour as a cell keeps it: 0 for the default.
QRgb rgbOf(const VTermColor& colour, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return 0;
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return ansiRgb(colour.indexed.idx);
    return qRgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

QString describe(QRgb rgb)
{
    return rgb == 0 ? QStringLiteral("default") : QColor::fromRgb(rgb).name();
}

QString referenceRow(const Reference& ref, int row)
{
    QString s;
    for (int c = 0; c < kCols; ++c) {
        const VTermScreenCell cell = ref.cell(row, c);
        if (cell.chars[0] == 0xFFFFFFFF)
            continue;
        const char32_t code = cell.chars[0] == 0 ? U' ' : char32_t(cell.chars[0]);
        s += QString::fromUcs4(&code, 1);
    }
    while (s.endsWith(u' '))
        s.chop(1);
    return s;
}

// Rows [first, last] of the screen at a mark that are not compared.
struct Skip {
    const char* capture;
    qsizetype mark;
    int first;
    int last;
    const char* reason;
};

const Skip kSkips[] = {
    {"vttest-2", 19973, 9, 15,
     "DECRC brings back the character sets DECSC saved, as a VT100 does; libvterm 0.1 keeps the sets it has"},
    {"vttest-3", 2493, 12, 13,
     "0x5F of the DEC special graphics set is a blank on a VT100, and y and z are drawn as xterm draws them"
     " (U+2264, U+2265); libvterm 0.1 leaves \"_\" and draws U+2A7D, U+2A7E"},
    {"vttest-8", 17889, 0, kRows - 1,
     "double-width lines (ESC # 6) are drawn single-width here; libvterm halves the line"},
};

// The first difference between the two screens, or an empty string.
QString difference(const Term& t, const Reference& ref, const QString& name, qsizetype mark)
{
    bool cursorSkipped = false;
    for (int r = 0; r < kRows; ++r) {
        bool skipped = false;
        for (const Skip& skip : kSkips) {
            if (name == QLatin1String(skip.capture) && mark == skip.mark && r >= skip.first && r <= skip.last) {
                skipped = true;
                cursorSkipped = cursorSkipped || t.screen.cursor().y() == r;
            }
        }
        if (skipped)
            continue;
        const QString mine = Term::lineText(t.screen.line(r));
        const QString theirs = referenceRow(ref, r);
        for (int c = 0; c < kCols; ++c) {
            const VTermScreenCell expected = ref.cell(r, c);
            const TerminalCell& cell = t.cell(c, r);
            if (expected.chars[0] == 0xFFFFFFFF) {
                if (!cell.continuation)
                    return QStringLiteral("row %1 col %2: libvterm continues a wide character here\n  mine:  %3\n  libvterm: %4")
                        .arg(r).arg(c).arg(mine, theirs);
                continue;
            }
            const char32_t code = expected.chars[0] == 0 ? U' ' : char32_t(expected.chars[0]);
            const char32_t joined = expected.chars[0] == 0 ? 0 : char32_t(expected.chars[1]);
            if (cell.continuation || cell.code != code || (cell.mark != 0 && cell.mark != joined)
                || (cell.mark == 0 && joined != 0 && joined <= 0xFFFF))
                return QStringLiteral("row %1 col %2: text differs\n  mine:     %3\n  libvterm: %4")
                    .arg(r).arg(c).arg(mine, theirs);
            const QRgb fg = rgbOf(expected.fg, true);
            const QRgb bg = rgbOf(expected.bg, false);
            const QRgb myFg = cell.hasForeground() ? QRgb(cell.foreground().rgb()) : 0;
            const QRgb myBg = cell.hasBackground() ? QRgb(cell.background().rgb()) : 0;
            // The foreground of a blank cell does not show.
            const bool shows = code != U' ';
            if ((shows && myFg != fg) || myBg != bg || (shows && cell.bold != bool(expected.attrs.bold))
                || (shows && (cell.inverse != t.screen.reverseScreen()) != bool(expected.attrs.reverse)))
                return QStringLiteral("row %1 col %2 (%3): look differs: fg %4/%5 bg %6/%7 bold %8/%9 reverse %10/%11\n"
                                      "  row: %12")
                    .arg(r).arg(c).arg(QString::fromUcs4(&code, 1), describe(myFg), describe(fg), describe(myBg),
                                      describe(bg))
                    .arg(cell.bold).arg(bool(expected.attrs.bold)).arg(cell.inverse)
                    .arg(bool(expected.attrs.reverse)).arg(mine);
        }
    }
    if (!cursorSkipped && t.screen.cursor() != ref.cursor())
        return QStringLiteral("cursor (%1,%2), libvterm (%3,%4)")
            .arg(t.screen.cursor().x()).arg(t.screen.cursor().y()).arg(ref.cursor().x()).arg(ref.cursor().y());
    return {};
}

const char* const kCaptures[] = {
    "dialog-menu", "dialog-gauge", "dialog-yesno", "whiptail-menu", "whiptail-checklist", "apt-progress",
    "vim-split", "tmux", "mc", "htop", "less", "tput-csr", "vttest-1", "vttest-2", "vttest-3", "vttest-8",
};

} // namespace

class TerminalLibvtermTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameScreens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("piece");
        for (const char* name : kCaptures) {
            for (int piece : {0, 1, 3, 4096})
                // A tag built by hand: GCC's optimiser takes the array's names for null in addRow's format.
                QTest::newRow(QByteArray(name).append('/').append(QByteArray::number(piece)).constData())
                    << QString::fromLatin1(name) << piece;
        }
    }

    void sameScreens()
    {
        QFETCH(QString, name);
        QFETCH(int, piece);
        const Capture capture = load(name);
        QVERIFY2(!capture.bytes.isEmpty() && !capture.marks.isEmpty(), qPrintable(name));
        Term t(kCols, kRows);
        Reference ref;
        qsizetype at = 0;
        for (const qsizetype mark : capture.marks) {
            while (at < mark) {
                const qsizetype n = piece == 0 ? mark - at : std::min<qsizetype>(piece, mark - at);
                const QByteArray bytes = capture.bytes.mid(at, n);
                t.feed(bytes);
                ref.feed(bytes);
                at += n;
            }
            const QString diff = difference(t, ref, name, mark);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("%1 at byte %2: %3").arg(name).arg(mark).arg(diff)));
        }
    }
};

QTEST_APPLESS_MAIN(TerminalLibvtermTest)
#include "TerminalLibvtermTest.moc"
