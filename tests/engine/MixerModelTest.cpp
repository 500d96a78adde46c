// The mixer definition's objects: port records and GUIDs, the channel list
// indexed by id, groups and their buffers, sends.
#include <gtest/gtest.h>

#include "MixerFixture.h"

namespace quor {
namespace {

using namespace test;

// The bytes come out in the order the GUID stores them, so the tables below need not depend on its
// text form.
std::vector<uint8_t> Bytes(const TGuid& g) { return {g.Bytes.begin(), g.Bytes.end()}; }

// The last byte tells the kind, 1 for a plug-in and 2 for a MIDI device. A plug-in's name starts
// at byte 4 behind four zeros, so 11 bytes fit; a device's name starts at byte 0 and byte 14 holds
// the device number, which leaves 14.
TEST(MixerModel, PortGuidsCarryNameBytesAndKind) {
  struct Row {
    TGuid Guid;
    std::vector<uint8_t> Expected;
  };
  const Row rows[] = {
      // Short names are zero padded; long ones are cut after 11 (plug-in) or 14 (device) bytes.
      {MakePlugInPortGuid("Dexed"), {0, 0, 0, 0, 'D', 'e', 'x', 'e', 'd', 0, 0, 0, 0, 0, 0, 1}},
      {MakePlugInPortGuid("Synth One Extra"), {0, 0, 0, 0, 'S', 'y', 'n', 't', 'h', ' ', 'O', 'n', 'e', ' ', 'E', 1}},
      {MakeMidiDevicePortGuid("MIDI", 3), {'M', 'I', 'D', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2}},
      {MakeMidiDevicePortGuid("USB MIDI Interface 1", 0),
       {'U', 'S', 'B', ' ', 'M', 'I', 'D', 'I', ' ', 'I', 'n', 't', 'e', 'r', 0, 2}},
  };
  for (const auto& r : rows) EXPECT_EQ(Bytes(r.Guid), r.Expected) << GuidToString(r.Guid);
  // Names that agree in their first 11 bytes share a port.
  EXPECT_EQ(MakePlugInPortGuid("Synth One Extra"), MakePlugInPortGuid("Synth One Ex"));
  EXPECT_EQ(GuidToString(DefaultPortGuid()), "{26BB9432-45FE-48D3-A375-2472C5E3E786}");
}

// The record is made from the GUID alone. A device and a default-constructed GUID both get 1 group
// and kind 0, so Kind cannot tell them apart and the GUID tests must. Kind 2 carries audio yet has
// no group buffer; kind 7 has both.
TEST(MixerModel, PortRecordsFromGuids) {
  struct Row {
    TGuid Guid;
    int32_t Groups, Kind;
    bool Default, PlugIn, Device, GroupBuffer, Audio;
  };
  const Row rows[] = {
      {DefaultPortGuid(), 96, 7, true, false, false, true, true},
      {MakePlugInPortGuid("Dexed"), 1, 2, false, true, false, false, true},
      {MakeMidiDevicePortGuid("MIDI", 0), 1, 0, false, false, true, false, false},
      {TGuid{}, 1, 0, false, false, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(GuidToString(r.Guid));
    TPortRec rec = MakePortRec(r.Guid);
    EXPECT_EQ(rec.PortGuid, r.Guid);
    EXPECT_EQ(rec.ChannelGroups, r.Groups);
    EXPECT_EQ(rec.Kind, r.Kind);
    EXPECT_EQ(IsDefaultPortGuid(r.Guid), r.Default);
    EXPECT_EQ(IsPlugInPortGuid(r.Guid), r.PlugIn);
    EXPECT_EQ(IsMidiDevicePortGuid(r.Guid), r.Device);
    EXPECT_EQ(PortKindHasGroupBuffer(rec.Kind), r.GroupBuffer);
    EXPECT_EQ(PortKindCarriesAudio(rec.Kind), r.Audio);
  }
}

// The size is 16 GUID bytes plus two 32-bit integers, low byte first: 0x01020304 is stored as 4,
// 3, 2, 1 and -2 as FE FF FF FF.
TEST(MixerModel, PortRecordIsTwentyFourBytesFieldByField) {
  TPortRec rec{MakePlugInPortGuid("Ab"), 0x01020304, -2};
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  WritePortRec(w, rec);
  ASSERT_EQ(bytes.size(), kPortRecSize);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()),
            (std::vector<uint8_t>{4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}));
  TByteReader r(bytes);
  EXPECT_EQ(ReadPortRec(r), rec);
}

TEST(MixerModel, ChannelListIndexedById) {
  TAppChanCtrlListPChanAccess list;
  for (int32_t id = 0; id < 10; ++id) list.Put(id, std::make_unique<Tpchanctrl>(id));
  auto* c40 = new Tpchanctrl(40);
  list.Put(40, std::unique_ptr<Tpchanctrl>(c40));
  // Count is the highest id plus one, not the number of channels: 11 channels are in the list, and
  // the gap from 10 to 39 counts too.
  EXPECT_EQ(list.Count(), 41);
  Tpchanctrl* got = nullptr;
  for (int32_t id = 10; id < 40; ++id) EXPECT_FALSE(list.TryGet(id, got)) << id;
  EXPECT_TRUE(list.TryGet(40, got));
  EXPECT_EQ(got, c40);
  EXPECT_TRUE(list.TryGet(3, got));
  EXPECT_EQ(got->Index, 3);
  EXPECT_FALSE(list.TryGet(41, got));
  EXPECT_FALSE(list.TryGet(-1, got));
  // A channel put into a gap fills it; TakeAll leaves the list empty.
  list.Put(20, std::make_unique<Tpchanctrl>(20));
  EXPECT_TRUE(list.TryGet(20, got));
  // The gaps are left out here: ten channels from the loop, then 40 and 20, make 12 although Count
  // was 41.
  EXPECT_EQ(list.TakeAll().size(), 12u);
  EXPECT_EQ(list.Count(), 0);
}

// The default port's kind has a group buffer, so a plain group starts with one; a device's kind
// has none, and CreateEmpty gives none either.
TEST(MixerModel, GroupsMakeTheirOwnBufferByPortKind) {
  Tmxgrp sampler;
  EXPECT_EQ(sampler.Port, InitDefaultPortRec());
  EXPECT_EQ(sampler.Buffers.Count(), 1);
  TPortRec device = MakePortRec(MakeMidiDevicePortGuid("MIDI", 0));
  EXPECT_EQ(Tmxgrp(&device).Buffers.Count(), 0);
  EXPECT_NE(Tmxgrp().GroupGuid, sampler.GroupGuid);
  EXPECT_EQ(Tmxgrp::CreateEmpty()->Buffers.Count(), 0);

  // SetBufferCount returns the count it replaces, so this call gives 1 and the next gives 3.
  EXPECT_EQ(sampler.SetBufferCount(3), 1);
  EXPECT_EQ(sampler.Buffers.Count(), 3);
  EXPECT_EQ(sampler.SetBufferCount(0), 3);
  EXPECT_EQ(sampler.Buffers.Count(), 0);
}

TEST(MixerModel, FreeingAGroupDetachesItsChannels) {
  TFakePanel panel;
  Tpchanctrl channel(5);
  auto* strip = new TFakeChanStrip;
  channel.Strip.reset(strip);
  auto part = std::make_unique<TPartSpecClass>();
  auto* label = new TFakeLabel;
  part->NameLabel.reset(label);
  channel.Parts.push_back(std::move(part));
  {
    Tmxgrp group;
    // The channel lives on the stack and outlasts the group, so the group must let go of it and
    // not delete it.
    group.Channels.Add(&channel);
    channel.AttachToPanel(&panel, &group);
    EXPECT_EQ(strip->Panel, &panel);
    EXPECT_EQ(label->Panel, &panel);
    EXPECT_EQ(channel.Group, &group);
  }
  EXPECT_EQ(channel.Group, nullptr);
  EXPECT_EQ(strip->Panel, nullptr);
  EXPECT_EQ(label->Panel, nullptr);
  // Detaching leaves the strip with the channel: a value set on it afterwards is still what
  // FaderVolume returns.
  strip->Fader = 87;
  EXPECT_EQ(channel.FaderVolume(), 87);
}

TEST(MixerModel, SendsToABuffer) {
  TMixBuf a, b, c;
  AddEffect(a.Effects, SendEffectGuid(), b.Guid, {})->SendTarget = &b;
  AddEffect(a.Effects, TestGuid(1), TGuid{}, {});
  AddEffect(a.Effects, SendEffectGuid(), c.Guid, {})->SendTarget = &c;
  // A second send to b, with two other effects between: removal must take both and keep the rest
  // in order, so 4 effects become 2 and the plain one moves to index 0.
  AddEffect(a.Effects, SendEffectGuid(), b.Guid, {})->SendTarget = &b;
  EXPECT_TRUE(a.HasSendTo(&b));
  EXPECT_FALSE(b.HasSendTo(&a));
  a.RemoveSendsTo(&b);
  EXPECT_FALSE(a.HasSendTo(&b));
  ASSERT_EQ(a.Effects.Count(), 2);
  EXPECT_EQ(a.Effects[0]->Header.ClassGuid, TestGuid(1));
  EXPECT_TRUE(a.HasSendTo(&c));
}

}  // namespace
}  // namespace quor
