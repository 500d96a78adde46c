/*
 * Exchanges MIDI with other JACK clients through ports on the shared client. Opening a device
 * registers a port of ours, connects it and adds the port object as a user of the client, whose
 * process callback then does the transfer. An input hands the cycle's events to its parser; an
 * output lets its cycle source write into the port buffer. Each port object shares ownership of
 * the client, so the client outlives it, and stops its callbacks before the port is unregistered.
 */
#include "platform/midi/JackMidi.h"

#include <jack/midiport.h>

#include <atomic>
#include <cerrno>

#include "platform/audio/JackClient.h"
#include "platform/midi/MidiParser.h"

namespace quor {

namespace {

std::atomic<int> gPortSerial{0};

// The serial keeps names distinct when several ports are open: the first could be midi_out_1 and
// the next midi_in_2.
std::string OwnPortName(const char* kind) { return std::string(kind) + "_" + std::to_string(++gPortSerial); }

class TJackMidiOut : public TMidiOutPort, public IJackClientUser, public IMidiCycleSink {
 public:
  TJackMidiOut(std::shared_ptr<TJackClient> client, jack_port_t* port) : client_(std::move(client)), port_(port) {}
  ~TJackMidiOut() override {
    // RemoveUser comes first: once it returns, no cycle can still be using the port. After a
    // server shutdown the client is of no further use, so unregistering is skipped.
    client_->RemoveUser(this);
    if (!client_->IsShutDown()) jack_port_unregister(client_->Handle(), port_);
  }
  bool Start() { return client_->AddUser(this, TJackUserOrder::Last); }

  // Messages do not come through these calls. The port reports that it sends in the cycle and gets
  // its data from the source set below.
  void SendShort(uint32_t) override {}
  void SendLong(const uint8_t*, int32_t) override {}
  bool SendsInCycle() const override { return true; }
  void SetCycleSource(IMidiCycleSource* source) override { source_.store(source, std::memory_order_release); }

  void JackProcess(jack_nframes_t frames) override {
    buffer_ = jack_port_get_buffer(port_, frames);
    // JACK needs an output buffer cleared in each cycle before events are written; without this,
    // old contents could be sent again. It happens even when no source is set.
    jack_midi_clear_buffer(buffer_);
    // The source calls back into WriteShort and WriteLong, which use the buffer_ fetched just
    // above.
    if (IMidiCycleSource* s = source_.load(std::memory_order_acquire)) s->DrainInCycle(*this);
  }
  bool WriteShort(uint32_t message) override {
    const uint8_t bytes[3] = {uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16)};
    // Every event is written at frame 0 of the cycle, which also meets JACK's rule that event
    // times must not go backwards. False means the event was not written, for example because the
    // buffer is full.
    return jack_midi_event_write(buffer_, 0, bytes, static_cast<size_t>(MidiShortLength(bytes[0]))) == 0;
  }
  bool WriteLong(const uint8_t* bytes, int32_t count) override {
    return count > 0 && jack_midi_event_write(buffer_, 0, bytes, static_cast<size_t>(count)) == 0;
  }

 private:
  std::shared_ptr<TJackClient> client_;
  jack_port_t* port_;
  // Valid only during the current cycle; fetched anew by each JackProcess.
  void* buffer_ = nullptr;
  std::atomic<IMidiCycleSource*> source_{nullptr};
};

class TJackMidiIn : public TMidiInPort, public IJackClientUser {
 public:
  TJackMidiIn(std::shared_ptr<TJackClient> client, jack_port_t* port, IMidiInputSink& sink)
      : client_(std::move(client)), port_(port), sink_(sink), parser_(sink) {}
  ~TJackMidiIn() override {
    client_->RemoveUser(this);
    if (!client_->IsShutDown()) jack_port_unregister(client_->Handle(), port_);
  }
  bool Start() { return client_->AddUser(this, TJackUserOrder::First); }

  void JackProcess(jack_nframes_t frames) override {
    void* buffer = jack_port_get_buffer(port_, frames);
    const uint32_t n = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < n; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
      // The event's own frame, so a recording keeps the timing played
      // rather than the buffer's.
      sink_.MidiArrivalFrame(ev.time < frames ? ev.time : frames - 1);
      parser_.Feed(ev.buffer, ev.size);
    }
    // Sets the frame back to 0 so the last event's offset does not remain after this cycle. Cycles
    // without events leave the sink alone.
    if (n > 0) sink_.MidiArrivalFrame(0);
  }

 private:
  std::shared_ptr<TJackClient> client_;
  jack_port_t* port_;
  IMidiInputSink& sink_;
  TMidiByteParser parser_;
};

// Registers a port of ours and connects it (from, to); null with the reason.
jack_port_t* ConnectedPort(jack_client_t* c, const std::string& device, bool output, std::string& error) {
  jack_port_t* other = jack_port_by_name(c, device.c_str());
  // Our own ports are refused too, so the program cannot be connected to itself.
  if (!other || jack_port_is_mine(c, other)) {
    error = "no such device";
    return nullptr;
  }
  jack_port_t* mine = jack_port_register(c, OwnPortName(output ? "midi_out" : "midi_in").c_str(),
                                         JACK_DEFAULT_MIDI_TYPE, output ? JackPortIsOutput : JackPortIsInput, 0);
  if (!mine) {
    error = "cannot register a port";
    return nullptr;
  }
  // jack_connect takes the source first and the destination second, so the two names swap places
  // with the direction.
  const int rc = output ? jack_connect(c, jack_port_name(mine), device.c_str())
                        : jack_connect(c, device.c_str(), jack_port_name(mine));
  // EEXIST means the two ports are already connected, which is the state wanted here.
  if (rc != 0 && rc != EEXIST) {
    jack_port_unregister(c, mine);
    error = "cannot connect";
    return nullptr;
  }
  return mine;
}

}  // namespace

// Keeps the client between calls and asks for a new one after its server has gone. Ports opened
// earlier hold on to the client they were made with.
std::shared_ptr<TJackClient> TJackMidiBackend::Client() {
  if (!client_ || client_->IsShutDown()) client_ = TJackClient::Acquire();
  return client_;
}

std::vector<std::string> TJackMidiBackend::PortNames(unsigned long flags) {
  std::vector<std::string> names;
  auto client = Client();
  if (!client) return names;
  jack_client_t* c = client->Handle();
  // JACK returns null, not an empty array, when no port matches.
  if (const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** p = ports; *p; ++p) {
      jack_port_t* port = jack_port_by_name(c, *p);
      // A port may vanish between the listing and this lookup, which then gives null.
      if (port && !jack_port_is_mine(c, port)) names.emplace_back(*p);
    }
    // The array belongs to JACK's allocator; the names have been copied by now.
    jack_free(ports);
  }
  return names;
}

// We send to other clients' inputs and read their outputs.
std::vector<std::string> TJackMidiBackend::OutputNames() { return PortNames(JackPortIsInput); }
std::vector<std::string> TJackMidiBackend::InputNames() { return PortNames(JackPortIsOutput); }

namespace {

// Registers and connects a port of ours and makes the backend's port of it.
template <class TPort, class... TExtra>
std::unique_ptr<TPort> OpenPort(std::shared_ptr<TJackClient> client, const std::string& name, bool output,
                                std::string& error, TExtra&... extra) {
  if (!client) {
    error = "JACK is not running";
    return nullptr;
  }
  jack_port_t* port = ConnectedPort(client->Handle(), name, output, error);
  if (!port) return nullptr;
  auto opened = std::make_unique<TPort>(client, port, extra...);
  // On failure, destroying opened unregisters the port, which also removes its connection.
  if (!opened->Start()) {
    error = "too many ports";
    return nullptr;
  }
  return opened;
}

}  // namespace

std::unique_ptr<TMidiOutPort> TJackMidiBackend::OpenOutput(const std::string& name, std::string& error) {
  return OpenPort<TJackMidiOut>(Client(), name, true, error);
}

std::unique_ptr<TMidiInPort> TJackMidiBackend::OpenInput(const std::string& name, IMidiInputSink& sink,
                                                         std::string& error) {
  // The sink travels through OpenPort's extra arguments as a reference to the TJackMidiIn
  // constructor.
  return OpenPort<TJackMidiIn>(Client(), name, false, error, sink);
}

}  // namespace quor
