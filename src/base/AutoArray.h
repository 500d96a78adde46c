// TAutoArray: a growable array of fixed-size records stored by value in one
// zero-filled buffer; TAutoIntegerArray is its 32-bit integer form. Indexes
// are not checked: callers keep them in range.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

namespace quor {

class TAutoArray {
 public:
  // A zero-filled buffer of Capacity elements; Count 0. GrowBy is the
  // smallest number of elements each growth step adds.
  TAutoArray(int32_t ElemSize, int32_t Capacity, int32_t GrowBy);
  virtual ~TAutoArray() = default;
  TAutoArray(const TAutoArray&) = delete;
  TAutoArray& operator=(const TAutoArray&) = delete;

  int32_t ElemSize() const { return elemSize_; }
  int32_t Capacity() const { return capacity_; }
  int32_t Count() const { return count_; }
  int32_t GrowBy() const { return growBy_; }
  uint8_t* Data() const { return data_.get(); }

  // Enlarges the buffer (new elements read as zero bytes); false, with the
  // array untouched, when the memory cannot be had.
  bool Grow();
  // Resizes the buffer to N elements, cutting Count down to N when larger.
  // Throws EQuor("memory allocation denied") when the memory cannot be had.
  void SetCapacity(int32_t N);

  // Copies ElemSize bytes from Element to the end; answers its index.
  // A full array that cannot grow throws EQuor("memory allocation denied").
  int32_t Add(const void* Element) {
    // With room left nothing moves, so even an element of this buffer can
    // be copied straight to the end.
    if (count_ < capacity_) {
      std::memcpy(ItemAddress(count_), Element, static_cast<size_t>(elemSize_));
      return count_++;
    }
    return AddGrowing(Element);
  }
  // Add for a caller whose element size is the compile-time N (it must
  // equal ElemSize): the copy is inlined instead of a library call.
  template <size_t N>
  int32_t AddSized(const void* Element) {
    if (count_ < capacity_) {
      std::memcpy(ItemAddress(count_), Element, N);
      return count_++;
    }
    return AddGrowing(Element);
  }
  // Moves the elements Index..Count-1 up by one and copies Element to Index.
  void Insert(int32_t Index, const void* Element);
  // Moves the elements after Index down by one; the vacated last position
  // keeps its old bytes.
  virtual void Delete(int32_t Index);
  // Count 0; the buffer and its bytes stay.
  virtual void Clear() { count_ = 0; }

  uint8_t* ItemAddress(int32_t Index) const { return data_.get() + static_cast<size_t>(Index) * elemSize_; }
  int32_t IndexOfAddress(const void* Address) const {
    return static_cast<int32_t>((static_cast<const uint8_t*>(Address) - data_.get()) / elemSize_);
  }

 private:
  bool Reallocate(int32_t newCapacity);
  int32_t AddGrowing(const void* Element);
  void Place(int32_t Index, const void* Element);

  int32_t elemSize_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t growBy_;
  std::unique_ptr<uint8_t[]> data_;
};

class TAutoIntegerArray : public TAutoArray {
 public:
  TAutoIntegerArray() : TAutoArray(4, 20, 20) {}
  using TAutoArray::Add;
  int32_t Add(int32_t Value) { return TAutoArray::Add(&Value); }
  int32_t GetItem(int32_t Index) const;
  void SetItem(int32_t Index, int32_t Value);
};

}  // namespace quor
