#include "base/AutoArray.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <vector>
#include <new>

#include "platform/EQuor.h"

namespace quor {

namespace {

// The buffer's size stays within what a 32-bit byte count can say, as the
// stored records and their callers expect.
constexpr int64_t kMaxBufferBytes = INT32_MAX;

const char* const kAllocDenied = "memory allocation denied";

}  // namespace

TAutoArray::TAutoArray(int32_t ElemSize, int32_t Capacity, int32_t GrowBy)
    : elemSize_(std::max<int32_t>(ElemSize, 1)), growBy_(GrowBy) {
  if (!Reallocate(std::max<int32_t>(Capacity, 0))) throw EQuor(kAllocDenied);
}

bool TAutoArray::Reallocate(int32_t newCapacity) {
  if (newCapacity < 0 || static_cast<int64_t>(newCapacity) * elemSize_ > kMaxBufferBytes) return false;
  size_t bytes = static_cast<size_t>(newCapacity) * elemSize_;
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]());
  if (!fresh) return false;
  int32_t keep = std::min(count_, newCapacity);
  if (data_) std::memcpy(fresh.get(), data_.get(), static_cast<size_t>(std::min(capacity_, newCapacity)) * elemSize_);
  data_ = std::move(fresh);
  capacity_ = newCapacity;
  count_ = keep;
  return true;
}

bool TAutoArray::Grow() {
  // Grows geometrically so that filling a large array copies each element
  // a bounded number of times; GrowBy is the smallest step.
  int64_t step = std::max<int64_t>({growBy_, capacity_ / 2, 1});
  int64_t limit = kMaxBufferBytes / elemSize_;
  if (capacity_ + step > limit) step = std::max<int64_t>(growBy_, 1);
  if (capacity_ + step > limit) return false;
  return Reallocate(static_cast<int32_t>(capacity_ + step));
}

void TAutoArray::SetCapacity(int32_t N) {
  if (N == capacity_) return;
  if (!Reallocate(N)) throw EQuor(kAllocDenied);
}

void TAutoArray::Place(int32_t Index, const void* Element) {
  // An element taken from this very buffer is copied aside first: growing
  // or shifting would move it.
  std::vector<uint8_t> aside;
  auto* src = static_cast<const uint8_t*>(Element);
  std::less_equal<const uint8_t*> le;
  if (le(data_.get(), src) && !le(data_.get() + static_cast<size_t>(capacity_) * elemSize_, src)) {
    aside.assign(src, src + elemSize_);
    src = aside.data();
  }
  if (count_ == capacity_ && !Grow()) throw EQuor(kAllocDenied);
  if (Index < count_)
    std::memmove(ItemAddress(Index + 1), ItemAddress(Index), static_cast<size_t>(count_ - Index) * elemSize_);
  std::memcpy(ItemAddress(Index), src, static_cast<size_t>(elemSize_));
  ++count_;
}

int32_t TAutoArray::AddGrowing(const void* Element) {
  Place(count_, Element);
  return count_ - 1;
}

void TAutoArray::Insert(int32_t Index, const void* Element) {
  assert(Index >= 0 && Index <= count_);
  Place(Index, Element);
}

void TAutoArray::Delete(int32_t Index) {
  assert(Index >= 0 && Index < count_);
  if (count_ > 1)
    std::memmove(ItemAddress(Index), ItemAddress(Index + 1), static_cast<size_t>(count_ - Index - 1) * elemSize_);
  --count_;
}

int32_t TAutoIntegerArray::GetItem(int32_t Index) const {
  int32_t v;
  std::memcpy(&v, ItemAddress(Index), sizeof v);
  return v;
}

void TAutoIntegerArray::SetItem(int32_t Index, int32_t Value) { std::memcpy(ItemAddress(Index), &Value, sizeof Value); }

}  // namespace quor
