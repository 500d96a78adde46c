// An in-process pair for tests: what is sent to the output "Loopback"
// arrives at the input "Loopback" as bytes on the wire would (SysEx in
// pieces of 128 bytes). Listed only when QUOR_MIDI_DEVICES names loopback.
#pragma once
#include "platform/midi/MidiPort.h"

namespace quor {

constexpr const char* kLoopbackName = "Loopback";

class TLoopbackMidiBackend : public TMidiBackend {
 public:
  std::vector<std::string> OutputNames() override { return {kLoopbackName}; }
  std::vector<std::string> InputNames() override { return {kLoopbackName}; }
  std::unique_ptr<TMidiOutPort> OpenOutput(const std::string& name, std::string& error) override;
  std::unique_ptr<TMidiInPort> OpenInput(const std::string& name, IMidiInputSink& sink,
                                         std::string& error) override;
};

// Called with every short message the loopback output sends, on the
// sending thread, before it is passed on (measurements and tests).
using TLoopbackSendHook = void (*)(void* context, uint32_t message);
void SetLoopbackSendHook(TLoopbackSendHook hook, void* context);

}  // namespace quor
