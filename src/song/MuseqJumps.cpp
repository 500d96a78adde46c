// The jump list built from the score's repeat signs, endings and jump
// marks, its cleaning after bars were removed, and the play segments made
// from it or from the loop range.
#include <algorithm>

#include "song/BarMath.h"
#include "song/JumpCollection.h"
#include "song/JumpMarkers.h"
#include "song/Museq.h"
#include "base/Messages.h"
#include "base/Utilities.h"

namespace quor {

namespace {

// Walks the score as a player would, starting at bar 0, and writes each leap as a pair of source
// and target bar; the pairs are then cut into tick ranges to play. StepJumpList handles one bar
// and hands signs to the Jump methods, which replay the passage through WalkToBar and so come back
// into StepJumpList. They share the position passed by reference, the Jumps list and AfterJump,
// which BuildJumpList resets first. This cap on pairs stops scores whose signs lead round in
// circles.
constexpr int32_t kMaxJumpPairs = 200;

// Tick 0 of bar; a position past the chain end when bar is none.
TBarPos BarStart(const Museq_A& song, barheadtyp* bar) {
  TBarPos p;
  p.Bar = bar;
  p.BarIndex = bar ? song.BarIndex(bar) : song.BarIndex(nullptr);
  return p;
}

int64_t BarEnd(const barheadtyp* bar) { return bar->StartTick + BarLengthTicks(bar); }

}  // namespace

bool Museq_A::NextJumpBar(TBarPos& pos) {
  if (!pos.Bar || !pos.Bar->Next) return false;
  pos = {pos.BarIndex + 1, 0, pos.Bar->Next};
  return true;
}

// A target of -1 means that playing stops after the source bar; JumpSegments ends its loop there.
void Museq_A::AddEndJump(int32_t barIndex) { Jumps->AddJump(barIndex, -1); }

void Museq_A::BuildJumpList() {
  Jumps->ClearJumps();
  if (!Head) return;
  const int32_t last = BarIndex(LastUsedBar(false));
  AfterJump = false;
  TBarPos pos{0, 0, Head};
  while (StepJumpList(pos) && pos.BarIndex <= last) {
  }
  // A list without jumps stays empty, and JumpSegments then plays straight to EndTick. Any other
  // list must close with an end jump.
  if (Jumps->Count() > 0 && Jumps->Items(Jumps->Count() - 1).ToBar != -1) AddEndJump(pos.BarIndex);
}

// Returns false when the walk is over, which also ends the replays that called it. Otherwise pos
// has moved on to the bar played next.
bool Museq_A::StepJumpList(TBarPos& pos) {
  if (Jumps->Count() >= kMaxJumpPairs) {
    ShowLangMessage(184);
    return false;
  }
  barheadtyp* bar = pos.Bar;
  if (!bar) return false;
  const bool final = FindFinalBarline(bar) != nullptr;
  const bool fine = FindFineText(bar) != nullptr;
  const int32_t entry = pos.BarIndex;
  bool applied = true, result = false;
  if (AfterJump && FindToCodaSign(bar))
    result = JumpToCoda(pos);
  else if (TSymbolNode* node = FindRepeatEndOrEnding(bar))
    result = JumpRepeat(pos, node);
  else if (FindDaCapoText(bar))
    result = JumpDaCapo(pos);
  else if (FindDalSegnoText(bar))
    result = JumpDalSegno(pos);
  else
    applied = false;
  // Tested after the jump, so a repeat or da capo in the last bar is replayed before the end is
  // recorded. AfterJump may have been set by that very jump.
  if (final || (fine && AfterJump)) {
    AddEndJump(entry);
    return false;
  }
  return applied ? result : NextJumpBar(pos);
}

bool Museq_A::JumpToCoda(TBarPos& pos) {
  int32_t index = pos.BarIndex;
  for (barheadtyp* b = pos.Bar; b; b = b->Next, ++index)
    if (FindCodaText(b)) {
      Jumps->AddJump(pos.BarIndex, index);
      pos = {index, 0, b};
      return true;
    }
  // Without a coda the walk reports it and carries on with the next bar.
  ShowLangMessage(182);
  return NextJumpBar(pos);
}

bool Museq_A::WalkToBar(int32_t fromBar, int32_t targetBar, TBarPos& pos) {
  SetPosition(pos, fromBar, 0, nullptr);
  bool ok = true;
  // Stops on reaching the target without stepping it, so the sign there isn't obeyed a second
  // time.
  while (pos.BarIndex < targetBar && (ok = StepJumpList(pos))) {
  }
  return ok;
}

bool Museq_A::PlayAgainFrom(int32_t fromBar, TBarPos& pos) {
  const TBarPos remembered = pos;
  const bool ok = WalkToBar(fromBar, remembered.BarIndex, pos);
  // The replay may have leapt beyond the bar it set out from, for instance to a coda; that
  // position then stands. Otherwise the walk goes on after the remembered bar. A repeat from bar 3
  // to 0 adds the pair 3, 0, replays bars 0 to 2 and continues at bar 4.
  if (!ok || pos.BarIndex > remembered.BarIndex) return ok;
  pos = remembered;
  return NextJumpBar(pos);
}

bool Museq_A::JumpDaCapo(TBarPos& pos) {
  AfterJump = true;
  Jumps->AddJump(pos.BarIndex, 0);
  return PlayAgainFrom(0, pos);
}

bool Museq_A::JumpDalSegno(TBarPos& pos) {
  int32_t index = pos.BarIndex;
  barheadtyp* b = pos.Bar;
  // The current bar is searched too, and index falls in step with b.
  for (; b && !FindBarNode(b, kSymJumpSign, kJumpSignSegno); b = b->Prev) --index;
  if (!b) {
    ShowLangMessage(183);
    return false;
  }
  // Set before the replay, since Fine and the coda sign count only once it is true.
  AfterJump = true;
  Jumps->AddJump(pos.BarIndex, index);
  return PlayAgainFrom(index, pos);
}

bool Museq_A::JumpRepeat(TBarPos& pos, const TSymbolNode* node) {
  const bool plainRepeat = node->Kind == kSymBarLine && !HasEndingNumber(pos.Bar, 1);
  if (plainRepeat) {
    const int32_t r = BarIndex(FindRepeatStart(pos.Bar));
    Jumps->AddJump(pos.BarIndex, r);
    return PlayAgainFrom(r, pos);
  }
  const int32_t first = pos.BarIndex;
  barheadtyp* firstBar = pos.Bar;
  // The furthest end of endings seen so far, where playing goes on when no ending is left for a
  // pass.
  TBarPos far = BarStart(*this, EndOfEndings(pos.Bar));
  int32_t pass = 1;
  bool result = true;
  while (true) {
    if (!pos.Bar) return result;
    // This loop adds pairs itself, so it needs its own check of the cap.
    if (Jumps->Count() >= kMaxJumpPairs) {
      ShowLangMessage(184);
      return false;
    }
    const TBarPos q = BarStart(*this, EndOfEndings(pos.Bar));
    if (q.BarIndex > far.BarIndex) far = q;
    barheadtyp* repeatEnd = nullptr;
    int32_t repeatEndIndex = pos.BarIndex;
    for (barheadtyp* b = pos.Bar; b && b != q.Bar; b = b->Next, ++repeatEndIndex)
      if (HasRepeatEnd(b)) {
        repeatEnd = b;
        break;
      }
    // An ending without a repeat end is the last one played. A first ending steps on by a bar, any
    // other leaves pos at its start.
    if (!repeatEnd) return HasEndingNumber(pos.Bar, 1) ? NextJumpBar(pos) : result;
    const int32_t r = BarIndex(FindRepeatStart(firstBar));
    Jumps->AddJump(repeatEndIndex, r);
    SetPosition(pos, r, 0, nullptr);
    ++pass;
    while (result && pos.BarIndex < first) result = StepJumpList(pos);
    while (result && pos.Bar && HasEndingBracket(pos.Bar) && !HasEndingNumber(pos.Bar, pass))
      result = NextJumpBar(pos);
    if (pos.Bar && HasEndingNumber(pos.Bar, pass)) {
      // The leap starts in the bar before the first ending. With the repeat start in bar 0, ending
      // 1 in bar 2 and ending 2 in bar 3, the pairs are 2, 0 and then 1, 3.
      Jumps->AddJump(first - 1, pos.BarIndex);
      if (!result) return result;
      continue;
    }
    pos = far;
    Jumps->AddJump(first - 1, far.BarIndex);
    return result;
  }
}

void Museq_A::CleanJumpList(bool& changed) {
  changed = false;
  const int32_t last = Tail ? BarIndex(Tail) : -1;
  const TJumpPair* previous = nullptr;
  for (int32_t i = 0; i < Jumps->Count();) {
    const TJumpPair& p = Jumps->Items(i);
    // Play runs forwards from a target, so the next source can't lie before it: after the pair 5,
    // 2 a pair starting in bar 1 is dropped. After a deletion i stays, as the next pair has moved
    // into its place.
    if (p.FromBar > last || p.ToBar > last || (previous && p.FromBar < previous->ToBar)) {
      Jumps->DeleteJump(i);
      changed = true;
      continue;
    }
    previous = &p;
    ++i;
  }
}

// Each segment runs from a target to the end of the next source bar. With bars of 1920 ticks and
// pairs 3, 0 and 5, -1, a start at tick 0 gives 0 with length 7680, then 0 with length 11520.
void Museq_A::JumpSegments(int32_t startTick, std::vector<int32_t>& starts, std::vector<int32_t>& lengths) {
  starts.clear();
  lengths.clear();
  auto add = [&](int64_t s, int64_t e) {
    starts.push_back(SaturateInt32(s));
    lengths.push_back(SaturateInt32(e - s));
  };
  TBarPos sp;
  const bool found = Head && TickToPosition(sp, false, startTick);
  int32_t i = std::max(Jumps->FirstJump, 0);
  while (found && i < Jumps->Count() && Jumps->Items(i).FromBar < sp.BarIndex) ++i;
  const barheadtyp* source = i < Jumps->Count() ? BarByIndex(Jumps->Items(i).FromBar) : nullptr;
  if (!found || !source) {
    add(startTick, EndTick);
    return;
  }
  add(startTick, BarEnd(source));
  while (Jumps->Items(i).ToBar != -1) {
    const barheadtyp* target = BarByIndex(Jumps->Items(i).ToBar);
    if (!target) break;
    const barheadtyp* nextSource = i + 1 < Jumps->Count() ? BarByIndex(Jumps->Items(i + 1).FromBar) : nullptr;
    if (!nextSource) {
      add(target->StartTick, EndTick);
      break;
    }
    add(target->StartTick, BarEnd(nextSource));
    ++i;
  }
}

void Museq_A::LoopSegments(int32_t startTick, int32_t endTick, std::vector<int32_t>& starts,
                           std::vector<int32_t>& lengths, int32_t& mode) {
  starts.clear();
  lengths.clear();
  if (!Head) {
    mode = -1;
    return;
  }
  // Must come first, as the loop's bars are read right after it.
  ValidateLoop();
  const int64_t ls = LoopStart.Bar->StartTick + LoopStart.Tick;
  const int64_t le = LoopEnd.Bar->StartTick + LoopEnd.Tick;
  // With a loop from 1920 to 3840, a start at 0 gives a lead-in of 1920 ticks, and a start at 2400
  // gives the remaining 1440; the whole loop follows in both cases. A start at or past the loop
  // end ignores the loop.
  if (startTick < le) {
    starts = {startTick, SaturateInt32(ls)};
    lengths = {SaturateInt32((startTick < ls ? ls : le) - startTick), SaturateInt32(le - ls)};
    mode = 1;
  } else {
    starts = {startTick};
    lengths = {SaturateInt32(static_cast<int64_t>(endTick) - startTick)};
    mode = -1;
  }
}

}  // namespace quor
