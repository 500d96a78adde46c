// The controller's lines: moving parts between lines, the renumbering of
// an older song's lines and of the mixer's channels, the initial
// instruments built from the lines' program values, and the windows'
// notices about parts.
#include <algorithm>
#include <map>
#include <set>

#include "base/LangTable.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorAudioPath.h"
#include "files/Sequence_D.h"
#include "platform/AppMessages.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "shell/QuorCEO.h"
#include "song/BarStructure.h"
#include "song/IniValManager.h"
#include "song/PartDataUnit.h"
#include "widgets/ObjectProperties.h"

namespace quor {

namespace {

// The song-wide values an older song keeps for its audio lines.
constexpr uint16_t kOldAudioCategory = 12;
// The old category numbers pan 2 and volume 1; RenumberAudioLine stores the two again under the
// song's controllers kPan and kVolume.
constexpr uint16_t kOldAudioPan = 2, kOldAudioVolume = 1;
constexpr uint16_t kVolume = 7, kPan = 10, kReverb = 93, kChorus = 94;
// An older song's instrument kind of a line, and the kind it means by 0.
constexpr uint16_t kInstrumentKindCategory = 20, kInstrumentKindNumber = 1;
constexpr int32_t kDefaultInstrumentKind = 2;

// A line counts as drums by its number alone or by a mode other than 0, so a song can have more
// than one drum line.
bool IsDrumLine(const TLineData& lines, int32_t line) { return line == kDrumLine || lines.LineModes.GetMode(line) != 0; }

// The set gives each line once, however many parts share it, and in ascending order, which
// CompactLines relies on. It is a copy, so callers may change the parts' lines while they loop
// over it.
std::set<int32_t> LinesOfKind(const TPartData& parts, uint8_t kind) {
  std::set<int32_t> lines;
  for (int32_t i = 0; i < parts.Count(); ++i)
    if (const TSinglePartData* p = parts.PartAt(i); p->Kind == kind) lines.insert(p->Line);
  return lines;
}

// The next free number of a renumbering: 9 is the drum line's and is
// passed over.
int32_t NextNumber(int32_t& counter) {
  // With the counter at 8 a call returns 8 and leaves 9; the next call steps over 9, returns 10
  // and leaves 11.
  if (counter == kDrumLine) ++counter;
  return counter++;
}

}  // namespace

// Moves a line's initial values, its mode and its MIDI parts to another number. Audio parts on the
// same number stay, since they are numbered separately. InitialBand is left alone: a band built
// before keeps the old keys until BuildInitialInstruments builds it anew.
void TQuorMan::RenumberLine(int32_t from, int32_t to) {
  // Equal numbers must stop here, because clearing the mode of the old line below would wipe the
  // one just set.
  if (!Song || !Song->Parts || !Song->Lines || from == to) return;
  TLineData& lines = *Song->Lines;
  lines.InitialValues.MoveLine(from, to);
  lines.LineModes.SetMode(to, lines.LineModes.GetMode(from));
  // The freed number goes back to mode 0; otherwise a line that takes it later would count as
  // drums through IsDrumLine.
  lines.LineModes.SetMode(from, 0);
  for (int32_t i = 0; i < Song->Parts->Count(); ++i)
    if (TSinglePartData* p = Song->Parts->PartAt(i); p->Kind == kPartMidi && p->Line == from) p->Line = to;
}

// Gives an audio line its new number and brings its old song-wide pan and volume into the song.
// Unlike RenumberLine it doesn't stop when both numbers are equal, because the two values must be
// carried over even then.
void TQuorMan::RenumberAudioLine(int32_t from, int32_t to) {
  if (!Song || !Song->Parts || !Song->Lines) return;
  TIniValManager& values = Song->Lines->InitialValues;
  const TIniValManager& global = GlobalIniValManager();
  const int32_t pan = global.GetValue(from, kOldAudioCategory, kOldAudioPan);
  const int32_t volume = global.GetValue(from, kOldAudioCategory, kOldAudioVolume);
  // A negative result means that no value was kept, and the new line's own value then stays as it
  // is.
  if (pan >= 0) values.SetValue(to, kIniCatController, kPan, pan);
  if (volume >= 0) values.SetValue(to, kIniCatController, kVolume, volume);
  for (int32_t i = 0; i < Song->Parts->Count(); ++i) {
    TSinglePartData* p = Song->Parts->PartAt(i);
    if (p->Kind != kPartAudio || p->Line != from || renumberedAudio_.count(p->Key)) continue;
    p->Line = to;
    renumberedAudio_.insert(p->Key);
  }
}

void TQuorMan::CompactLines() {
  if (!Song || !Song->Parts || !Song->Lines) return;
  int32_t counter = 0;
  // Ascending, so a line only ever moves down onto a number already freed.
  for (int32_t line : LinesOfKind(*Song->Parts, kPartMidi)) {
    if (line == kDrumLine) continue;
    const int32_t to = NextNumber(counter);
    if (to < line) RenumberLine(line, to);
  }
  // The record of moved parts holds for one run only. A key left over from an earlier run would
  // keep its part from being renumbered.
  renumberedAudio_.clear();
  for (int32_t line : LinesOfKind(*Song->Parts, kPartAudio)) RenumberAudioLine(line, NextNumber(counter));
  renumberedAudio_.clear();
}

// Moves lines as the pairs of old and new number say. A line without a part to move keeps its
// values and its instrument, and plug-in parts are passed over.
void TQuorMan::ApplyLineRemap(const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  if (!Song || !Song->Parts || !Song->Lines || pairs.empty()) return;
  TLineData& lines = *Song->Lines;
  // Every moving line's values and instrument are taken off first and put
  // on the new lines together: in a chain or a swap of lines none is lost
  // to a line that has not moved on yet.
  std::vector<std::unique_ptr<TInitialInstrument>> instruments;
  std::vector<TIniValRec> values;
  std::set<int32_t> movedParts;
  Museq_A::TEditGuard edit(*Song);
  for (const auto& [from, to] : pairs) {
    if (from == to) continue;
    bool first = true;
    for (int32_t i = 0; i < Song->Parts->Count(); ++i) {
      TSinglePartData* p = Song->Parts->PartAt(i);
      if (p->Kind == kPartPlugIn || p->Line != from || movedParts.count(p->Key)) continue;
      p->Line = to;
      movedParts.insert(p->Key);
      // Values and instrument belong to the line, not to the part, so they are taken off once, at
      // the first part that moves.
      if (!first) continue;
      first = false;
      for (int index = 0; index < lines.InitialValues.Count(); ++index)
        if (const TIniValRec* r = lines.InitialValues.Items(index); r && r->Line == from) {
          // The copies already carry the new line, but they wait outside the list until every pair
          // is done, so that a later pair can't take them for its own line's values.
          values.push_back(*r);
          values.back().Line = to;
        }
      lines.InitialValues.RemoveLine(from);
      if (int index = 0; lines.InitialBand.Find(from, index)) {
        std::unique_ptr<TInitialInstrument> inst = lines.InitialBand.TakeItem(index);
        lines.InitialBand.Delete(index);
        // The band is searched by Key, so the instrument gets its new key before it is added again
        // below.
        inst->Key = to;
        instruments.push_back(std::move(inst));
      }
    }
  }
  for (const TIniValRec& r : values) lines.InitialValues.SetValue(r.Line, r.Category, r.Controller, r.Value);
  for (auto& inst : instruments) {
    // The new line may still hold an instrument if none of its own parts moved away. It gives way
    // here, so that the key stays unique in the band.
    if (int index = 0; lines.InitialBand.Find(inst->Key, index)) lines.InitialBand.Delete(index);
    lines.InitialBand.Add(inst);
  }
}

// Builds the band anew with one instrument for each line that has a MIDI part. Whatever the band
// held before is dropped, so this has to follow a renumbering, not precede it.
void TQuorMan::BuildInitialInstruments() {
  if (!Song || !Song->Parts || !Song->Lines) return;
  TLineData& lines = *Song->Lines;
  lines.InitialBand.Clear();
  for (int32_t line : LinesOfKind(*Song->Parts, kPartMidi)) {
    uint8_t msb = 0, lsb = 0, program = 0;
    if (!lines.InitialValues.GetProgram(line, msb, lsb, program)) msb = lsb = program = 0;
    // A byte of 255 counts as not set and becomes 0, just as all three do when the line has no
    // program at all.
    if (msb == 255) msb = 0;
    if (lsb == 255) lsb = 0;
    if (program == 255) program = 0;
    TInitialInstrument* inst = lines.InitialBand.Rekey(-1, line);
    inst->ProgramWord = static_cast<int32_t>(static_cast<uint32_t>(program) | static_cast<uint32_t>(lsb) << 8 |
                                             static_cast<uint32_t>(msb) << 16 |
                                             (IsDrumLine(lines, line) ? 0x80000000u : 0u));
    const int32_t kind = lines.InitialValues.GetValue(line, kInstrumentKindCategory, kInstrumentKindNumber);
    inst->Kind = kind > 0 ? kind : kDefaultInstrumentKind;
  }
}

// Drops the initial values that no MIDI or audio line of the song uses. The keys are gathered
// first and removed afterwards, because removing within the loop would shift the indexes it runs
// over.
void TQuorMan::PurgeUnusedIniValues() {
  if (!Song || !Song->Parts || !Song->Lines) return;
  const std::set<int32_t> midi = LinesOfKind(*Song->Parts, kPartMidi);
  const std::set<int32_t> audio = LinesOfKind(*Song->Parts, kPartAudio);
  TIniValManager& values = Song->Lines->InitialValues;
  std::vector<TIniValKey> gone;
  for (int i = 0; i < values.Count(); ++i) {
    const TIniValRec* r = values.Items(i);
    if (!r) continue;
    const uint16_t c = r->Category;
    bool keep = (c == 2 || c == 3 || c == 5 || c == 8 || c == 9) && (midi.count(r->Line) || audio.count(r->Line));
    // On a line with an audio part just volume and pan survive, even if a MIDI part has the same
    // line number.
    if (keep && audio.count(r->Line)) keep = c == kIniCatController && (r->Controller == kVolume || r->Controller == kPan);
    if (keep && c == kIniCatController && (r->Controller == kReverb || r->Controller == kChorus) && r->Value == 0)
      keep = false;
    // Only the key is copied, so nothing points into the list while its records are being removed.
    if (!keep) gone.push_back(*r);
  }
  for (const TIniValKey& k : gone) values.RemoveValue(k.Line, k.Category, k.Controller);
}

// ---- moving parts and ports ----

void TQuorMan::SetPartLine(int32_t part, int32_t line) {
  if (!Song || !Song->Parts || !Song->Lines || !Song->Parts->FindPart(part)) return;
  {
    Museq_A::TEditGuard edit(*Song);
    // The qualifier is needed: inside this method the plain name would find the member function
    // and not the free one.
    quor::SetPartLine(*Song->Parts, *Song->Lines, part, line);
  }
  // The mixer follows after the edit has ended, when the part is already on its new line.
  mixer_->SetPartChannel(part, line);
  mixer_->UpdateInstrumentText(line);
  Song->Modified = 1;
}

// Moves a mixer group to another port. All checks come before the one call that changes anything,
// so a refusal leaves the group as it was. A bad group or an empty one is refused without a
// message.
bool TQuorMan::ChangeGroupPort(int32_t group, const TGuid& portGuid) {
  const TMixerDef* def = mixer_->LiveDef();
  if (!Song || !def || group < 0 || group >= def->Groups.Count()) return false;
  const Tmxgrp* g = def->Groups[group];
  if (g->Channels.Count() == 0) return false;
  const int32_t first = g->Channels[0]->Index;
  const TPortRec port = MakePortRec(portGuid);
  bool audioLines = false;
  for (const Tpchanctrl* c : g->Channels)
    for (const auto& p : c->Parts)
      if (Song->Parts && Song->Parts->PartKindOf(p->PartNumber) == kPartAudio) audioLines = true;
  auto refuse = [](int32_t text) {
    Prompts().Message(LangText(text), "");
    return false;
  };
  if (audioLines && !PortKindCarriesAudio(port.Kind)) return refuse(4);
  if (audioLines && !PortKindHasGroupBuffer(port.Kind)) return refuse(5);
  if (IsMidiDevicePortGuid(portGuid)) {
    int32_t drums = 0, others = 0;
    // Channels repeat in blocks of 16, so index 25 is a drum channel too (25 % 16 = 9), while 26
    // is not.
    for (const Tpchanctrl* c : g->Channels) (c->Index % 16 == kDrumLine ? drums : others)++;
    int32_t freeBlocks = 0, freeChannels = 0;
    try {
      def->PortCapacity(portGuid, def->PortRepIndex(portGuid, 0), freeBlocks, freeChannels);
    } catch (const EQuor&) {
      return false;
    }
    // Each drum channel needs a free block and each other channel a free channel. A group with 2
    // drum channels and 10 others needs 2 blocks and 10 channels; a lack of channels is told
    // first.
    if (freeChannels < others) return refuse(254);
    if (freeBlocks < drums) return refuse(255);
  }
  mixer_->ChangePortDevice(first, portGuid);
  return true;
}

// ---- the song's notices ----

namespace {

constexpr int32_t kExtraTempo = 1 << 9;

}  // namespace

void TQuorMan::InvalidateParts(const TBigSet& parts, uint8_t flags) {
  if ((flags & 2) && arrangePage_) {
    // An empty set doesn't mean nothing to do: it repaints with track -1. Otherwise Next moves
    // part from one member to the next until it returns a negative number.
    if (parts.First() < 0)
      arrangePage_->InvalidateTrack(-1);
    else
      for (int32_t part = -1; parts.Next(part) >= 0;) arrangePage_->InvalidateTrack(part);
  }
  if ((flags & 1) && notation_) notation_->InvalidateParts(parts);
}

void TQuorMan::RefreshParts(const TBigSet& parts, uint8_t flags, int32_t extra) {
  // Bit 2 asks for the arrange page's list of shown parts again: ours keeps
  // its tracks as parts come, go and are hidden, so it has none to redo.
  if (arrangePage_) {
    if (extra & kExtraTempo) arrangePage_->ShowTempo();
    if (flags & 2) {
      arrangePage_->TimingChanged((extra & kExtraTempo) != 0);
      // Just the arrange page's bit is passed on, because the notation hears of the change through
      // PartsChanged below, with the full flags.
      InvalidateParts(parts, 2);
    }
  }
  if (notation_) notation_->PartsChanged(parts, flags);
  if ((flags & 8) && properties_ && properties_->Properties() && Song && Song->Selection)
    properties_->Properties()->LoadObjects(*Song->Selection);
}

void TQuorMan::CursorChangedCallback(const TBarPos& oldPos, const TGridState& oldGrid) {
  if (arrangePage_) arrangePage_->CursorChanged(oldPos);
  if (notation_) notation_->CursorChanged(oldPos, oldGrid);
}

// ---- the windows' notices ----

void TQuorMan::PartChanged(int32_t code, const void* data) {
  if (!Song || !Song->Parts) return;
  // The code decides what data points to: a bar event for 0, a part's key for 2, part and line for
  // 4, a TGroupPortChange for 5 and a display set for 8. The casts check nothing, so a sender must
  // match the two.
  switch (code) {
    case 0:
      // A bar event of the part changed: its track repaints.
      if (data) {
        TBigSet parts(1);
        parts.Include(static_cast<const TBarEventRec*>(data)->Part);
        Song->NotifyRepaintParts(parts, 2);
      }
      break;
    case 2: {
      const TSinglePartData* p = data ? Song->Parts->FindPart(*static_cast<const int32_t*>(data)) : nullptr;
      if (!p) break;
      if (arrangePage_) arrangePage_->RepaintTrack(p->Key);
      mixer_->RenameChannel(p->Key, p->Name);
      if (notation_) {
        TBigSet parts(1);
        parts.Include(p->Key);
        notation_->PartsChanged(parts, 1);
      }
      break;
    }
    case 4: {
      if (!data) break;
      const auto& change = *static_cast<const std::array<int32_t, 2>*>(data);
      SetPartLine(change[0], change[1]);
      TGuid key;
      // The key is looked up after the move, by the new line, so the selector shows the channel
      // the part plays on now.
      if (programSelector_ && mixer_->ChannelKeyOf(change[1], key)) programSelector_->ShowForChannel(key);
      break;
    }
    case 5:
      if (data) {
        const auto& change = *static_cast<const TGroupPortChange*>(data);
        ChangeGroupPort(change.Group, change.Port);
      }
      break;
    case 6:
      PostAppMessage(TAppTarget::MixerWindow, kMsgMixerRebuild, 0, 0);
      break;
    case 7:
      if (notation_) notation_->PartsChanged(TBigSet(1), 1);
      break;
    case 8:
      if (drumDisplay_ && data) {
        drumDisplay_->SelectDisplaySet(*static_cast<const int32_t*>(data));
        drumDisplay_->ScrollToPitch(35);
        drumDisplay_->Show();
      }
      break;
    case 9:
      // Just the parts with a drum display repaint their tracks; the others don't depend on this
      // change.
      if (arrangePage_)
        for (int32_t i = 0; i < Song->Parts->Count(); ++i)
          if (const TSinglePartData* p = Song->Parts->PartAt(i); p->DrumDisplay != 0) arrangePage_->RepaintTrack(p->Key);
      if (drumDisplay_) drumDisplay_->RepaintGridOnChange();
      break;
    case 11:
      if (notation_) notation_->PartsChanged(TBigSet(1), 1);
      break;
    default:
      break;
  }
}

}  // namespace quor
