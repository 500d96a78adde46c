// Captured MIDI input on its way to the main thread: the locked capture
// lists (filled on the MIDI receive thread) and the list of recognised
// remote-control commands, the small tests that classify a packed short
// message (status | data1 << 8 | data2 << 16), and the SysEx flags.
#pragma once
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/Utilities.h"
#include "engine/MidiMessage.h"

namespace quor {

constexpr uint8_t kCaptureShort = 0;      // up to 4 message bytes
constexpr uint8_t kCaptureChunk = 1;      // SysEx or system block, in Chunk
constexpr uint8_t kCaptureSysexPiece = 2; // up to 4 bytes of a SysEx message
constexpr uint8_t kCaptureValue = 3;      // value event, in Chunk
// Marks of a recording's plays, among the input they time: a play starts
// (Time: its clock's time at the tick), a play stops (Time: its clock's
// time then, the tick -1 when it had none). The tick is in Bytes.
constexpr uint8_t kCapturePlayStart = 4;
constexpr uint8_t kCapturePlayStop = 5;

struct TCaptureEntryRec {
  int64_t Time = 0;  // reference time, 100 ns
  uint8_t Kind = kCaptureShort;
  bool OwnsChunk = false;
  int16_t Device = 0;
  uint8_t Bytes[4] = {};              // kinds 0 and 2, zero filled
  std::unique_ptr<TMemChunk> Chunk;   // kinds 1 and 3
};

// A value event's chunk: the object pointer (8 bytes), an int32 (the
// parameter) and a float32 (its value), then the line and the part the
// change is for (int32 each, -1 when none is named).
constexpr size_t kValueEventBytes = sizeof(void*) + 16;
struct TCaptureValue {
  void* Object = nullptr;
  int32_t Index = 0;
  float Value = 0.0f;
  int32_t Line = -1;
  int32_t Part = -1;
};

class TInputCaptureList : public TLockingObject {
 public:
  ~TInputCaptureList() override { Clear(); }

  void Push(TCaptureEntryRec entry);
  // False, the entry untouched, when empty. A popped chunk belongs to the taker.
  bool PopFirst(TCaptureEntryRec& entry);
  // Frees every owned chunk; count 0.
  void Clear();
  // Under the lock.
  int32_t Count();
  // Entry i; the caller holds the lock.
  const TCaptureEntryRec& Entry(int32_t i) const {
    return static_cast<size_t>(i) < entries_.size() ? entries_[static_cast<size_t>(i)] : mark_;
  }

  void PushShortMessage(int16_t device, int32_t count, const uint8_t* bytes, int64_t time);
  void PushSysexPiece(int16_t device, int32_t count, const uint8_t* bytes, int64_t time);
  void PushChunk(int16_t device, std::unique_ptr<TMemChunk> chunk, int64_t time);
  void PushValueEvent(void* object, int32_t value, float floatValue, int64_t time, int32_t line = -1,
                      int32_t part = -1);
  // The play's number (of start marks since the program started, wrapping)
  // is the entry's device word.
  void PushPlayMark(uint8_t kind, int64_t time, int32_t tick, int16_t play = 0);
  // A play's start mark comes from the audio thread, which must not
  // allocate: the list keeps one slot for it after its entries. Reserving
  // (before the play starts) empties the slot into the list; putting fills
  // it without allocating, false when it is still full (nothing put).
  void ReservePlayMark();
  bool PutPlayMark(uint8_t kind, int64_t time, int32_t tick, int16_t play);

 private:
  void PushBytes(uint8_t kind, int16_t device, int32_t count, const uint8_t* bytes, int64_t time);
  // Under the lock: the mark slot joins the entries (later ones follow it).
  void FlushMark();
  std::deque<TCaptureEntryRec> entries_;
  TCaptureEntryRec mark_;  // the last entry while markFull_
  bool markFull_ = false;
};

struct TRemoteMessage {
  uint8_t Code = 0;
  uint16_t Value = 0;
};

class TRemoteListMess : public TLockingObject {
 public:
  void Push(const TRemoteMessage& message);
  bool PopFirst(TRemoteMessage& message);
  int32_t Count();
  const TRemoteMessage& Entry(int32_t i) const { return entries_[static_cast<size_t>(i)]; }

 private:
  std::deque<TRemoteMessage> entries_;
};

// The current capture list, the spare one and the remote list.
TInputCaptureList& CaptureList();
TInputCaptureList& SpareCaptureList();
TRemoteListMess& RemoteList();
// Makes the spare list current (under the current list's lock); answers
// the list that was current.
TInputCaptureList& SwapCaptureLists();

bool PopRemoteMessage(TRemoteMessage& message);
bool InputCaptureHasData();
bool PopCapturedInput(TCaptureEntryRec& entry);
void FreeCaptureEntryData(TCaptureEntryRec& entry);
bool IsCapturePlayMark(const TCaptureEntryRec& entry);
int32_t CapturePlayMarkTick(const TCaptureEntryRec& entry);

// SysEx flags: bit 0 skip the initial SysEx on replay, bit 1 send it after
// the end of play. Read from the settings at start (1 when missing).
constexpr int32_t kSysexSkipInitial = 1;
constexpr int32_t kSysexSendAfterPlay = 2;
int32_t& SysexFlags();
void LoadSysexFlags();

// ---- status tests; the type is (status >> 4) & 7 ----

bool MidiMsgIsNote(int32_t message, int32_t& key, int32_t& velocity);
bool MidiMsgIsNoteOff(int32_t message, int32_t& key);
bool MidiMsgMatchesTypeMask(uint32_t mask, int32_t message, int32_t& type, int32_t& value, int32_t& number);
using TControllerSet = std::bitset<256>;
bool MidiMsgInControllerSet(const TControllerSet& set, int32_t message, int32_t& number, int32_t& value);
bool MidiMsgIsSustain(int32_t message, bool& released);
bool MidiMsgIsAllNotesOff(int32_t message);
// A kind-1 entry owning a chunk: key = device * 16 + (first byte & 15), the
// bytes after the first.
bool CaptureEntrySysexData(const TCaptureEntryRec& entry, int32_t& key, const uint8_t*& bytes, int32_t& count);
// A value event (kind 3) with its whole chunk: what it holds.
bool CaptureEntryValue(const TCaptureEntryRec& entry, TCaptureValue& value);

}  // namespace quor
