/*
 * Holds the double buffers of the selected channels and hands them, one half at a time, to the
 * engine's callbacks. CreateBuffers checks a request, carves one block into halves and lets the
 * backend open its stream; DisposeBuffers stops the run and closes the stream before it frees
 * them. During a run the backend's thread brackets its work with EnterBuffer and LeaveBuffer and
 * calls DeliverBuffer in between. The gate and the position are atomics, so control calls can come
 * from another thread than the one that delivers.
 */
#include "platform/audio/AudioDriverBase.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace quor {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened to 64 bits before the multiplication: 5 s and 7 ns give 5000000007, more than 32 bits
  // hold.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SetChannelName(TAudioChannelInfo& info, const std::string& name) {
  // One byte is kept for the terminator, so a name of 40 bytes is cut to 31.
  const size_t n = std::min(name.size(), sizeof info.Name - 1);
  std::memcpy(info.Name, name.data(), n);
  info.Name[n] = 0;
}

TAudioDriverBase::~TAudioDriverBase() = default;

void TAudioDriverBase::SetLayout(int32_t inputs, int32_t outputs, int32_t sampleType) {
  inputs_ = inputs;
  outputs_ = outputs;
  sampleType_ = sampleType;
  for (int h = 0; h < 2; ++h) {
    inHalves_[h].assign(inputs, nullptr);
    outHalves_[h].assign(outputs, nullptr);
  }
}

int32_t TAudioDriverBase::GetChannels(int32_t& inputs, int32_t& outputs) {
  inputs = inputs_;
  outputs = outputs_;
  return kAudioOK;
}

int32_t TAudioDriverBase::GetChannelInfo(TAudioChannelInfo& info) {
  const bool in = info.IsInput != 0;
  if (info.Channel < 0 || info.Channel >= (in ? inputs_ : outputs_)) return kAudioInvalidParameter;
  // CreateBuffers sets both halves of a channel together, so looking at half 0 is enough.
  info.IsActive = (in ? inHalves_[0] : outHalves_[0])[info.Channel] != nullptr ? 1 : 0;
  info.ChannelGroup = 0;
  info.Type = sampleType_;
  SetChannelName(info, ChannelName(in, info.Channel));
  return kAudioOK;
}

bool TAudioDriverBase::AcceptsFrames(int32_t frames) {
  int32_t mn, mx, pref, gran;
  if (GetBufferSize(mn, mx, pref, gran) != kAudioOK) return false;
  return frames >= mn && frames <= mx;
}

int32_t TAudioDriverBase::CreateBuffers(TAudioBufferInfo* infos, int32_t count, int32_t frames,
                                        IAudioCallbacks* callbacks) {
  if (Frames() > 0) return kAudioInvalidMode;
  if (!callbacks || count <= 0 || !infos || frames <= 0 || frames % 4 != 0 || !AcceptsFrames(frames))
    return kAudioInvalidParameter;
  // Every channel at most once, and only channels the driver has.
  std::vector<bool> seenIn(inputs_, false), seenOut(outputs_, false);
  // This pass changes no member and no entry, so a refused request leaves everything as it was.
  for (int32_t i = 0; i < count; ++i) {
    const bool in = infos[i].IsInput != 0;
    const int32_t c = infos[i].ChannelNum;
    auto& seen = in ? seenIn : seenOut;
    if (c < 0 || c >= static_cast<int32_t>(seen.size()) || seen[c]) return kAudioInvalidParameter;
    seen[c] = true;
  }
  const size_t half = static_cast<size_t>(frames) * SampleBytes();
  block_ = std::make_unique<uint8_t[]>(half * 2 * count);  // zero-filled
  activeInputs_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool in = infos[i].IsInput != 0;
    for (int h = 0; h < 2; ++h) {
      // Entry i owns two neighbouring halves. With 256 frames of 4 bytes a half is 1024 bytes, and
      // half 1 of entry 1 starts at (1 * 2 + 1) * 1024 = 3072.
      void* p = block_.get() + (static_cast<size_t>(i) * 2 + h) * half;
      infos[i].Buffers[h] = p;
      (in ? inHalves_ : outHalves_)[h][infos[i].ChannelNum] = p;
    }
    if (in) ++activeInputs_;
  }
  // Stored before OpenStream, so a stream that starts work there finds both values, and so
  // DisposeBuffers, which refuses while the frame count is 0, can undo a failed opening.
  frames_.store(frames, std::memory_order_release);
  callbacks_.store(callbacks, std::memory_order_release);
  if (int32_t r = OpenStream(frames); r != kAudioOK) {
    DisposeBuffers();
    for (int32_t i = 0; i < count; ++i) infos[i].Buffers[0] = infos[i].Buffers[1] = nullptr;
    return r;
  }
  return kAudioOK;
}

int32_t TAudioDriverBase::DisposeBuffers() {
  if (Frames() == 0) return kAudioInvalidMode;
  // Must come first: Stop returns only when no callback runs, and the callbacks use the block
  // freed below.
  Stop();
  CloseStream();
  callbacks_.store(nullptr, std::memory_order_release);
  for (int h = 0; h < 2; ++h) {
    std::fill(inHalves_[h].begin(), inHalves_[h].end(), nullptr);
    std::fill(outHalves_[h].begin(), outHalves_[h].end(), nullptr);
  }
  block_.reset();
  frames_.store(0, std::memory_order_release);
  activeInputs_ = 0;
  return kAudioOK;
}

int32_t TAudioDriverBase::HighestActiveInput() const {
  for (int32_t c = inputs_ - 1; c >= 0; --c)
    if (inHalves_[0][c]) return c;
  return -1;
}

int32_t TAudioDriverBase::HighestActiveOutput() const {
  for (int32_t c = outputs_ - 1; c >= 0; --c)
    if (outHalves_[0][c]) return c;
  return -1;
}

int32_t TAudioDriverBase::GetSamplePosition(TAudioSamples& position, TAudioSamples& systemTime) {
  if (Frames() == 0) return kAudioInvalidMode;
  const int64_t ns = lastSystemNs_.load(std::memory_order_acquire);
  position = Int64ToAudioSamples(position_.load(std::memory_order_acquire));
  // 0 means that no buffer was delivered since OpenGate, so the present time stands in.
  systemTime = Int64ToAudioSamples(ns != 0 ? ns : MonotonicNs());
  return kAudioOK;
}

void TAudioDriverBase::OpenGate() {
  position_.store(0, std::memory_order_release);
  lastSystemNs_.store(0, std::memory_order_release);
  // Raised last, so the first buffer let in already sees position 0.
  running_.store(true, std::memory_order_seq_cst);
}

// Must not be called between EnterBuffer and LeaveBuffer on the same thread: it would wait for its
// own count to fall.
void TAudioDriverBase::CloseGate() {
  running_.store(false, std::memory_order_seq_cst);
  // A buffer runs for at most a period; wait it out.
  while (inside_.load(std::memory_order_seq_cst) != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool TAudioDriverBase::EnterBuffer() {
  // Counts itself in before it looks at running_, while CloseGate clears running_ before it looks
  // at the count. With sequentially consistent order at least one side sees the other, so a buffer
  // is either refused or waited for.
  inside_.fetch_add(1, std::memory_order_seq_cst);
  if (running_.load(std::memory_order_seq_cst)) return true;
  inside_.fetch_sub(1, std::memory_order_seq_cst);
  return false;
}

void TAudioDriverBase::LeaveBuffer() { inside_.fetch_sub(1, std::memory_order_seq_cst); }

void TAudioDriverBase::DeliverBuffer(int half, int64_t systemNs, double rate) {
  IAudioCallbacks* cb = Callbacks();
  const int64_t pos = position_.load(std::memory_order_relaxed);
  lastSystemNs_.store(systemNs, std::memory_order_release);
  if (cb) {
    TAudioTime time;
    time.SystemTime = Int64ToAudioSamples(systemNs);
    time.SamplePosition = Int64ToAudioSamples(pos);
    time.SampleRate = rate;
    time.Flags = kTimeSystemTimeValid | kTimeSamplePositionValid;
    cb->BufferSwitchTimeInfo(time, half, 1);
  }
  // Advances only after the callback, so a GetSamplePosition made inside it still gives this
  // buffer's first frame. With 256 frames, successive buffers report 0, 256, 512.
  position_.store(pos + Frames(), std::memory_order_release);
}

}  // namespace quor
