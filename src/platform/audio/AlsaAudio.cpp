/*
 * Plays and records through ALSA for a driver whose channels each have a buffer of two halves.
 * Init opens the device and settles the sample format, OpenStream configures two periods of one
 * half each, and Start primes the playback side with silence and runs Loop on a thread. Each round
 * of Loop waits for a period, splits captured frames into the input halves, calls DeliverBuffer,
 * then interleaves the output halves and writes them. Errors on the way lead to Recover, which
 * primes the stream again. Handles and stream setup may change only while the thread is stopped.
 */
#include "platform/audio/AlsaAudio.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/Sync.h"

namespace quor {

namespace {

// ALSA reports a device it cannot open on stderr; an answer is enough.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Owns one parameter block for a scope; a copy would free the same block twice.
struct THwParams {
  snd_pcm_hw_params_t* p = nullptr;
  THwParams() { snd_pcm_hw_params_malloc(&p); }
  ~THwParams() { snd_pcm_hw_params_free(p); }
};

// Sample f of channel c goes to f * channels + c: with 2 channels, frame 3 of channel 1 lands at
// index 7. A null half gives silence, for device channels the driver does not offer.
template <typename T>
void Interleave(T* dst, int32_t channels, int32_t frames, void* const* halves) {
  for (int32_t c = 0; c < channels; ++c) {
    const T* src = static_cast<const T*>(halves[c]);
    if (src) {
      for (int32_t f = 0; f < frames; ++f) dst[static_cast<size_t>(f) * channels + c] = src[f];
    } else {
      for (int32_t f = 0; f < frames; ++f) dst[static_cast<size_t>(f) * channels + c] = 0;
    }
  }
}

// The reverse of Interleave; a channel whose half is null is dropped.
template <typename T>
void Deinterleave(const T* src, int32_t channels, int32_t frames, void* const* halves) {
  for (int32_t c = 0; c < channels; ++c) {
    if (T* dst = static_cast<T*>(halves[c]))
      for (int32_t f = 0; f < frames; ++f) dst[f] = src[static_cast<size_t>(f) * channels + c];
  }
}

}  // namespace

// The "default" entry comes first and is returned even when no card can be listed.
std::vector<TAlsaDevice> AlsaPlaybackDevices() {
  snd_lib_error_set_handler(QuietAlsaErrors);
  std::vector<TAlsaDevice> devices{{"default", "default"}};
  snd_ctl_card_info_t* card = nullptr;
  snd_pcm_info_t* pcm = nullptr;
  if (snd_ctl_card_info_malloc(&card) < 0 || snd_pcm_info_malloc(&pcm) < 0) {
    snd_ctl_card_info_free(card);
    return devices;
  }
  // Names are compared from this index on, so the "default" entry never causes a card number to be
  // added.
  const size_t named = devices.size();
  // snd_card_next takes -1 to the first card and gives -1 again after the last; the device loop
  // below works the same way.
  for (int number = -1; snd_card_next(&number) == 0 && number >= 0;) {
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(number)).c_str(), 0) < 0) continue;
    if (snd_ctl_card_info(ctl, card) == 0) {
      const std::string cardName = snd_ctl_card_info_get_name(card);
      const std::string id = snd_ctl_card_info_get_id(card);
      for (int device = -1; snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0;) {
        snd_pcm_info_set_device(pcm, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcm, 0);
        snd_pcm_info_set_stream(pcm, SND_PCM_STREAM_PLAYBACK);
        if (snd_ctl_pcm_info(ctl, pcm) < 0) continue;  // a capture device
        std::string name = cardName + ": " + snd_pcm_info_get_name(pcm);
        // Two cards of one kind: the later one's devices carry its number.
        if (std::any_of(devices.begin() + static_cast<std::ptrdiff_t>(named), devices.end(),
                        [&](const TAlsaDevice& d) { return d.Name == name; }))
          name += " (card " + std::to_string(number) + ")";
        // Addresses the card by its id, since card numbers can change as devices come and go.
        devices.push_back({name, "hw:CARD=" + id + ",DEV=" + std::to_string(device)});
      }
    }
    snd_ctl_close(ctl);
  }
  snd_pcm_info_free(pcm);
  snd_ctl_card_info_free(card);
  return devices;
}

// Only stores the settings; the device is opened in Init.
TAlsaAudioDriver::TAlsaAudioDriver(std::string device, bool allowInt32, std::string name)
    : device_(std::move(device)), allowInt32_(allowInt32), name_(std::move(name)) {}

// Loop uses the buffers and both handles, so the thread is joined first and the handles are closed
// last.
TAlsaAudioDriver::~TAlsaAudioDriver() {
  Stop();
  if (BuffersCreated()) DisposeBuffers();
  if (capture_) snd_pcm_close(capture_);
  if (playback_) snd_pcm_close(playback_);
}

// Opens the device in the first of our formats it takes; a device that
// takes neither (JACK's PCM is float only) is opened through ALSA's plug
// layer, which converts.
static snd_pcm_t* OpenInFormat(const std::string& device, snd_pcm_stream_t stream, bool allowInt32,
                               snd_pcm_format_t& format) {
  for (const std::string& name : {device, "plug:" + device}) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode makes a busy device fail at once instead of waiting, and makes later reads
    // and writes return -EAGAIN when there is nothing to do.
    if (snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0) continue;
    THwParams hw;
    snd_pcm_hw_params_any(pcm, hw.p);
    for (snd_pcm_format_t f : {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE}) {
      if (f == SND_PCM_FORMAT_S32_LE && !allowInt32) continue;
      if (snd_pcm_hw_params_test_format(pcm, hw.p, f) == 0) {
        format = f;
        return pcm;
      }
    }
    snd_pcm_close(pcm);
  }
  return nullptr;
}

// Returns 1 with the playback side open and -1 without it. A missing capture side is no failure:
// inMax stays 0 and the driver has no inputs. A second call changes nothing.
int32_t TAlsaAudioDriver::Init(void*) {
  snd_lib_error_set_handler(QuietAlsaErrors);
  if (playback_) return 1;
  playback_ = OpenInFormat(device_, SND_PCM_STREAM_PLAYBACK, allowInt32_, format_);
  if (!playback_) return -1;
  THwParams hw;
  snd_pcm_hw_params_any(playback_, hw.p);
  unsigned outMax = 0, inMax = 0;
  snd_pcm_hw_params_get_channels_max(hw.p, &outMax);
  // The capture side must take the playback side's format.
  snd_pcm_format_t captureFormat = format_;
  // With 16-bit playback the 32-bit try is left out. With 32-bit playback the capture side may
  // still come back as 16-bit and is then given up, because Loop handles both sides with one
  // sample type.
  capture_ = OpenInFormat(device_, SND_PCM_STREAM_CAPTURE, format_ == SND_PCM_FORMAT_S32_LE, captureFormat);
  if (capture_ && captureFormat != format_) {
    snd_pcm_close(capture_);
    capture_ = nullptr;
  }
  if (capture_) {
    THwParams chw;
    snd_pcm_hw_params_any(capture_, chw.p);
    snd_pcm_hw_params_get_channels_max(chw.p, &inMax);
  }
  // CanSampleRate asks the playback handle, so this must follow its opening. A device with neither
  // rate gets its lowest one.
  if (CanSampleRate(48000.0) == kAudioOK) rate_ = 48000.0;
  else if (CanSampleRate(44100.0) == kAudioOK) rate_ = 44100.0;
  else {
    unsigned r = 0;
    int dir = 0;
    snd_pcm_hw_params_get_rate_min(hw.p, &r, &dir);
    rate_ = r;
  }
  // Plug devices can report very large channel counts, hence the cap.
  SetLayout(static_cast<int32_t>(std::min<unsigned>(inMax, kMaxChannels)),
            static_cast<int32_t>(std::min<unsigned>(outMax, kMaxChannels)),
            format_ == SND_PCM_FORMAT_S32_LE ? kSampleInt32LSB : kSampleInt16LSB);
  return 1;
}

int32_t TAlsaAudioDriver::GetDriverVersion() {
  int major = 0, minor = 0, micro = 0;
  std::sscanf(snd_asoundlib_version(), "%d.%d.%d", &major, &minor, &micro);
  // One byte per part: 1, 2 and 10 give 0x01020A. A part that cannot be read stays 0.
  return (major & 0xFF) << 16 | (minor & 0xFF) << 8 | (micro & 0xFF);
}

std::string TAlsaAudioDriver::ChannelName(bool isInput, int32_t channel) const {
  return (isInput ? "capture " : "playback ") + std::to_string(channel + 1);
}

// Input waits for one period to fill; output stands behind the two periods Prime queues. With 256
// frames that is 256 and 512.
int32_t TAlsaAudioDriver::GetLatencies(int32_t& input, int32_t& output) {
  if (!BuffersCreated()) return kAudioInvalidMode;
  input = Frames();
  output = 2 * Frames();
  return kAudioOK;
}

int32_t TAlsaAudioDriver::GetBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                                        int32_t& granularity) {
  if (!playback_) return kAudioNotPresent;
  THwParams hw;
  snd_pcm_hw_params_any(playback_, hw.p);
  // The rate is fixed first because the period limits can depend on it.
  snd_pcm_hw_params_set_rate(playback_, hw.p, static_cast<unsigned>(rate_), 0);
  snd_pcm_uframes_t mn = 0, mx = 0;
  int dir = 0;
  snd_pcm_hw_params_get_period_size_min(hw.p, &mn, &dir);
  snd_pcm_hw_params_get_period_size_max(hw.p, &mx, &dir);
  // Both limits are rounded inwards to multiples of four: 33 becomes 36, and 1023 below becomes
  // 1020.
  const auto lo = static_cast<int32_t>(std::max<snd_pcm_uframes_t>(32, (mn + 3) / 4 * 4));
  const auto hi = static_cast<int32_t>(std::min<snd_pcm_uframes_t>(kMaxFrames, mx / 4 * 4));
  if (hi < lo) return kAudioHardwareFailure;
  minSize = lo;
  maxSize = hi;
  // 256 frames unless the range excludes it; a lowest size of 512 gives 512.
  preferred = std::clamp(256, lo, hi);
  granularity = 4;
  return kAudioOK;
}

int32_t TAlsaAudioDriver::CanSampleRate(double rate) {
  if (!playback_) return kAudioNotPresent;
  // ALSA is asked for whole rates only, so 44100.5 is refused instead of cut to 44100.
  if (rate <= 0 || rate != static_cast<unsigned>(rate)) return kAudioInvalidParameter;
  THwParams hw;
  // A fresh parameter space leaves format, channels and period open, so Configure may still refuse
  // the combination.
  snd_pcm_hw_params_any(playback_, hw.p);
  return snd_pcm_hw_params_test_rate(playback_, hw.p, static_cast<unsigned>(rate), 0) == 0
             ? kAudioOK
             : kAudioInvalidParameter;
}

int32_t TAlsaAudioDriver::GetSampleRate(double& rate) {
  if (!playback_) return kAudioNotPresent;
  rate = rate_;
  return kAudioOK;
}

// Setting the current rate again succeeds even while running; a real change needs a stopped
// stream.
int32_t TAlsaAudioDriver::SetSampleRate(double rate) {
  if (int32_t r = CanSampleRate(rate); r != kAudioOK) return r;
  if (rate == rate_) return kAudioOK;
  if (Running()) return kAudioInvalidMode;
  rate_ = rate;
  if (BuffersCreated()) {
    // The stream is set up for the old rate: set it up again.
    CloseStream();
    return OpenStream(Frames());
  }
  return kAudioOK;
}

// Asks for exact values throughout, so a device that would only come near one of them is refused.
// The last call in the chain installs the setup, and the software parameters can be set only after
// it.
int32_t TAlsaAudioDriver::Configure(snd_pcm_t* pcm, int32_t channels, int32_t frames) {
  THwParams hw;
  snd_pcm_hw_params_any(pcm, hw.p);
  if (snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw.p, format_) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw.p, static_cast<unsigned>(channels)) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw.p, static_cast<unsigned>(rate_), 0) < 0 ||
      snd_pcm_hw_params_set_period_size(pcm, hw.p, static_cast<snd_pcm_uframes_t>(frames), 0) < 0 ||
      snd_pcm_hw_params_set_periods(pcm, hw.p, 2, 0) < 0 || snd_pcm_hw_params(pcm, hw.p) < 0)
    return kAudioInvalidParameter;
  snd_pcm_sw_params_t* sw;
  // Taken from the stack, so it needs no free and is gone when the function returns.
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  snd_pcm_uframes_t boundary = 0;
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  // Lets poll wake the thread when a whole period is there, not for every few frames.
  snd_pcm_sw_params_set_avail_min(pcm, sw, static_cast<snd_pcm_uframes_t>(frames));
  // The fill level cannot reach the boundary, so the writes in Prime do not start the stream
  // before snd_pcm_start does.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);  // started by us
  if (snd_pcm_sw_params(pcm, sw) < 0) return kAudioInvalidParameter;
  return kAudioOK;
}

// The device's channel count for the highest selected channel.
static int32_t DeviceChannels(snd_pcm_t* pcm, int32_t highest) {
  THwParams hw;
  snd_pcm_hw_params_any(pcm, hw.p);
  unsigned mn = 1;
  snd_pcm_hw_params_get_channels_min(hw.p, &mn);
  // highest counts from zero: channel 3 needs 4 channels, and a device with a minimum of 8 is
  // opened with 8. Loop gives the surplus ones null halves.
  return std::max<int32_t>(highest + 1, static_cast<int32_t>(mn));
}

// Needs format_ and rate_ settled. The capture side takes part only when an input is selected;
// otherwise the playback side alone sets the pace.
int32_t TAlsaAudioDriver::OpenStream(int32_t frames) {
  if (!playback_) return kAudioNotPresent;
  playChannels_ = DeviceChannels(playback_, HighestActiveOutput());
  if (int32_t r = Configure(playback_, playChannels_, frames); r != kAudioOK) return r;
  useCapture_ = capture_ && AnyInputActive();
  if (useCapture_) {
    captureChannels_ = DeviceChannels(capture_, HighestActiveInput());
    if (int32_t r = Configure(capture_, captureChannels_, frames); r != kAudioOK) return r;
    // Linked streams are started, stopped and prepared together. When linking fails, linked_ stays
    // false and the code handles each side by itself.
    linked_ = snd_pcm_link(capture_, playback_) == 0;
  }
  const size_t bytes = static_cast<size_t>(SampleBytes()) * frames;
  // Room for one period of all device channels: 256 frames of 2 channels with 4-byte samples take
  // 2048 bytes.
  playScratch_.assign(bytes * playChannels_, 0);
  captureScratch_.assign(useCapture_ ? bytes * captureChannels_ : 0, 0);
  xruns_.store(0);
  return kAudioOK;
}

void TAlsaAudioDriver::CloseStream() {
  // linked_ and useCapture_ are cleared so that the next OpenStream decides both anew.
  if (linked_) snd_pcm_unlink(capture_);
  linked_ = false;
  if (useCapture_) snd_pcm_hw_free(capture_);
  useCapture_ = false;
  snd_pcm_hw_free(playback_);
}

// Brings the stream from whatever state to running, with the playback buffer full. It runs on the
// caller's thread in Start and on the audio thread in Recover.
bool TAlsaAudioDriver::Prime() {
  // Drops what is still queued, as prepare alone does not stop a running stream.
  snd_pcm_drop(playback_);
  if (snd_pcm_prepare(playback_) < 0) return false;
  if (useCapture_) {
    if (!linked_) snd_pcm_drop(capture_);
    snd_pcm_prepare(capture_);
  }
  // Two periods of silence ahead of the first buffer.
  std::fill(playScratch_.begin(), playScratch_.end(), 0);
  for (int i = 0; i < 2; ++i)
    if (snd_pcm_writei(playback_, playScratch_.data(), static_cast<snd_pcm_uframes_t>(Frames())) < 0)
      return false;
  // Starts the capture side too when the two are linked.
  if (snd_pcm_start(playback_) < 0) return false;
  if (useCapture_ && !linked_ && snd_pcm_start(capture_) < 0) return false;
  return true;
}

// Captured frames not yet read are lost. Loop stays on the same half afterwards.
void TAlsaAudioDriver::Recover() {
  xruns_.fetch_add(1, std::memory_order_acq_rel);
  Prime();
}

int32_t TAlsaAudioDriver::Start() {
  if (!BuffersCreated()) return kAudioInvalidMode;
  // Also true when Loop has ended by itself, so a new start needs Stop first to join the old
  // thread.
  if (thread_.joinable()) return kAudioOK;
  // Done before the thread exists, so no one else touches the handles meanwhile.
  if (!Prime()) return kAudioHardwareFailure;
  delivered_.store(0);
  OpenGate();
  // Must precede the thread, or Loop could see the flag from the last Stop and end at once.
  quit_.store(false);
  thread_ = std::thread([this] { Loop(); });
  return kAudioOK;
}

int32_t TAlsaAudioDriver::Stop() {
  if (thread_.joinable()) {
    quit_.store(true);
    // WaitFor polls for at most 100 ms at a time, so the join is short. The streams are dropped
    // only after it, when Loop no longer uses them.
    thread_.join();
    snd_pcm_drop(playback_);
    if (useCapture_ && !linked_) snd_pcm_drop(capture_);
  }
  CloseGate();
  return kAudioOK;
}

// True once a whole period can be read or written. False after a recovery or when quitting, so the
// caller must go round its own loop and test quit_ again.
bool TAlsaAudioDriver::WaitFor(snd_pcm_t* pcm) {
  const auto frames = static_cast<snd_pcm_sframes_t>(Frames());
  bool woken = false;
  while (!quit_.load(std::memory_order_acquire)) {
    // With periods of 256 frames, 512 free frames on playback lead to a recovery, while capture
    // still accepts 512 and recovers only above that.
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    // A playback buffer with both periods free has run dry (as ALSA's own
    // stop threshold says); a capture buffer past its size has overrun.
    // Plug-in devices (the JACK PCM) may report their xrun only in the
    // state, with nothing available from then on.
    if (avail < 0 || snd_pcm_state(pcm) == SND_PCM_STATE_XRUN || (avail >= 2 * frames && pcm == playback_) ||
        (pcm == capture_ && avail > 2 * frames)) {
      Recover();
      return false;
    }
    if (avail >= frames) return true;
    // Some plug-in devices (the JACK PCM) keep their descriptor ready
    // before a period is there. Polling again at once would have this
    // real-time thread spin (inside snd_pcm_wait too) and starve the
    // threads that fill the buffer: wait for the missing frames instead.
    if (woken) {
      // With 160 of 256 frames there at 48000 Hz, 96 are missing, which is 2 ms. The floor of 0.2
      // ms keeps the sleep from shrinking to nothing.
      const double seconds = static_cast<double>(frames - avail) / rate_;
      std::this_thread::sleep_for(std::chrono::duration<double>(std::max(seconds, 0.0002)));
    }
    pollfd fds[8];
    const int n = snd_pcm_poll_descriptors(pcm, fds, 8);
    if (n <= 0) {
      Recover();
      return false;
    }
    // The timeout lets the loop look at quit_ even when the device stays silent. An interrupted
    // poll counts as not woken.
    const int ready = poll(fds, static_cast<nfds_t>(n), 100);
    if (ready < 0 && errno != EINTR) {
      Recover();
      return false;
    }
    woken = ready > 0;
    if (woken) {
      unsigned short revents = 0;
      // Plug-ins may use descriptors whose raw events mean something else, so ALSA has to
      // translate them.
      if (snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned>(n), &revents) < 0 ||
          (revents & (POLLERR | POLLNVAL))) {
        Recover();
        return false;
      }
    }
  }
  return false;
}

// The body of the audio thread. A round that fails before DeliverBuffer leaves half as it was, so
// the halves are delivered strictly in turn.
void TAlsaAudioDriver::Loop() {
  SetCurrentThreadPriority(TThreadPriority::TimeCritical);
  const int32_t frames = Frames();
  const bool wide = format_ == SND_PCM_FORMAT_S32_LE;
  std::vector<void*> outs(playChannels_, nullptr), ins(captureChannels_, nullptr);
  int half = 0;
  while (!quit_.load(std::memory_order_acquire)) {
    // When capturing, the capture side alone sets the pace.
    if (!WaitFor(useCapture_ ? capture_ : playback_)) continue;
    if (useCapture_) {
      const snd_pcm_sframes_t got = snd_pcm_readi(capture_, captureScratch_.data(), frames);
      // Nothing was read, so wait again without counting an xrun.
      if (got == -EAGAIN) continue;
      if (got < 0) {
        Recover();
        continue;
      }
      // Device channels beyond the driver's inputs get null and are skipped.
      for (int32_t c = 0; c < captureChannels_; ++c) ins[c] = c < Inputs() ? InputHalf(c, half) : nullptr;
      if (wide) Deinterleave(reinterpret_cast<const int32_t*>(captureScratch_.data()), captureChannels_, frames, ins.data());
      else Deinterleave(reinterpret_cast<const int16_t*>(captureScratch_.data()), captureChannels_, frames, ins.data());
    }
    // A refused entry ends the thread; each granted one is paired with LeaveBuffer.
    if (!EnterBuffer()) break;
    DeliverBuffer(half, MonotonicNs(), rate_);
    LeaveBuffer();
    // Output halves are picked up only after DeliverBuffer has returned.
    for (int32_t c = 0; c < playChannels_; ++c) outs[c] = c < Outputs() ? OutputHalf(c, half) : nullptr;
    if (wide) Interleave(reinterpret_cast<int32_t*>(playScratch_.data()), playChannels_, frames, outs.data());
    else Interleave(reinterpret_cast<int16_t*>(playScratch_.data()), playChannels_, frames, outs.data());
    const snd_pcm_sframes_t put = snd_pcm_writei(playback_, playScratch_.data(), frames);
    if (put < 0 && put != -EAGAIN) Recover();
    // Counts delivered halves, even when the write after them failed.
    delivered_.fetch_add(1, std::memory_order_acq_rel);
    half ^= 1;
  }
}

}  // namespace quor
