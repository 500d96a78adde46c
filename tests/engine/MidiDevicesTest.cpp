// The MIDI device lines with their port GUIDs, finding a device again by a
// GUID's name bytes, and the capture lists with the status tests.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/QuorRegistry.h"
#include "engine/MidiCapture.h"
#include "engine/MidiDevices.h"

using namespace quor;

namespace {

std::vector<std::string> Names(const TMidiDeviceLines& lines) {
  std::vector<std::string> names;
  for (const auto& l : lines) names.push_back(l.Name);
  return names;
}

// The name bytes of a port GUID, as a song stores them (zero padded).
std::string GuidNameBytes(const TGuid& g) {
  // A GUID keeps 14 name bytes, with the duplicate index after them in byte 14. A name that fills
  // all 14 has no zero, so find gives npos and substr keeps the whole string: "Midi
  // Through:Port-0" comes back as "Midi Through:P".
  std::string s(reinterpret_cast<const char*>(g.Bytes.data()), 14);
  return s.substr(0, s.find('\0'));
}

}  // namespace

// A line's number depends on the other lines. One "N" stays bare, while a second one turns the
// first into "N 1" and becomes "N 2" itself. The comparison ignores case and needs only the start
// of the earlier line, so "N" after "N S" is a duplicate too.
TEST(MidiDeviceLines, NumberDuplicatesAndIndexTheirGuids) {
  struct TCase {
    std::vector<std::string> devices;
    std::vector<std::string> lines;
    std::vector<int> guidIndexes;
  };
  const TCase cases[] = {
      {{"N"}, {"N"}, {0}},
      {{"N", "N"}, {"N 1", "N 2"}, {0, 1}},
      {{"N", "N", "N"}, {"N 1", "N 2", "N 3"}, {0, 1, 2}},
      {{"N S", "N"}, {"N S 1", "N 2"}, {0, 1}},
      {{"n", "N"}, {"n 1", "N 2"}, {0, 1}},
      {{"A", "B"}, {"A", "B"}, {0, 0}},
      // The same first 14 bytes: the lines stay apart, the GUIDs must too.
      {{"Midi Through:Port-0", "Midi Through:Port-1"}, {"Midi Through:Port-0", "Midi Through:Port-1"}, {0, 1}},
  };
  for (const TCase& c : cases) {
    // Each case needs its own empty list, because a new name is compared with the lines already
    // there.
    TMidiDeviceLines lines;
    for (const auto& d : c.devices) AddMidiDeviceName(d, lines);
    EXPECT_EQ(Names(lines), c.lines) << c.devices.back();
    for (size_t i = 0; i < lines.size(); ++i) {
      // The index in byte 14 counts from 0 and the number in the line from 1, so "N 2" carries
      // index 1.
      EXPECT_EQ(lines[i].PortGuid.Bytes[14], c.guidIndexes[i]) << c.lines[i];
      EXPECT_EQ(lines[i].PortGuid.Bytes[15], 2) << "a MIDI device port";
    }
  }
}

TEST(MidiDeviceLines, EachGuidFindsItsOwnDevice) {
  // A song finds its device again among the lines that begin with the
  // GUID's name bytes, at the GUID's duplicate index.
  const std::vector<std::string> devices = {"Midi Through:Port-0", "Synth", "Midi Through:Port-1", "Synth",
                                            "Midi Through:Port-2"};
  TMidiDeviceLines lines;
  for (const auto& d : devices) AddMidiDeviceName(d, lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<int32_t> found;
    int32_t count = 0;
    ASSERT_TRUE(FindMidiDevicesInLines(lines, GuidNameBytes(lines[i].PortGuid), found, 16, count));
    const int dup = lines[i].PortGuid.Bytes[14];
    // This check is fatal because the next line uses dup as an index into found.
    ASSERT_LT(dup, count) << lines[i].Name;
    EXPECT_EQ(found[static_cast<size_t>(dup)], static_cast<int32_t>(i)) << lines[i].Name;
  }
  // Equal GUIDs would merge in the set and leave it smaller than the five lines.
  std::set<TGuid> distinct;
  for (const auto& l : lines) distinct.insert(l.PortGuid);
  EXPECT_EQ(distinct.size(), lines.size());
}

// The lookup ignores case and compares only the start of a line, so "alpha" finds "Alpha" and
// "ALPHA two". It returns line indexes in ascending order.
TEST(MidiDeviceLines, FindHonoursCaseAndTheMaximum) {
  TMidiDeviceLines lines;
  for (const char* d : {"Alpha", "beta", "ALPHA two", "Gamma"}) AddMidiDeviceName(d, lines);
  std::vector<int32_t> found;
  int32_t count = -1;
  EXPECT_TRUE(FindMidiDevicesInLines(lines, "alpha", found, 10, count));
  EXPECT_EQ(found, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(count, 2);
  // found still holds {0, 2} from the call before. The new result has to replace it and stop after
  // one index.
  EXPECT_TRUE(FindMidiDevicesInLines(lines, "alpha", found, 1, count));
  EXPECT_EQ(found, (std::vector<int32_t>{0}));
  EXPECT_FALSE(FindMidiDevicesInLines(lines, "delta", found, 10, count));
  EXPECT_EQ(count, 0);
}

// ---- capture ----

namespace {

// Packs the status into the lowest byte and the data bytes above it: Msg(0x80, 60, 64) is
// 0x403C80. Nothing is masked, so an argument above 255 would spill into the next byte.
int32_t Msg(int status, int d1, int d2) { return status | d1 << 8 | d2 << 16; }

}  // namespace

TEST(MidiStatusTests, ClassifyShortMessages) {
  int32_t key = -1, velocity = -1;
  EXPECT_TRUE(MidiMsgIsNote(Msg(0x80, 60, 64), key, velocity));
  EXPECT_EQ(key, 60);
  EXPECT_EQ(velocity, 0) << "a note off reports velocity 0";
  // The low four bits of the status are the channel and play no part in the test, so 0x91 is a
  // note just as 0x90 is.
  EXPECT_TRUE(MidiMsgIsNote(Msg(0x91, 61, 99), key, velocity));
  EXPECT_EQ(velocity, 99);
  EXPECT_FALSE(MidiMsgIsNote(Msg(0xB0, 1, 2), key, velocity));

  // In MIDI a note on with velocity 0 means note off, so 0x90 with 0 counts and 0x90 with 1 does
  // not. Status 0xA0 is key pressure, where 0 has no such meaning.
  struct TNoteOff {
    int32_t message;
    bool off;
  };
  for (auto [m, off] : {TNoteOff{Msg(0x90, 60, 0), true}, TNoteOff{Msg(0x80, 60, 64), true},
                        TNoteOff{Msg(0x90, 60, 1), false}, TNoteOff{Msg(0xA0, 60, 0), false}})
    EXPECT_EQ(MidiMsgIsNoteOff(m, key), off) << std::hex << m;

  // The type is the high half of the status less 8, and the mask has one bit for each type: 0xE0
  // gives 6 and is matched by 1u << 6. The pitch wheel joins two 7-bit halves, low one first, so 0
  // and 64 give 64 * 128 = 8192.
  struct TMask {
    uint32_t mask;
    int32_t message;
    bool match;
    int32_t type, value, number;
  };
  const TMask masks[] = {
      {1u << 6, Msg(0xE0, 0, 64), true, 6, 8192, 0},
      {1u << 6, Msg(0xE3, 127, 127), true, 6, 16383, 0},
      {1u << 3, Msg(0xB2, 7, 100), true, 3, 100, 7},
      {1u << 2, Msg(0xA0, 60, 33), true, 2, 33, 60},
      {1u << 5, Msg(0xD0, 77, 0), true, 5, 77, 0},
      {1u << 4, Msg(0xC0, 5, 0), true, 4, -1, 0},   // program change leaves the value alone
      {1u << 3 | 1u << 6, Msg(0x90, 60, 1), false, 1, -1, -1},
  };
  for (const TMask& c : masks) {
    // The -1 values show which outputs a call wrote. A message outside the mask still reports its
    // type but leaves value and number alone, as the note on in the last row does.
    int32_t type = -1, value = -1, number = -1;
    EXPECT_EQ(MidiMsgMatchesTypeMask(c.mask, c.message, type, value, number), c.match) << std::hex << c.message;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(value, c.value) << std::hex << c.message;
    EXPECT_EQ(number, c.number) << std::hex << c.message;
  }

  TControllerSet set;
  set.set(7);
  set.set(200);  // no controller has it; harmless
  int32_t number = -1, value = -1;
  EXPECT_TRUE(MidiMsgInControllerSet(set, Msg(0xB5, 7, 90), number, value));
  EXPECT_EQ(number, 7);
  EXPECT_EQ(value, 90);
  EXPECT_FALSE(MidiMsgInControllerSet(set, Msg(0xB5, 8, 90), number, value));
  EXPECT_FALSE(MidiMsgInControllerSet(set, Msg(0xA5, 7, 90), number, value)) << "only controllers";

  // Controller 64 is the sustain pedal, and 64 is also the lowest value that means down: 63
  // reports a release and 64 does not.
  bool released = false;
  EXPECT_TRUE(MidiMsgIsSustain(Msg(0xB0, 64, 63), released));
  EXPECT_TRUE(released);
  EXPECT_TRUE(MidiMsgIsSustain(Msg(0xB0, 64, 64), released));
  EXPECT_FALSE(released);
  EXPECT_FALSE(MidiMsgIsSustain(Msg(0xB0, 65, 0), released));
  EXPECT_TRUE(MidiMsgIsAllNotesOff(Msg(0xB9, 123, 0)));
  // With status 0x99 the 123 is a key number, not the all notes off controller.
  EXPECT_FALSE(MidiMsgIsAllNotesOff(Msg(0x99, 123, 0)));
}

TEST(MidiCaptureList, PushesPopsAndOwnsChunks) {
  TInputCaptureList list;
  const uint8_t note[3] = {0x90, 60, 100};
  list.PushShortMessage(2, 3, note, 1000);
  auto chunk = std::make_unique<TMemChunk>();
  const uint8_t sysex[5] = {0xF0, 0x43, 0x10, 0x4C, 0xF7};
  chunk->Init(sizeof sysex, sysex);
  list.PushChunk(3, std::move(chunk), 2000);
  list.PushValueEvent(&list, 42, 0.5f, 3000);
  list.PushSysexPiece(1, 9, sysex, 4000);  // at most 4 bytes
  EXPECT_EQ(list.Count(), 4);

  TCaptureEntryRec e;
  ASSERT_TRUE(list.PopFirst(e));
  EXPECT_EQ(e.Kind, kCaptureShort);
  EXPECT_EQ(e.Device, 2);
  EXPECT_EQ(e.Time, 1000);
  // The message has three bytes, and the fourth must read 0.
  EXPECT_EQ(std::vector<uint8_t>(e.Bytes, e.Bytes + 4), (std::vector<uint8_t>{0x90, 60, 100, 0}));

  ASSERT_TRUE(list.PopFirst(e));
  int32_t key = 0, count = 0;
  const uint8_t* bytes = nullptr;
  ASSERT_TRUE(CaptureEntrySysexData(e, key, bytes, count));
  // The key starts from device 3 times 16, which is 48. The data begin after the 0xF0, so four of
  // the five bytes are counted and the first is 0x43.
  EXPECT_EQ(key, 3 * 16 + 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(bytes[0], 0x43);
  // The popped chunk belongs to the taker: clearing the list leaves it alone.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  ASSERT_TRUE(e.Chunk);
  EXPECT_EQ(e.Chunk->Data()[4], 0xF7);
  FreeCaptureEntryData(e);
  EXPECT_FALSE(e.OwnsChunk);
  EXPECT_FALSE(CaptureEntrySysexData(e, key, bytes, count));

  // An empty list leaves the entry as it was.
  e.Time = 77;
  // Neither value is what the last pop left behind, so a failed pop that wrote to the entry would
  // show.
  e.Kind = kCaptureSysexPiece;
  EXPECT_FALSE(list.PopFirst(e));
  EXPECT_EQ(e.Time, 77);
  EXPECT_EQ(e.Kind, kCaptureSysexPiece);
}

TEST(MidiCaptureList, SysexDataNeedsAnOwnedChunkWithBytes) {
  TCaptureEntryRec e;
  int32_t key, count;
  const uint8_t* bytes;
  e.Kind = kCaptureChunk;
  EXPECT_FALSE(CaptureEntrySysexData(e, key, bytes, count)) << "no chunk";
  e.Chunk = std::make_unique<TMemChunk>();
  e.OwnsChunk = true;
  EXPECT_FALSE(CaptureEntrySysexData(e, key, bytes, count)) << "an empty chunk has no first byte";
  e.Kind = kCaptureValue;
  // The chunk has bytes now, so the kind is the only reason left for a refusal.
  e.Chunk->Init(3);
  EXPECT_FALSE(CaptureEntrySysexData(e, key, bytes, count)) << "only kind 1";
}

TEST(MidiCaptureGlobals, SwapAndRemoteListAndSysexFlags) {
  TInputCaptureList& first = CaptureList();
  const uint8_t b[2] = {0xC0, 1};
  first.PushShortMessage(0, 2, b, 5);
  EXPECT_TRUE(InputCaptureHasData());
  // The swap returns the list that was being filled and makes the other one current. The reader
  // can then empty it while new input goes elsewhere.
  TInputCaptureList& finished = SwapCaptureLists();
  EXPECT_EQ(&finished, &first);
  EXPECT_NE(&CaptureList(), &first);
  EXPECT_EQ(&SpareCaptureList(), &first);
  EXPECT_FALSE(InputCaptureHasData());
  finished.Clear();
  // The lists are global, so a second swap puts them back as the test found them.
  SwapCaptureLists();

  RemoteList().Push({3, 0x1234});
  TRemoteMessage m;
  ASSERT_TRUE(PopRemoteMessage(m));
  EXPECT_EQ(m.Code, 3);
  EXPECT_EQ(m.Value, 0x1234);
  EXPECT_FALSE(PopRemoteMessage(m));

  CreateQuorRegistry();
  // Starting from 0 proves that the 1 below was set by the load.
  SysexFlags() = 0;
  LoadSysexFlags();
  EXPECT_EQ(SysexFlags(), 1) << "missing setting";
  QuorRegistry().SaveSysexSetting(2);
  LoadSysexFlags();
  EXPECT_EQ(SysexFlags(), 2);
  FreeQuorRegistry();
}
