// Marks along the program's start, for timing it from outside: with the
// environment variable QUOR_START_MARKS set, each mark is written to stderr
// as "start mark <name> <ns>", the time on CLOCK_MONOTONIC (the same clock in
// every process, so a launcher can subtract its own time of the exec).
// Without the variable a mark costs one test of a flag.
#pragma once

namespace quor {

void StartMark(const char* name);

}  // namespace quor
