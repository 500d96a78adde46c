// The older audio-path form: its port configurations become mix groups.
#include <gtest/gtest.h>

#include "MixerFixture.h"
#include "platform/DebugTrace.h"

namespace quor {
namespace {

using namespace test;

// Writes small RIFF "DMAP" images in memory from port descriptions and checks which mix groups
// come out of them. MakeDmap turns each TPortConfig into one "pcfl" list whose "pchh" and "pdmg"
// ranges name pchannels. LoadMixerMap then takes those bytes, the MIDI outputs and a channel list,
// and fills a TPlainDef with groups tied to channels. Two tests call ReadDMapMemory and
// ReadDMapFile directly, where the result is still a list of raw groups.
struct TPortConfig {
  TGuid Port;
  // (base, count, buffer GUIDs) per "pchh"; (base, count) per "pdmg".
  std::vector<std::tuple<int32_t, int32_t, int32_t>> PChh;
  std::vector<std::pair<int32_t, int32_t>> Pdmg;
  // A negative value leaves the real count in place. Only the header field is forged; the GUIDs
  // after it stay as many as PChh says.
  int32_t ForgedBufferCount = -1;  // written in place of the real count of the first "pchh"
};

// Lists nest by pairs of Open and Close, so each list is closed before its sibling opens. The
// outer RIFF form has no Close here; Take is called with it still open.
std::vector<uint8_t> MakeDmap(const std::vector<TPortConfig>& configs) {
  TRiffBuilder b;
  b.Open("RIFF", "DMAP").Open("LIST", "pcsl");
  for (const auto& c : configs) {
    b.Open("LIST", "pcfl");
    b.Chunk("pcfh", Cat(GuidBytes(c.Port), Ints({0, 16, 0})));
    b.Chunk("pprh", Ints({36, 0, 32, 1, 2, 44100, 0, 0, 0}));
    b.Open("LIST", "pchl");
    bool first = true;
    for (auto [base, count, buffers] : c.PChh) {
      std::vector<uint8_t> data =
          Ints({base, count, first && c.ForgedBufferCount >= 0 ? c.ForgedBufferCount : buffers, 0});
      // GUIDs count up from 0x80, so three buffers give 0x80, 0x81 and 0x82, and a test can
      // recognise one that came from the file.
      for (int32_t i = 0; i < buffers; ++i) data = Cat(data, GuidBytes(TestGuid(static_cast<uint8_t>(0x80 + i))));
      b.Chunk("pchh", data);
      first = false;
    }
    b.Close();
    b.Open("LIST", "pdld");
    for (auto [base, count] : c.Pdmg) b.Chunk("pdmg", Ints({base, count}));
    b.Close();
    b.Close();
  }
  b.Close();
  // Buffer descriptions: walked and not used.
  b.Open("LIST", "dbfl").Open("LIST", "dbfc").Chunk("ddah", std::vector<uint8_t>(40, 1)).Close().Close();
  return b.Take();
}

// Keeps the group's own order, so comparing the result checks the order of channels as well as
// their membership.
std::vector<int32_t> IdsOf(const Tmxgrp& g) {
  std::vector<int32_t> ids;
  for (const Tpchanctrl* c : g.Channels) ids.push_back(c->Index);
  return ids;
}

TGuid DevicePort(uint8_t n) { return MakeMidiDevicePortGuid("Device", n); }

TEST(AudioPathImport, GroupsFromPortConfigurations) {
  struct Row {
    const char* Name;
    std::vector<TPortConfig> Configs;
    std::vector<TMidiOutPortEntry> Outputs;
    int32_t ChannelCount;
    // Ids, Ports and Buffers run parallel, one entry per expected group. With 16 channels, base 14
    // and count 4 leave 14 and 15, while base -3 and count 4 leave only 0.
    std::vector<std::vector<int32_t>> Ids;
    std::vector<TPortRec> Ports;
    std::vector<int> Buffers;
  };
  const TGuid a = DevicePort(0), b = DevicePort(1), out = MakeMidiDevicePortGuid("Out", 0);
  const Row rows[] = {
      // The default synthesizer: one bus buffer of its own, whatever GUIDs "pchh" lists.
      {"sampler", {{DefaultPortGuid(), {{0, 4, 3}}, {}}}, {}, 16, {{0, 1, 2, 3}}, {InitDefaultPortRec()}, {1}},
      // Two other ports and no MIDI output keep their own GUIDs (kind 0).
      {"no outputs", {{a, {{0, 2, 0}}, {}}, {b, {}, {{2, 2}}}}, {}, 16, {{0, 1}, {2, 3}},
       {MakePortRec(a), MakePortRec(b)}, {0, 0}},
      // One output: the first port takes it, the next keeps its GUID.
      {"one output", {{a, {{0, 2, 0}}, {}}, {b, {}, {{2, 2}}}}, {{"Out", out}}, 16, {{0, 1}, {2, 3}},
       {MakePortRec(out), MakePortRec(b)}, {0, 0}},
      // Pchannels beyond the channel list are skipped.
      {"beyond", {{DefaultPortGuid(), {}, {{14, 4}, {-3, 4}}}}, {}, 16, {{14, 15}, {0}},
       {InitDefaultPortRec(), InitDefaultPortRec()}, {1, 1}},
      // A channel named twice stays in its first group.
      {"twice", {{DefaultPortGuid(), {{0, 3, 0}, {2, 2, 0}}, {}}}, {}, 16, {{0, 1, 2}, {3}},
       {InitDefaultPortRec(), InitDefaultPortRec()}, {1, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto bytes = MakeDmap(row.Configs);
    auto channels = MakeChannelRange(row.ChannelCount);
    // Channel 0 lands in a group in every row, so this GUID shows that joining a group clears the
    // channel's instrument.
    Chan(*channels, 0)->InstrumentGuid = TestGuid(1);
    TPlainDef def;
    auto outputs = row.Outputs;
    ASSERT_TRUE(LoadMixerMap({}, bytes.data(), bytes.size(), [&] { return outputs; }, *channels, def));
    // Asserted before the loop, which uses the group number to index the row's vectors.
    ASSERT_EQ(def.Groups.Count(), static_cast<int>(row.Ids.size()));
    for (int i = 0; i < def.Groups.Count(); ++i) {
      const Tmxgrp& g = *def.Groups[i];
      EXPECT_EQ(IdsOf(g), row.Ids[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(g.Port, row.Ports[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(g.Buffers.Count(), row.Buffers[static_cast<size_t>(i)]) << i;
      for (const TMixBuf* buf : g.Buffers) EXPECT_NE(buf->Guid, TestGuid(0x80));
      for (const Tpchanctrl* c : g.Channels) {
        EXPECT_EQ(c->Group, &g);
        EXPECT_TRUE(c->InstrumentGuid.IsNull());
      }
    }
  }
}

TEST(AudioPathImport, ABufferCountRunningPastItsChunkIsPassedOver) {
  TPortConfig config{DefaultPortGuid(), {{0, 2, 1}, {4, 2, 0}}, {}};
  // At 16 bytes a GUID this claims 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so a length
  // check done in 32 bits would not notice it. The first range is dropped and the second, with
  // base 4, must still be read.
  config.ForgedBufferCount = 0x10000000;
  const auto bytes = MakeDmap({config});
  TTarnuMixgroups groups;
  TTraceCapture trace;
  ASSERT_TRUE(ReadDMapMemory(bytes, groups));
  EXPECT_TRUE(trace.Contains("\"pchh\""));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->PChannelBase, 4);
  // The diagnostic lines are off.
  EXPECT_FALSE(trace.Contains("dwPChannelBase"));
}

TEST(AudioPathImport, FromAFileAndWhatIsNoAudioPath) {
  const auto good = MakeDmap({{DevicePort(0), {{0, 2, 0}}, {}}});
  const auto file = MakeTempDir("dmap") / "path.aud";
  WriteBytes(file, good);
  TTarnuMixgroups groups;
  ASSERT_TRUE(ReadDMapFile(file, groups));
  EXPECT_EQ(groups.size(), 1u);
  auto channels = MakeChannelRange(4);
  TPlainDef def;
  EXPECT_TRUE(LoadMixerMap(file, nullptr, 0, {}, *channels, def));

  // Five bytes short, so the sizes in the headers promise more than the data holds.
  std::vector<uint8_t> cut(good.begin(), good.end() - 5);
  auto empty = MakeDmap({});
  auto wrongForm = good;
  // Offset 8 is the form type, after the "RIFF" tag and the 32-bit size.
  std::memcpy(wrongForm.data() + 8, "DMAQ", 4);
  for (const auto* bytes : {&cut, &empty, &wrongForm}) {
    auto list = MakeChannelRange(4);
    TPlainDef none;
    EXPECT_FALSE(LoadMixerMap({}, bytes->data(), bytes->size(), {}, *list, none));
    EXPECT_EQ(none.Groups.Count(), 0);
  }
  // groups still holds the entry from the good read, so this also shows that a failed read empties
  // the list.
  EXPECT_FALSE(ReadDMapFile(file.parent_path() / "missing.aud", groups));
  EXPECT_TRUE(groups.empty());
}

}  // namespace
}  // namespace quor
