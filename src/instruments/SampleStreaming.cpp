/*
 * Plays long samples from disk without file access on the audio thread. TStreamingSample::Init
 * checks the format, picks a converter and preloads the sample's first frames; later blocks are
 * asked for through a ring that TFileStreamingThread empties, reading, converting and marking each
 * buffer filled. Buffers come from a lock-free stack and return through the same ring, so a
 * recycle is served after the reads queued before it. With a wait thread set (offline rendering),
 * callers wait for reads instead of going on without them. Messages from the audio thread cross a
 * second lock-free queue and are written out by the streaming thread.
 */
#include "instruments/SampleStreaming.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "instruments/InterpolatePack.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"

namespace quor {

// ---- converters ----

namespace {

// The cast to int16_t extends the sign: bytes 00 80 give 0x8000, which becomes -32768.
inline int32_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
// The three bytes go into bits 8 to 31, so the sample's sign bit becomes the int32_t sign bit and
// no separate extension is needed. The value is therefore 256 times the 24-bit one, which is why
// Conv24 divides by 2^31: bytes 00 00 80 give -1.0.
inline int32_t Le24(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24);
}
inline int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}
// Copied with memcpy because p may be unaligned. The bytes are taken in host order, so this relies
// on a little-endian machine.
inline float LeF32(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// 8-bit PCM is unsigned with silence at 128: 0 gives -1.0, 128 gives 0 and 255 gives about 0.992.
inline float Conv8(const uint8_t* p) { return (static_cast<int32_t>(p[0]) - 128) / 128.0f; }
inline float Conv16(const uint8_t* p) { return Le16(p) / 32768.0f; }
inline float Conv24(const uint8_t* p) { return static_cast<float>(Le24(p) / 2147483648.0); }
inline float Conv32(const uint8_t* p) { return static_cast<float>(Le32(p) / 2147483648.0); }

// The sample reader is a template argument, so each format gets its own loop with no call through
// a pointer per frame. The unused last parameter gives Mono and Stereo the same signature, which
// lets ReadFrames hold either kind as a TSampleConverter.
template <float (*F)(const uint8_t*), int Bytes>
void Mono(const uint8_t* src, int32_t frames, float* left, float*) {
  for (int32_t i = 0; i < frames; ++i) left[i] = F(src + i * Bytes);
}
// Frames are interleaved, left first. For 16-bit samples frame 3 has its left value at byte 12 and
// its right value at byte 14.
template <float (*F)(const uint8_t*), int Bytes>
void Stereo(const uint8_t* src, int32_t frames, float* left, float* right) {
  for (int32_t i = 0; i < frames; ++i) {
    left[i] = F(src + i * 2 * Bytes);
    right[i] = F(src + i * 2 * Bytes + Bytes);
  }
}

}  // namespace

void Pcm8MonoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Mono<Conv8, 1>(s, n, l, r); }
void Pcm16MonoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Mono<Conv16, 2>(s, n, l, r); }
void Pcm24MonoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Mono<Conv24, 3>(s, n, l, r); }
void Pcm32MonoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Mono<Conv32, 4>(s, n, l, r); }
void FloatMonoCopy(const uint8_t* s, int32_t n, float* l, float* r) { Mono<LeF32, 4>(s, n, l, r); }
void Pcm8StereoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Stereo<Conv8, 1>(s, n, l, r); }
void Pcm16StereoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Stereo<Conv16, 2>(s, n, l, r); }
void Pcm24StereoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Stereo<Conv24, 3>(s, n, l, r); }
void Pcm32StereoToFloat(const uint8_t* s, int32_t n, float* l, float* r) { Stereo<Conv32, 4>(s, n, l, r); }
void FloatStereoSplit(const uint8_t* s, int32_t n, float* l, float* r) { Stereo<LeF32, 4>(s, n, l, r); }

// Both outputs are cleared first, so after a false return they are null. Init relies on a true
// result before it divides by Channels and calls a converter.
bool SampleConverters(const TDLSWaveFormat& f, TSampleConverter& mono, TSampleConverter& stereo) {
  mono = stereo = nullptr;
  if (f.Channels < 1 || f.Channels > 2 || f.SamplesPerSec == 0 || f.BlockAlign == 0) return false;
  // The converters step by the packed sample size, so the container must match it exactly. 16-bit
  // stereo with a BlockAlign of 4 passes (4 / 2 = 2); 24-bit mono in 4-byte containers is refused
  // (4 against 3).
  if (f.BlockAlign % f.Channels != 0 || f.BlockAlign / f.Channels != (f.BitsPerSample + 7) / 8) return false;
  if (f.FormatTag == 3 && f.BitsPerSample == 32) {
    mono = FloatMonoCopy;
    stereo = FloatStereoSplit;
  } else if (f.FormatTag == 1) {
    switch (f.BitsPerSample) {
      case 8: mono = Pcm8MonoToFloat; stereo = Pcm8StereoToFloat; break;
      case 16: mono = Pcm16MonoToFloat; stereo = Pcm16StereoToFloat; break;
      case 24: mono = Pcm24MonoToFloat; stereo = Pcm24StereoToFloat; break;
      case 32: mono = Pcm32MonoToFloat; stereo = Pcm32StereoToFloat; break;
      default: return false;
    }
  } else {
    return false;
  }
  return true;
}

// ---- sample files ----

TFileData::TFileData(const std::filesystem::path& path, bool create) : Path(path) {
  if (!create) {
    // A source another program may have replaced (by a FIFO, say) must
    // not hang the caller.
    std::string why;
    Fd = OpenRegularFile(path, &why);
    if (Fd < 0) throw EQuor("Cannot open file " + path.string() + ": " + why);
    return;
  }
  // There is no O_TRUNC, so an existing file keeps its bytes; mode 0600 leaves a new one to its
  // owner alone.
  Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Fd < 0) throw EQuor("Cannot create file " + path.string());
}

TFileData::~TFileData() {
  if (Fd >= 0) ::close(Fd);
}

// Reads at an explicit position and leaves Pos alone, so the streaming thread's reads do not
// disturb a Seek and Write sequence on the same file. Partial reads are continued and interrupted
// ones repeated; a result below count means the end of the file or an error, which the caller
// cannot tell apart.
size_t TFileData::ReadAt(int64_t position, void* buffer, size_t count) const {
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::pread(Fd, static_cast<uint8_t*>(buffer) + done, count - done, position + static_cast<int64_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t TFileData::Read(void* buffer, size_t count) {
  size_t n = ReadAt(Pos, buffer, count);
  Pos += static_cast<int64_t>(n);
  return n;
}

// Pos moves with each part written, so after a failure it stands right behind the last byte that
// went out, and the result is less than count.
size_t TFileData::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::pwrite(Fd, static_cast<const uint8_t*>(buffer) + done, count - done, Pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
    Pos += r;
  }
  return done;
}

// A target before the start throws and leaves Pos as it was. A target past the end is accepted.
int64_t TFileData::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? Pos : Size();
  if (base + offset < 0) throw EQuor("Stream seek error");
  Pos = base + offset;
  return Pos;
}

// lseek moves the descriptor's own offset, which does not matter here because reads and writes
// pass their positions explicitly. An error counts as size 0.
int64_t TFileData::Size() {
  off_t end = ::lseek(Fd, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

void TFileData::SetSize(int64_t newSize) {
  if (::ftruncate(Fd, newSize) != 0) throw EQuor("Stream write error");
}

TStreamingFiles::~TStreamingFiles() = default;

int32_t TStreamingFiles::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}

// The null test matters because entries may have no open file; without it a null argument would
// match the first of them.
int32_t TStreamingFiles::IndexWithFileData(const TFileData* file) const {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (file && Entries[i].File.get() == file) return static_cast<int32_t>(i);
  return -1;
}

int32_t TStreamingFiles::Add(const std::string& name, std::unique_ptr<TFileData> file, bool temporary) {
  Entries.push_back({name, std::move(file), temporary});
  return Count() - 1;
}

// Gives the open file if there is one, and otherwise opens it into its existing entry or a new
// one. The file is opened before the list is touched, so a throw leaves the list unchanged. The
// returned pointer survives later additions, since entries hold their files by unique_ptr; it ends
// when the entry is deleted or its file reset.
TFileData* TStreamingFiles::OpenFile(const std::string& name) {
  int32_t i = IndexOf(name);
  if (i >= 0 && FileData(i)) return FileData(i);
  auto file = std::make_unique<TFileData>(name, false);
  TFileData* f = file.get();
  if (i >= 0) Entries[static_cast<size_t>(i)].File = std::move(file);
  else Add(name, std::move(file));
  return f;
}

// Closes the file if it is open and moves every later entry down by one, so indexes taken before
// are stale.
void TStreamingFiles::Delete(int32_t i) { Entries.erase(Entries.begin() + i); }

void TStreamingFiles::DeleteAll() { Entries.clear(); }

void TStreamingFiles::CloseOriginalDiskFiles() {
  // Runs from the last entry to the first, so a deletion moves only entries already looked at.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    std::string ext = std::filesystem::path(Name(i)).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // A file a streamed sample still reads stays open (it would read a freed file).
    if (ext == ".dls" && !(FileData(i) && FileData(i)->Users > 0)) Delete(i);
  }
}

// Closes every file but leaves the entries listed; only temporary ones are removed from disk.
// Samples must be gone before this, since their destructor still writes to File->Users.
void TStreamingFiles::DeleteTmpFiles() {
  for (TEntry& e : Entries) {
    e.File.reset();
    // A collection's own file may still be listed (a sample streamed from it).
    std::error_code ec;
    if (e.Temporary) std::filesystem::remove(e.Name, ec);
  }
}

// ---- streamed samples ----

TStreamingSample::~TStreamingSample() {
  // File is set only once Init has its source ready, so a sample whose Init gave up earlier has no
  // use to take back.
  if (File) --File->Users;
}

// Returns false for a format without converters and throws when a file cannot be opened. With a
// tempFile name the sample data is first copied there and streamed from the copy; otherwise it is
// streamed from dataOffset in the original.
bool TStreamingSample::Init(const std::string& fileName, TStreamingFiles& files, const TDLSWaveFormat& format,
                            int32_t frameCount, int64_t dataOffset, const std::string& tempFile) {
  Streamed = true;
  if (!SampleConverters(format, MonoConverter, StereoConverter)) return false;
  FormatTag = format.FormatTag;
  Channels = format.Channels;
  SampleRate = static_cast<int32_t>(std::min<uint32_t>(format.SamplesPerSec, INT32_MAX));
  BlockAlign = format.BlockAlign;
  BitsPerSample = format.BitsPerSample;
  BytesPerSample = BlockAlign / Channels;
  Frames = std::max(frameCount, 0);
  DataOffset = dataOffset;

  TFileData* source = files.OpenFile(fileName);
  if (!tempFile.empty()) {
    int32_t t = files.IndexOf(tempFile);
    TFileData* temp = t >= 0 ? files.FileData(t) : nullptr;
    if (!temp) {
      auto made = std::make_unique<TFileData>(tempFile, true);
      temp = made.get();
      if (t >= 0) files.Delete(t);
      files.Add(tempFile, std::move(made), true);
    }
    // Samples can share one temporary file, each appended behind the last. In a new file a first
    // sample of 1000 frames at 4 bytes takes bytes 0 to 3999, and the next one gets DataOffset
    // 4000.
    int64_t end = temp->Seek(0, TSeekOrigin::soEnd);
    std::vector<uint8_t> chunk(65536);
    int64_t left = int64_t{Frames} * BlockAlign, from = dataOffset;
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
      size_t got = source->ReadAt(from, chunk.data(), want);
      // Past the end of a short source the sample is silence.
      std::fill(chunk.begin() + static_cast<ptrdiff_t>(got), chunk.begin() + static_cast<ptrdiff_t>(want),
                FormatTag == 1 && BitsPerSample == 8 ? uint8_t{128} : uint8_t{0});
      temp->WriteBuffer(chunk.data(), want);
      // Counts the bytes wanted, not those read, so a short source still ends the loop and the
      // copy always has Frames * BlockAlign bytes.
      left -= static_cast<int64_t>(want);
      from += static_cast<int64_t>(want);
    }
    source = temp;
    DataOffset = end;
  }
  File = source;
  // Keeps CloseOriginalDiskFiles from closing the file while this sample streams from it.
  ++File->Users;

  // The sample object doubles as its own first buffer: it has the shape of a pool buffer and holds
  // the opening frames, so a voice can start before any disk read is served.
  ShapeStreamBuffer(*this);
  if (Channels == 2) {
    Right = std::make_unique<MipMapFlt>();
    ShapeStreamBuffer(*Right);
  }
  std::vector<uint8_t> head(kStreamReadBufferBytes);
  ReadFrames(0, std::min(Frames, kStreamHead), LevelData(0), RightData(), head.data());
  SetFilled(kStreamBlock);
  return true;
}

// Gives the number of whole frames read; a partial frame at the end is dropped, so 10 bytes at a
// BlockAlign of 4 give 2 frames. n is capped at kStreamHead, and readBuffer must have room for
// that many frames. A two-channel sample writes through right, so right must not be null then.
// frame is not checked here; Serve refuses negative ones before calling.
int32_t TStreamingSample::ReadFrames(int64_t frame, int32_t n, float* left, float* right,
                                     uint8_t* readBuffer) const {
  if (!File || BlockAlign <= 0 || n <= 0) return 0;
  n = std::min(n, kStreamHead);
  size_t got = File->ReadAt(DataOffset + frame * BlockAlign, readBuffer, static_cast<size_t>(n) * BlockAlign);
  int32_t frames = static_cast<int32_t>(got / static_cast<size_t>(BlockAlign));
  if (Channels == 2) StereoConverter(readBuffer, frames, left, right);
  else MonoConverter(readBuffer, frames, left, nullptr);
  return frames;
}

// A streamed sample's own buffer covers only its opening block, so its full length has to come
// from Frames.
int32_t TStreamingSample::FrameCount(const MipMapFlt& sample) {
  if (auto* s = dynamic_cast<const TStreamingSample*>(&sample)) return s->Frames;
  return sample.SampleLength();
}

// ---- the buffer pool ----

namespace {

constexpr uint32_t kPoolCapacity = 1u << 16;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A stack linked by index rather than by pointer: Slots turns an index into a buffer, and each
// buffer's NextFree names the one below it. A 32-bit index leaves room for the tag in the same
// 64-bit word, so both change in one compare.
struct TBufferPool {
  std::array<std::atomic<TStreamBuffer*>, kPoolCapacity> Slots{};
  // Low 32 bits: the top buffer's index (kNone: empty); high 32: a tag
  // bumped by every change, so a stale head never wins a compare.
  std::atomic<uint64_t> Head{kNone};
  // Changed after Head and in a separate step, so it can lag for a moment and is good for display
  // or estimates, not for deciding whether Pop will succeed.
  std::atomic<int32_t> Free{0};
  std::atomic<uint32_t> Total{0};
  std::vector<std::unique_ptr<TStreamBuffer>> All;  // main thread
  std::vector<TStreamBuffer*> Audition;
};

TBufferPool& Pool() {
  static TBufferPool* pool = new TBufferPool;  // lives to the end: threads may still return buffers
  return *pool;
}

// With Head at tag 5, index 7, pushing buffer 3 stores 7 in its NextFree and sets Head to tag 6,
// index 3. A failed compare reloads old, so NextFree is written again on each try.
void Push(TStreamBuffer* b) {
  TBufferPool& p = Pool();
  uint64_t old = p.Head.load(std::memory_order_acquire);
  for (;;) {
    b->NextFree.store(static_cast<uint32_t>(old), std::memory_order_relaxed);
    uint64_t next = ((old >> 32) + 1) << 32 | static_cast<uint32_t>(b->PoolIndex);
    if (p.Head.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  p.Free.fetch_add(1, std::memory_order_relaxed);
}

TStreamBuffer* Pop() {
  TBufferPool& p = Pool();
  uint64_t old = p.Head.load(std::memory_order_acquire);
  for (;;) {
    uint32_t index = static_cast<uint32_t>(old);
    if (index == kNone) return nullptr;
    // Another thread may take b between this load and the compare, and NextFree may then be out of
    // date. The tag has changed by then, so the compare fails and the loop starts over. Reading b
    // is still valid because All owns the buffers until the pool is freed.
    TStreamBuffer* b = p.Slots[index].load(std::memory_order_acquire);
    uint64_t next = ((old >> 32) + 1) << 32 | b->NextFree.load(std::memory_order_relaxed);
    if (p.Head.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
      p.Free.fetch_sub(1, std::memory_order_relaxed);
      b->EverRequested = false;
      return b;
    }
  }
}

// Splits a stereo pair so both halves return as single buffers. release() is needed because All
// owns the memory; letting Right delete it would free the buffer twice.
void PushBack(TStreamBuffer* b) {
  if (!b) return;
  if (b->Right) PushBack(static_cast<TStreamBuffer*>(b->Right.release()));
  Push(b);
}

}  // namespace

// One shape for pool buffers and sample heads, so a voice's resampler can be pointed from one to
// the other without moving its position. The guard frames give the interpolator room beyond both
// ends of the block.
void ShapeStreamBuffer(MipMapFlt& buffer) {
  buffer.Init(kStreamBlock, InterpPack::GuardBefore, InterpPack::GuardAfter, 1);
}

void AddStreamBuffers(int32_t n, std::vector<TStreamBuffer*>* list) {
  NoteBlockingCall();  // allocates: never on the audio thread
  TBufferPool& p = Pool();
  for (int32_t i = 0; i < n; ++i) {
    // Total is read here and stored below as two steps, so buffers may be added by one thread at a
    // time only.
    uint32_t index = p.Total.load(std::memory_order_relaxed);
    if (index >= kPoolCapacity) {
      DebugTrace("stream buffer pool full");
      return;
    }
    auto b = std::make_unique<TStreamBuffer>();
    ShapeStreamBuffer(*b);
    b->PoolIndex = static_cast<int32_t>(index);
    p.Slots[index].store(b.get(), std::memory_order_release);
    p.Total.store(index + 1, std::memory_order_release);
    if (list) list->push_back(b.get());
    TStreamBuffer* raw = b.get();
    p.All.push_back(std::move(b));
    // Comes last: from here another thread may pop the buffer, and Pop needs its slot to be set.
    Push(raw);
  }
}

// Four buffers each, the most one TakeStreamBuffers call uses: two blocks of two channels.
void ReserveStreamBuffers(int32_t n) { AddStreamBuffers(4 * n, nullptr); }

namespace {
std::atomic<TFileStreamingThread*> g_waitThread{nullptr};
std::atomic<int64_t> g_unreadBlocks{0};
std::atomic<int32_t> g_readDelayUs{0};
bool TakeStreamBuffersNow(TStreamBuffer*& first, TStreamBuffer*& second, bool stereo);
}  // namespace

void SetStreamWaitForReads(TFileStreamingThread* thread) { g_waitThread.store(thread); }
int64_t StreamUnreadBlocks() { return g_unreadBlocks.load(); }
void SetStreamReadDelay(int32_t microseconds) { g_readDelayUs.store(microseconds); }

// In real time this answers at once, and an unfilled buffer is simply not ready. With a wait
// thread set it waits until everything pushed so far is served; a buffer still unfilled after
// that, such as one whose request was never queued, counts as an unread block.
bool StreamBlockReady(const MipMapFlt& buffer) {
  if (buffer.IsFilled()) return true;
  TFileStreamingThread* thread = g_waitThread.load(std::memory_order_relaxed);
  if (!thread) return false;
  thread->WaitServed(thread->PushedCount());
  if (buffer.IsFilled()) return true;
  g_unreadBlocks.fetch_add(1);
  return false;
}

bool TakeStreamBuffers(TStreamBuffer*& first, TStreamBuffer*& second, bool stereo) {
  if (TakeStreamBuffersNow(first, second, stereo)) return true;
  // Offline, buffers on their way back through the ring count as free.
  TFileStreamingThread* thread = g_waitThread.load(std::memory_order_relaxed);
  if (!thread) return false;
  // Held recycles have to enter the ring before PushedCount is read, or the wait would not cover
  // them.
  thread->RetryRecycles();
  thread->WaitServed(thread->PushedCount());
  return TakeStreamBuffersNow(first, second, stereo);
}

namespace {
// All or nothing: if the pool runs out part way, the buffers already taken go back and first and
// second stay untouched. In stereo the second and fourth buffers become the Right of the first and
// third.
bool TakeStreamBuffersNow(TStreamBuffer*& first, TStreamBuffer*& second, bool stereo) {
  const int need = stereo ? 4 : 2;
  TStreamBuffer* got[4] = {};
  for (int i = 0; i < need; ++i) {
    got[i] = Pop();
    if (!got[i]) {
      for (int j = 0; j < i; ++j) Push(got[j]);
      return false;
    }
  }
  if (stereo) {
    got[0]->Right.reset(got[1]);
    got[2]->Right.reset(got[3]);
    first = got[0];
    second = got[2];
  } else {
    first = got[0];
    second = got[1];
  }
  return true;
}
}  // namespace

void ReturnStreamBuffers(TStreamBuffer* a, TStreamBuffer* b) {
  PushBack(a);
  PushBack(b);
}

// Makes a buffer playable as silence without a read. After the head, the first kStreamOverlap
// frames are kept, because they hold the end of what came before.
void ClearStreamBuffer(MipMapFlt& buffer, bool head) {
  for (MipMapFlt* m = &buffer; m; m = m->Right.get()) {
    float* d = m->LevelData(0);
    if (head) std::fill(d, d + kStreamHead, 0.0f);
    else std::fill(d + kStreamOverlap, d + kStreamHead, 0.0f);
  }
  buffer.SetFilled(kStreamBlock);
}

int32_t FreeStreamBufferCount() { return Pool().Free.load(std::memory_order_relaxed); }
int32_t StreamBufferTotal() { return static_cast<int32_t>(Pool().Total.load(std::memory_order_relaxed)); }
std::vector<TStreamBuffer*>& AuditionBuffers() { return Pool().Audition; }

// Module end: every buffer is back (no voice, no queued read).
void FreeStreamBufferPool() {
  TBufferPool& p = Pool();
  // Right may point to a buffer that All owns as well. Letting go of it first means that clearing
  // All deletes each buffer once.
  for (auto& b : p.All) b->Right.release();
  p.Head.store(kNone);
  p.Free.store(0);
  p.Total.store(0);
  for (auto& s : p.Slots) s.store(nullptr, std::memory_order_relaxed);
  p.All.clear();
  p.Audition.clear();
}

// ---- audio-thread traces ----

namespace {

// A bounded queue for several producers and consumers (a sequence number per
// cell tells whose turn it is), lock-free on both sides.
struct TTraceQueue {
  // Positions run on through the 32-bit wrap, which works because 4096 divides 2^32 and the cell
  // order continues unbroken.
  static constexpr uint32_t Size = 4096;
  // A cell is free for position p when Seq is p and holds a code when Seq is p + 1; taking the
  // code sets it to p + Size for the next lap. Cell 0 goes 0, 1 after the first push, 4096 after
  // its pop, and is then ready for position 4096.
  struct Cell {
    std::atomic<uint32_t> Seq;
    int32_t Code;
  };
  std::array<Cell, Size> Cells;
  std::atomic<uint32_t> Enqueue{0}, Dequeue{0};
  std::atomic<uint32_t> Lost{0};
  TTraceQueue() {
    for (uint32_t i = 0; i < Size; ++i) Cells[i].Seq.store(i, std::memory_order_relaxed);
  }
  bool Push(int32_t code) {
    uint32_t pos = Enqueue.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = Cells[pos % Size];
      uint32_t seq = c.Seq.load(std::memory_order_acquire);
      // The signed difference stays right across the wrap. Below zero, the cell still holds a code
      // from the lap before, so the queue is full; above zero, another producer took this position
      // and pos is reloaded.
      int32_t diff = static_cast<int32_t>(seq - pos);
      if (diff == 0) {
        if (Enqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          // The position is claimed already, but consumers wait for Seq, so the code must be
          // written before the release store.
          c.Code = code;
          c.Seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = Enqueue.load(std::memory_order_relaxed);
      }
    }
  }
  bool Pop(int32_t& code) {
    uint32_t pos = Dequeue.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = Cells[pos % Size];
      uint32_t seq = c.Seq.load(std::memory_order_acquire);
      // Zero means a code is ready at pos. Below zero nothing has been published there yet and the
      // queue counts as empty, even if a producer has claimed the cell and is still writing.
      int32_t diff = static_cast<int32_t>(seq - (pos + 1));
      if (diff == 0) {
        if (Dequeue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          code = c.Code;
          c.Seq.store(pos + Size, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = Dequeue.load(std::memory_order_relaxed);
      }
    }
  }
};

TTraceQueue& Traces() {
  static TTraceQueue* q = new TTraceQueue;
  return *q;
}

}  // namespace

const char* AudioTraceText(TAudioTrace code) {
  switch (code) {
    case TAudioTrace::MissedNote: return "missed note";
    case TAudioTrace::AudioGlitch1: return "audio glitch 1";
    case TAudioTrace::AudioGlitch2: return "audio glitch 2";
    case TAudioTrace::AudioGlitch3: return "audio glitch 3";
    case TAudioTrace::DroppedRead: return "stream request dropped";
    case TAudioTrace::DroppedRecycle: return "stream buffers lost";
    case TAudioTrace::RecordingBufferSmall: return "Data loss threat, recording buffer small";
    case TAudioTrace::RecordingDataLost: return "Data certainly lost, recording buffer to small";
  }
  return "audio trace";
}

// Only the code is queued; the text is looked up when the queue is drained. A full queue raises
// Lost instead of making the audio thread wait.
void PostAudioTrace(TAudioTrace code) {
  if (!Traces().Push(static_cast<int32_t>(code))) Traces().Lost.fetch_add(1, std::memory_order_relaxed);
}

int32_t DrainAudioTraces() {
  int32_t n = 0, code = 0;
  while (Traces().Pop(code)) {
    DebugTrace(AudioTraceText(static_cast<TAudioTrace>(code)));
    ++n;
  }
  // Reads and clears in one step, so a loss counted at the same moment goes into this report or
  // the next. Lost traces are not part of the result.
  uint32_t lost = Traces().Lost.exchange(0, std::memory_order_relaxed);
  if (lost) DebugTrace(std::to_string(lost) + " audio traces lost");
  return n;
}

// ---- the streaming thread ----

TFileStreamingThread::TFileStreamingThread(bool start)
    : ReadBuffer(kStreamReadBufferBytes), Discard(static_cast<size_t>(kStreamHead)) {
  // Without start no thread exists: requests are served only when ProcessRequests is called, and
  // the waiting functions return at once.
  if (start) Thread = std::thread([this] { Execute(); });
}

TFileStreamingThread::~TFileStreamingThread() { Stop(); }

void TFileStreamingThread::Stop() {
  // Set before the wake-up, so the woken thread finds it when it tests its loop condition. A
  // second Stop finds nothing to join.
  Terminated.store(true, std::memory_order_release);
  Work.Set();
  if (Thread.joinable()) Thread.join();
}

int32_t TFileStreamingThread::Queued() const {
  // The unsigned difference is right after the write index has wrapped only while RingSize divides
  // 2^32.
  return static_cast<int32_t>((WriteIndex.load(std::memory_order_acquire) - ReadIndex.load(std::memory_order_acquire)) %
                              RingSize);
}

// Made for one producer: the write index is read and stored without a compare. One slot always
// stays empty, because equal indexes mean an empty ring. The request is copied in before
// WriteIndex is released, so the reader sees it complete.
bool TFileStreamingThread::Push(const TStreamRequest& r) {
  uint32_t w = WriteIndex.load(std::memory_order_relaxed);
  uint32_t next = (w + 1) % RingSize;
  bool ok = next != ReadIndex.load(std::memory_order_acquire);
  if (!ok && g_waitThread.load(std::memory_order_relaxed) == this) {
    // Offline: wait for room rather than drop the request.
    Work.Set();
    while (!ok && Thread.joinable() && !Terminated.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ok = next != ReadIndex.load(std::memory_order_acquire);
    }
  }
  if (ok) {
    Ring[w] = r;
    WriteIndex.store(next, std::memory_order_release);
    Pushed.fetch_add(1);
  }
  Work.Set();
  return ok;
}

bool TFileStreamingThread::RequestBlock(const TStreamingSample* sample, int64_t frame, TStreamBuffer* buffer,
                                        bool head) {
  return RequestBlockChained(sample, nullptr, frame, buffer, head);
}

// chained, if given, supplies the frames that follow the sample's last one. The buffer is reset
// before the push; done afterwards, it could wipe out a fill the streaming thread had just made.
// If the push fails, the buffer stays unfilled and false is returned.
bool TFileStreamingThread::RequestBlockChained(const TStreamingSample* sample, const TStreamingSample* chained,
                                               int64_t frame, TStreamBuffer* buffer, bool head) {
  buffer->ResetFill();
  buffer->EverRequested = true;
  TStreamRequest r;
  r.Kind = 1;
  r.Frame = frame;
  r.Buffer = buffer;
  r.Sample = sample;
  r.Chained = chained;
  r.Head = head;
  if (Push(r)) return true;
  PostAudioTrace(TAudioTrace::DroppedRead);
  return false;
}

// Buffers go back through the ring rather than straight to the pool, so a read queued earlier for
// the same buffer is finished before anyone else can take it.
void TFileStreamingThread::RequestRecycle(TStreamBuffer* a, TStreamBuffer* b) {
  // Older held recycles go first, so buffers come back in order.
  RetryRecycles();
  TStreamRequest r;
  r.Kind = 2;
  r.Buffer = a;
  r.Second = b;
  // Pushed directly only when nothing is held; otherwise the pair would overtake older ones.
  if (HeldCount == 0 && Push(r)) return;
  if (HeldCount < static_cast<int32_t>(Held.size())) Held[static_cast<size_t>(HeldCount++)] = {a, b};
  else PostAudioTrace(TAudioTrace::DroppedRecycle);
}

void TFileStreamingThread::RetryRecycles() {
  int32_t done = 0;
  while (done < HeldCount) {
    TStreamRequest r;
    r.Kind = 2;
    r.Buffer = Held[static_cast<size_t>(done)].first;
    r.Second = Held[static_cast<size_t>(done)].second;
    if (!Push(r)) break;
    ++done;
  }
  if (done == 0) return;
  // Closes the gap: with 5 held and 2 pushed, entries 2 to 4 move to 0 to 2 and HeldCount becomes
  // 3.
  std::copy(Held.begin() + done, Held.begin() + HeldCount, Held.begin());
  HeldCount -= done;
}

void TFileStreamingThread::Serve(const TStreamRequest& r) {
  if (r.Kind == 2) {
    ReturnStreamBuffers(r.Buffer, r.Second);
    return;
  }
  const TStreamingSample* s = r.Sample;
  TStreamBuffer* buf = r.Buffer;
  if (!s || !buf) return;
  // A head read fills from position 0. Any other block is written behind the overlap, whose frames
  // this function leaves alone.
  const int32_t start = r.Head ? 0 : kStreamOverlap;
  const int32_t a = r.Head ? kStreamHead : kStreamBlock;
  // Zero or negative when the request starts at or past the sample's end; nothing is read then and
  // the whole block comes from the chained sample or silence.
  int64_t count = std::min<int64_t>(int64_t{s->Frames} - r.Frame, a);
  float* left = buf->LevelData(0) + start;
  float* right = buf->Right ? buf->RightData() + start : nullptr;
  int32_t b = 0;
  if (const int32_t delay = g_readDelayUs.load(std::memory_order_relaxed))
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
  if (count >= 1 && r.Frame >= 0) {
    // A stereo sample read into a buffer without a Right still needs somewhere to put that
    // channel, and Discard takes it.
    b = s->ReadFrames(r.Frame, static_cast<int32_t>(count), left, right ? right : Discard.data(), ReadBuffer.data());
    if (b < count) g_unreadBlocks.fetch_add(1);  // the file is shorter than the stream or would not read
  }
  // If a were 1000 with 300 frames left in the sample, b would be 300 and the other 700 would be
  // the chained sample's opening frames, or zeros. A mono chained sample feeds both channels.
  if (b < a) {
    const int32_t rest = a - b;
    if (r.Chained) {
      const float* cl = r.Chained->LevelData(0);
      const float* cr = r.Chained->Right ? r.Chained->RightData() : cl;
      std::copy(cl, cl + rest, left + b);
      if (right) std::copy(cr, cr + rest, right + b);
    } else {
      std::fill(left + b, left + a, 0.0f);
      if (right) std::fill(right + b, right + a, 0.0f);
    }
  }
  // The buffer plays from position 0: a block after the head also plays its
  // overlap, which holds the frames before the ones read here, so a last
  // short block still plays to the sample's last frame.
  const int64_t held = start + (count >= 1 ? b : std::max<int64_t>(count, -kStreamOverlap));
  // Comes after the samples are written, since a filled buffer may be played. Chained or silent
  // frames are not counted. With an overlap of 4, a request 1 frame past the end has count -1 and
  // gives 3, the overlap frames that are still real; from 4 frames past, it gives 0.
  buf->SetFilled(static_cast<int32_t>(std::clamp<int64_t>(held, 0, kStreamBlock)));
}

int32_t TFileStreamingThread::ProcessRequests() {
  int32_t n = 0;
  for (;;) {
    uint32_t rd = ReadIndex.load(std::memory_order_relaxed);
    if (rd == WriteIndex.load(std::memory_order_acquire)) break;
    TStreamRequest r = Ring[rd];
    // The request was copied, so its slot is given back before the slow read and the producer has
    // room sooner. Served goes up only after Serve, because WaitServed takes it to mean that the
    // buffer is done.
    ReadIndex.store((rd + 1) % RingSize, std::memory_order_release);
    Serve(r);
    Served.fetch_add(1);
    ++n;
  }
  return n;
}

// Also returns when the thread is not running or has been stopped, so callers must check again for
// what they waited for.
void TFileStreamingThread::WaitServed(uint64_t count) const {
  while (Served.load() < count && Thread.joinable() && !Terminated.load())
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void TFileStreamingThread::Execute() {
  while (!Terminated.load(std::memory_order_acquire)) {
    Work.Wait(100);
    // Cleared before the ring is emptied: a request pushed during ProcessRequests sets Work again
    // and the next Wait returns at once. Cleared afterwards, that signal could be lost.
    Work.Clear();
    ProcessRequests();
    DrainAudioTraces();
  }
}

}  // namespace quor
