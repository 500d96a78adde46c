// The mixer while no mixer window is attached: the engine half of the
// mixer without strips. It keeps the live mixer definition of the song over
// the channels of its parts, has the player build its graph from it (so the
// song plays), keeps the initial SysEx of its groups and writes map, strip
// list and settings into saves and undo snapshots.
#pragma once
#include <memory>
#include <map>
#include <set>

#include "engine/QuorAudioPath.h"
#include "shell/ControllerViews.h"
#include "song/PlayerServices.h"

namespace quor {

class TMixerKeeper final : public IMixerView, public IMixerServices {
 public:
  // player may be none (then nothing plays).
  explicit TMixerKeeper(TQuorPlayer* player);
  ~TMixerKeeper() override;

  // Called by the definition when channel ids were renumbered.
  std::function<void(const TChannelRenumbering&)> Renumber;
  std::function<bool(int32_t part)> IsAudioPart;

  void SetPlayer(TQuorPlayer* player) override { player_ = player; }
  void ClearChannels() override;
  void AddChannelStrip(int32_t part, int32_t channel, const std::string& name) override;
  void ClearLockedChannels() override { locked_.clear(); }
  bool NewMixerDef(const std::filesystem::path& fileName) override;
  bool RealizeMixer(const TMixGrpTrackPositions* positions, bool clearAutomation, bool sendInitialStates,
                    bool keepPlugIns) override;
  void FreeMixerDef(bool keepPlugIns) override;
  void ApplySettings(std::unique_ptr<TMixerTmpSettings> settings) override;
  void AddInitialSysex(int32_t channel, std::span<const uint8_t> message) override;
  const TSyxList* DefaultInitialSysex() const override;
  bool FixChannelNumbers() override;
  void SendChannelInputMap(int32_t channel) override;
  void ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) override;
  bool IsPlaying() const override;
  void StopPlayer() override;
  void StopPlaybackAndWait() override;
  std::unique_ptr<TPlayingMapStaus> SuspendPlaying() override;
  void ResumePlaying(std::unique_ptr<TPlayingMapStaus> status) override;
  // The main window's transport images follow (message 0x5FFD).
  void PlayStarted() override;
  void PlayEnded() override;
  bool IsRecording() const override { return recording_; }
  void SetRecording(bool on) override { recording_ = on; }

  // ---- the song writer's part ----
  bool WriteMixerList(TStream& stream) override;
  void WriteSettings(TStream& stream) override;
  const TMixerTmpSettings& TmpSettings() const override { return *tmp_; }

  // ---- the song's initial SysEx walk ----
  bool InitialSysexAt(int32_t index, const uint8_t*& data, int32_t& length, int32_t& pchannel) override;
  bool NextMutedChannel(int32_t&) override { return false; }

  TMixerDef* LiveDef() const override { return live_.get(); }
  bool MoveChannelToGroup(int32_t channel, int32_t group) override;
  void RemovePartChannel(int32_t part) override;
  void RebuildMixer() override;
  const TAppChanCtrlListPChanAccess& Channels() const { return *channels_; }

 private:
  TMixerDefServices DefServices();

  TQuorPlayer* player_;
  std::unique_ptr<TAppChanCtrlListPChanAccess> channels_;
  std::unique_ptr<TMixerDef> live_, pending_;
  std::unique_ptr<TMixerTmpSettings> tmp_;
  std::set<int32_t> locked_;
  std::map<int32_t, int32_t> partChannels_;  // part -> channel
  bool recording_ = false;
  bool waiting_ = false;
};

}  // namespace quor
