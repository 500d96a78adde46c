// The symbol tool: the palette's tables and clicks, symbols placed by a
// press (node kind, height, beat, passage and data bytes), endings, tempo
// marks and note = note marks through their dialogs, lines drawn by
// dragging, and the symbol cursor.
#include <QDockWidget>
#include <QLineEdit>
#include <QCheckBox>
#include <QTimer>

#include "files/SaveAndLoad.h"
#include "files/UndoStuff.h"
#include "layout/FontRefs.h"
#include "support/ScratchFolder.h"
#include "notation/NotationFixture.h"
#include "notation/SymbolPalette.h"
#include "notation/TempoDialogs.h"
#include "song/BarMath.h"
#include "song/UndoStack.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

// The undo steps pushed (nothing is kept).
class TCountingUndo : public IUndoStack {
 public:
  // One recorded push. The song pointer is dropped, so a step says what was announced and for
  // which bars, not what the song held.
  struct TStep {
    std::string Description;
    uint32_t Flags;
    int32_t First, Last;
  };
  // Clearing the undo history empties the record too, so a count taken before a clear can't be
  // compared with one taken after it.
  void ClearUndo() override { Steps.clear(); }
  void PushUndo(const std::string& d, Museq_A*, uint32_t flags, int32_t first, int32_t last) override {
    Steps.push_back({d, flags, first, last});
  }
  std::vector<TStep> Steps;
};

// A node without data and a node with data of size 0 both give an empty vector, so an expected {}
// doesn't tell the two apart.
std::vector<uint8_t> Bytes(const TSymbolNode& n) {
  if (!n.Data) return {};
  return {n.Data->Data(), n.Data->Data() + n.Data->Size()};
}

// Packs the numbers as four bytes each, lowest byte first, for comparison with node data. 8
// becomes 08 00 00 00. The cast to unsigned comes before the shift so that a negative value keeps
// its two's complement bytes: -26 becomes E6 FF FF FF.
std::vector<uint8_t> I32(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> b;
  for (int32_t v : values)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return b;
}

// Takes a by value and appends to that copy, so calls can be nested in a table. Cat(I32({8}), {0})
// is five bytes: the number, then a single 0.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SymbolToolTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    SetUndoStack(&undo);
  }
  void TearDown() override {
    // A dialog answer may hold references to a test's local variables, so it must not outlive the
    // test body.
    ModalDialogRunner() = nullptr;
    // The recorder is a member of this fixture. The global pointer to it has to go before the
    // fixture is destroyed.
    SetUndoStack(nullptr);
    NotationTest::TearDown();
  }
  void ShowPiano(int32_t bars = 6) { Show(PianoSong(bars)); }
  TGroupStaff& System0() { return *song->PageDescr.System(0); }
  // A page point in displayed bar b of the first system at beat, dy below
  // the centre of staff s (1 or 2) of part staff row.
  TPoint At(int32_t b, double beat, int32_t dy, int32_t row = 0, int32_t s = 1) {
    // Looks the system up anew on each call, because a new layout replaces the systems. A point
    // worked out before a relayout may no longer fit the page.
    TGroupStaff& system = System0();
    const TPartStaff& staff = *system.PartStaff(row);
    const TBarFormatRec& f = system.BarFormats->BarFormat(b);
    // The format is found by the displayed index b, but the bar itself by its song index, FirstBar
    // + b. The two agree only while the system starts at bar 0.
    const int32_t x = BarBeatToXRounded(f, song->BarByIndex(system.FirstBar + b), beat);
    // StaffCentre counts from 0 while s counts from 1. A negative dy lies above the staff centre.
    return {system.Rect.Left + x, system.Rect.Top + staff.StaffCentre[static_cast<size_t>(s - 1)] + dy};
  }
  // A press on another staff only makes it current: the first click of
  // row r does that.
  void ToRow(int32_t row) {
    // On the row that is already current a click would place the chosen symbol, so nothing may be
    // pressed here.
    if (Adaptor().StaffIndex == row && Adaptor().SystemIndex == 0) return;
    const TPoint p = At(0, 1, 0, row);
    MoveTo(p, Qt::NoModifier, Qt::NoButton);
    Press(p);
    Release(p);
    // A failed ASSERT in a helper leaves only the helper. The calling test goes on with the wrong
    // row and fails at its own checks.
    ASSERT_EQ(Adaptor().StaffIndex, row);
  }
  // Press and release fall on the same point, so this can't draw a line. The move with no button
  // down comes first, as it would with a real mouse.
  void Click(TPoint p) {
    MoveTo(p, Qt::NoModifier, Qt::NoButton);
    Press(p);
    Release(p);
  }
  void Choose(int32_t category, int32_t code) { window->SymbolPalette().SelectPaletteItem(category, code); }
  // Every symbol node of a bar: the part lists, then the bar's own.
  std::vector<TSymbolNode*> Nodes(int32_t bar) {
    // The order is part of the result: parts in rising number, each list from its head, then the
    // bar's own list. Tests that compare Kinds() with a fixed vector rely on it.
    std::vector<TSymbolNode*> all;
    barheadtyp* b = song->BarByIndex(bar);
    for (int32_t p = 1; p <= song->Parts->Count(); ++p)
      for (TSymbolNode* n = PartFirstSymbol(b, PartKey(p)); n; n = n->Next) all.push_back(n);
    for (TSymbolNode* n = b->BarSymbols; n; n = n->Next) all.push_back(n);
    return all;
  }
  std::vector<uint8_t> Kinds(int32_t bar) {
    std::vector<uint8_t> k;
    for (TSymbolNode* n : Nodes(bar)) k.push_back(n->Kind);
    return k;
  }
  // The tempo events of a bar.
  std::vector<double> Tempi(int32_t bar) {
    std::vector<double> t;
    // Walks the bar's event list only. The song's InitialTempo is not an event, so a change made
    // there leaves this empty and has to be checked separately.
    for (TBarEventRec* e = song->BarByIndex(bar)->Events; e; e = e->Next)
      if (e->Type == kEvTempo) t.push_back(TempoEventValue(*e));
    return t;
  }
  // Answers the next dialog: set it up, then accept (true) or cancel.
  template <class D>
  void Answer(std::function<void(D&)> setUp, bool accept) {
    // The answer stays installed until another replaces it or TearDown clears it, so it must be
    // set before the click that opens the dialog. setUp and accept are captured by value because
    // Answer has returned by then, while anything setUp itself refers to must still be alive. A
    // null setUp accepts or cancels the dialog as it opened.
    ModalDialogRunner() = [setUp, accept](QDialog& d) {
      auto* dialog = dynamic_cast<D*>(&d);
      if (!dialog) {
        // A dialog of another type is cancelled as well as reported, so the test carries on to its
        // other checks instead of waiting for input.
        ADD_FAILURE() << "another dialog opened";
        return int(QDialog::Rejected);
      }
      if (setUp) setUp(*dialog);
      return int(accept ? QDialog::Accepted : QDialog::Rejected);
    };
  }

  TCountingUndo undo;
};

// ---- Palette ----

TEST_F(SymbolToolTest, TheCategoriesHoldTheirItemsAndCellSizes) {
  // Items is compared as one string built from the table and the grid. "5:1/32x50" reads as glyph
  // 5, code 1, in a cell 32 wide and 50 high, while "6" alone has code 6 and needs no size.
  struct TCase {
    int32_t Category;
    std::string Items;  // glyph or glyph:code, then /width x height when not 32 x 32
  };
  const TCase cases[] = {
      {0, "5:1/32x50 45:2 147:3 53:4 65:5 80:6 89:7 107:8 245:9 246:10 141:11 247:12"},
      {1, "5/32x50 6 7 96 97 106"},
      {2, "133 132 45 131 91 130 46 129 127 126 128 134"},
      {3, "147 137:148"},
      {4, "53 54 68 85"},
      {5, "65 66 67 69 70 71 72 73 74 75 76 77 78"},
      {6, "79 80 81 82 83 84 86 87 100:99 103:95 138 138:241 242 243 244"},
      {7, "88 89 90 125 51 52 92 98/32x40 254 255"},
      {8, "107 108 109 110 111 112 113 114 115 116 117 118 119 120 121 122"},
      {9, "135 248"},
      {10, "249 250 251 252 253/40x32"},
      {11, "141"},
      {12, "17 18 19 20 21 37 38 39 40 41 101 102"},
  };
  TToolGrid grid;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Category);
    // One grid serves all the categories in turn, so this also shows that Configure leaves nothing
    // of the previous category's cells behind.
    grid.Configure(c.Category, nullptr);
    const TPaletteCategory& cat = PaletteCategory(c.Category);
    std::string items;
    for (int32_t i = 0; i < cat.ItemCount; ++i) {
      const TPaletteItem& it = cat.Items[static_cast<size_t>(i)];
      if (!items.empty()) items += ' ';
      items += std::to_string(it.Glyph);
      if (it.Code != it.Glyph) items += ":" + std::to_string(it.Code);
      const QRect r = grid.CellRect(i);
      // A row is as high as its highest cell.
      const bool plain = r.width() == 32 && (r.height() == 32 || (c.Category != 0 && it.Height == 0));
      if (!plain) items += "/" + std::to_string(r.width()) + "x" + std::to_string(r.height());
    }
    EXPECT_EQ(items, c.Items);
    EXPECT_EQ(cat.Vertical, c.Category == 0 ? 1 : 0);
  }
  // The strip: one column of 32 and a grid line; the rows and their lines.
  grid.Configure(0, nullptr);
  // Twelve cells: one of 50, eleven of 32 and twelve lines make 414 high.
  EXPECT_EQ(grid.size(), QSize(33, 50 + 11 * 32 + 12));
  // Category 7: the 40-pixel cell makes the row 40 high.
  grid.Configure(7, nullptr);
  // Ten cells of 32 with a line each make 330 wide, and one row of 40 with its line makes 41 high.
  EXPECT_EQ(grid.size(), QSize(10 * 32 + 10, 41));
  // Dynamic: the one item with a dy of its own.
  EXPECT_EQ(PaletteCategory(7).Items[6].Dy, -4);
  EXPECT_EQ(PaletteCategory(1).Items[0].Dy, 3);
}

TEST_F(SymbolToolTest, AStripClickShowsTheCategoryAndChoosesItsLastItem) {
  ShowPiano();
  TSymbolPalette& palette = window->SymbolPalette();
  // The last chosen item is kept in the category table, not in the grid. Index 4 of category 6 is
  // glyph 83, which the click on the strip has to bring back.
  PaletteCategory(6).CurrentItem = 4;
  TToolGrid& strip = palette.Strip();
  window->SetTool(kToolSymbol);
  ASSERT_TRUE(window->SymbolDock().isVisible());
  // Leaves the symbol tool again, so that finding it active below proves that the strip click
  // switched to it.
  window->SetTool(kToolSelect);
  // Strip cells count from 0 and categories from 1, so cell 5 stands for category 6.
  QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.CellRect(5).center());
  EXPECT_EQ(palette.ItemGrid().Category, 6);
  EXPECT_EQ(palette.ItemGrid().CurrentCell, 4);
  EXPECT_TRUE(palette.ItemWindow().isVisible());
  EXPECT_TRUE(palette.ItemWindow().isFloating());
  // The item window opens with its top left corner at the strip's bottom right corner, in screen
  // coordinates.
  EXPECT_EQ(palette.ItemWindow().pos(), strip.mapToGlobal(QPoint(strip.width(), strip.height())));
  EXPECT_EQ(Adaptor().SymbolCode, 83);
  EXPECT_EQ(Adaptor().SymbolCategory, 6);
  EXPECT_EQ(Adaptor().Tool, kToolSymbol);
  EXPECT_TRUE(window->ToolAction(kToolSymbol)->isChecked());
  const auto& tools = window->ToolWindows();
  EXPECT_NE(std::find(tools.begin(), tools.end(), &palette.ItemWindow()), tools.end());
  // An item click in category 3: the second item places note = note.
  QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.CellRect(2).center());
  QTest::mouseClick(&palette.ItemGrid(), Qt::LeftButton, {}, palette.ItemGrid().CellRect(1).center());
  // Glyph and code differ for this item: 137 is what the cell shows, 148 is what the tool places.
  EXPECT_EQ(palette.CurrentGlyph, 137);
  EXPECT_EQ(Adaptor().SymbolCode, 148);
  EXPECT_EQ(PaletteCategory(3).CurrentItem, 1);
  // Lyric line 5 is the item that asks for its line.
  palette.SelectLyricLineItem(4);
  EXPECT_EQ(palette.CurrentCode, 252);
  palette.SelectLyricLineItem(1);
  EXPECT_EQ(palette.CurrentCode, 250);
}

// ---- Placement ----

TEST_F(SymbolToolTest, APressPlacesTheChosenSymbolAsTheSongStoresIt) {
  ShowPiano();
  // Beat, Dy and Row say where the press goes; Kind to Data say what the new node must hold.
  // BarLevel means that the node belongs in the bar's own list and has no passage.
  struct TCase {
    int32_t Category, Code;
    double Beat;
    int32_t Dy, Row;
    uint8_t Kind, SubKind;
    int32_t Y;
    double BeatPos;
    bool BarLevel;
    std::vector<uint8_t> Data;
  };
  // Most rows keep the pressed beat and height, but some symbols have a place of their own. Code
  // 99 pressed at beat 2, dy 20 is stored at beat 3, Y -6, and code 89 goes to beat -30. Clefs
  // (kind 40) carry two numbers, the second being the staff. For code 6 the first one follows the
  // height: dy -4 gives 3 and dy -2 gives 2.
  const TCase cases[] = {
      {2, 45, 2, -20, 0, 104, 45, -20, 2, false, {}},
      {4, 53, 1, 14, 0, 103, 53, 14, 1, false, {}},
      {5, 65, 3, -10, 1, 100, 65, -10, 3, false, {}},
      {6, 79, 2, 0, 0, 101, 79, 0, 2, false, {}},
      {6, 99, 2, 20, 0, 101, 99, -6, 3, false, {}},
      {6, 95, 2, 20, 1, 101, 95, -6, 4.9999999, false, {}},
      {8, 107, 4, -30, 0, 106, 107, -30, 4, false, {}},
      {12, 17, 2, 3, 1, 107, 17, 3, 2, false, {}},
      {7, 51, 2, -24, 0, 105, 51, -24, 2, true, {}},
      {7, 88, 3, 0, 0, 102, 88, -12, 4.9, true, {}},
      {7, 89, 2, 0, 0, 102, 89, -12, -30, true, {}},
      {1, 5, 2, 0, 0, 40, 0, 0, 2, false, I32({1, 1})},
      {1, 7, 2, 0, 1, 40, 0, 0, 2, false, I32({4, 1})},
      {1, 96, 2, 0, 0, 40, 0, 0, 2, false, I32({8, 1})},
      {1, 97, 2, 0, 0, 40, 0, 0, 2, false, I32({16, 1})},
      {1, 106, 2, 0, 0, 40, 0, 0, 2, false, I32({32, 1})},
      {1, 6, 2, -4, 0, 40, 0, -4, 2, false, I32({3, 1})},
      {1, 6, 2, -2, 0, 40, 0, -2, 2, false, I32({2, 1})},
  };
  int32_t bar = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Category) + "/" + std::to_string(c.Code));
    // Runs through bars 1, 2, 3, 0 and round again, so bars fill up with symbols from earlier
    // cases. That is why the new node is found by comparing the lists before and after the click.
    bar = (bar + 1) % 4;
    Choose(c.Category, c.Code);
    ASSERT_EQ(Adaptor().Tool, kToolSymbol);
    const std::vector<TSymbolNode*> before = Nodes(bar);
    ToRow(c.Row);
    // Counted after ToRow, so that just the placing click has to account for the one new step.
    const size_t steps = undo.Steps.size();
    Click(At(bar, c.Beat, c.Dy, c.Row));
    // Checks that the computed point really fell in the intended bar before anything is read from
    // that bar.
    ASSERT_EQ(song->CurrentPos.BarIndex, bar);
    const std::vector<TSymbolNode*> after = Nodes(bar);
    ASSERT_EQ(after.size(), before.size() + 1);
    const TSymbolNode* n = nullptr;
    for (TSymbolNode* a : after)
      if (std::find(before.begin(), before.end(), a) == before.end()) n = a;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Kind, c.Kind);
    EXPECT_EQ(n->SubKind, c.SubKind);
    // A clef of a five-line staff sits on its line: the song places it.
    if (c.Kind != 40 || c.Data[0] > 4) EXPECT_EQ(n->Y, c.Y);
    // The press goes through whole pixels, so the beat read back can be slightly off the one asked
    // for.
    EXPECT_NEAR(n->BeatPos, c.BeatPos, 0.02);
    EXPECT_EQ(Bytes(*n), c.Data);
    const barheadtyp* b = song->BarByIndex(bar);
    bool inBarList = false;
    for (TSymbolNode* s = b->BarSymbols; s; s = s->Next) inBarList |= s == n;
    EXPECT_EQ(inBarList, c.BarLevel);
    if (c.BarLevel) {
      EXPECT_EQ(n->PassageId, 0);
    } else {
      EXPECT_NE(n->PassageId, 0);
      bool inPart = false;
      for (TSymbolNode* s = PartFirstSymbol(song->BarByIndex(bar), PartKey(c.Row + 1)); s; s = s->Next)
        inPart |= s == n;
      EXPECT_TRUE(inPart) << "in the pressed part's list";
    }
    ASSERT_EQ(undo.Steps.size(), steps + 1);
    EXPECT_EQ(undo.Steps.back().Description, LangText(165));
    EXPECT_EQ(undo.Steps.back().First, bar);
    EXPECT_EQ(undo.Steps.back().Last, bar);
  }
  // The page still paints with one of each.
  window->grab();
}

TEST_F(SymbolToolTest, AClefNearTheLowerStaffGoesOnIt) {
  ShowPiano();
  Choose(1, 6);
  ToRow(0);
  Click(At(1, 2, -4, 0, 2));
  const std::vector<TSymbolNode*> n = Nodes(1);
  ASSERT_EQ(n.size(), 1u);
  // The same item at the same dy on the upper staff stores {3, 1}. Only the staff number changes,
  // so the height is measured from the staff that was pressed.
  EXPECT_EQ(Bytes(*n[0]), I32({3, 2}));
  EXPECT_EQ(song->BarByIndex(2)->PartSlots.empty(), false);
}

TEST_F(SymbolToolTest, TopStaffSignsOnALowerStaffAreRefused) {
  ShowPiano();
  Choose(7, 52);
  ToRow(1);
  // Row 1 is already current here. Otherwise the press would just select the row and no refusal
  // would appear.
  Click(At(1, 2, -10, 1));
  EXPECT_EQ(Nodes(1).size(), 0u);
  EXPECT_TRUE(undo.Steps.empty());
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(166));
}

TEST_F(SymbolToolTest, AnOddBarStoresTheSymbolAndStillPaints) {
  Show(SongFromText<Museq_D>("part 1 treble Melody\nbar 42/64\n1: C5/4\nbar 4/4\n1: D5/4\n"));
  *song->Fonts = DefaultFontTable();
  // The font table was replaced after Show had laid the page out, so the layout is renewed before
  // At reads bar positions from it.
  window->RelayoutPart(-1);
  Choose(5, 66);
  // Beat 30 exists because the bar counts 42 beats of a 64th.
  Click(At(0, 30, -10));
  const std::vector<TSymbolNode*> n = Nodes(0);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0]->Kind, 100);
  EXPECT_EQ(n[0]->SubKind, 66);
  EXPECT_EQ(n[0]->Y, -10);
  EXPECT_FALSE(window->grab().isNull());
}

// ---- Endings ----

TEST_F(SymbolToolTest, EndingsRunToTheirLastBarOrTheSongsEnd) {
  struct TCase {
    int32_t Length, Style;
    std::vector<std::vector<uint8_t>> Kinds;  // bars 3, 4, 5
    int32_t UndoLast;
  };
  // The song has bars 0 to 5 and the ending starts in bar 3. A terminated length of 3 puts kinds
  // 25, 26 and 27 in bars 3, 4 and 5. Length 5 would reach bar 7, so it stops at bar 5 with the
  // same result. Length 1 begins and ends in one bar, with 27 listed before 25. An open ending
  // marks its first bar alone, whatever its length, and the undo range shrinks with it.
  const TCase cases[] = {
      {3, 1, {{25}, {26}, {27}}, 5},
      {5, 1, {{25}, {26}, {27}}, 5},
      {1, 1, {{27, 25}, {}, {}}, 3},
      {5, 0, {{25}, {}, {}}, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + (c.Style ? " terminated" : " open"));
    ShowPiano();
    Choose(7, 92);
    Answer<TEndingsDia>(
        [&](TEndingsDia& d) {
          // Checked on every pass, so it also shows that a new dialog doesn't keep the length and
          // style of the one before.
          EXPECT_EQ(d.LengthEnding->value(), 1);
          EXPECT_EQ(d.Style(), 0);
          d.LengthEnding->setValue(c.Length);
          d.SetStyle(c.Style);
          d.TextInfo->setText("1.");
        },
        true);
    const int32_t displayed = 3 - System0().FirstBar;
    Click(At(displayed, 1, 0));
    ASSERT_EQ(song->CurrentPos.BarIndex, 3);
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(Kinds(3 + b), c.Kinds[static_cast<size_t>(b)]) << "bar " << 3 + b;
    const TSymbolNode* first = nullptr;
    for (TSymbolNode* n : Nodes(3))
      if (n->Kind == 25) first = n;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SymbolText(first->Data.get()), "1.");
    // Beat and height are fixed for an ending; the press at beat 1, dy 0 only selects the bar.
    EXPECT_EQ(first->BeatPos, -16.0);
    EXPECT_EQ(first->Y, -12);
    ASSERT_FALSE(undo.Steps.empty());
    EXPECT_EQ(undo.Steps.back().First, 3);
    EXPECT_EQ(undo.Steps.back().Last, c.UndoLast);
    window->SetSong(nullptr);
    undo.Steps.clear();
  }
}

TEST_F(SymbolToolTest, ACancelledDialogInsertsNothingAndLaysThePageOut) {
  ShowPiano();
  struct TCase {
    int32_t Category, Code;
  };
  for (const TCase c : {TCase{7, 92}, TCase{3, 147}, TCase{3, 148}}) {
    SCOPED_TRACE(c.Code);
    Choose(c.Category, c.Code);
    int32_t shown = 0;
    // Counts the dialogs as well as cancelling them, since a press must open exactly one.
    ModalDialogRunner() = [&](QDialog&) {
      ++shown;
      return int(QDialog::Rejected);
    };
    const TPoint p = At(1, 1, -30);
    MoveTo(p, Qt::NoModifier, Qt::NoButton);
    // A page laid out again has new systems, without this mark.
    song->PageDescr.System(0)->FirstDisplayBar = -7;
    Press(p);
    Release(p);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(Nodes(1).empty());
    EXPECT_TRUE(Tempi(1).empty());
    EXPECT_TRUE(undo.Steps.empty());
    EXPECT_NE(song->PageDescr.System(0)->FirstDisplayBar, -7) << "laid out again";
  }
}

// ---- Tempo marks and note = note ----

TEST_F(SymbolToolTest, TheTempoMarkDialogCountsInItsBeatNote) {
  TTempoMarkingsDia d;
  // The dialog holds the tempo in quarters per minute and shows it in the chosen note. Columns 0
  // to 3 are eighth, quarter, half and whole, and row 1 is dotted. With 120 quarters a half shows
  // 120 / 2 = 60, a dotted quarter 120 / 1.5 = 80 and a dotted whole 120 / 6 = 20.
  d.SetQuarterTempo(120);
  d.SelectBeatNote(4);
  EXPECT_EQ(d.DrawGrid->Col, 1);
  EXPECT_EQ(static_cast<double>(d.tempofield->value()), 120);
  struct TCase {
    int32_t Col, Row;
    double Shown;
  };
  for (const TCase c : {TCase{1, 1, 80}, TCase{2, 0, 60}, TCase{0, 0, 240}, TCase{3, 1, 20}}) {
    // Cells are one pixel apart for the grid line, and 5 pixels in from a cell's corner is well
    // inside it.
    QTest::mouseClick(d.DrawGrid, Qt::LeftButton, {},
                      QPoint(c.Col * (TNoteGrid::kCellWidth + 1) + 5, c.Row * (TNoteGrid::kCellHeight + 1) + 5));
    EXPECT_EQ(static_cast<double>(d.tempofield->value()), c.Shown) << c.Col << "/" << c.Row;
    EXPECT_EQ(d.QuarterTempo, 120) << "choosing a note keeps the tempo";
  }
  d.DrawGrid->Select(2, 0);
  d.tempofield->setText("100");
  // Typing works the other way round: 100 halves per minute are 200 quarters.
  EXPECT_EQ(d.QuarterTempo, 200);
  d.tempofield->setText("1");
  // One half per minute would be 2 quarters, which the result raises to 8.
  EXPECT_EQ(d.ResultTempo(), 8);
  d.DrawGrid->Select(2, 1);
  d.tempofield->setText("10000");
  // A dotted half is three quarters long, so 10000 of them are 30000 quarters.
  EXPECT_EQ(d.ResultTempo(), 30000);
  d.tempofield->setText("99999");
  EXPECT_EQ(static_cast<double>(d.tempofield->value()), 10000) << "the field's range";
  // Beat notes from the bar's denominator; shorter ones take the eighth.
  for (auto [v, col] : {std::pair{8, 0}, {4, 1}, {2, 2}, {1, 3}, {16, 0}, {32, 0}}) {
    d.SelectBeatNote(v);
    EXPECT_EQ(d.DrawGrid->Col, col) << v;
    EXPECT_EQ(d.DrawGrid->Row, 0);
  }
}

TEST_F(SymbolToolTest, ATempoMarkSetsTheBarsTempoWhenItDiffers) {
  ShowPiano();
  song->InitialTempo->SetTempo(120);
  song->RecalcTiming();
  Choose(3, 147);
  // Unchanged: the mark alone.
  Answer<TTempoMarkingsDia>([](TTempoMarkingsDia& d) { EXPECT_EQ(static_cast<double>(d.tempofield->value()), 120); },
                            true);
  Click(At(1, 1, -30));
  ASSERT_EQ(Kinds(1), std::vector<uint8_t>{108});
  EXPECT_EQ(Nodes(1)[0]->SubKind, 4);
  EXPECT_EQ(Nodes(1)[0]->Y, -30);
  // The mark sits at the start of the bar although the press was at beat 1; only its height
  // follows the press.
  EXPECT_EQ(Nodes(1)[0]->BeatPos, 0.0);
  EXPECT_TRUE(Tempi(1).empty());
  EXPECT_EQ(undo.Steps.back().Flags, 1u);
  // A dotted half of 10000 in bar 2: 30000 quarters per minute.
  Answer<TTempoMarkingsDia>(
      [](TTempoMarkingsDia& d) {
        d.DrawGrid->Select(2, 1);
        d.tempofield->setText("10000");
      },
      true);
  Click(At(2, 1, -30));
  // The low bits hold the note as its denominator, here 2 for a half, and 0x20 marks the dot.
  EXPECT_EQ(Nodes(2)[0]->SubKind, 2 | 0x20);
  EXPECT_EQ(Tempi(2), std::vector<double>{30000});
  EXPECT_EQ(song->TempoAt(song->BarByIndex(2), 0), 30000);
  // In the first bar the song's own tempo changes.
  Answer<TTempoMarkingsDia>([](TTempoMarkingsDia& d) { d.tempofield->setText("90"); }, true);
  Click(At(0, 1, -30));
  EXPECT_TRUE(Tempi(0).empty());
  EXPECT_EQ(song->InitialTempo->TempoValue, 90);
  // An existing change at the bar start is changed in place.
  Answer<TTempoMarkingsDia>([](TTempoMarkingsDia& d) { d.tempofield->setText("70"); }, true);
  Click(At(2, 2, -30));
  // One value, not two: the 30000 from before was overwritten. The press at beat 2 makes no
  // difference, as the change belongs to the start of the bar.
  EXPECT_EQ(Tempi(2), std::vector<double>{70});
}

TEST_F(SymbolToolTest, NoteEqualsNoteSetsTheTempoTheNotesRelate) {
  struct TCase {
    const char* Name;
    int32_t Bar, LCol, LRow, RCol, RRow;
    bool Insert;
    std::vector<double> Tempi;
    uint8_t SubKind;
    std::vector<uint8_t> Data;
  };
  // The left note's old rate becomes the right note's new rate. At 120 quarters, quarter = eighth
  // gives 120 eighths, which is 60 quarters. Dotted quarter = quarter gives 120 / 1.5 = 80, and
  // quarter = dotted quarter gives 120 * 1.5 = 180. SubKind holds the left note; the data hold the
  // right note's denominator and then a byte for its dot.
  const TCase cases[] = {
      {"quarter = eighth", 1, 1, 0, 0, 0, true, {60}, 4, Cat(I32({8}), {0})},
      {"dotted quarter = quarter", 1, 1, 1, 1, 0, true, {80}, 4 | 0x20, Cat(I32({4}), {0})},
      {"quarter = dotted quarter", 1, 1, 0, 1, 1, true, {180}, 4, Cat(I32({4}), {1})},
      {"without the change", 1, 1, 0, 0, 0, false, {}, 4, Cat(I32({8}), {0})},
      {"in the first bar", 0, 1, 0, 0, 0, true, {}, 4, Cat(I32({8}), {0})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ShowPiano();
    song->InitialTempo->SetTempo(120);
    song->RecalcTiming();
    Choose(3, 148);
    Answer<TTempoNoteEqualsNoteDia>(
        [&](TTempoNoteEqualsNoteDia& d) {
          EXPECT_TRUE(d.InsertTempochangeCheck->isChecked());
          d.DrawGrid1->Select(c.LCol, c.LRow);
          d.DrawGrid2->Select(c.RCol, c.RRow);
          d.InsertTempochangeCheck->setChecked(c.Insert);
        },
        true);
    Click(At(c.Bar, 1, -30));
    ASSERT_EQ(Kinds(c.Bar), std::vector<uint8_t>{109});
    EXPECT_EQ(Nodes(c.Bar)[0]->SubKind, c.SubKind);
    EXPECT_EQ(Bytes(*Nodes(c.Bar)[0]), c.Data);
    EXPECT_EQ(Tempi(c.Bar), c.Tempi);
    // The song's own tempo stays at 120 even when the mark goes into the first bar with the change
    // ticked, unlike the tempo mark dialog, which changes it there.
    EXPECT_EQ(song->InitialTempo->TempoValue, 120);
    window->SetSong(nullptr);
  }
}

TEST_F(SymbolToolTest, UndoTakesPlacedSymbolsAndTheirTempoBack) {
  const std::filesystem::path folder = ScratchFolder() / "undo-symbols";
  // Files from an earlier run would otherwise mix with the steps of this stack.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  TUndoStack stack;
  stack.SetUndoDir(folder);
  // Replaces the counting recorder with a stack that really restores, for this test alone.
  SetUndoStack(&stack);
  ShowPiano();
  song->InitialTempo->SetTempo(120);
  song->RecalcTiming();
  // Writes the whole song, unpacked, into memory. Comparing two images therefore covers everything
  // that is saved, not just the symbols.
  auto image = [this] {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*song), kPackNone, {}, r);
    return s.TakeBytes();
  };
  const std::vector<uint8_t> before = image();
  // A tempo mark in the first bar changes the song's own tempo.
  Choose(3, 147);
  Answer<TTempoMarkingsDia>([](TTempoMarkingsDia& d) { d.tempofield->setText("90"); }, true);
  Click(At(0, 1, -30));
  // A terminated ending over three bars, a hairpin and an accent.
  Choose(7, 92);
  Answer<TEndingsDia>(
      [](TEndingsDia& d) {
        d.LengthEnding->setValue(3);
        d.SetStyle(1);
      },
      true);
  Click(At(1, 1, 0));
  Choose(2, 91);
  const TPoint a = At(1, 1, 20), b = At(1, 3, 26);
  MoveTo(a, Qt::NoModifier, Qt::NoButton);
  Press(a);
  MoveTo(b);
  Release(b);
  Choose(5, 65);
  Click(At(2, 2, -16));
  ASSERT_EQ(song->InitialTempo->TempoValue, 90);
  // Without a difference here, the equality after the undo would prove nothing.
  ASSERT_NE(image(), before);
  // Four placements make four steps, newest first. The ending over three bars counts as one, and
  // the empty stack afterwards shows that no extra step was pushed.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(stack.RestoreNewestStep(*song)) << i;
  EXPECT_TRUE(stack.Empty());
  EXPECT_EQ(song->InitialTempo->TempoValue, 120);
  EXPECT_EQ(image(), before);
  // The stack is a local variable, so the global pointer must leave it before the test returns.
  SetUndoStack(&undo);
}

// ---- Lines ----

TEST_F(SymbolToolTest, DrawnLinesSitAtTheirEarlierEnd) {
  ShowPiano();
  const int32_t bl = BarLengthTicks(song->BarByIndex(1));
  // Ticks of one beat in a bar of four; the lengths in the table are multiples of it.
  const int32_t beat = bl / 4;
  struct TCase {
    const char* Name;
    int32_t Category, Code;
    double B0;
    int32_t Dy0;
    double B1;
    int32_t Dy1;
    uint8_t Kind, SubKind;
    int32_t Y;
    double BeatPos;
    std::vector<uint8_t> Data;
  };
  // The node sits at the earlier beat whichever way the line was drawn. A hairpin keeps the height
  // of the press and stores the difference, 26 - 20 = 6, with a last byte of 1 when drawn right to
  // left. A line stores the later end's own height, so drawing from (4, -26) to (2, -20) gives the
  // same Y of -20 and end of -26 as drawing it forwards.
  std::vector<TCase> cases = {
      {"hairpin left to right", 2, 91, 1, 20, 3, 26, 42, 0, 20, 1, Cat(I32({2 * beat, 0, 6}), {0})},
      {"hairpin right to left", 2, 91, 3, 20, 1, 26, 42, 0, 20, 1, Cat(I32({2 * beat, 0, 6}), {1})},
      {"line", 6, 242, 2, -20, 4, -26, 43, 0, -20, 2, Cat({0}, I32({-26, 2 * beat, 0}))},
      {"wave line backwards", 6, 244, 4, -26, 2, -20, 43, 2, -20, 2, Cat({0}, I32({-26, 2 * beat, 0}))},
      {"dynamic slur", 6, 241, 1, 20, 2, 20, 44, 0, 20, 1, Cat(I32({beat, 1}), {1})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Choose(c.Category, c.Code);
    const TPoint a = At(1, c.B0, c.Dy0), b = At(1, c.B1, c.Dy1);
    MoveTo(a, Qt::NoModifier, Qt::NoButton);
    Press(a);
    // The feedback shape has to exist from the press on, before the mouse has moved.
    EXPECT_NE(Adaptor().LineFeedbackShape(), 0);
    EXPECT_TRUE(Surface().Overlay().Has(Adaptor().LineFeedbackShape()));
    MoveTo({(a.X + b.X) / 2, (a.Y + b.Y) / 2});
    MoveTo(b);
    Release(b);
    EXPECT_EQ(Surface().Overlay().ShapeCount(), 0) << "the feedback went";
    std::vector<TSymbolNode*> n;
    for (TSymbolNode* s : Nodes(1))
      if (s->Kind == c.Kind) n.push_back(s);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]->SubKind, c.SubKind);
    EXPECT_EQ(n[0]->Y, c.Y);
    EXPECT_NEAR(n[0]->BeatPos, c.BeatPos, 0.02);
    EXPECT_EQ(Bytes(*n[0]), c.Data);
    EXPECT_NE(n[0]->PassageId, 0);
    EXPECT_EQ(undo.Steps.back().First, 1);
    // The next case starts from an empty bar.
    UnlinkSymbolNode(song->BarByIndex(1), PartKey(1), n[0]);
    // The node was taken out of its list first; disposing of it while still linked would leave the
    // bar pointing at freed memory.
    DisposeSymbolNode(n[0]);
  }
}

TEST_F(SymbolToolTest, ACurveKeepsItsControlPointsAndADragThatEndsWhereItBeganNothing) {
  ShowPiano();
  Choose(6, 138);
  const TPoint a = At(1, 1, -20), b = At(1, 3, -20);
  MoveTo(a, Qt::NoModifier, Qt::NoButton);
  Press(a);
  MoveTo(b);
  Release(b);
  ASSERT_EQ(Kinds(1), std::vector<uint8_t>{41});
  const TSymbolNode& n = *Nodes(1)[0];
  // SubKind is a single byte, hence the remainder: 138 + 14 = 152.
  EXPECT_EQ(n.SubKind, (138 + 14) % 256);
  const std::vector<uint8_t> d = Bytes(n);
  ASSERT_EQ(d.size(), 20u);
  // Reads a number back from four bytes, lowest first, the reverse of I32. The 20 bytes are five
  // such numbers.
  auto i32 = [&](size_t at) { return static_cast<int32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24); };
  // From beat 1 to beat 3 is half of a bar of four beats.
  EXPECT_EQ(i32(0), BarLengthTicks(song->BarByIndex(1)) / 2);
  EXPECT_EQ(i32(4), 0);
  // Both control points above a level curve, by the same height.
  EXPECT_LT(i32(8), 0);
  EXPECT_EQ(i32(8), i32(12));
  EXPECT_EQ(i32(16), 0);
  // Press and release on one spot: nothing, and no undo step.
  const size_t steps = undo.Steps.size();
  for (int32_t code : {91, 138, 242, 241}) {
    SCOPED_TRACE(code);
    // 91 is the only one of these codes in category 2; the others are in category 6.
    Choose(code == 91 ? 2 : 6, code);
    const TPoint p = At(2, 2, -20);
    MoveTo(p, Qt::NoModifier, Qt::NoButton);
    Press(p);
    Release(p);
    EXPECT_TRUE(Nodes(2).empty());
    EXPECT_EQ(undo.Steps.size(), steps);
    // An abandoned drag must also end its state, or the next press would start in the middle of
    // one.
    EXPECT_EQ(Adaptor().DragState, kDragIdle);
  }
}

// ---- Cursor ----

TEST_F(SymbolToolTest, SymbolCursorsHaveTheirHotSpots) {
  ShowPiano();
  const TPageWriter& w = *ScreenPageWriter;
  const TGdiFontRef font = CreateGdiFont({-13, 400, false, false, false, "Arial"});
  // The glyph's reference point, scaled to the page, is measured back from the image centre at 16.
  // A scaled offset of 4 puts the hot spot at 12.
  auto glyphSpot = [&](int32_t glyph) {
    const TFontRef* r = FontRefs->Symbol(static_cast<uint16_t>(glyph));
    return QPoint(16 - RoundEven32(r->RefX * w.Scale), 16 - RoundEven32(r->RefY * w.Scale));
  };
  struct TCase {
    const char* Name;
    int32_t Code, Glyph;
    QPoint HotSpot;
  };
  // Code and glyph are separate arguments. The bar repeat, code 99 drawn as glyph 100, shows that
  // the hot spot comes from the glyph.
  const TCase cases[] = {
      {"text", 135, 135, QPoint(16, std::max(font->InternalLeading, 0))},
      {"line", 243, 243, QPoint(16, 16)},
      {"curve", 138, 138, QPoint(16, 16)},
      {"treble clef", 5, 5, glyphSpot(5)},
      {"accent", 65, 65, glyphSpot(65)},
      {"bar repeat", 99, 100, glyphSpot(100)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSymbolCursorImage img = MakeSymbolCursorImage(c.Code, c.Glyph, w, font.get());
    EXPECT_EQ(img.Image.size(), QSize(32, 32));
    EXPECT_EQ(img.HotSpot, c.HotSpot);
    // Counts the painted pixels, because an empty image would pass the colour check without a
    // single comparison.
    int32_t ink = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const QRgb p = img.Image.pixel(x, y);
        if (qAlpha(p) > 0) {
          ++ink;
          EXPECT_LT(qRed(p), 64) << "black on transparent";
        }
      }
    EXPECT_GT(ink, 0);
    if (std::string(c.Name) == "line") EXPECT_GT(qAlpha(img.Image.pixel(16, 16)), 0);
  }
  // Zoom rebuilds the cursor at the new scale.
  Choose(2, 45);
  const QPoint before = Surface().SymbolCursor().hotSpot();
  window->SetZoom(10, false);
  EXPECT_NE(Surface().SymbolCursor().hotSpot(), before);
  // The cursor in use on the surface has to be replaced too, not just the stored one.
  EXPECT_EQ(Surface().cursor().hotSpot(), Surface().SymbolCursor().hotSpot());
}

// ---- Pictures ----

TEST_F(SymbolToolTest, Screenshots) {
  // The results are pictures to look at, so the test is skipped when there is no folder to put
  // them in.
  if (ArtifactDir("notation").empty()) GTEST_SKIP() << "QUOR_TEST_ARTIFACTS is not set";
  ShowPiano();
  TSymbolPalette& palette = window->SymbolPalette();
  SaveScreenshot(palette.Strip().grab().toImage(), "palette-strip");
  for (int32_t c = 1; c <= 12; ++c) {
    // Sets the cell and calls the click handler directly, without a mouse event. Cell c - 1
    // belongs to category c.
    palette.Strip().CurrentCell = c - 1;
    palette.PaletteClick(palette.Strip());
    SaveScreenshot(palette.ItemGrid().grab().toImage(), "palette-category-" + std::to_string(c));
  }
  // One of every placed category on a page.
  Choose(1, 96);
  Click(At(0, 2, 0));
  Choose(2, 130);
  Click(At(0, 3, 18));
  Choose(4, 54);
  Click(At(1, 1, -18));
  Choose(5, 73);
  Click(At(1, 3, -22));
  Choose(6, 99);
  Click(At(2, 2, 0));
  Choose(7, 89);
  Click(At(3, 1, 0));
  ToRow(1);
  Choose(8, 110);
  Click(At(2, 3, 0, 1));
  Choose(12, 37);
  Click(At(1, 2, 0, 1));
  // Back to the first row, since a press there while row 1 is current would select the row and
  // place nothing.
  ToRow(0);
  Answer<TTempoMarkingsDia>(nullptr, true);
  Choose(3, 147);
  Click(At(0, 1, -34));
  Answer<TEndingsDia>([](TEndingsDia& d) { d.TextInfo->setText("1."); }, true);
  Choose(7, 92);
  Click(At(3, 1, 0));
  SaveScreenshot(Surface().grab().toImage(), "symbols-placed");
  // A hairpin being drawn.
  Choose(2, 91);
  const TPoint a = At(1, 1, 24), b = At(1, 4, 30);
  MoveTo(a, Qt::NoModifier, Qt::NoButton);
  Press(a);
  MoveTo(b);
  // Taken between the move and the release, while the feedback line is still on the overlay.
  SaveScreenshot(Surface().grab().toImage(), "hairpin-drawn");
  Release(b);
  // The dialogs.
  TTempoMarkingsDia tempo;
  tempo.SetQuarterTempo(120);
  tempo.SelectBeatNote(4);
  SaveScreenshot(tempo.grab().toImage(), "dialog-tempo-mark");
  TTempoNoteEqualsNoteDia nen;
  SaveScreenshot(nen.grab().toImage(), "dialog-note-equals-note");
  TEndingsDia endings;
  SaveScreenshot(endings.grab().toImage(), "dialog-endings");
  // Cursors, eight times enlarged on white.
  for (auto [code, glyph] : {std::pair{135, 135}, {242, 242}, {5, 5}}) {
    QImage img = MakeSymbolCursorImage(code, glyph, *ScreenPageWriter).Image;
    QImage big(256, 256, QImage::Format_RGB32);
    // The cursor image is transparent where nothing is drawn, and this format has no alpha, so the
    // white has to be there before the image is drawn over it.
    big.fill(Qt::white);
    QPainter p(&big);
    p.drawImage(QRect(0, 0, 256, 256), img);
    SaveScreenshot(big, "symbol-cursor-" + std::to_string(code));
  }
}

}  // namespace
}  // namespace quor::test
