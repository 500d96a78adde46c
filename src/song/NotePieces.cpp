/*
 * Cuts spans of a bar's grid into lengths that one note value can write, and merges, moves and
 * compares the note records placed on such grids. Starts and lengths are fractions over a record's
 * one-byte Den, so comparisons cross-multiply in 64 bits, and a merge whose result would not fit a
 * byte is refused. The routines that work on whole part slots walk the bars from FirstBar and stop
 * at the first one whose slot has no notes.
 */
#include "song/NotePieces.h"

#include <algorithm>
#include <array>

#include "song/BarStructure.h"
#include "song/NoteFlags.h"

namespace quor {

namespace {

// Doubles once per binary digit and halves at the end: 5 takes three rounds and gives 8 / 2 = 4,
// while 0 takes none and gives 1 / 2 = 0.
constexpr uint8_t ComputeHighestPowerOfTwo(int32_t b) {
  int32_t counter = 1;
  for (int32_t v = b; v > 0; v /= 2) counter *= 2;
  return static_cast<uint8_t>(counter / 2);
}

constexpr std::array<uint8_t, 256> MakePowerTable() {
  std::array<uint8_t, 256> t{};
  for (int32_t b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = ComputeHighestPowerOfTwo(b);
  return t;
}

constexpr std::array<uint8_t, 256> kPowerTable = MakePowerTable();

// Two zeros are refused, since halving them would keep HalveWhileEven running for ever.
bool AllEven(int32_t a, int32_t b) { return (a | b) != 0 && a % 2 == 0 && b % 2 == 0; }

// x / y compared with 1 / z, exactly.
bool FractionIsOneOver(int64_t num, int64_t den, int64_t z) { return num * z == den; }

}  // namespace

int32_t HighestPowerOfTwo(int32_t b) { return kPowerTable[static_cast<size_t>(b & 0xFF)]; }

bool IsPowerOfTwo(int32_t b) { return b >= 0 && b <= 255 && kPowerTable[static_cast<size_t>(b)] == b; }

void HalveWhileEven(int32_t& a, int32_t& b) {
  while (AllEven(a, b)) {
    a /= 2;
    b /= 2;
  }
}

void HalveWhileEven3(int32_t& a, int32_t& b, int32_t& c) {
  while ((a | b | c) != 0 && a % 2 == 0 && b % 2 == 0 && c % 2 == 0) {
    a /= 2;
    b /= 2;
    c /= 2;
  }
}

int32_t BinaryPieceLength(int32_t s, int32_t e, int32_t m, int32_t g) {
  if (e < s || m <= s || g <= 0) return 1;
  int32_t len = std::min(e - s + 1, m - s);
  int32_t rs = s, rg = g, rl = len;
  // Dropping common factors of two finds the coarsest grid that still holds the span: steps 4..7
  // of 16 become one step of 4, with f = 4, and the result is 4.
  HalveWhileEven3(rs, rg, rl);
  const int32_t f = g / rg;
  if (rl == 1) return f;
  if ((rl == 2 || rl == 3) && (rs + rl - 1) % 4 >= 2) return rl * f;
  const int32_t re = e / f;
  // The length now starts from the distance to the limit, not the span's end, so that the piece
  // ends on a strong boundary. Steps 1..5 of 8 with limit 8 start at 7, drop to 3 and give a piece
  // over steps 1..3.
  len = std::min(rg - rs, m / f - rs);
  while (len > 0) {
    const int32_t h = HighestPowerOfTwo(len);
    // h is 0 for a multiple of 256, since HighestPowerOfTwo reads only a byte; without this exit
    // the loop would subtract 0 for ever.
    if (h == len || h == 0) break;
    if (len < 4 && (rs + len - 1) % 4 >= 2) break;
    len -= h;
  }
  while (len > 1 && rs + len > re + 1) len /= 2;
  return std::max(len, 1) * f;
}

int32_t TernaryPieceLength(int32_t s, int32_t e, int32_t m) {
  if (e < s || m <= s) return 1;
  int32_t n = m - s;
  if (n % 3 != 0) {
    // The remainder leads to the next group of three counted back from the limit: s = 1 and m = 6
    // leave 5, so 2 steps are taken, or fewer if the span ends earlier.
    n %= 3;
    while (n > 1 && s + n > e + 1) --n;
  } else {
    while (n > 1 && (s + n > e + 1 || n > 3)) n -= n > 3 ? (n % 3 != 0 ? n % 3 : 3) : 1;
  }
  return std::max(n, 1);
}

void BeatGroupAt(const uint8_t* pattern, int32_t length, int32_t position, int32_t& groupStart,
                 int32_t& groupLength) {
  groupStart = 0;
  groupLength = 0;
  int32_t sum = 0;
  const int32_t n = std::min(length, kBeatSlots);
  for (int32_t i = 0; i < n; ++i) {
    groupStart = sum;
    groupLength = pattern[i];
    sum += pattern[i];
    // With groups of 3 and 2, position 3 is not below the first sum of 3, so it falls in the
    // second group: start 3, size 2.
    if (sum > position) return;
  }
}

bool FindGridStep(int32_t a, int32_t b, int32_t n, int32_t& k, bool& equal) {
  if (b <= 0 || n <= 0) return false;
  // The smallest k with k * b >= a * n.
  const int64_t target = static_cast<int64_t>(a) * n;
  // Rounds up: 1/3 on 8 steps has target 8 and gives step 3, not equal because 9 is not 8. For 7/8
  // on 4 steps the result would be 4, past the last step, so none is found.
  int64_t c = target <= 0 ? 0 : (target + b - 1) / b;
  if (c > n - 1) return false;
  k = static_cast<int32_t>(c);
  equal = c * b == target;
  return true;
}

bool MergeTiedPieces(TNoteRec* p, int32_t a, const uint8_t* pattern, int32_t patternLength, TNoteRec*& last) {
  TNoteRec* q = p ? p->TieNext : nullptr;
  if (!q || p->Next != q || a <= 0 || p->Den == 0 || q->Den == 0) return false;
  int32_t groupStart = 0, groupLength = 0;
  BeatGroupAt(pattern, patternLength, p->StartNum * a / p->Den, groupStart, groupLength);
  const int64_t qPos = static_cast<int64_t>(q->StartNum) * a;  // q's start in units, times q->Den
  if (qPos < static_cast<int64_t>(groupStart) * q->Den ||
      qPos >= static_cast<int64_t>(groupStart + groupLength) * q->Den)
    return false;
  if (FractionIsOneOver(p->LenNum, p->Den, a) && FractionIsOneOver(q->LenNum, q->Den, 2 * a)) {
    // Tested before any field changes, so a refused merge leaves both notes as they were.
    if (2 * p->Den > 255) return false;
    p->Den = static_cast<uint8_t>(2 * p->Den);
    p->StartNum = static_cast<uint8_t>(2 * p->StartNum);
    p->LenNum = 3;
  } else if (FractionIsOneOver(q->LenNum, q->Den, a) && FractionIsOneOver(p->LenNum, p->Den, 2 * a)) {
    if (3 * p->LenNum > 255) return false;
    p->LenNum = static_cast<uint8_t>(3 * p->LenNum);
    // The dot belongs to the longer value, which is q's here: with a = 4, 1/8 and 1/4 become 3/8
    // with the NoteValue of the 1/4 piece.
    p->NoteValue = q->NoteValue;
  } else {
    return false;
  }
  SetNoteDotted(*p, true);
  p->Next = q->Next;
  p->TieNext = q->TieNext;
  // The tie behind q and the caller's last must let go of q before it is freed below.
  if (q->TieNext) q->TieNext->TiePrev = p;
  if (last == q) last = p;
  DisposeNoteRec(q);
  return true;
}

int32_t FitGridCount(int32_t count) {
  while (count > 255) count /= 2;
  return std::max(count, 1);
}

bool SameMeter(const barheadtyp* a, const barheadtyp* b) {
  // Compares the written meter, not the duration: 2/4 and 4/8 differ.
  return a->Numerator == b->Numerator && a->Denominator == b->Denominator;
}

namespace {
// Whether a starts before b, exactly.
bool StartsBefore(const TNoteRec& a, const TNoteRec& b) {
  const int64_t da = std::max<int32_t>(a.Den, 1), db = std::max<int32_t>(b.Den, 1);
  return static_cast<int64_t>(a.StartNum) * db < static_cast<int64_t>(b.StartNum) * da;
}
}  // namespace

void MergeNoteLists(int32_t SourcePart, int32_t TargetPart, barheadtyp* FirstBar) {
  for (barheadtyp* bar = FirstBar; bar; bar = bar->Next) {
    TPartBarSlot* source = PartSlot(bar, SourcePart, false);
    if (!source || !source->FirstNote) break;
    TNoteRec* list = source->FirstNote;
    source->FirstNote = nullptr;  // before the target slot may grow the array
    TPartBarSlot* target = PartSlot(bar, TargetPart, true);
    // A source list in start order is merged in one pass: each note's place
    // lies at or after the place of the one before it.
    TNoteRec** link = &target->FirstNote;
    const TNoteRec* previous = nullptr;
    while (list) {
      TNoteRec* n = list;
      list = list->Next;
      // link only moves forward, so a source note out of order has to search again from the head.
      if (previous && StartsBefore(*n, *previous)) link = &target->FirstNote;
      while (*link && StartsBefore(**link, *n)) link = &(*link)->Next;
      n->Next = *link;
      *link = n;
      previous = n;
    }
  }
}

void ClearNoteSlot(int32_t Part, barheadtyp* FirstBar) {
  for (barheadtyp* bar = FirstBar; bar; bar = bar->Next) {
    TPartBarSlot* slot = PartSlot(bar, Part, false);
    if (!slot || !slot->FirstNote) break;
    // The notes must still be reachable from elsewhere, or they are lost here.
    slot->FirstNote = nullptr;
  }
}

bool NoteStartsAfterEnd(const TNoteRec& a, const TNoteRec& b) {
  // A Den of 0 counts as 1. A note at 1/4 lasting 1/4 against b at 4/8 compares 16 >= 16, so a
  // note that starts exactly at the end counts as after it.
  const int64_t da = std::max<int32_t>(a.Den, 1), db = std::max<int32_t>(b.Den, 1);
  return static_cast<int64_t>(b.StartNum) * da >= static_cast<int64_t>(a.StartNum + a.LenNum) * db;
}

}  // namespace quor
