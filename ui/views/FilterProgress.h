#pragma once

#include <QtGlobal>

class QWidget;

namespace vn {

struct Theme;

// The note a view draws in the top right corner of `viewport` while a new
// filter goes over its rows: how many it has looked at of how many.
void paintFilterProgress(QWidget* viewport, const Theme& theme, qint64 done, qint64 total);

} // namespace vn
