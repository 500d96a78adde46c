// The song as a format-0 MIDI file: MIDI channel n is line n of the song;
// a line above 15 takes a channel no other exported line uses.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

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
constexpr int32_t kDrumChannel = 9;

bool OwnChannel(int32_t line) { return line >= 0 && line <= kMaxMidiLine; }
bool IsDrumLine(int32_t line) { return line % 16 == kDrumLine; }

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

// A note message at or after the start of a later bar: added once that
// bar's set-up is, so that the set-up of a tick comes before its notes.
struct TLaterNote {
  int32_t Tick;
  uint8_t Status;
  uint8_t Pitch;
  uint8_t Velocity;
};

// Adds the later notes before limit (all with limit none), in the order
// they were kept.
void AddLaterNotes(TMidiFileOutMan& out, std::vector<TLaterNote>& later, int64_t limit, bool all) {
  if (later.empty()) return;
  auto before = [&](const TLaterNote& n) { return all || n.Tick < limit; };
  if (all || std::all_of(later.begin(), later.end(), before)) {
    for (const TLaterNote& n : later) out.AddEvent(n.Tick, n.Status, n.Pitch, n.Velocity);
    later.clear();
    return;
  }
  const auto kept = std::stable_partition(later.begin(), later.end(), before);
  for (auto it = later.begin(); it != kept; ++it) out.AddEvent(it->Tick, it->Status, it->Pitch, it->Velocity);
  later.erase(later.begin(), kept);
}

// The last bar holding notes or bar events; the head when none does.
barheadtyp* LastBarWithNotesOrEvents(const Museq_A& song) {
  barheadtyp* notes = song.LastUsedBar(false);
  for (barheadtyp* bar = song.Tail; bar && bar != notes; bar = bar->Prev)
    if (bar->Events) return bar;
  return notes;
}

}  // namespace

int32_t TMidiExportChannels::ChannelOf(int32_t line) const {
  if (OwnChannel(line)) return line;
  for (const TLine& l : High)
    if (l.Line == line) return l.Channel;
  return -1;
}

void Museq_D::AddBankProgramEvents(TMidiFileOutMan& out, const IProgramSources* player, int32_t line,
                                   int32_t channel, int32_t programWord, int32_t tick) {
  TGuid identity;
  int32_t word = 0;
  if (!player || !player->ResolveProgramSource(line, programWord, identity, word)) return;
  const auto w = static_cast<uint32_t>(word);
  // The bits the player honours: 23, 15 and 7 suppress bank MSB, bank LSB
  // and program. The program goes at the bank's tick, after it: a player
  // must have it before the notes of that tick.
  if (!(w & 0x800000u)) AddController(out, channel, tick, 0, static_cast<int32_t>((w >> 16) & 0x7F));
  if (!(w & 0x8000u)) AddController(out, channel, tick, 32, static_cast<int32_t>((w >> 8) & 0x7F));
  if (!(w & 0x80u)) out.AddEvent(tick, static_cast<uint8_t>(0xC0 + channel), w & 0x7F, 0);
}

void Museq_D::AddRpnEvents(TMidiFileOutMan& out, int32_t channel, int32_t semitones, int32_t tick) {
  // A stored range of 0 or -1 stands for the default of 2 semitones.
  const int32_t range = (semitones == 0 || semitones == -1) ? 2 : std::clamp(semitones, 1, 127);
  AddController(out, channel, tick, 101, 0);
  AddController(out, channel, tick, 100, 0);
  AddController(out, channel, tick, 6, range);
}

void Museq_D::AddNrpnEvents(TMidiFileOutMan& out, int32_t channel, uint8_t msb, uint8_t lsb, int32_t value,
                            int32_t tick) {
  AddController(out, channel, tick, 99, msb);
  AddController(out, channel, tick, 98, lsb);
  AddController(out, channel, tick, 6, value);
}

void Museq_D::AddBarEventAsMidi(TMidiFileOutMan& out, const IProgramSources* player, int32_t tick, uint8_t type,
                                int32_t param, int32_t value, int32_t line, int32_t channelOfLine) {
  if (channelOfLine < 0 || channelOfLine > kMaxMidiLine) return;
  const auto channel = static_cast<uint8_t>(channelOfLine);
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
      if (param >= 0 && param <= 7) AddNrpnEvents(out, channel, 1, kNrpnPartParamLsb[param], value, tick);
      break;
    case kEvDrumParam: {
      const int32_t index = param / 256, key = param % 256;
      if (param >= 0 && index <= 10 && key <= 127)
        AddNrpnEvents(out, channel, kNrpnDrumParamMsb[index], static_cast<uint8_t>(key), value & 0xFF, tick);
      break;
    }
    case kEvProgram:
      AddBankProgramEvents(out, player, line, channel, value, tick);
      break;
    default:
      break;
  }
}

void Museq_D::AddInitialStateEvents(TMidiFileOutMan& out, const IProgramSources* player,
                                    const TMidiExportChannels& channels) const {
  if (!Lines) return;
  const TInitialBand& band = Lines->InitialBand;
  for (int i = 0; i < band.Count(); ++i) {
    const TInitialInstrument& inst = *band.InstrumentAt(i);
    const int32_t channel = channels.ChannelOf(inst.Key);
    if (channel >= 0) AddBankProgramEvents(out, player, inst.Key, channel, inst.ProgramWord, 0);
  }
  const TIniValManager& values = Lines->InitialValues;
  for (int i = 0; i < values.Count(); ++i) {
    const TIniValRec& v = *values.Items(i);
    const int32_t channel = channels.ChannelOf(v.Line);
    if (channel < 0) continue;
    const int32_t value = v.Category == kIniCatProgram ? InitialProgramWord(v.Value) : v.Value;
    AddBarEventAsMidi(out, player, 0, static_cast<uint8_t>(v.Category), v.Controller, value, v.Line, channel);
  }
}

void Museq_D::AddInitialBendRanges(TMidiFileOutMan& out, const TMidiExportChannels& channels) const {
  if (!Lines) return;
  const TInitialBand& band = Lines->InitialBand;
  for (int i = 0; i < band.Count(); ++i) {
    const TInitialInstrument& inst = *band.InstrumentAt(i);
    const int32_t channel = channels.ChannelOf(inst.Key);
    if (channel >= 0) AddRpnEvents(out, channel, inst.BendRange, 0);
  }
}

std::unique_ptr<TMidiFileOutMan> Museq_D::ExportMidiFile(const TSyxList* initialSysex, const IProgramSources* player,
                                                        TMidiExportReport* report) const {
  auto out = std::make_unique<TMidiFileOutMan>();
  if (Attributes) {
    AddText(*out, 0, 0, kOutTrackName, Attributes->SongName);
    AddText(*out, 0, 0, kOutCopyright, Attributes->RightsLine);
  }
  // The lines of MIDI parts in ascending order, each with its channel and
  // its MIDI parts in turn. A line above 15 takes the lowest channel that
  // no other exported line uses (a drum line channel 9 first, a melodic
  // line never channel 9); a line that finds none is left out and named
  // in the report.
  struct TExportLine {
    int32_t Line;
    int32_t Channel;
    std::vector<const TSinglePartData*> Parts;
  };
  std::vector<TExportLine> lines;
  TMidiExportChannels channels;
  if (Parts) {
    std::array<bool, kMaxMidiLine + 1> taken{};
    auto take = [&](int32_t line) {
      if (OwnChannel(line)) taken[static_cast<size_t>(line)] = true;
    };
    if (Lines) {
      for (int i = 0; i < Lines->InitialBand.Count(); ++i) take(Lines->InitialBand.InstrumentAt(i)->Key);
      for (int i = 0; i < Lines->InitialValues.Count(); ++i) take(Lines->InitialValues.Items(i)->Line);
    }
    const std::unique_ptr<TBigSet> used = Parts->MidiLines();
    for (int32_t line = used->First(); line >= 0; line = used->Next(line)) take(line);
    std::vector<int32_t> leftOut;
    for (int32_t line = used->First(); line >= 0; line = used->Next(line)) {
      std::vector<const TSinglePartData*> parts;
      for (int32_t n = 0; const TSinglePartData* p = Parts->FindPartOnLine(line, n); ++n)
        if (p->Kind == kPartMidi) parts.push_back(p);
      if (parts.empty()) continue;
      int32_t channel = OwnChannel(line) ? line : -1;
      if (channel < 0 && line > kMaxMidiLine) {
        if (IsDrumLine(line) && !taken[kDrumChannel]) channel = kDrumChannel;
        for (int32_t c = 0; channel < 0 && c <= kMaxMidiLine; ++c)
          if (!taken[static_cast<size_t>(c)] && c != kDrumChannel) channel = c;
        if (channel < 0) {
          leftOut.push_back(line);
          continue;
        }
        taken[static_cast<size_t>(channel)] = true;
        channels.High.push_back({line, channel});
      }
      if (channel < 0) continue;
      lines.push_back({line, channel, std::move(parts)});
    }
    if (report && !leftOut.empty()) {
      std::string names;
      for (size_t i = 0; i < leftOut.size(); ++i)
        names += (i == 0 ? "" : i + 1 == leftOut.size() ? " and " : ", ") + std::to_string(leftOut[i]);
      report->LinesLeftOut += static_cast<int32_t>(leftOut.size());
      report->Warnings.push_back("No MIDI channel was left for line" + std::string(leftOut.size() == 1 ? " " : "s ") +
                                 names + ": " + (leftOut.size() == 1 ? "its" : "their") +
                                 " notes and events were not exported.");
    }
    for (const TExportLine& l : lines)
      AddText(*out, 0, static_cast<uint8_t>(l.Channel), kOutInstrument, l.Parts.front()->Name);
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
  AddInitialStateEvents(*out, player, channels);

  // Each bar adds its meter, keys and bar events (the set-up) before its
  // notes; note messages at or after the next bar's start wait for that
  // bar's set-up.
  barheadtyp* last = LastBarWithNotesOrEvents(*this);
  int64_t endTick = 0;
  std::vector<TPendingNote> notes;
  std::vector<TLaterNote> later;
  for (barheadtyp* bar = Head; bar; bar = bar->Next) {
    PrefetchBarObjects(bar->Next);
    const int64_t s = bar->StartTick;
    const int64_t barEnd = s + BarLengthTicks(bar);
    const int32_t start = SaturateInt32(s);
    const uint8_t meter[2] = {bar->Denominator, bar->Numerator};
    out->AddDataEvent(start, 0, kOutMeter, meter);
    if (bar->Keys)
      for (const TExportLine& l : lines) {
        if (IsDrumLine(l.Line)) continue;
        const auto key = static_cast<int8_t>(KeyOfPart(*bar->Keys, l.Parts.front()->Key));
        const uint8_t keyByte = static_cast<uint8_t>(key);
        out->AddDataEvent(start, static_cast<uint8_t>(l.Channel), kOutKey, std::span(&keyByte, 1));
      }
    for (TBarEventRec* ev : ListOf(bar->Events)) {
      const int32_t tick = SaturateInt32(s + ev->Tick);
      if (ev->Type == kEvTempo) {
        const double tempo = TempoEventValue(*ev);
        out->AddDataEvent(tick, 0, kOutTempo, std::span(reinterpret_cast<const uint8_t*>(&tempo), sizeof tempo));
        continue;
      }
      const TSinglePartData* part = Parts ? Parts->FindPart(ev->Part) : nullptr;
      if (!part || part->Kind != kPartMidi) continue;
      const int32_t channel = channels.ChannelOf(part->Line);
      if (channel < 0) continue;
      if (ev->Type == kEvSysex) {
        if (ev->Data && ev->Data->Size() > 0)
          out->AddDataEvent(tick, static_cast<uint8_t>(channel), kOutSysex,
                            std::span(ev->Data->Data(), ev->Data->Size()));
        continue;
      }
      AddBarEventAsMidi(*out, player, tick, ev->Type, BarEventParam(*ev, 0), BarEventValue(*ev), part->Line,
                        channel);
    }
    // The bend ranges after the first bar's set-up at tick 0: a Reset All
    // Controllers there must not come between their messages or after them.
    if (bar == Head) AddInitialBendRanges(*out, channels);
    AddLaterNotes(*out, later, barEnd, false);
    for (const TExportLine& l : lines) {
      notes.clear();
      for (const TSinglePartData* part : l.Parts)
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
      const auto status = static_cast<uint8_t>(0x90 + l.Channel);
      for (const TPendingNote& n : notes) {
        const uint8_t velocity = n.On ? Data7(n.Velocity) : 0;
        if (n.Tick >= barEnd && bar != last)
          later.push_back({n.Tick, status, n.Pitch, velocity});
        else
          out->AddEvent(n.Tick, status, n.Pitch, velocity);
      }
    }
    endTick = barEnd;
    if (bar == last) break;
  }
  AddLaterNotes(*out, later, 0, true);
  // Notes sounding past the last bar end where they end.
  endTick = std::max<int64_t>(endTick, out->LastTick());
  out->AddDataEvent(SaturateInt32(endTick), 0, kOutEndOfTrack, {});
  return out;
}

}  // namespace quor
