// One voice and minimize rests: the written notes change, the sound stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "files/SaveAndLoad.h"
#include "files/SongFileFixture.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "files/Sequence_D.h"
#include "files/UndoStuff.h"
#include "song/NoteFlags.h"
#include "song/RecordingPlayer.h"
#include "song/VoiceMatch.h"

namespace quor::test {
namespace {

// Builds songs of one or two bars, runs MakeOneVoice or MinimizeRests on their selected notes, and
// compares what a recording player hears before and after. The fixture installs its own undo stack
// for the length of a test, so each command finds a stack to push its step on. What a note loses
// in written length it gains in EndOffset, and the other way round, so length plus offset is the
// figure to keep in mind when adding cases. Notes must be selected and RebuildSelection called
// before a command runs.
const TPartToRowFn kRow = [](int32_t part) { return part; };
// Rows other than 0 and 1 give -1, which is enough because the songs here have at most two parts.
const TRowToPartFn kPart = [](int32_t row) { return row >= 0 && row < 2 ? row : -1; };

// Start and Len both count in units of 1/Den: {2, 1, 8, 62} is an eighth that starts two eighths
// into the bar, on the second beat.
struct TNoteSpec {
  uint8_t Start, Len, Den, Pitch;
  int Voice = 0;
  int Staff = 0;
};

struct TVoiceCase {
  const char* Name;
  bool OneVoice;
  uint8_t PartKind;
  int32_t StaffKind;
  std::vector<TNoteSpec> Notes;
  // The first note after the command: length over its grid, end offset.
  uint8_t LenNum, Den;
  // In ticks, with 768 to a quarter and 3072 to a 4/4 bar. A half cut to a quarter gets 768 (768 +
  // 768 = 1536, the old length); an eighth written as a quarter gets -384 (768 - 384 = 384).
  int32_t EndOffset;
  // False asks for more than an equal first note: the whole saved song must match its image from
  // before the command, even ahead of the undo.
  bool Changes;
};

class VoicesTest : public SongFileTest {
 public:
  // The base class sets up first, then the undo folder is made inside Dir before the stack is
  // pointed at it.
  void SetUp() override {
    SongFileTest::SetUp();
    std::filesystem::create_directories(Dir / "undo");
    Stack.SetUndoDir(Dir / "undo");
    SetUndoStack(&Stack);
  }
  // Runs before the fixture's members are destroyed, so the global pointer never outlives Stack.
  void TearDown() override { SetUndoStack(nullptr); }

  // Renders ticks 0 to 6144, the two bars of the songs passed in. The notes are sorted, so a
  // command may change the order in which they are played without failing the comparison.
  static std::vector<std::string> Heard(Museq_D& song) {
    TRecordingPlayer p;
    song.RenderRange(0, &p, 0, 2 * 3072, 0, 1);
    auto notes = p.Notes();
    std::sort(notes.begin(), notes.end());
    return notes;
  }
  // Writes the song into memory, so two states can be compared byte for byte, including fields no
  // test names.
  std::vector<uint8_t> Image(const Museq_A& s) {
    TMemoryStream m;
    TSaveResult r;
    WriteSong(m, SongPieces(s), kPackNone, {}, r);
    return m.TakeBytes();
  }

  TUndoStack Stack;
};

TEST_F(VoicesTest, NotesAreRewrittenAndSoundTheSame) {
  const std::vector<TVoiceCase> cases = {
      {"half then quarter in one voice", true, kPartMidi, kStaffTreble, {{0, 2, 4, 60}, {1, 1, 4, 62}}, 1, 4, 768,
       true},
      {"voices 1 and 2 overlap", true, kPartMidi, kStaffTreble, {{0, 2, 4, 60, 1}, {1, 1, 4, 62, 2}}, 2, 4, 0, false},
      {"upper staff not shortened by the lower", true, kPartMidi, kStaffGrand, {{0, 2, 4, 72}, {1, 1, 4, 40}}, 2, 4,
       0, false},
      {"audio part untouched", true, kPartAudio, kStaffTreble, {{0, 2, 4, 60}, {1, 1, 4, 62}}, 2, 4, 0, false},
      {"eighth before a rest fills its beat", false, kPartMidi, kStaffTreble, {{0, 1, 8, 60}, {2, 1, 8, 62}}, 2, 8,
       -384, true},
      {"eighth up to the next note in its beat", false, kPartMidi, kStaffTreble, {{0, 1, 16, 60}, {2, 1, 16, 62}}, 2,
       16, -192, true},
      {"note ending on a beat", false, kPartMidi, kStaffTreble, {{0, 1, 4, 60}, {2, 1, 4, 62}}, 1, 4, 0, false},
      {"audio part keeps its rests", false, kPartAudio, kStaffTreble, {{0, 1, 8, 60}, {2, 1, 8, 62}}, 1, 8, 0, false},
  };
  for (const TVoiceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto song = MakeSong<Museq_D>(2);
    // Takes key 0, so the notes under test belong to part 1 and a command that mixes up parts
    // would show.
    song->Parts->AddNewPart(kPartMidi, 0, "Other");
    song->Parts->AddNewPart(c.PartKind, 1, "Part");
    song->Parts->FindPart(1)->StaffKind = c.StaffKind;
    for (const TNoteSpec& s : c.Notes) {
      TNoteRec* n = AddNote(song->Head, 1, s.Start, s.Len, s.Den, s.Pitch);
      n->Velocity = 90;
      n->Spelling = 1;
      SetNoteVoice(*n, s.Voice);
      SetNoteSelected(*n, true);
    }
    song->RebuildSelection();
    // Both references have to be taken here, as the command edits the song in place.
    const auto heard = Heard(*song);
    const auto before = Image(*song);
    uint32_t kinds = 0;
    // Rows with Changes false expect true as well: the result says that there was a selection to
    // work on, not that a note became different.
    ASSERT_TRUE(c.OneVoice ? song->MakeOneVoice(kinds, kRow, kPart) : song->MinimizeRests(kinds, kRow, kPart));
    EXPECT_TRUE(kinds & (1u << 4 | 1u << 5));
    const TNoteRec* first = PartFirstNote(song->Head, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Pitch, c.Notes[0].Pitch);
    // Compared as a fraction of a whole note, so the command is free to pick another grid: 2/8
    // would pass for 1/4.
    EXPECT_EQ(static_cast<double>(first->LenNum) / first->Den, static_cast<double>(c.LenNum) / c.Den);
    EXPECT_EQ(first->EndOffset, c.EndOffset);
    EXPECT_FALSE(NoteMarked(*first));
    if (c.PartKind == kPartMidi) EXPECT_EQ(Heard(*song), heard);
    if (!c.Changes) {
      // Still the caller's notes, only their marks gone and back.
      EXPECT_EQ(Image(*song), before);
    }
    TUndoReaders step;
    // Each row must have left a step, even one whose notes stayed the same.
    ASSERT_TRUE(Stack.PopUndo(step));
    RestoreUndoStep(*song, step, {});
    // Undo leaves nothing selected; the notes were.
    for (TNoteRec* n : ListOf(PartFirstNote(song->Head, 1))) SetNoteSelected(*n, true);
    EXPECT_EQ(Image(*song), before);
  }
}

// On a part shown as drums, notes are of one voice when their instruments
// share a line of the drum map: a kick and a snare of one stem group, or
// two cymbals on one staff position. Instruments on other lines ring on.
TEST_F(VoicesTest, OneVoiceOnADrumPartJoinsOnlyInstrumentsOfOneLine) {
  struct Case {
    const char* Name;
    uint8_t First, Second;  // pitches of a half note and a quarter on beat 2
    uint8_t LenNum;         // the half note's length in quarters afterwards
    int32_t EndOffset;
    // False switches the drum display off. Kick and hi-hat then join like ordinary notes of one
    // voice, although their stem groups differ.
    bool Drums = true;
  } cases[] = {
      {"kick and snare of one stem group", 36, 38, 1, 768},
      {"two cymbals on one line", 49, 57, 1, 768},
      {"kick and hi-hat of other groups", 36, 42, 2, 0},
      {"crash and ride on other lines", 49, 51, 2, 0},
      {"kick and hi-hat without the drum display", 36, 42, 1, 768, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto song = MakeSong<Museq_D>(2);
    song->Parts->AddNewPart(kPartMidi, 0, "Drums");
    TSinglePartData* part = song->Parts->FindPart(0);
    part->DrumDisplay = c.Drums ? 1 : 0;
    part->DrumSet = 1;
    // A reference into the song's own drum set 1, the one the part uses, so the writes below take
    // effect directly. Each table is indexed by its offset plus the pitch.
    TDrumInformation::TBlock& block = *song->DrumInfo->Item(1);
    block[kDrumStemGroupOffset + 36] = 2;
    block[kDrumStemGroupOffset + 38] = 2;
    block[kDrumStemGroupOffset + 42] = 3;
    block[kDrumNotePositionOffset + 36] = 10;
    block[kDrumNotePositionOffset + 42] = 10;  // the kick's line, another group
    block[kDrumNotePositionOffset + 49] = 4;
    block[kDrumNotePositionOffset + 57] = 4;
    block[kDrumNotePositionOffset + 51] = 5;
    // Start and length are in quarters: the first pitch lasts from beat 1 to the end of beat 2,
    // and the second enters on beat 2, inside it.
    for (const auto& [start, len, pitch] : {std::tuple{0, 2, c.First}, std::tuple{1, 1, c.Second}}) {
      TNoteRec* n = AddNote(song->Head, 0, static_cast<uint8_t>(start), static_cast<uint8_t>(len), 4, pitch);
      n->Velocity = 90;
      n->Spelling = 1;
      SetNoteSelected(*n, true);
    }
    song->RebuildSelection();
    const auto heard = Heard(*song);
    uint32_t kinds = 0;
    ASSERT_TRUE(song->MakeOneVoice(kinds, kRow, kPart));
    const TNoteRec* first = PartFirstNote(song->Head, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Pitch, c.First);
    EXPECT_EQ(static_cast<double>(first->LenNum) / first->Den, c.LenNum / 4.0);
    EXPECT_EQ(first->EndOffset, c.EndOffset);
    EXPECT_EQ(Heard(*song), heard);
  }
}

TEST_F(VoicesTest, NothingSelectedChangesNothing) {
  auto song = MakeSong<Museq_D>(1);
  song->Parts->AddNewPart(kPartMidi, 0, "Part");
  AddNote(song->Head, 0, 0, 2, 4);
  uint32_t kinds = 0;
  EXPECT_FALSE(song->MakeOneVoice(kinds, kRow, kPart));
  EXPECT_FALSE(song->MinimizeRests(kinds, kRow, kPart));
  // An empty caption shows that neither refused command pushed an undo step.
  EXPECT_EQ(Stack.GetUndoCaption(), "");
}

// The first piece is a half at the end of bar one. It keeps that written length and takes over the
// tied quarter as an EndOffset of 768, so it still sounds for 1536 + 768 = 2304 ticks.
TEST_F(VoicesTest, TiedPieceAtTheBarStartGivesWayToANewNote) {
  // A tone tied over the bar line; a new note of its voice starts with the
  // second bar: the tied piece goes and the first piece sounds on.
  auto song = MakeSong<Museq_D>(2);
  song->Parts->AddNewPart(kPartMidi, 0, "Part");
  TNoteRec* a = AddNote(song->Head, 0, 2, 2, 4, 60);
  TNoteRec* b = AddNote(song->Head->Next, 0, 0, 1, 4, 60);
  // A tie is linked from both ends; the command has to clear this link when it removes the second
  // piece.
  a->TieNext = b;
  b->TiePrev = a;
  AddNote(song->Head->Next, 0, 0, 1, 4, 64);
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
    for (TNoteRec* n : ListOf(PartFirstNote(bar, 0))) SetNoteSelected(*n, true);
  song->RebuildSelection();
  const auto heard = Heard(*song);
  uint32_t kinds = 0;
  ASSERT_TRUE(song->MakeOneVoice(kinds, kRow, kPart));
  // The test still reads a, so the command must keep that note object. It must not read b, which
  // has been taken out of the bar.
  EXPECT_EQ(a->TieNext, nullptr);
  EXPECT_EQ(a->EndOffset, 768);
  ASSERT_TRUE(PartFirstNote(song->Head->Next, 0));
  EXPECT_EQ(PartFirstNote(song->Head->Next, 0)->Pitch, 64);
  EXPECT_EQ(PartFirstNote(song->Head->Next, 0)->Next, nullptr);
  EXPECT_EQ(Heard(*song), heard);
}

}  // namespace
}  // namespace quor::test
