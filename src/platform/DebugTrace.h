// The trace sink: diagnostic texts go here. Silent unless the environment
// variable QUOR_TRACE is set, then each text is written to stderr as a line.
#pragma once
#include <string_view>

namespace quor {

void DebugTrace(std::string_view text);

// Whether tracing is on (read once from the environment).
bool TraceEnabled();

}  // namespace quor
