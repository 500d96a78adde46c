/*
 * Drives the audio callback with no hardware behind it. Start opens the gate and then either
 * delivers the first buffers itself, leaving the rest to Step, or starts a thread that waits for
 * each buffer's due time. Both ways wrap RunOne in EnterBuffer and LeaveBuffer. RunOne fills the
 * inputs from the generator, delivers the buffer, shows the outputs to the capture and flips the
 * half. Buffers must exist before Start, and the rate can't change while running.
 */
#include "platform/audio/NullAudio.h"

#include <time.h>

#include <cerrno>
#include <cmath>

#include "platform/Sync.h"

namespace quor {

namespace {
std::atomic<TNullAudioMode> gDefaultMode{TNullAudioMode::Paced};
constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0};
}  // namespace

void TNullAudioDriver::SetDefaultMode(TNullAudioMode mode) { gDefaultMode.store(mode); }
TNullAudioMode TNullAudioDriver::DefaultMode() { return gDefaultMode.load(); }

TNullAudioDriver::TNullAudioDriver() : mode_(DefaultMode()) {}

TNullAudioDriver::~TNullAudioDriver() {
  Stop();
  if (BuffersCreated()) DisposeBuffers();
}

int32_t TNullAudioDriver::Init(void*) {
  SetLayout(kChannels, kChannels, kSampleInt32LSB);
  return 1;
}

std::string TNullAudioDriver::ChannelName(bool isInput, int32_t channel) const {
  return (isInput ? "Null in " : "Null out ") + std::to_string(channel + 1);
}

int32_t TNullAudioDriver::GetLatencies(int32_t& input, int32_t& output) {
  if (!BuffersCreated()) return kAudioInvalidMode;
  input = output = Frames();
  return kAudioOK;
}

int32_t TNullAudioDriver::GetBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                                        int32_t& granularity) {
  minSize = kMinFrames;
  maxSize = kMaxFrames;
  preferred = preferred_;
  granularity = 4;
  return kAudioOK;
}

int32_t TNullAudioDriver::CanSampleRate(double rate) {
  for (double r : kRates)
    if (rate == r) return kAudioOK;
  return kAudioInvalidParameter;
}

int32_t TNullAudioDriver::GetSampleRate(double& rate) {
  rate = rate_;
  return kAudioOK;
}

int32_t TNullAudioDriver::SetSampleRate(double rate) {
  if (CanSampleRate(rate) != kAudioOK) return kAudioInvalidParameter;
  if (Running()) return kAudioInvalidMode;
  rate_ = rate;
  return kAudioOK;
}

int32_t TNullAudioDriver::Start() {
  if (!BuffersCreated()) return kAudioInvalidMode;
  if (Running()) return kAudioOK;
  // Each start begins with half 0, whichever half the last run ended on.
  half_ = 0;
  // The gate opens before any delivery, as Step and PacedLoop give up as soon as EnterBuffer
  // refuses.
  OpenGate();
  if (mode_ == TNullAudioMode::Stepped) {
    // The start handshake waits for four buffers: deliver them at once.
    Step(4);
  } else {
    quit_.store(false);
    thread_ = std::thread([this] { PacedLoop(); });
  }
  return kAudioOK;
}

int32_t TNullAudioDriver::Stop() {
  // The thread sees quit_ only after its current sleep, so the join can take about one buffer.
  // Stepped mode has no thread to join.
  if (thread_.joinable()) {
    quit_.store(true);
    thread_.join();
  }
  CloseGate();
  return kAudioOK;
}

void TNullAudioDriver::RunOne(int64_t systemNs) {
  const int32_t frames = Frames();
  // Read once before delivery, so the generator and the capture get the same position for one
  // buffer.
  const int64_t pos = Position();
  if (generator_) {
    for (int32_t c = 0; c < Inputs(); ++c)
      if (void* p = InputHalf(c, half_)) generator_(c, pos, static_cast<int32_t*>(p), frames);
  }
  DeliverBuffer(half_, systemNs, rate_);
  if (capture_) {
    for (int32_t c = 0; c < Outputs(); ++c)
      if (void* p = OutputHalf(c, half_)) capture_(c, pos, static_cast<const int32_t*>(p), frames);
  }
  half_ ^= 1;
}

void TNullAudioDriver::Step(int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (!EnterBuffer()) return;
    // At 48000 Hz, position 256 gives 5333333 ns, so the buffer is stamped 1005333333.
    const double ns = std::nearbyint(static_cast<double>(Position()) * 1e9 / rate_);
    RunOne(kSteppedClockBaseNs + static_cast<int64_t>(ns));
    LeaveBuffer();
  }
}

void TNullAudioDriver::PacedLoop() {
  SetCurrentThreadPriority(TThreadPriority::TimeCritical);
  const int64_t start = MonotonicNs();
  int64_t buffers = 0;
  while (!quit_.load(std::memory_order_acquire)) {
    // Absolute times from the start keep the pace free of drift.
    const int64_t due =
        start + static_cast<int64_t>(std::nearbyint(buffers * Frames() * 1e9 / rate_));
    timespec ts{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    // Stop may have come during the sleep; checking again keeps a late buffer from going out.
    if (quit_.load(std::memory_order_acquire) || !EnterBuffer()) break;
    // Passes the due time, not the actual wake-up time, so the stamps stay evenly spaced when the
    // thread wakes late.
    RunOne(due);
    LeaveBuffer();
    ++buffers;
  }
}

}  // namespace quor
