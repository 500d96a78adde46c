/*
 * Posts messages to registered and unregistered targets, and checks that each one lands only in
 * its own target's receiver and that posting fails once that receiver is gone.
 */
#include <gtest/gtest.h>

#include "platform/AppMessages.h"

using namespace quor;

TEST(AppMessages, PostReachesOnlyTheTargetsReceiverWhileRegistered) {
  EXPECT_FALSE(PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, 5, 0));  // no window: dropped
  {
    TRecordingMessageReceiver main(TAppTarget::MainWindow);
    TRecordingMessageReceiver mixer(TAppTarget::MixerWindow);
    EXPECT_TRUE(HasMessageReceiver(TAppTarget::MainWindow));
    EXPECT_TRUE(PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, kNotifySelectionChanged, 0));
    EXPECT_TRUE(PostAppMessage(TAppTarget::MixerWindow, kMsgMixerRebuild, 0, 0));
    EXPECT_TRUE(PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 1, 1));
    // The raw numbers pin the values of kMsgMainNotify and kNotifySelectionChanged. The mixer's
    // post came between these two and must not show up here.
    const std::vector<TAppMessage> want{{TAppTarget::MainWindow, 0x5FFB, 5, 0},
                                        {TAppTarget::MainWindow, 0x5FFD, 1, 1}};
    EXPECT_EQ(main.Take(), want);
    EXPECT_TRUE(main.Messages().empty());
    EXPECT_EQ(mixer.Messages().size(), 1u);
    EXPECT_FALSE(PostAppMessage(TAppTarget::AudioPool, kMsgPlayerRefresh, 0, 0));
  }
  // Leaving the block destroyed the receivers, which ends their registration.
  EXPECT_FALSE(HasMessageReceiver(TAppTarget::MainWindow));
  EXPECT_FALSE(PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, 5, 0));
}
