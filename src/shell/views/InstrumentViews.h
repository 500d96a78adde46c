// The controller's views of the instrument windows: the channel program
// selector (its commands go to the controller, its questions about a
// channel's sound source to the real player), the instrument collections
// window and the new-instrument dialog.
#pragma once
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

class TQuorPlayer;

namespace windows {
class TChannelProgramSelector;
class IProgramSelectorPlayer;
class TVisibleCollections;
class TNewSamplerInstrument;
}  // namespace windows

class TProgramSelectorView final : public IProgramSelectorView {
 public:
  // The player may come later or go (the controller's one at call time).
  explicit TProgramSelectorView(std::function<TQuorPlayer*()> player);
  ~TProgramSelectorView() override;
  windows::TChannelProgramSelector& Window() const { return *window_; }
  void ShowForChannel(const TGuid& channelKey) override;
  void FollowSong(const TGuid* channelKey) override;
  QWidget* MenuWindow() const override;
  bool GetSelection(int32_t& plugInProgram, TGuid& collection, int32_t& programWord) const override;

 private:
  std::unique_ptr<windows::IProgramSelectorPlayer> player_;
  std::unique_ptr<windows::TChannelProgramSelector> window_;
};

class TCollectionsView final : public IToolView {
 public:
  TCollectionsView();
  ~TCollectionsView() override;
  windows::TVisibleCollections& Window() const { return *window_; }

 private:
  std::unique_ptr<windows::TVisibleCollections> window_;
};

class TNewSamplerInstrumentView final : public IToolView {
 public:
  TNewSamplerInstrumentView();
  ~TNewSamplerInstrumentView() override;
  windows::TNewSamplerInstrument& Window() const { return *window_; }

 private:
  std::unique_ptr<windows::TNewSamplerInstrument> window_;
};

}  // namespace quor
