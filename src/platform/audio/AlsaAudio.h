// "ALSA <device>": audio through an ALSA PCM device in S32_LE (else S16_LE),
// two periods of the buffer size, on a thread of its own at real-time
// priority when the system allows it. The capture side is opened and
// linked to playback only when inputs are selected. Underruns and overruns
// are counted and recovered from.
#pragma once
#include <alsa/asoundlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioDriverBase.h"

namespace quor {

class TAlsaAudioDriver : public TAudioDriverBase {
 public:
  static constexpr int32_t kMaxChannels = 32;
  static constexpr int32_t kMaxFrames = 8192;

  // allowInt32 false keeps the device to S16_LE; name is the driver's name
  // ("ALSA " + the PCM when empty).
  explicit TAlsaAudioDriver(std::string device, bool allowInt32 = true, std::string name = {});
  ~TAlsaAudioDriver() override;

  int32_t Init(void* sysHandle) override;
  void GetDriverName(std::string& name) override { name = name_.empty() ? "ALSA " + device_ : name_; }
  int32_t GetDriverVersion() override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t GetLatencies(int32_t& input, int32_t& output) override;
  int32_t GetBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                        int32_t& granularity) override;
  int32_t CanSampleRate(double rate) override;
  int32_t GetSampleRate(double& rate) override;
  int32_t SetSampleRate(double rate) override;

  // Underruns and overruns recovered from since the buffers were made.
  int64_t XrunCount() const { return xruns_.load(std::memory_order_acquire); }
  // Buffers delivered since the last Start.
  int64_t BuffersDelivered() const { return delivered_.load(std::memory_order_acquire); }

 protected:
  std::string ChannelName(bool isInput, int32_t channel) const override;
  int32_t OpenStream(int32_t frames) override;
  void CloseStream() override;

 private:
  int32_t Configure(snd_pcm_t* pcm, int32_t channels, int32_t frames);
  bool Prime();
  void Recover();
  void Loop();
  bool WaitFor(snd_pcm_t* pcm);

  std::string device_;
  bool allowInt32_;
  std::string name_;
  snd_pcm_t* playback_ = nullptr;
  snd_pcm_t* capture_ = nullptr;
  snd_pcm_format_t format_ = SND_PCM_FORMAT_S32_LE;
  double rate_ = 48000.0;
  int32_t playChannels_ = 0;
  int32_t captureChannels_ = 0;
  bool linked_ = false;
  bool useCapture_ = false;
  std::vector<uint8_t> playScratch_;
  std::vector<uint8_t> captureScratch_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<int64_t> xruns_{0};
  std::atomic<int64_t> delivered_{0};
};

// A playback device as the user knows it: its name (shown after "ALSA ")
// and the PCM that opens it.
struct TAlsaDevice {
  std::string Name;
  std::string Pcm;
};

// ALSA's "default" first (what the desktop's sound settings choose), then
// every playback device of every sound card, named by the card and the
// device ("HDA Intel PCH: ALC892 Analog"), in card and device order. The
// plug-in PCMs of ALSA's configuration (rate converters, mixers, "null")
// are converters and sinks, not devices, and are not listed.
std::vector<TAlsaDevice> AlsaPlaybackDevices();

}  // namespace quor
