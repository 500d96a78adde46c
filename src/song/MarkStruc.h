// The description of a marked region of the song (a rectangle of whole bars
// by part rows, or the user's selection), the part-row table it carries, the
// part redirections of a drag or paste, and the working record of one
// marking or collecting pass.
#pragma once
#include <climits>
#include <cstdint>
#include <functional>

#include "base/AutoArray.h"
#include "base/BigSet.h"

namespace quor {

class TGeneralMusObjArr;

// A window's row of a part (-1: the window shows none), and the part of a row.
using TPartToRowFn = std::function<int32_t(int32_t part)>;
using TRowToPartFn = std::function<int32_t(int32_t row)>;

// One row of a region: its part and the part's kind (0 MIDI, 1 audio,
// 2 other; a row without a part is {-1, 2}).
struct TChanPos {
  int32_t Part = -1;
  uint8_t PartKind = 2;
};

class TChanPosArr : public TAutoArray {
 public:
  explicit TChanPosArr(int32_t GrowBy) : TAutoArray(sizeof(TChanPos), 4, GrowBy) {}
  void AddRow(int32_t Part, uint8_t PartKind);
  TChanPos GetItem(int32_t Index) const;
};

// Source part -> target part pairs of a drag or paste between parts.
struct TChanDirect {
  int32_t SourcePart = 0;
  int32_t TargetPart = 0;
};

class TChanDirectArr : public TAutoArray {
 public:
  explicit TChanDirectArr(int32_t GrowBy) : TAutoArray(sizeof(TChanDirect), 4, GrowBy) {}
  void AddPair(int32_t SourcePart, int32_t TargetPart);
  // The target of the first pair for the part (True), else the part (False).
  bool TargetOf(int32_t Part, int32_t& Target) const;
  TChanDirect GetPair(int32_t Index) const;
};

class TMarkStruc {
 public:
  TMarkStruc() : Rows(64), MarkedParts(64), SelectedPassages(64) {}

  // Bounding box of the marked objects (bars from 0).
  int32_t FirstBar = 0;
  int32_t FirstRow = 0;
  int32_t LastBar = 0;
  int32_t LastRow = 0;
  // Ticks of the first and last marked tick within FirstBar / LastBar.
  int32_t StartTickOffset = 0;
  int32_t EndTickOffset = 0;
  // One entry per row max(FirstRow, 0)..LastRow.
  TChanPosArr Rows;
  TBigSet MarkedParts;
  // Keys of the selected passages taken into the region.
  TBigSet SelectedPassages;
};

// Filled by MarkedNotesExtent.
struct TMarkedExtent {
  int32_t StartTick = 0;
  int32_t EndTick = 0;
  int32_t HighestPitch = 0;
  int32_t LowestPitch = 127;
  int32_t MostNegativeOffset = 0;
  int32_t MostPositiveOffset = 0;
  int32_t ShortestTone = 0x3FFFFFFF;
  int32_t Value = 0;
};

// The working record of one marking or collecting pass.
struct TMarkContext {
  TMarkStruc* Struc = nullptr;
  uint32_t KindsPresent = 0;
  int64_t MinTick = INT32_MAX;
  int64_t MaxTick = 0;
  bool HasRect = false;
  // Objects whose passage number is in it count as selected; none: no filter.
  const TBigSet* PassageFilter = nullptr;
  TGeneralMusObjArr* Objects = nullptr;
  TPartToRowFn PartToRow;
  TRowToPartFn RowToPart;
};

}  // namespace quor
