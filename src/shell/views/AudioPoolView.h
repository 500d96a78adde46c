// The audio pool window as the controller's audio-pool view: a top-level
// window whose auditions and region streams go through the controller's
// player, and to which the song's audio-pool notices go.
#pragma once
#include <functional>
#include <memory>

#include "shell/ControllerViews.h"
#include "windows/AudioPool.h"

namespace quor {

class TAudioPoolView final : public IAudioPoolView {
 public:
  // Without a player the window's auditions start nothing. alsoReload
  // runs after the player reloaded its recording names for a new folder.
  explicit TAudioPoolView(TQuorPlayer* player, std::function<void()> alsoReload = {});
  ~TAudioPoolView() override;

  void SetSong(Museq_D* song) override;
  void WaveChanged(int32_t id, int32_t flags) override;

  windows::TAudioPoolForm& Form() { return *form_; }
  QWidget* MenuWindow() const override;

 private:
  std::unique_ptr<windows::TAudioPoolForm> form_;
};

}  // namespace quor
