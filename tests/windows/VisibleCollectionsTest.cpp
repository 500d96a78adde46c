// The instrument collections window in a private data folder: dropped DLS,
// SoundFont and name-list files on either side, entries dragged between the
// lists, a collection in use, and failed moves and conversions that keep
// every file.
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <fstream>
#include <set>

#include "InstrumentWindowsSupport.h"
#include "instruments/DLSFiles.h"
#include "instruments/DLSImages.h"
#include "instruments/SF2Images.h"
#include "support/FakePrompts.h"
#include "support/TestFiles.h"
#include "windows/VisibleCollections.h"

namespace quor {
namespace {

using namespace quor::windows;
namespace fs = std::filesystem;

// Checks a two-list window by acting on it and then comparing the files on disk, the rows shown
// and the prompts recorded. The fixture lays the visible list over a Midi_inst folder and the
// hidden one over its Storage subfolder, with a third folder as the source of drops. Each window
// test calls LoadVisible before showing the window, then drops or drags and looks at both sides.
// The last test runs the file move and copy functions alone, without a window.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error_code overload turns a folder that cannot be opened into an empty set instead of an
// exception. Subfolders are skipped, so expected sets for Visible never have to name Storage.
std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.insert(e.path().filename().string());
  return out;
}

QStringList Rows(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

class VisibleCollectionsTest : public test::InstrumentWindowsTest {
 protected:
  void SetUp() override {
    Visible = DataDir() / "Midi_inst";
    Hidden = Visible / "Storage";
    Outside = test::MakeTempDir("dropped");
    // Hidden lies inside Visible, so this one removal clears both sides and the next call creates
    // both again, empty.
    fs::remove_all(Visible);
    fs::create_directories(Hidden);
    // The callback reads InUse through the fixture each time it is called, so a test may mark a
    // collection as used after the window exists.
    Window = std::make_unique<TVisibleCollections>(nullptr, [this](const TGuid& g) { return InUse.count(g) > 0; });
  }
  void TearDown() override {
    // The window goes first, while the fixture its callback points into and the base class's
    // set-up still stand.
    Window.reset();
    test::InstrumentWindowsTest::TearDown();
  }
  // A small real DLS bank of that name.
  void WriteBank(const fs::path& file, const std::string& name, uint8_t id) {
    // The sample file carries the bank's name, so banks of different names do not write over each
    // other's samples. The id becomes the last byte of the DLID, which keeps banks with different
    // ids apart when InUse is searched.
    auto c = test::MakeCollection(Outside / ("samples-" + name + ".raw"));
    c->Name = name;
    c->DLID.Bytes[15] = id;
    SaveDLSFile(*c, file);
  }
  // Builds a new list from what the folder holds now. Call it again after writing a bank straight
  // into Visible if the test needs that bank listed.
  void LoadVisible() { SetInstrumentCollectionList(std::make_unique<TInstrumentCollectionList>(Visible, false)); }
  // The target side is conveyed only by the screen point, here the middle of the chosen list.
  void Drop(const std::vector<fs::path>& files, bool visibleSide) {
    std::vector<std::string> names;
    for (const fs::path& f : files) names.push_back(f.string());
    QListWidget* side = visibleSide ? static_cast<QListWidget*>(Window->VisibleList) : Window->HiddenList;
    Window->DropFiles(names, side->mapToGlobal(side->rect().center()));
  }
  // Drags row of one list onto the other (or the same) list.
  void Drag(TCollectionListBox* from, int row, QListWidget* onto) {
    // The test keeps ownership of the drag data; the window only borrows it for the call. A failed
    // assertion below leaves Drag alone, and the calling test carries on.
    std::unique_ptr<QMimeData> data(from->DragData(row));
    ASSERT_NE(data, nullptr);
    Window->DragDrop(onto, data.get());
  }

  fs::path Visible, Hidden, Outside;
  // DLIDs that count as being played; while it is empty, no collection is held back.
  std::set<TGuid> InUse;
  test::TFakePrompts Prompts;
  std::unique_ptr<TVisibleCollections> Window;
};

}  // namespace

TEST_F(VisibleCollectionsTest, DroppedFilesOnTheVisibleListAreAddedAndListed) {
  test::WriteBytes(Outside / "a.SF2", test::SimpleBank().Build());
  WriteBank(Outside / "b.dls", "Bee", 2);
  WriteBank(Hidden / "b.dls", "Old bee", 3);
  test::WriteText(Outside / "c.mod", "Rack\n0 0 1 Lead\n");
  LoadVisible();
  Window->show();
  ASSERT_EQ(Rows(Window->HiddenList), QStringList({"Old bee (dls)"}));

  Drop({Outside / "a.SF2", Outside / "b.dls", Outside / "c.mod"}, true);
  // The SoundFont arrives converted, as a.dls, while the bank and the name list keep their file
  // names.
  EXPECT_EQ(FilesIn(Visible), (std::set<std::string>{"a.dls", "b.dls", "c.mod"}));
  EXPECT_FALSE(fs::exists(Hidden / "b.dls")) << "its visible namesake replaces the hidden one";
  EXPECT_TRUE(Prompts.Messages.empty());
  // Rows show the name stored inside a file: b.dls reads "Bee", and c.mod takes "Rack" from its
  // first line.
  EXPECT_EQ(Rows(Window->VisibleList), QStringList({"a (dls)", "Bee (dls)", "Rack (ext)"}));
  EXPECT_TRUE(Rows(Window->HiddenList).isEmpty());
  const TInstrumentCollectionList& list = List();
  // DLSCount leaves out the name list, hence 2 here against the 3 entries counted at the end.
  ASSERT_EQ(list.DLSCount, 2);
  EXPECT_EQ(fs::path(list.Items(0)->Descriptor->FileName), Visible / "a.dls");
  EXPECT_EQ(list.Items(0)->Count(), 1) << "the SoundFont's preset";
  // The next start finds the same.
  TInstrumentCollectionList again(Visible, false);
  EXPECT_EQ(again.Count(), 3);
}

TEST_F(VisibleCollectionsTest, ANamesakeSkipsTheDroppedFile) {
  LoadVisible();
  Window->show();
  WriteBank(Outside / "b.dls", "New bee", 2);
  WriteBank(Hidden / "b.dls", "Hidden bee", 3);
  // Contents are compared because an overwritten b.dls would leave the set of file names
  // unchanged.
  const std::string hidden = ReadText(Hidden / "b.dls");
  Drop({Outside / "b.dls"}, false);
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_EQ(Prompts.Messages[0].Text, "b.dls already present.");
  EXPECT_EQ(ReadText(Hidden / "b.dls"), hidden) << "nothing copied";

  WriteBank(Visible / "b.dls", "Visible bee", 4);
  const std::string visible = ReadText(Visible / "b.dls");
  LoadVisible();
  Drop({Outside / "b.dls"}, true);
  EXPECT_EQ(Prompts.Messages.size(), 1u) << "skipped silently on the visible side";
  EXPECT_EQ(ReadText(Visible / "b.dls"), visible);
  // A skipped drop must also spare the hidden namesake, which goes only when the dropped file is
  // really added.
  EXPECT_EQ(ReadText(Hidden / "b.dls"), hidden);
  EXPECT_EQ(List().Count(), 1);
}

TEST_F(VisibleCollectionsTest, DraggingBetweenTheListsHidesAndShows) {
  WriteBank(Visible / "x.dls", "Ex", 1);
  WriteBank(Visible / "y.dls", "Why", 2);
  LoadVisible();
  // Item 1 is "Why", so only y.dls is held back and x.dls stays free to move.
  InUse.insert(List().Items(1)->DLID);
  Window->show();
  ASSERT_EQ(Rows(Window->VisibleList), QStringList({"Ex (dls)", "Why (dls)"}));

  // Inside one list nothing happens.
  std::unique_ptr<QMimeData> inside(Window->VisibleList->DragData(0));
  EXPECT_FALSE(Window->DragOver(Window->VisibleList, inside.get()));
  EXPECT_TRUE(Window->DragOver(Window->HiddenList, inside.get()));
  // The drop is sent even though DragOver refused it, so DragDrop has to turn down its own list by
  // itself.
  Drag(Window->VisibleList, 0, Window->VisibleList);
  EXPECT_EQ(FilesIn(Visible), (std::set<std::string>{"x.dls", "y.dls"}));

  // A collection a channel plays stays.
  Drag(Window->VisibleList, 1, Window->HiddenList);
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_EQ(Prompts.Messages[0].Text, LangText(97));
  EXPECT_TRUE(fs::exists(Visible / "y.dls"));

  Drag(Window->VisibleList, 0, Window->HiddenList);
  EXPECT_EQ(FilesIn(Visible), (std::set<std::string>{"y.dls"}));
  EXPECT_EQ(FilesIn(Hidden), (std::set<std::string>{"x.dls"}));
  EXPECT_EQ(Rows(Window->VisibleList), QStringList({"Why (dls)"}));
  EXPECT_EQ(Rows(Window->HiddenList), QStringList({"Ex (dls)"}));
  // The moved collection must point at its new path, not at the place it was loaded from.
  EXPECT_EQ(fs::path(Window->HiddenCollections()->Items(0)->Descriptor->FileName), Hidden / "x.dls");
  test::SaveWindowShot(*Window, "instrument-collections");

  // Back again; an existing file of the name keeps it hidden.
  WriteBank(Visible / "x.dls", "Other ex", 5);
  Drag(Window->HiddenList, 0, Window->VisibleList);
  ASSERT_EQ(Prompts.Messages.size(), 2u);
  EXPECT_NE(Prompts.Messages[1].Text.find("x.dls"), std::string::npos);
  EXPECT_TRUE(fs::exists(Hidden / "x.dls"));
  fs::remove(Visible / "x.dls");
  Drag(Window->HiddenList, 0, Window->VisibleList);
  EXPECT_EQ(FilesIn(Visible), (std::set<std::string>{"x.dls", "y.dls"}));
  // The returning entry goes to the end: a fresh load put "Ex" before "Why", now it follows.
  EXPECT_EQ(Rows(Window->VisibleList), QStringList({"Why (dls)", "Ex (dls)"}));
  EXPECT_TRUE(Rows(Window->HiddenList).isEmpty());

  // Deleting a hidden collection removes its file.
  WriteBank(Hidden / "z.dls", "Zed", 6);
  Window->hide();
  EXPECT_EQ(Window->HiddenCollections(), nullptr) << "freed while hidden";
  Window->show();
  Window->HiddenList->setCurrentRow(0);
  Window->DeleteHiddenButton->click();
  EXPECT_TRUE(FilesIn(Hidden).empty());
  EXPECT_TRUE(Rows(Window->HiddenList).isEmpty());
}

TEST_F(VisibleCollectionsTest, FailedMovesAndConversionsKeepEveryFile) {
  WriteBank(Visible / "x.dls", "Ex", 1);
  WriteBank(Hidden / "x.dls", "Stored ex", 2);
  const std::string stored = ReadText(Hidden / "x.dls");
  LoadVisible();
  Window->show();
  // Root ignores permission bits, so the move would succeed and this part would prove nothing.
  if (geteuid() != 0) {
    // A folder the move cannot write into.
    fs::permissions(Hidden, fs::perms::owner_read | fs::perms::owner_exec);
    Drag(Window->VisibleList, 0, Window->HiddenList);
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the folder locked.
    fs::permissions(Hidden, fs::perms::owner_all);
    ASSERT_EQ(Prompts.Messages.size(), 1u);
    EXPECT_NE(Prompts.Messages[0].Text.find("x.dls"), std::string::npos);
    EXPECT_TRUE(fs::exists(Visible / "x.dls"));
    EXPECT_EQ(ReadText(Hidden / "x.dls"), stored);
    // Lets the next count start from zero whether or not this block ran.
    Prompts.Messages.clear();
  }
  // A target the file cannot replace (what stands there is a folder).
  fs::create_directories(Hidden / "sub");
  fs::rename(Hidden / "x.dls", Hidden / "sub" / "x.dls");
  // The subfolder makes x.dls a non-empty folder, which neither a rename over it nor a plain
  // remove can clear away.
  fs::create_directories(Hidden / "x.dls" / "inside");
  Drag(Window->VisibleList, 0, Window->HiddenList);
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_NE(Prompts.Messages[0].Text.find("x.dls"), std::string::npos);
  EXPECT_TRUE(fs::exists(Visible / "x.dls"));
  EXPECT_EQ(Rows(Window->VisibleList), QStringList({"Ex (dls)"}));

  // A truncated SoundFont: a message, and nothing left behind, not even a
  // partial file; the rest of the batch goes on.
  test::TBytes bank = test::SimpleBank().Build();
  bank.resize(bank.size() / 2);
  test::WriteBytes(Outside / "cut.SF2", bank);
  test::WriteText(Outside / "d.mod", "Rack\n0 0 1 Lead\n");
  Prompts.Messages.clear();
  // The broken file comes first, so d.mod arriving shows that the batch went on after the failure.
  Drop({Outside / "cut.SF2", Outside / "d.mod"}, true);
  ASSERT_EQ(Prompts.Messages.size(), 1u);
  EXPECT_NE(Prompts.Messages[0].Text.find("cut.SF2"), std::string::npos);
  EXPECT_EQ(FilesIn(Visible), (std::set<std::string>{"x.dls", "d.mod"}));
  EXPECT_EQ(Rows(Window->VisibleList), QStringList({"Ex (dls)", "Rack (ext)"}));
}

TEST_F(VisibleCollectionsTest, FileUrlsDroppedOnTheHiddenListGoToStorage) {
  LoadVisible();
  Window->show();
  WriteBank(Outside / "b.dls", "Bee", 2);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((Outside / "b.dls").string()))});
  // The drop goes to the widget that accepted the drag's entry.
  QWidget* viewport = Window->HiddenList->viewport();
  const QPointF at(viewport->rect().center());
  // Both events hold only a pointer to data; sendEvent delivers them before it returns, so the
  // local object lives long enough.
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  EXPECT_EQ(FilesIn(Hidden), (std::set<std::string>{"b.dls"}));
  EXPECT_TRUE(FilesIn(Visible).empty());
  EXPECT_EQ(Rows(Window->HiddenList), QStringList({"Bee (dls)"}));
  EXPECT_TRUE(Rows(Window->VisibleList).isEmpty());
}

TEST(SafeMoves, ReplaceOrRefuseAndCopy) {
  const fs::path dir = test::MakeTempDir("safemoves");
  test::WriteText(dir / "a", "new");
  test::WriteText(dir / "b", "old");
  std::string why;
  // With the replace flag false, an existing target refuses the move, gives a reason and leaves
  // both files as they were.
  EXPECT_FALSE(MoveFileSafely(dir / "a", dir / "b", false, why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ReadText(dir / "a"), "new");
  EXPECT_EQ(ReadText(dir / "b"), "old");
  EXPECT_TRUE(MoveFileSafely(dir / "a", dir / "b", true, why));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(ReadText(dir / "b"), "new");
  // A missing source must fail even when replacing is allowed.
  EXPECT_FALSE(MoveFileSafely(dir / "missing", dir / "c", true, why));
  EXPECT_TRUE(CopyFileSafely(dir / "b", dir / "c", why));
  EXPECT_EQ(ReadText(dir / "c"), "new");
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"b", "c"})) << "no temporary file left";
}

}  // namespace quor
