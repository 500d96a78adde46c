// The drum display dialog: the grid and its typing rules, choosing note
// heads, auditioning pitches, and saving and loading ".drs" templates; and
// the template reader on its seed corpus.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <sstream>

#include "DialogFixture.h"
#include "engine/CrossOverGate.h"
#include "notation/DrumDisplayDia.h"
#include "platform/EQuor.h"
#include "support/Corpus.h"
#include "widgets/ArrangeState.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Drives the real drum display dialog on a three-part song and checks four outlets: the drum set
// blocks in the song, the song's change notices, the dialog's own change codes, and the notes
// switched through the gate. The fake arrange state is the dialog's only way to the song and gate,
// so both must be in it before SetCommon. Undo steps are counted as files in the scratch folder,
// and prompts are answered from a script filled before the click that asks. The last two tests
// need no dialog: they run the template reader and writer directly on blocks.
class TFakeArrange : public IArrangeState {
 public:
  Museq_D* Song() const override { return song; }
  TCrossOverGate* Gate() const override { return gate; }
  // No bar selection and no row mapping: the dialog gets nothing from this object but the song and
  // the gate.
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t) const override { return -1; }
  int32_t RowOfPart(int32_t) const override { return -1; }
  // Not owned. The fixture holds both objects and keeps them alive until the dialog is gone.
  Museq_D* song = nullptr;
  TCrossOverGate* gate = nullptr;
};

// One call of the gate's SwitchNote. The defaulted comparison lets a test check all four values at
// once.
struct TSwitch {
  bool On;
  int32_t Channel, Velocity, Pitch;
  bool operator==(const TSwitch&) const = default;
};

// Row 0 is pitch 119 and rows run downwards in pitch, so pitch 36 is in row 119 - 36 = 83. Pitches
// 120 to 127 are in a block but have no row.
int32_t RowOf(int32_t pitch) { return 119 - pitch; }

class DrumDisplayTest : public DialogTest {
 protected:
  // The base set-up must come first, since it creates the application and starts the song model
  // before a song or widget is made. The recorders are attached before the dialog is shown, so a
  // test also sees anything reported during set-up.
  void SetUp() override {
    DialogTest::SetUp();
    song = SongFromText<Museq_D>("part 1 drum Kit\npart 2 drum Toms\npart 3 treble Flute\nbar 4/4\n");
    // Two drum parts on lines 3 and 5 showing sets 0 and 1.
    for (auto [index, line, set] : {std::tuple{0, 3, 0}, std::tuple{1, 5, 1}}) {
      TSinglePartData* p = song->Parts->PartAt(index);
      p->Line = line;
      p->DrumDisplay = 1;
      p->DrumSet = set;
    }
    song->Parts->PartAt(2)->Line = 9;
    song->Callbacks.Changed = [this](const TBigSet&, uint8_t kind, int32_t flags) {
      notices.emplace_back(kind, flags);
    };
    // Replaces the sound output by a recorder; the gate's own bookkeeping of sounding pitches
    // stays in use.
    gate.SwitchNote = [this](bool on, int32_t channel, int32_t velocity, int32_t pitch) {
      switched.push_back({on, channel, velocity, pitch});
    };
    arrange.song = song.get();
    arrange.gate = &gate;
    dia = std::make_unique<TDrumDisplayDia>();
    dia->SetCommon(&arrange);
    dia->OnChange = [this](int32_t code, int32_t value) { changes.emplace_back(code, value); };
    dia->SelectDisplaySet(0);
    dia->show();
    // Lets the show and layout events run, as the tests ask the grid for cell rectangles straight
    // away.
    QCoreApplication::processEvents();
  }
  // Taken down in reverse: the dialog goes while the song and gate it reaches through arrange
  // still exist, then the callbacks that capture this fixture are cleared, then the song is freed
  // before the base stops the song model.
  void TearDown() override {
    dia.reset();
    song->Callbacks = {};
    song.reset();
    DialogTest::TearDown();
  }
  TDrumBlock& Set(int32_t n) { return *song->DrumInfo->Item(n); }
  // Counts the files in the undo folder, where a pushed step leaves one file. A test that needs a
  // count from zero must empty the folder itself.
  int32_t UndoSteps() const {
    int32_t n = 0;
    for (const auto& e : fs::directory_iterator(undoDir_)) n += e.is_regular_file();
    return n;
  }
  fs::path Templates() const { return TDrumDisplayDia::TemplateFolder(); }
  void WriteTemplate(const std::string& name, const std::string& text) {
    fs::create_directories(Templates());
    std::ofstream(Templates() / name, std::ios::binary) << text;
  }
  // Loads the folder's template of that file name through the Load menu.
  void Load(const std::string& file) {
    // The menu is refilled first so that a template written a moment ago is in it. The index found
    // in TemplateFiles is used for the menu's actions, so both lists must keep the same order.
    dia->FillLoadMenu();
    const auto& files = dia->TemplateFiles();
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].filename() == file) {
        dia->LoadMenu()->actions()[static_cast<int>(i)]->trigger();
        return;
      }
    ADD_FAILURE() << file << " is not in the menu";
  }
  // A null point, which in Qt is (0, 0), means the centre of the cell. Any other point is in
  // viewport coordinates and must be worked out after the row has been scrolled into view, because
  // the scroll here would otherwise move the cell away from under it.
  void Click(int32_t row, int32_t col, QPoint at = {}) {
    QTableView* g = dia->Grid();
    g->scrollTo(g->model()->index(row, col));
    const QPoint p = at.isNull() ? g->visualRect(g->model()->index(row, col)).center() : at;
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, p);
  }
  QString Shown(int32_t row, int32_t col) const {
    return dia->Grid()->model()->index(row, col).data().toString();
  }

  std::unique_ptr<Museq_D> song;
  TCrossOverGate gate;
  TFakeArrange arrange;
  std::unique_ptr<TDrumDisplayDia> dia;
  std::vector<std::pair<int32_t, int32_t>> changes, notices;
  std::vector<TSwitch> switched;
};

// Fills set 1 while set 0 is showing, to prove that the grid reads the selected set and not the
// last one changed. Columns 0 and 3 refuse typing: the pitch is fixed, and the note head is chosen
// by a click.
TEST_F(DrumDisplayTest, TheGridShowsTheSelectedSetPitchByPitch) {
  QAbstractItemModel* m = dia->Grid()->model();
  EXPECT_EQ(m->rowCount(), 120);
  EXPECT_EQ(m->columnCount(), 6);
  EXPECT_EQ(dia->windowTitle(), "Drum display setup");
  EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Drum name");
  EXPECT_EQ(Shown(0, 0), QString::fromStdString(PitchName(119, PitchStep(119))));
  EXPECT_EQ(Shown(RowOf(36), 0), QString::fromStdString(PitchName(36, PitchStep(36))));
  for (int col : {0, 3}) EXPECT_FALSE(m->flags(m->index(5, col)) & Qt::ItemIsEditable) << col;
  for (int col : {1, 2, 4, 5}) EXPECT_TRUE(m->flags(m->index(5, col)) & Qt::ItemIsEditable) << col;

  SetDrumNameBytes(Set(1), 38, "Snare");
  SetDrumPosition(Set(1), 38, -3);
  SetDrumStemDirection(Set(1), 38, 1);
  SetDrumStemGroup(Set(1), 38, 2);
  EXPECT_EQ(Shown(RowOf(38), 1), "");
  EXPECT_EQ(Shown(RowOf(38), 4), "D");  // 0 is not up
  // With two sets, 7 is brought down to 1, and -2 below is brought up to 0.
  dia->SelectDisplaySet(7);
  EXPECT_EQ(dia->DisplaySet(), 1);
  EXPECT_EQ(Shown(RowOf(38), 1), "Snare");
  EXPECT_EQ(Shown(RowOf(38), 2), "-3");
  EXPECT_EQ(Shown(RowOf(38), 4), "U");
  EXPECT_EQ(Shown(RowOf(38), 5), "2");
  dia->SelectDisplaySet(-2);
  EXPECT_EQ(dia->DisplaySet(), 0);
  EXPECT_TRUE(changes.empty());  // chosen by the program: no callback
}

TEST_F(DrumDisplayTest, ChoosingASetInTheSelectorTellsTheController) {
  // Qt sends activated only for a user's choice, and setCurrentIndex does not send it, so the
  // signal is emitted by hand. Only the code 10 of the last report is checked, not its value or
  // how many reports came.
  dia->DisplaySetSelector()->activated(1);
  dia->DisplaySetSelector()->setCurrentIndex(1);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().first, 10);
}

// Each case starts from a zeroed block, an empty undo stack and an empty folder, so the expected
// values are the whole effect of one text. A lone "-" or an empty text counts as 0 in the position
// column; as 0 is already stored, no step is pushed. Spaces around a number are dropped, and a
// name is cut to 16 characters.
TEST_F(DrumDisplayTest, TypedTextsAreStoredByTheColumnsRules) {
  // What a text in a column leaves in set 0 for pitch 40, whether it is
  // refused with an error, and whether it pushes an undo step.
  struct Case {
    int col;
    const char* text;
    const char* error;  // none: accepted
    int position, stem, group;
    const char* name;
    int steps;
  } cases[] = {
      {4, "u", nullptr, 0, 1, 0, "", 1},
      {4, "D", nullptr, 0, -1, 0, "", 1},
      {4, "x", "Stem direction must be U or D", 0, 0, 0, "", 0},
      {2, "4", nullptr, 4, 0, 0, "", 1},
      {2, " -12 ", nullptr, -12, 0, 0, "", 1},
      {2, "-", nullptr, 0, 0, 0, "", 0},
      {2, "", nullptr, 0, 0, 0, "", 0},
      {2, "0", nullptr, 0, 0, 0, "", 0},  // the same value: nothing
      {2, "999", "'999' is not a valid integer value", 0, 0, 0, "", 0},
      {2, "ab", "'ab' is not a valid integer value", 0, 0, 0, "", 0},
      {5, "7", nullptr, 0, 0, 7, "", 1},
      {5, "300", "'300' is not a valid integer value", 0, 0, 0, "", 0},
      {1, "Bass Drum", nullptr, 0, 0, 0, "Bass Drum", 1},
      {1, "A name longer than sixteen", nullptr, 0, 0, 0, "A name longer th", 1},
  };
  for (const Case& c : cases) {
    Set(0).fill(0);
    fs::remove_all(undoDir_);
    fs::create_directories(undoDir_);
    Stack.ClearUndo();
    changes.clear();
    notices.clear();
    std::string error;
    try {
      // Called directly, so a refusal arrives here as an exception. The next test types into the
      // cell instead, where the same text ends up in a prompt.
      dia->GridSetEditText(c.col, RowOf(40), c.text);
    } catch (const EQuor& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error ? c.error : "") << c.col << " " << c.text;
    EXPECT_EQ(DrumPosition(Set(0), 40), c.position) << c.text;
    EXPECT_EQ(DrumStemDirection(Set(0), 40), c.stem) << c.text;
    EXPECT_EQ(DrumStemGroup(Set(0), 40), c.group) << c.text;
    EXPECT_EQ(DrumNameBytes(Set(0), 40), c.name) << c.text;
    EXPECT_EQ(UndoSteps(), c.steps) << c.text;
    if (c.steps) EXPECT_EQ(Stack.GetUndoCaption(), "Change Drum Symbol");
    // A stored name is reported by the dialog's code 9 and sends no song notice; the other columns
    // do the reverse. A refused or unchanged text does neither.
    const bool named = c.col == 1 && c.steps;
    using Codes = std::vector<std::pair<int32_t, int32_t>>;
    const Codes none;
    const Codes named9 = {{9, 0}}, notice = {{1, 16}};
    EXPECT_EQ(changes, named ? named9 : none) << c.text;
    EXPECT_EQ(notices, c.steps && !named ? notice : none) << c.text;
  }
}

TEST_F(DrumDisplayTest, ATypedStemErrorIsShownAndStoresNothing) {
  QTableView* g = dia->Grid();
  const QModelIndex cell = g->model()->index(RowOf(40), 4);
  g->scrollTo(cell);
  g->setCurrentIndex(cell);
  g->setFocus();
  QTest::keyClicks(g, "x");
  // Typing on the current cell opens its editor, which takes the focus. That is how the test gets
  // hold of it.
  QWidget* editor = QApplication::focusWidget();
  ASSERT_TRUE(editor && editor != g);
  EXPECT_EQ(editor->property("text").toString(), "X");  // typed upper case
  QTest::keyClick(editor, Qt::Key_Return);
  // Qt's standard item delegates queue the commit that follows Return, so events must run before
  // the message can be checked.
  QCoreApplication::processEvents();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "Stem direction must be U or D");
  EXPECT_EQ(DrumStemDirection(Set(0), 40), 0);
  EXPECT_TRUE(Stack.Empty());
}

TEST_F(DrumDisplayTest, ClickingAGlyphChoosesTheNoteHeadOnce) {
  ASSERT_FALSE(dia->NoteGlyphs().isNull());
  // The picture is a strip of four note heads of equal width. Glyph index i stores symbol i + 1,
  // which leaves 0 for no choice.
  EXPECT_EQ(dia->NoteGlyphs().width() % 4, 0);
  const int32_t row = RowOf(38);
  // Needed although Click scrolls too: GlyphBox is evaluated before Click runs and must see the
  // final scroll position.
  dia->Grid()->scrollTo(dia->Grid()->model()->index(row, 3));
  Click(row, 3, dia->GlyphBox(row, 2).center());
  EXPECT_EQ(DrumSymbol(Set(0), 38), 3);
  EXPECT_EQ(UndoSteps(), 1);
  EXPECT_EQ(Stack.GetUndoCaption(), "Change Drum Symbol");
  EXPECT_EQ(notices, decltype(notices)({{1, 16}}));
  // Choosing the symbol that is already stored pushes no second step.
  Click(row, 3, dia->GlyphBox(row, 2).center());
  EXPECT_EQ(UndoSteps(), 1);
  Click(row, 3, dia->GlyphBox(row, 0).center());
  EXPECT_EQ(DrumSymbol(Set(0), 38), 1);
  EXPECT_EQ(UndoSteps(), 2);
  // Between the strip and the cell's edge: no glyph.
  const QRect cell = dia->Grid()->visualRect(dia->Grid()->model()->index(row, 3));
  EXPECT_EQ(dia->GlyphAt(QPoint(cell.left() + 1, cell.center().y())), -1);
}

// Symbol 2 is glyph index 1, so box 1 must hold near-black ink while box 0 stays grey. The
// viewport is grabbed, not the dialog, because GlyphBox gives viewport coordinates.
TEST_F(DrumDisplayTest, TheChosenGlyphIsDrawnInFullColourOverTheGreyedStrip) {
  SetDrumSymbol(Set(0), 38, 2);
  const int32_t row = RowOf(38);
  dia->Grid()->scrollTo(dia->Grid()->model()->index(row, 3));
  QCoreApplication::processEvents();
  const QImage img = dia->Grid()->viewport()->grab().toImage();
  // The lowest grey value in the box, from 0 for black to 255 for white. The darkest pixel is used
  // because the paper around a glyph would swamp an average.
  auto darkest = [&](const QRect& r) {
    int best = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) best = std::min(best, qGray(img.pixel(x, y)));
    return best;
  };
  EXPECT_LT(darkest(dia->GlyphBox(row, 1)), 40);   // full ink
  EXPECT_GT(darkest(dia->GlyphBox(row, 0)), 100);  // greyed
  SaveScreenshot(dia->grab().toImage(), "drum-display-set1");
}

TEST_F(DrumDisplayTest, APitchSoundsOnTheLineOfItsSetWhileHeld) {
  struct Case {
    int set;
    bool drumParts;
    int line;
  } cases[] = {{0, true, 3}, {1, true, 5}, {0, false, 9}};
  for (const Case& c : cases) {
    if (!c.drumParts)
      for (int i = 0; i < 2; ++i) song->Parts->PartAt(i)->DrumDisplay = 0;
    dia->SelectDisplaySet(c.set);
    switched.clear();
    QTableView* g = dia->Grid();
    g->scrollTo(g->model()->index(RowOf(36), 0));
    const QPoint p = g->visualRect(g->model()->index(RowOf(36), 0)).center();
    // Press and release are sent apart, not through Click, so that the indicator can be checked
    // while the button is down.
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, p);
    EXPECT_TRUE(dia->ClickIndicator()->isVisible());
    EXPECT_EQ(dia->ClickIndicator()->text(), QString::fromStdString(PitchName(36, PitchStep(36))));
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, p);
    EXPECT_FALSE(dia->ClickIndicator()->isVisible());
    ASSERT_GE(switched.size(), 2u);
    EXPECT_EQ(switched.front(), (TSwitch{true, c.line, 100, 36})) << c.line;
    EXPECT_FALSE(switched.back().On);
    // Exactly one note-on is allowed, while further note-offs are accepted. The gate must also
    // have forgotten the pitch, or it would count as still sounding.
    EXPECT_EQ(std::count_if(switched.begin(), switched.end(), [](const TSwitch& s) { return s.On; }), 1);
    EXPECT_FALSE(gate.PitchSet.IsSounding(c.line, 36));
  }
}

TEST_F(DrumDisplayTest, SavingWritesNumberedTemplatesUnderTheTypedName) {
  SetDrumPosition(Set(0), 36, 4);
  SetDrumSymbol(Set(0), 36, 2);
  SetDrumStemDirection(Set(0), 36, -1);
  SetDrumStemGroup(Set(0), 36, 1);
  SetDrumNameBytes(Set(0), 36, "Bass Drum");
  // The answer has to be queued before the click, because the name is asked for inside it.
  prompts.Inputs.push_back(std::string());
  dia->SaveButton()->click();  // an empty name saves nothing
  EXPECT_FALSE(fs::exists(Templates() / "DRS_1.drs"));
  prompts.Inputs.push_back(std::string("Rock"));
  dia->SaveButton()->click();
  prompts.Inputs.push_back(std::string("Jazz"));
  dia->SaveButton()->click();
  ASSERT_TRUE(fs::exists(Templates() / "DRS_1.drs"));
  ASSERT_TRUE(fs::exists(Templates() / "DRS_2.drs"));
  std::ifstream in(Templates() / "DRS_1.drs");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One line for the name and one for each of the 128 pitches, so pitch p is at index 1 + p. Its
  // fields are pitch, position, symbol, stem direction, stem group and name.
  ASSERT_EQ(lines.size(), 129u);
  EXPECT_EQ(lines[0], "Rock");
  EXPECT_EQ(lines[1 + 36], "36 4 2 -1 1 Bass Drum");
  EXPECT_EQ(lines[1 + 40], "40 0 0 0 0 40");  // an empty name becomes the pitch
  // Saving also writes the substituted name back into the set in the song. The copy compared below
  // is therefore taken after the save.
  EXPECT_EQ(DrumNameBytes(Set(0), 40), "40");
  // No temporary file is left beside them.
  int32_t files = 0;
  for (const auto& e : fs::directory_iterator(Templates())) files += e.is_regular_file();
  EXPECT_EQ(files, 2);

  dia->FillLoadMenu();
  ASSERT_EQ(dia->LoadMenu()->actions().size(), 2);
  // The menu shows the name in the template's first line, not the file name.
  EXPECT_EQ(dia->LoadMenu()->actions()[0]->text(), "Rock");
  EXPECT_EQ(dia->LoadMenu()->actions()[1]->text(), "Jazz");

  // Saved, then loaded into the other set: the same block.
  const TDrumBlock saved = Set(0);
  dia->SelectDisplaySet(1);
  Load("DRS_1.drs");
  EXPECT_EQ(Set(1), saved);
  EXPECT_EQ(changes.back(), std::make_pair(9, 0));
  EXPECT_EQ(Stack.GetUndoCaption(), "Change Drum Symbol");
}

// A template is taken whole or not at all: the broken one has 58 good pitch lines before it stops,
// yet the set stays as it was. A position of 999 refuses the template, whereas an unknown symbol
// is merely read as 0. The short template shows that missing pitches are allowed and that a
// carriage return does not end up in the name.
TEST_F(DrumDisplayTest, LoadingATemplateReplacesTheSetOnlyWhenItReadsToTheEnd) {
  SetDrumPosition(Set(0), 50, 7);
  SetDrumNameBytes(Set(0), 50, "Kept");
  const TDrumBlock before = Set(0);
  std::string broken = "Broken\n";
  for (int p = 0; p < 58; ++p) broken += std::to_string(p) + " 1 1 1 1 Drum\n";
  broken += "58 1 1";  // breaks off in line 60
  WriteTemplate("broken.drs", broken);
  WriteTemplate("far.drs", "Far\n36 999 2 -1 1 Bass Drum\n");
  WriteTemplate("short.drs", "Short\n36 4 2 -1 1 Bass Drum\n38 1 9 1 2 Snare\r\n");
  for (const char* file : {"broken.drs", "far.drs"}) {
    prompts.Messages.clear();
    Load(file);
    EXPECT_EQ(Set(0), before) << file;
    ASSERT_EQ(prompts.Messages.size(), 1u) << file;
    EXPECT_EQ(prompts.Messages[0].Text, LangText(157));
  }
  EXPECT_TRUE(Stack.Empty());
  EXPECT_TRUE(changes.empty());

  Load("short.drs");
  EXPECT_EQ(DrumPosition(Set(0), 36), 4);
  EXPECT_EQ(DrumSymbol(Set(0), 36), 2);
  EXPECT_EQ(DrumStemDirection(Set(0), 36), -1);
  EXPECT_EQ(DrumStemGroup(Set(0), 36), 1);
  EXPECT_EQ(DrumNameBytes(Set(0), 36), "Bass Drum");
  EXPECT_EQ(DrumSymbol(Set(0), 38), 0);  // symbol 9 is no note head
  EXPECT_EQ(DrumNameBytes(Set(0), 38), "Snare");
  EXPECT_EQ(DrumPosition(Set(0), 50), 0);  // pitches the template leaves out are zero
  EXPECT_EQ(DrumNameBytes(Set(0), 50), "");
  // The whole load is a single undo step, however many pitches it changes.
  EXPECT_EQ(UndoSteps(), 1);
  EXPECT_EQ(changes, decltype(changes)({{9, 0}}));
  dia->SelectDisplaySet(1);
  SaveScreenshot(dia->grab().toImage(), "drum-display-set2");
}

// The scroll bar counts rows. In a viewport 360 high, 20 rows are visible, so pitch 36 in row 83
// gives 83 - 20 = 63, unless the bar's maximum is lower. Pitch 119 would give a negative value and
// is held at 0.
TEST_F(DrumDisplayTest, ScrollToPitchPutsThePitchsRowInView) {
  dia->ScrollToPitch(36);
  const int visible = dia->Grid()->viewport()->height() / 18;
  EXPECT_EQ(dia->Grid()->verticalScrollBar()->value(),
            std::min(std::max(119 - 36 - visible, 0), dia->Grid()->verticalScrollBar()->maximum()));
  dia->ScrollToPitch(119);
  EXPECT_EQ(dia->Grid()->verticalScrollBar()->value(), 0);
}

// A seed that is marked neither way is still read, but its result is not checked.
TEST(DrumTemplates, SeedCorpus) {
  for (const TCorpusFile& f : CorpusFiles(fs::path(QUOR_TEST_DATA) / "drs")) {
    TDrumBlock block{};
    const bool ok = ReadDrumTemplate(std::string_view(reinterpret_cast<const char*>(f.Bytes.data()), f.Bytes.size()),
                                     block);
    if (f.MustAccept()) EXPECT_TRUE(ok) << f.Name;
    if (f.MustRefuse()) EXPECT_FALSE(ok) << f.Name;
  }
}

// Covers the edges of the fields: positions -64 to 63, symbols 0 to 4, both stem directions,
// groups 255 down to 128, and names of exactly 16 characters. No name is left empty, since the
// writer would replace it by the pitch and the blocks would differ.
TEST(DrumTemplates, WrittenTemplatesReadBackToTheSameBlock) {
  TDrumBlock block{};
  for (int p = 0; p < 128; ++p) {
    SetDrumPosition(block, p, p - 64);
    SetDrumSymbol(block, p, p % 5);
    SetDrumStemDirection(block, p, p % 2 ? 1 : -1);
    SetDrumStemGroup(block, p, 255 - p);
    SetDrumNameBytes(block, p, p % 3 ? "Tom " + std::to_string(p) : std::string("Sixteen chars ok"));
  }
  TDrumBlock read{};
  ASSERT_TRUE(ReadDrumTemplate(WriteDrumTemplate(block, "All"), read));
  EXPECT_EQ(read, block);
  EXPECT_EQ(DrumTemplateName(WriteDrumTemplate(block, "All")), "All");
}

}  // namespace
}  // namespace quor::test
