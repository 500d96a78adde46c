/*
 * Delivers posted messages through one process-wide table that maps a target to its receiver. A
 * single lock guards the table and stays held during delivery. The recording receiver enters
 * itself in the table when built, leaves it on destruction and guards its own list with a second
 * lock.
 */
#include "platform/AppMessages.h"

#include <map>

namespace quor {

namespace {

std::mutex g_receiversLock;
std::map<TAppTarget, IAppMessageReceiver*>& Receivers() {
  static std::map<TAppTarget, IAppMessageReceiver*> receivers;
  return receivers;
}

}  // namespace

void RegisterMessageReceiver(TAppTarget target, IAppMessageReceiver* receiver) {
  std::lock_guard<std::mutex> g(g_receiversLock);
  if (receiver) {
    Receivers()[target] = receiver;
  } else {
    Receivers().erase(target);
  }
}

void RemoveMessageReceiver(TAppTarget target, IAppMessageReceiver* receiver) {
  std::lock_guard<std::mutex> g(g_receiversLock);
  auto it = Receivers().find(target);
  if (it != Receivers().end() && it->second == receiver) Receivers().erase(it);
}

bool HasMessageReceiver(TAppTarget target) {
  std::lock_guard<std::mutex> g(g_receiversLock);
  return Receivers().count(target) != 0;
}

bool PostAppMessage(TAppTarget target, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // The lock is held while the receiver queues the message, so a receiver
  // being removed on another thread is never called after its removal.
  std::lock_guard<std::mutex> g(g_receiversLock);
  auto it = Receivers().find(target);
  if (it == Receivers().end()) return false;
  // Receive must not register, remove or post: the lock held here is not recursive.
  it->second->Receive({target, msg, wParam, lParam});
  return true;
}

TRecordingMessageReceiver::TRecordingMessageReceiver(TAppTarget target) : target_(target) {
  // The members exist before this body runs, so a post arriving at once finds the list ready.
  RegisterMessageReceiver(target_, this);
}

TRecordingMessageReceiver::~TRecordingMessageReceiver() {
  // Taking the lock waits out a delivery in progress before the members go away.
  std::lock_guard<std::mutex> g(g_receiversLock);
  auto it = Receivers().find(target_);
  if (it != Receivers().end() && it->second == this) Receivers().erase(it);
}

void TRecordingMessageReceiver::Receive(const TAppMessage& message) {
  std::lock_guard<std::mutex> g(m_);
  messages_.push_back(message);
}

std::vector<TAppMessage> TRecordingMessageReceiver::Messages() const {
  std::lock_guard<std::mutex> g(m_);
  return messages_;
}

std::vector<TAppMessage> TRecordingMessageReceiver::Take() {
  std::lock_guard<std::mutex> g(m_);
  std::vector<TAppMessage> out;
  // The swap empties the record under the same lock, so no message is lost or returned twice.
  out.swap(messages_);
  return out;
}

}  // namespace quor
