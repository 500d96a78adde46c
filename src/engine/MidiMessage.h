// The engine's message record: every timed event the engine plays travels as
// one TMidiMessageRec, with a data buffer for the kinds that need more room
// than the four message bytes. Also the lock base of the engine's queues and
// the packing of MIDI input-map keys.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Sync.h"

namespace quor {

// An object owning one critical section.
class TLockingObject {
 public:
  TLockingObject() = default;
  virtual ~TLockingObject() = default;
  TLockingObject(const TLockingObject&) = delete;
  TLockingObject& operator=(const TLockingObject&) = delete;

  void Lock() { cs_.Enter(); }
  void Unlock() { cs_.Leave(); }

 protected:
  TCriticalSection& Section() { return cs_; }

 private:
  TCriticalSection cs_;
};

// Message kinds (TMidiMessageRec::Kind).
constexpr int32_t kMsgShort = 0;           // short MIDI message in the record bytes
constexpr int32_t kMsgRamp = 1;            // ramp of continuous data (TRampData)
constexpr int32_t kMsgSysex = 2;           // SysEx block (TSysexData)
constexpr int32_t kMsgAudioRegion = 3;     // audio region start (Status 0) or stop (1)
constexpr int32_t kMsgInstrumentKey = 4;   // sampler instrument key: the four bytes as int32
constexpr int32_t kMsgBarPosition = 5;     // bar position and time signature (TBarPositionData)
constexpr int32_t kMsgMixerParam = 6;      // mixer element parameter (TMixerParamData)
constexpr int32_t kMsgCallback = 7;        // timed callback (TCallbackData)
constexpr int32_t kMsgMetronome = 8;       // click: Status = accent, Data1 = velocity
constexpr int32_t kMsgTranspose = 9;       // low word = channel word, high word = key offset
constexpr int32_t kMsgMixerVolume = 255;   // Status 176, Data1 7, Data2 volume

// Ramp types (TRampData::RampType) and curves (TRampData::Curve).
constexpr uint8_t kRampPitchBend = 0, kRampController = 1, kRampChannelPressure = 2,
                  kRampPolyPressure = 3, kRampRpn = 4, kRampNrpn = 5, kRampParameter = 6;
constexpr uint8_t kCurveLinear = 0, kCurveNone = 1, kCurveRisingSquare = 2,
                  kCurveFallingSquare = 3, kCurveSine = 4;

// SysEx bytes shared by a queued message and the MIDI output that sends them.
// The message holds one reference, the output takes another until its done
// notice; whoever drops the last one frees the block. The audio thread only
// adds references and never drops the last one: the message's reference is
// dropped when the pool recycles the record, on the player or main thread.
class TSysexBlock {
 public:
  // A new block holding a copy of the bytes, with one reference.
  static TSysexBlock* Create(const uint8_t* bytes, int32_t count);

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();
  int32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

  const uint8_t* Bytes() const { return bytes_; }
  int32_t Count() const { return count_; }

 private:
  TSysexBlock(uint8_t* bytes, int32_t count) : bytes_(bytes), count_(count) {}
  ~TSysexBlock();

  std::atomic<int32_t> refs_{1};
  uint8_t* bytes_;
  int32_t count_;
};

struct TRampData {
  int64_t EndTime;      // posted as an end tick, converted like Time
  int32_t StartValue;
  int32_t EndValue;
  int32_t ValueCount;   // values produced so far
  uint8_t RampType;
  uint8_t Curve;
};

struct TSysexData {
  TSysexBlock* Block;   // one reference held by the message
  int32_t Count;
  int32_t Prepared;     // prepared handle when routed; -1 = refused
};

struct TAuditionRecord;

// The sampler interprets these; the pointers are its own. Audition is the
// record of a region start or stop, owned by the message: a start the
// sampler took keeps only the record, its stream buffers are the voice's.
struct TAudioRegionData {
  int32_t StreamId;
  int32_t StartValue;
  void* StreamBuffers[2];
  int32_t Value;
  void* Regions[2];
  uint8_t ValueIsZero;
  TAuditionRecord* Audition;
};

struct TBarPositionData {
  int32_t BarStartTick;
  int64_t PlayOffset;   // play-line tick offset
  int32_t Numerator;
  int32_t Denominator;
};

struct TMixerParamData {
  void* Element;
  int16_t SubKind;
  double Value;
};

// Called by the graph when the message falls due.
using TTimedCallbackProc = void (*)(void* object, int32_t code, int64_t bufferTime, int32_t value1,
                                    int32_t value2);
struct TCallbackData {
  TTimedCallbackProc Proc;
  void* Object;
  int32_t Code;
  int32_t Value1;
  int32_t Value2;
};

// The data buffer of a message: room for the largest payload of any kind.
// While it lies on the pool's free-buffer chain, NextFree links it.
union TMidiMessageData {
  TRampData Ramp;
  TSysexData Sysex;
  TAudioRegionData Region;
  TBarPositionData Bar;
  TMixerParamData Param;
  TCallbackData Callback;
  TMidiMessageData* NextFree;
  unsigned char Raw[sizeof(TAudioRegionData)];
};
static_assert(sizeof(TMidiMessageData) >= 33, "the buffer holds at least the classic 33 bytes");

struct TMidiMessageRec {
  int32_t Kind;
  int32_t PChannel;   // 0 for messages to the graph itself
  int32_t Origin;     // 1: from the mixer window's own controls
  int64_t Time;       // play-line tick when posted, then reference time; <= 0 means at once
  int32_t NextTool;
  TMidiMessageRec* Prev;  // toward the head (later)
  TMidiMessageRec* Next;  // toward the tail (earlier)
  TMidiMessageData* Data;
  uint8_t Status;
  uint8_t Data1;
  uint8_t Data2;
  uint8_t Spare;

  // The four message bytes read as int32 (kind 4), Status lowest.
  int32_t AsInt32() const {
    return static_cast<int32_t>(uint32_t(Status) | uint32_t(Data1) << 8 | uint32_t(Data2) << 16 |
                                uint32_t(Spare) << 24);
  }
  void SetInt32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    Status = uint8_t(u);
    Data1 = uint8_t(u >> 8);
    Data2 = uint8_t(u >> 16);
    Spare = uint8_t(u >> 24);
  }
  // Status+Data1 and Data2+Spare as int16 (kinds 1 and 9).
  int16_t LowWord() const { return static_cast<int16_t>(uint16_t(Status) | uint16_t(Data1) << 8); }
  int16_t HighWord() const { return static_cast<int16_t>(uint16_t(Data2) | uint16_t(Spare) << 8); }
  void SetLowWord(int16_t w) {
    Status = uint8_t(uint16_t(w));
    Data1 = uint8_t(uint16_t(w) >> 8);
  }
  void SetHighWord(int16_t w) {
    Data2 = uint8_t(uint16_t(w));
    Spare = uint8_t(uint16_t(w) >> 8);
  }
};

// Drops what a message's buffer holds a reference to (the SysEx block of a
// kind-2 message; the audition record of a kind-3 one, with the stream
// buffers it still holds) and clears that reference. Not for the audio thread.
void ReleaseMessagePayload(TMidiMessageRec& rec);

// Frees a record and its buffer (with what the buffer holds). Not for the
// audio thread.
void FreeMessageRecord(TMidiMessageRec* rec);

// Zeroes every field of a record but keeps its data buffer, and zeroes the
// buffer. A SysEx reference the buffer held is released first.
void ClearMidiEvent(TMidiMessageRec& rec);

// Input-map key: device in the top byte, MIDI channel in bits 16-19, value
// (type x 256 + number) in the low half; values of 1024 or more keep only
// their high byte.
int32_t PackInputMapKey(int32_t device, int32_t channel, int32_t value);
void UnpackInputMapKey(int32_t key, int32_t& device, int32_t& channel, int32_t& value);

}  // namespace quor
