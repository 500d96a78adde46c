#include "platform/DebugTrace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quor {

bool TraceEnabled() {
  static const bool on = std::getenv("QUOR_TRACE") != nullptr;
  return on;
}

void DebugTrace(std::string_view text) {
  if (!TraceEnabled()) return;
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace quor
