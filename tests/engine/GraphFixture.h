// Helpers of the audio graph's tests: short messages from the graph's pool,
// and the program's own audio device as the stepped null driver.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "base/QuorRegistry.h"
#include "engine/MidiDevices.h"
#include "engine/MidiMessage.h"
#include "engine/MidiQueue.h"
#include "platform/audio/NullAudio.h"
#include "support/TestEnv.h"

namespace quor::test {

// A kind-0 message of the pchannel at the time.
inline TMidiMessageRec* ShortRec(TMidiMessageReservoir& pool, int32_t pchannel, int64_t time, uint8_t status,
                                 uint8_t data1, uint8_t data2) {
  TMidiMessageRec* m = pool.GetNode();
  m->Kind = kMsgShort;
  m->PChannel = pchannel;
  m->Time = time;
  m->Status = status;
  m->Data1 = data1;
  m->Data2 = data2;
  m->Spare = 0;
  return m;
}

// The stepped null driver (the test calls Step) with the loopback MIDI
// devices; the settings go back when it goes.

class TSteppedNullDevice {
 public:
  TSteppedNullDevice() {
    setenv("QUOR_AUDIO_DRIVERS", "null", 1);
    setenv("QUOR_MIDI_DEVICES", "loopback", 1);
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
    CreateQuorRegistry();
    const int32_t outs[] = {0, 1};
    QuorRegistry().SaveAsioConfig("Null audio", {}, outs);
    OpenMidiDevices();
  }
  ~TSteppedNullDevice() {
    CloseMidiDevices();
    FreeQuorRegistry();
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
    UseTestBackends();
  }
  TSteppedNullDevice(const TSteppedNullDevice&) = delete;
  TSteppedNullDevice& operator=(const TSteppedNullDevice&) = delete;
};

}  // namespace quor::test
