#pragma once

namespace vn {

// search_logs's arguments, decided once: the schema agents are shown
// (mcp/ToolTable.cpp), the types the server takes them in before the window
// sees them (searchArguments, mcp/ReadingTools.cpp), and the defaults and
// ranges the window's search applies (ui/window/GuiSearch.cpp).
struct SearchArguments {
    static constexpr const char* Texts[] = {"view_id", "snapshot"};
    static constexpr const char* Integers[] = {"offset", "limit"};
    // The filter's switches besides its "text".
    static constexpr const char* FilterSwitches[] = {"case_sensitive", "whole_word", "regex", "logical"};

    static constexpr int DefaultOffset = 0;
    static constexpr int MaxOffset = 4000;
    static constexpr int DefaultLimit = 200;
    static constexpr int MaxLimit = 200;
};

} // namespace vn
