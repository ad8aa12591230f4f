/*
 * Keeps one constant table of the four line endings, with their keys, bytes, labels and panel
 * positions, and answers every lookup from it. Its rows follow the enum's order, checked at
 * compile time, so a lookup by ending is a plain index, while the panels' order is built once at
 * compile time from each row's panelPosition.
 */
#include "core/LineEnding.h"

namespace vn {

namespace {

// In the labels `\n` and `\r` are a backslash and a letter, shown as such.
constexpr std::array<LineEndingInfo, 4> kLineEndings{{
    {LineEnding::None, "none", "", "None · 无换行", "None · 不追加换行", "无行尾", "无行尾", 3},
    {LineEnding::Lf, "lf", "\n", "LF · \\n", "LF · \\n · Line Feed", "LF", "换行 LF", 1},
    {LineEnding::Cr, "cr", "\r", "CR · \\r", "CR · \\r · Carriage Return", "CR", "回车 CR", 2},
    {LineEnding::CrLf, "crlf", "\r\n", "CRLF · \\r\\n", "CRLF · \\r\\n · Carriage Return + Line Feed", "CRLF",
     "回车换行 CRLF", 0},
}};

constexpr bool inEnumOrder()
{
    for (std::size_t i = 0; i < kLineEndings.size(); ++i) {
        if (std::size_t(kLineEndings[i].ending) != i)
            return false;
    }
    return true;
}
// lineEndingInfo() indexes the table by the enum.
static_assert(inEnumOrder());

// Puts each ending at its panelPosition: CRLF 0, LF 1, CR 2, None 3, giving CrLf, Lf, Cr, None.
constexpr std::array<LineEnding, 4> panelOrder()
{
    std::array<LineEnding, 4> order{};
    for (const LineEndingInfo& info : kLineEndings)
        order[std::size_t(info.panelPosition)] = info.ending;
    return order;
}
constexpr std::array<LineEnding, 4> kPanelOrder = panelOrder();
static_assert(kPanelOrder[0] == LineEnding::CrLf, "the panels' default comes first");

} // namespace

const std::array<LineEndingInfo, 4>& lineEndings()
{
    return kLineEndings;
}

const std::array<LineEnding, 4>& panelLineEndings()
{
    return kPanelOrder;
}

const LineEndingInfo& lineEndingInfo(LineEnding ending)
{
    // A direct index, valid because the static_assert above holds the rows in enum order.
    return kLineEndings[std::size_t(ending)];
}

QString lineEndingKey(LineEnding ending)
{
    return QString::fromLatin1(lineEndingInfo(ending).key);
}

QByteArray lineEndingBytes(LineEnding ending)
{
    return QByteArray(lineEndingInfo(ending).bytes);
}

QStringList lineEndingKeys()
{
    QStringList keys;
    for (const LineEndingInfo& info : kLineEndings)
        keys.append(QString::fromLatin1(info.key));
    return keys;
}

QStringList lineEndingKeys(const std::array<LineEnding, 4>& order)
{
    QStringList keys;
    for (const LineEnding ending : order)
        keys.append(lineEndingKey(ending));
    return keys;
}

// Compares against each of the four keys exactly, case included, so "LF" matches none.
std::optional<LineEnding> lineEndingFromKey(QStringView key)
{
    for (const LineEndingInfo& info : kLineEndings) {
        if (key == QLatin1String(info.key))
            return info.ending;
    }
    return std::nullopt;
}

// A row's position equals its enum value, so 2 gives Cr, while 4 or -1 gives none.
std::optional<LineEnding> lineEndingFromIndex(int index)
{
    if (index < 0 || index >= int(kLineEndings.size()))
        return std::nullopt;
    return kLineEndings[std::size_t(index)].ending;
}

int lineEndingIndex(LineEnding ending)
{
    // The inverse of lineEndingFromIndex, since a row's position is its enum value.
    return int(ending);
}

} // namespace vn
