// Saving and opening song files: whole songs, snapshots, the engine's
// chunks, the audio list, embedded files and what a failed save leaves.
#include "files/RichSong.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "platform/ByteCursor.h"
#include "platform/EQuor.h"
#include "platform/Zip.h"
#include "support/FakePrompts.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// Gives each test a rich song and a full set of services. The services hold plain pointers to the
// fixture's own members, so a test that needs a different writer changes the pointer, usually in a
// copy.
class SongFileIoTest : public SongFileTest {
 protected:
  void SetUp() override {
    // Must come first: it creates Dir, where MakeRichSong writes its wave, and the scratch folder
    // that the notes need.
    SongFileTest::SetUp();
    song = MakeRichSong(Dir);
    notes.NewDocument();
    notes.Document().setPlainText("Chorus twice, then the bridge.");
    services.Mixer = &mixer;
    services.Player = &maps;
    services.Notes = &notes;
  }

  // Opens the file into a new song the way the controller does.
  std::unique_ptr<Museq_A> Open(const fs::path& file, TFakeMixerLoader& loader, TWordPadForm& openedNotes) {
    // Expectations inside a helper do not stop the test, so a refused file is returned as null and
    // the caller has to assert on the result before using it.
    std::unique_ptr<TQuorReader> reader;
    EXPECT_TRUE(OpenSongReader(file, reader));
    if (!reader) return nullptr;
    auto opened = std::make_unique<Museq_A>();
    TSongOpenServices open{&resolver, &openedNotes, &loader, nullptr};
    // What comes back is the list of warnings, and opening a file that was saved without trouble
    // must give none.
    EXPECT_TRUE(MoveReaderIntoSong(*reader, *opened, file, open).empty());
    return opened;
  }

  std::unique_ptr<Museq_A> song;
  TWordPadForm notes;
  TFakeMixer mixer;
  TFakeInputMaps maps;
  TFakeResolver resolver;
  TSongFileServices services;
};

// The second save uses the mixer, maps and notes that the opening handed on, not the originals.
// Equal bytes therefore cover the services' chunks as well as the song's own.
TEST_F(SongFileIoTest, SaveOpenSaveGivesTheSameBytes) {
  const fs::path first = Dir / "rich.qvr", second = Dir / "again.qvr";
  EXPECT_TRUE(SaveSong(first, SongPieces(*song), kPackNone, services).Warnings.empty());
  KeepArtifact(first, "rich.qvr");

  TFakeMixerLoader loader;
  TWordPadForm openedNotes;
  auto opened = Open(first, loader, openedNotes);
  ASSERT_TRUE(opened);
  EXPECT_EQ(openedNotes.Document().toPlainText(), notes.Document().toPlainText());
  EXPECT_EQ(loader.Mixer.MapForm, mixer.MapForm);
  EXPECT_EQ(loader.Mixer.Tmp, mixer.Tmp);
  EXPECT_EQ(loader.Mixer.Positions.Items, mixer.Positions.Items);
  ASSERT_EQ(loader.Maps.Pages.size(), 2u);
  // The map's entries come back in key order, whatever order the page held.
  TInputMapPage sorted = *maps.Pages[0];
  // The sort has to be stable because entries with equal keys keep their order when written. In
  // the rich song the key 0x01003C00 stands before 0x00030700, so the two change places.
  std::stable_sort(sorted.Entries.begin(), sorted.Entries.end(),
                   [](const TInputMapEntryRec& a, const TInputMapEntryRec& b) { return a.Key < b.Key; });
  // If the page were already sorted, the comparison below would pass without showing that the
  // writer sorts.
  ASSERT_NE(sorted, *maps.Pages[0]) << "the rich song's map must hold its entries out of key order";
  EXPECT_EQ(*loader.Maps.Pages[0], sorted);
  EXPECT_FALSE(resolver.Calls.empty());  // the program changes were resolved
  EXPECT_EQ(opened->Parts->Count(), 3);
  EXPECT_EQ(opened->Waves->Count(), 1);
  EXPECT_EQ(opened->Regions->Count(), 2);
  EXPECT_EQ(opened->Attributes->MainTitle, "Rich");

  // The loader's fakes can write what they were given, which is what lets the opened song be saved
  // like the first one.
  TSongFileServices again{&loader.Mixer, &loader.Maps, &openedNotes, nullptr, {}};
  EXPECT_TRUE(SaveSong(second, SongPieces(*opened), kPackNone, again).Warnings.empty());
  EXPECT_EQ(FileBytes(second), FileBytes(first));
}

// A song file many times the reader's window (so chunks meet its edges at
// every offset) opens from disk exactly as from memory, with every stored
// note field and tie; cut anywhere, it is refused.
TEST_F(SongFileIoTest, LongSongOpensFromDiskAsFromMemoryAndIsRefusedWhenCut) {
  // 200 bars of 4 parts with 23 notes each make 18400 notes. The running number i gives them
  // differing field values, so data read from a wrong offset is unlikely to match.
  auto big = MakeSong(200);
  for (int32_t p = 0; p < 4; ++p) big->Parts->AddNewPart(kPartMidi, p, "Part");
  int32_t i = 0;
  for (barheadtyp* b = big->Head; b; b = b->Next)
    for (int32_t p = 0; p < 4; ++p)
      for (uint8_t s = 0; s < 23; ++s, ++i) {
        TNoteRec* n = AddNote(b, p, s, 1, 32, static_cast<uint8_t>(30 + i % 60));
        n->Spelling = static_cast<uint8_t>(i % 3);
        n->Velocity = static_cast<uint8_t>(i % 127);
        // The offsets go down to -18399 here and up to 55197 on the next line, so both signs and
        // values beyond 16 bits are not missed: -18399 fits a signed 16-bit field, 55197 does not.
        n->StartOffset = -i;
        n->EndOffset = i * 3;
        n->NoteFlags = static_cast<uint8_t>(i % 64);  // the marked bit is not stored
        n->BeamVoiceFlags = static_cast<uint8_t>(i >> 3);
        n->ArticFlags = static_cast<uint8_t>(i >> 5);
        n->TabFlags = static_cast<uint8_t>(i >> 7);
        // The product passes 65535 from i = 5958 on and wraps, so the whole 16-bit range is used.
        n->StemTupletFlags = static_cast<uint16_t>(i * 11);
        n->RegionId = i * 13;
        n->PassageId = i % 7;
        n->TremoloFlags = static_cast<uint32_t>(i) << 8;
        // Ties the notes in pairs, 0 with 1, 2 with 3 and so on up to 20 with 21. Note 22 stays
        // free, which leaves 11 ties in each part of a bar.
        if (s % 2 == 1) {
          TNoteRec* before = PartFirstNote(b, p);
          while (before->Next != n) before = before->Next;
          before->TieNext = n;
          n->TiePrev = before;
        }
      }
  big->RecalcTiming();
  const fs::path file = Dir / "long.qvr";
  SaveSong(file, SongPieces(*big), kPackNone, {});
  const std::vector<uint8_t> bytes = FileBytes(file);
  ASSERT_GT(bytes.size(), 512u << 10) << "the song must span several of the reader's windows";

  // The bars and parts as read, written again, against the song's own.
  auto barsAndParts = [](barheadtyp* bars, const TPartData* parts) {
    TMemoryStream out;
    TSaveResult result;
    WriteSong(out, TSongPieces{bars, nullptr, parts}, kPackNone, {}, result);
    return out.TakeBytes();
  };
  const std::vector<uint8_t> stored = barsAndParts(big->Head, big->Parts.get());
  std::unique_ptr<TQuorReader> fromDisk;
  ASSERT_TRUE(OpenSongReader(file, fromDisk));
  TQuorReader fromMemory(bytes);
  ASSERT_TRUE(fromMemory.Valid);
  EXPECT_TRUE(barsAndParts(fromDisk->Bars.get(), fromDisk->Chunks->Parts.get()) == stored);
  EXPECT_TRUE(barsAndParts(fromMemory.Bars.get(), fromMemory.Chunks->Parts.get()) == stored);
  int32_t ties = 0;
  for (barheadtyp* b = fromDisk->Bars.get(); b; b = b->Next)
    for (TNoteRec* n = PartFirstNote(b, 2); n; n = n->Next) ties += n->TieNext != nullptr;
  // Each tied pair is counted once, at its first note: 11 in each of the 200 bars, 2200 for part
  // 2.
  EXPECT_EQ(ties, 200 * 11);

  // From the longest cut to the shortest: a file is never lengthened.
  for (const size_t cut : {bytes.size() - 1, bytes.size() / 2, (size_t{256} << 10) + 3, size_t{256} << 10, size_t{12}}) {
    SCOPED_TRACE(cut);
    std::unique_ptr<TQuorReader> reader;
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(cut)), 0);
    // The form head still states the full length, so each shortened file must be refused, and no
    // reader may be handed out.
    EXPECT_FALSE(OpenSongReader(file, reader));
    EXPECT_FALSE(reader);
  }
}

// The writer's output is fixed: the rich song (all but the audio list, whose
// records name the test's folder, and the notes, whose zip holds a time)
// must give exactly the bytes stored in the data folder.
TEST_F(SongFileIoTest, WriterGivesTheStoredBytes) {
  // The mask 0x1FFF covers all thirteen pieces; the two named above are taken out because their
  // bytes differ from run to run.
  const uint32_t flags = 0x1FFF & ~(kPieceAudio | kPieceNotes);
  const fs::path stored = fs::path(QUOR_TEST_DATA) / "songfile" / "rich_pieces.qvr";
  TMemoryStream image;
  TSaveResult result;
  // Bars 0 to 4 are all five bars of the rich song.
  WriteSongParts(image, SongPieces(*song), flags, 0, 4, services, result);
  EXPECT_EQ(image.Bytes(), FileBytes(stored));
  // The whole save writes the same pieces the same way.
  SaveSongParts(Dir / "pieces.tmp", SongPieces(*song), flags, 0, 4, services);
  EXPECT_EQ(FileBytes(Dir / "pieces.tmp"), FileBytes(stored));
}

// Saves each piece alone and checks it twice: by the chunk ids found in the raw bytes, and by
// which of the reader's objects are filled.
TEST_F(SongFileIoTest, SnapshotHoldsItsPiecesAndNothingElse) {
  struct Case {
    uint32_t Flags;
    const char* Chunk;  // an id only this piece writes
  };
  const Case cases[] = {
      {kPiecePlayArea, "plar"}, {kPieceAudio, "AUDI"},  {kPieceParts, "SPAD"},     {kPieceLines, "LNDA"},
      {kPieceAttributes, "SOAT"}, {kPieceScores, "SCOR"}, {kPieceDrums, "drin"},   {kPieceFonts, "sofo"},
      {kPieceMixerList, "MXLI"},  {kPieceMixerMap, "MMAP"}, {kPieceMixerTmp, "tmpm"}, {kPieceInputMaps, "INMA"},
      {kPieceNotes, "EMBD"},
  };
  // "BARS" and "rfco" belong to no single piece, so they are expected in none of these files.
  const char* all[] = {"plar", "AUDI", "SPAD", "LNDA", "SOAT", "SCOR", "drin", "sofo",
                       "MXLI", "MMAP", "tmpm", "INMA", "EMBD", "BARS", "rfco"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Chunk);
    const fs::path file = Dir / "snap.tmp";
    // The bar range 0 to -1 is empty, which keeps the bars out of the snapshot.
    SaveSongParts(file, SongPieces(*song), c.Flags, 0, -1, services);
    const std::string bytes = [&] {
      auto b = FileBytes(file);
      return std::string(b.begin(), b.end());
    }();
    for (const char* id : all) {
      // The mixer map is the one piece that brings a second chunk with it, the mixer's temporary
      // settings.
      bool expected = std::string_view(id) == c.Chunk || (c.Flags == kPieceMixerMap && std::string_view(id) == "tmpm");
      EXPECT_EQ(bytes.find(id) != std::string::npos, expected) << id;
    }
    std::unique_ptr<TQuorReader> r;
    ASSERT_TRUE(OpenSongReader(file, r));
    EXPECT_FALSE(r->HasBars);
    EXPECT_EQ(r->Waves != nullptr, c.Flags == kPieceAudio);
    EXPECT_EQ(r->Chunks->Parts != nullptr, c.Flags == kPieceParts);
    EXPECT_EQ(r->Chunks->Lines != nullptr, c.Flags == kPieceLines);
    EXPECT_EQ(r->Chunks->Attributes != nullptr, c.Flags == kPieceAttributes);
    EXPECT_EQ(r->Chunks->Systems != nullptr, c.Flags == kPieceScores);
    EXPECT_EQ(r->Chunks->DrumInfo != nullptr, c.Flags == kPieceDrums);
    EXPECT_EQ(r->Chunks->Fonts != nullptr, c.Flags == kPieceFonts);
    EXPECT_EQ(r->Chunks->PlayArea != nullptr, c.Flags == kPiecePlayArea);
    EXPECT_EQ(r->MixerPositions != nullptr, c.Flags == kPieceMixerList);
    EXPECT_EQ(!r->MixerMapFile.Empty(), c.Flags == kPieceMixerMap);
    EXPECT_EQ(r->MixerTmp != nullptr, c.Flags == kPieceMixerMap || c.Flags == kPieceMixerTmp);
    // The fake holds two pages and the second has no entries, so an empty page is stored and read
    // back too.
    EXPECT_EQ(r->InputMaps.size(), c.Flags == kPieceInputMaps ? 2u : 0u);
    EXPECT_EQ(!r->NotesZipFile.Empty(), c.Flags == kPieceNotes);
    EXPECT_TRUE(r->EmbeddedAudio.empty());
  }
  // Flag 0 and no bars: the form and its version only.
  SaveSongParts(Dir / "empty.tmp", SongPieces(*song), 0, 0, -1, services);
  EXPECT_EQ(fs::file_size(Dir / "empty.tmp"), 12u + 16u);
}

// Three saves: without program services, with two lines that use an installed collection, and a
// snapshot with those same services. Only the second may hold the references.
TEST_F(SongFileIoTest, CollectionReferencesOnlyInWholeSongsThatUseOne) {
  auto count = [](const fs::path& file) {
    const auto b = FileBytes(file);
    const std::string s(b.begin(), b.end());
    size_t n = 0;
    for (size_t p = s.find("rfco"); p != std::string::npos; p = s.find("rfco", p + 1)) ++n;
    return n;
  };
  SaveSong(Dir / "none.qvr", SongPieces(*song), kPackNone, services);
  EXPECT_EQ(count(Dir / "none.qvr"), 0u);
  // Lines 0 and 1 play programs of the installed "Strings" collection.
  TFakePlayer player;
  TFakeCollections installed;
  installed.Items = {{GuidOf(1), "GM"}, {GuidOf(7), "Strings"}};
  for (int32_t line : {0, 1}) {
    player.Kinds[line] = kNodeSampler;
    player.Resolved[line] = GuidOf(7);
  }
  services.Programs = {&player, &installed};
  SaveSong(Dir / "one.qvr", SongPieces(*song), kPackNone, services);
  EXPECT_EQ(count(Dir / "one.qvr"), 1u);
  std::unique_ptr<TQuorReader> r;
  ASSERT_TRUE(OpenSongReader(Dir / "one.qvr", r));
  EXPECT_EQ(GuidName(*r, GuidOf(7)), "Strings");
  // This collection is installed, but no line uses it, so the file does not carry its name.
  EXPECT_EQ(GuidName(*r, GuidOf(1)), "Unknown");
  SaveSongParts(Dir / "snap.tmp", SongPieces(*song), 0x1FFF, 0, 4, services);
  EXPECT_EQ(count(Dir / "snap.tmp"), 0u);
}

// Neighbouring bars of the rich song are tied to each other. Cutting out bars 1 to 3 therefore
// cuts one tie at each end, and the reader must report both instead of losing them.
TEST_F(SongFileIoTest, SnapshotBarRangesReadBackFromTheirFirstBar) {
  SaveSongParts(Dir / "bars.tmp", SongPieces(*song), kPieceParts | kPieceMixerMap | kPieceMixerTmp, 1, 3, services);
  KeepArtifact(Dir / "bars.tmp", "snapshot.qvr");
  std::unique_ptr<TQuorReader> r;
  ASSERT_TRUE(OpenSongReader(Dir / "bars.tmp", r));
  ASSERT_TRUE(r->HasBars);
  EXPECT_EQ(r->FirstBarIndex, 1);
  int count = 0;
  for (barheadtyp* b = r->Bars.get(); b; b = b->Next) ++count;
  EXPECT_EQ(count, 3);
  EXPECT_EQ(r->LinksIn.size(), 1u);   // the tie from bar 0
  EXPECT_EQ(r->LinksOut.size(), 1u);  // the tie into bar 4
  // 0x0400 with 0x0200 writes "tmpm" once, after the map.
  const auto bytes = FileBytes(Dir / "bars.tmp");
  const std::string s(bytes.begin(), bytes.end());
  // The first and the last place found are the same only when the id does not occur twice.
  EXPECT_EQ(s.find("tmpm"), s.rfind("tmpm"));
}

// Fails a save in two ways, by an exception from a writer and by output that is not valid RIFF.
// Both times the earlier file must keep its bytes and the folder its list of files.
TEST_F(SongFileIoTest, FailedSaveLeavesTheOldFileWhole) {
  const fs::path file = Dir / "song.qvr";
  SaveSong(file, SongPieces(*song), kPackNone, services);
  const auto old = FileBytes(file);
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted to make the two lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = entries();

  struct TThrowingMaps : TInputMapWriter {
    void WriteInputMaps(TStream&) override { throw EQuor("disk full"); }
  } throwing;
  // A copy, so the fixture's own services keep their working map writer.
  TSongFileServices s = services;
  s.Player = &throwing;
  EXPECT_THROW(SaveSong(file, SongPieces(*song), kPackNone, s), EQuor);
  EXPECT_EQ(FileBytes(file), old);

  // A writer that breaks the framing: caught by the check before the rename.
  struct TBrokenMaps : TInputMapWriter {
    void WriteInputMaps(TStream& st) override {
      // The size bytes read as 0x0FFFFFFF, about 268 million, while only the four bytes of the
      // list type follow. Nothing throws during the writing itself, so the fault has to be found
      // afterwards.
      const uint8_t bad[] = {'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0x0F, 'I', 'N', 'M', 'A'};
      st.WriteBuffer(bad, sizeof bad);
    }
  } broken;
  s.Player = &broken;
  try {
    SaveSong(file, SongPieces(*song), kPackNone, s);
    FAIL() << "saved";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Fatal save error");
  }
  EXPECT_EQ(FileBytes(file), old);
  EXPECT_EQ(entries(), before);  // no temporary file left behind
}

// Both saves must succeed with exactly one warning that names what was left out.
TEST_F(SongFileIoTest, SaveReportsWhatItCouldNotStore) {
  // Notes that cannot be zipped: the song is saved without them and says so.
  ScratchFileManager().SetFolder("/proc/no-such-folder");
  notes.Document().setPlainText("changed");
  TSaveResult r = SaveSong(Dir / "a.qvr", SongPieces(*song), kPackNone, services);
  // Put back before the second save. Otherwise the notes would fail there again and add a second
  // warning.
  ScratchFileManager().SetFolder(Scratch);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].find("notes"), std::string::npos);

  // A wave whose file is gone is not embedded in a packed save.
  fs::remove(Dir / "take1.wav");
  r = SaveSong(Dir / "b.qvr", SongPieces(*song), kPackStored, services);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].find("take1.wav"), std::string::npos);
}

// Three kinds of wrong file: a RIFF file of another form, a file that is not RIFF at all, and one
// that does not exist.
TEST_F(SongFileIoTest, OtherFormsAreRefusedWithoutSideEffects) {
  MakeWave(Dir / "plain.wav", 100);
  WriteBytes(Dir / "text.qvr", Bytes("not a riff file at all"));
  for (const char* name : {"plain.wav", "text.qvr", "missing.qvr"}) {
    SCOPED_TRACE(name);
    // The pointer starts out filled, so the check for null below shows that a refusal clears it
    // and does not merely leave it alone.
    std::unique_ptr<TQuorReader> r = std::make_unique<TQuorReader>(Dir / "x");
    EXPECT_FALSE(OpenSongReader(Dir / name, r));
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(ScratchNames().empty());
  }
}

// Builds the chunks by hand to reach cases the fakes do not write: a repeated mixer map, records
// longer than needed and an input map entry that is too short.
TEST_F(SongFileIoTest, EngineChunksReadAsTheirRecords) {
  TMemoryStream s;
  int64_t form = RiffWriteListHeader(s, "RIFF", "QUOR");
  // Two mixer maps: the second is kept.
  for (uint8_t n : {1, 2}) {
    int64_t m = RiffWriteListHeader(s, "RIFF", "MMAP");
    RiffWriteChunk(s, "mhdr", &n, 1);
    RiffPatchSize(s, m);
  }
  // "tmpm" with 24-byte records, one channel and one group buffer.
  std::vector<uint8_t> tmpm;
  TByteWriter w(tmpm);
  // Three counts, for channels, group buffers and mix buffers, then the record size of each. 24
  // bytes is one 32-bit value more than the five that are kept.
  for (int32_t v : {1, 1, 0, 24, 24, 24}) w.I32(v);
  // Each record ends in a 99 that must be skipped. Reading with a fixed step of 20 bytes would
  // take the first 99 as the start of the group buffer.
  for (int32_t v : {1, 2, 3, 4, 5, 99, 6, 7, 8, 9, 10, 99}) w.I32(v);
  RiffWriteChunk(s, "tmpm", tmpm.data(), static_cast<uint32_t>(tmpm.size()));
  int64_t inma = RiffWriteListHeader(s, "LIST", "INMA");
  int32_t index = 0;
  RiffWriteChunk(s, "dumm", &index, 4);
  RiffWriteChunk(s, "inmg", tmpm.data(), 10);  // short: dropped
  RiffPatchSize(s, inma);
  RiffPatchSize(s, form);

  TQuorReader r(s.Bytes());
  ASSERT_TRUE(r.Valid);
  ASSERT_FALSE(r.MixerMapFile.Empty());
  const auto map = FileBytes(r.MixerMapFile.Path());
  // A 12-byte form head, 8 bytes of chunk head with one data byte, and the pad byte after it.
  ASSERT_EQ(map.size(), 12u + 9u + 1u);
  // Byte 20 is the first data byte, after 12 and 8 bytes of heads. The value 2 comes from the
  // second map.
  EXPECT_EQ(map[20], 2);
  EXPECT_EQ(ScratchNames().size(), 1u);  // the first copy was removed
  ASSERT_TRUE(r.MixerTmp);
  EXPECT_EQ(r.MixerTmp->Channels, (std::vector<TMixerTmpChanRec>{{{1, 2, 3, 4, 5}}}));
  EXPECT_EQ(r.MixerTmp->GroupBuffers, (std::vector<TMixerTmpBufRec>{{{6, 7, 8, 9, 10}}}));
  // The page exists because of its "dumm" chunk, although its only entry was dropped.
  ASSERT_EQ(r.InputMaps.size(), 1u);
  EXPECT_TRUE(r.InputMaps[0]->Entries.empty());
}

// Entries are sorted by signed key, so -5 comes before 7, and the two entries with key -5 stay in
// the order in which they were added, 1 before 3.
TEST(InputMapChunks, EntriesAreWrittenInKeyOrder) {
  TInputMapPage page;
  for (int32_t key : {0x300, -5, 0x200, -5, 7}) {
    TInputMapEntryRec e;
    e.Key = key;
    e.Number = static_cast<uint8_t>(page.Entries.size());  // tells entries of one key apart
    page.Entries.push_back(e);
  }
  TMemoryStream s;
  WriteInputMapPage(s, 0, page);
  // LIST "INMA": "dumm", then one "inmg" per entry.
  TInputMapPage read;
  const std::vector<uint8_t>& b = s.Bytes();
  // Starts behind the 12-byte list head and steps from chunk to chunk, passing over "dumm" because
  // its id does not match.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = LoadU32Le(b.data() + at + 4);
    if (std::memcmp(b.data() + at, "inmg", 4) == 0)
      EXPECT_TRUE(read.AddEntry(std::span(b.data() + at + 8, size)));
    at += 8 + size + (size & 1);
  }
  std::vector<std::pair<int32_t, int>> order;
  for (const TInputMapEntryRec& e : read.Entries) order.push_back({e.Key, e.Number});
  EXPECT_EQ(order, (std::vector<std::pair<int32_t, int>>{{-5, 1}, {-5, 3}, {7, 4}, {0x200, 2}, {0x300, 0}}));
}

TEST(MixerTmpSettings, RefusesHeadsThatDoNotFit) {
  struct Case {
    const char* Name;
    // The first three words are counts, the next three are record sizes, and the records follow.
    // The head alone takes 24 bytes.
    std::vector<int32_t> Words;
    bool Read;
  };
  // In the third row two records of 20 bytes are claimed and only 20 bytes follow. In the fifth,
  // each count times its size is about 4.6e18, so the three together pass the signed 64-bit limit
  // of about 9.2e18; a plain sum could wrap and seem to fit.
  const Case cases[] = {
      {"short head", {0, 0, 0, 20, 20}, false},
      {"record below 20", {1, 0, 0, 16, 20, 20, 1, 2, 3, 4}, false},
      {"count past the chunk", {2, 0, 0, 20, 20, 20, 1, 2, 3, 4, 5}, false},
      {"negative count", {-1, 0, 0, 20, 20, 20}, false},
      {"huge counts", {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, false},
      {"empty arrays", {0, 0, 0, 20, 20, 20}, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    TByteWriter w(bytes);
    for (int32_t v : c.Words) w.I32(v);
    EXPECT_EQ(TMixerTmpSettings::Read(bytes) != nullptr, c.Read) << c.Name;
  }
}

// An "awav" chunk of one record in the layout of the version.
std::vector<uint8_t> WaveRecord(bool older, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  w.I32(7);
  w.U16(1);
  w.U16(channels);
  w.U32(rate);
  w.U32(rate * align);
  w.U16(align);
  // The older layout has no field for the bits, so everything after this point sits two bytes
  // earlier.
  if (!older) w.U16(bits);
  w.I32(1000);
  w.I32(44);
  w.Zeros(16);
  // The length of the name that follows, which is not terminated by a zero.
  w.I32(8);
  w.Bytes("C:\\a.wav", 8);
  return b;
}

// When the bits are absent or 0 they come from the block size: a block of 4 bytes with 2 channels
// gives 4 * 8 / 2 = 16, and 6 bytes with 2 channels gives 24. A stored value wins, as in the third
// row, where the same sum would give 16 and not 24.
TEST(AudioList, WaveRecordLayoutsOfEachVersion) {
  struct Case {
    const char* Name;
    uint32_t Version;
    uint16_t Channels, Align, Bits;
    int ExpectedBits;  // -1: refused
  };
  const Case cases[] = {
      {"version 1 computes the bits", 1, 2, 4, 0, 16},
      {"version 0 is the older layout", 0, 1, 3, 0, 24},
      {"current keeps 24 bits", 4, 2, 4, 24, 24},
      {"current fills in 0 bits", 2, 2, 6, 0, 24},
      {"no channels", 4, 0, 4, 16, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWaveCollection waves;
    // Versions 0 and 1 use the older layout, so the record is built to match the version it is
    // read as.
    ReadAudioWaves(WaveRecord(c.Version <= 1, c.Channels, 44100, c.Align, c.Bits), c.Version, waves);
    if (c.ExpectedBits < 0) {
      EXPECT_EQ(waves.Count(), 0);
      continue;
    }
    ASSERT_EQ(waves.Count(), 1);
    const TAudioWave& wave = *waves.WaveAt(0);
    EXPECT_EQ(wave.Format.wBitsPerSample, c.ExpectedBits);
    EXPECT_EQ(wave.DataLength, 1000);
    EXPECT_EQ(wave.DataOffset, 44);
    EXPECT_EQ(wave.FileName, "C:\\a.wav");
  }
  TWaveCollection waves;
  // Channels, block size and bits are all valid here, which leaves the sample rate as the only
  // reason to refuse the record.
  ReadAudioWaves(WaveRecord(false, 2, 0, 4, 16), 4, waves);
  EXPECT_EQ(waves.Count(), 0);  // a sample rate of 0
}

// A song file whose LIST "EMBD" holds the given (description, bytes) pairs.
std::vector<uint8_t> EmbedImage(const std::vector<std::pair<std::string, std::string>>& pairs) {
  TMemoryStream s;
  int64_t form = RiffWriteListHeader(s, "RIFF", "QUOR");
  int64_t list = RiffWriteListHeader(s, "LIST", "EMBD");
  for (const auto& [d, bytes] : pairs) {
    // The description comes before the data it names, and the reader pairs them in that order.
    RiffWriteWideStrChunk(s, "dscr", d);
    RiffWriteChunk(s, "chnk", bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  RiffPatchSize(s, list);
  RiffPatchSize(s, form);
  return s.TakeBytes();
}

// Names with a slash or a backslash are dropped, and so is a plain name that is not an audio file.
// "Take.WAV" shows that the extension may be in capitals, and the last entry is taken as the notes
// archive instead of as audio.
TEST_F(SongFileTest, EmbeddedNamesNeverLeaveTheScratchFolder) {
  const auto image = EmbedImage({{"../evil.wav", "x"},
                                 {"sub/evil.wav", "x"},
                                 {"..\\evil.mp3", "x"},
                                 {"notes.txt", "x"},
                                 {"Take.WAV", "RIFF"},
                                 {"wordpad.document.1", "zip"}});
  TQuorReader r(image);
  ASSERT_TRUE(r.Valid);
  ASSERT_EQ(r.EmbeddedAudio.size(), 1u);
  EXPECT_EQ(r.EmbeddedAudio[0].Description, "Take.WAV");
  EXPECT_EQ(r.EmbeddedAudio[0].File.Path().parent_path(), Scratch);
  EXPECT_EQ(FileBytes(r.EmbeddedAudio[0].File.Path()), Bytes("RIFF"));
  EXPECT_EQ(FileBytes(r.NotesZipFile.Path()), Bytes("zip"));
  EXPECT_FALSE(fs::exists(Dir.parent_path() / "evil.wav"));
  // One file for the audio and one for the notes; the four refused entries leave nothing.
  EXPECT_EQ(ScratchNames().size(), 2u);
}

TEST_F(SongFileTest, ReaderFreesItsScratchFilesWhenNothingTakesThem) {
  {
    // The notes entry is empty and its name is in mixed case, yet it still gets its scratch file.
    TQuorReader r(EmbedImage({{"a.wav", "1"}, {"Wordpad.Document.1", ""}}));
    EXPECT_EQ(ScratchNames().size(), 2u);
  }
  EXPECT_TRUE(ScratchNames().empty());
  // An invalid file hands nothing over either: the walk fails after them.
  auto image = EmbedImage({{"a.wav", "1"}});
  // The byte removed is only the pad after the one-byte chunk, so the embedded data itself is
  // complete and can be taken before the walk fails.
  image.resize(image.size() - 1);
  image[4] += 8;  // the form claims more than there is
  TQuorReader broken(image);
  EXPECT_FALSE(broken.Valid);
  EXPECT_TRUE(broken.EmbeddedAudio.empty());
  // The reader is still alive here, so the files must have been removed when the reading failed
  // and not only in the destructor.
  EXPECT_TRUE(ScratchNames().empty());
}

// Covers three cases: the song's folder already has the identical file, or has a different file of
// that name, twice with different contents. Each wave must end up pointing at the file that holds
// its own sound.
TEST_F(SongFileTest, EmbeddedAudioMovesBesideTheSongAndRelinksItsWave) {
  TFakePrompts prompts;
  const fs::path songDir = Dir / "songs";
  fs::create_directories(songDir);
  MakeWave(Dir / "same.wav", 300);
  MakeWave(Dir / "other.wav", 200, 1);
  fs::copy_file(Dir / "same.wav", songDir / "same.wav");
  MakeWave(songDir / "other.wav", 500);  // a different file of that name
  MakeWave(songDir / "keep.wav", 400);

  std::vector<TEmbeddedAudio> files;
  for (const char* name : {"same.wav", "other.wav", "keep.wav"}) {
    fs::path scratch = Scratch / (std::string("e_") + name);
    // The entry called "keep.wav" gets the contents of other.wav, so it differs from the user's
    // file of that name.
    fs::copy_file(Dir / (std::string(name) == "keep.wav" ? "other.wav" : name), scratch);
    files.push_back({name, TScratchFile(scratch)});
  }
  TWaveCollection waves;
  for (int32_t key : {1, 2, 3}) {
    auto w = std::make_unique<TAudioWave>(key);
    // The stored folder does not exist here and is written with backslashes, so a wave can be
    // matched to its entry only by the last part of the path.
    w->FileName = std::string("C:\\gone\\") + (key == 1 ? "same.wav" : key == 2 ? "other.wav" : "keep.wav");
    // Deliberately wrong for other.wav, which has one channel. The check for 1 below shows that
    // the format was read again from the file.
    w->Format.nChannels = 2;
    waves.Add(w);
  }
  const auto mine = FileBytes(songDir / "keep.wav");
  std::vector<std::string> warnings;
  PlaceEmbeddedAudio(files, songDir, &waves, nullptr, warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(prompts.Questions.empty());  // WAV entries are written without a question
  EXPECT_TRUE(ScratchNames().empty());
  // The identical file is used as it is; beside the user's different files
  // the embedded ones take free names, and the user's files stay.
  EXPECT_EQ(waves.WaveByKey(1)->FileName, (songDir / "same.wav").string());
  EXPECT_EQ(waves.WaveByKey(2)->FileName, (songDir / "other_2.wav").string());
  EXPECT_EQ(FileBytes(songDir / "other_2.wav"), FileBytes(Dir / "other.wav"));
  EXPECT_EQ(waves.WaveByKey(3)->FileName, (songDir / "keep_2.wav").string());
  EXPECT_EQ(FileBytes(songDir / "keep_2.wav"), FileBytes(Dir / "other.wav"));
  EXPECT_EQ(FileBytes(songDir / "keep.wav"), mine);
  // The relinked waves carry their files' headers.
  TWaveFormat format;
  uint32_t dataSize = 0;
  int64_t dataOffset = 0;
  ASSERT_TRUE(ReadWaveHeader(songDir / "other_2.wav", format, dataSize, dataOffset));
  EXPECT_EQ(waves.WaveByKey(2)->Format.nChannels, 1);
  EXPECT_EQ(waves.WaveByKey(2)->Format.wBitsPerSample, 16);
  // 200 frames of one channel at 2 bytes each.
  EXPECT_EQ(waves.WaveByKey(2)->DataLength, 400);
  EXPECT_EQ(waves.WaveByKey(2)->DataOffset, dataOffset);
}

// Each entry a to d meets a user's file of the same name. A plain answer counts for one entry, an
// answer for all also settles the ones after it: Yes, No, YesToAll replaces a, keeps b, replaces c
// and then d without asking, which makes three questions.
TEST_F(SongFileTest, EmbeddedAudioOtherThanWavAsksOnceForAllTheEntriesAfterAnAnswerForAll) {
  using A = TPromptAllAnswer;
  struct Row {
    std::vector<A> answers;
    std::string replaced;  // per entry a..d: 'r' replaced, 'k' the user's file kept
    size_t questions;
  };
  const Row rows[] = {
      {{A::Yes, A::No, A::YesToAll}, "rkrr", 3},
      {{A::No, A::NoToAll}, "kkkk", 2},
      {{A::YesToAll}, "rrrr", 1},
      {{A::Yes, A::Yes, A::Yes, A::No}, "rrrk", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.replaced);
    TFakePrompts prompts;
    prompts.AllChoices = {row.answers.begin(), row.answers.end()};
    const fs::path songDir = Dir / ("songs_" + row.replaced);
    fs::create_directories(songDir);
    std::vector<TEmbeddedAudio> files;
    TWaveCollection waves;
    const std::string names = "abcd";
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string name = std::string(1, names[i]) + ".aif";
      MakeWave(songDir / name, 100);  // the user's file
      const fs::path scratch = Scratch / ("e_" + name);
      // The same 200 samples as in the user's file, there as 100 stereo frames and here as 200
      // mono ones. Only the headers differ, so the two cannot be told apart by the amount of sound
      // data.
      MakeWave(scratch, 200, 1);
      files.push_back({name, TScratchFile(scratch)});
      auto w = std::make_unique<TAudioWave>(static_cast<int32_t>(i + 1));
      w->FileName = "C:\\gone\\" + name;
      waves.Add(w);
    }
    // An identical file is used without a question.
    MakeWave(songDir / "same.aif", 300);
    MakeWave(Scratch / "e_same.aif", 300);
    files.push_back({"same.aif", TScratchFile(Scratch / "e_same.aif")});
    // Read now, because placing the files uses up the scratch copies and may replace the user's.
    const auto embedded = FileBytes(Scratch / "e_a.aif"), mine = FileBytes(songDir / "a.aif");

    std::vector<std::string> warnings;
    PlaceEmbeddedAudio(files, songDir, &waves, nullptr, warnings);
    EXPECT_TRUE(warnings.empty());
    // Must stop the test on a mismatch, since the next line reads the first question. The
    // identical fifth file is not part of the count.
    ASSERT_EQ(prompts.Questions.size(), row.questions);
    EXPECT_EQ(prompts.Questions[0].Text, (songDir / "a.aif").string() + " already exists. Overwrite ?");
    EXPECT_TRUE(ScratchNames().empty());
    for (size_t i = 0; i < names.size(); ++i) {
      const fs::path file = songDir / (std::string(1, names[i]) + ".aif");
      EXPECT_EQ(FileBytes(file), row.replaced[i] == 'r' ? embedded : mine) << file;
      // Kept or replaced, the wave plays the file of its name.
      EXPECT_EQ(waves.WaveByKey(static_cast<int32_t>(i + 1))->FileName, file.string());
    }
  }
}

// The question names take.wav, the file the decoding would produce, and not the embedded take.mp3.
// As the text below is no MP3, the empty list of warnings also shows that no decoding was tried
// after the answer No.
TEST_F(SongFileTest, AnEmbeddedMp3IsAskedForBeforeItIsDecoded) {
  // No encoder is needed: the answer No keeps the user's WAV undecoded over.
  TFakePrompts prompts;
  prompts.AllChoices = {TPromptAllAnswer::No};
  const fs::path songDir = Dir / "songs";
  fs::create_directories(songDir);
  MakeWave(songDir / "take.wav", 100);
  const auto mine = FileBytes(songDir / "take.wav");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // file is used.
  std::ofstream(Scratch / "e_take.mp3") << "not really an mp3";
  std::vector<TEmbeddedAudio> files;
  files.push_back({"take.mp3", TScratchFile(Scratch / "e_take.mp3")});
  std::vector<std::string> warnings;
  PlaceEmbeddedAudio(files, songDir, nullptr, nullptr, warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(prompts.Questions.size(), 1u);
  EXPECT_EQ(prompts.Questions[0].Text, (songDir / "take.wav").string() + " already exists. Overwrite ?");
  EXPECT_EQ(FileBytes(songDir / "take.wav"), mine);
  EXPECT_TRUE(ScratchNames().empty());
}

// Runs once with compressed and once with stored audio. The song is opened in a folder of its own
// for each mode, so the wave restored in the first pass cannot be found by the second.
TEST_F(SongFileIoTest, PackedSaveRestoresTheAudioThroughTheEncoder) {
  for (int32_t mode : {kPackCompressed, kPackStored}) {
    SCOPED_TRACE(mode);
    const fs::path file = Dir / "packed.qvr";
    EXPECT_TRUE(SaveSong(file, SongPieces(*song), mode, services).Warnings.empty());
    const fs::path there = Dir / ("elsewhere" + std::to_string(mode));
    fs::create_directories(there);
    fs::copy_file(file, there / "packed.qvr");
    // Opened where the original wave is not.
    const std::string original = song->Waves->WaveAt(0)->FileName;
    // With the original out of the way, the audio can come only from the packed file.
    fs::rename(original, Dir / "moved.wav");
    TFakeMixerLoader loader;
    TWordPadForm openedNotes;
    auto opened = Open(there / "packed.qvr", loader, openedNotes);
    // Moved back before the assertion, because the next pass saves the same song again and the
    // stored mode compares against this file.
    fs::rename(Dir / "moved.wav", original);
    ASSERT_TRUE(opened);
    const TAudioWave& w = *opened->Waves->WaveAt(0);
    EXPECT_EQ(w.FileName, (there / "take1.wav").string());
    EXPECT_EQ(w.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.Format.nChannels, 2);
    const int64_t frames = w.DataLength / w.Format.nBlockAlign;
    // The rich song's wave has 22050 frames. Compressed audio may come back longer or shorter by
    // up to 1152 samples, the length of one MP3 frame; stored audio must match exactly.
    EXPECT_LE(std::abs(frames - 22050), mode == kPackCompressed ? 1152 : 0);
    if (mode == kPackStored) EXPECT_EQ(FileBytes(there / "take1.wav"), FileBytes(original));
    // The compressed form is only a step on the way and must not stay beside the song.
    EXPECT_FALSE(fs::exists(there / "take1.mp3"));
  }
}

}  // namespace
}  // namespace quor::test
