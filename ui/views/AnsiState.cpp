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

} // namespace

QRgb ansiRgb(int index)
{
    if (index < 16)
        return kPalette[static_cast<size_t>(std::max(index, 0))];
    if (index < 232) {
        const int c = index - 16;
        auto level = [](int k) { return k == 0 ? 0 : 55 + 40 * k; };
        return qRgb(level(c / 36), level((c / 6) % 6), level(c % 6));
    }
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
    const std::span<const int> list = parameters.empty() ? std::span<const int>(kReset) : parameters;
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const int p = list[i];
        if (p == 0) {
            foreground = 0;
            background = 0;
            bold = false;
            inverse = false;
        } else if (p == 1) {
            bold = true;
        } else if (p == 22) {
            bold = false;
        } else if (p == 7) {
            inverse = true;
        } else if (p == 27) {
            inverse = false;
        } else if (p >= 30 && p <= 37) {
            foreground = ansiRgb(p - 30);
        } else if (p >= 40 && p <= 47) {
            background = ansiRgb(p - 40);
        } else if (p >= 90 && p <= 97) {
            foreground = ansiRgb(p - 82);
        } else if (p >= 100 && p <= 107) {
            background = ansiRgb(p - 92);
        } else if (p == 39) {
            foreground = 0;
        } else if (p == 49) {
            background = 0;
        } else if (p == 38 || p == 48) {
            if (i + 1 >= n)
                return;
            QRgb& target = p == 38 ? foreground : background;
            const int selector = list[i + 1];
            if (selector == 5 && i + 2 < n) {
                target = ansiRgb(component(list[i + 2]));
                i += 2;
            } else if (selector == 2 && i + 4 < n) {
                target = qRgb(component(list[i + 2]), component(list[i + 3]), component(list[i + 4]));
                i += 4;
            } else {
                // The selector is read again as a code of its own.
                target = 0;
            }
        }
    }
}

void AnsiState::sgr(const QList<int>& parameters, const Theme&)
{
    sgr(parameters);
}

void AnsiState::sgr(const QList<int>& parameters)
{
    AnsiPen pen{word(foreground), word(background), bold};
    pen.sgr(std::span<const int>(parameters.constData(), size_t(parameters.size())));
    foreground = colourOf(pen.foreground);
    background = colourOf(pen.background);
    bold = pen.bold;
}

} // namespace vn
