// What every MIDI backend offers: outputs and inputs listed by stable
// names, an opened output that sends short messages and whole SysEx blocks,
// and an opened input that hands what arrives to a sink on the backend's
// input side. Short messages travel packed: status | data1 << 8 | data2 << 16.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quor {

// Receives an input's messages, always from one thread of the backend (its
// input thread, or the process cycle). Must not block or allocate.
class IMidiInputSink {
 public:
  virtual ~IMidiInputSink() = default;
  virtual void MidiShort(uint32_t message) = 0;
  // A piece of a SysEx message of at most kSysexPieceBytes bytes, in order;
  // the first piece starts with $F0, the last ends with $F7.
  virtual void MidiSysexPiece(const uint8_t* bytes, int32_t count) = 0;
  // Backends that read inside a process cycle (JACK): what is fed next came
  // at this frame of the cycle's buffer. Others never call it (frame 0).
  virtual void MidiArrivalFrame(uint32_t frame) { (void)frame; }
};

constexpr int32_t kSysexPieceBytes = 128;

// The queue of an output whose backend sends from a process cycle (JACK):
// the backend asks it for what to send, inside the cycle.
class IMidiCycleSink {
 public:
  virtual ~IMidiCycleSink() = default;
  // False when the cycle's buffer has no room: the message stays queued.
  virtual bool WriteShort(uint32_t message) = 0;
  virtual bool WriteLong(const uint8_t* bytes, int32_t count) = 0;
};
class IMidiCycleSource {
 public:
  virtual ~IMidiCycleSource() = default;
  // On the cycle's thread; writes what is queued through the sink.
  virtual void DrainInCycle(IMidiCycleSink& sink) = 0;
};

class TMidiOutPort {
 public:
  virtual ~TMidiOutPort() = default;
  // Backends with a thread of their own per output (ALSA, loopback): called
  // from the output device's thread.
  virtual void SendShort(uint32_t message) = 0;
  // Sends a whole SysEx block; done when this returns.
  virtual void SendLong(const uint8_t* bytes, int32_t count) = 0;
  // Backends that send inside a process cycle take their messages from a
  // source instead (set before the first cycle may use it, cleared with
  // nullptr; the call waits out a running cycle).
  virtual bool SendsInCycle() const { return false; }
  virtual void SetCycleSource(IMidiCycleSource*) {}
};

class TMidiInPort {
 public:
  // Closing stops delivery: once the destructor returns the sink is not called.
  virtual ~TMidiInPort() = default;
};

class TMidiBackend {
 public:
  virtual ~TMidiBackend() = default;
  virtual std::vector<std::string> OutputNames() = 0;
  virtual std::vector<std::string> InputNames() = 0;
  // Null with the reason in error when the device cannot be opened.
  virtual std::unique_ptr<TMidiOutPort> OpenOutput(const std::string& name, std::string& error) = 0;
  virtual std::unique_ptr<TMidiInPort> OpenInput(const std::string& name, IMidiInputSink& sink,
                                                 std::string& error) = 0;
};

// The bytes a short message occupies on the wire, by its status (1 to 3).
int32_t MidiShortLength(uint8_t status);

// The backends QUOR_MIDI_DEVICES names (alsa, jack, loopback; unset means
// alsa and jack), in that order.
std::vector<std::unique_ptr<TMidiBackend>> CreateMidiBackends();

}  // namespace quor
