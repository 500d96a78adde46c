// The song's jump list: the road playback follows through repeats, endings
// and jumps, as pairs "at the end of bar From continue at bar To" in
// playing order, closed by a pair whose To is -1. Also the block in which
// songs of the older format carry it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace quor {

class TStream;

struct TJumpPair {
  int32_t FromBar = 0;
  int32_t ToBar = 0;  // -1 ends the road
};

inline void SetJumpPair(TJumpPair& Pair, int32_t From, int32_t To) {
  Pair.FromBar = From;
  Pair.ToBar = To;
}

class TJumpCollection {
 public:
  TJumpCollection() = default;
  TJumpCollection(const TJumpCollection&) = delete;
  TJumpCollection& operator=(const TJumpCollection&) = delete;

  int32_t Count() const { return static_cast<int32_t>(pairs_.size()); }
  // Pairs stay where they are while others are added or removed.
  TJumpPair& Items(int32_t Index) const { return *pairs_[static_cast<size_t>(Index)]; }

  int32_t AddJump(int32_t From, int32_t To);
  // Index 0..Count; any other index is ignored.
  void InsertJump(int32_t Index, int32_t From, int32_t To);
  // Index out of range is ignored.
  void DeleteJump(int32_t Index);
  void ClearJumps() { pairs_.clear(); }

  // Clears, then reads the block of an older song file at the stream's
  // position: from version 310 an int32 count and int32 pairs, before it
  // an int16 count and int16 pairs. False, with the list left empty and
  // the stream where it was, when the count is negative or more pairs are
  // announced than the stream holds.
  bool LoadFromFile(int32_t Version, TStream& File);

  int32_t FirstJump = -1;  // the pair marked to start with; -1 none
  uint8_t LockFirst = 0;   // state of the jump dialog's "first" button

 private:
  std::vector<std::unique_ptr<TJumpPair>> pairs_;
};

}  // namespace quor
