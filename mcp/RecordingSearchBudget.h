#pragma once

namespace vn {

// How long one call of search_recordings searches before it answers with a
// cursor to go on from, decided once: the tool's description agents are
// shown (mcp/ToolTable.cpp) and the search itself (mcp/RecordingTools.cpp).
struct RecordingSearchBudget {
    // The answer comes well within the connection's 20 s.
    static constexpr int Millis = 2000;
};

} // namespace vn
