// What the notation and properties windows ask of the mixer window: the
// mixer element behind a strip control and the item at an element, the
// room left on a channel's output port, new channel ids, the channel key of
// a line, and the channel program selector. The mixer window implements
// it; without one, windows treat every line as unknown to the mixer.
#pragma once
#include <cstdint>

#include "engine/QuorAudioPath.h"
#include "platform/Guid.h"

class QWidget;

namespace quor {

class TBigSet;

class IMixerQueries {
 public:
  virtual ~IMixerQueries() = default;

  // ---- channels ----
  // The first channel id whose channel GUID is key.
  virtual bool FindChannelByKey(const TGuid& key, int32_t& index) const = 0;
  // The GUID of the channel with the id; false when no channel has it.
  virtual bool ChannelKey(int32_t index, TGuid& key) const = 0;
  // The mix group of the channel id, none when it has none.
  virtual Tmxgrp* ChannelGroup(int32_t index) const = 0;
  // The group index of a line's channel, -1 when none.
  virtual int32_t GroupIndexOfPart(int32_t line) const = 0;

  // ---- ports and ids ----
  // The position of the n-th port representative of the GUID, -1 none.
  virtual int32_t PortRepIndex(const TGuid& portGuid, int32_t n) const = 0;
  // The port representative of a line's channel.
  virtual bool PortRepOfPart(int32_t line, TQuorPortRep*& portRep) const = 0;
  // Free 16-channel blocks and free channels; repIndex -1 for a port not
  // yet in use.
  virtual void PortCapacity(const TGuid& portGuid, int32_t repIndex, int32_t& freeBlocks,
                            int32_t& freeChannels) const = 0;
  // A free channel id of the kind on the representative, -1 when full.
  virtual int32_t AllocChannelId(const TQuorPortRep* portRep, bool drum) const = 0;
  // On the port of the group, or on the built-in sampler past the last
  // group; -1 when full.
  virtual int32_t AllocChannelIdInGroup(int32_t group, bool drum) const = 0;
  // A melodic id on the first port representative; group is the index past
  // the last group.
  virtual bool AllocDefaultChannelId(int32_t& group, int32_t& id) const = 0;
  // True past the last group or when the group's port gives it a buffer.
  virtual bool GroupNeedsNoPort(int32_t group) const = 0;
  // For the group of a line's channel: every channel id of the group, its
  // port kind and whether its channels or buffers have effects.
  virtual bool GroupChannelSummary(int32_t line, TBigSet& channelSet, int32_t& portKind, bool& hasEffects,
                                   bool& hasAudio) const = 0;

  // ---- elements ----
  virtual bool ElementOfControl(const QWidget* control, TMixElemAddr& address) const = 0;
  virtual TMixAddrItem ItemOfElement(const TMixElemAddr& address) const = 0;

  // Shows the channel program selector for the channel.
  virtual void ShowChannelProgramSelector(const TGuid& channelKey) = 0;
};

}  // namespace quor
