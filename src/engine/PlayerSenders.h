// The player's message senders: each takes a record from the reservoir,
// fills it for its kind and hands it to the message router, which runs the
// tools, converts the play-line tick and routes it to the graph. They run
// on the player thread (rendering) and on the main thread (editors, the
// mixer, step entry) and never block on the audio thread.
#pragma once
#include <cstdint>
#include <string>

#include "engine/MidiMessage.h"
#include "engine/MidiQueue.h"
#include "engine/MusicTools.h"
#include "engine/TempoMap.h"
#include "song/PlayerServices.h"

namespace quor {

// Where the senders' messages go, with the segments and tempo map in force
// while the router converts them. The player implements it; tests use the
// router over a fixed timeline.
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual void SendMessage(TMidiMessageRec* message) = 0;
};

// The program word of the song and the channel selector: bits 0-6 program,
// bit 7 no program change; bits 8-14 bank LSB, bit 15 no LSB; bits 16-22
// bank MSB, bit 23 no MSB.
constexpr int32_t kProgramWordNoProgram = 1 << 7;
constexpr int32_t kProgramWordNoLsb = 1 << 15;
constexpr int32_t kProgramWordNoMsb = 1 << 23;

// " (bank, program)": bank "-" with bit 15, else LSB + 128 x MSB (the MSB
// only without bit 23); program "-" with bit 7.
std::string ProgramBankSuffix(int32_t programWord);

// The shown level of a meter read: the larger of the peak taken and the
// level shown before less 0.03.
float MeterShownLevel(float peak, float shownBefore);

class TPlayerSenders : public IPlayerServices {
 public:
  TPlayerSenders(TMidiMessageReservoir& reservoir, IMessageSink& sink) : reservoir_(reservoir), sink_(sink) {}

  void SendChannelMessage(int32_t pchannel, int32_t origin, int32_t tick, uint8_t type, uint8_t data1,
                          uint8_t data2) override;
  void SendRpn(int32_t pchannel, int32_t origin, int32_t tick, int32_t number, int32_t value) override;
  void SendNrpn(int32_t pchannel, int32_t origin, int32_t tick, int32_t number, int32_t value) override;
  void SendProgram(int32_t pchannel, int32_t origin, int32_t tick, int32_t programWord, int32_t key) override;
  void SendInstrumentKey(int32_t pchannel, int32_t origin, int32_t tick, int32_t key);
  void SendMixerVolume(int32_t pchannel, int32_t origin, int32_t tick, uint8_t volume) override;
  void SendTranspose(int32_t pchannel, int32_t origin, int32_t tick, int16_t semitones) override;
  // The bytes are copied when sent: the caller may free them at once.
  void SendSysex(int32_t pchannel, int32_t origin, int32_t tick, const uint8_t* bytes, int32_t length) override;
  void SendRamp(int32_t pchannel, int32_t origin, int32_t startTick, int32_t endTick, int32_t startValue,
                int32_t endValue, uint8_t curve, int32_t number, uint8_t rampType) override;
  void SendAudioRegion(int32_t pchannel, int32_t origin, int32_t tick, int32_t regionId, const TNoteRec* clip,
                       int32_t startFrame, int32_t crossfadeRegion, const TNoteRec* nextClip) override;
  void SendTimeSignature(int32_t barStartTick, int64_t offset, uint8_t numerator, uint8_t denominator) override;
  void SendMetronomeClick(uint8_t accent, uint8_t velocity, int64_t time, int32_t origin) override;

 protected:
  // The reservoir's record with a buffer; nullptr when none could be had.
  virtual TMidiMessageRec* GetNodeWithBuffer() { return reservoir_.GetNodeWithBuffer(); }

 private:
  TMidiMessageRec* Take(int32_t kind, int32_t pchannel, int32_t origin, int64_t tick);
  // A record with a data buffer, or nullptr (traced under name) when none
  // could be had.
  TMidiMessageRec* TakeWithBuffer(int32_t kind, int32_t pchannel, int32_t origin, int64_t tick,
                                  const char* name);
  void SendParameterNumber(int32_t pchannel, int32_t origin, int32_t tick, int32_t number, int32_t value,
                           uint8_t msb, uint8_t lsb);

  TMidiMessageReservoir& reservoir_;
  IMessageSink& sink_;
};

}  // namespace quor
