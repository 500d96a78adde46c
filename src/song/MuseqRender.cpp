// The song as a play track of the player: a window of ticks rendered into
// the player's senders (meter, metronome, notes, tremolo strokes, audio
// clips, bar events and ramps), the state every line needs before playing,
// the mixer's initial SysEx messages and the audio regions to stream.
#include <algorithm>
#include <cmath>

#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/NoteFlags.h"
#include "song/NrpnTables.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "base/Utilities.h"

namespace quor {

namespace {

// Notes with an early start in the following bar can sound before its bar
// line: a quarter at least, and up to the whole bar (a tone snapped to a
// coarse grid starts up to half a step early).
constexpr int64_t kRenderLookAhead = kTicksPerQuarter;
int64_t RenderLookAhead(const barheadtyp* bar) {
  return std::max<int64_t>(kRenderLookAhead, BarLengthTicks(bar));
}

// A song tick on the play line: the tick plus the offset's low 32 bits,
// wrapping as the player's 32-bit ticks do.
int32_t PlayLineTick(int64_t tick, int64_t offset) {
  // Unsigned arithmetic makes the wrap well defined where signed addition would overflow: tick
  // 2147483647 with offset 1 gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(tick) + static_cast<uint32_t>(offset));
}

bool Holds(const std::vector<TNoteRec*>& list, const TNoteRec* note) {
  return std::find(list.begin(), list.end(), note) != list.end();
}

// A partner sounds once, in the window of its start: it leaves the list
// when it is passed over, so the list holds only partners still to come.
bool TakePartner(std::vector<TNoteRec*>& partners, const TNoteRec* note) {
  // The last entry fills the gap, so the order of the list is not kept. Lookups scan the whole
  // list and do not depend on it.
  auto it = std::find(partners.begin(), partners.end(), note);
  if (it == partners.end()) return false;
  *it = partners.back();
  partners.pop_back();
  return true;
}

// The ramp kind of an event type; -1 for types that have none.
int RampKindOfType(uint8_t type) {
  // The result is the kind byte handed to SendRamp. The two parameter types share kind 5, since
  // both are sent by NRPN number, and -1 makes SendEventRamp send nothing.
  switch (type) {
    case kEvPolyPressure: return 3;
    case kEvController: return 1;
    case kEvChannelPressure: return 2;
    case kEvPitchBend: return 0;
    case kEvPartParam:
    case kEvDrumParam: return 5;
    case kEvAutomation: return 6;
    default: return -1;
  }
}

// The NRPN number of a part or drum-note parameter; -1 for an index
// outside the tables.
int32_t ParameterNrpn(uint8_t type, int32_t param) {
  if (type == kEvPartParam) {
    // The low seven bits index the table, and 0x100 puts 1 in the number's high byte.
    const int32_t i = param & 0x7F;
    return i < 8 ? 0x100 | kNrpnPartParamLsb[i] : -1;
  }
  // The table index sits in the high byte of param and the drum note in its low seven bits: 0x0224
  // means index 2 and note 36.
  const int32_t i = (param >> 8) & 0x7F;
  return i < 11 ? (kNrpnDrumParamMsb[i] << 8) | (param & 0x7F) : -1;
}

// Parameter values travel as 14-bit NRPN data with the 7-bit value on top.
int32_t ParameterData(int32_t value) { return (value & 0x7F) << 7; }

// Decides whether two adjoining clips may be crossfaded. Channel count and sample rate have to
// agree; other fields of the format are not compared.
bool SameWaveFormat(const TAudioWave& a, const TAudioWave& b) {
  return a.Format.nChannels == b.Format.nChannels && a.Format.nSamplesPerSec == b.Format.nSamplesPerSec;
}

// One render request: the window and what the walk over its bars needs.
struct TRenderWindow {
  // The window exists for one RenderRange call. What must last from one window to the next, the
  // started clips and the awaited tremolo partners, is kept in Song.
  Museq_A& Song;
  IPlayerServices& Player;
  // Start is inclusive and End exclusive, so that a note on the border of two adjoining windows
  // starts in just one of them. Offset leads from song ticks to the play line and is added when
  // something is sent.
  int64_t Start, End, Offset;
  int32_t Origin;
  bool Restart;
  // Both stay 0 without a restart, so they may be read just after testing Restart, as Clips does.
  int64_t StartTime = 0, EndTime = 0;  // song time of the window, on restart

  void Notes(barheadtyp* bar, const TSinglePartData& part);
  void Tremolo(barheadtyp* bar, const TSinglePartData& part, TNoteRec* note, int64_t start);
  void Clips(barheadtyp* bar, const TSinglePartData& part);
  void Events(barheadtyp* bar);
  // The note-off is sent together with the note-on, even if it lies beyond End. Later windows then
  // need not remember which notes are sounding.
  void NoteOnOff(int32_t line, int64_t start, int64_t end, uint8_t pitch, uint8_t velocity) {
    Player.SendChannelMessage(line, Origin, PlayLineTick(start, Offset), 1, pitch, velocity);
    Player.SendChannelMessage(line, Origin, PlayLineTick(end, Offset), 0, pitch, 0);
  }
  void Metronome(const barheadtyp* bar);
};

void TRenderWindow::Notes(barheadtyp* bar, const TSinglePartData& part) {
  for (TNoteRec* n = PartFirstNote(bar, part.Key); n; n = n->Next) {
    // Notes are in notated order; an early start moves a note back by less
    // than the look-ahead, so nothing later can sound inside the window.
    if (bar->StartTick + NoteStartTicks(bar, *n) >= End + RenderLookAhead(bar)) break;
    const int64_t start = bar->StartTick + NoteSoundStartTicks(bar, *n);
    // TakePartner must stay last in this condition because it removes the note from the list.
    // Called for a note outside the window, it would use up the partner too early, and the note
    // would sound a second time in its own window.
    if (start < Start || start >= End || n->TiePrev || TakePartner(Song.TremoloPartners, n)) continue;
    // Tremolo divides by NoteValue, so a note with value 0 is played plainly.
    if (NoteHasTremolo(*n) && n->NoteValue != 0) {
      Tremolo(bar, part, n, start);
      continue;
    }
    NoteOnOff(part.Line, start, NoteAbsEndTick(bar, n, 0), n->Pitch, n->Velocity);
  }
}

void TRenderWindow::Tremolo(barheadtyp* bar, const TSinglePartData& part, TNoteRec* note, int64_t start) {
  const double factor = NoteIsDotted(*note) ? 1.5 : 1.0;
  // Strokes are 2^(division + 2) / NoteValue, times 1.5 for a dotted note. Division 1 on a note
  // value of 4 gives 8 / 4 = 2 strokes, or 3 when dotted.
  int32_t strokes = RoundEven32(std::ldexp(1.0, NoteTremoloDivision(*note) + 2) / note->NoteValue * factor);
  const int p0 = note->Pitch;
  int p1 = p0;
  TNoteRec* partner = nullptr;
  if (strokes > 0 && NoteIsTwoNoteTremolo(*note)) {
    p1 = p0 + NoteTremoloInterval(*note);
    // The partner has the pitch at the tremolo interval and starts exactly where this note ends.
    // The fractions are compared by cross-multiplication, free of rounding: an end of 2/4 matches
    // a start of 4/8, as 4 * 4 equals 2 * 8.
    const int64_t endNum = note->StartNum + note->LenNum;
    for (TNoteRec* n = note->Next; n && !partner; n = n->Next)
      if (n->Pitch == p1 && !n->TiePrev && n->Den != 0 &&
          static_cast<int64_t>(n->StartNum) * note->Den == endNum * n->Den)
        partner = n;
    if (!partner) return;
    // Notes meets the partner later, perhaps in another window, and skips it because of this
    // entry.
    Song.TremoloPartners.push_back(partner);
    strokes *= 2;
  }
  // A division coarser than the note gives no strokes: the note plays as
  // it stands, and a partner plays by itself.
  if (strokes <= 0) {
    NoteOnOff(part.Line, start, NoteAbsEndTick(bar, note, 0), note->Pitch, note->Velocity);
    return;
  }
  const int32_t step = FractionToTicks(bar, note->LenNum, note->Den) / strokes;
  // The note's end offset shortens or lengthens the strokes, but not below 5 ticks: a step of 60
  // with an offset of -58 gives 5, not 2.
  const int32_t duration = std::max(step + note->EndOffset, 5);
  // Even strokes take the note's pitch and odd ones the partner's. Without a partner the two are
  // equal.
  for (int32_t i = 0; i < strokes; ++i) {
    const int64_t t = start + static_cast<int64_t>(i) * step;
    NoteOnOff(part.Line, t, t + duration, static_cast<uint8_t>(i % 2 == 0 ? p0 : p1), note->Velocity);
  }
}

// Continuation pieces are visited as well as starts, because on a restart a clip may have begun in
// a bar long before those walked here. Every piece is traced back to its first one, which carries
// the region and the start time.
void TRenderWindow::Clips(barheadtyp* bar, const TSinglePartData& part) {
  if (!Song.Regions || !Song.Waves) return;
  for (TNoteRec* n = PartFirstNote(bar, part.Key); n; n = n->Next) {
    barheadtyp* firstBar = bar;
    TNoteRec* first = n;
    Song.FirstTiePiece(firstBar, first);
    const TAudioRegion* region = Song.Regions->RegionById(first->RegionId);
    const TAudioWave* wave = region ? Song.Waves->WaveByKey(region->WaveKey) : nullptr;
    if (!wave) continue;
    const int32_t firstTick = NoteSoundStartTicks(firstBar, *first);
    const int64_t clipStart = Song.PositionToTime(firstBar, firstTick);
    const int64_t clipEnd = clipStart + region->Length;
    int64_t tick;
    int32_t startFrame = 0;
    // A clip already under way at a restart is joined at the window's start, with the elapsed time
    // converted to frames so that the audio goes on from the right place. StartedClips keeps
    // further pieces of the same chain from starting it again.
    if (Restart && clipStart < StartTime) {
      if (clipEnd <= EndTime || Holds(Song.StartedClips, first)) continue;
      tick = Start;
      startFrame = SaturateInt32(std::llround(wave->TimeToFrames(StartTime - clipStart)));
      Song.StartedClips.push_back(first);
    } else {
      tick = firstBar->StartTick + firstTick;
      // In the normal case the clip belongs to the window holding its start, and skipping
      // continuation pieces sends it once.
      if (n->TiePrev || tick < Start || tick >= End) continue;
    }
    // The search for the following note runs on copies, since NextPartNote moves what it is given
    // while firstBar and first are still needed.
    barheadtyp* nextBar = firstBar;
    TNoteRec* next = first;
    int32_t crossfade = 0;
    if (Song.NextPartNote(Song.BarIndex(firstBar), part.Key, nextBar, next)) {
      const TAudioRegion* nr = Song.Regions->RegionById(next->RegionId);
      const TAudioWave* nw = nr ? Song.Waves->WaveByKey(nr->WaveKey) : nullptr;
      // A crossfade needs a next clip of matching format that begins exactly when this one ends.
      // Otherwise the id stays 0, though the next note is still passed on.
      if (nw && SameWaveFormat(*wave, *nw) &&
          Song.PositionToTime(nextBar, NoteSoundStartTicks(nextBar, *next)) == clipEnd)
        crossfade = nr->Id;
    } else {
      // NextPartNote leaves its arguments alone on failure, so without this line next would name
      // the clip itself.
      next = nullptr;
    }
    Player.SendAudioRegion(part.Line, Origin, PlayLineTick(tick, Offset), region->Id, first, startFrame, crossfade,
                           next);
  }
}

void TRenderWindow::Events(barheadtyp* bar) {
  for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
    const int64_t tick = bar->StartTick + ev->Tick;
    if (tick < Start) continue;
    // Leaving the loop here relies on the bar's events being in tick order.
    if (tick >= End) break;
    // Tempo events are not sent to a line.
    if (ev->Type == kEvTempo) continue;
    const TSinglePartData* part = Song.Parts->FindPart(ev->Part);
    if (!part) continue;
    const int32_t at = PlayLineTick(tick, Offset);
    if (ev->Type == kEvSysex) {
      if (ev->Data) Player.SendSysex(part->Line, Origin, at, MemChunkDataOrNil(ev->Data.get()),
                                     MemChunkSizeOrNil(ev->Data.get()));
      continue;
    }
    if (ev->Type == kEvProgram) {
      Player.SendProgram(part->Line, Origin, at, BarEventValue(*ev), BarEventPatchExtra(*ev));
      continue;
    }
    // An event whose shape is not 1 runs as a ramp to the next event of the same part, type and
    // first parameter. The whole ramp goes out in the window that holds its start, even if it ends
    // much later. Without a following event the plain value is sent.
    barheadtyp* nextBar = bar;
    TBarEventRec* next = ev;
    if (ev->Shape != 1 && Song.NextBarEventOfKind(nextBar, next, ev->Part, ev->Type, BarEventParam(*ev, 0)))
      Song.SendEventRamp(&Player, part->Line, Origin, bar, *ev, nextBar, *next, Offset);
    else
      Song.SendBarEvent(&Player, part->Line, Origin, at, ev->Type, BarEventParam(*ev, 0), BarEventValue(*ev));
  }
}

void TRenderWindow::Metronome(const barheadtyp* bar) {
  IShellServices* shell = ShellServices();
  if (!shell || !shell->IsMetronomeEnabled()) return;
  const int64_t beat = BeatLengthTicks(bar);
  const int64_t length = BarLengthTicks(bar);
  // Both values serve as divisors below.
  if (beat <= 0 || length <= 0) return;
  const TMetronomeSettings s = shell->MetronomeSettings();
  const int64_t rs = Start - bar->StartTick, re = End - bar->StartTick;
  // The first multiple of the beat at or after rs.
  int64_t k = rs >= 0 ? (rs + beat - 1) / beat : -((-rs) / beat);
  // With a beat of 480, rs = 500 gives k = 2 and a first click at 960; rs = 960 gives the same k,
  // so a beat exactly on the start is kept. A beat on re is left to the next window.
  for (; k * beat < re; ++k) {
    const int64_t time = bar->StartTick + k * beat + Offset;
    // The bar's length is itself a downbeat: with a beat of 480 and a length of 1440, k = 3 leaves
    // no remainder.
    const bool downbeat = (k * beat) % length == 0;
    if (s.IsMidi) {
      const uint8_t note = static_cast<uint8_t>((downbeat ? s.DownBeatPitch : s.OtherBeatPitch) & 0x7F);
      const uint8_t velocity = static_cast<uint8_t>((downbeat ? s.DownBeatVelocity : s.OtherBeatVelocity) & 0x7F);
      // The offset is already part of time, hence the 0 here. PlayLineTick merely narrows the
      // value to the player's 32 bits.
      Player.SendChannelMessage(s.PChan, Origin, PlayLineTick(time, 0), 1, note, velocity);
      Player.SendChannelMessage(s.PChan, Origin, PlayLineTick(time + s.TickLen, 0), 0, note, 0);
    } else {
      Player.SendMetronomeClick(downbeat, static_cast<uint8_t>(s.InternVolume & 0x7F), time, Origin);
    }
  }
}

}  // namespace

void Museq_A::RenderRange(int32_t restart, IPlayerServices* player, int64_t start, int64_t end, int64_t offset,
                          int32_t origin) {
  // Held for the whole call, which reads the song and changes StartedClips and TremoloPartners.
  TLockGuard lock(PlaybackLock);
  if (!player || !Head || !Parts || end <= start) return;
  TBarPos sp, ep;
  // The second position is the last tick inside the window. With end itself, a window of 0 to 1920
  // over a bar of 1920 ticks would already count as reaching the next bar.
  RangeFromTicks(sp, ep, SaturateInt32(start), SaturateInt32(end - 1), false);
  if (!sp.Bar || !ep.Bar) return;
  TRenderWindow w{*this, *player, start, end, offset, origin, restart != 0};
  if (w.Restart) {
    // The state of the lines must go out before the first notes, so that these sound with the
    // right programs and controllers.
    RenderStartState(player, origin, offset, sp);
    w.StartTime = PositionToTime(sp.Bar, sp.Tick);
    w.EndTime = PositionToTime(ep.Bar, ep.Tick);
    // The entries belong to the previous run. Left in place, they would suppress clips and notes
    // that have to sound again.
    StartedClips.clear();
    TremoloPartners.clear();
  }
  // The meter is sent on a restart, when the window crosses into another bar and when it begins on
  // a bar line. The last case is needed because the window before, ending on that line, did not
  // count as reaching the bar.
  if (w.Restart || sp.Bar != ep.Bar || sp.Tick == 0) {
    if (w.Restart && sp.Bar != ep.Bar)
      player->SendTimeSignature(static_cast<int32_t>(sp.Bar->StartTick), offset, sp.Bar->Numerator,
                                sp.Bar->Denominator);
    player->SendTimeSignature(static_cast<int32_t>(ep.Bar->StartTick), offset, ep.Bar->Numerator,
                              ep.Bar->Denominator);
  }
  w.Metronome(sp.Bar);
  // Starts one bar early, since a note may sound later than notated and so fall into this window
  // from the bar before. The look-ahead at the other end catches early starts. Events outside the
  // window are dropped by the checks in the methods called.
  for (barheadtyp* bar = sp.Bar->Prev ? sp.Bar->Prev : sp.Bar; bar && bar->StartTick < end + RenderLookAhead(bar);
       bar = bar->Next) {
    for (int i = 0; i < Parts->Count(); ++i) {
      const TSinglePartData& part = *Parts->PartAt(i);
      if (part.Kind == kPartMidi)
        w.Notes(bar, part);
      else if (part.Kind == kPartAudio)
        w.Clips(bar, part);
    }
    // Called once per bar and not per part, because the bar's event list holds the events of all
    // parts.
    w.Events(bar);
  }
}

// Brings the lines to the state they would have if the song had been played up to start: first the
// initial values, then for each controller entry of a part the event in force there.
void Museq_A::RenderStartState(IPlayerServices* player, int32_t origin, int64_t offset, const TBarPos& start) {
  SendInitialState(player, origin, false);
  for (int i = 0; i < Parts->Count(); ++i) {
    TSinglePartData& part = *Parts->PartAt(i);
    for (int c = 0; c < part.Controllers.Count(); ++c) {
      const TControlInstance& ci = *part.Controllers.Items(c);
      barheadtyp* bar = nullptr;
      TBarEventRec* ev = nullptr;
      if (!BarEventInForce(start, part.Key, static_cast<uint8_t>(ci.Type), ci.Key, bar, ev)) continue;
      if (ev->Type == kEvSysex) {
        if (ev->Data)
          player->SendSysex(part.Line, origin, 0, MemChunkDataOrNil(ev->Data.get()), MemChunkSizeOrNil(ev->Data.get()));
        continue;
      }
      // If the event in force begins a ramp, the ramp is sent with its own start tick and not the
      // window's, so its course stays the same when playback begins in the middle.
      barheadtyp* nextBar = bar;
      TBarEventRec* next = ev;
      if (ev->Shape != 1 && NextBarEventOfKind(nextBar, next, part.Key, ev->Type, BarEventParam(*ev, 0)))
        SendEventRamp(player, part.Line, origin, bar, *ev, nextBar, *next, offset);
      else
        SendBarEvent(player, part.Line, origin, PlayLineTick(bar->StartTick + ev->Tick, offset), ev->Type,
                     BarEventParam(*ev, 0), BarEventValue(*ev));
    }
  }
}

void Museq_A::SendBarEvent(IPlayerServices* player, int32_t pchannel, int32_t origin, int32_t time, uint8_t type,
                           int32_t param, int32_t value) {
  // Sends a single value without a ramp. Types not listed send nothing.
  switch (type) {
    case kEvPolyPressure:
    case kEvController:
    case kEvChannelPressure:
    case kEvPitchBend: {
      std::array<uint8_t, 8> area;
      PackBarEventValue(type, param, value, area);
      player->SendChannelMessage(pchannel, origin, time, type, area[0], area[1]);
      break;
    }
    case kEvPartParam:
    case kEvDrumParam:
      // A parameter index outside the tables gives -1 and is dropped here.
      if (const int32_t number = ParameterNrpn(type, param); number >= 0)
        player->SendNrpn(pchannel, origin, time, number, ParameterData(value));
      break;
    case kEvAutomation:
      // Automation goes out as a ramp of one tick from value to value, with the same kind 6 that
      // RampKindOfType gives. The unsigned addition lets the end tick wrap instead of overflowing.
      player->SendRamp(pchannel, origin, time, static_cast<int32_t>(static_cast<uint32_t>(time) + 1), value, value,
                       1, param, 6);
      break;
    default:
      break;
  }
}

// The ramp takes its shape and parameter from the starting event, while the next event supplies
// just the end tick and the target value.
void Museq_A::SendEventRamp(IPlayerServices* player, int32_t pchannel, int32_t origin, const barheadtyp* bar,
                            const TBarEventRec& ev, const barheadtyp* nextBar, const TBarEventRec& next,
                            int64_t offset) {
  const int kind = RampKindOfType(ev.Type);
  if (kind < 0) return;
  int32_t param = BarEventParam(ev, 0);
  int32_t from = BarEventValue(ev), to = BarEventValue(next);
  if (ev.Type == kEvPartParam || ev.Type == kEvDrumParam) {
    param = ParameterNrpn(ev.Type, param);
    if (param < 0) return;
    // Both ends need the same 14-bit scaling as the single value in SendBarEvent: 100 becomes
    // 12800.
    from = ParameterData(from);
    to = ParameterData(to);
  }
  player->SendRamp(pchannel, origin, PlayLineTick(bar->StartTick + ev.Tick, offset),
                   PlayLineTick(nextBar->StartTick + next.Tick, offset), from, to, ev.Shape, param,
                   static_cast<uint8_t>(kind));
}

// Order matters throughout: the SysEx messages come first, then defaults for the lines, and last
// the stored initial values, which may override those defaults.
void Museq_A::SendInitialState(IPlayerServices* player, int32_t origin, bool withSysex) {
  if (!player) return;
  if (withSysex) SendInitialSysex(player, origin);
  if (IMixerServices* mixer = MixerServices())
    for (int32_t pch = -1; mixer->NextMutedChannel(pch);) player->SendMixerVolume(pch, 0, 0, 0);
  if (!Lines) return;
  const TInitialBand& band = Lines->InitialBand;
  for (int i = 0; i < band.Count(); ++i) {
    const TInitialInstrument& inst = *band.InstrumentAt(i);
    const int32_t line = inst.Key;
    // Controller 64 is the sustain pedal, released here so that no notes hang on. The bend data 0
    // and 64 on the next line make 64 * 128 = 8192, the centre position.
    SendBarEvent(player, line, origin, 0, kEvController, 64, 0);
    player->SendChannelMessage(line, origin, 0, kEvPitchBend, 0, 64);
    player->SendProgram(line, origin, 0, inst.ProgramWord, inst.InstrumentKey);
    // A stored range below 1 stands for the default of 2 semitones.
    const int32_t range = inst.BendRange < 1 ? 2 : std::min<int32_t>(inst.BendRange, 127);
    // RPN 0 is the pitch bend range, with the semitones in the upper seven bits: 2 semitones are
    // sent as 256.
    player->SendRpn(line, origin, 0, 0, range << 7);
    if (inst.Transpose != 0) player->SendTranspose(line, origin, 0, inst.Transpose);
  }
  const TIniValManager& values = Lines->InitialValues;
  for (int i = 0; i < values.Count(); ++i) {
    const TIniValRec& v = *values.Items(i);
    SendBarEvent(player, v.Line, origin, 0, static_cast<uint8_t>(v.Category), v.Controller, v.Value);
  }
}

void Museq_A::SendInitialSysex(IPlayerServices* player, int32_t origin) {
  IMixerServices* mixer = MixerServices();
  if (!player || !mixer) return;
  const uint8_t* data = nullptr;
  int32_t length = 0, pchannel = 0;
  // The message index doubles as the tick, which places the messages one tick apart in the mixer's
  // order. The first index without a message ends the loop.
  for (int32_t i = 0; mixer->InitialSysexAt(i, data, length, pchannel); ++i)
    player->SendSysex(pchannel, origin, i, data, length);
}

void Museq_A::GetAudioRegionEnumerator(TAudioRegionEnumerator& enumerator) {
  // The function captures this, so the song has to outlive the enumerator. Regions are looked up
  // anew on each call.
  enumerator = [this](int32_t index, std::string& fileName, int64_t& dataOffset, int64_t& frames,
                      TPcmWaveFormat& format, int32_t& regionId) {
    return AudioRegionAt(index, fileName, dataOffset, frames, format, regionId);
  };
}

bool Museq_A::AudioRegionAt(int32_t index, std::string& fileName, int64_t& dataOffset, int64_t& frames,
                            TPcmWaveFormat& format, int32_t& regionId) const {
  if (!Regions || index < 0 || index >= Regions->Count()) return false;
  const TAudioRegion* r = Regions->Items(index);
  regionId = r->Id;
  const TAudioWave* w = Waves ? Waves->WaveByKey(r->WaveKey) : nullptr;
  // A region without its wave still returns true, with its id and an empty file name, because
  // false would tell the caller that the index is out of range. The offset, frame count and format
  // are left as they were.
  if (!w) {
    fileName.clear();
    return true;
  }
  fileName = w->FileName;
  format = w->Format;
  frames = static_cast<int64_t>(std::nearbyint(w->TimeToFrames(r->Length)));
  // The start is rounded to whole frames before it is multiplied by the block size, so the offset
  // lands on a frame border: 10.4 frames of 4 bytes give 40 bytes, not 41.
  dataOffset = w->DataOffset + static_cast<int64_t>(std::nearbyint(w->TimeToFrames(r->Start))) * w->Format.nBlockAlign;
  return true;
}

}  // namespace quor
