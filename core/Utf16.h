#pragma once

#include <QStringView>

namespace vn {

// Whether the code unit at `i` is half of a surrogate pair without its other
// half: no character at all, which UTF-8 and most codecs have no form for.
inline bool isLoneSurrogate(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate())
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text[i - 1].isHighSurrogate();
    return false;
}

inline bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSurrogate() && isLoneSurrogate(text, i))
            return true;
    }
    return false;
}

} // namespace vn
