/*
 * Prints one time-stamped line per call to stderr when the environment asks for it.
 */
#include "platform/StartMarks.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace quor {

void StartMark(const char* name) {
  // Looked up once, on the first call.
  static const bool wanted = std::getenv("QUOR_START_MARKS") != nullptr;
  if (!wanted) return;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "start mark %s %lld\n", name,
               static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stderr);
}

}  // namespace quor
