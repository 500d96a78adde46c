/*
 * Owns the channel program selector, the collections window and the new-instrument dialog for the
 * controller. The selector's commands go out through the view's Command hook, while its questions
 * about a channel's sound go to a small adapter. That adapter fetches the player anew for each
 * question, so a player that comes late or goes away is handled.
 */
#include "shell/views/InstrumentViews.h"

#include "engine/QuorPlayer.h"
#include "instruments/DLSSummary.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/NewSamplerInstrument.h"
#include "windows/VisibleCollections.h"

namespace quor {

namespace {

// The selector's questions answered by the real player: a channel's hosted
// plug-in is the node keyed by the channel's key.
class TPlayerProgramSource final : public windows::IProgramSelectorPlayer {
 public:
  explicit TPlayerProgramSource(std::function<TQuorPlayer*()> player) : player_(std::move(player)) {}

  bool ResolveProgramSource(int32_t channel, int32_t programWord, TGuid& source,
                            int32_t& resolvedWord) const override {
    // The player may be null at any call; the answer is then false, and the outputs are not
    // written here.
    TQuorPlayer* p = player_();
    return p && p->ResolveProgramSource(channel, programWord, source, resolvedWord);
  }
  std::vector<std::string> ListPlugInPrograms(int32_t, const TGuid& channelKey, int32_t& current) const override {
    // Set before the player is asked, so that a caller without a player still gets a defined index
    // along with the empty list.
    current = 0;
    TQuorPlayer* p = player_();
    return p ? p->ListPlugInPrograms(channelKey, current) : std::vector<std::string>{};
  }
  std::unique_ptr<TMidiProgSummaryClass> PlugInProgramSummary(int32_t, const TGuid& channelKey) const override {
    TQuorPlayer* p = player_();
    return p ? p->PlugInProgramSummary(channelKey) : nullptr;
  }
  bool PlugInBankOrPreset(int32_t, const TGuid& channelKey, bool bank, bool load,
                          const std::string& fileName) override {
    TQuorPlayer* p = player_();
    return p && p->PlugInBankOrPreset(channelKey, bank, load, fileName);
  }

 private:
  std::function<TQuorPlayer*()> player_;
};

}  // namespace

TProgramSelectorView::TProgramSelectorView(std::function<TQuorPlayer*()> player)
    : player_(std::make_unique<TPlayerProgramSource>(std::move(player))) {
  // The window receives a raw pointer to player_, which therefore has to exist before this line.
  window_ = std::make_unique<windows::TChannelProgramSelector>(
      nullptr,
      [this](windows::TProgCommandClass& command) { return Command && Command(&command); },
      player_.get());
}

// The window goes first because it was given a raw pointer to player_.
TProgramSelectorView::~TProgramSelectorView() { window_.reset(); }

void TProgramSelectorView::ShowForChannel(const TGuid& channelKey) {
  windows::ShowChannelProgramSelector(channelKey);
}

void TProgramSelectorView::FollowSong(const TGuid* channelKey) {
  // A hidden selector is left alone: following the song neither opens it nor changes its channel.
  if (!window_->isVisible()) return;
  // Null means there is no channel to show, so the window hides.
  if (channelKey)
    window_->SetChannel(*channelKey);
  else
    window_->hide();
}

QWidget* TProgramSelectorView::MenuWindow() const { return window_.get(); }

bool TProgramSelectorView::GetSelection(int32_t& plugInProgram, TGuid& collection, int32_t& programWord) const {
  // The result tells only that a selector exists; what is selected is read from the three outputs.
  if (!window_) return false;
  window_->GetSelection(plugInProgram, collection, programWord);
  return true;
}

TCollectionsView::TCollectionsView() : window_(std::make_unique<windows::TVisibleCollections>()) {}
TCollectionsView::~TCollectionsView() = default;

TNewSamplerInstrumentView::TNewSamplerInstrumentView()
    : window_(std::make_unique<windows::TNewSamplerInstrument>()) {}
TNewSamplerInstrumentView::~TNewSamplerInstrumentView() = default;

}  // namespace quor
