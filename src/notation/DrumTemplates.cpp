/*
 * Packs and unpacks the fields of a drum display block and converts a whole block to and from
 * template text. The getters and setters share one byte layout, given by the offsets below, and
 * clamp the pitch before indexing. Writing goes through the getters, one line a pitch; reading
 * splits each line with ReadNumber and stores it through the setters, whose range checks decide
 * whether the template is accepted.
 */
#include "notation/DrumTemplates.h"

#include <algorithm>
#include <vector>

namespace quor {

namespace {

// Positions, symbols and groups take one byte a pitch, stems two, names 17. So the names end at
// 640 + 17 * 128 = 2816, the size of the block.
constexpr size_t kPositions = 0, kSymbols = 128, kStems = 256, kGroups = 512, kNames = 640;
constexpr size_t kNameRecord = 17;

// Clamping keeps every index inside the block, but an outside pitch then lands on an edge one: 200
// reads or writes pitch 127.
size_t P(int32_t pitch) { return static_cast<size_t>(std::clamp(pitch, 0, kDrumPitches - 1)); }

bool Blank(char c) { return c == ' ' || c == '\t'; }

// A whole number at text[at], skipping blanks before it; at moves past it.
// At most 18 digits, so nothing overflows.
bool ReadNumber(std::string_view line, size_t& at, int64_t& value) {
  while (at < line.size() && Blank(line[at])) ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '-' || line[at] == '+')) negative = line[at++] == '-';
  const size_t first = at;
  int64_t v = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    if (at - first >= 18) return false;
    v = v * 10 + (line[at++] - '0');
  }
  if (at == first) return false;
  // A number must end at a blank or the line's end, so "12x" fails instead of reading as 12.
  if (at < line.size() && !Blank(line[at])) return false;
  value = negative ? -v : v;
  return true;
}

}  // namespace

int32_t DrumPosition(const TDrumBlock& b, int32_t pitch) { return static_cast<int8_t>(b[kPositions + P(pitch)]); }
int32_t DrumSymbol(const TDrumBlock& b, int32_t pitch) { return b[kSymbols + P(pitch)]; }
int32_t DrumStemDirection(const TDrumBlock& b, int32_t pitch) {
  const size_t at = kStems + 2 * P(pitch);
  // Low byte first, then sign-extended: FF FF reads as -1.
  return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}
int32_t DrumStemGroup(const TDrumBlock& b, int32_t pitch) { return b[kGroups + P(pitch)]; }
std::string DrumNameBytes(const TDrumBlock& b, int32_t pitch) {
  const size_t at = kNames + kNameRecord * P(pitch);
  const size_t n = std::min<size_t>(b[at], kDrumNameMax);
  return std::string(reinterpret_cast<const char*>(&b[at + 1]), n);
}

bool SetDrumPosition(TDrumBlock& b, int32_t pitch, int64_t value) {
  if (value < -128 || value > 127) return false;
  b[kPositions + P(pitch)] = static_cast<uint8_t>(static_cast<int8_t>(value));
  return true;
}
void SetDrumSymbol(TDrumBlock& b, int32_t pitch, int64_t value) {
  b[kSymbols + P(pitch)] = value >= 0 && value <= 4 ? static_cast<uint8_t>(value) : 0;
}
bool SetDrumStemDirection(TDrumBlock& b, int32_t pitch, int64_t value) {
  if (value < -32768 || value > 32767) return false;
  const auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
  const size_t at = kStems + 2 * P(pitch);
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
  return true;
}
bool SetDrumStemGroup(TDrumBlock& b, int32_t pitch, int64_t value) {
  if (value < 0 || value > 255) return false;
  b[kGroups + P(pitch)] = static_cast<uint8_t>(value);
  return true;
}
void SetDrumNameBytes(TDrumBlock& b, int32_t pitch, std::string_view bytes) {
  const size_t at = kNames + kNameRecord * P(pitch);
  const size_t n = std::min(bytes.size(), kDrumNameMax);
  // Clearing the whole record first leaves no tail of a longer earlier name behind the new one.
  std::fill(&b[at], &b[at] + kNameRecord, 0);
  b[at] = static_cast<uint8_t>(n);
  std::copy_n(bytes.begin(), n, &b[at + 1]);
}

// Exactly one blank stands before the name, and the reader skips exactly one, so a name's own
// leading blanks survive. A line looks like "36 -3 2 -1 1 Kick".
std::string WriteDrumTemplate(const TDrumBlock& b, std::string_view name) {
  std::string text(name);
  text += '\n';
  for (int32_t p = 0; p < kDrumPitches; ++p) {
    for (int32_t v : {p, DrumPosition(b, p), DrumSymbol(b, p), DrumStemDirection(b, p), DrumStemGroup(b, p)}) {
      text += std::to_string(v);
      text += ' ';
    }
    text += DrumNameBytes(b, p);
    text += '\n';
  }
  return text;
}

std::string DrumTemplateName(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  return std::string(text.substr(0, end));
}

bool ReadDrumTemplate(std::string_view text, TDrumBlock& block) {
  block.fill(0);
  size_t at = text.find('\n');
  if (at == std::string_view::npos) return true;  // a name line alone
  ++at;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::all_of(line.begin(), line.end(), Blank)) continue;
    int64_t v[5] = {};
    size_t pos = 0;
    for (int64_t& x : v)
      if (!ReadNumber(line, pos, x)) return false;
    // One separating character, then the name.
    if (pos < line.size()) ++pos;
    std::string_view name = line.substr(std::min(pos, line.size()), kDrumNameMax);
    while (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    // Must come before the setters: their clamping would store pitch 200 over pitch 127.
    if (v[0] < 0 || v[0] >= kDrumPitches) continue;
    const auto p = static_cast<int32_t>(v[0]);
    // The setters run in this order, so when a later one refuses its value the line's earlier
    // fields are already in block.
    if (!SetDrumPosition(block, p, v[1]) || !SetDrumStemDirection(block, p, v[3]) ||
        !SetDrumStemGroup(block, p, v[4]))
      return false;
    SetDrumSymbol(block, p, v[2]);
    SetDrumNameBytes(block, p, name);
  }
  return true;
}

}  // namespace quor
