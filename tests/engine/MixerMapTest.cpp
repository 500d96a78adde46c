// The mixer map: what the writer puts where (and leaves out), the strip
// settings beside it, the reader's tolerance of order, the round trip and
// damaged maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MixerFixture.h"
#include "platform/DebugTrace.h"

namespace quor {
namespace {

using namespace test;

std::vector<uint8_t> FloatBytes(float f) {
  uint32_t u;
  // The bit pattern is copied rather than converted: 0.5f becomes 0x3F000000, not 0.
  std::memcpy(&u, &f, 4);
  return Ints({static_cast<int32_t>(u)});
}

// Builds the expected modifiers chunk: a four-byte tag, then an index and a float for each pair.
// Two pairs give 4 + 2 * 8 = 20 bytes.
std::vector<uint8_t> Pmdf(std::initializer_list<std::pair<int32_t, float>> pairs) {
  std::vector<uint8_t> out = {'Q', 'u', 'o', 'r'};
  for (auto [i, v] : pairs) out = Cat(Cat(out, Ints({i})), FloatBytes(v));
  return out;
}

using Ids = std::vector<std::string>;

// Compares the full id list of each node, so a chunk that is extra, absent or out of order fails,
// not just one with wrong contents.
TEST(MixerMapWriter, WritesEachItemByItsPresenceRules) {
  TRichDef rich;
  std::unique_ptr<TMixerTmpSettings> settings;
  TRiffNode form = ParseRiff(WriteMap(rich.Def, &rich.Live, &settings));
  ASSERT_EQ(form.Id, "RIFF:MMAP");
  // The group without channels is left out.
  EXPECT_EQ(form.Ids(), (Ids{"vers", "LIST:mgrp", "LIST:mgrp", "LIST:mgrp", "LIST:mxbf", "LIST:mxbf"}));
  EXPECT_EQ(form.Find("vers")->Data, Ints({0x10000, 0}));
  // These are pointers into form, which has to live as long as they are used.
  auto groups = form.All("LIST:mgrp");

  const TRiffNode& sampler = *groups[0];
  EXPECT_EQ(sampler.Ids(), (Ids{"port", "mgrg", "insy", "insy", "LIST:pcha", "LIST:pcha", "LIST:pcha", "LIST:grbf"}));
  // The byte after the 0xF7 is kept.
  EXPECT_EQ(sampler.All("insy")[1]->Data, (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0xF7, 0x00}));
  auto chans = sampler.All("LIST:pcha");
  // Channel 0: modifiers all 0.0 give no "pmdf"; its effects follow.
  EXPECT_EQ(chans[0]->Ids(), (Ids{"pfch", "chng", "LIST:msfx", "LIST:msfx"}));
  EXPECT_EQ(chans[0]->Find("pfch")->Data, Ints({0}));
  EXPECT_EQ(chans[0]->Find("chng")->Data, GuidBytes(Chan(*rich.Channels, 0)->Guid));
  // Channel 1 hosts a plug-in: its GUID and preset.
  EXPECT_EQ(chans[1]->Ids(), (Ids{"pfch", "chng", "LIST:infx"}));
  EXPECT_EQ(chans[1]->Find("LIST:infx")->Ids(), (Ids{"guid", "data"}));
  EXPECT_EQ(chans[1]->Find("LIST:infx")->Find("data")->Data, (std::vector<uint8_t>{'C', 'c', 'n', 'K', 1, 2, 3}));
  // Channel 9: modifiers 1 and 4 make a 20-byte "pmdf".
  ASSERT_EQ(chans[2]->Ids(), (Ids{"pfch", "chng", "pmdf"}));
  EXPECT_EQ(chans[2]->Find("pmdf")->Data, Pmdf({{1, 0.25f}, {4, 0.75f}}));
  EXPECT_EQ(chans[2]->Find("pmdf")->Data.size(), 20u);

  // Effects: a VST effect from its node, a send with its level; "cpch"
  // only for an index of 0 or more.
  const TRiffNode& fx = *chans[0]->All("LIST:msfx")[0];
  // Effects are written in the order they were added, so the send is the second one.
  const TRiffNode& send = *chans[0]->All("LIST:msfx")[1];
  const TEffectList& effects = Chan(*rich.Channels, 0)->Effects;
  EXPECT_EQ(fx.Ids(), (Ids{"fxhr", "inst", "cpch", "data"}));
  EXPECT_EQ(fx.Find("fxhr")->Data, Cat(GuidBytes(TestGuid(0x60)), GuidBytes(TGuid{})));
  EXPECT_EQ(fx.Find("inst")->Data, GuidBytes(effects[0]->Guid));
  EXPECT_EQ(fx.Find("data")->Data, (std::vector<uint8_t>{'F', 'x', 0}));
  EXPECT_EQ(send.Ids(), (Ids{"fxhr", "inst", "data"}));
  // The second half of a send's header is the GUID of its target buffer.
  EXPECT_EQ(send.Find("fxhr")->Data, Cat(GuidBytes(SendEffectGuid()), GuidBytes(rich.Def.MixBuffers[0]->Guid)));
  // The live level 0.7071 is stored times 10000.
  EXPECT_EQ(send.Find("data")->Data, Ints({7071}));

  const TRiffNode& buffer = *sampler.Find("LIST:grbf");
  EXPECT_EQ(buffer.Ids(), (Ids{"guid", "cpch", "srbs", "dsbs", "LIST:msfx"}));
  EXPECT_EQ(buffer.Find("srbs")->Data, Ints({2}));
  EXPECT_EQ(buffer.Find("dsbs")->Data, Ints({3}));

  // A VST instrument port: its bank, channels with "pfch" and "chng" only, its buffer.
  const TRiffNode& vst = *groups[1];
  EXPECT_EQ(vst.Ids(), (Ids{"port", "data", "mgrg", "LIST:pcha", "LIST:pcha", "LIST:grbf"}));
  EXPECT_EQ(vst.Find("data")->Data, (std::vector<uint8_t>{'C', 'c', 'n', 'K', 9}));
  // These channels have live nodes too, but on this port the state belongs to the group's bank.
  for (auto* c : vst.All("LIST:pcha")) EXPECT_EQ(c->Ids(), (Ids{"pfch", "chng"}));
  // A MIDI device port: no buffers.
  EXPECT_EQ(groups[2]->Ids(), (Ids{"port", "mgrg", "LIST:pcha", "LIST:pcha"}));

  // Global buffers: no source bus.
  EXPECT_EQ(form.All("LIST:mxbf")[0]->Ids(), (Ids{"guid", "cpch", "dsbs", "LIST:msfx"}));

  // The strip settings count what was written: 7 channels, the sampler's
  // and the VST port's buffers, both global buffers.
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->Channels.size(), 7u);
  EXPECT_EQ(settings->GroupBuffers.size(), 2u);
  EXPECT_EQ(settings->MixBuffers.size(), 2u);
  EXPECT_EQ(settings->GroupBuffers[1].Words[0], 1);  // the VST group's index
  // Channels are recorded in group order, 0, 1, 9, 16, 17, 32, 33, so the last record is for id
  // 33. The MIDI port's channels count although its buffer does not.
  EXPECT_EQ(settings->Channels[6].Words[0], 33);
}

// State can be absent for two reasons: there is nobody to ask, or the channel is marked as having
// a new device. In both cases what identifies the plug-in stays in the map.
TEST(MixerMapWriter, WithoutLiveNodesOrWithANewDeviceNoStateIsKept) {
  TRichDef rich;
  TRiffNode plain = ParseRiff(WriteMap(rich.Def, nullptr));
  auto chans = plain.All("LIST:mgrp")[0]->All("LIST:pcha");
  EXPECT_EQ(chans[0]->All("LIST:msfx")[0]->Ids(), (Ids{"fxhr", "inst", "cpch"}));
  // A send has "data" even without a live state, but then with 5000 instead of the live 7071.
  EXPECT_EQ(chans[0]->All("LIST:msfx")[1]->Find("data")->Data, Ints({5000}));
  EXPECT_EQ(chans[1]->Find("LIST:infx")->Ids(), (Ids{"guid"}));
  EXPECT_EQ(chans[2]->Ids(), (Ids{"pfch", "chng"}));
  // Without live states the VST group has no bank to write.
  EXPECT_EQ(plain.All("LIST:mgrp")[1]->Find("data"), nullptr);

  // The live tables still have rows for both channels, so only the flag can be what keeps the
  // preset and the modifiers out.
  Chan(*rich.Channels, 1)->NewDevice = true;
  Chan(*rich.Channels, 9)->NewDevice = true;
  TRiffNode live = ParseRiff(WriteMap(rich.Def, &rich.Live));
  chans = live.All("LIST:mgrp")[0]->All("LIST:pcha");
  EXPECT_EQ(chans[1]->Find("LIST:infx")->Ids(), (Ids{"guid"}));
  EXPECT_EQ(chans[2]->Ids(), (Ids{"pfch", "chng"}));
}

// Covers a channel and a buffer with a strip next to ones without, and the one part of the old
// settings that carries over into the new ones.
TEST(MixerMapWriter, StripSettingsAgainstGoldenBytes) {
  auto channels = MakeChannels({3, 4});
  TPlainDef def;
  Tmxgrp* g = AddGroup(def, InitDefaultPortRec(), *channels, {3, 4});
  auto* strip = new TFakeChanStrip;
  strip->MonitorOn = true;
  strip->In1 = 2;
  strip->Muted = strip->Soloed = true;
  // The channel takes ownership of the strip here, and the plain pointer was only needed to fill
  // in its fields.
  Chan(*channels, 3)->Strip.reset(strip);
  auto* bufStrip = new TFakeBufStrip;
  bufStrip->Fader = 0.5f;
  bufStrip->Input = 2.0f;
  bufStrip->Muted = true;
  g->Buffers[0]->Strip.reset(bufStrip);
  def.MixBuffers.Add(std::make_unique<TMixBuf>());

  // The first channel record holds input map page 7 from before.
  auto settings = std::make_unique<TMixerTmpSettings>();
  // The 99s must all be replaced. Of the last word only the upper half survives: 0x0007FFFF
  // becomes 0x00070003, page 7 with the new mute and solo bits.
  settings->Channels = {{{99, 99, 99, 99, 0x0007FFFF}}};
  WriteMap(def, nullptr, &settings);
  TMemoryStream s;
  TMixerTmpSettings::WriteChunk(*settings, s);
  // The size is 104: six leading integers make 24 bytes, and four records of 20 make 80.
  std::vector<uint8_t> expected = {'t', 'm', 'p', 'm', 104, 0, 0, 0};
  // Two channels, one group buffer and one global buffer, then the record size of each kind, five
  // integers or 20 bytes.
  expected = Cat(expected, Ints({2, 1, 1, 20, 20, 20}));
  // Monitor on is stored as -1, then come input 2 and the unset second input. Mute and solo
  // together give the 3 in the last word.
  expected = Cat(expected, Ints({3, -1, 2, -1, 0x00070003}));
  // Channel 4 has no strip: monitor is off, both inputs are -1 and no flags are set.
  expected = Cat(expected, Ints({4, 0, -1, -1, 0}));
  // The gains are float bit patterns, 0x3F000000 for the fader's 0.5 and 0x40000000 for the
  // input's 2.0. The final 1 is mute without solo.
  expected = Cat(expected, Ints({0, 0, 0x3F000000, 0x40000000, 1}));
  // A global buffer has -1 where a group buffer has its group's index; without a strip both gains
  // are 1.0.
  expected = Cat(expected, Ints({-1, 0, 0x3F800000, 0x3F800000, 0}));
  EXPECT_EQ(s.Bytes(), expected);
}

// One VST-port group whose chunks come in the given order.
std::vector<uint8_t> OrderedMap(bool dataFirst, bool guidFirst, const TGuid& group, const TGuid& chan) {
  TRiffBuilder b;
  b.Open("RIFF", "MMAP").Open("LIST", "mgrp");
  std::vector<uint8_t> port;
  TByteWriter w(port);
  WritePortRec(w, MakePortRec(MakePlugInPortGuid("Synth")));
  if (dataFirst) b.Chunk("data", {1, 2, 3});
  b.Chunk("mgrg", GuidBytes(group));
  if (!dataFirst) b.Chunk("data", {1, 2, 3});
  b.Open("LIST", "pcha");
  if (guidFirst) b.Chunk("chng", GuidBytes(chan));
  b.Chunk("pfch", Ints({2}));
  if (!guidFirst) b.Chunk("chng", GuidBytes(chan));
  // Ends the channel list, so that the port lands in the group and not in the channel.
  b.Close();
  // The port comes last in each variant, so the reader meets the state and the channel before it
  // knows what kind of port the group has.
  b.Chunk("port", port);
  return b.Take();
}

TEST(MixerMapReader, ChunksOfAListReadInAnyOrder) {
  // Two flags give four orders, and all of them must lead to the same group.
  for (bool dataFirst : {false, true})
    for (bool guidFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(dataFirst) + std::to_string(guidFirst));
      auto bytes = OrderedMap(dataFirst, guidFirst, TestGuid(1), TestGuid(2));
      auto channels = MakeChannelRange(4);
      TPlainDef def;
      ASSERT_TRUE(LoadMixerMap({}, bytes.data(), bytes.size(), {}, *channels, def));
      ASSERT_EQ(def.Groups.Count(), 1);
      const Tmxgrp& g = *def.Groups[0];
      EXPECT_EQ(g.GroupGuid, TestGuid(1));
      EXPECT_EQ(g.PlugInState, (std::vector<uint8_t>{1, 2, 3}));
      EXPECT_EQ(g.Port, MakePortRec(MakePlugInPortGuid("Synth")));
      ASSERT_EQ(g.Channels.Count(), 1);
      // Compares addresses: the group must hold the list's own channel 2, not a copy.
      EXPECT_EQ(g.Channels[0], Chan(*channels, 2));
      EXPECT_EQ(g.Channels[0]->Guid, TestGuid(2));
      EXPECT_EQ(g.Channels[0]->Group, &g);
    }
}

// Bytes are compared rather than fields, so anything the reader drops or the writer reorders shows
// up, even where no single check looks for it.
TEST(MixerMapReader, RoundTripKeepsEveryItemByteForByte) {
  TRichDef rich;
  std::unique_ptr<TMixerTmpSettings> first;
  const auto bytes = WriteMap(rich.Def, &rich.Live, &first);
  KeepArtifactBytes(bytes, "mixer.aud");

  auto channels = MakeChannelRange(40);
  TPlainDef def;
  // The last argument turns a class GUID into a display name; here only the effect 0x60 gets one.
  ASSERT_TRUE(LoadMixerMap({}, bytes.data(), bytes.size(), {}, *channels, def,
                           [](const TGuid& g) { return g == TestGuid(0x60) ? std::string("Reverb") : std::string(); }));
  ExpectWholeItems(def, *channels);
  // Four groups were defined, but the one without channels was never written.
  ASSERT_EQ(def.Groups.Count(), 3);
  ASSERT_EQ(def.MixBuffers.Count(), 2);
  const Tmxgrp& sampler = *def.Groups[0];
  EXPECT_EQ(sampler.InitSysex.Count(), 2);
  EXPECT_EQ(sampler.Buffers.Count(), 1);
  EXPECT_EQ(sampler.Buffers[0]->SourceBus, 2);
  Tpchanctrl* c0 = Chan(*channels, 0);
  ASSERT_EQ(c0->Effects.Count(), 2);
  EXPECT_EQ(c0->Effects[0]->DisplayName, "Reverb");
  EXPECT_EQ(c0->Effects[0]->State, (std::vector<uint8_t>{'F', 'x', 0}));
  EXPECT_EQ(c0->Effects[1]->Index, -1);
  EXPECT_EQ(Chan(*channels, 1)->InstrumentGuid, TestGuid(0x70));
  // The reader keeps the "pmdf" bytes as they were, tag included.
  EXPECT_EQ(Chan(*channels, 9)->InstrumentState, Pmdf({{1, 0.25f}, {4, 0.75f}}));
  EXPECT_EQ(def.Groups[1]->PlugInState, (std::vector<uint8_t>{'C', 'c', 'n', 'K', 9}));

  // The same graph behind the definition read writes the same bytes.
  for (Tmxgrp* g : def.Groups)
    for (Tpchanctrl* c : g->Channels) {
      // The writer asks the live states only for items with a node, so each channel and effect
      // that was read needs one before the bytes can match.
      c->LiveNode = LiveMark();
      for (TEffect* e : c->Effects) e->LiveNode = LiveMark();
    }
  for (TMixBuf* b : def.MixBuffers)
    for (TEffect* e : b->Effects) e->LiveNode = LiveMark();
  // The sampler's is the only group buffer with effects, so the other groups need no marks here.
  for (TEffect* e : sampler.Buffers[0]->Effects) e->LiveNode = LiveMark();
  std::unique_ptr<TMixerTmpSettings> second;
  EXPECT_EQ(WriteMap(def, &rich.Live, &second), bytes);
  EXPECT_EQ(*second, *first);

  // Without live nodes too: what is written reads back and writes alike.
  const auto plain = WriteMap(rich.Def, nullptr);
  // A second list is needed because the channels of the first already belong to def's groups.
  auto channels2 = MakeChannelRange(40);
  TPlainDef def2;
  ASSERT_TRUE(LoadMixerMap({}, plain.data(), plain.size(), {}, *channels2, def2));
  EXPECT_EQ(WriteMap(def2, nullptr), plain);
}

TEST(MixerMapReader, ChannelsMissingFromTheListDropTheirChunks) {
  TRichDef rich;
  const auto bytes = WriteMap(rich.Def, &rich.Live);
  // Ids 17, 32 and 33 are absent, and 2 is there although the map does not name it.
  auto channels = MakeChannels({0, 1, 2, 9, 16});
  TPlainDef def;
  ASSERT_TRUE(LoadMixerMap({}, bytes.data(), bytes.size(), {}, *channels, def));
  ExpectWholeItems(def, *channels);
  ASSERT_EQ(def.Groups.Count(), 3);
  EXPECT_EQ(def.Groups[0]->Channels.Count(), 3);
  EXPECT_EQ(def.Groups[1]->Channels.Count(), 1);
  // A group stays even when none of its channels can be found, so the order of the groups still
  // matches the map.
  EXPECT_EQ(def.Groups[2]->Channels.Count(), 0);
}

TEST(MixerMapReader, AChannelListedTwiceStaysInItsFirstGroup) {
  // Writes a whole group around channel 5 with one effect, and closes its three lists so that the
  // next group lands beside it. Only the channel GUID differs between calls.
  auto group = [](TRiffBuilder& b, const TGuid& chng) {
    b.Open("LIST", "mgrp").Open("LIST", "pcha").Chunk("pfch", Ints({5})).Chunk("chng", GuidBytes(chng));
    b.Open("LIST", "msfx").Chunk("fxhr", Cat(GuidBytes(TestGuid(9)), GuidBytes(TGuid{}))).Close();
    b.Close().Close();
  };
  TRiffBuilder b;
  b.Open("RIFF", "MMAP");
  group(b, TestGuid(1));
  group(b, TestGuid(2));
  const auto bytes = b.Take();
  auto channels = MakeChannelRange(8);
  TPlainDef def;
  // Must exist before the load, or the message would not be caught.
  TTraceCapture trace;
  ASSERT_TRUE(LoadMixerMap({}, bytes.data(), bytes.size(), {}, *channels, def));
  ExpectWholeItems(def, *channels);
  ASSERT_EQ(def.Groups.Count(), 2);
  EXPECT_EQ(def.Groups[0]->Channels.Count(), 1);
  EXPECT_EQ(def.Groups[1]->Channels.Count(), 0);
  EXPECT_EQ(Chan(*channels, 5)->Guid, TestGuid(1));
  // One effect and the first GUID show that the second entry is dropped as a whole, not merged
  // into the channel.
  EXPECT_EQ(Chan(*channels, 5)->Effects.Count(), 1);
  EXPECT_TRUE(trace.Contains("listed again"));
}

TEST(MixerMapReader, WrongSizedChunksArePassedOver) {
  // The sizes miss on both sides: "mgrg" has 15 bytes instead of 16, "chng" has 17, and "cpch" has
  // 5 instead of 4.
  struct Row {
    const char* Id;
    size_t Size;
  };
  // Each chunk in turn one byte short; the rest of the map reads.
  const Row rows[] = {{"port", 23}, {"mgrg", 15}, {"pfch", 3}, {"chng", 17}, {"fxhr", 31}, {"inst", 15},
                      {"cpch", 5},  {"srbs", 3},  {"dsbs", 2}, {"guid", 15}, {"vers", 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Id);
    TRiffBuilder b;
    // The strcmp result is nonzero for any other row, so the version has 8 bytes except in its own
    // row, where it has 4.
    b.Open("RIFF", "MMAP").Chunk("vers", std::vector<uint8_t>(std::strcmp(row.Id, "vers") ? 8 : row.Size));
    auto sized = [&](const char* id, std::vector<uint8_t> data) {
      // Cuts the one chunk the row names or pads it with zeros; the others keep their right size.
      if (std::strcmp(id, row.Id) == 0) data.resize(row.Size);
      b.Chunk(id, data);
    };
    b.Open("LIST", "mgrp");
    std::vector<uint8_t> port;
    TByteWriter w(port);
    WritePortRec(w, InitDefaultPortRec());
    sized("port", port);
    sized("mgrg", GuidBytes(TestGuid(1)));
    b.Open("LIST", "pcha");
    sized("pfch", Ints({3}));
    sized("chng", GuidBytes(TestGuid(2)));
    b.Open("LIST", "msfx");
    sized("fxhr", std::vector<uint8_t>(32, 7));
    sized("inst", GuidBytes(TestGuid(3)));
    sized("cpch", Ints({4}));
    b.Close().Close();
    b.Open("LIST", "grbf");
    sized("guid", GuidBytes(TestGuid(4)));
    sized("srbs", Ints({1}));
    sized("dsbs", Ints({2}));
    b.Close().Close();
    const auto bytes = b.Take();

    auto channels = MakeChannelRange(8);
    TPlainDef def;
    TTraceCapture trace;
    ASSERT_TRUE(LoadMixerMap({}, bytes.data(), bytes.size(), {}, *channels, def));
    // The trace names the chunk and its size, which shows that the chunk was passed over for its
    // size and for no other reason.
    EXPECT_TRUE(trace.Contains(std::string("\"") + row.Id + "\" of " + std::to_string(row.Size) + " bytes"));
    const Tmxgrp& g = *def.Groups[0];
    // Without its id a channel cannot be looked up, so it goes together with its effects.
    const bool noChannel = std::strcmp(row.Id, "pfch") == 0;
    EXPECT_EQ(g.Channels.Count(), noChannel ? 0 : 1);
    EXPECT_EQ(g.GroupGuid == TestGuid(1), std::strcmp(row.Id, "mgrg") != 0);
    ASSERT_EQ(g.Buffers.Count(), 1);
    // In its own row the chunk is passed over and the bus keeps its default of 0.
    EXPECT_EQ(g.Buffers[0]->SourceBus, std::strcmp(row.Id, "srbs") ? 1 : 0);
    if (!noChannel) {
      const TEffect& e = *g.Channels[0]->Effects[0];
      EXPECT_EQ(e.Index, std::strcmp(row.Id, "cpch") ? 4 : -1);
      // The header bytes are all 7 otherwise, so the class GUID is null only if "fxhr" was passed
      // over.
      EXPECT_EQ(e.Header.ClassGuid.IsNull(), std::strcmp(row.Id, "fxhr") == 0);
    }
  }
}

TEST(MixerMapReader, WhatIsNoMapLoadsNothing) {
  TRichDef rich;
  const auto good = WriteMap(rich.Def, nullptr);
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> other = good;
  // The form type stands after the four-byte id and the four-byte size, at offset 8.
  std::memcpy(other.data() + 8, "WAVE", 4);
  std::vector<uint8_t> noGroup = TRiffBuilder().Open("RIFF", "MMAP").Chunk("vers", Ints({0x10000, 0})).Take();
  // Three ways to be no map: cut off in the middle, another form type, and a well-formed map
  // without a group.
  for (const auto* bytes : {&cut, &other, &noGroup}) {
    auto channels = MakeChannelRange(40);
    TPlainDef def;
    EXPECT_FALSE(LoadMixerMap({}, bytes->data(), bytes->size(), {}, *channels, def));
    // Nothing of a damaged map is left behind.
    EXPECT_EQ(def.Groups.Count(), 0);
    EXPECT_EQ(def.MixBuffers.Count(), 0);
    // The channels belong to the caller's list and outlive the failed load, so effects left on
    // them would go unnoticed in def.
    for (Tpchanctrl* c : *channels) EXPECT_EQ(c->Effects.Count(), 0);
  }
  auto channels = MakeChannelRange(4);
  TPlainDef def;
  EXPECT_FALSE(LoadMixerMap(MakeTempDir("mixermap") / "missing.aud", nullptr, 0, {}, *channels, def));
}

// The file must give what the same bytes give in memory, so writing it again has to reproduce
// them.
TEST(MixerMapReader, ReadsFromAFile) {
  TRichDef rich;
  const auto bytes = WriteMap(rich.Def, nullptr);
  const auto file = MakeTempDir("mixermap") / "setup.aud";
  WriteBytes(file, bytes);
  auto channels = MakeChannelRange(40);
  TPlainDef def;
  ASSERT_TRUE(LoadMixerMap(file, nullptr, 0, {}, *channels, def));
  EXPECT_EQ(WriteMap(def, nullptr), bytes);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

using namespace test;

TEST(DefaultMixerSetups, OneSamplerGroupTakesTheSongsChannels) {
  // Follows Linux's link to the running program and goes up two levels, so a test in build/bin
  // looks for build/share. The setups must have been put there beforehand.
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" /
                      "quorvelle" / "common" / "Quorvelle" / "Quorvelle6";
  for (const char* name : {"audiopath1.aud", "midifile.aud"}) {
    SCOPED_TRACE(name);
    // Contains ids on both sides of 255, with large gaps between them.
    auto channels = MakeChannels({0, 1, 9, 200, 300});
    TMixerDef def(*channels, nullptr, 0, folder / name, {});
    ASSERT_EQ(def.Groups.Count(), 1);
    const Tmxgrp& g = *def.Groups[0];
    EXPECT_EQ(g.Port, InitDefaultPortRec());
    // Ids the song lacks are dropped, and one it has beyond 255 is in no group.
    ASSERT_EQ(g.Channels.Count(), 4);
    // Channels follow the order of the map, so after 0, 1 and 9 the fourth is 200.
    EXPECT_EQ(g.Channels[3]->Index, 200);
    EXPECT_EQ(Chan(*channels, 300)->Group, nullptr);
    ASSERT_EQ(g.Buffers.Count(), 1);
    EXPECT_EQ(g.Buffers[0]->SourceBus, 0);
    EXPECT_EQ(g.Buffers[0]->DestBus, 0);
    EXPECT_EQ(def.MixBuffers.Count(), 0);
  }
}

}  // namespace
}  // namespace quor
