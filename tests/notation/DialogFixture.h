// Shared set-up of the tests of the drum display, jump list, paste special
// and insert/remove bars dialogs: the widgets application (offscreen) with
// the program's fonts, a private installation with the language texts, an
// undo stack in a scratch folder, scripted prompts, and a way to act on a
// modal dialog once it shows.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "files/UndoStuff.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"
#include "NotationFixture.h"

namespace quor::test {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWidgetsApplication();
    UseProgramFonts();
    install_ = std::make_unique<TPrivateInstallation>();
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
    undoDir_ = install_->Root / "undo";
    std::filesystem::create_directories(undoDir_);
    Stack.SetUndoDir(undoDir_);
    SetUndoStack(&Stack);
  }
  void TearDown() override {
    SetUndoStack(nullptr);
    StopSongModel();
    install_.reset();
    InitFolders();
  }

  public:
  // Runs act on the modal dialog as soon as it shows.
  static void WhenShown(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
      QWidget* w = QApplication::activeModalWidget();
      ASSERT_TRUE(w) << "no modal dialog";
      act(w);
    });
  }

  // The notes of a part in a bar.
  static int32_t CountNotes(const Museq_A& song, int32_t bar, int32_t part) {
    int32_t n = 0;
    if (barheadtyp* b = song.BarByIndex(bar))
      for (TNoteRec* x : ListOf(PartFirstNote(b, part))) n += x != nullptr;
    return n;
  }
  static int32_t CountBars(const Museq_A& song) {
    int32_t n = 0;
    for (barheadtyp* b = song.Head; b; b = b->Next) ++n;
    return n;
  }
  static int32_t Key(const Museq_A& song, int32_t index) { return song.Parts->PartAt(index)->Key; }

  TFakePrompts prompts;
  TUndoStack Stack;
  std::unique_ptr<TPrivateInstallation> install_;
  std::filesystem::path undoDir_;
};

}  // namespace quor::test
