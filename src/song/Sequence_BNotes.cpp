// Tones as notated pieces: insertion on a grid, splitting into values that
// can be written with one note head, and re-creating a tone elsewhere.
#include <algorithm>
#include <vector>

#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/Sequence_B.h"
#include "base/Utilities.h"

namespace quor {

namespace {

constexpr int32_t kNoTabString = 15;

// round(num / den), halves to even, for den > 0.
int64_t RoundedQuotient(int64_t num, int64_t den) {
  // The division is done in floating point because an integer quotient would drop the fraction
  // before rounding: 5/2 gives 2 and 7/2 gives 4.
  return RoundEven64(static_cast<long double>(num) / static_cast<long double>(den));
}

// Takes back the bars an edit appended when it cannot be finished.
class TAppendRollback {
 public:
  // Records the tail and the changed flag as they are now, so it has to be constructed before the
  // first call that may append a bar. There is no destructor doing the work: each failing path
  // must call Undo itself.
  explicit TAppendRollback(Museq_A& song) : song_(song), tail_(song.Tail), changedSet_(song.BarsChanged.Set) {}
  void Undo() {
    if (!tail_ || song_.Tail == tail_) return;
    song_.DropBarsAfter(tail_);
    // Restored after the drop, so that whatever happened to the flag since construction is
    // overwritten. If no bar was appended, Undo returns earlier and leaves the flag alone.
    song_.BarsChanged.Set = changedSet_;
  }

 private:
  Museq_A& song_;
  barheadtyp* tail_;
  bool changedSet_;
};

// Links a new piece into the bar's scratch slot: after the tone's previous
// piece when that lies in the same bar, else first in the slot.
void LinkPiece(barheadtyp* bar, TNoteRec* n, TPieceCursor& cursor) {
  if (cursor.Last && cursor.LastBar == bar) {
    n->Next = cursor.Last->Next;
    cursor.Last->Next = n;
  } else {
    // A tone's first piece therefore becomes the head of the slot, and its later pieces in that
    // bar follow it. InsertNote relies on this to find the tone it has just built.
    n->Next = bar->OwnSlot.FirstNote;
    bar->OwnSlot.FirstNote = n;
  }
  // The tie links run through the whole tone, across bar lines, while Next only links notes within
  // one slot.
  n->TiePrev = cursor.Last;
  if (cursor.Last) cursor.Last->TieNext = n;
  if (!cursor.First) cursor.First = n;
  cursor.Last = n;
  cursor.LastBar = bar;
}

// A bar reached from a given bar: its start in ticks from the given bar's
// start and how many bars away it lies.
struct TBarStep {
  barheadtyp* Bar;
  int64_t Offset = 0;
  int32_t Delta = 0;
  // A tick relative to the given bar, relative to this one.
  int64_t Local(int64_t tick) const { return tick - Offset; }
  // On to the next bar, appended at the song's end; false when the song
  // cannot grow.
  bool Next(Museq_A& song) {
    // Read before the step, because NextBarExtend moves Bar itself and the offset must grow by the
    // length of the bar being left.
    const int32_t length = BarLengthTicks(Bar);
    if (!song.NextBarExtend(Bar)) return false;
    Offset += length;
    ++Delta;
    return true;
  }
  // Needs a previous bar; callers test Bar->Prev first. Here the bar moves before the subtraction,
  // since the distance is the length of the bar arrived at. Offset and Delta go negative before
  // the given bar.
  void Prev() {
    Bar = Bar->Prev;
    Offset -= BarLengthTicks(Bar);
    --Delta;
  }
};

// Whether Count bars follow Bar in its chain.
bool BarsFollow(const barheadtyp* bar, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!bar->Next) return false;
    bar = bar->Next;
  }
  return true;
}

}  // namespace

// ---- Splitting --------------------------------------------------------------------

TNoteRec* Museq_B::MakeNotePiece(barheadtyp* Bar, int32_t S, int32_t E, int32_t G, const TPieceGrouping& Grouping,
                                 const TTonePieceSpec& Tone, TPieceCursor& Cursor) {
  // Steps S to E are both included. Each round cuts one writable piece off the front and moves S
  // past it; an empty range builds nothing and returns null. u is the number of units in the bar
  // and k the number of grid steps in one unit.
  const int32_t u = std::max(Grouping.Units, 1);
  const int32_t k = std::max(G / u, 1);
  TNoteRec* first = nullptr;
  while (S <= E) {
    int32_t h;
    // Selects how lengths may grow. G = 12 with 3 units has k = 4 and is split in twos; G = 6 with
    // 2 units has k = 3 and is split in threes; G = 5 with 5 units has k = 1 and follows the beat
    // groups.
    if (IsPowerOfTwo(G) || (k > 1 && IsPowerOfTwo(k))) {
      h = BinaryPieceLength(S, E, G, G);
    } else if (G % 3 == 0) {
      h = TernaryPieceLength(S, E, G);
    } else {
      int32_t groupStart = 0, groupLength = 0;
      BeatGroupAt(Grouping.Pattern, Grouping.PatternLength, S * u / G, groupStart, groupLength);
      // The end of the current beat group in grid steps, which limits the piece. With G = 5, u = 5
      // and groups 3+2, step 0 gets m = 3 and a ternary length, step 3 gets m = 5 and a binary
      // one.
      int32_t m = k * (groupStart + groupLength);
      // A pattern that does not cover the bar limits nothing.
      if (m <= S) m = G;
      h = (k * groupLength) % 3 == 0 && groupLength > 0 ? TernaryPieceLength(S, E, m) : BinaryPieceLength(S, E, m, G);
    }
    // At least one step guarantees that the loop ends, and the upper bound keeps the piece from
    // running past E.
    h = std::clamp(h, 1, E - S + 1);
    // The piece lasts h notes of value 1/v. With ValueDen 4 and k = 4, v is 16, so h = 3 means
    // three sixteenths.
    int32_t v = Grouping.ValueDen * HighestPowerOfTwo(k), reduced = h;
    HalveWhileEven(reduced, v);
    const bool dotted = reduced == 3;
    // Three notes of 1/v equal one dotted note of twice that value: 3/16 is a dotted eighth, so v
    // goes from 16 to 8.
    if (dotted) v /= 2;

    auto n = NewNoteRec();
    // Position, length and grid are kept in 8 bits each, so G must not exceed 255 or the stored
    // position would wrap.
    n->StartNum = static_cast<uint8_t>(S);
    n->LenNum = static_cast<uint8_t>(h);
    n->Den = static_cast<uint8_t>(G);
    // 0 stands for lengths above a whole note, such as reduced = 2 with v = 1. The test on dotted
    // keeps a dotted whole note out of this: 3/2 has become v = 1 with a dot and stays 1.
    n->NoteValue = static_cast<uint8_t>((v == 1 && reduced > 1 && !dotted) ? 0 : std::clamp(v, 0, 255));
    SetNoteDotted(*n, dotted);
    n->Pitch = Tone.Pitch;
    n->Spelling = Tone.Spelling;
    n->Velocity = Tone.Velocity;
    SetNoteStaff(*n, Tone.Staff);
    SetNoteVoice(*n, Tone.Voice);
    SetNoteTabString(*n, kNoTabString);
    // From here the bar's list holds the piece through a raw pointer; the smart pointer must let
    // go or it would delete a linked note.
    TNoteRec* piece = n.release();
    LinkPiece(Bar, piece, Cursor);
    if (!first) first = piece;
    S += h;
  }
  return first;
}

// Writes the part of a tone that lies in one bar, steps S to E inclusive of a grid of G. Off-beat
// ends are split on the fine grid and whole units on the unit grid, then tied neighbours are
// merged where one note can stand for both.
void Museq_B::BuildNotePieces(barheadtyp* Bar, int32_t S, int32_t E, int32_t G, const TTonePieceSpec& Tone,
                              TPieceCursor& Cursor) {
  G = FitGridCount(G);
  int32_t units = 1, valueDen = 4;
  const uint8_t* pattern = nullptr;
  std::vector<uint8_t> buffer;
  BeamGroupPattern(Bar, G, units, valueDen, pattern, buffer);
  // The pattern points either at the bar's own beat groups or into buffer, and only the latter
  // knows its size. The grouping keeps that pointer, so buffer must stay alive and unchanged until
  // the last use below.
  const int32_t patternLength =
      pattern == Bar->BeatGroups.data() ? kBeatSlots : static_cast<int32_t>(buffer.size());
  const TPieceGrouping grouping{std::max(units, 1), valueDen, pattern, patternLength};
  const int32_t num = Bar->Numerator;
  // A grid coarser than the numerator is refined to it. For G = 2 in a bar of 6, step 1 becomes
  // steps 3 to 5: E is inclusive, so its exclusive end is scaled and one step taken off again.
  if (G < num && num % G == 0) {
    S = S * (num / G);
    E = (E + 1) * (num / G) - 1;
    G = num;
  }
  const int32_t u = grouping.Units;
  const int32_t k = G / u;
  // Also catches k = 0, when the grid has fewer steps than units, before the divisions by k below.
  if (k <= 1 || IsPowerOfTwo(G)) {
    MakeNotePiece(Bar, S, E, G, grouping, Tone, Cursor);
    return;
  }
  // Whole units in the middle, the parts of units before and after them on
  // the fine grid.
  const int32_t A = (S + k - 1) / k * k;
  // A is S rounded up to a unit, B the exclusive end rounded down. With G = 12, u = 4, S = 2 and E
  // = 10, k is 3, A = 3 and B = 9: step 2 is built on 12, units 1 to 2 on 4, steps 9 to 10 on 12.
  const int32_t B = (E + 1) / k * k;
  TNoteRec* first = nullptr;
  auto make = [&](int32_t s, int32_t e, int32_t g) {
    TNoteRec* f = MakeNotePiece(Bar, s, e, g, grouping, Tone, Cursor);
    if (!first) first = f;
  };
  if (S < A) make(S, std::min(E, A - 1), G);
  // False when the tone ends inside the unit it starts in. With k = 3 and S = E = 1, A is 3 and B
  // is 0; without this test steps 0 to 1 would be built on top of step 1.
  if (A - 1 < E) {
    if (A < B) make(A / k, B / k - 1, u);
    if (B <= E) make(B, E, G);
  }
  // After a merge p stays where it is, so the longer piece can take in the next one too. Only
  // pieces that are neighbours in both the slot and the tie chain are tried.
  for (TNoteRec* p = first; p && p->TieNext && p->Next == p->TieNext;)
    if (!MergeTiedPieces(p, u, grouping.Pattern, grouping.PatternLength, Cursor.Last)) p = p->TieNext;
}

// Spreads a tone over its bars with one shared cursor, which is what ties the pieces across bar
// lines. BarLinesCrossed bars must already follow FirstBar, since Next is followed unchecked; the
// callers see to that beforehand.
void Museq_B::BuildTonePieces(const TTonePieceSpec& Tone, int32_t StartOffset, int32_t EndOffset,
                              const TGridPosition& Start, const TGridPosition& End, int32_t BarLinesCrossed,
                              barheadtyp* FirstBar) {
  TPieceCursor cursor;
  barheadtyp* bar = FirstBar;
  const int32_t sc = std::max<int32_t>(Start.Count, 1);
  const int32_t ss = std::min<int32_t>(Start.Step, sc - 1);
  if (BarLinesCrossed <= 0) {
    // Within one bar the end step is read on the start's grid, End.Count being ignored, and is
    // held at or after the start step so that at least one piece results.
    BuildNotePieces(bar, ss, std::clamp<int32_t>(End.Step, ss, sc - 1), sc, Tone, cursor);
  } else {
    BuildNotePieces(bar, ss, sc - 1, sc, Tone, cursor);
    for (int32_t i = 1; i < BarLinesCrossed; ++i) {
      bar = bar->Next;
      BuildNotePieces(bar, 0, bar->Numerator - 1, bar->Numerator, Tone, cursor);
    }
    bar = bar->Next;
    const int32_t ec = std::max<int32_t>(End.Count, 1);
    BuildNotePieces(bar, 0, std::min<int32_t>(End.Step, ec - 1), ec, Tone, cursor);
  }
  if (!cursor.First) return;
  // Only the outer ends of the tone carry offsets; the inner pieces meet on the grid.
  cursor.First->StartOffset = StartOffset;
  cursor.Last->EndOffset = EndOffset;
}

// Makes sure of all the bars first and builds only then, so a failure has no pieces to remove,
// just appended bars.
bool Museq_B::BuildTiedNotes(uint8_t Pitch, uint8_t Spelling, uint8_t Velocity, int32_t StartOffset,
                             int32_t EndOffset, const TGridPosition& Start, const TGridPosition& End,
                             int32_t BarLinesCrossed, int32_t Staff, int32_t Voice, barheadtyp* FirstBar) {
  TEditGuard edit(*this);
  if (!FirstBar) return false;
  TAppendRollback rollback(*this);
  barheadtyp* bar = FirstBar;
  for (int32_t i = 0; i < BarLinesCrossed; ++i) {
    if (!bar->Next) {
      barheadtyp* tail = bar;
      // Up to five bars are added at a time, and one is enough to go on. Crossing 7 bar lines from
      // the last bar adds five, then five more on reaching the fifth, if the song can grow that
      // far. Bars beyond the tone stay.
      int32_t added = 0;
      while (added < 5 && NextBarExtend(tail)) ++added;
      if (added == 0) {
        rollback.Undo();
        return false;
      }
    }
    bar = bar->Next;
  }
  BuildTonePieces({Pitch, Spelling, Velocity, Staff, Voice}, StartOffset, EndOffset, Start, End, BarLinesCrossed,
                  FirstBar);
  return true;
}

// The same pieces as BuildTiedNotes, but without an edit guard and without growing the song: if
// too few bars follow, it returns false before anything is built.
bool Museq_B::BuildTiedNotesForDisplay(uint8_t Pitch, uint8_t Spelling, uint8_t Velocity, int32_t StartOffset,
                                       int32_t EndOffset, const TGridPosition& Start, const TGridPosition& End,
                                       int32_t BarLinesCrossed, int32_t Staff, int32_t Voice, barheadtyp* FirstBar) {
  if (!FirstBar || !BarsFollow(FirstBar, std::max(BarLinesCrossed, 0))) return false;
  BuildTonePieces({Pitch, Spelling, Velocity, Staff, Voice}, StartOffset, EndOffset, Start, End, BarLinesCrossed,
                  FirstBar);
  return true;
}

// ---- Insertion ------------------------------------------------------------------

TNoteRec* Museq_B::InsertNote(barheadtyp* Bar, int32_t Part, uint8_t Pitch, uint8_t Spelling, uint8_t Velocity,
                              int32_t GridCount, int32_t StartTick, int32_t NominalLength, int32_t ActualLength,
                              barheadtyp*& StartBar) {
  TEditGuard edit(*this);
  // Stays null on every failing path, so callers can take it as set only together with a returned
  // note.
  StartBar = nullptr;
  if (!Bar) return nullptr;
  TAppendRollback rollback(*this);
  auto fail = [&]() -> TNoteRec* {
    rollback.Undo();
    return nullptr;
  };
  const int32_t grid = FitGridCount(GridCount >= 1 && GridCount <= 255 ? GridCount : BarSubdivisionCount(Bar));
  auto gridIn = [&](const barheadtyp* b) { return FitGridCount(RescaleFractionForBar(b, grid, Bar)); };

  // The start: first the bar holding it, then its step there.
  TBarStep sb{Bar};
  // A start exactly on the closing bar line belongs to the next bar, hence >= here, while the end
  // below uses >.
  while (sb.Local(StartTick) >= BarLengthTicks(sb.Bar))
    if (!sb.Next(*this)) return fail();
  while (sb.Local(StartTick) < 0 && sb.Bar->Prev && sb.Local(StartTick) < -BarLengthTicks(sb.Bar->Prev)) sb.Prev();
  int32_t sGrid = gridIn(sb.Bar);
  // May be negative or equal to sGrid. With 400-tick bars and a grid of 4, tick -10 rounds to step
  // 0 and stays in this bar with an offset of -10, while tick -120 rounds to -1 and becomes step 3
  // of the previous bar.
  int64_t sIndex = RoundedQuotient(sb.Local(StartTick) * sGrid, BarLengthTicks(sb.Bar));
  if (sIndex < 0) {
    if (sb.Bar->Prev) {
      sb.Prev();
      sGrid = gridIn(sb.Bar);
      sIndex += sGrid;
    } else {
      sIndex = 0;  // before the first bar: the whole distance is the start offset
    }
  } else if (sIndex >= sGrid) {
    // The start rounded up onto the bar line: tick 390 of 400 on a grid of 4 gives step 4, which
    // is step 0 of the next bar, sounding 10 ticks early.
    if (!sb.Next(*this)) return fail();
    sGrid = gridIn(sb.Bar);
    sIndex = 0;
  }
  sIndex = std::clamp<int64_t>(sIndex, 0, sGrid - 1);

  // The notated end, walked from Bar; its last step.
  const int64_t endTick = static_cast<int64_t>(StartTick) + NominalLength;
  TBarStep eb{Bar};
  // An end exactly on the bar line stays in the bar it closes; otherwise a tone filling its bar
  // would reach into the next one and might append it.
  while (eb.Local(endTick) > BarLengthTicks(eb.Bar))
    if (!eb.Next(*this)) return fail();
  while (eb.Local(endTick) < 0 && eb.Bar->Prev) eb.Prev();
  int32_t eGrid = gridIn(eb.Bar);
  // Subtracting one turns the rounded, exclusive end into the last step covered. An end rounding
  // to step 0 gives -1, so the tone closes with the last step of the previous bar.
  int64_t eLast = RoundedQuotient(eb.Local(endTick) * eGrid, BarLengthTicks(eb.Bar)) - 1;
  if (eLast < 0) {
    if (eb.Bar->Prev) {
      eb.Prev();
      eGrid = gridIn(eb.Bar);
      eLast = eGrid - 1;
    } else {
      eLast = 0;
    }
  }
  eLast = std::clamp<int64_t>(eLast, 0, eGrid - 1);
  // A tone too short for one step still gets the start step.
  if (eb.Delta < sb.Delta || (eb.Delta == sb.Delta && eLast < sIndex)) {
    // The whole position is copied, offset included, so that endTick is measured from the start's
    // bar when the end offset is worked out.
    eb = sb;
    eGrid = sGrid;
    eLast = sIndex;
  }

  const TGridPosition start{static_cast<uint8_t>(sIndex), static_cast<uint8_t>(sGrid)};
  const TGridPosition end{static_cast<uint8_t>(eLast), static_cast<uint8_t>(eGrid)};
  // Built with zero offsets, because these can be measured only against the pieces' final
  // positions.
  BuildTonePieces({Pitch, Spelling, Velocity, 0, 0}, 0, 0, start, end, eb.Delta - sb.Delta, sb.Bar);

  // Offsets from the pieces as built, so that the tone sounds exactly from
  // StartTick for ActualLength ticks.
  TNoteRec* first = sb.Bar->OwnSlot.FirstNote;
  TNoteRec* last = LastTiePieceOf(first);
  first->StartOffset = SaturateInt32(sb.Local(StartTick) - NoteStartTicks(sb.Bar, *first));
  // Two corrections in one: the distance from the notated end to the requested nominal end, plus
  // the difference between actual and nominal length. A tone notated exactly with nominal 100 and
  // actual 80 gets -20.
  last->EndOffset = SaturateInt32(eb.Local(endTick) - NoteEndTicks(eb.Bar, *last) +
                                  (static_cast<int64_t>(ActualLength) - NominalLength));
  const int64_t sounding = eb.Offset + static_cast<int64_t>(NoteEndTicks(eb.Bar, *last)) + last->EndOffset -
                           (sb.Offset + static_cast<int64_t>(NoteStartTicks(sb.Bar, *first)) + first->StartOffset);
  // Brings the tone to a length of exactly one tick: if sounding is -4, the end moves by 5.
  if (sounding <= 0) last->EndOffset = SaturateInt32(last->EndOffset + 1 - sounding);

  StartBar = sb.Bar;
  // A negative Part leaves the pieces in the scratch slots of their bars.
  if (Part >= 0) MergeNoteLists(-1, Part, sb.Bar);
  return first;
}

// ---- Copies -------------------------------------------------------------------------

int32_t Museq_B::ToneLengthTicks(barheadtyp* Bar, TNoteRec* First, int32_t& Nominal) const {
  barheadtyp* bar = Bar;
  TNoteRec* p = First;
  int64_t barOffset = 0;
  for (;;) {
    barheadtyp* before = bar;
    // On false, bar and p still stand at the last piece, whose end is used below.
    if (!NextTiePiece(bar, p)) break;
    if (bar != before) barOffset += BarLengthTicks(before);
  }
  // Ends are measured from the last piece's bar and starts from the first one's, so barOffset
  // joins them: with 400-tick bars, from 300 to 100 in the next bar is 400 + 100 - 300 = 200.
  // Nominal uses the grid positions, the return value the sounding ones.
  Nominal = static_cast<int32_t>(barOffset + NoteEndTicks(bar, *p) - NoteStartTicks(Bar, *First));
  return static_cast<int32_t>(barOffset + NoteSoundEndTicks(bar, *p) - NoteSoundStartTicks(Bar, *First));
}

// Running out of bars in either chain before Count counts as a match; only a pair of bars that
// differ gives false.
bool Museq_B::MetersMatch(const barheadtyp* A, const barheadtyp* B, int32_t Count) const {
  for (int32_t i = 0; i < Count && A && B; ++i, A = A->Next, B = B->Next)
    if (!SameMeter(A, B)) return false;
  return true;
}

// Copies the tone piece by piece, keeping its notation. This works only if Tick is the notated
// start of the first piece and each target bar has its source bar's meter; otherwise null tells
// CopyNoteShifted to notate the tone anew.
TNoteRec* Museq_B::CopyNoteAligned(barheadtyp* Bar, TNoteRec* First, int32_t TargetPart, barheadtyp* TargetBar,
                                   int32_t Tick) {
  if (Tick != NoteStartTicks(Bar, *First) || !SameMeter(Bar, TargetBar)) return nullptr;
  // The target bars of every piece, in the same meters as the source's.
  std::vector<std::pair<TNoteRec*, barheadtyp*>> pieces;
  barheadtyp* sb = Bar;
  barheadtyp* tb = TargetBar;
  TNoteRec* p = First;
  for (;;) {
    // All target bars are found before the first copy is made, so a mismatch in a later bar leaves
    // no half-built tone behind.
    pieces.emplace_back(p, tb);
    barheadtyp* before = sb;
    if (!NextTiePiece(sb, p)) break;
    if (sb != before) {
      if (!NextBarExtend(tb) || !SameMeter(sb, tb)) return nullptr;
    }
  }
  const int32_t delta = Tick - NoteSoundStartTicks(Bar, *First);
  TPieceCursor cursor;
  for (auto& [source, bar] : pieces) {
    auto copy = NewNoteRec();
    CopyNoteRec(*source, *copy);
    // The copy must not lead into the source's lists; its own links are set below.
    copy->Next = copy->TiePrev = copy->TieNext = nullptr;
    SetNoteSelected(*copy, false);
    SetNoteMarked(*copy, false);
    TNoteRec* c = copy.release();
    // Appended after the copies already in this bar.
    if (cursor.Last && cursor.LastBar == bar) {
      c->Next = cursor.Last->Next;
      cursor.Last->Next = c;
    } else {
      // Unlike LinkPiece, the first copy in a bar goes to the end of the slot.
      TNoteRec** link = &bar->OwnSlot.FirstNote;
      while (*link) link = &(*link)->Next;
      *link = c;
    }
    c->TiePrev = cursor.Last;
    if (cursor.Last) cursor.Last->TieNext = c;
    if (!cursor.First) cursor.First = c;
    cursor.Last = c;
    cursor.LastBar = bar;
  }
  // Both ends move by the same amount, so the sounding length is kept. A source notated at 100 and
  // sounding at 105 has delta -5 for Tick 100, and its copy starts sounding at 100.
  cursor.First->StartOffset += delta;
  cursor.Last->EndOffset += delta;
  MergeNoteLists(-1, TargetPart, TargetBar);
  return cursor.First;
}

// Places a copy of the tone Shift ticks from its sounding start. With Align it first tries to keep
// the notation through CopyNoteAligned; failing that, or without Align, InsertNote splits the tone
// afresh.
TNoteRec* Museq_B::CopyNoteShifted(barheadtyp* Bar, int32_t SourcePart, int32_t TargetPart, TNoteRec* First,
                                   int32_t Shift, int32_t GridCount, bool Align, barheadtyp*& NewBar) {
  TEditGuard edit(*this);
  NewBar = nullptr;
  if (!Bar || !First) return nullptr;
  TAppendRollback rollback(*this);
  int32_t nominal = 0;
  const int32_t actual = ToneLengthTicks(Bar, First, nominal);
  // Without alignment the notated length follows the sounding one, so InsertNote adds no
  // difference between the two to the end offset.
  if (!Align) nominal = actual;

  barheadtyp* tb = Bar;
  int64_t t = static_cast<int64_t>(NoteSoundStartTicks(Bar, *First)) + Shift;
  // Stops at the first bar even if t is still negative; InsertNote then notates the tone at step 0
  // and puts the distance into its start offset.
  while (t < 0 && tb->Prev) {
    tb = tb->Prev;
    t += BarLengthTicks(tb);
  }
  while (t >= BarLengthTicks(tb)) {
    const int32_t length = BarLengthTicks(tb);
    if (!NextBarExtend(tb)) {
      rollback.Undo();
      return nullptr;
    }
    t -= length;
  }
  const int32_t tick = static_cast<int32_t>(t);

  if (Align) {
    if (TNoteRec* copy = CopyNoteAligned(Bar, First, TargetPart, tb, tick)) {
      NewBar = tb;
      return copy;
    }
  }
  const int32_t grid = GridCount >= 1 && GridCount <= 255 ? GridCount : BarSubdivisionCount(Bar);
  TNoteRec* copy = InsertNote(tb, TargetPart, First->Pitch, First->Spelling, First->Velocity,
                              FitGridCount(RescaleFractionForBar(tb, grid, Bar)), tick, nominal, actual, NewBar);
  // InsertNote takes back only bars it appended itself; those added by the walk above are dropped
  // here.
  if (!copy) {
    rollback.Undo();
    return nullptr;
  }
  // InsertNote receives only pitch, spelling and velocity, so the other properties are carried
  // over to the new chain here.
  SetTieChainPassage(copy, First->PassageId);
  if (Parts && Parts->PartKindOf(SourcePart) == kPartAudio) SetTieChainRegionFrom(copy, First->RegionId);
  // The new chain may have more or fewer pieces than the source, so they are paired from the front
  // and the loop stops with the shorter one.
  for (TNoteRec *s = First, *c = copy; s && c; s = s->TieNext, c = c->TieNext) CopyNoteArticulations(*c, *s);
  return copy;
}

}  // namespace quor
