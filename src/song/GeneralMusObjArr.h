// The selection array: a flat list of references to song objects of every
// kind (notes, clips, rests, symbols, bar events, tempo events, passages,
// initial values, the initial tempo, the marked rectangle). The song keeps
// its selection in one; the transform dialogs use one as the set of
// objects they work on.
#pragma once
#include <cstdint>
#include <memory>

#include "base/AutoArray.h"
#include "base/BarRange.h"
#include "base/BigSet.h"
#include "song/BarStructure.h"

namespace quor {

struct barheadtyp;
class TControlInstanceCollection;

// Object kinds; the kind flag of kind k is 1 shl k.
enum TMusObjKind : uint8_t {
  mokPassage = 3,
  mokNote = 4,
  mokClip = 5,
  mokBarEvent = 6,
  mokPartSymbol = 7,
  mokBarSymbol = 8,
  mokTempoEvent = 9,
  mokInitialValue = 10,
  mokInitialTempo = 11,
  mokRest = 12,
  mokMarkRect = 18,
};

// A rectangle in bars by part rows (rows as the calling window numbers
// them); unset is every field -1.
struct TMarkRect {
  int32_t FirstBar = -1;
  int32_t FirstRow = -1;
  int32_t LastBar = -1;
  int32_t LastRow = -1;
};
inline void SetMarkRectUnset(TMarkRect& R) { R = TMarkRect{}; }
inline bool MarkRectUnset(const TMarkRect& R) {
  return R.FirstBar == -1 && R.FirstRow == -1 && R.LastBar == -1 && R.LastRow == -1;
}

// Bar is none for passages, initial values and the initial tempo; Part is
// 0 for tempo events, bar-level symbols, initial values and the initial
// tempo. Object points at the record of the kind.
struct TMusObjRef {
  uint8_t Kind;
  barheadtyp* Bar;
  int32_t Part;
  void* Object;
};
inline bool SameMusObjRef(const TMusObjRef& A, const TMusObjRef& B) {
  return A.Kind == B.Kind && A.Bar == B.Bar && A.Part == B.Part && A.Object == B.Object;
}

class TGeneralMusObjArr : public TAutoArray {
 public:
  // An array made, emptied, shortened or gone may leave selected objects
  // that no array names (BarStructure.h, SelectionMayGrow).
  explicit TGeneralMusObjArr(int32_t GrowBy) : TAutoArray(sizeof(TMusObjRef), 32, GrowBy) { SelectionMayGrow(); }
  ~TGeneralMusObjArr() override { SelectionMayGrow(); }
  TGeneralMusObjArr(const TGeneralMusObjArr&) = delete;
  TGeneralMusObjArr& operator=(const TGeneralMusObjArr&) = delete;
  void Delete(int32_t Index) override {
    SelectionMayGrow();
    TAutoArray::Delete(Index);
  }
  void Clear() override {
    SelectionMayGrow();
    TAutoArray::Clear();
  }

  const TMusObjRef& Item(int32_t Index) const { return *reinterpret_cast<const TMusObjRef*>(ItemAddress(Index)); }

  int32_t AddObject(uint8_t Kind, barheadtyp* Bar, int32_t Part, void* Object);
  // One entry per tied piece of the tone from FirstPiece on, each with its
  // own bar.
  void AddTone(uint8_t Kind, barheadtyp* Bar, int32_t Part, void* FirstPiece);
  // The first entry equal in every field; -1 when absent.
  int32_t IndexOfObject(uint8_t Kind, const barheadtyp* Bar, int32_t Part, const void* Object) const;

  // The object's own selected flag. False for a kind without one. For the
  // marked rectangle True answers whether it is set and False unsets it.
  static bool SetObjectSelected(void* Object, uint8_t Kind, bool Flag);
  static bool IsObjectSelected(const void* Object, uint8_t Kind);
  // The passage key of a passage, the passage number of a note, clip, bar
  // event or part symbol; 0 for other kinds.
  static int32_t PassageOfObject(const void* Object, uint8_t Kind);
  // Notes and clips along the whole tone, bar events and part symbols on
  // the object; False for other kinds.
  static bool SetPassageOfObject(void* Object, uint8_t Kind, int32_t Passage);
  // The positions an object spans; all 0 for kinds without a position.
  static void ObjectRange(const void* Object, uint8_t Kind, int32_t BarIndex, const barheadtyp* Bar,
                          TBarRange& Range);

  // Bit k for every kind k < 32 present.
  uint32_t KindMask() const;
  // Adds the part of every entry whose kind is in the mask; the set is
  // made (for 256 members) on the first hit.
  void PartsOfKinds(uint32_t KindMask, std::unique_ptr<TBigSet>& Parts) const;
  // The earliest start and the latest end of the entries of those kinds
  // (their parts into Parts when given); False, with the empty range, when
  // there are none.
  bool ExtentOfKinds(uint32_t KindMask, TBarRange& Range, TBigSet* Parts) const;
  void GetExtent(TBarRange& Range) const { ExtentOfKinds(0xFFFFFFFFu, Range, nullptr); }
  // The (type, parameter) pairs of the bar and tempo events, and with
  // IncludeInitial the (category, controller) pairs of the initial values.
  // The initial tempo's entry adds nothing.
  std::unique_ptr<TControlInstanceCollection> ControllerKinds(bool IncludeInitial) const;
};

}  // namespace quor
