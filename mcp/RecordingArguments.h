#pragma once

namespace vn {

// The recording tools' bounds beyond their argument rows, decided once: the
// descriptions agents are shown (mcp/ToolTable.cpp) and the server's work
// (mcp/RecordingTools.cpp).
struct RecordingArguments {
    // How long one call's search goes on before it answers with a cursor to
    // go on from: the answer comes well within the connection's 20 s.
    static constexpr int SearchMillis = 2000;
};

} // namespace vn
