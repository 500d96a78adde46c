// The program's jump list and drum display joined to the controller: the
// jump list edits the open song's list and goes with the song; the drum
// display works on the song through the arrange window's state and sends
// its notices to the controller's hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTableWidget>

#include <filesystem>
#include <fstream>
#include <vector>

#include "WholeProgram.h"
#include "files/Sequence_D.h"
#include "notation/DrumDisplayDia.h"
#include "notation/JumpForm.h"
#include "shell/views/DrumJumpViews.h"
#include "song/JumpCollection.h"
#include "support/ScratchFolder.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Keeps the drum display and jump list views it makes.
class TRecordingFactory : public TWholeProgramFactory {
 public:
  std::unique_ptr<IDrumDisplayView> MakeDrumDisplay(IArrangeState* shared) override {
    auto view = TWholeProgramFactory::MakeDrumDisplay(shared);
    Drum = dynamic_cast<TDrumDisplayView*>(view.get());
    return view;
  }
  std::unique_ptr<IJumpListView> MakeJumpList() override {
    auto view = TWholeProgramFactory::MakeJumpList();
    Jumps = dynamic_cast<TJumpListView*>(view.get());
    return view;
  }
  TDrumDisplayView* Drum = nullptr;
  TJumpListView* Jumps = nullptr;
};

// A MIDI file of one track of eight quarter notes on channel 10.
void WriteDrumMidi(const fs::path& file) {
  std::vector<uint8_t> track;
  for (int i = 0; i < 8; ++i) track.insert(track.end(), {0x00, 0x99, 0x24, 0x64, 0x60, 0x89, 0x24, 0x00});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0,
                             static_cast<uint8_t>(track.size())};
  bytes.insert(bytes.end(), track.begin(), track.end());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(WholeProgram, TheJumpListAndTheDrumDisplayWorkOnTheOpenSong) {
  TProgramCore core;
  TFakePrompts prompts;
  TRecordingFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  ASSERT_NE(factory.Jumps, nullptr);
  ASSERT_NE(factory.Drum, nullptr);
  EXPECT_EQ(controller->JumpList(), factory.Jumps);
  EXPECT_EQ(factory.Jumps->MenuWindow(), &factory.Jumps->Form());
  std::vector<std::pair<int32_t, intptr_t>> notices;
  factory.Drum->PartChanged = [&](int32_t code, void* data) {
    notices.emplace_back(code, reinterpret_cast<intptr_t>(data));
  };

  const fs::path midi = ScratchFolder() / "drums.mid";
  WriteDrumMidi(midi);
  ASSERT_TRUE(controller->OpenSong(midi));
  QApplication::processEvents();
  Museq_D* song = controller->Song.get();
  ASSERT_NE(song, nullptr);

  TJumpForm& form = factory.Jumps->Form();
  EXPECT_EQ(form.Song(), song);
  EXPECT_TRUE(form.isEnabled());
  form.show();
  song->Jumps->ClearJumps();
  form.RefillGrid();
  form.JumpGrid()->item(0, 1)->setText("2");
  ASSERT_EQ(song->Jumps->Count(), 1);
  EXPECT_EQ(song->Jumps->Items(0).FromBar, 1);

  TDrumDisplayDia& drums = factory.Drum->Dialog();
  EXPECT_EQ(drums.Song(), song);
  factory.Drum->SelectDisplaySet(1);
  drums.GridSetEditText(1, 119 - 36, "Kick");
  EXPECT_EQ(DrumNameBytes(*song->DrumInfo->Item(1), 36), "Kick");
  drums.DisplaySetSelector()->activated(1);
  EXPECT_EQ(notices, (std::vector<std::pair<int32_t, intptr_t>>{{9, 0}, {10, 1}}));
  factory.Drum->Show();
  EXPECT_TRUE(drums.isVisible());

  controller->CloseSong(false);
  EXPECT_EQ(form.Song(), nullptr);
  EXPECT_FALSE(form.isEnabled());
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

}  // namespace
}  // namespace quor::test
