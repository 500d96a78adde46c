// Passages: named spans of one part between two song positions, the song's
// collection of them keyed by number, a temporary view of a part's
// passages in position order, the arrange window's passage row, and the
// block in which songs of the older format carry the passage list.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/AutoArray.h"
#include "base/BarRange.h"
#include "base/BigSet.h"
#include "base/MySortedObjectList.h"
#include "base/Utilities.h"

namespace quor {

class TStream;
class Museq_A;
struct barheadtyp;

// Passage numbers below this are never given to passages: tempo events
// carry 1, and 2 marks objects waiting for a passage.
constexpr int32_t kFirstPassageKey = 10;
constexpr int32_t kTempoPassageNumber = 1;
constexpr int32_t kUnplacedPassageNumber = 2;

constexpr uint16_t kPassageSelectedFlag = 0x02;

struct TPassage {
  int32_t Key = 0;
  int32_t Reserved = 0;  // 0 in created passages; a stored value stays as read
  int32_t Part = 0;
  int32_t StartBar = 0;
  int32_t StartTick = 0;
  int32_t EndBar = 0;
  int32_t EndTick = 0;
  std::string Name;
  uint16_t Flags = 0;  // not stored in files
};

void InitPassage(TPassage& P, int32_t Key, int32_t Reserved, const std::string& Name, int32_t Part,
                 int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTick);
// A position as one number; 98304 ticks exceed any bar's length.
inline double PassagePos(int32_t Bar, int32_t Tick) { return Bar + Tick / 98304.0; }
inline bool PassageSelected(const TPassage& P) { return P.Flags & kPassageSelectedFlag; }
inline void SetPassageSelected(TPassage& P, bool Flag) {
  P.Flags = static_cast<uint16_t>(Flag ? (P.Flags | kPassageSelectedFlag) : (P.Flags & ~kPassageSelectedFlag));
}
TBarRange GetPassageRange(const TPassage& P);
void SetPassageRange(TPassage& P, const TBarRange& R);

// A view of passages owned elsewhere, by start then end position;
// duplicates allowed. Destroying it leaves the passages alone.
struct TPassagePosRef {
  TPassage* Passage;
};
class TPassagesSortedOnPos : public TMySortedObjectList<TPassagePosRef, TPassagePosRef> {
 public:
  TPassagesSortedOnPos() { Duplicates = true; }
  int Compare(const TPassagePosRef& A, const TPassagePosRef& B) const override;
  TPassagePosRef KeyOf(const TPassagePosRef& Item) const override { return Item; }
  void AddPassage(TPassage* P);
  TPassage* Passage(int Index) const { return Items(Index)->Passage; }
  // Index of this very passage, -1 when absent.
  int IndexOfPassage(const TPassage* P) const;
};

class TPassageCollection : public TList_LongintkeyClassItem<TPassage> {
 public:
  // Each answers the new passage's key: the first key from 10 up that is
  // free (and not in Avoid / not used by Other).
  int32_t AddPassage(int32_t Reserved, const std::string& Name, int32_t Part, int32_t StartBar,
                     int32_t StartTick, int32_t EndBar, int32_t EndTick);
  int32_t AddPassageAvoiding(int32_t Reserved, const std::string& Name, int32_t Part, int32_t StartBar,
                             int32_t StartTick, int32_t EndBar, int32_t EndTick, const TBigSet& Avoid);
  int32_t AddPassageUnique(int32_t Reserved, const std::string& Name, int32_t Part, int32_t StartBar,
                           int32_t StartTick, int32_t EndBar, int32_t EndTick, const TPassageCollection& Other);

  TPassage* FindPassage(int32_t Key) const { return FindItem(Key); }
  // Frees the passage; nothing when there is none.
  void DeletePassage(int32_t Key);
  void ClearSelected();
  std::unique_ptr<TPassagesSortedOnPos> PassagesOfPart(int32_t Part) const;

  // Finds or makes the passage of a part-level object about to be placed
  // at a span of a part, merging overlapping or near passages (see
  // PassColl.cpp). Avoid, when given, holds keys a new passage must not take.
  int32_t PlacePassage(Museq_A& Song, int32_t Part, int32_t StartBar, int32_t StartTick, int32_t EndBar,
                       int32_t EndTick, const TBigSet* Avoid);

  // The passage list block of an older song file at the stream's position.
  // A record whose key is already present is dropped. False, with the
  // collection and the stream position as they were, when the block is
  // malformed: a negative count, a count or a name longer than the bytes
  // left, or a record cut short.
  bool LoadFromFile(int32_t Version, TStream& File);

 private:
  template <class Taken>
  int32_t FreeKey(Taken&& TakenElsewhere) const;
  int32_t Insert(int32_t Key, int32_t Reserved, const std::string& Name, int32_t Part, int32_t StartBar,
                 int32_t StartTick, int32_t EndBar, int32_t EndTick);
};

// Gives the objects of a part that carry OldKey the number NewKey, from bar
// FromBar to bar ToBar (indexes counted from FirstBar). With FromTick 0 and
// ToTick -1 every such object of those bars; otherwise only those between
// {FromBar, FromTick} and {ToBar, ToTick}, both included. Tempo events keep
// their number: they are never a passage's content.
void RenumberPassageObjects(barheadtyp* FirstBar, int32_t FromBar, int32_t FromTick, int32_t ToBar,
                            int32_t ToTick, int32_t Part, int32_t OldKey, int32_t NewKey);

// One renumbering of RenumberPassageObjects: the part's objects carrying
// OldKey from {FromBar, FromTick} to {ToBar, ToTick} get NewKey.
struct TPassageRenumbering {
  int32_t Part, OldKey, NewKey, FromBar, FromTick, ToBar, ToTick;
  bool Covers(int32_t index) const { return index >= FromBar && index <= ToBar; }
  // Whether an object of bar index lies in the span; Tick gives the
  // object's tick, which only the first and the last bar need.
  template <class Tick>
  bool Inside(int32_t index, Tick&& tick) const {
    if ((FromTick == 0 && ToTick == -1) || (index > FromBar && index < ToBar)) return true;
    const int32_t t = tick();
    return detail::CompareBarTick(index, t, FromBar, FromTick) >= 0 &&
           detail::CompareBarTick(index, t, ToBar, ToTick) <= 0;
  }
};
// RenumberPassageObjects for every job in one walk over the bars (the walk,
// not the renumbering, is what costs), with the same outcome as the jobs
// one after another as long as no job's NewKey is another job's OldKey.
void RenumberPassageObjectsAtOnce(barheadtyp* FirstBar, std::vector<TPassageRenumbering> Jobs);

// ---- The arrange window's passage row ---------------------------------------------

struct TPassageInPartEntry {
  TPassage* Passage;
  TRect Rect;
  int32_t Next;  // index of the following entry in start order, -1 at the end
};

class TPassageInPartList : public TAutoArray {
 public:
  explicit TPassageInPartList(int32_t GrowBy) : TAutoArray(sizeof(TPassageInPartEntry), 8, GrowBy) {}
  void Clear() override {
    TAutoArray::Clear();
    Head = -1;
  }
  TPassageInPartEntry& Entry(int32_t Index) const {
    return *reinterpret_cast<TPassageInPartEntry*>(ItemAddress(Index));
  }
  // Appends the entry and links it in start order.
  int32_t Insert(TPassage* P, const TRect& R);
  // The 5 x 5 handle at the entry's top left corner.
  TRect HandleRect(int32_t Index) const;
  // -1 gives Head, else the entry's successor.
  int32_t Next(int32_t Index) const { return Index < 0 ? Head : Entry(Index).Next; }

  int32_t Head = -1;
};

void FillPassageInPartList(const TPassageCollection& Collection, int32_t Part, TPassageInPartList& List);

}  // namespace quor
