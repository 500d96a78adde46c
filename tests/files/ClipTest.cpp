// Clips: their stored form on the clipboard, the paste modes, bar insertion
// and removal and part shifts, each undone back to the song's exact bytes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <set>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/LangTable.h"
#include "files/BarsForm.h"
#include "files/FileServices.h"
#include "files/QuorClip.h"
#include "files/RichSong.h"
#include "files/Sequence_D.h"
#include "files/UndoStuff.h"
#include "platform/Clipboard.h"
#include "song/NoteFlags.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/Corpus.h"
#include "support/FakePrompts.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Rows and part numbers are the same in these tests, so row 2 of a mark means part 2.
const TPartToRowFn kSameRow = [](int32_t part) { return part; };

// Part of a row; -1 past the song's parts.
TRowToPartFn RowsOf(const Museq_A& song) {
  // The returned function holds a reference to the song, so the song must outlive it. The range
  // check comes first because a paste may ask for rows below the last part.
  return [&song](int32_t row) { return row >= 0 && row < song.Parts->Count() ? song.Parts->PartAt(row)->Key : -1; };
}

std::vector<uint8_t> BarBytes(barheadtyp* first, const TPartData& parts, const TPassageCollection* passages) {
  // A count of INT32_MAX sets no limit of its own, so the bars are written from first to the end
  // of the list. The set is required by the writer and dropped afterwards; comparing the bytes
  // then compares the bars as they are stored.
  TMemoryStream s;
  TBigSet collections;
  WriteBarRange(s, first, INT32_MAX, parts, passages, collections, {});
  return s.TakeBytes();
}

std::vector<uint8_t> ClipBytes(const Museq_A& song, const Tclipstruc& clip) {
  TMemoryStream s;
  WriteClip(s, clip, *song.Parts, {});
  return s.TakeBytes();
}

bool HasChunk(const std::vector<uint8_t>& bytes, const char* id) {
  // The id is sought at any offset, not just at chunk starts, so the same four letters inside some
  // data would count as well. The id must have at least four characters.
  return std::search(bytes.begin(), bytes.end(), id, id + 4) != bytes.end();
}

int32_t CountBars(const Museq_A& s) {
  // Follows the links and not BarByIndex, so the count doesn't depend on the song's bar index
  // being up to date.
  int32_t n = 0;
  for (barheadtyp* b = s.Head; b; b = b->Next) ++n;
  return n;
}

int32_t CountNotes(barheadtyp* bar, int32_t part) {
  int32_t n = 0;
  for (TNoteRec* x : ListOf(PartFirstNote(bar, part))) n += x != nullptr;
  return n;
}

// Bars and rows are counted from 0 and both ends belong to the mark: Rect(0, 0, 1, 0) is bars 0
// and 1 of row 0.
TMarkRect Rect(int32_t firstBar, int32_t firstRow, int32_t lastBar, int32_t lastRow) {
  TMarkRect r;
  r.FirstBar = firstBar;
  r.FirstRow = firstRow;
  r.LastBar = lastBar;
  r.LastRow = lastRow;
  return r;
}

// The fixture gives each test its own undo stack, fake prompts and paste results. Commands reach
// the stack through the pointer set in SetUp, so a test must go through Stack to undo what a song
// method did.
class ClipTest : public SongFileTest {
 public:
  void SetUp() override {
    // The base class goes first, since the undo folder is made inside Dir. The folder exists and
    // is named to the stack before the stack is installed.
    SongFileTest::SetUp();
    fs::create_directories(Dir / "undo");
    Stack.SetUndoDir(Dir / "undo");
    SetUndoStack(&Stack);
  }
  // The stack is a member and dies with the fixture, so the global pointer to it is taken back
  // here.
  void TearDown() override { SetUndoStack(nullptr); }

  // Three MIDI parts and an audio part over bars of 4/4, a note on beat 1 of
  // parts 0 and 1 in every bar, each part's notes in a passage.
  std::unique_ptr<Museq_D> SmallSong(int32_t bars, uint8_t num = 4) {
    auto s = MakeSong<Museq_D>(bars, num, 4);
    s->Parts->AddNewPart(kPartMidi, 0, "Piano");
    s->Parts->AddNewPart(kPartMidi, 1, "Bass");
    s->Parts->AddNewPart(kPartMidi, 2, "Strings");
    s->Parts->AddNewPart(kPartAudio, 3, "Vocals");
    for (int32_t part : {0, 1}) {
      // One passage for the part runs over bars 0 to bars - 1. Its key goes into the notes below,
      // which ties each of them to a passage that covers it.
      const int32_t key = s->Passages->AddPassage(0, "P" + std::to_string(part), part, 0, 0, bars - 1, 0);
      for (barheadtyp* b = s->Head; b; b = b->Next) AddNote(b, part, 0, 1, 4, uint8_t(60 + part))->PassageId = key;
    }
    // Start ticks depend on the meters, so they are worked out once the bars and notes stand.
    s->RecalcTiming();
    return s;
  }

  // The song as it would be saved, unpacked. Tests take it before a command and compare it after a
  // refusal or an undo, so a difference in any stored field shows up.
  std::vector<uint8_t> Image(const Museq_A& s) {
    TMemoryStream m;
    TSaveResult r;
    WriteSong(m, SongPieces(s), kPackNone, {}, r);
    return m.TakeBytes();
  }
  void Undo(Museq_B& s) {
    // Pops one step and plays it back into the song. The ASSERT leaves just this helper when the
    // stack is empty; the calling test goes on with its failure recorded.
    TUndoReaders step;
    ASSERT_TRUE(Stack.PopUndo(step));
    RestoreUndoStep(s, step, {});
  }

  TUndoStack Stack;
  // Messages gather here until a test clears them, so tests that count messages clear the list
  // before the call.
  TFakePrompts PromptsFake;
  bool FontsChanged = false;
  // Pastes report here the keys of waves and regions they add. Nothing resets these between two
  // pastes of one test.
  TBigSet NewWaves{64}, NewRegions{64};
};

// ---- The stored form -------------------------------------------------------------

TEST_F(ClipTest, ClipComesBackFromTheClipboardWithEverythingItHeld) {
  auto song = MakeRichSong<Museq_D>(Dir);
  // A clip of the audio part playing region 1, and a text symbol in a font.
  TNoteRec* clipNote = AddNote(song->BarByIndex(1), 2, 0, 2, 4);
  // A note with a region is what gives the clip its audio records; the test relies on it below,
  // where exactly one record with id 1 is expected.
  clipNote->RegionId = 1;
  auto text = NewSymbolNode(false);
  text->Kind = 3;
  text->Data = std::make_unique<TMemChunk>();
  // The data opens with the number of the extra font, 0 here, followed by the text "x" and its
  // closing zero. That reference is what brings a font table into the clip.
  const uint8_t data[] = {0, 0, 0, 0, 'x', 0};
  text->Data->Init(sizeof data, data);
  // From here the slot's raw list owns the node, hence the release.
  PartSlot(song->BarByIndex(1), 1, true)->FirstSymbol = text.release();
  song->Passages->AddPassage(0, "Verse", 1, 0, 0, 3, 0);
  // The first note is used without a check, so part 1 of the rich song must have a note in each
  // bar. The key is written out and not taken from AddPassage's result.
  for (barheadtyp* b = song->Head; b; b = b->Next) PartFirstNote(b, 1)->PassageId = 11;

  // Bars 1 and 2, rows 0 to 2: the mark takes in both the audio note of part 2 and the text of
  // part 1, which were put into bar 1.
  const TMarkRect rect = Rect(1, 0, 2, 2);
  auto clip = song->CopyToClip(false, &rect, kSameRow, RowsOf(*song));
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->AudioClips);
  ASSERT_TRUE(clip->Fonts);
  CopyClipToClipboard(*song, *clip);
  auto back = ReadClipFromClipboard();
  ASSERT_TRUE(back);

  const TMarkStruc &a = clip->Mark, &b = back->Mark;
  EXPECT_EQ(std::tie(a.FirstBar, a.FirstRow, a.LastBar, a.LastRow, a.StartTickOffset, a.EndTickOffset),
            std::tie(b.FirstBar, b.FirstRow, b.LastBar, b.LastRow, b.StartTickOffset, b.EndTickOffset));
  ASSERT_EQ(a.Rows.Count(), b.Rows.Count());
  for (int32_t i = 0; i < a.Rows.Count(); ++i) {
    EXPECT_EQ(a.Rows.GetItem(i).Part, b.Rows.GetItem(i).Part);
    EXPECT_EQ(a.Rows.GetItem(i).PartKind, b.Rows.GetItem(i).PartKind);
  }
  // Both sets are compared through pointers to members. Next(v) gives the next member after v and
  // a negative number at the end, so starting at -1 also finds a member 0.
  for (auto set : {&TMarkStruc::MarkedParts, &TMarkStruc::SelectedPassages}) {
    std::vector<int32_t> x, y;
    for (int32_t v = -1; (a.*set).Next(v) >= 0;) x.push_back(v);
    for (int32_t v = -1; (b.*set).Next(v) >= 0;) y.push_back(v);
    EXPECT_EQ(x, y);
  }
  EXPECT_EQ(back->Kinds, clip->Kinds);
  // Both sides are written with the same song's parts, so a difference can come only from the bars
  // or the passages.
  EXPECT_EQ(BarBytes(back->Bars.get(), *song->Parts, back->Passages.get()),
            BarBytes(clip->Bars.get(), *song->Parts, clip->Passages.get()));
  ASSERT_EQ(back->Passages->Count(), clip->Passages->Count());
  ASSERT_EQ(back->AudioClips->Count(), 1);
  const TAudioClipRec* rec = back->AudioClips->ItemAt(0);
  EXPECT_EQ(rec->Id, 1);
  EXPECT_EQ(rec->Length, 2500000);
  EXPECT_EQ(rec->Name, "Take 1");
  // The record carries the wave's file name beside the region's data, so a song that lacks the
  // wave can find the file.
  EXPECT_EQ(rec->WaveFileName, song->Waves->WaveByKey(song->Regions->RegionById(1)->WaveKey)->FileName);
  EXPECT_EQ(back->Fonts->PredefinedCount, 1);
  ASSERT_EQ(back->Fonts->FontTable.size(), 1u);
  // With one predefined font, extra font 0 is entry 1 of the song's table. The clip carries just
  // that extra font, so there it is entry 0.
  EXPECT_EQ(back->Fonts->FontTable[0].ToBytes(), song->Fonts->FontTable[1].ToBytes());
  // Storing the clip that was read gives the first bytes again, which covers stored fields not
  // compared one by one above.
  EXPECT_EQ(ClipBytes(*song, *back), ClipBytes(*song, *clip));

  if (const char* folder = std::getenv("QUOR_TEST_ARTIFACTS")) {
    const auto bytes = ClipBytes(*song, *clip);
    std::ofstream(fs::path(folder) / "clip.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

TEST_F(ClipTest, PlainClipHasNoAudioOrFontsAndEmptyPassagesStayEmpty) {
  auto song = MakeSong<Museq_D>(2);
  song->Parts->AddNewPart(kPartMidi, 0, "Piano");
  AddNote(song->Head, 0, 0, 1, 4);
  const TMarkRect rect = Rect(0, 0, 1, 0);
  auto clip = song->CopyToClip(false, &rect, kSameRow, RowsOf(*song));
  ASSERT_TRUE(clip);
  const auto bytes = ClipBytes(*song, *clip);
  EXPECT_FALSE(HasChunk(bytes, "aucl"));
  EXPECT_FALSE(HasChunk(bytes, "sofo"));
  // A chunk id followed by a size of 0: the passages are stored even when there are none, and they
  // read back as an empty collection, not as a null pointer.
  const uint8_t emptyPass[] = {'p', 'a', 's', 's', 0, 0, 0, 0};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(emptyPass), std::end(emptyPass)), bytes.end());
  auto back = ReadClip(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->Passages);
  EXPECT_EQ(back->Passages->Count(), 0);

  // Another program's text is never read as a clip.
  QGuiApplication::clipboard()->setText("RIFF....CLIP");
  // The text has the letters of a form header and form type at their usual places, so the refusal
  // can't rest on those letters being absent.
  EXPECT_FALSE(ReadClipFromClipboard());
}

// Damaged blocks are refused; the accepted ones paste cleanly in every mode.
TEST_F(ClipTest, CorpusIsRefusedOrPastesInEveryMode) {
  for (const TCorpusFile& f : CorpusFiles(std::filesystem::path(QUOR_TEST_DATA) / "clip")) {
    SCOPED_TRACE(f.Name);
    auto clip = ReadClip(f.Bytes.data(), f.Bytes.size());
    // A file marked neither way may be read or refused; it still has to survive the pastes below
    // when it is read.
    if (f.MustAccept()) EXPECT_TRUE(clip);
    if (f.MustRefuse()) EXPECT_FALSE(clip);
    if (!clip) continue;
    for (int32_t mode : {0, 1, 2}) {
      // Each paste gets a clip read anew, so whatever a paste does to its clip can't reach the
      // next one.
      auto again = ReadClip(f.Bytes.data(), f.Bytes.size());
      auto song = SmallSong(4);
      song->PasteClip(mode, *again, 2, 0, 1, kSameRow, RowsOf(*song), FontsChanged, NewWaves, NewRegions);
      auto merged = ReadClip(f.Bytes.data(), f.Bytes.size());
      // The merge goes into the song that was just pasted into, and its result isn't looked at: a
      // refusal is as good as a paste, as long as the song keeps its bars.
      song->PasteClipMerge(*merged, 1, 0, 0, kSameRow, RowsOf(*song), false, FontsChanged, NewWaves, NewRegions);
      EXPECT_GE(CountBars(*song), 4);
    }
  }
}

// Writes the committed corpus (run once by hand with QUOR_WRITE_CLIP_CORPUS
// naming the folder).
TEST_F(ClipTest, WriteCorpus) {
  const char* folder = std::getenv("QUOR_WRITE_CLIP_CORPUS");
  if (!folder) GTEST_SKIP();
  auto song = SmallSong(3);
  // A tone tied from bar 0 into bar 1.
  TNoteRec* tied = AddNote(song->BarByIndex(0), 0, 3, 1, 4, 67);
  TNoteRec* into = PartFirstNote(song->BarByIndex(1), 0);
  // A tie is linked from both ends. The mark covers bars 0 and 1, so both of its notes get into
  // the clip.
  tied->TieNext = into;
  into->TiePrev = tied;
  const TMarkRect rect = Rect(0, 0, 1, 1);
  auto clip = song->CopyToClip(false, &rect, kSameRow, RowsOf(*song));
  ASSERT_TRUE(clip);
  const auto good = ClipBytes(*song, *clip);
  auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(fs::path(folder) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  put("ok_two_parts.clip", good);
  // The first two cuts fall inside the 12 bytes of the form's header, 4 right after "RIFF" and 11
  // one byte short of the form type's end. The others fall further in.
  for (size_t cut : {size_t(4), size_t(11), size_t(30), good.size() / 3, good.size() / 2, good.size() - 3})
    put("bad_cut_" + std::to_string(cut) + ".clip", std::vector<uint8_t>(good.begin(), good.begin() + cut));
  for (size_t at : {size_t(40), good.size() / 2, good.size() - 20}) {
    auto b = good;
    // XOR with a value other than 0 is sure to change the byte. Whether the reader must refuse the
    // result isn't fixed, hence a name without "ok" or "bad".
    b[at] ^= 0x5A;
    put("flip_" + std::to_string(at) + ".clip", b);
  }
  auto find = [&](const std::vector<uint8_t>& b, const char* id) {
    return static_cast<size_t>(std::search(b.begin(), b.end(), id, id + 4) - b.begin());
  };
  // The offset counts from the chunk's id: 4 is its size, 8 the first byte of its data. The value
  // is stored low byte first over four bytes, and the chunk must be present in the block.
  auto forge = [&](const char* id, size_t offset, uint32_t value) {
    auto b = good;
    const size_t at = find(b, id) + offset;
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(value >> (8 * k));
    return b;
  };
  put("bad_mkhd_size.clip", forge("mkhd", 4, 0x7FFFFFF0));
  put("bad_chpo_size.clip", forge("chpo", 4, 7));
  put("bad_part_5000.clip", forge("chpo", 8, 5000));
  // The clip's first bar is 0, so a last bar of -1 lies before it.
  put("bad_last_bar_before_first.clip", forge("mkhd", 16, uint32_t(-1)));
  put("bad_span_too_long.clip", forge("mkhd", 16, 200000));
  put("bad_first_bar_negative.clip", forge("mkhd", 8, uint32_t(-5)));
  auto other = good;
  // Byte 8 is the first letter of the form type, after the 4 bytes of "RIFF" and the 4 of the
  // size.
  other[8] = 'Q';
  put("bad_form_type.clip", other);
  // A whole clip with forged audio records: a count running past the chunk.
  song->Regions->AddRegion(0, "R", 0, 0, 10);
  // The clip's bars stay as they were; just the audio records are replaced, with one that names a
  // wave file which isn't there.
  clip->AudioClips = std::make_unique<TAudioClipRecList>();
  clip->AudioClips->Add(NewAudioClipRec(1, 0, 0, 10, "R", "missing.wav"));
  const auto audio = ClipBytes(*song, *clip);
  put("ok_audio_missing_wave.clip", audio);
  auto forgedAudio = audio;
  const size_t aucl = find(forgedAudio, "aucl");
  forgedAudio[aucl + 8 + 32] = 0xFF;  // the name's length
  put("bad_aucl_string.clip", forgedAudio);
  // The tie leads into a bar where the part's notes are gone: the notes
  // of part 0 in bar 1 are the third "elms".
  auto broken = good;
  auto at = broken.begin() - 1;
  // Each search starts one byte past the last hit. The chunks come as bar 0 part 0, bar 0 part 1,
  // bar 1 part 0, so the third hit is the one the tie leads to.
  for (int k = 0; k < 3; ++k) at = std::search(at + 1, broken.end(), "elms", "elms" + 4);
  ASSERT_NE(at, broken.end());
  *at = 'x';
  put("bad_broken_tie.clip", broken);
}

// ---- Paste ------------------------------------------------------------------------

TEST_F(ClipTest, RefusedPastesChangeNothing) {
  auto song = SmallSong(4);
  const TMarkRect two = Rect(0, 0, 0, 1);
  auto clip = song->CopyToClip(false, &two, kSameRow, RowsOf(*song));
  ASSERT_TRUE(clip);
  const auto before = Image(*song);
  // A window showing the first three parts; the whole song.
  const TRowToPartFn threeRows = [](int32_t row) { return row >= 0 && row < 3 ? row : -1; };
  struct TCase {
    const char* Name;
    TRowToPartFn Rows;
    int32_t Text;
  };
  // The second row falls below the last part; it falls on the audio part.
  for (const TCase& c : {TCase{"below the last part", threeRows, 237}, TCase{"MIDI onto audio", RowsOf(*song), 238}}) {
    SCOPED_TRACE(c.Name);
    PromptsFake.Messages.clear();
    // The clip has two rows and goes to row 2, so its second row meets row 3: no part with
    // threeRows, the audio part with RowsOf.
    EXPECT_FALSE(song->PasteClip(0, *clip, 1, 2, 1, kSameRow, c.Rows, FontsChanged, NewWaves, NewRegions));
    ASSERT_EQ(PromptsFake.Messages.size(), 1u);
    EXPECT_EQ(PromptsFake.Messages[0].Text, LangText(c.Text));
  }
  EXPECT_EQ(Image(*song), before);
  // An empty caption shows that the refused pastes left no undo step behind either.
  EXPECT_EQ(Stack.GetUndoCaption(), "");
}

// The same 3/4 clip meets 4/4 bars each time. Bars may take over the clip's meter when no notes
// stand in the way or when the paste replaces them; PasteClipMerge called directly refuses even
// for empty bars.
TEST_F(ClipTest, MetersOfTheTargetDecideAPaste) {
  // A 3/4 clip of one bar with a note of part 0.
  auto source = SmallSong(1, 3);
  const TMarkRect one = Rect(0, 0, 0, 0);
  struct TCase {
    const char* Name;
    int32_t Mode;
    bool ThroughPaste;
    bool TargetHasNotes;
    bool Pasted;
  };
  for (const TCase& c : {TCase{"merge into empty bars", 0, true, false, true},
                         TCase{"merge into bars with notes", 0, true, true, false},
                         TCase{"replace into the target part's notes", 1, true, true, true},
                         TCase{"plain paste into empty bars", 0, false, false, false}}) {
    SCOPED_TRACE(c.Name);
    auto clip = source->CopyToClip(false, &one, kSameRow, RowsOf(*source));
    ASSERT_TRUE(clip);
    auto song = MakeSong<Museq_D>(3);
    song->Parts->AddNewPart(kPartMidi, 0, "Piano");
    // Pitch 40 tells the old note from the clip's, which has pitch 60.
    if (c.TargetHasNotes) AddNote(song->BarByIndex(1), 0, 2, 1, 4, 40);
    const auto before = Image(*song);
    PromptsFake.Messages.clear();
    const bool pasted =
        c.ThroughPaste
            ? song->PasteClip(c.Mode, *clip, 1, 0, 1, kSameRow, RowsOf(*song), FontsChanged, NewWaves, NewRegions)
            : song->PasteClipMerge(*clip, 1, 0, 1, kSameRow, RowsOf(*song), false, FontsChanged, NewWaves,
                                   NewRegions);
    EXPECT_EQ(pasted, c.Pasted);
    if (!c.Pasted) {
      ASSERT_EQ(PromptsFake.Messages.size(), 1u);
      EXPECT_EQ(PromptsFake.Messages[0].Text, LangText(239));
      EXPECT_EQ(Image(*song), before);
      continue;
    }
    barheadtyp* bar = song->BarByIndex(1);
    EXPECT_EQ(bar->Numerator, 3);
    EXPECT_EQ(song->BarByIndex(2)->Numerator, 4);
    ASSERT_EQ(CountNotes(bar, 0), 1);  // replaced: the old note went
    EXPECT_EQ(PartFirstNote(bar, 0)->Pitch, 60);
    EXPECT_EQ(bar->StartTick, 3072);
    // A 4/4 bar has 3072 ticks, 768 a quarter, so the 3/4 bar takes 2304 and bar 2 now starts at
    // 5376 where it started at 6144.
    EXPECT_EQ(song->BarByIndex(2)->StartTick, 3072 + 2304);
    Undo(*song);
    EXPECT_EQ(Image(*song), before);
  }
}

TEST_F(ClipTest, InsertRepeatsTheClipBeforeTheTarget) {
  auto song = SmallSong(4);
  const int32_t later = song->Passages->AddPassage(0, "Later", 2, 2, 0, 3, 0);
  AddNote(song->BarByIndex(2), 2, 0, 1, 4)->PassageId = later;
  const TMarkRect rect = Rect(0, 0, 1, 0);
  auto clip = song->CopyToClip(false, &rect, kSameRow, RowsOf(*song));
  ASSERT_TRUE(clip);
  // A loop point holds a bar's number and a pointer to the bar, and an insertion has to keep the
  // two in step.
  song->LoopStart = {3, 0, song->BarByIndex(3)};
  song->LoopEnd = {0, 0, song->BarByIndex(0)};
  barheadtyp* oldTarget = song->BarByIndex(2);
  const auto before = Image(*song);
  // Two bars pasted three times make 6 new ones before bar 2, so 4 bars become 10 and old bar 2
  // becomes bar 8. The comparison of pointers below shows that it is the same bar moved along, not
  // a copy.
  ASSERT_TRUE(song->PasteClip(2, *clip, 3, 0, 2, kSameRow, RowsOf(*song), FontsChanged, NewWaves, NewRegions));
  EXPECT_EQ(CountBars(*song), 10);
  EXPECT_EQ(song->BarByIndex(8), oldTarget);
  for (int32_t i = 2; i < 8; ++i) EXPECT_EQ(CountNotes(song->BarByIndex(i), 0), 1) << i;
  // The mark held row 0 alone, so the new bars have no notes in part 1.
  EXPECT_EQ(CountNotes(song->BarByIndex(2), 1), 0);
  const TPassage* moved = song->Passages->FindPassage(later);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->StartBar, 8);
  EXPECT_EQ(moved->EndBar, 9);
  // The loop's start was in bar 3, behind the insertion, and moves by 6 to bar 9; its end in bar 0
  // lies before it and stays.
  EXPECT_EQ(song->LoopStart.BarIndex, 9);
  EXPECT_EQ(song->LoopStart.Bar, song->BarByIndex(9));
  EXPECT_EQ(song->LoopEnd.BarIndex, 0);
  EXPECT_EQ(Stack.GetUndoCaption(), "Paste insert");
  Undo(*song);
  EXPECT_EQ(Image(*song), before);
}

TEST_F(ClipTest, EveryPasteMakesPassagesOfItsOwn) {
  auto song = SmallSong(6);
  const TMarkRect rect = Rect(0, 0, 0, 1);
  const int32_t passagesBefore = song->Passages->Count();
  for (int32_t bar : {2, 4}) {
    auto clip = song->CopyToClip(false, &rect, kSameRow, RowsOf(*song));
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->Passages->Count(), 2);
    ASSERT_TRUE(song->PasteClipMerge(*clip, 1, 0, bar, kSameRow, RowsOf(*song), false, FontsChanged, NewWaves,
                                     NewRegions));
  }
  // Each clip brings two passages, one for each marked part, so two pastes add 4 to the 2 of the
  // small song.
  EXPECT_EQ(song->Passages->Count(), passagesBefore + 4);
  std::set<int32_t> keys;
  song->Passages->ForEach([&](TPassage& p) {
    EXPECT_GE(p.Key, 10);
    keys.insert(p.Key);
  });
  // A set keeps equal keys once, so its size falls short if two passages share a key.
  EXPECT_EQ(keys.size(), size_t(passagesBefore + 4));
  // Each pasted note carries a passage that covers it.
  for (int32_t bar : {2, 4}) {
    const TPassage* p = song->Passages->FindPassage(PartFirstNote(song->BarByIndex(bar), 0)->PassageId);
    ASSERT_TRUE(p);
    EXPECT_LE(p->StartBar, bar);
    EXPECT_GE(p->EndBar, bar);
  }
}

// Records the lines it is asked about and gives a word of its own for each.
class TFakeResolver : public IPartSoundResolver {
 public:
  int32_t ResolvePartSound(int32_t line, const TProgramSourceBlock& block, const TCollectionRefs&,
                           int32_t&) override {
    Lines.push_back(line);
    Words.push_back(block.ProgramWord());
    return 0x00700000 + line;
  }
  std::vector<int32_t> Lines, Words;
};

TEST_F(ClipTest, CutInOneSongPastesIntoAnother) {
  auto source = MakeRichSong<Museq_D>(Dir);
  TSongFontRec chords;
  chords.SetKindName("Chords");
  InitSongFontRec(-12, nullptr, chords.LogFont);
  chords.LogFont.SetFace("Tahoma");
  source->Fonts->FontTable.push_back(chords);  // extra fonts: Lyrics 0, Chords 1
  for (int32_t font : {0, 1}) {
    auto text = NewSymbolNode(false);
    text->Kind = 3;
    text->BeatPos = font;
    text->Data = std::make_unique<TMemChunk>();
    const uint8_t data[] = {uint8_t(font), 0, 0, 0, 'x', 0};
    text->Data->Init(sizeof data, data);
    // The new symbol goes in front of the list: its Next takes the old head before the head is
    // replaced.
    text->Next = PartFirstSymbol(source->BarByIndex(1), 0);
    SetPartFirstSymbol(source->BarByIndex(1), 0, text.release());
  }
  AddNote(source->BarByIndex(1), 2, 0, 4, 4)->RegionId = 2;
  const TMarkRect rect = Rect(1, 0, 2, 2);
  auto cut = source->CopyToClip(true, &rect, kSameRow, RowsOf(*source));
  ASSERT_TRUE(cut);
  EXPECT_EQ(PartFirstNote(source->BarByIndex(1), 0), nullptr);
  EXPECT_EQ(PartFirstNote(source->BarByIndex(1), 2), nullptr);
  CopyClipToClipboard(*source, *cut);
  // With the cut clip gone, the paste below can draw on nothing but what the clipboard holds.
  cut.reset();

  // The other song: its one extra font equals the clip's first; no wave yet.
  auto target = MakeSong<Museq_D>(3);
  target->Parts->AddNewPart(kPartMidi, 5, "Organ");
  target->Parts->AddNewPart(kPartMidi, 6, "Pad");
  target->Parts->AddNewPart(kPartAudio, 7, "Voice");
  target->Fonts->PredefinedCount = 1;
  // Entry 0 is the predefined font and entry 1 the Lyrics font, so the target knows the clip's
  // first extra font but not Chords.
  target->Fonts->FontTable = {source->Fonts->FontTable[0], source->Fonts->FontTable[1]};
  auto clip = ReadClipFromClipboard();
  ASSERT_TRUE(clip);
  TFakeResolver resolver;
  ASSERT_TRUE(target->PasteClipMerge(*clip, 1, 0, 0, kSameRow, RowsOf(*target), false, FontsChanged, NewWaves,
                                     NewRegions, &resolver));
  // Fonts: Lyrics reused, Chords appended.
  EXPECT_TRUE(FontsChanged);
  ASSERT_EQ(target->Fonts->FontTable.size(), 3u);
  EXPECT_EQ(target->Fonts->FontTable[2].KindNameText(), "Chords");
  std::vector<int32_t> fonts;
  for (TSymbolNode* sym : ListOf(PartFirstSymbol(target->Head, 0)))
    if (sym->Kind == 3) fonts.push_back(sym->Data->Data()[0]);
  std::sort(fonts.begin(), fonts.end());
  // Font numbers in texts leave out the predefined font: Lyrics stays 0, and Chords, appended as
  // entry 2 of the table, becomes 1.
  EXPECT_EQ(fonts, (std::vector<int32_t>{0, 1}));
  // The wave is imported, a region made, and the clip plays it.
  EXPECT_EQ(NewWaves.First(), target->Waves->WaveOfFile((Dir / "take1.wav").string())->Key);
  const int32_t region = NewRegions.First();
  ASSERT_GT(region, 0);
  EXPECT_EQ(target->Regions->RegionById(region)->Start, 2500000);
  ASSERT_TRUE(PartFirstNote(target->Head, 2));
  EXPECT_EQ(PartFirstNote(target->Head, 2)->RegionId, region);
  EXPECT_TRUE(fs::exists(Dir / "take1.wav"));
  // Program changes of parts 0 and 1 went to the lines of Organ and Pad.
  ASSERT_FALSE(resolver.Lines.empty());
  for (int32_t line : resolver.Lines) EXPECT_TRUE(line == 5 || line == 6) << line;
  for (barheadtyp* b = target->Head; b; b = b->Next)
    for (TBarEventRec* ev : ListOf(b->Events)) {
      // A patch record's number has a meaning inside the clip alone, so once resolved an event
      // holds the sound itself and no number.
      EXPECT_EQ(ev->PatchRecordIndex, -1);
      if (ev->Type == kEvProgram) EXPECT_EQ(BarEventValue(*ev), 0x00700000 + (ev->Part == 0 ? 5 : 6));
    }
}

// ---- Bars --------------------------------------------------------------------------

// With the index built before bars left the song, the index, tick and time
// lookups answer from the bars the song holds now (ASan sees a freed one).
void LookUpEveryBar(Museq_A& song, int32_t upTo) {
  // Callers pass an upTo beyond the last bar, so lookups past the end are tried too and may give
  // no bar. Reading Numerator touches the bar's memory, and 4 is right for each bar since these
  // songs are 4/4 throughout.
  for (int32_t i = 0; i < upTo; ++i) {
    barheadtyp* b = song.BarByIndex(i);
    if (b) EXPECT_EQ(song.BarIndex(b), i);
    TBarPos pos;
    song.TickToPosition(pos, false, i * 3072);
    if (pos.Bar) EXPECT_EQ(pos.Bar->Numerator, 4);
    song.TimeToPosition(pos, false, int64_t(i) * 18000000);
    if (pos.Bar) EXPECT_EQ(pos.Bar->Numerator, 4);
  }
}

TEST_F(ClipTest, BarCommandsAndTheirUndo) {
  struct TCase {
    const char* Name;
    int32_t Bars;
    bool Insert;
    int32_t Bar;
    int32_t Count;
    int32_t BarsAfter;
  };
  // A removal stops at the song's end, so 4 from bar 2 of 5 takes 3 and leaves 2. Removing every
  // bar still leaves one, and a count of 0 or a place past the end succeeds without a change.
  for (const TCase& c : {TCase{"4 removed from bar 2 of 5", 5, false, 2, 4, 2},
                         TCase{"2 removed from bar 1 of 5", 5, false, 1, 2, 3},
                         TCase{"inserted before bar 0", 3, true, 0, 2, 5},
                         TCase{"every bar removed", 4, false, 0, 4, 1},
                         TCase{"no bar removed", 4, false, 1, 0, 4},
                         TCase{"no bar inserted", 4, true, 1, 0, 4},
                         TCase{"past the end", 4, true, 9, 2, 4}}) {
    SCOPED_TRACE(c.Name);
    auto song = SmallSong(c.Bars);
    const int32_t later = song->Passages->AddPassage(0, "Later", 2, c.Bars - 1, 0, c.Bars - 1, 384);
    AddNote(song->Tail, 2, 0, 1, 4)->PassageId = later;
    barheadtyp* oldHead = song->Head;
    song->LoopStart = {c.Bars - 1, 0, song->Tail};
    song->LoopEnd = {c.Bars - 1, 0, song->Tail};
    song->BarByIndex(c.Bars - 1);  // a fresh index
    const auto before = Image(*song);
    // Starts as true so that the check below sees the command itself set it to false.
    bool audio = true;
    ASSERT_TRUE(song->InsertRemoveBars(c.Insert, c.Bar, c.Count, audio));
    EXPECT_FALSE(audio);
    EXPECT_EQ(CountBars(*song), c.BarsAfter);
    LookUpEveryBar(*song, c.Bars + c.Count + 2);
    EXPECT_EQ(song->LoopStart.Bar, song->BarByIndex(song->LoopStart.BarIndex));
    ASSERT_TRUE(song->LoopStart.Bar);
    // Commands that changed nothing are not undone here; for them the image must simply equal the
    // one taken before.
    if (c.Count > 0 && c.Bar < c.Bars) {
      if (c.Insert && c.Bar == 0) {
        EXPECT_NE(song->Head, oldHead);
        EXPECT_EQ(song->BarByIndex(c.Count), oldHead);
      }
      if (!c.Insert && c.BarsAfter > 1) EXPECT_EQ(song->LoopStart.BarIndex, c.BarsAfter - 1);
      const TPassage* p = song->Passages->FindPassage(later);
      // The passage sat in the last bar and moves with it: with 2 of 5 bars removed from bar 1,
      // bar 4 becomes bar 2. It may be gone if its bar was removed, hence the check for null.
      if (p) EXPECT_EQ(p->StartBar, std::min(c.BarsAfter - 1, c.Bars - 1 + (c.BarsAfter - c.Bars)));
      // The lookup builds the index for the changed song, so the undo too has to leave lookups
      // that answer from the bars it restored.
      song->BarByIndex(CountBars(*song) - 1);  // a fresh index again
      Undo(*song);
      LookUpEveryBar(*song, c.Bars + c.Count + 2);
    }
    EXPECT_EQ(Image(*song), before);
  }
}

TEST_F(ClipTest, PartShiftsKeepTheOtherParts) {
  auto song = SmallSong(4);
  AddNote(song->BarByIndex(1), 2, 1, 1, 4, 70);
  TBigSet parts(64);
  parts.Include(2);
  const auto before = Image(*song);
  bool audio = false;
  // Only part 2 is in the set: its note moves two bars on, from bar 1 to bar 3, while the other
  // parts' notes stay where they were.
  ASSERT_TRUE(song->InsertRemovePartBars(true, 1, 2, parts, audio));
  EXPECT_EQ(CountNotes(song->BarByIndex(1), 2), 0);
  ASSERT_EQ(CountNotes(song->BarByIndex(3), 2), 1);
  EXPECT_EQ(PartFirstNote(song->BarByIndex(3), 2)->Pitch, 70);
  EXPECT_EQ(CountNotes(song->BarByIndex(1), 0), 1);
  Undo(*song);
  EXPECT_EQ(Image(*song), before);
  // Removing one bar from bar 0 pulls the same note back from bar 1 to bar 0.
  ASSERT_TRUE(song->InsertRemovePartBars(false, 0, 1, parts, audio));
  ASSERT_EQ(CountNotes(song->BarByIndex(0), 2), 1);
  EXPECT_EQ(CountNotes(song->BarByIndex(1), 2), 0);
  Undo(*song);
  EXPECT_EQ(Image(*song), before);

  // A shift over bars of another meter is refused.
  song->BarByIndex(3)->Numerator = 3;
  song->RecalcTiming();
  // The meter was changed by hand, so the refusal is measured against a new image and not the one
  // from the start.
  const auto other = Image(*song);
  PromptsFake.Messages.clear();
  EXPECT_FALSE(song->InsertRemovePartBars(true, 1, 2, parts, audio));
  ASSERT_EQ(PromptsFake.Messages.size(), 1u);
  EXPECT_EQ(PromptsFake.Messages[0].Text, "Different meter");
  EXPECT_EQ(Image(*song), other);
  // A count of 0 is answered with false here, while InsertRemoveBars answers true for it.
  EXPECT_FALSE(song->InsertRemovePartBars(true, 1, 0, parts, audio));
}

}  // namespace
}  // namespace quor::test
