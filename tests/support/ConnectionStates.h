#pragma once

// A table of cases names a connection state by the key agents read; the
// comparisons print a state by it too. Header only.

#include "core/ConnectionState.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vn {

// What QCOMPARE prints for a state (found beside the type).
inline char* toString(ConnectionState state)
{
    return qstrdup(traitsOf(state).key);
}

namespace test {

// The state agents read as `key`; none for a key that names no state.
inline std::optional<ConnectionState> stateOfKey(const QString& key)
{
    for (const StateTraits& row : kConnectionStates) {
        if (key == QLatin1String(row.key))
            return row.state;
    }
    return std::nullopt;
}

} // namespace test

} // namespace vn
