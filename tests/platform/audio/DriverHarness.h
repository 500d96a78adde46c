// A driver's client for the backend tests: creates buffers for a few
// channels, copies input i to output i in every buffer (or writes a test
// value) and records what the driver handed over.
#pragma once
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/audio/AudioDriver.h"
#include "support/AllocationCounter.h"

namespace quor::test {

class TDriverHarness : public IAudioCallbacks {
 public:
  static constexpr size_t kMaxBuffers = 1 << 16;

  TDriverHarness() : positions_(kMaxBuffers, -1), times_(kMaxBuffers, 0) {}

  // Outputs first, as the manager lists them.
  int32_t Create(IAudioDriver& d, std::vector<int32_t> outs, std::vector<int32_t> ins, int32_t frames) {
    infos_.clear();
    for (int32_t c : outs) infos_.push_back({0, c, {nullptr, nullptr}});
    for (int32_t c : ins) infos_.push_back({1, c, {nullptr, nullptr}});
    outs_ = static_cast<int32_t>(outs.size());
    frames_ = frames;
    return d.CreateBuffers(infos_.data(), static_cast<int32_t>(infos_.size()), frames, this);
  }

  void BufferSwitch(int32_t, int32_t) override {}
  void SampleRateDidChange(double rate) override { rateChanges_.fetch_add(1); }
  int32_t Message(int32_t selector, int32_t value) override {
    lastMessage_.store(selector);
    messages_.fetch_add(1);
    return 1;
  }
  int32_t BufferSwitchTimeInfo(TAudioTime& time, int32_t half, int32_t direct) override {
    if (countAllocations_) TSharedAllocationCount::CountCurrentThread();
    if (stall_.load()) {
      while (!stallUntil_()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      stall_.store(false);
      stalledBuffer_.store(buffers_.load() + 1);
    }
    const size_t n = buffers_.load();
    if (n < kMaxBuffers) {
      positions_[n] = AudioSamplesToInt64(time.SamplePosition);
      times_[n] = AudioSamplesToInt64(time.SystemTime);
    }
    flags_ = time.Flags;
    direct_ = direct;
    // Input j (after the outputs) goes to output j, when both exist.
    const size_t ins = infos_.size() - outs_;
    for (size_t j = 0; j < ins && j < static_cast<size_t>(outs_); ++j)
      std::memcpy(infos_[j].Buffers[half], infos_[outs_ + j].Buffers[half], static_cast<size_t>(frames_) * bytes_);
    buffers_.fetch_add(1);
    return 0;
  }

  // Waits until at least n buffers arrived (false after the time-out).
  bool WaitBuffers(size_t n, int timeoutMs = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buffers_.load() < n)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  bool WaitMessage(int32_t selector, int timeoutMs = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (lastMessage_.load() != selector)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

  void SetSampleBytes(size_t bytes) { bytes_ = bytes; }
  void CountAllocations() { countAllocations_ = true; }
  // The next buffer's callback returns only once until() holds (asked on
  // the driver's thread), e.g. once a server has run a few periods on.
  void StallNextBuffer(std::function<bool()> until) {
    stallUntil_ = std::move(until);
    stall_.store(true);
  }
  // The count of buffers once the last stalled one returned (0 before).
  size_t StalledBuffer() const { return stalledBuffer_.load(); }
  void ResetCount() { buffers_.store(0); }
  size_t Buffers() const { return buffers_.load(); }
  int64_t Position(size_t i) const { return positions_[i]; }
  int64_t Time(size_t i) const { return times_[i]; }
  uint32_t Flags() const { return flags_; }
  int32_t Direct() const { return direct_; }
  int32_t Messages() const { return messages_.load(); }
  TAudioBufferInfo& Info(size_t i) { return infos_[i]; }

 private:
  std::vector<TAudioBufferInfo> infos_;
  int32_t outs_ = 0;
  int32_t frames_ = 0;
  size_t bytes_ = 4;
  bool countAllocations_ = false;
  std::function<bool()> stallUntil_;
  std::atomic<bool> stall_{false};
  std::atomic<size_t> stalledBuffer_{0};
  std::atomic<size_t> buffers_{0};
  std::vector<int64_t> positions_;
  std::vector<int64_t> times_;
  uint32_t flags_ = 0;
  int32_t direct_ = 0;
  std::atomic<int32_t> lastMessage_{0};
  std::atomic<int32_t> messages_{0};
  std::atomic<int32_t> rateChanges_{0};
};

}  // namespace quor::test
