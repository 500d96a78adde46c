// The sample player's loaded DLS collections and its active instruments:
// activation gives every region its parameter blocks and a sample (in memory
// or streamed), registered under an instrument key that sampler channels
// select by program word.
//
// All lists are changed on the main thread. The audio thread reads the
// active instruments only through an immutable snapshot (ActiveSnapshot) and
// a region's sample only through its TRegionSampleData. Whatever it might
// still hold is freed only after it has begun a new block (the render epoch
// moved on) or audio is stopped, and a sample only once no voice plays it.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/CommonList.h"
#include "instruments/DLSClass.h"
#include "instruments/SampleStreaming.h"

namespace quor {

inline constexpr int32_t kStreamMinFrames = 12288;  // shorter one-shots stay in memory

uint32_t PackProgramWord(uint32_t program, uint32_t ulBank);
uint32_t ProgramWithoutBank(uint32_t w);

// A region's checked loops (only loops that lie inside the sample) with the
// sample they were checked against. Never changed once published: a new
// list takes its place.
struct TRegionLoops {
  const TSoundSample* Sample = nullptr;
  std::vector<TDLSLoop> Items;
};

// What the player attaches to a region: the sample it plays, the highest key
// it answers (the region's top key, lowered for an in-memory sample so that
// no note plays above its mip-map levels) and its checked loops.
class TRegionSampleData : public TRegionPlayerData {
 public:
  TRegionSampleData() = default;
  ~TRegionSampleData() override;
  TRegionSampleData(const TRegionSampleData&) = delete;
  TRegionSampleData& operator=(const TRegionSampleData&) = delete;

  std::atomic<TSoundSample*> Sample{nullptr};
  std::atomic<int32_t> TopKey{127};
  // The loops of the sample a voice just read from Sample: none when a new
  // sample and its loops are being handed over (audio thread). Published
  // before the sample, so a voice that reads the new sample finds them.
  const std::vector<TDLSLoop>* LoopsOf(const TSoundSample* sample) const {
    const TRegionLoops* l = loops_.load(std::memory_order_acquire);
    return l && l->Sample == sample ? &l->Items : nullptr;
  }
  // The loops as the main thread last set them.
  const std::vector<TDLSLoop>& Loops() const;
  // Main thread: publishes a new list for the sample; the old one is freed
  // once the audio thread has left every block that could hold it.
  void SetLoops(std::vector<TDLSLoop> loops, const TSoundSample* sample);

 private:
  std::atomic<const TRegionLoops*> loops_{nullptr};
};
TRegionSampleData& RegionSampleData(TMDLSRegion& region);  // made when absent
const TRegionSampleData* FindRegionSampleData(const TMDLSRegion& region);

// ---- the active list as the audio thread sees it ----

struct TActiveList {
  std::vector<TMDLSInstrument*> Items;
};
const TActiveList& ActiveSnapshot();  // audio thread

// Advanced once per audio block, before the block reads the snapshot.
void AdvanceRenderEpoch();
uint64_t RenderEpoch();
void SetSamplerAudioRunning(bool running);
// Called (main thread) when the sampler has waited some seconds for the
// audio thread's next block and none came: the handler stops the device
// (SetSamplerAudioRunning(false)) so the wait ends. None: it waits on.
void SetSamplerStallHandler(std::function<void()> handler);
bool SamplerAudioRunning();

// ---- module ----

void StartSamplerModule();
void EndSamplerModule();
// Both may be asked from any thread.
bool SamplerModuleStarted();
// The streaming thread while the module runs, else none; never starts it.
TFileStreamingThread* LiveStreamingThread();
// Starts the module when it is not running.
TFileStreamingThread& StreamingThread();
TStreamingFiles& StreamingFiles();
TRecWavesList& RecWavesList();
const TClassList<TDLSClass>& LoadedCollections();
int32_t PendingFreeCount();

// ---- collections ----

TDLSClass* LoadCollection(const std::string& fileName);  // empty: the default GM collection
// Reads the default GM collection on a thread of its own, for the next
// LoadCollection of it to take instead of reading it then (the program's
// start asks for it before its windows are made). Main thread only.
void ReadDefaultCollectionAhead();
TDLSClass* FindLoadedCollection(const TGuid& guid);
void UnloadCollection(TDLSClass* collection);
bool UnloadCollectionByGuid(const TGuid& guid);
void UnloadAllCollections();

// ---- active instruments ----

// False (key unchanged) when the collection is not loaded or lacks the program.
bool ActivateInstrument(TDLSClass* collection, uint32_t programWord, uint32_t& key, bool useGivenKey);
int32_t FindInstrumentIndex(const TDLSClass& collection, uint32_t programWord);
uint32_t FreeInstrumentKey(uint32_t w);
TMDLSInstrument* FindActiveInstrument(const std::string& collectionName, uint32_t programWord);
TMDLSInstrument* FindActiveInstrumentByKey(uint32_t key);
bool ActiveInstrumentName(uint32_t key, std::string& name);
bool ActiveInstrumentInfo(uint32_t key, uint32_t& programWord, TGuid& guid);
bool IsCollectionInUse(const TGuid& guid);
bool IsActiveInstrument(const TMDLSInstrument* instrument);
void CopyActiveInstruments(std::vector<TMDLSInstrument*>& list);
// Drops the active instruments neither in keep nor named (GUID and program
// word) by loaded; their samples go when no region uses them.
void ReleaseUnusedInstruments(const std::vector<TMDLSInstrument*>& keep, const TLoadedSoundsList* loaded);
// Frees at most one pending sample no voice plays any more (idle time).
void FreeFinishedSample();
// Hands over a sample no region plays any more: it is freed, and
// fileToDelete (when given) deleted with it, once no voice plays it.
void RetireSampleLater(std::unique_ptr<MipMapFlt> sample, const std::string& fileToDelete);
// Hands over a wave no region names any more (its sample already handed
// over): a note starting may still read it, so it goes after that block.
void RetireWaveLater(std::unique_ptr<TMDLSWave> wave);
// A new sample header for a region a note may be starting on: the values
// the player reads are written through their shared views.
void SetRegionHeader(TMDLSRegion& region, const TDLSSampleHeader& header);

void PrepareInstrument(TMDLSInstrument& instrument, TDLSClass& collection, bool loadSamples, int32_t& streamedCount);

// ---- editing a playing instrument's region list (main thread) ----

// Holds off notes starting on the instrument and waits until none is still
// walking its region list; EndRegionListChange lets them start again.
void BeginRegionListChange(TMDLSInstrument& instrument);
void EndRegionListChange(TMDLSInstrument& instrument);
// Removes the instrument's region; its sample goes once no region uses it
// and no voice plays it.
void RemoveInstrumentRegion(TMDLSInstrument& instrument, TMDLSRegion* region);
// Appends region with the instrument's own articulation and its wave's
// sample (the other regions keep their values as edited).
TMDLSRegion* AddInstrumentRegion(TDLSClass& collection, TMDLSInstrument& instrument,
                                 std::unique_ptr<TMDLSRegion> region);
// openStream and tempFile are shared across the regions of one preparation.
void LoadRegionWave(TDLSClass& collection, TMDLSInstrument& instrument, TMDLSRegion& region,
                    std::unique_ptr<TFileData>& openStream, int32_t& streamedCount, std::string& tempFile,
                    bool allowCopying);
// An in-memory sample of the region's wave read from stream; none when the
// wave's layout cannot be read.
std::unique_ptr<TSoundSample> LoadRegionSample(TFileData& stream, TMDLSRegion& region);
// A whole WAV file as an in-memory sample (PCM or float); none for other
// formats. EQuor when it cannot be read or would take more memory than
// kWaveLoadLimitBytes (WaveTooLargeText).
std::unique_ptr<TSoundSample> LoadWaveSample(const std::filesystem::path& fileName);
int32_t RegionTopKey(const TMDLSRegion& region);
// The pitch (semitones) at which the region's sample plays unshifted.
double RegionPitchBase(const TMDLSRegion& region);
// The same for a note of key, so that the note's pitch (key plus bend)
// plays the key as the region's key-to-pitch scale moves it from the unity
// note.
double RegionPitchBase(const TMDLSRegion& region, int32_t key);
// Where the scale puts key (semitones on the note-number scale).
double RegionKeyPitch(const TMDLSRegion& region, double key);
// The gain of the region's attenuation (relative gain, 1/655360 dB).
double RegionGain(const TMDLSRegion& region);
bool HasVolumeEnvelope(const TDLSEG1Params& block);
bool HasModEnvelope(const TDLSEG2Params& block);

}  // namespace quor
