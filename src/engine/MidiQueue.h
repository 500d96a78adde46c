// The time-ordered message queue and the pool of message records. The player
// and main threads take records from the pool and insert them into queues;
// the audio thread takes the due ones out once per buffer and gives them back
// to the pool as one chain.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/MidiMessage.h"

namespace quor {

// Records in descending time order: Head is the latest, Tail the earliest;
// Next points toward the tail. Records of equal time leave in the order in
// which they were inserted. A sparse index of queued records (in rising
// time) gives an insert a place near its own to start from, so an insert
// anywhere walks a few dozen records instead of the whole queue.
class TMidiQueue : public TLockingObject {
 public:
  TMidiQueue() = default;
  ~TMidiQueue() override;  // frees every record still queued

  // Under the lock, inserts the record at its place by Time.
  void Insert(TMidiMessageRec* rec);

  // Under the lock, detaches every record at or before the horizon as a chain
  // from first (the latest of them) to last (the earliest). False when none.
  // Walks from the tail, so the cost is that of the due records only.
  bool PopDue(int64_t horizon, TMidiMessageRec*& first, TMidiMessageRec*& last);

  // Under the lock, puts a chain (first = latest) in front of the head. A
  // chain that is not at least as late as the head is inserted record by
  // record instead, so the queue stays ordered.
  void PushChain(TMidiMessageRec* first, TMidiMessageRec* last);

  // Takes one record out of the list; the caller holds the lock.
  void Unlink(TMidiMessageRec* rec);

  // Read under the lock.
  TMidiMessageRec* Head() const { return head_; }
  TMidiMessageRec* Tail() const { return tail_; }

 private:
  void InsertLocked(TMidiMessageRec* rec);
  void Link(TMidiMessageRec* rec);
  // Index entries: marks_[markStart_..] in rising time, each a queued record
  // with its time beside it, so that the search of the array reads the
  // array alone. Records leave from the tail, so PopDue only advances
  // markStart_ (no allocation on the audio thread); inserts compact the array.
  struct TMark {
    int64_t Time;
    TMidiMessageRec* Rec;
  };
  void AddMark(TMidiMessageRec* rec);
  void DropMark(TMidiMessageRec* rec);
  size_t FirstMarkAfter(int64_t time) const;  // index of the first mark later than time

  TMidiMessageRec* head_ = nullptr;
  TMidiMessageRec* tail_ = nullptr;
  TMidiMessageRec* lastInserted_ = nullptr;  // a place to start the search; nullptr once it left
  std::vector<TMark> marks_;
  size_t markStart_ = 0;
  int unmarkedAtHead_ = 0;  // records put at the head since the last mark there
};

// The pool of message records and data buffers. The allocation lock (the
// object's own) guards the free-record and free-buffer chains; the hand-back
// lock guards the chain of records given back by the audio thread. Lock
// order: allocation lock before hand-back lock. The audio thread takes only
// the hand-back lock, so it never waits for an allocation.
class TMidiMessageReservoir : public TLockingObject {
 public:
  // Enough for the render-ahead of a dense song; the pool grows beyond it
  // only on the threads that take records.
  static constexpr size_t kDefaultRecords = 8192;
  static constexpr size_t kDefaultBuffers = 2048;

  explicit TMidiMessageReservoir(size_t records = kDefaultRecords,
                                 size_t buffers = kDefaultBuffers);
  ~TMidiMessageReservoir() override;

  // A record without data buffer; never fails. A reused record keeps what its
  // previous use left (a newly allocated one is zeroed) but for its links and
  // buffer; a buffer it carried goes back to the free-buffer chain.
  TMidiMessageRec* GetNode();
  // A record with a zeroed data buffer, or nullptr when no memory could be had.
  TMidiMessageRec* GetNodeWithBuffer();
  // Puts the chain first..last (linked through Next) in front of the hand-back
  // chain under the hand-back lock only, and clears both variables. Safe on
  // the audio thread.
  void GiveBack(TMidiMessageRec*& first, TMidiMessageRec*& last);

  void LockReturns() { returnsLock_.Enter(); }
  void UnlockReturns() { returnsLock_.Leave(); }

  // Records allocated so far (the preallocated ones included).
  size_t RecordCount() const { return records_.load(std::memory_order_relaxed); }

 private:
  TMidiMessageRec* freeRecords_ = nullptr;
  TMidiMessageData* freeBuffers_ = nullptr;
  TMidiMessageRec* returns_ = nullptr;
  TCriticalSection returnsLock_;
  std::atomic<size_t> records_{0};
};

}  // namespace quor
