// A device-less graph's device for tests: two inputs and two outputs.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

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

// One period of two inputs and two outputs for stepping a device-less graph.
struct TStereoBuffers {
  explicit TStereoBuffers(int32_t frames) {
    for (auto& b : outs) {
      b.assign(size_t(frames), 0.0f);
      outPtrs.push_back(b.data());
    }
    for (auto& b : ins) {
      b.assign(size_t(frames), 0.0f);
      inPtrs.push_back(b.data());
    }
  }
  // Plays one buffer from position (moved on); the peak of both outputs.
  float Process(TQuorAudioGraph& graph, int64_t& position, int32_t rate) {
    for (auto& b : outs) std::fill(b.begin(), b.end(), 0.0f);
    TAudioTimeInfo t;
    t.SamplePosition = position;
    t.SampleRate = rate;
    graph.Process(t, inPtrs, outPtrs);
    position += int64_t(outs[0].size());
    float peak = 0;
    for (auto& b : outs)
      for (float v : b) peak = std::max(peak, std::fabs(v));
    return peak;
  }
  std::vector<float> outs[2], ins[2];
  TPtrArr outPtrs, inPtrs;
};

}  // namespace quor::test
