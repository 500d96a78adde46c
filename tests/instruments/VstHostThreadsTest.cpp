// Plug-ins call back from the audio thread while the main thread changes the
// host's instance list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VstTestSupport.h"

namespace quor {
namespace {

using namespace vst2;

struct VstHostThreads : test::THostFixture {};

TEST_F(VstHostThreads, CallbacksFindTheirInstanceWhileTheListChanges) {
  test::TPlugInHold hold("effect");
  auto plugIn = std::make_unique<TVstPlugIn>();
  plugIn->SetFileName(hold.File());
  std::atomic<int> automated{0};
  // The order between threads doesn't matter for a plain count, and the total is read after the
  // join, so relaxed increments are enough.
  plugIn->OnParameterChanged = [&](int32_t, int32_t, float) { automated.fetch_add(1, std::memory_order_relaxed); };
  plugIn->AutomationState = 3;
  TVstPlugIn* p = Host.AddPlugIn(std::move(plugIn));
  p->SetActive(true);
  AEffect* e = p->Effect();

  constexpr int kCalls = 20000;
  std::atomic<bool> wrong{false};
  std::thread audio([&] {
    for (int i = 0; i < kCalls; ++i) {
      VstHostCallback(e, audioMasterAutomate, 0, 0, nullptr, 0.5f);
      // The main thread switches between 256 and 2048 frames during these calls, so the block size
      // can be checked for being positive but not for one value.
      if (VstHostCallback(e, audioMasterGetTime, 0, 0, nullptr, 0) != reinterpret_cast<intptr_t>(&Time) ||
          VstHostCallback(e, audioMasterGetAutomationState, 0, 0, nullptr, 0) != 3 ||
          VstHostCallback(e, audioMasterGetBlockSize, 0, 0, nullptr, 0) <= 0)
        wrong = true;
    }
  });
  // p stays in the list while a second instance comes and goes beside it 300 times.
  for (int i = 0; i < 300; ++i) {
    TVstPlugIn* other = Host.AddPlugIn(std::make_unique<TVstPlugIn>());
    Host.SetBlockSize(i % 2 ? 256 : 2048);
    Host.RemovePlugIn(other);
  }
  // The lambda uses locals of this function by reference, so the thread has to end before they are
  // read or go out of scope.
  audio.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(automated.load(), kCalls);
  Host.SetBlockSize(2048);
}

}  // namespace
}  // namespace quor
