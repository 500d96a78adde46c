// What the player and the editors ask of the shell: the main window's mode
// toggles and the metronome settings. The player's thread reads them while
// the main thread changes them, so the toggles are atomics and the
// metronome settings are copied under a lock.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "song/PlayerServices.h"

namespace quor {

class TShellServices final : public IShellServices {
 public:
  bool IsMetronomeEnabled() override { return ModeFlag(kModeMetronome); }
  bool JumpListEnabled() override { return ModeFlag(kModeUseJumpList); }
  bool JumpListAutoCreate() override { return ModeFlag(kModeJumpListAutoCreate); }
  bool IsPagingDuringPlay() override { return ModeFlag(kModePagingDuringPlay); }
  TMetronomeSettings MetronomeSettings() override;
  bool DistanceInCentimetres() override;
  // Off for an index outside the row.
  bool ModeFlag(int32_t index) override;

  // Main thread: a toggle outside the row is ignored.
  void SetModeFlag(int32_t index, bool on);
  void SetMetronomeSettings(const TMetronomeSettings& settings);

 private:
  std::array<std::atomic<bool>, kModeFlagCount> flags_{};
  std::mutex lock_;
  TMetronomeSettings metronome_ = DefaultMetronomeSettings;
};

}  // namespace quor
