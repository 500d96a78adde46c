/*
 * Checks the shell's mode flags through their setter and named queries, then has one thread copy
 * the metronome settings while another replaces them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/ShellServices.h"

namespace quor {
namespace {

TEST(ShellServices, ModeTogglesAnswerTheirQuestionsAndIgnoreIndexesOutsideTheRow) {
  TShellServices s;
  s.SetModeFlag(kModeMetronome, true);
  s.SetModeFlag(kModePagingDuringPlay, true);
  s.SetModeFlag(kModeJumpListAutoCreate, true);
  // One index below the row and one just past its end; the reads of the same two indexes below
  // must give false.
  s.SetModeFlag(-1, true);
  s.SetModeFlag(kModeFlagCount, true);
  EXPECT_TRUE(s.IsMetronomeEnabled());
  EXPECT_TRUE(s.IsPagingDuringPlay());
  EXPECT_TRUE(s.JumpListAutoCreate());
  EXPECT_FALSE(s.JumpListEnabled());
  EXPECT_FALSE(s.ModeFlag(kModeStepEntry));
  EXPECT_FALSE(s.ModeFlag(-1));
  EXPECT_FALSE(s.ModeFlag(kModeFlagCount));
  s.SetModeFlag(kModeMetronome, false);
  EXPECT_FALSE(s.IsMetronomeEnabled());
}

// The player's thread copies the metronome settings while the main thread
// stores new ones: every copy is one whole setting (run under tsan).
TEST(ShellServices, MetronomeSettingsAreCopiedWhole) {
  TShellServices s;
  TMetronomeSettings a{};
  TMetronomeSettings b{};
  // Both pitches are equal within each setting, so a copy mixing the two shows as 10 against 20.
  a.DownBeatPitch = 10;
  a.OtherBeatPitch = 10;
  b.DownBeatPitch = 20;
  b.OtherBeatPitch = 20;
  // Stored before the reader starts, so its first copy already has equal pitches.
  s.SetMetronomeSettings(a);
  std::atomic<bool> torn{false};
  std::thread reader([&] {
    for (int i = 0; i < 20000; ++i) {
      const TMetronomeSettings m = s.MetronomeSettings();
      if (m.DownBeatPitch != m.OtherBeatPitch) torn = true;
    }
  });
  // Even i stores b and odd i stores a, so each store changes both pitches.
  for (int i = 0; i < 20000; ++i) s.SetMetronomeSettings(i % 2 ? a : b);
  reader.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace quor
