// The two editor windows in the whole program: the commands that only the
// notation window has follow the window the musician activates, closing
// one window hands the editing to the other, and Go to start or end during
// a recording ends it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QToolBar>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MainWindowRun.h"
#include "files/Sequence_D.h"
#include "notation/NotationSurface.h"
#include "shell/views/ArrangeViews.h"
#include "song/PartDataUnit.h"
#include "widgets/WindowUtils.h"
#include "windows/Arrange.h"
#include "support/PumpUntil.h"
#include "support/TestEnv.h"
#include "support/TestFonts.h"

namespace quor::test {
namespace {

using TEditor = TQuorMan::TEditor;
namespace fs = std::filesystem;

// A song of several bars.
const fs::path kSong = fs::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr";

const char* const kNotationOnly[] = {"actAddBarToCurrSys",      "actRemBarFromCurrSys", "actSetBarsInSysForRange",
                                     "actSetBarsInSysToEnd",    "actHideSelectedRests", "actSetRestInBarToDefault",
                                     "actPrint",                "actGraphicsExportDiaOpen"};

// The window activated as a click on its frame does; the main window has
// handled what the activation posted once the call returns.
void Activate(QWidget& window) {
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QCoreApplication::processEvents();
}

class WholeProgramEditorWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
  }
  void SetUp() override { StoreNullAudio(); }
  void TearDown() override { UseTestBackends(); }

  // Runs the program on the song (none: the default song) with the
  // arrange desk shown.
  void Run(const std::function<void(TMasterToolbarForm&, TQuorMan&, QWidget& desk, windows::TArrPage& page,
                                    TNotationDeskTop& notation)>& look,
           const std::vector<std::string>& args = {}) {
    RunMain(args, [&](TMasterToolbarForm& main) {
      TQuorMan& ceo = *main.Controller();
      ASSERT_TRUE(ceo.HasSong());
      auto* adapter = dynamic_cast<TArrangePageAdapter*>(ceo.ArrangePage());
      ASSERT_NE(adapter, nullptr);
      ASSERT_NE(ceo.ArrangeDesk(), nullptr);
      QWidget* desk = ceo.ArrangeDesk()->MenuWindow();
      ASSERT_NE(desk, nullptr);
      desk->show();
      TNotationDeskTop* notation = NotationOf(main);
      ASSERT_NE(notation, nullptr);
      ASSERT_TRUE(notation->isVisible());
      QCoreApplication::processEvents();
      look(main, ceo, *desk, adapter->Window(), *notation);
      ceo.Song->Modified = 0;  // closes without the save question
    });
  }

  static void ExpectNotationOnlyEnabled(TMasterToolbarForm& main, bool enabled) {
    for (const char* n : kNotationOnly) EXPECT_EQ(main.Action(n)->isEnabled(), enabled) << n;
  }
};

TEST_F(WholeProgramEditorWindows, TheNotationOnlyCommandsFollowTheActivatedEditorInAOnePartSong) {
  Run([&](TMasterToolbarForm& main, TQuorMan& ceo, QWidget& desk, windows::TArrPage& page,
          TNotationDeskTop& notation) {
    // One part: the two windows show the same current part.
    ASSERT_EQ(ceo.Song->Parts->Count(), 1);
    Activate(notation);
    EXPECT_EQ(ceo.ActiveEditorWindow(), TEditor::Notation);
    ExpectNotationOnlyEnabled(main, true);
    EXPECT_TRUE(main.Action("actSelectAllInTrack")->isEnabled());
    Activate(desk);
    EXPECT_EQ(GetActiveDocForm(), &page);
    EXPECT_EQ(ceo.ActiveEditorWindow(), TEditor::Arrange);
    ExpectNotationOnlyEnabled(main, false);
    EXPECT_TRUE(main.Action("actSelectAllInTrack")->isEnabled());
    // The Window menu shows a closed window again and activates it.
    notation.close();
    QCoreApplication::processEvents();
    ExpectNotationOnlyEnabled(main, false);
    main.Action("actToggleVis_Notation")->trigger();
    EXPECT_TRUE(PumpUntil([&] { return main.Action("actPrint")->isEnabled(); }));
    EXPECT_EQ(ceo.ActiveEditorWindow(), TEditor::Notation);
    desk.close();
    QCoreApplication::processEvents();
    ExpectNotationOnlyEnabled(main, true);
    main.Action("actToggleVis_Arrange")->trigger();
    EXPECT_TRUE(PumpUntil([&] { return !main.Action("actPrint")->isEnabled(); }));
    EXPECT_EQ(GetActiveDocForm(), &page);
  });
}

TEST_F(WholeProgramEditorWindows, ClosingTheActiveEditorWindowHandsTheEditingToTheOtherOne) {
  Run([&](TMasterToolbarForm& main, TQuorMan& ceo, QWidget& desk, windows::TArrPage& page,
          TNotationDeskTop& notation) {
    Activate(notation);
    ASSERT_EQ(GetActiveDocForm(), &notation);
    notation.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(GetActiveDocForm(), &page);
    EXPECT_EQ(ceo.ActiveEditorWindow(), TEditor::Arrange);
    ExpectNotationOnlyEnabled(main, false);

    notation.show();
    Activate(desk);
    ASSERT_EQ(GetActiveDocForm(), &page);
    desk.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(GetActiveDocForm(), &notation);
    EXPECT_EQ(ceo.ActiveEditorWindow(), TEditor::Notation);
    ExpectNotationOnlyEnabled(main, true);

    // With neither shown there is no editor: the commands that need one
    // are off.
    notation.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(ceo.ActiveEditorWindow(), TEditor::None);
    EXPECT_FALSE(main.Action("actSelectAllInTrack")->isEnabled());
    EXPECT_FALSE(main.Action("actDeletePart")->isEnabled());
  });
}

TEST_F(WholeProgramEditorWindows, GoToStartOrEndWhileRecordingStopsAndWhilePlayingLocates) {
  Run([&](TMasterToolbarForm& main, TQuorMan& ceo, QWidget&, windows::TArrPage&, TNotationDeskTop&) {
    const auto playing = [&] { return ceo.Gate->DoIsPlaying(); };
    for (const char* go : {"actPlayGoStart", "actPlayGoEnd"}) {
      SCOPED_TRACE(go);
      main.Action("actRecord")->trigger();
      ASSERT_TRUE(PumpUntil([&] { return ceo.IsRecording() && playing(); }));
      main.Action(go)->trigger();
      QCoreApplication::processEvents();
      EXPECT_FALSE(ceo.IsRecording());
      EXPECT_FALSE(playing());
    }
    // Playing without recording: the song position moves and play goes on.
    main.Action("actPlay")->trigger();
    ASSERT_TRUE(PumpUntil(playing));
    main.Action("actPlayGoStart")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(playing());
    main.Action("actPlayStop")->trigger();
    EXPECT_TRUE(PumpUntil([&] { return !playing(); }));
  }, {kSong.string()});
}

// Once the notation window is active its keys reach the page wherever it
// was clicked: End moves the song position to the last bar, and the focus
// stays with the window's focus keeper.
TEST_F(WholeProgramEditorWindows, TheKeysReachThePageWhereverTheActiveNotationWindowWasClicked) {
  Run(
      [&](TMasterToolbarForm&, TQuorMan& ceo, QWidget&, windows::TArrPage&, TNotationDeskTop& notation) {
        Activate(notation);
        // Small enough for grey around the paper.
        QWidget* viewport = notation.ScrollBox().viewport();
        for (int i = 0; i < 12 && notation.Paper().width() >= viewport->width() - 20; ++i) notation.ZoomOut();
        QCoreApplication::processEvents();
        ASSERT_LT(notation.Paper().width(), viewport->width() - 20);
        QWidget* toolButton = nullptr;
        for (QToolBar* bar : notation.findChildren<QToolBar*>())
          if (QWidget* w = bar->widgetForAction(notation.ToolAction(0))) toolButton = w;
        ASSERT_NE(toolButton, nullptr);
        const QRect surface = notation.Surface().geometry();
        ASSERT_GT(surface.left(), 2) << "no paper margin left of the page";
        const struct {
          const char* Place;
          QWidget* Widget;
          QPoint At;
        } places[] = {
            {"grey area", viewport, {viewport->width() - 10, 10}},
            {"paper margin", &notation.Paper(), {surface.left() / 2, surface.top() + surface.height() / 2}},
            {"tool button", toolButton, toolButton->rect().center()},
        };
        for (const auto& p : places) {
          SCOPED_TRACE(p.Place);
          ceo.LocateStartOrEnd(false);
          QCoreApplication::processEvents();
          ASSERT_EQ(ceo.Song->CurrentPos.BarIndex, 0);
          QTest::mouseClick(p.Widget, Qt::LeftButton, {}, p.At);
          QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_End);
          QCoreApplication::processEvents();
          EXPECT_GT(ceo.Song->CurrentPos.BarIndex, 0);
          ASSERT_NE(QApplication::focusWidget(), nullptr);
          EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "FocusKeeper");
        }
      },
      {kSong.string()});
}

}  // namespace
}  // namespace quor::test
