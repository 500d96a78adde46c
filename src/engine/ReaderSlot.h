// One published object that readers on other threads, the audio thread
// among them, use without waiting, locking or allocating. A writer swaps a
// new object in with one atomic exchange; the old one is freed by a later
// writer or Reclaim once no reader is inside any object. Writers never wait
// for readers either, so a reader may hold on while it waits for a lock the
// writer holds.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quor {

template <class T>
class TReaderSlot {
 public:
  explicit TReaderSlot(std::unique_ptr<T> first) : current_(first.release()) {}
  ~TReaderSlot() {
    delete current_.load();
    for (T* old : retired_) delete old;
  }
  TReaderSlot(const TReaderSlot&) = delete;
  TReaderSlot& operator=(const TReaderSlot&) = delete;

  // Holds the object for as long as it lives; keep it short.
  class TReader {
   public:
    explicit TReader(const TReaderSlot& slot) : slot_(slot) {
      // The count announces this reader before it looks at the pointer, so
      // a writer that has swapped waits for it before freeing the old one.
      slot_.readers_.fetch_add(1, std::memory_order_seq_cst);
      object_ = slot_.current_.load(std::memory_order_seq_cst);
    }
    ~TReader() { slot_.readers_.fetch_sub(1, std::memory_order_release); }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    const T& operator*() const { return *object_; }
    const T* operator->() const { return object_; }

   private:
    const TReaderSlot& slot_;
    const T* object_;
  };

  TReader Read() const { return TReader(*this); }

  // Any thread but the audio thread.
  void Publish(std::unique_ptr<T> next) {
    std::lock_guard guard(writeLock_);
    retired_.push_back(current_.exchange(next.release(), std::memory_order_seq_cst));
    ReclaimLocked();
  }
  // Frees the replaced objects when no reader is inside one.
  void Reclaim() {
    std::lock_guard guard(writeLock_);
    ReclaimLocked();
  }
  size_t RetiredCount() {
    std::lock_guard guard(writeLock_);
    return retired_.size();
  }

 private:
  void ReclaimLocked() {
    // A reader that comes after this check finds only the current object.
    if (retired_.empty() || readers_.load(std::memory_order_seq_cst) != 0) return;
    for (T* old : retired_) delete old;
    retired_.clear();
  }

  std::mutex writeLock_;
  std::vector<T*> retired_;
  std::atomic<T*> current_;
  mutable std::atomic<int32_t> readers_{0};
};

}  // namespace quor
