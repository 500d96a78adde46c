// Small helpers the transform dialogs share: kind flags and walking a set.
#pragma once
#include <cstdint>

#include "base/BigSet.h"

namespace quor::transforms {

constexpr uint32_t KindBit(int32_t kind) { return 1u << kind; }

// Calls f for every member of the set, smallest first.
template <class F>
void ForEachMember(const TBigSet& set, F&& f) {
  for (int32_t v = -1; set.Next(v) != -1;) f(v);
}

}  // namespace quor::transforms
