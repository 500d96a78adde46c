// A device-less graph's device for tests: two inputs and two outputs.
#pragma once
#include "engine/AudioGraph.h"

namespace quor::test {

inline TGraphDevice StereoDevice(int32_t rate, int32_t frames, int64_t inputLatency = 0, int64_t outputLatency = 0) {
  TGraphDevice d;
  d.SampleRate = rate;
  d.Frames = frames;
  d.InputNames = {"in 1", "in 2"};
  d.OutputNames = {"out 1", "out 2"};
  d.InputLatency = inputLatency;
  d.OutputLatency = outputLatency;
  return d;
}

}  // namespace quor::test
