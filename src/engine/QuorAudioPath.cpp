/*
 * Keeps the mixer's groups, channels and buffers, and maps the groups to output ports. A channel
 * id is block * 16 + slot, and each port representative keeps a summary of the blocks and channel
 * kinds its groups use. Those summaries are derived data: code that changes a group's channels,
 * port or ids must summarize again before AllocChannelId, PortCapacity or FixPChannels reads them.
 * FixPChannels repacks the ids and reports the changes, while the address methods translate
 * between mixer elements and their positions in the lists. The port map only refers to groups; the
 * Groups list owns them.
 */
#include "engine/QuorAudioPath.h"

#include <algorithm>
#include <array>

#include "base/BigSet.h"
#include "files/EngineChunks.h"
#include "platform/ByteCursor.h"
#include "platform/EQuor.h"

namespace quor {

namespace {

// Slot 9 of each block is reserved for a drum channel, which leaves 15 for melodic ones. Id 25 is
// block 1, slot 9, and so a drum channel.
constexpr int32_t kDrumSlot = 9;
constexpr int32_t kBlockedIds = kMaxPortBlocks * 16;  // ids from here on use no block

bool IsDrumId(int32_t id) { return id % 16 == kDrumSlot; }

int32_t BlockOf(int32_t id) { return id / 16; }

// Must hold before BlockOf is used as an index into block sets or arrays, since ids outside the
// range have no entry there.
bool HasBlock(int32_t id) { return id >= 0 && id < kBlockedIds; }

// The head is the GUID's 16 bytes as four little-endian words; HeadOfGuid is the inverse, so a
// GUID written by WriteMxli is found again by ReorderGroups.
TGuid GuidOfHead(const std::array<uint32_t, 4>& head) {
  TGuid g;
  for (size_t i = 0; i < 4; ++i) StoreU32Le(g.Bytes.data() + 4 * i, head[i]);
  return g;
}

std::array<uint32_t, 4> HeadOfGuid(const TGuid& g) {
  std::array<uint32_t, 4> head{};
  for (size_t i = 0; i < 4; ++i) head[i] = LoadU32Le(g.Bytes.data() + 4 * i);
  return head;
}

void RemoveSends(TEffectList& effects, const TMixBuf* target) {
  // Runs backwards so that a deletion does not shift the entries still to be tested.
  for (int i = effects.Count() - 1; i >= 0; --i)
    if (effects[i]->SendsTo(target)) effects.DeleteAndFree(i);
}

// The lowest free slot of the kind in a block's occupancy mask, -1 none.
int32_t FreeSlot(uint16_t mask, bool drum) {
  if (drum) return (mask & (1u << kDrumSlot)) ? -1 : kDrumSlot;
  // Melodic channels pass over the drum slot: with slots 0 to 8 taken the result is 10, not 9.
  for (int32_t k = 0; k < 16; ++k)
    if (k != kDrumSlot && !(mask & (1u << k))) return k;
  return -1;
}

// The lowest block in neither set, -1 none.
int32_t LowestFreeBlock(const TBlockSet& a, const TBlockSet& b) {
  for (int32_t i = 0; i < kMaxPortBlocks; ++i)
    if (!a[static_cast<size_t>(i)] && !b[static_cast<size_t>(i)]) return i;
  return -1;
}

}  // namespace

// ---- port representatives ----

void TQuorPortRep::Summarize() {
  // Ids outside the blocks still count as drum or melodic channels but mark no block as used. A
  // block has one drum slot, so each drum needs a block of its own: 16 melodic channels and 1 drum
  // need 2 blocks, 3 drums need 3. Without melodic channels (0 - 1) / 15 truncates to 0, which
  // gives the minimum of 1.
  Used.reset();
  DrumCount = OtherCount = 0;
  for (const Tmxgrp* g : *this)
    for (const Tpchanctrl* c : g->Channels) {
      if (HasBlock(c->Index)) Used.set(static_cast<size_t>(BlockOf(c->Index)));
      if (IsDrumId(c->Index))
        ++DrumCount;
      else
        ++OtherCount;
    }
  // 15 melodic channels fit a block; an empty port still needs one.
  BlocksNeeded = std::max(DrumCount, (OtherCount - 1) / 15 + 1);
  BlocksUsed = static_cast<int32_t>(Used.count());
}

TOutPortMapDescr::TOutPortMapDescr() {
  auto rep = std::make_unique<TQuorPortRep>();
  rep->Port = InitDefaultPortRec();
  Add(std::move(rep));
}

// Joins the first representative of the same port, or adds one. The counts are not updated here,
// so the caller has to call SummarizeAll afterwards.
void TOutPortMapDescr::AddGroup(Tmxgrp* group, bool withBlocks) {
  TQuorPortRep* found = nullptr;
  int32_t passedOver = 0;
  for (TQuorPortRep* rep : *this) {
    if (rep->Port.PortGuid != group->Port.PortGuid) continue;
    // Each group on a plug-in port is an instance of its own.
    if (IsPlugInPortGuid(group->Port.PortGuid)) {
      // Counts the instances already present; the third group on one plug-in port gets
      // InstanceIndex 2.
      ++passedOver;
      continue;
    }
    found = rep;
    break;
  }
  if (!found) {
    auto rep = std::make_unique<TQuorPortRep>();
    rep->Port = group->Port;
    rep->InstanceIndex = passedOver;
    // Count() is read before the Add, so it is the index the new representative is about to get.
    rep->Position = Count();
    found = GetItem(Add(std::move(rep)));
  }
  found->Add(group);
  group->PortRepIndex = found->Position;
  // InitialUsed records the blocks as the mixer was loaded; later moves and port changes pass
  // false and leave it as it is.
  if (withBlocks)
    for (const Tpchanctrl* c : group->Channels)
      if (HasBlock(c->Index)) found->InitialUsed.set(static_cast<size_t>(BlockOf(c->Index)));
}

void TOutPortMapDescr::RemoveGroup(Tmxgrp* group) {
  for (int r = 0; r < Count(); ++r) {
    TQuorPortRep* rep = GetItem(r);
    int i = rep->IndexOf(group);
    if (i < 0) continue;
    // The group belongs to the mixer's list, so it is released here and not deleted.
    // ChangePortDevice relies on this when it adds the same group back.
    rep->Extract(i).release();
    if (rep->Count() == 0) DeleteAndFree(r);
    break;
  }
  // Deleting a representative shifts those behind it, so the positions and the groups'
  // PortRepIndex are set anew. The removed group keeps its old index until it is added again.
  Renumber();
  SummarizeAll();
}

void TOutPortMapDescr::Renumber() {
  for (int r = 0; r < Count(); ++r) {
    GetItem(r)->Position = r;
    for (Tmxgrp* g : *GetItem(r)) g->PortRepIndex = r;
  }
}

void TOutPortMapDescr::SummarizeAll() {
  for (TQuorPortRep* rep : *this) rep->Summarize();
}

// Each representative is searched only above the best block so far, so on a tie the earlier one is
// returned. With no block in use both the result and rep are -1.
int32_t TOutPortMapDescr::HighestUsedBlock(int32_t& rep) const {
  int32_t best = -1;
  rep = -1;
  for (int r = 0; r < Count(); ++r) {
    const TBlockSet& used = GetItem(r)->Used;
    for (int32_t b = kMaxPortBlocks - 1; b > best; --b)
      if (used[static_cast<size_t>(b)]) {
        best = b;
        rep = r;
        break;
      }
  }
  return best;
}

// A block used by two ports counts twice, which is why FixPChannels takes this total only after it
// has separated the ports.
int32_t TOutPortMapDescr::TotalBlocksUsed() const {
  int32_t n = 0;
  for (const TQuorPortRep* rep : *this) n += rep->BlocksUsed;
  return n;
}

// ---- construction ----

TMixerDef::TMixerDef(TAppChanCtrlListPChanAccess& channels, const void* data, size_t size,
                     const std::filesystem::path& fileName, TMixerDefServices services)
    : services_(std::move(services)) {
  // The map brings its own effects; an earlier definition's groups are gone.
  for (Tpchanctrl* c : channels)
    if (c) {
      c->Effects.Clear();
      c->Group = nullptr;
    }
  bool loaded =
      LoadMixerMap(fileName, data, size, services_.ListPorts, channels, *this, services_.PlugInName, &LeftOutChannels);
  MapLoaded = loaded;
  if (!loaded) {
    // Without a loaded map, one new group takes every channel, so each of them has a group and the
    // port map has something to describe.
    auto group = std::make_unique<Tmxgrp>();
    for (Tpchanctrl* c : channels)
      if (c) {
        group->Channels.Add(c);
        c->Group = group.get();
      }
    Groups.Insert(0, std::move(group));
  }
  for (Tmxgrp* g : Groups) PortMap.AddGroup(g, true);
  PortMap.SummarizeAll();
}

// Panels and strips are hidden while the groups and buffers that hold them still exist, and the
// port map is emptied before the groups it refers to go away.
TMixerDef::~TMixerDef() {
  for (Tmxgrp* g : Groups) {
    if (g->Panel) g->Panel->Hide();
    for (TMixBuf* b : g->Buffers)
      if (b->Strip) b->Strip->Hide();
  }
  for (TMixBuf* b : MixBuffers)
    if (b->Strip) b->Strip->Hide();
  for (TMainIOBusList* list : {&MainInputs, &MainOutputs})
    for (TMainIOBus* bus : *list)
      if (bus->Strip) bus->Strip->Hide();
  PortMap.Clear();
}

// ---- groups and channels ----

Tmxgrp* TMixerDef::GroupOfChannel(int32_t id) const {
  for (Tmxgrp* g : Groups)
    for (const Tpchanctrl* c : g->Channels)
      if (c->Index == id) return g;
  return nullptr;
}

// A groupIndex outside the list makes a new group, on portSource's port if that is not the default
// port. The channel keeps its id, and the group it leaves stays in the list even when empty.
void TMixerDef::MoveChannelToGroup(int groupIndex, const TQuorPortRep* portSource, Tpchanctrl* channel) {
  if (!channel) return;
  if (Tmxgrp* old = channel->Group) {
    int i = old->Channels.IndexOf(channel);
    if (i >= 0) old->Channels.Remove(i);
  }
  channel->AttachToPanel(nullptr, nullptr);
  Tmxgrp* target = nullptr;
  bool created = false;
  if (groupIndex >= 0 && groupIndex < Groups.Count()) {
    target = Groups[groupIndex];
  } else {
    const bool own = portSource && !IsDefaultPortGuid(portSource->Port.PortGuid);
    target = Groups.GetItem(Groups.Add(own ? std::make_unique<Tmxgrp>(&portSource->Port) : std::make_unique<Tmxgrp>()));
    created = true;
  }
  target->Channels.Add(channel);
  channel->Group = target;
  // An existing group is already in the port map and would be listed twice if added again. The
  // summaries are renewed in both cases, because the channel now counts for another group.
  if (created) PortMap.AddGroup(target, false);
  PortMap.SummarizeAll();
}

void TMixerDef::RemoveGroup(Tmxgrp* group) {
  int i = Groups.IndexOf(group);
  if (i < 0) return;
  // Must come before the deletion, since the port map looks the group up by its pointer and still
  // refers to it.
  PortMap.RemoveGroup(group);
  Groups.DeleteAndFree(i);
}

void TMixerDef::ChangePortDevice(int32_t id, const TGuid& portGuid) {
  TPortRec known;
  // The record read here is not used further; the call only proves that the channel has a port.
  if (!services_.PortRecOfChannel || !services_.PortRecOfChannel(id, known)) return;
  Tmxgrp* g = GroupOfChannel(id);
  if (!g) return;
  const TPortRec port = MakePortRec(portGuid);
  // The saved plug-in and instrument states belong to the old device, so they are dropped for the
  // group and all its channels.
  g->PlugInState.clear();
  for (Tpchanctrl* c : g->Channels) {
    c->InstrumentGuid = TGuid{};
    c->InstrumentState.clear();
  }
  // A port without audio gets no buffers. A port with audio needs at least one, but a count
  // already above 0 is kept along with its buffers.
  if (!PortKindCarriesAudio(port.Kind))
    g->SetBufferCount(0);
  else if (g->Buffers.Count() == 0)
    g->SetBufferCount(1);
  g->Port = port;
  // The group is found by pointer, so its Port may already be the new one; adding it again then
  // files it under that port.
  PortMap.RemoveGroup(g);
  PortMap.AddGroup(g, false);
  PortMap.SummarizeAll();
}

bool TMixerDef::GroupChannelSummary(int32_t id, TBigSet& ids, int32_t& repIndex, bool& channelsHaveEffects,
                                    bool& buffersHaveEffects) const {
  const Tmxgrp* g = GroupOfChannel(id);
  if (!g) return false;
  // Only the two flags are reset. The channel ids are added to what the caller's set already
  // holds, and an unknown id leaves all outputs untouched.
  channelsHaveEffects = buffersHaveEffects = false;
  for (const Tpchanctrl* c : g->Channels) {
    ids.Include(c->Index);
    channelsHaveEffects = channelsHaveEffects || c->Effects.Count() > 0;
  }
  for (const TMixBuf* b : g->Buffers) buffersHaveEffects = buffersHaveEffects || b->Effects.Count() > 0;
  repIndex = g->PortRepIndex;
  return true;
}

bool TMixerDef::CheckPortForGroup(int32_t id, int32_t& blocksNeeded, int32_t& audioChannels) const {
  const Tmxgrp* g = GroupOfChannel(id);
  if (!g) return false;
  int32_t audio = 0, drums = 0, melodic = 0;
  for (const Tpchanctrl* c : g->Channels) {
    // One audio part is enough to make the channel an audio channel, and this is tested first, so
    // an audio channel in the drum slot does not count as a drum.
    bool isAudio = services_.IsAudioPart &&
                   std::any_of(c->Parts.begin(), c->Parts.end(),
                               [&](const auto& p) { return services_.IsAudioPart(p->PartNumber); });
    if (isAudio)
      ++audio;
    else if (IsDrumId(c->Index))
      ++drums;
    else
      ++melodic;
  }
  audioChannels = audio;
  // The kinds can share blocks, so the largest need decides and not the sum: 5 audio, 20 melodic
  // and 3 drum channels need max(1, 2, 3) = 3 blocks. Unlike Summarize, a group without channels
  // needs 0.
  blocksNeeded = std::max({(audio + 15) / 16, (melodic + 14) / 15, drums});
  return true;
}

// The one walk over channel, group buffer and mix buffer effects. Removing sends, clearing closed
// editors and closing editors all depend on it, so a new holder of effects has to be added here.
template <class F>
void TMixerDef::ForEachEffectList(F f) const {
  for (Tmxgrp* g : Groups) {
    for (Tpchanctrl* c : g->Channels) f(c->Effects);
    for (TMixBuf* b : g->Buffers) f(b->Effects);
  }
  for (TMixBuf* b : MixBuffers) f(b->Effects);
}

void TMixerDef::RemoveSendsTo(const TMixBuf* buffer) {
  ForEachEffectList([&](TEffectList& effects) { RemoveSends(effects, buffer); });
}

// Works like a selection sort: record k looks for its group from position k on and pulls it
// forward. Groups A, B, C with records for C and A become C, A, B. Groups are known by the GUID of
// their first buffer; a null GUID takes the next group that has no buffers.
void TMixerDef::ReorderGroups(const TMixGrpTrackPositions& positions) {
  const int records = static_cast<int>(positions.Items.size());
  for (int k = 0; k < records && k < Groups.Count(); ++k) {
    const TMGTPosRec& rec = positions.Items[static_cast<size_t>(k)];
    const TGuid guid = GuidOfHead(rec.Head);
    int found = -1;
    for (int j = k; j < Groups.Count() && found < 0; ++j) {
      const Tmxgrp* g = Groups[j];
      if (guid.IsNull() ? g->Buffers.Count() == 0 : g->Buffers.Count() > 0 && g->Buffers[0]->Guid == guid) found = j;
    }
    // A record without a match leaves the group at position k where it is, and the next record
    // works on position k + 1.
    if (found < 0) continue;
    // The found index lies behind k, so taking the group out does not shift the place it goes to.
    if (found != k) Groups.Insert(k, Groups.Extract(found));
    TMixGrpChanCtrlList& chans = Groups[k]->Channels;
    const int ids = static_cast<int>(rec.Ids.size());
    for (int i = 0; i < ids && i < chans.Count(); ++i) {
      // Channels are ordered the same way by id; those not named in the record end up behind the
      // ones that were pulled forward, in their old order.
      for (int j = i; j < chans.Count(); ++j)
        if (chans[j]->Index == rec.Ids[static_cast<size_t>(i)]) {
          chans.Move(j, i);
          break;
        }
    }
  }
}

// ---- ports and ids ----

int32_t TMixerDef::PortRepIndex(const TGuid& portGuid, int n) const {
  // The count goes down only on a matching GUID, because && tests that first; n = 1 gives the
  // second representative of the port.
  for (int r = 0; r < PortMap.Count(); ++r)
    if (PortMap[r]->Port.PortGuid == portGuid && n-- == 0) return r;
  return -1;
}

void TMixerDef::PortCapacity(const TGuid& portGuid, int32_t repIndex, int32_t& freeBlocks,
                             int32_t& freeChannels) const {
  // Index -1 asks about a new instance of the port, where everything is still free.
  if (repIndex == -1) {
    const int32_t groups = MakePortRec(portGuid).ChannelGroups;
    freeBlocks = groups;
    freeChannels = groups * 15;
    return;
  }
  if (repIndex < 0 || repIndex >= PortMap.Count() || PortMap[repIndex]->Port.PortGuid != portGuid)
    throw EQuor("PortGuid error");
  const TQuorPortRep& rep = *PortMap[repIndex];
  // Each block offers one drum slot and 15 melodic ones. A port of 1 block with 1 drum and 14
  // melodic channels has 0 and 1 left. The results turn negative when a port holds more than it
  // offers.
  freeBlocks = rep.Port.ChannelGroups - rep.DrumCount;
  freeChannels = rep.Port.ChannelGroups * 15 - rep.OtherCount;
}

// Only proposes an id and reserves nothing: until a channel with that id is in a group of this
// port and the summaries are renewed, the next call can give the same one. Returns -1 when the
// port or the id range is full.
int32_t TMixerDef::AllocChannelId(int32_t rep, bool drum) const {
  if (rep < 0 || rep >= PortMap.Count()) return -1;
  const TQuorPortRep& r = *PortMap[rep];
  int32_t freeBlocks = 0, freeChannels = 0;
  PortCapacity(r.Port.PortGuid, rep, freeBlocks, freeChannels);
  if (drum ? freeBlocks <= 0 : freeChannels <= 0) return -1;
  std::array<uint16_t, kMaxPortBlocks> occupied{};
  // Occupancy is gathered over all groups of the port, since they share its blocks.
  for (const Tmxgrp* g : r)
    for (const Tpchanctrl* c : g->Channels)
      if (HasBlock(c->Index))
        occupied[static_cast<size_t>(BlockOf(c->Index))] |= static_cast<uint16_t>(1u << (c->Index % 16));
  for (int32_t b = 0; b < kMaxPortBlocks; ++b) {
    if (!r.Used[static_cast<size_t>(b)]) continue;
    int32_t k = FreeSlot(occupied[static_cast<size_t>(b)], drum);
    if (k >= 0) return b * 16 + k;
  }
  // With no free slot in the port's own blocks, a block above those of every port is opened, so
  // ids of different ports do not mix. If the highest used block is 2, a melodic channel gets 48
  // and a drum 57.
  int32_t highestRep = -1;
  const int32_t next = PortMap.HighestUsedBlock(highestRep) + 1;
  if (next >= kMaxPortBlocks) return -1;
  return next * 16 + (drum ? kDrumSlot : 0);
}

// Repacks ids in three passes: within each port, between ports, then down over gaps. Slots may
// change only in the first pass, and a drum stays in a drum slot throughout. Returns false with an
// empty list when no id had to move; otherwise the channel list is rebuilt and renumbered holds
// pairs of old and new id.
bool TMixerDef::FixPChannels(TAppChanCtrlListPChanAccess& channels, TChannelRenumbering& renumbered) {
  renumbered.clear();
  // The ids every grouped channel had when the repacking began.
  std::vector<std::pair<Tpchanctrl*, int32_t>> before;
  for (const Tmxgrp* g : Groups)
    for (Tpchanctrl* c : g->Channels) before.emplace_back(c, c->Index);
  PortMap.SummarizeAll();

  bool work = false;
  // The blocks of the ports handled so far; an earlier port keeps its blocks and a later one gives
  // way.
  TBlockSet unionSet;
  for (TQuorPortRep* rep : PortMap) {
    // Pass 1: pack the port's channels into its lowest blocks.
    if (rep->BlocksUsed > rep->BlocksNeeded) {
      work = true;
      // The port's channels in id order, bucketed by block and slot.
      std::vector<int32_t> blocks;
      // Maps a block number to its place among the used blocks: with blocks 2 and 5 in use,
      // bucketOf[2] is 0 and bucketOf[5] is 1.
      std::array<int16_t, kMaxPortBlocks> bucketOf;
      bucketOf.fill(-1);
      for (int32_t b = 0; b < kMaxPortBlocks; ++b)
        if (rep->Used[static_cast<size_t>(b)]) {
          bucketOf[static_cast<size_t>(b)] = static_cast<int16_t>(blocks.size());
          blocks.push_back(b);
        }
      std::vector<std::array<Tpchanctrl*, 16>> buckets(blocks.size());
      for (auto& bucket : buckets) bucket.fill(nullptr);
      std::array<uint16_t, kMaxPortBlocks> occupied{};
      for (const Tmxgrp* g : *rep)
        for (Tpchanctrl* c : g->Channels)
          if (HasBlock(c->Index)) {
            occupied[static_cast<size_t>(BlockOf(c->Index))] |= static_cast<uint16_t>(1u << (c->Index % 16));
            buckets[static_cast<size_t>(bucketOf[static_cast<size_t>(BlockOf(c->Index))])]
                   [static_cast<size_t>(c->Index % 16)] = c;
          }
      std::vector<Tpchanctrl*> sorted;
      for (const auto& bucket : buckets)
        for (Tpchanctrl* c : bucket)
          if (c) sorted.push_back(c);
      size_t target = 0;
      // Channels in the lowest block cannot move further down. The list of blocks is not empty
      // here, because BlocksNeeded is at least 1 and more blocks than that are in use.
      size_t start = 0;
      while (start < sorted.size() && BlockOf(sorted[start]->Index) <= blocks[0]) ++start;
      // Each channel moves to the first free slot of its kind in a lower block. Melodic ids 0, 16
      // and 17 become 0, 1 and 2, and a drum at 25 goes to 9.
      for (size_t j = start; j < sorted.size(); ++j) {
        Tpchanctrl* c = sorted[j];
        const int32_t own = BlockOf(c->Index);
        const bool drum = IsDrumId(c->Index);
        int32_t slot = -1;
        while (target < blocks.size() && blocks[target] < own) {
          slot = FreeSlot(occupied[static_cast<size_t>(blocks[target])], drum);
          if (slot >= 0) break;
          ++target;
        }
        // No lower block has room, so packing stops and the channels from here on keep their ids.
        if (target >= blocks.size() || blocks[target] >= own) break;
        // The masks follow every move, so the next channel does not get a slot that was just
        // filled.
        occupied[static_cast<size_t>(own)] &= static_cast<uint16_t>(~(1u << (c->Index % 16)));
        occupied[static_cast<size_t>(blocks[target])] |= static_cast<uint16_t>(1u << slot);
        c->Index = blocks[target] * 16 + slot;
      }
      rep->Summarize();
    }
    // Pass 2: a block another port already uses moves to a free one.
    const TBlockSet overlap = rep->Used & unionSet;
    // If earlier ports hold blocks 0 and 1 and this one also uses 0, its block goes to 2 as a
    // whole, and id 9 becomes 41.
    if (overlap.any()) {
      work = true;
      std::array<int32_t, kMaxPortBlocks> moveTo;
      moveTo.fill(-1);
      // Tracks this port's blocks as they will be after the moves, so that two of them do not get
      // the same new block.
      TBlockSet own = rep->Used;
      for (int32_t b = 0; b < kMaxPortBlocks; ++b) {
        if (!overlap[static_cast<size_t>(b)]) continue;
        const int32_t nb = LowestFreeBlock(unionSet, own);
        if (nb < 0) break;
        moveTo[static_cast<size_t>(b)] = nb;
        own.reset(static_cast<size_t>(b));
        own.set(static_cast<size_t>(nb));
      }
      // Applied once all targets are known, in one walk, so a channel moves at most once. Keeping
      // the slot keeps drums and melodic channels apart.
      for (Tmxgrp* g : *rep)
        for (Tpchanctrl* c : g->Channels)
          if (HasBlock(c->Index) && moveTo[static_cast<size_t>(BlockOf(c->Index))] >= 0)
            c->Index = moveTo[static_cast<size_t>(BlockOf(c->Index))] * 16 + c->Index % 16;
      rep->Summarize();
    }
    unionSet |= rep->Used;
  }

  // Pass 3: close the gaps, the highest block moving down first.
  const int32_t total = PortMap.TotalBlocksUsed();
  // The used blocks should end up as 0 to total - 1. Blocks 0, 3 and 5 give a total of 3, so 5
  // moves to 1 and then 3 moves to 2.
  for (;;) {
    bool beyond = false;
    for (int32_t b = std::max(total, 0); b < kMaxPortBlocks && !beyond; ++b) beyond = unionSet[static_cast<size_t>(b)];
    if (!beyond) break;
    int32_t repIndex = -1;
    const int32_t high = PortMap.HighestUsedBlock(repIndex);
    const int32_t low = LowestFreeBlock(unionSet, TBlockSet());
    // Without a gap below the highest block nothing can move down, and the loop has to end here.
    if (high < 0 || low < 0 || low >= high) break;
    work = true;
    TQuorPortRep* rep = PortMap[repIndex];
    for (Tmxgrp* g : *rep)
      for (Tpchanctrl* c : g->Channels)
        if (HasBlock(c->Index) && BlockOf(c->Index) == high) c->Index = low * 16 + c->Index % 16;
    // The summary and unionSet must change together: the highest block is read from the one and
    // the lowest gap from the other.
    rep->Summarize();
    unionSet.reset(static_cast<size_t>(high));
    unionSet.set(static_cast<size_t>(low));
  }
  if (!work) return false;

  // The channel list follows the new ids. A channel in no group keeps its
  // id unless a grouped channel took it; then it goes after the highest id.
  // Slots by id keep this linear in the list's length.
  std::vector<std::unique_ptr<Tpchanctrl>> all = channels.TakeAll();
  int32_t highest = -1;
  for (const auto& c : all) highest = std::max(highest, c->Index);
  // Old ids can lie above all the new ones, so the table of old ids is sized by both.
  int32_t oldHighest = std::max(highest, 0);
  for (const auto& entry : before) oldHighest = std::max(oldHighest, entry.second);
  std::vector<std::unique_ptr<Tpchanctrl>> slots(static_cast<size_t>(highest + 1));
  std::vector<std::unique_ptr<Tpchanctrl>> displaced;
  // Grouped channels take their slots in the first round, so an ungrouped channel can only lose a
  // contested id. Entries already moved are null in the second round and are skipped.
  for (bool grouped : {true, false})
    for (auto& c : all) {
      if (!c || (c->Group != nullptr) != grouped) continue;
      if (c->Index < 0 || slots[static_cast<size_t>(c->Index)])
        displaced.push_back(std::move(c));
      else
        slots[static_cast<size_t>(c->Index)] = std::move(c);
    }
  // Each old id appears once; -1 marks one that kept its place.
  std::vector<int32_t> newOf(static_cast<size_t>(oldHighest) + 1, -1);
  for (const auto& [c, old] : before)
    if (c->Index != old && old >= 0 && old <= oldHighest) newOf[static_cast<size_t>(old)] = c->Index;
  // The slots end at the highest id, so counting up and appending keeps each channel's index equal
  // to its slot. With grouped ids 0 and 16 and an ungrouped 1, 16 becomes 1 and the ungrouped
  // channel becomes 2.
  for (auto& c : displaced) {
    const int32_t old = c->Index;
    c->Index = ++highest;
    if (old >= 0 && old <= oldHighest) newOf[static_cast<size_t>(old)] = c->Index;
    slots.push_back(std::move(c));
  }
  for (size_t id = 0; id < slots.size(); ++id)
    if (slots[id]) channels.Put(static_cast<int32_t>(id), std::move(slots[id]));
  for (size_t old = 0; old < newOf.size(); ++old)
    if (newOf[old] >= 0) renumbered.emplace_back(static_cast<int32_t>(old), newOf[old]);
  // Called after the channel list is rebuilt, so the service already finds the channels under
  // their new ids.
  if (!renumbered.empty() && services_.Renumber) services_.Renumber(renumbered);
  PortMap.SummarizeAll();
  return true;
}

// ---- element addresses ----

bool TMixerDef::AddrOfGuid(const TGuid& guid, TMixElemAddr& addr, TMixItemBase*& item) const {
  // Fields that do not apply stay -1. For buffers, Group -1 stands for the mixer's own MixBuffers,
  // which is how AddressedBuffer reads it back. A miss leaves a default address and a null item.
  addr = TMixElemAddr{};
  item = nullptr;
  auto hit = [&](TMixItemBase* found, TMixElemAddr a) {
    addr = a;
    item = found;
    return true;
  };
  for (int gi = 0; gi < Groups.Count(); ++gi) {
    const Tmxgrp* g = Groups[gi];
    for (int ci = 0; ci < g->Channels.Count(); ++ci) {
      Tpchanctrl* c = g->Channels[ci];
      if (c->Guid == guid) return hit(c, {kElemChannel, gi, ci, -1, -1, -1});
      for (int ei = 0; ei < c->Effects.Count(); ++ei)
        if (c->Effects[ei]->Guid == guid) return hit(c->Effects[ei], {kElemChannelEffects, gi, ci, -1, ei, -1});
    }
    for (int bi = 0; bi < g->Buffers.Count(); ++bi) {
      TMixBuf* b = g->Buffers[bi];
      if (b->Guid == guid) return hit(b, {kElemGroupBuffer, gi, -1, bi, -1, -1});
      for (int ei = 0; ei < b->Effects.Count(); ++ei)
        if (b->Effects[ei]->Guid == guid) return hit(b->Effects[ei], {kElemBufferEffects, gi, -1, bi, ei, -1});
    }
  }
  for (int bi = 0; bi < MixBuffers.Count(); ++bi) {
    TMixBuf* b = MixBuffers[bi];
    if (b->Guid == guid) return hit(b, {kElemMixBuffer, -1, -1, bi, -1, -1});
    for (int ei = 0; ei < b->Effects.Count(); ++ei)
      if (b->Effects[ei]->Guid == guid) return hit(b->Effects[ei], {kElemBufferEffects, -1, -1, bi, ei, -1});
  }
  return false;
}

bool TMixerDef::AddrOfLabel(const TMixerControl* control, TMixElemAddr& addr) const {
  addr = TMixElemAddr{};
  // Without this test a null control would match the first group whose InstrumentLabel is null.
  if (!control) return false;
  auto hit = [&](TMixElemAddr a) {
    addr = a;
    return true;
  };
  for (int gi = 0; gi < Groups.Count(); ++gi) {
    const Tmxgrp* g = Groups[gi];
    for (int ci = 0; ci < g->Channels.Count(); ++ci) {
      const Tpchanctrl* c = g->Channels[ci];
      if (!c->Strip) continue;
      if (c->Strip.get() == control) return hit({kElemChannel, gi, ci, -1, -1, 0});
      // A hit on the list as a whole has Effect -1, whereas AddrOfGuid gives the index of the
      // single effect.
      if (c->Strip->EffectList() == control) return hit({kElemChannelEffects, gi, ci, -1, -1, 0});
    }
    if (g->Panel && g->Panel.get() == control)
      return hit({kElemGroupPanel, gi, -1, -1, -1, -1});
    if (g->InstrumentLabel == control) return hit({kElemInstrumentLabel, gi, -1, -1, -1, -1});
    for (int bi = 0; bi < g->Buffers.Count(); ++bi) {
      const TMixBuf* b = g->Buffers[bi];
      if (!b->Strip) continue;
      if (b->Strip.get() == control) return hit({kElemGroupBuffer, gi, -1, bi, -1, -1});
      if (b->Strip->EffectList() == control) return hit({kElemBufferEffects, gi, -1, bi, -1, -1});
    }
  }
  for (int bi = 0; bi < MixBuffers.Count(); ++bi) {
    const TMixBuf* b = MixBuffers[bi];
    if (!b->Strip) continue;
    if (b->Strip.get() == control) return hit({kElemMixBuffer, -1, -1, bi, -1, -1});
    if (b->Strip->EffectList() == control) return hit({kElemBufferEffects, -1, -1, bi, -1, -1});
  }
  for (int gi = 0; gi < Groups.Count(); ++gi) {
    const Tmxgrp* g = Groups[gi];
    for (int ci = 0; ci < g->Channels.Count(); ++ci) {
      const auto& parts = g->Channels[ci]->Parts;
      // Starts at 1 because the channel strip itself is reported as part 0 above.
      for (size_t pi = 1; pi < parts.size(); ++pi)
        if (parts[pi]->NameLabel.get() == control)
          return hit({kElemPartLabel, gi, ci, -1, -1, static_cast<int32_t>(pi)});
    }
  }
  return false;
}

// An address may be older than the last change of the lists, so an index out of range gives
// nullptr.
Tpchanctrl* TMixerDef::GroupChannel(int32_t group, int32_t channel) const {
  if (group < 0 || group >= Groups.Count()) return nullptr;
  const Tmxgrp* g = Groups[group];
  if (channel < 0 || channel >= g->Channels.Count()) return nullptr;
  return g->Channels[channel];
}

TMixBuf* TMixerDef::AddressedBuffer(int32_t group, int32_t buffer) const {
  const TMixBufList* list = &MixBuffers;
  // Only -1 selects the MixBuffers; other negative groups are out of range.
  if (group != -1) {
    if (group < 0 || group >= Groups.Count()) return nullptr;
    list = &Groups[group]->Buffers;
  }
  if (buffer < 0 || buffer >= list->Count()) return nullptr;
  return list->GetItem(buffer);
}

TMixBuf* TMixerDef::BufferAtAddr(const TMixElemAddr& a) const {
  switch (a.Kind) {
    case kElemGroupBuffer:
    case kElemBufferEffects:
    case kElemEffectSlotBuffer:
    case kElemEffectSlotBuffer2:
      return AddressedBuffer(a.Group, a.Buffer);
    case kElemMixBuffer:
      // A mix buffer is always looked up in MixBuffers, whatever the address holds in Group.
      return AddressedBuffer(-1, a.Buffer);
    default:
      return nullptr;
  }
}

Tpchanctrl* TMixerDef::ChannelAtAddr(const TMixElemAddr& a) const {
  switch (a.Kind) {
    case kElemChannelEffects:
    case kElemChannel:
    case kElemPartLabel:
      return GroupChannel(a.Group, a.Channel);
    default:
      return nullptr;
  }
}

// No kind is accepted by both lookups, so their order does not matter. The effect index is passed
// on unchecked and can be -1 when the address means the whole list.
std::pair<TEffectList*, int32_t> TMixerDef::EffectListAtAddr(const TMixElemAddr& a) const {
  const int32_t effect = a.Effect;
  if (Tpchanctrl* c = ChannelAtAddr(a)) return {&c->Effects, effect};
  if (TMixBuf* b = BufferAtAddr(a)) return {&b->Effects, effect};
  return {nullptr, -1};
}

// Sets at most one field of the result; a kind not handled here or an index out of range leaves
// the item as constructed.
TMixAddrItem TMixerDef::ItemAtAddr(const TMixElemAddr& a) const {
  TMixAddrItem item;
  switch (a.Kind) {
    case kElemGroupPanel:
      if (a.Group >= 0 && a.Group < Groups.Count()) item.Group = Groups[a.Group];
      break;
    case kElemBufferEffects:
    case kElemChannelEffects:
      item.Effects = EffectListAtAddr(a).first;
      break;
    case kElemGroupBuffer:
    case kElemMixBuffer:
    case kElemEffectSlotBuffer:
    case kElemEffectSlotBuffer2:
      item.Buffer = BufferAtAddr(a);
      break;
    case kElemChannel:
      item.Channel = ChannelAtAddr(a);
      break;
    case kElemPartLabel:
      if (Tpchanctrl* c = ChannelAtAddr(a))
        if (a.PartItem >= 0 && static_cast<size_t>(a.PartItem) < c->Parts.size())
          item.Part = c->Parts[static_cast<size_t>(a.PartItem)].get();
      break;
    default:
      break;
  }
  return item;
}

// ---- plug-ins ----

void TMixerDef::EditorClosed(void* editor) {
  // The notice goes out first, even for a null editor; after that the pointers to the editor are
  // cleared wherever an effect, group or channel holds it. The plug-ins themselves stay.
  if (services_.EditorClosedNotice) services_.EditorClosedNotice(editor);
  if (!editor) return;
  ForEachEffectList([&](TEffectList& effects) {
    for (TEffect* e : effects)
      if (e->Editor == editor) e->Editor = nullptr;
  });
  for (Tmxgrp* g : Groups) {
    if (g->Editor == editor) g->Editor = nullptr;
    for (Tpchanctrl* c : g->Channels)
      if (c->Editor == editor) c->Editor = nullptr;
  }
}

void TMixerDef::ForgetPlugIn(void* instance) {
  if (!instance) return;
  bool cleared = false;
  for (Tmxgrp* g : Groups) {
    if (g->PlugIn == instance) {
      g->PlugIn = nullptr;
      g->Editor = nullptr;
      cleared = true;
      // A group's plug-in ends the search, while a match on a channel goes on, since other
      // channels may hold the same instance.
      break;
    }
    for (Tpchanctrl* c : g->Channels)
      if (c->PlugIn == instance) {
        c->PlugIn = nullptr;
        c->Editor = nullptr;
        cleared = true;
      }
  }
  if (cleared && services_.EditorClosedNotice) services_.EditorClosedNotice(instance);
}

// Keeping the sampler plug-ins spares group plug-ins and channels that are VST instruments;
// without the service to tell, a channel's editor is closed. Effect editors close and automation
// labels are detached in either case.
void TMixerDef::ClosePlugInEditors(bool keepSamplerPlugIns) {
  auto close = [&](void* plugIn) {
    if (plugIn && services_.ClosePlugInEditor) services_.ClosePlugInEditor(plugIn);
  };
  for (Tmxgrp* g : Groups)
    for (Tpchanctrl* c : g->Channels) {
      const bool keep = keepSamplerPlugIns && services_.ChannelIsVstInstrument && services_.ChannelIsVstInstrument(*c);
      if (!keep) close(c->PlugIn);
    }
  ForEachEffectList([&](TEffectList& effects) {
    for (TEffect* e : effects) close(e->LiveNode);
  });
  if (!keepSamplerPlugIns)
    for (Tmxgrp* g : Groups) close(g->PlugIn);
  if (services_.DetachAutomationLabels) services_.DetachAutomationLabels();
}

int32_t TMixerDef::BufferIndexOfGuid(const TGuid& guid) const {
  // Searches the mixer's own buffers only; buffers inside groups are not found here.
  for (int i = 0; i < MixBuffers.Count(); ++i)
    if (MixBuffers[i]->Guid == guid) return i;
  return -1;
}

// Saves the order that ReorderGroups restores: one record per group with its first buffer's GUID
// and its channel ids in display order. Groups without channels get no record.
void TMixerDef::WriteMxli(TStream& stream) const {
  TMixGrpTrackPositions positions;
  for (const Tmxgrp* g : Groups) {
    if (g->Channels.Count() == 0) continue;
    TMGTPosRec rec;
    if (g->Buffers.Count() > 0) rec.Head = HeadOfGuid(g->Buffers[0]->Guid);
    for (const Tpchanctrl* c : g->Channels) rec.Ids.push_back(c->Index);
    positions.Items.push_back(std::move(rec));
  }
  WriteMixerPositions(stream, positions);
}

}  // namespace quor
