/*
 * Holds settings shared between threads: the metronome record is copied whole under one lock,
 * single flags go through atomics, and LoadSettings fills the record and the SysEx flags from the
 * registry.
 */
#include "shell/ShellServices.h"

#include <algorithm>
#include <exception>

#include "shell/QuorCEO.h"

namespace quor {

TMetronomeSettings TShellServices::MetronomeSettings() {
  const std::lock_guard<std::mutex> guard(lock_);
  return metronome_;
}

void TShellServices::SetMetronomeSettings(const TMetronomeSettings& settings) {
  const std::lock_guard<std::mutex> guard(lock_);
  metronome_ = settings;
}

void TShellServices::LoadSettings(TQuorRegistry& registry) {
  TMetronomeSettings m = DefaultMetronomeSettings;
  int32_t sysex = 1;
  // Each setting is read in its own try, so a failure of one does not cost the other.
  try {
    registry.LoadMetronome(m);
  } catch (const std::exception&) {
    // The load may have filled some fields before it threw, so all go back to the defaults.
    m = DefaultMetronomeSettings;
  }
  try {
    registry.LoadSysexSetting(sysex);
  } catch (const std::exception&) {
    sysex = 1;
  }
  SetMetronomeSettings(ClampMetronomeSettings(m));
  SetSysexSendFlags(sysex);
}

TMetronomeSettings ClampMetronomeSettings(TMetronomeSettings m) {
  auto midi = [](int32_t& v) { v = std::clamp(v, 0, 127); };
  midi(m.DownBeatPitch);
  midi(m.DownBeatVelocity);
  midi(m.OtherBeatPitch);
  midi(m.OtherBeatVelocity);
  midi(m.InternVolume);
  m.PChan = std::max(m.PChan, 0);
  m.TickLen = std::max(m.TickLen, 3);
  return m;
}

bool TShellServices::DistanceInCentimetres() { return DistanceUnit() == 1; }

bool TShellServices::ModeFlag(int32_t index) {
  // The index is tested while still signed; the cast would turn -1 into a huge subscript.
  if (index < 0 || index >= kModeFlagCount) return false;
  return flags_[static_cast<size_t>(index)].load(std::memory_order_acquire);
}

void TShellServices::SetModeFlag(int32_t index, bool on) {
  if (index < 0 || index >= kModeFlagCount) return;
  flags_[static_cast<size_t>(index)].store(on, std::memory_order_release);
}

}  // namespace quor
