// The accidental value of a note head that shows none.
#pragma once
#include <cstdint>

namespace quor {

constexpr int32_t kNoAccidental = 1406;

}  // namespace quor
