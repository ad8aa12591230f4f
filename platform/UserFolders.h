#pragma once

#include <QString>

namespace vn {

// The user's data and configuration folders by the XDG rule: $XDG_DATA_HOME
// and $XDG_CONFIG_HOME when set to an absolute path, else ~/.local/share and
// ~/.config. Qt 6.4 takes a relative value as it stands, which would put the
// user's files wherever the program was started from; the rule ignores it.
QString userDataFolder();
QString userConfigFolder();

} // namespace vn
