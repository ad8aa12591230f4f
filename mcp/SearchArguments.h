#pragma once

#include "mcp/ArgumentRow.h"

#include <vector>

namespace vn {

// search_logs's arguments, one row each: its schema (mcp/ToolTable.cpp), the
// server's check of their types before the window sees them
// (ReadingTools.cpp) and the defaults and ranges the window's search applies
// (ui/window/GuiSearch.cpp) all read them; search_recordings takes its
// "filter" row.
const std::vector<ArgumentRow>& searchLogsArguments();

} // namespace vn
