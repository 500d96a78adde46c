// The part, buffer, bar, layout and score pages of the properties window,
// against songs, a fake mixer, a recording player and the real undo stack.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <filesystem>

#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "engine/MixerDefineStructs.h"
#include "files/SaveAndLoad.h"
#include "files/SongRenderHook.h"
#include "files/UndoStuff.h"
#include "notation/FontPrompt.h"
#include "notation/MusObjProp.h"
#include "notation/NotationFixture.h"
#include "song/BarMath.h"
#include "song/MusicTime.h"
#include "song/NoteNameStyle.h"
#include "song/RecordingPlayer.h"
#include "song/UndoStack.h"
#include "support/FakePrompts.h"
#include "support/ScratchFolder.h"
#include "widgets/ArrangeState.h"
#include "widgets/MixerQueries.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

// Answers the form's questions about the arrangement. Song() calls SongOf on each request instead
// of keeping a pointer, so a song put in place after the form was built is found too. No bar range
// is ever marked, and the row and part lookups answer -1.
class TSongState : public IArrangeState {
 public:
  Museq_D* Song() const override { return SongOf ? SongOf() : nullptr; }
  TCrossOverGate* Gate() const override { return GateOf; }
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t) const override { return -1; }
  int32_t RowOfPart(int32_t) const override { return -1; }
  std::function<Museq_D*()> SongOf;
  TCrossOverGate* GateOf = nullptr;
};

// The real undo stack, with every step pushed.
class TRecordingUndo : public IUndoStack {
 public:
  explicit TRecordingUndo(const std::filesystem::path& dir) { stack_.SetUndoDir(dir); }
  // Empties the record together with the real stack, so that Pushed cannot list steps the stack
  // has already dropped.
  void ClearUndo() override {
    Pushed.clear();
    stack_.ClearUndo();
  }
  // Notes the description and flags before passing the call on. Pushed counts calls, not steps
  // still on the stack: RestoreNewestStep takes nothing out of it, so after an undo its size stays
  // the same.
  void PushUndo(const std::string& d, Museq_A* song, uint32_t flags, int32_t first, int32_t last) override {
    Pushed.push_back({d, flags});
    stack_.PushUndo(d, song, flags, first, last);
  }
  // Passed on without being recorded, so a test that compares Pushed.size() sees the PushUndo
  // calls alone.
  void AddUndoSnapshot(Museq_A* song, uint32_t flags, int32_t first, int32_t last) override {
    stack_.AddUndoSnapshot(song, flags, first, last);
  }
  bool RestoreNewestStep(Museq_B& song) override { return stack_.RestoreNewestStep(song); }
  struct Step {
    std::string Description;
    uint32_t Flags;
  };
  std::vector<Step> Pushed;

 private:
  TUndoStack stack_;
};

// A mixer with one port: the line's channel is known when listed.
class TPortMixer : public IMixerQueries {
 public:
  bool FindChannelByKey(const TGuid&, int32_t&) const override { return false; }
  // The key is zeroed whether or not the line is known; the return value alone tells them apart. A
  // test makes a line known by putting its number into Known.
  bool ChannelKey(int32_t line, TGuid& key) const override {
    key = TGuid{};
    return Known.count(line) > 0;
  }
  Tmxgrp* ChannelGroup(int32_t) const override { return nullptr; }
  int32_t GroupIndexOfPart(int32_t) const override { return -1; }
  int32_t PortRepIndex(const TGuid&, int32_t) const override { return 0; }
  // The interface asks for a mutable pointer from a const method, hence the cast. rep is set for
  // an unknown line as well, so a caller has to go by the result.
  bool PortRepOfPart(int32_t line, TQuorPortRep*& rep) const override {
    rep = const_cast<TQuorPortRep*>(&Port);
    return Known.count(line) > 0;
  }
  void PortCapacity(const TGuid&, int32_t, int32_t& blocks, int32_t& channels) const override {
    blocks = FreeBlocks;
    channels = FreeChannels;
  }
  // A test sets DrumId or MelodicId to -1 to play an allocation that is refused.
  int32_t AllocChannelId(const TQuorPortRep*, bool drum) const override { return drum ? DrumId : MelodicId; }
  int32_t AllocChannelIdInGroup(int32_t, bool) const override { return -1; }
  bool AllocDefaultChannelId(int32_t&, int32_t&) const override { return false; }
  bool GroupNeedsNoPort(int32_t) const override { return true; }
  bool GroupChannelSummary(int32_t, TBigSet&, int32_t&, bool&, bool&) const override { return false; }
  // Ties one widget to the mixer: with BufferControl set, other widgets are turned down. The
  // address stays at its defaults because ItemOfElement ignores it and hands out Buffer for
  // whatever it is given.
  bool ElementOfControl(const QWidget* control, TMixElemAddr& address) const override {
    if (control != BufferControl) return false;
    address = TMixElemAddr{};
    return true;
  }
  TMixAddrItem ItemOfElement(const TMixElemAddr&) const override {
    TMixAddrItem item;
    item.Buffer = Buffer;
    return item;
  }
  void ShowChannelProgramSelector(const TGuid&) override { ++SelectorShown; }

  std::set<int32_t> Known;
  TQuorPortRep Port;
  int32_t FreeBlocks = 1, FreeChannels = 15, DrumId = 25, MelodicId = 17;
  const QWidget* BufferControl = nullptr;
  TMixBuf* Buffer = nullptr;
  int32_t SelectorShown = 0;
};

class PropertiesPagesTest : public NotationTest {
 protected:
  // The registry is created once for the suite, after the base fixture's own setup, and
  // TearDownTestSuite frees it in the reverse order.
  static void SetUpTestSuite() {
    NotationTest::SetUpTestSuite();
    CreateQuorRegistry();
  }
  static void TearDownTestSuite() {
    FreeQuorRegistry();
    NotationTest::TearDownTestSuite();
  }
  // Builds a fresh form for each test and wires it to the fakes. The undo stack and
  // SeventhStepFormat live outside the fixture, so both are set or saved here and put back in
  // TearDown.
  void SetUp() override {
    NotationTest::SetUp();
    const std::filesystem::path dir = ScratchFolder() / "undo-pages";
    // Undo files left by an earlier test or run are removed first, so that the new stack starts on
    // an empty folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    undo = std::make_unique<TRecordingUndo>(dir);
    SetUndoStack(undo.get());
    savedStyle_ = SeventhStepFormat;
    // The lambda reads the fixture's song when it is called. UseSong can therefore replace the
    // song after this point without telling the form.
    state.SongOf = [this] { return song.get(); };
    form = std::make_unique<TMusPropForm>();
    form->SetCommon(&state);
    form->SetMixer(&mixer);
    form->SetPlayer(&player);
    // data is untyped and its meaning depends on the code. Code 6 does not point to an int32_t, so
    // it is recorded as 0, as is a null pointer. Code 4 points to two values, read here without a
    // null check: the part's key and its new line.
    form->PartChanged = [this](int32_t code, void* data) {
      Changes.push_back({code, data && code != 6 ? *static_cast<int32_t*>(data) : 0,
                         code == 4 ? static_cast<int32_t*>(data)[1] : 0});
    };
  }
  // The order matters. The form goes first, while the state, mixer, player and lists its callbacks
  // use still exist; then the undo stack is unhooked before its owner is destroyed; last the
  // naming style is restored for the tests that follow.
  void TearDown() override {
    form.reset();
    SetUndoStack(nullptr);
    SeventhStepFormat = savedStyle_;
    NotationTest::TearDown();
  }
  // Takes ownership of the song and records the flags and detail of each change it reports. The
  // set passed along with them is dropped, so tests can check what kind of change was told but not
  // which objects it named.
  void UseSong(std::unique_ptr<Museq_D> s) {
    song = std::move(s);
    song->Callbacks.Changed = [this](const TBigSet&, uint8_t flags, int32_t detail) {
      Notices.push_back({flags, detail});
    };
  }
  // Builds a song from the text notation, then gives it the default font table and a score page
  // format, which the fonts and positions sheets read.
  void UseText(const std::string& text) {
    auto s = SongFromText<Museq_D>(text);
    *s->Fonts = DefaultFontTable();
    SetScorePageFormat(*s);
    UseSong(std::move(s));
  }
  barheadtyp* Bar(int32_t i) { return song->BarByIndex(i); }
  // Takes the part number as written in the song text, counted from one, while PartAt counts from
  // zero. Bar() above counts from zero, so "bar 1" of the comments in a song text is Bar(0).
  TSinglePartData* Part(int32_t n) { return song->Parts->PartAt(n - 1); }
  // The part pages over bars first..last of part n, on the sheet.
  void LoadPart(int32_t n, int32_t first, int32_t last, const char* sheet) {
    song->Selection->Clear();
    for (int32_t b = first; b <= last; ++b) song->Selection->AddObject(13, Bar(b), Part(n)->Key, nullptr);
    Open(TPropPages::Part, sheet);
  }
  void LoadBars(int32_t first, int32_t last, const char* sheet) {
    song->Selection->Clear();
    for (int32_t b = first; b <= last; ++b) song->Selection->AddObject(16, Bar(b), 0, nullptr);
    Open(TPropPages::Bar, sheet);
  }
  void LoadKind(uint8_t kind, TPropPages page, const char* sheet) {
    song->Selection->Clear();
    song->Selection->AddObject(kind, nullptr, 0, nullptr);
    Open(page, sheet);
  }
  // Brings the sheet to the front, loads the selection into the form and then shows it. A sheet
  // name the form does not know falls back to the first tab, so a misspelt name shows up as a
  // wrong page and not as a crash.
  void Open(TPropPages page, const char* sheet) {
    QTabWidget* pc = form->PageControl(page);
    pc->setCurrentWidget(form->Sheet(sheet) ? form->Sheet(sheet) : pc->widget(0));
    form->LoadObjects(song->Selection.get());
    form->SetShown(true);
  }
  void Refill() { form->ShowObjectProperties(form->CurrentPageControl()); }
  // Writes the whole song unpacked into memory. Two images that match byte for byte show that an
  // undo put back everything the file format stores, not just the field the test looked at.
  std::vector<uint8_t> Image() {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*song), kPackNone, {}, r);
    return s.TakeBytes();
  }
  // A failed ASSERT leaves this helper only; the calling test goes on and reports its own failures
  // as well.
  void Undo() { ASSERT_TRUE(undo->RestoreNewestStep(*song)); }
  void Shot(const std::string& name) { SaveScreenshot(form->grab().toImage(), "properties-" + name); }
  // Returns the arguments of the player calls with this name, in call order. The opening bracket
  // is part of the match, so a longer name that starts the same way is not picked up. Calls and
  // Args run in parallel.
  std::vector<std::vector<int64_t>> Sent(const std::string& name) {
    std::vector<std::vector<int64_t>> out;
    for (size_t i = 0; i < player.Calls.size(); ++i)
      if (player.Calls[i].compare(0, name.size() + 1, name + "(") == 0) out.push_back(player.Args[i]);
    return out;
  }
  // Imitates a keystroke. In Qt setText emits textChanged but not textEdited, which is kept for
  // the user's own typing, so that signal is sent by hand. Fields that react to setText alone are
  // set without this helper.
  static void Type(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    emit edit->textEdited(text);
  }

  TSongState state;
  std::unique_ptr<TRecordingUndo> undo;
  TPortMixer mixer;
  TRecordingPlayer player;
  std::unique_ptr<TMusPropForm> form;
  struct TChange {
    int32_t Code, Value, Second;
  };
  // Declared after form and so destroyed before it, though the form's callback writes here. That
  // is why TearDown resets the form explicitly and does not leave it to member order.
  std::vector<TChange> Changes;
  struct TNotice {
    uint8_t Flags;
    int32_t Detail;
  };
  std::vector<TNotice> Notices;
  int32_t savedStyle_ = 1;
};

// ---------------------------------------------------------------------------
// Part sheet

TEST_F(PropertiesPagesTest, TheLineListJoinsThePartsOfALine) {
  UseText("part 1 treble Flute\npart 2 treble Oboe\npart 3 bass Cello\nbar 4/4\n");
  Part(2)->Line = 0;
  Part(3)->Line = 4;
  LoadPart(3, 0, 0, "PartSheet");
  ASSERT_EQ(form->PChanselect->count(), 2);
  EXPECT_EQ(form->PChanselect->itemText(0).toStdString(), "1 - Flute, Oboe");
  EXPECT_EQ(form->PChanselect->itemText(1).toStdString(), "5 - Cello");
  EXPECT_EQ(form->PChanselect->currentIndex(), 1);
  EXPECT_EQ(form->NamePart->text().toStdString(), "Cello");
  EXPECT_EQ(form->NameAbbreviation->text().toStdString(), "Cel.");
}

TEST_F(PropertiesPagesTest, PercussionAndMelodicFollowTheDrumChannelAndTheRoomOnThePort) {
  UseText("part 1 treble Flute\npart 2 drum Drums\npart 3 treble Oboe\nbar 4/4\n");
  Part(3)->Line = 0;  // Oboe shares Flute's line
  struct {
    // Which part is loaded and how much room the port has, then what the mixer knows and which of
    // the two buttons must be enabled. Drums need a free block and melodic lines a free channel:
    // part 1 loses the percussion button at 0 blocks, and part 2 loses the melodic one at 0
    // channels.
    int32_t part, blocks, channels;
    bool known, perc, melodic;
  } cases[] = {
      {2, 1, 15, true, false, true},   // alone on the drum channel
      {2, 0, 0, true, false, false},   // no room on the port
      {1, 1, 15, true, true, true},    // a shared melodic line
      {1, 0, 15, true, false, true},   // no free block for drums
      {1, 1, 15, false, false, false}, // the mixer does not know the line
  };
  for (const auto& c : cases) {
    // The trace packs the case into one number: part 1 with 0 blocks and 15 channels gives 115.
    // The two cases of part 1 with 1 block both give 125 and differ in known alone.
    SCOPED_TRACE(c.part * 100 + c.blocks * 10 + c.channels);
    mixer.Known = c.known ? std::set<int32_t>{0, kDrumLine} : std::set<int32_t>{};
    mixer.FreeBlocks = c.blocks;
    mixer.FreeChannels = c.channels;
    LoadPart(c.part, 0, 0, "PartSheet");
    EXPECT_EQ(form->PercButton->isEnabled(), c.perc);
    EXPECT_EQ(form->MelodicButton->isEnabled(), c.melodic);
  }
}

TEST_F(PropertiesPagesTest, NamesAndLinesAreUndoableAndTellTheController) {
  UseText("part 1 treble Flute\npart 2 treble Oboe\nbar 4/4\n1: C5/1\n");
  mixer.Known = {0, 1};
  LoadPart(1, 0, 0, "PartSheet");
  // Taken before the first edit, so that the undo below can be held against the complete song.
  const std::vector<uint8_t> before = Image();
  Type(form->NamePart, "Piccolo");
  EXPECT_EQ(Part(1)->Name, "Piccolo");
  ASSERT_EQ(Changes.size(), 1u);
  EXPECT_EQ(Changes[0].Code, 2);
  EXPECT_EQ(Changes[0].Value, Part(1)->Key);
  EXPECT_EQ(form->PChanselect->itemText(0).toStdString(), "1 - Piccolo");
  ASSERT_EQ(undo->Pushed.size(), 1u);
  EXPECT_EQ(undo->Pushed[0].Description, LangText(200));
  EXPECT_EQ(undo->Pushed[0].Flags, uint32_t(kPieceParts));
  Undo();
  EXPECT_EQ(Image(), before);
  EXPECT_EQ(song->Parts->PartAt(0)->Name, "Flute");

  // Loads the page afresh from the song as the undo left it, so that the next edit starts from the
  // restored name.
  LoadPart(1, 0, 0, "PartSheet");
  Changes.clear();
  Type(form->NameAbbreviation, "Pic.");
  EXPECT_EQ(Part(1)->ShortName, "Pic.");
  EXPECT_EQ(Changes.back().Code, 3);

  // The line: from the list, a new drum channel, a new melodic channel.
  Changes.clear();
  // Qt ignores click() on a disabled button. Enabling is tested elsewhere, so it is forced here to
  // reach the handler whatever the port's state.
  form->PercButton->setEnabled(true);
  form->PercButton->click();
  form->PChanselect->setCurrentIndex(1);
  // Setting the index from code does not emit activated, which Qt sends for a choice by the user,
  // so the signal is raised by hand.
  emit form->PChanselect->activated(1);
  form->MelodicButton->setEnabled(true);
  form->MelodicButton->click();
  ASSERT_EQ(Changes.size(), 3u);
  for (const TChange& c : Changes) {
    EXPECT_EQ(c.Code, 4);
    EXPECT_EQ(c.Value, Part(1)->Key);
  }
  // The three lines in the order of the clicks: 25 is the mixer's DrumId, 1 the second row of the
  // list and 17 its MelodicId.
  EXPECT_EQ(Changes[0].Second, 25);
  EXPECT_EQ(Changes[1].Second, 1);
  EXPECT_EQ(Changes[2].Second, 17);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(197));
  EXPECT_EQ(undo->Pushed.back().Flags, 516u);
  // A refused allocation changes nothing.
  mixer.DrumId = -1;
  const size_t steps = undo->Pushed.size();
  form->PercButton->click();
  EXPECT_EQ(undo->Pushed.size(), steps);
  EXPECT_EQ(Changes.size(), 3u);
}

// Out-of-range input is told from unreadable input. "127" parses, so it pushes an undo step, but
// the stored value stays at -126; "x" and the empty text do not even push.
TEST_F(PropertiesPagesTest, TranspositionAndBendRangeAreSentAndHeldToTheirRanges) {
  UseText("part 1 treble Flute\npart 2 audio Voice\nbar 4/4\n");
  Part(1)->Line = 3;
  LoadPart(1, 0, 0, "PartSheet");
  struct {
    const char* text;
    bool pushes;
    int32_t stored;
  } transpose[] = {{"5", true, 5}, {"-126", true, -126}, {"127", true, -126}, {"x", false, -126}, {"", false, -126}};
  for (const auto& c : transpose) {
    SCOPED_TRACE(c.text);
    const size_t steps = undo->Pushed.size();
    Type(form->Transpose, c.text);
    EXPECT_EQ(undo->Pushed.size(), steps + (c.pushes ? 1 : 0));
    EXPECT_EQ(song->Lines->InitialBand.FindInstrument(3)->Transpose, c.stored);
  }
  EXPECT_EQ(undo->Pushed.back().Description, LangText(201));
  EXPECT_EQ(undo->Pushed.back().Flags, uint32_t(kPieceLines));
  // Two calls for five inputs: what is not stored is not sent to the player either. The first
  // argument is the part's line, 3.
  EXPECT_EQ(Sent("Transpose"), (std::vector<std::vector<int64_t>>{{3, 0, 0, 5}, {3, 0, 0, -126}}));

  Notices.clear();
  Type(form->Pitchbendrange, "7");
  Type(form->Pitchbendrange, "13");
  Type(form->Pitchbendrange, "-1");
  EXPECT_EQ(song->Lines->InitialBand.FindInstrument(3)->BendRange, 7);
  // The bend range in semitones goes into the upper seven bits of the value: 7 * 128 = 896. 13 and
  // -1 lie outside the range, so they are neither sent nor stored and bring no further notice.
  EXPECT_EQ(Sent("Rpn"), (std::vector<std::vector<int64_t>>{{3, 0, 0, 0, 7 * 128}}));
  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0].Flags, 2);
  EXPECT_EQ(Notices[0].Detail, 64);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(202));

  // An audio part has neither.
  LoadPart(2, 0, 0, "PartSheet");
  EXPECT_FALSE(form->Transpose->isEnabled());
  EXPECT_FALSE(form->ChannelInstButton->isEnabled());
  EXPECT_EQ(form->Pitchbendrange->text().toStdString(), LangText(71));
}

// ---------------------------------------------------------------------------
// Staff type sheet

TEST_F(PropertiesPagesTest, TheTablatureStaffGetsAGuitarTuningUnlessThePartHasOne) {
  UseText("part 1 treble Guitar\npart 2 treble Bass\nbar 4/4\n1: E5/4\n");
  // An all-zero tuning stands for a part that has none yet. Part 2 gets a tuning of four strings,
  // which the switch to tablature must leave alone.
  Part(1)->Tuning.fill(0);
  Part(2)->Tuning = {55, 50, 45, 40, 0, 0, 0, 0};
  Part(2)->StringCount = 4;
  using T = std::array<uint8_t, 8>;
  LoadPart(1, 0, 0, "StaffTypeSheet");
  Notices.clear();
  form->StaffClefGroup->button(7)->click();
  EXPECT_EQ(Part(1)->StaffKind, kStaffTablature);
  EXPECT_EQ(Part(1)->StringCount, 6);
  // Highest string first, with unused places at zero. Note names here count the octave as the
  // number divided by 12, so 76 = 6 * 12 + 4 shows as E6 in the first edit.
  EXPECT_EQ(Part(1)->Tuning, (T{76, 71, 67, 62, 57, 52, 0, 0}));
  EXPECT_TRUE(form->TabSettingsGroup->isVisibleTo(form.get()));
  // The box lists string counts from one, so row 5 means six strings, and activating row 3 further
  // down gives four.
  EXPECT_EQ(form->NumTabStrings->currentIndex(), 5);
  EXPECT_EQ(form->StringEdits[0]->text().toStdString(), "E6");
  EXPECT_FALSE(form->StringEdits[6]->isEnabled());
  EXPECT_EQ(undo->Pushed.back().Description, LangText(217));
  ASSERT_FALSE(Notices.empty());
  EXPECT_EQ(Notices.back().Flags, 1);
  EXPECT_EQ(Notices.back().Detail, 16);
  form->findChild<QPushButton*>("GuitarLowDTuning")->click();
  // The tuning lowers both outer strings by two semitones, 76 to 74 and 52 to 50, and leaves the
  // four between as they were.
  EXPECT_EQ(Part(1)->Tuning, (T{74, 71, 67, 62, 57, 50, 0, 0}));
  EXPECT_EQ(undo->Pushed.back().Description, LangText(218));
  emit form->NumTabStrings->activated(3);
  EXPECT_EQ(Part(1)->StringCount, 4);
  EXPECT_FALSE(form->StringEdits[4]->isEnabled());
  // A typed open string; a name that does not parse changes nothing.
  form->StringEdits[0]->setText("F6");
  // editingFinished comes from Return or from leaving the field, not from setText, so it is sent
  // by hand. F6 is 6 * 12 + 5 = 77, while "Q#" leaves the second string at 71.
  emit form->StringEdits[0]->editingFinished();
  EXPECT_EQ(Part(1)->Tuning[0], 77);
  form->StringEdits[1]->setText("Q#");
  emit form->StringEdits[1]->editingFinished();
  EXPECT_EQ(Part(1)->Tuning[1], 71);
  Shot("stafftype-tablature");

  LoadPart(2, 0, 0, "StaffTypeSheet");
  form->StaffClefGroup->button(7)->click();
  EXPECT_EQ(Part(2)->StringCount, 4);
  EXPECT_EQ(Part(2)->Tuning, (T{55, 50, 45, 40, 0, 0, 0, 0}));
}

TEST_F(PropertiesPagesTest, PercussionStavesDrumSetsAndNumberedNotation) {
  UseText("part 1 treble Kit\nbar 4/4\n");
  LoadPart(1, 0, 0, "StaffTypeSheet");
  // One button id stands for two fields: 258 gives staff kind 0 with drum display 2. The reload
  // below checks the way back, from the two fields to the checked button.
  form->StaffClefGroup->button(258)->click();
  EXPECT_EQ(Part(1)->StaffKind, 0);
  EXPECT_EQ(Part(1)->DrumDisplay, 2);
  auto* drumBox = form->Sheet("StaffTypeSheet")->findChild<QGroupBox*>("DrumSetSelection");
  ASSERT_NE(drumBox, nullptr);
  EXPECT_TRUE(drumBox->isVisibleTo(form.get()));
  LoadPart(1, 0, 0, "StaffTypeSheet");
  EXPECT_EQ(form->StaffClefGroup->checkedId(), 258);
  form->DrumSetSelector->button(1)->click();
  EXPECT_EQ(Part(1)->DrumSet, 1);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(219));
  drumBox->findChild<QPushButton*>("EditDrumSetParams")->click();
  // Changes has not been cleared since the test began, so the count covers the staff and drum set
  // clicks as well. The last entry comes from the edit button and carries the number of the chosen
  // drum set.
  ASSERT_EQ(Changes.size(), 2u);
  EXPECT_EQ(Changes[0].Code, 10);
  EXPECT_EQ(Changes[1].Code, 8);
  EXPECT_EQ(Changes[1].Value, 1);

  // Numbered notation and drum display exclude each other: choosing the first sets DrumDisplay
  // back to 0 and hides the drum set box.
  form->StaffClefGroup->button(6)->click();
  EXPECT_EQ(Part(1)->StaffKind, kStaffNumbered);
  EXPECT_EQ(Part(1)->DrumDisplay, 0);
  EXPECT_FALSE(drumBox->isVisibleTo(form.get()));
  EXPECT_TRUE(form->NumberNotationDetails->isVisibleTo(form.get()));
  form->AsianNumberNotationRange->button(1)->click();
  form->AsianNumNoteForceKey->click();
  EXPECT_EQ(Part(1)->NumberRange, 1);
  EXPECT_EQ(Part(1)->NumberForceKey, 1);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(220));
  Shot("stafftype-numbered");
}

// ---------------------------------------------------------------------------
// Key sheet

TEST_F(PropertiesPagesTest, AKeyForAllPartsRespellsEveryNoteOfTheBars) {
  std::string text = "part 1 treble Flute\npart 2 bass Cello\n";
  // Ten bars whose notes are spelled with flats in both parts. Part 3 appears in an eleventh bar,
  // where F sharp, the same pitch as G flat, supplies the spelling to compare with.
  for (int32_t b = 0; b < 10; ++b) text += std::string(b == 0 ? "bar 4/4\n" : "bar\n") + "1: Gb5/2 Db5/2\n2: Gb3/1\n";
  text += "part 3 treble Ref\nbar\n3: F#5/2 C#5/2\n";
  UseText(text);
  const uint8_t sharpF = PartFirstNote(Bar(10), Part(3)->Key)->Spelling;
  const uint8_t flatG = PartFirstNote(Bar(0), Part(1)->Key)->Spelling;
  ASSERT_NE(sharpF, flatG);
  // Only part 1 is selected, over bars 4 to 7 counted from zero. That part 2 changes too is the
  // work of AllPartsForKey.
  LoadPart(1, 4, 7, "KeySheet");
  form->AllPartsForKey->setChecked(true);
  form->RetransForKey->setChecked(true);
  Notices.clear();
  // Rows run from six flats to six sharps, so the key is the row minus 6: row 8 is 2, two sharps.
  // The row change alone applies the key, without a click.
  form->KeyListView->setCurrentRow(8);  // D major
  for (int32_t b = 0; b < 10; ++b)
    for (int32_t p : {1, 2}) {
      SCOPED_TRACE(b * 10 + p);
      // Bars 8 and 9 must be back at key 0. A key set on a range may not run on into the bars
      // after it, although a bar without a key of its own takes over the one before.
      const bool inRange = b >= 4 && b <= 7;
      EXPECT_EQ(KeyOfPart(*Bar(b)->Keys, Part(p)->Key), inRange ? 2 : 0);
      EXPECT_EQ(PartFirstNote(Bar(b), Part(p)->Key)->Spelling, inRange ? sharpF : flatG);
    }
  EXPECT_EQ(undo->Pushed.back().Description, LangText(223));
  ASSERT_FALSE(Notices.empty());
  EXPECT_EQ(Notices.back().Detail, 8208);
  EXPECT_EQ(form->KeyStatePicture(8), 0);
}

TEST_F(PropertiesPagesTest, DifferentKeysSelectNoneAndShowTheMixedPicture) {
  UseText("part 1 treble Flute\nbar 4/4 key 1=-2\nbar key 1=3\nbar\n");
  LoadPart(1, 0, 1, "KeySheet");
  EXPECT_TRUE(form->KeyListView->selectedItems().isEmpty());
  // The bars hold the keys -2 and 3. The first one decides the current row, -2 + 6 = 4, which gets
  // the mixed picture 1 but is not selected; the other rows have no picture, -1.
  EXPECT_EQ(form->KeyListView->currentRow(), 4);
  for (int32_t k = 0; k < 13; ++k) EXPECT_EQ(form->KeyStatePicture(k), k == 4 ? 1 : -1) << k;
  Shot("key");
  // The last bar names no key and inherits 3 from the bar before it, so both agree and row 3 + 6 =
  // 9 is selected.
  LoadPart(1, 1, 2, "KeySheet");
  ASSERT_EQ(form->KeyListView->selectedItems().size(), 1);
  EXPECT_EQ(form->KeyListView->row(form->KeyListView->selectedItems().front()), 9);
  EXPECT_EQ(form->KeyStatePicture(9), 0);
  // The minor mark needs no undo step.
  const size_t steps = undo->Pushed.size();
  form->IsMinor->click();
  EXPECT_TRUE(Bar(1)->Keys->IsMinor(Part(1)->Key));
  EXPECT_TRUE(Bar(2)->Keys->IsMinor(Part(1)->Key));
  // Bar 0 was not part of the selection. Its key table may be null, hence the check before the
  // call.
  EXPECT_FALSE(Bar(0)->Keys && Bar(0)->Keys->IsMinor(Part(1)->Key));
  EXPECT_EQ(undo->Pushed.size(), steps);
}

TEST_F(PropertiesPagesTest, KeyNamesFollowTheNoteNamingStyle) {
  UseText("part 1 treble Flute\nbar 4/4\n");
  struct {
    // In styles 1 and 2 the note B is written H. Style 1 also writes B flat as plain B, so "B/Gm"
    // there is B flat major, while style 2 keeps Bb.
    int32_t style;
    const char *b, *d, *db, *bb;
  } cases[] = {
      {1, "H/G#m", "D/Hm", "Db/Bm", "B/Gm"},
      {2, "H/G#m", "D/Hm", "Db/Bbm", "Bb/Gm"},
      {0, "B/G#m", "D/Bm", "Db/Bbm", "Bb/Gm"},
      {7, "B/G#m", "D/Bm", "Db/Bbm", "Bb/Gm"},  // unknown: unchanged
  };
  // The order of the cases counts: the unknown style 7 comes right after style 0 and must leave
  // that style's names standing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    SeventhStepFormat = c.style;
    form->LocalizeKeyNames(false);
    EXPECT_EQ(form->KeyListView->item(11)->text().toStdString(), c.b);
    EXPECT_EQ(form->KeyListView->item(8)->text().toStdString(), c.d);
    EXPECT_EQ(form->KeyListView->item(1)->text().toStdString(), c.db);
    EXPECT_EQ(form->KeyListView->item(4)->text().toStdString(), c.bb);
    EXPECT_EQ(form->KeyListView->item(0)->text().toStdString(), "Gb/Ebm");
  }
  // At creation the Anglo style keeps the form's names.
  SeventhStepFormat = 0;
  TMusPropForm fresh;
  EXPECT_EQ(fresh.KeyListView->item(11)->text().toStdString(), "B/G#m");
}

// ---------------------------------------------------------------------------
// Buffer sheet

TEST_F(PropertiesPagesTest, TheBufferFeedIsShownAndSetWithoutAnUndoStep) {
  UseText("part 1 treble Flute\nbar 4/4\n");
  QWidget control;
  TMixBuf buffer;
  buffer.SourceBus = 64;
  mixer.BufferControl = &control;
  mixer.Buffer = &buffer;
  song->Selection->Clear();
  // The control travels as the data of the selected object. The form asks the mixer about it and
  // gets the local buffer back.
  song->Selection->AddObject(14, nullptr, 0, &control);
  Open(TPropPages::Buffer, "BufferPropSheet");
  // The button id follows the bus: 64 checks button 1, and button 2 stores 65. A bus with no
  // button, such as 3, leaves none checked, which Qt reports as -1.
  EXPECT_EQ(form->Busid->checkedId(), 1);
  Shot("buffer");
  form->Busid->button(2)->click();
  EXPECT_EQ(buffer.SourceBus, 65);
  ASSERT_EQ(Changes.size(), 1u);
  EXPECT_EQ(Changes[0].Code, 6);
  EXPECT_TRUE(undo->Pushed.empty());
  buffer.SourceBus = 3;
  Refill();
  EXPECT_EQ(form->Busid->checkedId(), -1);
  // control and buffer are locals and end before TearDown destroys the form, so the form is told
  // to let go of the selection first.
  form->LoadObjects(nullptr);
}

// ---------------------------------------------------------------------------
// Meter sheet and the beaming picture

TEST_F(PropertiesPagesTest, APickupBarKeepsItsTimeSignature) {
  UseText("part 1 treble Flute\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\nbar\n1: G5/1\n");
  LoadBars(0, 0, "MeterSheet");
  EXPECT_EQ(form->PickUpBarCheck->checkState(), Qt::Unchecked);
  EXPECT_FALSE(form->Pickupgroup->isVisibleTo(form.get()));
  form->PickUpBarCheck->click();
  EXPECT_TRUE(form->Pickupgroup->isVisibleTo(form.get()));
  // Ticking the box just opens the group. The bar becomes a pickup once a length that differs from
  // its signature is typed.
  EXPECT_FALSE(BarIsPickup(Bar(0)));
  form->DisplayBeatNo->setText("1");
  // The bar now lasts one quarter, so the next one starts kTicksPerQuarter after it, yet the
  // signature shown is still 4/4. Numerator is the real length and ShownNumerator the printed one.
  EXPECT_EQ(Bar(0)->Numerator, 1);
  EXPECT_EQ(Bar(0)->ShownNumerator, 4);
  EXPECT_EQ(Bar(1)->StartTick - Bar(0)->StartTick, kTicksPerQuarter);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(68));
  EXPECT_EQ(Notices.back().Flags, 3);
  EXPECT_EQ(Notices.back().Detail, 624);
  LoadBars(0, 0, "MeterSheet");
  EXPECT_EQ(form->PickUpBarCheck->checkState(), Qt::Checked);
  // The time signature's denominator of a pickup changes only what is shown.
  const uint8_t code = PartFirstNote(Bar(0), Part(1)->Key)->NoteValue;
  // Row 3 of the list is the denominator 8. For a pickup it goes to ShownDenominator, while the
  // real denominator and the note values stay as they are.
  form->SignatureBeatVal->setCurrentIndex(3);
  emit form->SignatureBeatVal->activated(3);
  EXPECT_EQ(Bar(0)->ShownDenominator, 8);
  EXPECT_EQ(Bar(0)->Denominator, 4);
  EXPECT_EQ(PartFirstNote(Bar(0), Part(1)->Key)->NoteValue, code);
  // Unchecking ends the pickup; a zero numerator is ignored.
  form->PickUpBarCheck->click();
  // Without the pickup the shown signature becomes the real one: 4 over the 8 chosen above.
  EXPECT_EQ(Bar(0)->Numerator, 4);
  EXPECT_EQ(Bar(0)->Denominator, 8);
  form->SignatureBeatNo->setText("0");
  EXPECT_EQ(Bar(0)->ShownNumerator, 4);
  Shot("meter");
}

TEST_F(PropertiesPagesTest, TheBeamingPictureGroupsTheDraggedBeats) {
  UseText("part 1 treble Flute\nbar 6/8\nbar\nbar 3/4\n");
  for (int b : {0, 1}) Bar(b)->BeatGroups = {1, 1, 1, 1, 1, 1};
  Bar(2)->BeatGroups = {3};
  LoadBars(0, 1, "MeterSheet");
  EXPECT_FALSE(form->BeamingPenGrey());
  TMusPropForm::TBeamingGeometry g = form->BeamingGeometry();
  // The 6/8 bar has one slot for each beat, and the 3/4 bar below has two, one for each half.
  EXPECT_EQ(g.SlotsPerBeat, 1);
  // Across beats 4 to 6.
  form->BeamingPaintBoxMouseDown(g.SlotX(3));
  form->BeamingPaintBoxMouseUp(g.SlotX(5) + 1);
  const std::array<uint8_t, 21> fourToSix{1, 1, 1, 3};
  EXPECT_EQ(form->BeatGroupsEdit(), fourToSix);
  EXPECT_EQ(Bar(0)->BeatGroups, fourToSix);
  EXPECT_EQ(Bar(1)->BeatGroups, fourToSix);
  EXPECT_TRUE(undo->Pushed.empty());
  EXPECT_EQ(Notices.back().Detail, 16);
  // The two selected bars now differ in grouping, which the picture shows with a grey pen.
  Bar(1)->BeatGroups = {6};
  LoadBars(0, 1, "MeterSheet");
  EXPECT_TRUE(form->BeamingPenGrey());

  LoadBars(2, 2, "MeterSheet");
  g = form->BeamingGeometry();
  EXPECT_EQ(g.SlotsPerBeat, 2);
  // A release with no press before it must not count as a drag.
  form->BeamingPaintBoxMouseUp(g.SlotX(3));
  // Slots 2 and 3 are the two halves of beat 2. Pulling that beat out of the group of 3 leaves one
  // beat on either side, so {3} becomes {1, 1, 1}. The press lands one unit left of the slot and
  // still has to hit it.
  form->BeamingPaintBoxMouseDown(g.SlotX(2) - 1);
  form->BeamingPaintBoxMouseUp(g.SlotX(3));
  const std::array<uint8_t, 21> beatTwo{1, 1, 1};
  EXPECT_EQ(Bar(2)->BeatGroups, beatTwo);
}

// ---------------------------------------------------------------------------
// Marker, Special and position offsets

TEST_F(PropertiesPagesTest, RehearsalMarksComeAndGoWithUndo) {
  UseText("part 1 treble Flute\nbar 4/4\nbar\n");
  LoadBars(1, 1, "MarkerSheet");
  EXPECT_FALSE(form->MarkerText->isEnabled());
  const std::vector<uint8_t> before = Image();
  form->MarkerEnable->click();
  ASSERT_NE(Bar(1)->RehearsalMark, nullptr);
  EXPECT_EQ(Bar(1)->RehearsalMark->MarkText, LangText(75));
  EXPECT_EQ(Bar(1)->RehearsalMark->MarkFlags[0], 1);
  EXPECT_EQ(Bar(1)->RehearsalMark->MarkFlags[1], 0);
  EXPECT_TRUE(form->MarkerText->isEnabled());
  EXPECT_EQ(form->MarkerName->text().toStdString(), LangText(75));
  EXPECT_EQ(undo->Pushed.back().Description, LangText(221));
  EXPECT_EQ(Notices.back().Flags, 5);
  EXPECT_EQ(Notices.back().Detail, 48);
  Type(form->MarkerText, "Coda");
  EXPECT_EQ(Bar(1)->RehearsalMark->MarkSubText, "Coda");
  // Without laid-out systems the offsets show empty.
  EXPECT_TRUE(form->MarkerOffsetHoriz->text().isEmpty());
  Shot("marker");
  // One undo takes back the typed text and the second the mark itself, since the two edits pushed
  // separate steps.
  Undo();
  Undo();
  EXPECT_EQ(Image(), before);
  EXPECT_EQ(song->BarByIndex(1)->RehearsalMark, nullptr);
}

TEST_F(PropertiesPagesTest, TheLastDisplayBarFlag) {
  UseText("part 1 treble Flute\nbar 4/4\nbar\n");
  LoadBars(1, 1, "SpecialSheet");
  form->IsLastDisplayBarBox->click();
  EXPECT_EQ(Bar(1)->IsLastDisplayBar, 1);
  EXPECT_EQ(Notices.back().Detail, 256);
  Shot("special");
  Undo();
  EXPECT_EQ(song->BarByIndex(1)->IsLastDisplayBar, 0);
}

TEST_F(PropertiesPagesTest, PositionOffsetsAreClampedAndReset) {
  UseText("part 1 treble Flute\nbar 3/4\n");
  LoadBars(0, 0, "PosOffsSheet");
  // A label column and two columns for each of the three beats: 1 + 2 * 3 = 7. The beat's number
  // stands above its first half, so column 3 reads "2" and column 4 is empty.
  ASSERT_EQ(form->PosOffsGrid->columnCount(), 7);
  EXPECT_EQ(form->PosOffsGrid->item(0, 3)->text().toStdString(), "2");
  EXPECT_EQ(form->PosOffsGrid->item(0, 4)->text().toStdString(), "");
  EXPECT_EQ(form->PosOffsGrid->item(1, 0)->text().toStdString(), LangText(227));
  EXPECT_EQ(form->PosOffsGrid->item(2, 0)->text().toStdString(), LangText(228));
  struct {
    int row, column;
    const char* text;
    // The column gives beat and half by column = 1 + 2 * beat + half: column 4 is beat 1, half 1,
    // counted from zero. Values are held to -127 to 127, so 300 is stored as 127.
    int beat, half, stored;
  } cases[] = {{1, 1, "300", 0, 0, 127}, {2, 4, "-300", 1, 1, -127}, {1, 6, "12", 2, 1, 12}, {1, 1, "x", 0, 0, 127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    form->PosOffsGrid->item(c.row, c.column)->setText(c.text);
    const auto& values = c.row == 1 ? Bar(0)->BeatExpandOffsets : Bar(0)->BeatDisplayOffsets;
    EXPECT_EQ(values[c.beat][c.half], c.stored);
  }
  // Three steps for four cells: the text "x" is not a number and pushes nothing, but the two
  // clamped values do.
  EXPECT_EQ(undo->Pushed.size(), 3u);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(229));
  Shot("posoffsets");
  form->PosOffsReset->click();
  EXPECT_EQ(Bar(0)->BeatExpandOffsets[0][0], 0);
  EXPECT_EQ(Bar(0)->BeatDisplayOffsets[1][1], 0);
  EXPECT_EQ(form->PosOffsGrid->item(1, 1)->text().toStdString(), "0");
}

// ---------------------------------------------------------------------------
// The bar select box

TEST_F(PropertiesPagesTest, TheBarSelectBoxExtendsTheSongWhenAskedTo) {
  TFakePrompts prompts;
  std::string text = "part 1 treble Flute\nbar 4/4\n";
  for (int b = 1; b < 12; ++b) text += "bar\n";
  struct {
    // Bars are counted from one here. Asking for bar 20 in a song of 12 bars brings a question: a
    // no cuts the range to 12, a yes adds eight bars. A range that ends before it starts, 5 to 3,
    // selects nothing and asks nothing.
    int from, to;
    bool answer;
    int bars, selected, shownTo;
  } cases[] = {
      {1, 20, false, 12, 12, 12},
      {1, 20, true, 20, 20, 20},
      {5, 3, false, 12, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to * 10 + c.answer);
    // A new song for each case, since the accepted one leaves 20 bars behind.
    UseText(text);
    LoadBars(0, 0, "MeterSheet");
    prompts.Questions.clear();
    prompts.Answers = {c.answer};
    form->BarSelectFrom->setValue(c.from);
    form->BarSelectTo->setValue(c.to);
    form->BarSelectRange(1);
    EXPECT_EQ(song->BarIndex(song->Tail) + 1, c.bars);
    EXPECT_EQ(song->Selection->Count(), c.selected);
    EXPECT_EQ(form->BarSelectTo->value(), c.shownTo);
    if (c.to > 12) {
      ASSERT_EQ(prompts.Questions.size(), 1u);
      EXPECT_EQ(prompts.Questions[0].Caption, "Quorvelle");
      EXPECT_EQ(prompts.Questions[0].Text, FormatLangText(LangText(73) + LangText(74), {12, 20}));
    }
  }
  // "to end" and "to next change" (a meter change at bar 8).
  UseText("part 1 treble Flute\nbar 4/4\nbar\nbar\nbar\nbar\nbar\nbar\nbar 3/4\nbar\n");
  LoadBars(1, 1, "MeterSheet");
  form->findChild<QPushButton*>("BarSelectToChange")->click();
  // The selection starts at bar 2, as Bar(1) was loaded, and stops before the meter change at bar
  // 8: 2 to 7 makes six bars.
  EXPECT_EQ(form->BarSelectTo->value(), 7);
  EXPECT_EQ(song->Selection->Count(), 6);
  form->findChild<QPushButton*>("BarSelectToEnd")->click();
  EXPECT_EQ(form->BarSelectTo->value(), 9);
  EXPECT_EQ(song->Selection->Item(0).Bar, Bar(1));
}

TEST_F(PropertiesPagesTest, ExtendingStopsAtTheSongsBarLimit) {
  TFakePrompts prompts;
  UseText("part 1 treble Flute\nbar 4/4\n");
  LoadBars(0, 0, "MeterSheet");
  prompts.Answers = {true};
  // Far above the limit, so that the yes to the question would add millions of bars. Song, edit
  // field and selection all have to stop at kMaxSongBars.
  form->BarSelectTo->setValue(10000000);
  form->BarSelectRange(1);
  EXPECT_EQ(song->BarIndex(song->Tail) + 1, kMaxSongBars);
  EXPECT_EQ(form->BarSelectTo->value(), kMaxSongBars);
  EXPECT_EQ(song->Selection->Count(), kMaxSongBars);
}

// ---------------------------------------------------------------------------
// Layout sheets

TEST_F(PropertiesPagesTest, MarginsKeepTwoInchesInTheDisplayUnit) {
  TFakeShell shell;
  shell.Centimetres = true;
  UseText("part 1 treble Flute\nbar 4/4\n");
  song->Attributes->ScorePageFormat.RightEdge = 8;
  song->Attributes->ScorePageFormat.FirstIndent = 1;
  song->Attributes->ScorePageFormat.LeftEdge = 1;
  LoadKind(15, TPropPages::Layout, "PositionsSheet");
  // Page sizes are stored in inches and shown in the chosen unit: 8 * 2.54 = 20.32 cm.
  EXPECT_EQ(form->MarginEdits[2]->text().toStdString(), "20.32");
  const std::vector<uint8_t> before = Image();
  form->MarginEdits[0]->setText("15");
  // 15 cm is 5.91 inches, just within the right edge of 8 less the two inches. 16 cm would be 6.30
  // and is refused, so the stored value stays.
  EXPECT_NEAR(song->Attributes->ScorePageFormat.FirstIndent, 15 / 2.54, 1e-9);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(212));
  EXPECT_EQ(undo->Pushed.back().Flags, uint32_t(kPieceAttributes));
  form->MarginEdits[0]->setText("16");
  EXPECT_NEAR(song->Attributes->ScorePageFormat.FirstIndent, 15 / 2.54, 1e-9);
  EXPECT_EQ(Notices.back().Detail, 16);  // told also when not stored
  // Leaving the field writes the stored value back over the refused one.
  emit form->MarginEdits[0]->editingFinished();
  EXPECT_EQ(form->MarginEdits[0]->text().toStdString(), "15");
  // The right margin stays two inches right of both indents.
  form->MarginEdits[2]->setText("17");  // 6.69 inches < 5.9 + 2
  EXPECT_EQ(song->Attributes->ScorePageFormat.RightEdge, 8);
  Shot("positions");
  // Three undos for three typed margins: the refused 16 and 17 pushed a step as well, although
  // they changed nothing.
  Undo();
  Undo();
  Undo();
  EXPECT_EQ(Image(), before);

  // Print sizes below 0.2 are ignored; the controller recomputes the zoom.
  LoadKind(15, TPropPages::Layout, "PositionsSheet");
  const double scale = song->Attributes->PartPageFormat.Scale;
  form->PartPrintSize->setText("0.1");
  EXPECT_DOUBLE_EQ(song->Attributes->PartPageFormat.Scale, scale);
  Changes.clear();
  form->PartPrintSize->setText("0.5");
  EXPECT_DOUBLE_EQ(song->Attributes->PartPageFormat.Scale, 0.5);
  ASSERT_EQ(Changes.size(), 1u);
  EXPECT_EQ(Changes.back().Code, 7);
  EXPECT_EQ(Changes.back().Value, 1);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(213));
}

TEST_F(PropertiesPagesTest, TitlesBarNumbersAndBeaming) {
  UseText("part 1 treble Flute\nbar 4/4\n");
  LoadKind(15, TPropPages::Layout, "TitlesSheet");
  Type(form->TitleEdits[0], "Suite");
  EXPECT_EQ(song->Attributes->MainTitle, "Suite");
  EXPECT_EQ(undo->Pushed.back().Description, LangText(211));
  form->CopyrightChar->click();
  // The button puts the sign into the edit field alone. The song takes it over with the next typed
  // change, where the bytes C2 A9 are the sign in UTF-8.
  EXPECT_EQ(song->Attributes->RightsLine, "");
  Type(form->TitleEdits[5], form->TitleEdits[5]->text() + " 2026");
  EXPECT_EQ(song->Attributes->RightsLine, "\xC2\xA9 2026");
  Shot("titles");

  LoadKind(15, TPropPages::Layout, "BarDisplaySheet");
  const size_t steps = undo->Pushed.size();
  form->BarNumGroup->button(2)->click();
  form->BarNumRectangle->click();
  EXPECT_EQ(song->Attributes->BarNumberMode, 2);
  EXPECT_EQ(song->Attributes->BarNumberFrame, 1);
  EXPECT_EQ(Notices.back().Detail, 8192);
  EXPECT_EQ(undo->Pushed.size(), steps);
  Shot("barnumbers");

  LoadKind(15, TPropPages::Layout, "BeamingSheet");
  form->BeamEdits[1]->setText("45");
  // The angle is entered in degrees but stored on another scale, 45 as 0.5. The reload below
  // checks that 0.5 is turned back into 45.
  EXPECT_DOUBLE_EQ(song->Attributes->MaxBeamAngle, 0.5);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(215));
  LoadKind(15, TPropPages::Layout, "BeamingSheet");
  EXPECT_EQ(form->BeamEdits[1]->value(), 45);
  Shot("beaming");
}

// Stands in for the font dialog without opening a window: it keeps the face it was offered, sets
// the height to 40, reports that through apply as a live change and then answers as if accepted.
class TScriptedFont : public IFontPrompt {
 public:
  bool Execute(QWidget*, TLogFontA& font, const std::function<void(const TLogFontA&)>& apply) override {
    Seen = font.Face();
    font.Height = 40;
    if (apply) apply(font);
    return true;
  }
  std::string Seen;
};

TEST_F(PropertiesPagesTest, FontsListTheApplicationFontsAndApplyAnEdit) {
  UseText("part 1 treble Flute\nbar 4/4\n");
  TScriptedFont prompt;
  SetFontPrompt(&prompt);
  LoadKind(15, TPropPages::Layout, "FontsSheet");
  const int32_t n = song->Fonts->PredefinedCount;
  // Entry 0 of the font table is left out of the list, so row r shows FontTable[r + 1]; row 1
  // below edits entry 2.
  ASSERT_EQ(form->AppFontsList->count(), n - 1);
  EXPECT_EQ(form->AppFontsList->item(0)->text().toStdString(), song->Fonts->FontTable[1].KindNameText());
  EXPECT_FALSE(form->AppFontsChange->isEnabled());
  form->AppFontsList->setCurrentRow(1);
  // Selecting a row from code is not a mouse click, so the click handler that enables the button
  // is called directly.
  form->AppFontsListClick();
  EXPECT_TRUE(form->AppFontsChange->isEnabled());
  Shot("fonts");
  form->AppFontsChange->click();
  EXPECT_EQ(prompt.Seen, song->Fonts->FontTable[2].LogFont.Face());
  EXPECT_EQ(song->Fonts->FontTable[2].LogFont.Height, 40);
  EXPECT_EQ(undo->Pushed.back().Description, LangText(214));
  EXPECT_EQ(undo->Pushed.back().Flags, uint32_t(kPieceFonts));
  // The prompt is a local variable; the global pointer to it has to be cleared before it goes out
  // of scope.
  SetFontPrompt(nullptr);
}

TEST_F(PropertiesPagesTest, TheNationalSettingsRenameKeysAndChangeTheUnit) {
  TFakeShell shell;
  UseText("part 1 treble Flute\nbar 4/4\n");
  std::vector<int32_t> units;
  // Passes the chosen unit on to the shell, as the application would. The positions sheet can then
  // show the 2 inches of the right edge as 5.08 cm.
  form->SetDistanceUnit = [&](int32_t unit) {
    units.push_back(unit);
    shell.Centimetres = unit == 1;
  };
  song->Attributes->ScorePageFormat.RightEdge = 2;
  LoadKind(15, TPropPages::Layout, "NationalSheet");
  form->SeventhStep->button(1)->click();
  EXPECT_EQ(SeventhStepFormat, 1);
  EXPECT_EQ(form->KeyListView->item(11)->text().toStdString(), "H/G#m");
  form->distanceunits->button(1)->click();
  EXPECT_EQ(units.back(), 1);
  EXPECT_EQ(Notices.back().Flags, 1);
  EXPECT_EQ(Notices.back().Detail, 128);
  EXPECT_TRUE(undo->Pushed.empty());
  Shot("national");
  LoadKind(15, TPropPages::Layout, "PositionsSheet");
  EXPECT_EQ(form->MarginEdits[2]->text().toStdString(), "5.08");
}

// ---------------------------------------------------------------------------
// Score sheets

TEST_F(PropertiesPagesTest, SuppressedRangesAreReadFromTheTypedText) {
  UseText("part 1 treble Flute\npart 2 bass Cello\nbar 4/4\n");
  LoadKind(17, TPropPages::Score, "ScoreSheet1");
  ASSERT_EQ(form->ScoreGrid->rowCount(), 2);
  EXPECT_EQ(form->ScoreGrid->item(1, 1)->text().toStdString(), "Cello");
  form->ScoreGrid->setCurrentCell(1, 1);
  // The names in column 1 are not for typing, so the cursor is moved on to column 2, where the
  // ranges are.
  EXPECT_EQ(form->ScoreGrid->currentColumn(), 2);
  // Two of the four ranges are dropped: "9-x" is not a number and "12-10" runs backwards. The good
  // ones around them are kept, and Return is what applies the text.
  form->ScoreGrid->item(1, 2)->setText("3-5,9-x,12-10,14-20");
  form->ScoreGridKeyDown(Qt::Key_Return);
  EXPECT_EQ(song->Systems->SuppressedRangesText(0, 1), "3-5,14-20");
  EXPECT_EQ(song->Systems->SuppressedRangesText(0, 0), "");
  EXPECT_EQ(undo->Pushed.back().Description, LangText(224));
  EXPECT_EQ(undo->Pushed.back().Flags, uint32_t(kPieceScores));
  EXPECT_EQ(Notices.back().Detail, 8208);
  // A moved row moves the entry.
  form->ScoreGridRowMoved(1, 0);
  EXPECT_EQ(song->Systems->PartAt(0, 0), Part(2)->Key);
  EXPECT_EQ(form->ScoreGrid->item(0, 1)->text().toStdString(), "Cello");
  EXPECT_EQ(undo->Pushed.back().Description, LangText(225));
  // Takes back the move alone; the typed ranges belong to the step before it.
  Undo();
  EXPECT_EQ(song->Systems->PartAt(0, 0), song->Parts->PartAt(0)->Key);
}

TEST_F(PropertiesPagesTest, ScoreDefinitionsAreCopiedAndTheLastOneKept) {
  UseText("part 1 treble A\npart 2 treble B\npart 3 bass C\npart 4 bass D\nbar 4/4\n");
  // Gives the first definition a connection that is set, so that the comparison of the copy below
  // has more than defaults to check.
  song->Systems->SetConnection(0, 1, 2, 1);
  LoadKind(17, TPropPages::Score, "ScoreSheet1");
  QTabWidget* pc = form->PageControl(TPropPages::Score);
  // The only definition is not deleted, and its only... part is not hidden.
  form->ScoregridRightClickproc(TMusPropForm::smDeleteDefinition);
  EXPECT_EQ(song->Systems->DefinitionCount(), 1);
  EXPECT_EQ(pc->count(), 1);
  form->ScoregridRightClickproc(TMusPropForm::smNewDefinition);
  ASSERT_EQ(song->Systems->DefinitionCount(), 2);
  ASSERT_EQ(pc->count(), 2);
  EXPECT_EQ(pc->tabText(1).toStdString(), LangText(78) + "2");
  EXPECT_EQ(pc->currentIndex(), 1);
  EXPECT_EQ(song->Systems->Current, 1);
  EXPECT_EQ(song->Systems->PartCount(1), 4);
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(song->Systems->PartAt(1, e), song->Systems->PartAt(0, e));
    for (int n = 0; n < kConnectionCount; ++n)
      EXPECT_EQ(song->Systems->GetConnection(1, e, n), song->Systems->GetConnection(0, e, n));
  }
  ASSERT_FALSE(Changes.empty());
  EXPECT_EQ(Changes.back().Code, 11);
  // Hiding down to one part; the last one stays.
  for (int i = 0; i < 4; ++i) {
    // Row 0 every time, because the rows below move up when one is hidden. The fourth pass meets
    // the last part and must leave it.
    form->ScoreGrid->setCurrentCell(0, 2);
    form->ScoregridRightClickproc(TMusPropForm::smHide);
  }
  EXPECT_EQ(song->Systems->PartCount(1), 1);
  EXPECT_EQ(form->ScoreGrid->rowCount(), 1);
  // The menu offers the hidden parts.
  form->ScoregridRightclickMenuPopup();
  QMenu* existing = form->ScoreGridMenu()->findChild<QMenu*>("ScorePartAddExistingMenu");
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->actions().size(), 3);
  existing->actions().front()->trigger();
  EXPECT_EQ(song->Systems->PartCount(1), 2);
  EXPECT_TRUE(undo->Pushed.empty());
  form->ScoregridRightClickproc(TMusPropForm::smDeleteDefinition);
  EXPECT_EQ(song->Systems->DefinitionCount(), 1);
  EXPECT_EQ(pc->count(), 1);
  // Back on the first definition with its four parts: hiding in the copy did not touch the
  // definition it came from.
  EXPECT_EQ(form->ScoreGrid->rowCount(), 4);
}

TEST_F(PropertiesPagesTest, SilentRunsBeforeANoteAreSuppressed) {
  std::string text = "part 1 treble Flute\npart 2 bass Cello\n";
  for (int b = 0; b < 12; ++b) {
    text += b == 0 ? "bar 4/4\n" : "bar\n";
    // Counting from zero, Flute is silent in bars 4 to 7 and from 10 on, Cello in 1 to 10 and from
    // 12 on. Ranges are written from one, which gives "5-8" and "2-11". The silence at the end has
    // no note after it and is left out.
    if (b < 4 || b == 8 || b == 9) text += "1: C5/1\n";
    if (b == 0 || b == 11) text += "2: C3/1\n";
  }
  text += "bar\nbar\n";
  UseText(text);
  LoadKind(17, TPropPages::Score, "ScoreSheet1");
  form->ScoregridRightClickproc(TMusPropForm::smSuppressSilent);
  EXPECT_EQ(song->Systems->SuppressedRangesText(0, 0), "5-8");
  EXPECT_EQ(song->Systems->SuppressedRangesText(0, 1), "2-11");
  EXPECT_EQ(form->ScoreGrid->item(0, 2)->text().toStdString(), "5-8");
  EXPECT_TRUE(undo->Pushed.empty());
  form->ScoreGrid->setCurrentCell(0, 2);
  form->ScoregridRightclickMenuPopup();
  form->ScoreGridMenu()->popup(form->mapToGlobal(QPoint(40, 60)));
  // Lets the menu handle its pending show and paint events before the picture is taken.
  QCoreApplication::processEvents();
  SaveScreenshot(form->ScoreGridMenu()->grab().toImage(), "properties-score-menu");
  Shot("score");
  form->ScoreGridMenu()->hide();
}

TEST_F(PropertiesPagesTest, ThePartSheetsScreenshot) {
  UseText("part 1 treble Flute\npart 2 treble Oboe\nbar 4/4\n");
  Part(2)->Line = 0;
  mixer.Known = {0};
  LoadPart(1, 0, 0, "PartSheet");
  Shot("part");
}

}  // namespace
}  // namespace quor::test
