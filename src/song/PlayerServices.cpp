/*
 * Holds two module-wide atomic pointers and forwards flag queries to the installed shell,
 * answering false while there is none.
 */
#include "song/PlayerServices.h"

#include <atomic>

namespace quor {

namespace {
std::atomic<IMixerServices*> g_mixer{nullptr};
std::atomic<IShellServices*> g_shell{nullptr};
}  // namespace

IMixerServices* MixerServices() { return g_mixer.load(std::memory_order_acquire); }
void SetMixerServices(IMixerServices* mixer) { g_mixer.store(mixer, std::memory_order_release); }
IShellServices* ShellServices() { return g_shell.load(std::memory_order_acquire); }
void SetShellServices(IShellServices* shell) { g_shell.store(shell, std::memory_order_release); }

bool IsMetronomeEnabled() {
  // Loaded once into a local, so the null test and the call use the same pointer even when another
  // thread clears the slot in between.
  IShellServices* s = ShellServices();
  return s && s->IsMetronomeEnabled();
}
bool JumpListEnabled() {
  IShellServices* s = ShellServices();
  return s && s->JumpListEnabled();
}
bool JumpListAutoCreate() {
  IShellServices* s = ShellServices();
  return s && s->JumpListAutoCreate();
}

bool IsPagingDuringPlay() {
  IShellServices* s = ShellServices();
  return s && s->IsPagingDuringPlay();
}

}  // namespace quor
