#include "base/Storybuf.h"

namespace quor {

bool TStorybuf::PutEntry(const TStoryEntry& Entry) {
  TLockGuard g(lock_);
  int32_t next = (writeIndex_ + 1) % kRingSize;
  if (next == readIndex_) return false;
  ring_[static_cast<size_t>(writeIndex_)] = Entry;
  writeIndex_ = next;
  return true;
}

bool TStorybuf::Get(TStoryEntry& Entry) {
  TLockGuard g(lock_);
  if (readIndex_ == writeIndex_) return false;
  Entry = ring_[static_cast<size_t>(readIndex_)];
  readIndex_ = (readIndex_ + 1) % kRingSize;
  return true;
}

bool TStorybuf::Empty() const {
  TLockGuard g(lock_);
  return readIndex_ == writeIndex_;
}

}  // namespace quor
