// The program's own window messages (0x5FF5...0x5FFE): posted to a target
// window (main window, mixer, arrange page, audio pool) as (msg, wParam,
// lParam). The shell registers one receiver per target that queues the
// message to the main thread; without a receiver a post is dropped, as a
// message to a window that does not exist. Never post from the audio
// thread: hand the notice to a ring there and post from the thread that
// drains it.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

namespace quor {

enum class TAppTarget : int32_t {
  MainWindow = 1,
  MixerWindow = 2,
  ArrangePage = 3,
  AudioPool = 4,
};

constexpr uint32_t kMsgArrangeDeferred = 0x5FF5;
constexpr uint32_t kMsgMixerNotice = 0x5FF6;
constexpr uint32_t kMsgAudioRestart = 0x5FF7;
constexpr uint32_t kMsgPlayerRefresh = 0x5FF8;
constexpr uint32_t kMsgRegionUseChanged = 0x5FF9;
constexpr uint32_t kMsgMainNoAction = 0x5FFA;
constexpr uint32_t kMsgMainNotify = 0x5FFB;
constexpr uint32_t kMsgModeToggle = 0x5FFC;
constexpr uint32_t kMsgPlayRecordState = 0x5FFD;
constexpr uint32_t kMsgMixerRebuild = 0x5FFE;

// wParam values of kMsgMainNotify.
constexpr intptr_t kNotifyActiveDocChanged = 1;
constexpr intptr_t kNotifyArrangeClosed = 2;
constexpr intptr_t kNotifyNotationClosed = 3;
constexpr intptr_t kNotifyUndoChanged = 4;
constexpr intptr_t kNotifySelectionChanged = 5;
constexpr intptr_t kNotifyClipboardChanged = 6;

struct TAppMessage {
  TAppTarget Target;
  uint32_t Msg;
  intptr_t WParam;
  intptr_t LParam;
  bool operator==(const TAppMessage&) const = default;
};

// Receives the posts for one target. Receive runs on the posting thread and
// must only queue the message (the shell's receiver posts a Qt event).
class IAppMessageReceiver {
 public:
  virtual ~IAppMessageReceiver() = default;
  virtual void Receive(const TAppMessage& message) = 0;
};

// Registers (or, with null, removes) the receiver of a target. The caller
// keeps ownership and removes it before destroying it.
void RegisterMessageReceiver(TAppTarget target, IAppMessageReceiver* receiver);
// Removes receiver when it is still the target's receiver (a later one
// stays).
void RemoveMessageReceiver(TAppTarget target, IAppMessageReceiver* receiver);
// Whether the target has a receiver (the window exists).
bool HasMessageReceiver(TAppTarget target);
// Posts to the target's receiver; false when the target has none.
bool PostAppMessage(TAppTarget target, uint32_t msg, intptr_t wParam, intptr_t lParam);

// A receiver that keeps every message it gets, for tests and for callers
// that drain messages themselves. Registers itself for its target while it
// lives.
class TRecordingMessageReceiver : public IAppMessageReceiver {
 public:
  explicit TRecordingMessageReceiver(TAppTarget target);
  ~TRecordingMessageReceiver() override;
  TRecordingMessageReceiver(const TRecordingMessageReceiver&) = delete;
  TRecordingMessageReceiver& operator=(const TRecordingMessageReceiver&) = delete;

  void Receive(const TAppMessage& message) override;
  // The messages received so far, in order; Take also empties the record.
  std::vector<TAppMessage> Messages() const;
  std::vector<TAppMessage> Take();

 private:
  TAppTarget target_;
  mutable std::mutex m_;
  std::vector<TAppMessage> messages_;
};

}  // namespace quor
