#include "engine/MidiQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quor {

namespace {

void FreeChain(TMidiMessageRec* rec) {
  while (rec) {
    TMidiMessageRec* next = rec->Next;
    FreeMessageRecord(rec);
    rec = next;
  }
}

// Records between index marks: a walk longer than this marks the record it
// placed, and every this many records put at the head one is marked.
constexpr int kMarkSpacing = 8;

}  // namespace

// ---- TMidiQueue ----

TMidiQueue::~TMidiQueue() { FreeChain(head_); }

size_t TMidiQueue::FirstMarkAfter(int64_t time) const {
  auto it = std::upper_bound(marks_.begin() + long(markStart_), marks_.end(), time,
                             [](int64_t t, const TMark& m) { return t < m.Time; });
  return size_t(it - marks_.begin());
}

void TMidiQueue::AddMark(TMidiMessageRec* rec) {
  if (markStart_ > 0 && markStart_ * 2 >= marks_.size()) {
    marks_.erase(marks_.begin(), marks_.begin() + long(markStart_));
    markStart_ = 0;
  }
  // After the marks of equal time: the array keeps the queue's order.
  marks_.insert(marks_.begin() + long(FirstMarkAfter(rec->Time)), TMark{rec->Time, rec});
}

void TMidiQueue::DropMark(TMidiMessageRec* rec) {
  for (size_t i = FirstMarkAfter(rec->Time); i > markStart_ && marks_[i - 1].Time == rec->Time;) {
    --i;
    if (marks_[i].Rec == rec) {
      marks_.erase(marks_.begin() + long(i));
      return;
    }
  }
}

void TMidiQueue::InsertLocked(TMidiMessageRec* rec) {
  Link(rec);
  lastInserted_ = rec;
}

void TMidiQueue::Link(TMidiMessageRec* rec) {
  if (!head_) {
    rec->Prev = rec->Next = nullptr;
    head_ = tail_ = rec;
    unmarkedAtHead_ = 0;
    return;
  }
  if (rec->Time >= head_->Time) {
    rec->Prev = nullptr;
    rec->Next = head_;
    head_->Prev = rec;
    head_ = rec;
    if (++unmarkedAtHead_ >= kMarkSpacing) {
      unmarkedAtHead_ = 0;
      AddMark(rec);
    }
    return;
  }
  // In front of the first record (from the head) at or before its time. That
  // place can be reached from any record of the list; start from the one
  // nearest in time among the tail, the head and the record inserted last
  // (a track renders in rising time, so its next record usually goes next to
  // its previous one) and the index marks on either side of its time.
  auto gap = [t = rec->Time](int64_t time) {
    return time > t ? uint64_t(time) - uint64_t(t) : uint64_t(t) - uint64_t(time);
  };
  auto distance = [&gap](const TMidiMessageRec* r) { return gap(r->Time); };
  TMidiMessageRec* at = head_;
  if (distance(tail_) < distance(at)) at = tail_;
  if (lastInserted_ && distance(lastInserted_) < distance(at)) at = lastInserted_;
  size_t after = FirstMarkAfter(rec->Time);
  if (after < marks_.size() && gap(marks_[after].Time) < distance(at)) at = marks_[after].Rec;
  if (after > markStart_ && gap(marks_[after - 1].Time) < distance(at)) at = marks_[after - 1].Rec;
  int walked = 0;
  if (at->Time <= rec->Time) {
    while (at->Prev && at->Prev->Time <= rec->Time) at = at->Prev, ++walked;
  } else {
    while (at && at->Time > rec->Time) at = at->Next, ++walked;
  }
  if (walked > kMarkSpacing) AddMark(rec);
  if (!at) {
    rec->Next = nullptr;
    rec->Prev = tail_;
    tail_->Next = rec;
    tail_ = rec;
    return;
  }
  rec->Next = at;
  rec->Prev = at->Prev;  // not null: at is not the head
  at->Prev->Next = rec;
  at->Prev = rec;
}

void TMidiQueue::Insert(TMidiMessageRec* rec) {
  TLockGuard guard(Section());
  InsertLocked(rec);
}

bool TMidiQueue::PopDue(int64_t horizon, TMidiMessageRec*& first, TMidiMessageRec*& last) {
  TLockGuard guard(Section());
  if (!tail_ || tail_->Time > horizon) return false;
  TMidiMessageRec* latestDue = tail_;
  while (latestDue->Prev && latestDue->Prev->Time <= horizon) latestDue = latestDue->Prev;
  first = latestDue;
  last = tail_;
  if (lastInserted_ && lastInserted_->Time <= horizon) lastInserted_ = nullptr;  // detached
  while (markStart_ < marks_.size() && marks_[markStart_].Time <= horizon) ++markStart_;
  tail_ = latestDue->Prev;
  if (tail_)
    tail_->Next = nullptr;
  else
    head_ = nullptr;
  first->Prev = nullptr;
  return true;
}

void TMidiQueue::PushChain(TMidiMessageRec* first, TMidiMessageRec* last) {
  if (!first || !last) return;
  first->Prev = nullptr;
  last->Next = nullptr;
  TLockGuard guard(Section());
  if (!head_) {
    head_ = first;
    tail_ = last;
    unmarkedAtHead_ = 0;
    return;
  }
  if (last->Time >= head_->Time) {
    last->Next = head_;
    head_->Prev = last;
    head_ = first;
    return;
  }
  // Out of order: earliest first, so that equal times keep the chain's order.
  for (TMidiMessageRec* rec = last; rec;) {
    TMidiMessageRec* later = rec->Prev;
    InsertLocked(rec);
    rec = later;
  }
}

void TMidiQueue::Unlink(TMidiMessageRec* rec) {
  if (rec == lastInserted_) lastInserted_ = nullptr;
  DropMark(rec);
  if (rec->Prev)
    rec->Prev->Next = rec->Next;
  else
    head_ = rec->Next;
  if (rec->Next)
    rec->Next->Prev = rec->Prev;
  else
    tail_ = rec->Prev;
  rec->Prev = rec->Next = nullptr;
}

// ---- TMidiMessageReservoir ----

TMidiMessageReservoir::TMidiMessageReservoir(size_t records, size_t buffers) {
  for (size_t i = 0; i < records; ++i) {
    auto* rec = new TMidiMessageRec{};
    rec->Next = freeRecords_;
    freeRecords_ = rec;
  }
  records_.store(records, std::memory_order_relaxed);
  for (size_t i = 0; i < buffers; ++i) {
    auto* buf = new TMidiMessageData{};
    buf->NextFree = freeBuffers_;
    freeBuffers_ = buf;
  }
}

TMidiMessageReservoir::~TMidiMessageReservoir() {
  FreeChain(freeRecords_);
  FreeChain(returns_);
  while (freeBuffers_) {
    TMidiMessageData* next = freeBuffers_->NextFree;
    delete freeBuffers_;
    freeBuffers_ = next;
  }
}

TMidiMessageRec* TMidiMessageReservoir::GetNode() {
  TMidiMessageRec* rec;
  {
    TLockGuard guard(Section());
    if (!freeRecords_) {
      TLockGuard returns(returnsLock_);
      freeRecords_ = returns_;
      returns_ = nullptr;
    }
    rec = freeRecords_;
    if (rec) {
      freeRecords_ = rec->Next;
      if (rec->Data) {
        ReleaseMessagePayload(*rec);
        rec->Data->NextFree = freeBuffers_;
        freeBuffers_ = rec->Data;
        rec->Data = nullptr;
      }
    }
  }
  if (!rec) {
    rec = new TMidiMessageRec{};
    records_.fetch_add(1, std::memory_order_relaxed);
  }
  rec->Prev = rec->Next = nullptr;
  return rec;
}

TMidiMessageRec* TMidiMessageReservoir::GetNodeWithBuffer() {
  TMidiMessageRec* rec = GetNode();
  TMidiMessageData* buf;
  {
    TLockGuard guard(Section());
    buf = freeBuffers_;
    if (buf) freeBuffers_ = buf->NextFree;
  }
  if (!buf) {
    buf = new (std::nothrow) TMidiMessageData;
    if (!buf) {
      TLockGuard guard(Section());
      rec->Next = freeRecords_;
      freeRecords_ = rec;
      return nullptr;
    }
  }
  std::memset(buf, 0, sizeof *buf);
  rec->Data = buf;
  return rec;
}

void TMidiMessageReservoir::GiveBack(TMidiMessageRec*& first, TMidiMessageRec*& last) {
  if (first && last) {
    TLockGuard guard(returnsLock_);
    last->Next = returns_;
    returns_ = first;
  }
  first = nullptr;
  last = nullptr;
}

}  // namespace quor
