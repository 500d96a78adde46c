// The controller's views of the built-in sampler's windows: the sampler
// instrument editor and the sampler player panel, both tool windows made
// once, over the program's player.
#pragma once
#include <QPointer>

#include <functional>
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

class TQuorPlayer;

namespace windows {
class TSamplerEdit;
class TSamplerInstrument;
}  // namespace windows

class TSamplerEditorView final : public ISamplerEditorView {
 public:
  explicit TSamplerEditorView(std::function<TQuorPlayer*()> player);
  ~TSamplerEditorView() override;
  windows::TSamplerEdit& Window() const { return *window_; }

  void CloseEditor() override;
  void CloseEditor(int32_t line) override;
  void EditInstrument(int32_t channel, uint32_t instrumentKey) override;
  bool Visible() const override;

 private:
  // Attached as a tool window, it may go with the window it was attached
  // to.
  QPointer<windows::TSamplerEdit> window_;
};

class TSamplerPlayerView final : public IToolView {
 public:
  // openEditor opens the sampler editor on a channel and instrument key.
  TSamplerPlayerView(std::function<TQuorPlayer*()> player,
                     std::function<void(int32_t channel, uint32_t instrumentKey)> openEditor);
  ~TSamplerPlayerView() override;
  windows::TSamplerInstrument& Window() const { return *window_; }
  QWidget* MenuWindow() const override;

 private:
  QPointer<windows::TSamplerInstrument> window_;
};

}  // namespace quor
