// The stored window layouts: the records round trip, any stored rectangle
// is placed on the screen at a size of at least 1 x 1, and the fuzzing
// corpus (tests/shell/data/placements) replays as every record kind.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/Placements.h"
#include "support/TestFiles.h"
#include "widgets/WindowPlacement.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const TRect kWork{0, 24, 1920, 1080};

bool OnWork(const TRect& work, const TRect& r) {
  return r.Right - r.Left >= 1 && r.Bottom - r.Top >= 1 && r.Left >= work.Left && r.Top >= work.Top &&
         r.Right <= work.Right && r.Bottom <= work.Bottom;
}

TEST(Placements, TheRecordsRoundTripAtTheirSizes) {
  const TMixerPlacementRec mixer{{10, 300, 810, 700}, 2, true, false};
  EXPECT_EQ(mixer.ToBytes().size(), 19u);
  EXPECT_EQ(TMixerPlacementRec::FromBytes(mixer.ToBytes()), mixer);
  const TDeskPlacementRec desk{{0, 60, 1280, 1000}, 0, true, 312};
  const std::vector<uint8_t> deskBytes = desk.ToBytes();
  ASSERT_EQ(deskBytes.size(), 26u);
  EXPECT_EQ(deskBytes[22], 312 & 0xFF);  // the dock width at 22
  EXPECT_EQ(deskBytes[23], 312 >> 8);
  EXPECT_EQ(TDeskPlacementRec::FromBytes(deskBytes), desk);
  TWindowPlacementRec page;
  page.Normal = {5, 80, 900, 700};
  EXPECT_EQ(page.ToBytes().size(), 18u);
  EXPECT_EQ(TWindowPlacementRec::FromBytes(page.ToBytes()), page);
  const std::vector<TToolbarLayoutRec> bars{{{0, 0, 180, 26}, true, true}, {{300, 200, 420, 230}, false, false}};
  EXPECT_EQ(ToolbarLayoutBytes(bars).size(), 36u);
  EXPECT_EQ(ParseToolbarLayout(ToolbarLayoutBytes(bars)), bars);
  // Short records read as none; a truncated layout stops at its last whole record.
  EXPECT_FALSE(TMixerPlacementRec::FromBytes(std::vector<uint8_t>(18)));
  EXPECT_FALSE(TDeskPlacementRec::FromBytes(std::vector<uint8_t>(25)));
  std::vector<uint8_t> cut = ToolbarLayoutBytes(bars);
  cut.pop_back();
  EXPECT_EQ(ParseToolbarLayout(cut), std::vector<TToolbarLayoutRec>{bars[0]});
  EXPECT_TRUE(ParseToolbarLayout(std::vector<uint8_t>(17)).empty());
}

TEST(Placements, AStoredRectangleIsMovedAndCutOntoTheWorkArea) {
  const struct {
    TRect Stored, Placed;
  } kCases[] = {
      {{100, 100, 900, 700}, {100, 100, 900, 700}},        // on screen: as it was
      {{-50, 0, 750, 600}, {0, 24, 800, 624}},             // partly off: moved in
      {{1500, 900, 2300, 1300}, {1120, 680, 1920, 1080}},  // beyond the corner: moved back
      {{0, 0, 4000, 3000}, {0, 24, 1920, 1080}},           // too large: cut
      {{500, 500, 500, 400}, {500, 500, 501, 501}},        // empty or inverted: 1 x 1
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 24, 1920, 1080}},
  };
  for (const auto& c : kCases) {
    const TRect r = PlaceRectOnWorkArea(kWork, c.Stored);
    EXPECT_EQ(r, c.Placed) << c.Stored.Left << "," << c.Stored.Top;
  }
}

TEST(Placements, EveryCorpusFileGivesWindowsOnTheScreen) {
  const fs::path dir = fs::path(QUOR_SOURCE_DIR) / "tests/shell/data/placements";
  int32_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().filename().string());
    ++files;
    const std::vector<uint8_t> bytes = FileBytes(e.path());
    for (const TRect work : {kWork, TRect{-5, -5, 3, 2}}) {
      if (auto rec = TWindowPlacementRec::FromBytes(bytes)) EXPECT_TRUE(OnWork(work, PlaceRectOnWorkArea(work, rec->Normal)));
      if (auto rec = TMixerPlacementRec::FromBytes(bytes)) EXPECT_TRUE(OnWork(work, PlaceRectOnWorkArea(work, rec->Undocked)));
      if (auto rec = TDeskPlacementRec::FromBytes(bytes)) EXPECT_TRUE(OnWork(work, PlaceRectOnWorkArea(work, rec->Normal)));
      for (const TToolbarLayoutRec& bar : ParseToolbarLayout(bytes)) EXPECT_TRUE(OnWork(work, PlaceRectOnWorkArea(work, bar.Bounds)));
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quor::test
