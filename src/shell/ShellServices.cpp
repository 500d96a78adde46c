#include "shell/ShellServices.h"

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

bool TShellServices::DistanceInCentimetres() { return DistanceUnit() == 1; }

bool TShellServices::ModeFlag(int32_t index) {
  if (index < 0 || index >= kModeFlagCount) return false;
  return flags_[static_cast<size_t>(index)].load(std::memory_order_acquire);
}

void TShellServices::SetModeFlag(int32_t index, bool on) {
  if (index < 0 || index >= kModeFlagCount) return;
  flags_[static_cast<size_t>(index)].store(on, std::memory_order_release);
}

}  // namespace quor
