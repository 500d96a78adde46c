// The controller's side of the mixer's automation parts: after every build
// of the mixer a plug-in part plays on the automation channel its element
// (an effect or a bus buffer, the part's key) was given, and the mixer's
// automation item of the element knows the part's number. And the editor
// windows of the mixer's plug-ins, which go with the song.
#include <QWidget>

#include <algorithm>

#include "engine/CrossOverGate.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "platform/Sync.h"
#include "shell/QuorCEO.h"
#include "song/PartDataUnit.h"
#include "widgets/WindowHost.h"

namespace quor {

namespace {

TSinglePartData* PlugInPartOfKey(const TPartData& parts, const TGuid& key) {
  if (key.IsNull()) return nullptr;
  for (int32_t i = 0; i < parts.Count(); ++i)
    if (TSinglePartData* p = parts.PartAt(i); p->Kind == kPartPlugIn && p->PartGuid == key) return p;
  return nullptr;
}

}  // namespace

bool TQuorMan::BindPlugInPart(TMixItemBase* plugIn, int32_t channel) {
  if (!plugIn || channel < 0 || !Song || !Song->Parts) return false;
  TSinglePartData* part = PlugInPartOfKey(*Song->Parts, plugIn->Guid);
  if (!part) return false;
  {
    // The player reads the part's line while it plays.
    TLockGuard lock(Song->PlaybackLock);
    part->Line = channel;
  }
  if (TAutoMxItemRep* item = Gate ? Gate->AutomationItems.FindByKey(plugIn->Guid) : nullptr) item->PChannel = part->Key;
  return true;
}

bool TQuorMan::BindAutomationItem(TAutoMxItemRep& item) const {
  const TSinglePartData* part = Song && Song->Parts ? PlugInPartOfKey(*Song->Parts, item.Key) : nullptr;
  if (!part) return false;
  item.PChannel = part->Key;
  return true;
}

int32_t TQuorMan::AutomationPartOfItem(const TGuid& key) const {
  const TAutoMxItemRep* item = Gate ? Gate->AutomationItems.FindByKey(key) : nullptr;
  if (!item || !item->HasPChannel() || !Song || !Song->Parts) return -1;
  // The item's number is the part's; the part is the one keyed by the item.
  const TSinglePartData* part = PlugInPartOfKey(*Song->Parts, key);
  return part && part->Key == item->PChannel ? part->Key : -1;
}

void TQuorMan::InstallPlugInPartHooks() {
  mixer_->Hooks.BindPlugInPart = [this](void* plugIn, int32_t channel) {
    BindPlugInPart(static_cast<TMixItemBase*>(plugIn), channel);
  };
  mixer_->Hooks.PlugInPart = [this](TAutoMxItemRep* item) { return item && BindAutomationItem(*item); };
  mixer_->Hooks.AutomationPart = [this](const TGuid& key) { return AutomationPartOfItem(key); };
}

void TQuorMan::RegisterPlugInWindow(QWidget* window) {
  if (!window) return;
  std::erase_if(plugInWindows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
  if (std::any_of(plugInWindows_.begin(), plugInWindows_.end(),
                  [window](const QPointer<QWidget>& w) { return w.data() == window; }))
    return;
  plugInWindows_.emplace_back(window);
  // Moved, never re-made: a plug-in's own editor lives in the window.
  const QRect frame = window->frameGeometry();
  const TRect placed = WindowHost().FitRectToWorkArea(
      false, {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()});
  window->move(window->pos() + QPoint(placed.Left - frame.left(), placed.Top - frame.top()));
}

void TQuorMan::ClosePlugInWindows() {
  // Closing tells the plug-in and the mixer's definition, and the window
  // goes; the list is taken first.
  const std::vector<QPointer<QWidget>> windows = std::move(plugInWindows_);
  plugInWindows_.clear();
  for (const QPointer<QWidget>& w : windows)
    if (w) w->close();
}

std::vector<std::string> TQuorMan::PlugInParameters(int32_t line) const {
  return player_ ? player_->ChannelPlugInParams(line) : std::vector<std::string>{};
}

}  // namespace quor
