// Edits that depend on the laid-out page: symbols dropped on the page land
// in the bar and beat under the drop (inside one system) or move by ticks,
// dragged notes take the pitch under the mouse, the page's own rests and
// display notes lose their selection, and the edits that change what the
// single-part view merges drop its bar map.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "ScoreBuilder.h"
#include "base/LangTable.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "platform/EQuor.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassageLimits.h"
#include "song/SongFixture.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

// Song positions are in ticks: a 4/4 bar is 4 * 768 = 3072, so a shift of kBar keeps the beat and
// changes only the bar.
constexpr int32_t kBar = 3072;
constexpr int32_t kQuarter = 768;
constexpr uint8_t kPartSymbol = 5;
constexpr uint8_t kBarSymbol = 12;

// Rows and parts map one to one here, so the rectangles in these tests can give part keys where
// the edits expect rows.
const TPartToRowFn kRowOfPart = [](int32_t part) { return part; };
const TRowToPartFn kPartOfRow = [](int32_t row) { return row; };

// A score of 4/4 bars, four bars to a system, parts A (treble) and B.
struct TDragPage {
  std::unique_ptr<Museq_C2> Song;
  int32_t A = 0, B = 0;

  barheadtyp* Bar(int32_t i) const { return Song->BarByIndex(i); }
  TSinglePartData& Part(int32_t key) const { return *Song->Parts->FindPart(key); }
  void Layout(int32_t bar = 0) { Song->LayoutPage(bar, 0, 0); }
  // The x of a beat of a bar on the page, relative to its system.
  int32_t X(int32_t bar, double beat) const {
    TGroupStaff* system = nullptr;
    // EXPECT, not ASSERT, because the function returns a value. A bar that is not on the laid-out
    // page records a failure and gives 0, so the null format is not read.
    TBarFormatRec* format = nullptr;
    EXPECT_TRUE(Song->FindBarFormat(bar, system, format)) << bar;
    return format ? BarBeatToXRounded(*format, Bar(bar), beat) : 0;
  }
  // The song takes the node over, and the returned pointer is only a handle. The tests use it to
  // follow the same node from bar to bar, because a move relinks the node and makes no copy.
  TSymbolNode* Put(int32_t bar, int32_t part, uint8_t kind, double beat) {
    auto node = NewSymbolNode(false);
    node->Kind = kind;
    node->BeatPos = beat;
    node->Y = -20;
    // Moves take only marked symbols, so a test that wants a symbol left behind must clear this
    // mark again.
    SetSymbolMarked(*node, true);
    TSymbolNode* raw = node.get();
    // The qualified call goes past the insertion of Museq_C2, which drops the bar map in the
    // single-part view. Setting up a symbol therefore leaves the laid-out page as it was.
    Song->Museq_B::InsertSymbolNode(Bar(bar), part, std::move(node));
    return raw;
  }
  // The start counts quarters and each note is one quarter long, so start 2 sounds on beat 3. The
  // step is the staff letter from C = 0, so pitch 64 with step 2 is an E.
  TNoteRec* Note(int32_t bar, int32_t part, uint8_t start, uint8_t pitch, uint8_t step, bool marked = true) {
    TNoteRec* n = test::AddNote(Bar(bar), part, start, 1, 4, pitch);
    n->Spelling = step;
    n->NoteValue = 4;
    SetNoteMarked(*n, marked);
    return n;
  }
  // The bar and part (-1: bar-level) whose list holds the symbol.
  std::pair<int32_t, int32_t> Where(const TSymbolNode* s) const {
    // Walks every bar, with the bar-level list before the part lists. A symbol found at bar level
    // gives {bar, -1}, and one in no list gives {-1, -1}, so the first number tells the two apart.
    int32_t i = 0;
    for (barheadtyp* b = Song->Head; b; b = b->Next, ++i) {
      for (TSymbolNode* n : ListOf(b->BarSymbols))
        if (n == s) return {i, -1};
      // NextUsedPart advances the part it is given, so the walk must start from -1 to include part
      // 0.
      for (int32_t part = -1; NextUsedPart(b, part);)
        for (TSymbolNode* n : ListOf(PartFirstSymbol(b, part)))
          if (n == s) return {i, part};
    }
    return {-1, -1};
  }
};

TDragPage MakePage(int32_t bars = 16) {
  SetDefaultPageGeometry();
  TDragPage p;
  p.Song = test::MakeSong<Museq_C2>(bars);
  *p.Song->Fonts = test::DefaultFontTable();
  TSinglePartData* a = p.Song->Parts->AddNewPart(kPartMidi, 0, "A");
  TSinglePartData* b = p.Song->Parts->AddNewPart(kPartMidi, 1, "B");
  b->StaffOffset = 62;
  p.A = a->Key;
  p.B = b->Key;
  p.Song->Systems->PlacePart(0, p.A, 0);
  p.Song->Systems->PlacePart(0, p.B, 1);
  test::SetScorePageFormat(*p.Song);
  p.Song->SetViewMode(true, 0, false);
  // The page has to be laid out before it is returned, since X reads the bar formats that only a
  // layout makes.
  p.Layout();
  return p;
}

// A one-part song in single-part view: notes in bars 0, 1 and 7 only, so
// that bars 2-6 show as one multi-bar rest (displayed bar 2 of system 0).
TDragPage MakePartView() {
  SetDefaultPageGeometry();
  TDragPage p;
  p.Song = test::MakeSong<Museq_C2>(12);
  *p.Song->Fonts = test::DefaultFontTable();
  TSinglePartData* a = p.Song->Parts->AddNewPart(kPartMidi, 0, "A");
  // Both keys name the single part, so helpers and cases that use either one work on this page
  // too.
  p.A = p.B = a->Key;
  p.Song->Systems->PlacePart(0, p.A, 0);
  a->StaffBreaks = TBarNumStaffbreaks({0, 4});
  // These notes stay unmarked, so a later move in the part view does not take them along.
  for (int32_t bar : {0, 1, 7}) p.Note(bar, p.A, 0, 64, 2, false);
  test::SetScorePageFormat(*p.Song);
  p.Song->SetViewMode(false, p.A, false);
  p.Layout();
  return p;
}

class LayoutEdits : public test::LayoutTest {
 protected:
  // This hides the set-up of the base class, so that one has to be called here or fonts and
  // symbols would be missing. The language table is needed by the test that compares an
  // exception's text with LangText.
  static void SetUpTestSuite() {
    test::LayoutTest::SetUpTestSuite();
    LanguageTable().LoadFromFile(QUOR_SOURCE_DIR "/data/common/Quorvelle/Quorvelle6/lang/current.txt");
  }
};

TEST_F(LayoutEdits, SymbolsLandUnderTheDropInsideASystemElseByTicks) {
  struct TCase {
    const char* Name;
    bool BarLevel;
    uint8_t Kind;
    int32_t Bar;
    double Beat;
    bool ToB;  // a part symbol dragged onto part B
    int32_t First, Last;
    // The drop decides only with Vertical set, Force clear and First to Last inside one system.
    // Otherwise Shift decides.
    bool Vertical, Force;
    int32_t Shift;
    int32_t DropBar;  // -1: dropped far right of the system's end
    double DropBeat;
    int32_t WantBar;
    double WantBeat;  // 0: somewhere after the last beat of the bar
  };
  // With four bars to a system, bars 3 and 4 lie in different systems, so that region moves by
  // ticks: bar 3 beat 2 plus kBar is bar 4 beat 2, whatever the drop says. In the first case the
  // ticks would give bar 2 beat 2, so the wanted beat 3 can only come from the drop.
  const TCase cases[] = {
      {"bar-level symbol by the drop", true, kBarSymbol, 1, 2, false, 1, 1, true, false, kBar, 2, 3, 2, 3},
      {"part symbol into another part by the drop", false, kPartSymbol, 1, 1, true, 1, 1, true, false, kBar, 3, 2, 3,
       2},
      {"the drop decides, not the shift", false, kPartSymbol, 2, 3, false, 1, 2, true, false, -kBar, 0, 2, 0, 2},
      {"region over two systems by ticks", false, kPartSymbol, 3, 2, false, 3, 4, true, false, kBar, 0, 1, 4, 2},
      {"forced by ticks", true, kBarSymbol, 1, 2, false, 1, 1, true, true, kQuarter, 3, 1, 1, 3},
      {"arrange window: ticks, no vertical move", false, kPartSymbol, 1, 1, true, 1, 1, false, true, kBar, 0, 1, 2,
       1},
      {"past the system's end: the end of its last bar", false, kPartSymbol, 1, 1, false, 1, 1, true, false, kBar, -1,
       0, 3, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own page, because a move changes the song.
    TDragPage p = MakePage();
    const int32_t target = c.ToB ? p.B : p.A;
    TSymbolNode* s = p.Put(c.Bar, c.BarLevel ? -1 : p.A, c.Kind, c.Beat);
    const TPoint ref{100, 40};
    // The symbol moves by the distance from the reference point to the mouse, so dx is the gap
    // between the two beats on the page. X counts from the start of a system, so the gap is right
    // only when both bars are in the same system, as they are in every case here.
    const int32_t dx = c.DropBar < 0 ? 5000 : p.X(c.DropBar, c.DropBeat) - p.X(c.Bar, c.Beat);
    const TPoint mouse{ref.X + dx, ref.Y + 7};
    uint8_t clef = 0;
    const int32_t from = c.BarLevel ? -1 : p.A, to = c.BarLevel ? -1 : target;
    p.Song->MoveSymbols(c.Vertical, 1, ref, from, c.Force, c.First, c.Last, p.Bar(c.First), c.First, mouse, c.Shift,
                        from, to, c.BarLevel, clef);
    EXPECT_EQ(p.Where(s), (std::pair{c.WantBar, c.BarLevel ? -1 : target}));
    // Beats count from 1, so in a 4/4 bar a place after the last beat and before the next bar lies
    // between 4 and 5. The exact value depends on the spacing, hence the range.
    if (c.WantBeat > 0)
      EXPECT_DOUBLE_EQ(s->BeatPos, c.WantBeat);
    else
      EXPECT_TRUE(s->BeatPos > 4 && s->BeatPos < 5) << s->BeatPos;
    int32_t dy = c.Vertical ? 7 : 0;
    // Y counts from the staff of the symbol's own part. To stay at the same height on the page, a
    // symbol that changes part must make up the difference between the two staves. The ASSERT
    // makes sure this difference is not zero, or the check would prove nothing.
    if (c.ToB && c.Vertical) {
      ASSERT_NE(p.Part(p.A).StaffY(1), p.Part(p.B).StaffY(1));
      dy += p.Part(p.A).StaffY(1) - p.Part(p.B).StaffY(1);
    }
    EXPECT_EQ(s->Y, -20 + dy);
    // A finished move turns the mark into a selection, so a second move would not pick the symbol
    // up again.
    EXPECT_FALSE(SymbolMarked(*s));
    EXPECT_TRUE(SymbolSelected(*s));
    EXPECT_EQ(clef, 0);
  }
}

TEST_F(LayoutEdits, ClefsAreReportedAndAutomaticSlursTakeTheStaff) {
  TDragPage p = MakePage();
  // Builds the 8 bytes of symbol data these kinds read: a code in byte 0 and the staff as a 32-bit
  // number from byte 4. It is copied with memcpy because the block is only bytes.
  auto withData = [&](TSymbolNode* s, uint8_t code, int32_t staff) {
    s->Data = std::make_unique<TMemChunk>();
    s->Data->Init(8);
    s->Data->Data()[0] = code;
    std::memcpy(s->Data->Data() + 4, &staff, 4);
  };
  TSymbolNode* clef = p.Put(1, p.A, 40, 3);
  withData(clef, 4, 1);
  TSymbolNode* slur = p.Put(1, p.A, 44, 2);
  withData(slur, 0, 1);
  // Lies at the same beat as the slur but without a mark, which shows that the region alone does
  // not make a symbol move.
  TSymbolNode* unmarked = p.Put(1, p.A, kPartSymbol, 2);
  SetSymbolMarked(*unmarked, false);
  uint8_t moved = 0;
  // The second argument is the staff under the mouse. The slur was stored with staff 1 and must
  // come out with 2, while the clef is reported through the last argument.
  p.Song->MovePartSymbols(true, 2, {0, 0}, p.A, false, 1, 1, p.Bar(1), 1, {p.X(2, 1) - p.X(1, 1), 0}, kBar, p.A,
                          p.A, moved);
  EXPECT_EQ(moved, 1);
  int32_t staff = 0;
  std::memcpy(&staff, slur->Data->Data() + 4, 4);
  EXPECT_EQ(staff, 2);
  EXPECT_EQ(p.Where(clef).first, 2);
  EXPECT_EQ(p.Where(slur).first, 2);
  EXPECT_EQ(p.Where(unmarked).first, 1);
  EXPECT_FALSE(SymbolSelected(*unmarked));

  // Without the vertical flag the slur's staff stays; no clef, no report.
  TSymbolNode* again = p.Put(2, p.A, 44, 2);
  withData(again, 0, 1);
  // Reset first, or the 1 from the move above would still stand. The clef now lies in bar 2 as
  // well, and still nothing may be reported.
  moved = 0;
  p.Song->MovePartSymbols(false, 2, {0, 0}, p.A, true, 2, 2, p.Bar(2), 2, {0, 0}, kBar, p.A, p.A, moved);
  std::memcpy(&staff, again->Data->Data() + 4, 4);
  EXPECT_EQ(staff, 1);
  EXPECT_EQ(moved, 0);
}

TEST_F(LayoutEdits, BarSymbolsFollowTheDropOnlyFromTheNotationWindow) {
  for (bool notation : {true, false}) {
    SCOPED_TRACE(notation);
    TDragPage p = MakePage();
    TSymbolNode* s = p.Put(1, -1, kBarSymbol, 2);
    // Dropped on beat 3 of bar 2 (notation window); the arrange window's
    // points mean nothing on the page and its shift says a quarter on.
    p.Song->MoveBarSymbols(notation, {0, 0}, 1, 1, p.Bar(1), 1, {p.X(2, 3) - p.X(1, 2), 4}, kQuarter);
    // Both ways end on beat 3, by the drop in bar 2 or by a quarter's shift within bar 1, so the
    // bar tells them apart. The height follows the mouse only in the notation window: -20 + 4 =
    // -16.
    EXPECT_EQ(p.Where(s), (std::pair{notation ? 2 : 1, -1}));
    EXPECT_DOUBLE_EQ(s->BeatPos, 3.0);
    EXPECT_EQ(s->Y, notation ? -16 : -20);
  }
}

TEST_F(LayoutEdits, ADropOnAMultiBarRestLandsInItsFirstOrLastBar) {
  // Both drops hit the same point of the rest, which stands for bars 2 to 6. Only the sign of the
  // shift chooses the bar: coming from bar 1 it is the first, 2, and coming from bar 7 the last,
  // 6.
  for (auto [shift, want] : {std::pair{kBar, 2}, std::pair{-kBar, 6}}) {
    SCOPED_TRACE(shift);
    TDragPage p = MakePartView();
    // Checks the set-up: without the merged rest of five bars the drop would land in an ordinary
    // bar and the test would show nothing.
    ASSERT_EQ(p.Song->PageDescr.System(0)->BarFormats->BarFormat(2).SongBarCount, 5);
    TSymbolNode* s = p.Put(shift > 0 ? 1 : 7, p.A, kPartSymbol, 1);
    const int32_t from = shift > 0 ? 1 : 7;
    uint8_t clef = 0;
    p.Song->MovePartSymbols(true, 1, {0, 0}, p.A, false, from, from, p.Bar(from), from,
                            {p.X(2, 1) - p.X(from, 1), 0}, shift, p.A, p.A, clef);
    EXPECT_EQ(p.Where(s), (std::pair{want, p.A}));
    EXPECT_DOUBLE_EQ(s->BeatPos, 1.0);
  }
}

TEST_F(LayoutEdits, ARegionWithoutASystemFailsBeforeAnythingMoves) {
  TDragPage p = MakePage(200);
  // The layout starting at bar 0 does not reach this far into 200 bars, so the bar has no system
  // and a drop has no x to be measured from.
  ASSERT_EQ(p.Song->SystemIndexOfBar(150), -1);
  TSymbolNode* first = p.Put(150, p.A, kPartSymbol, 1);
  // A second symbol in the next bar would show a move that stopped halfway.
  TSymbolNode* second = p.Put(151, p.A, kPartSymbol, 2);
  uint8_t clef = 0;
  try {
    p.Song->MovePartSymbols(true, 1, {0, 0}, p.A, false, 150, 151, p.Bar(150), 150, {30, 9}, kBar, p.A, p.A, clef);
    ADD_FAILURE() << "no exception";
  } catch (const EQuor& e) {
    EXPECT_EQ(std::string(e.what()), LangText(233));
    // With the language table not loaded, both texts could be empty and still compare equal.
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  for (auto [s, bar, beat] : {std::tuple{first, 150, 1.0}, std::tuple{second, 151, 2.0}}) {
    EXPECT_EQ(p.Where(s), (std::pair{bar, p.A}));
    EXPECT_EQ(s->BeatPos, beat);
    EXPECT_EQ(s->Y, -20);
    EXPECT_TRUE(SymbolMarked(*s));
  }
}

// The copies a note move made in a bar: pitch, spelling and staff of each
// new (unmarked) tone, in list order.
struct TMovedTone {
  int32_t Pitch, Spelling, Staff;
  bool operator==(const TMovedTone&) const = default;
};
// Lets the test library print readable tones when two lists differ.
std::ostream& operator<<(std::ostream& o, const TMovedTone& t) {
  return o << t.Pitch << "/" << t.Spelling << "/" << t.Staff;
}
std::vector<TMovedTone> Copies(const TDragPage& p, int32_t bar, int32_t part) {
  std::vector<TMovedTone> out;
  for (TNoteRec* n : ListOf(PartFirstNote(p.Bar(bar), part))) {
    // Marked notes are the old tones, and a note with TiePrev only continues the one before it.
    // What is left is one entry for each moved tone, even where a tone was split.
    if (NoteMarked(*n) || n->TiePrev) continue;
    EXPECT_TRUE(NoteSelected(*n));
    out.push_back({n->Pitch, n->Spelling, NoteStaff(*n)});
  }
  return out;
}

// Each bar holds its own key, so all of them must be set for the target bar to have it as well.
void SetKey(TDragPage& p, int32_t key) {
  for (barheadtyp* b = p.Song->Head; b; b = b->Next) SetKeyOfPart(*b->Keys, p.A, key);
}

TEST_F(LayoutEdits, NotesTakeThePitchUnderTheMouse) {
  // Treble staff: B4 on the middle line at y 50, 3 units a step.
  struct TCase {
    const char* Name;
    int32_t Mode, Key;
    bool Snap;
    int32_t Y;
    TDragLayoutRecord Origin;
    uint8_t Pitch1, Step1, Pitch2, Step2;
    TMovedTone Want1, Want2;
  };
  // With y 56 the mouse is (56 - 50) / 3 = 2 steps below B4, on G4, pitch 67. From the origin E4,
  // 64, that is 3 semitones and 2 steps up, so 64 becomes 67 on step 4 and 72 becomes 75 on step
  // 2. Mode 1 takes 65 instead, one semitone up: 72 gives 73, which as an E would need three
  // flats, so its spelling is left unset as 255.
  const TCase cases[] = {
      {"mode 1: two below", 1, 0, false, 56, {2, 64}, 64, 2, 72, 0, {65, 4, 1}, {73, 255, 1}},
      {"mode 2: one below", 2, 0, false, 56, {2, 64}, 64, 2, 72, 0, {66, 4, 1}, {74, 2, 1}},
      {"mode 3: natural", 3, 0, false, 56, {2, 64}, 64, 2, 72, 0, {67, 4, 1}, {75, 2, 1}},
      {"mode 4: one above", 4, 0, false, 56, {2, 64}, 64, 2, 72, 0, {68, 4, 1}, {76, 2, 1}},
      {"mode 5: two above", 5, 0, false, 56, {2, 64}, 64, 2, 72, 0, {69, 4, 1}, {77, 2, 1}},
      {"the key's pitch on F: F sharp", 0, 1, false, 59, {2, 64}, 64, 2, 72, 0, {66, 3, 1}, {74, 1, 1}},
      {"staff-aware onto F in one sharp: F sharp", 3, 1, true, 59, {2, 64}, 64, 2, 72, 0, {66, 3, 1}, {74, 1, 1}},
      {"not staff-aware: the alteration stays", 3, 1, false, 59, {2, 64}, 64, 2, 72, 0, {65, 3, 1}, {73, 1, 1}},
      {"beyond a double sharp: respelled", 4, 0, false, 50, {6, 71}, 62, 0, 61, 0, {63, 255, 1}, {62, 0, 1}},
      {"a spelling left unset: the pitch's own step", 3, 0, false, 56, {2, 64}, 64, 255, 60, 255, {67, 4, 1},
       {63, 2, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDragPage p = MakePage();
    SetKey(p, c.Key);
    TNoteRec* one = p.Note(1, p.A, 0, c.Pitch1, c.Step1);
    TNoteRec* two = p.Note(1, p.A, 2, c.Pitch2, c.Step2);
    // Origin and target grid positions are the same, so only the bar and the pitch change, not the
    // rhythm.
    EXPECT_TRUE(p.Song->MovePartNotes(1, c.Origin, p.A, {0, 16}, {0, 16}, 1, 1, p.Bar(1), 1, {p.X(1, 1), c.Y}, kBar,
                                      p.A, p.A, c.Mode, c.Snap, false));
    EXPECT_EQ(Copies(p, 2, p.A), (std::vector<TMovedTone>{c.Want1, c.Want2}));
    // The old tones stay, marked, for the drag to delete.
    EXPECT_TRUE(NoteMarked(*one));
    EXPECT_TRUE(NoteMarked(*two));
  }
}

TEST_F(LayoutEdits, NotesKeepTheirPitchWhenAskedOrWhenRhythmNotes) {
  TDragPage p = MakePage();
  // The note starts on staff 2 while the mouse is on staff 1, so the check below shows that the
  // staff is kept along with the pitch.
  TNoteRec* plain = p.Note(1, p.A, 0, 64, 2);
  SetNoteStaff(*plain, 2);
  ASSERT_TRUE(p.Song->MovePartNotes(1, {2, 64}, p.A, {0, 16}, {0, 16}, 1, 1, p.Bar(1), 1, {p.X(1, 1), 40}, kBar,
                                    p.A, p.A, 3, false, true));
  EXPECT_EQ(Copies(p, 2, p.A), (std::vector<TMovedTone>{{64, 2, 2}}));

  // A rhythm note keeps its pitch, spelling and staff even though the call does not ask for it.
  // The ordinary note beside it goes 3 semitones up in the same move and takes the staff of the
  // mouse.
  TNoteRec* rhythm = p.Note(3, p.A, 0, 64, 2);
  SetNoteRhythmBit(*rhythm, true);
  TNoteRec* other = p.Note(3, p.A, 1, 64, 2);
  ASSERT_TRUE(p.Song->MovePartNotes(1, {2, 64}, p.A, {0, 16}, {0, 16}, 3, 3, p.Bar(3), 3, {p.X(3, 1), 56}, kBar,
                                    p.A, p.A, 3, false, false));
  EXPECT_EQ(Copies(p, 4, p.A), (std::vector<TMovedTone>{{64, 2, 0}, {67, 4, 1}}));
  for (TNoteRec* n : ListOf(PartFirstNote(p.Bar(4), p.A))) EXPECT_EQ(NoteIsRhythmNote(*n), n->Pitch == 64);
  (void)other;
}

TEST_F(LayoutEdits, NotesOnATwoStaffPartAroundTheSplit) {
  struct TCase {
    const char* Name;
    int32_t Staff, Y;
    TDragLayoutRecord Origin;
    uint8_t Pitches[3], Steps[3];
    TMovedTone Want[3];
  };
  // In the first case the mouse is 9 steps below B4, on G3, so the tones drop by 64 - 55 = 9. Only
  // 55 falls within 55 to 57 and gets staff 1. The other two, 58 and 51, keep 0, which leaves the
  // staff unset. The second case goes up by 62 - 50 = 12, and only 62 falls within 58 to 62.
  const TCase cases[] = {
      // Mouse on G3 below the upper staff: what lies from there up to 57 stays above.
      {"upper staff, below the split", 1, 77, {2, 64}, {64, 67, 60}, {2, 4, 0}, {{55, 4, 1}, {58, 6, 0}, {51, 2, 0}}},
      // Mouse on D4 above the lower staff: what lies above 57 up to there stays below.
      {"lower staff, above the split", 2, 77, {1, 50}, {50, 57, 41}, {1, 5, 3}, {{62, 1, 2}, {69, 5, 0}, {53, 3, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDragPage p = MakePage();
    p.Part(p.A).StaffKind = kStaffGrand;
    p.Part(p.A).Height = 160;
    // The page was laid out while the part had one staff. Without a new layout, the move would
    // read positions from before the change.
    p.Song->InvalidateLayout(0);
    p.Layout();
    for (int k = 0; k < 3; ++k) p.Note(1, p.A, static_cast<uint8_t>(k), c.Pitches[k], c.Steps[k]);
    ASSERT_TRUE(p.Song->MovePartNotes(c.Staff, c.Origin, p.A, {0, 16}, {0, 16}, 1, 1, p.Bar(1), 1, {p.X(1, 1), c.Y},
                                      kBar, p.A, p.A, 3, false, false));
    EXPECT_EQ(Copies(p, 2, p.A), (std::vector<TMovedTone>{c.Want[0], c.Want[1], c.Want[2]}));
  }
}

TEST_F(LayoutEdits, NotesStayInTheMidiRange) {
  struct TCase {
    const char* Name;
    int32_t Y, Mode;
    uint8_t Low, High;
    uint8_t WantLow, WantHigh;
  };
  // At y 41 the mouse is on E5, 76, or 12 up, and 120 + 12 is over 127. D5 gives 130 and C5 128.
  // B4 is 7 up and gives exactly 127, so the low note becomes 67. With mode 4 a shift of 0 would
  // need a natural note at pitch 63, and there is none.
  const TCase cases[] = {
      // An octave up does not fit; a step lower each time until the top note is 127.
      {"up to 127 exactly", 41, 3, 60, 120, 67, 127},
      // Mode 4 never gives the origin's pitch: every position sends a note out.
      {"0 and 127 dragged up: in time only", 20, 4, 0, 127, 0, 127},
      {"0 and 127 dragged down: in time only", 110, 4, 0, 127, 0, 127},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDragPage p = MakePage();
    p.Note(1, p.A, 0, c.Low, static_cast<uint8_t>(PitchStep(c.Low)));
    p.Note(1, p.A, 1, c.High, static_cast<uint8_t>(PitchStep(c.High)));
    ASSERT_TRUE(p.Song->MovePartNotes(1, {2, 64}, p.A, {0, 16}, {0, 16}, 1, 1, p.Bar(1), 1, {p.X(1, 1), c.Y}, kBar,
                                      p.A, p.A, c.Mode, false, false));
    const auto moved = Copies(p, 2, p.A);
    // Must stop here when a note was lost, since the next lines read both entries.
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].Pitch, c.WantLow);
    EXPECT_EQ(moved[1].Pitch, c.WantHigh);
  }
}

// The bar's pieces of the part as "start/den len", the copies only.
std::vector<std::string> CopiedPieces(const TDragPage& p, int32_t bar) {
  std::vector<std::string> out;
  // Unlike Copies, this keeps the tied continuations, because how a tone was cut is what the test
  // looks at.
  for (TNoteRec* n : ListOf(PartFirstNote(p.Bar(bar), p.A)))
    if (!NoteMarked(*n))
      out.push_back(std::to_string(n->StartNum) + "/" + std::to_string(n->Den) + " " + std::to_string(n->LenNum));
  return out;
}

TEST_F(LayoutEdits, AlignedCopiesKeepTheirGridOthersTakeTheOriginGrid) {
  // A dotted quarter from the second eighth of bar 1.
  struct TCase {
    const char* Name;
    TGridPosition Origin, Target;
    int32_t Shift, Bar;
    bool ThreeFour;  // bar 1 in 3/4, the reference bar 0 in 4/4
    std::vector<std::string> Want;
  };
  // On the 16 grid the note starts at 2 and is 6 long. A sixteenth later it runs from 3 to 9 and
  // is cut at the quarters 4 and 8 into 1 + 4 + 1. A 3/4 bar has 2304 ticks, so slots of the same
  // 192 ticks make 12 of them, and 16 becomes 12.
  const TCase cases[] = {
      {"a bar on, same place: its own pieces", {1, 16}, {1, 16}, kBar, 2, false, {"1/8 3"}},
      {"a sixteenth on: the origin grid", {1, 16}, {2, 16}, kQuarter / 4, 1, false, {"3/16 1", "4/16 4", "8/16 1"}},
      {"the origin grid rescaled to a 3/4 bar", {1, 16}, {2, 16}, kQuarter / 4, 1, true, {"2/12 2", "4/12 3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDragPage p = MakePage();
    if (c.ThreeFour) {
      p.Bar(1)->Numerator = p.Bar(1)->ShownNumerator = 3;
      // The order matters: the new length must reach the bar timing before the page is laid out,
      // since the positions used below come from that layout.
      p.Song->BarsChanged.Mark();
      p.Song->RecalcTiming();
      p.Song->InvalidateLayout(0);
      p.Layout();
    }
    TNoteRec* n = test::AddNote(p.Bar(1), p.A, 1, 3, 8, 64);
    n->Spelling = 2;
    n->NoteValue = 4;
    SetNoteDotted(*n, true);
    SetNoteMarked(*n, true);
    ASSERT_TRUE(p.Song->MovePartNotes(1, {2, 64}, p.A, c.Origin, c.Target, 1, 1, p.Bar(1), c.ThreeFour ? 0 : 1,
                                      {p.X(1, 1), 62},
                                      c.Shift, p.A, p.A, 3, false, false));
    EXPECT_EQ(CopiedPieces(p, c.Bar), c.Want);
  }
}

TEST_F(LayoutEdits, ClearingTheSelectionReachesThePagesOwnRestsAndNotes) {
  TDragPage p = MakePage();
  TNoteRec* a = test::AddNote(p.Bar(0), p.A, 0, 2, 4, 60);
  TNoteRec* b = test::AddNote(p.Bar(0), p.A, 1, 1, 4, 60);
  SetNoteType(*a, 1);
  SetNoteType(*b, 1);
  // Selected before the layout, so that the display notes made from it are selected too. These
  // belong to the page and not to the part's note list, so a walk over the song's notes would miss
  // them.
  SetNoteSelected(*a, true);
  p.Song->InvalidateLayout(0);
  p.Layout();
  int32_t displayNotes = 0, rests = 0;
  // Counts the page's own notes and rests, either all of them or only the selected ones. Both
  // counters start again at 0 on each call.
  auto count = [&](bool selectedOnly) {
    displayNotes = rests = 0;
    p.Song->PageDescr.ForEachVoiceObject([&](TSuperObject& v) {
      for (TRestGraphic* r = v.Rests; r; r = r->Next) rests += !selectedOnly || (r->RestFlags & 0x10);
      for (const auto& g : v.StemGroups)
        for (const auto& u : g->Units)
          for (const auto& gn : u->Notes)
            if (gn->OwnNote) displayNotes += !selectedOnly || NoteSelected(*gn->OwnNote);
    });
  };
  // A rest the layout made, selected as the page shows a selected rest.
  bool added = false;
  p.Song->PageDescr.ForEachVoiceObject([&](TSuperObject& v) {
    // The walk visits every voice object and cannot be stopped, so this flag keeps it to a single
    // rest.
    if (added) return;
    auto rest = std::make_unique<TRestGraphic>();
    rest->RestFlags = 0x10 | 1;
    v.AddRest(std::move(rest));
    added = true;
  });
  count(true);
  // Something must be selected before the clearing, or the zero counts after it would prove
  // nothing.
  ASSERT_GT(displayNotes, 0);
  ASSERT_EQ(rests, 1);
  p.Song->ClearSelectedFlags();
  count(true);
  EXPECT_EQ(displayNotes, 0);
  EXPECT_EQ(rests, 0);
  EXPECT_FALSE(NoteSelected(*a));
  // Counting without the selection shows that only the flag was cleared and the rest itself is
  // still there.
  count(false);
  EXPECT_EQ(rests, 1);  // the dot stays
}

TEST_F(LayoutEdits, EditsInThePartViewDropItsBarMap) {
  TDragPage p = MakePartView();
  // Held by reference, so every count below shows what the last edit or layout did to the page's
  // map.
  const TBarmapStruct& map = *p.Song->PageDescr.BarMap;
  ASSERT_GT(map.Count(), 1);
  p.Put(3, p.A, kPartSymbol, 1);  // the song layer's insertion: the map stays
  ASSERT_GT(map.Count(), 1);
  auto node = NewSymbolNode(false);
  node->Kind = kPartSymbol;
  node->BeatPos = 1;
  // Bar 4 lies inside the merged rest, so a symbol there changes what may be merged. A dropped map
  // counts 1 entry, not 0, and the next layout fills it again.
  p.Song->InsertSymbolNode(p.Bar(4), p.A, std::move(node));
  EXPECT_EQ(map.Count(), 1);
  p.Layout();
  EXPECT_EQ(map.At(0).FirstBar, 0);
  EXPECT_GT(map.Count(), 1);

  // A rectangle with nothing in it deletes nothing and keeps the map.
  uint32_t kinds = 0;
  p.Song->DeleteMarkedInRect({9, p.A, 9, p.A}, kinds, kRowOfPart, kPartOfRow);
  EXPECT_GT(map.Count(), 1);
  // Bar 7 holds a note, left unmarked by the set-up. Here something is deleted, so the call
  // returns true and the map goes.
  EXPECT_TRUE(p.Song->DeleteMarkedInRect({7, p.A, 7, p.A}, kinds, kRowOfPart, kPartOfRow));
  EXPECT_EQ(map.Count(), 1);

  // In score view neither drops it.
  TDragPage score = MakePage();
  // In score view the count is compared with its earlier value, because no particular number is
  // expected there.
  const int32_t before = score.Song->PageDescr.BarMap->Count();
  auto other = NewSymbolNode(false);
  other->Kind = kPartSymbol;
  other->BeatPos = 1;
  score.Song->InsertSymbolNode(score.Bar(1), score.A, std::move(other));
  score.Note(2, score.A, 0, 64, 2, false);
  EXPECT_TRUE(score.Song->DeleteMarkedInRect({2, score.A, 2, score.A}, kinds, kRowOfPart, kPartOfRow));
  EXPECT_EQ(score.Song->PageDescr.BarMap->Count(), before);
}

TEST_F(LayoutEdits, ADragOnTheLaidOutPage) {
  TDragPage p = MakePage();
  TNoteRec* old = p.Note(1, p.A, 0, 64, 2, false);
  TSymbolNode* partSymbol = p.Put(1, p.A, kPartSymbol, 2);
  TSymbolNode* barSymbol = p.Put(1, -1, kBarSymbol, 1);
  // Put marks what it inserts. Both marks are cleared so that MarkRegion alone decides what the
  // drag takes.
  SetSymbolMarked(*partSymbol, false);
  SetSymbolMarked(*barSymbol, false);
  (void)old;
  TMarkRect rect{1, p.A, 1, p.A};
  TMarkStruc struc;
  uint32_t kinds = 0;
  // The steps depend on each other: MarkRegion fills struc, CopyMarkedBars makes the chain and
  // limits from it, and DragMarked needs all three.
  ASSERT_TRUE(p.Song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds));
  TBarChainPtr chain;
  std::unique_ptr<TPassagLimes> limits;
  p.Song->CopyMarkedBars(chain, limits, struc, true, true);
  // Dropped one bar on and two steps up (E4 to G4); the bar-level symbol
  // lands under the drop, two beats on in bar 3.
  const TPoint ref{p.X(1, 1), 62};
  const TPoint mouse{p.X(3, 3) - p.X(1, 1) + ref.X, 56};
  // At y 62 the reference is 4 steps below B4, on E4, and the mouse at 56 is on G4, so the note
  // goes from 64 on step 2 to 67 on step 4. Its bar comes from the shift of kBar, not from the
  // mouse, which is over bar 3.
  ASSERT_TRUE(p.Song->DragMarked(struc, nullptr, chain, limits, kBar, 0, true, false, false, p.Bar(1), 1, true,
                                 TDragLayoutRecord{2, 64}, p.A, TGridPosition{0, 16}, TGridPosition{0, 16}, ref, mouse,
                                 3, false, true, 0));
  EXPECT_EQ(PartFirstNote(p.Bar(1), p.A), nullptr);
  // Looked up afresh in bar 2, because the drag puts a copy there and takes the old note out of
  // bar 1.
  TNoteRec* moved = PartFirstNote(p.Bar(2), p.A);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->Pitch, 67);
  EXPECT_EQ(moved->Spelling, 4);
  EXPECT_EQ(moved->StartNum, 0);
  EXPECT_FALSE(NoteMarked(*moved));
  // Part symbols follow the notes by ticks; the bar-level one the drop.
  ASSERT_NE(PartFirstSymbol(p.Bar(2), p.A), nullptr);
  EXPECT_DOUBLE_EQ(PartFirstSymbol(p.Bar(2), p.A)->BeatPos, 2.0);
  EXPECT_EQ(PartFirstSymbol(p.Bar(1), p.A), nullptr);
  ASSERT_NE(p.Bar(3)->BarSymbols, nullptr);
  EXPECT_DOUBLE_EQ(p.Bar(3)->BarSymbols->BeatPos, 3.0);
  EXPECT_EQ(p.Bar(1)->BarSymbols, nullptr);
  // The page laid out again shows the note in its new bar.
  p.Song->InvalidateLayout(0);
  p.Layout();
  TGroupStaff* system = nullptr;
  TPartStaff* staff = nullptr;
  TGraphNote* graphic = nullptr;
  ASSERT_TRUE(p.Song->PageDescr.FindNoteGraphic(moved, system, staff, graphic));
  EXPECT_EQ(graphic->NoteBar, p.Bar(2));
}

}  // namespace
}  // namespace quor
