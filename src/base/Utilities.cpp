/*
 * Small helpers for bit maps, fractions, memory blocks, length-prefixed strings in streams and
 * file names. Fractions with small terms come from a table built at compile time by the same
 * function that handles the rest. The string readers share one rule: a failed read puts the stream
 * back at its start position and leaves the caller's output alone.
 */
#include "base/Utilities.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"

namespace quor {

long double Exp2(long double X) { return std::exp(X * std::log(2.0L)); }
long double Exp10(long double X) { return std::exp(X * std::log(10.0L)); }

// Zero has no set bit and gives -1, where countr_zero would give 32; 12 (binary 1100) gives 2.
int32_t LowestSetBit(uint32_t V) { return V == 0 ? -1 : std::countr_zero(V); }

namespace {

// Entry v holds the value of v's highest set bit, so 100 gives 64; entry 0 stays 0.
constexpr std::array<uint8_t, 256> kHighBitValue = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 1; v < 256; ++v) t[v] = static_cast<uint8_t>(std::bit_floor(static_cast<unsigned>(v)));
  return t;
}();

// 64-bit arithmetic, so that no pair of 32-bit inputs overflows.
constexpr int32_t ReduceDenominator(int64_t A, int64_t B) {
  if (B == 0) return 1;
  // Whole multiples of B do not change the denominator, so the remainder is enough: 22/16 is
  // treated as 6/16.
  int64_t a = A % B;
  if (a == 0) return 1;
  // Results are held to 0..16, so a negative quotient becomes 0 and the values fit the byte table
  // below.
  auto clamp16 = [](int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > 16 ? 16 : v)); };
  if (B % a == 0) return clamp16(B / a);
  constexpr int64_t primes[4] = {2, 3, 5, 7};
  // For 6/16, dividing by 2 leaves 3/8 and the result is 8. As a is smaller than B, a shared prime
  // p needs B of at least 2p, so the bound on k skips no usable prime.
  for (int k = 1; k <= 4 && 2 * k <= B; ++k) {
    int64_t p = primes[k - 1];
    while (a % p == 0 && B % p == 0) {
      a /= p;
      B /= p;
    }
  }
  return clamp16(B);
}

constexpr int kTableA = 17, kTableB = 17;  // A 0..16, B 1..16 (column 0 unused)
constexpr std::array<std::array<uint8_t, kTableB>, kTableA> kReducedDenominator = [] {
  std::array<std::array<uint8_t, kTableB>, kTableA> t{};
  for (int a = 0; a < kTableA; ++a)
    for (int b = 1; b < kTableB; ++b) t[a][b] = static_cast<uint8_t>(ReduceDenominator(a, b));
  return t;
}();

bool NextBit(std::span<const uint8_t> Map, int32_t& I, bool wanted) {
  int64_t bits = static_cast<int64_t>(Map.size()) * 8;
  for (int64_t n = std::max<int64_t>(int64_t{I} + 1, 0); n < bits && n <= INT32_MAX; ++n) {
    if (((Map[static_cast<size_t>(n / 8)] >> (n % 8)) & 1) == static_cast<int>(wanted)) {
      I = static_cast<int32_t>(n);
      return true;
    }
  }
  return false;
}

// Wildcard match with '*' and '?', ASCII letters without case.
bool MatchesMask(std::string_view name, std::string_view mask) {
  // Lets "*.*" match names without a dot too.
  if (mask == "*.*") mask = "*";
  size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  auto same = [](char a, char b) { return LowerCaseChar(a) == LowerCaseChar(b); };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && same(mask[m], name[n])))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      // The star first stands for nothing; its place and the name position are remembered for a
      // retry.
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      // On a mismatch the last star takes one more character. With "abab" and "*ab", the first
      // "ab" uses up the mask too early, and the retries move on until the second one matches.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// Reads exactly n bytes, or puts the stream back where it was.
bool ReadExactly(TStream& File, int64_t start, void* out, size_t n) {
  if (File.Read(out, n) == n) return true;
  File.SetPosition(start);
  return false;
}

}  // namespace

uint8_t HighBitValue(uint8_t V) { return kHighBitValue[V]; }

bool SplitEvenly(int32_t Pos, int32_t Total, int32_t Parts, int32_t& Rest, int32_t& PartLen) {
  // The division is done in 64 bits because INT32_MIN / -1 does not fit in 32. Pos 500 in a Total
  // of 960 with 4 Parts gives PartLen 240 and Rest 20.
  if (Parts == 0 || int64_t{Total} % Parts != 0) return false;
  int64_t len = int64_t{Total} / Parts;
  // A Total of 0 stops here, before the remainder below would divide by zero.
  if (len == 0 || len > INT32_MAX) return false;
  PartLen = static_cast<int32_t>(len);
  Rest = static_cast<int32_t>(int64_t{Pos} % len);
  return true;
}

int32_t ReducedDenominator(int32_t A, int32_t B) { return ReduceDenominator(A, B); }

int32_t ReducedDenominatorCached(int32_t A, int32_t B) {
  // Column 0 of the table is unused, so B = 0 takes the direct path and gives 1.
  if (A >= 0 && A < kTableA && B >= 1 && B < kTableB) return kReducedDenominator[A][B];
  return ReduceDenominator(A, B);
}

bool NextSetBit(std::span<const uint8_t> Map, int32_t& I) { return NextBit(Map, I, true); }
bool NextClearBit(std::span<const uint8_t> Map, int32_t& I) { return NextBit(Map, I, false); }

void SwapBlocks(void* P, void* Q, size_t Count) {
  // The two blocks must not overlap, as swap_ranges requires.
  auto* p = static_cast<unsigned char*>(P);
  std::swap_ranges(p, p + Count, static_cast<unsigned char*>(Q));
}

void ZeroSingles(float* P, size_t N) { std::fill(P, P + N, 0.0f); }

void LowerCaseBuf(char* P) {
  for (; *P; ++P) *P = LowerCaseChar(*P);
}

void TMemChunk::Init(size_t Len, const void* Src) {
  // Without Src the chunk is all zeros; Src must not point into this chunk, whose bytes are
  // cleared first.
  bytes_.assign(Len, 0);
  if (Src && Len) std::memcpy(bytes_.data(), Src, Len);
}

void TMemChunk::SetData(size_t Len, const void* Src) {
  // Unlike Init, this does not clear: with a null Src the old bytes stay, up to the shorter
  // length.
  if (Len != bytes_.size()) bytes_.resize(Len);
  if (Src && Len) std::memcpy(bytes_.data(), Src, Len);
}

bool ReadShortStr(TStream& File, std::string& S) {
  std::array<uint8_t, 256> buf;
  if (!ReadShortStrBuf(File, buf)) return false;
  S = Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(buf.data() + 1), buf[0]));
  return true;
}

bool ReadShortStrBuf(TStream& File, std::array<uint8_t, 256>& Buf) {
  int64_t start = File.Position();
  // Reading into a local copy keeps Buf intact on failure. The length byte is at most 255, so
  // length and text fit in 256 bytes; those after the text carry no meaning.
  std::array<uint8_t, 256> tmp;
  if (!ReadExactly(File, start, tmp.data(), 1) || !ReadExactly(File, start, tmp.data() + 1, tmp[0])) return false;
  Buf = tmp;
  return true;
}

bool ReadLongStr(TStream& File, std::string& S) {
  int64_t start = File.Position();
  uint8_t lenBytes[4];
  if (!ReadExactly(File, start, lenBytes, 4)) return false;
  // Lengths of 2^31 and above turn negative here and are refused below.
  int32_t len = static_cast<int32_t>(LoadU32Le(lenBytes));
  // The length is checked against what the stream holds before any memory
  // is taken for it.
  if (len < 0 || len > File.Size() - File.Position()) {
    File.SetPosition(start);
    return false;
  }
  std::string raw(static_cast<size_t>(len), '\0');
  if (!ReadExactly(File, start, raw.data(), raw.size())) return false;
  S = Cp1252ToUtf8(raw);
  return true;
}

void TSelectionRect::Update(TPoint P) {
  // Anchor stays put while P may lie on any side: anchor (10, 10) and P (4, 20) give 4, 10, 10,
  // 20.
  Rect = TRect{std::min(Anchor.X, P.X), std::min(Anchor.Y, P.Y), std::max(Anchor.X, P.X), std::max(Anchor.Y, P.Y)};
}

std::vector<std::string> SortedFileList(const std::filesystem::path& Folder, std::string_view Mask) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error on the way ends the list
  // early.
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    std::string name = it->path().filename().string();
    if (MatchesMask(name, Mask)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string ua = AsciiUpper(a), ub = AsciiUpper(b);
    // Names that differ just in ASCII case fall back to a byte comparison, so the order does not
    // depend on how the folder lists them.
    return ua != ub ? ua < ub : a < b;
  });
  return names;
}

bool IsBareFileName(std::string_view Name) {
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character.
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace quor
