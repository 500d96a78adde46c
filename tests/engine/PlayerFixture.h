// What the player's tests share: the main thread's work queue, run when the
// test pumps it, and a mixer definition of plain groups.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"

namespace quor::test {

class TTestDispatcher : public IMainThreadDispatcher {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }
  void Pump() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard guard(lock_);
      work.swap(queue_);
    }
    for (auto& w : work) w();
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
};

class TGroupsDef : public TMixerDefBase {
 public:
  ~TGroupsDef() override { Groups.Clear(); }
  void EditorClosed(void*) override {}
  void ForgetPlugIn(void*) override {}
  // A group on the port with one channel per id.
  void AddGroup(const TGuid& port, const std::vector<int32_t>& ids) {
    TPortRec rec = MakePortRec(port);
    auto g = std::make_unique<Tmxgrp>(&rec);
    for (int32_t id : ids) {
      auto c = std::make_unique<Tpchanctrl>(id);
      g->Channels.Add(c.get());
      c->Group = g.get();
      Channels.push_back(std::move(c));
    }
    Groups.Add(std::move(g));
  }
  std::vector<std::unique_ptr<Tpchanctrl>> Channels;
};

}  // namespace quor::test
