// The window host's placing rules, windows kept maximised below the main
// window, the stored placement record and form texts from the language
// table.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "platform/GdiFonts.h"
#include "support/TestEnv.h"
#include "WidgetsTestSupport.h"
#include "widgets/LocaliseForm.h"
#include "widgets/WindowHost.h"
#include "widgets/WindowPlacement.h"
#include "widgets/WindowUtils.h"

namespace quor {
// Checks where windows are put and what is remembered of them. The placing rules are tried first
// with plain rectangles, then through an installed TTestHost, whose screen and main window the
// test sets, and then on real windows. The record tests follow a placement from its bytes through
// the registry to a widget and back, and the last tests set form texts from the language table.
// The installed host is global, so the fixture takes it back after each test. PrintTo lets
// GoogleTest show a TRect readably when a comparison fails.
void PrintTo(const TRect& r, std::ostream* os);
namespace {

class Host : public ::testing::Test {
 protected:
  Host() { test::StartWidgetsTests(); }
  // The hosts are locals of the tests, so the pointer to one must not stay installed for the next
  // test.
  ~Host() override { InstallWindowHost(nullptr); }
};

// A host whose screen and main window the test sets.
class TTestHost : public IWindowHost {
 public:
  QWidget* MainWindow() const override { return main; }
  TRect WorkArea() const override { return work; }
  int32_t ScreenHeight() const override { return screenHeight; }
  int32_t MainWindowBottom() const override { return mainBottom; }
  // This call and the next are only recorded, so a test can see that they reached the installed
  // host.
  void AttachToolWindow(QWidget* w, bool remove) override { attached.push_back({w, remove}); }
  void BeforeContextMenu() override { ++menus; }

  QWidget* main = nullptr;
  // The placing rules work from these three values: a work area 740 high on a screen of 768, with
  // the main window ending at 60.
  TRect work{0, 0, 1024, 740};
  int32_t screenHeight = 768;
  int32_t mainBottom = 60;
  std::vector<std::pair<QWidget*, bool>> attached;
  int menus = 0;
};

TEST_F(Host, FitRectToWorkAreaMovesCutsAndPlacesBelowTheMainWindow) {
  const TRect work{0, 0, 1024, 740};
  // Rectangles are left, top, right, bottom. Moving keeps the size: (-100, -20, 300, 200) shifts
  // by 100 and 20 to (0, 0, 400, 220). What still sticks out at the right or bottom is cut.
  // Without KeepTop the top becomes 60 and the bottom stays, so the height changes.
  struct Row {
    bool KeepTop;
    TRect In, Want;
  } rows[] = {
      {true, {100, 100, 500, 400}, {100, 100, 500, 400}},
      {false, {100, 100, 500, 400}, {100, 60, 500, 400}},     // the top goes below the main window
      {true, {-100, -20, 300, 200}, {0, 0, 400, 220}},        // moved onto the screen
      {true, {900, 600, 1300, 900}, {900, 600, 1024, 740}},   // cut at the right and bottom
      {true, {-50, 10, 2000, 2000}, {0, 10, 1024, 740}},      // larger than the screen
      {false, {-50, 10, 2000, 2000}, {0, 60, 1024, 740}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FitRectToWorkArea(work, 60, r.KeepTop, r.In), r.Want) << r.In.Left << "," << r.In.Top;
  }
}

TEST_F(Host, AreaBelowMainWindowDependsOnWhereTheMainWindowEnds) {
  const TRect work{0, 0, 1024, 740};
  // The area starts one row above the main window's end, at 59 for 60. Once the main window
  // reaches a third of the screen height, 768 / 3 = 256, it is disregarded and the whole work area
  // is used.
  EXPECT_EQ(AreaBelowMainWindow(work, 768, 60), (TRect{0, 59, 1024, 740}));
  EXPECT_EQ(AreaBelowMainWindow(work, 768, 255), (TRect{0, 254, 1024, 740}));
  EXPECT_EQ(AreaBelowMainWindow(work, 768, 256), (TRect{0, 0, 1024, 740}));  // a third of 768
  EXPECT_EQ(AreaBelowMainWindow(work, 768, 500), (TRect{0, 0, 1024, 740}));
}

TEST_F(Host, TheInstalledHostAnswersElseTheScreen) {
  TTestHost host;
  QWidget main;
  host.main = &main;
  InstallWindowHost(&host);
  EXPECT_EQ(&WindowHost(), &host);
  // The host's own work area and main window end are used: the top of 10 becomes 60.
  EXPECT_EQ(WindowHost().FitRectToWorkArea(false, {10, 10, 110, 110}), (TRect{10, 60, 110, 110}));
  EXPECT_EQ(WindowHost().AreaBelowMainWindow(), (TRect{0, 59, 1024, 740}));
  WindowHost().AttachToolWindow(&main, true);
  WindowHost().BeforeContextMenu();
  EXPECT_EQ(host.attached.size(), 1u);
  EXPECT_EQ(host.menus, 1);

  InstallWindowHost(nullptr);
  // Without an installed host there is still one to ask, and it knows no main window.
  EXPECT_NE(&WindowHost(), &host);
  EXPECT_EQ(WindowHost().MainWindow(), nullptr);
  EXPECT_EQ(WindowHost().AreaBelowMainWindow(), GetWorkArea());  // no main window: the whole work area
}

TEST_F(Host, AScreenHostMeasuresItsMainWindow) {
  TScreenWindowHost host;
  auto* main = new QWidget;
  main->setGeometry(0, 0, 600, 48);
  main->show();
  // The frame's size is reliable only once the window is on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  host.SetMainWindow(main);
  QRect f = main->frameGeometry();
  // Not f.bottom(), which in Qt is top + height - 1 and so one row less.
  EXPECT_EQ(host.MainWindowBottom(), f.top() + f.height());
  EXPECT_EQ(host.WorkArea(), GetWorkArea());
  // The host must notice that its main window is gone and not keep a dangling pointer.
  delete main;
  EXPECT_EQ(host.MainWindow(), nullptr);
}

TEST_F(Host, AMaximisedWindowTakesTheAreaBelowTheMainWindow) {
  TTestHost host;
  QWidget main;
  host.main = &main;
  TRect screen = GetWorkArea();
  host.work = screen;
  host.screenHeight = screen.Bottom;
  host.mainBottom = 50;
  InstallWindowHost(&host);
  // A main window, as the editors are: it has children of its own before
  // the keeper comes (its layout), which must not pass for the keeper.
  QMainWindow w;
  w.setGeometry(100, 120, 300, 200);
  KeepMaximisedBelowMainWindow(&w);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.showMaximized();
  const TRect a = host.AreaBelowMainWindow();
  // TRect holds right and bottom edges, while QRect takes width and height.
  const QRect want(a.Left, a.Top, a.Right - a.Left, a.Bottom - a.Top);
  // Placing may take some turns of the event loop, so the test waits for it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry() == want; }));
  EXPECT_TRUE(IsMaximised(&w));
  // The offscreen platform drops the state when the window is moved, as a
  // window manager that refuses: the window stays maximised for us...
  EXPECT_FALSE(w.isMaximized());
  // Gives late events a chance to undo the maximised state before it is checked again.
  QTest::qWait(20);
  EXPECT_TRUE(IsMaximised(&w));
  // ...until the user sizes it.
  w.resize(300, 200);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !IsMaximised(&w); }));
}

TEST_F(Host, AToolWindowStaysWithItsEditor) {
  QWidget editor;
  auto* palette = new QWidget;
  // The editor becomes the parent and so deletes the palette, which is why it is made with new.
  MakeToolWindow(palette, &editor);
  EXPECT_EQ(palette->parentWidget(), &editor);
  // A widget given a parent normally turns into a child inside it; the tool window flag keeps it a
  // window.
  EXPECT_TRUE(palette->isWindow());
  EXPECT_EQ(palette->windowType(), Qt::Tool);
  editor.show();
  palette->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(palette));
  // Native window handles exist only after the windows are shown, so the link between them can be
  // checked only here.
  EXPECT_EQ(palette->windowHandle()->transientParent(), editor.windowHandle());
}

// ---- The placement record

TEST_F(Host, ThePlacementRecordIsEighteenLittleEndianBytes) {
  TWindowPlacementRec r;
  r.Normal = {-5, 20, 300, 0x01020304};
  r.WindowState = 2;
  // Four 32-bit edges, low byte first, then the state and a last byte of 1: 16 + 2 = 18. -5 is FB
  // FF FF FF, and 300 is 0x012C, stored as 2C 01 00 00.
  const std::vector<uint8_t> want = {0xFB, 0xFF, 0xFF, 0xFF, 20, 0, 0, 0, 0x2C, 1, 0, 0, 4, 3, 2, 1, 2, 1};
  EXPECT_EQ(r.ToBytes(), want);
  EXPECT_EQ(TWindowPlacementRec::FromBytes(want), r);

  struct Row {
    const char* What;
    std::vector<uint8_t> Bytes;
    // Whole is the length the reader demands; State is compared only when the record is accepted.
    size_t Whole;
    bool Read;
    uint8_t State;
  } rows[] = {
      {"a short record", std::vector<uint8_t>(want.begin(), want.begin() + 17), 18, false, 0},
      {"state 9", [&] { auto b = want; b[16] = 9; return b; }(), 18, true, 0},
      {"state 1", [&] { auto b = want; b[16] = 1; return b; }(), 18, true, 1},
      {"no width", [&] { auto b = want; b[8] = 0xFB; b[9] = 0xFF; b[10] = 0xFF; b[11] = 0xFF; return b; }(), 18,
       false, 0},
      {"shorter than the window's record", want, 26, false, 0},
  };
  for (const Row& row : rows) {
    auto got = TWindowPlacementRec::FromBytes(row.Bytes, row.Whole);
    EXPECT_EQ(got.has_value(), row.Read) << row.What;
    if (got) EXPECT_EQ(got->WindowState, row.State) << row.What;
  }
  // A longer record keeps the bytes after the first 18.
  auto longer = want;
  // 18 + 8 = 26 bytes. The tail is carried along unread, so saving again loses nothing of it.
  longer.insert(longer.end(), {1, 0, 0, 0, 0, 200, 1, 0});
  auto got = TWindowPlacementRec::FromBytes(longer, 26);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Tail, (std::vector<uint8_t>{1, 0, 0, 0, 0, 200, 1, 0}));
  EXPECT_EQ(got->ToBytes(), longer);
}

class Placement : public Host {
 protected:
  // Each test gets its registry file in a temporary folder, away from real settings.
  Placement() : registry(test::MakeTempDir("placement") / "Quorvelle6.conf") {}
  TQuorRegistry registry;
};

TEST_F(Placement, OnlyWholeRecordsAreRead) {
  EXPECT_FALSE(LoadWindowPlacement(registry, "Nothing"));
  TWindowPlacementRec r;
  r.Normal = {10, 20, 310, 220};
  std::vector<uint8_t> b = r.ToBytes();
  // Only 10 of the 18 bytes are stored.
  registry.SaveWindowPos("Short", std::span<const uint8_t>(b.data(), 10));
  EXPECT_FALSE(LoadWindowPlacement(registry, "Short"));
  SaveWindowPlacement(registry, "Whole", r);
  EXPECT_EQ(LoadWindowPlacement(registry, "Whole"), r);
  // The stored record is whole at 18 bytes but too short for a window that wants 26.
  EXPECT_FALSE(LoadWindowPlacement(registry, "Whole", 26));
}

TEST_F(Placement, APlacementPartlyOffScreenIsMovedAndCut) {
  const TRect work = GetWorkArea();
  QWidget w;
  TWindowPlacementRec r;
  // The width is 300 - (-100) = 400. The window moves right by 100 and keeps that width, while the
  // bottom, 500 below the work area, is cut.
  r.Normal = {-100, 20, 300, work.Bottom + 500};
  ApplyWindowPlacement(&w, r, true);
  QRect f = w.frameGeometry();
  EXPECT_EQ(f.left(), 0);
  EXPECT_EQ(f.top(), 20);
  EXPECT_EQ(f.width(), 400);
  EXPECT_EQ(f.top() + f.height(), work.Bottom);
}

TEST_F(Placement, AMaximisedWindowKeepsItsStateThroughSaveAndRestore) {
  QWidget w;
  w.setGeometry(40, 80, 320, 240);
  KeepMaximisedBelowMainWindow(&w);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Taken before maximising, because the record must hold this rectangle and not the maximised
  // one.
  const QRect normal = w.frameGeometry();
  w.showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.frameGeometry() != normal; }));
  auto saved = WindowPlacementOf(&w);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->WindowState, TWindowPlacementRec::kMaximised);
  EXPECT_EQ(saved->Normal, (TRect{normal.left(), normal.top(), normal.left() + normal.width(),
                                  normal.top() + normal.height()}));
  SaveWindowPlacement(registry, "Notation", *saved);

  auto loaded = LoadWindowPlacement(registry, "Notation");
  ASSERT_TRUE(loaded);
  QWidget again;
  // The keeper and the placement both come before show, so the window first appears maximised.
  KeepMaximisedBelowMainWindow(&again);
  ApplyWindowPlacement(&again, *loaded, true);
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_TRUE(IsMaximised(&again));
  // The second window was never shown at its normal size, yet it must report the same normal
  // rectangle and state.
  EXPECT_EQ(WindowPlacementOf(&again), saved);
}

// ---- Form texts

TEST_F(Host, LocaliseFormSetsTextsByObjectName) {
  // Number 5 stands before the (* line and the others after it. It is read by the last call of
  // this test, which passes 1 as its last argument.
  LanguageTable().LoadFromText(
      "0\n5=Message five\n(*\n100=Tempo\n101=&Play\n102=Starts playing\n103=Whole\n104=Half\n105=Quarter\n"
      "106=Arial\n107=Notes\n108=Up\n109=Down\n110=First\n111=Second\n112=Settings\n");
  QWidget form;
  auto* label = new QLabel(&form);
  label->setObjectName("TempoLabel");
  auto* play = new QPushButton(&form);
  play->setObjectName("PlayButton");
  auto* act = new QAction(&form);
  act->setObjectName("actPlay");
  auto* kinds = new QComboBox(&form);
  kinds->setObjectName("KindBox");
  kinds->addItems({"a", "b"});
  auto* group = new QGroupBox(&form);
  group->setObjectName("DirectionGroup");
  // The radio buttons have no names: the group's list of texts is given to them in order.
  new QRadioButton(group);
  new QRadioButton(group);
  auto* tabs = new QTabWidget(&form);
  tabs->setObjectName("Pages");
  tabs->addTab(new QWidget, "x");
  tabs->addTab(new QWidget, "y");

  // A row holds an object name, a text, a tool tip and a list of item texts. An empty name means
  // the form itself, a 0 sets nothing, and a name that is not found is passed over. The closing
  // 106 gives the font face.
  LocaliseForm(&form,
               {{"", 112},
                {"TempoLabel", 100},
                {"PlayButton", 101, 102},
                {"actPlay", 101, 102},
                {"KindBox", 0, 0, {103, 104, 105}},  // one item more than the box has
                {"DirectionGroup", 107, 0, {108, 109}},
                {"Pages", 0, 0, {110, 111}},
                {"NoSuchControl", 100}},
               106);
  EXPECT_EQ(form.windowTitle(), "Settings");
  EXPECT_EQ(label->text(), "Tempo");
  EXPECT_EQ(play->text(), "&Play");
  EXPECT_EQ(play->toolTip(), "Starts playing");
  EXPECT_EQ(act->text(), "&Play");
  EXPECT_EQ(act->toolTip(), "Starts playing");
  // The third text, Quarter, has no item to go to and adds none.
  EXPECT_EQ(kinds->count(), 2);
  EXPECT_EQ(kinds->itemText(1), "Half");
  EXPECT_EQ(group->title(), "Notes");
  EXPECT_EQ(group->findChildren<QRadioButton*>()[1]->text(), "Down");
  EXPECT_EQ(tabs->tabText(0), "First");
  // The table says Arial, but the form gets the face that stands in for it here.
  EXPECT_EQ(form.font().family().toStdString(), SubstituteFace("Arial"));

  LocaliseForm(&form, {{"TempoLabel", 5}}, 0, 1);
  EXPECT_EQ(label->text(), "Message five");
}

// A name used more than once names the control a search by name finds: a
// parent's own children before those deeper down, then the first subtree.
TEST_F(Host, LocaliseFormTakesTheControlASearchByNameFinds) {
  LanguageTable().LoadFromText("0\n(*\n100=Tempo\n101=Volume\n");
  QWidget form;
  auto* first = new QWidget(&form);
  auto* deepTwin = new QLabel(first);
  deepTwin->setObjectName("Twin");
  auto* deepOnly = new QLabel(first);
  deepOnly->setObjectName("Deep");
  auto* second = new QWidget(&form);
  auto* laterDeep = new QLabel(second);
  laterDeep->setObjectName("Deep");
  // Made last on purpose: Twin is found here because it is a direct child, although deepTwin is
  // older. The two Deep labels are equally deep, so the one in the first subtree wins.
  auto* topTwin = new QLabel(&form);
  topTwin->setObjectName("Twin");

  LocaliseForm(&form, {{"Twin", 100}, {"Deep", 101}});
  // Qt's own findChild is the yardstick, so both must agree on which control a name means.
  EXPECT_EQ(topTwin, form.findChild<QObject*>("Twin"));
  EXPECT_EQ(topTwin->text(), "Tempo");
  EXPECT_EQ(deepTwin->text(), "");
  EXPECT_EQ(deepOnly, form.findChild<QObject*>("Deep"));
  EXPECT_EQ(deepOnly->text(), "Volume");
  EXPECT_EQ(laterDeep->text(), "");
}

}  // namespace
}  // namespace quor
