// The trace sink: diagnostic texts go here. Silent unless the environment
// variable QUOR_TRACE is set, then each text is written to stderr as a line.
// While a TTraceCapture exists, texts are also kept for it (tests check them).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quor {

void DebugTrace(std::string_view text);

// Whether tracing to stderr is on (read once from the environment).
bool TraceEnabled();
// Whether a trace text would be seen at all (tracing on or a capture alive),
// so costly diagnostics can be skipped when nobody looks.
bool TraceWanted();

// Collects every trace text sent while it lives (one capture at a time).
class TTraceCapture {
 public:
  TTraceCapture();
  ~TTraceCapture();
  TTraceCapture(const TTraceCapture&) = delete;
  TTraceCapture& operator=(const TTraceCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Whether some captured text contains part.
  bool Contains(std::string_view part) const;
};

}  // namespace quor
