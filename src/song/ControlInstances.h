// Which controller lanes a part or a selection uses: a small sorted set of
// (event type, parameter key) pairs.
#pragma once
#include <bitset>
#include <cstdint>

#include "base/MySortedObjectList.h"

namespace quor {

// Bit n stands for parameter low byte n.
using TNumberSet = std::bitset<256>;

struct TControlInstance {
  uint16_t Key = 0;
  uint16_t Type = 0;
};

// Ordered by the unsigned value Type shl 16 or Key; no duplicates.
class TControlInstanceCollection : public TMySortedObjectList<TControlInstance, uint32_t> {
 public:
  static constexpr uint32_t SortKey(uint16_t Type, uint16_t Key) { return (uint32_t{Type} << 16) | Key; }
  int Compare(const uint32_t& A, const uint32_t& B) const override { return (A > B) - (A < B); }
  uint32_t KeyOf(const TControlInstance& Item) const override { return SortKey(Item.Type, Item.Key); }

  // Nothing when the pair is present.
  void AddKey(uint16_t Type, uint16_t Key);
  bool FindKey(uint16_t Type, uint16_t Key, int& Index) const;
  // Bit n for every item of the type whose key has the group's high byte
  // (parameter keys group by their high byte, as the drum-note parameters'
  // index x 256 + drum key do), n = the key's low byte.
  void NumberSet(uint16_t Type, uint16_t Group, TNumberSet& Set) const;
};

}  // namespace quor
