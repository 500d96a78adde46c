// JACK MIDI: the devices are the MIDI ports of other JACK clients, named by
// their full port names. Opening one registers a port of the program's
// shared JACK client and connects it. Inputs are read at the start of each
// cycle, outputs written at its end (after the audio driver's buffer), so
// what the graph queued leaves in the same cycle. Nothing in the cycle
// allocates.
#pragma once
#include <memory>

#include "platform/midi/MidiPort.h"

namespace quor {

class TJackClient;

class TJackMidiBackend : public TMidiBackend {
 public:
  std::vector<std::string> OutputNames() override;
  std::vector<std::string> InputNames() override;
  std::unique_ptr<TMidiOutPort> OpenOutput(const std::string& name, std::string& error) override;
  std::unique_ptr<TMidiInPort> OpenInput(const std::string& name, IMidiInputSink& sink,
                                         std::string& error) override;

 private:
  std::shared_ptr<TJackClient> Client();
  std::vector<std::string> PortNames(unsigned long flags);

  std::shared_ptr<TJackClient> client_;
};

}  // namespace quor
