#pragma once

#include <QtGlobal>

namespace vn {

// How many cells a code point takes on the grid: 2 for East Asian wide and
// emoji, 0 for combining marks and other zero-width characters, 1 for the
// rest. The answers are those of the C library's wcwidth in a UTF-8 locale,
// the same a program on the other end counts with; a code point it calls
// unprintable (a control, an unassigned one) takes 1, as it is printed.
// The first four planes are looked up once, in about a millisecond, and kept
// as a table; the rare code points beyond ask the library each time.
int terminalWidth(char32_t code);

} // namespace vn
