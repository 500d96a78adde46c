/*
 * Creates the audio pool window with services taken from the player, or with empty ones when there
 * is none, then passes song changes and wave notices on to it.
 */
#include "shell/views/AudioPoolView.h"

#include "windows/AudioPoolPlayer.h"

namespace quor {

namespace {

windows::TAudioPoolServices PoolServices(TQuorPlayer* player, std::function<void()> alsoReload) {
  windows::TAudioPoolServices s = player ? windows::PlayerAudioPoolServices(*player) : windows::TAudioPoolServices{};
  // The existing reload is moved into the wrapper so that it still runs, ahead of the extra one.
  // If it is empty, only the extra one runs.
  if (alsoReload)
    s.ReloadRecordingNames = [reload = std::move(s.ReloadRecordingNames), also = std::move(alsoReload)] {
      if (reload) reload();
      also();
    };
  return s;
}

}  // namespace

TAudioPoolView::TAudioPoolView(TQuorPlayer* player, std::function<void()> alsoReload)
    : form_(std::make_unique<windows::TAudioPoolForm>(PoolServices(player, std::move(alsoReload)))) {}

TAudioPoolView::~TAudioPoolView() = default;

void TAudioPoolView::SetSong(Museq_D* song) { form_->SetSong(song); }

void TAudioPoolView::WaveChanged(int32_t id, int32_t flags) { form_->UpdateWaveNode(id, flags); }

QWidget* TAudioPoolView::MenuWindow() const { return form_.get(); }

}  // namespace quor
