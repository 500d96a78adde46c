// The remote-control map as the program holds it: the list the editor
// changes on the main thread, and the immutable copy the MIDI receive
// thread matches against, exchanged whole after every change. Also its
// place in the settings.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QuorPlayer.h"
#include "shell/RemoteItems.h"

namespace quor {

class TQuorRegistry;

class TRemoteControl final : public IRemoteItems {
 public:
  TRemoteControl();
  // The list the editor and the loaders change (main thread); Publish()
  // after every change.
  TRemoteItemsList Items;
  void Publish();
  // Reads "RemoteActivate" and the map text (a text above 1 MB is
  // ignored); writes them back.
  void Load(TQuorRegistry& registry);
  void Save(TQuorRegistry& registry) const;

  std::atomic<bool> Active{false};  // remote control on
  bool RecordArmed = false;         // a remote play starts recording

  bool RemoteEnabled() const override { return Active.load(std::memory_order_relaxed); }
  std::vector<std::string> ThruPatterns() const override;
  // On the MIDI receive thread: takes the current copy, allocates nothing.
  bool Match(const uint8_t* bytes, int32_t length, TRemoteMessage& message) const override;

 private:
  // The current copy; the lock is held only to exchange or take the
  // pointer (the library's atomic shared pointer is not understood by the
  // thread checker).
  mutable std::mutex lock_;
  std::shared_ptr<const TRemoteLookup> current_;
};

}  // namespace quor
