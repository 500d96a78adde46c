/*
 * Keeps the editable list and the copy used for matching apart: Publish turns Items into a new
 * immutable lookup, which Match takes under a brief lock and searches after releasing it. A change
 * to Items stays invisible to Match until the next Publish.
 */
#include "shell/RemoteControl.h"

#include "base/QuorRegistry.h"

namespace quor {

// Publishes once so that Match finds a copy even before Load has run.
TRemoteControl::TRemoteControl() { Publish(); }

void TRemoteControl::Publish() {
  // Built before the lock is taken, so Match never waits for the copying.
  std::shared_ptr<const TRemoteLookup> next = std::make_shared<const TRemoteLookup>(Items);
  {
    std::lock_guard<std::mutex> guard(lock_);
    current_.swap(next);
  }
  // The old copy goes here, or with the last match that still holds it.
}

void TRemoteControl::Load(TQuorRegistry& registry) {
  bool active = false;
  int size = -1;
  registry.GetRemoteControlInfo(active, size);
  Active.store(active);
  if (size > 0 && size <= kMaxRemoteMapBytes) {
    std::string text(static_cast<size_t>(size), '\0');
    const int read = registry.LoadRemoteData({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    // A failed or empty read leaves an empty text, not the zero bytes the buffer was filled with.
    text.resize(static_cast<size_t>(read > 0 ? read : 0));
    Items.LoadFromText(text);
  }
  Publish();
}

void TRemoteControl::Save(TQuorRegistry& registry) const {
  const std::string text = Items.SaveToText();
  registry.SaveRemoteControl(Active.load(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::vector<std::string> TRemoteControl::ThruPatterns() const {
  std::vector<std::string> patterns;
  patterns.reserve(size_t(Items.Count()));
  for (int32_t i = 0; i < Items.Count(); ++i) patterns.push_back(Items.Item(i).Pattern);
  return patterns;
}

bool TRemoteControl::Match(const uint8_t* bytes, int32_t length, TRemoteMessage& message) const {
  std::shared_ptr<const TRemoteLookup> list;
  {
    std::lock_guard<std::mutex> guard(lock_);
    list = current_;
  }
  int32_t value = 0, code = 0;
  if (!list || !list->Lookup(length, bytes, value, code)) return false;
  message.Code = static_cast<uint8_t>(code);
  message.Value = static_cast<uint16_t>(value);
  return true;
}

}  // namespace quor
