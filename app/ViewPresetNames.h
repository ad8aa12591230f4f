#pragma once

#include <QString>

#include <array>

namespace vn {

// Every name --view takes (app/ViewPresets.cpp applies them), in the order the
// program's help, the manual page, the completion and the README give them.
// --help composes its text from this list; the build writes the manual page's
// and the completion's lists from it (app/install/CMakeLists.txt reads the
// quoted names between the braces); a test holds the README's table to it.
inline constexpr std::array ViewPresetNames{
    "waveform", "values", "json", "structured", "xml", "control", "settings", "agents",
    "dark", "search", "terminal", "ssh", "detached", "floating-wave", "narrow", "protocol",
};

// "waveform, values, ... narrow or protocol".
inline QString viewPresetsText()
{
    QString text;
    for (std::size_t index = 0; index < ViewPresetNames.size(); ++index) {
        if (index > 0)
            text += index + 1 == ViewPresetNames.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += QString::fromLatin1(ViewPresetNames[index]);
    }
    return text;
}

} // namespace vn
