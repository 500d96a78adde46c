/*
 * Creates random GUIDs and converts them to and from text. Both conversions share one byte order
 * table, so a GUID written as text parses back to the same bytes.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <cstdio>

#include "platform/EQuor.h"

namespace quor {

bool TGuid::IsNull() const {
  for (uint8_t b : Bytes) if (b) return false;
  return true;
}

TGuid NewGuid() {
  TGuid g;
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the rest is requested until all are filled.
  while (got < g.Bytes.size()) {
    ssize_t n = getrandom(g.Bytes.data() + got, g.Bytes.size() - got, 0);
    if (n <= 0) throw EQuor("Cannot create a GUID");
    got += static_cast<size_t>(n);
  }
  // Version 4 sits in the high nibble of the third field (little-endian: byte 7).
  g.Bytes[7] = static_cast<uint8_t>((g.Bytes[7] & 0x0F) | 0x40);
  // Sets the top two bits to the variant 10: 0xFF becomes 0xBF.
  g.Bytes[8] = static_cast<uint8_t>((g.Bytes[8] & 0x3F) | 0x80);
  return g;
}

namespace {
// Text order of the 16 bytes: the first three fields are little-endian.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
}  // namespace

std::string GuidToString(const TGuid& g) {
  std::string s = "{";
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    std::snprintf(hex, sizeof hex, "%02X", g.Bytes[kTextOrder[i]]);
    s += hex;
  }
  return s + "}";
}

std::optional<TGuid> StringToGuid(std::string_view t) {
  // Braces are dropped only as a pair; a lone one fails the length check below.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return std::nullopt;
  TGuid g;
  size_t p = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (t[p] != '-') return std::nullopt;
      ++p;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = t[p++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    // The first pair of digits lands in byte 3, the last of the little-endian first field.
    g.Bytes[kTextOrder[i]] = static_cast<uint8_t>(v);
  }
  return g;
}

}  // namespace quor
