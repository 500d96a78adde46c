/*
 * Cuts byte buffers into messages ending in F7 and converts between message bytes and the hex text
 * a user edits. One walker feeds both the list and the hex lines, so the two split a buffer alike.
 * In the other direction a text is trimmed and upper-cased, checked for its frame and its digits,
 * and only then converted, because the conversion itself reports no errors.
 */
#include "song/SysexList.h"
#include <cctype>

#include "platform/TextCodec.h"
#include "base/HexPattern.h"
#include "base/RiffFiles.h"
#include "base/LangTable.h"

namespace quor {

TMemChunk* TSyxList::MessageAt(int32_t index) const {
  return (index >= 0 && index < Count()) ? Items(index) : nullptr;
}

void TSyxList::AddMessage(std::span<const uint8_t> message) {
  auto chunk = std::make_unique<TMemChunk>();
  chunk->Init(message.size(), message.data());
  Add(std::move(chunk));
}

namespace {
// Calls f for each stretch up to and including an F7. F0 43 F7 F0 41 gives the one message F0 43
// F7, and the open rest is dropped. The first byte is not tested, neither for being F0 nor for
// being F7.
template <class F>
void ForEachMessage(std::span<const uint8_t> bytes, F&& f) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start + 1;
    while (end < bytes.size() && bytes[end] != 0xF7) ++end;
    if (end >= bytes.size()) return;  // unterminated
    f(bytes.subspan(start, end - start + 1));
    start = end + 1;
  }
}

// The value of a hexadecimal digit of either case, or -1.
int HexDigit(char c) { return HexPatternNibble(static_cast<char>(std::toupper(static_cast<unsigned char>(c)))); }

std::string TrimmedUpper(const std::string& text) {
  // Everything up to the blank is trimmed, so tabs and line ends go too. The unsigned casts keep
  // bytes from 80 hex up from comparing as negative and being trimmed as well.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return AsciiUpper(std::string_view(text).substr(b, e - b));
}
}  // namespace

std::unique_ptr<TSyxList> SplitSysexMessages(std::span<const uint8_t> bytes) {
  auto list = std::make_unique<TSyxList>();
  ForEachMessage(bytes, [&](std::span<const uint8_t> m) { list->AddMessage(m); });
  return list;
}

std::vector<std::string> SysexToHexLines(std::span<const uint8_t> bytes) {
  std::vector<std::string> lines;
  ForEachMessage(bytes, [&](std::span<const uint8_t> m) { lines.push_back(BytesToHexStr(m.data(), m.size())); });
  return lines;
}

// Looks only at the first and last two characters of the text as given, so it needs a trimmed
// text: a leading blank or "F 0" fails.
bool CheckSysexFrame(const std::string& text, int32_t& errorPos, std::string& errorText) {
  const std::string t = AsciiUpper(text);
  if (t.size() >= 2 && t.compare(0, 2, "F0") == 0 && t.compare(t.size() - 2, 2, "F7") == 0) return true;
  errorPos = 1;
  errorText = LangText(36);
  return false;
}

bool CheckSysexDigits(const std::string& text, int32_t& digitCount, int32_t& errorPos,
                      std::string& errorText) {
  digitCount = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the blank itself is skipped; a tab or line end between digits counts as a wrong
    // character.
    if (c == ' ') continue;
    if (HexDigit(c) < 0) {
      errorPos = static_cast<int32_t>(i) + 1;
      errorText = LangText(37);
      return false;
    }
    ++digitCount;
  }
  if (digitCount % 2 != 0) {
    // Points just behind the text, where the missing digit belongs: "F0 4" has three digits and
    // gives position 5.
    errorPos = static_cast<int32_t>(text.size()) + 1;
    errorText = LangText(38);
    return false;
  }
  return true;
}

// Pairs digits across blanks, so "F 0 43" gives F0 43. A missing or invalid digit counts as 0
// without any notice, which is why the digits have to be checked beforehand.
void HexTextToBytes(const std::string& text, std::vector<uint8_t>& buffer) {
  buffer.clear();
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  skipBlanks();
  while (i < text.size()) {
    int hi = HexDigit(text[i++]);
    skipBlanks();
    int lo = i < text.size() ? HexDigit(text[i++]) : 0;
    buffer.push_back(static_cast<uint8_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
    // Skipping here lets trailing blanks end the loop instead of adding a zero byte.
    skipBlanks();
  }
}

bool ParseSysexHex(const std::string& text, int32_t& errorPos, std::string& errorText,
                   std::vector<uint8_t>* buffer, int32_t& byteCount) {
  errorPos = 0;
  const std::string t = TrimmedUpper(text);
  int32_t digits = 0;
  // The frame is tested first, so its error wins when a digit is wrong too. On any failure
  // byteCount and buffer stay untouched.
  if (!CheckSysexFrame(t, errorPos, errorText) || !CheckSysexDigits(t, digits, errorPos, errorText))
    return false;
  std::vector<uint8_t> bytes;
  HexTextToBytes(t, bytes);
  // Only data bytes may lie inside the frame: a status byte there would
  // reach the devices as a broken message.
  for (size_t i = 1; i + 1 < bytes.size(); ++i)
    if (bytes[i] >= 0x80) {
      errorPos = 1;
      errorText = LangText(36);
      return false;
    }
  // The digit count is even at this point, so this equals the number of bytes converted.
  byteCount = digits / 2;
  if (buffer) *buffer = std::move(bytes);
  return true;
}

bool SysexChecksumOfSelection(const std::string& selected, std::string& result, std::string& errorText) {
  result.clear();
  const std::string t = TrimmedUpper(selected);
  if (t.empty()) {
    errorText = LangText(79);
    return false;
  }
  int32_t digits = 0, errorPos = 0;
  if (!CheckSysexDigits(t, digits, errorPos, errorText)) return false;
  std::vector<uint8_t> bytes;
  HexTextToBytes(t, bytes);
  // The temporary vector lives until the end of the statement, long enough for the call to read
  // its data.
  result = BytesToHexStr(std::vector<uint8_t>{SysexChecksum(bytes)}.data(), 1);
  return true;
}

// For 41 10 42 hex the sum is 147 and the result 109 (6D), as 147 + 109 = 256. A sum that is
// already a multiple of 128, or no bytes at all, gives 0.
uint8_t SysexChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>((0u - sum) & 0x7F);
}

}  // namespace quor
