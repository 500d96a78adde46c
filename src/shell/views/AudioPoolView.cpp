#include "shell/views/AudioPoolView.h"

#include "windows/AudioPoolPlayer.h"

namespace quor {

TAudioPoolView::TAudioPoolView(TQuorPlayer* player)
    : form_(std::make_unique<windows::TAudioPoolForm>(player ? windows::PlayerAudioPoolServices(*player)
                                                             : windows::TAudioPoolServices{})) {}

TAudioPoolView::~TAudioPoolView() = default;

void TAudioPoolView::SetSong(Museq_D* song) { form_->SetSong(song); }

void TAudioPoolView::WaveChanged(int32_t id, int32_t flags) { form_->UpdateWaveNode(id, flags); }

QWidget* TAudioPoolView::MenuWindow() const { return form_.get(); }

}  // namespace quor
