#pragma once

namespace vn {

// Keeps Qt's own warnings that are no news to the user off standard error,
// while every other message goes where it went before: a user starting the
// program from a shell sees what went wrong, not a wall of noise.
//
// Dropped, and only these:
// - "OpenType support missing for "<family>", script <n>": Qt says it for
//   every installed family it tries, and passes over, while it looks for a
//   font that shapes a script such as Syriac or Devanagari; the font warm-up
//   has each view's font meet those scripts ahead, some two thousand lines at
//   start. The text is still drawn with whichever font Qt then found.
// - On the offscreen platform only (previews, screenshots, tests), "This
//   plugin does not support raise()" and its like for lowering, size hints,
//   opacity, masks and grabbing: there is no screen to do them on.
//
// Installed once per process, before the application object; later calls do
// nothing.
void installQtMessageFilter();

} // namespace vn
