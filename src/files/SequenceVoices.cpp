// Two clean-ups of how marked notes are written, neither changing how they
// sound: one voice (a note still sounding when the next note of its voice
// begins is written as ending there) and minimize rests (a note ending off
// the beat is written up to the next note in its beat, or to the beat).
// The sounding end stays through the note's end offset.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "files/Sequence_D.h"
#include "base/LangTable.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/UndoStack.h"
#include "song/VoiceMatch.h"

namespace quor {

namespace {

// Offsets these commands write stay within one and a half quarters.
constexpr int32_t kOffsetLimit = 1152;

// Staff 1 is upper. With staff 0 the pitch decides: 58 and above count as upper, 57 and below as
// lower.
bool UpperStaff(const TNoteRec& n) {
  const int staff = NoteStaff(n);
  return staff == 1 || (staff == 0 && n.Pitch > 57);
}

// Starts are fractions of the bar on grids that may differ, so they are compared by
// cross-multiplying: 1/4 and 2/8 match because 1 * 8 == 2 * 4, with no rounding.
bool SameStart(const TNoteRec& a, const TNoteRec& b) { return a.StartNum * b.Den == b.StartNum * a.Den; }

// Compares by identity, not by content. Callers use it to tell whether a tied piece lies in this
// bar or in another one.
bool InList(TNoteRec* list, const TNoteRec* n) {
  for (TNoteRec* m : ListOf(list))
    if (m == n) return true;
  return false;
}

// LenNum / Den is a share of the whole bar: 3/16 of a bar of 3072 ticks gives 576.
int32_t PieceTicks(const barheadtyp* bar, const TNoteRec& n) {
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(BarLengthTicks(bar)) * n.LenNum / n.Den));
}

// What the rebuilt pieces keep of the note they replace.
void TakeOver(TNoteRec* pieces, const TNoteRec& old) {
  for (TNoteRec* p : ListOf(pieces)) {
    p->PassageId = old.PassageId;
    p->ArticFlags = old.ArticFlags;
    p->TabFlags = old.TabFlags;
    p->TremoloFlags = old.TremoloFlags;
    SetNoteSelected(*p, NoteSelected(old));
  }
}

}  // namespace

// Decides whether two notes compete for the same written line. Matching voices are required first;
// a grand staff also needs both notes on the same staff, and a drum display needs both pitches on
// one line. Without a part record, or without a drum block for the part's set, the voices alone
// (and the staff check) settle it.
bool Museq_D::VoiceNeighbours(int32_t Part, const TNoteRec& A, const TNoteRec& B) const {
  if (!VoicesCompatible(A, B)) return false;
  const TSinglePartData* part = Parts ? Parts->FindPart(Part) : nullptr;
  if (!part) return true;
  if (part->StaffKind == kStaffGrand && UpperStaff(A) != UpperStaff(B)) return false;
  if (part->DrumDisplay != 0 && DrumInfo)
    if (const TDrumInformation::TBlock* block = DrumInfo->Item(part->DrumSet))
      return quor::DrumNotesShareLine(*block, A.Pitch, B.Pitch);
  return true;
}

TNoteRec* Museq_D::NextNoteInVoice(int32_t Part, TNoteRec* List, TNoteRec* N) const {
  // A note that begins its tone looks only forward. Chord partners at the same start and continued
  // pieces of other tones are passed over.
  if (!N->TiePrev) {
    for (TNoteRec* m = N->Next; m; m = m->Next)
      if (!SameStart(*m, *N) && !m->TiePrev && VoiceNeighbours(Part, *m, *N)) return m;
    return nullptr;
  }
  // For a continued piece, a fresh note beginning at the same moment counts as the follower, and
  // it may stand before N in the list. So the last neighbour ahead of N is looked at first.
  TNoteRec* earlier = nullptr;
  for (TNoteRec* m = List; m && m != N; m = m->Next)
    if (VoiceNeighbours(Part, *m, *N) && !(m->TiePrev && SameStart(*m, *N))) earlier = m;
  if (earlier && SameStart(*earlier, *N) && !earlier->TiePrev) return earlier;
  // Unlike the search above, a continued piece at a later start ends this one with no follower
  // instead of being skipped.
  for (TNoteRec* m = N->Next; m; m = m->Next)
    if ((!SameStart(*m, *N) || !m->TiePrev) && VoiceNeighbours(Part, *m, *N)) return m->TiePrev ? nullptr : m;
  return nullptr;
}

// ---- One voice ----------------------------------------------------------------------

bool Museq_D::ShortenToFollower(int32_t Part, barheadtyp* Bar, TNoteRec* N, const TNoteRec* F) {
  const double barLength = BarLengthTicks(Bar);
  TNoteRec* pred = N->TiePrev;
  if (F->StartNum == 0) {
    // Only a tone's piece at the bar's start can make way, and only when
    // the piece before it is not shorter.
    if (!pred) return false;
    // The earlier piece is either in this bar's list or, failing that, taken to be in the bar
    // before.
    barheadtyp* predBar = InList(PartFirstNote(Bar, Part), pred) ? Bar : Bar->Prev;
    if (!predBar || PieceTicks(Bar, *N) > PieceTicks(predBar, *pred)) return false;
  }
  // Both notes go onto the finer grid, and end is the last step N still covers. For N from 0/4
  // with length 2/4 and F at 3/8: den 8, start 0, end 2, so N is written as 3/8.
  const int32_t den = std::max(N->Den, F->Den);
  const int32_t start = static_cast<int32_t>(static_cast<double>(N->StartNum) * den / N->Den + 0.001);
  const int32_t end = static_cast<int32_t>(static_cast<double>(F->StartNum) * den / F->Den + 0.001) - 1;
  // F begins on N's own first step, so nothing of N remains. That is possible only when an earlier
  // piece can carry the sounding end.
  const bool empty = end == start - 1 && pred;
  if (!(end >= start || empty)) return false;
  // What the written length loses, the end offset gains. Cutting 2/4 to 3/8 in a bar of 3072 ticks
  // adds 384; a piece given up entirely adds its full length to the earlier piece's offset.
  const int64_t offset =
      empty ? N->EndOffset + PieceTicks(Bar, *N)
            : N->EndOffset + static_cast<int64_t>(std::nearbyint(
                                 barLength * (static_cast<double>(N->LenNum) / N->Den -
                                              static_cast<double>(end - start + 1) / den)));
  // Checked before anything is altered, so a refusal leaves the note as it was.
  if (offset < -kOffsetLimit || offset > kOffsetLimit) return false;
  if (empty) {
    pred->EndOffset = static_cast<int32_t>(offset);
    DeleteNote(Part, Bar, N);
    return true;
  }
  if (!BuildTiedNotes(N->Pitch, N->Spelling, N->Velocity, N->StartOffset, static_cast<int32_t>(offset),
                      {static_cast<uint8_t>(start), static_cast<uint8_t>(den)},
                      {static_cast<uint8_t>(end), static_cast<uint8_t>(den)}, 0, NoteStaff(*N), NoteVoice(*N), Bar))
    return false;
  // The new pieces wait in the bar's own slot until MergeNoteLists moves them to the part. N must
  // outlive TakeOver, which reads from it.
  TNoteRec* first = Bar->OwnSlot.FirstNote;
  TakeOver(first, *N);
  if (pred) {
    first->TiePrev = pred;
    pred->TieNext = first;
    N->TiePrev = nullptr;
  }
  DeleteNote(Part, Bar, N);
  MergeNoteLists(-1, Part, Bar);
  return true;
}

bool Museq_D::OneVoiceInBar(int32_t Part, barheadtyp* Bar) {
  bool changed = false;
  for (TNoteRec* n = PartFirstNote(Bar, Part); n;) {
    // Read ahead, because ShortenToFollower may delete n.
    TNoteRec* next = n->Next;
    // Only the last piece of a tone is shortened, since the tone's end lies there.
    if (NoteMarked(*n) && !n->TieNext && n->Den > 0) {
      const TNoteRec* f = NextNoteInVoice(Part, PartFirstNote(Bar, Part), n);
      // True only for a real overlap. A note over 0/4 to 1/4 is cut by a follower at 1/8 (4 < 8)
      // but not by one at 1/4 (4 < 4 fails).
      if (f && f->Den > 0 && f->StartNum * n->Den < (n->StartNum + n->LenNum) * f->Den)
        changed |= ShortenToFollower(Part, Bar, n, f);
    }
    n = next;
  }
  return changed;
}

// RunVoicePass already holds a guard when it calls this, so guards must be able to nest.
bool Museq_D::OneVoiceInBars(int32_t Part, int32_t FirstBar, int32_t LastBar) {
  TEditGuard guard(*this);
  bool changed = false;
  barheadtyp* bar = BarByIndex(FirstBar);
  for (int32_t i = FirstBar; bar && i <= LastBar; ++i, bar = bar->Next) changed |= OneVoiceInBar(Part, bar);
  return changed;
}

// ---- Minimize rests ---------------------------------------------------------------------

bool Museq_D::ExtendTone(int32_t Part, barheadtyp* Bar, TNoteRec* N, int32_t NewDen, int32_t NewEnd,
                         int32_t EndOffset, TBigSet& PassageSet) {
  // N is the tone's last piece. Its pieces in this bar are replaced together, so the longer tone
  // can be split afresh from its start.
  const int32_t num = Bar->Numerator;
  TNoteRec* list = PartFirstNote(Bar, Part);
  // The tone's earliest piece in this bar.
  TNoteRec* first = N;
  while (first->StartNum > 0 && first->TiePrev && InList(list, first->TiePrev) &&
         (first->TiePrev->Den % num == 0 || first->TiePrev->Den == first->Den))
    first = first->TiePrev;
  // One grid for the start and the new end.
  int32_t den = NewDen;
  // If the start does not fall on NewDen, the common grid is used. A start of 1/16 with a new end
  // of 2/8 gives den 16, start 1 and end 2 * 2 - 1 = 3.
  if ((first->StartNum * den) % first->Den != 0) den = std::lcm(NewDen, static_cast<int32_t>(first->Den));
  // Positions and grid are passed on as single bytes.
  if (den > 255) return false;
  const int32_t start = first->StartNum * den / first->Den;
  const int32_t end = NewEnd * (den / NewDen) - 1;
  if (end < start) return false;
  TNoteRec* pred = first->TiePrev;
  if (!BuildTiedNotes(first->Pitch, first->Spelling, first->Velocity, first->StartOffset, EndOffset,
                      {static_cast<uint8_t>(start), static_cast<uint8_t>(den)},
                      {static_cast<uint8_t>(end), static_cast<uint8_t>(den)}, 0, NoteStaff(*first),
                      NoteVoice(*first), Bar))
    return false;
  TNoteRec* pieces = Bar->OwnSlot.FirstNote;
  TakeOver(pieces, *N);
  // The pieces join the list that MinimizeRestsInBar is still walking; unmarked, they are not
  // taken up again.
  for (TNoteRec* p : ListOf(pieces)) SetNoteMarked(*p, false);
  PassageSet.Include(N->PassageId);
  if (pred) {
    pieces->TiePrev = pred;
    pred->TieNext = pieces;
    first->TiePrev = nullptr;
  }
  // The link is read before each deletion, and the walk stops at N.
  for (TNoteRec* piece = first; piece;) {
    TNoteRec* next = piece == N ? nullptr : piece->TieNext;
    DeleteNote(Part, Bar, piece);
    piece = next;
  }
  MergeNoteLists(-1, Part, Bar);
  return true;
}

bool Museq_D::MinimizeRestsInBar(int32_t Part, barheadtyp* Bar, TBigSet& PassageSet) {
  const int32_t num = Bar->Numerator;
  if (num < 1) return false;
  const double barLength = BarLengthTicks(Bar);
  const double beatLength = barLength / num;
  bool changed = false;
  for (TNoteRec* n = PartFirstNote(Bar, Part); n;) {
    TNoteRec* following = n->Next;
    const int32_t perBeat = n->Den / num;
    const int32_t end = n->StartNum + n->LenNum;
    // The test order matters: perBeat is 0 when Den is below num, and the Den % num test stops
    // such a note before end % perBeat would divide by zero. Ends already on a beat need no
    // change.
    if (!NoteMarked(*n) || n->TieNext || n->Den == 0 || n->Den % num != 0 || end % perBeat == 0 || end > n->Den) {
      n = following;
      continue;
    }
    const int32_t beat = n->StartNum / perBeat;
    const TNoteRec* next = nullptr;
    for (TNoteRec* m = n->Next; m && !next; m = m->Next)
      if (m->Den > 0 && m->StartNum * n->Den >= end * m->Den && VoiceNeighbours(Part, *m, *n) &&
          m->Den % num == 0 && m->StartNum / (m->Den / num) == beat)
        next = m;
    int32_t newDen = n->Den, newEnd = 0;
    double gap = 0;
    bool fits = true;
    if (next) {
      // A next note starting exactly at the end leaves no gap to fill.
      fits = next->StartNum * n->Den > end * next->Den;
      // Some step of the gap on this note's grid must lie on the next note's grid.
      bool aligns = false;
      // With an end of 5/16 and a next note at 3/8, to is 6, and k = 6 aligns because 6 * 8 is
      // divisible by 16. With a next note at 5/12, none of the steps 5 to 7 aligns and the note is
      // left alone.
      const int32_t to = static_cast<int32_t>(static_cast<double>(next->StartNum) * n->Den / next->Den + 0.499999);
      for (int32_t k = end; k <= to && !aligns; ++k) aligns = (k * next->Den) % n->Den == 0;
      fits = fits && aligns;
      gap = barLength * (static_cast<double>(next->StartNum) / next->Den - static_cast<double>(end) / n->Den);
      newDen = next->Den;
      newEnd = next->StartNum;
    } else {
      // In a 4/4 bar of 3072 ticks, a note over step 4 of 16 ends at 5. The beat ends at step 8,
      // so newEnd is 8 and the gap is 1536 - 960 = 576.
      const int32_t endBeat = end / perBeat;
      gap = beatLength * (endBeat + 1) - barLength * end / n->Den;
      newEnd = (endBeat + 1) * perBeat;
    }
    const int64_t d = static_cast<int64_t>(std::nearbyint(gap));
    // The written end moves later by d, so the offset moves back by d and the sounding end stays
    // put.
    const int64_t e = static_cast<int64_t>(n->EndOffset) - d;
    // A change the offsets cannot carry would change the sound: left alone.
    if (fits && d <= kOffsetLimit && e >= -kOffsetLimit && e <= kOffsetLimit)
      changed |= ExtendTone(Part, Bar, n, newDen, newEnd, static_cast<int32_t>(e), PassageSet);
    n = following;
  }
  return changed;
}

bool Museq_D::MinimizeRestsInBars(int32_t Part, int32_t FirstBar, int32_t LastBar) {
  TEditGuard guard(*this);
  TBigSet passages(64);
  bool changed = false;
  barheadtyp* bar = BarByIndex(FirstBar);
  for (int32_t i = FirstBar; bar && i <= LastBar; ++i, bar = bar->Next)
    changed |= MinimizeRestsInBar(Part, bar, passages);
  // Runs once after all bars, when the rebuilt notes are in their final places.
  if (changed) ExtendPassagesToContent(0x10, 1, 1, passages);
  return changed;
}

// ---- The commands -------------------------------------------------------------------------

bool Museq_D::RunVoicePass(int32_t Text, uint32_t& Kinds, const TPartToRowFn& PartToRow,
                           const TRowToPartFn& RowToPart, bool OneVoice) {
  TMarkStruc struc;
  Kinds = 0;
  if (!MarkRegion(nullptr, 0x30, struc, PartToRow, RowToPart, Kinds)) return false;
  // A piece given up passes its end to the bar before; a tone rebuilt keeps
  // its tie into it.
  const int32_t first = std::max(0, struc.FirstBar - 1);
  const int32_t last = std::min(struc.LastBar + 1, BarIndex(Tail));
  try {
    // The undo step has to be taken before the first edit. If it fails, the marks set by
    // MarkRegion are removed before the error travels on.
    UndoStack().PushUndo(LangText(Text), this, 0, first, last);
  } catch (...) {
    UnmarkRange(struc.MarkedParts, struc.FirstBar, struc.LastBar, 0x30);
    throw;
  }
  TEditGuard guard(*this);
  for (int32_t part = -1; struc.MarkedParts.Next(part) >= 0;) {
    if (!Parts || Parts->PartKindOf(part) != kPartMidi) continue;
    if (OneVoice)
      OneVoiceInBars(part, struc.FirstBar, struc.LastBar);
    else
      MinimizeRestsInBars(part, struc.FirstBar, struc.LastBar);
  }
  UnmarkRange(struc.MarkedParts, struc.FirstBar, struc.LastBar, 0x30);
  // True means that a region was marked and processed, not that a note changed.
  return true;
}

bool Museq_D::MakeOneVoice(uint32_t& Kinds, const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart) {
  return RunVoicePass(234, Kinds, PartToRow, RowToPart, true);
}

bool Museq_D::MinimizeRests(uint32_t& Kinds, const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart) {
  return RunVoicePass(235, Kinds, PartToRow, RowToPart, false);
}

}  // namespace quor
