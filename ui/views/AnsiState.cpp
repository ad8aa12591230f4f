/*
 * Turns ANSI colour indexes and Select Graphic Rendition parameter lists into colours and pen
 * attributes. Two tables built at compile time do the work: kIndexed gives the RGB word of each of
 * the 256 indexed colours, and kSgrCodes gives masks for each code up to 107, which AnsiPen::sgr
 * folds into its words and flags. AnsiState turns its QColors into the pen's words, runs the pen
 * and reads the result back, with 0 meaning the default colour on both sides.
 */
#include "ui/views/AnsiState.h"

#include <algorithm>
#include <array>

namespace vn {

namespace {

constexpr std::array<QRgb, 16> kPalette = {0xff263342, 0xffcf5266, 0xff26997c, 0xffad812b, 0xff397fca, 0xff9d68b7,
                                           0xff218f9a, 0xffc4cbd4, 0xff7a899a, 0xffed8894, 0xff62c8a3, 0xffddbd72,
                                           0xff80b5fa, 0xffc29cdd, 0xff69c8d1, 0xfff0f4fa};

QRgb word(const QColor& colour)
{
    // Invalid and fully transparent colours both become 0, the default. Any other colour has a
    // nonzero alpha byte, so its word is never 0 and the two meanings cannot collide.
    return colour.isValid() && colour.alpha() != 0 ? colour.rgba() : 0;
}

QColor colourOf(QRgb word)
{
    return word == 0 ? QColor() : QColor::fromRgba(word);
}

int component(int value)
{
    return std::clamp(value, 0, 255);
}

// The 256 indexed colours: the palette, the 6x6x6 cube, the greys.
constexpr std::array<QRgb, 256> kIndexed = [] {
    std::array<QRgb, 256> colours{};
    for (size_t i = 0; i < 16; ++i)
        colours[i] = kPalette[i];
    // Cube steps are 0 for k = 0, and 95, 135, 175, 215 and 255 for k = 1..5. Index 196 is c =
    // 180: red is level(5) = 255, green level(0) and blue level(0), so (255, 0, 0).
    auto level = [](int k) { return k == 0 ? 0 : 55 + 40 * k; };
    for (int c = 0; c < 216; ++c)
        colours[size_t(16 + c)] = qRgb(level(c / 36), level((c / 6) % 6), level(c % 6));
    for (int g = 0; g < 24; ++g)
        colours[size_t(232 + g)] = qRgb(8 + 10 * g, 8 + 10 * g, 8 + 10 * g);
    return colours;
}();

// What each SGR code up to 107 does to the pen, as masks: each word and
// flag keeps what its mask keeps and takes what is set. A pen changes with
// nearly every colour change and the codes come in any order, so the common
// ones are applied without a branch that depends on which code came.
struct SgrCode {
    QRgb keepForeground = ~QRgb(0);
    QRgb setForeground = 0;
    QRgb keepBackground = ~QRgb(0);
    QRgb setBackground = 0;
    bool keepBold = true;
    bool setBold = false;
    bool keepInverse = true;
    bool setInverse = false;
    // 38 or 48: a 256-colour or RGB colour follows.
    bool extended = false;
};

constexpr std::array<SgrCode, 108> kSgrCodes = [] {
    std::array<SgrCode, 108> codes{};
    SgrCode& reset = codes[0];
    // Code 0 keeps nothing, so both colours fall to the default and bold and inverse to off.
    reset.keepForeground = reset.keepBackground = 0;
    reset.keepBold = reset.keepInverse = false;
    codes[1].keepBold = false;
    codes[1].setBold = true;
    codes[22].keepBold = false;
    codes[7].keepInverse = false;
    codes[7].setInverse = true;
    codes[27].keepInverse = false;
    for (size_t k = 0; k < 8; ++k) {
        codes[30 + k].keepForeground = 0;
        codes[30 + k].setForeground = kPalette[k];
        codes[90 + k].keepForeground = 0;
        codes[90 + k].setForeground = kPalette[8 + k];
        codes[40 + k].keepBackground = 0;
        codes[40 + k].setBackground = kPalette[k];
        codes[100 + k].keepBackground = 0;
        codes[100 + k].setBackground = kPalette[8 + k];
    }
    // Codes 39 and 49 keep nothing of their colour and set nothing, which is the default. Codes in
    // range with no entry keep everything and change nothing.
    codes[39].keepForeground = 0;
    codes[49].keepBackground = 0;
    codes[38].extended = true;
    codes[48].extended = true;
    return codes;
}();

} // namespace

QRgb ansiRgb(int index)
{
    if (index < 0)
        return kPalette[0];
    if (index < 256)
        return kIndexed[size_t(index)];
    // Past 255 the grey ramp is carried on and capped: 256 gives 248, and 257 and above give 255.
    const int grey = std::min(8 + 10 * (index - 232), 255);
    return qRgb(grey, grey, grey);
}

QColor ansiColor(int index)
{
    return QColor::fromRgb(ansiRgb(index));
}

void AnsiPen::sgr(std::span<const int> parameters)
{
    static constexpr int kReset[1] = {0};
    static constexpr SgrCode kIgnored;
    // No parameters at all act as a single 0, a full reset.
    const std::span<const int> list = parameters.empty() ? std::span<const int>(kReset) : parameters;
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const int p = list[i];
        // Negative codes and codes past the table use kIgnored, whose masks keep everything.
        const SgrCode& code = p >= 0 && p < int(kSgrCodes.size()) ? kSgrCodes[size_t(p)] : kIgnored;
        if (code.extended) [[unlikely]] {
            // A 38 or 48 as the last parameter has nothing to read, so the list ends.
            if (i + 1 >= n)
                return;
            QRgb& target = p == 38 ? foreground : background;
            const int selector = list[i + 1];
            if (selector == 5 && i + 2 < n) {
                // The index is clamped first, so 38;5;300 picks index 255.
                target = kIndexed[size_t(component(list[i + 2]))];
                i += 2;
            } else if (selector == 2 && i + 4 < n) {
                target = qRgb(component(list[i + 2]), component(list[i + 3]), component(list[i + 4]));
                i += 4;
            } else {
                // The selector is read again as a code of its own.
                target = 0;
            }
            continue;
        }
        // Each mask is all ones or all zeros. Code 31 has keepForeground 0 and setForeground
        // kPalette[1], so it replaces the colour; code 1 touches only bold and keeps both colours.
        foreground = (foreground & code.keepForeground) | code.setForeground;
        background = (background & code.keepBackground) | code.setBackground;
        bold = (bold & code.keepBold) | code.setBold;
        inverse = (inverse & code.keepInverse) | code.setInverse;
    }
}

void AnsiState::sgr(const QList<int>& parameters, const Theme&)
{
    // The theme is not read.
    sgr(parameters);
}

void AnsiState::sgr(const QList<int>& parameters)
{
    // Inverse is not carried: the pen starts with it off and it is not read back.
    AnsiPen pen{word(foreground), word(background), bold};
    pen.sgr(std::span<const int>(parameters.constData(), size_t(parameters.size())));
    foreground = colourOf(pen.foreground);
    background = colourOf(pen.background);
    bold = pen.bold;
}

} // namespace vn
