// A stand-in for the byte block of the foundation containers until they
// land: one owned, growable byte array. Replaced by song/base's TMemChunk.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace quor {
namespace stopgap {

class TMemChunk {
 public:
  void Init(size_t len, const void* src) {
    bytes_.assign(len, 0);
    if (src && len) std::memcpy(bytes_.data(), src, len);
  }
  void SetData(size_t len, const void* src) {
    if (len != bytes_.size()) bytes_.resize(len);
    if (src && len) std::memcpy(bytes_.data(), src, len);
  }
  void Clear() { bytes_.clear(); }
  size_t Size() const { return bytes_.size(); }
  uint8_t* Data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const uint8_t* Data() const { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace stopgap
using stopgap::TMemChunk;
}  // namespace quor
