// The mixer window: the one window that shows the live mixer definition as
// strips, realizes a definition in the engine (and rebuilds it after
// structural edits, suspending and resuming playback), lays the strips out
// in free rows or along the arrange tracks, answers the lookups the
// controller and other windows make, enumerates the initial SysEx
// messages, takes the mixer notices and writes its part of a song file.
#pragma once
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/BigSet.h"
#include "base/Storybuf.h"
#include "engine/ReaderSlot.h"
#include "engine/PlayerRender.h"
#include "engine/QuorAudioPath.h"
#include "files/EngineChunks.h"
#include "files/SongOpen.h"
#include "song/PlayerServices.h"
#include "widgets/MixerQueries.h"
#include "windows/MixerStrips.h"
#include "windows/MutedChannels.h"

class QMenu;
class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QPushButton;
class QTimer;

namespace quor {

class TCrossOverGate;
class TQuorPlayer;
class TQueuedMessageReceiver;
struct TAppMessage;

namespace windows {

// Off the main thread, mixer notices wait in a fixed ring until the idle
// timer drains it: posting there never allocates or blocks. Idle requests
// of one plug-in are kept once.
class TMixerNoticeRing {
 public:
  static constexpr size_t kSize = 256;
  // False (notice dropped) when the ring is full.
  bool Put(intptr_t wParam, intptr_t lParam);
  bool Get(intptr_t& wParam, intptr_t& lParam);
  // Notices dropped since the last call.
  uint32_t TakeDropped() { return dropped_.exchange(0, std::memory_order_relaxed); }

 private:
  struct TCell {
    std::atomic<size_t> Seq{0};
    intptr_t WParam = 0;
    intptr_t LParam = 0;
  };
  bool IdlePending(intptr_t plugIn);
  void ClearIdle(intptr_t plugIn);

  std::array<TCell, kSize> cells_{};
  std::array<std::atomic<intptr_t>, kSize> idle_{};
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
  std::atomic<uint32_t> dropped_{0};

 public:
  TMixerNoticeRing();
};

class namelabeltyp;
class TMixAsTool;

// What a pchannel is to the mixer tool on the player thread: the main
// thread marks the table anew at every realize and strip change. A flat
// table of atomic bytes, so the tool reads one entry without a lock or a
// read-modify-write, and it holds no pointer into anything the main thread
// frees: the drain checks the strip again before it touches it.
enum class TFeedbackTarget : uint8_t { None = 0, ChannelStrip = 1, BusBuffer = 2 };
struct TMixerFeedbackTable {
  static constexpr int32_t kPChannels = 65536;  // automation pchannels beyond are not mirrored
  TFeedbackTarget At(int32_t pchannel) const {
    return pchannel >= 0 && pchannel < kPChannels ? Targets[static_cast<size_t>(pchannel)].load(std::memory_order_acquire)
                                                  : TFeedbackTarget::None;
  }
  std::array<std::atomic<TFeedbackTarget>, kPChannels> Targets{};
  // The main thread's list of the pchannels marked now (none of the others
  // is), so that marking anew touches only those.
  std::vector<int32_t> Marked;
};

// Channel ids a strip may have: the port map's 256 blocks of 16.
inline constexpr int32_t kMaxChannelId = 4095;
// The private type of a dragged mixer element (its address, six int32).
inline constexpr char kMixerElementMimeType[] = "application/x-quorvelle-mixer-element";

class TSoundMixer : public QWidget,
                    public IMixerQueries,
                    public IMixerServices,
                    public TSongMixer,
                    public TMixerMapWriter,
                    public TSongMixerLoader {
 public:
  // The player and the gate may be none (tests of the window alone).
  TSoundMixer(TQuorPlayer* player, TCrossOverGate* gate, QWidget* parent = nullptr);
  ~TSoundMixer() override;
  // The player once it exists (none after it went).
  void SetPlayer(TQuorPlayer* player) { player_ = player; }

  // ---- components ----
  QPushButton* Button1 = nullptr;  // "realize"
  QPushButton* Button2 = nullptr;  // "Fixpchan"
  QMenu* EffectRightClick = nullptr;
  QAction *EffectMoveUp1, *EffectMoveDown1, *EffectRemove1, *AddPlugInAbove, *AddSend1, *Automation1,
      *CreateAutotrack1, *ShowAutotrack1, *HideAutotrack1, *DeleteAutotrack1;
  QMenu* ChannelRightClick = nullptr;
  QAction *MoveChannel1, *TrackPartproperties1;
  QMenu* BufferRightClick = nullptr;
  QAction *BufferProps, *Remove, *Automation2, *CreateAutoBustrack1, *ShowAutoBustrack1, *HideAutoBustrack1,
      *DeleteAutoBustrack1;
  QMenu* MixgroupInstrumentMenu = nullptr;
  QAction *Portdevice1, *QuorSampItem, *VstmultiIOItem, *Externalmdiout, *Addbuffer1, *Defaultstereo1,
      *Reverbsend1, *Chorussend1, *Initialsysex1;
  QMenu* SelectPlugInMenu = nullptr;
  QMenu* ChanPatchClickPopUp = nullptr;
  QAction *Channelinstrument1, *Pogram1;
  QTimer* PlayTimer = nullptr;
  QTimer* IdleTimer = nullptr;

  // ---- own fields ----
  TStorybuf Storybuf;
  bool TempSolo = false;
  bool Recording = false;
  TMutedChannelSet MutedSet{100};
  // The channel's line instrument: its patch, and in bank its program (a
  // sampler channel's instrument key); false without one.
  std::function<bool(int32_t channel, int32_t& patch, int32_t& bank)> LineInstrumentHook;
  // A change the user made to what the mixer is made of or to its strip
  // settings: the song has something to save.
  std::function<void()> DefinitionChangedHook;
  void MarkDefinitionChanged() {
    if (DefinitionChangedHook) DefinitionChangedHook();
  }
  // The volume and pan a new channel strip starts at: the song's for the
  // channel's line (the strip keeps 100 and 64 without an answer).
  std::function<void(int32_t channel, int32_t& volume, int32_t& pan)> ChannelStartLevelsHook;
  std::function<void(const TChannelRenumbering& remap)> LineRemapHook;
  std::function<void()> SelectStripHook;
  std::function<void(bool enter)> SongLockHook;
  std::function<bool(TAutoMxItemRep* item, int32_t part)> PlugInPartHook;
  // After every build: the automation part of the effect or bus buffer
  // (the definition's item, whose GUID is the part's key) plays on the
  // automation pchannel the graph gave it, which the item's Index holds.
  std::function<void(TMixItemBase* element, int32_t pchannel)> BindPlugInPartHook;
  std::function<void()> RebindRecordingHook;
  std::function<void(intptr_t kind, intptr_t data)> MixerEventHook;
  std::function<void(int32_t channel)> InputRoutingChangedHook;
  // The input mapping dialog for a strip's channel: the page chosen on OK,
  // -1 when it was left; deletedCallback follows each page deleted there.
  std::function<int32_t(int32_t defaultPchannel, int32_t page, std::function<void(int32_t page)> deletedCallback,
                        TMixerDef* def)>
      InputMapEditorHook;
  // The channel program selector (the shell fills it).
  std::function<void(const TGuid& channelKey)> ShowChannelProgramSelectorHook;
  // Mixer 3's and 4's steps of a realize; nothing until they are set.
  std::function<void(const TMixerTmpSettings& settings)> ApplySettingsHook;
  std::function<void()> SyncAutomationItemsHook;
  std::function<void()> RefreshPluginProgramsHook;
  // The arrange desktop's dock floats the window out at a place and size.
  std::function<void(const QRect& screenRect)> FloatOutOfDock;
  std::unique_ptr<TMixerTmpSettings> Settings;
  bool FreeLayout = true;
  TCrossOverGate* Gate = nullptr;

  // ---- the definition ----
  TMixerDef* Def() const { return def_.get(); }
  TAppChanCtrlListPChanAccess& Channels() { return channels_; }
  std::unique_ptr<TMixerDef> NewMixerDef(const std::filesystem::path& fileName);
  void RealizeMixer(std::unique_ptr<TMixerDef> def, bool clearAutomation, std::unique_ptr<TPlayingMapStaus> status,
                    bool sendInitialStates, bool keepPlugIns);
  void RebuildMixer();
  void FixChannelNumbers();
  void FreeMixerDef(bool keepPlugIns);
  void ClearChannels();
  void ApplySettings(const TMixerTmpSettings& settings);

  // ---- layouts ----
  void SetAlignedToTracks(bool aligned);
  void Relayout();
  void AlignStripsToTracks();
  void ScrollStrips(int32_t dx, int32_t dy);
  int32_t TrackScrollOffset() const;
  int32_t MixerHeight() const;
  // The docking calls: the arrange desktop's dock takes the window in or
  // gives it back (undocked size kept for the float out).
  void Docked(QWidget* dock);
  void Undocked();
  bool IsDocked() const { return docked_; }
  QSize UndockedSize() const { return undockedSize_; }
  QPoint UndockedPos() const { return undockedPos_; }

  // ---- playback ----
  bool IsPlaying() const;
  void StopPlayer();
  void StopPlaybackAndWait();
  std::unique_ptr<TPlayingMapStaus> SuspendPlaying();
  void ResumePlaying(std::unique_ptr<TPlayingMapStaus> status);
  void OnInitPlayCB();
  void OnEndPlayCB();
  void PlayTimerTick();
  void ShowAudioConfig();
  // Rebuilds run so far (tests and benchmarks).
  int32_t RebuildCount() const { return rebuildCount_; }

  // ---- lookups ----
  bool FindChannelByKey(const TGuid& key, int32_t& index) const override;
  bool ChannelKey(int32_t index, TGuid& key) const override;
  Tmxgrp* ChannelGroup(int32_t index) const override;
  int32_t GroupIndexOfPart(int32_t line) const override;
  int32_t PortRepIndex(const TGuid& portGuid, int32_t n) const override;
  bool PortRepOfPart(int32_t line, TQuorPortRep*& portRep) const override;
  void PortCapacity(const TGuid& portGuid, int32_t repIndex, int32_t& freeBlocks,
                    int32_t& freeChannels) const override;
  int32_t AllocChannelId(const TQuorPortRep* portRep, bool drum) const override;
  int32_t AllocChannelIdInGroup(int32_t group, bool drum) const override;
  bool AllocDefaultChannelId(int32_t& group, int32_t& id) const override;
  bool GroupNeedsNoPort(int32_t group) const override;
  bool GroupChannelSummary(int32_t line, TBigSet& channelSet, int32_t& portKind, bool& hasEffects,
                           bool& hasAudio) const override;
  bool ElementOfControl(const QWidget* control, TMixElemAddr& address) const override;
  TMixAddrItem ItemOfElement(const TMixElemAddr& address) const override;
  void ShowChannelProgramSelector(const TGuid& channelKey) override;

  // ---- initial SysEx ----
  // To the list of the group of the line's channel; the first group's
  // without a line (-1).
  void AddInitialSysex(int32_t line, const uint8_t* bytes, int32_t length);
  TSyxList* DefaultInitialSysex() const;
  bool InitialSysexAt(int32_t index, const uint8_t*& data, int32_t& length, int32_t& pchannel) override;
  bool NextMutedChannel(int32_t& pchannel) override;

  // ---- song files ----
  bool WriteMixerList(TStream& stream) override;
  void WriteSettings(TStream& stream) override;
  const TMixerTmpSettings& TmpSettings() const override { return *Settings; }
  void WriteMixerMap(TStream& stream) override;
  void InstallInputMaps(TInputMapPages pages) override;
  void LoadMixer(const std::filesystem::path& mapFile, std::unique_ptr<TMixGrpTrackPositions> positions,
                 std::unique_ptr<TMixerTmpSettings> settings) override;

  // ---- notices ----
  // Any thread: message 0x5FF6 to the window.
  static void PostMixerMessage(intptr_t wParam, intptr_t lParam);
  // Main thread: the notices the ring holds.
  void DrainNotices();
  void WMMixerNotify(intptr_t wParam, intptr_t lParam);
  void WMRebuild();

  // The strips' services as the player gives them.
  TMixerStripServices StripServices();

  // ---- channels and groups (MixerChannels.cpp) ----
  std::unique_ptr<namelabeltyp> CreateTrackLabel(QWidget* parent, const std::string& name);
  void AddChannelStrip(int32_t part, int32_t channel, const std::string& name);
  void RemovePartChannel(int32_t part, bool& rebuildNeeded);
  void RenameChannel(int32_t part, const std::string& name);
  // The channel of the part and the part's entry index in it.
  Tpchanctrl* FindPartChannel(int32_t part, int32_t& index) const;
  void SetPartChannel(int32_t part, int32_t channel, bool& rebuildNeeded, bool& moved);
  bool PlaceChannelInGroup(int32_t group, int32_t channel, bool showMessages, const TQuorPortRep*& portRep);
  bool MoveChannelToGroup(int32_t group, int32_t channel, const TQuorPortRep*& portRep, bool rebuild);
  bool MoveChannelInGroup(int32_t channel, int32_t position);
  void ChannelLabelMouseDown(QWidget* label, Qt::MouseButton button, int32_t x, int32_t y);
  void StripMouseDown(TChanControl* strip, Qt::MouseButton button, int32_t x, int32_t y);
  void ShowChannelMenu(QWidget* label, int32_t x, int32_t y);
  void ChannelMoveMenuClick(QAction* item);
  // Over: whether a drop of the source's element on the target (the window
  // itself for its free area) at the window point would be taken; else
  // performs it.
  bool DragDropStrip(bool over, QWidget* target, const QPoint& at, const TMixElemAddr& source);
  void FormDragOver(QWidget* sender, QDragMoveEvent* e);
  void FormDragDrop(QWidget* sender, QDropEvent* e);
  // The "Move Channel To" submenu as it was last filled.
  QMenu* MoveChannelMenu() const;

  // ---- user changes, settings and mutes (MixerSettings.cpp) ----
  void WireChannelStrip(TChanControl* strip);
  void WireBufferStrip(TBusBufControl* strip);
  void ChannelVolumeChange(TChanControl* strip);
  void ChannelPanChange(TChanControl* strip);
  void ChannelMuteChange(TChanControl* strip);
  void ChannelSoloChange(TChanControl* strip);
  void MonitorChange(TChanControl* strip);
  void AudioInputChange(TChanControl* strip);
  void InputMapChange(TChanControl* strip);
  void BusLevelChange(TBusBufControl* strip);
  void BusInputGainChange(TBusBufControl* strip);
  void BusMuteChange(TBusBufControl* strip);
  void BusSoloChange(TBusBufControl* strip);
  void BusOutputChange(TBusBufControl* strip);
  void BusGainDragEnd(TBusBufControl* strip, uint8_t dragState);
  void InitSettingsFromDef();
  void StoreElementSetting(const TMixElemAddr& address, int32_t what, int32_t value);
  void RecalcMutes();
  void ApplyMutes();
  void SoloChannelTemporarily(int32_t channel);
  void SendChannelInputMap(int32_t channel);
  void ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity);
  void EditInputMap(TChanControl* strip);
  // The input map editor's OK: the channel it names gets the page chosen, as
  // if the user had chosen it on the strip.
  void InputMapChosen(int32_t channel, int32_t page);
  void ShiftInputMapsAfter(int32_t page);
  // The level automation of a recording buffer: (part, parameter, gain).
  std::function<void(int32_t part, int32_t param, float gain)> BusAutomationCallback;
  // The part a bus buffer records its level into, -1 none.
  std::function<int32_t(const TMixBuf& buffer)> BusAutomationPart;

  // ---- player feedback and meters (MixerFeedback.cpp) ----
  // The tool the shell adds to the player (the window keeps a pointer).
  std::unique_ptr<TMixAsTool> CreateMixTool();
  bool DrainFaderQueue();
  // Ring entries into the strips for at most DrainSliceUs (at least one
  // entry); re-arms itself while entries remain, so input waiting in
  // between is handled first.
  void IdleDrain();
  int32_t DrainSliceUs = 1000;
  void IdleTimerTimer();
  void PublishFeedbackTable();
  const TMixerFeedbackTable& FeedbackTable() const { return feedbackTable_; }
  // The sampler panel's refresh while it is visible (Instrument windows).
  std::function<void()> SamplerPanelRefreshHook;
  // Counters for tests and benchmarks.
  int64_t RingEntriesApplied() const { return ringEntriesApplied_; }
  int64_t MeterReads() const { return meterReads_; }

  // ---- effects, buses, automation and devices (MixerEffects.cpp) ----
  // The elements the open menus act on.
  TMixElemAddr EffectMenuAddr, BufferMenuAddr, GroupMenuAddr, ChannelMenuAddr;
  TQuorPlayer* Player() const { return player_; }
  void EffectSlotMouseDown(TCommonMixControl* strip, Qt::MouseButton button);
  void AddEffectMenuClick(const TGuid& plugInGuid);
  void EffectMoveUp1Click();
  void EffectMoveDown1Click();
  void EffectRemove1Click();
  void AddSend1Click();
  void AutoEffectClick(QAction* item);
  void BufferLabelMouseDown(TBusBufControl* strip, Qt::MouseButton button, int32_t x, int32_t y);
  void BufferRightClickPopupHandler(QAction* item);
  void AddBusBufferType(int32_t kind);
  void Initialsysex1Click();
  void PopupPortDeviceMenu(QWidget* label);
  void PortDeviceMenuClick(const TGuid& portGuid);
  void ChangePortDevice(int32_t channel, const TGuid& portGuid);
  void PopupChannelInstrumentMenu(TChanControl* strip);
  void ChannelDeviceMenuClick(const TGuid& deviceGuid);
  void Pogram1Click();
  void ExecuteProgramCommand(int32_t channel, const TGuid& device);
  void OpenSamplerPanel(TChanControl* strip);
  // The editor window, none (and a beep) when none could be opened.
  void* OpenPluginEditor(void* plugIn, std::function<void(void* editor)> closedCallback, TMixerDefBase& def);
  void UpdateChannelInstrumentText(int32_t channel, int32_t patch, int32_t bank);
  void RefreshPluginPrograms();
  void SyncAutomationItems();
  // Every element the graph gave an automation pchannel binds its part
  // again (through BindPlugInPartHook): the part plays on that pchannel.
  void RebindPlugInParts();
  void EnableAutomationItem(const TGuid& key);
  void RemoveAutomationItem(const TGuid& key);
  // The sampler player panel shows a channel on the built-in sampler and
  // answers the panel (nothing until the panel exists).
  std::function<QWidget*(int32_t channel, uint32_t instrumentKey)> SamplerPanelHook;
  // The controller registers a plug-in editor window the mixer opened.
  std::function<void(QWidget* window)> PluginWindowHook;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void FormCreate();
  void CreateEffectMenus();
  void WireEffectHandlers(TChanControl* strip);
  void WireEffectHandlers(TBusBufControl* strip);
  void WireInstrumentLabel(QWidget* label);
  void OnMessage(const TAppMessage& message);
  void DoRebuild();

  TQuorPlayer* player_;
  TAppChanCtrlListPChanAccess channels_;
  std::unique_ptr<TMixerDef> def_;
  std::unique_ptr<TQueuedMessageReceiver> receiver_;
  bool waiting_ = false;     // StopPlaybackAndWait runs
  bool rebuilding_ = false;  // a rebuild runs
  bool rebuildPosted_ = false;
  int32_t rebuildCount_ = 0;
  bool docked_ = false;
  QSize undockedSize_;
  QPoint undockedPos_;
  std::function<void()> endWait_;
  // Mixer 3's state.
  TMixerFeedbackTable feedbackTable_;
  QTimer* drainTimer_ = nullptr;  // zero-interval, single-shot: the next drain call
  int64_t ringEntriesApplied_ = 0;
  int64_t meterReads_ = 0;
  QMenu* moveChannelMenu_ = nullptr;
  QMenu* portDeviceVstMenu_ = nullptr;
  QMenu* portDeviceMidiMenu_ = nullptr;
  QMenu* channelDeviceMenu_ = nullptr;
  QMenu* addPlugInMenu_ = nullptr;
  QWidget* menuLabel_ = nullptr;
};

// The one mixer window while it lives.
TSoundMixer* SoundMixer();
// The ring of notices posted off the main thread.
TMixerNoticeRing& MixerNoticeRing();

}  // namespace windows
}  // namespace quor
