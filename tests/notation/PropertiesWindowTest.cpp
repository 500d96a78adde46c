// The object properties window: the page control of each kind, the sheets
// a symbol or event selection brings up, the mixed look, the edit
// protocol, and the controller, SysEx, tempo, passage and playback pages.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlock>

#include <functional>

#include "base/QuorRegistry.h"
#include "engine/MidiCapture.h"
#include "files/SongRenderHook.h"
#include "notation/MusObjProp.h"
#include "notation/NotationFixture.h"
#include "song/NoteNameStyle.h"
#include "song/PassColl.h"
#include "song/UndoStack.h"
#include "widgets/ArrangeState.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MixerQueries.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

// The state the form gets through SetCommon. The song is looked up through a callable at each
// call, so a test can swap songs without giving the form a new state. The other queries answer
// "none".
class TSongState : public IArrangeState {
 public:
  // An unset SongOf gives null here, since calling an empty std::function would throw.
  Museq_D* Song() const override { return SongOf ? SongOf() : nullptr; }
  TCrossOverGate* Gate() const override { return nullptr; }
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t) const override { return -1; }
  int32_t RowOfPart(int32_t) const override { return -1; }
  std::function<Museq_D*()> SongOf;
};

// Records undo steps instead of keeping anything to restore, so a test can count the steps an edit
// made and read their description, flags and bar range.
class TCountingUndo : public IUndoStack {
 public:
  struct Step {
    std::string Description;
    uint32_t Flags;
    int32_t First, Last;
  };
  void ClearUndo() override { Steps.clear(); }
  // The song pointer is dropped on purpose: a recorded step stays readable after its song has been
  // replaced.
  void PushUndo(const std::string& d, Museq_A*, uint32_t flags, int32_t first, int32_t last) override {
    Steps.push_back({d, flags, first, last});
  }
  std::vector<Step> Steps;
};

// Builds one form per test around a replaceable song. Edits leave traces in four places the tests
// read: the objects themselves, undo.Steps, Changes (from PartChanged) and Notices (from the
// song's Changed callback). A test calls UseSong first, then Load or ShowForKind.
class PropertiesTest : public NotationTest {
 protected:
  // The registry lives for the whole suite, after the base set-up and freed before the base
  // tear-down. A test that frees it must create it again for the tests that follow.
  static void SetUpTestSuite() {
    NotationTest::SetUpTestSuite();
    CreateQuorRegistry();
  }
  static void TearDownTestSuite() {
    FreeQuorRegistry();
    NotationTest::TearDownTestSuite();
  }
  void SetUp() override {
    NotationTest::SetUp();
    // The undo stack is installed globally, not handed to the form, so TearDown has to take it out
    // again.
    SetUndoStack(&undo);
    // Reads the song member at each call, so the form follows UseSong without being told.
    state.SongOf = [this] { return song.get(); };
    form = std::make_unique<TMusPropForm>();
    form->SetCommon(&state);
    form->PartChanged = [this](int32_t code, void* data) { Changes.push_back({code, data}); };
  }
  void TearDown() override {
    // The form goes first, while the state, undo stack and song it works with still exist. The
    // global stack pointer is then cleared because undo is a member of this fixture and dies with
    // it.
    form.reset();
    SetUndoStack(nullptr);
    NotationTest::TearDown();
  }
  // A song whose change notices reach the window as the controller passes
  // them on (view flag 8 reloads the selection).
  void UseSong(std::unique_ptr<Museq_D> s) {
    // The assignment frees the previous song with its bars, notes and events, so pointers a test
    // took from it end here. The callback is set afterwards because it belongs to the new song
    // object.
    song = std::move(s);
    song->Callbacks.Changed = [this](const TBigSet&, uint8_t flags, int32_t detail) {
      // The notice is stored before the reload, so Notices.back() is the edit's own notice unless
      // the reload sends another. Flags 11 (8 + 2 + 1) reload the form, flags 3 (2 + 1) do not.
      Notices.push_back({flags, detail});
      if (flags & 8) form->LoadObjects(*song->Selection);
    };
  }
  // Bars count from 0 here, while the window's bar boxes count from 1.
  barheadtyp* Bar(int32_t i) { return song->BarByIndex(i); }
  // The part argument is a part key, so callers pass PartKey(n); Notes below takes the plain part
  // number instead.
  TBarEventRec* AddEvent(int32_t bar, uint8_t type, int32_t tick, int32_t part, uint8_t shape = 0) {
    auto ev = std::make_unique<TBarEventRec>();
    ev->Type = type;
    ev->Tick = tick;
    ev->Part = part;
    ev->Shape = shape;
    TBarEventRec* cursor = nullptr;
    // The record is moved into the bar's list and the cursor comes back pointing at it. That
    // pointer is what the tests keep: it does not own the event and dies with the song.
    InsertBarEvent(Bar(bar), cursor, std::move(ev));
    return cursor;
  }
  TBarEventRec* AddSysex(int32_t bar, int32_t part, std::vector<uint8_t> bytes) {
    // The event is inserted first and gets its bytes afterwards, through the pointer to the record
    // now in the bar.
    TBarEventRec* ev = AddEvent(bar, kEvSysex, 0, part);
    SetBarEventData(*ev, bytes.data(), static_cast<int32_t>(bytes.size()));
    return ev;
  }
  TBarEventRec* AddTempo(int32_t bar, double tempo) {
    TBarEventRec* cursor = nullptr;
    // Tempo events come from their own factory, which sets the tempo value and passage number that
    // the bare record of AddEvent would lack.
    InsertBarEvent(Bar(bar), cursor, NewTempoEvent(tempo, 0, kTempoPassageNumber));
    return cursor;
  }
  std::vector<uint8_t> Bytes(const TBarEventRec* ev) {
    const uint8_t* d = MemChunkDataOrNil(ev->Data.get());
    // Copies the bytes, so the result can be compared after the event has changed. A null pointer
    // with size 0 gives an empty vector.
    return {d, d + MemChunkSizeOrNil(ev->Data.get())};
  }
  // The notes of a part in a bar.
  std::vector<TNoteRec*> Notes(int32_t bar, int32_t part) {
    // Takes a part number and turns it into a key itself. The notes come in list order, so in
    // these tests index 0 is the first note of the part in that bar.
    std::vector<TNoteRec*> out;
    for (TNoteRec* n = PartFirstNote(Bar(bar), PartKey(part)); n; n = n->Next) out.push_back(n);
    return out;
  }
  // Fills the song's own selection array and hands that same array to the form, as the Changed
  // callback does on a reload. It does not touch the selected marks on notes and symbols; tests
  // that need those set them first.
  void Load(std::initializer_list<TMusObjRef> entries) {
    song->Selection->Clear();
    for (const TMusObjRef& e : entries) song->Selection->AddObject(e.Kind, e.Bar, e.Part, e.Object);
    form->LoadObjects(*song->Selection);
  }
  QTabWidget* Shown() {
    // isHidden tells whether a control was hidden itself, whatever its parents do, so this works
    // before the form is on screen. The first page control not hidden is returned, or null if
    // there is none.
    for (int32_t i = 0; i < kPropPageCount; ++i)
      if (!form->PageControl(static_cast<TPropPages>(i))->isHidden()) return form->PageControl(static_cast<TPropPages>(i));
    return nullptr;
  }
  std::vector<std::string> VisibleSheets(QTabWidget* pc) {
    std::vector<std::string> out;
    // Names come in tab order, not in the order of the selection, so expected lists must follow
    // the tabs.
    for (int i = 0; i < pc->count(); ++i)
      if (pc->isTabVisible(i)) out.push_back(pc->widget(i)->objectName().toStdString());
    return out;
  }
  void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // With everything selected the first key replaces the old text. Real key events also mark the
    // edit as modified, which setText does not; tests that use setText therefore call setModified
    // themselves. Return then commits the value.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // grab renders the form into an image without needing it to be uncovered on the screen.
  void Shot(const std::string& name) { SaveScreenshot(form->grab().toImage(), "properties-" + name); }

  TSongState state;
  TCountingUndo undo;
  std::unique_ptr<TMusPropForm> form;
  struct TChange {
    int32_t Code;
    // Only compared by address.
    void* Data;
  };
  std::vector<TChange> Changes;
  struct TNotice {
    uint8_t Flags;
    int32_t Detail;
  };
  std::vector<TNotice> Notices;
};

// ---------------------------------------------------------------------------
// The frame

TEST_F(PropertiesTest, EachKindShowsItsPageControlCaptionAndSize) {
  UseSong(PianoSong(4));
  // Each row gives an entry kind, the object name of its page control and the language text number
  // of the caption. Kinds 9 and 11 share the tempo page; 10 and 12 have no page and share caption
  // 70.
  struct {
    uint8_t kind;
    const char* page;  // none: no page control
    int caption;
  } cases[] = {
      {1, nullptr, 56},  // (a mixed array; see below)
      {2, "PlaybackProps", 281},     {3, "PassageProps", 57},       {4, "MidiNoteProps", 58},
      {5, "WaveNoteProps", 59},      {6, "ControllerProps", 60},    {7, "PartSymbolProps", 63},
      {8, "GlobalSymbolProps", 64},  {9, "TempoProps", 61},         {10, nullptr, 70},
      {11, "TempoProps", 61},        {12, nullptr, 70},             {13, "PartProps", 65},
      {14, "BufferProps", 66},       {15, "LayoutProps", 67},       {16, "BarProps", 68},
      {17, "ScoreProps", 69},
  };
  form->SetShown(true);
  // Its size is the one the frame takes when a kind has no page control.
  const QTabWidget* controller = form->PageControl(TPropPages::Controller);
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    // The mixed page needs two different kinds, so a note entry and a bar entry stand in for kind
    // 1.
    if (c.kind == 1)
      Load({{4, Bar(0), PartKey(1), nullptr}, {16, Bar(0), 0, nullptr}});
    else
      Load({{c.kind, Bar(0), PartKey(1), nullptr}});
    EXPECT_EQ(form->windowTitle().toStdString(), LangText(c.caption));
    QTabWidget* pc = Shown();
    const char* expected = c.kind == 1 ? "MultipleObjectsProps" : c.page;
    if (!expected) {
      EXPECT_EQ(pc, nullptr);
      // The margins are the same as with a page: 4 left and 4 right make 8, 15 above and 4 below
      // make 19.
      EXPECT_EQ(form->size(), QSize(controller->width() + 8, controller->height() + 19));
      continue;
    }
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->objectName().toStdString(), expected);
    EXPECT_EQ(pc->pos(), QPoint(4, 15));
    EXPECT_EQ(form->size(), QSize(pc->width() + 8, pc->height() + 19));
  }
  // A null array empties the window: caption 55 and no page.
  form->LoadObjects(nullptr);
  EXPECT_EQ(form->windowTitle().toStdString(), LangText(55));
  EXPECT_EQ(Shown(), nullptr);
}

TEST_F(PropertiesTest, MixedKindsNarrowToTheDoubleClickedKind) {
  UseSong(SongFromText<Museq_D>("part 1 treble Flute\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\nsym 1 10 - 1 -20 la\n"));
  TSymbolNode* lyric = PartFirstSymbol(Bar(0), PartKey(1));
  ASSERT_NE(lyric, nullptr);
  std::vector<TNoteRec*> notes = Notes(0, 1);
  // The marks on the objects are set as well as the array entries, because narrowing must clear
  // the mark of the dropped lyric and keep those of the notes.
  for (TNoteRec* n : {notes[0], notes[1]}) SetNoteSelected(*n, true);
  SetSymbolSelected(*lyric, true);
  // The lyric stands between the two notes, so the list has to merge equal kinds: three entries of
  // kinds 4, 7, 4 give two rows.
  Load({{4, Bar(0), PartKey(1), notes[0]}, {7, Bar(0), PartKey(1), lyric}, {4, Bar(0), PartKey(1), notes[1]}});
  form->SetShown(true);
  ASSERT_EQ(Shown(), form->PageControl(TPropPages::Multiple));
  QListWidget* list = form->SelectOneTypefromMultiple;
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text().toStdString(), LangText(58));
  EXPECT_EQ(list->item(1)->text().toStdString(), LangText(63));
  EXPECT_FALSE(form->PassageBox->isHidden());
  Shot("multiple");

  // The signal is emitted directly in place of a mouse double click. The song's selection shrinks
  // from three entries to the two notes, and flags 11 contain bit 8, so the fixture's callback
  // reloads the form from it.
  emit list->itemDoubleClicked(list->item(0));
  EXPECT_EQ(Notices.back().Flags, 11);
  EXPECT_EQ(Notices.back().Detail, 624);
  EXPECT_EQ(form->Kind, 4);
  EXPECT_EQ(song->Selection->Count(), 2);
  EXPECT_EQ(Shown(), form->PageControl(TPropPages::MidiNote));
  EXPECT_FALSE(SymbolSelected(*lyric));
  EXPECT_TRUE(NoteSelected(*notes[1]));
}

TEST_F(PropertiesTest, AMarkedRectangleArrivesAsItsBars) {
  UseSong(PianoSong(6));
  // Read as first bar 2, last bar 4, both included, which gives three bar entries.
  TMarkRect rect{2, 0, 4, 1};
  Load({{mokMarkRect, nullptr, 0, &rect}});
  // The form rewrites the song's own selection: the single rectangle entry is replaced by one
  // entry of kind 16 for each bar, so later code needs to know only bars.
  ASSERT_EQ(song->Selection->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(song->Selection->Item(i).Kind, 16);
    EXPECT_EQ(song->Selection->Item(i).Bar, Bar(2 + i));
  }
  EXPECT_EQ(form->Kind, 16);
  // Bars 2 to 4 counted from 0 appear as 3 to 5 counted from 1.
  EXPECT_EQ(form->BarSelectFrom->value(), 3);
  EXPECT_EQ(form->BarSelectTo->value(), 5);

  form->SetShown(true);
  QTabWidget* bars = form->PageControl(TPropPages::Bar);
  ASSERT_EQ(Shown(), bars);
  // There is one bar selector box, which moves to the sheet in front. The meter sheet works on a
  // range; the marker sheet takes a single bar, so there the title changes and the second box is
  // hidden.
  EXPECT_EQ(form->BarSelectorBox->parentWidget(), form->Sheet("MeterSheet"));
  EXPECT_EQ(form->BarSelectorBox->title(), "Bar range select");
  EXPECT_FALSE(form->BarSelectTo->isHidden());
  bars->setCurrentWidget(form->Sheet("MarkerSheet"));
  EXPECT_EQ(form->BarSelectorBox->parentWidget(), form->Sheet("MarkerSheet"));
  EXPECT_EQ(form->BarSelectorBox->title(), "Bar select");
  EXPECT_TRUE(form->BarSelectTo->isHidden());
}

TEST_F(PropertiesTest, SymbolKindsChooseTheSheets) {
  UseSong(PianoSong(2));
  // The visible sheets are the union over the selected kinds. Kind 10 alone brings only the lyric
  // sheet, so in the third row the general, chord and slur sheets come from 41 and 15.
  struct {
    std::vector<uint8_t> kinds;
    std::vector<std::string> sheets;
  } cases[] = {
      {{100}, {"GeneralPartSymbSheet"}},
      {{10}, {"LyricSheet"}},
      {{10, 41, 15}, {"GeneralPartSymbSheet", "LyricSheet", "ChordSheet", "ManualSlurSheet"}},
      {{40, 42}, {"GeneralPartSymbSheet", "ClefSheet", "CrescendoSheet"}},
  };
  form->SetShown(true);
  for (const auto& c : cases) {
    // Loose symbols that belong to no bar. The vector gets its full size at once, because the
    // selection keeps pointers to its elements and growth would move them.
    std::vector<TSymbolNode> nodes(c.kinds.size());
    song->Selection->Clear();
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].Kind = c.kinds[i];
      song->Selection->AddObject(7, Bar(0), PartKey(1), &nodes[i]);
    }
    form->LoadObjects(*song->Selection);
    QTabWidget* pc = form->PageControl(TPropPages::PartSymbol);
    EXPECT_EQ(VisibleSheets(pc), c.sheets);
    // When sheets are hidden the current tab must move to a visible one, and the shared passage
    // box has to follow it.
    EXPECT_TRUE(pc->isTabVisible(pc->currentIndex()));
    EXPECT_EQ(form->PassageBox->parentWidget(), pc->currentWidget());
    if (c.kinds.size() == 3) Shot("part-symbols");
  }
  // The window is emptied before the fixture goes, as its last entries pointed at symbols local to
  // the loop.
  form->LoadObjects(nullptr);
}

TEST_F(PropertiesTest, BarLevelSymbolsAndEventTypesChooseTheSheets) {
  UseSong(PianoSong(2));
  form->SetShown(true);
  std::vector<TSymbolNode> nodes(2);
  nodes[0].Kind = 102;
  nodes[1].Kind = 25;
  // Bar level symbols carry part 0, since they belong to the bar and not to a part.
  Load({{8, Bar(0), 0, &nodes[0]}, {8, Bar(0), 0, &nodes[1]}});
  QTabWidget* global = form->PageControl(TPropPages::GlobalSymbol);
  EXPECT_EQ(VisibleSheets(global), (std::vector<std::string>{"HouseSheet", "BarLineSheet"}));
  global->setCurrentWidget(form->Sheet("BarLineSheet"));
  // Either outcome will do: the position box is hidden, or it sits on another sheet.
  EXPECT_TRUE(form->PositionBox->isHidden() || form->PositionBox->parentWidget() != form->Sheet("BarLineSheet"));

  // This event is in the bar but not selected. That only the SysEx sheet shows proves that the
  // selection decides, not the contents of the bar.
  AddEvent(0, kEvController, 0, PartKey(1));
  TBarEventRec* sysex = AddSysex(0, PartKey(1), {0xF0, 0x01, 0xF7});
  Load({{6, Bar(0), PartKey(1), sysex}});
  QTabWidget* controller = form->PageControl(TPropPages::Controller);
  EXPECT_EQ(VisibleSheets(controller), std::vector<std::string>{"SysexSheet"});
  EXPECT_EQ(controller->currentWidget(), form->Sheet("SysexSheet"));
}

TEST_F(PropertiesTest, HandlersDoNothingWhileTheWindowFillsItsControls) {
  UseSong(PianoSong(2));
  TBarEventRec* a = AddEvent(0, kEvController, 0, PartKey(1), 0);
  TBarEventRec* t = AddTempo(1, 100);
  // SysexFlags returns a reference to a global setting, so the value is copied here to compare
  // with later.
  const int32_t flags = SysexFlags();
  // A controller event and a tempo event are loaded together, so both edit handlers below would
  // have an object to change.
  Load({{6, Bar(0), PartKey(1), a}, {9, Bar(1), 0, t}});
  form->SetShown(true);
  // Filling a control can fire the same handlers as a user's edit. The flag is set by hand here to
  // act as if the form were in the middle of filling; every handler called below must return
  // without effect.
  form->Updating = true;
  form->ControllerCurveRadiogroupClick(3);
  form->TempoInput->setText("90");
  // The modified mark makes the text look typed, so it is the Updating flag and not an untouched
  // edit that stops the change to 90.
  form->TempoInput->setModified(true);
  form->TempoChangeval();
  // Toggled first, so that the handler would store different flags if it ran.
  form->SyxSkipReplay->setChecked(!form->SyxSkipReplay->isChecked());
  form->SyxFlagsClick();
  form->PassageListChange(0);
  form->AssignToNewPassageClick();
  form->Updating = false;
  EXPECT_TRUE(undo.Steps.empty());
  EXPECT_EQ(a->Shape, 0);
  EXPECT_EQ(TempoEventValue(*t), 100);
  EXPECT_EQ(SysexFlags(), flags);
  EXPECT_TRUE(Changes.empty());
  EXPECT_EQ(song->Passages->Count(), 0);
}

TEST_F(PropertiesTest, EscClosesAndTheObjectsComeBackAtTheNextShowing) {
  UseSong(PianoSong(2));
  TBarEventRec* t = AddTempo(1, 132);
  Load({{9, Bar(1), 0, t}});
  form->SetShown(true);
  ASSERT_TRUE(form->isVisible());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  // Emptied while hidden, so the "132" below can only come from the form filling its controls
  // again when shown.
  form->TempoInput->clear();
  form->SetShown(true);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Kind, 9);
  EXPECT_EQ(form->TempoInput->text(), "132");
}

TEST_F(PropertiesTest, AWindowLeftOffTheScreenComesBackAt100100) {
  UseSong(PianoSong(2));
  form->SetShown(true);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The first showing centres the form. One pixel of slack allows for integer halves when a size
  // is odd.
  EXPECT_LE(std::abs(form->geometry().center().x() - area.center().x()), 1);
  form->hide();
  // Only the horizontal position is off the screen. The form must notice this at the next showing
  // and go to 100, 100, while a position on the screen, such as 200, 150 below, is kept.
  form->move(-300, 40);
  form->SetShown(true);
  EXPECT_EQ(form->pos(), QPoint(100, 100));
  form->hide();
  form->move(200, 150);
  form->SetShown(true);
  EXPECT_EQ(form->pos(), QPoint(200, 150));
}

TEST_F(PropertiesTest, ShowForKindLoadsOneSongWideEntry) {
  UseSong(PianoSong(3));
  // A mark left by an earlier selection. ShowForKind replaces the selection with a single entry
  // and must clear such marks too.
  SetNoteSelected(*Notes(0, 1)[0], true);
  form->ShowForKind(13, PartKey(2));
  ASSERT_EQ(song->Selection->Count(), 1);
  EXPECT_EQ(song->Selection->Item(0).Kind, 13);
  EXPECT_EQ(song->Selection->Item(0).Part, PartKey(2));
  EXPECT_FALSE(NoteSelected(*Notes(0, 1)[0]));
  EXPECT_EQ(Shown(), form->PageControl(TPropPages::Part));
  EXPECT_EQ(form->BarSelectorBox->parentWidget(), form->Sheet("KeySheet"));
  EXPECT_TRUE(form->isVisible());
  form->SelectPage(2);
  EXPECT_EQ(form->PageControl(TPropPages::Part)->currentIndex(), 2);
  form->SelectPage(7);  // out of range: ignored
  EXPECT_EQ(form->PageControl(TPropPages::Part)->currentIndex(), 2);
}

TEST_F(PropertiesTest, EveryCaptionComesFromTheLanguageFile) {
  int found = 0;
  // Goes through the table of captions and looks up each control by object name. The order of the
  // casts matters: a sheet is a plain widget whose text is on its tab, so it is recognised before
  // the casts to actions, buttons, labels and boxes.
  for (const TLocalText& t : PropCaptionTexts()) {
    SCOPED_TRACE(t.Object);
    QObject* o = form->findChild<QObject*>(QString::fromStdString(t.Object));
    if (!o) continue;  // the controls of pages still to come
    ++found;
    const QString text = QString::fromStdString(LangText2(t.Caption));
    // A caption number of 0 means the control has no text of its own; its items may still have
    // some, so the check further down stands apart.
    if (t.Caption) {
      // A tab widget puts its pages in an inner stacked widget, so the tab widget is the
      // grandparent of a sheet. The null test covers objects without a parent.
      if (auto* sheet = qobject_cast<QWidget*>(o); sheet && qobject_cast<QTabWidget*>(sheet->parentWidget() ? sheet->parentWidget()->parentWidget() : nullptr)) {
        auto* pc = qobject_cast<QTabWidget*>(sheet->parentWidget()->parentWidget());
        EXPECT_EQ(pc->tabText(pc->indexOf(sheet)), text);
      } else if (auto* a = qobject_cast<QAction*>(o)) {
        EXPECT_EQ(a->text(), text);
      } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        EXPECT_EQ(b->text(), text);
      } else if (auto* l = qobject_cast<QLabel*>(o)) {
        EXPECT_EQ(l->text(), text);
      } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
        if (t.Object != "BarSelectorBox") EXPECT_EQ(g->title(), text);  // the box keeps its fixed titles
      }
    }
    if (auto* g = qobject_cast<QGroupBox*>(o); g && !t.Items.empty()) {
      const auto buttons = g->findChildren<QRadioButton*>();
      // Radio buttons are matched to item texts by position, up to the shorter of the two lists.
      for (size_t i = 0; i < t.Items.size() && i < size_t(buttons.size()); ++i)
        EXPECT_EQ(buttons[int(i)]->text().toStdString(), LangText2(t.Items[i]));
    }
  }
  // Every sheet, the shared boxes and the controls of the pages built here.
  for (const char* name :
       {"ControllerCurveSheet", "SysexSheet", "TempoSheet", "PassagesSheet1", "InitialSysexSheet", "MultipleSheet",
        "NoteSoundSheet", "PartSheet", "PositionsSheet", "MeterSheet", "ScoreSheet1", "GeneralPartSymbSheet",
        "TempoMarkingSheet", "ControllerCurveRadiogroup", "GroupBox23", "CalculateChecksum", "UpdateSysex",
        "Label12", "Label77", "SyxSkipReplay", "SyxAfterEndPlay", "PositionBox", "PassageBox",
        "AssignToNewPassage", "GlobalSymbPartOffsets", "BarSelectorBox", "BarSelectToEnd", "DrumSetSelection",
        "EditDrumSetParams", "ScorePartLabel", "ScorePartAdd", "ScoreSupressAllSilence", "Label36", "Label50"})
    EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
  // Names not found are skipped above, so without this lower bound the test would pass even if no
  // name matched.
  EXPECT_GT(found, 60);
  // Nothing has been loaded yet, so the title is still the form's own caption and not text 55,
  // which an emptied window shows.
  EXPECT_EQ(form->windowTitle().toStdString(), LangText2(143));
}

// ---------------------------------------------------------------------------
// Mixed values

TEST_F(PropertiesTest, MixedTemposShowTheFirstInGreyAndTypingSetsAll) {
  UseSong(PianoSong(4));
  TBarEventRec* a = AddTempo(1, 100);
  TBarEventRec* b = AddTempo(2, 120);
  Load({{9, Bar(1), 0, a}, {9, Bar(2), 0, b}});
  form->SetShown(true);
  // With differing values the edit shows that of the first entry, 100, in grey to mark it as
  // mixed.
  EXPECT_EQ(form->TempoInput->text(), "100");
  EXPECT_TRUE(TMusPropForm::EditIsMixed(form->TempoInput));
  EXPECT_EQ(form->TempoInput->palette().color(QPalette::Text), QColor(128, 128, 128));
  Shot("tempo-mixed");

  form->TempoInput->setFocus();
  form->TempoInput->selectAll();
  QTest::keyClicks(form->TempoInput, "90");
  // The first key already ends the mixed look. The events change only at Return.
  EXPECT_FALSE(TMusPropForm::EditIsMixed(form->TempoInput));
  QTest::keyClick(form->TempoInput, Qt::Key_Return);
  EXPECT_EQ(TempoEventValue(*a), 90);
  EXPECT_EQ(TempoEventValue(*b), 90);
  // Two events changed by one edit give one undo step, not two.
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0].Description, LangText(50));
  EXPECT_EQ(undo.Steps[0].Flags, kPiecePlayArea);
  EXPECT_EQ(Notices.back().Flags, 3);
  EXPECT_EQ(Notices.back().Detail, 512);
  // The tempo stored in the bar is worked out again after the edit, so it agrees with the changed
  // event in that bar.
  EXPECT_DOUBLE_EQ(Bar(2)->StartTempo, 90);
}

TEST_F(PropertiesTest, TempoLimitsAndTheInitialTempo) {
  UseSong(PianoSong(2));
  TBarEventRec* a = AddTempo(1, 100);
  // The initial tempo belongs to the song and has no bar. Kinds 11 and 9 share the tempo page, so
  // one typed value must reach both.
  Load({{11, nullptr, 0, song->InitialTempo.get()}, {9, Bar(1), 0, a}});
  form->SetShown(true);
  struct {
    // The upper limit is 1000: 1000 is kept, 1001 is stored as 1000, and 72.5 shows that fractions
    // survive.
    const char* typed;
    double stored;
  } cases[] = {{"1000", 1000}, {"1001", 1000}, {"72.5", 72.5}};
  for (const auto& c : cases) {
    Type(form->TempoInput, c.typed);
    EXPECT_EQ(TempoEventValue(*a), c.stored) << c.typed;
    EXPECT_EQ(song->InitialTempo->TempoValue, c.stored) << c.typed;
  }
  // The whole number beside the exact value 72.5 is 72, not 73.
  EXPECT_EQ(song->InitialTempo->TempoRounded, 72);
  // Leaving the box without typing changes nothing.
  const size_t steps = undo.Steps.size();
  // The last Return has committed the text, so the edit is no longer modified. A second Return
  // must therefore add no undo step.
  QTest::keyClick(form->TempoInput, Qt::Key_Return);
  EXPECT_EQ(undo.Steps.size(), steps);
}

TEST_F(PropertiesTest, DifferingCurvesCheckNoButtonAndAClickSetsAll) {
  UseSong(PianoSong(4));
  TBarEventRec* a = AddEvent(0, kEvController, 0, PartKey(1), 0);
  TBarEventRec* b = AddEvent(2, kEvController, 96, PartKey(2), 2);
  Load({{6, Bar(0), PartKey(1), a}, {6, Bar(2), PartKey(2), b}});
  form->SetShown(true);
  QButtonGroup* group = form->ControllerCurveGroup;
  // -1 means no button is checked. An exclusive group does not let its checked button be cleared,
  // so showing this state takes switching exclusivity off for a moment; the last line of the test
  // makes sure it is on again.
  EXPECT_EQ(group->checkedId(), -1);
  Shot("curve-mixed");
  group->button(1)->click();
  EXPECT_EQ(a->Shape, 1);
  EXPECT_EQ(b->Shape, 1);
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0].Description, LangText(198));
  // The step covers the bars from the first to the last changed event, 0 to 2, including bar 1
  // where nothing changed.
  EXPECT_EQ(undo.Steps[0].First, 0);
  EXPECT_EQ(undo.Steps[0].Last, 2);
  // PartChanged fires once for each event, in the order of the selection, with the event as its
  // data.
  ASSERT_EQ(Changes.size(), 2u);
  EXPECT_EQ(Changes[0].Code, 0);
  EXPECT_EQ(Changes[1].Data, b);
  form->LoadObjects(*song->Selection);
  EXPECT_EQ(group->checkedId(), 1);
  EXPECT_TRUE(group->exclusive());
}

TEST_F(PropertiesTest, MixedLookOfEachControlType) {
  QCheckBox box;
  QListWidget list;
  auto* item = new QListWidgetItem("x", &list);
  QComboBox combo;
  combo.addItems({"a", "b"});
  QButtonGroup group;
  QWidget holder;
  for (int i = 0; i < 3; ++i) group.addButton(new QRadioButton(&holder), i);
  // Mixed comes first and plain second on the same controls, so the second pass also shows that
  // the mixed look is taken off again.
  for (bool mixed : {true, false}) {
    SCOPED_TRACE(mixed);
    TMusPropForm::SetCheckBox(&box, true, mixed);
    // When mixed, the half checked state wins over the value passed in.
    EXPECT_EQ(box.checkState(), mixed ? Qt::PartiallyChecked : Qt::Checked);
    TMusPropForm::SetCheckItem(item, false, mixed);
    EXPECT_EQ(item->checkState(), mixed ? Qt::PartiallyChecked : Qt::Unchecked);
    TMusPropForm::SetComboItem(&combo, 1, mixed);
    EXPECT_EQ(combo.currentIndex(), 1);
    // The text must be grey exactly when mixed, so the comparison itself is compared with the
    // flag.
    EXPECT_EQ(combo.palette().color(QPalette::Text) == QColor(128, 128, 128), mixed);
    // -1 asks for no button at all. The group must still be exclusive afterwards.
    TMusPropForm::SetRadioItem(&group, mixed ? -1 : 2);
    EXPECT_EQ(group.checkedId(), mixed ? -1 : 2);
    EXPECT_TRUE(group.exclusive());
  }
}

// The mixer as the window asks it for the element of a strip control.
class TFakeMixer : public IMixerQueries {
 public:
  // The answers here and below are mostly "not found"; for this test only ElementOfControl has
  // something to give.
  bool FindChannelByKey(const TGuid&, int32_t&) const override { return false; }
  bool ChannelKey(int32_t, TGuid&) const override { return false; }
  Tmxgrp* ChannelGroup(int32_t) const override { return nullptr; }
  int32_t GroupIndexOfPart(int32_t) const override { return -1; }
  int32_t PortRepIndex(const TGuid&, int32_t) const override { return -1; }
  bool PortRepOfPart(int32_t, TQuorPortRep*&) const override { return false; }
  void PortCapacity(const TGuid&, int32_t, int32_t&, int32_t&) const override {}
  int32_t AllocChannelId(const TQuorPortRep*, bool) const override { return -1; }
  int32_t AllocChannelIdInGroup(int32_t, bool) const override { return -1; }
  bool AllocDefaultChannelId(int32_t&, int32_t&) const override { return false; }
  bool GroupNeedsNoPort(int32_t) const override { return true; }
  bool GroupChannelSummary(int32_t, TBigSet&, int32_t&, bool&, bool&) const override { return false; }
  bool ElementOfControl(const QWidget* control, TMixElemAddr& address) const override {
    // Controls are matched by address. For an unknown one the address argument is left as it was.
    if (control != Known) return false;
    address = Address;
    return true;
  }
  TMixAddrItem ItemOfElement(const TMixElemAddr&) const override { return {}; }
  void ShowChannelProgramSelector(const TGuid&) override {}
  const QWidget* Known = nullptr;
  TMixElemAddr Address;
};

TEST_F(PropertiesTest, BufferEntriesPointAtTheMixerElementOfTheirControl) {
  UseSong(PianoSong(1));
  QWidget known, unknown;
  TFakeMixer mixer;
  mixer.Known = &known;
  // The three values are unlike each other and not zero, so the comparison of whole records below
  // would catch a field left out.
  mixer.Address.Kind = 3;
  mixer.Address.Group = 1;
  mixer.Address.Buffer = 2;
  Load({{14, nullptr, 0, &known}, {14, nullptr, 0, &unknown}});
  EXPECT_EQ(song->Selection->Item(0).Object, &known);  // no mixer: no record
  form->SetMixer(&mixer);
  // Loaded anew from the widgets: Load clears the selection, and the mixer set in between is asked
  // only on this second load.
  Load({{14, nullptr, 0, &known}, {14, nullptr, 0, &unknown}});
  const auto* record = static_cast<const TMixElemAddr*>(song->Selection->Item(0).Object);
  // The entry now points at an address record in place of the widget. This is asserted first,
  // because reading the widget itself as a record on the next line would be meaningless.
  ASSERT_NE(static_cast<const void*>(record), static_cast<const void*>(&known));
  EXPECT_EQ(*record, mixer.Address);
  // A control the mixer does not know keeps its entry unchanged.
  EXPECT_EQ(song->Selection->Item(1).Object, &unknown);
  EXPECT_EQ(form->Kind, 14);
  form->LoadObjects(nullptr);
}

TEST_F(PropertiesTest, TheTabSheetShowsOnlyWithATablaturePart) {
  QTabWidget* notes = form->PageControl(TPropPages::MidiNote);
  // Taken once before the loop: hiding a tab does not change its index.
  const int tab = notes->indexOf(form->Sheet("TabulatureSheet"));
  for (const auto& [text, shown] : {std::pair{"part 1 treble Flute\nbar 4/4\n", false},
                                    std::pair{"part 1 treble Flute\npart 2 tab Guitar\nbar 4/4\n", true}}) {
    UseSong(SongFromText<Museq_D>(text));
    // Called by hand after each change of song, as UseSong does not load the form.
    form->UpdateTabSheetVisible();
    EXPECT_EQ(notes->isTabVisible(tab), shown) << text;
  }
}

// A window that makes its pages on first use: loading notes or emptying it
// while hidden, the key naming and the tab sheet's check make nothing yet;
// once needed it shows what a window made at once shows after the same calls.
TEST_F(PropertiesTest, PagesMadeOnFirstUseShowWhatPagesMadeAtOnceShow) {
  UseSong(SongFromText<Museq_D>("part 1 treble Flute\npart 2 tab Guitar\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\n"));
  // The key naming style is a global setting. It is saved here and put back at the end so that
  // other tests keep theirs.
  const int32_t style = SeventhStepFormat;
  // What a user can see of the window, gathered so that both windows are compared in one step by
  // the defaulted comparison.
  struct TSeen {
    int32_t Kind, From;
    std::string Page, Sheet, Title, KeyName;
    bool TabSheet;
    QSize Size;
    bool operator==(const TSeen&) const = default;
  };
  // Runs the same calls on either window. The calls up to the emptying must not need any page;
  // open comes last and is the call that needs them, after which the controls can be read.
  auto use = [&](TMusPropForm& f, const std::function<void()>& open) {
    f.SetCommon(&state);
    SeventhStepFormat = 2;
    f.LocalizeKeyNames(false);
    f.UpdateTabSheetVisible();
    std::vector<TNoteRec*> notes = Notes(0, 1);
    song->Selection->Clear();
    for (TNoteRec* n : notes) song->Selection->AddObject(4, Bar(0), PartKey(1), n);
    f.LoadObjects(*song->Selection);
    // The kind is known even when no page exists yet.
    EXPECT_EQ(f.Kind, 4);
    f.LoadObjects(nullptr);
    open();
    QTabWidget* pc = f.CurrentPageControl();
    QTabWidget* notesPc = f.PageControl(TPropPages::MidiNote);
    return TSeen{f.Kind, f.BarSelectFrom->value(), pc ? pc->objectName().toStdString() : "",
                 pc && pc->currentWidget() ? pc->currentWidget()->objectName().toStdString() : "",
                 f.windowTitle().toStdString(), f.KeyListView->item(4)->text().toStdString(),
                 notesPc->isTabVisible(notesPc->indexOf(f.Sheet("TabulatureSheet"))), f.size()};
  };
  struct {
    const char* what;
    std::function<void(TMusPropForm&)> open;
  } cases[] = {
      {"shown for a bar", [](TMusPropForm& f) { f.ShowForKind(16, 0); }},
      {"shown for the layout", [](TMusPropForm& f) { f.ShowForKind(15, 0); }},
      {"shown as it is", [](TMusPropForm& f) { f.show(); }},
      {"asked for a page", [](TMusPropForm& f) { f.SelectPage(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMusPropForm now;
    TMusPropForm late(nullptr, TMusPropForm::TBuild::OnFirstUse);
    EXPECT_TRUE(now.PagesBuilt());
    EXPECT_EQ(late.windowTitle(), now.windowTitle());
    const TSeen expected = use(now, [&] { c.open(now); });
    const TSeen seen = use(late, [&] {
      // Checked inside the callable, which use runs after all the calls made while hidden, so it
      // proves that none of them made the pages. Until then the control pointers are null.
      EXPECT_FALSE(late.PagesBuilt());
      EXPECT_EQ(late.BarSelectFrom, nullptr);
      c.open(late);
    });
    EXPECT_TRUE(late.PagesBuilt());
    EXPECT_EQ(seen, expected);
    // Fixed values besides the comparison, since two windows that are wrong in the same way would
    // compare equal. The style was set to 2 before the pages existed and must still reach the key
    // names.
    EXPECT_EQ(seen.KeyName, "Bb/Gm");
    EXPECT_TRUE(seen.TabSheet);
  }
  SeventhStepFormat = style;
}

// ---------------------------------------------------------------------------
// SysEx

TEST_F(PropertiesTest, ChecksumOfTheSelectedText) {
  UseSong(PianoSong(1));
  TBarEventRec* ev = AddSysex(0, PartKey(1), {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
  Load({{6, Bar(0), PartKey(1), ev}});
  form->SetShown(true);
  // The checksum brings the low seven bits of the sum to zero. For 40 00 7F 00 the sum is BF hex,
  // its low seven bits are 3F, and 80 - 3F = 41. With 41 10 42 12 in front the sum is 164, the low
  // bits 64, and 80 - 64 = 1C.
  struct {
    const char* text;
    const char* checksum;
    int message;  // 0: none
  } cases[] = {
      {"40 00 7F 00", "41 ", 0}, {"40007F00", "41 ", 0}, {"41 10 42 12 40 00 7F 00", "1C ", 0},
      {"40 0", "", 38},          {"4G 00", "", 37},      {"", "", 79},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Messages pile up from case to case, so they are cleared before each.
    prompts.Messages.clear();
    form->SysexDisplay->setPlainText(c.text);
    form->SysexDisplay->selectAll();
    form->CalculateChecksum->click();
    EXPECT_EQ(form->SysexChecksum->text().toStdString(), c.checksum);
    if (c.message) {
      ASSERT_EQ(prompts.Messages.size(), 1u);
      EXPECT_EQ(prompts.Messages[0].Text, LangText(c.message));
    } else {
      EXPECT_TRUE(prompts.Messages.empty());
    }
  }
  EXPECT_EQ(Bytes(ev).size(), 11u);  // shown only
  form->SysexDisplay->setPlainText("F0 41 10 42 12 40 00 7F 00 41 F7");
  QTextCursor cursor = form->SysexDisplay->textCursor();
  // Each byte takes three characters with its space, so the five bytes before the data end at 15.
  // The four data bytes without the last space take 11 characters, which gives 26. The old
  // checksum and F7 stay outside.
  cursor.setPosition(15);  // "40 00 7F 00"
  cursor.setPosition(26, QTextCursor::KeepAnchor);
  form->SysexDisplay->setTextCursor(cursor);
  form->CalculateChecksum->click();
  EXPECT_EQ(form->SysexChecksum->text(), "41 ");
  Shot("sysex-checksum");
}

TEST_F(PropertiesTest, UpdateSysexTakesEveryLineOrNothing) {
  UseSong(PianoSong(1));
  // One event holding two messages; the window shows each message on a line of its own.
  const std::vector<uint8_t> two = {0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x42, 0x20, 0xF7};
  struct {
    const char* memo;
    int message;                 // 0: accepted
    std::vector<uint8_t> bytes;  // the event afterwards
  } cases[] = {
      {"F0 41 10 F7\nF0 42 21 F7", 0, {0xF0, 0x41, 0x10, 0xF7, 0xF0, 0x42, 0x21, 0xF7}},
      {"f0 7e f7\n\n  \nF0 01 F7 ", 0, {0xF0, 0x7E, 0xF7, 0xF0, 0x01, 0xF7}},
      {"F0 41 10\nF0 42 20 F7", 36, two},
      {"F0 41 10 F7\nF0 42 2 F7", 38, two},
      {"F0 41 1G F7", 37, two},
      {"F0 41 F0 10 F7", 36, two},
      {"F0 41 F7 10 F7", 36, two},
      {"", 36, two},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memo);
    // Each case gets a fresh event, so a change accepted in one cannot affect the next.
    TBarEventRec* ev = AddSysex(0, PartKey(1), two);
    Load({{6, Bar(0), PartKey(1), ev}});
    form->SetShown(true);
    ASSERT_EQ(form->SysexDisplay->document()->blockCount(), 2);
    EXPECT_EQ(form->SysexDisplay->document()->findBlockByNumber(1).text(), "F0 42 20 F7 ");
    prompts.Messages.clear();
    form->SysexDisplay->setPlainText(c.memo);
    form->UpdateSysex->click();
    EXPECT_EQ(Bytes(ev), c.bytes);
    if (c.message) {
      ASSERT_EQ(prompts.Messages.size(), 1u);
      EXPECT_EQ(prompts.Messages[0].Text, LangText(c.message));
    } else {
      EXPECT_TRUE(prompts.Messages.empty());
    }
  }
  // Even the accepted updates leave no undo step.
  EXPECT_TRUE(undo.Steps.empty());
}

// ---------------------------------------------------------------------------
// Passages

TEST_F(PropertiesTest, APassageTakesOnlyTheNotesOfItsOwnPart) {
  UseSong(PianoSong(3));
  // This passage begins in bar 1, while the note chosen below is in bar 0, so the assignment has
  // to move its start.
  const int32_t p1 = song->Passages->AddPassage(0, "Verse", PartKey(1), 1, 0, 1, 0);
  const int32_t p2 = song->Passages->AddPassage(0, "Bass line", PartKey(2), 0, 0, 2, 0);
  TNoteRec* n1 = Notes(0, 1)[0];
  TNoteRec* n2 = Notes(0, 2)[0];
  // Remembered rather than assumed, so the check holds whatever id the note began with.
  const int32_t old2 = n2->PassageId;
  Load({{4, Bar(0), PartKey(1), n1}, {4, Bar(0), PartKey(2), n2}});
  form->SetShown(true);
  ASSERT_FALSE(form->PassageBox->isHidden());
  QComboBox* list = form->PassageList;
  // The list keeps the passage key as item data, and findData gives -1 if it is missing. The list
  // offers the passages of both selected parts.
  int verse = list->findData(p1);
  ASSERT_GE(verse, 0);
  EXPECT_GE(list->findData(p2), 0);
  form->PassageListChange(verse);
  EXPECT_EQ(n1->PassageId, p1);
  EXPECT_EQ(n2->PassageId, old2);
  const TPassage* verseP = song->Passages->FindPassage(p1);
  EXPECT_EQ(verseP->StartBar, 0);  // widened over the note
  EXPECT_EQ(Notices.back().Flags, 3);
  EXPECT_EQ(Notices.back().Detail, 8);
  // Assigning a passage sends a notice but records no undo step.
  EXPECT_TRUE(undo.Steps.empty());
}

TEST_F(PropertiesTest, OnMultipleKindsThePassageBoxAssignsNotesAndEventsOfThePart) {
  UseSong(PianoSong(2));
  const int32_t p1 = song->Passages->AddPassage(0, "Intro", PartKey(1), 0, 0, 1, 0);
  TNoteRec* n1 = Notes(0, 1)[0];
  TBarEventRec* ev = AddSysex(1, PartKey(1), {0xF0, 0x01, 0xF7});
  TBarEventRec* other = AddSysex(1, PartKey(2), {0xF0, 0x02, 0xF7});
  // Notes and events together bring up the mixed page, where the passage box works too. The
  // passage belongs to part 1, so the note and the event of that part take it and the event of
  // part 2 does not.
  Load({{4, Bar(0), PartKey(1), n1}, {6, Bar(1), PartKey(1), ev}, {6, Bar(1), PartKey(2), other}});
  form->SetShown(true);
  ASSERT_EQ(Shown(), form->PageControl(TPropPages::Multiple));
  ASSERT_FALSE(form->PassageBox->isHidden());
  form->PassageListChange(form->PassageList->findData(p1));
  EXPECT_EQ(n1->PassageId, p1);
  EXPECT_EQ(ev->PassageId, p1);
  EXPECT_NE(other->PassageId, p1);
}

TEST_F(PropertiesTest, ANewPassageTakesTheSelectionOfTheFirstPart) {
  UseSong(PianoSong(2));
  std::vector<TNoteRec*> notes = Notes(1, 1);
  // Two notes of part 1 come first and one of part 2 last: the first entry decides the part of the
  // new passage, and the note of the other part is left out.
  Load({{4, Bar(1), PartKey(1), notes[0]}, {4, Bar(1), PartKey(1), notes[2]}, {4, Bar(1), PartKey(2), Notes(1, 2)[0]}});
  form->SetShown(true);
  form->AssignToNewPassage->click();
  ASSERT_EQ(song->Passages->Count(), 1);
  const TPassage* p = song->Passages->Items(0);
  EXPECT_GE(p->Key, kFirstPassageKey);
  EXPECT_EQ(p->Name, LangText(75));
  EXPECT_EQ(p->Part, PartKey(1));
  EXPECT_EQ(notes[0]->PassageId, p->Key);
  EXPECT_EQ(notes[2]->PassageId, p->Key);
  EXPECT_NE(Notes(1, 2)[0]->PassageId, p->Key);
  EXPECT_EQ(form->PassageList->currentText().toStdString(), LangText(75));
}

TEST_F(PropertiesTest, PassageNamesShowMixedAndTypingRenamesAll) {
  UseSong(PianoSong(2));
  const int32_t a = song->Passages->AddPassage(0, "A", PartKey(1), 0, 0, 0, 0);
  const int32_t b = song->Passages->AddPassage(0, "B", PartKey(2), 0, 0, 0, 0);
  // Passage entries need neither bar nor part; the object says it all.
  Load({{3, nullptr, 0, song->Passages->FindPassage(a)}, {3, nullptr, 0, song->Passages->FindPassage(b)}});
  form->SetShown(true);
  EXPECT_EQ(form->PassageName->text(), "A");
  EXPECT_TRUE(TMusPropForm::EditIsMixed(form->PassageName));
  Shot("passages-mixed");
  form->PassageName->setFocus();
  form->PassageName->selectAll();
  QTest::keyClicks(form->PassageName, "Chorus");
  EXPECT_FALSE(TMusPropForm::EditIsMixed(form->PassageName));
  // No Return was pressed: unlike the tempo, a name is written while it is typed.
  EXPECT_EQ(song->Passages->FindPassage(a)->Name, "Chorus");
  EXPECT_EQ(song->Passages->FindPassage(b)->Name, "Chorus");
  EXPECT_EQ(Notices.back().Detail, 8);
}

// ---------------------------------------------------------------------------
// Playback settings

TEST_F(PropertiesTest, TheSysexFlagsReachTheSettingsFile) {
  UseSong(PianoSong(1));
  // Set before the page is shown, since the check boxes are filled from it.
  SysexFlags() = kSysexSkipInitial;
  form->ShowForKind(2, 0);
  ASSERT_EQ(Shown(), form->PageControl(TPropPages::Playback));
  EXPECT_TRUE(form->SyxSkipReplay->isChecked());
  EXPECT_FALSE(form->SyxAfterEndPlay->isChecked());
  Shot("playback");
  // One click sets a flag and the other clears one, so the result must be exactly the second flag,
  // with nothing left of the first.
  form->SyxAfterEndPlay->click();
  form->SyxSkipReplay->click();
  EXPECT_EQ(SysexFlags(), kSysexSendAfterPlay);
  FreeQuorRegistry();
  CreateQuorRegistry();  // reads the file again
  // Starts at a value the setting does not use here, so a load that finds nothing cannot pass.
  int32_t stored = -1;
  QuorRegistry().LoadSysexSetting(stored);
  EXPECT_EQ(stored, kSysexSendAfterPlay);
  // The flags are global, so they are set again for the tests that follow.
  SysexFlags() = 1;
}

// ---------------------------------------------------------------------------
// A song that goes

TEST_F(PropertiesTest, ReplacingTheSongLeavesTheWindowSafe) {
  UseSong(PianoSong(2));
  TBarEventRec* t = AddTempo(1, 100);
  const int32_t p = song->Passages->AddPassage(0, "A", PartKey(1), 0, 0, 0, 0);
  Load({{9, Bar(1), 0, t}});
  form->SetShown(true);
  // The shell empties the window before the song goes; a window not told
  // finds the selection array gone and does nothing either.
  UseSong(PianoSong(2));
  // A typed tempo is waiting in the edit, so the handler would change something if it still took
  // the old event as loaded.
  form->TempoInput->setText("90");
  form->TempoInput->setModified(true);
  form->TempoChangeval();
  form->ControllerCurveRadiogroupClick(2);
  form->PassageListChange(0);
  form->AssignToNewPassageClick();
  form->UpdateSysexClick();
  form->SelectPage(0);
  form->ShowKindPages();
  EXPECT_TRUE(undo.Steps.empty());
  // The passage key came from the first song. The handlers above must not have made such a passage
  // in the new one.
  EXPECT_EQ(song->Passages->FindPassage(p), nullptr);
  form->LoadObjects(nullptr);
  EXPECT_EQ(form->Kind, 0);
  EXPECT_EQ(form->windowTitle().toStdString(), LangText(55));
}

// ---------------------------------------------------------------------------
// Every page with a typical selection, and the corpus songs

TEST_F(PropertiesTest, ScreenshotsOfEveryPageControl) {
  UseSong(PianoSong(3));
  form->SetShown(true);
  // Loose symbols that belong to no bar; the vector keeps its size, so the pointers in the cases
  // stay valid.
  std::vector<TSymbolNode> symbols(2);
  symbols[0].Kind = 10;
  symbols[1].Kind = 105;
  TBarEventRec* ev = AddEvent(0, kEvController, 0, PartKey(1));
  TBarEventRec* t = AddTempo(1, 96);
  const int32_t p = song->Passages->AddPassage(0, "Verse", PartKey(1), 0, 0, 1, 0);
  const std::vector<std::pair<std::string, TMusObjRef>> cases = {
      {"playback", {2, nullptr, 0, nullptr}},
      {"passage", {3, nullptr, 0, song->Passages->FindPassage(p)}},
      {"notes", {4, Bar(0), PartKey(1), Notes(0, 1)[0]}},
      {"clips", {5, Bar(0), PartKey(1), Notes(0, 1)[1]}},
      {"controller", {6, Bar(0), PartKey(1), ev}},
      {"part-symbol", {7, Bar(0), PartKey(1), &symbols[0]}},
      {"bar-symbol", {8, Bar(0), 0, &symbols[1]}},
      {"tempo", {9, Bar(1), 0, t}},
      {"part", {13, Bar(0), PartKey(1), nullptr}},
      {"buffer", {14, nullptr, 0, nullptr}},
      {"layout", {15, nullptr, 0, nullptr}},
      {"bars", {16, Bar(0), 0, nullptr}},
      {"score", {17, nullptr, 0, nullptr}},
  };
  for (const auto& [name, e] : cases) {
    Load({e});
    ASSERT_NE(Shown(), nullptr) << name;
    Shot("page-" + name);
  }
}

TEST_F(PropertiesTest, CorpusSongsLoadAndFillEveryKind) {
  const std::filesystem::path folder = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  // Directory order is not defined, so sorting keeps the runs alike and makes a failure easy to
  // find again.
  std::sort(files.begin(), files.end());
  // Without this an empty folder would let the test pass with nothing loaded.
  ASSERT_FALSE(files.empty());
  form->SetShown(true);
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    // The window lets go of the previous song's objects before UseSong frees them.
    form->LoadObjects(nullptr);
    auto s = std::make_unique<Museq_D>();
    std::string error;
    bool imported = false;
    ASSERT_TRUE(OpenForRendering(file, *s, error, imported)) << error;
    UseSong(std::move(s));
    // An array apart from the song's own selection. It gathers an entry for each object found in
    // the song, from which the arrays of a single kind are picked below.
    TGeneralMusObjArr all(64);
    all.AddObject(11, nullptr, 0, song->InitialTempo.get());
    if (song->Passages)
      for (int32_t i = 0; i < song->Passages->Count(); ++i) all.AddObject(3, nullptr, 0, song->Passages->Items(i));
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next) {
      for (int32_t i = 0; i < song->Parts->Count(); ++i) {
        const int32_t key = song->Parts->PartAt(i)->Key;
        for (TNoteRec* n = PartFirstNote(bar, key); n; n = n->Next) all.AddObject(4, bar, key, n);
        for (TSymbolNode* y = PartFirstSymbol(bar, key); y; y = y->Next) all.AddObject(7, bar, key, y);
      }
      // Tempo events share the bar's event list with the others but have a page of their own,
      // hence kind 9 for them and 6 for the rest.
      for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) all.AddObject(ev->Type == kEvTempo ? 9 : 6, bar, ev->Part, ev);
      for (TSymbolNode* y = bar->BarSymbols; y; y = y->Next) all.AddObject(8, bar, 0, y);
      all.AddObject(16, bar, 0, nullptr);
    }
    all.AddObject(13, song->Head, song->Parts->Count() ? song->Parts->PartAt(0)->Key : 0, nullptr);
    all.AddObject(15, nullptr, 0, nullptr);
    all.AddObject(17, nullptr, 0, nullptr);
    for (uint8_t kind : {3, 4, 6, 7, 8, 9, 11, 13, 15, 16, 17}) {
      TGeneralMusObjArr one(64);
      for (int32_t i = 0; i < all.Count(); ++i)
        if (all.Item(i).Kind == kind) {
          const TMusObjRef& e = all.Item(i);
          one.AddObject(e.Kind, e.Bar, e.Part, e.Object);
        }
      // A song need not have objects of every kind, and an empty array would bring up no page to
      // check.
      if (!one.Count()) continue;
      form->LoadObjects(one);
      QTabWidget* pc = Shown();
      ASSERT_NE(pc, nullptr);
      for (int i = 0; i < pc->count(); ++i)
        if (pc->isTabVisible(i)) pc->setCurrentIndex(i);
    }
    // Last comes everything at once, the mixed case. The window is then emptied, because it must
    // not keep entries once these local arrays are gone.
    form->LoadObjects(all);
    form->LoadObjects(nullptr);
  }
}

}  // namespace
}  // namespace quor::test
