/*
 * Loads instrument collections, gives their regions playable samples and hands the set of active
 * instruments to the audio thread. The main thread changes its own data, publishes an immutable
 * list through an atomic pointer, and keeps the replaced object until the render epoch shows that
 * no block can still be reading it. Samples need more: a voice can hold one over many blocks, so
 * they also wait for their play count to fall to 0. Activation runs from LoadCollection through
 * ActivateInstrument, PrepareInstrument and LoadRegionWave to Publish; unloading publishes first,
 * waits for a new block and then frees.
 */
#include "instruments/LoadedCollections.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <cmath>
#include <new>
#include <set>
#include <thread>

#include "audiofiles/WaveStreams.h"
#include "base/ScratchFiles.h"
#include "base/Utilities.h"
#include "instruments/DLSFiles.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/InterpolatePack.h"
#include "instruments/SamplePlayer.h"
#include "instruments/SamplerAudition.h"
#include "instruments/SynthArticulation.h"
#include "platform/DebugTrace.h"
#include "instruments/SharedRegionValues.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"

namespace quor {

namespace {

// The entry owns Sample through a raw pointer. Erasing one without FreePending would leak the
// sample and leave File on disk.
struct TPending {
  TSoundSample* Sample;
  uint64_t Epoch;  // the render epoch when it was retired
  std::string File = {};  // deleted with the sample
};

// Apart from Started nothing here is atomic or locked, so the lists and owners belong to the main
// thread. The audio thread gets its view through g_published and g_liveThread.
struct TSamplerModule {
  // Set and cleared by the main thread; the audio thread asks through
  // SamplerModuleStarted and reaches the streaming thread through
  // g_liveThread, never through Thread.
  std::atomic<bool> Started{false};
  TClassList<TDLSClass> Collections;
  // Owns the list g_published points to once Publish has run; before that, readers get
  // g_emptyList.
  std::unique_ptr<TActiveList> Current = std::make_unique<TActiveList>();
  std::vector<std::pair<std::unique_ptr<TActiveList>, uint64_t>> RetiredLists;
  std::vector<std::pair<std::unique_ptr<const TRegionLoops>, uint64_t>> RetiredLoops;
  std::vector<std::pair<std::unique_ptr<TMDLSWave>, uint64_t>> RetiredWaves;
  std::vector<TPending> PendingFree;
  std::unique_ptr<TStreamingFiles> Files = std::make_unique<TStreamingFiles>();
  std::unique_ptr<TRecWavesList> RecWaves = std::make_unique<TRecWavesList>();
  std::unique_ptr<TFileStreamingThread> Thread;
  // Files a load refused, so each is reported once.
  std::set<std::string> Refused;
};

TSamplerModule& M() {
  // Allocated on first use and never deleted, so no destructor takes the module apart at program
  // exit while some other thread or static object may still use it.
  static TSamplerModule* m = new TSamplerModule;
  return *m;
}

const TActiveList g_emptyList;
std::atomic<const TActiveList*> g_published{&g_emptyList};
// Moved on by AdvanceRenderEpoch. An object retired at epoch 7 may go once this reads 8, or at
// once when no audio is running.
std::atomic<uint64_t> g_epoch{0};
std::atomic<bool> g_audioRunning{false};
// The streaming thread while the module runs, for the audio thread.
std::atomic<TFileStreamingThread*> g_liveThread{nullptr};

// The audio thread has left every block that began before now.
bool EpochPassed(uint64_t epoch) { return !g_audioRunning.load() || g_epoch.load() > epoch; }

// Main thread: what a wait for a block calls when none came for a while.
std::function<void()> g_stallHandler;

// How long a wait lasts before the stall handler is called, not a limit on the wait itself.
constexpr auto kBlockWaitBound = std::chrono::seconds(4);

// Returns once the epoch has moved on or g_audioRunning is false. The thread that advances the
// epoch must not call this, since it would wait for itself.
void WaitForNewBlock() {
  const uint64_t e = g_epoch.load();
  auto bound = std::chrono::steady_clock::now() + kBlockWaitBound;
  while (!EpochPassed(e)) {
    // A device that took its buffers and never calls back: its owner stops
    // it, and the wait ends.
    if (std::chrono::steady_clock::now() >= bound) {
      if (g_stallHandler) g_stallHandler();
      // A fresh bound, so a handler that did not end the stall is called again after another four
      // seconds and not on each pass of the loop.
      bound = std::chrono::steady_clock::now() + kBlockWaitBound;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Entries whose epoch has not passed stay for a later call. Nothing here waits, so it can be
// called after any retirement, and the callers do so to keep the lists short.
void CollectRetiredLists() {
  std::erase_if(M().RetiredLists, [](const auto& p) { return EpochPassed(p.second); });
  std::erase_if(M().RetiredLoops, [](const auto& p) { return EpochPassed(p.second); });
  std::erase_if(M().RetiredWaves, [](const auto& p) { return EpochPassed(p.second); });
}

// Publishes the main thread's list as a new snapshot.
void Publish(std::vector<TMDLSInstrument*> items) {
  TSamplerModule& m = M();
  auto next = std::make_unique<TActiveList>();
  next->Items = std::move(items);
  g_published.store(next.get());
  // The epoch is read after the new pointer is stored. Read before, it could miss a block that
  // began in between and took the old list, and that list would be freed while the block still
  // walked it.
  m.RetiredLists.emplace_back(std::move(m.Current), g_epoch.load());
  m.Current = std::move(next);
  CollectRetiredLists();
}

// The reference points into the current snapshot, which Publish replaces and may free. Copy the
// vector to build a changed list, as ActivateInstrument does.
const std::vector<TMDLSInstrument*>& Active() { return M().Current->Items; }

TSoundSample* AsSound(MipMapFlt* s) { return dynamic_cast<TSoundSample*>(s); }

// A sample no region holds any more: freed now when nothing can reach it,
// else once no voice plays it.
void FreeSample(TSoundSample* s) {
  // Reads the voices queued for a streamed sample are served first.
  if (s->Streamed && M().Thread) M().Thread->WaitServed(M().Thread->PushedCount());
  delete s;
}

// The sample goes first, with its queued reads served, so that it no longer uses the file when the
// file is deleted.
void FreePending(TPending& p) {
  FreeSample(p.Sample);
  if (!p.File.empty()) ForceDeleteFile(p.File);
}

// waited means the caller has unpublished the sample and then sat through WaitForNewBlock, so no
// new voice can pick it up and a play count of 0 is final. Without that, or with a voice still
// sounding, the sample goes to PendingFree for FreeFinishedSample.
void RetireSample(TSoundSample* s, bool waited) {
  if (!s) return;
  if (waited && s->PlayCount.load() <= 0) {
    FreeSample(s);
    return;
  }
  M().PendingFree.push_back({s, g_epoch.load()});
}

// Detaches and retires every sample of a collection the audio thread can no
// longer reach.
void RetireCollectionSamples(TDLSClass& c) {
  for (int32_t i = 0; i < c.Waves.Count(); ++i) {
    TMDLSWave* w = c.Waves.Items(i);
    if (!w->Sample) continue;
    // Ownership is taken out of the wave first, because destroying the wave would otherwise delete
    // a sample that a voice is still playing.
    MipMapFlt* raw = w->Sample.release();
    if (TSoundSample* s = AsSound(raw)) RetireSample(s, true);
    else delete raw;
  }
}

// Case is folded byte by byte. The cast to unsigned char is needed because tolower is undefined
// for negative char values, which the bytes of UTF-8 text can be.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A WsmpSize of 0 means the region has no header of its own and the wave's applies. Without a wave
// the region's own fields are used even then, so the result is always a valid reference.
const TDLSSampleHeader& RegionHeader(const TMDLSRegion& r) {
  const TMDLSWave* wave = LoadPublished(r.Wave);
  return LoadShared(r.WsmpSize) == 0 && wave ? static_cast<const TDLSSampleHeader&>(*wave) : r;
}

// Whole frames only: 1003 bytes at a BlockAlign of 4 give 250. A BlockAlign of 0 gives 0 instead
// of a division by zero.
int32_t WaveFrames(const TMDLSWave& w) {
  return w.Format.BlockAlign ? static_cast<int32_t>(std::min<uint32_t>(w.DataSize / w.Format.BlockAlign, INT32_MAX))
                             : 0;
}

// The region's loops that lie inside frames; the others are dropped.
std::vector<TDLSLoop> CheckedLoops(const TMDLSRegion& r, int32_t frames) {
  std::vector<TDLSLoop> out;
  const TDLSSampleHeader& h = RegionHeader(r);
  // LoopCount and the list are separate fields, so the smaller of the two bounds the walk.
  size_t n = std::min<size_t>(h.LoopCount, h.Loops.size());
  for (size_t i = 0; i < n; ++i) {
    const TDLSLoop& l = h.Loops[i];
    // Widened to 64 bits so that the sum cannot wrap. In 1000 frames, a loop at 900 of length 100
    // is kept, since it ends exactly at the last frame; length 101 is dropped.
    int64_t start = l.LoopStart, length = l.LoopLength;
    if (length < 1 || start > INT32_MAX || start + length > frames) {
      DebugTrace("loop outside its sample dropped: " + (r.Wave ? r.Wave->Name : std::string()));
      continue;
    }
    out.push_back(l);
  }
  return out;
}

// Compares addresses and never reads item, so UnloadCollection and ActivateInstrument can use it
// to test a caller's pointer before following it. Returns -1 when nothing matches.
template <class T>
int32_t IndexIn(const TCommonList<T>& list, const T* item) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Items(i) == item) return i;
  return -1;
}

// An in-memory sample of length frames with three levels; a second channel
// when right holds one.
std::unique_ptr<TSoundSample> MemorySample(uint32_t rate, int32_t length, const std::vector<float>& left,
                                           const std::vector<float>& right) {
  auto s = std::make_unique<TSoundSample>();
  s->SampleRate = static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX));
  if (!right.empty()) {
    s->Right = std::make_unique<MipMapFlt>();
    s->Right->Init(length, InterpPack::GuardBefore, InterpPack::GuardAfter, 3);
    s->Right->FillSample(right.data(), length);
  }
  s->Init(length, InterpPack::GuardBefore, InterpPack::GuardAfter, 3);
  s->FillSample(left.data(), length);
  return s;
}

long double Normalised(long double v) { return std::clamp(v, 0.0L, 1.0L); }

// The default collection being read ahead, until LoadCollection takes it.
struct TReadAhead {
  std::unique_ptr<TDLSClass> Collection;
  std::string Why;
};
std::future<TReadAhead> g_defaultAhead;

}  // namespace

uint32_t PackProgramWord(uint32_t program, uint32_t ulBank) { return ProgWordFromDLSBank(program, ulBank); }
// Keeps the low eight bits and the drum flag and clears the rest, which gives the word
// FindInstrumentIndex falls back to.
uint32_t ProgramWithoutBank(uint32_t w) { return w & (0x7Fu | kProgWordDrum | 0x80u); }

// A region goes only when no note can walk to it any more.
TRegionSampleData::~TRegionSampleData() { delete loops_.load(std::memory_order_relaxed); }

// The reference lasts until the list it points into is retired and collected, so a caller should
// not keep it across SetLoops.
const std::vector<TDLSLoop>& TRegionSampleData::Loops() const {
  static const std::vector<TDLSLoop> none;
  const TRegionLoops* l = loops_.load(std::memory_order_relaxed);
  return l ? l->Items : none;
}

// Sample and loops travel in one object behind one pointer, so a reader that loads the pointer
// once gets loops that belong to that sample. A region that has no list yet and gets neither loops
// nor a sample needs none.
void TRegionSampleData::SetLoops(std::vector<TDLSLoop> loops, const TSoundSample* sample) {
  const TRegionLoops* current = loops_.load(std::memory_order_relaxed);
  if (!current && loops.empty() && !sample) return;
  auto next = std::make_unique<TRegionLoops>();
  next->Sample = sample;
  next->Items = std::move(loops);
  // Exchanged before the epoch is read below, for the same reason as in Publish: a note that still
  // found the old list belongs to an epoch that has not passed.
  const TRegionLoops* old = loops_.exchange(next.release(), std::memory_order_acq_rel);
  if (old) M().RetiredLoops.emplace_back(std::unique_ptr<const TRegionLoops>(old), g_epoch.load());
  CollectRetiredLists();
}

// Creates the player data on first use. Player data of some other type would be replaced, and
// destroyed, by this call.
TRegionSampleData& RegionSampleData(TMDLSRegion& region) {
  auto* d = dynamic_cast<TRegionSampleData*>(region.PlayerData.get());
  if (!d) {
    auto made = std::make_unique<TRegionSampleData>();
    d = made.get();
    region.PlayerData = std::move(made);
  }
  return *d;
}

const TRegionSampleData* FindRegionSampleData(const TMDLSRegion& region) {
  return dynamic_cast<const TRegionSampleData*>(region.PlayerData.get());
}

// A caller on the audio thread may use the list until it next advances the epoch; from then on the
// main thread is free to delete it.
const TActiveList& ActiveSnapshot() { return *g_published.load(); }
void AdvanceRenderEpoch() { g_epoch.fetch_add(1); }
uint64_t RenderEpoch() { return g_epoch.load(); }
void SetSamplerAudioRunning(bool running) { g_audioRunning.store(running); }
void SetSamplerStallHandler(std::function<void()> handler) { g_stallHandler = std::move(handler); }
bool SamplerAudioRunning() { return g_audioRunning.load(); }

// ---- module ----

void StartSamplerModule() {
  TSamplerModule& m = M();
  if (m.Started) return;
  m.Files = std::make_unique<TStreamingFiles>();
  m.RecWaves = std::make_unique<TRecWavesList>();
  m.Thread = std::make_unique<TFileStreamingThread>(true);
  CreatePlayerPools();
  DrainAudioTraces();  // makes the trace queue here, not at the audio thread's first trace
  g_liveThread.store(m.Thread.get(), std::memory_order_release);
  // Stored last, with release order: a thread that sees Started through SamplerModuleStarted also
  // sees the pools and the streaming thread set up above.
  m.Started.store(true, std::memory_order_release);
}

bool SamplerModuleStarted() { return M().Started.load(std::memory_order_acquire); }
TFileStreamingThread* LiveStreamingThread() { return g_liveThread.load(std::memory_order_acquire); }

void EndSamplerModule() {
  // A collection read ahead and never asked for goes.
  if (g_defaultAhead.valid()) g_defaultAhead.get();
  TSamplerModule& m = M();
  if (!m.Started) return;
  // Reads already queued (the last blocks of voices just stopped) are served
  // before the samples they read go.
  m.Thread->WaitServed(m.Thread->PushedCount());
  UnloadAllCollections();
  FreePlayerPools();
  // The audio thread lets go of the streaming thread with the next block.
  g_liveThread.store(nullptr, std::memory_order_release);
  // No voice plays any more: the pending samples go too.
  WaitForNewBlock();
  // The streaming thread must still be alive here, because FreeSample waits on it for streamed
  // samples. That is why Stop comes after this loop.
  for (TPending& p : m.PendingFree) FreePending(p);
  m.PendingFree.clear();
  m.Thread->Stop();
  DrainAudioTraces();
  m.Thread.reset();
  FreeStreamBufferPool();
  m.Files->DeleteTmpFiles();
  m.Files = std::make_unique<TStreamingFiles>();
  m.RecWaves = std::make_unique<TRecWavesList>();
  // The wait above has already outlived any block that could read these, so they are cleared
  // without looking at their epochs.
  m.RetiredLists.clear();
  m.RetiredLoops.clear();
  m.RetiredWaves.clear();
  m.Started.store(false, std::memory_order_release);
}

TFileStreamingThread& StreamingThread() {
  // Starting is a no-op when the module runs, so the pointer below is set whichever call comes
  // first.
  StartSamplerModule();
  return *M().Thread;
}
void RecycleStreamBuffers(TStreamBuffer* a, TStreamBuffer* b) { StreamingThread().RequestRecycle(a, b); }

TStreamingFiles& StreamingFiles() { return *M().Files; }
TRecWavesList& RecWavesList() { return *M().RecWaves; }
const TClassList<TDLSClass>& LoadedCollections() { return M().Collections; }
int32_t PendingFreeCount() { return static_cast<int32_t>(M().PendingFree.size()); }

// ---- collections ----

TDLSClass* LoadCollection(const std::string& fileName) {
  const bool isDefault = fileName.empty();
  const std::string name = isDefault ? DefaultGMCollectionPath().string() : fileName;
  TSamplerModule& m = M();
  for (TDLSClass* c : m.Collections)
    if (c->FileName == name) return c;
  std::string why;
  std::unique_ptr<TDLSClass> c;
  // Waits for the read-ahead if it is still running and takes its error text along with its
  // result. The future is spent afterwards, so a later call after a failure reads the file again.
  if (isDefault && g_defaultAhead.valid()) {
    TReadAhead ahead = g_defaultAhead.get();
    c = std::move(ahead.Collection);
    why = std::move(ahead.Why);
  } else {
    c = LoadDLS(std::filesystem::path(name), isDefault, &why);
  }
  const std::string title = std::filesystem::path(name).filename().string();
  if (!c) {
    // insert reports true only for a name not yet in the set, so repeated attempts stay quiet. A
    // successful load takes the name out again, and a later failure is then reported anew.
    if (m.Refused.insert(name).second)
      Prompts().Message("Cannot load the instrument collection \"" + title + "\": " + why + ".", "");
    return nullptr;
  }
  m.Refused.erase(name);
  if (!c->Skipped.empty()) Prompts().Message(SkippedPartsMessage(title, c->Skipped), "");
  TDLSClass* raw = c.get();
  m.Collections.Add(std::move(c));
  return raw;
}

void ReadDefaultCollectionAhead() {
  // Besides saving work, this matters because assigning over a future made by std::async blocks
  // until its task has finished.
  if (g_defaultAhead.valid()) return;
  const std::filesystem::path path = DefaultGMCollectionPath();
  for (TDLSClass* c : M().Collections)
    if (c->FileName == path.string()) return;
  // The task gets a copy of the path and writes only to its own result, so it touches none of the
  // unlocked module state.
  g_defaultAhead = std::async(std::launch::async, [path] {
    TReadAhead ahead;
    ahead.Collection = LoadDLS(path, true, &ahead.Why);
    return ahead;
  });
}

TDLSClass* FindLoadedCollection(const TGuid& guid) {
  for (TDLSClass* c : M().Collections)
    if (c->DLID == guid) return c;
  return nullptr;
}

// A pointer that is not in the list is ignored. The order is what matters: publish a list without
// these instruments, wait until no block can hold the old one, and only then take the collection
// apart. Samples still sounding outlive it in PendingFree.
void UnloadCollection(TDLSClass* collection) {
  TSamplerModule& m = M();
  int32_t index = IndexIn(m.Collections, static_cast<const TDLSClass*>(collection));
  if (index < 0) return;
  std::vector<TMDLSInstrument*> keep;
  for (TMDLSInstrument* i : Active())
    if (IndexIn(m.Collections.Items(index)->Instruments, static_cast<const TMDLSInstrument*>(i)) < 0) keep.push_back(i);
  Publish(std::move(keep));
  WaitForNewBlock();
  std::unique_ptr<TDLSClass> c = m.Collections.Extract(index);
  RetireCollectionSamples(*c);
  c.reset();
  CollectRetiredLists();
}

bool UnloadCollectionByGuid(const TGuid& guid) {
  TDLSClass* c = FindLoadedCollection(guid);
  if (!c) return false;
  UnloadCollection(c);
  return true;
}

void UnloadAllCollections() {
  TSamplerModule& m = M();
  // One empty list and one wait cover all collections, where calling UnloadCollection for each
  // would wait once per collection.
  Publish({});
  WaitForNewBlock();
  ClearRecRegStreams();
  while (m.Collections.Count() > 0) {
    std::unique_ptr<TDLSClass> c = m.Collections.Extract(m.Collections.Count() - 1);
    RetireCollectionSamples(*c);
  }
  CollectRetiredLists();
}

// ---- active instruments ----

int32_t FindInstrumentIndex(const TDLSClass& collection, uint32_t w) {
  // The exact word is tried over the whole list before the word without its bank, so an exact
  // match late in the list wins over a fallback match near its start.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < collection.Instruments.Count(); ++i) {
      const TMDLSInstrument* inst = collection.Instruments.Items(i);
      uint32_t p = PackProgramWord(inst->Program, inst->Bank);
      if (pass == 0 ? p == w : p == ProgramWithoutBank(w)) return i;
    }
  }
  return -1;
}

// Counts up from the wanted word until no active instrument has that key: with 5 and 6 taken, a
// request for 5 gives 7.
uint32_t FreeInstrumentKey(uint32_t w) {
  for (uint32_t k = w;; ++k) {
    bool used = false;
    for (const TMDLSInstrument* i : Active()) used = used || i->InstrumentKey == k;
    if (!used || k == UINT32_MAX) return k;
  }
}

bool ActivateInstrument(TDLSClass* collection, uint32_t programWord, uint32_t& key, bool useGivenKey) {
  TSamplerModule& m = M();
  if (!collection || IndexIn(m.Collections, static_cast<const TDLSClass*>(collection)) < 0) return false;
  int32_t index = FindInstrumentIndex(*collection, programWord);
  if (index < 0) return false;
  TMDLSInstrument* inst = collection->Instruments.Items(index);
  const uint32_t w = PackProgramWord(inst->Program, inst->Bank);
  // An instrument already active is not prepared again; the caller gets the key it has, even if
  // useGivenKey asked for another.
  for (TMDLSInstrument* a : Active()) {
    if (a->CollectionName == collection->FileName && PackProgramWord(a->Program, a->Bank) == w) {
      key = a->InstrumentKey;
      return true;
    }
  }
  StartSamplerModule();
  inst->CollectionName = collection->FileName;
  inst->CollectionGUID = collection->DLID;
  int32_t streamed = 0;
  // All loading happens before Publish, so the audio thread first meets the instrument with its
  // parameters and samples in place.
  PrepareInstrument(*inst, *collection, true, streamed);
  inst->InstrumentKey = useGivenKey ? key : FreeInstrumentKey(w);
  if (streamed > 0) ReserveStreamBuffers(std::min(streamed, 20));
  std::vector<TMDLSInstrument*> items = Active();
  items.push_back(inst);
  Publish(std::move(items));
  key = inst->InstrumentKey;
  return true;
}

TMDLSInstrument* FindActiveInstrument(const std::string& collectionName, uint32_t programWord) {
  for (TMDLSInstrument* i : Active())
    if (SameTextAscii(i->CollectionName, collectionName) && PackProgramWord(i->Program, i->Bank) == programWord)
      return i;
  return nullptr;
}

TMDLSInstrument* FindActiveInstrumentByKey(uint32_t key) {
  for (TMDLSInstrument* i : Active())
    if (i->InstrumentKey == key) return i;
  return nullptr;
}

bool ActiveInstrumentName(uint32_t key, std::string& name) {
  TMDLSInstrument* i = FindActiveInstrumentByKey(key);
  if (!i) return false;
  name = i->Name;
  return true;
}

bool ActiveInstrumentInfo(uint32_t key, uint32_t& programWord, TGuid& guid) {
  TMDLSInstrument* i = FindActiveInstrumentByKey(key);
  if (!i) return false;
  programWord = PackProgramWord(i->Program, i->Bank);
  guid = i->CollectionGUID;
  return true;
}

bool IsCollectionInUse(const TGuid& guid) {
  for (const TMDLSInstrument* i : Active())
    if (i->CollectionGUID == guid) return true;
  return false;
}

bool IsActiveInstrument(const TMDLSInstrument* instrument) {
  return std::find(Active().begin(), Active().end(), instrument) != Active().end();
}

void CopyActiveInstruments(std::vector<TMDLSInstrument*>& list) { list = Active(); }

// An instrument stays if keep holds its pointer or if loaded names its collection and program
// word. The rest are unpublished together, behind a single wait.
void ReleaseUnusedInstruments(const std::vector<TMDLSInstrument*>& keep, const TLoadedSoundsList* loaded) {
  std::vector<TMDLSInstrument*> stay, leave;
  for (TMDLSInstrument* i : Active()) {
    bool kept = std::find(keep.begin(), keep.end(), i) != keep.end();
    if (!kept && loaded) {
      const uint32_t w = PackProgramWord(i->Program, i->Bank);
      for (const TLoadedSound* s : *loaded)
        if (s->SoundGuid == i->CollectionGUID && static_cast<uint32_t>(s->Key) == w) kept = true;
    }
    (kept ? stay : leave).push_back(i);
  }
  if (leave.empty()) return;
  Publish(std::move(stay));
  WaitForNewBlock();
  for (TMDLSInstrument* inst : leave) {
    for (TMDLSRegion* r : inst->Regions) {
      if (TRegionPlayerData* d = r->PlayerData.get())
        if (auto* sd = dynamic_cast<TRegionSampleData*>(d)) sd->Sample.store(nullptr);
      if (!r->Wave || !r->Wave->Sample) continue;
      TSoundSample* s = AsSound(r->Wave->Sample.get());
      // A wave can serve several regions, each counted once in UseCount. With two regions the
      // first pass leaves 1 and moves on, and the second reaches 0 and retires the sample.
      if (s && --s->UseCount >= 1) continue;
      r->Wave->Sample.release();
      if (s) RetireSample(s, true);
    }
  }
}

void FreeFinishedSample() {
  CollectRetiredLists();
  auto& p = M().PendingFree;
  if (p.empty()) return;
  // Looks at the oldest entry alone and frees at most one sample per call. Both tests are needed:
  // a count of 0 does not rule out a voice just starting in a block that has not finished.
  if (p.front().Sample->PlayCount.load() > 0 || !EpochPassed(p.front().Epoch)) return;
  FreePending(p.front());
  p.erase(p.begin());
}

// Takes over the sample and, when fileToDelete is not empty, the duty to delete that file. The
// caller must already have removed the sample from wherever a new voice could find it.
void RetireSampleLater(std::unique_ptr<MipMapFlt> sample, const std::string& fileToDelete) {
  TSoundSample* s = sample ? AsSound(sample.get()) : nullptr;
  if (!s) {
    // Nothing a voice could hold: a plain level set, or no sample at all.
    sample.reset();
    if (!fileToDelete.empty()) ForceDeleteFile(fileToDelete);
    return;
  }
  sample.release();
  M().PendingFree.push_back({s, g_epoch.load(), fileToDelete});
}

// For a wave that regions no longer point to but that a block in progress may still be reading.
void RetireWaveLater(std::unique_ptr<TMDLSWave> wave) {
  if (!wave) return;
  M().RetiredWaves.emplace_back(std::move(wave), g_epoch.load());
  CollectRetiredLists();
}

void SetRegionHeader(TMDLSRegion& region, const TDLSSampleHeader& header) {
  // A non-zero WsmpSize is what makes RegionHeader choose the region's own fields; with 0 the
  // wave's values stay in force.
  StoreShared(region.WsmpSize, header.WsmpSize);
  StoreShared(region.UnityNote, header.UnityNote);
  StoreShared(region.FineTune, header.FineTune);
  StoreShared(region.Attenuation, header.Attenuation);
  StoreShared(region.SampleOptions, header.SampleOptions);
  // The loops reach the player only through its own list (LoadRegionWave).
  region.LoopCount = header.LoopCount;
  region.Loops = header.Loops;
}

// ---- editing a playing instrument's region list ----

void BeginRegionListChange(TMDLSInstrument& instrument) {
  // With the flag set first, a note that counted itself in before sees it
  // or has finished its walk by the time the count reads 0 (both sides are
  // sequentially consistent).
  instrument.RegionsChanging.store(true);
  while (instrument.NoteStarts.load() != 0) std::this_thread::yield();
}

// Each BeginRegionListChange needs this call, or the flag would stay set. The calls above keep the
// stretch between the two to a single list operation.
void EndRegionListChange(TMDLSInstrument& instrument) { instrument.RegionsChanging.store(false); }

void RemoveInstrumentRegion(TMDLSInstrument& instrument, TMDLSRegion* region) {
  int index = -1;
  for (int i = 0; i < instrument.Regions.Count(); ++i)
    if (instrument.Regions.Items(i) == region) index = i;
  if (index < 0) return;
  BeginRegionListChange(instrument);
  // Held in a local until the function returns, so the region's wave and player data can still be
  // read below after it has left the list.
  std::unique_ptr<TMDLSRegion> gone = instrument.Regions.Extract(index);
  EndRegionListChange(instrument);
  TSoundSample* s = nullptr;
  if (auto* sd = dynamic_cast<TRegionSampleData*>(gone->PlayerData.get())) s = sd->Sample.exchange(nullptr);
  // Voices may still sound the sample: it goes with the last region using
  // it, once no voice plays it.
  if (s && gone->Wave && gone->Wave->Sample.get() == s && --s->UseCount < 1) {
    gone->Wave->Sample.release();
    // No block has been waited for, so false sends the sample to PendingFree even if its play
    // count reads 0.
    RetireSample(s, false);
  }
  if (instrument.RegionCount > 0) --instrument.RegionCount;
}

TMDLSRegion* AddInstrumentRegion(TDLSClass& collection, TMDLSInstrument& instrument,
                                 std::unique_ptr<TMDLSRegion> region) {
  TDLSArtParams a = DLSDefaultParams();
  ParamsFromArticulations(a.EG1, a.EG2, a.LFO, a.Vibrato, a.Filter, a.Pan, instrument.Articulations, &a.KeyToPitch);
  // Stays valid after the unique_ptr is moved into the list, since the move passes on ownership
  // and leaves the region where it is in memory.
  TMDLSRegion& r = *region;
  r.EG1 = a.EG1;
  r.EG2 = a.EG2;
  r.LFO = a.LFO;
  r.Vibrato = a.Vibrato;
  r.Filter = a.Filter;
  r.Pan = a.Pan;
  r.KeyToPitch = a.KeyToPitch;
  // Applied on top of the instrument's values, so a region's own connections override what its
  // instrument sets.
  ParamsFromArticulations(r.EG1, r.EG2, r.LFO, r.Vibrato, r.Filter, r.Pan, r.Connections, &r.KeyToPitch);
  r.EnvelopeFlags[0] = HasVolumeEnvelope(r.EG1);
  r.EnvelopeFlags[1] = HasModEnvelope(r.EG2);
  // The sample is made before the region joins the list the audio thread walks.
  std::unique_ptr<TFileData> stream;
  int32_t streamed = 0;
  std::string tempFile = instrument.TempFile;
  LoadRegionWave(collection, instrument, r, stream, streamed, tempFile, true);
  stream.reset();
  BeginRegionListChange(instrument);
  instrument.Regions.Add(std::move(region));
  EndRegionListChange(instrument);
  ++instrument.RegionCount;
  return &r;
}

// ---- preparing instruments ----

bool HasVolumeEnvelope(const TDLSEG1Params& b) {
  // Compares the first six values with the defaults, so a region that spells out exactly the
  // defaults counts as having no envelope.
  const TDLSEG1Params& d = DLSDefaultParams().EG1;
  for (size_t i = 0; i < 6; ++i)
    if (b[i] != d[i]) return true;
  return false;
}

bool HasModEnvelope(const TDLSEG2Params& b) { return b[9] != 0 || b[10] != 0; }

// The key at which one sample frame is read per output frame. A 22050 Hz sample with unity note 60
// and no fine tune has base 72 on a 44100 Hz engine: an octave up uses up its frames at the
// engine's rate. A missing wave or rate counts as 1, and without an engine rate the rate term is
// 0.
double RegionPitchBase(const TMDLSRegion& r) {
  const TDLSSampleHeader& h = RegionHeader(r);
  const TMDLSWave* wave = LoadPublished(r.Wave);
  const double rate = wave && wave->Format.SamplesPerSec ? wave->Format.SamplesPerSec : 1.0;
  const double engine = SamplerSettings().SampleRate > 0 ? SamplerSettings().SampleRate : rate;
  return 12.0 * std::log2(engine / rate) + LoadShared(h.UnityNote) - LoadShared(h.FineTune) / 100.0;
}

// The pitch a key sounds at under the region's key scaling. At half the default scale and unity
// note 60, key 72 sounds at 66.
double RegionKeyPitch(const TMDLSRegion& r, double key) {
  const double unity = LoadShared(RegionHeader(r).UnityNote);
  // No farther from the unity note than the default scale goes over the
  // keys: a scale from a file can be as large as 256 cents a key.
  const double move = (key - unity) * (r.KeyToPitch / static_cast<double>(kDLSKeyToPitchDefault));
  return unity + std::clamp(move, -127.0, 127.0);
}

// Shifts the base so that key minus the result gives the scaled distance. With base 72 and key 72
// sounding at 66 this gives 78, and 72 - 78 is the same -6 as 66 - 72.
double RegionPitchBase(const TMDLSRegion& r, int32_t key) { return RegionPitchBase(r) + key - RegionKeyPitch(r, key); }

int32_t RegionTopKey(const TMDLSRegion& r) {
  // The highest key the sample's levels can reach: 35 semitones above its own pitch.
  const double top = RegionPitchBase(r) + 35.0;
  const double perKey = r.KeyToPitch / static_cast<double>(kDLSKeyToPitchDefault);
  // The pitch does not rise with the key, so no key is too high; 1000 lies above any MIDI key and
  // leaves KeyHigh as the limit.
  if (perKey <= 0) return 1000;
  const double unity = RegionHeader(r).UnityNote;
  // Turns the pitch limit back into a key. With top 107 and unity note 60, the default scale gives
  // 107 and half of it 60 + 47 / 0.5 = 154.
  const double key = perKey == 1 ? top : unity + (top - unity) / perKey;
  return static_cast<int32_t>(std::clamp(std::floor(key), -1.0, 1000.0));
}

double RegionGain(const TMDLSRegion& r) {
  // Relative gain: 0 is unchanged, negative is quieter (655360 units a decibel).
  return SynthDbToGain(LoadShared(RegionHeader(r).Attenuation) / 655360.0);
}

void PrepareInstrument(TMDLSInstrument& instrument, TDLSClass& collection, bool loadSamples, int32_t& streamedCount) {
  streamedCount = 0;
  TDLSArtParams a = DLSDefaultParams();
  ParamsFromArticulations(a.EG1, a.EG2, a.LFO, a.Vibrato, a.Filter, a.Pan, instrument.Articulations, &a.KeyToPitch);
  // Shared by the loop below, so neighbouring regions whose waves lie in the same file read it
  // through one open stream.
  std::unique_ptr<TFileData> stream;
  std::string tempFile = instrument.TempFile;
  for (TMDLSRegion* r : instrument.Regions) {
    r->EG1 = a.EG1;
    r->EG2 = a.EG2;
    r->LFO = a.LFO;
    r->Vibrato = a.Vibrato;
    r->Filter = a.Filter;
    r->Pan = a.Pan;
    r->KeyToPitch = a.KeyToPitch;
    ParamsFromArticulations(r->EG1, r->EG2, r->LFO, r->Vibrato, r->Filter, r->Pan, r->Connections, &r->KeyToPitch);
    r->EnvelopeFlags[0] = HasVolumeEnvelope(r->EG1);
    r->EnvelopeFlags[1] = HasModEnvelope(r->EG2);
    if (loadSamples) LoadRegionWave(collection, instrument, *r, stream, streamedCount, tempFile, true);
  }
  // Taken from the instrument's own parameters, without the regions' overrides, and scaled to
  // 0..1. An instrument with no regions keeps zeros.
  auto& b = instrument.Baselines;
  b.fill(0);
  if (instrument.Regions.Count() > 0) {
    const long double low = HzToPitchUnits(200), high = HzToPitchUnits(20000);
    const long double maxTime = static_cast<long double>(kMaxTimeCents) + 2147483648.0L;
    // Adding 2^31 moves the lowest 32-bit value to 0, so -2147483648 gives 0 and kMaxTimeCents
    // gives 1. The sum is made in long double because it would overflow an int32.
    b[0] = Normalised((a.EG1[1] + 2147483648.0L) / maxTime);
    b[1] = Normalised((a.EG1[3] + 2147483648.0L) / maxTime);
    b[2] = Normalised(a.EG1[4] / static_cast<long double>(kSustainFull));
    b[3] = Normalised((a.EG1[5] + 2147483648.0L) / maxTime);
    b[4] = Normalised((a.Filter[0] - low) / (high - low));
    b[5] = Normalised(a.Filter[1] / static_cast<long double>(kMaxResonance));
  }
  stream.reset();
  if (M().Files) M().Files->CloseOriginalDiskFiles();
}

// Connects a region to its wave and to a sample, either streamed from disk or held in memory, and
// counts the use in UseCount. On failure the region's sample is null and it stays silent.
// openStream and tempFile are passed from region to region so that files are shared.
void LoadRegionWave(TDLSClass& collection, TMDLSInstrument& instrument, TMDLSRegion& region,
                    std::unique_ptr<TFileData>& openStream, int32_t& streamedCount, std::string& tempFile,
                    bool allowCopying) {
  TRegionSampleData& data = RegionSampleData(region);
  TMDLSWave* wave =
      region.TableIndex < static_cast<uint32_t>(collection.Waves.Count()) ? collection.Waves.Items(region.TableIndex) : nullptr;
  StorePublished(region.Wave, wave);
  TSampleConverter mono, stereo;
  if (!wave || !SampleConverters(wave->Format, mono, stereo) || wave->SourceFile.empty()) {
    // The player skips a region without a sample.
    data.Sample.store(nullptr);
    DebugTrace("region without a playable wave: " + instrument.Name);
    return;
  }
  const int32_t frames = WaveFrames(*wave);
  // A voice may be starting on the region while its loops change: the new
  // list is built aside and handed over with the sample it lies in.
  std::vector<TDLSLoop> loops = CheckedLoops(region, frames);
  const double pitchBase = RegionPitchBase(region);
  // Streaming is for long samples without loops whose highest key stays less than an octave above
  // the native pitch. With a base of 72, a KeyHigh of 83 may stream and 84 goes to memory.
  const bool stream = loops.empty() && frames > kStreamMinFrames && region.KeyHigh < pitchBase + 12.0;

  if (stream) {
    // Any sample the wave already has will do here, an in-memory one included, so a wave is never
    // loaded a second time just to be streamed.
    TSoundSample* sample = AsSound(wave->Sample.get());
    if (!sample) {
      if (tempFile.empty() && allowCopying) {
        std::filesystem::path name;
        NewScratchName(ScratchFileManager(), "smp", true, name);
        tempFile = name.string();
        instrument.TempFile = tempFile;
      }
      StartSamplerModule();
      auto s = std::make_unique<TStreamingSample>();
      if (!s->Init(wave->SourceFile, *M().Files, wave->Format, frames, wave->DataOffset, allowCopying ? tempFile : "")) {
        data.Sample.store(nullptr);
        return;
      }
      sample = s.get();
      wave->Sample = std::move(s);
    }
    ++sample->UseCount;
    ++streamedCount;
    data.TopKey.store(region.KeyHigh);
    data.SetLoops({}, sample);
    // Stored last, after the top key and the loops, so a note that finds this sample also finds
    // the values that go with it.
    data.Sample.store(sample);
    return;
  }

  if (openStream && openStream->FileName() != wave->SourceFile) openStream.reset();
  TSoundSample* present = AsSound(wave->Sample.get());
  const int32_t u = present ? present->UseCount : 0;
  // A streamed sample does not suit a region that loops or plays high, so it is passed over here
  // and replaced below.
  TSoundSample* sample = present && !present->Streamed ? present : nullptr;
  if (!sample) {
    if (!openStream) openStream = std::make_unique<TFileData>(wave->SourceFile, false);
    std::unique_ptr<TSoundSample> loaded = LoadRegionSample(*openStream, region);
    if (!loaded) {
      data.Sample.store(nullptr);
      return;
    }
    sample = loaded.get();
    if (present) {
      // The streamed sample this one replaces: every region that played it
      // plays the new one; it goes once no voice can still hold it.
      for (TDLSClass* c : M().Collections)
        for (TMDLSInstrument* i : c->Instruments)
          for (TMDLSRegion* r : i->Regions)
            if (auto* d = dynamic_cast<TRegionSampleData*>(r->PlayerData.get()); d && d->Sample.load() == present) {
              // The new sample has a limited number of levels, so the top key may have to drop
              // below KeyHigh, which the streamed one used as it was.
              d->TopKey.store(std::min<int32_t>(RegionTopKey(*r), r->KeyHigh));
              d->SetLoops(d->Loops(), sample);
              d->Sample.store(sample);
            }
      // Released before the assignment below, which would otherwise delete the streamed sample at
      // once, although voices may still be playing it.
      wave->Sample.release();
      RetireSample(present, false);
    }
    wave->Sample = std::move(loaded);
  }
  // u carries over the uses counted on the replaced sample, since those regions now play this one.
  // With two earlier uses the count becomes 3.
  sample->UseCount = u + 1;
  data.TopKey.store(std::min<int32_t>(RegionTopKey(region), region.KeyHigh));
  data.SetLoops(std::move(loops), sample);
  data.Sample.store(sample);
}

namespace {

// What loading frames of a wave into the player takes: the file's bytes, the
// floats they become and the sample's levels made of them.
int64_t SampleLoadBytes(int64_t frames, int64_t blockAlign, int64_t channels) {
  // The 3 covers the float buffer and the levels built from it. A million stereo 16-bit frames,
  // with a BlockAlign of 4, come to 1000000 * (4 + 2 * 12) = 28000000 bytes.
  return frames * (blockAlign + channels * 3 * int64_t{sizeof(float)});
}

std::unique_ptr<TSoundSample> LoadRegionSampleData(TFileData& stream, TMDLSRegion& region);

}  // namespace

std::unique_ptr<TSoundSample> LoadRegionSample(TFileData& stream, TMDLSRegion& region) {
  // A sample too large for memory leaves its region silent, as a sample
  // that cannot be read does.
  TMDLSWave* wave = region.Wave;
  // Checked before anything is allocated, because the sizes come from the file and may be far
  // larger than the data behind them.
  if (wave && wave->Format.BlockAlign > 0 &&
      SampleLoadBytes(WaveFrames(*wave), wave->Format.BlockAlign, wave->Format.Channels) > kWaveLoadLimitBytes) {
    DebugTrace(WaveTooLargeText(wave->Name.empty() ? "sample" : wave->Name,
                                SampleLoadBytes(WaveFrames(*wave), wave->Format.BlockAlign, wave->Format.Channels)));
    return nullptr;
  }
  try {
    return LoadRegionSampleData(stream, region);
  } catch (const std::bad_alloc&) {
    DebugTrace("not enough memory for the sample of a region of " + (wave ? wave->Name : std::string()));
    return nullptr;
  }
}

namespace {

std::unique_ptr<TSoundSample> LoadRegionSampleData(TFileData& stream, TMDLSRegion& region) {
  TMDLSWave* wave = region.Wave;
  TSampleConverter mono, stereo;
  if (!wave || !SampleConverters(wave->Format, mono, stereo)) return nullptr;
  const int32_t frames = WaveFrames(*wave);
  const int32_t align = wave->Format.BlockAlign;
  const int32_t channels = wave->Format.Channels;
  std::vector<TDLSLoop> loops = CheckedLoops(region, frames);
  int32_t extra = 0, loopStart = 0, loopEnd = 0;
  const int32_t guard = InterpPack::GuardAfter;
  // Just a single loop of type 0 is extended past its end; other cases get silence after the last
  // frame.
  if (loops.size() == 1 && loops[0].LoopType == 0) {
    loopStart = static_cast<int32_t>(loops[0].LoopStart);
    loopEnd = loopStart + static_cast<int32_t>(loops[0].LoopLength);
    // The interpolator reads up to guard frames past the loop end. With 1000 frames and the loop
    // ending at 995, five exist, so seven are added and length is 1007, which is the loop end plus
    // 12.
    extra = std::max(0, guard - (frames - loopEnd));
  }
  const int32_t length = frames + extra;

  std::vector<uint8_t> raw(static_cast<size_t>(frames) * align);
  size_t got = stream.ReadAt(wave->DataOffset, raw.data(), raw.size());
  // A frame cut off by the end of the file is dropped, as only whole ones are converted.
  const int32_t read = static_cast<int32_t>(got / static_cast<size_t>(align));
  // The frames the file does not hold are silence.
  std::vector<float> left(static_cast<size_t>(length) + guard + 1, 0.0f), right;
  if (channels == 2) {
    right.assign(left.size(), 0.0f);
    stereo(raw.data(), read, left.data(), right.data());
  } else {
    mono(raw.data(), read, left.data(), nullptr);
  }
  // Gives the file's bytes back before the levels are made, which keeps the peak memory use down.
  raw = {};
  if (extra > 0) {
    // Copies the loop's start behind its end, going up on purpose: in a loop of four frames, i = 4
    // reads the frame written at i = 0, so short loops repeat. The last index, loopEnd + guard,
    // equals length and lies inside the buffer.
    for (int32_t i = 0; i <= guard; ++i) {
      left[static_cast<size_t>(loopEnd + i)] = left[static_cast<size_t>(loopStart + i)];
      if (!right.empty()) right[static_cast<size_t>(loopEnd + i)] = right[static_cast<size_t>(loopStart + i)];
    }
  }
  return MemorySample(wave->Format.SamplesPerSec, length, left, right);
}

}  // namespace

// Loads a whole wave file into memory without loops. A format that cannot be converted returns
// null, while a file too large for the limit or for memory throws EQuor, so callers must handle
// both.
std::unique_ptr<TSoundSample> LoadWaveSample(const std::filesystem::path& fileName) {
  std::unique_ptr<TFileWaveStream> ws = TFileWaveStream::Create(fileName, nullptr);
  const TWaveFormatEx& f = ws->Format();
  TDLSWaveFormat fmt;
  fmt.FormatTag = f.wFormatTag;
  fmt.Channels = f.nChannels;
  fmt.SamplesPerSec = f.nSamplesPerSec;
  fmt.BlockAlign = f.nBlockAlign;
  fmt.BitsPerSample = f.wBitsPerSample;
  TSampleConverter mono, stereo;
  if (!SampleConverters(fmt, mono, stereo)) {
    FreeAndClose(ws);
    return nullptr;
  }
  // The upper limit keeps the count well inside int32_t and turns a negative count into 0.
  const int32_t frames = static_cast<int32_t>(std::clamp<int64_t>(ws->FrameCount(), 0, INT32_MAX / 8));
  const int64_t needed = SampleLoadBytes(frames, fmt.BlockAlign, fmt.Channels);
  if (needed > kWaveLoadLimitBytes) {
    FreeAndClose(ws);
    throw EQuor(WaveTooLargeText(fileName, needed));
  }
  try {
    std::vector<uint8_t> raw(static_cast<size_t>(frames) * fmt.BlockAlign);
    // May be less than frames; the float buffers start at 0, so the missing frames are silence.
    const int32_t read = static_cast<int32_t>(ws->Read(raw.data(), frames));
    FreeAndClose(ws);
    std::vector<float> left(static_cast<size_t>(frames), 0.0f), right;
    if (fmt.Channels == 2) {
      right.assign(left.size(), 0.0f);
      stereo(raw.data(), read, left.data(), right.data());
    } else {
      mono(raw.data(), read, left.data(), nullptr);
    }
    raw = {};
    return MemorySample(fmt.SamplesPerSec, frames, left, right);
  } catch (const std::bad_alloc&) {
    throw EQuor(WaveTooLargeText(fileName, needed));
  }
}

}  // namespace quor
