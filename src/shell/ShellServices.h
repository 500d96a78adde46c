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

  // \AEConfig "Sysex": bit 0 skips the mixer's SysEx when play starts,
  // bit 1 sends it after the end of play.
  int32_t SysexSendFlags() const { return sysexFlags_.load(std::memory_order_acquire); }
  void SetSysexSendFlags(int32_t flags) { sysexFlags_.store(flags, std::memory_order_release); }
  // At start-up: the metronome settings (clamped) and the SysEx flags.
  void LoadSettings(TQuorRegistry& registry);

 private:
  std::array<std::atomic<bool>, kModeFlagCount> flags_{};
  std::mutex lock_;
  TMetronomeSettings metronome_ = DefaultMetronomeSettings;
  std::atomic<int32_t> sysexFlags_{1};
};

// Stored values kept in their ranges: pitches and velocities 0-127, the
// pchannel 0 and up, the click length 3 ticks and up, the volume 0-127.
TMetronomeSettings ClampMetronomeSettings(TMetronomeSettings settings);

}  // namespace quor
