// The controller's mixer over the real mixer window: the window keeps the
// live definition and its strips, has the player build its graph from it
// and writes its part of song saves; the view forwards the controller's
// calls and fills the window's hooks with the controller's.
#pragma once
#include <memory>
#include <vector>

#include "engine/QuorAudioPath.h"
#include "shell/ControllerViews.h"

namespace quor {
namespace windows {
// Only the name is declared here. The unique_ptr below needs the full class to delete the window,
// so the constructor and destructor must be defined where that class is included.
class TSoundMixer;
}

class TMixerWindowView final : public IMixerView {
 public:
  TMixerWindowView(TCrossOverGate& gate, TQuorPlayer* player);
  ~TMixerWindowView() override;

  // The view keeps ownership, so the reference is good only as long as window_ holds the window.
  // The const applies to the view alone: callers may change the window through it.
  windows::TSoundMixer& Window() const { return *window_; }
  QWidget* MenuWindow() const override;

  void SetPlayer(TQuorPlayer* player) override;
  void ClearChannels() override;
  void AddChannelStrip(int32_t part, int32_t channel, const std::string& name) override;
  // Changes nothing: the view has no list of locked channels among its own fields.
  void ClearLockedChannels() override {}
  bool NewMixerDef(const std::filesystem::path& fileName) override;
  // Hands out a copy, so a caller's list stays as it was when leftOut_ changes later.
  std::vector<int32_t> ChannelsLeftOutOfMap() const override { return leftOut_; }
  bool RealizeMixer(const TMixGrpTrackPositions* positions, bool clearAutomation, bool sendInitialStates,
                    bool keepPlugIns) override;
  void FreeMixerDef(bool keepPlugIns) override;
  void ApplySettings(std::unique_ptr<TMixerTmpSettings> settings) override;
  // The span borrows the bytes; whatever is to be kept after the call has to be copied.
  void AddInitialSysex(int32_t channel, std::span<const uint8_t> message) override;
  const TSyxList* DefaultInitialSysex() const override;
  bool FixChannelNumbers() override;
  void SendChannelInputMap(int32_t channel) override;
  void ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) override;
  bool IsPlaying() const override;
  int32_t MixerHeight() const override;
  bool IsDocked() const override;
  void IdleDrain() override;
  void StopPlayer() override;
  void StopPlaybackAndWait() override;
  // The caller owns the returned status and moves it into ResumePlaying, which leaves the caller
  // without it, so one status serves for one resume.
  std::unique_ptr<TPlayingMapStaus> SuspendPlaying() override;
  void ResumePlaying(std::unique_ptr<TPlayingMapStaus> status) override;
  void PlayStarted() override;
  void PlayEnded() override;
  bool IsRecording() const override;
  void SetRecording(bool on) override;
  void SoloTemporarily(int32_t channel) override;
  std::unique_ptr<TMusicTool> TakeTool() override;
  void UpdateInstrumentTexts() override;
  void UpdateInstrumentText(int32_t channel) override;
  bool FindChannelOfKey(const TGuid& key, int32_t& channel) const override;
  bool ChannelKeyOf(int32_t channel, TGuid& key) const override;
  void ExecuteProgramCommand(int32_t channel, const TGuid& device) override;
  // May come back empty, so test it before passing the record to RestorePlacement, which takes a
  // plain reference.
  std::optional<TMixerPlacementRec> Placement() const override;
  void RestorePlacement(const TMixerPlacementRec& rec) override;
  void DockChanged(bool docked) override;
  void ScrollStrips(int32_t distance) override;
  void AlignToTracks() override;
  QWidget* StripArea() const override;
  void ShowAudioConfig() override;
  TMixerDef* LiveDef() const override;
  bool MoveChannelToGroup(int32_t channel, int32_t group) override;
  bool GiveChannelFirstInputs(int32_t channel) override;
  void RemovePartChannel(int32_t part) override;
  void SetPartChannel(int32_t part, int32_t channel) override;
  void RenameChannel(int32_t part, const std::string& name) override;
  void ChangePortDevice(int32_t channel, const TGuid& portGuid) override;
  void RebuildMixer() override;
  void EnableAutomationItem(const TGuid& key) override;
  void RemoveAutomationItem(const TGuid& key) override;
  void RebindPlugInParts() override;

  // ---- the song writer's part ----
  bool WriteMixerList(TStream& stream) override;
  void WriteSettings(TStream& stream) override;
  const TMixerTmpSettings& TmpSettings() const override;

 private:
  // A plain pointer does not keep the player alive; the player has to outlive its use here.
  TQuorPlayer* player_;
  // Fields are destroyed in reverse order, so a definition still in pending_ goes before the
  // window does.
  std::unique_ptr<windows::TSoundMixer> window_;
  // Has a single owner: passing the definition on means moving it, which leaves this empty.
  std::unique_ptr<TMixerDef> pending_;
  std::vector<int32_t> leftOut_;
};

}  // namespace quor
