// Input mapping: remap, automation and routes of the thru path and of
// recorded events, the mappers' slots, binding to a graph and the "INMA"
// lists of the song file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/AudioGraph.h"
#include "engine/InputMapper.h"
#include "engine/MidiMessage.h"
#include "files/SaveAndLoad.h"
#include "platform/Streams.h"

using namespace quor;

namespace {

TGuid GuidOf(uint8_t n) {
  TGuid g;
  g.Bytes.fill(0);
  g.Bytes[0] = n;
  g.Bytes[15] = 0xA5;
  return g;
}

// A channel node that keeps what the thru path and automation hand it.
class TThruProbe : public TChannelNode {
 public:
  TThruProbe(TQuorAudioGraph& graph, TNodeKind kind) : TChannelNode(graph, 16), kind_(kind) {
    Midi.reserve(64);
    Params.reserve(64);
  }
  TNodeKind Kind() const override { return kind_; }
  void AcceptMidi(const uint8_t* bytes, int32_t length) override {
    Midi.push_back(bytes[0] | bytes[1] << 8 | (length > 2 ? bytes[2] << 16 : 0));
  }
  void HandleParam(int32_t index, float value) override { Params.push_back({index, value}); }
  std::vector<int32_t> Midi;
  std::vector<std::pair<int32_t, float>> Params;

 private:
  TNodeKind kind_;
};

TGraphDevice Device() {
  TGraphDevice d;
  d.SampleRate = 48000;
  d.Frames = 64;
  d.OutputNames = {"out 1", "out 2"};
  return d;
}

int32_t Msg(int s, int d1, int d2 = 0) { return s | d1 << 8 | d2 << 16; }

// The record holds the number before the type, the reverse of the parameters here. Action 0 is a
// remap, and types count up from status 0x80: 1 is note-on (0x90), 3 a controller (0xB0), 6 a
// pitch bend (0xE0).
TInputMapEntryRec Remap(int32_t key, uint8_t target, uint8_t type, uint8_t number) {
  return {key, GuidOf(target), 0, number, type};
}
// Action 1 is automation. Its 16-bit parameter index takes the place of number and type, so an
// index such as 300 fits.
TInputMapEntryRec Automate(int32_t key, uint8_t target, uint16_t index) {
  TInputMapEntryRec r{key, GuidOf(target), 1, 0, 0};
  r.SetParamIndex(index);
  return r;
}

// pchannel p is served by a probe whose GUID is GuidOf(10 + p); pchannel 2
// is a hardware MIDI output.
class InputMapperTest : public ::testing::Test {
 protected:
  // The GUID goes on the node before the move, because the graph owns the node from then on;
  // probes holds plain pointers that are good only while the graph lives. Probe p serves pchannel
  // p alone, so its index is also the pchannel in the expected results.
  InputMapperTest() : graph(nullptr, Device()) {
    for (int p = 0; p < 4; ++p) {
      auto node = std::make_unique<TThruProbe>(graph, p == 2 ? TNodeKind::MidiOut : TNodeKind::Sampler);
      node->InstanceGuid = GuidOf(uint8_t(10 + p));
      probes.push_back(static_cast<TThruProbe*>(graph.AdoptChannelNode(std::move(node), {p})));
    }
  }
  // The mapper is not installed in the graph; the tests call it directly. Binding comes last, as
  // it matches the GUIDs filled in from the page with the nodes already adopted.
  std::unique_ptr<TInputMapper> Mapper(const TInputMapPage& page, int32_t devices = 2, int32_t defaultP = 3) {
    auto m = std::make_unique<TInputMapper>(graph, devices);
    m->DefaultPChannel = defaultP;
    m->Fill(&page);
    m->Bind();
    return m;
  }
  // (pchannel, message) of everything the probes got, in pchannel order.
  std::vector<std::pair<int, int32_t>> Received() {
    std::vector<std::pair<int, int32_t>> out;
    for (int p = 0; p < 4; ++p)
      for (int32_t m : probes[size_t(p)]->Midi) out.push_back({p, m});
    return out;
  }
  TQuorAudioGraph graph;
  std::vector<TThruProbe*> probes;
};

// Thru puts the serving pchannel into the status byte, so a remap to probe 1 gives 0xE1 or 0xB1.
// Values are scaled between 7 and 14 bits: the bend E0 00 40 is 64 * 128 = 8192, which returns as
// the same two bytes for a bend target and as 64 for type 5.
TEST_F(InputMapperTest, ThruPathCases) {
  const int32_t bendKey = PackInputMapKey(0, 0, 6 * 256);
  const int32_t noteKey = PackInputMapKey(0, 1, 1 * 256 + 60);
  const int32_t programKey = PackInputMapKey(1, 0, 4 * 256);
  struct Case {
    const char* name;
    std::vector<TInputMapEntryRec> entries;
    int32_t device, message;
    std::vector<std::pair<int, int32_t>> expected;
  };
  // A missing target is not the same as a missing entry: no node has GuidOf(99), and that message
  // is swallowed instead of going to default pchannel 3. Device 256 is paired with an entry for
  // device 0, which a device number cut to eight bits would match.
  const std::vector<Case> cases = {
      {"pitch bend to pitch bend comes back whole", {Remap(bendKey, 11, 6, 0)}, 0, Msg(0xE0, 0, 64),
       {{1, Msg(0xE1, 0, 64)}}},
      {"note-on to controller 7 keeps the velocity", {Remap(noteKey, 10, 3, 7)}, 0, Msg(0x91, 60, 99),
       {{0, Msg(0xB0, 7, 99)}}},
      {"program change found by its type alone", {Remap(programKey, 11, 3, 10)}, 1, Msg(0xC0, 77),
       {{1, Msg(0xB1, 10, 77)}}},
      {"program change, another number", {Remap(programKey, 11, 3, 10)}, 1, Msg(0xC0, 5),
       {{1, Msg(0xB1, 10, 5)}}},
      {"one-data-byte type keeps the second byte as it came", {Remap(bendKey, 11, 5, 0)}, 0, Msg(0xE0, 0, 64),
       {{1, Msg(0xD1, 64, 64)}}},
      {"device beyond the count is dropped", {}, 2, Msg(0x90, 60, 100), {}},
      {"a device the key cannot hold finds no entry and no route", {Remap(noteKey, 10, 3, 7)}, 256,
       Msg(0x91, 60, 99), {}},
      {"unmapped goes to the default pchannel", {Remap(noteKey, 10, 3, 7)}, 1, Msg(0x95, 60, 99),
       {{3, Msg(0x93, 60, 99)}}},
      {"remap without a target goes nowhere", {Remap(noteKey, 99, 3, 7)}, 0, Msg(0x91, 60, 99), {}},
      {"automation of a hardware output does nothing", {Automate(noteKey, 12, 4)}, 0, Msg(0x91, 60, 99), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto* p : probes) p->Midi.clear();
    TInputMapPage page;
    page.Entries = c.entries;
    auto m = Mapper(page);
    m->Thru(c.device, c.message);
    EXPECT_EQ(Received(), c.expected);
    EXPECT_TRUE(probes[2]->Params.empty());
  }
}

// Controller 1 at 127 gives 127 / 127 = 1.0. The bend 00 40 gives 8192 of 16383, just above one
// half, so the centre of the wheel is not exactly 0.5.
TEST_F(InputMapperTest, AutomationSetsTheChannelParameterWithTheScaledValue) {
  TInputMapPage page;
  page.Entries = {Automate(PackInputMapKey(0, 0, 3 * 256 + 1), 11, 300),
                  Automate(PackInputMapKey(0, 0, 6 * 256), 11, 2)};
  auto m = Mapper(page);
  m->Thru(0, Msg(0xB0, 1, 127));
  m->Thru(0, Msg(0xE0, 0, 64));
  ASSERT_EQ(probes[1]->Params.size(), 2u);
  EXPECT_EQ(probes[1]->Params[0], (std::pair<int32_t, float>{300, 1.0f}));
  EXPECT_EQ(probes[1]->Params[1].first, 2);
  EXPECT_FLOAT_EQ(probes[1]->Params[1].second, 8192.0f / 16383.0f);
  EXPECT_TRUE(Received().empty());  // automation goes nowhere else
}

TEST_F(InputMapperTest, RoutesFixedAndDefault) {
  TInputMapPage page;
  // A fixed route packs the device above the channel: 259 is 1 * 256 + 3, device 1 and channel 3,
  // which lands at table index 1 * 16 + 3 = 19. Two devices make 2 * 16 = 32 entries, and the
  // routes for device 5 and -1 leave the table alone.
  page.Fixed = {{259, GuidOf(11)}, {0x0505, GuidOf(10)}, {-1, GuidOf(10)}};  // device 5 is not there
  auto m = Mapper(page, 2, 3);
  ASSERT_EQ(m->RouteTable.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(m->RouteTable[size_t(i)], i == 19 ? 1 : 3) << i;
  // A new default reaches only the entries without a fixed route: index 18 goes from 3 to 0 while
  // index 19 stays 1.
  m->SetDefaultRoute(0);
  EXPECT_EQ(m->RouteTable[19], 1);
  EXPECT_EQ(m->RouteTable[18], 0);
  m->Thru(1, Msg(0x93, 64, 1));
  EXPECT_EQ(Received(), (std::vector<std::pair<int, int32_t>>{{1, Msg(0x91, 64, 1)}}));
}

TEST_F(InputMapperTest, EmptyMapperSendsEverythingToTheDefault) {
  TInputMapPage page;
  auto m = Mapper(page, 2, 1);
  for (int32_t msg : {Msg(0x90, 60, 1), Msg(0xC7, 3), Msg(0xEF, 1, 2)}) m->Thru(1, msg);
  EXPECT_EQ(probes[1]->Midi, (std::vector<int32_t>{Msg(0x91, 60, 1), Msg(0xC1, 3), Msg(0xE1, 1, 2)}));
}

TEST_F(InputMapperTest, ThruFilterStopsAMatchingMessage) {
  // The filter belongs to the graph, yet the mapper's Thru obeys it. VV leaves the value byte
  // open, so controller 0x15 is stopped and 0x16 passes.
  graph.ThruFilter.SetThruFilter("", "B015VV");  // a remote-control item's pattern
  TInputMapPage page;
  auto m = Mapper(page, 1, 0);
  m->Thru(0, Msg(0xB0, 0x15, 3));
  m->Thru(0, Msg(0xB0, 0x16, 3));
  EXPECT_EQ(probes[0]->Midi, (std::vector<int32_t>{Msg(0xB0, 0x16, 3)}));
}

// MapEvent describes the result instead of sending it. Unlike Thru, it leaves the source channel
// in the message and reports the pchannel apart: the bend on channel 0 becomes 0xD0 with PChannel
// 1, where Thru would hand over 0xD1. Value is the input as a fraction of its full range.
TEST_F(InputMapperTest, MapEventCases) {
  TInputMapPage page;
  page.Entries = {Remap(PackInputMapKey(0, 0, 6 * 256), 11, 5, 0), Automate(PackInputMapKey(0, 0, 3 * 256 + 7), 13, 9),
                  Remap(PackInputMapKey(0, 0, 1 * 256 + 60), 11, 6, 0)};
  page.Fixed = {{0x0002, GuidOf(13)}};
  auto m = Mapper(page, 1, 0);

  TMappedEvent e;
  m->MapEvent(0, Msg(0xE0, 0, 64), e);  // one data byte: the second is 0
  EXPECT_FALSE(e.IsAutomation);
  EXPECT_EQ(e.Message, Msg(0xD0, 64, 0));
  EXPECT_EQ(e.PChannel, 1);
  EXPECT_DOUBLE_EQ(e.Value, 8192.0 / 16383.0);

  m->MapEvent(0, Msg(0x90, 60, 127), e);  // velocity to a full bend
  EXPECT_EQ(e.Message, Msg(0xE0, 127, 127));

  m->MapEvent(0, Msg(0xB0, 7, 127), e);
  EXPECT_TRUE(e.IsAutomation);
  EXPECT_EQ(e.ParamIndex, 9);
  EXPECT_EQ(e.Target, GuidOf(13));
  EXPECT_DOUBLE_EQ(e.Value, 1.0);

  m->MapEvent(0, Msg(0x92, 1, 2), e);  // fixed route
  EXPECT_EQ(e.Message, Msg(0x92, 1, 2));
  EXPECT_EQ(e.PChannel, 3);
  m->SetDefaultRoute(1);
  // Entry 0 gets 2, different from the default 1, so the result shows which of them was used.
  // Device 4 is past this mapper's single device; Thru drops such a message, but MapEvent still
  // needs a pchannel to report.
  m->RouteTable[0] = 2;
  m->MapEvent(4, Msg(0x90, 1, 2), e);  // outside the table: its first entry
  EXPECT_EQ(e.PChannel, 2);
}

TEST_F(InputMapperTest, FillingSkipsWhatCannotPlayAndKeepsTheFirstOfAKey) {
  const int32_t key = PackInputMapKey(0, 0, 3 * 256 + 1);
  TInputMapPage page;
  // Two of the five stay. The second repeats a key, type 8 would need the status nibble 8 + 8 =
  // 16, which does not exist, and action 2 is neither remap nor automation. The automation stays
  // although its index is 0x0900, because the limit on remap types does not apply to it.
  page.Entries = {Remap(key, 10, 3, 2), Remap(key, 11, 3, 3), Remap(PackInputMapKey(0, 0, 3 * 256 + 2), 10, 8, 0),
                  {PackInputMapKey(0, 0, 3 * 256 + 3), GuidOf(10), 2, 0, 0},
                  Automate(PackInputMapKey(0, 0, 3 * 256 + 4), 10, 0x0900)};
  auto m = Mapper(page);
  ASSERT_EQ(m->Count(), 2);
  auto back = m->Page();
  EXPECT_EQ(back->Entries, (std::vector<TInputMapEntryRec>{page.Entries[0], page.Entries[4]}));
}

// ---- the graph's mappers ----

TEST_F(InputMapperTest, SlotsGrowDeleteAndMoveUp) {
  TInputMappers& maps = graph.InputMappers();
  TInputMapPage page;
  page.Fixed = {{0x0001, GuidOf(11)}};
  // Setting slot 2 of an empty graph makes three slots. Slot 0 then has no mapper object but still
  // reads as an empty page; a null page means that the index is past the last slot.
  graph.SetInputMapper(2, &page, true);
  EXPECT_EQ(graph.InputMapperCount(), 3);
  EXPECT_EQ(maps.Mapper(0), nullptr);
  ASSERT_TRUE(graph.GetInputMapPage(0));
  EXPECT_EQ(*graph.GetInputMapPage(0), TInputMapPage{});
  EXPECT_EQ(*graph.GetInputMapPage(2), page);
  EXPECT_EQ(graph.GetInputMapPage(3), nullptr);
  graph.DeleteInputMapper(0);
  EXPECT_EQ(graph.InputMapperCount(), 2);
  EXPECT_EQ(*graph.GetInputMapPage(1), page);
  graph.DeleteInputMapper(-1);
  EXPECT_EQ(graph.InputMapperCount(), 0);
}

TEST_F(InputMapperTest, MapInputEventUsesTheSelectedMapper) {
  TInputMapPage page;
  page.Entries = {Remap(PackInputMapKey(0, 0, 1 * 256 + 60), 11, 3, 7)};
  graph.SetInputMapper(0, &page, true);
  graph.SetInputMapper(1, nullptr, true);
  // With thru off, the events below are still mapped, so recording does not depend on it. Slot 1
  // was set without a page and leaves the message as it came.
  graph.InputMappers().SetThruOn(false);
  graph.SelectInputMapper(0, 3);
  TMappedEvent e;
  graph.MapInputEvent(0, Msg(0x90, 60, 5), e);
  EXPECT_EQ(e.Message, Msg(0xB0, 7, 5));
  graph.SelectInputMapper(1, 3);
  graph.MapInputEvent(0, Msg(0x90, 60, 5), e);
  EXPECT_EQ(e.Message, Msg(0x90, 60, 5));
}

// ---- "INMA" ----

std::vector<uint8_t> Le32(int32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }
void AppendId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }
// The size field holds the unpadded length, and the zero byte after an odd body is not counted. A
// chunk's total length is therefore even, and List needs no padding of its own.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  AppendId(out, id);
  Append(out, Le32(int32_t(data.size())));
  Append(out, data);
  if (data.size() % 2) out.push_back(0);
  return out;
}
std::vector<uint8_t> EntryBytes(const TInputMapEntryRec& e) {
  std::vector<uint8_t> b = Le32(e.Key);
  b.insert(b.end(), e.Target.Bytes.begin(), e.Target.Bytes.end());
  b.push_back(e.Action);
  b.push_back(e.Number);
  b.push_back(e.Type);
  return b;
}
// The size includes the four bytes of the list type: a body of one 12-byte "dumm" chunk gives 16.
std::vector<uint8_t> List(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  AppendId(out, "LIST");
  Append(out, Le32(int32_t(body.size() + 4)));
  AppendId(out, "INMA");
  Append(out, body);
  return out;
}

TEST_F(InputMapperTest, WrittenInKeyOrderAndReadBackIntoTheSamePages) {
  const TInputMapEntryRec high = Remap(PackInputMapKey(1, 2, 1 * 256 + 64), 11, 3, 7);
  const TInputMapEntryRec low = Automate(PackInputMapKey(0, 0, 3 * 256 + 7), 13, 0x0102);
  // Device 200 sets the top bit of the key. Keys are ordered as signed numbers, so this entry
  // comes before those of devices 0 and 1.
  const TInputMapEntryRec negative = Remap(PackInputMapKey(200, 0, 4 * 256), 10, 4, 0);
  ASSERT_LT(negative.Key, 0);
  TInputMapPage page;
  page.Entries = {high, low, negative};  // out of key order
  page.Fixed = {{259, GuidOf(11)}, {0x0003, GuidOf(10)}};
  graph.SetInputMapper(1, &page, true);  // slot 0 stays empty
  TInputMapPage second;
  second.Entries = {low};
  graph.SetInputMapper(2, &second, false);

  TMemoryStream stream;
  graph.WriteInputMaps(stream);
  // Each slot becomes a list of its own, the empty one too, and its "dumm" chunk holds the slot's
  // index. The entries follow in key order, then the fixed routes in the order of the page.
  std::vector<uint8_t> expected = List(Chunk("dumm", Le32(0)));
  std::vector<uint8_t> body = Chunk("dumm", Le32(1));
  for (const auto* e : {&negative, &low, &high}) Append(body, Chunk("inmg", EntryBytes(*e)));
  for (const auto& f : page.Fixed) {
    std::vector<uint8_t> b = Le32(f.Route);
    b.insert(b.end(), f.Target.Bytes.begin(), f.Target.Bytes.end());
    Append(body, Chunk("ifix", b));
  }
  Append(expected, List(body));
  std::vector<uint8_t> third = Chunk("dumm", Le32(2));
  Append(third, Chunk("inmg", EntryBytes(low)));
  Append(expected, List(third));
  ASSERT_EQ(size_t(stream.Size()), expected.size());
  EXPECT_EQ(std::memcmp(stream.Memory(), expected.data(), expected.size()), 0);
  EXPECT_EQ(Chunk("inmg", EntryBytes(low)).size(), 8u + 23u + 1u);

  // Through the song file and into fresh mappers.
  struct TGraphMaps : TInputMapWriter {
    TQuorAudioGraph& g;
    explicit TGraphMaps(TQuorAudioGraph& graph) : g(graph) {}
    void WriteInputMaps(TStream& s) override { g.WriteInputMaps(s); }
  } writer(graph);
  TSongFileServices services;
  services.Player = &writer;
  TMemoryStream file;
  TSaveResult result;
  WriteSongParts(file, TSongPieces{}, kPieceInputMaps, 0, -1, services, result);
  TQuorReader reader(std::span<const uint8_t>(file.Memory(), size_t(file.Size())));
  ASSERT_TRUE(reader.Valid);
  ASSERT_EQ(reader.InputMaps.size(), 3u);
  // This graph has no channel nodes, so the targets find nothing to bind to. The pages still
  // compare equal because they keep the GUIDs, not the pchannels found for them.
  TQuorAudioGraph other(nullptr, Device());
  for (size_t i = 0; i < reader.InputMaps.size(); ++i)
    other.SetInputMapper(int32_t(i), reader.InputMaps[i].get(), true);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(*other.GetInputMapPage(i), *graph.GetInputMapPage(i)) << i;
  EXPECT_EQ(graph.GetInputMapPage(1)->Entries, (std::vector<TInputMapEntryRec>{negative, low, high}));
}

}  // namespace
