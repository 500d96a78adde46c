// Runs the main thread's events (polling every millisecond) until a
// condition holds; false when it still does not after the time limit. For
// results the event loop delivers: posted messages, timers, queued calls.
#pragma once
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>

namespace quor::test {

template <class F>
bool PumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace quor::test
