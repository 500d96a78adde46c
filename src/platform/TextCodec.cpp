/*
 * Converts text between UTF-8, Windows-1252 and UTF-16, and folds or compares ASCII case.
 * Conversions pass through single code points: NextUtf8 reads one and moves the index on,
 * AppendUtf8 writes one, and the table kCp1252High serves both 1252 directions. The functions on
 * UTF-16LE bytes only split or join bytes and leave the rest to the char16_t versions. Nothing
 * keeps state between calls, and malformed input is replaced, not reported.
 */
#include "platform/TextCodec.h"

namespace quor {

namespace {

// Code points of 0x80..0x9F in Windows-1252 (undefined bytes keep their value).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The caller must pass a valid code point, as surrogates and values above 0x10FFFF are not
// rejected here. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at i; malformed input yields U+FFFD and skips a byte.
char32_t NextUtf8(std::string_view s, size_t& i) {
  // Needs i below s.size(); both callers test that in their loop condition.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // A stray continuation byte (0x80..0xBF) or a byte from 0xF8 up gives length 0.
  int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: 5 for length 2, 4 for length 3, 3 for length 4.
  char32_t c = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      // Skipping one byte lets the byte that broke the sequence be decoded afresh: E2 41 42 gives
      // U+FFFD, then A and B.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past Unicode's end. C0 80 decodes to 0, below
  // the two-byte minimum 0x80.
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    char32_t c = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = NextUtf8(utf8, i);
    // U+0080..U+009F go on to the table, where the undefined bytes match their own value: U+0081
    // becomes byte 0x81, but U+0080 has no slot and becomes '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      if (kCp1252High[k] == c) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i then keeps the
        // low half from being read as an unpaired one.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  std::u16string t;
  t.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    t += c;
  }
  return Utf16ToUtf8(t);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = NextUtf8(utf8, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      // NextUtf8 never returns a surrogate, so one unit is enough here.
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A zero character inside the text is kept, whereas the way back to UTF-8 stops at it.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view utf8, bool terminate) {
  std::u16string t = Utf8ToUtf16(utf8);
  std::vector<uint8_t> out;
  out.reserve(t.size() * 2 + 2);
  for (char16_t c : t) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// Bytes of multi-byte UTF-8 characters lie outside a..z, so they pass unchanged and the length
// stays the same.
std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // Folding never changes a length, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace quor
