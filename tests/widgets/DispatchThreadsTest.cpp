// Program messages and main-thread work posted from other threads reach the
// main thread, in order, and nothing runs once its receiver is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WidgetsTestSupport.h"
#include "platform/EQuor.h"
#include "support/FakePrompts.h"
#include "widgets/MainThreadDispatcher.h"
#include "widgets/QueuedMessageReceiver.h"

namespace quor {
namespace {

class DispatchThreads : public ::testing::Test {
 protected:
  DispatchThreads() { test::StartWidgetsTests(); }
  static bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
};

TEST_F(DispatchThreads, APostFromAnotherThreadReachesTheHandlerOnTheMainThread) {
  QObject window;
  std::vector<TAppMessage> got;
  bool allOnMain = true;
  TQueuedMessageReceiver r(TAppTarget::MixerWindow, &window, [&](const TAppMessage& m) {
    allOnMain = allOnMain && OnMainThread();
    got.push_back(m);
  });
  EXPECT_TRUE(HasMessageReceiver(TAppTarget::MixerWindow));
  std::thread poster([] {
    for (int i = 1; i <= 3; ++i) PostAppMessage(TAppTarget::MixerWindow, kMsgMixerNotice, i, 10 * i);
  });
  poster.join();
  EXPECT_TRUE(got.empty());  // queued, not run on the posting thread
  EXPECT_TRUE(QTest::qWaitFor([&] { return got.size() == 3; }));
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(got[2], (TAppMessage{TAppTarget::MixerWindow, kMsgMixerNotice, 3, 30}));
}

TEST_F(DispatchThreads, AGoneReceiverRunsNothingAndLeavesALaterOneRegistered) {
  QObject window;
  int runs = 0;
  {
    TQueuedMessageReceiver r(TAppTarget::AudioPool, &window, [&](const TAppMessage&) { ++runs; });
    PostAppMessage(TAppTarget::AudioPool, kMsgRegionUseChanged, 0, 0);
  }
  EXPECT_FALSE(HasMessageReceiver(TAppTarget::AudioPool));
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0);

  auto first = std::make_unique<TQueuedMessageReceiver>(TAppTarget::AudioPool, &window, nullptr);
  TQueuedMessageReceiver second(TAppTarget::AudioPool, &window, [&](const TAppMessage&) { ++runs; });
  first.reset();  // the later receiver stays
  EXPECT_TRUE(PostAppMessage(TAppTarget::AudioPool, kMsgRegionUseChanged, 0, 0));
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }));

  // A window that went first: its messages are dropped.
  auto gone = std::make_unique<QObject>();
  TQueuedMessageReceiver orphan(TAppTarget::ArrangePage, gone.get(), [&](const TAppMessage&) { ++runs; });
  PostAppMessage(TAppTarget::ArrangePage, kMsgArrangeDeferred, 0, 0);
  gone.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchThreads, TheDispatcherRunsWorkInOrderOnTheMainThread) {
  TQtMainThreadDispatcher d;
  EXPECT_TRUE(d.IsMainThread());
  std::vector<int> order;
  std::atomic<bool> workerSaysMain{true};
  bool allOnMain = true;
  std::thread worker([&] {
    workerSaysMain = d.IsMainThread();
    for (int i = 0; i < 100; ++i) d.Post([&, i] {
        allOnMain = allOnMain && OnMainThread();
        order.push_back(i);
      });
  });
  worker.join();
  EXPECT_FALSE(workerSaysMain);
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 100; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// The posting thread goes on running while the main thread takes what it
// posted: the work and the message, with what they carry, reach the main
// thread through the hand-over alone (the thread is not joined first).
TEST_F(DispatchThreads, WhatARunningThreadPostsReachesTheMainThreadWhole) {
  TQtMainThreadDispatcher d;
  QObject window;
  std::vector<TAppMessage> got;
  TQueuedMessageReceiver r(TAppTarget::MixerWindow, &window, [&](const TAppMessage& m) { got.push_back(m); });
  std::string carried;
  std::atomic<bool> taken{false};
  std::thread poster([&] {
    auto text = std::make_shared<std::string>(40, 'x');
    d.Post([&carried, text = std::move(text)] { carried = *text; });
    PostAppMessage(TAppTarget::MixerWindow, kMsgMixerNotice, 7, 70);
    while (!taken.load()) std::this_thread::yield();
  });
  const bool arrived = QTest::qWaitFor([&] { return !carried.empty() && got.size() == 1; });
  taken = true;
  poster.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(carried, std::string(40, 'x'));
  EXPECT_EQ(got[0], (TAppMessage{TAppTarget::MixerWindow, kMsgMixerNotice, 7, 70}));
}

TEST_F(DispatchThreads, WorkQueuedWhenTheDispatcherGoesIsDroppedUnrun) {
  int runs = 0;
  {
    TQtMainThreadDispatcher d;
    std::thread worker([&] {
      for (int i = 0; i < 10; ++i) d.Post([&] { ++runs; });
    });
    worker.join();
  }
  QCoreApplication::processEvents();
  QTest::qWait(10);
  EXPECT_EQ(runs, 0);
}

// A handler that throws has its error shown, and the next message, work or
// timer runs as if nothing happened: no error reaches the event loop.
TEST_F(DispatchThreads, AThrowingHandlerIsShownAndTheEventLoopGoesOn) {
  test::TFakePrompts prompts;
  QObject window;
  int runs = 0;
  TQueuedMessageReceiver r(TAppTarget::MixerWindow, &window, [&](const TAppMessage& m) {
    ++runs;
    if (m.WParam == 1) throw EQuor("the message failed");
  });
  TQtMainThreadDispatcher d;
  d.Post([] { throw std::bad_alloc(); });
  PostAppMessage(TAppTarget::MixerWindow, kMsgMixerNotice, 1, 0);
  PostAppMessage(TAppTarget::MixerWindow, kMsgMixerNotice, 2, 0);
  bool timerFailed = false, later = false;
  QTimer::singleShot(0, &window, [&] {
    timerFailed = true;
    throw std::runtime_error("the timer failed");
  });
  QTimer::singleShot(0, &window, [&] { later = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 2 && later; }));
  EXPECT_TRUE(timerFailed);
  std::vector<std::string> shown;
  for (const auto& box : prompts.Messages) shown.push_back(box.Text);
  EXPECT_EQ(shown, (std::vector<std::string>{"There is not enough memory to complete the operation.",
                                             "the message failed", "the timer failed"}));
}

}  // namespace
}  // namespace quor
