/*
 * Passes MIDI from outputs to a single input within the process. Everything goes through one
 * shared wire, whose parser exists only while the input is open. A send feeds that parser on the
 * sender's own thread under the wire's lock, and the bytes are dropped if no input is open.
 * Destroying the input clears the wire so that it can be opened again.
 */
#include "platform/midi/LoopbackMidi.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/midi/MidiParser.h"

namespace quor {

namespace {

// The one pair. Outputs may be opened more than once; the lock keeps their
// threads from feeding the input's parser at the same time.
struct TLoopbackWire {
  std::mutex lock;
  std::optional<TMidiByteParser> parser;
  bool inputOpen = false;
  std::atomic<TLoopbackSendHook> hook{nullptr};
  std::atomic<void*> hookContext{nullptr};
};

TLoopbackWire& Wire() {
  static TLoopbackWire wire;
  return wire;
}

class TLoopbackOut : public TMidiOutPort {
 public:
  void SendShort(uint32_t message) override {
    TLoopbackWire& w = Wire();
    // Runs before the lock is taken and whether or not an input is open. Only short messages reach
    // the hook; SendLong does not call it.
    if (TLoopbackSendHook hook = w.hook.load(std::memory_order_acquire))
      hook(w.hookContext.load(std::memory_order_acquire), message);
    const uint8_t bytes[3] = {uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16)};
    std::lock_guard<std::mutex> g(w.lock);
    if (w.parser) w.parser->Feed(bytes, static_cast<size_t>(MidiShortLength(bytes[0])));
  }
  void SendLong(const uint8_t* bytes, int32_t count) override {
    TLoopbackWire& w = Wire();
    std::lock_guard<std::mutex> g(w.lock);
    if (w.parser && count > 0) w.parser->Feed(bytes, static_cast<size_t>(count));
  }
};

class TLoopbackIn : public TMidiInPort {
 public:
  ~TLoopbackIn() override {
    TLoopbackWire& w = Wire();
    // Waits for a send in progress, so no output is still feeding the sink once the input is gone.
    std::lock_guard<std::mutex> g(w.lock);
    w.parser.reset();
    w.inputOpen = false;
  }
};

}  // namespace

std::unique_ptr<TMidiOutPort> TLoopbackMidiBackend::OpenOutput(const std::string& name, std::string& error) {
  if (name != kLoopbackName) {
    error = "no such device";
    return nullptr;
  }
  return std::make_unique<TLoopbackOut>();
}

std::unique_ptr<TMidiInPort> TLoopbackMidiBackend::OpenInput(const std::string& name, IMidiInputSink& sink,
                                                             std::string& error) {
  TLoopbackWire& w = Wire();
  // Held from the check to the end, so two callers can't both find the input closed and open it.
  std::lock_guard<std::mutex> g(w.lock);
  if (name != kLoopbackName) {
    error = "no such device";
    return nullptr;
  }
  if (w.inputOpen) {
    error = "already open";
    return nullptr;
  }
  w.parser.emplace(sink);
  w.inputOpen = true;
  return std::make_unique<TLoopbackIn>();
}

void SetLoopbackSendHook(TLoopbackSendHook hook, void* context) {
  TLoopbackWire& w = Wire();
  // The context is stored first: a sender that sees the new hook through its acquire load then
  // also sees the context that belongs to it.
  w.hookContext.store(context, std::memory_order_release);
  w.hook.store(hook, std::memory_order_release);
}

}  // namespace quor
