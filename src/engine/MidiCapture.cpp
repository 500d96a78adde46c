/*
 * Collects timed input entries in first-in, first-out lists: short messages, sysex pieces, chunks,
 * value events and play marks. Two lists take turns: SwapCaptureLists makes the other one current
 * and hands back the finished one. A play mark can wait in a separate slot of its list, as the
 * newest entry, until the next push moves it into the queue. The remaining functions decode
 * captured entries and packed short messages for the code that reads them.
 */
#include "engine/MidiCapture.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/QuorRegistry.h"

namespace quor {

// The caller must hold the lock. The slot is reset after the move, so PutPlayMark finds default
// values in the fields it does not set.
void TInputCaptureList::FlushMark() {
  if (!markFull_) return;
  entries_.push_back(std::move(mark_));
  mark_ = TCaptureEntryRec{};
  markFull_ = false;
}

void TInputCaptureList::Push(TCaptureEntryRec entry) {
  TLockGuard g(Section());
  // A waiting mark came before this entry, so it has to enter the queue first.
  FlushMark();
  entries_.push_back(std::move(entry));
}

bool TInputCaptureList::PopFirst(TCaptureEntryRec& entry) {
  TLockGuard g(Section());
  // The mark is newer than everything queued, so it is handed out once the queue is empty.
  if (entries_.empty()) {
    if (!markFull_) return false;
    entry = std::move(mark_);
    mark_ = TCaptureEntryRec{};
    markFull_ = false;
    return true;
  }
  entry = std::move(entries_.front());
  entries_.pop_front();
  return true;
}

void TInputCaptureList::Clear() {
  TLockGuard g(Section());
  entries_.clear();  // the owned chunks go with their entries
  mark_ = TCaptureEntryRec{};
  markFull_ = false;
}

int32_t TInputCaptureList::Count() {
  TLockGuard g(Section());
  return static_cast<int32_t>(entries_.size()) + (markFull_ ? 1 : 0);
}

void TInputCaptureList::ReservePlayMark() {
  TLockGuard g(Section());
  FlushMark();
}

// Fills the ready slot without growing the queue. An earlier mark still waiting there is kept and
// the new one refused with false; ReservePlayMark empties the slot beforehand.
bool TInputCaptureList::PutPlayMark(uint8_t kind, int64_t time, int32_t tick, int16_t play) {
  TLockGuard g(Section());
  if (markFull_) return false;
  mark_.Time = time;
  mark_.Kind = kind;
  mark_.Device = play;
  std::memcpy(mark_.Bytes, &tick, sizeof tick);
  markFull_ = true;
  return true;
}

// At most four bytes are taken: a count of 6 copies 4, a negative one none. Null bytes leave the
// entry's bytes at their initial values.
void TInputCaptureList::PushBytes(uint8_t kind, int16_t device, int32_t count, const uint8_t* bytes, int64_t time) {
  TCaptureEntryRec e;
  e.Time = time;
  e.Kind = kind;
  e.Device = device;
  if (bytes) std::memcpy(e.Bytes, bytes, static_cast<size_t>(std::clamp(count, 0, 4)));
  Push(std::move(e));
}

void TInputCaptureList::PushShortMessage(int16_t device, int32_t count, const uint8_t* bytes, int64_t time) {
  PushBytes(kCaptureShort, device, count, bytes, time);
}

void TInputCaptureList::PushSysexPiece(int16_t device, int32_t count, const uint8_t* bytes, int64_t time) {
  PushBytes(kCaptureSysexPiece, device, count, bytes, time);
}

void TInputCaptureList::PushChunk(int16_t device, std::unique_ptr<TMemChunk> chunk, int64_t time) {
  TCaptureEntryRec e;
  e.Time = time;
  e.Kind = kCaptureChunk;
  e.Device = device;
  // Tested before the move, after which chunk is null.
  e.OwnsChunk = chunk != nullptr;
  e.Chunk = std::move(chunk);
  Push(std::move(e));
}

// Packs the fields without padding. With 8-byte pointers, value is at 8, floatValue at 12, line at
// 16 and part at 20, where CaptureEntryValue reads them back. Just the pointer is stored, so the
// entry does not keep the object alive.
void TInputCaptureList::PushValueEvent(void* object, int32_t value, float floatValue, int64_t time, int32_t line,
                                       int32_t part) {
  uint8_t raw[kValueEventBytes];
  std::memcpy(raw, &object, sizeof object);
  std::memcpy(raw + sizeof object, &value, 4);
  std::memcpy(raw + sizeof object + 4, &floatValue, 4);
  std::memcpy(raw + sizeof object + 8, &line, 4);
  std::memcpy(raw + sizeof object + 12, &part, 4);
  auto chunk = std::make_unique<TMemChunk>();
  chunk->Init(sizeof raw, raw);
  TCaptureEntryRec e;
  e.Time = time;
  e.Kind = kCaptureValue;
  e.OwnsChunk = true;
  e.Chunk = std::move(chunk);
  Push(std::move(e));
}

void TInputCaptureList::PushPlayMark(uint8_t kind, int64_t time, int32_t tick, int16_t play) {
  TCaptureEntryRec e;
  e.Time = time;
  e.Kind = kind;
  e.Device = play;
  std::memcpy(e.Bytes, &tick, sizeof tick);
  Push(std::move(e));
}

bool IsCapturePlayMark(const TCaptureEntryRec& entry) {
  return entry.Kind == kCapturePlayStart || entry.Kind == kCapturePlayStop;
}

int32_t CapturePlayMarkTick(const TCaptureEntryRec& entry) {
  int32_t tick = 0;
  std::memcpy(&tick, entry.Bytes, sizeof tick);
  return tick;
}

void TRemoteListMess::Push(const TRemoteMessage& message) {
  TLockGuard g(Section());
  entries_.push_back(message);
}

bool TRemoteListMess::PopFirst(TRemoteMessage& message) {
  TLockGuard g(Section());
  if (entries_.empty()) return false;
  message = entries_.front();
  entries_.pop_front();
  return true;
}

int32_t TRemoteListMess::Count() {
  TLockGuard g(Section());
  return static_cast<int32_t>(entries_.size());
}

// ---- globals ----

namespace {

TInputCaptureList gCaptureA, gCaptureB;
std::atomic<TInputCaptureList*> gCurrent{&gCaptureA};
TRemoteListMess gRemote;
int32_t gSysexFlags = 1;

}  // namespace

TInputCaptureList& CaptureList() { return *gCurrent.load(std::memory_order_acquire); }
TInputCaptureList& SpareCaptureList() {
  return gCurrent.load(std::memory_order_acquire) == &gCaptureA ? gCaptureB : gCaptureA;
}
TRemoteListMess& RemoteList() { return gRemote; }

// Taking the finished list's lock waits for a push or pop under way there before the other list
// becomes current. The entries stay in the returned list, which SpareCaptureList then answers.
TInputCaptureList& SwapCaptureLists() {
  TInputCaptureList& finished = CaptureList();
  finished.Lock();
  gCurrent.store(&finished == &gCaptureA ? &gCaptureB : &gCaptureA, std::memory_order_release);
  finished.Unlock();
  return finished;
}

bool PopRemoteMessage(TRemoteMessage& message) { return gRemote.PopFirst(message); }
bool InputCaptureHasData() { return CaptureList().Count() > 0; }
bool PopCapturedInput(TCaptureEntryRec& entry) { return CaptureList().PopFirst(entry); }

void FreeCaptureEntryData(TCaptureEntryRec& entry) {
  entry.Chunk.reset();
  entry.OwnsChunk = false;
}

int32_t& SysexFlags() { return gSysexFlags; }
void LoadSysexFlags() { QuorRegistry().LoadSysexSetting(gSysexFlags); }

// ---- status tests ----

namespace {

uint8_t StatusOf(int32_t m) { return static_cast<uint8_t>(m); }
int32_t Data1Of(int32_t m) { return (m >> 8) & 0xFF; }
int32_t Data2Of(int32_t m) { return (m >> 16) & 0xFF; }
// Drops the top status bit and the channel: 0x80 gives 0, 0x90 gives 1, 0xB5 gives 3 and 0xE0
// gives 6.
int32_t TypeOf(int32_t m) { return (StatusOf(m) >> 4) & 7; }

}  // namespace

// A note off reports velocity 0 and its release velocity is lost, so MidiMsgIsNoteOff can treat it
// and a note on with velocity 0 alike.
bool MidiMsgIsNote(int32_t message, int32_t& key, int32_t& velocity) {
  const int32_t type = TypeOf(message);
  if (type != 0 && type != 1) return false;
  key = Data1Of(message);
  velocity = type == 1 ? Data2Of(message) : 0;
  return true;
}

bool MidiMsgIsNoteOff(int32_t message, int32_t& key) {
  int32_t velocity;
  return MidiMsgIsNote(message, key, velocity) && velocity == 0;
}

// type is set even when the mask rejects it. Types 0, 1, 4 and 7 match without writing value, so
// the caller's content stays. For type 6, data bytes 0 and 64 give 0 + 64 x 128 = 8192.
bool MidiMsgMatchesTypeMask(uint32_t mask, int32_t message, int32_t& type, int32_t& value, int32_t& number) {
  type = TypeOf(message);
  if ((mask >> type & 1) == 0) return false;
  number = 0;
  switch (type) {
    case 2:
    case 3:
      number = Data1Of(message);
      value = Data2Of(message);
      break;
    case 5:
      value = Data1Of(message);
      break;
    case 6:
      value = Data1Of(message) + Data2Of(message) * 128;
      break;
    default:
      break;
  }
  return true;
}

bool MidiMsgInControllerSet(const TControllerSet& set, int32_t message, int32_t& number, int32_t& value) {
  int32_t type;
  return MidiMsgMatchesTypeMask(1u << 3, message, type, value, number) && set.test(static_cast<size_t>(number));
}

bool MidiMsgIsSustain(int32_t message, bool& released) {
  if (TypeOf(message) != 3 || Data1Of(message) != 64) return false;
  released = Data2Of(message) < 64;
  return true;
}

bool MidiMsgIsAllNotesOff(int32_t message) { return TypeOf(message) == 3 && Data1Of(message) == 123; }

// The chunk's first byte goes into the key and the data starts after it: device 2 with first byte
// 3 gives key 35. bytes points into the entry's chunk, so it must not outlive that chunk.
bool CaptureEntrySysexData(const TCaptureEntryRec& entry, int32_t& key, const uint8_t*& bytes, int32_t& count) {
  if (entry.Kind != kCaptureChunk || !entry.OwnsChunk || !entry.Chunk || entry.Chunk->Size() == 0) return false;
  const uint8_t* data = entry.Chunk->Data();
  key = entry.Device * 16 + (data[0] & 15);
  bytes = data + 1;
  count = static_cast<int32_t>(entry.Chunk->Size()) - 1;
  return true;
}

bool CaptureEntryValue(const TCaptureEntryRec& entry, TCaptureValue& value) {
  // The exact size is required because the copies below read fixed offsets.
  if (entry.Kind != kCaptureValue || !entry.Chunk || entry.Chunk->Size() != kValueEventBytes) return false;
  const uint8_t* data = entry.Chunk->Data();
  std::memcpy(&value.Object, data, sizeof value.Object);
  std::memcpy(&value.Index, data + sizeof value.Object, 4);
  std::memcpy(&value.Value, data + sizeof value.Object + 4, 4);
  std::memcpy(&value.Line, data + sizeof value.Object + 8, 4);
  std::memcpy(&value.Part, data + sizeof value.Object + 12, 4);
  return true;
}

}  // namespace quor
