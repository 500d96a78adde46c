/*
 * Exchanges MIDI with other ALSA sequencer clients over one shared handle. Opening a device looks
 * up its name, creates a port of ours and subscribes one to the other; destroying the returned
 * port object undoes this. Outgoing messages become events that are sent at once under outLock_.
 * Incoming events are read by one thread, started with the first input, which finds the parser by
 * destination port under inLock_. The port objects keep a reference to the backend, so they must
 * be destroyed before it.
 */
#include "platform/midi/AlsaSeqMidi.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include "platform/Sync.h"

namespace quor {

void FeedAlsaSeqEvent(const snd_seq_event_t& ev, snd_midi_event_t* decoder, TMidiByteParser& parser) {
  if (ev.type == SND_SEQ_EVENT_SYSEX) {
    // A SysEx event only points to its bytes, which can go to the parser without decoding.
    if (ev.data.ext.ptr && ev.data.ext.len > 0)
      parser.Feed(static_cast<const uint8_t*>(ev.data.ext.ptr), ev.data.ext.len);
    return;
  }
  // Other variable-length events also hold a pointer to outside data, not a short message to
  // decode.
  if (snd_seq_ev_is_variable(&ev)) return;
  // One event can decode to several messages, a 14-bit controller for example, so three bytes
  // would not be enough.
  unsigned char bytes[16];
  const long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, &ev);
  // The decoder returns a negative number for events with no MIDI form; those are dropped here.
  if (n > 0) parser.Feed(bytes, static_cast<size_t>(n));
}

// Parser and decoder of one open input. The decoder is still null if creating it failed, hence the
// check in the destructor.
struct TAlsaSeqBackend::TInput {
  TInput(IMidiInputSink& sink) : parser(sink) {}
  ~TInput() {
    if (decoder) snd_midi_event_free(decoder);
  }
  TMidiByteParser parser;
  snd_midi_event_t* decoder = nullptr;
};

namespace {

// Owns the encoder and the port handed over by OpenOutput. Deleting the port also ends its
// subscription to the device.
class TAlsaSeqOut : public TMidiOutPort {
 public:
  TAlsaSeqOut(TAlsaSeqBackend& backend, int port, snd_midi_event_t* encoder)
      : backend_(backend), port_(port), encoder_(encoder) {}
  ~TAlsaSeqOut() override {
    snd_midi_event_free(encoder_);
    backend_.ClosePort(port_);
  }
  void SendShort(uint32_t message) override {
    // The status is in the lowest byte: 0x7F3C90 becomes 90 3C 7F, a note-on for key 60 with
    // velocity 127.
    const unsigned char bytes[3] = {uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16)};
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // Drops whatever an earlier incomplete message left in the encoder, so it can't mix with this
    // one.
    snd_midi_event_reset_encode(encoder_);
    // The encoder returns the bytes it consumed and leaves the type at NONE until a message is
    // complete, so both are checked before sending.
    if (snd_midi_event_encode(encoder_, bytes, MidiShortLength(bytes[0]), &ev) <= 0 ||
        ev.type == SND_SEQ_EVENT_NONE)
      return;
    Send(ev);
  }
  void SendLong(const uint8_t* bytes, int32_t count) override {
    if (count <= 0) return;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // The event refers to the caller's bytes without copying them, so they must stay valid until
    // Send returns. The cast is there because the macro takes a non-const pointer; the bytes are
    // not changed.
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(count), const_cast<uint8_t*>(bytes));
    Send(ev);
  }

 private:
  // Addresses the event to the subscribers of our port, which is how it reaches the connected
  // device, and bypasses the queues so it isn't scheduled for later.
  void Send(snd_seq_event_t& ev) {
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    backend_.SendEvent(ev);
  }
  TAlsaSeqBackend& backend_;
  int port_;
  snd_midi_event_t* encoder_;
};

// Holds no MIDI state itself; its lifetime is what keeps the input in the backend's map.
class TAlsaSeqIn : public TMidiInPort {
 public:
  TAlsaSeqIn(TAlsaSeqBackend& backend, int port) : backend_(backend), port_(port) {}
  ~TAlsaSeqIn() override { backend_.CloseInput(port_); }

 private:
  TAlsaSeqBackend& backend_;
  int port_;
};

}  // namespace

TAlsaSeqBackend::TAlsaSeqBackend() {
  // Without the sequencer device there is nothing to list; asking alsa-lib
  // would only print its complaint.
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) return;
  if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    // A null seq_ marks the backend as having no sequencer: the name lists are then empty and
    // opening reports "no such device".
    seq_ = nullptr;
    return;
  }
  snd_seq_set_client_name(seq_, "Quorvelle");
}

// The order matters: wake the reader through quitFd_, join it, and only then close the descriptor
// it polls, free the parsers it feeds and close the sequencer handle.
TAlsaSeqBackend::~TAlsaSeqBackend() {
  if (reader_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(quitFd_, &one, sizeof one);
    reader_.join();
  }
  if (quitFd_ >= 0) close(quitFd_);
  inputs_.clear();
  if (seq_) snd_seq_close(seq_);
}

std::vector<std::string> TAlsaSeqBackend::Names(unsigned int caps) {
  std::vector<std::string> names;
  if (!seq_) return names;
  snd_seq_client_info_t* ci;
  snd_seq_port_info_t* pi;
  snd_seq_client_info_alloca(&ci);
  snd_seq_port_info_alloca(&pi);
  const int self = snd_seq_client_id(seq_);
  // The query moves on to the next higher number, so -1 makes it begin with client 0; the ports
  // below start the same way.
  snd_seq_client_info_set_client(ci, -1);
  while (snd_seq_query_next_client(seq_, ci) >= 0) {
    const int client = snd_seq_client_info_get_client(ci);
    if (client == self || client == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(pi, client);
    snd_seq_port_info_set_port(pi, -1);
    while (snd_seq_query_next_port(seq_, pi) >= 0) {
      const unsigned int c = snd_seq_port_info_get_capability(pi);
      // All the bits in caps must be present: a port that can be written but not subscribed to is
      // left out.
      if ((c & caps) != caps || (c & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      names.push_back(std::string(snd_seq_client_info_get_name(ci)) + ":" + snd_seq_port_info_get_name(pi));
    }
  }
  return names;
}

// Seen from the other side: an output device is a port we may write to. Our own port needs the
// opposite set, so OpenOutput creates it with kInCaps and OpenInput with kOutCaps.
constexpr unsigned int kOutCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned int kInCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

std::vector<std::string> TAlsaSeqBackend::OutputNames() { return Names(kOutCaps); }
std::vector<std::string> TAlsaSeqBackend::InputNames() { return Names(kInCaps); }

// Searches the current ports again on each open, as numbers may have changed since the names were
// listed. When two ports share a name, the first one found wins. addr is set only when this
// returns true.
bool TAlsaSeqBackend::Find(const std::string& name, unsigned int caps, snd_seq_addr_t& addr) {
  snd_seq_client_info_t* ci;
  snd_seq_port_info_t* pi;
  snd_seq_client_info_alloca(&ci);
  snd_seq_port_info_alloca(&pi);
  snd_seq_client_info_set_client(ci, -1);
  while (snd_seq_query_next_client(seq_, ci) >= 0) {
    const int client = snd_seq_client_info_get_client(ci);
    if (client == snd_seq_client_id(seq_)) continue;
    snd_seq_port_info_set_client(pi, client);
    snd_seq_port_info_set_port(pi, -1);
    while (snd_seq_query_next_port(seq_, pi) >= 0) {
      if ((snd_seq_port_info_get_capability(pi) & caps) != caps) continue;
      if (std::string(snd_seq_client_info_get_name(ci)) + ":" + snd_seq_port_info_get_name(pi) == name) {
        addr = *snd_seq_port_info_get_addr(pi);
        return true;
      }
    }
  }
  return false;
}

std::unique_ptr<TMidiOutPort> TAlsaSeqBackend::OpenOutput(const std::string& name, std::string& error) {
  snd_seq_addr_t addr;
  if (!seq_ || !Find(name, kOutCaps, addr)) {
    error = "no such device";
    return nullptr;
  }
  const int port = snd_seq_create_simple_port(seq_, "out", kInCaps, SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                                                        SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    error = snd_strerror(port);
    return nullptr;
  }
  snd_midi_event_t* encoder = nullptr;
  int rc = snd_seq_connect_to(seq_, port, addr.client, addr.port);
  // The 16-byte buffer only has to hold short messages, as SendLong builds its SysEx events
  // without the encoder.
  if (rc >= 0) rc = snd_midi_event_new(16, &encoder);
  if (rc < 0) {
    // No port object exists yet to clean up, so the port is deleted here, along with any
    // subscription already made.
    snd_seq_delete_simple_port(seq_, port);
    error = snd_strerror(rc);
    return nullptr;
  }
  return std::make_unique<TAlsaSeqOut>(*this, port, encoder);
}

std::unique_ptr<TMidiInPort> TAlsaSeqBackend::OpenInput(const std::string& name, IMidiInputSink& sink,
                                                        std::string& error) {
  snd_seq_addr_t addr;
  if (!seq_ || !Find(name, kInCaps, addr)) {
    error = "no such device";
    return nullptr;
  }
  auto input = std::make_unique<TInput>(sink);
  int rc = snd_midi_event_new(16, &input->decoder);
  if (rc < 0) {
    error = snd_strerror(rc);
    return nullptr;
  }
  // Makes the decoder write the status byte for each message. Otherwise it would leave out a
  // status equal to the previous one.
  snd_midi_event_no_status(input->decoder, 1);
  const int port = snd_seq_create_simple_port(seq_, "in", kOutCaps, SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                                                        SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    error = snd_strerror(port);
    return nullptr;
  }
  {
    // The parser is in the map before the subscription is made, so the first event from the device
    // already finds it.
    std::lock_guard<std::mutex> g(inLock_);
    inputs_[port] = std::move(input);
  }
  rc = snd_seq_connect_from(seq_, port, addr.client, addr.port);
  if (rc < 0) {
    CloseInput(port);
    error = snd_strerror(rc);
    return nullptr;
  }
  // Started once, with the first input, and kept running until the backend is destroyed, even if
  // all inputs are closed in between.
  if (!reader_.joinable()) {
    quitFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Played notes wait for this thread's wake-up on their way to thru
    // and recording: one step above normal, as the MIDI output threads.
    reader_ = std::thread([this] {
      SetCurrentThreadPriority(TThreadPriority::Higher);
      ReadInput();
    });
  }
  return std::make_unique<TAlsaSeqIn>(*this, port);
}

void TAlsaSeqBackend::SendEvent(snd_seq_event_t& ev) {
  std::lock_guard<std::mutex> g(outLock_);
  snd_seq_event_output_direct(seq_, &ev);
}

void TAlsaSeqBackend::CloseInput(int port) {
  {
    // The reader holds this lock while it feeds a parser, so once the erase is done nothing more
    // reaches this input's sink. The lock is released before ClosePort takes outLock_; the two are
    // not held together.
    std::lock_guard<std::mutex> g(inLock_);
    inputs_.erase(port);
  }
  ClosePort(port);
}

void TAlsaSeqBackend::ClosePort(int port) {
  std::lock_guard<std::mutex> g(outLock_);
  snd_seq_delete_simple_port(seq_, port);
}

void TAlsaSeqBackend::ReadInput() {
  const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
  std::vector<pollfd> fds(static_cast<size_t>(n) + 1);
  snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(n), POLLIN);
  // The last entry is the eventfd, which lets the destructor end a poll that has no timeout.
  fds[static_cast<size_t>(n)] = {quitFd_, POLLIN, 0};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[static_cast<size_t>(n)].revents & POLLIN) return;
    snd_seq_event_t* ev = nullptr;
    // The handle is non-blocking, so the call fails once no events are left, and the loop goes
    // back to poll.
    while (snd_seq_event_input(seq_, &ev) >= 0 && ev) {
      std::lock_guard<std::mutex> g(inLock_);
      // An event still queued for a port that has been closed finds no entry and is dropped.
      auto it = inputs_.find(ev->dest.port);
      if (it != inputs_.end()) FeedAlsaSeqEvent(*ev, it->second->decoder, it->second->parser);
    }
  }
}

}  // namespace quor
