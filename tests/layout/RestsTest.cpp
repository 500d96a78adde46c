// Rests the layout makes: the split of a gap into rest values along the
// bar's beats, whole-bar, pickup and multi-bar rests of empty bars, the
// rests between a voice's chords, the stored rests they are matched with,
// and where each rest symbol is drawn.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "LayoutFixture.h"
#include "layout/LayoutRests.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/SongFixture.h"
#include "song/SongText.h"

namespace quor {
namespace {

// "start+length/grid:value" per piece ("." after a dotted value), then
// "T start/grid" per tuplet record.
std::string Describe(const TRestPieces& pieces, const TSuperObject* voice) {
  std::ostringstream out;
  for (const auto& p : pieces)
    out << (out.tellp() ? " " : "") << int(p->StartNum) << "+" << int(p->LenNum) << "/" << int(p->Den) << ":"
        << int(p->Value) << ((p->RestFlags & 1) ? "." : "");
  if (voice)
    for (const auto& t : voice->Tuplets) out << " T" << t->Start << "/" << t->Grid;
  return out.str();
}

std::string Split(uint8_t num, uint8_t den, int32_t start, int32_t startGrid, int32_t end, int32_t endGrid,
                  std::vector<uint8_t> groups = {}) {
  auto song = test::MakeSong<Museq_C2>(1, num, den);
  barheadtyp& bar = *song->Head;
  if (!groups.empty()) {
    bar.BeatGroups.fill(0);
    std::copy(groups.begin(), groups.end(), bar.BeatGroups.begin());
  }
  TSuperObject voice(&bar, 0, num, 1, nullptr);
  TRestPieces pieces;
  SplitRestSpan(bar, RestBaseGrid(num), &voice, 0, start, startGrid, end, endGrid, pieces);
  return Describe(pieces, &voice);
}

TEST(RestSplit, GapsFollowTheBeats) {
  struct TCase {
    uint8_t num, den;
    int32_t start, startGrid, end, endGrid;  // end: the span's last unit
    const char* pieces;
    std::vector<uint8_t> groups = {};
  };
  const TCase cases[] = {
      // Grid 16 of 4/4: 2 units an eighth, 3 a dotted eighth, 4 a quarter.
      {4, 4, 0, 16, 1, 16, "0+2/16:8"},
      {4, 4, 0, 16, 2, 16, "0+3/16:8."},
      {4, 4, 0, 16, 3, 16, "0+4/16:4"},
      // 4/4 on grid 32 (a power of two): the middle of beat 1 to the middle
      // of beat 3 split as one span.
      {4, 4, 4, 32, 19, 32, "4+4/32:8 8+8/32:4 16+4/32:8"},
      {4, 4, 4, 32, 31, 32, "4+4/32:8 8+8/32:4 16+16/32:2"},
      // 3/4 on grid 24: the same gap cut at the beats, the whole beat on the
      // beat grid.
      {3, 4, 4, 24, 19, 24, "4+4/24:8 1+1/3:4 16+4/24:8"},
      {3, 4, 0, 24, 23, 24, "0+3/3:2."},
      // 6/8 in two groups of three eighths.
      {6, 8, 0, 48, 47, 48, "0+3/6:4. 3+3/6:4."},
      {6, 8, 8, 48, 47, 48, "1+2/6:4 3+3/6:4."},
      {6, 8, 0, 6, 1, 6, "0+2/6:4"},
      // 5/8 by its beat groups: 3 + 2, or eighth by eighth.
      {5, 8, 0, 40, 39, 40, "0+3/5:4. 3+2/5:4", {3, 2}},
      {5, 8, 16, 40, 39, 40, "2+1/5:8 3+2/5:4", {3, 2}},
      {5, 8, 8, 40, 39, 40, "1+1/5:8 2+1/5:8 3+1/5:8 4+1/5:8"},
      // Triplet grids: the rests on the triplet grid get a tuplet region of
      // their own, which ends where the binary grid takes over.
      {4, 4, 2, 12, 7, 32, "2+1/12:8 T8/32"},
      {4, 4, 0, 32, 0, 12, "0+1/12:8 T0/12"},
      {4, 4, 1, 12, 7, 12, "1+2/12:4 1+1/4:4 6+2/12:4 T8/32 T6/12"},
      // Nothing for an empty or reversed span.
      {4, 4, 8, 32, 7, 32, ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Split(c.num, c.den, c.start, c.startGrid, c.end, c.endGrid, c.groups), c.pieces)
        << int(c.num) << "/" << int(c.den) << " " << c.start << "/" << c.startGrid << " to " << c.end << "/"
        << c.endGrid;
}

TEST(RestSplit, DamagedMetersAndGridsEnd) {
  // Numerators whose rest grid is not the numerator times a power of two,
  // grids past a byte and spans past the bar: every split ends.
  for (uint8_t num : {1, 7, 65, 127, 129, 255})
    for (auto [start, sg, end, eg] : {std::array{0, 7, 250, 251}, std::array{1, 255, 3, 254},
                                      std::array{0, 0, 5, 8}, std::array{3, 9, 400, 11}}) {
      const std::string d = Split(num, 4, start, sg, end, eg);
      EXPECT_LE(d.size(), 20000u) << int(num);
    }
}

// Lays songs out with the formatter; when Prepare is set, it then remakes
// each voice's stem groups by hand (e.g. joins its chords into one beamed
// group) and builds the voice's gap rests again on them.
class TGapRestSong : public Museq_C2 {
 public:
  std::function<void(TSuperObject&)> Prepare;
  void FormatStaff(int32_t s, int32_t j) override {
    Museq_C2::FormatStaff(s, j);
    if (!Prepare) return;
    TGroupStaff& system = *PageDescr.System(s);
    FormatSystem = &system;
    FormatPartStaff = system.PartStaff(j);
    barheadtyp* bar = BarByIndex(system.FirstBar);
    for (int32_t i = 0; i < system.BarFormats->Count() && bar; ++i, bar = bar->Next) {
      FormatDisplayIndex = i;
      FormatBar = bar;
      for (TGraphicChain& chain : FormatPartStaff->BarGraphics[static_cast<size_t>(i)])
        for (TMusGraphic* g = chain.First; g; g = g->Next)
          if (auto* v = dynamic_cast<TSuperObject*>(g); v && !v->StemGroups.empty()) {
            while (TRestGraphic* r = v->Rests) {
              v->Rests = r->Next;
              delete r;
            }
            std::erase_if(v->Tuplets, [](const auto& t) { return t->FromRests != 0; });
            Prepare(*v);
            BuildGapRests(*v);
            v->PlaceRests();
          }
      PurgeStoredRests(bar, FormatPartStaff->Part->Key);
    }
    FormatBar = nullptr;
    FormatPartStaff = nullptr;
    FormatSystem = nullptr;
  }
};

template <class Song = Museq_C2>
std::unique_ptr<Song> LaidOut(const std::string& text, const std::function<void(Song&)>& before = {}) {
  auto song = test::SongFromText<Song>(text);
  *song->Fonts = test::DefaultFontTable();
  if (before) before(*song);
  song->LayoutPage(0, 0, 0);
  return song;
}

TPartStaff& StaffOf(Museq_C2& song, int32_t system = 0) { return *song.PageDescr.System(system)->PartStaff(0); }

std::vector<TSuperObject*> VoicesIn(TPartStaff& staff, int32_t bar, int32_t chain = 1) {
  std::vector<TSuperObject*> out;
  for (TMusGraphic* g = staff.BarGraphics.at(static_cast<size_t>(bar))[static_cast<size_t>(chain - 1)].First; g;
       g = g->Next)
    if (auto* v = dynamic_cast<TSuperObject*>(g)) out.insert(out.begin(), v);
  return out;
}

std::vector<TRestGraphic*> RestsIn(TPartStaff& staff, int32_t bar, int32_t chain = 1) {
  std::vector<TRestGraphic*> out;
  for (TSuperObject* v : VoicesIn(staff, bar, chain))
    for (TRestGraphic* r = v->Rests; r; r = r->Next) out.push_back(r);
  return out;
}

std::string Describe(const std::vector<TRestGraphic*>& rests) {
  TRestPieces copies;
  for (const TRestGraphic* r : rests) copies.push_back(std::make_unique<TRestGraphic>(*r));
  for (auto& c : copies) c->Next = nullptr;
  return Describe(copies, nullptr);
}

class Rests : public test::LayoutTest {
 protected:
  void SetUp() override { SetDefaultPageGeometry(); }
};

TEST_F(Rests, EmptyBarsGetOneWholeBarRest) {
  struct TCase {
    const char* kind;
    const char* meter;
    uint8_t drumDisplay;
    int32_t linesFromCentre;
  };
  const TCase cases[] = {
      {"treble", "4/4", 0, -1}, {"treble", "3/4", 0, -1}, {"bass", "6/8", 0, -1}, {"audio", "4/4", 0, 0},
      {"drum", "4/4", 1, -1},   {"drum", "4/4", 2, 0},    {"drum", "4/4", 3, 0},
  };
  for (const TCase& c : cases) {
    auto song = LaidOut(std::string("part 1 ") + c.kind + " P\nbar " + c.meter + "\nbar\n",
                        std::function<void(Museq_C2&)>([&](Museq_C2& s) {
                          s.Parts->PartAt(0)->DrumDisplay = c.drumDisplay;
                        }));
    TPartStaff& staff = StaffOf(*song);
    const TBarFormatRec& format = song->PageDescr.System(0)->BarFormats->BarFormat(0);
    const auto rests = RestsIn(staff, 0);
    ASSERT_EQ(rests.size(), 1u) << c.kind << " " << c.meter;
    const TRestGraphic& r = *rests[0];
    EXPECT_EQ(Describe(rests), "0+1/1:1") << c.kind;
    EXPECT_EQ(r.Symbol, 101);
    EXPECT_EQ(r.X, format.NotesX + format.NotesWidth / 3);
    EXPECT_EQ(r.Y, staff.StaffCentre[0] + c.linesFromCentre * staff.LineDistance) << c.kind << c.drumDisplay;
    EXPECT_EQ(RestsIn(staff, 1).size(), 1u);
  }
}

TEST_F(Rests, EmptyLowerStaffOfAGrandStaff) {
  auto song = LaidOut("part 1 grand P\nbar 4/4\n1: C6/1\n");
  TPartStaff& staff = StaffOf(*song);
  const auto rests = RestsIn(staff, 0, 2);
  ASSERT_EQ(rests.size(), 1u);
  EXPECT_EQ(rests[0]->Value, 1);
  EXPECT_EQ(rests[0]->Y, staff.StaffCentre[1] - 6);
  EXPECT_TRUE(RestsIn(staff, 0, 1).empty());
}

TEST_F(Rests, EmptyPickupBarFilledToItsRealLength) {
  for (auto [real, pieces] : {std::pair{3, "0+3/3:2."}, std::pair{1, "0+1/1:4"}, std::pair{2, "0+2/2:2"}}) {
    auto song = LaidOut(std::string("part 1 treble P\nbar ") + std::to_string(real) + "/4\nbar 4/4\n",
                        std::function<void(Museq_C2&)>([](Museq_C2& s) { s.Head->ShownNumerator = 4; }));
    TPartStaff& staff = StaffOf(*song);
    const auto rests = RestsIn(staff, 0);
    EXPECT_EQ(Describe(rests), pieces);
    for (const TRestGraphic* r : rests) EXPECT_EQ(r->Y - staff.StaffCentre[0], r->Value == 2 ? -2 : 0);
  }
}

TEST_F(Rests, StoredRestsGiveTheirPlacementOrHideTheRest) {
  // The whole-bar rest of an empty 4/4 bar is start 0, length 1 of 1, value
  // 1, one line above the centre; each case stores one rest there.
  struct TCase {
    const char* name;
    uint8_t flags;
    std::array<uint8_t, 4> placement;
    int32_t scratch;
    bool shown, linked, kept;
    int32_t linesFromCentre;
  };
  const auto up = static_cast<uint8_t>(-1);
  const TCase cases[] = {
      {"explicit at the same place", 0x42, {1, up, 3, 1}, 0, true, true, true, 0},
      {"explicit moved away: stays stored", 0x42, {1, 2, 0, 0}, 0, true, false, true, -1},
      {"moved within its scratch range", 0x42, {1, 2, 0, 0}, 6, true, true, true, -1},
      {"moved beyond its scratch range", 0x42, {1, 2, 0, 0}, 4, true, false, true, -1},
      {"scratch of the wrong sign", 0x42, {1, 2, 0, 0}, -6, true, false, true, -1},
      {"another value", 0x42, {2, up, 0, 0}, 0, true, false, true, -1},
      {"another staff", 0x44, {1, up, 0, 0}, 0, true, false, true, -1},
      {"hidden", 0x82, {1, up, 0, 0}, 0, false, false, true, 0},
      {"hidden, moved away: stays stored", 0x82, {1, 1, 0, 0}, 0, true, false, true, -1},
      {"implicit: removed", 0x02, {1, up, 0, 0}, 0, true, false, false, -1},
      {"implicit moved away: removed", 0x02, {1, 3, 0, 0}, 0, true, false, false, -1},
  };
  for (const TCase& c : cases) {
    TRestRec* stored = nullptr;
    auto song = LaidOut(
        "part 1 treble P\nbar 4/4\nbar\n", std::function<void(Museq_C2&)>([&](Museq_C2& s) {
          auto r = std::make_unique<TRestRec>();
          r->LenNum = r->Den = 1;
          r->Placement = c.placement;
          r->RestFlags = c.flags;
          std::memcpy(r->LayoutScratch.data() + 1, &c.scratch, 4);
          stored = r.get();
          SetPartFirstRest(s.Head, s.Parts->PartAt(0)->Key, r.release());
        }));
    TPartStaff& staff = StaffOf(*song);
    const auto rests = RestsIn(staff, 0);
    TRestRec* left = PartFirstRest(song->Head, song->Parts->PartAt(0)->Key);
    EXPECT_EQ(left != nullptr, c.kept) << c.name;
    ASSERT_EQ(rests.size(), c.shown ? 1u : 0u) << c.name;
    if (c.kept) {
      EXPECT_EQ(left, stored);
      EXPECT_EQ(left->LayoutScratch[0], 0) << c.name << ": the matched mark lasts one bar";
    }
    if (!c.shown) continue;
    const TRestGraphic& r = *rests[0];
    EXPECT_EQ(r.Rest, c.linked ? stored : nullptr) << c.name;
    EXPECT_EQ(r.Y, staff.StaffCentre[0] + c.linesFromCentre * 6) << c.name;
    if (c.linked) {
      EXPECT_EQ(r.RestFlags, c.flags) << c.name;
      EXPECT_EQ(r.OffsetX, static_cast<int8_t>(c.placement[2]));
      EXPECT_EQ(static_cast<int8_t>(stored->Placement[1]), -1) << c.name << ": follows the computed place";
      int32_t scratch = 1;
      std::memcpy(&scratch, stored->LayoutScratch.data() + 1, 4);
      EXPECT_EQ(scratch, 0) << c.name;
    }
  }
}

TEST_F(Rests, ExplicitRestsOutOfPlaceSurviveLaterLayouts) {
  // A second voice pushes nothing out of the song: the stored rest waits
  // until a layout puts a rest at its place again.
  auto song = LaidOut("part 1 treble P\nbar 4/4\nbar\n", std::function<void(Museq_C2&)>([](Museq_C2& s) {
                        auto r = std::make_unique<TRestRec>();
                        r->LenNum = r->Den = 1;
                        r->Placement = {1, 4, 0, 0};
                        r->RestFlags = 0x42;
                        SetPartFirstRest(s.Head, s.Parts->PartAt(0)->Key, r.release());
                      }));
  const int32_t part = song->Parts->PartAt(0)->Key;
  for (int round = 0; round < 3; ++round) song->LayoutPage(0, 0, 0);
  ASSERT_NE(PartFirstRest(song->Head, part), nullptr);
  PartFirstRest(song->Head, part)->Placement[1] = static_cast<uint8_t>(-1);
  song->LayoutPage(0, 0, 0);
  const auto rests = RestsIn(StaffOf(*song), 0);
  ASSERT_EQ(rests.size(), 1u);
  EXPECT_EQ(rests[0]->Rest, PartFirstRest(song->Head, part));
}

TEST_F(Rests, MultiBarRestShowsItsCountOverTheNotesArea) {
  std::string text = "part 1 treble P\nbar 4/4\n1: C5/1\n";
  for (int b = 0; b < 7; ++b) text += "bar\n";
  text += "bar\n1: C5/1\n";
  auto song = test::SongFromText<Museq_C2>(text);
  *song->Fonts = test::DefaultFontTable();
  TSinglePartData* p = song->Parts->PartAt(0);
  p->StaffBreaks = TBarNumStaffbreaks({0, 4});
  song->Attributes->PartPageFormat = song->Attributes->ScorePageFormat;
  song->SetViewMode(false, p->Key, false);
  song->LayoutPage(0, 1, 0);
  TGroupStaff& system = *song->PageDescr.System(0);
  ASSERT_EQ(system.BarFormats->BarFormat(1).SongBarCount, 7);
  TPartStaff& staff = *system.PartStaff(0);
  std::vector<TMultirestObject*> multi;
  for (TMusGraphic* g = staff.BarGraphics[1][0].First; g; g = g->Next)
    if (auto* m = dynamic_cast<TMultirestObject*>(g)) multi.push_back(m);
  ASSERT_EQ(multi.size(), 1u);
  const TBarFormatRec& format = system.BarFormats->BarFormat(1);
  EXPECT_EQ(multi[0]->Count, 7);
  EXPECT_EQ(multi[0]->X1, format.NotesX + format.NotesWidth / 4);
  EXPECT_EQ(multi[0]->X2, format.NotesX + format.NotesWidth - format.NotesWidth / 4);
  EXPECT_EQ(multi[0]->Y, staff.StaffCentre[0]);
  EXPECT_TRUE(RestsIn(staff, 1).empty());
}

TEST_F(Rests, GapsBeforeBetweenAndAfterTheChords) {
  struct TCase {
    const char* meter;
    const char* notes;
    const char* rests;
  };
  const TCase cases[] = {
      // The middle of beat 1 to the middle of beat 3: cut at the beats in
      // 3/4, one span on one grid in 4/4.
      {"3/4", "C5/8 s/8 s/4 s/8 C5/8", "1+1/6:8 1+1/3:4 4+1/6:8"},
      {"4/4", "C5/8 s/8 s/4 s/8 C5/8 C5/4", "1+1/8:8 2+2/8:4 4+1/8:8"},
      {"4/4", "s/4 C5/4 s/8 C5/8", "0+8/32:4 4+1/8:8 24+8/32:4"},
      {"4/4", "s/8t3 C5/8t3 C5/8t3 C5/2 s/4", "0+1/12:8 24+8/32:4"},
      {"6/8", "C5/8 s/8 s/8 s/4.", "1+2/6:4 3+3/6:4."},
  };
  for (const TCase& c : cases) {
    auto song = LaidOut<TGapRestSong>(std::string("part 1 treble P\nbar ") + c.meter + "\n1: " + c.notes + "\n");
    TPartStaff& staff = StaffOf(*song);
    const auto rests = RestsIn(staff, 0);
    EXPECT_EQ(Describe(rests), c.rests) << c.meter << " " << c.notes;
    // One voice: every rest on the middle line.
    for (const TRestGraphic* r : rests)
      if (r->Value == 4) EXPECT_EQ(r->Y, staff.StaffCentre[0]) << c.notes;
  }
}

TEST_F(Rests, GapRestsKnowTheirChordsAndNeighbours) {
  auto song = LaidOut<TGapRestSong>("part 1 treble P\nbar 4/4\n1: C5/8 s/8 s/4 s/8 C5/8 C5/4\n",
                                    std::function<void(TGapRestSong&)>([](TGapRestSong& s) {
                                      s.Head->BeatGroups.fill(0);
                                      s.Head->BeatGroups[0] = s.Head->BeatGroups[1] = 2;
                                    }));
  TPartStaff& staff = StaffOf(*song);
  const auto voices = VoicesIn(staff, 0);
  ASSERT_EQ(voices.size(), 1u);
  const auto rests = RestsIn(staff, 0);
  ASSERT_EQ(rests.size(), 3u);
  TNotesUnit* first = voices[0]->StemGroups[0]->Units[0].get();
  TNotesUnit* second = voices[0]->StemGroups[1]->Units[0].get();
  EXPECT_EQ(rests[0]->Before, first);
  EXPECT_EQ(rests[0]->After, nullptr);
  EXPECT_EQ(rests[2]->After, second);
  // The first two lie in the first beat group.
  EXPECT_EQ(rests[0]->Right, rests[1]);
  EXPECT_EQ(rests[1]->Left, rests[0]);
  EXPECT_EQ(rests[1]->Right, nullptr);
  EXPECT_EQ(rests[2]->Left, nullptr);
}

TEST_F(Rests, GapRestsOfASecondVoiceStandByItsNotes) {
  auto song = LaidOut<TGapRestSong>("part 1 treble P\nbar 4/4\n1/1: C6/4 s/4 C6/2\n1/2: F5/1\n");
  TPartStaff& staff = StaffOf(*song);
  const auto rests = RestsIn(staff, 0);
  ASSERT_EQ(rests.size(), 1u);
  // 4 above the head of C6 (3 above the centre) is a line above the centre.
  EXPECT_EQ(rests[0]->OrigY, -1);
  EXPECT_EQ(rests[0]->Y, staff.StaffCentre[0] - 6);
}

TEST_F(Rests, RestsInsideABeamedGroupLieBetweenBeamAndNotes) {
  struct TCase {
    const char* notes;
    int8_t direction;
    uint8_t maxValue;
    int32_t origy;
    bool layoutPlaced;
  };
  const TCase cases[] = {
      // Up stems from middle C: the beam 3 above the centre, the rest one
      // line below it.
      {"C5/8 s/8 C5/8 C5/8 s/2", 1, 8, 1, true},
      // Thirty-seconds: two beam levels more, and one more line down for a
      // rest shorter than a sixteenth.
      {"C5/32 s/32 C5/32 C5/32 s/8. s/2", 1, 32, 4, true},
      // Down stems from A6: the rest two lines above the centre, which one
      // voice keeps only because the beam crosses the middle line there.
      {"A6/8 s/8 A6/8 A6/8 s/2", -1, 8, -2, true},
      // From C7 the beam lies above the middle line: back to the centre.
      {"C7/8 s/8 C7/8 C7/8 s/2", -1, 8, -3, false},
  };
  for (const TCase& c : cases) {
    auto join = [&](TSuperObject& v) {
      auto group = std::make_unique<TStemGroup>();
      for (auto& g : v.StemGroups)
        for (auto& u : g->Units) group->Units.push_back(std::move(u));
      const int32_t tip = c.direction > 0 ? group->Units[0]->First().Y - 21 : group->Units[0]->Last().Y + 21;
      group->Direction = c.direction;
      group->MaxValue = c.maxValue;
      group->X1 = group->Units.front()->First().X;
      group->X2 = group->Units.back()->First().X;
      group->Y1 = group->Y2 = tip;
      v.StemGroups.clear();
      v.StemGroups.push_back(std::move(group));
    };
    auto song = LaidOut<TGapRestSong>(std::string("part 1 treble P\nbar 4/4\n1: ") + c.notes + "\n",
                                      std::function<void(TGapRestSong&)>([&](TGapRestSong& s) { s.Prepare = join; }));
    TPartStaff& staff = StaffOf(*song);
    const auto voices = VoicesIn(staff, 0);
    ASSERT_EQ(voices.size(), 1u);
    const TRestGraphic* inside = voices[0]->Rests;
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->Before, voices[0]->StemGroups[0]->Units[0].get());
    EXPECT_EQ(inside->OrigY, c.origy) << c.notes;
    EXPECT_EQ((inside->RestFlags & 0x20) != 0, c.layoutPlaced) << c.notes;
    EXPECT_EQ(inside->Y, staff.StaffCentre[0] + (c.layoutPlaced ? 6 * c.origy : 0)) << c.notes;
  }
}

TEST_F(Rests, GapsOpenTupletRegions) {
  {  // The later note ends a tuplet region: a record with its flag.
    auto song = LaidOut<TGapRestSong>("part 1 treble P\nbar 4/4\n1: C5/4 s/4 C5/8t3 C5/8t3 C5/8t3 C5/4\n",
                                      std::function<void(TGapRestSong&)>([](TGapRestSong& s) {
                                        SetNoteTupletForceEnd(*PartFirstNote(s.Head, 0)->Next, true);
                                      }));
    const auto voices = VoicesIn(StaffOf(*song), 0);
    ASSERT_EQ(voices.size(), 1u);
    bool forced = false;
    for (const auto& t : voices[0]->Tuplets) forced |= t->ForceEnd && t->FromRests && t->Start * 2 == t->Grid;
    EXPECT_TRUE(forced);
  }
  {  // A gap into the middle of a triplet: the region starts at its first unit.
    auto song = LaidOut<TGapRestSong>("part 1 treble P\nbar 4/4\n1: C5/4 s/8t3 C5/8t3 C5/8t3 C5/2\n");
    const auto voices = VoicesIn(StaffOf(*song), 0);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(Describe(RestsIn(StaffOf(*song), 0)), "3+1/12:8");
    bool atThird = false;
    for (const auto& t : voices[0]->Tuplets) atThird |= t->FromRests && t->Start == 3 && t->Grid == 12;
    EXPECT_TRUE(atThird);
  }
}

TEST_F(Rests, EachValueItsSymbolPlaceAndDot) {
  auto song = LaidOut("part 1 treble P\nbar 4/4\n1: C5/1\nbar\n");
  TPartStaff& staff = StaffOf(*song);
  TSuperObject& voice = *VoicesIn(staff, 0).at(0);
  const TBarFormatRec& format = song->PageDescr.System(0)->BarFormats->BarFormat(0);
  const int32_t c = staff.StaffCentre[0];
  struct TCase {
    uint8_t value;
    uint16_t symbol;
    int32_t dx, dy, dotDx, dotDy;
  };
  const TCase cases[] = {
      {1, 101, 0, 0, 5, 1},   {2, 102, 0, -2, 5, -2},  {4, 37, 2, 0, 1, -3},   {8, 38, 2, 0, -1, -3},
      {16, 39, 2, 0, -1, -3}, {32, 40, 3, 0, -1, -9}, {64, 41, 3, 0, -1, -9},
  };
  for (const TCase& k : cases) {
    TRestGraphic r;
    r.StartNum = 1;
    r.Den = 4;
    r.Value = k.value;
    r.OffsetX = 2;
    r.OrigY = 1;
    r.RestFlags = 0x22 | 1;  // staff 1, placed by the layout, dotted
    voice.PlaceRest(r);
    const int32_t x = (k.value < 2 ? format.NotesX + format.NotesWidth / 3
                                   : song->PageDescr.System(0)->TimeToX(0, 4, 1, 4)) + 2;
    EXPECT_EQ(r.Symbol, k.symbol) << int(k.value);
    EXPECT_EQ((std::array<int32_t, 4>{r.X, r.Y, r.DotX, r.DotY}),
              (std::array<int32_t, 4>{x + k.dx, c + 6 + k.dy, x + k.dotDx, c + 6 + k.dotDy}))
        << int(k.value);
  }
  TRestGraphic odd;
  odd.Value = 3;
  voice.PlaceRest(odd);
  EXPECT_EQ(odd.Symbol, 0);
  EXPECT_EQ(odd.X, 0);
  EXPECT_EQ(odd.Y, 0);
}

TEST_F(Rests, OneVoiceKeepsItsRestsOnTheMiddleLine) {
  auto song = LaidOut("part 1 treble P\nbar 4/4\n1: C5/1\n");
  TPartStaff& staff = StaffOf(*song);
  TSuperObject& voice = *VoicesIn(staff, 0).at(0);
  const int32_t c = staff.StaffCentre[0];
  struct TCase {
    int32_t voices;
    uint8_t flags;
    int8_t origy, second;
    int32_t y;
  };
  const TCase cases[] = {
      {1, 0x02, 2, 0, c},         {1, 0x02, -3, 1, c},        {2, 0x02, 2, 0, c + 12},
      {2, 0x02, -3, 1, c - 12},   {1, 0x22, 2, 0, c + 12},    {1, 0x42, 2, 0, c + 12},
      {1, 0x04, 2, 0, staff.StaffCentre[1] + 12},
  };
  for (const TCase& k : cases) {
    staff.VoiceCount[0][0] = k.voices;
    TRestGraphic r;
    r.Value = 4;
    r.RestFlags = k.flags;
    r.OrigY = k.origy;
    r.OrigY2 = k.second;
    voice.PlaceRest(r);
    EXPECT_EQ(r.Y, k.y) << k.voices << " " << int(k.flags) << " " << int(k.origy);
  }
}

// A page of rests for a person to look at: whole-bar rests, a pickup, gaps
// in 4/4, 3/4 and 6/8, and two voices.
TEST_F(Rests, PageOfRests) {
  auto song = LaidOut<TGapRestSong>(R"(
    part 1 grand Piano
    bar 2/4
    1: s/4 B5/4
    bar 4/4
    1: C5/8 s/8 s/4 s/8 C5/8 C5/4
    1s2: C3/1
    bar
    1/1: C6/4 s/4 C6/2
    1/2: F5/2 s/4 F5/4
    bar 3/4
    1: C5/8 s/8 s/4 s/8 C5/8
    bar 6/8
    1: C5/8 s/8 s/8 s/4 C5/8
    1s2: s/4. C3/4.
    bar
  )", std::function<void(TGapRestSong&)>([](TGapRestSong& s) { s.Head->ShownNumerator = 4; }));
  const auto pages = RenderPagesToImages(*song, 0, -1, 150);
  ASSERT_FALSE(pages.empty());
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    const std::filesystem::path out = std::filesystem::path(dir) / "notation";
    std::filesystem::create_directories(out);
    EXPECT_TRUE(pages[0].save(QString::fromStdString((out / "rests-1.png").string())));
  }
}

}  // namespace
}  // namespace quor
