// Clearing time ranges of parts and cutting passages at a song time: what
// is left of tones, events and passages, and that the rest sounds as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

#include "RecordingPlayer.h"
#include "SongFixture.h"
#include "base/LangTable.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/Sequence_B.h"

namespace quor::test {
namespace {

constexpr int32_t kBar = 3072;

class RangeClearing : public ::testing::Test {
 protected:
  RangeClearing() {
    song = MakeSong<Museq_B>(8);
    part = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
    passage = song->Passages->AddPassage(0, "Verse", part, 0, 0, 7, kBar - 1);
  }
  barheadtyp* Bar(int32_t i) { return song->BarByIndex(i); }
  TNoteRec* Note(int32_t bar, uint8_t start, uint8_t len, uint8_t den, uint8_t pitch = 60) {
    TNoteRec* n = AddNote(Bar(bar), part, start, len, den, pitch);
    n->Velocity = 90;
    n->PassageId = passage;
    return n;
  }
  // A tone of whole bars first..last.
  TNoteRec* WholeTone(int32_t first, int32_t last, uint8_t pitch = 60) {
    TNoteRec *head = nullptr, *prev = nullptr;
    for (int32_t i = first; i <= last; ++i) {
      TNoteRec* n = Note(i, 0, 1, 1, pitch);
      if (prev) {
        prev->TieNext = n;
        n->TiePrev = prev;
      }
      if (!head) head = n;
      prev = n;
    }
    return head;
  }
  std::vector<std::string> Rendered() {
    TRecordingPlayer p;
    song->RenderRange(0, &p, 0, 8 * kBar, 0, 1);
    return p.Notes();
  }
  int32_t Notes(int32_t bar) {
    int32_t n = 0;
    for (TNoteRec* x : ListOf(PartFirstNote(Bar(bar), part))) n += x != nullptr;
    return n;
  }
  void ExpectTiesMutual() {
    for (barheadtyp* b = song->Head; b; b = b->Next) {
      EXPECT_EQ(PartFirstNote(b, -1), nullptr);
      for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
        if (n->TieNext) EXPECT_EQ(n->TieNext->TiePrev, n);
        if (n->TiePrev) EXPECT_EQ(n->TiePrev->TieNext, n);
      }
    }
  }
  int32_t ToneLength(int32_t bar, TNoteRec* n) {
    int32_t nominal = 0;
    return song->ToneLengthTicks(Bar(bar), n, nominal);
  }

  TFakeShell shell;
  TFakeMixer mixer;
  std::unique_ptr<Museq_B> song;
  int32_t part = 0, passage = 0;
};

TEST_F(RangeClearing, MiddleOfAPassageLeavesTwoOfOneName) {
  for (int32_t i = 0; i < 8; ++i) Note(i, 0, 1, 2, static_cast<uint8_t>(60 + i));
  const auto before = Rendered();
  song->DeleteRange(nullptr, 3, 0, 4, kBar - 1, false);
  EXPECT_EQ(Notes(3), 0);
  EXPECT_EQ(Notes(4), 0);
  EXPECT_EQ(Notes(2), 1);
  EXPECT_EQ(Notes(5), 1);
  std::vector<TPassage*> verses;
  song->Passages->ForEach([&](TPassage& p) { verses.push_back(&p); });
  ASSERT_EQ(verses.size(), 2u);
  EXPECT_EQ(verses[0]->Name, "Verse");
  EXPECT_EQ(verses[1]->Name, "Verse");
  EXPECT_EQ(verses[0]->EndBar, 2);
  EXPECT_EQ(verses[1]->StartBar, 5);
  EXPECT_EQ(PartFirstNote(Bar(6), part)->PassageId, verses[1]->Key);
  EXPECT_EQ(PartFirstNote(Bar(1), part)->PassageId, verses[0]->Key);
  // Outside the range it sounds as before.
  auto outside = [](const std::vector<std::string>& v) {
    std::vector<std::string> r;
    for (const std::string& c : v) {
      const auto comma = c.find(',', c.find(',') + 1);
      const int64_t tick = std::stoll(c.substr(comma + 1));
      if (tick < 3 * kBar || tick >= 5 * kBar) r.push_back(c);
    }
    return r;
  };
  EXPECT_EQ(outside(Rendered()), outside(before));
  ExpectTiesMutual();
}

TEST_F(RangeClearing, SplitsOfSeveralPartsGetTheirNumbersInPassageOrder) {
  // Verse (part A) and Chorus (part C) keep both halves; Intro (part B) has
  // nothing before the range, so its first half goes and its number is
  // free again for the next half made.
  const int32_t b = AddPart(*song->Parts, *song->Lines, kPartMidi, 2, "B")->Key;
  const int32_t c = AddPart(*song->Parts, *song->Lines, kPartMidi, 3, "C")->Key;
  const int32_t intro = song->Passages->AddPassage(0, "Intro", b, 0, 0, 7, kBar - 1);
  const int32_t chorus = song->Passages->AddPassage(0, "Chorus", c, 0, 0, 7, kBar - 1);
  for (int32_t i = 0; i < 8; ++i) {
    Note(i, 0, 1, 2);
    AddNote(Bar(i), c, 0, 1, 2)->PassageId = chorus;
    if (i >= 3) AddNote(Bar(i), b, 1, 1, 2)->PassageId = intro;
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(Bar(i), cursor, NewBarEvent(kEvController, 7, c, 90, 0, 100, chorus));
  }
  song->DeleteRange(nullptr, 3, 0, 4, kBar - 1, false);
  std::map<int32_t, std::tuple<std::string, int32_t, int32_t, int32_t>> passages;
  song->Passages->ForEach([&](TPassage& p) { passages[p.Key] = {p.Name, p.Part, p.StartBar, p.EndBar}; });
  const int32_t verseTail = chorus + 1, introTail = chorus + 2, chorusTail = intro;
  const std::map<int32_t, std::tuple<std::string, int32_t, int32_t, int32_t>> expected{
      {passage, {"Verse", part, 0, 2}},   {intro, {"Chorus", c, 5, 7}},  {chorus, {"Chorus", c, 0, 2}},
      {verseTail, {"Verse", part, 5, 7}}, {introTail, {"Intro", b, 5, 7}}};
  EXPECT_EQ(passages, expected);
  ASSERT_EQ(chorusTail, intro);
  for (int32_t i = 5; i < 8; ++i) {
    EXPECT_EQ(PartFirstNote(Bar(i), part)->PassageId, verseTail) << i;
    EXPECT_EQ(PartFirstNote(Bar(i), b)->PassageId, introTail) << i;
    EXPECT_EQ(PartFirstNote(Bar(i), c)->PassageId, chorusTail) << i;
    EXPECT_EQ(Bar(i)->Events->PassageId, chorusTail) << i;
  }
  EXPECT_EQ(PartFirstNote(Bar(2), c)->PassageId, chorus);
  EXPECT_EQ(Bar(2)->Events->PassageId, chorus);
}

TEST_F(RangeClearing, AnEmptySecondHalfIsDeleted) {
  Note(1, 0, 1, 2);
  song->DeleteRange(nullptr, 3, 0, 4, kBar - 1, false);
  int count = 0;
  song->Passages->ForEach([&](TPassage&) { ++count; });
  EXPECT_EQ(count, 1);
}

TEST_F(RangeClearing, RangeInsideOneLongToneShortensItOnly) {
  TNoteRec* tone = WholeTone(1, 6);
  song->DeleteRange(nullptr, 3, 768, 4, kBar - 1, false);
  ASSERT_EQ(PartFirstNote(Bar(1), part), tone);
  EXPECT_EQ(ToneLength(1, tone), 2 * kBar + 768);
  for (int32_t i = 4; i <= 6; ++i) EXPECT_EQ(Notes(i), 0) << i;
  ExpectTiesMutual();
}

TEST_F(RangeClearing, ExemptEventsStay) {
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(Bar(3), cursor, NewBarEvent(kEvController, 7, part, 10, 1, 100, passage));
  TBarEventRec* kept = nullptr;
  InsertBarEvent(Bar(3), kept, NewBarEvent(kEvController, 7, part, 20, 1, 200, passage));
  kept->EventFlags |= 1;
  TBarEventRec* tempo = nullptr;
  InsertBarEvent(Bar(3), tempo, NewTempoEvent(120, 300, 0));
  song->DeletePartRange(part, 3, 0, 3, kBar - 1);
  std::vector<TBarEventRec*> left;
  for (TBarEventRec* e : ListOf(Bar(3)->Events)) left.push_back(e);
  EXPECT_EQ(left, (std::vector<TBarEventRec*>{kept, tempo}));
}

TEST_F(RangeClearing, SplitAtTime) {
  struct Row {
    const char* Name;
    bool Split;
    int32_t CutBar, CutTick;
  } rows[] = {
      {"cut only, mid bar", false, 3, 1536},
      {"split, mid bar", true, 3, 1536},
      {"split at the bar line", true, 3, 0},
      {"cut off the bar's grid", false, 3, 96},  // notated a sixteenth, sounding a 32nd
  };
  for (const Row& r : rows) {
    song = MakeSong<Museq_B>(8);
    part = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
    passage = song->Passages->AddPassage(0, "Verse", part, 1, 0, 5, kBar - 1);
    TNoteRec* tone = WholeTone(1, 5);
    Note(5, 0, 1, 4, 72);  // a second, short note after the cut
    const int64_t cutTime = song->BarTickToTime(r.CutBar, r.CutTick);
    std::unique_ptr<TBigSet> made;
    TBigSet set(64);
    set.Include(passage);
    song->SplitAtTime(set, r.Split, cutTime, &made);
    EXPECT_EQ(ToneLength(1, tone), (r.CutBar - 1) * kBar + r.CutTick) << r.Name;
    ExpectTiesMutual();
    int count = 0;
    song->Passages->ForEach([&](TPassage&) { ++count; });
    EXPECT_EQ(count, r.Split ? 2 : 1) << r.Name;
    TNoteRec* later = nullptr;
    for (TNoteRec* n : ListOf(PartFirstNote(Bar(5), part)))
      if (n->Pitch == 72) later = n;
    ASSERT_NE(later, nullptr) << r.Name;
    if (r.Split) {
      ASSERT_TRUE(made);
      const int32_t key = made->First();
      EXPECT_EQ(later->PassageId, key) << r.Name;
      EXPECT_EQ(song->Passages->FindPassage(key)->Name, "Verse" + LangText(19)) << r.Name;
      EXPECT_EQ(tone->PassageId, passage);
    } else {
      EXPECT_FALSE(made);
      EXPECT_EQ(later->PassageId, passage) << r.Name;
    }
  }
}

// With KeepTails every tone sounding over the cut goes on from there as a
// tone of its own in the new passage: the part plays as before but for a
// note-off and a note-on at the cut per such tone.
TEST_F(RangeClearing, SplitKeepingTailsSoundsAsBefore) {
  struct Row {
    const char* Name;
    int32_t CutBar, CutTick;
  } rows[] = {
      {"mid bar", 3, 1536},
      {"at a bar line inside a tied tone", 3, 0},
      {"off the bar's grid", 3, 96},
  };
  for (const Row& r : rows) {
    song = MakeSong<Museq_B>(8);
    part = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
    passage = song->Passages->AddPassage(0, "Verse", part, 1, 0, 5, kBar - 1);
    TNoteRec* tone = WholeTone(1, 5);
    SetTieChainStaff(tone, 1);
    Note(3, 0, 1, 4, 64)->EndOffset = 1000;  // a quarter played on to tick 1768
    Note(5, 0, 1, 4, 72);
    const auto before = Rendered();
    const int64_t cutTick = r.CutBar * kBar + r.CutTick;
    TBigSet set(64);
    set.Include(passage);
    std::unique_ptr<TBigSet> made;
    song->SplitAtTime(set, true, song->BarTickToTime(r.CutBar, r.CutTick), &made, true);
    ASSERT_TRUE(made) << r.Name;
    ExpectTiesMutual();
    EXPECT_EQ(ToneLength(1, tone), (r.CutBar - 1) * kBar + r.CutTick) << r.Name;
    // The tail of the long tone: from the cut to bar 5's end, its staff kept.
    TNoteRec* tail = nullptr;
    for (barheadtyp* b = song->Head; b && !tail; b = b->Next)
      for (TNoteRec* n : ListOf(PartFirstNote(b, part)))
        if (n->Pitch == 60 && !n->TiePrev && b->StartTick + NoteSoundStartTicks(b, *n) == cutTick) tail = n;
    ASSERT_NE(tail, nullptr) << r.Name;
    EXPECT_EQ(tail->PassageId, made->First()) << r.Name;
    EXPECT_EQ(tail->Velocity, 90) << r.Name;
    EXPECT_EQ(NoteStaff(*tail), 1) << r.Name;
    // Nothing is lost; what is new lies at the cut, one off and one on per
    // tone sounding over it: the long tone and, but at the bar line, the
    // quarter (notated over the cut off the grid, only sounding over it mid bar).
    auto after = Rendered();
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    std::vector<std::string> lost, added;
    const auto b = sorted(before), a = sorted(after);
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(lost));
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(added));
    EXPECT_TRUE(lost.empty()) << r.Name << ": " << (lost.empty() ? "" : lost[0]);
    const size_t crossing = 1 + (r.CutTick > 0 && r.CutTick < 768 + 1000);
    EXPECT_EQ(added.size(), 2 * crossing) << r.Name;
    for (const std::string& c : added) {
      const auto comma = c.find(',', c.find(',') + 1);
      EXPECT_EQ(std::stoll(c.substr(comma + 1)), cutTick) << r.Name << ": " << c;
    }
  }
}

// Passages of several parts split at one time together: every passage ends
// up as a full walk over its bars would fit it, and as splitting them one
// at a time leaves them.
TEST_F(RangeClearing, SplittingSeveralPassagesAtOnceFitsThemAsOneByOne) {
  struct Row {
    const char* Name;
    int32_t CutBar, CutTick;
  } rows[] = {
      {"mid bar", 4, 1536},
      {"at the bar line", 4, 0},
      {"off the bar's grid", 4, 96},
  };
  // Part i's passage runs from bar 1 to bar ends[i]: far past the cut, just
  // past it and to the cut's next bar.
  const int32_t ends[] = {11, 6, 5};
  auto build = [&](std::vector<int32_t>& keys) {
    song = MakeSong<Museq_B>(12);
    keys.clear();
    for (int32_t i = 0; i < 3; ++i) {
      part = AddPart(*song->Parts, *song->Lines, kPartMidi, i + 1, "A")->Key;
      passage = song->Passages->AddPassage(0, "Verse", part, 1, 0, ends[i], kBar - 1);
      keys.push_back(passage);
      WholeTone(3, 5);               // tied over the cut and the bar after it
      Note(4, 0, 3, 8, 64);          // sounding over the cut inside its bar
      Note(ends[i], 2, 1, 4, 72);    // the passage's last note
      if (ends[i] > 6) Note(8, 0, 1, 4, 67);
    }
  };
  for (const Row& r : rows) {
    std::vector<int32_t> keys;
    build(keys);
    TBigSet all(64);
    for (int32_t k : keys) all.Include(k);
    song->SplitAtTime(all, true, song->BarTickToTime(r.CutBar, r.CutTick), nullptr);
    auto limits = [&] {
      std::map<int32_t, std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>> m;
      song->Passages->ForEach([&](TPassage& p) { m[p.Key] = {p.Part, p.StartBar, p.StartTick, p.EndBar, p.EndTick}; });
      return m;
    };
    auto ids = [&] {
      std::vector<int32_t> v;
      for (barheadtyp* b = song->Head; b; b = b->Next)
        for (int32_t i = 0; i < static_cast<int32_t>(b->PartSlots.size()); ++i)
          for (TNoteRec* n : ListOf(PartFirstNote(b, i))) v.push_back(n->PassageId);
      return v;
    };
    const auto together = limits();
    const auto togetherIds = ids();
    ExpectTiesMutual();
    // A fit over every bar changes nothing.
    song->Passages->ForEach([&](TPassage& p) { song->UpdatePassageLimits(p.Key, &p, false); });
    EXPECT_EQ(limits(), together) << r.Name;

    build(keys);
    for (int32_t k : keys) {
      TBigSet one(64);
      one.Include(k);
      song->SplitAtTime(one, true, song->BarTickToTime(r.CutBar, r.CutTick), nullptr);
    }
    EXPECT_EQ(limits(), together) << r.Name;
    EXPECT_EQ(ids(), togetherIds) << r.Name;
    EXPECT_EQ(together.size(), 6u) << r.Name;
  }
}

}  // namespace
}  // namespace quor::test
