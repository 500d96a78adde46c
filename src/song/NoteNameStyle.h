// The program-wide naming style of the seventh step (the setting
// "SeventhStepFormat"): 0 Anglo (B, Bb), 1 Germanic (H, B), 2 Mixed (H, Bb).
// It is 1 until the settings are read. Main thread only.
#pragma once
#include <cstdint>

namespace quor {

inline int32_t SeventhStepFormat = 1;

}  // namespace quor
