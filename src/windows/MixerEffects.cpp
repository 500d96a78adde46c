// The mixer window's menus and clicks that change what the mixer is made
// of: effect chains, sends, bus buffers, automation parts of effects and
// buffers, port devices of groups, channel instruments and programs, a
// port's initial SysEx, and the editors of plug-ins.
#include "windows/MixerEffects.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>

#include <exception>
#include <string>
#include <vector>

#include "engine/AudioGraph.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "instruments/PlugShellImpl.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "platform/Prompts.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "widgets/MultiIoNotice.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/MixerChannels.h"
#include "windows/PlugMenus.h"
#include "windows/SendDest.h"
#include "windows/SendLevelGui.h"
#include "windows/SoundMix.h"
#include "windows/SyxEditForm.h"

namespace quor::windows {

// ---- the enabling rules ----

TAutomationItems AutomationItemsFor(const TAutomationState& s) {
  // A negative PartField means the element has no part yet, so Create and Delete exclude each
  // other. With PartField 0, an item that has a part and PartVisible false, the result is Delete
  // and Show on, Create and Hide off. Without an element the default-constructed set is returned.
  TAutomationItems m;
  if (!s.Element) return m;
  m.Create = s.PartField < 0;
  m.Delete = s.PartField >= 0;
  m.Hide = s.ItemHasPart && s.PartVisible;
  // Reads Hide and Create, so it has to come after both are set.
  m.Show = s.ItemHasPart && !m.Hide && !m.Create;
  return m;
}

// Works on a copy of the automation state so that an index outside the chain also switches the
// automation entries off. MoveUp means towards a higher index: in a chain of 3, index 0 can only
// move up, index 2 can only move down, and index -1 enables nothing.
TEffectMenuItems EffectMenuItemsFor(int32_t index, int32_t chainLength, const TAutomationState& automation) {
  TEffectMenuItems m;
  const bool effect = index >= 0 && index < chainLength;
  TAutomationState a = automation;
  a.Element = a.Element && effect;
  m.Automation = AutomationItemsFor(a);
  m.MoveUp = effect && index < chainLength - 1;
  m.MoveDown = effect && index > 0;
  m.Remove = effect;
  return m;
}

// A global buffer can be removed even if it is the last one, but has no properties entry. A
// group's buffer needs a sampler port for both, and removal also needs a sibling: with
// groupBuffers 2 Remove is on, with 1 it is off.
TBufferMenuItems BufferMenuItemsFor(bool global, int32_t portKind, int32_t groupBuffers,
                                    const TAutomationState& automation) {
  TBufferMenuItems m;
  m.Automation = AutomationItemsFor(automation);
  const bool sampler = portKind == kPortKindSampler;
  m.Properties = !global && sampler;
  m.Remove = global || (sampler && groupBuffers > 1);
  return m;
}

namespace {

constexpr uint32_t kMixerSnapshot = 512;

// Compares addresses only and never reads through b, so a pointer that may have gone stale can be
// tested for membership. Returns -1 when it is not in the list.
int IndexIn(const TMixBufList& list, const TMixBuf* b) {
  for (int i = 0; i < list.Count(); ++i)
    if (list[i] == b) return i;
  return -1;
}
constexpr int32_t kBufferPropertiesKind = 14;
// Dynamic property that carries a MIDI port's GUID as text on its menu action, from
// PopupPortDeviceMenu to the triggered handler in CreateEffectMenus.
const char kPortGuidProperty[] = "quorPortGuid";

// A display name wins over the other names. Sends are recognised before the class GUID is looked
// up, and without a player the name of an unnamed plug-in effect is empty.
std::string EffectName(const TEffect& e, const TQuorPlayer* player) {
  if (!e.DisplayName.empty()) return e.DisplayName;
  if (e.IsSend()) return "Send";
  return player ? player->PlugInNameOfGuid(e.Header.ClassGuid) : std::string();
}

// Joins two sources: the element's own Index says whether it should have a part, the gate's item
// says whether one exists and is visible. With no gate, only Create or Delete can end up enabled;
// with no element, nothing can.
TAutomationState AutomationStateOf(const TCrossOverGate* gate, const TMixItemBase* element) {
  TAutomationState s;
  if (!element) return s;
  s.Element = true;
  s.PartField = element->Index;
  if (gate)
    if (const TAutoMxItemRep* item = gate->AutomationItems.FindByKey(element->Guid); item && item->HasPChannel()) {
      s.ItemHasPart = true;
      s.PartVisible = gate->DoIsPartVisible(item->PChannel);
    }
  return s;
}

// The four actions share one type, so the compiler cannot catch a swapped pair. The order create,
// show, hide, delete is the same as in AutomationRequest.
void SetAutomationActions(const TAutomationItems& m, QAction* create, QAction* show, QAction* hide, QAction* del) {
  create->setEnabled(m.Create);
  show->setEnabled(m.Show);
  hide->setEnabled(m.Hide);
  del->setEnabled(m.Delete);
}

// Turns a failed snapshot into false plus a trace line, so that the caller can give up its change
// instead of making one that cannot be undone.
bool PushMixerUndo(const char* text) {
  try {
    UndoStack().PushUndo(text, nullptr, kMixerSnapshot, -1, 0);
    return true;
  } catch (const std::exception& e) {
    DebugTrace(std::string("SoundMixer: no undo step for ") + text + ": " + e.what());
    return false;
  }
}

// Opens the mixer's menus from a click on a group's instrument label.
class TLabelClickFilter : public QObject {
 public:
  // The label is the parent and so deletes the filter with itself. The mixer is held by plain
  // reference and has to outlive the label.
  TLabelClickFilter(QWidget* label, TSoundMixer& mixer) : QObject(label), mixer_(mixer) {
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) {
      // The filter is installed on its label alone, so watched is that widget and the cast holds.
      // Returning true afterwards swallows the press, whichever button it was, before the label
      // sees it.
      mixer_.PopupPortDeviceMenu(static_cast<QWidget*>(watched));
      return true;
    }
    return false;
  }

 private:
  TSoundMixer& mixer_;
};

}  // namespace

// ---- wiring ----

void TSoundMixer::CreateEffectMenus() {
  // Meant to run once per mixer: Qt does not detect duplicate lambda connections, so a second call
  // would make each click act twice.
  connect(EffectMoveUp1, &QAction::triggered, this, [this] { EffectMoveUp1Click(); });
  connect(EffectMoveDown1, &QAction::triggered, this, [this] { EffectMoveDown1Click(); });
  connect(EffectRemove1, &QAction::triggered, this, [this] { EffectRemove1Click(); });
  connect(AddSend1, &QAction::triggered, this, [this] { AddSend1Click(); });
  // One handler serves the group of actions. The action pointer is captured by value and later
  // compared with the members to tell which command was chosen.
  for (QAction* a : {CreateAutotrack1, ShowAutotrack1, HideAutotrack1, DeleteAutotrack1})
    connect(a, &QAction::triggered, this, [this, a] { AutoEffectClick(a); });
  for (QAction* a : {BufferProps, Remove, CreateAutoBustrack1, ShowAutoBustrack1, HideAutoBustrack1,
                     DeleteAutoBustrack1})
    connect(a, &QAction::triggered, this, [this, a] { BufferRightClickPopupHandler(a); });
  connect(QuorSampItem, &QAction::triggered, this, [this] { PortDeviceMenuClick(DefaultPortGuid()); });
  // The number is stored unchanged in the new buffer's SourceBus by AddBusBufferType.
  connect(Defaultstereo1, &QAction::triggered, this, [this] { AddBusBufferType(0); });
  connect(Reverbsend1, &QAction::triggered, this, [this] { AddBusBufferType(64); });
  connect(Chorussend1, &QAction::triggered, this, [this] { AddBusBufferType(65); });
  connect(Initialsysex1, &QAction::triggered, this, [this] { Initialsysex1Click(); });
  connect(Pogram1, &QAction::triggered, this, [this] { Pogram1Click(); });
  // Connected to the menu and not to its actions, because PopupPortDeviceMenu clears and refills
  // the entries each time. Actions without the property, or with text that is no GUID, are
  // ignored.
  connect(portDeviceMidiMenu_, &QMenu::triggered, this, [this](QAction* a) {
    const QVariant v = a->property(kPortGuidProperty);
    if (!v.isValid()) return;
    if (const auto guid = StringToGuid(v.toString().toStdString())) PortDeviceMenuClick(*guid);
  });
  SyncAutomationItemsHook = [this] { SyncAutomationItems(); };
  RefreshPluginProgramsHook = [this] { RefreshPluginPrograms(); };
  // The player is tested when a level changes, not when the callback is installed, so a mixer
  // without a player simply drops the change.
  InstallSendLevelWindows([this](void* element, int16_t subKind, double value) {
    if (player_) player_->Graph().PostParamChange(element, subKind, value);
  });
}

void TSoundMixer::WireEffectHandlers(TChanControl* strip) {
  strip->OnListMouseDown = [this](TCommonMixControl* s, Qt::MouseButton button) { EffectSlotMouseDown(s, button); };
  strip->OnInstrumentClick = [this](TChanControl* s) { PopupChannelInstrumentMenu(s); };
  strip->OnDeviceMarkClick = [this](TChanControl* s) { OpenSamplerPanel(s); };
}

void TSoundMixer::WireEffectHandlers(TBusBufControl* strip) {
  strip->OnListMouseDown = [this](TCommonMixControl* s, Qt::MouseButton button) { EffectSlotMouseDown(s, button); };
  strip->OnStripMouseDown = [this](TCommonMixControl* s, Qt::MouseButton button, int32_t x, int32_t y,
                                   Qt::KeyboardModifiers) {
    // The cast relies on the strip passing itself to its own handler, which was set on a
    // TBusBufControl just above.
    BufferLabelMouseDown(static_cast<TBusBufControl*>(s), button, x, y);
  };
}

void TSoundMixer::WireInstrumentLabel(QWidget* label) {
  // Not a leak: the filter makes the label its QObject parent, which then owns it.
  if (label) new TLabelClickFilter(label, *this);
}

// ---- effect chains ----

void TSoundMixer::EffectSlotMouseDown(TCommonMixControl* strip, Qt::MouseButton button) {
  // Resolves the clicked list to a chain address and keeps it in EffectMenuAddr. The menu handlers
  // run later and look the chain up again from that address, so no list or effect pointer has to
  // survive while a menu is open.
  if (!def_ || !strip || !strip->List()) return;
  TMixElemAddr addr;
  if (!def_->AddrOfLabel(strip->List(), addr)) return;
  if (addr.Kind != kElemChannelEffects && addr.Kind != kElemBufferEffects) return;
  HideMixerHint();
  addr.Effect = strip->List()->SelectedEffectIndex();
  EffectMenuAddr = addr;
  auto [list, index] = def_->EffectListAtAddr(addr);
  if (!list) return;
  const TPlugMenuClick add = [this](TPlugMenuItem& item, void*) { AddEffectMenuClick(item.Guid); };
  if (button == Qt::LeftButton) {
    // A left click off the effects offers a plug-in to add; on an effect it opens that effect's
    // editor.
    if (index < 0 || index >= list->Count()) {
      SelectPlugInMenu->clear();
      BuildPluginMenu(SelectPlugInMenu, add, nullptr);
      SelectPlugInMenu->popup(QCursor::pos());
      return;
    }
    TEffect* e = list->GetItem(index);
    // Editor is overwritten only on success, so a failed open leaves the earlier value in place.
    if (void* editor = OpenPluginEditor(e->LiveNode, nullptr, *def_)) e->Editor = editor;
    return;
  }
  if (button != Qt::RightButton) return;
  // A click beside the effects leaves e null, which disables the automation entries, while the
  // menu still opens for adding a plug-in or a send.
  const TEffect* e = index >= 0 && index < list->Count() ? list->GetItem(index) : nullptr;
  const TEffectMenuItems m = EffectMenuItemsFor(index, list->Count(), AutomationStateOf(Gate, e));
  SetAutomationActions(m.Automation, CreateAutotrack1, ShowAutotrack1, HideAutotrack1, DeleteAutotrack1);
  EffectMoveUp1->setEnabled(m.MoveUp);
  EffectMoveDown1->setEnabled(m.MoveDown);
  EffectRemove1->setEnabled(m.Remove);
  // Emptied before each build, otherwise the plug-in entries would pile up with every right click.
  addPlugInMenu_->clear();
  BuildPluginMenu(addPlugInMenu_, add, nullptr);
  EffectRightClick->popup(QCursor::pos());
}

void TSoundMixer::AddEffectMenuClick(const TGuid& plugInGuid) {
  if (plugInGuid.IsNull() || !def_) return;
  auto [list, index] = def_->EffectListAtAddr(EffectMenuAddr);
  if (!list) return;
  auto effect = std::make_unique<TEffect>();
  // The class GUID names the plug-in, this one names the instance. Automation items are keyed by
  // it, so two effects of the same plug-in need different values.
  effect->Guid = NewGuid();
  effect->Header.ClassGuid = plugInGuid;
  // The new effect goes right behind the selected one. In a chain of 3, index 0 inserts at 1,
  // index 2 gives 3 and appends, and index -1 gives 0 and inserts at the front.
  const int at = index + 1;
  if (at >= 0 && at < list->Count()) list->Insert(at, std::move(effect));
  else list->Add(std::move(effect));
  MarkDefinitionChanged();
  RebuildMixer();
}

void TSoundMixer::EffectMoveUp1Click() {
  if (!def_) return;
  auto [list, index] = def_->EffectListAtAddr(EffectMenuAddr);
  // Checked again although the menu disables the entry, since the chain may have changed since the
  // menu was opened. The last effect has no neighbour at index + 1.
  if (!list || index < 0 || index >= list->Count() - 1) return;
  list->Exchange(index, index + 1);
  MarkDefinitionChanged();
  RebuildMixer();
}

void TSoundMixer::EffectMoveDown1Click() {
  if (!def_) return;
  auto [list, index] = def_->EffectListAtAddr(EffectMenuAddr);
  if (!list || index <= 0 || index >= list->Count()) return;
  list->Exchange(index, index - 1);
  MarkDefinitionChanged();
  RebuildMixer();
}

void TSoundMixer::EffectRemove1Click() {
  if (!def_) return;
  auto [list, index] = def_->EffectListAtAddr(EffectMenuAddr);
  if (!list || index < 0 || index >= list->Count()) return;
  // The effect is freed here, so nothing may use a pointer to it afterwards; the rebuild then
  // brings the strips in line with the shorter chain.
  list->DeleteAndFree(index);
  MarkDefinitionChanged();
  RebuildMixer();
}

void TSoundMixer::AddSend1Click() {
  if (!def_) return;
  auto [list, index] = def_->EffectListAtAddr(EffectMenuAddr);
  (void)index;
  if (!list) return;
  TSendDest dialog(this, def_->MixBuffers);
  if (dialog.exec() != QDialog::Accepted || !def_) return;
  // The dialog ran its own loop: the chain is looked up again.
  list = def_->EffectListAtAddr(EffectMenuAddr).first;
  if (!list) return;
  // No buffer for the chosen index means that a new one is wanted. A non-null result is checked
  // against the current list before use, because the definition may have changed while the dialog
  // was open.
  TMixBuf* target = dialog.BufferAt(dialog.ChosenIndex);
  if (target && IndexIn(def_->MixBuffers, target) < 0) return;
  // A buffer's send to itself would feed its own input.
  if (target && target == def_->BufferAtAddr(EffectMenuAddr)) return;
  if (!target) {
    auto aux = std::make_unique<TMixBuf>();
    aux->Guid = NewGuid();
    // The raw pointer is taken before ownership moves into MixBuffers; it stays valid because the
    // list holds the same object.
    target = aux.get();
    def_->MixBuffers.Add(std::move(aux));
  }
  auto send = std::make_unique<TEffect>();
  send->Guid = NewGuid();
  send->Header.ClassGuid = SendEffectGuid();
  // The target is recorded twice, as a GUID in the header and as a live pointer. Both have to name
  // the same buffer.
  send->Header.ParamGuid = target->Guid;
  send->SendTarget = target;
  list->Add(std::move(send));
  MarkDefinitionChanged();
  // The rebuild is posted as a message here, where the other chain commands call RebuildMixer
  // directly.
  PostAppMessage(TAppTarget::MixerWindow, kMsgMixerRebuild, 0, 0);
}

// ---- automation parts ----

namespace {

// The gate's request for the element's automation part.
void AutomationRequest(TCrossOverGate* gate, QAction* item, QAction* create, QAction* show, QAction* hide,
                       QAction* del, const TMixItemBase& element, const std::string& name) {
  if (!gate) return;
  // Creating is the one request that needs no existing item. The others address the part through
  // the PChannel of the element's item and do nothing if there is none.
  if (item == create) {
    gate->DoAddPart(kPartPlugIn, name, element.Guid);
    return;
  }
  const TAutoMxItemRep* rep = gate->AutomationItems.FindByKey(element.Guid);
  if (!rep || !rep->HasPChannel()) return;
  if (item == del) gate->DoDeletePart(rep->PChannel);
  else if (item == hide) gate->DoShowPart(rep->PChannel, false);
  else if (item == show) gate->DoShowPart(rep->PChannel, true);
}

}  // namespace

void TSoundMixer::AutoEffectClick(QAction* item) {
  if (!def_) return;
  auto [list, index] = def_->EffectListAtAddr(EffectMenuAddr);
  // The index can be -1 when the menu was opened beside the effects, and the reference below needs
  // a real one.
  if (!list || index < 0 || index >= list->Count()) return;
  const TEffect& e = *list->GetItem(index);
  AutomationRequest(Gate, item, CreateAutotrack1, ShowAutotrack1, HideAutotrack1, DeleteAutotrack1, e,
                    EffectName(e, player_));
}

void TSoundMixer::SyncAutomationItems() {
  // A mark and sweep over the gate's items: clear the marks, visit the effects and buffers of the
  // definition and mark their items, then drop what stayed unmarked. Channels themselves are not
  // visited, only their effects.
  if (!Gate || !def_) return;
  TAutoMxItemRepList& items = Gate->AutomationItems;
  items.ClearMarks();
  auto visit = [&](TMixItemBase& element, const std::string& name, int32_t buffer, int32_t group) {
    // An element with a negative Index gets no item. If one is left over from before, it stays
    // unmarked and is swept below.
    if (element.Index < 0) return;
    TAutoMxItemRep* item = items.FindOrAdd(name, element.Guid, buffer, group);
    // The controller gives the item the number of the element's part.
    item->Mark = PlugInPartHook ? PlugInPartHook(item, element.Index) : false;
  };
  // Buffer and group give the place of the element, with -1 for a level that does not apply: an
  // effect on a channel of group 2 is (-1, 2), one on buffer 1 of that group (1, 2), one on global
  // buffer 1 (1, -1).
  auto visitEffects = [&](TEffectList& effects, int32_t buffer, int32_t group) {
    for (TEffect* e : effects) visit(*e, EffectName(*e, player_), buffer, group);
  };
  for (int32_t gi = 0; gi < def_->Groups.Count(); ++gi) {
    Tmxgrp* g = def_->Groups[gi];
    for (Tpchanctrl* c : g->Channels) visitEffects(c->Effects, -1, gi);
    for (int32_t bi = 0; bi < g->Buffers.Count(); ++bi) {
      TMixBuf* b = g->Buffers[bi];
      visit(*b, b->Name, bi, gi);
      visitEffects(b->Effects, bi, gi);
    }
  }
  for (int32_t bi = 0; bi < def_->MixBuffers.Count(); ++bi) {
    TMixBuf* b = def_->MixBuffers[bi];
    visit(*b, b->Name, bi, -1);
    visitEffects(b->Effects, bi, -1);
  }
  // Deleting a part takes its item out of the list: collect first.
  std::vector<int32_t> orphanParts;
  // Items without a part have no part to delete and are removed directly. Their keys are copied,
  // since indices and item pointers could not be relied on once removal starts.
  std::vector<TGuid> orphanItems;
  for (int32_t i = 0; i < items.Count(); ++i) {
    const TAutoMxItemRep* item = items.GetItem(i);
    if (item->Mark) continue;
    if (item->HasPChannel()) orphanParts.push_back(item->PChannel);
    else orphanItems.push_back(item->Key);
  }
  for (int32_t part : orphanParts) Gate->DoDeletePart(part);
  for (const TGuid& key : orphanItems) items.Remove(key);
}

void TSoundMixer::EnableAutomationItem(const TGuid& key) {
  if (!def_) return;
  TMixElemAddr addr;
  TMixItemBase* element = nullptr;
  if (!def_->AddrOfGuid(key, addr, element) || !element) return;
  // Any value from 0 up counts as having a part, so the next SyncAutomationItems finds or adds an
  // item for this element.
  element->Index = 0;
  RebuildMixer();
}

void TSoundMixer::RemoveAutomationItem(const TGuid& key) {
  // The two halves are independent: the element loses its part number if the definition knows the
  // key, and the item goes even if no element has it any more. Index is reset first so that a
  // later sync does not add the item again.
  if (def_) {
    TMixElemAddr addr;
    TMixItemBase* element = nullptr;
    if (def_->AddrOfGuid(key, addr, element) && element) element->Index = -1;
  }
  if (Gate && Gate->AutomationItems.FindByKey(key)) {
    Gate->AutomationItems.Remove(key);
    // The rows the layout made for the item's label go with it.
    Relayout();
  }
}

// ---- bus buffers ----

void TSoundMixer::BufferLabelMouseDown(TBusBufControl* strip, Qt::MouseButton button, int32_t x, int32_t y) {
  if (!def_ || !strip) return;
  TMixElemAddr addr;
  if (!def_->AddrOfLabel(strip, addr)) return;
  if (addr.Kind != kElemMixBuffer && addr.Kind != kElemGroupBuffer) return;
  const uint8_t hit = strip->HitElement();
  // Presses on other elements of the strip end here and leave BufferMenuAddr as it was.
  if (hit != beCaption && hit != beLeftMeter && hit != beRightMeter && hit != kBusElementCount) return;
  BufferMenuAddr = addr;
  TMixBuf* b = def_->BufferAtAddr(addr);
  if (!b) return;
  if (button == Qt::RightButton) {
    const bool global = addr.Kind == kElemMixBuffer;
    // The group index comes from the address just resolved for this strip. A global buffer has no
    // group, and the zeros passed in its place do not matter because BufferMenuItemsFor lets
    // global decide.
    const Tmxgrp* g = global ? nullptr : def_->Groups[addr.Group];
    const TBufferMenuItems m = BufferMenuItemsFor(global, g ? g->Port.Kind : 0, g ? g->Buffers.Count() : 0,
                                                  AutomationStateOf(Gate, b));
    BufferProps->setEnabled(m.Properties);
    Remove->setEnabled(m.Remove);
    SetAutomationActions(m.Automation, CreateAutoBustrack1, ShowAutoBustrack1, HideAutoBustrack1,
                         DeleteAutoBustrack1);
    BufferRightClick->popup(strip->mapToGlobal(QPoint(x, y)));
  } else if (button == Qt::LeftButton) {
    StartElementDrag(strip, addr, QPoint(x, y));
    // Same request as the Properties entry makes, but with false where that entry passes true.
    if (Gate) Gate->DoSelectForProperties(-1, kBufferPropertiesKind, 0, false, b);
  }
}

void TSoundMixer::BufferRightClickPopupHandler(QAction* item) {
  if (!def_) return;
  // The buffer is looked up from the address saved at the right click, not kept as a pointer while
  // the menu is open.
  TMixBuf* b = def_->BufferAtAddr(BufferMenuAddr);
  if (!b) return;
  const bool global = BufferMenuAddr.Kind == kElemMixBuffer;
  if (item == Remove) {
    if (global) {
      // Sends hold a plain pointer to their target, so they have to go before the buffer is freed
      // or they would be left dangling.
      def_->RemoveSendsTo(b);
      def_->MixBuffers.DeleteAndFree(IndexIn(def_->MixBuffers, b));
    } else {
      Tmxgrp* g = def_->Groups[BufferMenuAddr.Group];
      // A group keeps one buffer; only the sampler's groups have more.
      if (!IsDefaultPortGuid(g->Port.PortGuid) || g->Buffers.Count() <= 1) return;
      g->Buffers.DeleteAndFree(IndexIn(g->Buffers, b));
    }
    // Lists close up after a removal, so the old address could now name the next buffer. The reset
    // keeps a later command from hitting it.
    BufferMenuAddr = TMixElemAddr{};
    MarkDefinitionChanged();
    RebuildMixer();
  } else if (item == BufferProps) {
    if (Gate) Gate->DoSelectForProperties(-1, kBufferPropertiesKind, 0, true, b);
  } else {
    AutomationRequest(Gate, item, CreateAutoBustrack1, ShowAutoBustrack1, HideAutoBustrack1, DeleteAutoBustrack1,
                      *b, b->Name);
  }
}

void TSoundMixer::AddBusBufferType(int32_t kind) {
  // GroupMenuAddr is set by PopupPortDeviceMenu. It may be older than the current groups, hence
  // the range check.
  if (!def_ || GroupMenuAddr.Group < 0 || GroupMenuAddr.Group >= def_->Groups.Count()) return;
  Tmxgrp* g = def_->Groups[GroupMenuAddr.Group];
  // Same condition that enables Addbuffer1: only groups on the default port take further buffers.
  if (!IsDefaultPortGuid(g->Port.PortGuid)) return;
  auto b = std::make_unique<TMixBuf>();
  b->Guid = NewGuid();
  b->SourceBus = kind;
  g->Buffers.Add(std::move(b));
  MarkDefinitionChanged();
  PostAppMessage(TAppTarget::MixerWindow, kMsgMixerRebuild, 0, 0);
}

// ---- port devices ----

void TSoundMixer::PopupPortDeviceMenu(QWidget* label) {
  if (!def_ || !label) return;
  TMixElemAddr addr;
  if (!ElementOfControl(label, addr) || addr.Kind != kElemInstrumentLabel) return;
  if (addr.Group < 0 || addr.Group >= def_->Groups.Count()) return;
  GroupMenuAddr = addr;
  const Tmxgrp* g = def_->Groups[addr.Group];
  Addbuffer1->setEnabled(IsDefaultPortGuid(g->Port.PortGuid));
  portDeviceVstMenu_->clear();
  BuildPluginMenu(
      portDeviceVstMenu_, [this](TPlugMenuItem& item, void*) { PortDeviceMenuClick(item.Guid); }, nullptr);
  portDeviceMidiMenu_->clear();
  // Without a player the MIDI submenu stays empty, while the plug-in submenu is still filled.
  if (player_)
    for (const TQuorPlayer::TOutputPort& port : player_->ListMidiOutPorts()) {
      QAction* a = portDeviceMidiMenu_->addAction(QString::fromStdString(port.Name));
      a->setProperty(kPortGuidProperty, QString::fromStdString(GuidToString(port.Guid)));
    }
  MixgroupInstrumentMenu->popup(label->mapToGlobal(QPoint(0, label->height())));
}

void TSoundMixer::PortDeviceMenuClick(const TGuid& portGuid) {
  if (!def_ || portGuid.IsNull()) return;
  if (GroupMenuAddr.Group < 0 || GroupMenuAddr.Group >= def_->Groups.Count()) return;
  const Tmxgrp* g = def_->Groups[GroupMenuAddr.Group];
  // The code below takes the first channel as the group's representative, so an empty group has
  // nothing to change.
  if (g->Channels.Count() == 0) return;
  // The channels outlive the definition a change rebuilds.
  std::vector<const Tpchanctrl*> channels(g->Channels.begin(), g->Channels.end());
  const int32_t first = channels.front()->Index;
  // Going back to the default port needs no check of the group's channels. If the group is already
  // there, only the instrument texts are refreshed.
  if (IsDefaultPortGuid(portGuid)) {
    if (!IsDefaultPortGuid(g->Port.PortGuid)) ChangePortDevice(first, portGuid);
  } else {
    if (IsPlugInPortGuid(portGuid) && !ShowVstMultiIOWarning(this)) return;
    int32_t blocks = 0, audio = 0;
    // The definition is tested again because the warning above may have let other events run. Two
    // blocks stop the change whatever the audio count; one block with one audio channel stops it
    // with the second message; one block with none goes ahead.
    if (def_ && def_->CheckPortForGroup(first, blocks, audio)) {
      if (blocks >= 2)
        Prompts().Message("Too many channels in group", "");
      else if (audio > 0)
        Prompts().Message("Group contains audio channels", "");
      else
        ChangePortDevice(first, portGuid);
    }
  }
  // Every channel of the group, by its id now (a change renumbers them),
  // shows its instrument again.
  for (const Tpchanctrl* c : channels) {
    int32_t patch = 0, bank = 0;
    if (LineInstrumentHook && LineInstrumentHook(c->Index, patch, bank))
      UpdateChannelInstrumentText(c->Index, patch, bank);
  }
}

void TSoundMixer::ChangePortDevice(int32_t channel, const TGuid& portGuid) {
  // The snapshot has to be taken before anything is altered, and if it fails the port stays as it
  // is.
  if (!def_ || !PushMixerUndo("port device")) return;
  def_->ChangePortDevice(channel, portGuid);
  TChannelRenumbering renumbered;
  // Moving a group to another port can give its channels new numbers. The lines are told through
  // the hook before the rebuild, so that they keep pointing at the same channels.
  def_->FixPChannels(channels_, renumbered);
  if (LineRemapHook && !renumbered.empty()) LineRemapHook(renumbered);
  MarkDefinitionChanged();
  RebuildMixer();
}

void TSoundMixer::Initialsysex1Click() {
  if (!def_ || GroupMenuAddr.Group < 0 || GroupMenuAddr.Group >= def_->Groups.Count()) return;
  const Tmxgrp* g = def_->Groups[GroupMenuAddr.Group];
  // Only one editor may be open at a time. The first channel's number stands for the whole group.
  if (g->Channels.Count() == 0 || InitialSysexEditor()) return;
  TSyxEditForm editor(this, *this, g->Channels[0]->Index);
  editor.exec();
}

// ---- channel instruments and programs ----

namespace {

// Returns null for an address of another kind, so the menu handlers need just one null test.
Tpchanctrl* ChannelOfAddr(const TMixerDef* def, const TMixElemAddr& addr) {
  return def && addr.Kind == kElemChannel ? def->ChannelAtAddr(addr) : nullptr;
}

}  // namespace

void TSoundMixer::PopupChannelInstrumentMenu(TChanControl* strip) {
  if (!def_ || !strip) return;
  TMixElemAddr addr;
  if (!def_->AddrOfLabel(strip, addr) || addr.Kind != kElemChannel) return;
  ChannelMenuAddr = addr;
  const Tpchanctrl* c = def_->ChannelAtAddr(addr);
  if (!c) return;
  // Without a player the kind is 0, which disables the instrument entry but still shows the menu.
  const int32_t kind = player_ ? player_->ChannelNodeKind(c->Index) : 0;
  Channelinstrument1->setEnabled(kind == 1 || kind == 2);
  BuildPortDeviceMenu(
      channelDeviceMenu_, [this](TPlugMenuItem& item, void*) { ChannelDeviceMenuClick(item.Guid); }, this);
  HideMixerHint();
  ChanPatchClickPopUp->popup(QCursor::pos());
}

void TSoundMixer::ChannelDeviceMenuClick(const TGuid& deviceGuid) {
  // The channel is passed by number and by GUID; the number alone can change when channels are
  // renumbered.
  if (const Tpchanctrl* c = ChannelOfAddr(def_.get(), ChannelMenuAddr))
    windows::ChangeChannelPortDevice(c->Index, deviceGuid, c->Guid);
}

void TSoundMixer::Pogram1Click() {
  const Tpchanctrl* c = ChannelOfAddr(def_.get(), ChannelMenuAddr);
  if (!c || !player_) return;
  const int32_t kind = player_->ChannelNodeKind(c->Index);
  if (kind >= 1 && kind <= 4) ShowChannelProgramSelector(c->Guid);
}

void TSoundMixer::ExecuteProgramCommand(int32_t channel, const TGuid& device) {
  Tpchanctrl* c = nullptr;
  // Acts only for the default port, which takes the channel's own instrument away, and for plug-in
  // GUIDs, which set one. Any other GUID returns without a change or a rebuild.
  if (!channels_.TryGet(channel, c) || !c) return;
  int32_t mark = 0;
  if (IsDefaultPortGuid(device)) {
    if (player_ && player_->ChannelNodeKind(channel) == 1) return;
    c->InstrumentGuid = TGuid{};
    // The saved state belongs to the previous instrument and must not reach the new one.
    c->InstrumentState.clear();
    c->NewDevice = false;
  } else if (IsPlugInPortGuid(device)) {
    c->InstrumentGuid = device;
    c->InstrumentState.clear();
    c->NewDevice = true;
    mark = 1;
  } else {
    return;
  }
  MarkDefinitionChanged();
  RebuildMixer();
  // Looked up afresh, since c and its strip may not have survived the rebuild. The mark is set
  // last because a rebuilt strip would not carry it.
  Tpchanctrl* rebuilt = nullptr;
  if (channels_.TryGet(channel, rebuilt) && rebuilt)
    if (auto* strip = dynamic_cast<TChanControl*>(rebuilt->Strip.get())) strip->SetDeviceMark(mark);
}

void TSoundMixer::OpenSamplerPanel(TChanControl* strip) {
  // The node kind decides which window opens and who keeps it: kind 1 a sampler panel kept by the
  // group, kind 2 the channel's own plug-in, kind 3 the plug-in shared by the group.
  if (!def_ || !strip || !player_) return;
  TMixElemAddr addr;
  if (!def_->AddrOfLabel(strip, addr) || addr.Kind != kElemChannel) return;
  Tpchanctrl* c = def_->ChannelAtAddr(addr);
  if (!c) return;
  // The channel or group keeps the window that shows its instrument.
  switch (player_->ChannelNodeKind(c->Index)) {
    case 1: {
      // The line's program on a sampler channel is its instrument's key.
      int32_t patch = 0, key = -1;
      // The hook's third argument is read as a bank elsewhere, but here as the key. If the hook
      // leaves it at -1, the cast passes 4294967295 to the panel.
      if (LineInstrumentHook && LineInstrumentHook(c->Index, patch, key) && SamplerPanelHook)
        if (QWidget* panel = SamplerPanelHook(c->Index, static_cast<uint32_t>(key)); panel && c->Group)
          c->Group->Editor = panel;
      break;
    }
    case 2:
      if (void* editor = OpenPluginEditor(c->PlugIn, nullptr, *def_)) c->Editor = editor;
      break;
    case 3:
      if (c->Group)
        if (void* editor = OpenPluginEditor(c->Group->PlugIn, nullptr, *def_)) c->Group->Editor = editor;
      break;
    default:
      break;
  }
}

void* TSoundMixer::OpenPluginEditor(void* plugIn, std::function<void(void* editor)> closedCallback,
                                    TMixerDefBase& def) {
  // A missing player, a null plug-in and a failed open all end the same way: a beep and null, and
  // callers then keep the editor they had.
  void* editor = player_ && plugIn
                     ? player_->OpenPlugInEditor(plugIn, std::move(closedCallback), def)
                     : nullptr;
  if (!editor) {
    QApplication::beep();
    return nullptr;
  }
  // The editor is an untyped pointer, so the send level windows are asked first. Only if it is not
  // one of them is it treated as a TPlugUIForm, because a static_cast from void* to the wrong type
  // would be undefined.
  QWidget* window = SendLevelWindowOf(editor);
  if (!window) window = dynamic_cast<QWidget*>(static_cast<quor::TPlugUIForm*>(editor));
  if (window) {
    if (PluginWindowHook) PluginWindowHook(window);
    // Brought to the top where it stands: changing the window's flags would
    // make a new native window and lose the plug-in's embedded editor.
    window->raise();
  }
  return editor;
}

void TSoundMixer::UpdateChannelInstrumentText(int32_t channel, int32_t patch, int32_t bank) {
  Tpchanctrl* c = nullptr;
  if (!player_ || !channels_.TryGet(channel, c) || !c) return;
  // ProgramName takes bank before patch, the reverse of this method's own parameters.
  if (auto* strip = dynamic_cast<TChanControl*>(c->Strip.get()))
    strip->SetInstrumentText(player_->ProgramName(channel, bank, patch));
}

void TSoundMixer::RefreshPluginPrograms() {
  if (!def_ || !player_) return;
  for (const Tmxgrp* g : def_->Groups)
    for (const Tpchanctrl* c : g->Channels) {
      const int32_t kind = player_->ChannelNodeKind(c->Index);
      // Kinds 2 and 3 are the ones OpenSamplerPanel serves with a plug-in editor, so other
      // channels keep their text.
      if (kind != 2 && kind != 3) continue;
      int32_t patch = 0, bank = 0;
      if (LineInstrumentHook && LineInstrumentHook(c->Index, patch, bank))
        UpdateChannelInstrumentText(c->Index, patch, bank);
    }
  // A hidden selector is left alone.
  if (TChannelProgramSelector* selector = ChannelProgramSelector(); selector && selector->isVisible())
    RefreshChannelProgramSelector();
}

}  // namespace quor::windows
