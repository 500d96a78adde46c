// Owning lists: TCommonList holds heap items and disposes of each one once
// (on Clear, DeleteAndFree, or at destruction while OwnsItems is set).
// Disposal is the item's destructor. Also the GUID object and the list of
// sounds a song needs from the built-in sample player.
#pragma once
#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Guid.h"

namespace quor {

template <class T>
class TCommonList {
 public:
  // When set, destruction disposes of every item still in the list.
  bool OwnsItems = true;

  TCommonList() = default;
  virtual ~TCommonList() {
    if (OwnsItems) FreeAll();
  }
  TCommonList(const TCommonList&) = delete;
  TCommonList& operator=(const TCommonList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  T* Items(int Index) const {
    assert(Index >= 0 && Index < Count());
    return items_[static_cast<size_t>(Index)];
  }
  T* operator[](int Index) const { return Items(Index); }

  // Takes the item over (the list disposes of it as OwnsItems says).
  int Add(std::unique_ptr<T> Item) { return Add(Item.release()); }
  // Stores a pointer; an owning list disposes of it later, a list with
  // OwnsItems cleared only refers to it.
  int Add(T* Item) {
    items_.push_back(Item);
    return Count() - 1;
  }
  void Insert(int Index, std::unique_ptr<T> Item) {
    assert(Index >= 0 && Index <= Count());
    items_.insert(items_.begin() + Index, Item.release());
  }
  // Removes the slot without disposing: the caller gets the item back.
  std::unique_ptr<T> Extract(int Index) {
    T* item = Items(Index);
    items_.erase(items_.begin() + Index);
    return std::unique_ptr<T>(item);
  }
  void Exchange(int I, int J) { std::swap(items_[static_cast<size_t>(I)], items_[static_cast<size_t>(J)]); }

  // Disposes of every item from index 0 upward, whatever OwnsItems says.
  void Clear() {
    FreeAll();
    std::vector<T*>().swap(items_);
  }
  void DeleteAndFree(int Index) { delete Extract(Index).release(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void FreeAll() {
    for (T*& item : items_) {
      delete item;
      item = nullptr;
    }
  }
  std::vector<T*> items_;
};

// A list of objects and a list of plain heap records; in C++ both dispose
// of an item by deleting it.
template <class T>
class TClassList : public TCommonList<T> {};
template <class T>
class TRecList : public TCommonList<T> {};

template <class T>
void ExchangeListItems(TCommonList<T>& List, int I, int J) {
  List.Exchange(I, J);
}

// One GUID, so that GUIDs can be kept in object lists.
class AGuidObject {
 public:
  explicit AGuidObject(const TGuid& Guid) : Guid(Guid) {}
  virtual ~AGuidObject() = default;
  TGuid Guid;
};

struct TLoadedSound {
  TGuid SoundGuid;
  int32_t Key = 0;
  void* Data = nullptr;  // the caller's, not owned
};

class TLoadedSoundsList : public TRecList<TLoadedSound> {
 public:
  // Appends (GUID, Key, Data) unless a record with the same GUID and key
  // is already listed.
  void AddUnique(const TGuid& Guid, void* Data, int32_t Key);
};

}  // namespace quor
