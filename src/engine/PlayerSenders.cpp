/*
 * Turns the player's service calls into message records and hands them to the sink. Kinds that fit
 * in the record itself go through Take; sysex, ramps, audio regions and bar positions need a data
 * buffer and are dropped when none can be had. Fill resets the common fields first, then the
 * sender writes what its kind needs. No sender touches a record after SendMessage, so it must be
 * complete by then.
 */
#include "engine/PlayerSenders.h"

#include <algorithm>

#include "instruments/SamplerAudition.h"
#include "platform/DebugTrace.h"

namespace quor {

// The word 0x020105 holds program 5, LSB 1 and MSB 2, so the bank is 1 + 128 * 2 = 257 and the
// text " (257, 5)". Without an LSB the MSB is not shown either.
std::string ProgramBankSuffix(int32_t programWord) {
  std::string bank = "-";
  if (!(programWord & kProgramWordNoLsb)) {
    int32_t b = (programWord >> 8) & 0x7F;
    if (!(programWord & kProgramWordNoMsb)) b += 128 * ((programWord >> 16) & 0x7F);
    bank = std::to_string(b);
  }
  const std::string program =
      programWord & kProgramWordNoProgram ? std::string("-") : std::to_string(programWord & 0x7F);
  return " (" + bank + ", " + program + ")";
}

// A higher peak shows at once, while a fall is limited to 0.03 a read: 0.5 followed by a peak of
// 0.2 shows 0.47.
float MeterShownLevel(float peak, float shownBefore) { return std::max(peak, shownBefore - 0.03f); }

namespace {

// Clears the short-message bytes too, so senders that leave some of them unset still send zeros.
// The data buffer is left to the caller.
TMidiMessageRec* Fill(TMidiMessageRec* m, int32_t kind, int32_t pchannel, int32_t origin, int64_t tick) {
  m->Kind = kind;
  m->PChannel = pchannel;
  m->Origin = origin;
  m->Time = tick;
  m->NextTool = 0;
  m->Status = m->Data1 = m->Data2 = m->Spare = 0;
  return m;
}

}  // namespace

TMidiMessageRec* TPlayerSenders::Take(int32_t kind, int32_t pchannel, int32_t origin, int64_t tick) {
  return Fill(reservoir_.GetNode(), kind, pchannel, origin, tick);
}

TMidiMessageRec* TPlayerSenders::TakeWithBuffer(int32_t kind, int32_t pchannel, int32_t origin, int64_t tick,
                                                const char* name) {
  // Goes through the virtual method, so a derived class can decide whether a buffer is available.
  TMidiMessageRec* m = GetNodeWithBuffer();
  if (!m) {
    DebugTrace(std::string(name) + ": no message buffer, not sent");
    return nullptr;
  }
  return Fill(m, kind, pchannel, origin, tick);
}

void TPlayerSenders::SendChannelMessage(int32_t pchannel, int32_t origin, int32_t tick, uint8_t type,
                                        uint8_t data1, uint8_t data2) {
  TMidiMessageRec* m = Take(kMsgShort, pchannel, origin, tick);
  // Type is the status nibble without its top bit: 1 gives 0x90 (note-on), 3 gives 0xB0
  // (controller), 4 gives 0xC0 (program). The channel bits stay 0; the record's PChannel tells
  // where it goes.
  m->Status = static_cast<uint8_t>((type << 4) | 0x80);
  m->Data1 = data1;
  m->Data2 = data2;
  sink_.SendMessage(m);
}

// The two number controllers must come before data entry (38 low, 6 high), or the value would go
// to the parameter selected earlier. All four share one tick, so their order rests on the order of
// sending. A value of 8192 is sent as low 0, high 64.
void TPlayerSenders::SendParameterNumber(int32_t pchannel, int32_t origin, int32_t tick, int32_t number,
                                         int32_t value, uint8_t msb, uint8_t lsb) {
  SendChannelMessage(pchannel, origin, tick, 3, msb, static_cast<uint8_t>((number >> 7) & 0x7F));
  SendChannelMessage(pchannel, origin, tick, 3, lsb, static_cast<uint8_t>(number & 0x7F));
  SendChannelMessage(pchannel, origin, tick, 3, 38, static_cast<uint8_t>(value & 0x7F));
  SendChannelMessage(pchannel, origin, tick, 3, 6, static_cast<uint8_t>((value >> 7) & 0x7F));
}

void TPlayerSenders::SendRpn(int32_t pchannel, int32_t origin, int32_t tick, int32_t number, int32_t value) {
  SendParameterNumber(pchannel, origin, tick, number, value, 101, 100);
}

void TPlayerSenders::SendNrpn(int32_t pchannel, int32_t origin, int32_t tick, int32_t number, int32_t value) {
  SendParameterNumber(pchannel, origin, tick, number, value, 99, 98);
}

void TPlayerSenders::SendProgram(int32_t pchannel, int32_t origin, int32_t tick, int32_t programWord,
                                 int32_t key) {
  // A negative key means none. The bank controllers 0 and 32 go out before the program change,
  // because a MIDI bank select takes effect with the program change that follows.
  if (key >= 0) SendInstrumentKey(pchannel, origin, tick, key);
  if (!(programWord & kProgramWordNoMsb))
    SendChannelMessage(pchannel, origin, tick, 3, 0, static_cast<uint8_t>((programWord >> 16) & 0x7F));
  if (!(programWord & kProgramWordNoLsb))
    SendChannelMessage(pchannel, origin, tick, 3, 32, static_cast<uint8_t>((programWord >> 8) & 0x7F));
  if (!(programWord & kProgramWordNoProgram))
    SendChannelMessage(pchannel, origin, tick, 4, static_cast<uint8_t>(programWord & 0x7F), 0);
}

void TPlayerSenders::SendInstrumentKey(int32_t pchannel, int32_t origin, int32_t tick, int32_t key) {
  TMidiMessageRec* m = Take(kMsgInstrumentKey, pchannel, origin, tick);
  m->SetInt32(key);
  sink_.SendMessage(m);
}

void TPlayerSenders::SendMixerVolume(int32_t pchannel, int32_t origin, int32_t tick, uint8_t volume) {
  TMidiMessageRec* m = Take(kMsgMixerVolume, pchannel, origin, tick);
  // These are the bytes of controller 7, but the separate kind lets the receiver tell a mixer move
  // from a controller in the song.
  m->Status = 176;
  m->Data1 = 7;
  m->Data2 = volume;
  sink_.SendMessage(m);
}

void TPlayerSenders::SendTranspose(int32_t pchannel, int32_t origin, int32_t tick, int16_t semitones) {
  TMidiMessageRec* m = Take(kMsgTranspose, pchannel, origin, tick);
  m->SetHighWord(semitones);
  sink_.SendMessage(m);
}

void TPlayerSenders::SendSysex(int32_t pchannel, int32_t origin, int32_t tick, const uint8_t* bytes,
                               int32_t length) {
  // Tested before a record is taken, so an empty call takes nothing from the reservoir.
  if (!bytes || length <= 0) return;
  TMidiMessageRec* m = TakeWithBuffer(kMsgSysex, pchannel, origin, tick, "SendSysex");
  if (!m) return;
  m->Data->Sysex.Block = TSysexBlock::Create(bytes, length);
  m->Data->Sysex.Count = length;
  m->Data->Sysex.Prepared = 0;
  sink_.SendMessage(m);
}

void TPlayerSenders::SendRamp(int32_t pchannel, int32_t origin, int32_t startTick, int32_t endTick,
                              int32_t startValue, int32_t endValue, uint8_t curve, int32_t number,
                              uint8_t rampType) {
  TMidiMessageRec* m = TakeWithBuffer(kMsgRamp, pchannel, origin, startTick, "SendRamp");
  if (!m) return;
  // The ramp's number travels in the record; its end and values go into the buffer, and its start
  // is the record's Time.
  m->SetHighWord(static_cast<int16_t>(number));
  TRampData& r = m->Data->Ramp;
  r.EndTime = endTick;
  r.StartValue = startValue;
  r.EndValue = endValue;
  r.ValueCount = 0;
  r.RampType = rampType;
  r.Curve = curve;
  sink_.SendMessage(m);
}

void TPlayerSenders::SendAudioRegion(int32_t pchannel, int32_t origin, int32_t tick, int32_t regionId,
                                     const TNoteRec*, int32_t startFrame, int32_t crossfadeRegion,
                                     const TNoteRec*) {
  // Without a buffer the region is not started (no trace: regions are
  // re-sent at the next start or locate).
  TMidiMessageRec* m = GetNodeWithBuffer();
  if (!m) return;
  Fill(m, kMsgAudioRegion, pchannel, origin, tick);
  TAudioRegionData& r = m->Data->Region;
  r.StreamId = regionId;
  r.StartValue = startFrame;
  r.StreamBuffers[0] = r.StreamBuffers[1] = nullptr;
  r.Value = crossfadeRegion;
  r.Regions[0] = r.Regions[1] = nullptr;
  r.ValueIsZero = crossfadeRegion == 0;
  // The message owns the record; the sampler channel fills in its stream
  // buffers when the start is routed to it.
  r.Audition = new TAuditionRecord{regionId, startFrame, crossfadeRegion};
  sink_.SendMessage(m);
}

void TPlayerSenders::SendTimeSignature(int32_t barStartTick, int64_t offset, uint8_t numerator,
                                       uint8_t denominator) {
  // The time is the play-line tick, widened before the sum so that it cannot overflow 32 bits: bar
  // tick 3072 with offset 6144 gives 9216.
  TMidiMessageRec* m =
      TakeWithBuffer(kMsgBarPosition, 0, 0, int64_t(barStartTick) + offset, "SendTimeSignature");
  if (!m) return;
  TBarPositionData& b = m->Data->Bar;
  b.BarStartTick = barStartTick;
  b.PlayOffset = offset;
  b.Numerator = numerator;
  b.Denominator = denominator;
  sink_.SendMessage(m);
}

void TPlayerSenders::SendMetronomeClick(uint8_t accent, uint8_t velocity, int64_t time, int32_t origin) {
  TMidiMessageRec* m = Take(kMsgMetronome, 0, origin, time);
  // For this kind Status carries the accent, not a MIDI status byte.
  m->Status = accent;
  m->Data1 = velocity;
  sink_.SendMessage(m);
}

}  // namespace quor
