// The jump list built from repeat signs, endings and jump marks, its
// cleaning, and the play segments made from it or from the loop range.
#include <gtest/gtest.h>

#include "support/FakePrompts.h"
#include "SongFixture.h"
#include "song/JumpCollection.h"
#include "song/JumpMarkers.h"
#include "base/LangTable.h"

namespace quor::test {
namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;
// Ticks in a 4/4 bar: four beats of 768. Bars count from 0, so bar n starts at n * kBar.
constexpr int32_t kBar = 3072;

// One marker: a bar line or jump sign by subkind, an ending bracket or a
// bar text.
struct TMarker {
  int32_t Bar;
  uint8_t Kind;
  uint8_t SubKind;
  const char* Text;
};

// Puts a full-bar note in the first barsWithNotes bars, then hangs the markers on their bars. The
// two counts differ to test music that stops early: with notes in bars 0 to 3 only, the closing
// pair leaves from bar 4 although the final bar line stands on bar 7.
std::unique_ptr<Museq_A> SongWithMarkers(int32_t bars, int32_t barsWithNotes, std::initializer_list<TMarker> markers) {
  auto song = MakeSong(bars);
  for (int32_t i = 0; i < barsWithNotes; ++i) AddNote(song->BarByIndex(i), 0, 0, 1, 1);
  for (const TMarker& m : markers) {
    auto node = NewSymbolNode(false);
    node->Kind = m.Kind;
    node->SubKind = m.SubKind;
    if (m.Text) {
      node->Data = std::make_unique<TMemChunk>();
      SetSymbolText(*node->Data, m.Text);
    }
    barheadtyp* bar = song->BarByIndex(m.Bar);
    // Each marker goes to the front of the bar's list, so two markers on one bar end up in reverse
    // of the order given. After release() the song's chain owns the node.
    node->Next = bar->BarSymbols;
    bar->BarSymbols = node.release();
  }
  return song;
}

Pairs PairsOf(const Museq_A& song) {
  Pairs r;
  for (int32_t i = 0; i < song.Jumps->Count(); ++i) r.emplace_back(song.Jumps->Items(i).FromBar, song.Jumps->Items(i).ToBar);
  return r;
}

const TMarker RepeatStart(int32_t bar) { return {bar, kSymBarLine, kBarLineRepeatStart, nullptr}; }
const TMarker RepeatEnd(int32_t bar) { return {bar, kSymBarLine, kBarLineRepeatEnd, nullptr}; }
const TMarker Final(int32_t bar) { return {bar, kSymBarLine, kBarLineFinal, nullptr}; }
const TMarker Ending(int32_t bar, const char* numbers) { return {bar, kSymEndingStart, 0, numbers}; }
const TMarker Text(int32_t bar, const char* text) { return {bar, kSymBarText, 0, text}; }
const TMarker Segno(int32_t bar) { return {bar, kSymJumpSign, kJumpSignSegno, nullptr}; }
const TMarker ToCoda(int32_t bar) { return {bar, kSymJumpSign, kJumpSignToCoda, nullptr}; }

// A pair means: play to the end of FromBar, then go on at the start of ToBar, with -1 for the end.
// First and second endings show it: {4, 1} goes back after the first ending, {3, 5} leaves the
// second pass before bar 4 and skips to the second ending, and {7, -1} stops.
TEST(JumpList, BuiltFromMarkers) {
  struct Case {
    const char* name;
    std::unique_ptr<Museq_A> song;
    Pairs pairs;
    std::vector<int> messages;
  };
  // The two faulty songs differ in outcome. A missing coda costs a message and the coda jump,
  // while {4, 0} and the closing pair stay; a missing segno leaves the whole list empty, closing
  // pair included.
  Case cases[] = {
      {"no markers", SongWithMarkers(8, 8, {}), {}, {}},
      {"plain repeat", SongWithMarkers(8, 8, {RepeatStart(1), RepeatEnd(3), Final(7)}), {{3, 1}, {7, -1}}, {}},
      {"first and second ending",
       SongWithMarkers(8, 8, {RepeatStart(1), Ending(4, "1."), RepeatEnd(4), Ending(5, "2."), Final(7)}),
       {{4, 1}, {3, 5}, {7, -1}},
       {}},
      {"fine before and after a da capo", SongWithMarkers(8, 8, {Text(2, "Fine"), Text(5, "D.C. al Fine")}),
       {{5, 0}, {2, -1}},
       {}},
      {"dal segno al coda",
       SongWithMarkers(8, 8, {Segno(1), ToCoda(3), Text(5, "D.S. al Coda"), Text(6, "Coda"), Final(7)}),
       {{5, 1}, {3, 6}, {7, -1}},
       {}},
      {"to coda without a coda", SongWithMarkers(8, 8, {ToCoda(2), Text(4, "D.C."), Final(7)}),
       {{4, 0}, {7, -1}},
       {182}},
      {"dal segno without a segno", SongWithMarkers(8, 8, {Text(3, "D.S."), Final(7)}), {}, {183}},
      {"notes end before the markers", SongWithMarkers(8, 4, {RepeatStart(1), RepeatEnd(2), Final(7)}),
       {{2, 1}, {4, -1}},
       {}},
      {"case of the words matters", SongWithMarkers(8, 8, {Text(3, "d.c."), Text(4, "D.C"), Final(7)}),
       {{7, -1}},
       {}},
  };
  for (Case& c : cases) {
    // Created inside the loop and before the build, so Messages holds only what this song reports.
    TFakePrompts prompts;
    c.song->BuildJumpList();
    EXPECT_EQ(PairsOf(*c.song), c.pairs) << c.name;
    std::vector<TFakePrompts::Box> expected;
    for (int m : c.messages) expected.push_back({LangText(m), ""});
    EXPECT_EQ(prompts.Messages, expected) << c.name;
  }
}

// The da capo and dal segno words are matched on a bar text's first four
// characters, so the language file must keep them four characters long.
TEST(JumpList, JumpWordsAreFourCharacters) {
  EXPECT_EQ(LangText(13), "D.C.");
  EXPECT_EQ(LangText(14), "D.S.");
}

// Each of the 250 bars carries both ends of a repeat. The list takes the pairs leaving bars 0 to
// 199, reports the limit once, and still adds the closing pair, which makes 201.
TEST(JumpList, StopsAtTwoHundredPairs) {
  auto song = MakeSong(250);
  for (int32_t i = 0; i < 250; ++i) AddNote(song->BarByIndex(i), 0, 0, 1, 1);
  for (int32_t i = 0; i < 250; ++i) {
    for (uint8_t sub : {kBarLineRepeatStart, kBarLineRepeatEnd}) {
      auto node = NewSymbolNode(false);
      node->Kind = kSymBarLine;
      node->SubKind = sub;
      barheadtyp* bar = song->BarByIndex(i);
      node->Next = bar->BarSymbols;
      bar->BarSymbols = node.release();
    }
  }
  TFakePrompts prompts;
  song->BuildJumpList();
  // Asserted rather than expected, because the lines below index up to 200.
  ASSERT_EQ(song->Jumps->Count(), 201);
  EXPECT_EQ(song->Jumps->Items(199).FromBar, 199);
  EXPECT_EQ(song->Jumps->Items(200).ToBar, -1);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(184));
}

TEST(JumpList, CleanRemovesPairsThatNoLongerFit) {
  auto song = MakeSong(8);
  // In a song of bars 0 to 7, {9, 2} leaves from a bar that does not exist, and {5, -1} would end
  // playing with another pair still to come. Both go, and the rest keep their order.
  for (auto [from, to] : Pairs{{3, 1}, {9, 2}, {4, 6}, {5, -1}, {7, -1}}) song->Jumps->AddJump(from, to);
  bool changed = false;
  song->CleanJumpList(changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(PairsOf(*song), (Pairs{{3, 1}, {4, 6}, {7, -1}}));
  // changed is still true from the first call, so this also proves that the call resets it when
  // nothing is removed.
  song->CleanJumpList(changed);
  EXPECT_FALSE(changed);
}

// Each pair closes a segment at the end of FromBar and opens the next at ToBar. With endings, bars
// 0 to 4, 1 to 3 and 5 to 7 give lengths of 5, 3 and 3 bars. A list without a closing pair plays
// on to the end of the song.
TEST(JumpSegments, FollowTheJumpList) {
  struct Case {
    const char* name;
    Pairs pairs;
    int32_t start;
    std::vector<int32_t> starts, lengths;
  } cases[] = {
      {"no pairs", {}, 100, {100}, {8 * kBar - 100}},
      {"repeat from the start", {{3, 1}, {7, -1}}, 0, {0, kBar}, {4 * kBar, 7 * kBar}},
      {"inside the first repeat", {{3, 1}, {7, -1}}, 2 * kBar + 100, {2 * kBar + 100, kBar},
       {2 * kBar - 100, 7 * kBar}},
      // Starting after the first pair: only the segments that are walked.
      {"after the repeat", {{3, 1}, {7, -1}}, 5 * kBar, {5 * kBar}, {3 * kBar}},
      {"list not closed", {{3, 1}}, 0, {0, kBar}, {4 * kBar, 7 * kBar}},
      {"endings", {{4, 1}, {3, 5}, {7, -1}}, 0, {0, kBar, 5 * kBar}, {5 * kBar, 3 * kBar, 3 * kBar}},
  };
  for (const Case& c : cases) {
    auto song = MakeSong(8);
    for (auto [from, to] : c.pairs) song->Jumps->AddJump(from, to);
    std::vector<int32_t> starts, lengths;
    song->JumpSegments(c.start, starts, lengths);
    EXPECT_EQ(starts, c.starts) << c.name;
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
}

// The loop covers bars 2 and 3, its end being tick 0 of bar 4. Starting inside or before it gives
// a lead-in up to the loop end or the loop start, then the loop itself; starting behind it gives
// one segment to the end and mode -1.
TEST(JumpSegments, LoopRange) {
  auto song = MakeSong(8);
  song->LoopStart = {2, 0, nullptr};
  song->LoopEnd = {4, 0, nullptr};
  std::vector<int32_t> starts, lengths;
  int32_t mode = 0;
  song->LoopSegments(3 * kBar, 8 * kBar, starts, lengths, mode);
  EXPECT_EQ(starts, (std::vector<int32_t>{3 * kBar, 2 * kBar}));
  EXPECT_EQ(lengths, (std::vector<int32_t>{kBar, 2 * kBar}));
  EXPECT_EQ(mode, 1);
  // The vectors still hold the previous answer, so the call has to replace their contents, not
  // append.
  song->LoopSegments(0, 8 * kBar, starts, lengths, mode);
  EXPECT_EQ(starts, (std::vector<int32_t>{0, 2 * kBar}));
  EXPECT_EQ(lengths, (std::vector<int32_t>{2 * kBar, 2 * kBar}));
  song->LoopSegments(5 * kBar, 8 * kBar, starts, lengths, mode);
  EXPECT_EQ(starts, (std::vector<int32_t>{5 * kBar}));
  EXPECT_EQ(lengths, (std::vector<int32_t>{3 * kBar}));
  EXPECT_EQ(mode, -1);
}

// Numbers are read whole, so "12" does not contain 1, and one too large for 32 bits does not stop
// the search for the 4 after it.
TEST(JumpMarkers, NumbersInEndingTexts) {
  struct Case {
    const char* text;
    int32_t n;
    bool has;
  } cases[] = {{"1., 2.", 2, true}, {"1., 2.", 3, false}, {"", 1, false}, {"3.", 3, true},
               {"99999999999 4", 4, true}, {"12", 1, false}};
  for (const Case& c : cases) EXPECT_EQ(TextHasNumber(c.text, c.n), c.has) << c.text << " " << c.n;
  // Positions count from 1: the 12 fills places 3 and 4, and pos is left at 5, just behind it.
  int32_t pos = 1, error = 0;
  EXPECT_EQ(NextNumberInText("a 12 b", pos, error), 12);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(error, 0);
  // With no number left the result is 1, which is also a valid number, so only error tells the two
  // apart.
  EXPECT_EQ(NextNumberInText("a 12 b", pos, error), 1);
  EXPECT_EQ(error, -1);
}

}  // namespace
}  // namespace quor::test
