#pragma once

namespace vn {

// The recording tools' arguments, decided once: the schemas agents are shown
// (mcp/ToolTable.cpp) and the server's reading of them (mcp/RecordingTools.cpp).
struct RecordingArguments {
    // What chooses the recording: a connection's parts, or one part's file.
    static constexpr const char* Scopes[] = {"channel_id", "file"};
    // The moments, as text: ISO 8601 with its offset, or local time as a .log writes it.
    static constexpr const char* Moments[] = {"from", "to"};
    // What read_recording gives: the .log's entries, or the .rec's exact bytes.
    static constexpr const char* Forms[] = {"text", "bytes"};

    static constexpr int DefaultReadLimit = 200;
    static constexpr int MaxReadLimit = 1000;
    static constexpr int DefaultHits = 100;
    static constexpr int MaxHits = 500;
    // How long one call's search goes on before it answers with a cursor to
    // go on from: the answer comes well within the connection's 20 s.
    static constexpr int SearchMillis = 2000;
};

} // namespace vn
