// The audio device manager: opens one driver of the driver list, creates
// its double buffers for the selected channels, converts between the
// driver's samples and 32-bit float buffers, ties sample positions to
// system time by the start handshake and calls the engine's process
// routine once per buffer on the driver's thread. Driver notices that need
// the main thread (a reset, new latencies, a new sample rate) are handed
// over through a flag and a wake-up; the main thread calls HandleNotices.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/AudioKernelInterfaceTypes.h"
#include "platform/Sync.h"
#include "platform/audio/AudioDriver.h"
#include "platform/audio/AudioDriverList.h"

namespace quor {

using TActiveChannelArr = std::vector<int32_t>;

// Converts frames samples from src to dst.
using TAsioConverter = void (*)(const void* src, void* dst, int32_t frames);

// Clamp to -1.0..1.0 (NaN gives 0), scale and round halves to even.
void AsioInt16ToFloat(const void* src, void* dst, int32_t frames);
void FloatToAsioInt16(const void* src, void* dst, int32_t frames);
void AsioInt32ToFloat(const void* src, void* dst, int32_t frames);
void FloatToAsioInt32(const void* src, void* dst, int32_t frames);
void AsioFloat32ToFloat(const void* src, void* dst, int32_t frames);
void FloatToAsioFloat32(const void* src, void* dst, int32_t frames);
// The converter of a direction and sample type; EQuor "missing asio format"
// for a type without one.
TAsioConverter GetAsioConverter(bool toFloat, int32_t sampleType);

inline int64_t AsioSamplesToInt64(TAudioSamples pair) { return AudioSamplesToInt64(pair); }

// The floating-point state of the audio thread: default rounding, every
// exception masked, and denormals flushed to zero.
void SetAudioFpuControlWord();

constexpr int32_t kModalNone = 0;
constexpr int32_t kModalOK = 1;
constexpr int32_t kModalAbort = 3;

// The configuration dialog, installed by the windows. It lists the
// manager's driver names in list order.
class IAudioConfigForm {
 public:
  virtual ~IAudioConfigForm() = default;
  virtual void* WindowHandle() = 0;
  virtual bool Visible() const = 0;
  // Shows the dialog modally; answers its modal result.
  virtual int32_t ShowModal() = 0;
  // Selects the driver's item and runs the dialog's driver-change handler
  // (which selects the driver and shows the dialog when that fails).
  virtual void ChooseDriver(int32_t index) = 0;
  // Re-reads the channel information and redisplays (dialog visible).
  virtual void Refresh() = 0;
  virtual void ShowLatencies(int32_t input, int32_t output) = 0;
  // Ends the modal loop with the result.
  virtual void EndModal(int32_t result) = 0;
};

class TAsioManager : public IAudioCallbacks {
 public:
  TAsioManager();
  ~TAsioManager() override;
  TAsioManager(const TAsioManager&) = delete;
  TAsioManager& operator=(const TAsioManager&) = delete;

  void Init();
  // The dialog in use (null: none); the caller keeps ownership.
  void SetConfigForm(IAudioConfigForm* form) { form_ = form; }

  bool OpenDriver(int32_t index);
  bool SelectDriver(int32_t index);
  bool OpenFromSettings();
  void CreateBuffers();
  void DisposeBuffers();
  void ClampActiveChannels();
  void ReadChannelInfo();
  void ShowLatencies();
  int32_t ShowConfigDialog();
  void Start();
  void Stop();
  void Close();
  void SetProcessCallback(TAudioProcessRoutine routine, void* object);
  void GetBufferPointers(TPtrArr& inputs, TPtrArr& outputs) const;
  void BufferSwitch(int32_t half);
  void ProcessBuffers(int32_t half, TAudioTime& asioTime);
  void SetupConverters();
  void FreeConverters();

  // Main thread: performs what the driver's thread handed over (the
  // wake-up was set). Clears the wake-up first.
  void HandleNotices();
  TWakeup& Wakeup() { return wakeup_; }

  // What the engine and the configuration dialog read.
  const TAsioDriverList& DriverList() const { return driverList_; }
  IAudioDriver* Driver() const { return driver_.get(); }
  int32_t DriverIndex() const { return driverIndex_; }
  bool BuffersCreated() const { return buffersCreated_; }
  bool Started() const { return started_; }
  std::string DriverName() const;
  int32_t DriverVersion() const;
  // The driver's four buffer sizes; the driver's result.
  int32_t BufferSizes(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                      int32_t& granularity) const;
  bool CanSampleRate(double rate) const;
  // Asks the driver for the rate and re-reads the channel information.
  bool SetSampleRate(double rate);
  double SampleRate() const { return sampleRate_; }
  int32_t DriverInputCount() const { return inputCount_; }
  int32_t DriverOutputCount() const { return outputCount_; }
  const std::vector<TAudioChannelInfo>& InputChannelInfos() const { return inInfos_; }
  const std::vector<TAudioChannelInfo>& OutputChannelInfos() const { return outInfos_; }
  int32_t InputLatency() const { return inputLatency_; }
  int32_t OutputLatency() const { return outputLatency_; }
  const TActiveChannelArr& SelectedInputs() const { return selectedInputs_; }
  const TActiveChannelArr& SelectedOutputs() const { return selectedOutputs_; }
  // Changed between DisposeBuffers and CreateBuffers.
  void SetSelectedInputs(TActiveChannelArr channels) { selectedInputs_ = std::move(channels); }
  void SetSelectedOutputs(TActiveChannelArr channels) { selectedOutputs_ = std::move(channels); }
  int64_t SampleZeroTime() const { return sampleZeroTime_.load(std::memory_order_acquire); }
  int32_t BufferBytes() const { return bufferBytes_; }
  int32_t Frames() const { return frames_; }

  // Driver callbacks, on the driver's thread.
  void BufferSwitch(int32_t half, int32_t directProcess) override;
  void SampleRateDidChange(double rate) override;
  int32_t Message(int32_t selector, int32_t value) override;
  int32_t BufferSwitchTimeInfo(TAudioTime& time, int32_t half, int32_t directProcess) override;

 private:
  void Notify(uint32_t notice);

  std::atomic<int32_t> handshake_{-1};
  std::atomic<int64_t> sampleZeroTime_{0};
  TAsioDriverList driverList_;
  std::unique_ptr<IAudioDriver> driver_;
  int32_t driverIndex_ = -1;
  bool buffersCreated_ = false;
  bool started_ = false;
  std::vector<TAudioBufferInfo> bufferInfos_;  // outputs first, then inputs
  TAudioTime savedTime_;
  int32_t bufferBytes_ = 0;
  int32_t frames_ = 0;
  std::vector<void*> inHalf0_, inHalf1_, outHalf0_, outHalf1_;
  std::vector<std::vector<float>> floatStore_;
  TPtrArr inFloats_, outFloats_;
  std::vector<TAsioConverter> inConverters_, outConverters_;
  std::vector<TAudioChannelInfo> inInfos_, outInfos_;
  double sampleRate_ = 1.0;
  TAudioProcessRoutine routine_ = nullptr;
  void* object_ = nullptr;
  int32_t inputCount_ = 0;
  int32_t outputCount_ = 0;
  int32_t inputLatency_ = 0;
  int32_t outputLatency_ = 0;
  TActiveChannelArr selectedInputs_, selectedOutputs_;
  TAudioTimeInfo timeInfo_;
  IAudioConfigForm* form_ = nullptr;

  std::atomic<uint32_t> notices_{0};
  std::atomic<double> changedRate_{0.0};
  TWakeup wakeup_;
};

}  // namespace quor
