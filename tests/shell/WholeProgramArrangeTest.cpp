// The program's arrange window joined to the controller: a song's parts
// become its strips, and they go with the song.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "WholeProgram.h"
#include "files/Sequence_D.h"
#include "shell/views/ArrangeViews.h"
#include "song/PartDataUnit.h"
#include "support/ScratchFolder.h"
#include "windows/Arrange.h"
#include "windows/ArrangeDesk.h"
#include "windows/MusicPaint.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// A MIDI file of three tracks, one note each on channels 1 to 3.
void WriteThreeTrackMidi(const fs::path& file) {
  std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 0x60};
  for (uint8_t channel = 0; channel < 3; ++channel) {
    const std::vector<uint8_t> track{0x00, static_cast<uint8_t>(0x90 | channel), 0x3C, 0x64, 0x60,
                                     static_cast<uint8_t>(0x80 | channel), 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    bytes.insert(bytes.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())});
    bytes.insert(bytes.end(), track.begin(), track.end());
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The part keys of the page's strips from top to bottom.
std::vector<int32_t> KeysTopDown(const windows::TArrPage& page) {
  std::vector<windows::TChandisplay*> strips;
  for (int32_t i = 0; i < page.TrackCount(); ++i)
    if (windows::TChandisplay* s = page.TrackDisplayAtIndex(i)) strips.push_back(s);
  std::vector<int32_t> keys;
  std::sort(strips.begin(), strips.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
  for (windows::TChandisplay* s : strips) keys.push_back(s->PartKey);
  return keys;
}

// Opening a song of three parts (imported from MIDI, and as a saved song)
// gives the program's arrange window one strip per part, stacked in the
// gate's order, in the desktop's track dock; closing the song removes them.
TEST(WholeProgram, TheArrangeWindowHoldsAStripPerPartOfTheOpenSong) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* view = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
  ASSERT_NE(view, nullptr);
  windows::TArrPage& page = view->Window();
  ASSERT_NE(page.parentWidget(), nullptr);
  EXPECT_EQ(page.window(), page.parentWidget()->window());
  EXPECT_EQ(dynamic_cast<windows::TArrangeDeskTop*>(page.window())->ArrangeTrackDock(), page.parentWidget());

  const fs::path midi = ScratchFolder() / "three.mid";
  const fs::path song = ScratchFolder() / "three.qvr";
  WriteThreeTrackMidi(midi);
  for (const fs::path& file : {midi, song}) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(controller->OpenSong(file));
    QApplication::processEvents();
    ASSERT_EQ(controller->Song->Parts->Count(), 3);
    ASSERT_EQ(page.TrackCount(), 3);
    std::vector<int32_t> gateOrder;
    for (int32_t i = 0; i < 3; ++i) gateOrder.push_back(page.TrackKeyAtIndex(i));
    EXPECT_EQ(KeysTopDown(page), gateOrder);
    std::vector<int32_t> songKeys;
    for (int32_t i = 0; i < 3; ++i) songKeys.push_back(controller->Song->Parts->PartAt(i)->Key);
    EXPECT_TRUE(std::is_permutation(gateOrder.begin(), gateOrder.end(), songKeys.begin()));
    EXPECT_EQ(page.ActivePartKey, page.TopmostTrack()->PartKey);
    EXPECT_EQ(page.Song(), controller->Song.get());
    if (file == midi) ASSERT_TRUE(controller->SaveSong(song, -1));
  }
  controller->CloseSong(false);
  EXPECT_EQ(page.TrackCount(), 0);
  EXPECT_EQ(page.Song(), nullptr);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

}  // namespace
}  // namespace quor::test
