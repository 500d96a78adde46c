/*
 * Checks a list of bar pairs while it is edited and while it is loaded from version-dependent
 * binary blocks. The editing test makes one run of calls on one list, so its expected values
 * depend on the order of the steps. The loading test assembles bytes by hand and feeds each block
 * to a list that already holds a pair. Both flatten the list into a plain vector to compare
 * contents and order at once.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"
#include "song/JumpCollection.h"

using namespace quor;

namespace {
std::vector<std::pair<int32_t, int32_t>> Pairs(const TJumpCollection& c) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t i = 0; i < c.Count(); ++i) v.emplace_back(c.Items(i).FromBar, c.Items(i).ToBar);
  return v;
}
using P = std::vector<std::pair<int32_t, int32_t>>;
}  // namespace

TEST(JumpCollection, EditingKeepsPlayingOrder) {
  TJumpCollection c;
  EXPECT_EQ(c.FirstJump, -1);
  EXPECT_EQ(c.AddJump(3, 0), 0);
  EXPECT_EQ(c.AddJump(7, -1), 1);
  // Held across an insertion in front of it, so the address check below fails if pairs are stored
  // by value and shifted.
  TJumpPair* kept = &c.Items(0);
  c.InsertJump(0, 1, 1);
  c.InsertJump(3, 9, 9);   // at Count: appends
  c.InsertJump(-1, 5, 5);  // ignored
  c.InsertJump(5, 5, 5);   // beyond Count: ignored
  EXPECT_EQ(Pairs(c), (P{{1, 1}, {3, 0}, {7, -1}, {9, 9}}));
  EXPECT_EQ(kept, &c.Items(1));  // pairs stay put when others move
  c.DeleteJump(0);
  c.DeleteJump(10);
  SetJumpPair(c.Items(0), 4, 2);
  EXPECT_EQ(Pairs(c), (P{{4, 2}, {7, -1}, {9, 9}}));
  c.ClearJumps();
  EXPECT_EQ(c.Count(), 0);
}

TEST(JumpCollection, OldBlocks) {
  // The count is passed apart from the pairs, so a block can announce more than it holds.
  auto block = [](bool wide, int32_t count, const P& pairs) {
    std::vector<uint8_t> b;
    TByteWriter w(b);
    auto put = [&](int32_t v) { wide ? w.I32(v) : w.I16(static_cast<int16_t>(v)); };
    put(count);
    for (auto [f, t] : pairs) {
      put(f);
      put(t);
    }
    return b;
  };
  // At eight bytes a pair, 0x40000000 pairs make 2^33 bytes, which wraps to 0 in 32 bits; a size
  // check must not be fooled by that.
  struct {
    int32_t version;
    std::vector<uint8_t> bytes;
    bool ok;
    P pairs;
  } cases[] = {
      {310, block(true, 2, {{8, 4}, {12, -1}}), true, {{8, 4}, {12, -1}}},
      {309, block(false, 2, {{8, 4}, {12, -1}}), true, {{8, 4}, {12, -1}}},
      {297, block(false, 1, {{-2, 40000}}), true, {{-2, 40000 - 65536}}},  // sign-extended
      {309, block(false, 0, {}), true, {}},
      {310, block(true, 0, {}), true, {}},
      {310, block(true, -1, {}), false, {}},
      {309, block(false, -5, {}), false, {}},
      {310, block(true, 3, {{1, 2}, {3, 4}}), false, {}},  // more announced than present
      {310, block(true, 0x40000000, {{1, 2}}), false, {}},
      {309, {0x01}, false, {}},
      {310, {}, false, {}},
  };
  for (const auto& c : cases) {
    TMemoryStream s(c.bytes);
    TJumpCollection jumps;
    jumps.AddJump(99, 99);  // loading clears first
    EXPECT_EQ(jumps.LoadFromFile(c.version, s), c.ok) << c.version << " " << c.bytes.size();
    EXPECT_EQ(Pairs(jumps), c.pairs) << c.version << " " << c.bytes.size();
    // A failed load leaves the list empty and the stream back at 0, even after the count was
    // readable.
    if (c.ok) EXPECT_EQ(s.Position(), static_cast<int64_t>(c.bytes.size()));
    else EXPECT_EQ(s.Position(), 0);
  }
}
