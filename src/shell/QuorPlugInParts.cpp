// The controller's side of the mixer's automation parts: after every build
// of the mixer a plug-in part plays on the automation channel its element
// (an effect or a bus buffer, the part's key) was given, and the mixer's
// automation item of the element knows the part's number.
#include "engine/CrossOverGate.h"
#include "engine/MixerDefineStructs.h"
#include "files/Sequence_D.h"
#include "platform/Sync.h"
#include "shell/QuorCEO.h"
#include "song/PartDataUnit.h"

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

void TQuorMan::InstallPlugInPartHooks() {
  mixer_->Hooks.BindPlugInPart = [this](void* plugIn, int32_t channel) {
    BindPlugInPart(static_cast<TMixItemBase*>(plugIn), channel);
  };
  mixer_->Hooks.PlugInPart = [this](TAutoMxItemRep* item) { return item && BindAutomationItem(*item); };
}

}  // namespace quor
