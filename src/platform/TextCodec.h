// Text conversions at the file boundary: in memory every text is UTF-8;
// 8-bit texts in files are Windows-1252 and wide texts UTF-16LE.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// Windows-1252 bytes to UTF-8. The five bytes 1252 leaves undefined map to
// the C1 controls of the same value, so every byte string converts back.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252; characters 1252 cannot hold (and malformed UTF-8)
// become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// UTF-16LE bytes to UTF-8, stopping at the first zero character or the end
// of the bytes (an odd last byte is ignored). Unpaired surrogates become
// U+FFFD.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16 (malformed sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-8 to UTF-16LE bytes, with a terminating zero character when asked.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view utf8, bool terminate);

// ASCII-only case folding (what file-name comparisons without case use).
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace quor
