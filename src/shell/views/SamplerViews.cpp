/*
 * Makes the sampler's editor and player panel and guards the editor calls against a window that is
 * already gone. Both get the player as a function, so it can be looked up when needed rather than
 * fixed at construction.
 */
#include "shell/views/SamplerViews.h"

#include "engine/QuorPlayer.h"
#include "windows/SamplerEditForm.h"
#include "windows/SamplerEditSampleForm.h"
#include "windows/SamplerInstrumentForm.h"

namespace quor {

TSamplerEditorView::TSamplerEditorView(std::function<TQuorPlayer*()> player)
    : window_(new windows::TSamplerEdit(windows::PlayerServices(std::move(player)))) {
  // "Edit sample" opens the sample editor on the selected region.
  window_->EditSampleHook = [editor = window_](TDLSClass& collection, TMDLSInstrument& instrument,
                                               TMDLSRegion& region, int32_t) {
    // The hook holds a QPointer copy, so data() gives null, not a stale address, once the editor
    // is deleted.
    return windows::EditRegionSample(collection, instrument, region, editor.data());
  };
}

TSamplerEditorView::~TSamplerEditorView() { delete window_.data(); }

// The song closes: the editor lets go of its instrument (asking to save a
// changed one) and hides.
void TSamplerEditorView::CloseEditor() {
  // Passes -1 where the overload below passes a given line.
  if (window_) window_->CloseEditor(-1, true);
}

void TSamplerEditorView::CloseEditor(int32_t line) {
  if (window_) window_->CloseEditor(line, true);
}

void TSamplerEditorView::EditInstrument(int32_t channel, uint32_t instrumentKey) {
  if (window_) window_->EditInstrument(channel, instrumentKey);
}

bool TSamplerEditorView::Visible() const { return window_ && window_->isVisible(); }

TSamplerPlayerView::TSamplerPlayerView(std::function<TQuorPlayer*()> player,
                                       std::function<void(int32_t channel, uint32_t instrumentKey)> openEditor) {
  windows::TSamplerPanelServices services = windows::PlayerPanelServices(std::move(player));
  // OpenEditor has to be set before the next line, which moves the services into the panel.
  services.OpenEditor = std::move(openEditor);
  window_ = new windows::TSamplerInstrument(std::move(services));
}

TSamplerPlayerView::~TSamplerPlayerView() { delete window_.data(); }

QWidget* TSamplerPlayerView::MenuWindow() const { return window_.data(); }

}  // namespace quor
