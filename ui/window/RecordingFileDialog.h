#pragma once

#include <QString>

class QWidget;

namespace vn {

// Asks for a recording to play back, opening in `folder`: the file chosen, or
// empty when none was or `parent` went away while the question was open.
QString chooseRecordingFile(QWidget* parent, const QString& folder);

} // namespace vn
