// "Null audio": a driver without a device. Paced, a timer thread delivers
// buffers at the sample rate (sleeping to absolute times); stepped, the
// caller delivers them with Step on its own thread and the clock is
// virtual. An input generator fills the inputs and an output capture sees
// every output buffer.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "platform/audio/AudioDriverBase.h"

namespace quor {

enum class TNullAudioMode { Paced, Stepped };

class TNullAudioDriver : public TAudioDriverBase {
 public:
  static constexpr int32_t kChannels = 32;
  static constexpr int32_t kMinFrames = 32;
  static constexpr int32_t kMaxFrames = 4096;
  static constexpr int32_t kPreferredFrames = 256;
  // The virtual clock's system time at sample position 0.
  static constexpr int64_t kSteppedClockBaseNs = 1000000000;

  // Fills frames Int32LSB samples of an input channel from position on.
  using TInputGenerator = std::function<void(int32_t channel, int64_t position, int32_t* samples,
                                             int32_t frames)>;
  // Sees one output channel's buffer after the callback.
  using TOutputCapture = std::function<void(int32_t channel, int64_t position,
                                            const int32_t* samples, int32_t frames)>;

  // The mode of drivers made from now on (paced unless set).
  static void SetDefaultMode(TNullAudioMode mode);
  static TNullAudioMode DefaultMode();

  TNullAudioDriver();
  ~TNullAudioDriver() override;

  void SetMode(TNullAudioMode mode) { mode_ = mode; }
  // The buffer size offered as preferred (kPreferredFrames unless set).
  void SetPreferredFrames(int32_t frames) { preferred_ = frames; }
  TNullAudioMode Mode() const { return mode_; }
  // Set while stopped.
  void SetInputGenerator(TInputGenerator generator) { generator_ = std::move(generator); }
  void SetOutputCapture(TOutputCapture capture) { capture_ = std::move(capture); }

  // Stepped mode: delivers n buffers now on the calling thread (nothing
  // when stopped).
  void Step(int32_t n = 1);

  int32_t Init(void* sysHandle) override;
  void GetDriverName(std::string& name) override { name = "Null audio"; }
  int32_t GetDriverVersion() override { return 1; }
  int32_t Start() override;
  int32_t Stop() override;
  int32_t GetLatencies(int32_t& input, int32_t& output) override;
  int32_t GetBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                        int32_t& granularity) override;
  int32_t CanSampleRate(double rate) override;
  int32_t GetSampleRate(double& rate) override;
  int32_t SetSampleRate(double rate) override;

 protected:
  std::string ChannelName(bool isInput, int32_t channel) const override;

 private:
  void RunOne(int64_t systemNs);
  void PacedLoop();

  TNullAudioMode mode_;
  double rate_ = 44100.0;
  int32_t preferred_ = kPreferredFrames;
  int half_ = 0;
  TInputGenerator generator_;
  TOutputCapture capture_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
};

}  // namespace quor
