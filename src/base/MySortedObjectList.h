// Lists kept sorted by a key and searched by bisection. TMySortedObjectList
// owns its items and asks KeyOf and Compare for the order; the key type is
// a parameter (an integer, or the item itself for lists ordered by several
// fields). TList_LongintkeyClassItem keys items by their Key field;
// TRangeList is a list of bar ranges.
#pragma once
#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/BigSet.h"

namespace quor {

template <class TItem, class TKey = int32_t>
class TMySortedObjectList {
 public:
  // When false, Add refuses an item whose key is already present.
  bool Duplicates = false;

  TMySortedObjectList() = default;
  virtual ~TMySortedObjectList() { Clear(); }
  TMySortedObjectList(const TMySortedObjectList&) = delete;
  TMySortedObjectList& operator=(const TMySortedObjectList&) = delete;

  // Negative, zero or positive.
  virtual int Compare(const TKey& KeyA, const TKey& KeyB) const = 0;
  virtual TKey KeyOf(const TItem& Item) const = 0;

  int Count() const { return static_cast<int>(items_.size()); }
  // The item at Index; nullptr for an empty slot.
  TItem* Items(int Index) const {
    assert(Index >= 0 && Index < Count());
    return items_[static_cast<size_t>(Index)].get();
  }
  TItem* operator[](int Index) const { return Items(Index); }

  // Bisection: true with Index of a matching item, else false with Index at
  // the insertion point (the first item with a greater key, or Count).
  bool Find(const TKey& Key, int& Index) const {
    int lo = 0, hi = Count() - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int probe = mid;
      while (probe >= lo && !items_[static_cast<size_t>(probe)]) --probe;  // skip empty slots
      if (probe < lo) {
        lo = mid + 1;
        continue;
      }
      int c = Compare(KeyOf(*items_[static_cast<size_t>(probe)]), Key);
      if (c > 0) {
        hi = probe - 1;
      } else if (c < 0) {
        lo = mid + 1;
      } else {
        Index = probe;
        return true;
      }
    }
    Index = lo;
    return false;
  }

  // Inserts the item in key order (before an item of equal key) and takes
  // it over. A refused duplicate stays with the caller and false is answered.
  bool Add(std::unique_ptr<TItem>& Item) {
    assert(Item);
    int index;
    if (Find(KeyOf(*Item), index) && !Duplicates) return false;
    items_.insert(items_.begin() + index, std::move(Item));
    return true;
  }

  // Disposes of the item at Index and removes the slot.
  void Delete(int Index) {
    assert(Index >= 0 && Index < Count());
    items_.erase(items_.begin() + Index);
  }
  // Hands the item at Index back to the caller; the slot stays, empty.
  std::unique_ptr<TItem> TakeItem(int Index) {
    assert(Index >= 0 && Index < Count());
    return std::move(items_[static_cast<size_t>(Index)]);
  }
  // Disposes of every item from index 0 upward.
  void Clear() {
    for (auto& item : items_) item.reset();
    items_.clear();
  }

  template <class F>
  void ForEach(F&& Proc) const {
    for (const auto& item : items_)
      if (item) Proc(*item);
  }

  // The first key at or above Start that no item uses. A Start inside a gap
  // whose lower neighbour lies below Start - 1 is passed over: the result is
  // then the start of a later gap or the key after the last.
  TKey FirstFreeKey(TKey Start) const
    requires std::integral<TKey>
  {
    bool any = false;
    int64_t prev = 0;
    for (const auto& item : items_) {
      if (!item) continue;
      int64_t k = KeyOf(*item);
      if (!any) {
        if (Start < k) return Start;
        any = true;
      } else if (k - prev > 1 && prev >= int64_t{Start} - 1) {
        return static_cast<TKey>(prev + 1);
      }
      prev = k;
    }
    if (!any) return Start;
    return static_cast<TKey>(std::max<int64_t>(Start, prev + 1));
  }

  // A key that no item uses and that Set does not contain.
  TKey FirstFreeKeyNotIn(TKey Start, const TBigSet& Set) const
    requires std::integral<TKey>
  {
    for (;;) {
      TKey candidate = FirstFreeKey(Start);
      if (!Set.Contains(static_cast<int32_t>(candidate))) return candidate;
      Start = candidate + 1;
      while (Set.Contains(static_cast<int32_t>(Start))) ++Start;
    }
  }

 private:
  std::vector<std::unique_ptr<TItem>> items_;
};

class TLongintkeyClassItem {
 public:
  explicit TLongintkeyClassItem(int32_t Key) : Key(Key) {}
  virtual ~TLongintkeyClassItem() = default;
  int32_t Key;
};

class TIntegerRelation : public TLongintkeyClassItem {
 public:
  TIntegerRelation(int32_t Key, int32_t Value) : TLongintkeyClassItem(Key), Value(Value) {}
  int32_t Value;
};

// A bar range: Key is the first bar, Value the last.
class TRange : public TIntegerRelation {
 public:
  using TIntegerRelation::TIntegerRelation;
};

template <class TItem = TLongintkeyClassItem>
class TList_LongintkeyClassItem : public TMySortedObjectList<TItem, int32_t> {
 public:
  int Compare(const int32_t& KeyA, const int32_t& KeyB) const override { return (KeyA > KeyB) - (KeyA < KeyB); }
  int32_t KeyOf(const TItem& Item) const override { return Item.Key; }

  // The item with this key, or nullptr.
  TItem* FindItem(int32_t Key) const {
    int index;
    return this->Find(Key, index) ? this->Items(index) : nullptr;
  }

  // FindItem for keys asked in ascending order. Hint (start at 0) is where
  // the previous search ended; the slot there is tried before bisecting,
  // so a run over the list's own keys takes one step per key. In a list
  // without duplicate keys the answer is FindItem's.
  TItem* FindItemFrom(int32_t Key, int& Hint) const {
    int index = Hint;
    TItem* item = index >= 0 && index < this->Count() ? this->Items(index) : nullptr;
    if (!item || this->Compare(this->KeyOf(*item), Key) != 0) {
      if (!this->Find(Key, index)) {
        Hint = index;
        return nullptr;
      }
      item = this->Items(index);
    }
    Hint = index + 1;
    return item;
  }

  // Ascending iteration over keys: the smallest key above Key, stored in
  // Key; false when there is none (Key is then Key + 1).
  bool NextKey(int32_t& Key) const {
    if (Key == INT32_MAX) return false;
    ++Key;
    int index;
    this->Find(Key, index);
    if (index >= this->Count() || !this->Items(index)) return false;
    Key = this->Items(index)->Key;
    return true;
  }
};

class TRangeList : public TList_LongintkeyClassItem<TRange> {
 public:
  // Adds the range First..Last unless a range already begins at First.
  bool AddRange(int32_t First, int32_t Last);
  // Whether the ranges together hide the whole stretch First..Last.
  bool Covers(int32_t First, int32_t Last) const;
  // The next index after Index holding a range, also stored in Index; -1 at
  // the end of the list.
  int NextAssigned(int& Index) const;
};

}  // namespace quor
