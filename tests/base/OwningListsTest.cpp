/*
 * Checks the list and array containers: when owned items are destroyed, and how fixed-size
 * elements move, grow and survive a failed call. Tracked writes its id to a log that outlives the
 * lists, so the inner scopes let a test read the log after a list is gone. The array tests also
 * look at positions past Count, so they fix what stays in the buffer as well as the visible
 * contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/EQuor.h"
#include "base/AutoArray.h"
#include "base/CommonList.h"

using namespace quor;

namespace {

// Records the order in which items are disposed of.
struct Tracked {
  // The log is held by reference and written by the destructor, so it must be declared before
  // anything that can own a Tracked.
  Tracked(int id, std::vector<int>& log) : id(id), log(log) {}
  ~Tracked() { log.push_back(id); }
  int id;
  std::vector<int>& log;
};

// The index is not checked against Count here, which lets a test look at a position that Delete
// has vacated.
int32_t IntAt(const TAutoArray& a, int i) {
  int32_t v;
  std::memcpy(&v, a.ItemAddress(i), 4);
  return v;
}

std::vector<int32_t> Ints(const TAutoArray& a) {
  std::vector<int32_t> out;
  for (int i = 0; i < a.Count(); ++i) out.push_back(IntAt(a, i));
  return out;
}

}  // namespace

TEST(CommonList, DisposesEachItemOnceInIndexOrder) {
  std::vector<int> log;
  {
    TClassList<Tracked> list;
    for (int i = 0; i < 4; ++i) list.Add(std::make_unique<Tracked>(i, log));
    list.DeleteAndFree(1);
    EXPECT_EQ(log, (std::vector<int>{1}));
    list.Clear();
    EXPECT_EQ(log, (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(list.Count(), 0);
    // Added after Clear so that the list's own destructor has an item left; 9 reaches the log when
    // the scope closes.
    list.Add(std::make_unique<Tracked>(9, log));
  }
  EXPECT_EQ(log, (std::vector<int>{1, 0, 2, 3, 9}));
}

TEST(CommonList, ExtractedItemsAndNonOwningListsLeaveDisposalToTheCaller) {
  std::vector<int> log;
  std::unique_ptr<Tracked> kept;
  Tracked outside(7, log);
  {
    TRecList<Tracked> list;
    list.Add(std::make_unique<Tracked>(1, log));
    list.Add(std::make_unique<Tracked>(2, log));
    ExchangeListItems(list, 0, 1);
    EXPECT_EQ(list[0]->id, 2);
    // After the exchange index 0 holds id 2. Extract hands it to kept, so the end of the list logs
    // 1 alone.
    kept = list.Extract(0);
    EXPECT_EQ(list.Count(), 1);
  }
  EXPECT_EQ(log, (std::vector<int>{1}));
  EXPECT_EQ(kept->id, 2);
  {
    TClassList<Tracked> view;
    // The list must give up ownership before it ends: outside lives on the stack, and deleting it
    // would be undefined behaviour.
    view.OwnsItems = false;
    view.Add(&outside);
  }
  EXPECT_EQ(log, (std::vector<int>{1}));
}

TEST(LoadedSoundsList, AddUniqueComparesGuidAndKey) {
  TGuid a = NewGuid(), b = NewGuid();
  int data = 0;
  TLoadedSoundsList list;
  list.AddUnique(a, &data, 1);
  list.AddUnique(a, nullptr, 1);  // same GUID and key: nothing
  list.AddUnique(a, nullptr, 2);  // another key: a second record
  list.AddUnique(b, nullptr, 1);
  ASSERT_EQ(list.Count(), 3);
  // The repeated call with nullptr did not overwrite the data pointer of the first record.
  EXPECT_EQ(list[0]->Data, &data);
  EXPECT_EQ(list[1]->Key, 2);
  EXPECT_EQ(list[2]->SoundGuid, b);
}

TEST(AutoArray, InsertAddAndDeleteKeepElementOrder) {
  TAutoIntegerArray a;
  for (int32_t v : {10, 20, 30}) a.Add(v);
  int32_t five = 5, forty = 40;
  a.Insert(0, &five);
  a.Insert(a.Count(), &forty);  // at Count: same as Add
  EXPECT_EQ(Ints(a), (std::vector<int32_t>{5, 10, 20, 30, 40}));
  a.Delete(2);
  EXPECT_EQ(Ints(a), (std::vector<int32_t>{5, 10, 30, 40}));
  // The vacated last position keeps its old bytes.
  EXPECT_EQ(IntAt(a, 4), 40);
  a.Delete(3);
  EXPECT_EQ(a.GetItem(a.Count() - 1), 30);
  a.SetItem(0, -1);
  EXPECT_EQ(a.GetItem(0), -1);

  TAutoIntegerArray one;
  one.Add(7);
  one.Delete(0);
  EXPECT_EQ(one.Count(), 0);
  EXPECT_EQ(one.GetItem(0), 7);
}

TEST(AutoArray, GrowingKeepsContentsAndZeroFillsTheRest) {
  TAutoArray a(3, 2, 1);
  for (uint8_t i = 0; i < 100; ++i) {
    uint8_t e[3] = {i, uint8_t(i + 1), uint8_t(i + 2)};
    EXPECT_EQ(a.Add(e), i);
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.ItemAddress(i)[2], i + 2);
  for (int i = a.Count(); i < a.Capacity(); ++i)
    for (int b = 0; b < 3; ++b) EXPECT_EQ(a.ItemAddress(i)[b], 0);
  // An address inside an element, not just its first byte, maps back to that element's index.
  EXPECT_EQ(a.IndexOfAddress(a.ItemAddress(42) + 1), 42);
}

TEST(AutoArray, AddingAnElementOfTheArrayItselfWhileGrowing) {
  TAutoIntegerArray a;
  for (int32_t v = 0; v < 20; ++v) a.Add(v);
  // The array must be exactly full here, so that the next Add has to grow while its source lies in
  // the old buffer. The Insert then takes its source from index 20, among the elements it shifts
  // up, and that element ends at 21.
  ASSERT_EQ(a.Count(), a.Capacity());
  a.Add(a.ItemAddress(3));
  a.Insert(0, a.ItemAddress(20));
  EXPECT_EQ(a.GetItem(0), 3);
  EXPECT_EQ(a.GetItem(21), 3);
}

TEST(AutoArray, ClearAndSetCapacity) {
  TAutoIntegerArray a;
  for (int32_t v = 1; v <= 5; ++v) a.Add(v);
  int32_t cap = a.Capacity();
  a.Clear();
  a.Add(99);
  EXPECT_EQ(a.GetItem(0), 99);
  EXPECT_EQ(a.Capacity(), cap);

  for (int32_t v = 2; v <= 5; ++v) a.Add(v);
  // The array holds 99, 2, 3, 4, 5, so a capacity below Count cuts the last two elements off and
  // lowers Count to match.
  a.SetCapacity(3);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(Ints(a), (std::vector<int32_t>{99, 2, 3}));
}

TEST(AutoArray, MemoryThatCannotBeHadIsAnErrorNotAnOverrun) {
  // 2 GiB elements: no buffer of that size is ever made.
  TAutoArray huge(1 << 30, 0, 2);
  EXPECT_FALSE(huge.Grow());
  uint8_t e = 1;
  try {
    huge.Add(&e);
    FAIL() << "Add on an array that cannot grow";
  } catch (const EQuor& err) {
    EXPECT_STREQ(err.what(), "memory allocation denied");
  }
  EXPECT_THROW(huge.Insert(0, &e), EQuor);
  EXPECT_EQ(huge.Count(), 0);

  TAutoIntegerArray a;
  a.Add(1);
  EXPECT_THROW(a.SetCapacity(-1), EQuor);
  // That many four-byte integers need almost 8 GiB, a byte size beyond 32 bits. Both refused calls
  // must leave the element in place.
  EXPECT_THROW(a.SetCapacity(INT32_MAX), EQuor);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(a.GetItem(0), 1);
}
