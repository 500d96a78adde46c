// Little-endian readers and writers over bytes. File records are read and
// written field by field through these, never by copying structs. A reader
// never reads past its end: a read that does not fit fails, yields zero and
// leaves the cursor failed (every later read fails too).
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace quor {

// Single fields at a known place in a buffer the caller has checked.
inline uint16_t LoadU16Le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadU32Le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void StoreU16Le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32Le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class TByteReader {
 public:
  TByteReader() = default;
  explicit TByteReader(std::span<const uint8_t> bytes) : data_(bytes) {}
  TByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data), size) {}

  size_t Pos() const { return pos_; }
  size_t Size() const { return data_.size(); }
  size_t Remaining() const { return failed_ ? 0 : data_.size() - pos_; }
  bool Failed() const { return failed_; }
  bool Ok() const { return !failed_; }
  bool AtEnd() const { return pos_ >= data_.size(); }

  bool Skip(size_t n) {
    if (!Need(n)) return false;
    pos_ += n;
    return true;
  }
  // Moves to an absolute position inside the data.
  bool SeekTo(size_t pos) {
    if (failed_ || pos > data_.size()) return Fail();
    pos_ = pos;
    return true;
  }

  bool Bytes(void* out, size_t n) {
    if (!Need(n)) {
      std::memset(out, 0, n);
      return false;
    }
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // A view of the next n bytes (empty when they are not there).
  std::span<const uint8_t> View(size_t n) {
    if (!Need(n)) return {};
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
  int8_t I8() { return static_cast<int8_t>(Le(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  int16_t I16() { return static_cast<int16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  int32_t I32() { return static_cast<int32_t>(Le(4)); }
  uint64_t U64() { return Le(8); }
  int64_t I64() { return static_cast<int64_t>(Le(8)); }
  float F32() {
    uint32_t u = U32();
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  double F64() {
    uint64_t u = U64();
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  bool Need(size_t n) {
    if (failed_ || n > data_.size() - pos_) return Fail();
    return true;
  }
  uint64_t Le(size_t n) {
    if (!Need(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Appends little-endian fields to a byte vector.
class TByteWriter {
 public:
  TByteWriter() = default;
  explicit TByteWriter(std::vector<uint8_t>& out) : out_(&out) {}
  TByteWriter(const TByteWriter&) = delete;
  TByteWriter& operator=(const TByteWriter&) = delete;

  std::vector<uint8_t>& Out() { return *out_; }
  size_t Size() const { return out_->size(); }

  void Bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    out_->insert(out_->end(), b, b + n);
  }
  void Bytes(std::span<const uint8_t> s) { Bytes(s.data(), s.size()); }
  void Zeros(size_t n) { out_->insert(out_->end(), n, 0); }
  void U8(uint8_t v) { out_->push_back(v); }
  void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
  void U16(uint16_t v) { Le(v, 2); }
  void I16(int16_t v) { Le(static_cast<uint16_t>(v), 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void I32(int32_t v) { Le(static_cast<uint32_t>(v), 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void I64(int64_t v) { Le(static_cast<uint64_t>(v), 8); }
  void F32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    U32(u);
  }
  void F64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    U64(u);
  }
  // Overwrites a 32-bit field written earlier (sizes patched afterwards).
  void PatchU32(size_t at, uint32_t v) { StoreU32Le(out_->data() + at, v); }

 private:
  void Le(uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_ = &own_;
};

}  // namespace quor
