// The controller's side of the lines' instruments: what the channel program
// selector asks about a channel and the patches and devices it chooses.
#include <chrono>
#include <thread>

#include "base/CommonList.h"
#include "engine/QuorPlayer.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/LoadedCollections.h"
#include "files/FileServices.h"
#include "files/Sequence_D.h"
#include "song/BarStructure.h"
#include "shell/QuorCEO.h"
#include "song/PartDataUnit.h"
#include "windows/ChannelProgramSelector.h"

namespace quor {

namespace {

// Sampler channels and MIDI outputs play from a collection.
bool PlaysFromCollection(int32_t nodeKind) { return nodeKind == 1 || nodeKind == 4; }

// The instrument of an active key as the loaded-sounds list names it.
void AddActiveSound(TLoadedSoundsList& list, int32_t key) {
  if (key < 0) return;
  uint32_t word = 0;
  TGuid guid;
  if (ActiveInstrumentInfo(static_cast<uint32_t>(key), word, guid))
    list.AddUnique(guid, nullptr, static_cast<int32_t>(word));
}

// The instrument key a program change carries (the upper half of its value).
int32_t ProgramEventKey(const TBarEventRec& ev) {
  uint32_t key = 0;
  for (int i = 0; i < 4; ++i) key |= static_cast<uint32_t>(ev.Value[4 + static_cast<size_t>(i)]) << (8 * i);
  return static_cast<int32_t>(key);
}

// The audio thread takes a sent program at the start of its next block and
// may still play the old sound through that block: two new blocks, or the
// audio stopped, and nothing plays it any more. At most 2 s.
bool WaitForSentProgram(std::chrono::milliseconds limit) {
  const uint64_t sent = RenderEpoch();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (SamplerAudioRunning() && RenderEpoch() < sent + 2) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

bool TQuorMan::LineInstrument(int32_t line, int32_t& program, int32_t& patch) const {
  const TInitialInstrument* inst = Song && Song->Lines ? Song->Lines->InitialBand.FindInstrument(line) : nullptr;
  if (!inst) return false;
  patch = inst->ProgramWord;
  // A collection channel's node plays the active instrument of this key
  // (the sampler panel shows it); a plug-in channel keeps its program here.
  program = inst->InstrumentKey;
  return true;
}

void TQuorMan::LineStartLevels(int32_t line, int32_t& volume, int32_t& pan) const {
  if (!Song || !Song->Lines) return;
  constexpr uint16_t kControllerCategory = 3;
  auto startValue = [&](uint16_t number, int32_t& value) {
    const int32_t kept = Song->Lines->InitialValues.GetValue(line, kControllerCategory, number);
    if (kept >= 0) {
      value = kept;
      return;
    }
    // An imported file keeps its controllers as bar events.
    if (!Song->Head || !Song->Parts) return;
    for (const TBarEventRec* ev : ListOf(Song->Head->Events)) {
      if (ev->Tick != 0 || ev->Type != kEvController || BarEventParam(*ev, -1) != number) continue;
      const TSinglePartData* part = Song->Parts->FindPart(ev->Part);
      if (part && part->Kind == kPartMidi && part->Line == line) {
        value = BarEventValue(*ev);
        return;
      }
    }
  };
  startValue(7, volume);
  startValue(10, pan);
}

void TQuorMan::SetLineInstrument(int32_t line, const TGuid& key, int32_t patch, int32_t program) {
  TInitialInstrument* inst = Song && Song->Lines ? Song->Lines->InitialBand.FindInstrument(line) : nullptr;
  if (!inst || !player_) {
    mixer_->UpdateInstrumentText(line);
    return;
  }
  const int32_t kind = player_->ChannelNodeKind(line);
  int32_t soundKey = program;
  if (PlaysFromCollection(kind)) {
    const TDLSSummaryClass* collection = nullptr;
    if (collections_) collection = collections_->Items(collections_->IndexOfGuid(key));
    if (samplerEditor_) samplerEditor_->CloseEditor(line);
    soundKey = inst->InstrumentKey;
    if (collection) player_->PrepareProgram(line, patch, collection, soundKey);
  }
  inst->ProgramWord = patch;
  inst->InstrumentKey = soundKey;
  player_->SendProgram(line, 0, 0, patch, soundKey);
  // The sound the line played before goes only once the audio thread can
  // no longer be playing it.
  if (WaitForSentProgram(std::chrono::milliseconds(2000))) {
    TLoadedSoundsList loaded;
    CollectLoadedSounds(loaded);
    player_->ReleaseUnusedSounds(&loaded);
  }
  mixer_->UpdateInstrumentText(line);
  if (Song && Song->Parts) {
    TBigSet parts(256);
    bool any = false;
    for (int32_t i = 0; i < Song->Parts->Count(); ++i)
      if (const TSinglePartData* p = Song->Parts->PartAt(i); p->Kind != kPartPlugIn && p->Line == line) {
        parts.Include(p->Key);
        any = true;
      }
    if (any) Song->NotifyChanged(parts, 2, 64);
  }
}

void TQuorMan::CollectLoadedSounds(TLoadedSoundsList& list) const {
  if (collections_)
    if (const TDLSSummaryClass* fallback = collections_->DefaultCollection())
      list.AddUnique(fallback->DLID, nullptr, static_cast<int32_t>(PackProgramWord(0, 0)));
  if (!Song || !Song->Parts || !player_) return;
  TBigSet sampled(256);
  bool any = false;
  for (int32_t i = 0; i < Song->Parts->Count(); ++i) {
    const TSinglePartData* p = Song->Parts->PartAt(i);
    if (p->Kind != kPartMidi || player_->ChannelNodeKind(p->Line) != kNodeSampler) continue;
    sampled.Include(p->Key);
    any = true;
    if (Song->Lines)
      if (const TInitialInstrument* inst = Song->Lines->InitialBand.FindInstrument(p->Line))
        AddActiveSound(list, inst->InstrumentKey);
  }
  if (!any) return;
  for (const barheadtyp* b = Song->Head; b; b = b->Next)
    for (const TBarEventRec* ev : ListOf(b->Events))
      if (ev->Type == kEvProgram && sampled.Contains(ev->Part)) AddActiveSound(list, ProgramEventKey(*ev));
}

bool TQuorMan::ShowProgramSelectorOfCurrentPart() {
  const int32_t part = arrangePage_ ? arrangePage_->ActivePart() : -1;
  const TSinglePartData* data = part >= 0 && Song && Song->Parts ? Song->Parts->FindPart(part) : nullptr;
  if (!data || !programSelector_) return false;
  TGuid key;
  if (!mixer_->ChannelKeyOf(data->Line, key)) return false;
  programSelector_->ShowForChannel(key);
  return true;
}

void TQuorMan::ProgramSelectorFollowsSong() {
  if (!programSelector_) return;
  const int32_t part = arrangePage_ ? arrangePage_->ActivePart() : -1;
  const TSinglePartData* data = part >= 0 && Song && Song->Parts ? Song->Parts->FindPart(part) : nullptr;
  TGuid key;
  programSelector_->FollowSong(data && mixer_->ChannelKeyOf(data->Line, key) ? &key : nullptr);
}

bool TQuorMan::ProgramSelectorCommand(void* object) {
  auto* command = static_cast<windows::TProgCommandClass*>(object);
  if (!command) return false;
  if (auto* context = dynamic_cast<windows::TContextClass*>(command)) {
    int32_t channel = -1;
    if (!mixer_->FindChannelOfKey(context->ChannelKey, channel)) return false;
    context->ChannelIndex = channel;
    context->PartName.clear();
    if (Song && Song->Parts)
      for (int32_t i = 0; i < Song->Parts->Count(); ++i)
        if (const TSinglePartData* part = Song->Parts->PartAt(i); part && part->Line == channel) {
          context->PartName = part->Name;
          break;
        }
    const int32_t kind = player_ ? player_->ChannelNodeKind(channel) : 0;
    context->DeviceKind = static_cast<uint8_t>(kind >= 0 && kind <= 5 ? kind : 0);
    context->InstrumentName = player_ ? player_->ChannelNodeName(channel) : std::string();
    int32_t program = -1, patch = -1;
    context->CurrentPatch = LineInstrument(channel, program, patch) ? patch : -1;
    return true;
  }
  if (auto* patch = dynamic_cast<windows::TNewPatchClass*>(command)) {
    int32_t channel = -1;
    if (!mixer_->FindChannelOfKey(patch->ChannelKey, channel)) return false;
    SetLineInstrument(channel, patch->CollectionGuid, patch->Patch, patch->VstProgram);
    return true;
  }
  if (auto* device = dynamic_cast<windows::TNewChanDevClass*>(command)) {
    TGuid key;
    if (!mixer_->ChannelKeyOf(device->ChannelIndex, key)) return false;
    mixer_->ExecuteProgramCommand(device->ChannelIndex, device->DeviceGuid);
    mixer_->UpdateInstrumentText(device->ChannelIndex);
    return true;
  }
  return false;
}

}  // namespace quor
