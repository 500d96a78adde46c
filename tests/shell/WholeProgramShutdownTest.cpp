// The controller's end with every real window: the player stops first, the
// windows go while the gate and the player they keep are still there, and
// those two go last.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "WholeProgram.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "notation/NotationDesk.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/MixerView.h"
#include "shell/views/NotationView.h"
#include "support/PumpUntil.h"
#include "windows/Arrange.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

// What a window's destroy handler found of the gate and the player the
// window keeps (the mixer's close query asks the gate whether it is docked).
struct TSeenAtDestroy {
  std::string Window;
  bool Playing = true;
};

// Played, with the mixer docked beside the arrange window, the controller
// goes: every window's handler still reaches the gate and the player (ASan
// catches a freed one), and finds the player stopped.
TEST(WholeProgramShutdown, WindowsGoBeforeTheGateAndThePlayerWhichStoppedFirst) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  auto* mixer = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
  auto* page = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
  auto* notation = dynamic_cast<TNotationView*>(controller->Notation());
  ASSERT_NE(mixer, nullptr);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(notation, nullptr);
  controller->ArrangeDesk()->Show();
  ASSERT_TRUE(controller->ArrangeDesk()->DockMixer(&mixer->Window()));
  ASSERT_TRUE(controller->Play(false));
  ASSERT_TRUE(PumpUntil([&] { return controller->Player()->IsPlaying(); }));

  TCrossOverGate* gate = controller->Gate.get();
  TQuorPlayer* player = controller->Player();
  std::vector<TSeenAtDestroy> seen;
  const std::vector<std::pair<std::string, QObject*>> windows{
      {"mixer", &mixer->Window()}, {"arrange", &page->Window()}, {"notation", &notation->Window()}};
  for (const auto& [name, window] : windows)
    QObject::connect(window, &QObject::destroyed, [&seen, name, gate, player] {
      TSeenAtDestroy s;
      s.Window = name;
      (void)gate->DoMixerDocked();
      (void)gate->DoIsPlaying();
      s.Playing = player->IsPlaying();
      seen.push_back(s);
    });
  controller.reset();

  ASSERT_EQ(seen.size(), windows.size());
  for (const TSeenAtDestroy& s : seen) EXPECT_FALSE(s.Playing) << s.Window;
  EXPECT_TRUE(prompts.Messages.empty());
}

}  // namespace
}  // namespace quor::test
