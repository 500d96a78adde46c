// The MIDI device layer with its threads, on the loopback pair and on test
// ports: the output ring and SysEx headers, stamping, the thru and input
// handlers, the receive thread, and the capture lists between two threads.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/AudioKernelInterface.h"
#include "engine/MidiCapture.h"
#include "engine/MidiDevices.h"
#include "platform/midi/LoopbackMidi.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"
#include "support/TestEnv.h"

using namespace quor;
using quor::test::Eventually;
using namespace std::chrono_literals;

namespace {

// What the input handler received, on the receive thread.
struct TReceived {
  int32_t Device;
  std::vector<uint8_t> Bytes;
  int64_t Time;
};
// Guards gReceived, which the receive thread fills and the test thread empties.
std::mutex gLock;
std::condition_variable gArrived;
std::vector<TReceived> gReceived;

void RecordInput(int32_t device, const uint8_t* data, int32_t length, int64_t time) {
  std::lock_guard<std::mutex> g(gLock);
  // The bytes are copied because the device reuses a SysEx header once this call has returned.
  gReceived.push_back({device, std::vector<uint8_t>(data, data + length), time});
  gArrived.notify_all();
}

// Waits for n entries and takes them.
std::vector<TReceived> AwaitInput(size_t n, std::chrono::milliseconds limit = 5000ms) {
  std::unique_lock<std::mutex> g(gLock);
  // The predicate also covers entries that came before the wait began. A time-out is not reported:
  // the caller gets what is there, which may be fewer than n or more, and has to check the size.
  gArrived.wait_for(g, limit, [&] { return gReceived.size() >= n; });
  return std::exchange(gReceived, {});
}

// What the thru handler saw (on the test thread, which plays the audio thread).
constexpr int kThruRoom = 64;
// A fixed array rather than a vector, because one test requires that stamping and passing through
// allocate nothing.
int32_t gThru[kThruRoom][3];
std::atomic<int> gThruCount{0};
void RecordThru(intptr_t user, int32_t device, int32_t message) {
  // The counter hands out the slots. Calls beyond the 64 slots are still counted but not stored.
  const int i = gThruCount.fetch_add(1);
  if (i < kThruRoom) {
    gThru[i][0] = static_cast<int32_t>(user);
    gThru[i][1] = device;
    gThru[i][2] = message;
  }
}

// Lowest byte first and always four bytes, as the input handler gets a short message: 0x643C90
// becomes 90 3C 64 00.
std::vector<uint8_t> Short(int32_t m) { return {uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24)}; }

// An event buffer as the graph's hardware node hands it over.
std::vector<int32_t> EventBuffer(std::initializer_list<int32_t> messages) {
  // Two header words come before the messages, and the second holds the size of the messages in
  // bytes, 24 for six of them. The first message is therefore element 2.
  std::vector<int32_t> b = {0, static_cast<int32_t>(messages.size() * 4)};
  b.insert(b.end(), messages);
  return b;
}
bool Send(TMidiOutDevice& d, const std::vector<int32_t>& buffer) {
  // The length covers the header too: six messages make 8 words, or 32 bytes.
  return d.SendEvents(buffer.data(), static_cast<int32_t>(buffer.size() * 4));
}

// The loopback pair alone, opened for each test.
class MidiLoopbackThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before the devices are opened, so that the layer lists the
    // loopback pair and nothing else.
    setenv("QUOR_MIDI_DEVICES", "loopback", 1);
    OpenMidiDevices();
    gReceived.clear();
    gThruCount = 0;
  }
  void TearDown() override {
    // Input is stopped before the devices are closed, and the usual test backends return only
    // after that.
    StopMidiInput();
    ClearMidiThruHandler();
    CloseMidiDevices();
    test::UseTestBackends();
  }
  TMidiInDevice& In() { return *MidiInDeviceOf(0); }
};

// Holds the first message it is given until opened; records everything.
class TGatedPort : public TMidiOutPort {
 public:
  // Lets a test stall the output thread inside a send. The thread sets entered before it waits,
  // which tells the test that the first message has left the ring.
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
  std::mutex lock;
  std::vector<uint32_t> sent;
  std::atomic<size_t> count{0};
  std::atomic<int> longs{0};

  void SendShort(uint32_t m) override {
    entered = true;
    while (!open) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> g(lock);
    sent.push_back(m);
    // The atomic count lets a test poll for progress without taking the lock.
    count = sent.size();
  }
  void SendLong(const uint8_t*, int32_t) override { ++longs; }
};


}  // namespace

TEST_F(MidiLoopbackThreads, ListsThePairOnly) {
  TMidiDeviceLines outs, ins;
  GetMidiOutDeviceNames(outs);
  GetMidiInDeviceNames(ins);
  ASSERT_EQ(outs.size(), 1u);
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(outs[0].Name, "Loopback");
  EXPECT_EQ(ins[0].Name, "Loopback");
  EXPECT_EQ(MidiInDeviceCount(), 1);
}

// The first message must already be with the port, or it would take up a place in the ring. The
// 4095 that follow then fill the ring exactly, and 4096 messages arrive in all.
TEST_F(MidiLoopbackThreads, OutputRingHolds4095UnreadMessages) {
  auto port = std::make_unique<TGatedPort>();
  TGatedPort& gate = *port;
  TMidiOutDevice device(0, std::move(port));
  ASSERT_TRUE(Send(device, EventBuffer({0x90})));
  ASSERT_TRUE(Eventually([&] { return gate.entered.load(); }));  // the thread holds the first
  std::vector<int32_t> many = {0, 0};
  // Spreads i over two 7-bit data bytes so that each message differs and a wrong order would show:
  // 200 gives 72 and 1.
  for (int i = 1; i <= 4095; ++i) many.push_back(0x80 | (i & 0x7F) << 8 | (i >> 7) << 16);
  EXPECT_TRUE(Send(device, many)) << "4095 unread messages fit";
  EXPECT_FALSE(Send(device, EventBuffer({0xB0, 0xB1}))) << "the 4096th does not";
  EXPECT_FALSE(device.PutMessage(0xB2));
  // The gate opens only after the refusals, because a running thread would make room in the ring.
  gate.open = true;
  ASSERT_TRUE(Eventually([&] { return gate.count.load() == 4096; }));
  // Gives a message that was wrongly accepted time to arrive before the size is checked.
  std::this_thread::sleep_for(20ms);
  std::lock_guard<std::mutex> g(gate.lock);
  ASSERT_EQ(gate.sent.size(), 4096u) << "what did not fit was dropped";
  // Message i is at many[i + 1], because i starts at 1 and two header words come first.
  for (int i = 1; i <= 4095; ++i) ASSERT_EQ(gate.sent[i], static_cast<uint32_t>(many[i + 1])) << i;
}

TEST_F(MidiLoopbackThreads, TwentyFourSysexHeadersAreRecycledAfterTheirDoneNotice) {
  auto port = std::make_unique<TGatedPort>();
  port->open = true;
  TGatedPort& gate = *port;
  TMidiOutDevice device(0, std::move(port));
  const uint8_t bytes[4] = {0xF0, 1, 2, 0xF7};
  TSysexBlock* block = TSysexBlock::Create(bytes, 4);
  std::vector<int32_t> handles;
  // The room for the handles and the event buffer are made before the count starts, so that the
  // test's own allocations stay out of it.
  handles.reserve(24);
  auto buffer = EventBuffer({0});
  int32_t prepared = 0;  // references held once all 24 are prepared, before one is sent
  {
    test::TAllocationCount count;
    for (int i = 0; i < 24; ++i) handles.push_back(device.PrepareLongMessage(block, 4));
    EXPECT_EQ(device.PrepareLongMessage(block, 4), -1) << "the 25th";
    prepared = block->RefCount();
    // Element 2 is the first message after the two header words. The handle takes the place of the
    // 0 put there.
    buffer[2] = handles[0];
    EXPECT_TRUE(Send(device, buffer));
    EXPECT_EQ(count.Allocations(), 0u) << "preparing and sending SysEx allocate nothing";
  }
  // A short message has its status in the low byte, which is never 0, so a 0 there marks a SysEx
  // handle within the same buffer.
  for (int32_t h : handles) EXPECT_EQ(h & 0xFF, 0);
  EXPECT_EQ(prepared, 25) << "each header holds a reference, nothing is copied";
  int32_t again = -1;
  // The header is free only when the output thread has finished with it, so the test keeps asking
  // until a call succeeds. That call takes the header again, and all 24 are in use once more.
  ASSERT_TRUE(Eventually([&] { return (again = device.PrepareLongMessage(block, 4)) != -1; }));
  EXPECT_EQ(again, handles[0]) << "the header that was sent came back";
  EXPECT_EQ(gate.longs.load(), 1);
  EXPECT_EQ(device.PrepareLongMessage(block, 4), -1);
  // The thread is stopped first so that it cannot change the count any more. The 25 are the test's
  // own reference and one for each of the 24 headers.
  device.StopThread();
  EXPECT_EQ(block->RefCount(), 25);
  block->Release();  // the rest go with the device
}

TEST_F(MidiLoopbackThreads, WhatGoesOutComesBackInPieces) {
  SetMidiInputHandler(&RecordInput);
  auto out = OpenMidiOut(0);
  ASSERT_TRUE(out->IsOpen());
  std::vector<uint8_t> sysex(300);
  // Data bytes inside a SysEx must stay below 0x80, hence the mask. Only the two ends are then
  // overwritten with the start and end bytes.
  for (size_t i = 0; i < sysex.size(); ++i) sysex[i] = static_cast<uint8_t>(i & 0x7F);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  TSysexBlock* block = TSysexBlock::Create(sysex.data(), 300);
  const int32_t handle = MidiOutPrepareLong(*out, block, 300);
  ASSERT_NE(handle, -1);
  // The handle stands between short messages to show that SysEx keeps its place in the order. The
  // clock 0xF8 and active sensing 0xFE must not come back. The 300 bytes return as pieces of 128,
  // 128 and 44.
  const auto buffer = EventBuffer({0x643C90, 0xF8, 0xFE, 0xFA, handle, 0x003C80});
  ASSERT_TRUE(MidiOutSendEvents(*out, buffer.data(), static_cast<int32_t>(buffer.size() * 4)));
  // Stamp, as buffers would, until all of it is through.
  std::vector<TReceived> got;
  // Input is handed on only once it is stamped, and the output thread sends in its own time, so
  // one stamp might come too early. The wait of 0 ms just collects what has arrived.
  for (int64_t t = 1; t < 5000 && got.size() < 6; ++t) {
    StampMidiInput(t * 10);
    std::this_thread::sleep_for(1ms);
    auto more = AwaitInput(1, 0ms);
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_EQ(got.size(), 6u) << "note, start, three pieces, note off; no clock, no active sensing";
  EXPECT_EQ(got[0].Bytes, Short(0x643C90));
  EXPECT_EQ(got[1].Bytes, Short(0xFA));
  EXPECT_EQ(got[2].Bytes, std::vector<uint8_t>(sysex.begin(), sysex.begin() + 128));
  EXPECT_EQ(got[3].Bytes, std::vector<uint8_t>(sysex.begin() + 128, sysex.begin() + 256));
  EXPECT_EQ(got[4].Bytes, std::vector<uint8_t>(sysex.begin() + 256, sysex.end()));
  EXPECT_EQ(got[5].Bytes, Short(0x003C80));
  for (auto& r : got) EXPECT_EQ(r.Device, 0);
  out.reset();
  EXPECT_EQ(block->RefCount(), 1) << "the device dropped its reference after sending";
  block->Release();
}

// A message counts for a handler only if the handler was set before the message was pushed;
// setting it before the stamp is not enough.
TEST_F(MidiLoopbackThreads, InputBeforeTheHandlersIsNotDelivered) {
  In().PushRaw(0x000190);  // before the input handler: discarded
  SetMidiInputHandler(&RecordInput);
  In().PushRaw(0x000290);
  StampMidiInput(10);
  auto got = AwaitInput(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Bytes, Short(0x000290));
  EXPECT_EQ(got[0].Time, 10);

  In().PushRaw(0x000390);  // before the thru handler: delivered, not passed through
  SetMidiThruHandler(&RecordThru, 5);
  In().PushRaw(0x000490);
  StampMidiInput(20);
  got = AwaitInput(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Bytes, Short(0x000390));
  EXPECT_EQ(got[1].Bytes, Short(0x000490));
  ASSERT_EQ(gThruCount.load(), 1);
  EXPECT_EQ(gThru[0][0], 5);
  EXPECT_EQ(gThru[0][1], 0);
  EXPECT_EQ(gThru[0][2], 0x000490);

  ClearMidiThruHandler();
  In().PushRaw(0x000590);
  StampMidiInput(30);
  EXPECT_EQ(AwaitInput(1).size(), 1u);
  EXPECT_EQ(gThruCount.load(), 1) << "cleared";
}

TEST_F(MidiLoopbackThreads, InputOfOneBufferCarriesThatBuffersTime) {
  SetMidiInputHandler(&RecordInput);
  SetMidiThruHandler(&RecordThru, 1);
  In().PushRaw(0x90);
  In().PushRaw(0x91);
  In().PushRaw(0x92);
  {
    test::TAllocationCount count;
    StampMidiInput(1000);
    // A second stamp must leave times already given alone, so the first three messages keep 1000.
    StampMidiInput(1500);  // nothing new
    EXPECT_EQ(count.Allocations(), 0u) << "stamping and passing through allocate nothing";
  }
  In().PushRaw(0x93);
  StampMidiInput(2000);
  const auto got = AwaitInput(4);
  ASSERT_EQ(got.size(), 4u);
  const int64_t times[] = {1000, 1000, 1000, 2000};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].Bytes[0], 0x90 + i);
    EXPECT_EQ(got[i].Time, times[i]);
  }
  EXPECT_EQ(gThruCount.load(), 4);
}

TEST_F(MidiLoopbackThreads, AFullInputRingDropsTheNewestAndCounts) {
  SetMidiInputHandler(&RecordInput);
  // Nothing is stamped while the ring fills, so nothing is delivered and no place comes free.
  for (uint32_t i = 0; i < TMidiInDevice::kRingSize; ++i)
    ASSERT_TRUE(In().PushRaw(static_cast<int32_t>(0x90 | (i & 0x7F) << 8 | (i >> 7) << 16)));
  EXPECT_FALSE(In().PushRaw(0xB0));
  EXPECT_EQ(In().Dropped(), 1u);
  StampMidiInput(7);
  const auto got = AwaitInput(TMidiInDevice::kRingSize);
  ASSERT_EQ(got.size(), TMidiInDevice::kRingSize) << "nothing undelivered was overwritten";
  for (uint32_t i = 0; i < TMidiInDevice::kRingSize; ++i) ASSERT_EQ(got[i].Bytes[1], i & 0x7F);
  // Room again once delivered.
  EXPECT_TRUE(In().PushRaw(0xB0));
}

TEST_F(MidiLoopbackThreads, SysexPiecesBeyondTheHeadersAreDroppedAndTheHeadersComeBack) {
  In().MidiSysexPiece(reinterpret_cast<const uint8_t*>("\xF0\x01\xF7"), 3);  // discarded below
  SetMidiInputHandler(&RecordInput);
  const uint8_t piece[2] = {0xF0, 0xF7};
  for (int i = 0; i < 30; ++i) In().MidiSysexPiece(piece, 2);
  // The piece pushed before the handler was set keeps its header until the next stamp. That leaves
  // 23 headers for 30 pieces, and 7 are dropped.
  EXPECT_EQ(In().Dropped(), 7u) << "24 headers, one held by the discarded piece";
  StampMidiInput(1);
  EXPECT_EQ(AwaitInput(23).size(), 23u);
  // A header goes back only after its handler call returned.
  EXPECT_TRUE(Eventually([&] { return In().Pending() == 0; }));
  // Every header (the discarded one too) is free again.
  for (int i = 0; i < 24; ++i) In().MidiSysexPiece(piece, 2);
  EXPECT_EQ(In().Dropped(), 7u);
  StampMidiInput(2);
  EXPECT_EQ(AwaitInput(24).size(), 24u);
}

namespace {

// Where and how the output thread runs when it sends.
class TCpuPort : public TMidiOutPort {
 public:
  std::atomic<int> count{0};
  std::atomic<int> cpu{-1};
  std::atomic<int> policy{-1};
  void SendShort(uint32_t) override {
    // CPU and policy are stored before the count goes up, so a test that sees the new count reads
    // the values of that send.
    cpu = sched_getcpu();
    policy = sched_getscheduler(0);
    ++count;
  }
  void SendLong(const uint8_t*, int32_t) override {}
};

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // Process id 0 stands for the calling thread, so only that thread is pinned.
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

}  // namespace

// MIDI thru waits for the output thread's wake-up: the thread keeps to the
// CPU of the thread that fills its ring (the audio thread), so no other CPU
// has to wake first, and follows it when it moves.
TEST(MidiOutThreads, TheOutputThreadSendsOnTheCpuOfTheThreadThatFillsItsRing) {
  cpu_set_t all;
  // The process may be kept to certain CPUs, so the test picks two from the allowed set instead of
  // assuming 0 and 1.
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU";
  auto port = std::make_unique<TCpuPort>();
  TCpuPort& sent = *port;
  TMidiOutDevice device(0, std::move(port));
  // A thread of its own plays the audio thread, so the pinning ends with it and the test thread
  // keeps its CPUs.
  std::thread audio([&] {
    // Waits until the port has seen n messages in all, so no two sends overlap and the CPU read
    // afterwards is that of the latest one.
    auto sendOne = [&](int n) {
      ASSERT_TRUE(Send(device, EventBuffer({0x403C90})));
      ASSERT_TRUE(Eventually([&] { return sent.count.load() == n; }));
    };
    PinTo(cpus[0]);
    sendOne(1);  // wherever the thread was; it moves after the send
    if (sent.policy != SCHED_RR && sent.policy != SCHED_FIFO) GTEST_SKIP() << "no real-time scheduling here";
    sendOne(2);
    EXPECT_EQ(sent.cpu.load(), cpus[0]);
    PinTo(cpus[1]);
    // The output thread moves only after a send, so the third message may still go out on the old
    // CPU. Only the fourth is checked.
    sendOne(3);
    sendOne(4);
    EXPECT_EQ(sent.cpu.load(), cpus[1]) << "followed the move";
  });
  audio.join();
}

TEST(MidiCaptureThreads, OneProducerOneConsumer) {
  TInputCaptureList list;
  constexpr int kCount = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      // Every tenth entry owns a chunk, which mixes both kinds in one list. The time doubles as a
      // sequence number, so the reader notices a lost, repeated or misplaced entry.
      if (i % 10 == 0) {
        auto chunk = std::make_unique<TMemChunk>();
        const uint8_t b[3] = {0xF0, uint8_t(i & 0x7F), 0xF7};
        chunk->Init(3, b);
        list.PushChunk(1, std::move(chunk), i);
      } else {
        const uint8_t b[3] = {0x90, uint8_t(i & 0x7F), 1};
        list.PushShortMessage(0, 3, b, i);
      }
    }
  });
  int next = 0;
  TCaptureEntryRec e;
  while (next < kCount) {
    if (!list.PopFirst(e)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(e.Time, next);
    ASSERT_EQ(e.Kind, next % 10 == 0 ? kCaptureChunk : kCaptureShort);
    // Frees the chunk, if there is one, before the next pop reuses the record.
    FreeCaptureEntryData(e);
    ++next;
  }
  producer.join();
  EXPECT_EQ(list.Count(), 0);
}

TEST(MidiDeviceOpenThreads, AnInputThatCannotOpenShowsWhyInItsLine) {
  setenv("QUOR_MIDI_DEVICES", "loopback", 1);
  // Someone else holds the loopback input.
  TLoopbackMidiBackend other;
  struct : IMidiInputSink {
    void MidiShort(uint32_t) override {}
    void MidiSysexPiece(const uint8_t*, int32_t) override {}
  } sink;
  std::string error;
  // held has to live on while the layer opens its devices, because it is what keeps the loopback
  // input taken.
  auto held = other.OpenInput(kLoopbackName, sink, error);
  ASSERT_TRUE(held);
  OpenMidiDevices();
  TMidiDeviceLines ins;
  GetMidiInDeviceNames(ins);
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0].Name, "Loopback already open");
  // The device stays listed and takes handlers; the output still works.
  SetMidiInputHandler(&RecordInput);
  auto out = OpenMidiOut(0);
  EXPECT_TRUE(out->IsOpen());
  StopMidiInput();
  CloseMidiDevices();
  // An output that outlives the layer keeps what it needs.
  const auto buffer = EventBuffer({0x90});
  // The layer is closed by now, but the output object still owns what it sends through and accepts
  // the message.
  EXPECT_TRUE(Send(*out, buffer));
  out.reset();
  test::UseTestBackends();
}
