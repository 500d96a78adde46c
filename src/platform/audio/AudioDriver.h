// The audio driver interface the engine's device manager works with: one
// open driver delivers double buffers (two halves per channel, never
// interleaved) and calls back once per buffer on its own thread. Results
// are 0 for success and negative for failure, except Init, which fails
// only when negative. Backends: JACK, ALSA PCM devices and the null driver.
#pragma once
#include <cstdint>
#include <string>

namespace quor {

// Results of the driver operations.
constexpr int32_t kAudioOK = 0;
constexpr int32_t kAudioNotPresent = -1;        // no device, or not open
constexpr int32_t kAudioHardwareFailure = -2;   // the device or server failed
constexpr int32_t kAudioInvalidParameter = -3;  // a value the driver does not take
constexpr int32_t kAudioInvalidMode = -4;       // not in this state (e.g. no buffers)
constexpr int32_t kAudioNotAvailable = -5;      // the driver has no such service

// Sample formats of the driver buffers.
constexpr int32_t kSampleInt16LSB = 16;
constexpr int32_t kSampleInt32LSB = 18;
constexpr int32_t kSampleFloat32LSB = 19;

// A 64-bit value as two 32-bit words, high word first.
struct TAudioSamples {
  uint32_t Hi = 0;
  uint32_t Lo = 0;
};

inline int64_t AudioSamplesToInt64(TAudioSamples s) {
  return static_cast<int64_t>((static_cast<uint64_t>(s.Hi) << 32) | s.Lo);
}
inline TAudioSamples Int64ToAudioSamples(int64_t v) {
  const auto u = static_cast<uint64_t>(v);
  return {static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u)};
}

constexpr uint32_t kTimeSystemTimeValid = 1;
constexpr uint32_t kTimeSamplePositionValid = 2;

// The time of one buffer: the system time (CLOCK_MONOTONIC, ns) and the
// sample position of its first frame, counted from 0 at every Start.
struct TAudioTime {
  TAudioSamples SystemTime;
  TAudioSamples SamplePosition;
  double SampleRate = 0.0;
  uint32_t Flags = 0;  // kTimeSystemTimeValid | kTimeSamplePositionValid
};

struct TAudioChannelInfo {
  int32_t Channel = 0;   // in: channel number
  int32_t IsInput = 0;   // in: 1 for an input channel
  int32_t IsActive = 0;  // out: whether the channel has buffers
  int32_t ChannelGroup = 0;
  int32_t Type = 0;      // sample format of the channel's buffers
  char Name[32] = {};    // zero-terminated
};

struct TAudioBufferInfo {
  int32_t IsInput = 0;
  int32_t ChannelNum = 0;
  void* Buffers[2] = {nullptr, nullptr};  // out: the two halves, owned by the driver
};

// Selectors of IAudioCallbacks::Message.
constexpr int32_t kAudioSelectorSupported = 1;
constexpr int32_t kAudioEngineVersion = 2;
constexpr int32_t kAudioResetRequest = 3;
constexpr int32_t kAudioBufferSizeChange = 4;
constexpr int32_t kAudioResyncRequest = 5;
constexpr int32_t kAudioLatenciesChanged = 6;
constexpr int32_t kAudioSupportsTimeInfo = 7;
constexpr int32_t kAudioSupportsTimeCode = 8;

// What a driver calls, on its own thread (Message and SampleRateDidChange
// also from a server's notification thread).
class IAudioCallbacks {
 public:
  virtual ~IAudioCallbacks() = default;
  virtual void BufferSwitch(int32_t half, int32_t directProcess) = 0;
  virtual void SampleRateDidChange(double rate) = 0;
  virtual int32_t Message(int32_t selector, int32_t value) = 0;
  virtual int32_t BufferSwitchTimeInfo(TAudioTime& time, int32_t half, int32_t directProcess) = 0;
};

class IAudioDriver {
 public:
  virtual ~IAudioDriver() = default;
  // Negative when the driver cannot be used. sysHandle is the window that
  // receives deferred work; our backends never defer and ignore it.
  virtual int32_t Init(void* sysHandle) = 0;
  virtual void GetDriverName(std::string& name) = 0;  // at most 256 characters
  virtual int32_t GetDriverVersion() = 0;
  // Every Start counts the sample position from 0. Stop returns only when
  // no callback runs and none will until the next Start.
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t GetChannels(int32_t& inputs, int32_t& outputs) = 0;
  virtual int32_t GetLatencies(int32_t& input, int32_t& output) = 0;
  virtual int32_t GetBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                                int32_t& granularity) = 0;
  virtual int32_t CanSampleRate(double rate) = 0;
  virtual int32_t GetSampleRate(double& rate) = 0;
  virtual int32_t SetSampleRate(double rate) = 0;
  virtual int32_t GetSamplePosition(TAudioSamples& position, TAudioSamples& systemTime) = 0;
  virtual int32_t GetChannelInfo(TAudioChannelInfo& info) = 0;
  // Frames must be a multiple of 4; outputs are listed before inputs.
  virtual int32_t CreateBuffers(TAudioBufferInfo* infos, int32_t count, int32_t frames,
                                IAudioCallbacks* callbacks) = 0;
  virtual int32_t DisposeBuffers() = 0;
  virtual int32_t ControlPanel() = 0;
  virtual int32_t OutputReady() = 0;
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();

// Copies a name into a channel-info record's fixed field, cut to fit.
void SetChannelName(TAudioChannelInfo& info, const std::string& name);

}  // namespace quor
