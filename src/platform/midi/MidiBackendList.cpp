/*
 * Builds the MIDI backends in a fixed order, ALSA, JACK, then loopback, asking separately for each
 * whether QUOR_MIDI_DEVICES names it.
 */
#include "platform/audio/AudioDriverList.h"
#include "platform/midi/AlsaSeqMidi.h"
#include "platform/midi/JackMidi.h"
#include "platform/midi/LoopbackMidi.h"

namespace quor {

std::vector<std::unique_ptr<TMidiBackend>> CreateMidiBackends() {
  std::vector<std::unique_ptr<TMidiBackend>> backends;
  if (BackendNamedInEnv("QUOR_MIDI_DEVICES", "alsa", true)) backends.push_back(std::make_unique<TAlsaSeqBackend>());
  if (BackendNamedInEnv("QUOR_MIDI_DEVICES", "jack", true)) backends.push_back(std::make_unique<TJackMidiBackend>());
  // The others pass true here; false keeps the loopback out when the variable is unset.
  if (BackendNamedInEnv("QUOR_MIDI_DEVICES", "loopback", false))
    backends.push_back(std::make_unique<TLoopbackMidiBackend>());
  return backends;
}

}  // namespace quor
