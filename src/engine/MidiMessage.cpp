/*
 * Manages what a message record owns beyond its own bytes, and packs input-map keys. Both freeing
 * and clearing a record go through ReleaseMessagePayload, which uses Kind to pick the union
 * member, so Kind must still match the buffer's contents at that point. SysEx bytes are reference
 * counted, while an audition record has the message as its one owner.
 */
#include "engine/MidiMessage.h"

#include <cstring>
#include <new>

#include "instruments/SamplerAudition.h"

namespace quor {

TSysexBlock* TSysexBlock::Create(const uint8_t* bytes, int32_t count) {
  if (count < 0) count = 0;
  auto* copy = new uint8_t[count > 0 ? count : 1];
  if (count > 0) std::memcpy(copy, bytes, static_cast<size_t>(count));
  return new TSysexBlock(copy, count);
}

TSysexBlock::~TSysexBlock() { delete[] bytes_; }

void TSysexBlock::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ReleaseMessagePayload(TMidiMessageRec& rec) {
  if (rec.Kind == kMsgSysex && rec.Data && rec.Data->Sysex.Block) {
    TSysexBlock* block = rec.Data->Sysex.Block;
    rec.Data->Sysex.Block = nullptr;
    block->Release();
  }
  if (rec.Kind == kMsgAudioRegion && rec.Data && rec.Data->Region.Audition) {
    TAuditionRecord* record = rec.Data->Region.Audition;
    rec.Data->Region.Audition = nullptr;
    ReleaseAuditionRecord(*record);
    delete record;
  }
}

void FreeMessageRecord(TMidiMessageRec* rec) {
  if (!rec) return;
  ReleaseMessagePayload(*rec);
  delete rec->Data;
  delete rec;
}

void ClearMidiEvent(TMidiMessageRec& rec) {
  // Must come before the reset and memset, which wipe the Kind and pointers it needs.
  ReleaseMessagePayload(rec);
  TMidiMessageData* data = rec.Data;
  rec = TMidiMessageRec{};
  rec.Data = data;
  if (data) std::memset(data, 0, sizeof(TMidiMessageData));
}

int32_t PackInputMapKey(int32_t device, int32_t channel, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value) & 0xFFFFu;
  // Device 1, channel 2, value 1029 (0x0405) packs to 0x01020400, so unpacking gives 1024.
  if (value >= 1024) v &= 0xFF00u;
  uint32_t key = (static_cast<uint32_t>(device) & 0xFFu) << 24 |
                 (static_cast<uint32_t>(channel) & 0x0Fu) << 16 | v;
  return static_cast<int32_t>(key);
}

void UnpackInputMapKey(int32_t key, int32_t& device, int32_t& channel, int32_t& value) {
  uint32_t k = static_cast<uint32_t>(key);
  device = static_cast<int32_t>(k >> 24);
  channel = static_cast<int32_t>((k >> 16) & 0x0Fu);
  value = static_cast<int32_t>(k & 0xFFFFu);
}

}  // namespace quor
