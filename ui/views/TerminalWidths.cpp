/*
 * Finds how many grid cells a code point takes. Below 0x40000 the answer comes from a table of
 * two-bit widths built on first use, from wcwidth under a UTF-8 locale set for the building
 * thread, or from fixed ranges when no such locale exists. Higher code points set up that locale
 * and ask wcwidth on every call.
 */
#include "ui/views/TerminalWidths.h"

#include <array>
#include <clocale>
#include <cwchar>
#include <locale.h>
#include <memory>

namespace vn {

namespace {

// The table ends after the first four planes; packed four to a byte, it is 0x10000 bytes.
constexpr char32_t kTableEnd = 0x40000;

// A UTF-8 locale for this thread while it lives, so that wcwidth answers for
// Unicode whatever locale the program runs in; nothing when none exists.
class Utf8Locale {
public:
    Utf8Locale()
    {
        // The first name newlocale accepts is kept; if none is accepted, the object stays invalid
        // and the thread's locale is untouched.
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            m_locale = newlocale(LC_CTYPE_MASK, name, locale_t(nullptr));
            if (m_locale)
                break;
        }
        if (m_locale)
            m_previous = uselocale(m_locale);
    }
    ~Utf8Locale()
    {
        if (!m_locale)
            return;
        uselocale(m_previous);
        freelocale(m_locale);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;
    bool valid() const { return m_locale != locale_t(nullptr); }

private:
    locale_t m_locale = locale_t(nullptr);
    locale_t m_previous = locale_t(nullptr);
};

// Without a UTF-8 locale: the wide blocks and the common zero-width ranges.
int fallbackWidth(char32_t c)
{
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F))
        return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF)
        || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

int libraryWidth(char32_t c, bool utf8)
{
    if (!utf8)
        return fallbackWidth(c);
    const int w = wcwidth(static_cast<wchar_t>(c));
    // wcwidth gives -1 for unprintable code points, and these count as one cell.
    return w < 0 ? 1 : w;
}

// Two bits a code point.
class WidthTable {
public:
    WidthTable()
    {
        const Utf8Locale locale;
        const bool utf8 = locale.valid();
        for (char32_t c = 0; c < kTableEnd; ++c)
            m_bits[c / 4] = quint8(m_bits[c / 4] | libraryWidth(c, utf8) << (c % 4 * 2));
    }
    int width(char32_t c) const { return m_bits[c / 4] >> (c % 4 * 2) & 3; }

private:
    std::array<quint8, kTableEnd / 4> m_bits{};
};

} // namespace

int terminalWidth(char32_t code)
{
    // ASCII, controls included, takes one cell without building the table.
    if (code < 0x7F)
        return 1;
    if (code < kTableEnd) {
        // A function-local static is built once, even when threads race to the first call.
        static const std::unique_ptr<const WidthTable> table = std::make_unique<WidthTable>();
        return table->width(code);
    }
    const Utf8Locale locale;
    return libraryWidth(code, locale.valid());
}

} // namespace vn
