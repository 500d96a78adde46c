/*
 * Starts notes and voices for metronome clicks and for recorded regions streamed from disk, and
 * keeps the sorted list of streams those regions read. An audition is prepared first, outside the
 * audio thread: its stream is looked up and its buffers are taken from the pool. The start event
 * then extends a chain that already holds the region, or starts a new note. From there the buffers
 * belong to a voice or go back through the request ring. Records and voices hold plain pointers to
 * the listed samples, so the list may change only while audition playback is stopped.
 */
#include "instruments/SamplerAudition.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audiofiles/WaveStreams.h"
#include "base/Folders.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"

namespace quor {

namespace {

TRecRegStreamList& Streams() {
  // The list is on the heap with no static destructor, so it outlasts the other static objects at
  // exit.
  static TRecRegStreamList* list = new TRecRegStreamList;
  return *list;
}

std::unique_ptr<TSoundSample> LoadClick(const std::filesystem::path& file) {
  std::unique_ptr<TSoundSample> s = LoadWaveSample(file);
  if (!s) throw EQuor(wave_errors::kConvert);
  return s;
}

// The pitch at which a sample of this rate plays at its own speed for key 60.
double UnityPitchBase(const TSoundSample& sample) {
  // A 22,050 Hz sample on a 44,100 Hz engine gives 12 * log2(2) + 60 = 72. A sample without a rate
  // counts as having the engine's, which gives 60.
  const double engine = SamplerSettings().SampleRate;
  const double rate = sample.SampleRate > 0 ? sample.SampleRate : engine;
  return 12.0 * std::log2(engine / rate) + 60.0;
}

// The built-in voice set-up of clicks and auditions: no loops, no filter,
// modulation envelope off, the given volume envelope on.
void DefaultVoice(TLayerVoice& v, const TVolumeEnvelopeState& volume) {
  const TSamplerSettings& e = SamplerSettings();
  v.State = kVoicePlaying;
  v.KeyGroup = 0;
  v.VolEnv = volume;
  v.VolEnvActive = true;
  v.LastGain = 0;
  v.Pan = 0.5;
  v.ModEnv = e.DefaultModEnvelope;
  v.ModEnvActive = false;
  v.Lfo = e.DefaultLfo;
  v.Vibrato = e.DefaultVibrato;
  v.FilterCutoff = e.DefaultFilter.Cutoff;
  v.FilterQ = e.DefaultFilter.Q;
  VoiceFilterInit(v.Filter, v.FilterCutoff, v.FilterQ, e.RatePitch);
  v.LoopCount = 0;
  v.LoopIndex = -1;
  v.LeaveLoopOnRelease = false;
}

// Rounds to the nearest frame: at 44,100 Hz a frame is about 226.76 units of 100 ns, so 10,000
// units (1 ms) give 44 frames.
int64_t FramesOfTime(long double t) { return static_cast<int64_t>(std::nearbyint(t / SamplerSettings().TimePerSample)); }

}  // namespace

// ---- metronome ----

TInternMetro::TInternMetro() : TInternMetro(GetProgramDir()) {}

TInternMetro::TInternMetro(const std::filesystem::path& folder) : TPlayingInstrument(false) {
  FDown = LoadClick(folder / "MetroDown.wav");
  FUp = LoadClick(folder / "MetroUp.wav");
}

// Runs before the members are destroyed, so no voice is left playing a click sample when FDown and
// FUp are freed.
TInternMetro::~TInternMetro() { StopAll(); }

void TInternMetro::Click(int32_t kind, int32_t velocity) {
  StartClick(kind == 1 ? FDown.get() : FUp.get(), velocity);
}

void TInternMetro::StartClick(TSoundSample* sample, int32_t velocity) {
  TPlayingNote* note = AllocNote();
  if (!note) {
    PostAudioTrace(TAudioTrace::MissedNote);
    return;
  }
  note->Key = 60;
  // The gain follows the square of the velocity: 127 gives 16129 / 16129 = 1, and 64 gives 4096 /
  // 16129, about 0.25.
  note->VelocityGain = static_cast<float>(velocity * velocity / 16129.0);
  note->Pitch = 60;
  // Without a free voice the note is still appended, with no voices, because it has already been
  // taken from AllocNote.
  if (TLayerVoice* v = AllocVoice()) {
    sample->PlayCount.fetch_add(1);
    v->Note = note;
    v->Start(sample, 60, UnityPitchBase(*sample));
    DefaultVoice(*v, SamplerSettings().DefaultVolumeA);
    note->AddVoice(v);
  }
  note->Owner = this;
  AppendNote(note);
}

// ---- auditioner ----

bool TWaveAuditioner::PrepareRegion(TAuditionRecord* record) {
  if (!record) return false;
  TRecRegEdge* edge = Streams().FindItem(record->RegionId);
  if (!edge || !edge->Sample) return false;
  record->Sample = edge->Sample.get();
  // A stereo sample takes four buffers, a mono one two. On failure none is taken, and Sample is
  // reset so that the record holds nothing.
  if (!TakeStreamBuffers(record->FirstBuffer, record->SecondBuffer, record->Sample->Right != nullptr)) {
    record->Sample = nullptr;
    return false;
  }
  // A start inside the region has no head in memory for that position, so 4108 silent frames stand
  // in while the first read is served.
  if (record->StartFrame != 0) ClearStreamBuffer(*record->FirstBuffer, true);
  record->NextSample = nullptr;
  if (record->NextRegionId != 0) {
    TRecRegEdge* next = Streams().FindItem(record->NextRegionId);
    record->NextSample = next ? next->Sample.get() : nullptr;
  }
  return true;
}

void ReleaseAuditionRecord(TAuditionRecord& record) {
  // Clearing the pointers afterwards keeps a second call from returning the same buffers twice.
  if (record.FirstBuffer || record.SecondBuffer) ReturnStreamBuffers(record.FirstBuffer, record.SecondBuffer);
  record.FirstBuffer = record.SecondBuffer = nullptr;
  record.Sample = record.NextSample = nullptr;
}

void EnsureAuditionBuffers(int32_t channels) {
  std::vector<TStreamBuffer*>& list = AuditionBuffers();
  const int64_t wanted = int64_t{12} * std::max(channels, 0);
  // Only the shortfall is added: 2 channels want 24 buffers, so a list of 12 grows by 12. A
  // negative channel count wants none.
  if (static_cast<int64_t>(list.size()) < wanted) AddStreamBuffers(static_cast<int32_t>(wanted - list.size()), &list);
}

void TWaveAuditioner::HandleEvent(const TAuditionMessage& message, int64_t blockStart) {
  CheckSnapshot();
  const TAuditionRecord* r = message.Record;
  if (!r) return;
  if (message.SubKind == kAuditionStart) {
    StartRegion(r->Sample, r->NextSample, blockStart, message.Time, r->RegionId, r->NextRegionId, r->StartFrame,
                r->FirstBuffer, r->SecondBuffer);
    return;
  }
  if (message.SubKind != kAuditionStop) return;
  for (TPlayingNote* n : FNotes) {
    if (n->VoiceCount == 0) continue;
    const TLayerVoice* v = n->Voices[0];
    // The Streamed test must come before the cast below, which is valid only for a
    // TStreamingSample.
    if (!v->Sample || !v->Sample->Streamed) continue;
    const int32_t id = static_cast<const TStreamingSample*>(v->Sample)->RegionId;
    if (id >= 0 && id == r->RegionId) {
      n->Release();
      return;
    }
  }
}

// Takes over both buffers on every path: they go to the new voice, or are recycled when the region
// is already held, has no sample or finds no free note or voice.
void TWaveAuditioner::StartRegion(TStreamingSample* sample, TStreamingSample* next, int64_t blockStart,
                                  int64_t eventTime, int32_t regionId, int32_t nextId, int32_t startFrame,
                                  TStreamBuffer* first, TStreamBuffer* second) {
  // A region already playing or queued behind one only extends that chain.
  for (TPlayingNote* n : FNotes) {
    if (n->VoiceCount == 0) continue;
    TLayerVoice* v = n->Voices[0];
    bool holds = false;
    // With region 5 playing and 7 chained, a start of 7 with next 9 makes the chain 7, 9 and
    // starts no second note. The note's own id is compared only when the chain is empty.
    if (v->ChainCount > 0) {
      for (int32_t i = v->ChainCount - 1; i >= 0 && !holds; --i) holds = v->Chain[static_cast<size_t>(i)].RegionId == regionId;
    } else {
      holds = n->RegionId == regionId;
    }
    if (!holds) continue;
    if (next && v->ChainCount < kMaxChainedRegions) v->Chain[static_cast<size_t>(v->ChainCount++)] = {nextId, next};
    RecycleStreamBuffers(first, second);
    return;
  }
  if (!sample) {
    RecycleStreamBuffers(first, second);
    return;
  }
  TPlayingNote* note = AllocNote();
  if (!note) {
    PostAudioTrace(TAudioTrace::MissedNote);
    RecycleStreamBuffers(first, second);
    return;
  }
  const TSamplerSettings& e = SamplerSettings();
  note->RegionId = regionId;
  note->Key = 60;
  note->VelocityGain = 1;
  note->Pitch = BentPitch(60);
  note->StartTime = FramesOfTime(blockStart);
  note->StartOffset = static_cast<int32_t>(FramesOfTime(eventTime - blockStart));
  note->Owner = this;
  TLayerVoice* v = AllocVoice();
  if (!v) {
    PostAudioTrace(TAudioTrace::MissedNote);
    RecycleStreamBuffers(first, second);
    // The note was already allocated, so it is appended even without a voice; this is why loops
    // over FNotes check VoiceCount before reading Voices[0].
    AppendNote(note);
    return;
  }
  if (next) {
    v->Chain[0] = {nextId, next};
    v->ChainCount = 1;
  }
  v->ChainedPos = -1;
  v->Buffers[0] = first;
  v->Buffers[1] = second;
  v->Note = note;
  sample->PlayCount.fetch_add(1);
  v->Start(sample, note->Pitch, UnityPitchBase(*sample));
  // From frame 10,000, the silent first buffer covers 10,000 to 14,107 and the read below asks for
  // 14,108 into the second. From frame 0 the sample's own head plays, and the read asks for 4108
  // into the first.
  if (startFrame != 0) {
    // The first buffer was cleared as a silent head; envelope B fades in
    // after it.
    v->PlayBuffer(first);
    v->BufferIndex = 0;
    v->BlockStart = startFrame;
    DefaultVoice(*v, e.DefaultVolumeB);
  } else {
    v->BufferIndex = -1;
    v->BlockStart = 0;
    DefaultVoice(*v, e.DefaultVolumeA);
  }
  note->AddVoice(v);
  StreamingThread().RequestBlock(sample, int64_t{startFrame} + kStreamHead, startFrame == 0 ? first : second, false);
  AppendNote(note);
}

// ---- recorded-region streams ----

TRecRegStreamList& RecRegStreams() { return Streams(); }

int32_t AddRecRegStream(int32_t id, const std::string& fileName, const TDLSWaveFormat& format, int64_t dataOffset,
                        int32_t frameCount) {
  TRecRegStreamList& list = Streams();
  int index;
  // A known id answers its existing stream; the file, format and offset passed in are not compared
  // with it.
  if (list.Find(id, index)) return index;
  auto sample = std::make_unique<TStreamingSample>();
  try {
    if (!sample->Init(fileName, RecWavesList(), format, frameCount, dataOffset, std::string())) return -1;
  } catch (const EQuor& e) {
    // A take moved, deleted or made unreadable: its regions stay silent.
    DebugTrace(std::string("region stream not made: ") + e.what());
    return -1;
  }
  sample->RegionId = id;
  auto edge = std::make_unique<TRecRegEdge>(id);
  edge->Sample = std::move(sample);
  list.Add(edge);
  // The list is sorted, so the new edge's index has to be looked up after the insertion.
  list.Find(id, index);
  return index;
}

int32_t NewRecRegStream(const std::string& fileName, int64_t dataOffset, int32_t frameCount,
                        const TDLSWaveFormat& format) {
  // Answers the id, not the index. The new edge starts with mark -1, so a sync that deletes
  // unmarked edges removes it unless the enumerator lists it.
  const int32_t id = Streams().FirstFreeKey(kFirstAuditionId);
  return AddRecRegStream(id, fileName, format, dataOffset, frameCount) >= 0 ? id : -1;
}

void SyncRecRegStreams(bool markAll, bool deleteUnmarked, const TRecRegEnumerator& enumerator) {
  TRecRegStreamList& list = Streams();
  TRecWavesList& files = RecWavesList();
  if (markAll) {
    // Despite the parameter's name, this step clears the marks: -1 means not in use, and the
    // enumeration below sets 1 on what the song still lists.
    list.ForEach([](TRecRegEdge& e) {
      e.Mark = -1;
      if (e.Sample && e.Sample->File) e.Sample->File->Mark = -1;
    });
  }
  if (enumerator) {
    std::string name;
    int32_t id = 0, frames = 0;
    int64_t offset = 0;
    TDLSWaveFormat format;
    for (int32_t i = 0; enumerator(i, name, id, format, frames, offset); ++i) {
      if (name.empty()) continue;
      const int32_t index = AddRecRegStream(id, name, format, offset, frames);
      if (index < 0) continue;
      TRecRegEdge* e = list.Items(index);
      e->Mark = 1;
      if (e->Sample && e->Sample->File) e->Sample->File->Mark = 1;
    }
  }
  if (!deleteUnmarked) return;
  // Edges first, then the files none of the remaining edges reads.
  std::vector<TFileData*> unmarkedFiles;
  // Runs backwards so that deleting an edge does not shift those still to be visited. The file
  // pointer is read first, since the deletion frees the sample that holds it.
  for (int i = list.Count() - 1; i >= 0; --i) {
    TRecRegEdge* e = list.Items(i);
    if (e->Mark != -1) continue;
    TFileData* file = e->Sample ? e->Sample->File : nullptr;
    if (file && file->Mark == -1 && std::find(unmarkedFiles.begin(), unmarkedFiles.end(), file) == unmarkedFiles.end())
      unmarkedFiles.push_back(file);
    list.Delete(i);
  }
  for (TFileData* file : unmarkedFiles) {
    const int32_t f = files.IndexWithFileData(file);
    // The user count is read only after the edges are gone, so a file that a remaining sample
    // still reads stays open.
    if (f >= 0 && file->Users == 0) files.Delete(f);
  }
}

void ClearRecRegStreams() {
  // The samples go first because they point to files that the second list owns.
  Streams().Clear();
  RecWavesList().DeleteAll();
}

}  // namespace quor
