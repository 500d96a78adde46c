// The MIDI thru filter: byte patterns of messages that must not be passed
// through to the current instrument (the remote-control commands). Read on
// the audio thread, replaced whole by the main or player thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// One pattern: per byte the nibble values and which nibbles count (bit 4 the
// high nibble, bit 0 the low one).
struct TThruFilterEntry {
  std::vector<uint8_t> Values;
  std::vector<uint8_t> Mask;
  int32_t Length = 0;
  // The first eight bytes as one word each, values and nibble masks, so that
  // a short message is tested with one comparison per entry.
  uint64_t HeadValues = 0;
  uint64_t HeadMask = 0;

  // From a pattern text (HexPatternNibble's rule); trailing wildcards are
  // dropped, so an entry of Length 0 means an unused pattern.
  static TThruFilterEntry FromText(std::string_view text);
  // head: the message's first eight bytes (zero-padded) as PackHead makes it.
  bool Matches(const uint8_t* bytes, int32_t length, uint64_t head) const;
  static uint64_t PackHead(const uint8_t* bytes, int32_t length);
  bool operator==(const TThruFilterEntry&) const = default;
};

class TThruFilter {
 public:
  std::vector<TThruFilterEntry> Entries;

  bool IsFiltered(const uint8_t* bytes, int32_t length) const;
  // Index of an equal entry, -1 when none.
  int32_t IndexOf(const TThruFilterEntry& entry) const;
};

// The graph's current filter. Writers build a new filter and swap it in with
// one atomic exchange; the replaced one is freed once no reader is inside it.
// Readers never wait, lock or allocate.
class TThruFilterSlot {
 public:
  TThruFilterSlot();
  ~TThruFilterSlot();
  TThruFilterSlot(const TThruFilterSlot&) = delete;
  TThruFilterSlot& operator=(const TThruFilterSlot&) = delete;

  // Audio thread.
  bool IsFilteredByThru(const uint8_t* bytes, int32_t length) const;

  // Replaces the old pattern by the new one (an empty old text only adds, an
  // empty new text only removes). The new pattern goes first.
  void SetThruFilter(std::string_view oldText, std::string_view newText);
  // Adds every pattern not yet present, the new ones first.
  void SetThruFilterEntries(std::span<const std::string> patterns);
  void ClearThruFilter();

  // A copy of the current entries (for the writers' side and tests).
  std::vector<TThruFilterEntry> Entries() const;

 private:
  void Replace(std::unique_ptr<TThruFilter> next);  // writeLock_ held

  std::atomic<TThruFilter*> current_;
  mutable std::atomic<int32_t> readers_{0};
  mutable std::mutex writeLock_;
};

}  // namespace quor
