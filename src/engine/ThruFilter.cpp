/*
 * Tests MIDI messages against nibble patterns while other threads may exchange the set of
 * patterns. Pattern text becomes a TThruFilterEntry with values and masks, and a message is
 * filtered when its beginning matches one of the entries. TThruFilterSlot publishes the set
 * through an atomic pointer: a writer takes the lock, builds a complete new TThruFilter and swaps
 * it in, so a published filter is not altered. The reader count tells the writer when the old
 * filter can be deleted.
 */
#include "engine/ThruFilter.h"

#include <algorithm>
#include <thread>

#include "base/HexPattern.h"

namespace quor {

// ---- TThruFilterEntry, TThruFilter ----

namespace {

// The bits of a byte that the entry's nibble flags (bit 4 high, bit 0 low) cover.
uint8_t NibbleMask(uint8_t flags) {
  return static_cast<uint8_t>(((flags & 0x10) ? 0xF0 : 0) | ((flags & 0x01) ? 0x0F : 0));
}

}  // namespace

// Each character takes one nibble position, and one without a nibble value leaves value and mask
// 0. "B07?" is cut to three nibbles: Length 2, Values B0 70, HeadValues 0x70B0 and HeadMask
// 0xF0FF, which matches B0 70 to B0 7F. Since ignored nibbles hold 0, equal patterns also compare
// equal.
TThruFilterEntry TThruFilterEntry::FromText(std::string_view text) {
  size_t used = text.size();
  while (used > 0 && HexPatternNibble(text[used - 1]) < 0) --used;
  TThruFilterEntry e;
  e.Length = static_cast<int32_t>((used + 1) / 2);
  e.Values.assign(static_cast<size_t>(e.Length), 0);
  e.Mask.assign(static_cast<size_t>(e.Length), 0);
  for (size_t i = 0; i < used; ++i) {
    int nibble = HexPatternNibble(text[i]);
    if (nibble < 0) continue;
    bool high = i % 2 == 0;
    e.Values[i / 2] |= static_cast<uint8_t>(high ? nibble << 4 : nibble);
    e.Mask[i / 2] |= high ? 0x10 : 0x01;
  }
  for (int32_t i = 0; i < std::min<int32_t>(e.Length, 8); ++i) {
    e.HeadValues |= uint64_t(e.Values[size_t(i)]) << (8 * i);
    e.HeadMask |= uint64_t(NibbleMask(e.Mask[size_t(i)])) << (8 * i);
  }
  return e;
}

uint64_t TThruFilterEntry::PackHead(const uint8_t* bytes, int32_t length) {
  uint64_t head = 0;
  for (int32_t i = 0; i < std::min<int32_t>(length, 8); ++i) head |= uint64_t(bytes[i]) << (8 * i);
  return head;
}

bool TThruFilterEntry::Matches(const uint8_t* bytes, int32_t length, uint64_t head) const {
  // An unused pattern must not match, as its empty mask would accept each message. A message
  // longer than the pattern can match on its beginning.
  if (Length == 0 || Length > length) return false;
  if ((head ^ HeadValues) & HeadMask) return false;
  for (int32_t i = 8; i < Length; ++i)
    if ((bytes[i] ^ Values[size_t(i)]) & NibbleMask(Mask[size_t(i)])) return false;
  return true;
}

bool TThruFilter::IsFiltered(const uint8_t* bytes, int32_t length) const {
  // Packed once here and shared by the entries.
  uint64_t head = TThruFilterEntry::PackHead(bytes, length);
  for (const TThruFilterEntry& e : Entries)
    if (e.Matches(bytes, length, head)) return true;
  return false;
}

int32_t TThruFilter::IndexOf(const TThruFilterEntry& entry) const {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i] == entry) return static_cast<int32_t>(i);
  return -1;
}

// ---- TThruFilterSlot ----

TThruFilterSlot::TThruFilterSlot() : current_(new TThruFilter) {}

TThruFilterSlot::~TThruFilterSlot() { delete current_.load(); }

bool TThruFilterSlot::IsFilteredByThru(const uint8_t* bytes, int32_t length) const {
  // The count announces this reader before it looks at the pointer, so a
  // writer that has swapped the filter waits for it before freeing the old one.
  readers_.fetch_add(1, std::memory_order_seq_cst);
  // Count and pointer are both sequentially consistent: either the writer sees this reader's
  // count, or this load sees the new filter.
  const TThruFilter* f = current_.load(std::memory_order_seq_cst);
  bool filtered = f->IsFiltered(bytes, length);
  // The release pairs with the writer's load of the count, so the reads of the old filter are
  // finished before it is deleted.
  readers_.fetch_sub(1, std::memory_order_release);
  return filtered;
}

void TThruFilterSlot::Replace(std::unique_ptr<TThruFilter> next) {
  // The exchange must come before the wait; a reader arriving later then finds the new filter.
  TThruFilter* old = current_.exchange(next.release(), std::memory_order_seq_cst);
  // A reader is inside for well under a microsecond; the audio thread is the
  // only one, so the count drops to 0 at once.
  while (readers_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  delete old;
}

void TThruFilterSlot::SetThruFilter(std::string_view oldText, std::string_view newText) {
  std::lock_guard guard(writeLock_);
  // The reference stays good while writeLock_ is held, since Replace is called only under it.
  const TThruFilter& cur = *current_.load();
  TThruFilterEntry oldEntry = TThruFilterEntry::FromText(oldText);
  TThruFilterEntry newEntry = TThruFilterEntry::FromText(newText);
  int32_t oldIndex = oldEntry.Length > 0 ? cur.IndexOf(oldEntry) : -1;
  int32_t newIndex = newEntry.Length > 0 ? cur.IndexOf(newEntry) : -1;
  // With entries A and B, replacing A by C gives C, B. Replacing A by B only removes A, and B
  // keeps its place.
  if (newIndex >= 0 && newIndex == oldIndex) return;
  if (oldIndex < 0 && (newIndex >= 0 || newEntry.Length == 0)) return;  // nothing to change
  auto next = std::make_unique<TThruFilter>();
  if (newIndex < 0 && newEntry.Length > 0) next->Entries.push_back(std::move(newEntry));
  for (size_t i = 0; i < cur.Entries.size(); ++i)
    if (static_cast<int32_t>(i) != oldIndex) next->Entries.push_back(cur.Entries[i]);
  Replace(std::move(next));
}

void TThruFilterSlot::SetThruFilterEntries(std::span<const std::string> patterns) {
  std::lock_guard guard(writeLock_);
  const TThruFilter& cur = *current_.load();
  auto next = std::make_unique<TThruFilter>();
  for (const std::string& p : patterns) {
    TThruFilterEntry e = TThruFilterEntry::FromText(p);
    // Checked against both lists, so a pattern repeated within the call is added once.
    if (e.Length == 0 || cur.IndexOf(e) >= 0 || next->IndexOf(e) >= 0) continue;
    next->Entries.push_back(std::move(e));
  }
  if (next->Entries.empty()) return;
  next->Entries.insert(next->Entries.end(), cur.Entries.begin(), cur.Entries.end());
  Replace(std::move(next));
}

void TThruFilterSlot::ClearThruFilter() {
  std::lock_guard guard(writeLock_);
  // An empty filter is published rather than null, because readers use the pointer without a test.
  Replace(std::make_unique<TThruFilter>());
}

std::vector<TThruFilterEntry> TThruFilterSlot::Entries() const {
  std::lock_guard guard(writeLock_);
  return current_.load()->Entries;
}

}  // namespace quor
