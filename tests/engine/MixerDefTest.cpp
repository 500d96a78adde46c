// The live mixer definition: its port map, id allocation and repacking,
// moves of channels and groups, element addresses, plug-in notices and the
// display order list.
#include <gtest/gtest.h>

#include "MixerFixture.h"
#include "base/BigSet.h"
#include "files/EngineChunks.h"
#include "platform/EQuor.h"

namespace quor {
namespace {

using namespace test;

// The record that the groups on the default port are compared with. The definition keeps a
// representative for it at PortMap[0] even when no group uses it, so the first port named in a
// test's map often sits at index 1.
const TPortRec kSampler = InitDefaultPortRec();
// Equal names give equal records, so two groups built from the same name count as being on one
// port.
TPortRec Device(const char* name) { return MakePortRec(MakeMidiDevicePortGuid(name, 0)); }
TPortRec Vst(const char* name) { return MakePortRec(MakePlugInPortGuid(name)); }

// Both ends are included: Range(0, 15) gives 16 ids, one full block. With from above to the result
// is empty.
std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Ids come in the group's own order, unsorted, so comparisons also pin down where a moved or
// reordered channel ends up.
std::vector<int32_t> IdsOf(const Tmxgrp& g) {
  std::vector<int32_t> ids;
  for (const Tpchanctrl* c : g.Channels) ids.push_back(c->Index);
  return ids;
}

// Building a definition changes the channel list it is given: it sets each channel's Group and,
// when there is no usable map, drops effects that were already there.
TEST(MixerDef, WithoutAMapOneSamplerGroupHoldsEveryChannel) {
  auto channels = MakeChannels({0, 3, 17});
  AddEffect(Chan(*channels, 3)->Effects, TestGuid(1), TGuid{}, {});
  // Four bytes that cannot be read as a map. The constructor falls back to a single group instead
  // of failing.
  const uint8_t junk[] = {1, 2, 3, 4};
  TMixerDef def(*channels, junk, sizeof junk, {}, {});
  ASSERT_EQ(def.Groups.Count(), 1);
  EXPECT_EQ(IdsOf(*def.Groups[0]), (std::vector<int32_t>{0, 3, 17}));
  EXPECT_EQ(def.Groups[0]->Port, kSampler);
  EXPECT_EQ(def.Groups[0]->Buffers.Count(), 1);
  EXPECT_EQ(Chan(*channels, 3)->Effects.Count(), 0);
  EXPECT_EQ(Chan(*channels, 17)->Group, def.Groups[0]);
  ASSERT_EQ(def.PortMap.Count(), 1);
  // Blocks span 16 ids: 0 and 3 lie in block 0 (0 to 15), 17 in block 1 (16 to 31), hence two.
  EXPECT_EQ(def.PortMap[0]->BlocksUsed, 2);
  EXPECT_TRUE(def.PortMap[0]->InitialUsed[0] && def.PortMap[0]->InitialUsed[1]);
}

// Groups on the same device share one representative, while groups on the same plug-in get one
// each, told apart by InstanceIndex. Each group stores the index of its representative, so that
// index has to be corrected whenever PortMap shrinks.
TEST(MixerDef, RepresentativesPerPortAndPlugInInstance) {
  auto channels = MakeChannelRange(64);
  auto def = MakeMixerDef(*channels, {{Vst("Synth"), {0}},
                                      {Vst("Synth"), {1}},
                                      {Device("Out"), {16}},
                                      {Device("Out"), {17}},
                                      {kSampler, {32}}});
  // The sampler's representative comes first; each plug-in group is an instance of its own.
  ASSERT_EQ(def->PortMap.Count(), 4);
  EXPECT_EQ(def->PortMap[1]->InstanceIndex, 0);
  EXPECT_EQ(def->PortMap[2]->InstanceIndex, 1);
  EXPECT_EQ(def->PortMap[3]->Count(), 2);
  EXPECT_EQ(def->PortMap[0]->Count(), 1);
  std::vector<int32_t> reps;
  for (Tmxgrp* g : def->Groups) reps.push_back(g->PortRepIndex);
  // In the order of the map: the two Synth instances are 1 and 2, both Out groups share 3, and the
  // sampler group, though listed last, points at 0.
  EXPECT_EQ(reps, (std::vector<int32_t>{1, 2, 3, 3, 0}));
  EXPECT_EQ(def->PortRepIndex(MakePlugInPortGuid("Synth"), 1), 2);
  // Only instances 0 and 1 exist; a missing one gives -1, not an error.
  EXPECT_EQ(def->PortRepIndex(MakePlugInPortGuid("Synth"), 2), -1);

  // A representative left without groups goes; the others follow.
  def->RemoveGroup(def->Groups[0]);
  // Only the first Synth instance lost its last group. The second moves from 2 to 1 and Out from 3
  // to 2, and the stored indices must move with them or the groups would point at the wrong port.
  ASSERT_EQ(def->PortMap.Count(), 3);
  EXPECT_EQ(def->Groups[0]->PortRepIndex, 1);
  EXPECT_EQ(def->Groups[1]->PortRepIndex, 2);
  // The channel outlives its group in the list, so its back pointer has to be cleared.
  EXPECT_EQ(Chan(*channels, 0)->Group, nullptr);
}

// A block has one drum slot, the id with remainder 9 modulo 16, and 15 melodic ones. The need is
// the larger of the drum count and the melodic count divided by 15, rounded up, and at least 1.
TEST(MixerDef, BlocksNeededByChannelKinds) {
  struct Row {
    std::vector<int32_t> Ids;
    int32_t Needed;
  };
  // The three drums 9, 25 and 41 need three blocks although they are only three channels; a drum
  // and a melodic channel share one.
  const Row rows[] = {
      {Range(0, 8), 1},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}, 1},  // 15 melodic
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16}, 2},  // 16 melodic
      {{9, 25, 41}, 3},
      {{9, 0}, 1},
  };
  for (const auto& row : rows) {
    auto channels = MakeChannelRange(64);
    auto def = MakeMixerDef(*channels, {{Device("Out"), row.Ids}});
    // Index 1, since the sampler's representative holds index 0 without having a group here.
    EXPECT_EQ(def->PortMap[1]->BlocksNeeded, row.Needed) << row.Ids.size();
  }
  // An empty port still needs one.
  auto channels = MakeChannelRange(4);
  auto def = MakeMixerDef(*channels, {{Device("Out"), {0}}});
  EXPECT_EQ(def->PortMap[0]->BlocksNeeded, 1);
  EXPECT_EQ(def->PortMap[0]->BlocksUsed, 0);
}

// The first argument of AllocChannelId is an index into PortMap, and the answer depends on the
// port's kind: the sampler can open further blocks, a device port cannot.
TEST(MixerDef, CapacityAndNewIds) {
  auto channels = MakeChannelRange(64);
  auto def = MakeMixerDef(*channels, {{kSampler, Range(0, 31)}});
  // Blocks 0 and 1 full: a drum opens block 2 at 41, a melodic channel at 32.
  EXPECT_EQ(def->AllocChannelId(0, true), 41);
  EXPECT_EQ(def->AllocChannelId(0, false), 32);
  int32_t blocks = 0, chans = 0;
  def->PortCapacity(DefaultPortGuid(), 0, blocks, chans);
  // The sampler may have 96 blocks, of which two are in use.
  EXPECT_EQ(blocks, 96 - 2);
  // Counts melodic slots only: ids 0 to 31 include the drums 9 and 25, which leaves 30 melodic
  // channels to subtract.
  EXPECT_EQ(chans, 96 * 15 - 30);
  // A port not in the map yet, asked for with instance -1, reports what a fresh device port
  // offers: one block with 15 melodic slots.
  def->PortCapacity(MakeMidiDevicePortGuid("New", 0), -1, blocks, chans);
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(chans, 15);
  // The default port has no instance 1. Unlike PortRepIndex, PortCapacity throws for an unknown
  // instance, and the message text is compared exactly.
  try {
    def->PortCapacity(DefaultPortGuid(), 1, blocks, chans);
    FAIL() << "no error";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "PortGuid error");
  }
  // A free slot in a used block comes first; a device port has one block.
  auto device = MakeMixerDef(*channels, {{Device("Out"), {48, 49, 50}}});
  // The port's block is 48 to 63. The first free melodic id is 51, and the drum slot is 48 + 9 =
  // 57.
  EXPECT_EQ(device->AllocChannelId(1, false), 51);
  EXPECT_EQ(device->AllocChannelId(1, true), 57);
  auto full = MakeChannelRange(16);
  auto one = MakeMixerDef(*full, {{Device("Out"), Range(0, 15)}});
  // All 16 ids of the only block are taken, so both kinds get -1. Callers must check for it before
  // using the result as an id.
  EXPECT_EQ(one->AllocChannelId(1, false), -1);
  EXPECT_EQ(one->AllocChannelId(1, true), -1);
}

// FixPChannels gives each port blocks of its own, packed from block 0 up, and reports the moves as
// pairs of old and new id. The pairs describe one simultaneous change: in the last row 32 becomes
// 2 while 2 becomes 41, so applying them one after the other in the wrong order would send channel
// 32 on to 41.
TEST(MixerDef, FixPChannelsRepacksAndRenumbers) {
  struct Row {
    const char* Name;
    std::vector<TGroupSpec> Groups;
    std::vector<std::pair<int32_t, int32_t>> Pairs;
    std::vector<int32_t> Loose = {};  // listed channels in no group
  };
  // Where blocks only have to move, the place within the block stays: 5 becomes 16 + 5 = 21 and 80
  // becomes 16. Packing within a port fills free slots instead, so 32 to 34 become 2 to 4, while
  // drum 41 can only go to the drum slot 9. In the last row the displaced loose channel 2 gets 41,
  // just past the highest listed id, and loose 40 stays.
  const Row rows[] = {
      {"pack within a port", {{kSampler, {0, 1, 32, 33, 34}}}, {{32, 2}, {33, 3}, {34, 4}}},
      {"drum into its slot", {{kSampler, {0, 41}}}, {{41, 9}}},
      {"separate two ports", {{Device("A"), {0}}, {Device("B"), {5}}}, {{5, 21}}},
      {"close a gap", {{Device("A"), {0}}, {Device("B"), {80}}}, {{80, 16}}},
      {"nothing to do", {{kSampler, {0, 1, 9}}, {Device("A"), {16}}}, {}},
      // A channel in no group keeps its id unless a grouped one takes it.
      {"loose channels", {{kSampler, {0, 1, 32}}}, {{2, 41}, {32, 2}}, {2, 40}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Only the ids of the row are put in, so the list has gaps, unlike the one from
    // MakeChannelRange.
    auto channels = std::make_unique<TAppChanCtrlListPChanAccess>();
    int listed = 0;
    for (const auto& g : row.Groups)
      for (int32_t id : g.Ids) channels->Put(id, std::make_unique<Tpchanctrl>(id)), ++listed;
    for (int32_t id : row.Loose) channels->Put(id, std::make_unique<Tpchanctrl>(id)), ++listed;
    // Kept for the row without pairs, where the very same objects must still be in the same places
    // afterwards.
    std::vector<Tpchanctrl*> before;
    for (Tpchanctrl* c : *channels) before.push_back(c);
    TChannelRenumbering told;
    int calls = 0;
    TMixerDefServices services;
    services.Renumber = [&](const TChannelRenumbering& r) {
      told = r;
      ++calls;
    };
    auto def = MakeMixerDef(*channels, row.Groups, services);
    TChannelRenumbering pairs;
    // The result tells whether any id changed. It must agree with the pairs, and the Renumber
    // service hears of the same pairs in one call, or is not called at all when nothing moved.
    EXPECT_EQ(def->FixPChannels(*channels, pairs), !row.Pairs.empty());
    EXPECT_EQ(pairs, row.Pairs);
    EXPECT_EQ(calls, row.Pairs.empty() ? 0 : 1);
    EXPECT_EQ(told, row.Pairs);
    // Every channel is in the list at its id, none lost.
    int count = 0;
    // Count() bounds the ids and is not the number of channels, so gaps are skipped through TryGet
    // and the channels found are counted separately.
    for (int32_t id = 0; id < channels->Count(); ++id) {
      Tpchanctrl* c = nullptr;
      if (!channels->TryGet(id, c)) continue;
      ++count;
      // The list position and the channel's own Index have to change together; code that looks up
      // by one and stores the other relies on it.
      EXPECT_EQ(c->Index, id);
    }
    // Two channels renumbered to the same id would overwrite one another and show up here as a
    // smaller count.
    EXPECT_EQ(count, listed);
    if (row.Pairs.empty())
      for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ((*channels)[static_cast<int>(i)], before[i]);
    // A second run finds nothing more to do.
    EXPECT_FALSE(def->FixPChannels(*channels, pairs));
  }
}

// The steps build on each other: each move changes the groups that the later expectations index.
// New groups are added at the end and no group runs empty, so indices 0 to 2 keep their meaning
// throughout.
TEST(MixerDef, MovesAndPortChanges) {
  auto channels = MakeChannelRange(40);
  TPortRec playerKnows = kSampler;
  TMixerDefServices services;
  // The return value decides, not the record: for channel 39 a record is filled in as well, yet
  // false makes ChangePortDevice leave the group alone.
  services.PortRecOfChannel = [&](int32_t id, TPortRec& rec) {
    rec = playerKnows;
    return id != 39;
  };
  auto def = MakeMixerDef(*channels, {{kSampler, {0, 1, 2}}, {Device("Out"), {16}}, {kSampler, {39}}}, services);
  // Instrument data on both the channel and its group, so that the port change below has something
  // to clear in each place.
  Chan(*channels, 1)->InstrumentGuid = TestGuid(3);
  Chan(*channels, 1)->InstrumentState = {1};
  def->Groups[0]->PlugInState = {2};

  // Into a new group on the device port's representative.
  def->MoveChannelToGroup(99, def->PortMap[1], Chan(*channels, 2));
  // Group index 99 is out of range, which asks for a new group; -1 further down does the same.
  ASSERT_EQ(def->Groups.Count(), 4);
  EXPECT_EQ(IdsOf(*def->Groups[0]), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(def->Groups[3]->Port, Device("Out"));
  // Groups on a device port have no buffer, while sampler and plug-in groups have one. Moves and
  // port changes both have to keep to this.
  EXPECT_EQ(def->Groups[3]->Buffers.Count(), 0);
  EXPECT_EQ(def->Groups[3]->PortRepIndex, 1);
  // The original Out group and the new one share this representative.
  EXPECT_EQ(def->PortMap[1]->OtherCount, 2);
  // Into an existing group; from the sampler a new group gets the default record.
  def->MoveChannelToGroup(1, nullptr, Chan(*channels, 0));
  // The moved channel goes to the end of the target group; ids are not kept sorted.
  EXPECT_EQ(IdsOf(*def->Groups[1]), (std::vector<int32_t>{16, 0}));
  EXPECT_EQ(Chan(*channels, 0)->Group, def->Groups[1]);
  def->MoveChannelToGroup(-1, def->PortMap[0], Chan(*channels, 16));
  EXPECT_EQ(def->Groups[4]->Port, kSampler);
  EXPECT_EQ(def->Groups[4]->Buffers.Count(), 1);

  // A port change: instrument data goes, buffers follow the kind.
  def->ChangePortDevice(1, MakeMidiDevicePortGuid("Other", 0));
  const Tmxgrp& g = *def->Groups[0];
  EXPECT_EQ(g.Port, Device("Other"));
  EXPECT_EQ(g.Buffers.Count(), 0);
  EXPECT_TRUE(g.PlugInState.empty());
  EXPECT_TRUE(Chan(*channels, 1)->InstrumentGuid.IsNull());
  EXPECT_TRUE(Chan(*channels, 1)->InstrumentState.empty());
  // Looked up through the group's index, because a port change can add or drop representatives and
  // so shift their positions.
  EXPECT_EQ(def->PortMap[g.PortRepIndex]->Port, Device("Other"));
  def->ChangePortDevice(1, MakePlugInPortGuid("Synth"));
  // Going from a device to a plug-in port creates the buffer again that the previous change
  // removed.
  EXPECT_EQ(def->Groups[0]->Buffers.Count(), 1);
  // The player knows no port for channel 39: nothing changes.
  def->ChangePortDevice(39, MakeMidiDevicePortGuid("Other", 0));
  EXPECT_EQ(def->Groups[2]->Port, kSampler);
}

// Both summaries take any channel id and answer for the whole group it belongs to.
TEST(MixerDef, SummariesOfAGroup) {
  auto channels = MakeChannelRange(40);
  TMixerDefServices services;
  services.IsAudioPart = [](int32_t part) { return part == 7; };
  auto def = MakeMixerDef(*channels, {{kSampler, {0, 1, 2, 9, 25, 16, 17}}}, services);
  // Channels 16 and 17 become audio channels through part number 7, which leaves 0, 1 and 2 as
  // melodic and 9 and 25 as drums.
  for (int32_t id : {16, 17}) {
    auto part = std::make_unique<TPartSpecClass>();
    part->PartNumber = 7;
    Chan(*channels, id)->Parts.push_back(std::move(part));
  }
  AddEffect(Chan(*channels, 2)->Effects, TestGuid(1), TGuid{}, {});
  TBigSet ids;
  int32_t rep = -1, blocks = 0, audio = 0;
  // The two flags start out opposite to the expected results, so a call that leaves either unset
  // fails the test.
  bool chanFx = false, bufFx = true;
  ASSERT_TRUE(def->GroupChannelSummary(9, ids, rep, chanFx, bufFx));
  EXPECT_TRUE(ids.Contains(25) && ids.Contains(17) && !ids.Contains(3));
  // Asked through channel 9, the summary still names 0, the group's first channel, as
  // representative.
  EXPECT_EQ(rep, 0);
  EXPECT_TRUE(chanFx);
  EXPECT_FALSE(bufFx);
  ASSERT_TRUE(def->CheckPortForGroup(0, blocks, audio));
  EXPECT_EQ(audio, 2);
  EXPECT_EQ(blocks, 2);  // two drums; three melodic and two audio channels fit one block each
  // Channel 30 exists but is in no group, so there is nothing to summarise and both calls return
  // false.
  EXPECT_FALSE(def->CheckPortForGroup(30, blocks, audio));
  EXPECT_FALSE(def->GroupChannelSummary(30, ids, rep, chanFx, bufFx));
}

// Splits the 16 bytes of a GUID into four little-endian 32-bit words, the form in which a saved
// position record holds it: bytes 4 to 7 become word 1.
std::array<uint32_t, 4> Head(const TGuid& g) {
  std::array<uint32_t, 4> h{};
  for (size_t i = 0; i < 4; ++i) h[i] = LoadU32Le(g.Bytes.data() + 4 * i);
  return h;
}

TEST(MixerDef, DisplayOrderWrittenAndRestored) {
  auto channels = MakeChannelRange(40);
  auto def = MakeMixerDef(*channels, {{kSampler, {0, 1, 2}}, {Device("Out"), {16, 17}}, {kSampler, {32}}});
  def->Groups.Add(std::make_unique<Tmxgrp>());  // no channels: no "mxit"
  TMemoryStream s;
  def->WriteMxli(s);
  TRiffNode list = ParseRiff(s.Bytes());
  EXPECT_EQ(list.Id, "LIST:MXLI");
  ASSERT_EQ(list.Ids(), (std::vector<std::string>{"mxit", "mxit", "mxit"}));
  // A record is the GUID of the group's first buffer followed by its channel ids. A device group
  // has no buffer and is written with a null GUID, as the next line expects.
  EXPECT_EQ(list.Children[0].Data, Cat(GuidBytes(def->Groups[0]->Buffers[0]->Guid), Ints({0, 1, 2})));
  EXPECT_EQ(list.Children[1].Data, Cat(GuidBytes(TGuid{}), Ints({16, 17})));

  // Saved: the last sampler group first with its channel, the device group
  // with its channels swapped, a record matching nothing, damaged ids.
  TMixGrpTrackPositions positions;
  // Record n is meant for position n. Its group is searched from n onwards only, so a group
  // already placed further forward is not found again.
  positions.Items = {{Head(def->Groups[2]->Buffers[0]->Guid), {32, 77}},
                     {Head(TestGuid(5)), {1}},
                     {Head(TGuid{}), {17, 16, 16, 99, 5, 6}},
                     {Head(def->Groups[0]->Buffers[0]->Guid), {2, 1, 0}}};
  // Reordering moves the pointers and keeps the group objects, so these stay valid and can be
  // compared afterwards.
  const Tmxgrp* g0 = def->Groups[0];
  const Tmxgrp* g1 = def->Groups[1];
  const Tmxgrp* g2 = def->Groups[2];
  def->ReorderGroups(positions);
  // Record 0 brings g2 to the front and the others shift back, giving g2, g0, g1. Record 1 matches
  // nothing, and record 2 finds g1 already at position 2.
  EXPECT_EQ(def->Groups[0], g2);
  EXPECT_EQ(def->Groups[1], g0);  // the unmatched record leaves position 1 as it is
  EXPECT_EQ(def->Groups[2], g1);
  // From 17, 16, 16, 99, 5, 6 only 17 and 16 count: the repeated id, the unknown 99, and 5 and 6,
  // which are not in this group, are passed over.
  EXPECT_EQ(IdsOf(*g1), (std::vector<int32_t>{17, 16}));
  EXPECT_EQ(IdsOf(*g0), (std::vector<int32_t>{0, 1, 2}));  // record 3 found no group from position 3 on
  // Far more records than the four groups. No expectation follows; the call just has to cope with
  // positions past the end.
  positions.Items.resize(20);
  def->ReorderGroups(positions);
}

// An address gives the kind, then the indices of group, channel, buffer, effect and part, with -1
// where one does not apply. The channel index is the position within the group, not the id:
// channel 5 is channel 0 of group 1.
TEST(MixerDef, AddressesOfElements) {
  auto channels = MakeChannelRange(40);
  auto def = MakeMixerDef(*channels, {{kSampler, {0, 1}}, {kSampler, {5}}});
  def->MixBuffers.Add(std::make_unique<TMixBuf>());
  Tmxgrp* g1 = def->Groups[1];
  Tpchanctrl* c5 = Chan(*channels, 5);
  TEffect* chanFx = AddEffect(c5->Effects, TestGuid(1), TGuid{}, {});
  TEffect* bufFx = AddEffect(g1->Buffers[0]->Effects, TestGuid(2), TGuid{}, {});
  TEffect* mixFx = AddEffect(def->MixBuffers[0]->Effects, TestGuid(3), TGuid{}, {});
  // The raw pointer is kept for the comparisons below, while the channel takes ownership. The
  // panel and the buffer strips are handled the same way.
  auto* strip = new TFakeChanStrip;
  c5->Strip.reset(strip);
  // Two parts are needed because the label of the first is not addressable and only the second can
  // be found.
  for (int i = 0; i < 2; ++i) {
    auto part = std::make_unique<TPartSpecClass>();
    part->NameLabel = std::make_unique<TFakeLabel>();
    c5->Parts.push_back(std::move(part));
  }
  auto* panel = new TFakePanel;
  g1->Panel.reset(panel);
  TFakeLabel instrumentLabel;
  g1->InstrumentLabel = &instrumentLabel;
  auto* bufStrip = new TFakeBufStrip;
  g1->Buffers[0]->Strip.reset(bufStrip);
  auto* mixStrip = new TFakeBufStrip;
  def->MixBuffers[0]->Strip.reset(mixStrip);

  struct GuidRow {
    TGuid Guid;
    TMixElemAddr Addr;
    const TMixItemBase* Item;
  };
  // Effects on group buffers and on mix buffers share one kind; only the group index, -1 for a mix
  // buffer, tells them apart.
  const GuidRow guids[] = {
      {c5->Guid, {kElemChannel, 1, 0, -1, -1, -1}, c5},
      {chanFx->Guid, {kElemChannelEffects, 1, 0, -1, 0, -1}, chanFx},
      {g1->Buffers[0]->Guid, {kElemGroupBuffer, 1, -1, 0, -1, -1}, g1->Buffers[0]},
      {bufFx->Guid, {kElemBufferEffects, 1, -1, 0, 0, -1}, bufFx},
      {def->MixBuffers[0]->Guid, {kElemMixBuffer, -1, -1, 0, -1, -1}, def->MixBuffers[0]},
      {mixFx->Guid, {kElemBufferEffects, -1, -1, 0, 0, -1}, mixFx},
  };
  for (const auto& row : guids) {
    TMixElemAddr addr;
    TMixItemBase* item = nullptr;
    EXPECT_TRUE(def->AddrOfGuid(row.Guid, addr, item));
    EXPECT_EQ(addr, row.Addr) << int(row.Addr.Kind);
    EXPECT_EQ(item, row.Item);
  }
  TMixElemAddr addr;
  TMixItemBase* item = nullptr;
  EXPECT_FALSE(def->AddrOfGuid(TestGuid(9), addr, item));
  EXPECT_EQ(addr, TMixElemAddr{});

  struct LabelRow {
    const TMixerControl* Control;
    TMixElemAddr Addr;
  };
  // A strip's control yields part 0 where the lookup by GUID gives -1, so the two addresses of one
  // channel are not equal. An Effects control stands for the whole list and leaves the effect
  // index at -1.
  const LabelRow labels[] = {
      {strip, {kElemChannel, 1, 0, -1, -1, 0}},
      {&strip->Effects, {kElemChannelEffects, 1, 0, -1, -1, 0}},
      {panel, {kElemGroupPanel, 1, -1, -1, -1, -1}},
      {&instrumentLabel, {kElemInstrumentLabel, 1, -1, -1, -1, -1}},
      {bufStrip, {kElemGroupBuffer, 1, -1, 0, -1, -1}},
      {&mixStrip->Effects, {kElemBufferEffects, -1, -1, 0, -1, -1}},
      {c5->Parts[1]->NameLabel.get(), {kElemPartLabel, 1, 0, -1, -1, 1}},
  };
  for (const auto& row : labels) {
    EXPECT_TRUE(def->AddrOfLabel(row.Control, addr)) << int(row.Addr.Kind);
    EXPECT_EQ(addr, row.Addr) << int(row.Addr.Kind);
  }
  // The first part label is the strip's own: not addressed.
  EXPECT_FALSE(def->AddrOfLabel(c5->Parts[0]->NameLabel.get(), addr));

  // The kind selects which member of the result is filled, be it Group, Effects, Buffer or Part,
  // so callers have to read the one that fits the kind they passed.
  EXPECT_EQ(def->ItemAtAddr({kElemGroupPanel, 1}).Group, g1);
  EXPECT_EQ(def->ItemAtAddr({kElemChannelEffects, 1, 0}).Effects, &c5->Effects);
  EXPECT_EQ(def->ItemAtAddr({kElemBufferEffects, -1, -1, 0}).Effects, &def->MixBuffers[0]->Effects);
  EXPECT_EQ(def->ItemAtAddr({kElemEffectSlotBuffer2, 1, -1, 0}).Buffer, g1->Buffers[0]);
  EXPECT_EQ(def->ItemAtAddr({kElemPartLabel, 1, 0, -1, -1, 1}).Part, c5->Parts[1].get());
  EXPECT_EQ(def->ChannelAtAddr({kElemPartLabel, 1, 0}), c5);
  // Group index 7 does not exist, but it is ignored for a mix buffer, where only the buffer index
  // counts.
  EXPECT_EQ(def->BufferAtAddr({kElemMixBuffer, 7, -1, 0}), def->MixBuffers[0]);
  // The effect index comes back as given, although the list holds a single effect; the caller has
  // to check it against the list.
  EXPECT_EQ(def->EffectListAtAddr({kElemChannel, 1, 0, -1, 3}), std::make_pair(&c5->Effects, 3));
  EXPECT_EQ(def->EffectListAtAddr({kElemInstrumentLabel, 1}).first, nullptr);
  // Indices that point nowhere name nothing.
  EXPECT_EQ(def->ChannelAtAddr({kElemChannel, 1, 5}), nullptr);
  EXPECT_EQ(def->BufferAtAddr({kElemGroupBuffer, 9, -1, 0}), nullptr);
  EXPECT_EQ(def->ItemAtAddr({kElemPartLabel, 1, 0, -1, -1, 2}).Part, nullptr);
  // Searches the mix buffers only, so the GUID of a group's buffer gives -1 even though AddrOfGuid
  // finds it.
  EXPECT_EQ(def->BufferIndexOfGuid(def->MixBuffers[0]->Guid), 0);
  EXPECT_EQ(def->BufferIndexOfGuid(g1->Buffers[0]->Guid), -1);

}

TEST(MixerDef, PlugInNoticesAndEditors) {
  auto channels = MakeChannelRange(40);
  std::vector<void*> notices, closed;
  int detached = 0;
  TMixerDefServices services;
  services.EditorClosedNotice = [&](void* e) { notices.push_back(e); };
  services.ClosePlugInEditor = [&](void* p) { closed.push_back(p); };
  services.ChannelIsVstInstrument = [](const Tpchanctrl& c) { return c.Index == 1; };
  services.DetachAutomationLabels = [&] { ++detached; };
  auto def = MakeMixerDef(*channels, {{kSampler, {0, 1}}, {Vst("Synth"), {16}}}, services);
  def->MixBuffers.Add(std::make_unique<TMixBuf>());
  // Only the addresses of these variables matter. They stand in as opaque handles and their values
  // are never read.
  int editor, other, plugA, plugB, groupPlug, fxNode;
  TEffect* e1 = AddEffect(Chan(*channels, 0)->Effects, TestGuid(1), TGuid{}, {});
  TEffect* e2 = AddEffect(def->MixBuffers[0]->Effects, TestGuid(2), TGuid{}, {});
  TEffect* e3 = AddEffect(def->Groups[0]->Buffers[0]->Effects, TestGuid(3), TGuid{}, {});
  // Two effects in different places share an editor, to show that all references are cleared but
  // only one notice is sent.
  e1->Editor = e2->Editor = &editor;
  e3->Editor = &other;
  e2->LiveNode = &fxNode;

  def->EditorClosed(&editor);
  EXPECT_EQ(notices, (std::vector<void*>{&editor}));
  EXPECT_EQ(e1->Editor, nullptr);
  EXPECT_EQ(e2->Editor, nullptr);
  EXPECT_EQ(e3->Editor, &other);

  Chan(*channels, 0)->PlugIn = &plugA;
  Chan(*channels, 1)->PlugIn = &plugB;
  def->Groups[1]->PlugIn = &groupPlug;
  def->ClosePlugInEditors(true);
  // With true, channel 1 is skipped as a VST instrument, and so is the group's plug-in. Effects
  // are closed through LiveNode, which only e2 has.
  EXPECT_EQ(closed, (std::vector<void*>{&plugA, &fxNode}));
  closed.clear();
  def->ClosePlugInEditors(false);
  // The order is part of the expectation: channel plug-ins, then effects, then group plug-ins.
  EXPECT_EQ(closed, (std::vector<void*>{&plugA, &plugB, &fxNode, &groupPlug}));
  // Automation labels are detached once per call, however many editors are closed.
  EXPECT_EQ(detached, 2);

  // A group's reference ends the search; channels' are all cleared; one notice.
  Chan(*channels, 16)->PlugIn = &groupPlug;
  notices.clear();
  def->ForgetPlugIn(&groupPlug);
  EXPECT_EQ(def->Groups[1]->PlugIn, nullptr);
  // Channel 16 keeps its pointer because the search stopped at the group that held the same
  // plug-in.
  EXPECT_EQ(Chan(*channels, 16)->PlugIn, &groupPlug);
  Chan(*channels, 0)->PlugIn = &plugB;
  def->ForgetPlugIn(&plugB);
  EXPECT_EQ(Chan(*channels, 0)->PlugIn, nullptr);
  EXPECT_EQ(Chan(*channels, 1)->PlugIn, nullptr);
  // One notice for each of the two calls that found a reference, even though the second cleared
  // two channels. The repeated call below finds none and stays silent.
  EXPECT_EQ(notices.size(), 2u);
  def->ForgetPlugIn(&plugB);
  EXPECT_EQ(notices.size(), 2u);
}

// A send holds a plain pointer to its target buffer, so sends in channels and in group buffers
// both have to go before that buffer does.
TEST(MixerDef, RemovingSendsAndHidingOnRelease) {
  auto channels = MakeChannelRange(8);
  auto def = MakeMixerDef(*channels, {{kSampler, {0}}});
  def->MixBuffers.Add(std::make_unique<TMixBuf>());
  TMixBuf* aux = def->MixBuffers[0];
  AddEffect(Chan(*channels, 0)->Effects, SendEffectGuid(), aux->Guid, {})->SendTarget = aux;
  AddEffect(def->Groups[0]->Buffers[0]->Effects, SendEffectGuid(), aux->Guid, {})->SendTarget = aux;
  def->RemoveSendsTo(aux);
  EXPECT_EQ(Chan(*channels, 0)->Effects.Count(), 0);
  EXPECT_FALSE(def->Groups[0]->Buffers[0]->HasSendTo(aux));

  // Hidden as the definition goes (the controls are freed with it).
  struct TWatch : TFakePanel {
    // Counts through a pointer, because the panel itself is gone by the time the result is
    // checked.
    explicit TWatch(int* n) : Hides(n) {}
    void Hide() override { ++*Hides; }
    int* Hides;
  };
  struct TWatchStrip : TFakeBufStrip {
    explicit TWatchStrip(int* n) : Hides(n) {}
    void Hide() override { ++*Hides; }
    int* Hides;
  };
  int hides = 0;
  def->Groups[0]->Panel = std::make_unique<TWatch>(&hides);
  def->Groups[0]->Buffers[0]->Strip = std::make_unique<TWatchStrip>(&hides);
  aux->Strip = std::make_unique<TWatchStrip>(&hides);
  def.reset();
  // One Hide each for the group's panel, its buffer strip and the mix buffer's strip.
  EXPECT_EQ(hides, 3);
  // The channels outlive the definition, so its release must clear their Group pointers or they
  // would point at freed groups.
  EXPECT_EQ(Chan(*channels, 0)->Group, nullptr);
}

}  // namespace
}  // namespace quor
