// The mixer definition of the open song as the running system uses it:
// built from the song's mixer map (or an imported audio path, or as a
// default group), with the map of output ports that decides which channel
// ids are free, moves of channels and groups, repacking of ids, the
// addresses of mixer elements and the "MXLI" list of the display order.
#pragma once
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/MixerDefineStructs.h"
#include "engine/MixerMap.h"
#include "engine/TarnuAudioPath.h"

namespace quor {

class TBigSet;
class TMixGrpTrackPositions;
class TStream;

constexpr int kMaxPortBlocks = 256;
using TBlockSet = std::bitset<kMaxPortBlocks>;
// (old id, new id) pairs, sorted by the old id.
using TChannelRenumbering = std::vector<std::pair<int32_t, int32_t>>;

// What the definition calls above itself.
struct TMixerDefServices {
  // The controller: parts and maps follow renumbered channel ids.
  std::function<void(const TChannelRenumbering&)> Renumber;
  // The controller: whether the song part is an audio part.
  std::function<bool(int32_t partNumber)> IsAudioPart;
  // The controller: a plug-in editor closed (or a plug-in was forgotten).
  std::function<void(void* editor)> EditorClosedNotice;
  // The player: the port record of the channel, false when it knows none.
  std::function<bool(int32_t id, TPortRec& port)> PortRecOfChannel;
  // The player: its MIDI output ports.
  TMidiPortLister ListPorts;
  // The player: closes the editor of a plug-in.
  std::function<void(void* plugIn)> ClosePlugInEditor;
  // The player: whether the channel's node is a VST instrument.
  std::function<bool(const Tpchanctrl& channel)> ChannelIsVstInstrument;
  // The gate: detaches the mixer's automation labels.
  std::function<void()> DetachAutomationLabels;
  // The plug-in catalogue's names of effect classes.
  TPlugInNamer PlugInName;
};

// One output port as the song uses it: the groups on it (not owned).
class TQuorPortRep : public TmxgrpList {
 public:
  TQuorPortRep() { OwnsItems = false; }

  TPortRec Port;
  // For a plug-in port: how many earlier representatives share its GUID.
  int32_t InstanceIndex = 0;
  int32_t Position = 0;
  // The blocks the groups' channels used when they were read.
  TBlockSet InitialUsed;
  TBlockSet Used;
  int32_t BlocksNeeded = 1;
  int32_t BlocksUsed = 0;
  int32_t DrumCount = 0;
  int32_t OtherCount = 0;

  void Summarize();
};

class TOutPortMapDescr : public TTypedList<TQuorPortRep> {
 public:
  // One representative for the built-in sampler port.
  TOutPortMapDescr();

  void AddGroup(Tmxgrp* group, bool withBlocks);
  void RemoveGroup(Tmxgrp* group);
  void SummarizeAll();
  // The highest block any representative uses (-1 none) and its index.
  int32_t HighestUsedBlock(int32_t& rep) const;
  int32_t TotalBlocksUsed() const;

 private:
  void Renumber();
};

// The address of one mixer element; every index -1 (kind 255) is none.
struct TMixElemAddr {
  uint8_t Kind = 255;
  int32_t Group = -1;
  int32_t Channel = -1;
  int32_t Buffer = -1;
  int32_t Effect = -1;
  int32_t PartItem = -1;
  bool operator==(const TMixElemAddr&) const = default;
};

enum TMixElemKind : uint8_t {
  kElemGroupPanel = 1,
  kElemGroupBuffer = 2,
  kElemMixBuffer = 3,
  kElemInstrumentLabel = 4,
  kElemBufferEffects = 5,
  kElemChannelEffects = 6,
  kElemEffectSlotBuffer = 7,
  kElemEffectSlotBuffer2 = 8,
  kElemChannel = 9,
  kElemPartLabel = 10,
};

// What an address names (at most one field is set, by the kind).
struct TMixAddrItem {
  Tmxgrp* Group = nullptr;
  TEffectList* Effects = nullptr;
  TMixBuf* Buffer = nullptr;
  Tpchanctrl* Channel = nullptr;
  TPartSpecClass* Part = nullptr;
};

class TMixerDef : public TMixerDefBase {
 public:
  // Loads the map from the named file, or from size bytes at data when the
  // name is empty; without a map, one group on the built-in sampler holds
  // every channel of the list.
  TMixerDef(TAppChanCtrlListPChanAccess& channels, const void* data, size_t size,
            const std::filesystem::path& fileName, TMixerDefServices services);
  ~TMixerDef() override;

  bool LayoutMode = false;
  int32_t LayoutBottom = 0;
  // The map was read (false: the default group stands in for it).
  bool MapLoaded = false;
  // The channel ids the map stored that the channel list has none of.
  std::vector<int32_t> LeftOutChannels;
  TOutPortMapDescr PortMap;

  // ---- groups and channels ----
  Tmxgrp* GroupOfChannel(int32_t id) const;
  void MoveChannelToGroup(int groupIndex, const TQuorPortRep* portSource, Tpchanctrl* channel);
  void RemoveGroup(Tmxgrp* group);
  void ChangePortDevice(int32_t id, const TGuid& portGuid);
  bool GroupChannelSummary(int32_t id, TBigSet& ids, int32_t& repIndex, bool& channelsHaveEffects,
                           bool& buffersHaveEffects) const;
  bool CheckPortForGroup(int32_t id, int32_t& blocksNeeded, int32_t& audioChannels) const;
  void RemoveSendsTo(const TMixBuf* buffer);
  void ReorderGroups(const TMixGrpTrackPositions& positions);

  // ---- ports and ids ----
  int32_t PortRepIndex(const TGuid& portGuid, int n) const;
  // Throws EQuor "PortGuid error" when the representative has another GUID.
  void PortCapacity(const TGuid& portGuid, int32_t repIndex, int32_t& freeBlocks, int32_t& freeChannels) const;
  // -1 when the port has no room of the kind.
  int32_t AllocChannelId(int32_t rep, bool drum) const;
  bool FixPChannels(TAppChanCtrlListPChanAccess& channels, TChannelRenumbering& renumbered);

  // ---- element addresses ----
  bool AddrOfGuid(const TGuid& guid, TMixElemAddr& addr, TMixItemBase*& item) const;
  bool AddrOfLabel(const TMixerControl* control, TMixElemAddr& addr) const;
  TMixAddrItem ItemAtAddr(const TMixElemAddr& addr) const;
  TMixBuf* BufferAtAddr(const TMixElemAddr& addr) const;
  Tpchanctrl* ChannelAtAddr(const TMixElemAddr& addr) const;
  // The effect list and the effect index, none for other kinds.
  std::pair<TEffectList*, int32_t> EffectListAtAddr(const TMixElemAddr& addr) const;

  // ---- plug-ins ----
  void EditorClosed(void* editor) override;
  void ForgetPlugIn(void* instance) override;
  void ClosePlugInEditors(bool keepSamplerPlugIns);

  int32_t BufferIndexOfGuid(const TGuid& guid) const;
  // LIST "MXLI": per group with channels its first buffer's GUID and the
  // ids of its channels.
  void WriteMxli(TStream& stream) const;

 private:
  Tpchanctrl* GroupChannel(int32_t group, int32_t channel) const;
  TMixBuf* AddressedBuffer(int32_t group, int32_t buffer) const;
  template <class F>
  void ForEachEffectList(F f) const;

  TMixerDefServices services_;
};

}  // namespace quor
