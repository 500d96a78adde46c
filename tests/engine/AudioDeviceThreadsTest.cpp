// The paced null driver on its own thread: the handshake against a real
// clock, Stop that leaves no callback running, and notices handed to the
// main thread. Runs again under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "platform/AppMessages.h"
#include "platform/audio/NullAudio.h"
#include "support/TestEnv.h"

using namespace quor;

namespace {

struct TCounter {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  static void Process(void* object, TAudioTimeInfo&, const TPtrArr&, const TPtrArr& outs) {
    auto* self = static_cast<TCounter*>(object);
    if (self->inside.exchange(true)) self->overlapped.store(true);
    outs[0][0] = 0.25f;
    self->calls.fetch_add(1);
    self->inside.store(false);
  }
};

}  // namespace

TEST(AudioDeviceThreads, PacedDriverHandshakeStopAndNotices) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  CreateQuorRegistry();
  {
    TAsioManager m;
    m.Init();
    ASSERT_TRUE(m.SelectDriver(0));
    ASSERT_EQ(dynamic_cast<TNullAudioDriver*>(m.Driver())->Mode(), TNullAudioMode::Paced);
    TCounter counter;
    for (int run = 0; run < 3; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      if (run == 0) m.SetProcessCallback(&TCounter::Process, &counter);
      else m.Start();
      ASSERT_TRUE(m.Started());
      EXPECT_GE(counter.calls.load(), 4) << "Start returned before four buffers";
      // Sample 0 lies at about the time of the start.
      const int64_t zeroNs = m.SampleZeroTime() * 100;
      const int64_t t0Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
      EXPECT_LT(std::llabs(zeroNs - t0Ns), 1000000000LL) << "not on the monotonic clock";
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      m.Stop();
      const int after = counter.calls.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(counter.calls.load(), after) << "a callback after Stop returned";
    }
    EXPECT_FALSE(counter.overlapped.load());

    // A reset asked for on the driver's thread reaches the main thread.
    TRecordingMessageReceiver main(TAppTarget::MainWindow);
    m.Start();
    std::thread driverSide([&] { m.Message(kAudioResetRequest, 0); });
    driverSide.join();
    ASSERT_TRUE(m.Wakeup().Wait(5000));
    m.HandleNotices();
    EXPECT_EQ(main.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 1}}));
    m.Close();
  }
  FreeQuorRegistry();
  test::UseTestBackends();
}
