// The editing controller: hit tests, staves, ticks under the pointer,
// selection by click, Shift, Ctrl and band, the rest tool, right clicks,
// and mouse moves that never paint the page.
#include <QAction>
#include <QMenu>

#include "layout/SuperObject.h"
#include "notation/NotationFixture.h"
#include "notation/NotationHost.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"

namespace quor::test {
namespace {

class ControllerTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    Show(PianoSong(12));
    ASSERT_GT(song->PageDescr.Count(), 1);
  }
  TGroupStaff& System(int32_t n) { return *song->PageDescr.System(n); }
  int32_t Selected() const { return song->Selection->Count(); }
};

TEST_F(ControllerTest, ANoteHeadIsHitThreeUnitsRightAndTwoAboveOrBelow) {
  TNoteRec* note = FirstNote(0, 2);
  const TPoint q = NotePoint(note);
  struct TRow {
    int32_t Dx, Dy;
    bool Hit;
  };
  const TRow rows[] = {{0, 0, true},  {3, 0, true},  {-3, 0, false}, {2, 0, true},   {-2, 0, true}, {0, -2, true},
                       {0, 2, true},  {0, -3, false}, {0, 3, false},  {3, 2, true}, {4, 0, false}};
  for (const TRow& r : rows) {
    THitObject hit;
    const bool found = Adaptor().HitObject(q.X + r.Dx, q.Y + r.Dy, hit);
    EXPECT_EQ(found && hit.Object == note, r.Hit) << r.Dx << "," << r.Dy;
    if (found && hit.Object == note) {
      EXPECT_EQ(hit.Kind, kHitNote);
      EXPECT_EQ(hit.Part, PartKey(2));
      EXPECT_EQ(hit.Bar, song->Head);
    }
  }
}

TEST_F(ControllerTest, StavesChangeInsideTheNeighboursLinesOrAtOnceFarther) {
  TGroupStaff& s0 = System(0);
  TPartStaff& piano = *s0.PartStaff(0);
  TPartStaff& bass = *s0.PartStaff(1);
  const int32_t x = s0.Rect.Left + s0.BarFormats->BarFormat(1).XStart + 5;
  ASSERT_LT(bass.Rect.Top + 1, bass.StaffTopY(1));
  ASSERT_GT(piano.Rect.Bottom - 1, piano.StaffBottomY(2));
  struct TRow {
    int32_t FromSystem, FromStaff;
    int32_t Y;  // page y
    bool Changes;
    int32_t ToStaff;
  };
  const TRow rows[] = {
      // Down into the gap above the bass lines: stays; into its lines: changes.
      {0, 0, s0.Rect.Top + bass.Rect.Top + 1, false, 0},
      {0, 0, s0.Rect.Top + bass.StaffTopY(1), true, 1},
      // Up into the gap below the piano's lower staff: stays; onto its bottom line: changes.
      {0, 1, s0.Rect.Top + piano.Rect.Bottom - 1, false, 1},
      {0, 1, s0.Rect.Top + piano.StaffBottomY(2), true, 0},
      // Two staves farther: at once, also in the gap.
      {1, 1, s0.Rect.Top + piano.Rect.Bottom - 1, true, 0},
  };
  std::vector<int32_t> told;
  window->CurrentPartChanged = [&](TNotationDeskTop& w) { told.push_back(w.CurrentPart()); };
  for (const TRow& r : rows) {
    Adaptor().SystemIndex = r.FromSystem;
    Adaptor().StaffIndex = r.FromStaff;
    Adaptor().SetCurrentPart(s0.PartStaff(r.FromStaff)->PartNumber);
    told.clear();
    const bool changed = Adaptor().SelectStaffAt(x, r.Y);
    // The controller hears of a new current part only.
    EXPECT_EQ(told.size(), changed && r.ToStaff != r.FromStaff ? 1u : 0u) << r.Y;
    EXPECT_EQ(changed, r.Changes) << r.Y;
    EXPECT_EQ(Adaptor().StaffIndex, r.ToStaff) << r.Y;
    if (changed) {
      EXPECT_EQ(Adaptor().SystemIndex, 0);
      EXPECT_EQ(window->CurrentPart(), s0.PartStaff(r.ToStaff)->PartNumber);
    }
  }
  // Outside every staff nothing changes.
  Adaptor().StaffIndex = 0;
  EXPECT_FALSE(Adaptor().SelectStaffAt(x, 1));
}

TEST_F(ControllerTest, TicksUnderThePointerFollowTheGridSteps) {
  TGroupStaff& s0 = System(0);
  const TBarFormatRec& f = s0.BarFormats->BarFormat(1);
  barheadtyp* bar = song->BarByIndex(1);
  const int32_t L = BarLengthTicks(bar), s = song->GridSteps;
  const int32_t x0 = BarTimeToX(f, bar->Numerator, 0, s), x1 = BarTimeToX(f, bar->Numerator, 1, s),
                xLast = BarTimeToX(f, bar->Numerator, s - 1, s);
  EXPECT_EQ(Adaptor().XToBarTick(x0 - 5, bar, f), 0);
  EXPECT_EQ(Adaptor().XToBarTick(x0, bar, f), 0);
  EXPECT_EQ(Adaptor().XToBarTick(x1, bar, f), L / s);
  EXPECT_EQ(Adaptor().XToBarTick(xLast, bar, f), L * (s - 1) / s);
  const int32_t right = Adaptor().XToBarTick((xLast + f.XEnd) / 2, bar, f);
  EXPECT_GT(right, L * (s - 1) / s);
  EXPECT_LT(right, L);
  EXPECT_EQ(Adaptor().XToBarTick(f.XEnd + 200, bar, f), L - 1);
}

TEST_F(ControllerTest, TheSongPositionFollowsThePointerWithoutPaintingThePage) {
  TGroupStaff& s0 = System(0);
  const int32_t y = s0.Rect.Top + s0.PartStaff(0)->StaffCentre[0];
  QCoreApplication::processEvents();
  for (uint8_t tool : {kToolSelect, kToolRests}) {
    window->SetTool(tool);
    QCoreApplication::processEvents();
    const int64_t before = TNotationPrintSurface::PaintPageCalls;
    for (int32_t bar = 0; bar < s0.BarFormats->Count(); ++bar) {
      const TBarFormatRec& f = s0.BarFormats->BarFormat(bar);
      for (int32_t x = f.XStart + 2; x < f.XEnd; x += 7) MoveTo({s0.Rect.Left + x, y}, Qt::NoModifier, Qt::NoButton);
      QCoreApplication::processEvents();
      EXPECT_EQ(song->CurrentPos.BarIndex, bar);
      EXPECT_EQ(Surface().Ruler().DisplayedBar, bar);
    }
    // A band moved about the page draws only its frame.
    const TPoint a{s0.Rect.Left + 5, s0.Rect.Top + 2};
    Press(a);
    QCoreApplication::processEvents();
    const int64_t afterPress = TNotationPrintSurface::PaintPageCalls;
    for (int32_t i = 1; i < 40; ++i) MoveTo({a.X + 9 * i, a.Y + 5 * i});
    QCoreApplication::processEvents();
    EXPECT_FALSE(Surface().BandRect().isEmpty());
    EXPECT_EQ(Surface().Overlay().ShapeCount(), 1);
    EXPECT_EQ(TNotationPrintSurface::PaintPageCalls, afterPress) << "tool " << int(tool);
    Release({a.X + 9 * 40, a.Y + 5 * 40});
    EXPECT_TRUE(Surface().BandRect().isEmpty());
    EXPECT_EQ(Surface().Overlay().ShapeCount(), 0);
    EXPECT_LE(afterPress - before, 1) << "tool " << int(tool);
  }
}

TEST_F(ControllerTest, ClickSelectsOneObjectAndCtrlStartsABandOrADrag) {
  TNoteRec* a = FirstNote(0, 1);
  TNoteRec* b = a->Next;
  Press(NotePoint(a));
  EXPECT_EQ(Adaptor().DragState, kDragObject);
  Release(NotePoint(a));
  ASSERT_EQ(Selected(), 1);
  EXPECT_EQ(song->Selection->Item(0).Kind, kHitNote);
  EXPECT_EQ(song->Selection->Item(0).Object, a);
  EXPECT_TRUE(NoteSelected(*a));
  EXPECT_GE(properties.Loads, 1);
  // Ctrl on an unselected note: a band (the selection cleared first).
  Press(NotePoint(b), Qt::ControlModifier);
  EXPECT_EQ(Adaptor().DragState, kDragBand);
  EXPECT_FALSE(NoteSelected(*a));
  Release(NotePoint(b), Qt::ControlModifier);
  EXPECT_FALSE(NoteSelected(*b));
  // A band over the note holds it.
  Press(NotePoint(b), Qt::ControlModifier);
  MoveTo({NotePoint(b).X + 3, NotePoint(b).Y + 3}, Qt::ControlModifier);
  Release({NotePoint(b).X + 3, NotePoint(b).Y + 3}, Qt::ControlModifier);
  EXPECT_TRUE(NoteSelected(*b));
  // Ctrl on a selected note: a drag of the selection.
  Press(NotePoint(b), Qt::ControlModifier);
  EXPECT_EQ(Adaptor().DragState, kDragObject);
  Release(NotePoint(b), Qt::ControlModifier);
  EXPECT_TRUE(NoteSelected(*b));
  // The click moved the song position to the note's bar.
  TNoteRec* later = FirstNote(2, 1);
  Press(NotePoint(later));
  Release(NotePoint(later));
  EXPECT_EQ(song->CurrentPos.BarIndex, 2);
  EXPECT_EQ(song->CurrentPos.Tick, 0);
}

TEST_F(ControllerTest, ABandSelectsWhatItHoldsAndShiftToggles) {
  std::vector<TNoteRec*> notes;
  for (TNoteRec* n = FirstNote(0, 1); n; n = n->Next)
    if (NoteStaff(*n) != 2) notes.push_back(n);
  ASSERT_EQ(notes.size(), 4u);
  TPoint lo = NotePoint(notes[0]), hi = lo;
  for (TNoteRec* n : notes) {
    const TPoint p = NotePoint(n);
    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y)};
    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y)};
  }
  Band({lo.X - 2, lo.Y - 2}, {hi.X + 3, hi.Y + 3});
  ASSERT_EQ(Selected(), 4);
  for (TNoteRec* n : notes) {
    EXPECT_TRUE(NoteSelected(*n));
    EXPECT_GE(song->Selection->IndexOfObject(kHitNote, song->Head, PartKey(1), n), 0);
  }
  SaveScreenshot(window->grab().toImage(), "selected-notes");
  // Shift toggles the first two off and leaves the others.
  const TPoint second = NotePoint(notes[1]);
  Band({lo.X - 2, lo.Y - 2}, {second.X + 1, hi.Y + 3}, Qt::ShiftModifier);
  EXPECT_EQ(Selected(), 2);
  EXPECT_FALSE(NoteSelected(*notes[0]));
  EXPECT_FALSE(NoteSelected(*notes[1]));
  EXPECT_TRUE(NoteSelected(*notes[2]));
  // An empty band: one entry for the current bar and part.
  TGroupStaff& s0 = System(0);
  Band({s0.Rect.Left + 1, s0.Rect.Top + 1}, {s0.Rect.Left + 4, s0.Rect.Top + 3});
  ASSERT_EQ(Selected(), 1);
  EXPECT_EQ(song->Selection->Item(0).Kind, 13);
  EXPECT_EQ(song->Selection->Item(0).Bar, song->CurrentPos.Bar);
  EXPECT_EQ(song->Selection->Item(0).Part, window->CurrentPart());
  EXPECT_FALSE(NoteSelected(*notes[2]));
  EXPECT_EQ(properties.LoadedKinds, std::vector<uint8_t>{13});
}

TEST_F(ControllerTest, TheBandScreenshotShowsItsFrame) {
  TGroupStaff& s0 = System(0);
  const TPoint a{s0.Rect.Left + 40, s0.Rect.Top + 20};
  Press(a);
  MoveTo({a.X + 200, a.Y + 120});
  QCoreApplication::processEvents();
  SaveScreenshot(window->grab().toImage(), "band");
  Release({a.X + 200, a.Y + 120});
}

TEST_F(ControllerTest, WhileTheExportDialogIsOpenABandFramesTheExport) {
  bool open = true;
  std::vector<double> frame;
  window->ExportDialogVisible = [&] { return open; };
  window->ExportFrameFromBand = [&](double l, double t, double r, double b) { frame = {l, t, r, b}; };
  Band({96, 192}, {288, 480});
  // Inches of the page at layout scale 1 (96 units an inch); nothing selected.
  EXPECT_EQ(frame, (std::vector<double>{1, 2, 3, 5}));
  EXPECT_EQ(Selected(), 0);
  // The export rectangle (0.01 mm) shows as a frame at the zoom.
  window->SetExportRect(QRect(QPoint(0, 0), QPoint(2540, 5080)));
  EXPECT_EQ(Surface().ExportFrame(), QRect(QPoint(0, 0), QPoint(96, 192)));
  EXPECT_EQ(Surface().Overlay().ShapeCount(), 1);
  window->SetExportRect(QRect());
  EXPECT_EQ(Surface().Overlay().ShapeCount(), 0);
  open = false;
}

TEST_F(ControllerTest, TheRestToolSelectsRestsOnly) {
  window->SetTool(kToolRests);
  TGroupStaff& s0 = System(0);
  const TPartStaff& bass = *s0.PartStaff(1);
  const TBarFormatRec& f = s0.BarFormats->BarFormat(0);
  // The band over the whole of the bass part's first bar.
  Band({s0.Rect.Left + f.XStart, s0.Rect.Top + bass.Rect.Top}, {s0.Rect.Left + f.XEnd, s0.Rect.Top + bass.Rect.Bottom});
  ASSERT_EQ(Selected(), 2);
  for (int32_t i = 0; i < Selected(); ++i) {
    const TMusObjRef& r = song->Selection->Item(i);
    EXPECT_EQ(r.Kind, kHitRest);
    EXPECT_EQ(r.Part, PartKey(2));
    EXPECT_TRUE(static_cast<TRestGraphic*>(r.Object)->RestFlags & kRestSelected);
  }
  // A press on a rest selects it and holds the pointer in its bar.
  THitObject hit;
  Adaptor().ClearSelection();
  TRestGraphic* rest = static_cast<TRestGraphic*>(nullptr);
  for (int32_t x = f.XStart; x < f.XEnd && !rest; ++x)
    for (int32_t y = bass.Rect.Top; y < bass.Rect.Bottom && !rest; ++y)
      if (Adaptor().HitRest(s0.Rect.Left + x, s0.Rect.Top + y, hit)) rest = static_cast<TRestGraphic*>(hit.Object);
  ASSERT_NE(rest, nullptr);
  Press(hit.Point);
  EXPECT_EQ(Adaptor().DragState, kDragRest);
  EXPECT_TRUE(rest->RestFlags & kRestSelected);
  EXPECT_EQ(Adaptor().ClampLeft, s0.Rect.Left + f.XStart);
  EXPECT_EQ(Adaptor().ClampRight, s0.Rect.Left + f.XEnd);
  Release(hit.Point);
  // The page laid out again makes new rests: the old ones leave the selection.
  Adaptor().RelayoutPage();
  for (int32_t i = 0; i < Selected(); ++i) EXPECT_NE(song->Selection->Item(i).Kind, kHitRest);
  // Notes are not the rest tool's.
  Press(NotePoint(FirstNote(0, 1)));
  Release(NotePoint(FirstNote(0, 1)));
  EXPECT_FALSE(NoteSelected(*FirstNote(0, 1)));
}

TEST_F(ControllerTest, ARhythmNoteTakesItsNeighboursOfTheSameStart) {
  auto s = SongFromText<Museq_D>(
      "part 1 treble Guitar\nbar 4/4\n1: C5+E5+G5/4!rhythm C5+E5/4!rhythm C5/2!rhythm\nbar\n1: C5/1\n");
  *s->Fonts = DefaultFontTable();
  SetScorePageFormat(*s);
  window->SetSong(nullptr);
  Show(std::move(s));
  std::vector<TNoteRec*> first, others;
  for (TNoteRec* n = FirstNote(0, 1); n; n = n->Next) (n->StartNum == 0 ? first : others).push_back(n);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_TRUE(NoteIsRhythmNote(*first[0]));
  // Any graphic of the first chord.
  TGroupStaff& s0 = System(0);
  TPoint at{};
  bool found = false;
  for (const auto& chains : s0.PartStaff(0)->BarGraphics)
    for (const TGraphicChain& chain : chains)
      for (TMusGraphic* g = chain.First; g && !found; g = g->Next)
        if (auto* voice = dynamic_cast<TSuperObject*>(g); voice && !voice->StemGroups.empty()) {
          const TGraphNote& n = voice->StemGroup(0)->NotesUnit(0)->First();
          at = {s0.Rect.Left + n.X, s0.Rect.Top + n.Y};
          found = true;
        }
  ASSERT_TRUE(found);
  // Drawn from below the head, where the press hits nothing.
  Band({at.X + 3, at.Y + 8}, {at.X - 2, at.Y - 2});
  for (TNoteRec* n : first) EXPECT_TRUE(NoteSelected(*n));
  for (TNoteRec* n : others) EXPECT_FALSE(NoteSelected(*n));
}

TEST_F(ControllerTest, ARightClickSelectsAnObjectOrOpensTheMenu) {
  TNoteRec* note = FirstNote(1, 2);
  Press(NotePoint(note), Qt::NoModifier, Qt::RightButton);
  Release(NotePoint(note), Qt::NoModifier, Qt::RightButton);
  ASSERT_EQ(Selected(), 1);
  EXPECT_EQ(song->Selection->Item(0).Object, note);
  EXPECT_EQ(properties.LoadedCount, 1);
  EXPECT_EQ(properties.ShownKinds, std::vector<int32_t>{1});
  EXPECT_FALSE(window->NoHitMenu().isVisible());
  // On nothing: the menu, its tool switch naming the tool it switches to.
  struct TRow {
    uint8_t Tool;
    const char* Caption;
  };
  for (const TRow& r : {TRow{kToolSelect, "Pencil tool"}, TRow{kToolRests, "Select tool"}}) {
    window->SetTool(r.Tool);
    Press({2, 2}, Qt::NoModifier, Qt::RightButton);
    Release({2, 2}, Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(window->NoHitMenu().isVisible());
    EXPECT_EQ(window->ToolSwitchAction()->text().toStdString(), r.Caption);
    if (r.Tool == kToolRests) SaveScreenshot(window->NoHitMenu().grab().toImage(), "menu");
    window->NoHitMenu().hide();
  }
  EXPECT_EQ(Selected(), 1);
  // The switch goes to the select tool and back to the tool before it.
  window->ToolSwitchAction()->trigger();
  EXPECT_EQ(window->Tool(), kToolSelect);
  window->ToolSwitchAction()->trigger();
  EXPECT_EQ(window->Tool(), kToolRests);
  EXPECT_TRUE(window->ToolAction(kToolRests)->isChecked());
}

// The main window as the menu sees it: one action of its own.
class TFakeHost : public INotationHost {
 public:
  QAction* MainAction(std::string_view name) override { return name == "actPartProp" ? &PartProp : nullptr; }
  void ShowMetronomeDialog() override { ++Metronomes; }
  QAction PartProp{"Parts properties..."};
  int Metronomes = 0;
};

TEST_F(ControllerTest, TheMenuOffersTheMainWindowsActionsItHas) {
  TFakeHost host;
  int triggered = 0;
  QObject::connect(&host.PartProp, &QAction::triggered, [&] { ++triggered; });
  auto item = [&](const char* name) { return window->NoHitMenu().findChild<QAction*>(name); };
  // Without a host every main-window item is off.
  window->PopupNoHitMenu({0, 0});
  EXPECT_FALSE(item("PartProperties")->isEnabled());
  EXPECT_FALSE(item("Metronome")->isEnabled());
  window->NoHitMenu().hide();
  window->Host = &host;
  window->PopupNoHitMenu({0, 0});
  EXPECT_TRUE(item("PartProperties")->isEnabled());
  EXPECT_EQ(item("PartProperties")->text(), "Parts properties...");
  EXPECT_FALSE(item("Barproperties")->isEnabled());
  EXPECT_TRUE(item("Metronome")->isEnabled());
  item("PartProperties")->trigger();
  item("Metronome")->trigger();
  EXPECT_EQ(triggered, 1);
  EXPECT_EQ(host.Metronomes, 1);
  window->NoHitMenu().hide();
  window->Host = nullptr;
}

}  // namespace
}  // namespace quor::test
