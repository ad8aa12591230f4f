#pragma once

#include <QtGlobal>

#include <optional>

namespace vn::platform {

// How long ago this process began: from the start time the system records for
// it (before the program's own code ran: loading, linking, static
// initialisation) to now. The system records the start in steps of its clock
// tick, 10 ms here, so the age is as fine as that. Nothing when it cannot be read.
std::optional<qint64> processAgeNanos();

} // namespace vn::platform
