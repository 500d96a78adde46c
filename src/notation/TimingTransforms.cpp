// The timing panels of the note transform dialog: quantize, duration and
// clock shift.
#include <QCheckBox>
#include <QRadioButton>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/LangTable.h"
#include "base/Messages.h"
#include "files/Sequence_D.h"
#include "notation/TransformDias.h"
#include "notation/TransformSupport.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/MarkStruc.h"
#include "song/NoteFlags.h"
#include "song/UndoStack.h"
#include "widgets/ArrangeState.h"
#include "widgets/MyEdits.h"

namespace quor {

using transforms::ForEachMember;
using transforms::KindBit;

namespace {

constexpr int32_t kMaxOffset = 1152;
constexpr uint32_t kNoteKinds = 0x10 | 0x20;
constexpr uint32_t kEventKinds = 0x40 | 0x200;

// The triplet-feel offset of a position within its bar.
int32_t TripletOffset(int32_t g, const TQuantizeParams& p) {
  // Only odd multiples of 384 take Offset8 and only odd multiples of 192 take Offset16: 384 and
  // 1152 get the first, 192 and 576 the second, 768 neither.
  if (p.Offset8 != 0 && g % 384 == 0 && g % 768 != 0) return p.Offset8;
  if (p.Offset16 != 0 && g % 192 == 0 && g % 384 != 0) return p.Offset16;
  return 0;
}

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The last piece of a tone and its bar.
void LastPiece(barheadtyp*& bar, TNoteRec*& note) {
  while (NextTiePiece(bar, note)) {
  }
}

int32_t LastBarIndex(const Museq_A& song) { return song.Tail ? song.BarIndex(song.Tail) : 0; }

}  // namespace

// Rounds the position within its bar to the nearest grid step, adds the triplet offset for starts
// only, then goes Percentage of the way there. With steps of 192 and Offset8 40, a start 300 ticks
// into its bar rounds to 384 and aims at 424; at 50 percent it moves 62 ticks to 362. A tick for
// which no bar is found comes back unchanged.
int32_t TTransformDialogs::QuantizeNoteTime(bool isStart, int32_t tick, const TQuantizeParams& params) const {
  Museq_D* song = Song();
  TBarPos pos;
  if (!song || !song->TickToPosition(pos, false, tick) || !pos.Bar) return tick;
  const barheadtyp* bar = pos.Bar;
  // A song without a step division quantizes to whole bars.
  const int32_t steps = std::max(song->GridStepsInBar(bar), 1);
  const double step = static_cast<double>(BarLengthTicks(bar)) / steps;
  int32_t g = RoundEven32(RoundEvenD(pos.Tick / step) * step);
  if (isStart) g += TripletOffset(g, params);
  const int64_t target = bar->StartTick + g;
  return Saturate(tick + int64_t{RoundEven32(static_cast<double>(target - tick) * params.Percentage / 100.0)});
}

void TTransformDialogs::Quantize_ApplyClick() {
  Museq_D* song = Song();
  if (!song) return;
  TQuantizeParams params;
  params.Percentage = QuantPercentage->value();
  params.Endpoints = QuantIncludeEndpoints->isChecked();
  // At 100 percent the offbeat moves 128 ticks, from 384 to 512, which is two thirds of 768; for
  // Offset16 it moves from 192 to 256, two thirds of 384.
  params.Offset8 = RoundEven32(QuantOffset8->value() / 100.0 * 128);
  params.Offset16 = RoundEven32(QuantOffset16->value() / 100.0 * 64);
  // Known before the collection and the undo step copy selected notes.
  const bool listed = song->SelectionListed();
  if (!CollectSelection()) return;
  UndoStack().PushUndo(LangText(99), song, 0, std::max(Marks->FirstBar - 1, 0), Marks->LastBar + 1);
  ApplyTimingTransform(QuantRuler->isChecked() ? 0 : 1, params, 0, listed);
}

void TTransformDialogs::Duration_ApplyClick() {
  Museq_D* song = Song();
  if (!song) return;
  const bool listed = song->SelectionListed();
  if (!CollectSelection()) return;
  // A longer tone can run across any number of later bars, so the undo step reaches to the end of
  // the song.
  UndoStack().PushUndo(LangText(248), song, 0, std::max(Marks->FirstBar - 1, 0), LastBarIndex(*song));
  if (Dur_SetPercentOfCurrent->isChecked())
    ApplyTimingTransform(2, {}, Dur_percentofcurrent->value(), listed);
  else if (Dur_SetPercentOfNotated->isChecked())
    ApplyTimingTransform(3, {}, Dur_percentofnotated->value(), listed);
  else if (Dur_Setticks->isChecked())
    ApplyTimingTransform(4, {}, Dur_Ticks->value(), listed);
  else
    ApplyTimingTransform(5, {}, Dur_changeticks->value(), listed);
}

// Changes each collected tone once. Modes 0, 2, 4 and 5 insert a new tone with the computed start
// and lengths and afterwards delete the one it replaces; modes 1 and 3 keep the notation and
// change only the offsets of the first and last tied pieces. The marks serve both as a done flag
// and as the list of tones to delete, so notes must come in unmarked.
void TTransformDialogs::ApplyTimingTransform(int32_t mode, const TQuantizeParams& params, int32_t value,
                                             bool listed) {
  Museq_D* song = Song();
  const bool reinsert = mode == 0 || mode == 2 || mode == 4 || mode == 5;
  TBigSet touchedParts(64);
  std::set<int32_t> touchedPassages;
  auto newObjects = std::make_unique<TGeneralMusObjArr>(100);
  {
    Museq_A::TEditGuard guard(*song);
    for (int32_t i = 0; i < Objects->Count(); ++i) {
      const TMusObjRef o = Objects->Item(i);
      // Several pieces of one tied tone may be in the list; the first one met marks them all, and
      // the rest are skipped here.
      if (o.Kind != mokNote || NoteMarked(*static_cast<TNoteRec*>(o.Object))) continue;
      barheadtyp* bar = o.Bar;
      auto* first = static_cast<TNoteRec*>(o.Object);
      song->FirstTiePiece(bar, first);
      touchedParts.Include(o.Part);
      touchedPassages.insert(first->PassageId);
      barheadtyp* lastBar = bar;
      TNoteRec* last = first;
      LastPiece(lastBar, last);
      int32_t nominal = 0;
      const int32_t length = song->ToneLengthTicks(bar, first, nominal);
      const int64_t start = NoteAbsStartTick(bar, first, 1);
      int64_t newStart = start;
      int64_t actual = length, notated = nominal;
      switch (mode) {
        case 0: {
          newStart = QuantizeNoteTime(true, Saturate(start), params);
          if (params.Endpoints) {
            // The end is quantized from the new start plus the old length and kept 2 ticks short
            // of the result. In a bar starting at 0 with steps of 192 and 100 percent, a new start
            // of 384 and a length of 200 give 584, rounded to 576, so the tone ends at 574 and
            // sounds 190 ticks.
            const int64_t end = int64_t{QuantizeNoteTime(false, Saturate(newStart + length), params)} - 2;
            actual = std::max<int64_t>(end - newStart, 1);
          }
          break;
        }
        case 1: {
          const int32_t t0 = NoteStartTicks(bar, *first);
          const int32_t target = t0 + TripletOffset(t0, params);
          const int32_t s = t0 + first->StartOffset;
          // d leaves (100 - Percentage) percent of the deviation from the notated start. With t0
          // 768, StartOffset 40, no triplet offset and 75 percent, d is 10 + 768 - 808 = -30, and
          // the offset becomes 10.
          const int32_t d = RoundEven32((s - target) * (1 - params.Percentage / 100.0)) + target - s;
          first->StartOffset += d;
          if (params.Endpoints) {
            const int32_t e0 = NoteEndTicks(lastBar, *last);
            const int32_t endTarget = e0 + TripletOffset(e0, params);
            last->EndOffset = RoundEven32((endTarget - (e0 + last->EndOffset)) * params.Percentage / 100.0 +
                                          last->EndOffset);
            int32_t n2 = 0;
            const int32_t now = song->ToneLengthTicks(bar, first, n2);
            // Start and end move separately and may meet or cross; a length of -5 raises EndOffset
            // by 6 to leave one tick.
            if (now <= 0) last->EndOffset += 1 - now;
          } else {
            last->EndOffset += d;
          }
          break;
        }
        case 2:
          actual = notated = std::max<int64_t>(RoundEven64(static_cast<long double>(value) * length / 100), 1);
          break;
        case 3: {
          const int64_t wanted = std::max<int64_t>(RoundEven64(static_cast<long double>(value) * nominal / 100), 1);
          // The notated length is the measure, but only the sound changes: nominal 768 at 50
          // percent wants 384, so a tone sounding 700 ticks has its end moved by -316.
          last->EndOffset = Saturate(last->EndOffset + wanted - length);
          break;
        }
        case 4:
          actual = notated = std::max<int64_t>(value, 1);
          break;
        default:
          actual = notated = std::max<int64_t>(int64_t{value} + length, 1);
          break;
      }
      if (reinsert) {
        barheadtyp* newBar = nullptr;
        // The start is relative to the old tone's bar and may be negative or lie beyond it; newBar
        // receives the bar of the new tone. The old tone stays in place until after the loop, so
        // its properties can still be copied from first.
        TNoteRec* made = song->InsertNote(bar, o.Part, first->Pitch, first->Spelling, first->Velocity, first->Den,
                                          Saturate(newStart - bar->StartTick), Saturate(notated), Saturate(actual),
                                          newBar);
        // A tone the song cannot hold stays as it was.
        if (!made) continue;
        CopyNoteArticulations(*made, *first);
        for (TNoteRec* p = made; p; p = p->TieNext) {
          SetNoteHeadGroup(*p, NoteHeadGroup(*first));
          SetNoteStaff(*p, NoteStaff(*first));
          SetNoteVoice(*p, NoteVoice(*first));
          SetNoteSelected(*p, true);
        }
        TGeneralMusObjArr::SetPassageOfObject(made, mokNote, first->PassageId);
        newObjects->AddTone(mokNote, newBar, o.Part, made);
      }
      for (TNoteRec* p = first; p; p = p->TieNext) SetNoteMarked(*p, true);
    }
  }
  // The new selection names every selected object when the old one did and
  // each object it named is a piece of a tone made anew here (collected,
  // so still in its bar, and marked, so deleted now). Otherwise the next
  // clear walks the song.
  if (listed && reinsert && song->Selection) {
    // This has to run before DeleteObjects, as it reads marks on the old notes. The membership
    // test comes before NoteMarked so that an object outside the collection is never dereferenced.
    std::unordered_set<const void*> collected;
    for (int32_t i = 0; i < Objects->Count(); ++i) collected.insert(Objects->Item(i).Object);
    for (int32_t i = 0; listed && i < song->Selection->Count(); ++i) {
      const TMusObjRef& r = song->Selection->Item(i);
      listed = r.Kind == mokNote && collected.count(r.Object) && NoteMarked(*static_cast<const TNoteRec*>(r.Object));
    }
  }
  const int32_t lastIndex = LastBarIndex(*song);
  if (reinsert) song->DeleteObjects(0, lastIndex + 1, touchedParts, KindBit(mokNote), 1, false);
  for (int32_t key : touchedPassages)
    if (key != 0) song->UpdatePassageLimits(key, nullptr, false);
  if (!reinsert) {
    song->UnmarkRange(touchedParts, 0, LastBarIndex(*song), KindBit(mokNote));
    // Offsets moved; the selection and its array are as they were.
    if (listed) song->MarkSelectionListed();
  } else {
    // The old notes are gone: the selection and the dialog's list name the new ones.
    song->Selection = std::make_unique<TGeneralMusObjArr>(32);
    for (int32_t i = 0; i < newObjects->Count(); ++i) {
      const TMusObjRef& o = newObjects->Item(i);
      song->Selection->AddObject(o.Kind, o.Bar, o.Part, o.Object);
    }
    Objects = std::move(newObjects);
    if (listed) song->MarkSelectionListed();
    song->PostSelectionChanged();
  }
  song->NotifyChanged(touchedParts, 11, 16);
}

// ---- Clock shift ------------------------------------------------------------------

void TTransformDialogs::ClockShift_ApplyClick() {
  // Works in the order mark, check, shift, unmark. Shift, MinBar, MaxBar and ExtendTo are members
  // through which CheckClockShift passes its findings to DoClockShift, so they are reset on each
  // click.
  Museq_D* song = Song();
  if (!song) return;
  Shift = ClockShift_ticks->value();
  Marks = std::make_unique<TMarkStruc>();
  const std::optional<TMarkRect> rect = Common->BarSelectRange();
  IArrangeState* common = Common;
  uint32_t kinds = 0;
  if (!song->MarkRegion(
          rect ? &*rect : nullptr, 0x270, *Marks, [common](int32_t part) { return common->RowOfPart(part); },
          [common](int32_t row) { return common->PartOfRow(row); }, kinds)) {
    ShowLangMessage(252);
    return;
  }
  kinds &= 0x270;
  MinBar = Marks->FirstBar;
  MaxBar = Marks->LastBar;
  TempoMoved = false;
  ExtendTo = -1;
  // Used on both ways out once something is marked. It covers the whole song because tied pieces
  // and moved events may lie outside the marked bars.
  auto unmark = [&] {
    song->UnmarkRange(Marks->MarkedParts, 0, LastBarIndex(*song), kinds);
    Museq_A::TEditGuard guard(*song);
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TBarEventRec* ev : ListOf(bar->Events)) SetBarEventMarked(*ev, false);
  };
  if (Shift != 0 && !CheckClockShift(kinds)) {
    ShowLangMessage(251);
    // The check has put the shift allowed by the limit it hit into Shift; it is offered in the
    // edit, and nothing has been moved.
    ClockShift_ticks->setValue(Shift);
    unmark();
    return;
  }
  int32_t notice = 0;
  if (Shift == 0 || DoClockShift(kinds)) {
    notice = 10 + (ClockShift_newnotation->isChecked() ? 2 : 0);
    if (TempoMoved) song->RecalcTiming();
  }
  unmark();
  if (notice) song->NotifyChanged(Marks->MarkedParts, static_cast<uint8_t>(notice), static_cast<int32_t>(kinds));
}

// Tests whether the song can hold tick + Shift. On success it widens MaxBar and, past the end,
// raises ExtendTo; when the bar limit is exceeded it lowers Shift to what still fits.
bool TTransformDialogs::Reachable(int64_t tick) {
  // Bars the shift needs beyond the song's end are counted in the last
  // bar's meter here and appended once the undo step holds the old song.
  Museq_D* song = Song();
  const int64_t target = tick + Shift;
  if (!song->Tail) return false;
  const int64_t songEnd = song->Tail->StartTick + BarLengthTicks(song->Tail);
  const int32_t lastIndex = LastBarIndex(*song);
  if (target < songEnd) {
    TBarPos pos;
    if (song->TickToPosition(pos, false, Saturate(target))) MaxBar = std::max(MaxBar, pos.BarIndex);
  } else {
    const int64_t barLength = std::max(BarLengthTicks(song->Tail), 1);
    // needed is the index of the bar the target falls in. With 10 bars, lastIndex 9, and 3072
    // ticks per bar, the song ends at 30720; a target of 33792 lies one full bar beyond and needs
    // index 9 + 1 + 1 = 11.
    const int64_t needed = lastIndex + 1 + (target - songEnd) / barLength;
    if (needed >= kMaxSongBars) {
      Shift = Saturate(std::max<int64_t>(songEnd + (kMaxSongBars - 1 - lastIndex) * barLength - 1 - tick, 0));
      return false;
    }
    MaxBar = std::max(MaxBar, lastIndex);
    ExtendTo = std::max(ExtendTo, target);
  }
  return true;
}

// Returns whether Shift can be carried out, and widens MinBar and MaxBar to the bars the moved
// objects reach so that the undo step of DoClockShift covers them.
bool TTransformDialogs::CheckClockShift(uint32_t kinds) {
  Museq_D* song = Song();
  bool ok = true;
  const bool offsetMode = !ClockShift_newnotation->isChecked();
  if (kinds & kNoteKinds) {
    // The marked tones' first and last pieces: offsets, earliest start and
    // latest end.
    int64_t earliest = INT64_MAX, latest = INT64_MIN;
    barheadtyp* bar = song->BarByIndex(Marks->FirstBar);
    for (int32_t index = Marks->FirstBar; bar; ++index, bar = bar->Next) {
      // Marked tones may be tied beyond the marked range, so the walk goes on until a bar starts
      // more than kMaxOffset after the latest end found.
      if (index > Marks->LastBar && (latest == INT64_MIN || bar->StartTick > latest + kMaxOffset)) break;
      ForEachMember(Marks->MarkedParts, [&](int32_t part) {
        if (part < 0 || part >= static_cast<int32_t>(bar->PartSlots.size())) return;
        for (TNoteRec* n : ListOf(bar->PartSlots[static_cast<size_t>(part)].FirstNote)) {
          if (!NoteMarked(*n)) continue;
          const bool inRange = index <= Marks->LastBar;
          if (!n->TiePrev && inRange) {
            if (offsetMode && std::abs(int64_t{Shift} + n->StartOffset) > kMaxOffset) {
              // Shift is cut to what this offset allows: Shift 1000 with StartOffset 200 would
              // give 1200, so it becomes 1152 - 200 = 952. Later notes are tested against the
              // reduced value.
              Shift = (Shift < 0 ? -kMaxOffset : kMaxOffset) - n->StartOffset;
              ok = false;
            }
            earliest = std::min<int64_t>(earliest, bar->StartTick + NoteSoundStartTicks(bar, *n));
          }
          if (!n->TieNext) {
            if (offsetMode && inRange && std::abs(int64_t{Shift} + n->EndOffset) > kMaxOffset) {
              Shift = (Shift < 0 ? -kMaxOffset : kMaxOffset) - n->EndOffset;
              ok = false;
            }
            latest = std::max<int64_t>(latest, bar->StartTick + NoteSoundEndTicks(bar, *n));
          }
        }
      });
    }
    if (!ok) return false;
    if (Shift < 0 && earliest != INT64_MAX) {
      // Nothing may start before tick 0: an earliest start of 300 limits a shift of -500 to -300.
      if (earliest < -int64_t{Shift}) {
        Shift = Saturate(-earliest);
        return false;
      }
      TBarPos pos;
      if (song->TickToPosition(pos, false, Saturate(earliest + Shift))) MinBar = std::min(MinBar, pos.BarIndex);
    } else if (Shift >= 0 && latest != INT64_MIN && !Reachable(latest)) {
      return false;
    }
  }
  if (kinds & kEventKinds) {
    int64_t firstTick = INT64_MAX, lastTick = INT64_MIN;
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TBarEventRec* ev : ListOf(bar->Events))
        if (BarEventMarked(*ev)) {
          firstTick = std::min<int64_t>(firstTick, bar->StartTick + ev->Tick);
          lastTick = std::max<int64_t>(lastTick, bar->StartTick + ev->Tick);
        }
    if (Shift < 0 && firstTick != INT64_MAX) {
      if (firstTick < -int64_t{Shift}) {
        Shift = Saturate(-firstTick);
        return false;
      }
      TBarPos pos;
      if (song->TickToPosition(pos, false, Saturate(firstTick + Shift))) MinBar = std::min(MinBar, pos.BarIndex);
    } else if (Shift >= 0 && lastTick != INT64_MIN && !Reachable(lastTick)) {
      return false;
    }
  }
  return true;
}

bool TTransformDialogs::DoClockShift(uint32_t kinds) {
  Museq_D* song = Song();
  const bool notes = (kinds & kNoteKinds) != 0;
  const bool newNotation = ClockShift_newnotation->isChecked();
  int32_t stepsPerBeat = 4;
  // Asked before the undo step, so that cancelling leaves the song and its undo history alone.
  if (notes && newNotation && !InputIntInRange(LangText(249), LangText(250), stepsPerBeat, 1, 16)) return false;
  // The marked range is saved because Marks is widened next to the bars reached by the shift;
  // tones are still collected by where they were marked.
  const int32_t markedFirst = Marks->FirstBar, markedLast = Marks->LastBar;
  Marks->FirstBar = MinBar;
  Marks->LastBar = MaxBar;
  UndoStack().PushUndo(LangText(245), song, 0, MinBar, MaxBar);
  if (ExtendTo >= 0) {
    TBarPos end;
    // The position found is not needed; the call is made to append the bars up to ExtendTo, after
    // PushUndo has kept the song without them.
    song->TickToPosition(end, true, Saturate(ExtendTo));
  }
  std::unique_ptr<TBigSet> passages = song->MarkedPassageSet(*Marks, kinds);
  if (kinds & kEventKinds) TempoMoved = song->MoveMarkedBarEvents(*Marks, Shift, false, nullptr, nullptr);
  if (notes) {
    struct TTone {
      barheadtyp* Bar;
      int32_t Part;
      TNoteRec* First;
    };
    std::vector<TTone> tones;
    std::vector<TNoteRec*> lasts;
    {
      Museq_A::TEditGuard guard(*song);
      barheadtyp* bar = song->BarByIndex(markedFirst);
      for (int32_t index = markedFirst; bar && index <= std::max(markedLast, MaxBar); ++index, bar = bar->Next)
        ForEachMember(Marks->MarkedParts, [&](int32_t part) {
          if (part < 0 || part >= static_cast<int32_t>(bar->PartSlots.size())) return;
          for (TNoteRec* n : ListOf(bar->PartSlots[static_cast<size_t>(part)].FirstNote)) {
            if (!NoteMarked(*n)) continue;
            if (!n->TiePrev && index <= markedLast) tones.push_back({bar, part, n});
            // A last piece may lie behind markedLast, so it is taken from any bar of the walk. A
            // tone of one piece goes into both lists.
            if (!n->TieNext) lasts.push_back(n);
          }
        });
      if (!newNotation) {
        for (const TTone& t : tones) t.First->StartOffset += Shift;
        for (TNoteRec* n : lasts) n->EndOffset += Shift;
      }
    }
    if (newNotation)
      for (const TTone& t : tones) {
        barheadtyp* newBar = nullptr;
        const bool selected = NoteSelected(*t.First);
        // The grid is given in steps per bar: 4 steps per beat and a Numerator of 3 make 12.
        TNoteRec* made = song->CopyNoteShifted(t.Bar, t.Part, t.Part, t.First, Shift,
                                               stepsPerBeat * t.Bar->Numerator, false, newBar);
        if (!made) continue;
        for (TNoteRec* p = made; p; p = p->TieNext) {
          SetNoteSelected(*p, selected);
          SetNoteMarked(*p, false);
        }
        // The old tone goes only after its copy was made, so a tone that cannot be placed stays
        // where it was.
        song->DeleteTone(t.Part, t.Bar, t.First);
      }
  }
  if (passages) {
    song->ExtendPassagesToContent(kinds & 0x70, Shift < 0 ? -1 : 0, Shift > 0 ? -1 : 0, *passages);
    if (newNotation)
      ForEachMember(*passages, [&](int32_t key) {
        if (key != 0) song->UpdatePassageLimits(key, nullptr, false);
      });
  }
  return true;
}

}  // namespace quor
