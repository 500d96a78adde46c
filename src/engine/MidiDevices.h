// The MIDI device layer above the backends: the two device name lists with
// their port GUIDs, the output device (a ring from the audio thread to a
// thread of its own, or to the JACK cycle, with 24 SysEx headers), the input
// device (a ring filled by the backend, stamped with the engine's buffer
// time on the audio thread) and the receive thread that hands stamped input
// to the player.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/MidiMessage.h"
#include "platform/CpuFollower.h"
#include "platform/Guid.h"
#include "platform/Sync.h"
#include "platform/midi/MidiPort.h"

namespace quor {

// Called on the receive thread for every short message (4 bytes) and every
// SysEx piece, outside every lock.
using TMidiInputProc = void (*)(int32_t device, const uint8_t* data, int32_t length, int64_t time);
// Called on the audio thread for every short message while it is stamped.
using TMidiThruProc = void (*)(intptr_t user, int32_t device, int32_t message);

// One device line: its text and its port GUID.
struct TMidiDeviceLine {
  std::string Name;
  TGuid PortGuid;
};
using TMidiDeviceLines = std::vector<TMidiDeviceLine>;

// Appends a line: duplicates of a name are numbered ("N 1", "N 2"); the
// GUID's duplicate index counts the earlier lines that begin with the
// GUID's 14 name bytes, so every device can be found again by its GUID.
void AddMidiDeviceName(const std::string& name, TMidiDeviceLines& list);
// The lines whose texts begin with the prefix (any case), in order, at most
// maximum; true when at least one.
bool FindMidiDevicesInLines(const TMidiDeviceLines& lines, std::string_view prefix, std::vector<int32_t>& indices,
                            int32_t maximum, int32_t& count);

// The free SysEx headers of a device.
class THeaderRefStack : public TLockingObject {
 public:
  explicit THeaderRefStack(int32_t n);
  bool Pop(int32_t& index);
  // A full stack refuses the push.
  bool Push(int32_t index);

 private:
  int32_t top_;
  std::vector<int32_t> indices_;
};

constexpr int32_t kMidiHeaderCount = 24;

class TMidiOutDevice : private IMidiCycleSource {
 public:
  static constexpr uint32_t kRingSize = 4096;

  // Sends nowhere when the port is null (the device could not be opened).
  // The backend the port belongs to is kept as long as the port.
  TMidiOutDevice(int32_t deviceId, std::unique_ptr<TMidiOutPort> port,
                 std::shared_ptr<TMidiBackend> backend = nullptr);
  ~TMidiOutDevice() override;
  TMidiOutDevice(const TMidiOutDevice&) = delete;
  TMidiOutDevice& operator=(const TMidiOutDevice&) = delete;

  int32_t DeviceId() const { return deviceId_; }
  bool IsOpen() const { return port_ != nullptr; }

  // Audio thread. The buffer's 8-byte header is skipped; the ring messages
  // follow. False (dropping this and the rest) when the ring fills.
  bool SendEvents(const void* buffer, int32_t byteLength);
  bool PutMessage(int32_t message);
  bool GetMessage(int32_t& message);
  // Audio thread: a free header takes a reference to the block (nothing is
  // copied or allocated); answers the ring message (index << 8), or -1 when
  // every header is in use. The reference is dropped by the device's thread
  // after the block was sent.
  int32_t PrepareLongMessage(TSysexBlock* block, int32_t count);
  void StopThread();

 private:
  struct THeader {
    TSysexBlock* Block = nullptr;
    int32_t Count = 0;
  };
  void Execute();
  void SendLong(int32_t header);
  void Done(int32_t header);
  void DrainInCycle(IMidiCycleSink& sink) override;

  std::atomic<uint32_t> read_{0};
  std::atomic<uint32_t> write_{0};
  int32_t ring_[kRingSize] = {};
  int32_t deviceId_;
  std::shared_ptr<TMidiBackend> backend_;
  std::unique_ptr<TMidiOutPort> port_;
  bool inCycle_ = false;
  THeader headers_[kMidiHeaderCount];
  THeaderRefStack free_{kMidiHeaderCount};
  // Headers the process cycle has sent, for the thread to hand back.
  static constexpr uint32_t kDoneSize = 32;
  std::atomic<uint32_t> doneRead_{0};
  std::atomic<uint32_t> doneWrite_{0};
  int32_t done_[kDoneSize] = {};
  TWakeup data_;
  TCpuFollower follower_;
  std::atomic<bool> quit_{false};
  bool stopped_ = false;
  std::thread thread_;
};

class TMidiInDevice : public IMidiInputSink {
 public:
  static constexpr uint32_t kRingSize = 1024;
  static constexpr int32_t kHeaderBytes = kSysexPieceBytes;

  struct TEntry {
    int64_t Time;     // 0 until stamped
    int32_t Message;  // short message, or SysEx reference header << 8
    uint32_t Frame;   // where in the stamping buffer it came (JACK), else 0
  };

  explicit TMidiInDevice(int32_t deviceId);
  ~TMidiInDevice() override;
  TMidiInDevice(const TMidiInDevice&) = delete;
  TMidiInDevice& operator=(const TMidiInDevice&) = delete;

  // Connects the backend's input; the sink is this device.
  void Attach(std::unique_ptr<TMidiInPort> port) { port_ = std::move(port); }

  // The backend's input side (one thread): false, counting a drop, when
  // the ring is full.
  bool PushRaw(int32_t message, uint32_t frame = 0);
  // Audio thread: gives every waiting entry this time (the buffer's) plus
  // its frame within the buffer, each frame timePerFrame long, and passes
  // short messages to the thru handler; true when it stamped any.
  bool StampPending(int64_t time, double timePerFrame = 0.0);
  void SetThruHandler(TMidiThruProc routine, intptr_t user);
  // Receive thread: entries before the current write position are dropped.
  void DiscardEarlier();
  // Receive thread: hands over the next stamped entry (outside any lock).
  bool Deliver(TMidiInputProc handler);

  int32_t DeviceId() const { return deviceId_; }
  // Entries (and SysEx pieces) dropped because the ring or the headers were full.
  uint32_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Entries pushed and not yet handed over and given back.
  uint32_t Pending() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
  }

  void MidiShort(uint32_t message) override;
  void MidiSysexPiece(const uint8_t* bytes, int32_t count) override;
  void MidiArrivalFrame(uint32_t frame) override { frame_ = frame; }

 private:
  struct TThru {
    TMidiThruProc Routine;
    intptr_t User;
  };
  struct THeader {
    uint8_t Data[kHeaderBytes];
    int32_t Count;
  };
  void Recycle(int32_t message);

  uint32_t frame_ = 0;  // the backend's input side only
  std::atomic<uint32_t> stamp_{0};
  std::atomic<uint32_t> read_{0};
  std::atomic<uint32_t> write_{0};
  TEntry ring_[kRingSize] = {};
  std::atomic<const TThru*> thru_{nullptr};
  std::atomic<uint32_t> thruFrom_{0};
  std::atomic<uint32_t> discardBefore_{0};
  std::atomic<uint32_t> dropped_{0};
  // Handler records are swapped atomically and kept until the device closes,
  // so a stamping that still holds the old one never reads freed memory.
  std::vector<std::unique_ptr<TThru>> thruRecords_;
  int32_t deviceId_;
  THeader headers_[kMidiHeaderCount] = {};
  THeaderRefStack free_{kMidiHeaderCount};
  std::unique_ptr<TMidiInPort> port_;
};

// Hands stamped input to the input handler; one wake-up serves every device.
class TMidiReceiveThread {
 public:
  explicit TMidiReceiveThread(std::vector<TMidiInDevice*> devices) : devices_(std::move(devices)) {}
  ~TMidiReceiveThread() { Stop(); }
  TMidiReceiveThread(const TMidiReceiveThread&) = delete;
  TMidiReceiveThread& operator=(const TMidiReceiveThread&) = delete;

  // Input that came before is discarded; starts the thread.
  void SetHandler(TMidiInputProc routine);
  void Stop();
  // Audio thread, after stamping.
  void Wake() { wake_.Set(); }

 private:
  void Execute();

  std::vector<TMidiInDevice*> devices_;
  std::atomic<TMidiInputProc> handler_{nullptr};
  TWakeup wake_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// ---- the layer's globals ----

// Builds both lists from the backends, opens every input and creates the
// receive thread.
void OpenMidiDevices();
// Frees the receive thread, the lists and the inputs. The audio device must
// be stopped (nothing stamps any more).
void CloseMidiDevices();
bool FindMidiOutDevicesByName(std::string_view prefix, std::vector<int32_t>& indices, int32_t maximum,
                              int32_t& count);
std::unique_ptr<TMidiOutDevice> OpenMidiOutDevice(int32_t deviceId);
void GetMidiOutDeviceNamesInternal(TMidiDeviceLines& list);
void GetMidiInDeviceNamesInternal(TMidiDeviceLines& list);
int32_t MidiInDeviceCountInternal();
// The input device of an id (tests and the benchmark); null when none.
TMidiInDevice* MidiInDeviceOf(int32_t deviceId);
// Audio thread, after each buffer: time is the buffer's, timePerFrame the
// length of one of its frames in the same units.
void StampMidiInput(int64_t time, double timePerFrame = 0.0);
void SetMidiThruHandlerInternal(TMidiThruProc routine, intptr_t user);
// Returns once no stamping that began before the call is still running, so
// a thru handler replaced before it is no longer in use.
void WaitMidiStampingDone();
void ClearMidiThruHandlerInternal();
void SetMidiInHandlerInternal(TMidiInputProc routine);
void StopMidiReceiveInternal();

}  // namespace quor
