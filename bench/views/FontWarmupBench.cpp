// What meeting a new script costs the window's thread, with and without the
// fonts warmed ahead: a letter of every script the code points hold, each
// laid out alone in the data font as a log row lays it out, first in a font
// that met none of them, then in one the warm-up went through. Prints the
// total and the longest script of each, and the warm-up's own turns.
#include "ui/kit/Theme.h"
#include "ui/views/FontWarmup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTextCharFormat>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>

namespace {

// The last letter of each script, where the warm-up meets the first.
QStringList lettersOfEveryScript()
{
    QMap<int, char32_t> last;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (!QChar::isSurrogate(c) && QChar::isLetter(c) && QChar::script(c) > QChar::Script_Common)
            last[int(QChar::script(c))] = c;
    }
    QStringList letters;
    for (const char32_t c : std::as_const(last))
        letters.append(QString::fromUcs4(&c, 1));
    return letters;
}

QFont rowFont(int points)
{
    QFont font = vn::Theme::defaultDataFont();
    font.setPointSize(points);
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    return format.font().resolve(font);
}

void meetAll(const char* what, const QStringList& letters, const QFont& font)
{
    double total = 0;
    double longest = 0;
    for (const QString& letter : letters) {
        QElapsedTimer clock;
        clock.start();
        QTextLayout layout(letter, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        total += ms;
        longest = std::max(longest, ms);
    }
    std::printf("%-28s %3lld scripts: %8.1f ms in all, longest script %6.2f ms\n", what,
                static_cast<long long>(letters.size()), total, longest);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList letters = lettersOfEveryScript();
    meetAll("cold font", letters, rowFont(17));

    vn::FontWarmup::warm(rowFont(19));
    QElapsedTimer all;
    all.start();
    double busy = 0;
    double longest = 0;
    int turns = 0;
    while (!vn::FontWarmup::isIdle()) {
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms = double(turn.nsecsElapsed()) / 1e6;
        busy += ms;
        longest = std::max(longest, ms);
        ++turns;
    }
    std::printf("warm-up (regular and bold)   %5d turns: %8.1f ms over %.1f ms, longest turn %6.2f ms\n",
                turns, busy, double(all.nsecsElapsed()) / 1e6, longest);
    meetAll("warmed font", letters, rowFont(19));
    return 0;
}
