#pragma once

#include <cstddef>

namespace vn {

// Whether a table read by an enum's value (table[std::size_t(value)]) holds
// each row at its own value's place: the check a static_assert makes beside
// such a table, so a row added out of order does not build.
template <typename Table, typename Member>
constexpr bool inEnumOrder(const Table& table, Member member)
{
    for (std::size_t at = 0; at < table.size(); ++at) {
        if (std::size_t(table[at].*member) != at)
            return false;
    }
    return true;
}

} // namespace vn
