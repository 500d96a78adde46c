// The song as a format-0 MIDI file: MIDI channel n is line n of the song;
// lines above 15 are not exported.
#include <algorithm>
#include <cstring>

#include "base/BigSet.h"
#include "base/Utilities.h"
#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/NrpnTables.h"
#include "song/PartDataUnit.h"
#include "song/SysexList.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

constexpr int32_t kMaxMidiLine = 15;

bool ExportedLine(int32_t line) { return line >= 0 && line <= kMaxMidiLine; }

uint8_t Data7(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 127)); }

void AddController(TMidiFileOutMan& out, int32_t line, int32_t tick, uint8_t controller, int32_t value) {
  out.AddEvent(tick, static_cast<uint8_t>(0xB0 + line), controller, Data7(value));
}

void AddText(TMidiFileOutMan& out, int32_t tick, uint8_t channel, uint8_t kind, const std::string& text) {
  const std::vector<uint8_t> bytes = MidiTextBytes(text);
  out.AddDataEvent(tick, channel, kind, bytes);
}

// The initial program record keeps bank MSB, bank LSB and program in bytes
// 0, 1 and 2, 255 meaning none: as a program word, with the bits that
// suppress a message set for the missing ones.
int32_t InitialProgramWord(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  const uint32_t msb = v & 0xFF, lsb = (v >> 8) & 0xFF, program = (v >> 16) & 0xFF;
  uint32_t word = 0;
  word |= program == 255 ? 0x80u : (program & 0x7F);
  word |= lsb == 255 ? 0x8000u : (lsb & 0x7F) << 8;
  word |= msb == 255 ? 0x800000u : (msb & 0x7F) << 16;
  return static_cast<int32_t>(word);
}

// One note message of a line, kept until the line's notes of the bar are
// added, so that at one tick the note-offs go first.
struct TPendingNote {
  int32_t Tick;
  bool On;
  uint8_t Pitch;
  uint8_t Velocity;
};

}  // namespace

void Museq_D::AddBankProgramEvents(TMidiFileOutMan& out, const IProgramSources* player, int32_t line,
                                   int32_t programWord, int32_t tick) {
  TGuid identity;
  int32_t word = 0;
  if (!player || !player->ResolveProgramSource(line, programWord, identity, word)) return;
  const auto w = static_cast<uint32_t>(word);
  // The bits the player honours: 23, 15 and 7 suppress bank MSB, bank LSB
  // and program.
  if (!(w & 0x800000u)) AddController(out, line, tick, 0, static_cast<int32_t>((w >> 16) & 0x7F));
  if (!(w & 0x8000u)) AddController(out, line, tick, 32, static_cast<int32_t>((w >> 8) & 0x7F));
  if (!(w & 0x80u)) out.AddEvent(SaturateInt32(int64_t{tick} + 1), static_cast<uint8_t>(0xC0 + line), w & 0x7F, 0);
}

void Museq_D::AddRpnEvents(TMidiFileOutMan& out, int32_t line, int32_t semitones, int32_t tick) {
  // A stored range of 0 or -1 stands for the default of 2 semitones.
  const int32_t range = (semitones == 0 || semitones == -1) ? 2 : std::clamp(semitones, 1, 127);
  AddController(out, line, tick, 101, 0);
  AddController(out, line, tick, 100, 0);
  AddController(out, line, SaturateInt32(int64_t{tick} + 1), 6, range);
}

void Museq_D::AddNrpnEvents(TMidiFileOutMan& out, int32_t line, uint8_t msb, uint8_t lsb, int32_t value,
                            int32_t tick) {
  AddController(out, line, tick, 99, msb);
  AddController(out, line, tick, 98, lsb);
  AddController(out, line, SaturateInt32(int64_t{tick} + 1), 6, value);
}

void Museq_D::AddBarEventAsMidi(TMidiFileOutMan& out, const IProgramSources* player, int32_t tick, uint8_t type,
                                int32_t param, int32_t value, int32_t line) {
  if (!ExportedLine(line)) return;
  const auto channel = static_cast<uint8_t>(line);
  switch (type) {
    case kEvPolyPressure:
      if (param >= 0 && param <= 127) out.AddEvent(tick, 0xA0 + channel, Data7(param), Data7(value));
      break;
    case kEvController:
      if (param >= 0 && param <= 127) out.AddEvent(tick, 0xB0 + channel, Data7(param), Data7(value));
      break;
    case kEvChannelPressure:
      out.AddEvent(tick, 0xD0 + channel, Data7(value), 0);
      break;
    case kEvPitchBend: {
      const int32_t v = std::clamp(value, 0, 16383);
      out.AddEvent(tick, 0xE0 + channel, Data7(v % 128), Data7(v / 128));
      break;
    }
    case kEvPartParam:
      if (param >= 0 && param <= 7) AddNrpnEvents(out, line, 1, kNrpnPartParamLsb[param], value, tick);
      break;
    case kEvDrumParam: {
      const int32_t index = param / 256, key = param % 256;
      if (param >= 0 && index <= 10 && key <= 127)
        AddNrpnEvents(out, line, kNrpnDrumParamMsb[index], static_cast<uint8_t>(key), value & 0xFF, tick);
      break;
    }
    case kEvProgram:
      AddBankProgramEvents(out, player, line, value, tick);
      break;
    default:
      break;
  }
}

void Museq_D::AddInitialStateEvents(TMidiFileOutMan& out, const IProgramSources* player) const {
  if (!Lines) return;
  const TInitialBand& band = Lines->InitialBand;
  for (int i = 0; i < band.Count(); ++i) {
    const TInitialInstrument& inst = *band.InstrumentAt(i);
    if (!ExportedLine(inst.Key)) continue;
    AddBankProgramEvents(out, player, inst.Key, inst.ProgramWord, 0);
    AddRpnEvents(out, inst.Key, inst.BendRange, 0);
  }
  const TIniValManager& values = Lines->InitialValues;
  for (int i = 0; i < values.Count(); ++i) {
    const TIniValRec& v = *values.Items(i);
    if (!ExportedLine(v.Line)) continue;
    const int32_t value = v.Category == kIniCatProgram ? InitialProgramWord(v.Value) : v.Value;
    AddBarEventAsMidi(out, player, 0, static_cast<uint8_t>(v.Category), v.Controller, value, v.Line);
  }
}

std::unique_ptr<TMidiFileOutMan> Museq_D::ExportMidiFile(const TSyxList* initialSysex,
                                                        const IProgramSources* player) const {
  auto out = std::make_unique<TMidiFileOutMan>();
  if (Attributes) {
    AddText(*out, 0, 0, kOutTrackName, Attributes->SongName);
    AddText(*out, 0, 0, kOutCopyright, Attributes->RightsLine);
  }
  // The exported lines in ascending order, each with its MIDI parts in turn.
  std::vector<std::pair<int32_t, std::vector<const TSinglePartData*>>> lines;
  if (Parts) {
    const std::unique_ptr<TBigSet> used = Parts->MidiLines();
    for (int32_t line = used->First(); line >= 0 && line <= kMaxMidiLine; line = used->Next(line)) {
      std::vector<const TSinglePartData*> parts;
      for (int32_t n = 0; const TSinglePartData* p = Parts->FindPartOnLine(line, n); ++n)
        if (p->Kind == kPartMidi) parts.push_back(p);
      if (!parts.empty()) lines.emplace_back(line, std::move(parts));
    }
    for (const auto& [line, parts] : lines)
      AddText(*out, 0, static_cast<uint8_t>(line), kOutInstrument, parts.front()->Name);
  }
  if (InitialTempo) {
    const double tempo = InitialTempo->TempoValue;
    out->AddDataEvent(0, 0, kOutTempo, std::span(reinterpret_cast<const uint8_t*>(&tempo), sizeof tempo));
  }
  if (initialSysex)
    for (int i = 0; i < initialSysex->Count(); ++i) {
      const TMemChunk* m = initialSysex->MessageAt(i);
      if (m && m->Size() > 0) out->AddDataEvent(0, 0, kOutSysex, std::span(m->Data(), m->Size()));
    }
  AddInitialStateEvents(*out, player);

  barheadtyp* last = LastUsedBar(false);
  int64_t endTick = 0;
  std::vector<TPendingNote> notes;
  for (barheadtyp* bar = Head; bar; bar = bar->Next) {
    PrefetchBarObjects(bar->Next);
    const int64_t s = bar->StartTick;
    const int32_t start = SaturateInt32(s);
    const uint8_t meter[2] = {bar->Denominator, bar->Numerator};
    out->AddDataEvent(start, 0, kOutMeter, meter);
    for (const auto& [line, parts] : lines) {
      if (line != kDrumLine && bar->Keys) {
        const auto key = static_cast<int8_t>(KeyOfPart(*bar->Keys, parts.front()->Key));
        const uint8_t keyByte = static_cast<uint8_t>(key);
        out->AddDataEvent(start, static_cast<uint8_t>(line), kOutKey, std::span(&keyByte, 1));
      }
      notes.clear();
      for (const TSinglePartData* part : parts)
        for (TNoteRec* n : ListOf(PartFirstNote(bar, part->Key))) {
          if (n->Pitch > 127) continue;
          if (!n->TiePrev)
            notes.push_back({SaturateInt32(s + NoteSoundStartTicks(bar, *n)), true, n->Pitch, n->Velocity});
          if (!n->TieNext) notes.push_back({SaturateInt32(s + NoteSoundEndTicks(bar, *n)), false, n->Pitch, 0});
        }
      // Two parts on one line share the channel: an ending note must not
      // cut off a note of the same pitch starting at that tick.
      auto before = [](const TPendingNote& a, const TPendingNote& b) {
        return a.Tick != b.Tick ? a.Tick < b.Tick : (!a.On && b.On);
      };
      if (!std::is_sorted(notes.begin(), notes.end(), before)) std::stable_sort(notes.begin(), notes.end(), before);
      for (const TPendingNote& n : notes)
        out->AddEvent(n.Tick, static_cast<uint8_t>(0x90 + line), n.Pitch, n.On ? Data7(n.Velocity) : 0);
    }
    for (TBarEventRec* ev : ListOf(bar->Events)) {
      const int32_t tick = SaturateInt32(s + ev->Tick);
      if (ev->Type == kEvTempo) {
        const double tempo = TempoEventValue(*ev);
        out->AddDataEvent(tick, 0, kOutTempo, std::span(reinterpret_cast<const uint8_t*>(&tempo), sizeof tempo));
        continue;
      }
      const TSinglePartData* part = Parts ? Parts->FindPart(ev->Part) : nullptr;
      if (!part || part->Kind != kPartMidi || !ExportedLine(part->Line)) continue;
      if (ev->Type == kEvSysex) {
        if (ev->Data && ev->Data->Size() > 0)
          out->AddDataEvent(tick, static_cast<uint8_t>(part->Line), kOutSysex,
                            std::span(ev->Data->Data(), ev->Data->Size()));
        continue;
      }
      AddBarEventAsMidi(*out, player, tick, ev->Type, BarEventParam(*ev, 0), BarEventValue(*ev), part->Line);
    }
    endTick = s + BarLengthTicks(bar);
    if (bar == last) break;
  }
  // Notes sounding past the last bar end where they end.
  endTick = std::max<int64_t>(endTick, out->LastTick());
  out->AddDataEvent(SaturateInt32(endTick), 0, kOutEndOfTrack, {});
  return out;
}

}  // namespace quor
