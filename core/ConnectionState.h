#pragma once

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
    bool open;
    // Open, or on the way there.
    bool active;
    // The channel's error() says why it is in this state.
    bool keepsError;
};

// In the order of ConnectionState: a state's row is at its value.
inline constexpr std::array<StateTraits, 6> kConnectionStates{{
    {ConnectionState::Closed, "closed", "未连接", "已断开", StateColour::Muted, nullptr, false, false, false},
    {ConnectionState::Connecting, "connecting", "连接中", "连接中", StateColour::Amber, "取消连接", false, true, false},
    {ConnectionState::Connected, "connected", "已连接", "已连接", StateColour::Green, "断开连接", true, true, false},
    {ConnectionState::Listening, "listening", "监听中", "监听中", StateColour::Green, "停止监听", true, true, false},
    {ConnectionState::Reconnecting, "reconnecting", "等待设备恢复", "重连中", StateColour::Amber, "停止重连", false, true,
     true},
    {ConnectionState::Error, "error", "连接失败", "连接异常", StateColour::Red, nullptr, false, false, true},
}};

constexpr const StateTraits& traitsOf(ConnectionState state)
{
    return kConnectionStates[std::size_t(state)];
}

static_assert(
    [] {
        for (std::size_t at = 0; at < kConnectionStates.size(); ++at) {
            if (std::size_t(kConnectionStates[at].state) != at)
                return false;
        }
        return true;
    }(),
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
