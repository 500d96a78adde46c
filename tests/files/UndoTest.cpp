// Undo steps written as snapshot files and put back into the song.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "files/RichSong.h"
#include "files/UndoStuff.h"
#include "base/RecordPool.h"
#include "base/LangTable.h"
#include "platform/EQuor.h"
#include "song/NoteFlags.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/Sequence_B.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Every part's controller instances, as (type, key) words.
std::vector<std::vector<uint32_t>> ControllerKeys(const Museq_A& s) {
  std::vector<std::vector<uint32_t>> keys;
  for (int32_t i = 0; i < s.Parts->Count(); ++i) {
    // A part without controllers still gets its empty list, so index i stays the part at position
    // i and two results can be compared place by place.
    keys.emplace_back();
    const TControlInstanceCollection& c = s.Parts->PartAt(i)->Controllers;
    for (int j = 0; j < c.Count(); ++j) keys.back().push_back(c.KeyOf(*c.Items(j)));
  }
  return keys;
}

// Puts the clef at the head of the part's symbol list, whatever its beat. The clefs in force do
// not follow by themselves: callers run UpdateAllClefs afterwards.
void AddClef(barheadtyp* bar, int32_t part, double beat, uint8_t code) {
  auto node = NewSymbolNode(false);
  node->Kind = 40;
  node->BeatPos = beat;
  node->Data = std::make_unique<TMemChunk>();
  const uint8_t bytes[8] = {code, 0, 0, 0, 1, 0, 0, 0};
  node->Data->Init(8, bytes);
  // The old first symbol must be hooked on before the head is replaced; in the other order the
  // node would point to itself and the rest of the list would be lost.
  node->Next = PartFirstSymbol(bar, part);
  SetPartFirstSymbol(bar, part, node.release());
}

// The clefs in force at every bar start of every part.
std::vector<int> StartClefs(const Museq_A& s) {
  // The list runs bar by bar with the parts inside: with three parts, part 1 of bar 2 is entry 2 *
  // 3 + 1 = 7.
  std::vector<int> clefs;
  for (barheadtyp* b = s.Head; b; b = b->Next)
    for (int32_t i = 0; i < s.Parts->Count(); ++i) clefs.push_back(PartBarFlag(b, s.Parts->PartAt(i)->Key, 1));
  return clefs;
}

bool AnyNoteSelected(const Museq_A& s) {
  // NextUsedPart moves part on from -1 through the parts the bar uses and returns false after the
  // last, so unused parts are skipped.
  for (barheadtyp* b = s.Head; b; b = b->Next)
    for (int32_t part = -1; NextUsedPart(b, part);)
      for (TNoteRec* n : ListOf(PartFirstNote(b, part)))
        if (NoteSelected(*n)) return true;
  return false;
}

void RebuildEveryPart(Museq_A& s) {
  for (int32_t i = 0; i < s.Parts->Count(); ++i) s.RebuildControlInstances(s.Parts->PartAt(i)->Key);
}

class UndoTest : public SongFileTest {
 public:
  // The folder has to exist before the first push, since a push into a missing folder throws.
  void SetUp() override {
    SongFileTest::SetUp();
    Folder = Dir / "undo";
    fs::create_directories(Folder);
    Stack.SetUndoDir(Folder);
    song = MakeRichSong<Museq_B>(Dir);
  }

  // Writes the song as an unpacked song file in memory, so that two states can be compared byte
  // for byte. The selection, the clefs in force and the controller instances are compared
  // separately by the tests that care about them.
  std::vector<uint8_t> Image() {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*song), kPackNone, {}, r);
    return s.TakeBytes();
  }
  // The snapshot files once the writer thread is through with them.
  size_t KxrFiles() {
    Stack.FlushWrites();
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Folder))
      if (e.path().filename().string().rfind("KXR", 0) == 0 && e.path().extension() == ".tmp") ++n;
    return n;
  }
  // Counts along the Next links, so a chain cut short or grown too long by a restore shows up
  // here.
  int32_t Bars() const {
    int32_t n = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next) ++n;
    return n;
  }
  // Pops the newest step and restores it, keeping the result apart so that a test can look at
  // Partial. ASSERT_TRUE cannot be used in a function that returns a value, so after a failed pop
  // the restore still runs, on an empty step.
  TUndoRestoreResult Undo() {
    TUndoReaders step;
    EXPECT_TRUE(Stack.PopUndo(step));
    return RestoreUndoStep(*song, step, {});
  }

  fs::path Folder;
  // The instances before the edit, kept in the fixture so that a case's Edit can check that it
  // really changed them.
  std::vector<std::vector<uint32_t>> Controllers;
  TUndoStack Stack;
  std::unique_ptr<Museq_B> song;
};

// Inserts count empty 4/4 bars before the bar at index.
void InsertBars(Museq_A& s, int32_t index, int32_t count) {
  // The bar before the gap is needed, so index must be at least 1. An index equal to the number of
  // bars appends.
  barheadtyp* prev = s.BarByIndex(index - 1);
  // Saved first, because prev->Next is handed to NewBarChain to take the new bars.
  barheadtyp* rest = prev->Next;
  NewBarChain(count, prev->Next, prev, 4, 4, nullptr, s.BarsChanged);
  barheadtyp* last = prev;
  // After count steps from prev, last is the final new bar. With index 2 and count 2, prev is bar
  // 1, last becomes bar 3 and the old bar 2 moves to index 4.
  for (int32_t i = 0; i < count; ++i) last = last->Next;
  last->Next = rest;
  // With nothing behind the gap the new bars end the song, so Tail has to move to them.
  if (rest) rest->Prev = last; else s.Tail = last;
}

// Cuts the ties of the bar's notes and frees them.
void ClearNotes(barheadtyp* bar, int32_t part) {
  // A tie is a pair of pointers, one in each note, and the partner may sit in a neighbouring bar
  // that stays. Its pointer is cleared before the records go, or it would lead into freed memory.
  for (TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next) {
    if (n->TiePrev) n->TiePrev->TieNext = nullptr;
    if (n->TieNext) n->TieNext->TiePrev = nullptr;
  }
  FreeNoteList(PartSlot(bar, part, true)->FirstNote);
}

// Installs the test's stack for the operations that push their own steps.
class TStackInstalled {
 public:
  explicit TStackInstalled(IUndoStack& s) { SetUndoStack(&s); }
  // Runs as well when an ASSERT_ returns early or the operation throws, so the stack does not stay
  // installed for the next test. It sets null and does not put back an earlier stack, so two of
  // these must not be nested.
  ~TStackInstalled() { SetUndoStack(nullptr); }
};

// Rows and part numbers are the same here, so the rectangle {1, 0, 2, 1} means bars 1 to 2 of
// parts 0 to 1.
const TPartToRowFn kRowOfPart = [](int32_t part) { return part; };
const TRowToPartFn kPartOfRow = [](int32_t row) { return row; };

// Marks the rectangle, copies it (cut for a move) and drags it from the
// arrange window.
void DragRegion(IUndoStack& stack, Museq_B& s, const TMarkRect& rect, int32_t shift, int32_t pitch, bool move,
                const TChanDirectArr* redirection) {
  // The three calls build on each other: MarkRegion fills struc, CopyMarkedBars takes the marked
  // bars into chain and limits, and DragMarked puts them down again. A failed ASSERT_ returns from
  // this helper alone; the calling case goes on. Shifts are in ticks, 768 to a quarter and so 3072
  // to a 4/4 bar.
  TStackInstalled installed(stack);
  TMarkStruc struc;
  uint32_t kinds = 0;
  ASSERT_TRUE(s.MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds));
  TBarChainPtr chain;
  std::unique_ptr<TPassagLimes> limits;
  s.CopyMarkedBars(chain, limits, struc, true, move);
  ASSERT_TRUE(s.DragMarked(struc, redirection, chain, limits, shift, pitch, false, false, false,
                           s.BarByIndex(struc.FirstBar), 0, false, {}, 0, {0, 16}, {0, 16}, {}, {}, 0, false, move,
                           0));
}

int32_t FirstPassageKey(const Museq_A& s) {
  // ForEach has no way to stop early, so the test for a negative key keeps the first passage and
  // ignores the later ones. The result stays -1 when there are no passages.
  int32_t key = -1;
  s.Passages->ForEach([&](TPassage& p) {
    if (key < 0) key = p.Key;
  });
  return key;
}

// One row of the round-trip test. Edit has to change the song's image and leave exactly one step
// on the stack, of however many snapshots, because the loop undoes once and then expects the stack
// to be empty. It either pushes that step itself or installs the stack for an operation that does.
struct TUndoCase {
  const char* Name;
  std::function<void(UndoTest&, Museq_B&)> Edit;
  std::function<void(Museq_B&)> Setup = nullptr;  // before the song's image is taken
};

// A clip of the first region over bars 0 and 1 of the audio part.
void AddClip(Museq_B& s) {
  const int32_t part = s.Parts->PartAt(2)->Key;
  if (s.Parts->PartKindOf(part) != kPartAudio) ADD_FAILURE() << "the rich song's third part is not the audio part";
  TNoteRec* x = AddNote(s.Head, part, 0, 1, 1, 60);
  TNoteRec* y = AddNote(s.Head->Next, part, 0, 1, 2, 60);
  // The tie in both directions and the shared region id make the two notes one clip across the bar
  // line.
  x->TieNext = y;
  y->TiePrev = x;
  x->RegionId = y->RegionId = s.Regions->Items(0)->Id;
}

TEST_F(UndoTest, EveryEditComesBackByteForByte) {
  const std::vector<TUndoCase> cases = {
      {"notes of two bars with ties across both seams",
       [](UndoTest& t, Museq_B& s) {
         // Bars 1 and 2 are saved, while ties may lead out to bars 0 and 3. ClearNotes cuts the
         // ends in those neighbours too, so the restore has to join the returned notes to bars
         // that are not part of the step.
         t.Stack.PushUndo("Delete", &s, 0, 1, 2);
         ClearNotes(s.BarByIndex(1), 0);
         ClearNotes(s.BarByIndex(2), 0);
       }},
      {"bars inserted in the middle",
       [](UndoTest& t, Museq_B& s) {
         // The song has five bars, so 2 to 4 is everything from the insertion point on. After the
         // insert five bars stand there, and the undo must put the three saved ones in their
         // place.
         t.Stack.PushUndo("Insert bars", &s, 0, 2, 4);
         InsertBars(s, 2, 2);
       }},
      {"last bars removed",
       [](UndoTest& t, Museq_B& s) {
         // Just the bars about to go are saved. Bar 2 loses its ties below but is outside the
         // step, so they must come back by way of bars 3 and 4.
         t.Stack.PushUndo("Remove bars", &s, 0, 3, 4);
         barheadtyp* last = s.BarByIndex(2);
         for (TNoteRec* n = PartFirstNote(last, 0); n; n = n->Next)
           if (n->TieNext) n->TieNext = nullptr;  // the tie into the removed bars
         s.DropBarsAfter(last);
       }},
      {"bars appended past the end",
       [](UndoTest& t, Museq_B& s) {
         // The three new bars have no saved counterpart. The restore has to recognise them as
         // lying behind the old end and take them off.
         t.Stack.PushUndo("Paste", &s, 0, 4, 4);
         barheadtyp* b = s.Tail;
         for (int i = 0; i < 3; ++i) s.NextBarExtend(b);
         AddNote(b, 1, 0, 1, 4, 40);
       }},
      {"parts, lines, attributes and passages",
       [](UndoTest& t, Museq_B& s) {
         t.Stack.PushUndo("Properties", &s, kPieceParts | kPieceLines | kPieceAttributes, 0, 0);
         s.Parts->FindPart(1)->Name = "Tuba";
         s.Attributes->MainTitle = "Poor";
         s.Passages->AddPassage(0, "Coda", 1, 3, 0, 4, 0);
       }},
      {"audio regions and play area",
       [](UndoTest& t, Museq_B& s) {
         // A last bar of -1 before a first bar of 0 is an empty range: the step holds the named
         // pieces and no bars.
         t.Stack.PushUndo("Region", &s, kPieceAudio | kPiecePlayArea, 0, -1);
         s.Regions->AddRegion(s.Regions->Items(0)->WaveKey, "Take 2", 100, 0, 1000);
         s.PlayArea->A = 9;
         s.InitialTempo->SetTempo(70);
       }},
      {"bar events of a bar replaced by a new controller",
       [](UndoTest& t, Museq_B& s) {
         t.Stack.PushUndo("Replace events", &s, 0, 2, 2);
         barheadtyp* b = s.BarByIndex(2);
         FreeEventList(b->Events);
         TBarEventRec* cursor = nullptr;
         InsertBarEvent(b, cursor, NewBarEvent(kEvController, 77, 1, 5, 0, 0, 0));
         RebuildEveryPart(s);
         // If the edit left the instances alone, the comparison after the undo would prove nothing
         // about their being rebuilt.
         ASSERT_NE(ControllerKeys(s), t.Controllers);
       }},
      {"a clef change added",
       [](UndoTest& t, Museq_B& s) {
         // One bar is saved, yet a clef in bar 1 also changes the clef in force at the start of
         // bar 2. The restore has to work out the clefs again beyond the bars it puts back.
         t.Stack.PushUndo("Clef", &s, 0, 1, 1);
         AddClef(s.BarByIndex(1), 1, 2.0, 1);
         s.UpdateAllClefs();
       }},
      {"a command in two stages",
       [](UndoTest& t, Museq_B& s) {
         t.Stack.PushUndo("Move", &s, 0, 0, 0);
         ClearNotes(s.Head, 1);
         // Adds a second snapshot to the step just pushed and opens no new one, so a single undo
         // brings back bar 0 as well as bars 3 and 4.
         t.Stack.AddUndoSnapshot(&s, kPieceAttributes, 3, 4);
         ClearNotes(s.BarByIndex(4), 0);
         s.Attributes->Composer = "kept";  // a later stage's pieces are not restored
       }},
      {"DeleteMarkedInRect over a rectangle",
       [](UndoTest& t, Museq_B& s) {
         // No push here: DeleteMarkedInRect makes its own step on the installed stack.
         TStackInstalled installed(t.Stack);
         uint32_t kinds = 0;
         ASSERT_TRUE(s.DeleteMarkedInRect(TMarkRect{1, 0, 2, 1}, kinds, kRowOfPart, kPartOfRow));
       }},
      {"a cut of the selection",
       [](UndoTest& t, Museq_B& s) {
         TStackInstalled installed(t.Stack);
         TMarkStruc struc;
         uint32_t kinds = 0;
         // Without a rectangle the selection is marked, which is the one note of part 1 in bar 0
         // that the loop selected before calling Edit.
         ASSERT_TRUE(s.MarkRegion(nullptr, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds));
         TBarChainPtr chain;
         std::unique_ptr<TPassagLimes> limits;
         s.CopyMarkedBars(chain, limits, struc, true, true);
       }},
      {"DeleteRange",
       [](UndoTest& t, Museq_B& s) {
         t.Stack.PushUndo("Clear", &s, kPieceNotes, 0, 4);  // the tones cut reach in from bar 0
         s.DeleteRange(nullptr, 1, 100, 3, 200, false);
       }},
      {"SplitAtTime with split",
       [](UndoTest& t, Museq_B& s) {
         t.Stack.PushUndo("Split", &s, kPieceNotes, 0, 4);
         TBigSet set(16);
         set.Include(FirstPassageKey(s));
         std::unique_ptr<TBigSet> made;
         s.SplitAtTime(set, true, s.BarTickToTime(1, 100), &made);
       }},
      {"PlaceAudioRegion with a new passage",
       [](UndoTest& t, Museq_B& s) {
         // The clip starts a quarter into bar 1 and ends where the region's length takes it, so
         // the step saves up to the last bar.
         t.Stack.PushUndo("Place region", &s, kPieceNotes, 1, t.Bars() - 1);
         const int32_t part = s.Parts->PartAt(2)->Key;
         ASSERT_NE(s.PlaceAudioRegion(s.Regions->Items(0)->Id, part, 1, 768, true), 0);
       }},
      {"RebuildRegionClips after the region was shortened",
       [](UndoTest& t, Museq_B& s) {
         // Pushed before Length is halved, since the audio piece has to hold the old length and
         // the note piece the old clips. The clip itself comes from AddClip, run as the case's
         // Setup.
         t.Stack.PushUndo("Region", &s, kPieceAudio | kPieceNotes, 0, t.Bars() - 1);
         TAudioRegion* region = s.Regions->Items(0);
         region->Length /= 2;
         s.RebuildRegionClips(region->Id, 0x1);
       },
       AddClip},
      {"a drag moving two rows a bar on",
       [](UndoTest& t, Museq_B& s) { DragRegion(t.Stack, s, TMarkRect{1, 0, 1, 1}, 3072, 0, true, nullptr); }},
      {"a drag copying by a quarter",
       [](UndoTest& t, Museq_B& s) { DragRegion(t.Stack, s, TMarkRect{2, 0, 2, 0}, 768, 0, false, nullptr); }},
      {"a drag into another part with a pitch shift",
       [](UndoTest& t, Museq_B& s) {
         TChanDirectArr toBass(4);
         toBass.AddPair(0, 1);
         // With a shift of 0 the notes stay in bars 1 and 2 and go from part 0 to part 1, an
         // octave lower, so the step must hold the target part's notes as well as the source's.
         DragRegion(t.Stack, s, TMarkRect{1, 0, 2, 0}, 0, -12, true, &toBass);
       }},
      {"a drag moving the audio clip with the notes",
       [](UndoTest& t, Museq_B& s) { DragRegion(t.Stack, s, TMarkRect{0, 0, 1, 2}, 3072 + 768, 0, true, nullptr); },
       AddClip},
      {"a drag copying past the song's end",
       [](UndoTest& t, Museq_B& s) {
         // Bars 3 and 4 moved on by two bars land at 5 and 6, behind the last bar at index 4, so
         // the drag has to lengthen the song.
         DragRegion(t.Stack, s, TMarkRect{3, 0, 4, 1}, 2 * 3072, 0, false, nullptr);
         ASSERT_GT(t.Bars(), 5);
       }},
  };
  for (const TUndoCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh song for each case, so that nothing left by one edit can hide or cause a difference
    // in the next.
    song = MakeRichSong<Museq_B>(Dir);
    if (c.Setup) c.Setup(*song);
    // A clef change late in the song gives the clef lists more than the starting clefs to compare.
    AddClef(song->BarByIndex(3), 1, 1.0, 4);
    song->UpdateAllClefs();
    const std::vector<int> clefs = StartClefs(*song);
    // Rebuilt before the instances are recorded, so that the recorded state is the one a
    // whole-song rebuild gives; the last check of the loop compares against just that.
    RebuildEveryPart(*song);
    Controllers = ControllerKeys(*song);
    const auto controllers = Controllers;
    ASSERT_FALSE(controllers[0].empty());
    // Taken after Setup and the added clef, as these belong to the state that must come back.
    const std::vector<uint8_t> before = Image();
    TNoteRec* selected = PartFirstNote(song->Head, 1);
    SetNoteSelected(*selected, true);
    // The selection holds plain pointers to a bar and a note which the restore may free, so both
    // the flag and the list entry are expected to be gone after the undo.
    song->Selection->AddObject(mokNote, song->Head, 1, selected);
    c.Edit(*this, *song);
    // An edit that did nothing would let the comparison after the undo pass for no reason.
    ASSERT_NE(Image(), before);
    song->Attributes->Composer = "Someone";
    TUndoRestoreResult r = Undo();
    EXPECT_TRUE(r.Restored);
    EXPECT_FALSE(r.Partial);
    EXPECT_EQ(Image(), before);
    // A step is used up by its undo, files included.
    EXPECT_EQ(KxrFiles(), 0u);
    EXPECT_TRUE(Stack.Empty());
    EXPECT_FALSE(AnyNoteSelected(*song));
    EXPECT_EQ(song->Selection->Count(), 0);
    // What the restore rebuilt is what the whole-song rebuild gives.
    EXPECT_EQ(StartClefs(*song), clefs);
    song->UpdateAllClefs();
    EXPECT_EQ(StartClefs(*song), clefs);
    EXPECT_EQ(ControllerKeys(*song), controllers);
    RebuildEveryPart(*song);
    EXPECT_EQ(ControllerKeys(*song), controllers);
  }
}

// A layout move that cannot place its symbols.
class TThrowingSong : public Museq_B {
 public:
  void MovePartSymbols(bool, int32_t, TPoint, int32_t, bool, int32_t, int32_t, barheadtyp*, int32_t, TPoint, int32_t,
                       int32_t, int32_t, uint8_t&) override {
    throw EQuor(LangText(233));
  }
};

TEST_F(UndoTest, AThrowingSymbolMoveLeavesTheSongAsItWas) {
  for (bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    song = MakeRichSong<TThrowingSong>(Dir);
    const std::vector<uint8_t> before = Image();
    // The throw comes up through DragRegion after the region was marked and copied, so the song
    // has to shed a half-done drag: its marks, its step and any notes already cut.
    EXPECT_THROW(DragRegion(Stack, *song, TMarkRect{1, 0, 2, 1}, 3072, 0, move, nullptr), EQuor);
    EXPECT_EQ(Image(), before);
    EXPECT_TRUE(Stack.Empty());
    // Takes the edit guard on another thread, because a lock that its own thread may take again
    // would hide a guard left held by the throw. In that case the join would not return.
    std::thread([&] { Museq_A::TEditGuard free(*song); }).join();
    // The marks are looked at one by one, as an equal image does not show that they were cleared.
    for (barheadtyp* b = song->Head; b; b = b->Next) {
      for (int32_t part = -1; NextUsedPart(b, part);)
        for (TNoteRec* n : ListOf(PartFirstNote(b, part))) EXPECT_FALSE(NoteMarked(*n));
      for (TBarEventRec* ev : ListOf(b->Events)) EXPECT_FALSE(BarEventMarked(*ev));
    }
  }
}

TEST_F(UndoTest, LineDataAloneWritesOnlyItsChunk) {
  Stack.PushUndo("Lines", song.get(), kPieceLines, 0, -1);
  ASSERT_EQ(KxrFiles(), 1u);
  fs::path file = fs::directory_iterator(Folder)->path();
  const std::vector<uint8_t> bytes = FileBytes(file);
  KeepArtifact(file, "undo-snapshot.tmp");
  std::vector<std::string> ids;
  // The file is in RIFF form: 12 bytes of header, then chunks of a four-letter id, a little-endian
  // size and the data. The condition makes sure that a whole chunk head is left to read.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    std::string id(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
    // The top byte is made unsigned before the shift, since a value of 128 or more shifted by 24
    // does not fit a signed int.
    const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
    // A LIST keeps its type in the first four bytes of its data. The loop steps over the list as a
    // whole, so chunks inside it are not listed.
    if (id == "LIST") id += ":" + std::string(bytes.begin() + static_cast<long>(at) + 8,
                                              bytes.begin() + static_cast<long>(at) + 12);
    ids.push_back(id);
    // Chunks start at even offsets, so an odd size is followed by a pad byte: a size of 5 moves on
    // by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"vers", "LIST:LNDA"}));
  EXPECT_EQ(Stack.GetUndoCaption(), "Lines");
  // The push itself counts as a change to the song, with no edit made.
  EXPECT_EQ(song->Modified, 1);
}

// Once its file is written, a step's notes have free records waiting for
// them: its undo takes no fresh memory from the system.
TEST_F(UndoTest, AWrittenStepLeavesFreeNoteRecordsForItsUndo) {
  if constexpr (!kPooledRecords) GTEST_SKIP() << "records come from the heap in this build";
  using TNotePool = TPooled<TNoteRec>::Pool;
  // Every free record taken first: only the step can make more.
  std::vector<std::unique_ptr<TNoteRec>> held;
  while (TNotePool::SharedFreeSlots() > 0) held.push_back(NewNoteRec());
  size_t notes = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next)
    for (int32_t part = -1; NextUsedPart(b, part);)
      for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next) ++notes;
  ASSERT_GT(notes, 0u);
  const std::vector<uint8_t> before = Image();
  // The range covers the whole song, so the step has as many notes as were counted above.
  Stack.PushUndo("Whole song", song.get(), 0, 0, Bars() - 1);
  Stack.FlushWrites();
  // The records taken into held are still held, so these free slots come from the step, once its
  // bytes are written.
  EXPECT_GE(TNotePool::SharedFreeSlots(), notes);
  ClearNotes(song->Head, 1);
  Undo();
  EXPECT_TRUE(Image() == before);
}

TEST_F(UndoTest, EmptyStackChangesNothing) {
  const std::vector<uint8_t> before = Image();
  TUndoReaders step;
  EXPECT_FALSE(Stack.PopUndo(step));
  EXPECT_TRUE(step.Readers.empty());
  EXPECT_FALSE(Stack.RestoreNewestStep(*song));
  EXPECT_EQ(Image(), before);
}

TEST_F(UndoTest, ThreeSnapshotsComeBackNewestFirst) {
  // One push and two additions make one step of three files, which a single pop takes off.
  Stack.PushUndo("Three", song.get(), 0, 0, 0);
  Stack.AddUndoSnapshot(song.get(), 0, 1, 1);
  Stack.AddUndoSnapshot(song.get(), 0, 3, 4);
  EXPECT_EQ(KxrFiles(), 3u);
  TUndoReaders step;
  ASSERT_TRUE(Stack.PopUndo(step));
  ASSERT_EQ(step.Readers.size(), 3u);
  // Newest first, so that a restore going through the readers in order takes back the latest stage
  // before the earlier ones.
  EXPECT_EQ(step.Readers[0]->FirstBarIndex, 3);
  EXPECT_EQ(step.Readers[1]->FirstBarIndex, 1);
  EXPECT_EQ(step.Readers[2]->FirstBarIndex, 0);
  EXPECT_TRUE(step.OldestOpened);
  // The files are already gone while step still holds its readers.
  EXPECT_EQ(KxrFiles(), 0u);
  EXPECT_EQ(Stack.GetUndoCaption(), "");
}

TEST_F(UndoTest, ClearLeavesNoCaptionAndNoFile) {
  for (int i = 0; i < 4; ++i) Stack.PushUndo("Step " + std::to_string(i), song.get(), kPieceParts, 0, 1);
  EXPECT_EQ(Stack.GetUndoCaption(), "Step 3");
  EXPECT_EQ(KxrFiles(), 4u);
  Stack.ClearUndo();
  EXPECT_EQ(Stack.GetUndoCaption(), "");
  EXPECT_EQ(KxrFiles(), 0u);
}

TEST_F(UndoTest, NamesAreNeverShared) {
  TUndoStack other;
  other.SetUndoDir(Folder);
  std::set<fs::path> names;
  for (int i = 0; i < 20; ++i) {
    names.insert(Stack.NewUndoFileName());
    names.insert(other.NewUndoFileName());
  }
  // A set drops repeats, so 40 entries from 20 rounds of two names mean that no two were alike,
  // within a stack or between stacks on the same folder.
  EXPECT_EQ(names.size(), 40u);
  for (const fs::path& n : names) EXPECT_EQ(n.extension(), ".tmp");
}

TEST_F(UndoTest, AFailedWritePushesNothingAndLeavesNoFile) {
  // A plain file in the folder's place: no snapshot can be made below it.
  const fs::path plain = Dir / "plain";
  WriteText(plain, "x");
  Stack.SetUndoDir(plain);
  // The file is made during the push, so this failure reaches the caller as an exception. A
  // failure while the bytes are written comes later, through the write error handler.
  EXPECT_THROW(Stack.PushUndo("Fails", song.get(), kPieceParts, 0, 4), EQuor);
  Stack.SetUndoDir(Dir / "missing");
  EXPECT_THROW(Stack.PushUndo("Fails", song.get(), kPieceParts, 0, 4), EQuor);
  EXPECT_TRUE(Stack.Empty());
  EXPECT_EQ(Stack.GetUndoCaption(), "");
  EXPECT_FALSE(fs::exists(Dir / "missing"));
  EXPECT_EQ(ReadText(plain), "x");
}

// The newest snapshot is broken; the rest of the step still comes back.
TEST_F(UndoTest, ABrokenLaterSnapshotIsSkipped) {
  Stack.PushUndo("Two", song.get(), kPieceAttributes, 1, 1);
  Stack.AddUndoSnapshot(song.get(), 0, 3, 3);
  // The writer thread must be done before the files are cut, or it could still be writing the
  // bytes that are to be missing.
  Stack.FlushWrites();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(Folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u);
  // Break the later one (of bar 3), whatever the names' order.
  for (const fs::path& f : files) {
    std::unique_ptr<TQuorReader> r;
    ASSERT_TRUE(OpenSongReader(f, r));
    // Forty bytes keep the start of the file and lose the bar, so the snapshot can be found but
    // not read whole.
    if (r->FirstBarIndex == 3) fs::resize_file(f, 40);
  }
  song->Attributes->MainTitle = "Edited";
  ClearNotes(song->BarByIndex(1), 1);
  ClearNotes(song->BarByIndex(3), 1);
  TUndoRestoreResult r = Undo();
  EXPECT_TRUE(r.Partial);
  EXPECT_EQ(song->Attributes->MainTitle, "Rich");
  EXPECT_NE(PartFirstNote(song->BarByIndex(1), 1), nullptr);
  // Bar 3 was in the broken snapshot and stays cleared, while bar 1 and the title come from the
  // intact first one.
  EXPECT_EQ(PartFirstNote(song->BarByIndex(3), 1), nullptr);
}

TEST_F(UndoTest, ABrokenFirstSnapshotTakesNoSongWidePiece) {
  Stack.PushUndo("Two", song.get(), kPieceAttributes | kPieceParts, 1, 1);
  Stack.FlushWrites();
  // Done before the second snapshot is added, so the loop meets just the first file.
  for (const auto& e : fs::directory_iterator(Folder)) fs::resize_file(e.path(), 30);
  Stack.AddUndoSnapshot(song.get(), kPieceAttributes, 3, 3);
  song->Attributes->MainTitle = "Edited";
  song->Parts->FindPart(0)->Name = "Organ";
  ClearNotes(song->BarByIndex(3), 1);
  song->Attributes->MainTitle = "Edited twice";
  // False stands for an incomplete restore, not for an untouched song: bar 3 does come back, as
  // checked below.
  EXPECT_FALSE(Stack.RestoreNewestStep(*song));
  // The readable second snapshot holds the attributes too, but song-wide pieces are taken from the
  // step's first snapshot. A later one was made in the middle of the command and would bring back
  // a half-edited state.
  EXPECT_EQ(song->Attributes->MainTitle, "Edited twice");
  EXPECT_EQ(song->Parts->FindPart(0)->Name, "Organ");
  EXPECT_NE(PartFirstNote(song->BarByIndex(3), 1), nullptr);
  EXPECT_EQ(KxrFiles(), 0u);
}

TEST_F(UndoTest, PositionsAndPlayerListsNeverPointIntoFreedBars) {
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  // Read after RecalcTiming, so it is the up-to-date end that the undo has to reach again.
  const int64_t endTick = song->EndTick;
  Stack.PushUndo("Insert bars", song.get(), 0, 2, 4);
  InsertBars(*song, 2, 3);
  ASSERT_EQ(Bars(), 8);
  // Bars 7 and 6 will not exist after the undo. Bar 3 will, but it lies in the saved range, so its
  // record is replaced and an old pointer to it would be stale even with the right index.
  song->SetPosition(song->CurrentPos, 7, 10, nullptr);
  song->SetPosition(song->LoopStart, 3, 0, nullptr);
  song->SetPosition(song->LoopEnd, 6, 0, nullptr);
  song->StartedClips.push_back(PartFirstNote(song->BarByIndex(5), 0));
  song->TremoloPartners.push_back(PartFirstNote(song->BarByIndex(6), 1));
  TNoteRec* selected = PartFirstNote(song->BarByIndex(1), 0);
  SetNoteSelected(*selected, true);
  // This note is in bar 1, outside the step's bars 2 to 4, which shows that the undo drops the
  // whole selection and not just entries in replaced bars.
  song->Selection->AddObject(4, song->BarByIndex(1), 0, selected);

  Undo();
  EXPECT_EQ(Bars(), 5);
  // The two kinds of position are treated differently: a current position in a lost bar goes back
  // to the start, from 7 to 0, while a loop end is pulled to the last bar, from 6 to 4.
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  EXPECT_EQ(song->CurrentPos.Bar, song->Head);
  EXPECT_EQ(song->LoopStart.BarIndex, 3);
  EXPECT_EQ(song->LoopStart.Bar, song->BarByIndex(3));
  EXPECT_EQ(song->LoopEnd.BarIndex, 4);
  EXPECT_EQ(song->LoopEnd.Bar, song->Tail);
  EXPECT_TRUE(song->StartedClips.empty());
  EXPECT_TRUE(song->TremoloPartners.empty());
  EXPECT_EQ(song->Selection->Count(), 0);
  EXPECT_FALSE(NoteSelected(*PartFirstNote(song->BarByIndex(1), 0)));
  EXPECT_EQ(song->Tail->Next, nullptr);
  EXPECT_EQ(song->EndTick, endTick);
}

TEST_F(UndoTest, ArtifactsBeforeAndAfter) {
  const fs::path beforeFile = Dir / "before.qvr", afterFile = Dir / "after.qvr";
  SaveSong(beforeFile, SongPieces(*song), kPackNone, {});
  Stack.PushUndo("Delete", song.get(), kPieceParts, 0, 4);
  ClearNotes(song->BarByIndex(2), 0);
  // The one-call way of popping and restoring, checked here through files on disk.
  ASSERT_TRUE(Stack.RestoreNewestStep(*song));
  SaveSong(afterFile, SongPieces(*song), kPackNone, {});
  EXPECT_EQ(FileBytes(beforeFile), FileBytes(afterFile));
  KeepArtifact(beforeFile, "undo-before.qvr");
  KeepArtifact(afterFile, "undo-after.qvr");
}

// The snapshot's bytes go to the file on the stack's writer thread.
class UndoWriterThreads : public UndoTest {};

// Files of more than a few bytes cannot be written while it lives (the
// process's file size limit; the signal of a write beyond it ignored).
struct TTinyFileLimit {
  // The signal is ignored before the limit drops, as by default it ends the process. With it
  // ignored, the write fails with an error that the writer thread can report.
  TTinyFileLimit() {
    getrlimit(RLIMIT_FSIZE, &Old);
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = Old;
    // Lowering the soft limit alone leaves the hard one in place, so the destructor may raise it
    // again without special rights.
    tiny.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~TTinyFileLimit() {
    // Undone in reverse: the limit goes up before the signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
  }
  rlimit Old{};
  void (*OldHandler)(int) = nullptr;
};

TEST_F(UndoWriterThreads, AWriteThatFailsIsReportedAndTheStepStillUndoesFromMemory) {
  std::mutex lock;
  std::vector<std::string> reports;
  // The handler may be called on the writer thread, so the list is read and written under the
  // lock. It refers to locals of this test while the stack lives on in the fixture, so no write
  // may still be under way when the body ends.
  Stack.SetWriteErrorHandler([&](const std::string& why) {
    std::lock_guard guard(lock);
    reports.push_back(why);
  });
  const std::vector<uint8_t> before = Image();
  {
    TTinyFileLimit limit;
    // The file is made at once; only its bytes fail, later.
    EXPECT_NO_THROW(Stack.PushUndo("Clear", song.get(), kPieceParts | kPieceAttributes, 0, 4));
    // Waits inside the limit's scope; otherwise the write could come after the limit is lifted and
    // succeed.
    Stack.FlushWrites();
  }
  {
    std::lock_guard guard(lock);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("KXR"), std::string::npos) << reports[0];
  }
  EXPECT_EQ(Stack.GetUndoCaption(), "Clear");
  ClearNotes(song->BarByIndex(2), 0);
  song->Attributes->MainTitle = "Edited";
  // No complete file exists at this point, so the step must still have its data in memory and
  // count as whole.
  TUndoRestoreResult r = Undo();
  EXPECT_TRUE(r.Restored);
  EXPECT_FALSE(r.Partial);
  EXPECT_EQ(Image(), before);
  EXPECT_EQ(KxrFiles(), 0u);
}

// Steps dropped while their bytes are still on the way leave no file, and
// those written are read back from their files.
TEST_F(UndoWriterThreads, StepsDroppedBeforeTheirWriteLeaveNoFile) {
  // Repeated because the writer may be at a different point each time a step is dropped. Odd
  // rounds pop one of the three steps and clear two, even rounds clear three.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 3; ++i) Stack.PushUndo("Step", song.get(), kPieceParts, 0, 4);
    if (round % 2) {
      TUndoReaders step;
      ASSERT_TRUE(Stack.PopUndo(step));
      EXPECT_FALSE(step.Partial);
    }
    Stack.ClearUndo();
  }
  // KxrFiles waits for the writer first, so a file written late for a dropped step would be
  // counted.
  EXPECT_EQ(KxrFiles(), 0u);
  Stack.PushUndo("Kept", song.get(), kPieceParts, 0, 4);
  // The count has also waited for the write, so the undo below works from a step whose file is
  // finished.
  EXPECT_EQ(KxrFiles(), 1u);
  const std::vector<uint8_t> before = Image();
  ClearNotes(song->BarByIndex(1), 0);
  Undo();
  EXPECT_EQ(Image(), before);
}

}  // namespace
}  // namespace quor::test
