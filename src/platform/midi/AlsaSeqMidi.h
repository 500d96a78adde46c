// The ALSA sequencer: one client "Quorvelle"; devices are the other
// clients' ports, named "client:port" as the sequencer names them. An
// opened output is a port of ours subscribed to the device's port (SysEx
// goes as one event); inputs are read by one thread of the backend.
#pragma once
#include <alsa/asoundlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/midi/MidiParser.h"
#include "platform/midi/MidiPort.h"

namespace quor {

// Feeds the bytes of one sequencer event to a parser: SysEx events as they
// are, every other event through the decoder (events that carry no MIDI
// bytes feed nothing).
void FeedAlsaSeqEvent(const snd_seq_event_t& ev, snd_midi_event_t* decoder, TMidiByteParser& parser);

class TAlsaSeqBackend : public TMidiBackend {
 public:
  TAlsaSeqBackend();
  ~TAlsaSeqBackend() override;

  std::vector<std::string> OutputNames() override;
  std::vector<std::string> InputNames() override;
  std::unique_ptr<TMidiOutPort> OpenOutput(const std::string& name, std::string& error) override;
  std::unique_ptr<TMidiInPort> OpenInput(const std::string& name, IMidiInputSink& sink,
                                         std::string& error) override;

  // What the opened ports share.
  struct TInput;
  void SendEvent(snd_seq_event_t& ev);
  void CloseInput(int port);
  void ClosePort(int port);

 private:
  std::vector<std::string> Names(unsigned int caps);
  bool Find(const std::string& name, unsigned int caps, snd_seq_addr_t& addr);
  void ReadInput();

  snd_seq_t* seq_ = nullptr;
  std::mutex outLock_;  // the handle's output side, shared by every output's thread
  std::mutex inLock_;   // the open inputs, against the input thread
  std::map<int, std::unique_ptr<TInput>> inputs_;
  int quitFd_ = -1;
  std::thread reader_;
};

}  // namespace quor
