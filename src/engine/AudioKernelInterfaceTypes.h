// Types the audio kernel interface hands to the engine: the float buffer
// pointers of the selected channels, the time record of one buffer and the
// process routine the graph installs.
#pragma once
#include <cstdint>
#include <vector>

namespace quor {

using TPtrArr = std::vector<float*>;

struct TAudioTimeInfo {
  int64_t SystemTime = 0;      // the driver's system time of this buffer, 100 ns
  int64_t SamplePosition = 0;  // of the buffer's first frame
  int64_t BufferTime = 0;      // written by the process routine: the engine's reference time
  int32_t SampleRate = 0;      // rounded
};

// Called once per driver buffer on the driver's thread with the object it
// was installed with.
using TAudioProcessRoutine = void (*)(void* object, TAudioTimeInfo& time, const TPtrArr& inputs,
                                      const TPtrArr& outputs);

}  // namespace quor
