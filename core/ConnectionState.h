#pragma once

#include "core/EnumTable.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <cstddef>

namespace vn {

// Where a connection stands. Agents read it by its key; the window by the
// words, the colour and the button text of its row.
enum class ConnectionState {
    Closed,
    Connecting,
    Connected,
    Listening,
    Reconnecting,
    Error,
};

// The colour a state is shown in: the sidebar's lamp and the square on a
// page's tab, each in its own shade of the theme's colour of that name.
enum class StateColour {
    Muted,
    Green,
    Amber,
    Red,
};

// One state: everything that is decided by which state it is.
struct StateTraits {
    ConnectionState state;
    // What agents read as a connection's "state" and a status event says
    // when it gives no reason of its own.
    const char* key;
    // UTF-8. The state in a line of the window: the status line, a tab's
    // tip, a control page's list of sources, the agents' overview.
    const char* text;
    // UTF-8. Beside the sidebar's lamp, where it stands alone.
    const char* lampText;
    StateColour colour;
    // UTF-8. The connect button's text while the state is active (the button
    // then stops what is going on); null for a state that is not.
    const char* stopText;
    // Data can go both ways: connected, or a server listening for clients.
    bool open = false;
    // Open, or on the way there.
    bool active = false;
    // The channel's error() says why it is in this state.
    bool keepsError = false;
};

// In the order of ConnectionState: a state's row is at its value.
inline constexpr std::array<StateTraits, 6> kConnectionStates{{
    {.state = ConnectionState::Closed, .key = "closed", .text = "未连接", .lampText = "已断开",
     .colour = StateColour::Muted, .stopText = nullptr},
    {.state = ConnectionState::Connecting, .key = "connecting", .text = "连接中", .lampText = "连接中",
     .colour = StateColour::Amber, .stopText = "取消连接", .active = true},
    {.state = ConnectionState::Connected, .key = "connected", .text = "已连接", .lampText = "已连接",
     .colour = StateColour::Green, .stopText = "断开连接", .open = true, .active = true},
    {.state = ConnectionState::Listening, .key = "listening", .text = "监听中", .lampText = "监听中",
     .colour = StateColour::Green, .stopText = "停止监听", .open = true, .active = true},
    {.state = ConnectionState::Reconnecting, .key = "reconnecting", .text = "等待设备恢复", .lampText = "重连中",
     .colour = StateColour::Amber, .stopText = "停止重连", .active = true, .keepsError = true},
    {.state = ConnectionState::Error, .key = "error", .text = "连接失败", .lampText = "连接异常",
     .colour = StateColour::Red, .stopText = nullptr, .keepsError = true},
}};

constexpr const StateTraits& traitsOf(ConnectionState state)
{
    return kConnectionStates[std::size_t(state)];
}

static_assert(inEnumOrder(kConnectionStates, &StateTraits::state),
              "kConnectionStates lists the states in the enum's order");

inline QLatin1StringView stateKey(ConnectionState state)
{
    return QLatin1StringView(traitsOf(state).key);
}

// The state as the window names it in a line (StateTraits::text).
inline QString stateText(ConnectionState state)
{
    return QString::fromUtf8(traitsOf(state).text);
}

} // namespace vn
