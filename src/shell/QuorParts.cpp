// The controller's parts: which part the editors work on, stepping between
// the parts of the editor windows, adding and deleting parts with their
// strips, tracks and staves, and the windows' notices about parts.
#include <algorithm>
#include <set>
#include <string>

#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorAudioPath.h"
#include "engine/QuorPlayer.h"
#include "files/FileServices.h"
#include "files/Sequence_D.h"
#include "instruments/InstrumentCollections.h"
#include "platform/EQuor.h"
#include "platform/Guid.h"
#include "platform/Prompts.h"
#include "shell/QuorCEO.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"

namespace quor {

namespace {

// The stored word stands for a collection that is installed (or none
// named); a collection the song named that is not installed is reported
// once per run by its name, and its lines play the default collection. The
// player makes the program playable on the line's channel from the
// collection it comes from, as an import does.
class TCollectionSoundResolver final : public IPartSoundResolver {
 public:
  explicit TCollectionSoundResolver(TQuorMan& controller) : controller_(controller) {}
  int32_t ResolvePartSound(int32_t line, const TProgramSourceBlock& block, const TCollectionRefs& refs,
                           int32_t& instrumentKey) override {
    // The stored word is handed back unchanged on each path; the lookup below decides only which
    // collection the player prepares the program from.
    const int32_t word = block.ProgramWord();
    const TGuid guid = block.CollectionGuid();
    const TInstrumentCollectionList* list = controller_.Collections();
    TQuorPlayer* player = controller_.Player();
    // An index of -1 has two causes: no collection is named, or the named one is not in the list.
    // Both fall back to the default collection, but only the second goes on to the warning, which
    // is why the GUID is tested again below.
    const int32_t index = guid.IsNull() || !list ? -1 : list->IndexOfGuid(guid);
    TDLSSummaryClass* collection = index >= 0 ? list->Items(index) : list ? list->DefaultCollection() : nullptr;
    if (!guid.IsNull() && index < 0) {
      // A VST instrument of the line's own plays it.
      const int32_t kind = player ? player->ChannelNodeKind(line) : 0;
      // Returning here skips both the warning and the program preparation.
      if (kind == 2 || kind == 3) return word;
      std::string name = GuidToString(guid);
      for (const TCollectionRef& ref : refs)
        if (ref.Guid == guid && !ref.Name.empty()) name = ref.Name;
      // The insert succeeds only for a name not yet in the set, so ten lines naming the same
      // absent collection give one warning. Without a non-empty name in the refs, the GUID's text
      // serves as the name.
      if (shown_.insert(name).second) controller_.ShowWarnings({name + LangText(0)});
    }
    if (player && line >= 0) player->PrepareProgram(line, word, collection, instrumentKey);
    return word;
  }
  // Forgetting the names lets the next run report a collection that is still absent.
  void NewRun() { shown_.clear(); }

 private:
  TQuorMan& controller_;
  std::set<std::string> shown_;
};

constexpr int32_t kTrackHeight = 49;
// What adding and deleting a part changes: parts, lines, scores and the
// mixer map.
constexpr uint32_t kPartSnapshots = kPieceParts | kPieceLines | kPieceScores | kPieceMixerMap;
// The program word's drum flag.
constexpr int32_t kDrumProgramFlag = static_cast<int32_t>(0x80000000u);

// Playing stops for the change and goes on after it, whatever happens.
class TPausedMixer {
 public:
  // The status returned by SuspendPlaying is kept until the destructor hands it back. Declare the
  // object after the early returns that change nothing, and before the first change to parts or
  // mixer.
  explicit TPausedMixer(IMixerView& mixer) : mixer_(mixer), status_(mixer.SuspendPlaying()) {}
  ~TPausedMixer() { mixer_.ResumePlaying(std::move(status_)); }
  // A copy would resume the same mixer a second time.
  TPausedMixer(const TPausedMixer&) = delete;
  TPausedMixer& operator=(const TPausedMixer&) = delete;

 private:
  IMixerView& mixer_;
  std::unique_ptr<TPlayingMapStaus> status_;
};

// Plug-in parts are passed over because their Line holds an automation channel, so an equal number
// there does not occupy the line.
bool LineInUse(const TPartData& parts, int32_t line) {
  for (int32_t i = 0; i < parts.Count(); ++i)
    if (const TSinglePartData* p = parts.PartAt(i); p->Kind != kPartPlugIn && p->Line == line) return true;
  return false;
}

// The exception is a part's key, not its position, so the question can be asked while the part is
// still in the list.
bool OtherPartOnLine(const TPartData& parts, int32_t line, int32_t except) {
  for (int32_t i = 0; i < parts.Count(); ++i)
    if (const TSinglePartData* p = parts.PartAt(i);
        p->Key != except && p->Kind != kPartPlugIn && p->Line == line)
      return true;
  return false;
}

TBigSet EveryPart(const TPartData& parts) {
  TBigSet all(256);
  for (int32_t i = 0; i < parts.Count(); ++i) all.Include(parts.PartAt(i)->Key);
  return all;
}

}  // namespace

IPartSoundResolver* TQuorMan::SoundResolver() {
  // Created on first use and kept by the controller; callers get a borrowed pointer.
  if (!SoundResolver_) SoundResolver_ = std::make_unique<TCollectionSoundResolver>(*this);
  return SoundResolver_.get();
}

void TQuorMan::BeginSoundResolving() {
  if (auto* r = dynamic_cast<TCollectionSoundResolver*>(SoundResolver())) r->NewRun();
}

// The number is written even when the result is false: -1 without a suitable window, or a number
// the song has no part for. Callers must test the result before using it.
bool TQuorMan::CurrentPart(int32_t& part) const {
  part = -1;
  switch (ActiveEditorWindow()) {
    case TEditor::Notation:
      part = notation_->CurrentPart();
      break;
    case TEditor::Arrange:
      part = arrangePage_->ActivePart();
      break;
    default:
      break;
  }
  return part >= 0 && Song && Song->Parts && Song->Parts->FindPart(part);
}

void TQuorMan::SyncCurrentPart(TEditor editor) {
  if (!Song || editor == TEditor::None) return;
  // A missing window counts as -1, so when both are missing the numbers agree and the flag is left
  // as it is.
  const int32_t shown = notation_ ? notation_->CurrentPart() : -1;
  const int32_t active = arrangePage_ ? arrangePage_->ActivePart() : -1;
  if (shown != active) SetCurrentPartFrom(editor);
}

// Stores whether the part is a MIDI part, not its number. Any editor other than the arrangement,
// or an arrangement without its page, reads the notation window; no part found gives false.
void TQuorMan::SetCurrentPartFrom(TEditor editor) {
  int32_t part = -1;
  if (editor == TEditor::Arrange && arrangePage_)
    part = arrangePage_->ActivePart();
  else if (notation_)
    part = notation_->CurrentPart();
  const TSinglePartData* data = Song && Song->Parts && part >= 0 ? Song->Parts->FindPart(part) : nullptr;
  CurrentPartIsMidi = data && data->Kind == kPartMidi;
}

void TQuorMan::StepPart(bool up) {
  if (!Song) return;
  switch (ActiveEditorWindow()) {
    case TEditor::Notation: {
      const int32_t staff = notation_->StaffOfPart(notation_->CurrentPart());
      if (staff >= 0) notation_->SetCurrentStaff(up ? staff - 1 : staff + 1);
      break;
    }
    case TEditor::Arrange: {
      // Stepping up means a lower index. The ends do not wrap: with three tracks, stepping down
      // from index 2 leaves track 2 active.
      const int32_t index = arrangePage_->ActiveTrackIndex();
      if (index < 0) break;
      if (up && index > 0) arrangePage_->ActivateTrackAt(index - 1);
      if (!up && index + 1 < arrangePage_->TrackCount()) arrangePage_->ActivateTrackAt(index + 1);
      break;
    }
    default:
      break;
  }
}

// The zero-based index counts staves in the notation window and tracks in the arrangement.
void TQuorMan::GotoPart(int32_t index) {
  if (!Song || index < 0) return;
  switch (ActiveEditorWindow()) {
    case TEditor::Notation:
      notation_->SetCurrentStaff(index);
      break;
    case TEditor::Arrange:
      if (index < arrangePage_->TrackCount()) arrangePage_->ActivateTrackAt(index);
      break;
    default:
      break;
  }
}

// ---- adding and deleting parts ----

void TQuorMan::InstallPartCallbacks() {
  // These callbacks capture the controller itself, so it must outlive them or they must be
  // replaced first.
  Gate->AddPart = [this](int32_t kind, const std::string& name, const TGuid& key) { AddPart(kind, name, key); };
  Gate->DeletePart = [this](int32_t part) { DeletePart(part); };
  mixer_->Hooks.ApplyLineRemap = [this](const std::vector<std::pair<int32_t, int32_t>>& pairs) {
    ApplyLineRemap(pairs);
  };
  mixer_->Hooks.LockSong = [this](bool enter) {
    if (!Song) return;
    if (enter)
      Song->BeginEdit();
    else
      Song->EndEdit();
  };
}

// The group of the active track's part when it has room (and, for an audio
// part, a buffer of its own), else a new group on the default port.
bool TQuorMan::FindChannelForNewPart(int32_t kind, int32_t& group, int32_t& line) const {
  // On success the group is the index of an existing group, the group count when a new one is
  // wanted, or -1 when the line came from the final scan. Song->Parts must exist; AddPart checks
  // that before calling.
  group = line = -1;
  const TPartData& parts = *Song->Parts;
  const int32_t activePart = arrangePage_ ? arrangePage_->ActivePart() : -1;
  const TSinglePartData* active = activePart >= 0 ? parts.FindPart(activePart) : nullptr;
  // An id the mixer offers can still belong to a part of the song, so it is checked against both
  // the range 0 to 4095 and the parts' lines.
  auto freeForSong = [&](int32_t id) { return id >= 0 && id <= 4095 && !LineInUse(parts, id); };
  if (const TMixerDef* def = mixer_->LiveDef()) {
    const Tmxgrp* g = active && active->Kind != kPartPlugIn ? def->GroupOfChannel(active->Line) : nullptr;
    if (g && (kind != kPartAudio || PortKindHasGroupBuffer(g->Port.Kind))) {
      const int32_t id = def->AllocChannelId(g->PortRepIndex, false);
      if (freeForSong(id)) {
        group = def->Groups.IndexOf(g);
        line = id;
        return true;
      }
    }
    const int32_t rep = def->PortRepIndex(DefaultPortGuid(), 0);
    const int32_t id = rep >= 0 ? def->AllocChannelId(rep, false) : -1;
    if (freeForSong(id)) {
      // One past the last index asks for a new group: with groups 0 to 2 the result is 3.
      group = def->Groups.Count();
      line = id;
      return true;
    }
    // The default port did offer an id, but the song cannot use it, so the request is refused
    // instead of falling through to the scan.
    if (rep >= 0 && id >= 0) return false;
  }
  // Without a live mixer (or a port to ask): the lowest melodic line no
  // part plays on.
  for (int32_t id = 0; id <= 4095; ++id)
    if (id % 16 != kDrumLine && freeForSong(id)) {
      // The scan skips one drum position in every block of sixteen lines, and the group stays -1.
      line = id;
      return true;
    }
  return false;
}

// Returns the new part, owned by the song's part list, or null when refused. The given name and
// key are used for plug-in parts only; other parts get a language text and their own number.
TSinglePartData* TQuorMan::AddPart(int32_t kind, const std::string& name, const TGuid& plugInKey) {
  if (!Song || !Song->Parts || !Song->Lines || Loading) return nullptr;
  if (kind != kPartMidi && kind != kPartAudio && kind != kPartPlugIn) return nullptr;
  int32_t group = -1, line = 0;
  // The channel is found first: a refusal leaves no undo step behind.
  if (kind != kPartPlugIn && !FindChannelForNewPart(kind, group, line)) {
    Prompts().Message(LangText(253), "");
    return nullptr;
  }
  try {
    // Taken before anything changes, so a failure here leaves the song and mixer as they were.
    undo_.PushUndo("Add part", Song.get(), kPartSnapshots, 0, -1);
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
    return nullptr;
  }
  TPausedMixer paused(*mixer_);
  TSinglePartData* part = nullptr;
  if (kind == kPartPlugIn) {
    {
      Museq_A::TEditGuard edit(*Song);
      // The qualifier reaches the free function; a plain AddPart would find this method.
      part = quor::AddPart(*Song->Parts, *Song->Lines, kPartPlugIn, 0, name);
      // The key ties the part to its mixer element: the binding hooks find plug-in parts by it, so
      // it is set before the mixer calls below.
      part->PartGuid = plugInKey;
    }
    if (arrangePage_) arrangePage_->AddTrack(part->Key, kTrackHeight);
    mixer_->EnableAutomationItem(plugInKey);
    mixer_->AlignToTracks();
    Song->Modified = 1;
    return part;
  }
  // Read before the part is added, because finding an instrument afterwards would not tell whether
  // the line already had one.
  const bool hadInstrument = Song->Lines->InitialBand.FindInstrument(line) != nullptr;
  {
    Museq_A::TEditGuard edit(*Song);
    part = quor::AddPart(*Song->Parts, *Song->Lines, static_cast<uint8_t>(kind), line,
                         LangText(kind == kPartMidi ? 1 : 2));
    part->Name += " " + std::to_string(part->Key);
    if (kind == kPartMidi && Song->Systems) {
      // The new staff goes last in the current definition: with three parts there, it takes
      // position 3. Without definitions it starts definition 0.
      TSystemsManager& systems = *Song->Systems;
      if (systems.DefinitionCount() == 0)
        systems.PlacePart(0, part->Key, 0);
      else
        systems.PlacePart(systems.Current, part->Key, systems.PartCount(systems.Current));
    }
  }
  mixer_->AddChannelStrip(part->Key, line, part->Name);
  if (arrangePage_) arrangePage_->AddTrack(part->Key, kTrackHeight);
  // The strip must exist before its channel can be moved.
  if (mixer_->LiveDef()) mixer_->MoveChannelToGroup(part->Line, group);
  if (kind == kPartMidi) {
    // The systems grow by the new staff: the page breaks and system places
    // kept so far no longer hold (a single part shown keeps its own).
    if (Song->PageDescr.ViewMode != kPartView) Song->InvalidateLayout(0);
    if (notation_) notation_->PartsChanged(EveryPart(*Song->Parts), 0xFF);
    // A new line plays the default collection's first program.
    TInitialInstrument* inst = Song->Lines->InitialBand.FindInstrument(part->Line);
    // A line that already had an instrument keeps its program.
    if (!hadInstrument && inst && player_) {
      const bool drum = part->Line == kDrumLine || Song->Lines->LineModes.GetMode(part->Line) != 0;
      inst->ProgramWord = drum ? kDrumProgramFlag : 0;
      if (collections_ && collections_->DefaultCollection())
        player_->PrepareProgram(part->Line, inst->ProgramWord, collections_->DefaultCollection(),
                                inst->InstrumentKey);
    }
    PartChanged(11, nullptr);
  } else if (player_) {
    // A new audio part records what comes in on the first inputs.
    mixer_->GiveChannelFirstInputs(part->Line);
    // The new part is already counted here: with two audio parts before, the count is 3 and the
    // request is for 5 buffers.
    int32_t audio = 0, midi = 0;
    Song->Parts->CountPartKinds(audio, midi);
    player_->EnsureStreamBuffers(audio + 2);
  }
  if (player_) player_->SendInitialStates(true);
  mixer_->UpdateInstrumentText(part->Line);
  mixer_->AlignToTracks();
  Song->Modified = 1;
  return part;
}

void TQuorMan::CollectDependentPlugInParts(int32_t part, TBigSet& set) const {
  if (!Song || !Song->Parts) return;
  const TSinglePartData* p = Song->Parts->FindPart(part);
  // While another part plays on the line its channel stays, and so do the plug-in parts of its
  // effects.
  if (!p || p->Kind == kPartPlugIn || OtherPartOnLine(*Song->Parts, p->Line, part)) return;
  const TMixerDef* def = mixer_->LiveDef();
  const Tmxgrp* group = def ? def->GroupOfChannel(p->Line) : nullptr;
  if (!group) return;
  std::vector<TGuid> keys;
  for (const Tpchanctrl* c : group->Channels)
    if (c->Index == p->Line)
      for (const TEffect* e : c->Effects) keys.push_back(e->Guid);
  // Buffer effects serve the whole group, so their parts go only when this channel is the group's
  // last one.
  if (group->Channels.Count() == 1)
    for (const TMixBuf* b : group->Buffers)
      for (const TEffect* e : b->Effects) keys.push_back(e->Guid);
  for (int32_t i = 0; i < Song->Parts->Count(); ++i) {
    const TSinglePartData* q = Song->Parts->PartAt(i);
    // The null test keeps a part without a key from matching an effect without one.
    if (q->Kind == kPartPlugIn && !q->PartGuid.IsNull() &&
        std::find(keys.begin(), keys.end(), q->PartGuid) != keys.end())
      set.Include(q->Key);
  }
}

void TQuorMan::DeletePart(int32_t partNumber) {
  if (!Song || !Song->Parts || !Song->Lines || Loading) return;
  const TSinglePartData* p = Song->Parts->FindPart(partNumber);
  int32_t audio = 0, midi = 0;
  // At least one audio or MIDI part must remain: with one MIDI part and no audio the sum is 1 and
  // the deletion is refused. Plug-in parts are exempt.
  Song->Parts->CountPartKinds(audio, midi);
  if (!p || (p->Kind != kPartPlugIn && audio + midi < 2)) {
    Prompts().Message(LangText(3), "");
    return;
  }
  const barheadtyp* lastBar = Song->LastUsedBar(true);
  // The same bar index bounds both the undo step and the range cleared below, so they must stay in
  // step.
  const int32_t last = lastBar ? Song->BarIndex(lastBar) : 0;
  try {
    undo_.PushUndo("Delete part", Song.get(), kPartSnapshots, 0, last);
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  // Read before tracks are removed, so a neighbouring track can be activated at the end.
  const int32_t activeIndex = arrangePage_ ? arrangePage_->ActiveTrackIndex() : -1;
  TBigSet set(256);
  set.Include(partNumber);
  // Has to run while the part and its mixer channel still exist, since both are looked up to find
  // the effects.
  CollectDependentPlugInParts(partNumber, set);
  TPausedMixer paused(*mixer_);
  // Keys are collected first because deleting parts shifts the positions in the list.
  std::vector<int32_t> doomed;
  for (int32_t i = 0; i < Song->Parts->Count(); ++i)
    if (set.Contains(Song->Parts->PartAt(i)->Key)) doomed.push_back(Song->Parts->PartAt(i)->Key);
  {
    Museq_A::TEditGuard edit(*Song);
    // The range ends on the last bar's final tick: a bar of 1920 ticks gives 1919.
    if (const barheadtyp* bar = Song->BarByIndex(last))
      Song->DeleteRange(&set, 0, 0, last, BarLengthTicks(bar) - 1, true);
  }
  for (int32_t key : doomed) {
    const TSinglePartData* q = Song->Parts->FindPart(key);
    if (!q) continue;
    // Copied out because the part itself is deleted at the end of this pass, and the mixer calls
    // before that need its values.
    const uint8_t kind = q->Kind;
    const int32_t line = q->Line;
    const TGuid plugIn = q->PartGuid;
    if (arrangePage_) arrangePage_->RemoveTrack(key);
    if (kind == kPartPlugIn)
      mixer_->RemoveAutomationItem(plugIn);
    else
      mixer_->RemovePartChannel(key);
    // The part is still in the list at this point, so its own key is left out of the question.
    // Line values shared with another part must survive.
    const bool lineFree = kind != kPartPlugIn && !OtherPartOnLine(*Song->Parts, line, key);
    if (lineFree && samplerEditor_) samplerEditor_->CloseEditor();
    {
      Museq_A::TEditGuard edit(*Song);
      if (lineFree) {
        Song->Lines->InitialValues.RemoveLine(line);
        if (kind == kPartMidi) Song->Lines->InitialBand.Rekey(line, -1);
      }
      // The part leaves every system definition, not just the current one, before it leaves the
      // part list.
      if (Song->Systems)
        for (int32_t d = 0; d < Song->Systems->DefinitionCount(); ++d) Song->Systems->RemovePart(d, key);
      if (int index = 0; Song->Parts->Find(key, index)) Song->Parts->Delete(index);
    }
  }
  // One rebuild after the loop covers all the removed channels and automation items.
  mixer_->RebuildMixer();
  if (notation_) notation_->PartsChanged(EveryPart(*Song->Parts), 0xFF);
  if (Song->Selection) Song->Selection->Clear();
  if (properties_) properties_->Clear();
  // The count test is needed because clamp requires an upper bound not below 0. With index 3
  // active and three tracks left, track 2 is activated; -1 becomes 0.
  if (arrangePage_ && arrangePage_->TrackCount() > 0)
    arrangePage_->ActivateTrackAt(std::clamp(activeIndex, 0, arrangePage_->TrackCount() - 1));
  mixer_->AlignToTracks();
  PartChanged(11, nullptr);
  Song->Modified = 1;
}

}  // namespace quor
