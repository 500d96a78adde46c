// Reading ahead on a file handle: the headers of items a walk will come to,
// scattered over a large file, read on a thread of the handle's own while
// the walk does other work.
#pragma once
#include <cstdint>
#include <span>

#include "platform/Mmio.h"

namespace quor {

// Starts reading the first `bytes` bytes at each of the offsets, so that
// later small reads there are served without waiting for the file. Offsets
// past the end are passed over; at most 8 MB of blocks are kept. What the
// handle's reads give is the same either way. Nothing for a handle over
// memory, or when called again on the same handle.
void PrefetchBlocks(TMmio& handle, std::span<const int64_t> offsets, int64_t bytes);

}  // namespace quor
