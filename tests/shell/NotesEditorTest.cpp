// The notes window over the song notes storage: what the user types and
// formats there comes back from the saved song file; another program's
// notes are shown as a notice, cannot be edited and go back into the song
// file byte for byte until the user replaces them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontComboBox>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ShellShots.h"
#include "base/ScratchFiles.h"
#include "files/SaveAndLoad.h"
#include "files/SongOpen.h"
#include "files/WordPadUnit.h"
#include "platform/Zip.h"
#include "shell/NotesEditor.h"
#include "song/Museq.h"
#include "song/SongFixture.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "widgets/WidgetsTestSupport.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

class NotesEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartWidgetsTests();
    dir = MakeTempDir("notes");
    fs::create_directories(dir / "tmp");
    ScratchFileManager().SetFolder(dir / "tmp");
  }

  // A small song saved with the notes, as the song file writer stores them.
  fs::path SaveWith(TWordPadForm& notes, const std::string& name) {
    const fs::path file = dir / name;
    auto song = MakeSong<Museq_A>(2);
    TSongFileServices services;
    services.Notes = &notes;
    SaveSong(file, SongPieces(*song), 0, services);
    return file;
  }
  // Opens the song file as the open road does; its notes go into notes.
  void OpenInto(TWordPadForm& notes, const fs::path& file) {
    std::unique_ptr<TQuorReader> reader;
    ASSERT_TRUE(OpenSongReader(file, reader));
    Museq_A song;
    MoveReaderIntoSong(*reader, song, file, TSongOpenServices{nullptr, &notes, nullptr, nullptr});
    // The window follows a load once the event loop has run.
    QApplication::processEvents();
  }
  // The bytes of the song file's notes "chnk".
  static std::vector<uint8_t> NotesChunk(const fs::path& file) {
    std::unique_ptr<TQuorReader> reader;
    EXPECT_TRUE(OpenSongReader(file, reader));
    if (!reader || reader->NotesZipFile.Empty()) return {};
    return FileBytes(reader->NotesZipFile.Path());
  }

  template <typename T>
  static T* Find(QWidget& window, const char* name) {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static QTextEdit* Text(QWidget& w) { return Find<QTextEdit>(w, "NotesText"); }
  static QAction* Action(QWidget& w, const char* name) { return Find<QAction>(w, name); }
  static bool NoticeShown(QWidget& w) { return Find<QFrame>(w, "ForeignNotice")->isVisible(); }
  // Types at the cursor, as the user does.
  static void Type(QWidget& w, const char* text) { QTest::keyClicks(Text(w), QString::fromLatin1(text)); }
  // The character format of the first character of what.
  static QTextCharFormat FormatOf(QTextDocument& doc, const char* what) {
    const int at = doc.toPlainText().indexOf(QString::fromLatin1(what));
    EXPECT_GE(at, 0) << what;
    QTextCursor c(&doc);
    c.setPosition(at + 1);
    return c.charFormat();
  }

  fs::path dir;
};

TEST_F(NotesEditorTest, WhatIsTypedAndFormattedComesBackFromTheSavedSong) {
  TWordPadForm notes;
  auto editor = std::make_unique<TNotesEditor>(notes);
  EXPECT_EQ(notes.Window, editor.get());
  EXPECT_EQ(editor->windowTitle().toStdString(), "QUORVLTXT");
  // A song without notes: an empty document the user can write in.
  notes.ShowNotes(true);
  ASSERT_TRUE(editor->IsOpen());
  EXPECT_FALSE(Text(*editor)->isReadOnly());
  EXPECT_FALSE(NoticeShown(*editor));

  Type(*editor, "Verse one ");
  Action(*editor, "actBold")->trigger();
  Type(*editor, "loud");
  Action(*editor, "actBold")->trigger();
  Action(*editor, "actItalic")->trigger();
  Type(*editor, " soft");
  Action(*editor, "actItalic")->trigger();
  Action(*editor, "actUnderline")->trigger();
  auto* font = Find<QFontComboBox>(*editor, "FontCombo");
  font->setCurrentText("Liberation Serif");
  emit font->textActivated("Liberation Serif");
  auto* size = Find<QComboBox>(*editor, "SizeCombo");
  size->setEditText("18");
  emit size->textActivated("18");
  Type(*editor, " end");
  const std::string typed = "Verse one loud soft end";
  EXPECT_EQ(notes.Document().toPlainText().toStdString(), typed);
  EXPECT_TRUE(notes.Modified());
  // The buttons show the format at the cursor.
  EXPECT_TRUE(Action(*editor, "actUnderline")->isChecked());
  EXPECT_FALSE(Action(*editor, "actBold")->isChecked());

  // Undo takes back the last edit.
  Text(*editor)->selectAll();
  QTest::keyClick(Text(*editor), Qt::Key_Delete);
  EXPECT_TRUE(notes.Document().isEmpty());
  ASSERT_TRUE(Action(*editor, "actUndo")->isEnabled());
  Action(*editor, "actUndo")->trigger();
  EXPECT_EQ(notes.Document().toPlainText().toStdString(), typed);
  Text(*editor)->moveCursor(QTextCursor::End);
  ShellScreenshot(*editor, "notes-window.png");

  notes.ShowNotes(false);
  EXPECT_FALSE(editor->IsOpen());
  // The window goes before the storage does (as at the program's end): the
  // notes stay the storage's.
  editor.reset();
  EXPECT_EQ(notes.Window, nullptr);
  EXPECT_TRUE(notes.Modified());
  const fs::path file = SaveWith(notes, "song.qvr");
  EXPECT_FALSE(notes.Modified());

  TWordPadForm reopened;
  TNotesEditor window(reopened);
  OpenInto(reopened, file);
  EXPECT_EQ(reopened.State(), TWordPadForm::TState::Loaded);
  EXPECT_FALSE(reopened.Modified());
  reopened.ShowNotes(true);
  EXPECT_EQ(Text(window)->toPlainText().toStdString(), typed);
  QTextDocument& doc = reopened.Document();
  EXPECT_FALSE(FormatOf(doc, "Verse").font().bold());
  EXPECT_TRUE(FormatOf(doc, "loud").font().bold());
  EXPECT_FALSE(FormatOf(doc, "loud").font().italic());
  EXPECT_TRUE(FormatOf(doc, "soft").font().italic());
  const QTextCharFormat end = FormatOf(doc, "end");
  EXPECT_TRUE(end.font().underline());
  EXPECT_FALSE(end.font().italic());
  EXPECT_EQ(end.fontPointSize(), 18);
  EXPECT_TRUE(end.fontFamilies().toStringList().contains("Liberation Serif"));
  EXPECT_FALSE(FormatOf(doc, "soft").font().underline());
}

TEST_F(NotesEditorTest, AnotherProgramsNotesAreKeptByteForByteUntilReplaced) {
  // An older program's embedded object, zipped as its song file held it.
  const std::vector<uint8_t> payload = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 1, 2, 0xFF, 'x'};
  WriteBytes(dir / "scrumpf7.fil", payload);
  ASSERT_TRUE(ZipAddFile(dir / "old.zip", dir / "scrumpf7.fil", "scrumpf7.fil"));
  fs::copy_file(dir / "old.zip", dir / "tmp" / "old.zip");
  fs::path first;
  {
    TWordPadForm old;
    old.LoadNotes(dir / "tmp" / "old.zip");
    ASSERT_EQ(old.State(), TWordPadForm::TState::Foreign);
    first = SaveWith(old, "foreign.qvr");
  }
  const std::vector<uint8_t> chunk = NotesChunk(first);
  ASSERT_EQ(chunk, FileBytes(dir / "old.zip"));

  // The program's one storage and window; the window is up when the song
  // opens.
  TWordPadForm notes;
  TNotesEditor editor(notes);
  notes.ShowNotes(true);
  OpenInto(notes, first);
  ASSERT_EQ(notes.State(), TWordPadForm::TState::Foreign);
  EXPECT_TRUE(editor.ShowsForeignNotes());
  EXPECT_TRUE(NoticeShown(editor));
  EXPECT_TRUE(Text(editor)->isReadOnly());
  for (const char* name : {"actBold", "actItalic", "actUnderline", "actUndo"})
    EXPECT_FALSE(Action(editor, name)->isEnabled()) << name;
  EXPECT_FALSE(Find<QFontComboBox>(editor, "FontCombo")->isEnabled());
  ShellScreenshot(editor, "notes-window-foreign.png");
  // Typing changes nothing.
  Type(editor, "typed");
  Action(editor, "actBold")->trigger();
  EXPECT_TRUE(notes.Document().isEmpty());
  EXPECT_FALSE(notes.Modified());

  // Saved again, and again after a further open: the same bytes.
  const fs::path second = SaveWith(notes, "again.qvr");
  EXPECT_EQ(NotesChunk(second), chunk);
  OpenInto(notes, second);
  EXPECT_TRUE(NoticeShown(editor));
  const fs::path third = SaveWith(notes, "third.qvr");
  EXPECT_EQ(NotesChunk(third), chunk);
  {
    TWordPadForm check;
    OpenInto(check, third);
    EXPECT_EQ(check.ForeignPayload(), payload);
  }

  // Replaced: new notes of ours, even before anything is typed.
  QTest::mouseClick(Find<QPushButton>(editor, "ReplaceButton"), Qt::LeftButton);
  EXPECT_FALSE(editor.ShowsForeignNotes());
  EXPECT_FALSE(NoticeShown(editor));
  EXPECT_FALSE(Text(editor)->isReadOnly());
  EXPECT_TRUE(Action(editor, "actBold")->isEnabled());
  const fs::path blank = SaveWith(notes, "blank.qvr");
  {
    TWordPadForm check;
    OpenInto(check, blank);
    EXPECT_EQ(check.State(), TWordPadForm::TState::Loaded);
    EXPECT_TRUE(check.Document().isEmpty());
  }
  Type(editor, "Ours now");
  const fs::path ours = SaveWith(notes, "ours.qvr");
  EXPECT_NE(NotesChunk(ours), chunk);
  TWordPadForm check;
  OpenInto(check, ours);
  EXPECT_EQ(check.State(), TWordPadForm::TState::Loaded);
  EXPECT_EQ(check.Document().toPlainText().toStdString(), "Ours now");

  // Opening the other program's song again brings the notice back.
  OpenInto(notes, first);
  EXPECT_TRUE(NoticeShown(editor));
  EXPECT_TRUE(Text(editor)->isReadOnly());
}

}  // namespace
}  // namespace quor::test
