/*
 * Sends each trace text to stderr, to a capture list, or to both. One lock guards the list and the
 * pointer that switches capturing on, and it also keeps lines from different threads whole and in
 * the same order in both places.
 */
#include "platform/DebugTrace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quor {

namespace {
std::mutex g_traceLock;
std::vector<std::string>* g_capture = nullptr;  // guarded by g_traceLock
std::vector<std::string> g_captured;
}  // namespace

bool TraceEnabled() {
  // Set on the first call, so later changes to the environment have no effect.
  static const bool on = std::getenv("QUOR_TRACE") != nullptr;
  return on;
}

bool TraceWanted() {
  if (TraceEnabled()) return true;
  std::lock_guard<std::mutex> g(g_traceLock);
  return g_capture != nullptr;
}

void DebugTrace(std::string_view text) {
  std::lock_guard<std::mutex> g(g_traceLock);
  if (g_capture) g_capture->emplace_back(text);
  // The precision bounds the output because a string_view need not end in a null character.
  if (TraceEnabled()) std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

TTraceCapture::TTraceCapture() {
  std::lock_guard<std::mutex> g(g_traceLock);
  g_captured.clear();
  g_capture = &g_captured;
}

TTraceCapture::~TTraceCapture() {
  std::lock_guard<std::mutex> g(g_traceLock);
  g_capture = nullptr;
  g_captured.clear();
}

std::vector<std::string> TTraceCapture::Lines() const {
  std::lock_guard<std::mutex> g(g_traceLock);
  return g_captured;
}

bool TTraceCapture::Contains(std::string_view part) const {
  std::lock_guard<std::mutex> g(g_traceLock);
  for (const auto& l : g_captured)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace quor
