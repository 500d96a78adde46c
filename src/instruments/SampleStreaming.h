// Samples in memory and on disk. A long one-shot sample keeps only its first
// block (its head) in memory; a voice plays the rest from two streaming
// buffers that one background thread fills from the sample's file on request.
//
// Threads: the audio thread plays buffers and queues requests (through a
// lock-free single-producer ring: its producer is the audio thread, or the
// main thread while audio is stopped); the streaming thread reads and fills;
// the main thread prepares samples and grows the buffer pool. The pool is a
// lock-free stack that several threads take from and return to; its buffers
// are freed only at module end. A buffer's contents are published by
// SetFilled (release) and read after IsFilled (acquire).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "instruments/DLSClass.h"
#include "instruments/MipMapFilter.h"
#include "platform/Streams.h"
#include "platform/Sync.h"

namespace quor {

inline constexpr int32_t kStreamBlock = 4096;  // new frames per block
inline constexpr int32_t kStreamOverlap = 12;  // frames a block repeats of the previous one
inline constexpr int32_t kStreamHead = kStreamBlock + kStreamOverlap;  // 4108
inline constexpr size_t kStreamReadBufferBytes = kStreamHead * 8;      // 32,864

// ---- samples ----

class TSoundSample : public MipMapFlt {
 public:
  bool Streamed = false;
  int32_t SampleRate = 0;
  int32_t UseCount = 0;                // regions that hold it (main thread)
  std::atomic<int32_t> PlayCount{0};  // voices playing it (audio thread)
};

// Raw frames of one layout to floats: mono writes left, stereo splits frame
// i into left[i] and right[i].
using TSampleConverter = void (*)(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm8MonoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm16MonoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm24MonoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm32MonoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void FloatMonoCopy(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm8StereoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm16StereoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm24StereoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void Pcm32StereoToFloat(const uint8_t* src, int32_t frames, float* left, float* right);
void FloatStereoSplit(const uint8_t* src, int32_t frames, float* left, float* right);

// The converters for a layout: 8-bit unsigned, 16-, 24- and 32-bit PCM or
// 32-bit float, one or two channels, bytes per sample matching the width.
// False (both none) for any other layout, which the player cannot read.
bool SampleConverters(const TDLSWaveFormat& format, TSampleConverter& mono, TSampleConverter& stereo);

// An open sample file. Reads are positional, so the streaming thread and the
// main thread may read one file at once.
class TFileData : public TStream {
 public:
  // Read only (others may read and write), or a new file for reading and writing.
  TFileData(const std::filesystem::path& path, bool create);
  ~TFileData() override;
  TFileData(const TFileData&) = delete;
  TFileData& operator=(const TFileData&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  // Thread-safe positional read; answers the bytes read (short at the end).
  size_t ReadAt(int64_t position, void* buffer, size_t count) const;

  const std::filesystem::path& FileName() const { return Path; }
  int32_t Mark = 0;
  int32_t Users = 0;  // streamed samples reading it (main thread)

 private:
  std::filesystem::path Path;
  int Fd = -1;
  int64_t Pos = 0;
};

// File names (compared with case) with their open files, which the list owns.
class TStreamingFiles {
 public:
  virtual ~TStreamingFiles();
  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }
  const std::string& Name(int32_t i) const { return Entries[static_cast<size_t>(i)].Name; }
  TFileData* FileData(int32_t i) const { return Entries[static_cast<size_t>(i)].File.get(); }
  int32_t IndexOf(const std::string& name) const;
  int32_t IndexWithFileData(const TFileData* file) const;  // -1 when absent
  // temporary: a scratch file of ours, deleted from disk by DeleteTmpFiles.
  int32_t Add(const std::string& name, std::unique_ptr<TFileData> file, bool temporary = false);
  // The open file of name, opened read only and added when absent.
  TFileData* OpenFile(const std::string& name);
  void Delete(int32_t i);
  void DeleteAll();
  // Closes the ".dls" files (any case) that no streamed sample reads.
  void CloseOriginalDiskFiles();
  // Closes every file and deletes the temporary ones from disk; the entries
  // stay without files.
  void DeleteTmpFiles();

 private:
  struct TEntry {
    std::string Name;
    std::unique_ptr<TFileData> File;
    bool Temporary = false;
  };
  std::vector<TEntry> Entries;
};

class TRecWavesList : public TStreamingFiles {};

class TStreamingSample : public TSoundSample {
 public:
  ~TStreamingSample() override;
  // Prepares the sample over fileName (opened through files), its frame 0 at
  // dataOffset; with a temporary file name, the data is first copied to the
  // end of that file (created and listed in files when absent; padded with
  // silence where the source is short) and read from there. False, leaving
  // the sample unusable, when the layout cannot be read. Stream errors of
  // the files raise EQuor.
  bool Init(const std::string& fileName, TStreamingFiles& files, const TDLSWaveFormat& format, int32_t frameCount,
            int64_t dataOffset, const std::string& tempFile);
  // Up to n (at most 4108) frames from frame on, converted; answers the frames
  // read. readBuffer holds kStreamReadBufferBytes.
  int32_t ReadFrames(int64_t frame, int32_t n, float* left, float* right, uint8_t* readBuffer) const;
  // The frames of a streamed sample, else the sample length.
  static int32_t FrameCount(const MipMapFlt& sample);

  TFileData* File = nullptr;
  int32_t RegionId = 0;
  int64_t DataOffset = 0;
  int32_t Frames = 0;
  int32_t FormatTag = 0, BitsPerSample = 0, BytesPerSample = 0, Channels = 0, BlockAlign = 0;
  TSampleConverter MonoConverter = nullptr, StereoConverter = nullptr;
};

// ---- streaming buffers ----

// A buffer of the pool: 4096 frames of level 0 with the interpolator's guards.
class TStreamBuffer : public MipMapFlt {
 public:
  int32_t PoolIndex = -1;
  std::atomic<uint32_t> NextFree{0};
  bool EverRequested = false;  // written by the thread that holds the buffer
};

// Shapes a MipMapFlt as a streaming buffer (one level, 4096 frames).
void ShapeStreamBuffer(MipMapFlt& buffer);

// Adds n buffers to the pool (main thread); each also to list when given.
void AddStreamBuffers(int32_t n, std::vector<TStreamBuffer*>* list);
void ReserveStreamBuffers(int32_t n);  // 4 per streamed sample
// Mono: two buffers; stereo: four, the first and third each getting the
// next as its second channel. False, taking nothing, when too few.
bool TakeStreamBuffers(TStreamBuffer*& first, TStreamBuffer*& second, bool stereo);
// Straight back to the pool: only buffers for which no read was queued.
void ReturnStreamBuffers(TStreamBuffer* a, TStreamBuffer* b);
// Back to the pool after every read queued for them (through the ring).
void RecycleStreamBuffers(TStreamBuffer* a, TStreamBuffer* b);
// Silence: 4108 frames from 0 (head) or 4096 from 12, marked filled, 4096 long.
void ClearStreamBuffer(MipMapFlt& buffer, bool head);
int32_t FreeStreamBufferCount();  // a snapshot, for tests and the idle display
int32_t StreamBufferTotal();
// The buffers added for auditions (they stay in the pool as well).
std::vector<TStreamBuffer*>& AuditionBuffers();
// Module end, once no buffer is held or in transit: frees every buffer.
void FreeStreamBufferPool();

// ---- audio-thread traces ----

enum class TAudioTrace : int32_t {
  MissedNote = 1,
  AudioGlitch1,
  AudioGlitch2,
  AudioGlitch3,
  DroppedRead,
  DroppedRecycle,
  RecordingBufferSmall,  // the record thread is one half behind
  RecordingDataLost,     // a captured buffer had no free half
};
const char* AudioTraceText(TAudioTrace code);
// Lock-free, any thread; a code meeting a full queue is lost (counted).
void PostAudioTrace(TAudioTrace code);
// Sends the queued codes to DebugTrace in order; answers how many.
int32_t DrainAudioTraces();

// ---- offline rendering ----

class TFileStreamingThread;

// While an offline render runs (thread given), a voice waits for the block
// it is about to play, a full request ring makes the renderer wait for room
// and too few free buffers wait for the recycles in transit, so the render
// is the same however slow the disk is. None: real time (never waits).
void SetStreamWaitForReads(TFileStreamingThread* thread);
// The buffer is filled, waited for when an offline render asked for that
// (a block still unfilled once every queued read is served counts as unread).
bool StreamBlockReady(const MipMapFlt& buffer);
// Blocks that could not be read from their file (short reads before the
// stream's end, and blocks an offline render found unfilled), so far.
int64_t StreamUnreadBlocks();
// Tests: the streaming thread sleeps this long before each read.
void SetStreamReadDelay(int32_t microseconds);

// ---- the streaming thread ----

struct TStreamRequest {
  int32_t Kind = 0;  // 1 read a block, 2 return buffers to the pool
  int64_t Frame = 0;
  TStreamBuffer* Buffer = nullptr;
  TStreamBuffer* Second = nullptr;  // kind 2
  const TStreamingSample* Sample = nullptr;
  const TStreamingSample* Chained = nullptr;
  bool Head = false;  // fill 0..4107, else 12..4107
};

class TFileStreamingThread {
 public:
  static constexpr uint32_t RingSize = 1024;

  // start false: no thread; ProcessRequests does the work (tests).
  explicit TFileStreamingThread(bool start = true);
  ~TFileStreamingThread();
  TFileStreamingThread(const TFileStreamingThread&) = delete;
  TFileStreamingThread& operator=(const TFileStreamingThread&) = delete;

  // Producer side (one producer at a time). False when the ring was full.
  bool RequestBlock(const TStreamingSample* sample, int64_t frame, TStreamBuffer* buffer, bool head);
  bool RequestBlockChained(const TStreamingSample* sample, const TStreamingSample* chained, int64_t frame,
                           TStreamBuffer* buffer, bool head);
  // A recycle meeting a full ring is kept and retried by RetryRecycles.
  void RequestRecycle(TStreamBuffer* a, TStreamBuffer* b);
  void RetryRecycles();
  void Stop();

  // Consumer side: serves every queued request; answers how many.
  int32_t ProcessRequests();
  int32_t Queued() const;

  // Requests queued so far, and a wait (main thread) until that many have
  // been served, so that a sample no voice plays any more is freed only
  // after the reads queued for it.
  uint64_t PushedCount() const { return Pushed.load(); }
  void WaitServed(uint64_t count) const;

 private:
  bool Push(const TStreamRequest& r);
  void Serve(const TStreamRequest& r);
  void Execute();

  std::array<TStreamRequest, RingSize> Ring;
  std::atomic<uint32_t> ReadIndex{0}, WriteIndex{0};
  std::atomic<uint64_t> Pushed{0}, Served{0};
  // Recycles the ring could not take (producer side only).
  std::array<std::pair<TStreamBuffer*, TStreamBuffer*>, 256> Held;
  int32_t HeldCount = 0;
  TWakeup Work;
  std::atomic<bool> Terminated{false};
  std::vector<uint8_t> ReadBuffer;
  std::vector<float> Discard;  // the second channel of a stereo read into a mono buffer
  std::thread Thread;
};

}  // namespace quor
