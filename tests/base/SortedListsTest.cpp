/*
 * Pins down what the sorted lists promise about order, ownership, searches, free keys and range
 * cover. Items go in through a unique_ptr that Add empties on success and leaves filled on
 * refusal, so the caller still owns a refused item. Fill and Keys turn plain integers into items
 * and back for the comparisons. A taken item leaves an empty slot behind, which still counts as an
 * index but is skipped by searches and walks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/MySortedObjectList.h"

using namespace quor;

namespace {

struct Named : TLongintkeyClassItem {
  Named(int32_t key, char tag) : TLongintkeyClassItem(key), tag(tag) {}
  char tag;
};

using KeyList = TList_LongintkeyClassItem<Named>;

// Returns void because ASSERT_TRUE can only be used in a function that does.
void Fill(KeyList& list, std::initializer_list<int32_t> keys) {
  for (int32_t k : keys) {
    auto item = std::make_unique<Named>(k, 'x');
    ASSERT_TRUE(list.Add(item));
  }
}

std::vector<int32_t> Keys(const KeyList& list) {
  std::vector<int32_t> out;
  list.ForEach([&](const Named& n) { out.push_back(n.Key); });
  return out;
}

// A record keyed by itself and ordered by two fields, the second unsigned.
struct Pair {
  int32_t line;
  uint16_t controller;
};
class PairList : public TMySortedObjectList<Pair, const Pair*> {
 public:
  // The two comparisons subtract to -1, 0 or 1. The controller is compared unsigned, so 65535
  // sorts after 3 and not before it as -1 would.
  int Compare(const Pair* const& a, const Pair* const& b) const override {
    if (a->line != b->line) return a->line < b->line ? -1 : 1;
    return (a->controller > b->controller) - (a->controller < b->controller);
  }
  // The key is the address of the item itself, so it is valid only as long as the item lives.
  const Pair* KeyOf(const Pair& p) const override { return &p; }
};

}  // namespace

TEST(SortedList, AddKeepsKeyOrderAndHandsRefusedItemsBack) {
  KeyList list;
  Fill(list, {8, 3, 5});
  EXPECT_EQ(Keys(list), (std::vector<int32_t>{3, 5, 8}));

  auto dup = std::make_unique<Named>(5, 'd');
  EXPECT_FALSE(list.Add(dup));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->tag, 'd');
  EXPECT_EQ(list.Count(), 3);

  int index = -1;
  EXPECT_TRUE(list.Find(8, index));
  EXPECT_EQ(index, 2);
  // A miss gives the index where the key would go: 4 belongs between 3 and 5, at 1, and 9 after
  // the last, at 3.
  EXPECT_FALSE(list.Find(4, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find(9, index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.FindItem(5)->Key, 5);
  EXPECT_EQ(list.FindItem(6), nullptr);

  list.Delete(0);
  EXPECT_EQ(Keys(list), (std::vector<int32_t>{5, 8}));
  KeyList empty;
  EXPECT_FALSE(empty.Find(1, index));
  EXPECT_EQ(index, 0);
}

TEST(SortedList, DuplicateGoesBeforeTheItemTheBisectionMet) {
  KeyList list;
  // Without this flag the second 5 would be refused, as in the test above.
  list.Duplicates = true;
  for (char tag : {'a', 'b', 'c'}) {
    auto item = std::make_unique<Named>(5, tag);
    ASSERT_TRUE(list.Add(item));
    EXPECT_EQ(item, nullptr);
  }
  // b meets a at index 0: [b a]; c meets b at the first midpoint: [c b a].
  std::string order;
  list.ForEach([&](const Named& n) { order += n.tag; });
  EXPECT_EQ(order, "cba");
}

TEST(SortedList, RecordsKeyedByThemselves) {
  PairList list;
  for (Pair p : {Pair{2, 7}, Pair{1, 65535}, Pair{2, 1}, Pair{1, 3}}) {
    auto item = std::make_unique<Pair>(p);
    ASSERT_TRUE(list.Add(item));
  }
  // A Pair on the stack can serve as the key, since Compare looks at the fields and not at the
  // addresses.
  Pair probe{1, 65535};
  int index;
  EXPECT_TRUE(list.Find(&probe, index));
  EXPECT_EQ(index, 1);
  std::vector<int> controllers;
  list.ForEach([&](const Pair& p) { controllers.push_back(p.controller); });
  EXPECT_EQ(controllers, (std::vector<int>{3, 65535, 1, 7}));
}

TEST(SortedList, FirstFreeKey) {
  struct Row {
    std::initializer_list<int32_t> keys;
    int32_t start, expected;
  };
  const Row rows[] = {
      {{1, 2, 3, 7}, 1, 4}, {{5, 6}, 1, 1}, {{}, 1, 1}, {{0, 1, 2}, 0, 3},
      // A start inside a gap whose lower neighbour lies below Start - 1 is
      // passed over: the next gap, or the key after the last.
      {{1, 5, 8, 9}, 3, 6}, {{1, 5}, 3, 6}, {{-4, -2}, -10, -10},
  };
  for (const Row& r : rows) {
    KeyList list;
    Fill(list, r.keys);
    EXPECT_EQ(list.FirstFreeKey(r.start), r.expected) << "start " << r.start;
  }
}

TEST(SortedList, FirstFreeKeyNotInSkipsTheSetsMembers) {
  struct Row {
    std::initializer_list<int32_t> keys, set;
    int32_t expected;
  };
  // In the second row 10 and 12 are keys and 11 is in the set, so the search from 10 ends at 13.
  // In the last row 10 is barred by the set alone, and 11 is in neither.
  const Row rows[] = {
      {{10, 11}, {12, 13}, 14},
      {{10, 12}, {11}, 13},
      {{}, {10, 11, 12}, 13},
      {{20}, {10}, 11},
  };
  for (const Row& r : rows) {
    KeyList list;
    Fill(list, r.keys);
    TBigSet set;
    for (int32_t v : r.set) set.Include(v);
    EXPECT_EQ(list.FirstFreeKeyNotIn(10, set), r.expected);
  }
}

TEST(SortedList, NextKeyVisitsKeysAscending) {
  KeyList list;
  Fill(list, {8, 3});
  // Starting at -1 lets the walk begin with any key from 0 up. The call that fails still moves
  // key, to 9, so afterwards it no longer holds the last key found.
  int32_t key = -1;
  ASSERT_TRUE(list.NextKey(key));
  EXPECT_EQ(key, 3);
  ASSERT_TRUE(list.NextKey(key));
  EXPECT_EQ(key, 8);
  EXPECT_FALSE(list.NextKey(key));
  EXPECT_EQ(key, 9);
}

TEST(SortedList, FindItemFromAnswersAsFindItemWhateverTheHint) {
  KeyList list;
  Fill(list, {3, 5, 8, 9, 12});
  // The list keeps its five slots, so 12 stays at index 4 and hint 3 points at the empty one.
  auto taken = list.TakeItem(3);  // key 9's slot left empty
  struct Row {
    int hint;
    int32_t key;
    bool found;
  };
  const Row rows[] = {
      {0, 3, true},    // hint on the key
      {1, 3, true},    // hint past it: bisection
      {0, 8, true},    // hint before it
      {3, 9, false},   // hint on the empty slot
      {3, 12, true},
      {5, 12, true},   // hint at the end
      {-1, 5, true},   // hint out of range
      {99, 7, false},
      {2, 4, false},
  };
  for (const Row& r : rows) {
    // FindItemFrom moves the hint it is given, so each call gets a copy and the row stays intact
    // for the messages.
    int hint = r.hint;
    Named* item = list.FindItemFrom(r.key, hint);
    EXPECT_EQ(item, list.FindItem(r.key)) << r.key << " from " << r.hint;
    EXPECT_EQ(item != nullptr, r.found) << r.key;
  }
  // Asked in ascending order, each key is found and the hint ends past the last.
  int hint = 0;
  for (int32_t key : {3, 5, 8, 12}) {
    Named* item = list.FindItemFrom(key, hint);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Key, key);
  }
  EXPECT_EQ(hint, 5);
}

TEST(RangeList, Covers) {
  struct Row {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    int32_t first, last;
    bool covered;
  };
  // One range alone has to hold all of first..last: [1..4] and [2..5] both touch 4..6, but neither
  // reaches 6, so the answer is false.
  const Row rows[] = {
      {{{2, 5}, {0, 9}}, 4, 6, true},  // passes [2..5], reaches [0..9]
      {{{2, 3}}, 4, 6, false},
      {{{4, 6}}, 4, 6, true},
      {{{4, 5}, {0, 9}}, 4, 6, false},  // a range at First decides alone
      {{{1, 4}, {2, 5}}, 4, 6, false},
      {{}, 0, 0, false},
      {{{7, 9}}, 4, 6, false},
  };
  for (const Row& r : rows) {
    TRangeList list;
    for (auto [f, l] : r.ranges) ASSERT_TRUE(list.AddRange(f, l));
    EXPECT_EQ(list.Covers(r.first, r.last), r.covered) << r.first << ".." << r.last;
  }
}

TEST(RangeList, EmptySlotsAreSkipped) {
  TRangeList list;
  ASSERT_TRUE(list.AddRange(0, 9));
  ASSERT_TRUE(list.AddRange(3, 4));
  ASSERT_TRUE(list.AddRange(6, 6));
  // The first value is the key, so a second range from 3 is refused even though its end differs.
  EXPECT_FALSE(list.AddRange(3, 8));
  // Slots are ordered by first value, which puts [3..4] in slot 1; Value holds the end of the
  // range.
  auto taken = list.TakeItem(1);
  EXPECT_EQ(taken->Value, 4);

  int index = -1;
  EXPECT_EQ(list.NextAssigned(index), 0);
  EXPECT_EQ(list.NextAssigned(index), 2);
  EXPECT_EQ(list.NextAssigned(index), -1);
  EXPECT_EQ(index, -1);

  EXPECT_TRUE(list.Covers(4, 8));  // walks past the empty slot to [0..9]
  EXPECT_NE(list.FindItem(6), nullptr);
  EXPECT_EQ(list.FindItem(3), nullptr);
  // Only first values count as keys here: 1 is free although it lies inside [0..9].
  EXPECT_EQ(list.FirstFreeKey(0), 1);
}
