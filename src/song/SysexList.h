// System-exclusive message lists: splitting a byte buffer into messages,
// the hex text form the user edits (one message per line) with its
// validation, and the checksum of a message body.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/CommonList.h"
#include "base/Utilities.h"

namespace quor {

// An owning list of complete messages, F0 and F7 included.
class TSyxList : public TRecList<TMemChunk> {
 public:
  // None outside the list.
  TMemChunk* MessageAt(int32_t index) const;
  void AddMessage(std::span<const uint8_t> message);
};

// Each message runs from its first byte to the next F7; a trailing part
// without F7 is dropped.
std::unique_ptr<TSyxList> SplitSysexMessages(std::span<const uint8_t> bytes);
// One "XX XX ... " line per message.
std::vector<std::string> SysexToHexLines(std::span<const uint8_t> bytes);

// Validates a hex text (trimmed, any case, blanks between digits) and, with
// a buffer, converts it. A byte of 80 or above between the opening F0 and
// the closing F7 (a second F0, a stray F7) is refused as a broken frame. On failure errorPos is the 1-based position in the
// trimmed upper-case text and errorText the message.
bool ParseSysexHex(const std::string& text, int32_t& errorPos, std::string& errorText,
                   std::vector<uint8_t>* buffer, int32_t& byteCount);
bool CheckSysexFrame(const std::string& text, int32_t& errorPos, std::string& errorText);
bool CheckSysexDigits(const std::string& text, int32_t& digitCount, int32_t& errorPos,
                      std::string& errorText);
// The checksum of the bytes of a selected hex text: trimmed, any case,
// blanks skipped. Empty, a character other than a digit or blank, or an odd
// number of digits gives false with the message (texts 79, 37, 38);
// otherwise the checksum as two upper-case digits and a blank.
bool SysexChecksumOfSelection(const std::string& selected, std::string& result, std::string& errorText);
// The text must have passed CheckSysexDigits.
void HexTextToBytes(const std::string& text, std::vector<uint8_t>& buffer);

// The value that makes the sum of the bytes and itself a multiple of 128.
uint8_t SysexChecksum(std::span<const uint8_t> bytes);

}  // namespace quor
