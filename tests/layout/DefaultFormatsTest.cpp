// The page formats new and imported songs get, laid out: every page text,
// part name and system inside the printable A4 page, the texts above the
// first system, and pages that are not left mostly empty.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "LayoutFixture.h"
#include "layout/Sequence_C.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

std::unique_ptr<test::TUnformattedSong> Quartet(int32_t bars) {
  SetDefaultPageGeometry();
  auto song = test::MakeSong<test::TUnformattedSong>(bars);
  *song->Fonts = test::DefaultFontTable();
  const char* names[] = {"Violin I", "Violin II", "Piano", "Violoncello"};
  for (int32_t i = 0; i < 4; ++i) {
    TSinglePartData* p = song->Parts->AddNewPart(kPartMidi, i, names[i]);
    p->ShortName = std::string(names[i]).substr(0, 4) + ".";
    if (i == 2) {
      p->StaffKind = kStaffGrand;
      p->Height = 160;
    }
    p->StaffBreaks = TBarNumStaffbreaks({0, 4});
    song->Systems->PlacePart(0, p->Key, i);
  }
  TSongAttributes& a = *song->Attributes;
  DefaultPageFormats(a.ScorePageFormat, a.PartPageFormat);
  a.MainTitle = "Quartet in E flat major";
  a.SubTitle = "for two violins, piano and violoncello";
  a.Composer = "Composed by A. Composer";
  a.Arranger = "Arranged by B. Arranger";
  a.RightsLine = "(c) 2026 Publisher of Music";
  a.RefTitle = "Quartet in E flat major";
  a.BarNumberMode = 1;
  a.StaffBreaks = TBarNumStaffbreaks({0, 4});
  return song;
}

constexpr int32_t kAlignment[8] = {1, 1, 3, 3, 2, 1, 1, 2};
constexpr int32_t kFont[8] = {1, 2, 3, 3, 3, 3, 3, 3};

struct TExtent {
  int32_t Left, Right, Top, Bottom;
};

TExtent TextAt(int32_t x, int32_t y, int32_t alignment, int32_t font, const std::string& text) {
  const auto [w, h] = TextExtent(*GlobalFontList->FontInfo(font).Font, text);
  const int32_t left = alignment == 1 ? x - w / 2 : alignment == 3 ? x - w : x;
  return {left, left + w, y, y + h};
}

// Lays out every page of the view and checks it; answers the number of
// systems of each page.
std::vector<int32_t> CheckPages(test::TUnformattedSong& song, int32_t bars, bool scoreView) {
  const double u = 96.0;  // layout scale 1
  const int32_t width = static_cast<int32_t>(PageGeometry.PrintableWidth * u);
  const int32_t height = static_cast<int32_t>(PageGeometry.PrintableHeight * u);
  std::vector<int32_t> systems;
  for (int32_t bar = 0, page = 1; bar < bars; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    song.LayoutPage(bar, 1, 0);
    const TNotationPageDescr& d = song.PageDescr;
    EXPECT_GT(d.Count(), 0);
    if (d.Count() == 0) break;
    systems.push_back(d.Count());
    for (int32_t i = 0; i < d.Count(); ++i) {
      const TGroupStaff& s = *d.System(i);
      EXPECT_GE(s.Rect.Left, 0);
      EXPECT_LE(s.Rect.Right, width);
      EXPECT_GE(s.Rect.Top, 0);
      EXPECT_LE(s.Rect.Bottom, height);
    }
    const TGroupStaff& first = *d.System(0);
    const int32_t firstLine = first.Rect.Top + first.PartStaff(0)->StaffTopY(1);
    // The bar number above the first staff stays clear of the texts.
    const int32_t numberTop = firstLine - 30;
    for (TMusGraphic* g = d.PageTexts.First; g; g = g->Next) {
      const auto& t = *static_cast<const TPageText*>(g);
      if (t.Text.empty()) continue;
      SCOPED_TRACE("page text kind " + std::to_string(t.Kind));
      const TExtent e = TextAt(t.X, t.Y, kAlignment[t.Kind], kFont[t.Kind], t.Text);
      EXPECT_GE(e.Left, 0);
      EXPECT_LE(e.Right, width);
      EXPECT_GE(e.Top, 0);
      EXPECT_LE(e.Bottom, height);
      if (t.Kind == 4) {
        EXPECT_GE(e.Top, d.System(d.Count() - 1)->Rect.Bottom) << "the rights line sits below the last system";
      } else if (scoreView) {
        // (In part view the part's own top values place the systems.)
        EXPECT_LE(e.Bottom, numberTop) << "above the first system";
      }
    }
    if (scoreView) {
      // Part names centred left of the systems.
      const TPageFormatRec& f = *d.PageFormat;
      const bool songStart = first.FirstDisplayBar == 0;
      const int32_t nameX = static_cast<int32_t>(std::lround(u * (songStart ? f.PartNameX : f.ShortNameX)));
      for (int32_t j = 0; j < first.Count(); ++j) {
        const TSinglePartData& p = *first.PartStaff(j)->Part;
        const TExtent e = TextAt(nameX, 0, 1, 4, songStart ? p.Name : p.ShortName);
        EXPECT_GE(e.Left, 0) << p.Name;
        EXPECT_LT(e.Right, first.Rect.Left) << p.Name;
      }
    }
    bar = d.LastBar() + 1;
  }
  return systems;
}

TEST(DefaultPageFormats, ScoreAndPartPagesFitA4) {
  test::UseProgramFonts();
  auto song = Quartet(64);
  const test::TGlobalFontsScope fonts(*song->Fonts);
  {
    SCOPED_TRACE("score");
    song->SetViewMode(true, 0, false);
    const std::vector<int32_t> systems = CheckPages(*song, 64, true);
    ASSERT_GE(systems.size(), 3u);
    // Four parts (five staves) a system: two systems on later pages.
    EXPECT_GE(systems[1], 2);
  }
  for (int32_t part : {0, 2}) {
    SCOPED_TRACE("part " + std::to_string(part));
    song->SetViewMode(false, song->Parts->PartAt(part)->Key, false);
    const std::vector<int32_t> systems = CheckPages(*song, 64, false);
    ASSERT_GE(systems.size(), 2u);
    EXPECT_GE(systems[0], part == 0 ? 6 : 4);
    EXPECT_GE(systems[1], part == 0 ? 7 : 5);
  }
}

}  // namespace
}  // namespace quor
