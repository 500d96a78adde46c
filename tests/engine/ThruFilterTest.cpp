#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ThruFilter.h"

namespace quor {
namespace {

std::vector<std::string> Patterns(const TThruFilterSlot& slot) {
  // Back to text, wildcards as "x", to compare filters by their patterns.
  std::vector<std::string> out;
  for (const TThruFilterEntry& e : slot.Entries()) {
    std::string s;
    for (int32_t i = 0; i < e.Length; ++i)
      for (int high = 1; high >= 0; --high) {
        uint8_t flag = high ? 0x10 : 0x01;
        int nibble = high ? e.Values[i] >> 4 : e.Values[i] & 0x0F;
        s += (e.Mask[i] & flag) ? "0123456789ABCDEF"[nibble] : 'x';
      }
    out.push_back(s);
  }
  return out;
}

TEST(ThruFilter, PatternsFilterTheMessagesTheyName) {
  struct Case {
    const char* pattern;
    std::vector<uint8_t> message;
    bool filtered;
  };
  const Case cases[] = {
      {"B007VV", {0xB0, 0x07, 0x64}, true},  // used as B007: every value
      {"B007VV", {0xB0, 0x07, 0x00}, true},
      {"B007VV", {0xB0, 0x07}, true},        // trailing wildcards dropped
      {"B007VV", {0xB1, 0x07, 0x64}, false}, // channel 2
      {"B007VV", {0xB0, 0x0A, 0x64}, false},
      {"B007VV", {0xB0}, false},             // shorter than the entry
      {"9x3C", {0x90, 0x3C, 0x64}, true},    // note-on of key 60 on every channel
      {"9x3C", {0x9F, 0x3C, 0x00}, true},
      {"9x3C", {0x80, 0x3C, 0x40}, false},
      {"9x3C", {0x90, 0x3D, 0x64}, false},
      {"Cv05", {0xC3, 0x05}, true},          // the remote control's letters are wildcards too
      {"b007", {0x30, 0x07}, true},          // only capital A-F are digits
      {"F041104212401v15", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0xF7}, true},
      {"F041104212401v15", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TThruFilterSlot slot;
    slot.SetThruFilter("", c.pattern);
    EXPECT_EQ(slot.IsFilteredByThru(c.message.data(), static_cast<int32_t>(c.message.size())),
              c.filtered);
  }
}

TEST(ThruFilter, EntryLayout) {
  TThruFilterEntry e = TThruFilterEntry::FromText("9x3");
  EXPECT_EQ(e.Length, 2);
  EXPECT_EQ(e.Values, (std::vector<uint8_t>{0x90, 0x30}));
  EXPECT_EQ(e.Mask, (std::vector<uint8_t>{0x10, 0x10}));
  EXPECT_EQ(TThruFilterEntry::FromText("B007VV"), TThruFilterEntry::FromText("B007"));
  EXPECT_EQ(TThruFilterEntry::FromText("VVxx").Length, 0);
}

TEST(ThruFilter, EmptyAndAllWildcardPatternsAreNotUsed) {
  TThruFilterSlot slot;
  const std::vector<std::string> patterns = {"", "VV", "xxxx", "B0"};
  slot.SetThruFilterEntries(patterns);
  EXPECT_EQ(Patterns(slot), (std::vector<std::string>{"B0"}));
  const uint8_t note[] = {0x90, 0x3C, 0x64};
  EXPECT_FALSE(slot.IsFilteredByThru(note, 3));
}

TEST(ThruFilter, SetThruFilterReplacesOneEntry) {
  struct Case {
    const char* name;
    const char* oldText;
    const char* newText;
    std::vector<std::string> after;
  };
  // The filter starts as B0 07, 9x 3C, C5.
  const Case cases[] = {
      {"same pattern changes nothing", "9x3C", "9x3C", {"B007", "9x3C", "C5"}},
      {"same pattern written otherwise", "9x3C", "9v3C", {"B007", "9x3C", "C5"}},
      {"empty new removes", "9x3C", "", {"B007", "C5"}},
      {"all-wildcard new removes", "9x3C", "VVVV", {"B007", "C5"}},
      {"new goes first", "9x3C", "E0", {"E0", "B007", "C5"}},
      {"empty old only adds", "", "E0", {"E0", "B007", "9x3C", "C5"}},
      {"new already present stays in place", "C5", "B007", {"B007", "9x3C"}},
      {"old not present, empty new", "D0", "", {"B007", "9x3C", "C5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TThruFilterSlot slot;
    const std::vector<std::string> start = {"B007", "9x3C", "C5"};
    slot.SetThruFilterEntries(start);
    ASSERT_EQ(Patterns(slot), start);
    slot.SetThruFilter(c.oldText, c.newText);
    EXPECT_EQ(Patterns(slot), c.after);
  }
}

TEST(ThruFilter, EntriesAddOnlyWhatIsMissingAndClearEmpties) {
  TThruFilterSlot slot;
  const std::vector<std::string> first = {"B007", "C5"};
  const std::vector<std::string> more = {"C5", "D0", "D0", "B007vv"};
  slot.SetThruFilterEntries(first);
  slot.SetThruFilterEntries(more);
  EXPECT_EQ(Patterns(slot), (std::vector<std::string>{"D0", "B007", "C5"}));
  slot.ClearThruFilter();
  EXPECT_TRUE(Patterns(slot).empty());
  const uint8_t cc[] = {0xB0, 0x07, 0x10};
  EXPECT_FALSE(slot.IsFilteredByThru(cc, 3));
}

}  // namespace
}  // namespace quor
