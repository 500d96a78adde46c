// Chord naming, note spelling, the chord tables' file and the learn-chords
// dialog's keyboard capture.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "engine/MidiCapture.h"
#include "layout/NoteNameParsing.h"
#include "notation/ChordNoteNames.h"
#include "notation/Chordana.h"
#include "notation/LearnChordDia.h"
#include "song/NoteNameStyle.h"
#include "support/Corpus.h"
#include "support/FakePrompts.h"
#include "support/Fifo.h"
#include "support/PrivateInstallation.h"
#include "support/ScratchFolder.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Checks how sets of pitches become chord names, how the two chord tables go to and from their
// file, and how the learning dialog turns key events into chords. Most checks open a TChordCreator
// on a file in a fresh folder, fill it through AddApp or LearnChord and read the answer through
// Name. A creator with changes writes its file when it is destroyed, so blocks in braces end one
// creator before the next reads what it left. The dialog fixture builds on this one and moves time
// by hand, so nothing waits on a real clock.
class ChordanaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
    // The installation exists before InitFolders runs, and the language file is loaded last. The
    // dialog tests compare prompts with LangText entries, so the texts have to be in place for the
    // whole suite.
    install_ = new TPrivateInstallation;
    InitFolders();
    LoadLanguageFile();
  }
  static void TearDownTestSuite() {
    delete install_;
    install_ = nullptr;
    // Run again once the installation is gone, so that folders worked out while it existed are not
    // kept.
    InitFolders();
  }
  void SetUp() override {
    // SeventhStepFormat is global and decides how the notes around B are written. The tests expect
    // style 0 unless they set another, and TearDown puts the old value back for whatever runs
    // next.
    savedStyle_ = SeventhStepFormat;
    SeventhStepFormat = 0;
    folder = MakeTempDir("chords");
  }
  void TearDown() override { SeventhStepFormat = savedStyle_; }

  // Comes from the built program's directory, not from the test's folder. A creator opened on it
  // must stay unmodified, or its destruction would write over the built file.
  static fs::path AuthoredFile() {
    return TPrivateInstallation::BuiltProgramDir() / "common" / "Quorvelle" / "Quorvelle6" / kAppchordFileName;
  }
  // A tables file holding nothing.
  fs::path EmptyFile() {
    // The four bytes are two counts of two bytes, low byte first: user chords, then application
    // chords.
    fs::path p = folder / "empty.dat";
    WriteBytes(p, {0, 0, 0, 0});
    return p;
  }
  // Intervals, root and bass are all semitones above the lowest note. {0, 3, 8} with root 8 and
  // bass 0 is E G C: the root lies 8 above E, and E itself is the bass. The ASSERT leaves only
  // this helper, so a refused definition marks the test as failed but the test goes on.
  static void AddApp(TChordCreator& c, std::vector<int32_t> intervals, int32_t root, int32_t bass,
                     const std::string& name) {
    TChordNoteSet set;
    for (int32_t i : intervals) set.Include(60 + i);
    ASSERT_TRUE(c.AddChordDefinition(false, set, root, name, bass));
  }
  // Drops the result of ChordName, so a chord without a name shows up as "?". The start value
  // "unset" would show if the text were left untouched.
  static std::string Name(const TChordCreator& c, std::initializer_list<int32_t> pitches, int32_t key = 0) {
    std::string text = "unset";
    c.ChordName(MakeChordNoteSet(pitches), key, text);
    return text;
  }

  fs::path folder;
  // The dialog fixture inherits the static set-up, so its suite creates an installation of its own
  // after this suite has deleted the first.
  static TPrivateInstallation* install_;

 private:
  int32_t savedStyle_ = 1;
};
TPrivateInstallation* ChordanaTest::install_ = nullptr;

TEST_F(ChordanaTest, PitchSetsGiveTheirListMaskAndRelativeNotes) {
  TChordNoteSet all;
  for (int32_t p = 0; p < 128; ++p) all.Include(p);
  TPitchList list;
  ASSERT_EQ(PitchSetToList(all, list), 128);  // a forearm on the keyboard
  EXPECT_EQ(list[127], 127);

  // An empty set has no lowest note, so bass must keep what the caller put there; -7 is no pitch
  // class and would not come back by chance.
  int32_t bass = -7;
  EXPECT_EQ(PitchSetIntervalMask(TChordNoteSet{}, bass), 0);
  EXPECT_EQ(bass, -7);
  // Intervals count from the lowest note and fold into one octave: 64, 67, 72, 76 give 0, 3, 8 and
  // 12, and 12 lands on bit 0 again. The bass is 64 mod 12 = 4.
  EXPECT_EQ(PitchSetIntervalMask(MakeChordNoteSet({64, 67, 72, 76}), bass), (1 | 1 << 3 | 1 << 8));
  EXPECT_EQ(bass, 4);
  std::vector<uint8_t> pattern;
  // Relative notes are not folded, so 88 stays 24 above 64. The 5 returned is not the size of the
  // pattern, which is 4: it matches 64 / 12, the octave of the lowest note.
  EXPECT_EQ(PitchSetRelativeNotes(MakeChordNoteSet({64, 67, 72, 88}), bass, pattern), 5);
  EXPECT_EQ(pattern, (std::vector<uint8_t>{0, 3, 8, 24}));
}

TEST_F(ChordanaTest, NotesAreSpelledInTheKeyAndTheNamingStyle) {
  // The key counts sharps when positive and flats when negative, so 1 is G major and -3 is E flat
  // major. Styles 0, 1 and 2 write pitch classes 10 and 11 as Bb and B, B and H, and Bb and H.
  struct Row {
    int32_t style, key, pitchClass;
    const char* name;
  } rows[] = {
      {0, 0, 6, "F#"}, {0, 0, 1, "Db"}, {0, 0, 3, "Eb"}, {0, 0, 8, "Ab"},
      {0, 1, 1, "C#"},  // the raised fourth of G major
      {0, 1, 6, "F#"}, {0, -1, 10, "Bb"}, {0, 0, 11, "B"},
      {1, -1, 10, "B"}, {1, 0, 11, "H"}, {2, -1, 10, "Bb"}, {2, 0, 11, "H"},
      {0, 6, 5, "E#"}, {0, -6, 11, "B"}  /* never C flat */, {0, 2, 8, "G#"}, {0, -3, 4, "E"},
  };
  for (const Row& r : rows) {
    SeventhStepFormat = r.style;
    // The degree fixes the letter and the pitch class then fixes the accidental. That is how class
    // 5 becomes E# with six sharps.
    EXPECT_EQ(NoteNameText(NoteDegreeInKey(r.key, r.pitchClass), r.pitchClass), r.name)
        << "style " << r.style << " key " << r.key << " class " << r.pitchClass;
  }
}

TEST_F(ChordanaTest, ChordRootsAreReadAtTheirPosition) {
  // Positions count from 1. Reading "f#" moves the position to 3, the "m", and reports two
  // characters; the letter comes back as a capital. Without a root both numbers stay as they were,
  // so a caller can go on from the same place.
  int32_t position = 1, count = 0;
  EXPECT_EQ(ParseChordRoot("f#m7", position, count), "F#");
  EXPECT_EQ(position, 3);
  EXPECT_EQ(count, 2);
  position = 1;
  count = 0;
  EXPECT_EQ(ParseChordRoot("Xm7", position, count), "");
  EXPECT_EQ(position, 1);
  EXPECT_EQ(count, 0);
}

TEST_F(ChordanaTest, ChordsAreNamedFromTheirLowestNote) {
  TChordCreator c(EmptyFile());
  AddApp(c, {0, 4, 7}, 0, kNoChordBass, "");
  AddApp(c, {0, 3, 7}, 0, kNoChordBass, "m");
  AddApp(c, {0, 4, 7, 10}, 0, kNoChordBass, "7");
  // Needed as an entry of its own because matching starts at the lowest note: E G C is {0, 3, 8},
  // which none of the entries above covers.
  AddApp(c, {0, 3, 8}, 8, 0, "");  // the first inversion of the major triad
  EXPECT_EQ(Name(c, {60, 64, 67}), "C");
  EXPECT_EQ(Name(c, {64, 67, 72}), "C/E");
  // Application chords match on folded intervals: 28, 31 and 40 above 36 become 4, 7 and 4, the
  // major triad.
  EXPECT_EQ(Name(c, {36, 64, 67, 76}), "C");  // any voicing
  EXPECT_EQ(Name(c, {61, 64, 68}, 4), "C#m");
  EXPECT_EQ(Name(c, {60, 64, 70}), "C7");  // its fifth left out
  EXPECT_EQ(Name(c, {60, 67}), "?");       // a bare fifth is no triad
  std::string text;
  EXPECT_FALSE(c.ChordName(MakeChordNoteSet({60, 61, 62}), 0, text));
  EXPECT_EQ(text, "?");
  EXPECT_FALSE(c.ChordName(TChordNoteSet{}, 0, text));

  // A chord learned in this voicing wins over the application chord.
  ASSERT_TRUE(c.LearnChord(true, MakeChordNoteSet({60, 64, 67}), "Cmajor"));
  EXPECT_EQ(Name(c, {60, 64, 67}), "Cmajor");
  // The learned chord is kept as a root offset and the suffix "major", so the same voicing two
  // semitones up takes the root D.
  EXPECT_EQ(Name(c, {62, 66, 69}, 2), "Dmajor");
  // Offsets 0, 7, 16 are not the learned pattern 0, 4, 7. User chords match note for note, so the
  // name falls back to the application's triad.
  EXPECT_EQ(Name(c, {60, 67, 76}), "C");
}

TEST_F(ChordanaTest, LearningParsesRootSuffixAndBass) {
  TChordCreator c(EmptyFile());
  const TChordNoteSet set = MakeChordNoteSet({57, 61, 64, 66});  // A C# E F#
  // A name without a root and an empty set are both refused before anything is stored, so Modified
  // stays false.
  EXPECT_FALSE(c.LearnChord(true, set, "xm7"));
  EXPECT_FALSE(c.LearnChord(true, TChordNoteSet{}, "C"));
  EXPECT_FALSE(c.Modified);
  // Reading stops at the blank. The root F# is 6 and the lowest note A is 9, so the root is stored
  // as 6 - 9 + 12 = 9; the bass A is the lowest note itself, 0.
  ASSERT_TRUE(c.LearnChord(true, set, "F#m7/A trailing"));
  EXPECT_TRUE(c.Modified);
  const TUserChord& u = *c.UserChords[0];
  EXPECT_EQ(u.Pattern, (std::vector<uint8_t>{0, 4, 7, 9}));
  EXPECT_EQ(u.Root, 9);
  EXPECT_EQ(u.Bass, 0);
  EXPECT_EQ(u.Name, "m7");
  EXPECT_FALSE(c.LearnChord(true, set, "A6"));  // the pattern is taken
  // One octave below the learned notes: the pattern holds offsets from the lowest note, so it
  // matches there too.
  EXPECT_EQ(Name(c, {45, 49, 52, 54}), "F#m7/A");

  // A slash at the end names no bass; B sharp over C is stored as 12.
  ASSERT_TRUE(c.LearnChord(false, MakeChordNoteSet({60, 63}), "B#x/"));
  const TAppchord& a = *c.AppChords[0];
  EXPECT_EQ(a.Root, 12);
  EXPECT_EQ(a.Bass, kNoChordBass);
  EXPECT_EQ(a.Name, "x");
}

TEST_F(ChordanaTest, TheAuthoredTableNamesCommonChords) {
  TChordCreator c(AuthoredFile());
  ASSERT_GT(c.AppChords.Count(), 22);
  EXPECT_EQ(c.UserChords.Count(), 0);
  // The lowest note decides between names that share their notes: C Eb G Bb from C is Cm7, and the
  // same four pitch classes from Eb are Eb6.
  struct Row {
    std::vector<int32_t> pitches;
    int32_t key;
    const char* name;
  } rows[] = {
      {{60, 64, 67}, 0, "C"},         {{64, 67, 72}, 0, "C/E"},       {{67, 72, 76}, 0, "C/G"},
      {{60, 63, 67, 70}, 0, "Cm7"},   {{63, 70, 72, 79}, -3, "Eb6"},  {{59, 62, 65, 69}, 0, "Bm7b5"},
      {{62, 66, 69, 72}, 2, "D7"},    {{66, 69, 72, 74}, 2, "D7/F#"}, {{60, 64, 67, 74}, 0, "Cadd9"},
      {{60, 64, 70}, 0, "C7"},        {{60, 67}, 0, "?"},             {{60, 65, 67}, 0, "Csus4"},
      {{60, 64, 68}, 0, "Caug"},      {{60, 63, 66, 69}, 0, "Cdim7"},       {{57, 60, 64, 67}, 0, "Am7"},   {{60, 61, 64, 67, 70}, 0, "C7b9"}, {{60, 64, 71}, 0, "Cmaj7"},
  };
  for (const Row& r : rows) {
    TChordNoteSet set;
    for (int32_t p : r.pitches) set.Include(p);
    std::string text;
    c.ChordName(set, r.key, text);
    EXPECT_EQ(text, r.name) << "chord of " << r.pitches.size() << " notes from " << r.pitches[0];
  }
}

TEST_F(ChordanaTest, TheFileIsReadAndWrittenByteForByte) {
  // Two empty tables; a learned chord then writes one user record.
  fs::path file = EmptyFile();
  {
    TChordCreator c(file);
    EXPECT_EQ(c.UserChords.Count() + c.AppChords.Count(), 0);
    // No save is called here. The creator is changed, so leaving the block writes the file.
    ASSERT_TRUE(c.LearnChord(true, MakeChordNoteSet({64, 67, 72}), "C/E"));
  }
  // One user chord and no application chords. After the two leading bytes the record holds the
  // number of offsets 3, the offsets 0, 3, 8, the root 8, the bass 0 and a name length of 0, as
  // "C/E" leaves no suffix.
  EXPECT_EQ(FileBytes(file), (std::vector<uint8_t>{1, 0, 0, 0, 'X', 'X', 3, 0, 3, 8, 8, 0, 0}));

  // The authored file comes back as it was.
  const std::vector<uint8_t> authored = FileBytes(AuthoredFile());
  TUserchordColl users;
  TAppchordColl apps;
  ASSERT_TRUE(ReadAppchordBytes(authored, users, apps));
  EXPECT_EQ(WriteAppchordBytes(users, apps), authored);

  // A name longer than its length byte allows is cut.
  {
    TChordCreator c(file);
    ASSERT_TRUE(c.LearnChord(false, MakeChordNoteSet({60, 62}), "C" + std::string(300, 'x')));
    ASSERT_TRUE(c.SaveToFile());
  }
  TChordCreator back(file);
  ASSERT_EQ(back.AppChords.Count(), 1);
  EXPECT_EQ(back.AppChords[0]->Name, std::string(255, 'x'));
  // The user chord of the first block was loaded with the file and written back beside the new
  // application chord.
  EXPECT_EQ(back.UserChords.Count(), 1);
}

TEST_F(ChordanaTest, BadFilesKeepTheRecordsBeforeTheFault) {
  const std::vector<uint8_t> good = {'X', 'X', 2, 0, 4, 0, kNoChordBass, 1, 'm'};
  // A false result does not mean empty tables: the counts are checked either way. A duplicate is
  // dropped without failing the read, while a length that runs past the end stops it, such as 200
  // offsets with three bytes left or a 9-character name with one.
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    int32_t users, apps;
  } rows[] = {
      {"short header", {1, 0, 0}, false, 0, 0},
      {"one of two records", {2, 0, 0, 0, 'X', 'X', 2, 0, 4, 0, 255, 1, 'm', 'X', 'X', 2, 0}, false, 1, 0},
      {"200 offsets", {2, 0, 0, 0, 'X', 'X', 2, 0, 4, 0, 255, 1, 'm', 'X', 'X', 200, 0, 1, 2, 3}, false, 1, 0},
      {"name past the end", {0, 0, 1, 0, 'X', 'X', 0x91, 0, 0, 255, 9, 'a'}, false, 0, 0},
      {"duplicate key", {2, 0, 0, 0, 'X', 'X', 2, 0, 4, 0, 255, 1, 'm', 'X', 'X', 2, 0, 4, 0, 255, 0}, true, 1, 0},
      {"empty pattern", {1, 0, 0, 0, '?', '?', 0, 0, 255, 0}, true, 1, 0},
  };
  for (const Row& r : rows) {
    TUserchordColl users;
    TAppchordColl apps;
    EXPECT_EQ(ReadAppchordBytes(r.bytes, users, apps), r.ok) << r.what;
    EXPECT_EQ(users.Count(), r.users) << r.what;
    EXPECT_EQ(apps.Count(), r.apps) << r.what;
  }
  // A missing file leaves the tables empty.
  TChordCreator missing(folder / "none.dat");
  // The constructor has already tried the file but cannot return a result, so the load is called
  // again for its answer.
  EXPECT_FALSE(missing.LoadFromFile());
  EXPECT_EQ(missing.AppChords.Count(), 0);
}

// A FIFO in the file's place is refused with a message, not waited on.
TEST_F(ChordanaTest, AFifoInTheFilesPlaceIsRefusedAndSaid) {
  // Must exist before the creator, whose constructor reads the file and gives the message.
  TFakePrompts prompts;
  const fs::path fifo = folder / kAppchordFileName;
  ASSERT_TRUE(MakeFifo(fifo));
  std::unique_ptr<TChordCreator> creator;
  // Opening a FIFO that has no writer can block for good, so the creator is built inside the
  // guarded call. The pointer lives outside it, to be looked at afterwards.
  EXPECT_TRUE(ReturnsBesideAFifo(fifo, [&] { creator = std::make_unique<TChordCreator>(fifo); }));
  ASSERT_NE(creator, nullptr);
  EXPECT_EQ(creator->AppChords.Count(), 0);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "The chord file " + fifo.string() +
                                          " could not be read (it is not a regular file); the chords it holds are "
                                          "not known.");
}

TEST_F(ChordanaTest, TheCorpusIsSurvived) {
  for (const TCorpusFile& f : CorpusFiles(fs::path(QUOR_TEST_DATA) / "appchord")) {
    TUserchordColl users;
    TAppchordColl apps;
    const bool ok = ReadAppchordBytes(f.Bytes, users, apps);
    // A file marked neither way may be accepted or refused; it still has to pass the round trip
    // below.
    if (f.MustAccept()) EXPECT_TRUE(ok) << f.Name;
    if (f.MustRefuse()) EXPECT_FALSE(ok) << f.Name;
    // What was read is written as a file that reads back the same.
    const std::vector<uint8_t> bytes = WriteAppchordBytes(users, apps);
    TUserchordColl users2;
    TAppchordColl apps2;
    EXPECT_TRUE(ReadAppchordBytes(bytes, users2, apps2)) << f.Name;
    // Compared with the first writing, not with the file: a damaged file gives back only the
    // records before its fault.
    EXPECT_EQ(WriteAppchordBytes(users2, apps2), bytes) << f.Name;
  }
}

TEST_F(ChordanaTest, ADeletionIsSavedWhenTheTablesGo) {
  fs::path file = EmptyFile();
  {
    TChordCreator c(file);
    ASSERT_TRUE(c.LearnChord(true, MakeChordNoteSet({60, 64, 67}), "Cx"));
  }
  {
    TChordCreator c(file);
    ASSERT_EQ(c.UserChords.Count(), 1);
    c.DeleteUserChord(0);
    EXPECT_TRUE(c.Modified);
  }
  TChordCreator c(file);
  EXPECT_EQ(c.UserChords.Count(), 0);
}

TEST_F(ChordanaTest, AFailedSaveIsReported) {
  TChordCreator c(folder / "missing" / kAppchordFileName);
  ASSERT_TRUE(c.LearnChord(true, MakeChordNoteSet({60, 64}), "Cx"));
  EXPECT_FALSE(c.SaveToFile());
  // Keeps the destructor from trying the same failing save again.
  c.Modified = false;
}

// ---- the learn-chords dialog ----

class TSteppedClock : public ICaptureClock {
 public:
  // Time stands still until a test adds to Now, so limits can be met to the millisecond.
  int64_t NowMs() const override { return Now; }
  int64_t Now = 1000;
};

// Packs a MIDI message with the status in the lowest byte, then the key, then the velocity: key 60
// gives 0x643C90.
int32_t NoteOn(int32_t key) { return 0x90 | key << 8 | 100 << 16; }
int32_t NoteOff(int32_t key) { return 0x80 | key << 8 | 64 << 16; }

// Feeds packed key events to a dialog on an empty tables file. The fake prompts catch its boxes,
// and with no answer queued a question counts as No.
class LearnChordDiaTest : public ChordanaTest {
 protected:
  void SetUp() override {
    ChordanaTest::SetUp();
    file = EmptyFile();
    dia = std::make_unique<TLearnChordDia>(nullptr, file);
    dia->SetClock(&clock);
  }
  void TearDown() override {
    // Destroyed here and not with the members: prompts is declared after dia and would otherwise
    // be gone first.
    dia.reset();
    ChordanaTest::TearDown();
  }
  void Play(std::initializer_list<int32_t> keys) {
    for (int32_t k : keys) dia->CaptureChord(NoteOn(k));
  }
  void Release(int32_t key, int64_t after) {
    // The clock moves before the event, so "after" is the gap since the step before it.
    clock.Now += after;
    dia->CaptureChord(NoteOff(key));
  }
  void Wait(int64_t ms) {
    clock.Now += ms;
    // The check for an expired window is called directly, so the test decides when it happens.
    dia->CheckReleaseWindow();
  }
  std::string Notes() const { return dia->NotesEntered->text().toStdString(); }
  std::vector<std::string> ListLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < dia->UserList->count(); ++i) lines.push_back(dia->UserList->item(i)->text().toStdString());
    return lines;
  }
  void Capture(std::initializer_list<int32_t> keys) {
    Play(keys);
    for (int32_t k : keys) Release(k, 10);
    Wait(200);
  }

  TSteppedClock clock;
  fs::path file;
  std::unique_ptr<TLearnChordDia> dia;
  TFakePrompts prompts;
};

TEST_F(LearnChordDiaTest, KeysReleasedTogetherAreOneChord) {
  EXPECT_EQ(LearnChordDia(), dia.get());
  dia->show();
  EXPECT_TRUE(LearnChordDiaVisible());
  Play({60, 64, 67});
  Release(60, 0);
  // The last key goes up 300 ms after the first, yet it is one chord: the 200 ms count from the
  // latest release. At 199 the window is still open, at 200 the chord is taken.
  Release(64, 150);
  Release(67, 150);
  Wait(199);
  EXPECT_TRUE(dia->ReleaseWindowOpen());
  EXPECT_EQ(Notes(), "");
  Wait(1);
  EXPECT_EQ(Notes(), " C5 E5 G5");
  EXPECT_EQ(dia->LastChord(), MakeChordNoteSet({60, 64, 67}));

  // Apart: the chord at the first release, then what is left.
  Play({60, 64, 67});
  Release(60, 0);
  Release(64, 300);
  EXPECT_EQ(Notes(), " C5 E5 G5");
  // Each late release first closes the window before it, with the keys held when that window
  // opened. Key 64 going up yields all three notes, 67 yields E and G, and the final wait yields G
  // alone.
  Release(67, 300);
  EXPECT_EQ(Notes(), " E5 G5");
  Wait(300);
  EXPECT_EQ(Notes(), " G5");
  EXPECT_EQ(dia->LastChord(), MakeChordNoteSet({67}));
}

TEST_F(LearnChordDiaTest, Screenshot) {
  dia->ChordCreator().LearnChord(true, MakeChordNoteSet({62, 65, 69, 72}), "Dm7");
  dia->ChordCreator().LearnChord(true, MakeChordNoteSet({64, 67, 72}), "C/E");
  dia->show();
  Capture({60, 64, 67, 71});
  dia->ChordNameEntry->setText("Cmaj7");
  EXPECT_EQ(Notes(), " C5 E5 G5 B5");
  EXPECT_EQ(dia->UserList->count(), 2);
  // The picture is written only when the variable names a folder; the checks above run either way.
  if (const char* root = std::getenv("QUOR_TEST_ARTIFACTS"); root && *root) {
    const fs::path dir = fs::path(root) / "notation";
    fs::create_directories(dir);
    dia->grab().save(QString::fromStdString((dir / "learn_chords.png").string()));
  }
  dia->ChordCreator().Modified = false;
}

TEST_F(LearnChordDiaTest, AnotherMessageInTheWindowEndsTheBurstWithoutAChord) {
  Capture({60, 64, 67});
  Play({62, 65});
  Release(62, 0);
  // Arrives while the window opened by key 62 is still open, so D and F are never taken. Key 65 is
  // still held, and its release starts a new window with F alone.
  dia->CaptureChord(0xB0 | 7 << 8 | 100 << 16);  // a controller
  EXPECT_FALSE(dia->ReleaseWindowOpen());
  Release(65, 10);
  Wait(200);
  EXPECT_EQ(Notes(), " F5");
  // Input entries of the capture list reach the shown dialog.
  TCaptureEntryRec entry;
  entry.Bytes[0] = 0x90;
  entry.Bytes[1] = 72;
  entry.Bytes[2] = 90;
  PassInputToLearnChordDia(entry);
  // A note-on with velocity 0 counts as a release, as MIDI has it.
  entry.Bytes[2] = 0;
  PassInputToLearnChordDia(entry);
  Wait(200);
  EXPECT_EQ(Notes(), " C6");
}

TEST_F(LearnChordDiaTest, IncludeStoresTheChordAndAsksBeforeReplacing) {
  dia->IncludeButtonClick();  // nothing captured yet
  EXPECT_EQ(dia->ChordCreator().UserChords.Count(), 0);
  Capture({64, 67, 72});
  dia->ChordNameEntry->setText("C/E");
  dia->IncludeButtonClick();
  ASSERT_EQ(ListLines(), (std::vector<std::string>{"C/E\t E G C"}));  // placed on C
  EXPECT_TRUE(prompts.Questions.empty());

  // The same name again: said so, nothing changes.
  dia->ChordNameEntry->setText("c/e");
  dia->IncludeButtonClick();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(284));

  // Another name: asked, No keeps the old one, Yes replaces it.
  dia->ChordNameEntry->setText("Em#5");
  dia->IncludeButtonClick();
  ASSERT_EQ(prompts.Questions.size(), 1u);
  EXPECT_EQ(prompts.Questions[0], (TFakePrompts::Box{LangText(282), LangText(283) + " C/E"}));
  // The earlier question found no answer queued and so kept "C/E". The new chord is listed from C:
  // its root is the lowest note, so offsets 0, 3, 8 read C Eb Ab.
  prompts.Answers = {true};
  dia->IncludeButtonClick();
  EXPECT_EQ(ListLines(), (std::vector<std::string>{"Cm#5\t C Eb Ab"}));
  // A name without a root asks nothing and deletes nothing.
  dia->ChordNameEntry->setText("?");
  dia->IncludeButtonClick();
  EXPECT_EQ(prompts.Questions.size(), 2u);
  EXPECT_EQ(dia->ChordCreator().UserChords.Count(), 1);

  dia->UserList->setCurrentRow(0);
  dia->DeleteButtonClick();
  EXPECT_TRUE(ListLines().empty());
  EXPECT_TRUE(dia->ChordCreator().Modified);
}

}  // namespace
}  // namespace quor::test
