// The transform dialogs joined to the program: the Edit menu's transform
// commands open them on their panel, they work on the song's selection
// through the arrange state and sit among the notation window's tool
// windows.
#include <gtest/gtest.h>

#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "MainWindowRun.h"
#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "notation/ControllerTransDias.h"
#include "notation/TransformDias.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/TransformViews.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "widgets/ArrangeState.h"
#include "widgets/MyEdits.h"
#include "windows/Arrange.h"
#include "support/TestFonts.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSong = fs::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr";

TEST(WholeProgramTransforms, TheEditMenuOpensTheDialogsOnTheSongsSelection) {
  EnsureWidgetsApplication();
  UseProgramFonts();
  TPrivateInstallation install;
  TFakePrompts prompts;
  StoreNullAudio();
  RunMain({kSong.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan* ceo = main.Controller();
    ASSERT_NE(ceo, nullptr);
    auto* notes = dynamic_cast<TTransformView*>(ceo->Tool(TToolWindow::Transforms));
    auto* controllers = dynamic_cast<TControllerTransformView*>(ceo->Tool(TToolWindow::ControllerTransforms));
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(controllers, nullptr);
    TTransformDialogs& dialog = notes->Dialog();
    ASSERT_NE(dialog.GetCommon(), nullptr);
    ASSERT_EQ(dialog.GetCommon()->Song(), ceo->Song.get());
    const auto& tools = NotationOf(main)->ToolWindows();
    EXPECT_NE(std::find(tools.begin(), tools.end(), &dialog), tools.end());
    // The arrange page keeps it on top of itself too.
    auto* page = dynamic_cast<TArrangePageAdapter*>(ceo->ArrangePage());
    ASSERT_NE(page, nullptr);
    const auto& floating = page->Window().FloatingWindows;
    EXPECT_NE(std::find(floating.begin(), floating.end(), &dialog), floating.end());
    main.AttachToolWindow(&dialog, true);
    EXPECT_EQ(std::find(floating.begin(), floating.end(), &dialog), floating.end());
    EXPECT_EQ(std::find(tools.begin(), tools.end(), &dialog), tools.end());
    main.AttachToolWindow(&dialog, false);
    EXPECT_NE(std::find(floating.begin(), floating.end(), &dialog), floating.end());

    // The first part's first note selected as the windows select it.
    Museq_D& song = *ceo->Song;
    const int32_t part = song.Parts->PartAt(0)->Key;
    TNoteRec* note = nullptr;
    for (barheadtyp* bar = song.Head; bar && !note; bar = bar->Next) note = PartFirstNote(bar, part);
    ASSERT_NE(note, nullptr);
    const int32_t pitch = note->Pitch;
    SetNoteSelected(*note, true);
    song.RebuildSelection();
    QCoreApplication::processEvents();
    // The main window does not yet enable its selection commands by the
    // selection's kinds: they are enabled here as it will.
    for (const char* n : {"actNoteTranspose", "actNoteQuantize", "actNoteVelocity", "actNoteDuration", "actClockShift",
                          "actControllerLevelShift", "actControllerValsExpand", "actControllerValsCompress"})
      main.Action(n)->setEnabled(true);

    main.Action("actNoteTranspose")->trigger();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.TransposePanel->isVisible());
    EXPECT_EQ(dialog.windowTitle().toStdString(), LangText(98));
    dialog.Trans_NumSemitones->setValue(pitch > 100 ? -2 : 2);
    dialog.Trans_Apply->click();
    EXPECT_EQ(note->Pitch, pitch + (pitch > 100 ? -2 : 2));
    const struct {
      const char* Action;
      QWidget* Panel;
    } noteCases[] = {{"actNoteQuantize", dialog.QuantizePanel},
                     {"actNoteVelocity", dialog.VelocityPanel},
                     {"actNoteDuration", dialog.DurationPanel},
                     {"actClockShift", dialog.ClockShiftPanel}};
    for (const auto& c : noteCases) {
      main.Action(c.Action)->trigger();
      EXPECT_TRUE(c.Panel->isVisible()) << c.Action;
    }
    dialog.CloseClick();

    TControllerTransDialogs& controllerDialog = controllers->Dialog();
    for (const auto& [action, caption] : {std::pair{"actControllerLevelShift", 268},
                                          std::pair{"actControllerValsExpand", 269},
                                          std::pair{"actControllerValsCompress", 270}}) {
      main.Action(action)->trigger();
      EXPECT_TRUE(controllerDialog.isVisible()) << action;
      EXPECT_EQ(controllerDialog.windowTitle().toStdString(), LangText(caption));
    }
    controllerDialog.hide();
    prompts.Choices = {TPromptAnswer::No};  // the transposed song is not saved
  });
}

}  // namespace
}  // namespace quor::test
