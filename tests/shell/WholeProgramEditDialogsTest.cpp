// The program's paste special and insert/remove bars dialogs joined to the
// controller: the paste special view pastes a clip of the open song where
// the dialog says, and the controller's insert/remove bars command runs
// the real dialog on the song.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <vector>

#include "WholeProgram.h"
#include "files/QuorClip.h"
#include "files/Sequence_D.h"
#include "notation/InsRemBarsDia.h"
#include "notation/SpecialPasteDia.h"
#include "shell/views/EditDialogViews.h"
#include "song/PartDataUnit.h"
#include "support/ScratchFolder.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// A MIDI file of one track: four bars of quarter notes on channel 1.
void WriteFourBars(const fs::path& file) {
  std::vector<uint8_t> track;
  for (int i = 0; i < 16; ++i) track.insert(track.end(), {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0,
                             static_cast<uint8_t>(track.size())};
  bytes.insert(bytes.end(), track.begin(), track.end());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

int32_t Bars(const Museq_D& song) {
  int32_t n = 0;
  while (song.BarByIndex(n)) ++n;
  return n;
}

TEST(WholeProgram, PasteSpecialAndInsertRemoveBarsRunTheirDialogsOnTheSong) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* paste = dynamic_cast<TPasteSpecialView*>(controller->PasteSpecialDialog());
  ASSERT_NE(paste, nullptr);
  ASSERT_NE(dynamic_cast<TInsertRemoveBarsView*>(controller->InsertRemoveBarsDialog()), nullptr);

  const fs::path midi = ScratchFolder() / "fourbars.mid";
  WriteFourBars(midi);
  ASSERT_TRUE(controller->OpenSong(midi));
  Museq_D& song = *controller->Song;
  const int32_t part = song.Parts->PartAt(0)->Key;
  const TPartToRowFn partToRow = [part](int32_t p) { return p == part ? 0 : -1; };
  const TRowToPartFn rowToPart = [part](int32_t row) { return row == 0 ? part : -1; };
  const int32_t bars = Bars(song);

  // Bar 1 pasted twice, inserted before bar 3.
  TMarkRect rect;
  rect.FirstBar = rect.LastBar = 0;
  rect.FirstRow = rect.LastRow = 0;
  std::unique_ptr<Tclipstruc> clip = song.CopyToClip(false, &rect, partToRow, rowToPart);
  ASSERT_TRUE(clip);
  TSpecialPasteDia& dialog = paste->Dialog();
  QTimer::singleShot(0, &dialog, [&] {
    dialog.SetPasteMode(2);
    dialog.NumTimes()->setValue(2);
    dialog.FromBarNo()->setValue(3);
    dialog.OkButton()->click();
  });
  bool fontsChanged = false;
  TBigSet waves(8), regions(8);
  EXPECT_TRUE(paste->Execute(song, *clip, 0, part, partToRow, rowToPart, controller->SoundResolver(), fontsChanged,
                             waves, regions));
  EXPECT_EQ(Bars(song), bars + 2);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Paste insert");

  // Three bars removed for all parts through the controller's command.
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<TInsRemBarsDia*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->SetScope(1);
    d->Numbars()->setValue(3);
    d->RemoveButton()->click();
  });
  controller->InsertRemoveBars();
  EXPECT_EQ(Bars(song), bars - 1);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

}  // namespace
}  // namespace quor::test
