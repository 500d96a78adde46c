// Two special players built on the sample player's notes and voices: the
// metronome (two click samples from the program folder) and the auditioner,
// which streams recorded audio regions from their WAV files and chains the
// regions that follow one another so that they play without a gap. Also the
// sorted list of recorded-region streams the engine keeps in step with the song.
//
// Threads: Click, HandleEvent and rendering run on the audio thread;
// PrepareRegion on the thread that queues an audition message; the stream
// list is changed on the main thread while audition playback is stopped.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/MySortedObjectList.h"
#include "instruments/SamplePlayer.h"

namespace quor {

class TInternMetro : public TPlayingInstrument {
 public:
  // Loads "MetroDown.wav" and "MetroUp.wav" from the program folder; a
  // missing or unreadable file raises its stream error (EQuor).
  TInternMetro();
  explicit TInternMetro(const std::filesystem::path& folder);
  ~TInternMetro() override;
  // kind 1: the first beat of a bar.
  void Click(int32_t kind, int32_t velocity);

 private:
  void StartClick(TSoundSample* sample, int32_t velocity);
  std::unique_ptr<TSoundSample> FDown, FUp;
};

// What an audition message carries. Ids are the regions' stream ids; the
// sample and buffer fields are filled by PrepareRegion.
struct TAuditionRecord {
  int32_t RegionId = 0;
  int32_t StartFrame = 0;
  int32_t NextRegionId = 0;  // 0: none
  TStreamingSample* Sample = nullptr;
  TStreamingSample* NextSample = nullptr;
  TStreamBuffer* FirstBuffer = nullptr;
  TStreamBuffer* SecondBuffer = nullptr;
};

enum : int32_t { kAuditionStart = 0, kAuditionStop = 1 };

struct TAuditionMessage {
  int32_t SubKind = kAuditionStart;
  int64_t Time = 0;  // 100-ns units
  TAuditionRecord* Record = nullptr;
};

class TWaveAuditioner : public TPlayingInstrument {
 public:
  TWaveAuditioner() : TPlayingInstrument(false) {}
  // Before a start message is queued: false drops it (no stream for the
  // region, or too few free streaming buffers).
  static bool PrepareRegion(TAuditionRecord* record);
  void HandleEvent(const TAuditionMessage& message, int64_t blockStart);
  void StartRegion(TStreamingSample* sample, TStreamingSample* next, int64_t blockStart, int64_t eventTime,
                   int32_t regionId, int32_t nextId, int32_t startFrame, TStreamBuffer* first,
                   TStreamBuffer* second);
};

// A prepared record whose start is discarded before it reached the audio
// thread: its buffers go straight back to the pool (no read was queued for
// them). Any thread but the audio thread.
void ReleaseAuditionRecord(TAuditionRecord& record);

// The pool holds at least 12 buffers per audition channel (it only grows).
void EnsureAuditionBuffers(int32_t channels);

// ---- recorded-region streams ----

class TRecRegEdge : public TLongintkeyClassItem {
 public:
  explicit TRecRegEdge(int32_t id) : TLongintkeyClassItem(id) {}
  std::unique_ptr<TStreamingSample> Sample;
  int32_t Mark = -1;
};

class TRecRegStreamList : public TList_LongintkeyClassItem<TRecRegEdge> {};

inline constexpr int32_t kFirstAuditionId = 2147483547;  // 2^31 - 101

TRecRegStreamList& RecRegStreams();
// The index of the stream for id, made over fileName when absent; -1 when
// the file cannot be opened or its layout cannot be streamed.
int32_t AddRecRegStream(int32_t id, const std::string& fileName, const TDLSWaveFormat& format, int64_t dataOffset,
                        int32_t frameCount);
// A stream under a new id (the first free one from 2,147,483,547 up).
int32_t NewRecRegStream(const std::string& fileName, int64_t dataOffset, int32_t frameCount,
                        const TDLSWaveFormat& format);
// Called with i = 0, 1, 2, ... until it answers false; an empty file name
// lists nothing.
using TRecRegEnumerator = std::function<bool(int32_t i, std::string& fileName, int32_t& id, TDLSWaveFormat& format,
                                             int32_t& frameCount, int64_t& dataOffset)>;
void SyncRecRegStreams(bool markAll, bool deleteUnmarked, const TRecRegEnumerator& enumerator);
void ClearRecRegStreams();

}  // namespace quor
