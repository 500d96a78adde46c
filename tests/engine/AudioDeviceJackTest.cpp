// The device manager on a real private JACK server: a period change and a
// server that goes away both reach the main thread as a device reset.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "platform/AppMessages.h"
#include "platform/audio/JackClient.h"
#include "support/JackServer.h"
#include "support/TestEnv.h"

using namespace quor;
using namespace quor::test;

namespace {

std::atomic<int> gBuffers{0};
void Count(void*, TAudioTimeInfo&, const TPtrArr&, const TPtrArr&) { gBuffers.fetch_add(1); }

// The main thread's part: wait for the wake-up, then handle the notices.
std::vector<TAppMessage> AwaitNotices(TAsioManager& m, TRecordingMessageReceiver& main) {
  if (!m.Wakeup().Wait(10000)) return {};
  m.HandleNotices();
  return main.Take();
}

}  // namespace

TEST(AudioDeviceJack, PeriodChangeAndServerShutdownRequestAReset) {
  TJackServer server;
  ASSERT_TRUE(server.Up()) << server.Log();
  setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
  CreateQuorRegistry();
  {
    TAsioManager m;
    m.Init();
    ASSERT_EQ(m.DriverList().size(), 1u);
    m.SetSelectedInputs({0, 1});
    m.SetSelectedOutputs({0, 1});
    ASSERT_TRUE(m.SelectDriver(0));
    EXPECT_EQ(m.Frames(), 64);
    EXPECT_EQ(m.SampleRate(), 48000.0);
    EXPECT_EQ(m.InputChannelInfos()[0].Type, kSampleFloat32LSB);
    m.SetProcessCallback(&Count, nullptr);
    ASSERT_TRUE(m.Started());
    EXPECT_GE(gBuffers.load(), 5) << "Start returns after the handshake's four buffers";
    EXPECT_GT(m.SampleZeroTime(), 0);

    TRecordingMessageReceiver main(TAppTarget::MainWindow);
    ASSERT_EQ(jack_set_buffer_size(TJackClient::Acquire()->Handle(), 256), 0);
    EXPECT_EQ(AwaitNotices(m, main), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 1}}));
    // What the shell does on the reset: open the device again.
    m.Close();
    m.SetSelectedOutputs({0, 1});
    ASSERT_TRUE(m.SelectDriver(0));
    EXPECT_EQ(m.Frames(), 256);
    m.SetProcessCallback(&Count, nullptr);
    ASSERT_TRUE(m.Started());

    server.Kill();
    EXPECT_EQ(AwaitNotices(m, main), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 1}}));
    m.Close();
  }
  FreeQuorRegistry();
  UseTestBackends();
}
