#include "mcp/SearchArguments.h"

namespace vn {

const std::vector<ArgumentRow>& searchLogsArguments()
{
    using args::Type;
    // In the order they are checked: a call wrong in two is refused for the
    // first.
    static const std::vector<ArgumentRow> rows{
        {.name = "channel_id", .type = Type::String, .required = true},
        {.name = "view_id", .type = Type::String, .required = true},
        {.name = "snapshot", .type = Type::String},
        {.name = "offset", .type = Type::Integer, .fallback = 0, .range = ArgumentRow::Range{0, 4000}},
        {.name = "limit", .type = Type::Integer, .fallback = 200, .range = ArgumentRow::Range{1, 200}},
        {.name = "filter",
         .type = Type::Object,
         // The filter's "text" and its switches.
         .members = {{.name = "text", .type = Type::String},
                     {.name = "case_sensitive", .type = Type::Boolean},
                     {.name = "whole_word", .type = Type::Boolean},
                     {.name = "regex", .type = Type::Boolean},
                     {.name = "logical", .type = Type::Boolean}}},
    };
    return rows;
}

} // namespace vn
