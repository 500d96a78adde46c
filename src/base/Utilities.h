// Small services every model and window module leans on: the program word
// that names an instrument program, arithmetic and bit-map helpers, the
// byte block TMemChunk, old-format string reading, the rubber-band
// rectangle and sorted folder listings.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class TStream;

// ---- Program words: bits 0-6 program, 8-14 bank LSB, 16-22 bank MSB, 31 drum kit.

constexpr uint32_t kProgWordDrum = 0x80000000u;

constexpr uint32_t MakeProgWord(uint32_t Program, uint32_t BankLSB, uint32_t BankMSB, bool IsDrum) {
  return Program | (BankLSB << 8) | (BankMSB << 16) | (IsDrum ? kProgWordDrum : 0);
}
// A DLS bank value (bits 0-6 LSB, 8-14 MSB, 31 drum) becomes the middle of
// the word; its drum bit stays bit 31.
constexpr uint32_t ProgWordFromDLSBank(uint32_t Program, uint32_t DLSBank) {
  return Program | ((DLSBank << 8) & ~kProgWordDrum) | (DLSBank & kProgWordDrum);
}
constexpr uint32_t ProgWordProgram(uint32_t W) { return W & 0x7F; }
constexpr uint32_t ProgWordBankLSB(uint32_t W) { return (W >> 8) & 0x7F; }
constexpr uint32_t ProgWordBankMSB(uint32_t W) { return (W >> 16) & 0x7F; }
constexpr bool ProgWordIsDrum(uint32_t W) { return (W & kProgWordDrum) != 0; }

// ---- Arithmetic and bits.

long double Exp2(long double X);
long double Exp10(long double X);
inline int64_t Min64(int64_t A, int64_t B) { return A < B ? A : B; }
inline int64_t Max64(int64_t A, int64_t B) { return A > B ? A : B; }
inline long double MinExt(long double A, long double B) { return A < B ? A : B; }
inline long double MaxExt(long double A, long double B) { return A > B ? A : B; }
inline int32_t Clamp(int32_t Lo, int32_t V, int32_t Hi) { return V < Lo ? Lo : (V > Hi ? Hi : V); }
inline int64_t Clamp64(int64_t Lo, int64_t V, int64_t Hi) { return V < Lo ? Lo : (V > Hi ? Hi : V); }
// A 64-bit sum of ticks as a 32-bit tick, saturating at the ends.
inline int32_t SaturateInt32(int64_t V) { return static_cast<int32_t>(Clamp64(INT32_MIN, V, INT32_MAX)); }
inline bool InRange(int32_t V, int32_t Lo, int32_t Hi) { return Lo <= V && V <= Hi; }
// V lies between A and B inclusive, whichever is the smaller.
inline bool IsBetween(int32_t A, int32_t V, int32_t B) { return std::min(A, B) <= V && V <= std::max(A, B); }
// 0-31 for the lowest set bit; -1 for 0.
int32_t LowestSetBit(uint32_t V);
// The largest power of two not above V (0 for 0).
uint8_t HighBitValue(uint8_t V);
inline int64_t MakeInt64(uint32_t Lo, uint32_t Hi) {
  return static_cast<int64_t>((static_cast<uint64_t>(Hi) << 32) | Lo);
}
// When Total splits into Parts equal parts: PartLen := Total div Parts,
// Rest := Pos mod PartLen and true. False (both untouched) otherwise, also
// for no parts or parts of length 0.
bool SplitEvenly(int32_t Pos, int32_t Total, int32_t Parts, int32_t& Rest, int32_t& PartLen);
// The denominator of (A mod B) / B in lowest terms, at most 16 (only the
// primes up to 7 are divided out). 1 when B is 0.
int32_t ReducedDenominator(int32_t A, int32_t B);
// The same from a table for 0 <= A <= 16 and 1 <= B <= 16.
int32_t ReducedDenominatorCached(int32_t A, int32_t B);
// In a bit map (bit n is bit n mod 8 of byte n div 8), the first set or
// clear bit after I: true with I moved there, else false.
bool NextSetBit(std::span<const uint8_t> Map, int32_t& I);
bool NextClearBit(std::span<const uint8_t> Map, int32_t& I);
// Exchanges Count bytes of two blocks that do not overlap.
void SwapBlocks(void* P, void* Q, size_t Count);
void ZeroSingles(float* P, size_t N);
// ASCII lower case: only A-Z change.
inline char LowerCaseChar(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C; }
// Lower-cases a zero-terminated buffer in place.
void LowerCaseBuf(char* P);

// ---- TMemChunk: a growable byte block (SysEx messages, symbol texts,
// captured MIDI data).

class TMemChunk {
 public:
  // Len bytes, copied from Src when given, else zero bytes.
  void Init(size_t Len, const void* Src = nullptr);
  // Resizes only when Len differs from the current length, then copies Src
  // when given.
  void SetData(size_t Len, const void* Src = nullptr);
  void Clear() { bytes_.clear(); }
  size_t Size() const { return bytes_.size(); }
  // The first byte; nullptr when empty.
  uint8_t* Data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const uint8_t* Data() const { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

// A growable integer array holding V alone.
inline void IntArrayOfOne(int32_t V, std::vector<int32_t>& A) { A.assign(1, V); }

// ---- Old-format strings (8-bit Windows-1252 texts, converted to UTF-8).
// Each answers false, S untouched and the stream back where it was, when
// the stream ends before the text does.

// A length byte, then that many characters.
bool ReadShortStr(TStream& File, std::string& S);
// The same kept raw: Buf[0] the length byte, then the characters.
bool ReadShortStrBuf(TStream& File, std::array<uint8_t, 256>& Buf);
// A 32-bit length, then that many characters; a negative length is refused.
bool ReadLongStr(TStream& File, std::string& S);

// ---- Rubber-band selections.

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TPoint&) const = default;
};
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool operator==(const TRect&) const = default;
};

class TSelectionRect {
 public:
  explicit TSelectionRect(TPoint Anchor) : Anchor(Anchor) {}
  // Rect := the rectangle between the anchor and P.
  void Update(TPoint P);

  TRect Rect;
  TPoint Anchor;
};

// ---- Folders.

// The names (without folder, in their real case) of the files in Folder
// matching Mask ('*' and '?', letters without case, "*.*" for all),
// sorted without regard to case. Empty when the folder cannot be read.
std::vector<std::string> SortedFileList(const std::filesystem::path& Folder, std::string_view Mask);

// Whether a name read from outside input names a file in one given folder
// and nothing else: not empty, not "." or "..", no separator of either kind
// and no NUL.
bool IsBareFileName(std::string_view Name);

}  // namespace quor
