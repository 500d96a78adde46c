#include <gtest/gtest.h>

#include <vector>

#include "base/HexPattern.h"

namespace quor {
namespace {

TEST(MatchHexPattern, LiteralDigitsAndWildcards) {
  struct Case {
    const char* pattern;
    std::vector<uint8_t> message;
    bool match;
  };
  const std::vector<uint8_t> gsPart = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x15, 0x00, 0xF7};
  const Case cases[] = {
      {"F041104212401v15", gsPart, true},
      {"F041104212401v16", gsPart, false},
      {"Bn07vv", {0xB3, 0x07, 0x10}, true},  // n, v, w, x, W: any nibble
      {"BwWx", {0xB9, 0x01}, true},
      {"b0", {0x70, 0x00}, true},                    // lower-case a-f are wildcards
      {"B0", {0xB1, 0x00}, false},
      {"B007", {0xB0}, false},                       // pattern longer than the message
      {"B0", {0xB0, 0x07, 0x10}, true},              // message longer than the pattern
      {"", {}, true},                                // empty pattern matches everything
      {"v", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchHexPattern(c.pattern, static_cast<int32_t>(c.message.size()), c.message.data()),
              c.match)
        << c.pattern;
  }
}

}  // namespace
}  // namespace quor
