// The remote-control map: patterns and their value fields, the map text
// (malformed lines skipped), the round trips through .rmc files and the
// settings, the corpus in tests/shell/data/rmc, and the copy the MIDI
// receive thread matches against.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "RemoteMapCheck.h"
#include "base/QuorRegistry.h"
#include "shell/RemoteControl.h"
#include "support/AllocationCounter.h"
#include "support/ScratchFolder.h"
#include "support/TestFiles.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

TRemoteItemsList Map(std::string_view text) {
  TRemoteItemsList list;
  list.LoadFromText(text);
  return list;
}

TEST(RemoteItems, PatternsMatchAndYieldTheirValueFields) {
  const struct {
    const char* Map;
    std::vector<uint8_t> Message;
    bool Matches;
    int32_t Code, Value;  // Value -1: left as it was
  } kCases[] = {
      {"B0xxvv=3", {0xB0, 0x14, 0x65}, true, 3, 0x65},     // any controller on channel 1, its value
      {"B0xxvv=3", {0xB1, 0x14, 0x65}, false, 0, 0},       // not channel 2
      {"B0xx=10", {0xB0, 0x07, 0x40}, true, 10, -1},       // same messages, no value
      {"E0vvvv=8", {0xE0, 0x05, 0x40}, true, 8, 0x40 * 128 + 5},
      {"E0vvvv=8", {0xE0, 0x7F, 0x7F}, true, 8, 16383},
      {"9=9", {0x93, 0x3C, 0x64}, true, 9, -1},            // prefix: every note-on
      {"9=9", {0x83, 0x3C, 0x40}, false, 0, 0},
      {"B014vv=3", {0xB0, 0x14}, false, 0, 0},             // the value byte is missing
      {"B014vvvv=3", {0xB0, 0x14, 0x7F}, false, 0, 0},     // pattern longer than the message
      {"C0v=8", {0xC0, 0x35}, true, 8, 3 * 16},            // one character: nibble x 16
      {"9090vv=1\r\n90xxvv=2", {0x90, 0x90, 0x11}, true, 1, 0x11},  // first item in list order
      {"F0vvvvvv=3", {0xF0, 0x12, 0x34, 0x56}, true, 3, (1 << 4) | 2 | (3 << 11) | (4 << 7)},  // four count
      {"F041104212401v15=8", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x15}, true, 8, 3 * 16},  // beyond 8 bytes
      {"F041104212401v15=8", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x16}, false, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Map);
    const TRemoteItemsList list = Map(c.Map);
    int32_t value = -1, code = 0;
    EXPECT_EQ(list.Lookup(int32_t(c.Message.size()), c.Message.data(), value, code), c.Matches);
    // The receive thread's prepared copy answers the same.
    int32_t fastValue = -1, fastCode = 0;
    EXPECT_EQ(TRemoteLookup(list).Lookup(int32_t(c.Message.size()), c.Message.data(), fastValue, fastCode), c.Matches);
    if (!c.Matches) continue;
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(fastCode, c.Code);
    EXPECT_EQ(fastValue, c.Value);
  }
}

// The receive thread's index over the first two bytes keeps list order
// across wildcards, crowded first bytes and one-byte messages.
TEST(RemoteItems, ThePreparedCopyKeepsListOrder) {
  std::string text = "FA=13\r\nxx15=6\r\n";
  for (int i = 0; i < 20; ++i) text += "B0" + std::string(1, "0123456789ABCDEF"[i % 16]) + "0vv=3\r\n";
  text += "B=10\r\nB07Fvv=2\r\n";
  const TRemoteItemsList list = Map(text);
  const TRemoteLookup fast(list);
  for (int b0 = 0; b0 < 256; ++b0)
    for (int b1 : {0x00, 0x15, 0x7F, 0x30}) {
      for (int32_t length : {1, 2, 3}) {
        const uint8_t m[3] = {uint8_t(b0), uint8_t(b1), 0x44};
        int32_t v1 = -1, c1 = -1, v2 = -1, c2 = -1;
        ASSERT_EQ(list.Lookup(length, m, v1, c1), fast.Lookup(length, m, v2, c2)) << b0 << " " << b1 << " " << length;
        ASSERT_EQ(c1, c2);
        ASSERT_EQ(v1, v2);
      }
    }
  int32_t value = 0, code = 0;
  const uint8_t cc[3] = {0xB0, 0x15, 0x01};
  ASSERT_TRUE(fast.Lookup(3, cc, value, code));
  EXPECT_EQ(code, 6);  // the earlier wildcard item wins
}

TEST(RemoteItems, MalformedLinesAreSkipped) {
  const struct {
    const char* Text;
    std::vector<std::string> Patterns;
  } kCases[] = {
      {"9090vv\r\nB014vv=3\r\n", {"B014vv"}},                // no "="
      {"9090vv=x\r\nB014vv=3", {"B014vv"}},                  // not an integer
      {"=9\r\nB014vv=3", {"B014vv"}},                        // an empty pattern would match everything
      {"B014vv=15\r\nB015vv=-1\r\nB016vv=14\n", {"B016vv"}}, // codes outside 0-14
      {"B014vv,comment=3\nB015= 4 \r\r\n", {"B014vv", "B015"}},  // first comma field; blanks; LF and lone CR
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    const TRemoteItemsList list = Map(c.Text);
    std::vector<std::string> patterns;
    for (int32_t i = 0; i < list.Count(); ++i) patterns.push_back(list.Item(i).Pattern);
    EXPECT_EQ(patterns, c.Patterns);
  }
  TRemoteItemsList list;
  EXPECT_EQ(list.AddItem("", 3), -1);
  EXPECT_EQ(list.AddItem("B0", 15), -1);
  EXPECT_EQ(list.Count(), 0);
}

TEST(RemoteItems, ValueFieldsAndQueries) {
  TRemoteItemsList list = Map("B0xx=10\r\nB0vv14vvv=3\r\nC3vv=8\r\nCxvv=8");
  EXPECT_FALSE(list.Item(0).HasValue);
  // The run that ends at the last 'v'.
  EXPECT_TRUE(list.Item(1).HasValue);
  EXPECT_EQ(list.Item(1).ValuePos, 8);
  EXPECT_EQ(list.Item(1).ValueCount, 3);
  // A value field beyond the message gives 0.
  const uint8_t shortMessage[2] = {0xB0, 0x55};
  EXPECT_EQ(RemoteFieldValue(list.Item(1), 2, shortMessage), 0);
  EXPECT_EQ(RemoteFieldValue(list.Item(1), 0, nullptr), 0);
  EXPECT_EQ(list.IndexOfCode(8), 2);
  EXPECT_EQ(list.IndexOfCode(9), -1);
  int32_t channel = 0;
  std::string pattern;
  ASSERT_TRUE(list.PartChangeChannel(channel, pattern));
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(pattern, "C3vv");
  list.Delete(2);
  ASSERT_TRUE(list.PartChangeChannel(channel, pattern));
  EXPECT_EQ(channel, -1);  // any channel
  list.Delete(2);
  EXPECT_FALSE(list.PartChangeChannel(channel, pattern));
}

TEST(RemoteItems, RoundTripsThroughFilesAndTheSettings) {
  const TRemoteItemsList list = Map("B014vv=3\nE0vvvv=14\n9=9\nC0vv=8\n");
  EXPECT_EQ(list.SaveToText(), "B014vv=3\r\nE0vvvv=14\r\n9=9\r\nC0vv=8\r\n");
  const fs::path file = ScratchFolder() / "map.rmc";
  {
    TFileStream out(file, TFileMode::fmCreate);
    list.SaveToStream(out);
  }
  {
    TFileStream in(file, TFileMode::fmOpenRead);
    TRemoteItemsList read;
    ASSERT_TRUE(read.LoadFromStream(in));
    EXPECT_EQ(read, list);
  }
  TQuorRegistry registry(ScratchFolder() / "settings.conf");
  TRemoteControl stored;
  stored.Items = list;
  stored.Active = true;
  stored.Save(registry);
  TRemoteControl loaded;
  loaded.Load(registry);
  EXPECT_TRUE(loaded.Active);
  EXPECT_EQ(loaded.Items, list);
  // A map text above 1 MB is refused and leaves the list as it was.
  WriteText(file, std::string(size_t(kMaxRemoteMapBytes) + 1, '9'));
  TFileStream big(file, TFileMode::fmOpenRead);
  TRemoteItemsList kept = list;
  EXPECT_FALSE(kept.LoadFromStream(big));
  EXPECT_EQ(kept, list);
}

TEST(RemoteItems, CorpusLoadsSavesAndLooksUpSafely) {
  const std::map<std::string, int32_t> kItems = {
      {"crlf.rmc", 4},        {"lf.rmc", 3},          {"no_equals.rmc", 1},  {"not_integer.rmc", 1},
      {"empty_pattern.rmc", 1}, {"codes_out_of_range.rmc", 1}, {"long_line.rmc", 2},
      {"many_items.rmc", 10000}, {"binary.rmc", -1},
  };
  const fs::path dir = fs::path(QUOR_TEST_DATA) / "rmc";
  int32_t seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(kItems.count(name)) << "a corpus file without a row";
    ++seen;
    const std::string text = ReadText(e.path());
    TRemoteItemsList items;
    EXPECT_TRUE(RemoteMapSurvives(text, items));
    if (kItems.at(name) >= 0) EXPECT_EQ(items.Count(), kItems.at(name));
    // The stored map the same way.
    TQuorRegistry registry(ScratchFolder() / (name + ".conf"));
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    registry.SaveRemoteControl(true, bytes);
    TRemoteControl control;
    control.Load(registry);
    EXPECT_EQ(control.Items, items);
  }
  EXPECT_EQ(seen, int32_t(kItems.size()));
}

TEST(RemoteControlThreads, TheReceiveThreadSeesWholeListsWithoutAllocating) {
  TRemoteControl control;
  const uint8_t cc[3] = {0xB0, 0x14, 0x22};
  TRemoteMessage m;
  EXPECT_FALSE(control.Match(cc, 3, m));
  control.Items = Map("B014vv=3");
  EXPECT_FALSE(control.Match(cc, 3, m));  // not yet published
  control.Publish();
  {
    TAllocationCount count;
    ASSERT_TRUE(control.Match(cc, 3, m));
    EXPECT_EQ(count.Allocations(), 0u);
  }
  EXPECT_EQ(m.Code, 3);
  EXPECT_EQ(m.Value, 0x22);
  EXPECT_EQ(control.ThruPatterns(), std::vector<std::string>{"B014vv"});
  // Lists replaced while another thread matches: each match sees one list whole.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    TRemoteMessage r;
    while (!done)
      if (control.Match(cc, 3, r)) EXPECT_TRUE(r.Code == 3 || r.Code == 5);
  });
  for (int i = 0; i < 500; ++i) {
    control.Items = Map(i % 2 ? "B014vv=3\r\nB015=1" : "B0=5");
    control.Publish();
  }
  done = true;
  reader.join();
}

}  // namespace
}  // namespace quor::test
