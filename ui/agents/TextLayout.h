#pragma once

#include <QString>

// How a hand-edited configuration file lays out its lines, so that what an
// edit adds looks like what stands around it.
namespace vn {

// "\r\n" when most of the text's line breaks are CR LF (a file written on
// Windows), else "\n".
QString lineBreakOf(const QString& text);

// Whether only blanks stand between the start of its line and `position`.
bool beginsLine(const QString& text, qsizetype position);

// The blanks (spaces and tabs) that begin the line holding `position`.
QString lineIndent(const QString& text, qsizetype position);

// One level of indentation as the text uses it: a tab when its shallowest
// indented line begins with one, else that line's spaces; two spaces for a
// text without indented lines.
QString indentUnit(const QString& text);

} // namespace vn
