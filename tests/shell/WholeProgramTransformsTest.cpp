// The transform dialogs joined to the program: the Edit menu's transform
// commands open them on their panel, they work on the song's selection
// through the arrange state and sit among the notation window's tool
// windows.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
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

// A one-track MIDI file: two bars of quarter notes, each with a
// modulation controller on its off-beat.
void WriteNotesAndControllers(const fs::path& file) {
  // The bytes go in as an initializer list because a string literal would end at the first zero.
  // This is a time signature event at delta 0: numerator 4 and denominator 2 to the power 2, so
  // 4/4.
  std::string track{0, char(0xFF), 0x58, 4, 4, 2, 24, 8};
  // Eight quarters make the two bars. Pitches climb from 60 to 67 and the controller values from 0
  // to 112 in steps of 16, which stays below the MIDI limit of 127.
  for (int q = 0; q < 8; ++q) {
    const char pitch = char(60 + q);
    track += std::string{0, char(0x90), pitch, 80};
    // The delta bytes 0x81 0x70 are a variable-length number: 1 * 128 + 112 = 240 ticks. The
    // controller thus comes 240 ticks after the note starts, and the note ends another 240 later,
    // 480 in all.
    track += std::string{char(0x81), 0x70, char(0xB0), 1, char(16 * q)};
    track += std::string{char(0x81), 0x70, char(0x80), pitch, 0};
  }
  // The end-of-track event has to be added before the length is taken below, since it counts as
  // part of the track.
  track += std::string{0, char(0xFF), 0x2F, 0};
  // The header has a body of 6 bytes: format 0, one track, and 0x01E0 = 480 ticks per quarter,
  // which is what makes the two 240-tick deltas fill one quarter.
  std::string out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, char(0xE0), 'M', 'T', 'r', 'k'};
  // The track length is written as four bytes, highest first. Here it is 8 + 8 * 14 + 4 = 124,
  // giving 0, 0, 0, 124.
  for (int s = 24; s >= 0; s -= 8) out += char(track.size() >> s);
  std::ofstream(file, std::ios::binary) << out << track;
}

TEST(WholeProgramTransforms, TheEditMenuOpensTheDialogsOnTheSongsSelection) {
  EnsureWidgetsApplication();
  UseProgramFonts();
  TPrivateInstallation install;
  TFakePrompts prompts;
  StoreNullAudio();
  const fs::path song = install.Root / "controllers.mid";
  WriteNotesAndControllers(song);
  // The song's path goes in as a program argument, and the checks run inside the callback while
  // the main window exists. A failed ASSERT leaves just the callback, not the whole test.
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan* ceo = main.Controller();
    ASSERT_NE(ceo, nullptr);
    auto* notes = dynamic_cast<TTransformView*>(ceo->Tool(TToolWindow::Transforms));
    auto* controllers = dynamic_cast<TControllerTransformView*>(ceo->Tool(TToolWindow::ControllerTransforms));
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(controllers, nullptr);
    TTransformDialogs& dialog = notes->Dialog();
    ASSERT_NE(dialog.GetCommon(), nullptr);
    ASSERT_EQ(dialog.GetCommon()->Song(), ceo->Song.get());
    // This list and the floating list below are held by reference, so the later searches see the
    // dialog leave and come back without fetching them again.
    const auto& tools = NotationOf(main)->ToolWindows();
    EXPECT_NE(std::find(tools.begin(), tools.end(), &dialog), tools.end());
    // The arrange page keeps it on top of itself too.
    auto* page = dynamic_cast<TArrangePageAdapter*>(ceo->ArrangePage());
    ASSERT_NE(page, nullptr);
    const auto& floating = page->Window().FloatingWindows;
    EXPECT_NE(std::find(floating.begin(), floating.end(), &dialog), floating.end());
    // True takes the dialog out of both lists; false, further down, puts it back on the arrange
    // page's list.
    main.AttachToolWindow(&dialog, true);
    EXPECT_EQ(std::find(floating.begin(), floating.end(), &dialog), floating.end());
    EXPECT_EQ(std::find(tools.begin(), tools.end(), &dialog), tools.end());
    main.AttachToolWindow(&dialog, false);
    EXPECT_NE(std::find(floating.begin(), floating.end(), &dialog), floating.end());

    // Nothing selected: the transforms are off. Select all in the part of
    // the active editor, the notation window, turns them on.
    const char* const transforms[] = {"actNoteTranspose",        "actNoteQuantize",         "actNoteVelocity",
                                      "actNoteDuration",         "actClockShift",           "actControllerLevelShift",
                                      "actControllerValsExpand", "actControllerValsCompress"};
    for (const char* n : transforms) EXPECT_FALSE(main.Action(n)->isEnabled()) << n;
    Museq_D& sequence = *ceo->Song;
    TNotationDeskTop& window = *NotationOf(main);
    // Select all works on the active editor, so the notation window must really have the focus
    // before the action is triggered; the wait and the check on ActiveEditorWindow make sure of
    // it.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents();
    ASSERT_EQ(ceo->ActiveEditorWindow(), TQuorMan::TEditor::Notation);
    const int32_t part = window.CurrentPart();
    TNoteRec* note = nullptr;
    // Walks the bars until one has a note of the current part. That one note stands for the whole
    // selection in the checks below.
    for (barheadtyp* bar = sequence.Head; bar && !note; bar = bar->Next) note = PartFirstNote(bar, part);
    ASSERT_NE(note, nullptr);
    // The pitch is copied now because the transposition changes this same note record in place.
    const int32_t pitch = note->Pitch;
    main.Action("actSelectAllInTrack")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(NoteSelected(*note));
    for (const char* n : transforms) EXPECT_TRUE(main.Action(n)->isEnabled()) << n;

    main.Action("actNoteTranspose")->trigger();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.TransposePanel->isVisible());
    EXPECT_EQ(dialog.windowTitle().toStdString(), LangText(98));
    // A note above 100 would go down rather than up, which keeps the result well inside the MIDI
    // range. The first note of the file has pitch 60 and becomes 62.
    dialog.Trans_NumSemitones->setValue(pitch > 100 ? -2 : 2);
    dialog.Trans_Apply->click();
    EXPECT_EQ(note->Pitch, pitch + (pitch > 100 ? -2 : 2));
    // The dialog is still open from the transposition, so these commands are tested on switching
    // its panel, not on opening it.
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
    // One dialog serves all three controller commands; the window title is what tells here which
    // of them opened it.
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
