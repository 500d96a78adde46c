// Breaking a song into systems and pages, and laying out one page.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LayoutFixture.h"
#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

// The staff formatter adds nothing; it records what it was asked for.
class TLaidOut : public Museq_C2 {
 public:
  void FormatStaff(int32_t system, int32_t staff) override { Formatted.push_back({system, staff}); }
  std::vector<std::array<int32_t, 2>> Formatted;
};

// bars of 4/4, parts 100 units high, 3 bars a system, 96 units an inch: a
// page of 1092 units holds three systems of three parts.
std::unique_ptr<TLaidOut> MakeScore(int32_t bars, int32_t parts = 3) {
  SetDefaultPageGeometry();
  auto song = test::MakeSong<TLaidOut>(bars);
  for (int32_t i = 0; i < parts; ++i) {
    TSinglePartData* p = song->Parts->AddNewPart(kPartMidi, i, "Part " + std::to_string(i + 1));
    song->Systems->PlacePart(0, p->Key, i);
  }
  TPageFormatRec& f = song->Attributes->ScorePageFormat;
  f.Scale = 1;
  f.RightEdge = 7.5;
  f.FirstIndent = 1.5;
  f.LeftEdge = 1;
  f.FirstTop = f.OtherTop = 1;
  f.FirstDistance = f.OtherDistance = 0.5;
  f.TitleY = 0.5;
  f.PageNumRight = 0.5;
  f.PageNumY = 0.25;
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 3});
  song->Attributes->MainTitle = "Sonata";
  song->SetViewMode(true, 0, false);
  return song;
}

std::vector<int32_t> PageNumbers(const TBarmapStruct& map) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < map.Count(); ++i) out.push_back(map.At(i).PageNumber);
  return out;
}

TEST(PageLayout, SystemsAndPagesOfAScore) {
  auto song = MakeScore(20);
  song->LayoutPage(0, 1, 0);
  const TBarmapStruct& map = *song->PageDescr.BarMap;
  // Page 0 complete, the stub of page 1 after it.
  EXPECT_EQ(PageNumbers(map), (std::vector<int32_t>{0, 0, 0, 1}));
  EXPECT_EQ(map.At(3).FirstBar, 9);
  EXPECT_TRUE(map.At(3).Overlay.empty());
  ASSERT_EQ(song->PageDescr.Count(), 3);
  const TGroupStaff* s0 = song->PageDescr.System(0);
  EXPECT_EQ(s0->Rect.Left, 144);  // the first system's indent
  EXPECT_EQ(s0->Rect.Right, 720);
  EXPECT_EQ(s0->Rect.Top, 96);
  EXPECT_EQ(song->PageDescr.System(1)->Rect.Left, 96);
  EXPECT_EQ(song->PageDescr.System(1)->Rect.Top, 96 + 48 + 300);
  ASSERT_EQ(s0->Count(), 3);
  EXPECT_EQ(s0->PartStaff(1)->Rect.Top, 100);
  EXPECT_EQ(s0->PartStaff(2)->Rect.Bottom, 300);
  EXPECT_EQ(s0->PartStaff(2)->Part->TopMargin, 200);
  EXPECT_EQ(song->Formatted.size(), 9u);
  EXPECT_GT(s0->BarFormats->BarFormat(0).NotesWidth, 0);

  // The last page: bars 19 and 20, proportionally short; the end item.
  song->LayoutPage(19, 1, 0);
  EXPECT_EQ(PageNumbers(map), (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 2, 3}));
  EXPECT_EQ(map.At(7).FirstBar, 20);
  ASSERT_EQ(song->PageDescr.Count(), 1);
  const TGroupStaff* last = song->PageDescr.System(0);
  EXPECT_EQ(last->SongBarCount(), 2);
  EXPECT_EQ(last->Rect.Right - last->Rect.Left, (720 - 96) * 2 / 3);
}

TEST(PageLayout, SameMapItemsUntilInvalidated) {
  auto song = MakeScore(20);
  song->LayoutPage(10, 1, 0);
  TBarmapStruct& map = *song->PageDescr.BarMap;
  const int32_t count = map.Count();
  map.Item(1).Height = 12345;  // a mark a rebuild would lose
  song->LayoutPage(10, 1, 0);
  EXPECT_EQ(map.Count(), count);
  EXPECT_EQ(map.At(1).Height, 12345);
  song->InvalidateLayout(0);
  EXPECT_EQ(map.Count(), 1);
  song->LayoutPage(10, 1, 0);
  EXPECT_EQ(map.At(1).Height, 300);
  // A damaged item of an earlier page is rebuilt when that page is asked.
  map.Item(1).Overlay = {1};
  song->LayoutPage(0, 1, 0);
  EXPECT_EQ(map.At(1).Overlay, (std::vector<int32_t>{1, 1, 1}));
}

// An edit cuts the map back to its bar's page; laying out that page again
// measures the systems of that page only and formats no other page.
TEST(PageLayout, AnEditLaysOutItsOwnPageAgain) {
  auto song = MakeScore(60);
  song->LayoutPage(59, 1, 0);  // the whole map, as after paging through the score
  TBarmapStruct& map = *song->PageDescr.BarMap;
  ASSERT_EQ(map.At(map.Count() - 1).FirstBar, 60);
  for (int32_t i = 0; i < 6; ++i) map.Item(i).Height = 12345;  // marks a rebuild of pages 0 and 1 would lose

  song->InvalidateLayout(25);  // page 2 holds bars 18..26
  EXPECT_EQ(map.Count(), 7);
  EXPECT_EQ(map.At(6).FirstBar, 18);
  song->Formatted.clear();
  song->LayoutPage(25, 1, 0);
  EXPECT_EQ(PageNumbers(map), (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(map.At(9).FirstBar, 27);
  EXPECT_TRUE(map.At(9).Overlay.empty());
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(map.At(i).Height, 12345) << "item " << i;
  EXPECT_EQ(song->Formatted.size(), 9u);  // 3 systems of 3 staves
  ASSERT_EQ(song->PageDescr.Count(), 3);
  EXPECT_EQ(song->PageDescr.System(0)->FirstBar, 18);

  // The first bar of a page cuts back to that page; the pages after it are
  // measured again when they are asked for.
  song->InvalidateLayout(27);
  EXPECT_EQ(map.Count(), 10);
  song->LayoutPage(59, 1, 0);
  EXPECT_EQ(map.At(map.Count() - 1).FirstBar, 60);
  EXPECT_EQ(map.At(0).Height, 12345);
}

TEST(PageLayout, PageBreaksAndTallSystems) {
  auto song = MakeScore(12);
  song->BarByIndex(1)->IsLastDisplayBar = 1;  // ends the movement after bar 2
  song->LayoutPage(0, 1, 0);
  const TBarmapStruct& map = *song->PageDescr.BarMap;
  EXPECT_EQ(map.At(0).Overlay, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(map.At(1).FirstBar, 2);
  EXPECT_EQ(map.At(1).PageNumber, 1);
  ASSERT_EQ(song->PageDescr.Count(), 1);
  EXPECT_EQ(song->PageDescr.System(0)->Width(), (720 - 144) * 2 / 3);

  // A system taller than the page stays on its page, one per page.
  auto tall = MakeScore(6);
  for (int32_t i = 0; i < tall->Parts->Count(); ++i) tall->Parts->PartAt(i)->Height = 2000;
  tall->LayoutPage(3, 1, 0);
  EXPECT_EQ(PageNumbers(*tall->PageDescr.BarMap), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(tall->PageDescr.System(0)->FirstBar, 3);
}

TEST(PageLayout, EmptySongAndPageTexts) {
  auto song = MakeScore(1);
  FreeBarChain(song->Head, song->BarsChanged);
  song->Head = song->Tail = nullptr;
  song->BarsChanged.Mark();
  song->LayoutPage(0, 1, 0);
  EXPECT_EQ(song->PageDescr.Count(), 0);
  ASSERT_EQ(song->PageDescr.BarMap->Count(), 1);
  EXPECT_EQ(song->PageDescr.BarMap->At(0).PageNumber, 1);

  struct {
    int32_t bar, offset;
    bool number;
  } cases[] = {{0, 0, false}, {10, 0, true}, {0, 1, true}, {10, -1, false}};
  for (const auto& c : cases) {
    auto s = MakeScore(20);
    s->LayoutPage(c.bar, 1, c.offset);
    std::vector<uint8_t> kinds;
    bool found = false;
    for (TMusGraphic* g = s->PageDescr.PageTexts.First; g; g = g->Next) {
      auto* t = static_cast<TPageText*>(g);
      kinds.push_back(t->Kind);
      if (t->Kind == 6) {
        found = true;
        EXPECT_EQ(t->Text, std::to_string(c.bar / 9 + 1 + c.offset));
        EXPECT_EQ(t->X, 720 - 48);
      }
      if (t->Kind == 0) EXPECT_EQ(t->Text, "Sonata");
    }
    EXPECT_EQ(found, c.number) << c.bar << " " << c.offset;
  }
}

TEST(PageLayout, PartViewMergesInnerEmptyRuns) {
  auto song = MakeScore(12, 1);
  const int32_t part = song->Parts->PartAt(0)->Key;
  for (int32_t b : {0, 1, 7}) test::AddNote(song->BarByIndex(b), part, 0, 1, 4);
  TSinglePartData* p = song->Parts->PartAt(0);
  p->StaffBreaks = TBarNumStaffbreaks({0, 4});
  song->Attributes->PartPageFormat = song->Attributes->ScorePageFormat;
  song->SetViewMode(false, part, false);
  song->LayoutPage(0, 1, 0);
  const TBarmapStruct& map = *song->PageDescr.BarMap;
  // Bars 3-7 (2..6) are one multi-bar rest; the empty bars at the end stay single.
  EXPECT_EQ(map.At(0).Overlay, (std::vector<int32_t>{1, 1, 5, 1}));
  EXPECT_EQ(map.At(1).FirstBar, 8);
  EXPECT_EQ(map.At(1).Overlay, (std::vector<int32_t>{1, 1, 1, 1}));
}

struct TMapItem {
  int32_t FirstBar, FirstDisplayBar, PageNumber;
  std::vector<int32_t> Overlay;
  bool operator==(const TMapItem&) const = default;
};

std::vector<TMapItem> MapItems(const TBarmapStruct& map) {
  std::vector<TMapItem> out;
  for (int32_t i = 0; i < map.Count(); ++i)
    out.push_back({map.At(i).FirstBar, map.At(i).FirstDisplayBar, map.At(i).PageNumber, map.At(i).Overlay});
  return out;
}

// The second of two parts shown, notes of the first part in every bar; 4
// bars a system, two systems a page.
std::unique_ptr<TLaidOut> MakePartView(int32_t bars, std::initializer_list<int32_t> noteBars) {
  auto song = MakeScore(bars, 2);
  TSinglePartData* shown = song->Parts->PartAt(1);
  for (int32_t b = 0; b < bars; ++b) test::AddNote(song->BarByIndex(b), song->Parts->PartAt(0)->Key, 0, 1, 4);
  for (int32_t b : noteBars) test::AddNote(song->BarByIndex(b), shown->Key, 0, 1, 4);
  shown->StaffBreaks = TBarNumStaffbreaks({0, 4});
  shown->Height = 400;
  song->Attributes->PartPageFormat = song->Attributes->ScorePageFormat;
  song->SetViewMode(false, shown->Key, false);
  return song;
}

// Each system goes on from the bars and displayed bars of the one before,
// also where the map is built again from a later page after an edit, and
// the result is the map of a song built with the edit from the start.
TEST(PageLayout, PartViewMapRebuiltAfterAnEdit) {
  auto song = MakePartView(20, {0, 5, 6, 14});
  song->LayoutPage(19, 1, 0);
  const TBarmapStruct& map = *song->PageDescr.BarMap;
  EXPECT_EQ(MapItems(map), (std::vector<TMapItem>{{0, 0, 0, {1, 4, 1, 1}},
                                                  {7, 4, 0, {7, 1, 1, 1}},
                                                  {17, 8, 1, {1, 1, 1}},
                                                  {20, 11, 2, {}}}));

  test::AddNote(song->BarByIndex(10), song->PageDescr.ShownPart, 0, 1, 4);
  song->InvalidateLayout(10);
  song->LayoutPage(19, 1, 0);
  const std::vector<TMapItem> edited{
      {0, 0, 0, {1, 4, 1, 1}}, {7, 4, 0, {3, 1, 3, 1}}, {15, 8, 1, {1, 1, 1, 1}}, {19, 12, 1, {1}}, {20, 13, 2, {}}};
  EXPECT_EQ(MapItems(map), edited);
  auto fresh = MakePartView(20, {0, 5, 6, 10, 14});
  fresh->LayoutPage(19, 1, 0);
  EXPECT_EQ(MapItems(*fresh->PageDescr.BarMap), edited);

  // From the second page only: the first page's items stay, the rest as before.
  song->InvalidateLayout(16);
  EXPECT_EQ(map.Count(), 3);
  song->LayoutPage(19, 1, 0);
  EXPECT_EQ(MapItems(map), edited);
}

TEST(PageLayout, PartNameTextOfThePartView) {
  auto song = MakeScore(40, 1);
  TSinglePartData* p = song->Parts->PartAt(0);
  p->Name = "Oboe";
  p->StaffBreaks = TBarNumStaffbreaks({0, 2});
  TPageFormatRec& f = song->Attributes->PartPageFormat;
  f = song->Attributes->ScorePageFormat;
  f.PartNameFirstX = 0.5f;
  f.PartNameFirstY = 0.75f;
  f.PartNameOtherX = 0.25f;
  f.PartNameOtherY = 0.5f;
  const test::TGlobalFontsScope fonts(test::DefaultFontTable());
  const int32_t nameHeight = TextExtent(*GlobalFontList->FontInfo(3).Font, "Oboe").second;
  struct TCase {
    const char* Name;
    int32_t Bar;
    uint8_t Centred;
    bool EmptyName;
    int32_t X, Y;  // -1: the first system's top plus the staff middle
  };
  const TCase cases[] = {
      {"first page at its x and y", 0, 0, false, 48, 72},
      {"first page centred on the staff", 0, 1, false, 48, -1},
      {"other pages at their x and y, never centred", 39, 1, false, 24, 48},
      {"no text for an empty name", 0, 0, true, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    p->Name = c.EmptyName ? "" : "Oboe";
    f.PartNameCentred = c.Centred;
    song->SetViewMode(false, p->Key, false);
    song->LayoutPage(c.Bar, 1, 0);
    ASSERT_GT(song->PageDescr.Count(), 0);
    std::vector<const TPageText*> names;
    for (TMusGraphic* g = song->PageDescr.PageTexts.First; g; g = g->Next)
      if (static_cast<TPageText*>(g)->Kind == 7) names.push_back(static_cast<TPageText*>(g));
    if (c.EmptyName) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0]->Text, "Oboe");
    EXPECT_EQ(names[0]->X, c.X);
    // The staff middle lies 50 below the part's top (the default offset).
    const int32_t y = c.Y >= 0 ? c.Y : song->PageDescr.System(0)->Rect.Top + 50 - nameHeight / 2;
    EXPECT_EQ(names[0]->Y, y);
    if (c.Bar > 0) EXPECT_GT(song->PageDescr.BarMap->At(song->PageDescr.BarMap->PageStartOfBar(c.Bar)).PageNumber, 0);
  }
}

}  // namespace
}  // namespace quor
