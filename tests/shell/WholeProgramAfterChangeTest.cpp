// What the windows of the running program show right after a change the
// musician makes: a part added to the score is laid out with room of its
// own on every system, and the loop switch shows or hides the ruler's loop
// markers at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MainWindowRun.h"
#include "files/Sequence_D.h"
#include "layout/Sequence_C.h"
#include "shell/ShellServices.h"
#include "shell/views/ArrangeViews.h"
#include "song/PartDataUnit.h"
#include "support/TestEnv.h"
#include "support/TestFonts.h"
#include "widgets/WindowUtils.h"
#include "windows/ArrPageRuler.h"
#include "windows/Arrange.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// One staff's lines on the page: from the top line to the bottom line.
struct TStaffBox {
  int32_t System = 0;
  int32_t Part = 0;
  int32_t Top = 0;
  int32_t Bottom = 0;
};

// The staff-line boxes of every staff of the shown page, in page units.
std::vector<TStaffBox> StaffBoxes(const Museq_D& song) {
  std::vector<TStaffBox> boxes;
  const TNotationPageDescr& page = song.PageDescr;
  for (int32_t i = 0; i < page.Count(); ++i) {
    const TGroupStaff& system = *page.System(i);
    for (int32_t k = 0; k < system.Count(); ++k) {
      const TPartStaff& staff = *system.PartStaff(k);
      for (int32_t n = 1; n <= staff.StaffCount(); ++n)
        boxes.push_back({i, staff.PartNumber, system.Rect.Top + staff.StaffTopY(n),
                         system.Rect.Top + staff.StaffBottomY(n)});
    }
  }
  return boxes;
}

class WholeProgramAfterChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
  }
  void SetUp() override { StoreNullAudio(); }
  void TearDown() override { UseTestBackends(); }

  // Runs the program on the default song (one piano part) with the arrange
  // desk shown beside the notation window.
  void Run(const std::function<void(TMasterToolbarForm&, TQuorMan&, windows::TArrPage&, TNotationDeskTop&)>& look) {
    RunMain({}, [&](TMasterToolbarForm& main) {
      TQuorMan& ceo = *main.Controller();
      ASSERT_TRUE(ceo.HasSong());
      auto* adapter = dynamic_cast<TArrangePageAdapter*>(ceo.ArrangePage());
      ASSERT_NE(adapter, nullptr);
      ASSERT_NE(ceo.ArrangeDesk(), nullptr);
      ceo.ArrangeDesk()->MenuWindow()->show();
      TNotationDeskTop* notation = NotationOf(main);
      ASSERT_NE(notation, nullptr);
      ASSERT_TRUE(notation->isVisible());
      QCoreApplication::processEvents();
      look(main, ceo, adapter->Window(), *notation);
      ceo.Song->Modified = 0;  // closes without the save question
    });
  }
};

// Edit > New part > New MIDI part on the piano song: on every system of the
// shown page the new staff lies below the piano's two staves and clear of
// the next system; the page was laid out again from its first system.
TEST_F(WholeProgramAfterChange, ANewMidiPartsStaffOverlapsNoOtherStaffOnAnySystem) {
  Run([&](TMasterToolbarForm& main, TQuorMan& ceo, windows::TArrPage&, TNotationDeskTop& notation) {
    Museq_D& song = *ceo.Song;
    ASSERT_EQ(song.Parts->Count(), 1);
    ASSERT_GT(song.PageDescr.Count(), 1) << "the piano page shows several systems";
    notation.SetActiveDocument();
    QCoreApplication::processEvents();
    main.Action("actNewMidiPart")->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(song.Parts->Count(), 2);
    const int32_t added = song.Parts->PartAt(1)->Key;
    ASSERT_GT(song.PageDescr.Count(), 1);
    EXPECT_EQ(song.PageDescr.FirstBar(), 0);
    const std::vector<TStaffBox> boxes = StaffBoxes(song);
    for (int32_t i = 0; i < song.PageDescr.Count(); ++i) {
      const int32_t staves = static_cast<int32_t>(
          std::count_if(boxes.begin(), boxes.end(), [&](const TStaffBox& b) { return b.System == i; }));
      EXPECT_EQ(staves, 3) << "system " << i << " shows the piano's two staves and the new one";
      EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                              [&](const TStaffBox& b) { return b.System == i && b.Part == added; }))
          << "system " << i;
    }
    for (size_t a = 0; a < boxes.size(); ++a)
      for (size_t b = a + 1; b < boxes.size(); ++b)
        EXPECT_TRUE(boxes[a].Bottom < boxes[b].Top || boxes[b].Bottom < boxes[a].Top)
            << "system " << boxes[a].System << " part " << boxes[a].Part << " [" << boxes[a].Top << ", "
            << boxes[a].Bottom << "] and system " << boxes[b].System << " part " << boxes[b].Part << " ["
            << boxes[b].Top << ", " << boxes[b].Bottom << "]";
  });
}

// The band of the ruler where the loop markers stand (y 16 to 31).
QImage MarkerBand(windows::TPositionPaintPanel& ruler) {
  return ruler.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(0, 16, ruler.width(), 16);
}

// The Loop switch of the toolbar shows the ruler's loop markers at once,
// and switching it off takes them away again, with no other repaint.
TEST_F(WholeProgramAfterChange, TheLoopSwitchShowsAndHidesTheRulersLoopMarkersAtOnce) {
  Run([&](TMasterToolbarForm& main, TQuorMan& ceo, windows::TArrPage& page, TNotationDeskTop&) {
    ASSERT_NE(page.RulerStrip(), nullptr);
    windows::TPositionPaintPanel& ruler = *page.RulerStrip()->Ruler();
    ASSERT_TRUE(ruler.isVisible());
    ASSERT_FALSE(ceo.Services().ModeFlag(kModeLoop));
    const QImage off = MarkerBand(ruler);
    main.Action("actToggleLoop")->trigger();
    ASSERT_TRUE(ceo.Services().ModeFlag(kModeLoop));
    QCoreApplication::processEvents();
    const QImage on = MarkerBand(ruler);
    // The loop range was made valid for the paint.
    const int32_t endX = ruler.SongRangeMarkerX(false).X;
    ASSERT_GE(endX, 0);
    ASSERT_LT(endX + 6, ruler.width()) << "the loop end is in view";
    EXPECT_NE(on, off) << "the loop markers show";
    // The end marker's white flag stands on the loop end, its stem right of it.
    EXPECT_EQ(QColor(on.pixel(endX + 5, 10)), QColor(Qt::white));
    main.Action("actToggleLoop")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(MarkerBand(ruler), off) << "the loop markers are gone";
  });
}

}  // namespace
}  // namespace quor::test
