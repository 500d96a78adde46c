// The MIDI remote-control map: byte patterns (one character per nibble,
// see base/HexPattern.h), each bound to one of fifteen commands. The map is
// plain text, one "pattern=code" line per item, kept in ".rmc" files and in
// the settings. Widget-free, so the map's reader can be fuzzed alone.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class TStream;

// The commands; their names are texts 799-811 and 827 of language table 2
// (code 8 has the fixed text "Go to part pos").
constexpr int32_t kRemoteGoStart = 0;
constexpr int32_t kRemotePrevBar = 1;
constexpr int32_t kRemoteNextBar = 2;
constexpr int32_t kRemoteBarNumber = 3;
constexpr int32_t kRemotePrevMarker = 4;
constexpr int32_t kRemoteNextMarker = 5;
constexpr int32_t kRemotePartBelow = 6;
constexpr int32_t kRemotePartAbove = 7;
constexpr int32_t kRemotePartPos = 8;
constexpr int32_t kRemotePlay = 9;
constexpr int32_t kRemoteStop = 10;
constexpr int32_t kRemoteRecord = 11;
constexpr int32_t kRemoteArmToggle = 12;
constexpr int32_t kRemoteUndo = 13;
constexpr int32_t kRemoteMasterVolume = 14;
constexpr int32_t kRemoteCodeCount = 15;

// Map texts above this size are refused whole.
constexpr int64_t kMaxRemoteMapBytes = 1 << 20;

struct TRemoteElem {
  std::string Pattern;
  uint8_t Code = 0;
  bool HasValue = false;
  int32_t ValuePos = 0;    // index of the value field's last character
  int32_t ValueCount = 0;  // characters of the value field
};

// The value field of a pattern over a message: its first four characters'
// nibbles shifted by 4, 0, 11 and 7 bits (one data byte, or two 7-bit data
// bytes low byte first); 0 when the field lies beyond the message.
int32_t RemoteFieldValue(const TRemoteElem& item, int32_t length, const uint8_t* bytes);

class TRemoteItemsList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TRemoteElem& Item(int32_t i) { return items_[static_cast<size_t>(i)]; }
  const TRemoteElem& Item(int32_t i) const { return items_[static_cast<size_t>(i)]; }

  // Adds an item of the text's first comma-separated field and the code;
  // its value field is not scanned yet. -1, nothing added, for an empty
  // pattern (it would match every message) or a code outside 0-14.
  int32_t AddItem(std::string_view text, int32_t code);
  void ScanValueField(int32_t i);
  void Delete(int32_t i);
  void Clear() { items_.clear(); }

  // The first item (list order) whose pattern matches; nullptr.
  const TRemoteElem* FindMatch(int32_t length, const uint8_t* bytes) const;
  // The first match's code and, when it has a value field, its value (0
  // beyond the message); value stays as it was without a field.
  bool Lookup(int32_t length, const uint8_t* bytes, int32_t& value, int32_t& code) const;
  int32_t IndexOfCode(int32_t code) const;
  // The first "Go to part pos" item of a program-change pattern: its channel
  // (-1 any) and pattern.
  bool PartChangeChannel(int32_t& channel, std::string& pattern) const;

  // One "pattern=code" line per item, CR LF after each.
  std::string SaveToText() const;
  void SaveToStream(TStream& stream) const;
  // Replaces the items by the text's lines (CR LF or LF); malformed lines,
  // empty patterns and codes outside 0-14 are skipped.
  void LoadFromText(std::string_view text);
  // False, the items as they were, when the stream is above 1 MB or cannot
  // be read.
  bool LoadFromStream(TStream& stream);

  bool operator==(const TRemoteItemsList& other) const;

 private:
  std::vector<TRemoteElem> items_;
};

// An immutable list prepared for the MIDI receive thread: each item's
// first eight bytes as a mask and values, so most items are passed over
// with one comparison. Finds what TRemoteItemsList::Lookup finds.
class TRemoteLookup {
 public:
  explicit TRemoteLookup(const TRemoteItemsList& items);
  bool Lookup(int32_t length, const uint8_t* bytes, int32_t& value, int32_t& code) const;
  const TRemoteItemsList& Items() const { return items_; }

 private:
  TRemoteItemsList items_;
  // Per item, side by side for a tight walk: the first eight bytes' mask
  // and values, the bytes the pattern covers, and whether it is longer
  // than eight bytes (the rest is then matched as text).
  std::vector<uint64_t> masks_, values_;
  std::vector<int32_t> needs_;
  std::vector<uint8_t> tails_;
  // The items that can match a first byte, and for crowded first bytes the
  // ones that can match the second (index 256: a one-byte message), in
  // list order; no index when the map is too wild to index cheaply. Each
  // level is one flat list with the start of every byte's run in it
  // (firstStart_[b] to firstStart_[b + 1]); a crowded first byte b has its
  // 258 starts at secondStart_[secondOf_[b] * 258].
  std::vector<uint32_t> firstStart_;
  std::vector<int32_t> firstItems_;
  std::vector<int32_t> secondOf_;  // -1: not crowded
  std::vector<uint32_t> secondStart_;
  std::vector<int32_t> secondItems_;
  bool Walk(const int32_t* candidates, size_t count, uint64_t head, int32_t length, const uint8_t* bytes,
            int32_t& value, int32_t& code) const;
};

}  // namespace quor
