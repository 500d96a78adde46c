// The program's jump list and drum display joined to the controller: the
// jump list edits the open song's list and goes with the song; the drum
// display works on the song through the arrange window's state and sends
// its notices to the controller's hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTableWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "WholeProgram.h"
#include "files/Sequence_D.h"
#include "notation/DrumDisplayDia.h"
#include "notation/JumpForm.h"
#include "notation/MusObjProp.h"
#include "notation/NotationDesk.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/DrumJumpViews.h"
#include "shell/views/NotationView.h"
#include "shell/views/PropertiesView.h"
#include "windows/Arrange.h"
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

// The real drum display inside a view that counts the controller's calls;
// the real window's notices go out through this view's PartChanged, which
// the controller binds.
class TCountingDrumView : public IDrumDisplayView {
 public:
  explicit TCountingDrumView(std::unique_ptr<IDrumDisplayView> real) : real_(std::move(real)) {
    real_->PartChanged = [this](int32_t code, void* data) {
      if (PartChanged) PartChanged(code, data);
    };
  }
  void SelectDisplaySet(int32_t n) override { real_->SelectDisplaySet(n); }
  void ScrollToPitch(int32_t pitch) override { real_->ScrollToPitch(pitch); }
  void RepaintGridOnChange() override {
    ++GridRepaints;
    real_->RepaintGridOnChange();
  }
  void RepaintGridOnUndo() override { real_->RepaintGridOnUndo(); }
  void Show() override { real_->Show(); }
  QWidget* MenuWindow() const override { return real_->MenuWindow(); }
  TDrumDisplayDia& Dialog() { return static_cast<TDrumDisplayView&>(*real_).Dialog(); }
  int GridRepaints = 0;

 private:
  std::unique_ptr<IDrumDisplayView> real_;
};

class TCountingDrumFactory : public TWholeProgramFactory {
 public:
  std::unique_ptr<IDrumDisplayView> MakeDrumDisplay(IArrangeState* shared) override {
    auto view = std::make_unique<TCountingDrumView>(TWholeProgramFactory::MakeDrumDisplay(shared));
    Drum = view.get();
    return view;
  }
  TCountingDrumView* Drum = nullptr;
};

// A drum name typed into the drum display reaches the controller, which
// repaints the drum display's grid (and the arrange page's drum tracks).
TEST(WholeProgram, TheDrumDisplaysNoticesReachTheController) {
  TProgramCore core;
  TFakePrompts prompts;
  TCountingDrumFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  ASSERT_NE(factory.Drum, nullptr);
  const fs::path midi = ScratchFolder() / "drum-notices.mid";
  WriteDrumMidi(midi);
  ASSERT_TRUE(controller->OpenSong(midi));
  QApplication::processEvents();
  TDrumDisplayDia& drums = factory.Drum->Dialog();
  factory.Drum->SelectDisplaySet(1);
  drums.DisplaySetSelector()->activated(1);  // code 10: nothing to do
  EXPECT_EQ(factory.Drum->GridRepaints, 0);
  drums.GridSetEditText(1, 119 - 36, "Kick");
  EXPECT_EQ(factory.Drum->GridRepaints, 1);
  drums.GridSetEditText(1, 119 - 36, "Kick");  // unchanged: no notice
  EXPECT_EQ(factory.Drum->GridRepaints, 1);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

// The properties window, drum display and jump list float over both
// editors: the arrange page keeps them on top with the program selector,
// the notation window carries them; the program ends without freeing them
// twice.
TEST(WholeProgram, TheSharedToolWindowsFloatOverBothEditors) {
  TProgramCore core;
  TFakePrompts prompts;
  TRecordingFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* page = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
  auto* notation = dynamic_cast<TNotationView*>(controller->Notation());
  auto* properties = dynamic_cast<TPropertiesView*>(controller->PropertiesView());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(notation, nullptr);
  ASSERT_NE(properties, nullptr);
  ASSERT_NE(factory.Drum, nullptr);
  ASSERT_NE(factory.Jumps, nullptr);
  ASSERT_NE(controller->ProgramSelector(), nullptr);
  QWidget* shared[] = {&properties->Window(), &factory.Drum->Dialog(), &factory.Jumps->Form()};
  const auto& onTop = page->Window().FloatingWindows;
  auto kept = [&](QWidget* w) { return std::find(onTop.begin(), onTop.end(), w) != onTop.end(); };
  for (QWidget* w : shared) {
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(kept(w)) << w->metaObject()->className();
    EXPECT_EQ(w->parentWidget(), &notation->Window()) << w->metaObject()->className();
    EXPECT_TRUE(w->windowFlags() & Qt::Tool) << w->metaObject()->className();
  }
  EXPECT_TRUE(kept(controller->ProgramSelector()->MenuWindow()));
  // Shown while the notation window goes: the controller still ends cleanly.
  notation->Window().show();
  properties->Window().show();
  factory.Drum->Show();
  QApplication::processEvents();
  controller.reset();
  EXPECT_TRUE(prompts.Messages.empty());
}

}  // namespace
}  // namespace quor::test
