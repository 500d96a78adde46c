/*
 * Keeps an ordered list of message patterns, each with a command code, stores it as text, and
 * finds the first pattern that fits a received message. Loading passes each usable line through
 * AddItem and then ScanValueField, which locates the field that RemoteFieldValue later reads from
 * a message. TRemoteLookup copies a finished list and indexes it by first and second byte; its
 * Lookup picks a run of candidates and Walk tests them. The earlier item wins when several match,
 * so each level of the index keeps list order.
 */
#include "shell/RemoteItems.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>

#include "base/HexPattern.h"
#include "platform/Streams.h"

namespace quor {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal integer, the whole text (blanks around it allowed).
bool ParseDecimal(std::string_view s, int32_t& out) {
  s = Trim(s);
  // from_chars takes no leading plus sign, so it is dropped here. Text left over, as in "12x", or
  // a number beyond 32 bits fails the test at the end.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// The second pair is the first plus 7, which puts the second data byte above the seven bits of the
// first; 7F 7F gives 16383.
constexpr int kValueShifts[4] = {4, 0, 11, 7};

}  // namespace

int32_t RemoteFieldValue(const TRemoteElem& item, int32_t length, const uint8_t* bytes) {
  // ValuePos is the field's last character and two characters make a byte, so this one test keeps
  // the whole field inside the message: with ValuePos 5 the message needs three bytes.
  if (!item.HasValue || length <= 0 || item.ValuePos / 2 >= length) return 0;
  const int32_t first = item.ValuePos - item.ValueCount + 1;
  const int32_t count = item.ValueCount < 4 ? item.ValueCount : 4;
  int32_t value = 0;
  // Field characters count nibbles of the message, the even ones being high halves. With pattern
  // B007vv and message B0 07 64, characters 4 and 5 give 6 << 4 | 4 = 100; a four-character field
  // over 34 12 gives 52 + (18 << 7) = 2356.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = first + k;
    const uint8_t b = bytes[i / 2];
    const int32_t nibble = (i % 2 == 0) ? b >> 4 : b & 0x0F;
    value |= nibble << kValueShifts[k];
  }
  return value;
}

int32_t TRemoteItemsList::AddItem(std::string_view text, int32_t code) {
  const size_t comma = text.find(',');
  const std::string_view pattern = comma == std::string_view::npos ? text : text.substr(0, comma);
  if (pattern.empty() || code < 0 || code >= kRemoteCodeCount) return -1;
  TRemoteElem item;
  item.Pattern.assign(pattern);
  item.Code = static_cast<uint8_t>(code);
  items_.push_back(std::move(item));
  return Count() - 1;
}

void TRemoteItemsList::ScanValueField(int32_t i) {
  TRemoteElem& item = Item(i);
  item.HasValue = false;
  item.ValuePos = 0;
  item.ValueCount = 0;
  const std::string& p = item.Pattern;
  // Runs from the end and stops at the first other character after a v, so the last unbroken run
  // of v is the field: vvB0vv gives ValuePos 5 and ValueCount 2.
  for (size_t j = p.size(); j-- > 0;) {
    if (p[j] != 'v') {
      if (item.HasValue) break;
      continue;
    }
    if (!item.HasValue) {
      item.HasValue = true;
      item.ValuePos = static_cast<int32_t>(j);
      item.ValueCount = 1;
    } else {
      ++item.ValueCount;
    }
  }
}

void TRemoteItemsList::Delete(int32_t i) {
  if (i >= 0 && i < Count()) items_.erase(items_.begin() + i);
}

// The pointer aims into items_, so it holds only until the list is next changed.
const TRemoteElem* TRemoteItemsList::FindMatch(int32_t length, const uint8_t* bytes) const {
  for (const TRemoteElem& item : items_)
    if (MatchHexPattern(item.Pattern, length, bytes)) return &item;
  return nullptr;
}

bool TRemoteItemsList::Lookup(int32_t length, const uint8_t* bytes, int32_t& value, int32_t& code) const {
  const TRemoteElem* item = FindMatch(length, bytes);
  if (!item) return false;
  code = item->Code;
  if (item->HasValue) value = RemoteFieldValue(*item, length, bytes);
  return true;
}

int32_t TRemoteItemsList::IndexOfCode(int32_t code) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (items_[size_t(i)].Code == code) return i;
  return -1;
}

bool TRemoteItemsList::PartChangeChannel(int32_t& channel, std::string& pattern) const {
  for (const TRemoteElem& item : items_) {
    if (item.Code != kRemotePartPos || item.Pattern.empty() || item.Pattern[0] != 'C') continue;
    channel = -1;
    if (item.Pattern.size() > 1) {
      const char c = item.Pattern[1];
      // A value field of exactly one character leaves the channel at -1, as do a lone C and a
      // second character that is no hex digit; C3vv gives 3.
      const bool single = item.HasValue && item.ValueCount == 1;
      if (!single) {
        if (c >= '0' && c <= '9') channel = c - '0';
        else if (c >= 'A' && c <= 'F') channel = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') channel = c - 'a' + 10;
      }
    }
    pattern = item.Pattern;
    return true;
  }
  return false;
}

std::string TRemoteItemsList::SaveToText() const {
  std::string text;
  for (const TRemoteElem& item : items_) {
    text += item.Pattern;
    text += '=';
    text += std::to_string(item.Code);
    text += "\r\n";
  }
  return text;
}

void TRemoteItemsList::SaveToStream(TStream& stream) const {
  const std::string text = SaveToText();
  stream.WriteBuffer(text.data(), text.size());
}

void TRemoteItemsList::LoadFromText(std::string_view text) {
  items_.clear();
  while (!text.empty()) {
    const size_t eol = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, eol);
    if (eol == std::string_view::npos) {
      text = {};
    } else {
      // CR LF, a lone LF or a lone CR ends a line.
      size_t next = eol + 1;
      if (text[eol] == '\r' && next < text.size() && text[next] == '\n') ++next;
      text.remove_prefix(next);
    }
    const size_t eq = line.find('=');
    // Blank lines have no equals sign and fall out here. The first sign splits the line, so a
    // second one makes the number unreadable and the line is skipped.
    if (eq == std::string_view::npos) continue;
    int32_t code = 0;
    if (!ParseDecimal(line.substr(eq + 1), code)) continue;
    const int32_t i = AddItem(line.substr(0, eq), code);
    if (i >= 0) ScanValueField(i);
  }
}

bool TRemoteItemsList::LoadFromStream(TStream& stream) {
  const int64_t size = stream.Size() - stream.Seek(0, TSeekOrigin::soCurrent);
  if (size < 0 || size > kMaxRemoteMapBytes) return false;
  std::string text(static_cast<size_t>(size), '\0');
  if (stream.Read(text.data(), text.size()) != text.size()) return false;
  LoadFromText(text);
  return true;
}

// Works on its own copy, so later edits of the source list do not show here, and value fields must
// be scanned before the list is passed in.
TRemoteLookup::TRemoteLookup(const TRemoteItemsList& items) : items_(items) {
  for (int32_t i = 0; i < items_.Count(); ++i) {
    const std::string& p = items_.Item(i).Pattern;
    uint64_t mask = 0, values = 0;
    for (size_t j = 0; j < p.size() && j < 16; ++j) {
      const int nibble = HexPatternNibble(p[j]);
      // A character without a fixed nibble leaves its four bits out of the mask, so they match
      // anything. Character 0 is the high half of the lowest byte: B007 becomes mask FFFF and
      // values 07B0.
      if (nibble < 0) continue;
      const int shift = int(j / 2) * 8 + (j % 2 == 0 ? 4 : 0);
      mask |= uint64_t(0xF) << shift;
      values |= uint64_t(nibble) << shift;
    }
    masks_.push_back(mask);
    values_.push_back(values);
    // Half a byte counts as a whole one: five characters need three bytes.
    needs_.push_back(static_cast<int32_t>(std::min<size_t>((p.size() + 1) / 2, INT32_MAX)));
    tails_.push_back(p.size() > 16);
  }
  // The index, unless it would grow beyond a few megabytes. Its size is
  // counted before anything is filled in, so a wild map (every byte free)
  // costs a count, not half a million entries made and dropped.
  constexpr size_t kMaxEntries = size_t(1) << 19;
  constexpr size_t kCrowded = 4;
  const size_t count = masks_.size();
  // The values byte b of item i matches: its free nibbles take every value
  // (the free bits' combinations in increasing order).
  auto eachValue = [&](size_t i, int b, auto&& use) {
    const uint32_t mask = uint32_t(masks_[i] >> (8 * b)) & 0xFF, value = uint32_t(values_[i] >> (8 * b)) & 0xFF;
    const uint32_t free = ~mask & 0xFF;
    uint32_t sub = 0;
    do {
      use(value | sub);
      // Steps through the subsets of the free bits and wraps to 0 after the last. With value B0
      // and free bits 0F it yields B0, B1 up to BF; with no free bits, the value once.
      sub = (sub - free) & free;
    } while (sub != 0);
  };
  auto valueCount = [&](size_t i, int b) {
    return size_t(1) << std::popcount(~uint32_t(masks_[i] >> (8 * b)) & 0xFF);
  };
  size_t entries = 0;
  for (size_t i = 0; i < count; ++i) entries += valueCount(i, 0);
  // Leaving here or at the later limit keeps firstStart_ empty, which tells Lookup to walk the
  // whole list instead.
  if (entries > kMaxEntries) return;
  // Each level is counted, then filled in place: a few allocations however
  // many entries.
  std::vector<uint32_t> start(257, 0);
  // Counts go one slot up, so the running sum turns start[f] into the beginning of f's run and
  // start[256] into the total.
  for (size_t i = 0; i < count; ++i) eachValue(i, 0, [&](uint32_t f) { ++start[f + 1]; });
  for (size_t f = 0; f < 256; ++f) start[f + 1] += start[f];
  std::vector<int32_t> byFirst(start[256]);
  // Write positions, one per first byte; start itself has to stay intact for Lookup. Items are
  // visited in rising i, which keeps list order inside each run.
  std::vector<uint32_t> at(start.begin(), start.end() - 1);
  for (size_t i = 0; i < count; ++i)
    eachValue(i, 0, [&](uint32_t f) { byFirst[at[f]++] = static_cast<int32_t>(i); });
  // Crowded first bytes sort their byFirst by the second byte (index 256: a
  // one-byte message, which only one-byte patterns match; they match every
  // second byte too).
  auto crowded = [&](size_t f) { return start[f + 1] - start[f] > kCrowded; };
  for (size_t f = 0; f < 256; ++f) {
    if (!crowded(f)) continue;
    for (uint32_t k = start[f]; k < start[f + 1]; ++k) {
      const size_t i = size_t(byFirst[k]);
      entries += needs_[i] <= 1 ? 257 : valueCount(i, 1);
    }
    if (entries > kMaxEntries) return;
  }
  std::vector<int32_t> secondOf(256, -1);
  std::vector<uint32_t> secondStart;
  std::vector<int32_t> secondItems;
  for (size_t f = 0; f < 256; ++f) {
    if (!crowded(f)) continue;
    // Block number of this first byte. A block holds 258 starts: 257 keys, 0 to 256, and the end
    // of the last run.
    secondOf[f] = static_cast<int32_t>(secondStart.size() / 258);
    const size_t base = secondStart.size();
    secondStart.resize(base + 258, 0);
    uint32_t* s = secondStart.data() + base;
    auto eachSecond = [&](size_t i, auto&& use) {
      if (needs_[i] <= 1) {
        for (uint32_t b = 0; b <= 256; ++b) use(b);
      } else {
        eachValue(i, 1, use);
      }
    };
    for (uint32_t k = start[f]; k < start[f + 1]; ++k) eachSecond(size_t(byFirst[k]), [&](uint32_t b) { ++s[b + 1]; });
    // The runs continue behind those of earlier blocks, so the stored starts are positions in the
    // whole of secondItems. The counts began at slot 1, which left slot 0 free for this.
    s[0] = static_cast<uint32_t>(secondItems.size());
    for (size_t b = 0; b < 257; ++b) s[b + 1] += s[b];
    secondItems.resize(s[257]);
    std::vector<uint32_t> next(s, s + 257);
    for (uint32_t k = start[f]; k < start[f + 1]; ++k) {
      const int32_t i = byFirst[k];
      eachSecond(size_t(i), [&](uint32_t b) { secondItems[next[b]++] = i; });
    }
  }
  firstStart_ = std::move(start);
  firstItems_ = std::move(byFirst);
  secondOf_ = std::move(secondOf);
  secondStart_ = std::move(secondStart);
  secondItems_ = std::move(secondItems);
}

bool TRemoteLookup::Lookup(int32_t length, const uint8_t* bytes, int32_t& value, int32_t& code) const {
  if (length < 0) length = 0;
  uint64_t head = 0;
  const int32_t n = length < 8 ? length : 8;
  for (int32_t i = 0; i < n; ++i) head |= uint64_t(bytes[i]) << (8 * i);
  if (firstStart_.empty() || length == 0) {
    // The whole list in order.
    for (size_t i = 0; i < masks_.size(); ++i) {
      const int32_t k = static_cast<int32_t>(i);
      if (Walk(&k, 1, head, length, bytes, value, code)) return true;
    }
    return false;
  }
  const uint8_t f = bytes[0];
  if (secondOf_[f] < 0)
    return Walk(firstItems_.data() + firstStart_[f], firstStart_[f + 1u] - firstStart_[f], head, length, bytes, value,
                code);
  const uint32_t* s = secondStart_.data() + size_t(secondOf_[f]) * 258;
  const size_t b = length >= 2 ? bytes[1] : 256;
  return Walk(secondItems_.data() + s[b], s[b + 1] - s[b], head, length, bytes, value, code);
}

bool TRemoteLookup::Walk(const int32_t* candidates, size_t count, uint64_t head, int32_t length,
                         const uint8_t* bytes, int32_t& value, int32_t& code) const {
  const uint64_t* masks = masks_.data();
  const uint64_t* values = values_.data();
  const int32_t* needs = needs_.data();
  for (size_t k = 0; k < count; ++k) {
    const size_t i = size_t(candidates[k]);
    // The length test is needed because absent bytes read as 0: pattern B000 over the single byte
    // B0 agrees under its mask, but needs two bytes and is passed over. The single | tests both
    // without a branch between them.
    if (((head & masks[i]) != values[i]) | (needs[i] > length)) continue;
    const TRemoteElem& item = items_.Item(int32_t(i));
    if (tails_[i] && !MatchHexPattern(item.Pattern, length, bytes)) continue;
    code = item.Code;
    if (item.HasValue) value = RemoteFieldValue(item, length, bytes);
    return true;
  }
  return false;
}

bool TRemoteItemsList::operator==(const TRemoteItemsList& other) const {
  if (Count() != other.Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    const TRemoteElem& a = items_[size_t(i)];
    const TRemoteElem& b = other.items_[size_t(i)];
    // The value fields are compared as well, so an item not yet scanned differs from a scanned one
    // with the same pattern when that pattern holds a v.
    if (a.Pattern != b.Pattern || a.Code != b.Code || a.HasValue != b.HasValue || a.ValuePos != b.ValuePos ||
        a.ValueCount != b.ValueCount)
      return false;
  }
  return true;
}

}  // namespace quor
