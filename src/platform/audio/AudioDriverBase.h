// What the backends share: the double buffers of the selected channels,
// channel information, the sample position counted from each Start and the
// gate that lets Stop return only once no callback runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDriver.h"

namespace quor {

class TAudioDriverBase : public IAudioDriver {
 public:
  ~TAudioDriverBase() override;

  int32_t GetChannels(int32_t& inputs, int32_t& outputs) override;
  int32_t GetChannelInfo(TAudioChannelInfo& info) override;
  int32_t CreateBuffers(TAudioBufferInfo* infos, int32_t count, int32_t frames,
                        IAudioCallbacks* callbacks) override;
  int32_t DisposeBuffers() override;
  int32_t GetSamplePosition(TAudioSamples& position, TAudioSamples& systemTime) override;
  int32_t ControlPanel() override { return kAudioNotAvailable; }
  int32_t OutputReady() override { return kAudioOK; }

  bool BuffersCreated() const { return Frames() > 0; }
  int32_t Frames() const { return frames_.load(std::memory_order_acquire); }
  int32_t SampleType() const { return sampleType_; }

 protected:
  // Set by the backend's Init.
  void SetLayout(int32_t inputs, int32_t outputs, int32_t sampleType);
  virtual std::string ChannelName(bool isInput, int32_t channel) const = 0;
  // Called by CreateBuffers once the request is checked and the buffers are
  // allocated; a failure undoes the buffers.
  virtual int32_t OpenStream(int32_t frames) { return kAudioOK; }
  // Called by DisposeBuffers after Stop.
  virtual void CloseStream() {}
  // Called by CreateBuffers to check a buffer size against the driver's range.
  virtual bool AcceptsFrames(int32_t frames);

  int32_t SampleBytes() const { return sampleType_ == kSampleInt16LSB ? 2 : 4; }
  int32_t Inputs() const { return inputs_; }
  int32_t Outputs() const { return outputs_; }
  // A channel's half, or null when the channel has no buffers.
  void* InputHalf(int32_t channel, int half) const { return inHalves_[half][channel]; }
  void* OutputHalf(int32_t channel, int half) const { return outHalves_[half][channel]; }
  bool AnyInputActive() const { return activeInputs_ > 0; }
  int32_t HighestActiveInput() const;
  int32_t HighestActiveOutput() const;
  IAudioCallbacks* Callbacks() const { return callbacks_.load(std::memory_order_acquire); }

  // The callback gate. Open starts a run at sample position 0; Close
  // returns once no thread is inside a buffer, and none enters until the
  // next Open.
  void OpenGate();
  void CloseGate();
  bool EnterBuffer();  // false when stopped; pair a true answer with LeaveBuffer
  void LeaveBuffer();
  bool Running() const { return running_.load(std::memory_order_acquire); }

  // Hands one buffer to the callbacks: the position advances by frames.
  void DeliverBuffer(int half, int64_t systemNs, double rate);
  int64_t Position() const { return position_.load(std::memory_order_acquire); }

 private:
  int32_t inputs_ = 0;
  int32_t outputs_ = 0;
  int32_t sampleType_ = kSampleInt32LSB;
  std::atomic<int32_t> frames_{0};
  int32_t activeInputs_ = 0;
  std::unique_ptr<uint8_t[]> block_;
  std::vector<void*> inHalves_[2];
  std::vector<void*> outHalves_[2];
  std::atomic<IAudioCallbacks*> callbacks_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<int32_t> inside_{0};
  std::atomic<int64_t> position_{0};
  std::atomic<int64_t> lastSystemNs_{0};
};

}  // namespace quor
