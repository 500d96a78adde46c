// The zip layer and the song notes storage.
#include <QTextDocument>

#include <zip.h>

#include "files/SongFileFixture.h"
#include "files/WordPadUnit.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "platform/Zip.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// An archive written directly with libzip, entries as given.
void MakeArchive(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, text] : entries) {
    auto* copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    zip_source_t* s = zip_source_buffer(z, copy, text.size(), 1);
    ASSERT_GE(zip_file_add(z, name.c_str(), s, 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

using ZipTest = SongFileTest;

TEST_F(ZipTest, AddCountAndReadBack) {
  WriteBytes(Dir / "a.fil", Bytes("some notes"));
  ASSERT_TRUE(ZipAddFile(Dir / "a.zip", Dir / "a.fil", "a.fil"));
  EXPECT_EQ(ZipEntryCount(Dir / "a.zip"), 1);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ZipReadFirstEntry(Dir / "a.zip", 100, out));
  EXPECT_EQ(out, Bytes("some notes"));
  // The cap counts what is unpacked.
  EXPECT_FALSE(ZipReadFirstEntry(Dir / "a.zip", 9, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(ZipTest, RefusesWhatIsNoArchive) {
  WriteBytes(Dir / "empty.zip", {});
  WriteBytes(Dir / "text.zip", Bytes("PK not really"));
  std::vector<uint8_t> out;
  for (const char* name : {"empty.zip", "text.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ZipEntryCount(Dir / name), -1);
    EXPECT_FALSE(ZipReadFirstEntry(Dir / name, 100, out));
  }
  MakeArchive(Dir / "none.zip", {});
  EXPECT_FALSE(ZipReadFirstEntry(Dir / "none.zip", 100, out));
  // A file that cannot be read leaves an existing archive as it was.
  WriteBytes(Dir / "keep.zip", Bytes("old"));
  EXPECT_FALSE(ZipAddFile(Dir / "keep.zip", Dir / "missing.fil", "x"));
  EXPECT_EQ(FileBytes(Dir / "keep.zip"), Bytes("old"));
}

TEST_F(ZipTest, ReadsOnlyTheFirstEntryAndStopsABomb) {
  MakeArchive(Dir / "two.zip", {{"first", "one"}, {"second", "two"}});
  std::vector<uint8_t> out;
  ASSERT_TRUE(ZipReadFirstEntry(Dir / "two.zip", 100, out));
  EXPECT_EQ(out, Bytes("one"));
  MakeArchive(Dir / "bomb.zip", {{"big", std::string(4 << 20, 'x')}});
  EXPECT_LT(fs::file_size(Dir / "bomb.zip"), 64u << 10);
  EXPECT_FALSE(ZipReadFirstEntry(Dir / "bomb.zip", 1 << 20, out));
}

class NotesTest : public SongFileTest {
 protected:
  // StoreInSong into memory; the bytes of the "chnk".
  std::vector<uint8_t> Store(TWordPadForm& notes, bool expectZipped = true) {
    TMemoryStream m;
    EXPECT_EQ(notes.StoreInSong(m), expectZipped);
    return m.TakeBytes();
  }
  // Writes chunk bytes to a file as the song reader does.
  fs::path AsReaderFile(const std::vector<uint8_t>& bytes, const std::string& name = "notes.zip") {
    fs::path p = Scratch / name;
    WriteBytes(p, bytes);
    return p;
  }
};

TEST_F(NotesTest, OwnNotesRoundTrip) {
  TWordPadForm a;
  a.NewDocument();
  a.Document().setHtml("<p>Verse <b>two</b> \xC3\xA9t\xC3\xA9</p>");
  a.Document().setModified(true);
  std::vector<uint8_t> chunk = Store(a);
  ASSERT_FALSE(chunk.empty());
  EXPECT_FALSE(a.Modified());

  TWordPadForm b;
  b.LoadNotes(AsReaderFile(chunk));
  EXPECT_EQ(b.State(), TWordPadForm::TState::Loaded);
  EXPECT_EQ(b.Document().toPlainText(), a.Document().toPlainText());
  EXPECT_TRUE(b.Document().toHtml().contains("font-weight"));
  EXPECT_FALSE(b.Modified());
  // The archive it came in holds the notes from now on; the unpacked
  // payload is gone.
  EXPECT_EQ(b.NotesFile, Scratch / "notes.zip");
  EXPECT_EQ(ScratchNames(), (std::vector<std::string>{"notes.zip", a.NotesFile.filename()}));
  // Unchanged notes go back byte for byte, without zipping again.
  EXPECT_EQ(Store(b), chunk);
  EXPECT_EQ(b.NotesFile, Scratch / "notes.zip");
}

TEST_F(NotesTest, UnchangedNotesAreZippedOnce) {
  TWordPadForm notes;
  notes.NewDocument();
  notes.Document().setPlainText("bridge in D");
  std::vector<uint8_t> first = Store(notes);
  fs::path archive = notes.NotesFile;
  EXPECT_EQ(Store(notes), first);
  EXPECT_EQ(notes.NotesFile, archive);
  // An edit makes a new archive and drops the old one.
  notes.Document().setPlainText("bridge in E");
  std::vector<uint8_t> second = Store(notes);
  EXPECT_NE(notes.NotesFile, archive);
  EXPECT_FALSE(fs::exists(archive));
  // An archive deleted behind the storage's back is made again.
  fs::remove(notes.NotesFile);
  EXPECT_FALSE(Store(notes).empty());
}

TEST_F(NotesTest, ForeignPayloadIsKeptUntilReplaced) {
  // An older program's embedded object: an OLE compound file head.
  std::vector<uint8_t> payload = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 1, 2, 0xFF};
  MakeArchive(Dir / "old.zip", {{"scrumpf7.fil", std::string(payload.begin(), payload.end())}});
  std::vector<uint8_t> oldChunk = FileBytes(Dir / "old.zip");

  TWordPadForm notes;
  notes.LoadNotes(AsReaderFile(oldChunk));
  EXPECT_EQ(notes.State(), TWordPadForm::TState::Foreign);
  EXPECT_EQ(notes.ForeignPayload(), payload);
  EXPECT_EQ(Store(notes), oldChunk);

  // Once the archive is gone the payload is zipped again, still unchanged.
  fs::remove(notes.NotesFile);
  std::vector<uint8_t> rezipped = Store(notes);
  WriteBytes(Dir / "re.zip", rezipped);
  std::vector<uint8_t> inside;
  ASSERT_TRUE(ZipReadFirstEntry(Dir / "re.zip", 1000, inside));
  EXPECT_EQ(inside, payload);

  // A payload that is no archive at all is kept the same way.
  TWordPadForm bare;
  bare.LoadNotes(AsReaderFile(payload, "bare.zip"));
  EXPECT_EQ(bare.State(), TWordPadForm::TState::Foreign);
  EXPECT_TRUE(bare.NotesFile.empty());
  EXPECT_FALSE(fs::exists(Scratch / "bare.zip"));

  // Writing notes replaces it.
  notes.Document().setPlainText("new words");
  WriteBytes(Dir / "new.zip", Store(notes));
  ASSERT_TRUE(ZipReadFirstEntry(Dir / "new.zip", 1 << 20, inside));
  EXPECT_EQ(notes.State(), TWordPadForm::TState::Loaded);
  EXPECT_NE(std::string(inside.begin(), inside.end()).find("new words"), std::string::npos);
}

TEST_F(NotesTest, EmptyChunkGivesAnEmptyDocument) {
  TWordPadForm notes;
  notes.LoadNotes(AsReaderFile({}));
  EXPECT_EQ(notes.State(), TWordPadForm::TState::Loaded);
  EXPECT_TRUE(notes.Document().isEmpty());
  EXPECT_TRUE(notes.NotesFile.empty());
  EXPECT_TRUE(ScratchNames().empty());
  // Saving again gives a real (empty) archive.
  WriteBytes(Dir / "e.zip", Store(notes));
  EXPECT_EQ(ZipEntryCount(Dir / "e.zip"), 1);
}

TEST_F(NotesTest, EntryNamesNeverBecomePaths) {
  // Whatever the entry is called, it is unpacked to a scratch name and
  // removed after loading.
  fs::path victim = Dir / "victim.txt";
  WriteBytes(victim, Bytes("user file"));
  MakeArchive(Dir / "evil.zip", {{"../victim.txt", "<p>x</p>"}});
  TWordPadForm notes;
  notes.LoadNotes(AsReaderFile(FileBytes(Dir / "evil.zip")));
  EXPECT_EQ(FileBytes(victim), Bytes("user file"));
  EXPECT_EQ(ScratchNames(), std::vector<std::string>{"notes.zip"});
  // An archive unpacking to more than the cap is loaded as a kept payload,
  // never unpacked.
  fs::path extracted;
  MakeArchive(Dir / "huge.zip", {{"n.fil", std::string(kMaxNotesBytes + 1, ' ')}});
  EXPECT_FALSE(TWordPadForm::UnzipFirst(Dir / "huge.zip", extracted));
}

TEST_F(NotesTest, FailedZipStoresNothingAndCopyFailureIsFatal) {
  TWordPadForm notes;
  notes.NewDocument();
  notes.Document().setPlainText("x");
  // A scratch folder that cannot take files: nothing is zipped or copied.
  ScratchFileManager().SetFolder("/proc/no-such-folder");
  EXPECT_TRUE(Store(notes, false).empty());
  ScratchFileManager().SetFolder(Scratch);

  class TFullStream : public TMemoryStream {
   public:
    size_t Write(const void*, size_t) override { return 0; }
  } full;
  try {
    notes.StoreInSong(full);
    FAIL() << "no exception";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Fatal save error");
  }
}

TEST_F(NotesTest, ShowNotesCreatesADocumentAndDrivesTheWindow) {
  struct TWindow : TNotesWindow {
    bool open = false;
    bool IsOpen() const override { return open; }
    void Open() override { open = true; }
    void Close() override { open = false; }
  } window;
  TWordPadForm notes;
  notes.Window = &window;
  EXPECT_EQ(notes.State(), TWordPadForm::TState::Empty);
  notes.ShowNotes(true);
  EXPECT_EQ(notes.State(), TWordPadForm::TState::Loaded);
  EXPECT_TRUE(window.open);
  notes.ShowNotes(false);
  EXPECT_FALSE(window.open);
}

}  // namespace
}  // namespace quor::test
