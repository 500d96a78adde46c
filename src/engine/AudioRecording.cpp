/*
 * Moves captured input from the audio thread into take files. CaptureBuffer fills one of two
 * halves and hands it over by setting a flag; the thread in Execute passes full halves, oldest
 * first, to the writer, whose WriteData appends to the open take and begins another at the size
 * limit. TAudioRecordingObject is that writer and steps between state 0 (detached, no take), 1
 * (armed, an empty take open) and 2 (recording). Its own lock guards take, file and stream,
 * separately from the record thread's lock.
 */
#include "engine/AudioRecording.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/AudioFileNameManager.h"
#include "engine/AudioGraph.h"
#include "engine/AudioKernelInterface.h"
#include "instruments/SampleStreaming.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"

namespace quor {

// ---- TRecordThread ----

TRecordThread::TRecordThread(bool stereo, int32_t sampleRate, int32_t framesPerBuffer, int64_t latency)
    : stereo_(stereo), sampleRate_(sampleRate), framesPerBuffer_(framesPerBuffer), latency_(latency) {
  SizeHalves();
  // The trace queue is made on first use: here, not on the audio thread.
  DrainAudioTraces();
  // Started only after the halves have their size, because Execute uses the members at once.
  thread_ = std::thread([this] {
    SetCurrentThreadPriority(RecordThreadPriority());
    Execute();
  });
}

TRecordThread::~TRecordThread() {
  // Stored before the wake-up, so the woken thread finds it at its next loop test. A partly filled
  // half is not written on this path; that takes a Flush beforehand.
  quit_.store(true, std::memory_order_release);
  wakeup_.Set();
  if (thread_.joinable()) thread_.join();
}

void TRecordThread::SizeHalves() {
  bytesPerBuffer_ = framesPerBuffer_ * 4 * (stereo_ ? 2 : 1);
  // 250 ms of samples, an even number of frames.
  const int64_t frames = std::llround(double(sampleRate_) * kLengthMs / 1000.0) / 2;
  // Halving first and multiplying by 8 instead of 4 keeps the frame count even: 44100 Hz gives
  // 11025 frames, halved to 5512, so a mono half has 44096 bytes or 11024 frames.
  halfBytes_ = int32_t(frames * 8 * (stereo_ ? 2 : 1));
  // A half holds at least one buffer, whatever the device's buffer size.
  halfBytes_ = std::max(halfBytes_, bytesPerBuffer_);
  for (auto& b : buffers_) b.assign(size_t(halfBytes_ / 4), 0.0f);
}

void TRecordThread::Reshape(bool stereo) {
  if (stereo == stereo_) return;
  // Keeps the thread from writing out of the halves while they are reallocated. The full_ flags
  // are left as they are, so both halves must already be free.
  std::lock_guard guard(lock_);
  stereo_ = stereo;
  SizeHalves();
  curHalf_ = 0;
  fillPos_ = 0;
}

bool TRecordThread::WaitStarted(int32_t timeoutMs) {
  // Polls in steps of 20 ms, so the time-out is rounded up: 50 allows three sleeps, about 60 ms.
  // Zero only asks.
  for (int32_t waited = 0; !Started() && waited < timeoutMs; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Started();
}

void TRecordThread::SetWriter(IRecordWriter* writer) {
  // WriteData is called under this same lock, so a write in progress is waited for, and after the
  // return the thread no longer uses the former writer.
  std::lock_guard guard(lock_);
  writer_ = writer;
}

void TRecordThread::CaptureBuffer(const float* left, const float* right, int64_t bufferTime) {
  const int32_t h = curHalf_;
  // The writer still has this half: there is nowhere to put the buffer.
  if (full_[h].load(std::memory_order_acquire)) {
    lost_.fetch_add(1, std::memory_order_relaxed);
    PostAudioTrace(TAudioTrace::RecordingDataLost);
    return;
  }
  // A half carries one time, that of its first buffer.
  if (fillPos_ == 0) halfStart_ = bufferTime;
  float* dst = buffers_[h].data() + fillPos_ / 4;
  if (stereo_) {
    for (int32_t i = 0; i < framesPerBuffer_; ++i) {
      dst[2 * i] = left[i];
      dst[2 * i + 1] = right[i];
    }
  } else {
    std::memcpy(dst, left, size_t(framesPerBuffer_) * 4);
  }
  fillPos_ += bytesPerBuffer_;
  // Handed over as soon as another whole buffer would not fit, so no buffer is split between
  // halves. With 44096 bytes and mono buffers of 512 frames (2048 bytes) that is after 21 buffers,
  // at 43008 bytes.
  if (fillPos_ + bytesPerBuffer_ <= halfBytes_) return;
  // Full: hand it over and go on in the other half.
  fullBytes_[h] = fillPos_;
  halfTime_[h] = halfStart_ - latency_;
  // A running number, because with both flags set the record thread could not otherwise tell which
  // half is older.
  order_[h] = ++handed_;
  // Must come after the samples and the three fields above: the release store makes them visible
  // to the thread that reads the flag with acquire.
  full_[h].store(true, std::memory_order_release);
  wakeup_.Set();
  curHalf_ = h ^ 1;
  fillPos_ = 0;
  // Only a warning: nothing is lost unless this half is still full when the next buffer arrives.
  if (full_[curHalf_].load(std::memory_order_acquire)) PostAudioTrace(TAudioTrace::RecordingBufferSmall);
}

// Writes the halves handed over, oldest first; answers whether any was.
bool TRecordThread::WriteFullHalves() {
  bool any = false;
  for (;;) {
    // Both flags are looked at again after each write, so a half filled in the meantime is written
    // in the same call.
    int32_t next = -1;
    for (int32_t i = 0; i < 2; ++i)
      if (full_[i].load(std::memory_order_acquire) && (next < 0 || order_[i] < order_[next])) next = i;
    if (next < 0) return any;
    {
      std::lock_guard guard(lock_);
      if (writer_)
        writer_->WriteData(reinterpret_cast<const uint8_t*>(buffers_[next].data()), fullBytes_[next],
                           halfTime_[next]);
    }
    // Given back only after the write, since CaptureBuffer may overwrite a half once its flag is
    // clear. Without a writer the samples are dropped and the half is freed all the same.
    full_[next].store(false, std::memory_order_release);
    any = true;
  }
}

void TRecordThread::Flush() {
  // The ticket is the number of this request; one pass can serve several, as a flushDone_ of 4
  // releases tickets 3 and 4. Must not be called on the record thread, which would wait for
  // itself.
  const uint64_t ticket = flushAsked_.fetch_add(1, std::memory_order_acq_rel) + 1;
  wakeup_.Set();
  std::unique_lock guard(lock_);
  flushed_.wait(guard, [&] { return flushDone_ >= ticket || quit_.load(); });
}

void TRecordThread::Execute() {
  started_.store(true, std::memory_order_release);
  uint64_t served = 0;
  while (!quit_.load(std::memory_order_acquire)) {
    // The wake-up is never lost; the time-out only lets traces out.
    wakeup_.Wait(100);
    // Cleared before the halves are examined, so one handed over during the writing wakes the
    // thread again.
    wakeup_.Clear();
    WriteFullHalves();
    const uint64_t asked = flushAsked_.load(std::memory_order_acquire);
    if (asked != served) {
      // Capture is off: the current half is this thread's now.
      WriteFullHalves();
      std::lock_guard guard(lock_);
      if (writer_ && fillPos_ > 0)
        writer_->WriteData(reinterpret_cast<const uint8_t*>(buffers_[curHalf_].data()), fillPos_,
                           halfStart_ - latency_);
      // Reset even without a writer, so the flushed samples cannot appear at the head of the next
      // recording.
      fillPos_ = 0;
      served = asked;
      flushDone_ = asked;
      flushed_.notify_all();
    }
    DrainAudioTraces();
  }
  std::lock_guard guard(lock_);
  // Releases callers still waiting in Flush, as no further pass will serve them.
  flushDone_ = flushAsked_.load();
  flushed_.notify_all();
}

// ---- TAudioRecordingObject ----

namespace {

constexpr int64_t kRiffDataLimit = int64_t(std::numeric_limits<uint32_t>::max()) - 64;
std::atomic<int64_t> gTakeDataLimit{kRiffDataLimit};
// Takes may come from the record threads while the main thread refills.
std::mutex gNamesLock;

}  // namespace

void TAudioRecordingObject::SetTakeDataLimit(int64_t bytes) {
  // Zero or less restores the RIFF limit and larger values are cut to it. The limit is shared by
  // all recording objects and read at each WriteData, so it also affects a take in progress.
  gTakeDataLimit.store(bytes > 0 ? std::min(bytes, kRiffDataLimit) : kRiffDataLimit);
}
int64_t TAudioRecordingObject::TakeDataLimit() { return gTakeDataLimit.load(); }

TAudioRecordingObject::TAudioRecordingObject(TQuorAudioGraph& graph, TAudioFileNameManager& names, int32_t pchannel)
    : graph_(graph), names_(names), pchannel_(pchannel), sampleRate_(graph.SampleRate()) {
  SetState(1);
}

TAudioRecordingObject::~TAudioRecordingObject() {
  try {
    // From state 2 this passes through 1: a take with data is finished and its file kept, and only
    // the unused one is deleted.
    SetState(0);
  } catch (const EQuor& e) {
    DebugTrace(std::string("recording object: ") + e.what());
  }
}

uint8_t TAudioRecordingObject::State() const { return state_.load(); }

bool TAudioRecordingObject::ReceivedAudio() const {
  std::lock_guard guard(lock_);
  return received_;
}

TRecItem TAudioRecordingObject::Take() const {
  std::lock_guard guard(lock_);
  return take_ ? *take_ : TRecItem{};
}

std::vector<TRecItem> TAudioRecordingObject::Takes() const {
  std::lock_guard guard(lock_);
  return takes_;
}

std::vector<TRecItem> TAudioRecordingObject::ReleaseTakes() {
  std::lock_guard guard(lock_);
  std::vector<TRecItem> takes;
  takes.swap(takes_);
  return takes;
}

void TAudioRecordingObject::AttachToChannel(int32_t pchannel) {
  pchannel_ = pchannel;
  graph_.AttachRecorder(pchannel, this);
}

void TAudioRecordingObject::MoveToChannel(int32_t pchannel) {
  // Ends a running recording while still on the old channel; the empty take's header is then
  // rewritten below, as the new channel may differ in mono or stereo.
  SetState(1);
  graph_.MoveRecorder(pchannel_, pchannel);
  pchannel_ = pchannel;
  const int32_t channels = graph_.ChannelInputIsStereo(pchannel_) ? 2 : 1;
  std::lock_guard guard(lock_);
  if (take_) WriteHeader(channels);
}

void TAudioRecordingObject::StartRecording() {
  lostBuffers_.store(0);
  // Comes before capture is enabled, because WriteData drops whatever arrives outside state 2.
  SetState(2);
  graph_.EnableChannelCapture(true, pchannel_);
}

void TAudioRecordingObject::StopRecording() { SetState(1); }

void TAudioRecordingObject::Rearm() {
  if (State() != 1) return;
  // Going through 0 deletes the empty take's file, and coming back asks for a new file name.
  SetState(0);
  SetState(1);
}

// Walks to the target, so 2 to 0 runs 2, 1, 0. Call it without lock_ held: the steps lock it
// themselves and it is not recursive.
void TAudioRecordingObject::SetState(uint8_t target) {
  uint8_t state = State();
  while (state != target) {
    // One step at a time, through the armed state.
    const uint8_t step = state == 1 ? target : 1;
    if (step == 0) {
      graph_.AttachRecorder(pchannel_, nullptr);
      std::lock_guard guard(lock_);
      // The stream is built on the file, so it goes first, and the file is closed before it is
      // removed.
      stream_.reset();
      file_.reset();
      if (take_) {
        std::error_code ec;
        std::filesystem::remove(take_->FileName, ec);
      }
      take_.reset();
      state_.store(0);
    } else if (step == 2) {
      std::lock_guard guard(lock_);
      firstBlock_ = true;
      received_ = false;
      state_.store(2);
    } else {
      if (state == 0) {
        graph_.AttachRecorder(pchannel_, this);
      } else {
        // Still in state 2 here, so the flush is written into this take.
        lostBuffers_.fetch_add(graph_.EndChannelCapture(pchannel_));
        std::lock_guard guard(lock_);
        if (take_ && take_->Size > 0) FinishTake();
      }
      // Asked before the lock: the graph's locks are never taken under it.
      const int32_t channels = graph_.ChannelInputIsStereo(pchannel_) ? 2 : 1;
      std::lock_guard guard(lock_);
      OpenTake(channels);
      state_.store(1);
    }
    state = step;
  }
}

// An empty take is kept (its format renewed); otherwise a new one is made.
void TAudioRecordingObject::OpenTake(int32_t channels) {
  if (!take_) {
    take_ = std::make_unique<TRecItem>();
    std::lock_guard names(gNamesLock);
    take_->FileName = names_.TakeNext();
  }
  if (!file_) file_ = std::make_unique<TFileStream>(take_->FileName, TFileMode::fmOpenReadWrite);
  WriteHeader(channels);
}

void TAudioRecordingObject::WriteHeader(int32_t channels) {
  MakeWaveFormat(take_->Format, 32, channels, sampleRate_);
  stream_.reset();
  // Discards the file's contents, so this is only for a take without data.
  file_->SetSize(0);
  file_->SetPosition(0);
  stream_ = std::make_unique<TWaveStream>(*file_, take_->Format);
}

// Sizes patched, the file closed, the take listed; the next one is made by
// OpenTake.
void TAudioRecordingObject::FinishTake() {
  if (stream_ && !stream_->Close()) DebugTrace("take not closed cleanly: " + take_->FileName.string());
  stream_.reset();
  file_.reset();
  takes_.push_back(*take_);
  take_.reset();
}

void TAudioRecordingObject::WriteData(const uint8_t* bytes, int32_t count, int64_t time) {
  std::lock_guard guard(lock_);
  if (state_.load() != 2 || !take_ || count <= 0) return;
  received_ = true;
  if (firstBlock_) {
    take_->StartTime = time;
    take_->Size = 0;
    firstBlock_ = false;
    recordingStart_ = time;
    framesBefore_ = 0;
    DebugTrace("write fileseg rt " + std::to_string(time));
  }
  const int64_t align = take_->Format.nBlockAlign;
  // Whole frames, and at least one, or the loop below could not advance: with 8-byte frames a
  // limit of 100 becomes 96, and 5 becomes 8.
  const int64_t limit = std::max(TakeDataLimit() / align * align, align);
  int64_t done = 0;
  try {
    while (count - done > 0) {
      if (take_->Size >= limit) {
        // The take is full: close it and go on in a new one.
        framesBefore_ += take_->Size / align;
        // Computed from all frames since the recording began, so rounding does not add up over
        // several takes.
        const int64_t start =
            recordingStart_ + std::llround(double(framesBefore_) * 1e7 / take_->Format.nSamplesPerSec);
        // Read now because FinishTake resets take_.
        const int32_t channels = take_->Format.nChannels;
        FinishTake();
        OpenTake(channels);
        take_->StartTime = start;
        take_->Size = 0;
      }
      // With a limit of 96, 80 bytes in the take and a block of 40, 16 bytes go here and 24 into
      // the next take.
      const int64_t n = std::min<int64_t>(count - done, limit - take_->Size);
      Append(bytes + done, n);
      done += n;
    }
  } catch (const EQuor& e) {
    // Execute has no handler, and an exception leaving the thread would end the program. The rest
    // of this block is dropped.
    DebugTrace(std::string("take write failed: ") + e.what());
  }
}

void TAudioRecordingObject::Append(const uint8_t* bytes, int64_t count) {
  stream_->Write(bytes, count / 4);
  take_->Size += count;
}

}  // namespace quor
