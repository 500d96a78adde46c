// Audio recording: a sampler channel hands every input buffer to its record
// thread, which fills one of two 250-ms halves on the audio thread and writes
// full halves to the take file on its own thread. A take is a WAV file of
// 32-bit float samples (interleaved when stereo).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audiofiles/WaveStreams.h"
#include "platform/Sync.h"

namespace quor {

class TQuorAudioGraph;
class TAudioFileNameManager;
class TFileStream;

// Where a record thread writes what it captured (the recording object).
class IRecordWriter {
 public:
  virtual ~IRecordWriter() = default;
  // Record thread: count bytes of samples whose first one sounded at time.
  virtual void WriteData(const uint8_t* bytes, int32_t count, int64_t time) = 0;
};

class TRecordThread {
 public:
  static constexpr int32_t kLengthMs = 250;

  // latency: input plus output latency (100-ns units), taken from the start
  // time of each half.
  TRecordThread(bool stereo, int32_t sampleRate, int32_t framesPerBuffer, int64_t latency);
  ~TRecordThread();
  TRecordThread(const TRecordThread&) = delete;
  TRecordThread& operator=(const TRecordThread&) = delete;

  // Whether the thread body runs; WaitStarted waits up to timeoutMs for it.
  bool Started() const { return started_.load(std::memory_order_acquire); }
  bool WaitStarted(int32_t timeoutMs);
  void SetWriter(IRecordWriter* writer);

  // Audio thread, under the channel's lock: appends one buffer (right is
  // ignored when mono). Never allocates or waits.
  void CaptureBuffer(const float* left, const float* right, int64_t bufferTime);
  // Under the channel's lock, with capture off or about to start: the
  // current half starts again at position 0.
  void Restart() { fillPos_ = 0; }
  // Capture must be off: the thread writes every full half and the current
  // one; returns once it has.
  void Flush();
  // Capture off and nothing queued: new halves for a mono or stereo input.
  void Reshape(bool stereo);
  // The captured buffers dropped for want of a free half since the last call.
  int64_t TakeLostBuffers() { return lost_.exchange(0, std::memory_order_acq_rel); }

  // Whether the writer has handed back every full half.
  bool HalvesFree() const {
    return !full_[0].load(std::memory_order_acquire) && !full_[1].load(std::memory_order_acquire);
  }
  bool Stereo() const { return stereo_; }
  int32_t FramesPerBuffer() const { return framesPerBuffer_; }
  int32_t BytesPerBuffer() const { return bytesPerBuffer_; }
  int32_t HalfBytes() const { return halfBytes_; }

 private:
  void Execute();
  void SizeHalves();
  bool WriteFullHalves();

  bool stereo_;
  int32_t sampleRate_, framesPerBuffer_;
  int64_t latency_;
  int32_t bytesPerBuffer_ = 0, halfBytes_ = 0;
  std::vector<float> buffers_[2];

  // Audio thread (and the flush, once capture is off).
  int32_t curHalf_ = 0;
  int32_t fillPos_ = 0;  // bytes
  int64_t halfStart_ = 0;
  uint64_t handed_ = 0;

  // A half handed over: written before its flag is set.
  int32_t fullBytes_[2] = {};
  int64_t halfTime_[2] = {};
  uint64_t order_[2] = {};
  std::atomic<bool> full_[2] = {false, false};
  std::atomic<int64_t> lost_{0};

  std::atomic<bool> started_{false}, quit_{false};
  std::atomic<uint64_t> flushAsked_{0};
  uint64_t flushDone_ = 0;  // under lock_
  std::condition_variable flushed_;
  TWakeup wakeup_;
  std::mutex lock_;
  IRecordWriter* writer_ = nullptr;  // under lock_
  std::thread thread_;
};

// One take.
struct TRecItem {
  std::filesystem::path FileName;
  int64_t StartTime = 0;  // reference time of the first sample
  int64_t Size = 0;       // data bytes written
  TWaveFormatEx Format;   // IEEE float, 1 or 2 channels, 32 bits
};

class TAudioRecordingObject : public IRecordWriter {
 public:
  // Armed at once (state 1) on the pchannel's sampler channel.
  TAudioRecordingObject(TQuorAudioGraph& graph, TAudioFileNameManager& names, int32_t pchannel);
  ~TAudioRecordingObject() override;
  TAudioRecordingObject(const TAudioRecordingObject&) = delete;
  TAudioRecordingObject& operator=(const TAudioRecordingObject&) = delete;

  void AttachToChannel(int32_t pchannel);
  void MoveToChannel(int32_t pchannel);
  void StartRecording();
  void StopRecording();
  void Rearm();
  void WriteData(const uint8_t* bytes, int32_t count, int64_t time) override;

  uint8_t State() const;
  int32_t PChannel() const { return pchannel_; }
  // The current take (a copy, taken under the lock).
  TRecItem Take() const;
  // Finished takes, oldest first.
  std::vector<TRecItem> Takes() const;
  // The finished takes handed over (the list is empty after it).
  std::vector<TRecItem> ReleaseTakes();
  // Buffers lost in the last recording (read when it has stopped).
  int64_t LostBuffers() const { return lostBuffers_.load(); }
  // Whether any audio came in since the last start (a channel without an
  // input gives none).
  bool ReceivedAudio() const;

  // A take's data stays below this (the RIFF form's 32-bit size); tests
  // lower it. Rounded down to whole frames when used.
  static void SetTakeDataLimit(int64_t bytes);
  static int64_t TakeDataLimit();

 private:
  void SetState(uint8_t target);
  void OpenTake(int32_t channels);     // under lock_
  void FinishTake();                   // under lock_
  void WriteHeader(int32_t channels);  // under lock_
  void Append(const uint8_t* bytes, int64_t count);  // under lock_

  TQuorAudioGraph& graph_;
  TAudioFileNameManager& names_;
  mutable std::mutex lock_;
  std::unique_ptr<TRecItem> take_;
  std::unique_ptr<TFileStream> file_;
  std::unique_ptr<TWaveStream> stream_;
  std::atomic<uint8_t> state_{0};
  bool firstBlock_ = false;
  bool received_ = false;
  int64_t recordingStart_ = 0, framesBefore_ = 0;  // for the takes a split begins
  int32_t pchannel_;
  int32_t sampleRate_;
  std::vector<TRecItem> takes_;
  std::atomic<int64_t> lostBuffers_{0};
};

}  // namespace quor
