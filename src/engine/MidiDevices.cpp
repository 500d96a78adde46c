/*
 * Moves MIDI between backend ports and the engine through lock-free rings, each with one writer
 * and one reader. Output goes from the audio thread into a device's ring and on to the port, sent
 * by the device's thread or pulled by the process cycle. Input is pushed by the backend, stamped
 * on the audio thread, then delivered by the receive thread, so its positions keep the order read,
 * stamp, write. SysEx travels as a header index in the ring, and the header returns to a free
 * stack after use. A global layer owns lists, inputs and receiver; OpenMidiDevices must run before
 * lookups find anything.
 */
#include "engine/MidiDevices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MixerDefineStructs.h"

namespace quor {

namespace {

// An empty prefix matches every text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A status byte has bit 7 set, while a SysEx reference is header << 8 with a zero low byte:
// 0x403C90 is short, header 5 is 0x500 and is not.
bool IsShortMessage(int32_t message) { return (message & 0x80) != 0; }

}  // namespace

// Adding "Synth" three times gives "Synth", then "Synth 1" and "Synth 2", then "Synth 3", with
// GUID indices 0, 1 and 2. Matching by prefix keeps lines that already carry a number in the
// count.
void AddMidiDeviceName(const std::string& name, TMidiDeviceLines& list) {
  const std::string_view guidBytes = std::string_view(name).substr(0, 14);
  int32_t count = 0, guidIndex = 0;
  TMidiDeviceLine* first = nullptr;
  for (TMidiDeviceLine& line : list) {
    if (StartsWithNoCase(line.Name, name)) {
      if (!first) first = &line;
      ++count;
    }
    if (StartsWithNoCase(line.Name, guidBytes)) ++guidIndex;
  }
  // The index has to fit one byte, so lines past the 255th share index 255.
  const auto dup = static_cast<uint8_t>(std::min(guidIndex, 255));
  if (count == 0) {
    list.push_back({name, MakeMidiDevicePortGuid(name, dup)});
    return;
  }
  // Must come before the push_back, which may move the lines and leave first dangling.
  if (count == 1) first->Name += " 1";
  list.push_back({name + " " + std::to_string(count + 1), MakeMidiDevicePortGuid(name, dup)});
}

// ---- free headers ----

THeaderRefStack::THeaderRefStack(int32_t n) : top_(n - 1), indices_(static_cast<size_t>(n)) {
  // The stack starts full, with every header free; the highest index is popped first.
  for (int32_t i = 0; i < n; ++i) indices_[static_cast<size_t>(i)] = i;
}

// Leaves index untouched when no header is free.
bool THeaderRefStack::Pop(int32_t& index) {
  TLockGuard g(Section());
  if (top_ < 0) return false;
  index = indices_[static_cast<size_t>(top_--)];
  return true;
}

bool THeaderRefStack::Push(int32_t index) {
  TLockGuard g(Section());
  if (top_ >= static_cast<int32_t>(indices_.size()) - 1) return false;
  indices_[static_cast<size_t>(++top_)] = index;
  return true;
}

// ---- output ----

TMidiOutDevice::TMidiOutDevice(int32_t deviceId, std::unique_ptr<TMidiOutPort> port,
                               std::shared_ptr<TMidiBackend> backend)
    : deviceId_(deviceId), backend_(std::move(backend)), port_(std::move(port)) {
  // Set before the thread starts, so Execute can read inCycle_ without synchronisation.
  inCycle_ = port_ && port_->SendsInCycle();
  if (inCycle_) port_->SetCycleSource(this);
  // The thread only wakes to pass the ring on to the port, and MIDI thru
  // waits for that wake-up: one step above normal, so that a loaded desktop
  // does not hold a played note back, and on the audio thread's CPU, where
  // it runs as soon as the buffer is done instead of waiting for another
  // CPU to wake (see TCpuFollower).
  thread_ = std::thread([this] {
    SetCurrentThreadPriority(TThreadPriority::Higher);
    follower_.Start();
    Execute();
  });
}

// The order matters: once the thread is joined and the port is gone, nobody else touches the
// headers, and the references of blocks never sent can be dropped here.
TMidiOutDevice::~TMidiOutDevice() {
  StopThread();
  port_.reset();  // a port sending in the cycle waits out a running one
  for (THeader& h : headers_)
    if (h.Block) {
      h.Block->Release();
      h.Block = nullptr;
    }
}

// One slot stays empty to tell a full ring from an empty one, so it holds 4095 messages. The
// release store publishes the slot only after it is written.
bool TMidiOutDevice::PutMessage(int32_t message) {
  const uint32_t w = write_.load(std::memory_order_relaxed);
  const uint32_t next = (w + 1) % kRingSize;
  if (next == read_.load(std::memory_order_acquire)) return false;
  ring_[w] = message;
  write_.store(next, std::memory_order_release);
  return true;
}

// The message is copied out before read_ moves on, since the writer may reuse the slot from then
// on.
bool TMidiOutDevice::GetMessage(int32_t& message) {
  const uint32_t r = read_.load(std::memory_order_relaxed);
  if (r == write_.load(std::memory_order_acquire)) return false;
  message = ring_[r];
  read_.store((r + 1) % kRingSize, std::memory_order_release);
  return true;
}

bool TMidiOutDevice::SendEvents(const void* buffer, int32_t byteLength) {
  follower_.Note();
  // A 20-byte buffer holds three messages after its header; one shorter than 12 bytes sends none.
  const int32_t count = (byteLength - 8) / 4;
  const auto* bytes = static_cast<const uint8_t*>(buffer) + 8;
  for (int32_t i = 0; i < count; ++i) {
    int32_t message;
    std::memcpy(&message, bytes + static_cast<size_t>(i) * 4, 4);
    if (!PutMessage(message)) {
      // Wakes the reader even on failure, so that the messages already in the ring go out.
      data_.Set();
      return false;
    }
  }
  data_.Set();
  return true;
}

// The caller must not put the answer -1 into the ring: its bit 7 is set, so it would pass as a
// short message. The header is filled before PutMessage publishes its index, so the reader finds
// it complete.
int32_t TMidiOutDevice::PrepareLongMessage(TSysexBlock* block, int32_t count) {
  if (!block) return -1;
  int32_t index;
  if (!free_.Pop(index)) return -1;
  block->AddRef();
  headers_[index].Block = block;
  headers_[index].Count = std::clamp(count, 0, block->Count());
  return index << 8;
}

// May be called again, as the destructor does. The flag is set before the wake-up, so the woken
// thread is sure to see it.
void TMidiOutDevice::StopThread() {
  if (stopped_) return;
  quit_.store(true, std::memory_order_release);
  data_.Set();
  if (thread_.joinable()) thread_.join();
  stopped_ = true;
}

void TMidiOutDevice::Execute() {
  for (;;) {
    data_.Wait();
    // Cleared before the rings are read: a message put during the pass sets it again and causes
    // another pass, where clearing afterwards could lose it.
    data_.Clear();
    // Tested before draining, so messages still waiting at the stop are not sent; the destructor
    // releases their blocks.
    if (quit_.load(std::memory_order_acquire)) return;
    if (inCycle_) {
      // The cycle sent these; their references are dropped here, never there.
      for (uint32_t r = doneRead_.load(std::memory_order_relaxed); r != doneWrite_.load(std::memory_order_acquire);
           ++r) {
        Done(done_[r % kDoneSize]);
        doneRead_.store(r + 1, std::memory_order_release);
      }
      // The message ring is left alone here, because in this mode DrainInCycle is its only reader.
      continue;
    }
    int32_t message;
    while (GetMessage(message)) {
      if (IsShortMessage(message)) {
        if (port_) port_->SendShort(static_cast<uint32_t>(message));
      } else {
        SendLong(message >> 8);
      }
    }
    // After the send: what woke the thread is not held back by the move.
    follower_.Follow();
  }
}

// Without a port the block is not sent, but its header is still given back.
void TMidiOutDevice::SendLong(int32_t header) {
  if (header < 0 || header >= kMidiHeaderCount || !headers_[header].Block) return;
  if (port_) port_->SendLong(headers_[header].Block->Bytes(), headers_[header].Count);
  Done(header);
}

// The header is emptied before its index is pushed, because PrepareLongMessage on the audio thread
// may take and fill it at once.
void TMidiOutDevice::Done(int32_t header) {
  THeader& h = headers_[header];
  if (!h.Block) return;
  h.Block->Release();
  h.Block = nullptr;
  free_.Push(header);
}

// Looks at a message without taking it and moves read_ only once the message is dealt with, so one
// the sink refuses stays first in line for the next cycle.
void TMidiOutDevice::DrainInCycle(IMidiCycleSink& sink) {
  bool first = true;
  for (;;) {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) break;
    const int32_t message = ring_[r];
    if (IsShortMessage(message)) {
      // What the cycle's buffer cannot take waits for the next cycle; what
      // not even an empty buffer takes is dropped.
      if (!sink.WriteShort(static_cast<uint32_t>(message)) && !first) break;
    } else {
      const int32_t header = message >> 8;
      if (header >= 0 && header < kMidiHeaderCount && headers_[header].Block) {
        if (!sink.WriteLong(headers_[header].Block->Bytes(), headers_[header].Count) && !first) break;
        // Also reached when an oversized block is dropped as the first message, so its header
        // still comes back.
        const uint32_t w = doneWrite_.load(std::memory_order_relaxed);
        done_[w % kDoneSize] = header;  // at most 24 outstanding: never overruns
        doneWrite_.store(w + 1, std::memory_order_release);
        data_.Set();
      }
    }
    first = false;
    read_.store((r + 1) % kRingSize, std::memory_order_release);
  }
}

// ---- input ----

TMidiInDevice::TMidiInDevice(int32_t deviceId) : deviceId_(deviceId) {}

// Closes the input while the ring and headers it writes to still exist.
TMidiInDevice::~TMidiInDevice() { port_.reset(); }

// The positions run freely and wrap at 2^32, a multiple of the ring size, so all 1024 slots are
// usable and the unsigned difference stays right: write 5 and read 4294966277 differ by 1024,
// which is full.
bool TMidiInDevice::PushRaw(int32_t message, uint32_t frame) {
  const uint32_t w = write_.load(std::memory_order_relaxed);
  if (w - read_.load(std::memory_order_acquire) >= kRingSize) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  ring_[w % kRingSize] = {0, message, frame};
  write_.store(w + 1, std::memory_order_release);
  return true;
}

void TMidiInDevice::MidiShort(uint32_t message) {
  const uint8_t status = static_cast<uint8_t>(message);
  // Timing clock and active sensing arrive constantly and would only fill the ring.
  if (status == 0xF8 || status == 0xFE) return;
  PushRaw(static_cast<int32_t>(message), frame_);
}

void TMidiInDevice::MidiSysexPiece(const uint8_t* bytes, int32_t count) {
  int32_t header;
  if (!free_.Pop(header)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Bytes beyond one header's capacity are cut off.
  count = std::clamp(count, 0, kHeaderBytes);
  std::memcpy(headers_[header].Data, bytes, static_cast<size_t>(count));
  headers_[header].Count = count;
  // A full ring must not cost the header; PushRaw has already counted the drop.
  if (!PushRaw(header << 8, frame_)) free_.Push(header);
}

// With time 1000000 and 208.333 per frame, an entry at frame 96 gets 1020000. The handler is
// loaded before its start position, the reverse of the order in SetThruHandler. The signed
// difference keeps entries pushed before the handler was set away from it, also across a wrap:
// position 8 with start 10 gives -2. Storing stamp_ at the end releases the whole batch to the
// receive thread.
bool TMidiInDevice::StampPending(int64_t time, double timePerFrame) {
  uint32_t s = stamp_.load(std::memory_order_relaxed);
  if (s == write_.load(std::memory_order_acquire)) return false;
  const TThru* thru = thru_.load(std::memory_order_acquire);
  const uint32_t from = thruFrom_.load(std::memory_order_acquire);
  while (s != write_.load(std::memory_order_acquire)) {
    TEntry& e = ring_[s % kRingSize];
    e.Time = e.Frame == 0 ? time : time + std::llround(e.Frame * timePerFrame);
    if (thru && IsShortMessage(e.Message) && static_cast<int32_t>(s - from) >= 0)
      thru->Routine(thru->User, deviceId_, e.Message);
    ++s;
  }
  stamp_.store(s, std::memory_order_release);
  return true;
}

// A null routine switches thru off.
void TMidiInDevice::SetThruHandler(TMidiThruProc routine, intptr_t user) {
  const TThru* record = nullptr;
  if (routine) {
    thruRecords_.push_back(std::make_unique<TThru>(TThru{routine, user}));
    record = thruRecords_.back().get();
  }
  // The start position first: a stamping that sees the new handler sees it too.
  thruFrom_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
  thru_.exchange(record, std::memory_order_acq_rel);
}

// Only marks a position; Deliver still walks the older entries, so their SysEx headers are
// returned.
void TMidiInDevice::DiscardEarlier() {
  discardBefore_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
}

void TMidiInDevice::Recycle(int32_t message) {
  if (!IsShortMessage(message)) {
    const int32_t header = message >> 8;
    if (header >= 0 && header < kMidiHeaderCount) free_.Push(header);
  }
}

// Answers true for a discarded entry too, and for one met with no handler, so the caller's loop
// goes on until no stamped entry is left.
bool TMidiInDevice::Deliver(TMidiInputProc handler) {
  const uint32_t r = read_.load(std::memory_order_relaxed);
  if (static_cast<int32_t>(stamp_.load(std::memory_order_acquire) - r) <= 0) return false;
  const TEntry e = ring_[r % kRingSize];
  const bool wanted = handler && static_cast<int32_t>(r - discardBefore_.load(std::memory_order_acquire)) >= 0;
  if (wanted) {
    if (IsShortMessage(e.Message)) {
      // Lowest byte first: 0x00403C90 is handed over as 90 3C 40 00.
      const uint8_t bytes[4] = {uint8_t(e.Message), uint8_t(e.Message >> 8), uint8_t(e.Message >> 16),
                                uint8_t(e.Message >> 24)};
      handler(deviceId_, bytes, 4, e.Time);
    } else {
      const int32_t header = e.Message >> 8;
      if (header >= 0 && header < kMidiHeaderCount)
        handler(deviceId_, headers_[header].Data, headers_[header].Count, e.Time);
    }
  }
  Recycle(e.Message);
  // The slot (and its header) is free only now that the handler is done.
  read_.store(r + 1, std::memory_order_release);
  return true;
}

// ---- receive thread ----

void TMidiReceiveThread::SetHandler(TMidiInputProc routine) {
  handler_.store(routine, std::memory_order_release);
  for (TMidiInDevice* d : devices_) d->DiscardEarlier();
  // True on the first call and after Stop, which is why quit_ has to be reset.
  if (!thread_.joinable()) {
    quit_.store(false, std::memory_order_release);
    thread_ = std::thread([this] {
      SetCurrentThreadPriority(TThreadPriority::Lower);
      Execute();
    });
  }
  wake_.Set();
}

// Does nothing when the thread is not running. Entries not yet delivered stay in the rings.
void TMidiReceiveThread::Stop() {
  if (!thread_.joinable()) return;
  quit_.store(true, std::memory_order_release);
  wake_.Set();
  thread_.join();
}

void TMidiReceiveThread::Execute() {
  for (;;) {
    wake_.Wait();
    wake_.Clear();
    if (quit_.load(std::memory_order_acquire)) return;
    // Loaded once per wake-up: a pass already running finishes with the old handler.
    const TMidiInputProc handler = handler_.load(std::memory_order_acquire);
    for (TMidiInDevice* d : devices_)
      while (d->Deliver(handler)) {
      }
  }
}

// ---- the layer ----

namespace {

struct TDeviceRef {
  std::shared_ptr<TMidiBackend> Backend;
  // The backend's own name, needed for opening because the line's text may have gained a number or
  // an error.
  std::string Name;
};

struct TMidiLayer {
  // Shared with the output devices opened on them, which may outlive the layer.
  std::vector<std::shared_ptr<TMidiBackend>> backends;
  // A device id is the index into outLines and outRefs alike, and for inputs into inLines and
  // inDevices, so each pair must grow in step.
  TMidiDeviceLines outLines, inLines;
  std::vector<TDeviceRef> outRefs;
  std::vector<std::unique_ptr<TMidiInDevice>> inDevices;
  // Holds plain pointers to inDevices and must be destroyed before them.
  std::unique_ptr<TMidiReceiveThread> receiver;
};

// Read by the audio thread's stamping; changed only while nothing stamps.
std::atomic<TMidiLayer*> gLayer{nullptr};
// Counts the StampMidiInput calls now running, so that closing can wait for them.
std::atomic<int32_t> gStamping{0};

// Not counted in gStamping, so its callers must not overlap CloseMidiDevices, which does not wait
// for them.
TMidiLayer* Layer() { return gLayer.load(std::memory_order_acquire); }

}  // namespace

void OpenMidiDevices() {
  CloseMidiDevices();
  auto layer = std::make_unique<TMidiLayer>();
  for (auto& backend : CreateMidiBackends()) layer->backends.push_back(std::move(backend));
  // Inputs are opened only after all names are listed, so a duplicate's number is added before any
  // error text.
  std::vector<TDeviceRef> inRefs;
  for (auto& backend : layer->backends) {
    for (const std::string& name : backend->OutputNames()) {
      AddMidiDeviceName(name, layer->outLines);
      layer->outRefs.push_back({backend, name});
    }
    for (const std::string& name : backend->InputNames()) {
      AddMidiDeviceName(name, layer->inLines);
      inRefs.push_back({backend, name});
    }
  }
  std::vector<TMidiInDevice*> devices;
  for (size_t id = 0; id < inRefs.size(); ++id) {
    auto device = std::make_unique<TMidiInDevice>(static_cast<int32_t>(id));
    std::string error;
    auto port = inRefs[id].Backend->OpenInput(inRefs[id].Name, *device, error);
    if (port)
      device->Attach(std::move(port));
    else
      layer->inLines[id].Name += error.empty() ? std::string(" open error") : " " + error;
    // An input that failed to open keeps its place, or later ids would no longer match their
    // lines.
    devices.push_back(device.get());
    layer->inDevices.push_back(std::move(device));
  }
  layer->receiver = std::make_unique<TMidiReceiveThread>(std::move(devices));
  // Published last, so that a reader sees only a finished layer.
  gLayer.store(layer.release(), std::memory_order_release);
}

void CloseMidiDevices() {
  // Taken away first: a stamping that starts later finds no layer, and one that found it is
  // already counted.
  std::unique_ptr<TMidiLayer> layer(gLayer.exchange(nullptr, std::memory_order_seq_cst));
  if (!layer) return;
  // A stamping that began before the exchange may still use the old layer.
  while (gStamping.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  // Joins the receive thread, which may still be delivering from the inputs freed below.
  layer->receiver.reset();
  layer->outLines.clear();
  layer->inLines.clear();
  layer->inDevices.clear();
}

bool FindMidiDevicesInLines(const TMidiDeviceLines& lines, std::string_view prefix, std::vector<int32_t>& indices,
                            int32_t maximum, int32_t& count) {
  indices.clear();
  count = 0;
  for (size_t i = 0; i < lines.size() && count < maximum; ++i)
    if (StartsWithNoCase(lines[i].Name, prefix)) {
      indices.push_back(static_cast<int32_t>(i));
      ++count;
    }
  return count > 0;
}

bool FindMidiOutDevicesByName(std::string_view prefix, std::vector<int32_t>& indices, int32_t maximum,
                              int32_t& count) {
  static const TMidiDeviceLines none;
  TMidiLayer* layer = Layer();
  return FindMidiDevicesInLines(layer ? layer->outLines : none, prefix, indices, maximum, count);
}

// The answer is never null: with a bad id or a failed open the device has no port, yet its thread
// still drains the ring and returns headers.
std::unique_ptr<TMidiOutDevice> OpenMidiOutDevice(int32_t deviceId) {
  std::unique_ptr<TMidiOutPort> port;
  std::shared_ptr<TMidiBackend> backend;
  TMidiLayer* layer = Layer();
  if (layer && deviceId >= 0 && deviceId < static_cast<int32_t>(layer->outRefs.size())) {
    const TDeviceRef& ref = layer->outRefs[static_cast<size_t>(deviceId)];
    std::string error;
    port = ref.Backend->OpenOutput(ref.Name, error);
    backend = ref.Backend;
  }
  return std::make_unique<TMidiOutDevice>(deviceId, std::move(port), std::move(backend));
}

// Appends to the list without clearing it.
void GetMidiOutDeviceNamesInternal(TMidiDeviceLines& list) {
  if (Layer()) list.insert(list.end(), Layer()->outLines.begin(), Layer()->outLines.end());
}

void GetMidiInDeviceNamesInternal(TMidiDeviceLines& list) {
  if (Layer()) list.insert(list.end(), Layer()->inLines.begin(), Layer()->inLines.end());
}

// Includes inputs that could not be opened.
int32_t MidiInDeviceCountInternal() { return Layer() ? static_cast<int32_t>(Layer()->inDevices.size()) : 0; }

// The layer owns the device; the pointer is valid until CloseMidiDevices.
TMidiInDevice* MidiInDeviceOf(int32_t deviceId) {
  if (!Layer() || deviceId < 0 || deviceId >= static_cast<int32_t>(Layer()->inDevices.size())) return nullptr;
  return Layer()->inDevices[static_cast<size_t>(deviceId)].get();
}

void StampMidiInput(int64_t time, double timePerFrame) {
  // Counted before the layer is loaded; the other way round, CloseMidiDevices could see zero and
  // free a layer about to be used.
  gStamping.fetch_add(1, std::memory_order_seq_cst);
  if (TMidiLayer* layer = gLayer.load(std::memory_order_seq_cst)) {
    bool any = false;
    // The |= calls StampPending on every device, where a short-circuiting || would skip those
    // after the first hit.
    for (auto& d : layer->inDevices) any |= d->StampPending(time, timePerFrame);
    if (any) layer->receiver->Wake();
  }
  gStamping.fetch_sub(1, std::memory_order_seq_cst);
}

// Must not be called from a thru handler, which runs inside a counted stamping and would wait for
// itself.
void WaitMidiStampingDone() {
  while (gStamping.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

// Reaches only the inputs open now; after OpenMidiDevices the handler has to be set again.
void SetMidiThruHandlerInternal(TMidiThruProc routine, intptr_t user) {
  if (Layer())
    for (auto& d : Layer()->inDevices) d->SetThruHandler(routine, user);
}

void ClearMidiThruHandlerInternal() { SetMidiThruHandlerInternal(nullptr, 0); }

void SetMidiInHandlerInternal(TMidiInputProc routine) {
  if (Layer()) Layer()->receiver->SetHandler(routine);
}

// Stamped input then piles up until the rings are full and drop; setting a handler again discards
// it and restarts the thread.
void StopMidiReceiveInternal() {
  if (Layer()) Layer()->receiver->Stop();
}

}  // namespace quor
