/*
 * Edits the song's jump pairs and fills them from the block an older song file stores. Each pair
 * is allocated on its own, so inserting or erasing moves only the owning pointers, and a reference
 * to a pair holds until that pair is deleted. LoadFromFile goes through AddJump, so pairs keep
 * their file order.
 */
#include "song/JumpCollection.h"

#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"

namespace quor {

int32_t TJumpCollection::AddJump(int32_t From, int32_t To) {
  pairs_.push_back(std::make_unique<TJumpPair>(TJumpPair{From, To}));
  return Count() - 1;
}

void TJumpCollection::InsertJump(int32_t Index, int32_t From, int32_t To) {
  if (Index < 0 || Index > Count()) return;
  pairs_.insert(pairs_.begin() + Index, std::make_unique<TJumpPair>(TJumpPair{From, To}));
}

void TJumpCollection::DeleteJump(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  pairs_.erase(pairs_.begin() + Index);
}

bool TJumpCollection::LoadFromFile(int32_t Version, TStream& File) {
  ClearJumps();
  const int64_t start = File.Position();
  const int64_t left = File.Size() - start;
  const int64_t field = Version >= 310 ? 4 : 2;
  if (left < field) return false;
  // The count is checked against the bytes left before the pairs are read.
  uint8_t countBytes[4];
  File.ReadBuffer(countBytes, static_cast<size_t>(field));
  TByteReader c(countBytes, static_cast<size_t>(field));
  const int64_t count = field == 4 ? c.I32() : c.I16();
  // Dividing the bytes left avoids multiplying an unchecked count. With 2-byte fields and 10 bytes
  // left, (10 - 2) / 4 allows 2 pairs; a count of 3 fails.
  if (count < 0 || count > (left - field) / (2 * field)) {
    File.SetPosition(start);
    return false;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(count * 2 * field));
  File.ReadBuffer(raw.data(), raw.size());
  TByteReader r(raw);
  for (int64_t i = 0; i < count; ++i) {
    const int32_t from = field == 4 ? r.I32() : r.I16();
    const int32_t to = field == 4 ? r.I32() : r.I16();
    AddJump(from, to);
  }
  return true;
}

}  // namespace quor
