// The mixer's channels as parts come and go: one channel (and one strip)
// per channel id, listing every part that plays on it; channels move
// between groups (with the port's room checked) and within their group by
// menu and by drag and drop, and groups reorder and merge by dragging
// their buffers.
#include "windows/MixerChannels.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "windows/SoundMix.h"

namespace quor::windows {

namespace {

// The General MIDI defaults of a channel's volume and pan.
constexpr int32_t kDefaultStripVolume = 100;
constexpr int32_t kDefaultStripPan = 64;

constexpr int32_t kPropertiesKindPart = 13;
// ShowChannelMenu stores the target group's index under this property and ChannelMoveMenuClick
// reads it back; an action without it moves nothing.
const char* const kMenuGroupProperty = "quorTargetGroup";

// Six 32-bit words in the machine's own byte order, 24 bytes together. DecodeAddr reads them back
// by position, so a field added or moved here must change there as well.
QByteArray EncodeAddr(const TMixElemAddr& a) {
  const std::array<int32_t, 6> words{a.Kind, a.Group, a.Channel, a.Buffer, a.Effect, a.PartItem};
  return QByteArray(reinterpret_cast<const char*>(words.data()), static_cast<int>(sizeof words));
}

// Leaves a untouched unless the data has the mixer's format and exactly 24 bytes, so a false
// result must be checked before a is used.
bool DecodeAddr(const QMimeData* mime, TMixElemAddr& a) {
  if (!mime || !mime->hasFormat(kMixerElementMimeType)) return false;
  const QByteArray bytes = mime->data(kMixerElementMimeType);
  std::array<int32_t, 6> words{};
  if (bytes.size() != static_cast<int>(sizeof words)) return false;
  std::memcpy(words.data(), bytes.constData(), sizeof words);
  // Kind is narrowed to 8 bits below; without this check a word of 256 would turn into kind 0.
  if (words[0] < 0 || words[0] > 255) return false;
  a = TMixElemAddr{static_cast<uint8_t>(words[0]), words[1], words[2], words[3], words[4], words[5]};
  return true;
}

// Starts a drag of the element once the mouse moved the system's distance
// with the button held; removes itself when the button is released.
class TDragStarter : public QObject {
 public:
  TDragStarter(QWidget* source, const TMixElemAddr& addr, const QPoint& at)
      : QObject(source), source_(source), addr_(addr), start_(at) {
    source->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != source_) return false;
    if (e->type() == QEvent::MouseButtonRelease) {
      deleteLater();
    } else if (e->type() == QEvent::MouseMove) {
      auto* m = static_cast<QMouseEvent*>(e);
      // Horizontal and vertical travel are added: with a start distance of 10, a move of 6 across
      // and 4 down is enough.
      if ((m->position().toPoint() - start_).manhattanLength() >= QApplication::startDragDistance()) {
        // The drag runs its own event loop inside exec, so the filter comes off first and no
        // further move can start a second drag.
        source_->removeEventFilter(this);
        auto* drag = new QDrag(source_);
        auto* mime = new QMimeData;
        mime->setData(kMixerElementMimeType, EncodeAddr(addr_));
        drag->setMimeData(mime);
        // Deferred deletion waits until control is back in the loop that was running here, so the
        // object outlives exec; the address is in the mime data by then and nothing after exec
        // reads a member.
        deleteLater();
        drag->exec(Qt::MoveAction);
        return true;
      }
    }
    return false;
  }

 private:
  QPointer<QWidget> source_;
  TMixElemAddr addr_;
  QPoint start_;
};

bool IsAuxBuffer(const TMixElemAddr& a) { return a.Kind == kElemMixBuffer; }
bool IsBusBuffer(const TMixElemAddr& a) { return a.Kind == kElemGroupBuffer; }
bool IsChannelStrip(const TMixElemAddr& a) { return a.Kind == kElemChannel; }

// Sets detached when a label was taken off its panel and leaves it as it is otherwise, so one flag
// can collect the result of several calls.
void DetachAutomationLabel(TCrossOverGate* gate, const TGuid& key, bool& detached) {
  if (!gate) return;
  if (TAutoMxItemRep* item = gate->AutomationItems.FindByKey(key); item && item->HasPChannel() && item->Label) {
    item->Label->SetPanel(nullptr);
    detached = true;
  }
}

// The first effect of the chain with an automation part loses its label.
void DetachFirstEffectLabel(TCrossOverGate* gate, const TEffectList& effects, bool& detached) {
  if (!gate) return;
  for (const TEffect* e : effects) {
    const TAutoMxItemRep* item = gate->AutomationItems.FindByKey(e->Guid);
    if (item && item->HasPChannel()) {
      DetachAutomationLabel(gate, e->Guid, detached);
      return;
    }
  }
}

}  // namespace

// ---- the part label ----

TPartNameLabel::TPartNameLabel(QWidget* parent) : namelabeltyp(parent) { setAcceptDrops(true); }

// The press is not handed to the base class, which would ignore it and let it travel on to the
// parent widget.
void TPartNameLabel::mousePressEvent(QMouseEvent* e) {
  if (OnMouseDown) OnMouseDown(this, e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

// Qt sends the move events only after the enter was accepted, so the enter goes through the same
// test as the moves.
void TPartNameLabel::dragEnterEvent(QDragEnterEvent* e) {
  if (OnDragOver) OnDragOver(this, e);
}

void TPartNameLabel::dragMoveEvent(QDragMoveEvent* e) {
  if (OnDragOver) OnDragOver(this, e);
}

void TPartNameLabel::dropEvent(QDropEvent* e) {
  if (OnDragDrop) OnDragDrop(this, e);
}

// ---- making and removing channels ----

std::unique_ptr<namelabeltyp> TSoundMixer::CreateTrackLabel(QWidget* parent, const std::string& name) {
  auto label = std::make_unique<TPartNameLabel>(parent);
  label->resize(66, label->height());
  label->SetText(name);
  label->OnDragOver = [this](QWidget* w, QDragMoveEvent* e) { FormDragOver(w, e); };
  label->OnDragDrop = [this](QWidget* w, QDropEvent* e) { FormDragDrop(w, e); };
  return label;
}

// Lists the part on the channel and creates channel and strip when the id is new. It puts a new
// channel into no group; SetPartChannel does that afterwards through MoveChannelToGroup.
void TSoundMixer::AddChannelStrip(int32_t part, int32_t channel, const std::string& name) {
  // Ids come from song files: only the port map's ids get a strip.
  if (channel < 0 || channel > kMaxChannelId) {
    DebugTrace("SoundMixer: part " + std::to_string(part) + " names channel " + std::to_string(channel) +
               ", outside 0..4095: no strip");
    return;
  }
  auto label = CreateTrackLabel(nullptr, name);
  static_cast<TPartNameLabel*>(label.get())->OnMouseDown = [this](TPartNameLabel* l, Qt::MouseButton b, int32_t x,
                                                                   int32_t y) { ChannelLabelMouseDown(l, b, x, y); };
  auto entry = std::make_unique<TPartSpecClass>();
  entry->PartNumber = part;
  entry->Name = name;
  entry->NameLabel = std::move(label);
  Tpchanctrl* existing = nullptr;
  if (channels_.TryGet(channel, existing)) {
    // A part already listed ends the call, and the entry and label just made are freed with it.
    for (const auto& p : existing->Parts)
      if (p->PartNumber == part) return;
    existing->Parts.push_back(std::move(entry));
    // On a shown strip the label appears under it at once.
    if (QWidget* strip = WidgetOf(existing->Strip.get()); strip && strip->parentWidget() && existing->Group) {
      if (auto* label = dynamic_cast<QWidget*>(existing->Parts.back()->NameLabel.get())) {
        label->setParent(strip->parentWidget());
        label->show();
      }
      Relayout();
    }
    return;
  }
  auto c = std::make_unique<Tpchanctrl>(channel);
  c->Parts.push_back(std::move(entry));
  auto strip = std::make_unique<TChanControl>(nullptr);
  strip->SetLayout(FreeLayout ? 1 : 0);
  WireChannelStrip(strip.get());
  strip->SetCaption(name);
  strip->SetStripId(channel);
  strip->setProperty("quorTag", channel);
  // A closed fader would silence a song that never sets its volume: the
  // MIDI defaults unless the song says otherwise.
  int32_t volume = kDefaultStripVolume, pan = kDefaultStripPan;
  // The hook starts from 100 and 64 and may overwrite them. What it leaves is clamped, so 200
  // becomes 127, and set quietly, so no change handler runs.
  if (ChannelStartLevelsHook) ChannelStartLevelsHook(channel, volume, pan);
  strip->SetFaderValueQuiet(std::clamp(volume, 0, 127));
  strip->SetPanQuiet(static_cast<uint8_t>(std::clamp(pan, 0, 127)));
  c->Strip = std::move(strip);
  channels_.Put(channel, std::move(c));
}

// With several parts on the channel just the one entry goes and the strip stays. The last part
// takes the channel with it, and an emptied group too. rebuildNeeded becomes true when an
// automation label was detached or the group was removed.
void TSoundMixer::RemovePartChannel(int32_t part, bool& rebuildNeeded) {
  rebuildNeeded = false;
  int32_t index = -1;
  Tpchanctrl* c = FindPartChannel(part, index);
  if (!c) return;
  if (c->Parts.size() > 1) {
    c->Parts.erase(c->Parts.begin() + index);
    return;
  }
  if (Tmxgrp* g = c->Group; g && def_) {
    const int i = g->Channels.IndexOf(c);
    if (i >= 0) g->Channels.Remove(i);
    DetachFirstEffectLabel(Gate, c->Effects, rebuildNeeded);
    if (g->Channels.Count() == 0) {
      for (const TMixBuf* b : g->Buffers) {
        DetachAutomationLabel(Gate, b->Guid, rebuildNeeded);
        DetachFirstEffectLabel(Gate, b->Effects, rebuildNeeded);
      }
      const int gi = def_->Groups.IndexOf(g);
      // Panels behind the removed group move up by one: with group 1 of four removed, indices 2
      // and 3 become 1 and 2. It runs before RemoveGroup, while Groups still has the old
      // positions.
      for (int later = gi + 1; later < def_->Groups.Count(); ++later)
        if (auto* panel = dynamic_cast<TGroupPanel*>(def_->Groups[later]->Panel.get()))
          panel->SetGroupIndex(panel->GroupIndex() - 1);
      c->AttachToPanel(nullptr, nullptr);
      def_->RemoveGroup(g);
      rebuildNeeded = true;
    }
  }
  c->AttachToPanel(nullptr, nullptr);
  // Putting null in the channel's place ends its life; c must not be used after this line.
  channels_.Put(c->Index, nullptr);
  PublishFeedbackTable();
}

// The strip takes the caption of whichever part was renamed last, also when several parts share
// the channel.
void TSoundMixer::RenameChannel(int32_t part, const std::string& name) {
  int32_t index = -1;
  Tpchanctrl* c = FindPartChannel(part, index);
  if (!c) return;
  TPartSpecClass& entry = *c->Parts[static_cast<size_t>(index)];
  entry.Name = name;
  if (auto* label = dynamic_cast<namelabeltyp*>(entry.NameLabel.get())) label->SetText(name);
  if (auto* strip = dynamic_cast<TChanControl*>(c->Strip.get())) strip->SetCaption(name);
}

// Searches the parts of the existing channels and returns the first match, with index as the
// part's place in Parts. When nothing matches it returns null and index is -1.
Tpchanctrl* TSoundMixer::FindPartChannel(int32_t part, int32_t& index) const {
  index = -1;
  for (Tpchanctrl* c : channels_) {
    if (!c) continue;
    for (size_t i = 0; i < c->Parts.size(); ++i)
      if (c->Parts[i]->PartNumber == part) {
        index = static_cast<int32_t>(i);
        return c;
      }
  }
  return nullptr;
}

void TSoundMixer::SetPartChannel(int32_t part, int32_t channel, bool& rebuildNeeded, bool& moved) {
  rebuildNeeded = moved = false;
  int32_t index = -1;
  Tpchanctrl* old = FindPartChannel(part, index);
  if (!old || old->Index == channel || channel < 0 || channel > kMaxChannelId) return;
  // Copied, because the entry that holds the name is freed below before the new one is made.
  const std::string name = old->Parts[static_cast<size_t>(index)]->Name;
  const int32_t oldGroup = old->Group && def_ ? def_->Groups.IndexOf(old->Group) : -1;
  if (old->Parts.size() == 1) {
    // Unlike RemovePartChannel this keeps a group that becomes empty, so that oldGroup stays
    // valid: a channel 3 alone in group 1 that becomes 7 finds group 1 waiting for it.
    if (Tmxgrp* g = old->Group) {
      const int i = g->Channels.IndexOf(old);
      if (i >= 0) g->Channels.Remove(i);
    }
    old->AttachToPanel(nullptr, nullptr);
    channels_.Put(old->Index, nullptr);
    rebuildNeeded = true;
  } else {
    old->Parts.erase(old->Parts.begin() + index);
  }
  moved = true;
  Tpchanctrl* target = nullptr;
  if (!channels_.TryGet(channel, target)) {
    AddChannelStrip(part, channel, name);
    const TQuorPortRep* rep = nullptr;
    MoveChannelToGroup(oldGroup, channel, rep, false);
    rebuildNeeded = true;
  } else {
    // The new label is parented where the channel's strip is.
    AddChannelStrip(part, channel, name);
  }
  PublishFeedbackTable();
}

// ---- groups ----

bool TSoundMixer::PlaceChannelInGroup(int32_t group, int32_t channel, bool showMessages,
                                      const TQuorPortRep*& portRep) {
  // Decides whether the channel fits and on which port, without moving it. After a refusal portRep
  // is the channel's present port or null, so it counts only when the result is true.
  portRep = nullptr;
  Tpchanctrl* c = nullptr;
  if (!def_ || !channels_.TryGet(channel, c)) return false;
  auto repOf = [this](const Tmxgrp* g) -> const TQuorPortRep* {
    if (!g || g->PortRepIndex < 0 || g->PortRepIndex >= def_->PortMap.Count()) return nullptr;
    return def_->PortMap.GetItem(g->PortRepIndex);
  };
  portRep = repOf(c->Group);
  const TQuorPortRep* target =
      group >= 0 && group < def_->Groups.Count() ? repOf(def_->Groups[group]) : nullptr;
  // On the same port the channel already has its room, so capacity is not asked for.
  if (portRep && portRep == target) return true;
  bool audio = false;
  if (Gate)
    for (const auto& p : c->Parts)
      if (Gate->DoIsAudioPart(p->PartNumber)) audio = true;
  // A group index past the end stands for a new group, which has no port yet and gets the first
  // one in the port map.
  if (!target) target = def_->PortMap.Count() > 0 ? def_->PortMap.GetItem(0) : nullptr;
  if (!target) return false;
  auto refuse = [&](int text) {
    if (showMessages) Prompts().Message(LangText(text), "");
    return false;
  };
  if (audio && !PortKindHasGroupBuffer(target->Port.Kind)) return refuse(256);
  int32_t freeBlocks = 0, freeChannels = 0;
  try {
    def_->PortCapacity(target->Port.PortGuid, target->Position, freeBlocks, freeChannels);
  } catch (const EQuor& e) {
    DebugTrace(std::string("SoundMixer: ") + e.what());
    return false;
  }
  // Drum channels are the tenth of each sixteen, as in General MIDI: ids 9, 25 and 41. They need a
  // free block on the port, the others a free channel; 26 % 16 is 10, so 26 is one of the others.
  const bool drum = channel % 16 == 9;
  if (drum && freeBlocks <= 0) return refuse(257);
  if (!drum && freeChannels <= 0) return refuse(258);
  portRep = target;
  return true;
}

bool TSoundMixer::MoveChannelToGroup(int32_t group, int32_t channel, const TQuorPortRep*& portRep, bool rebuild) {
  if (!def_) return false;
  // A negative group becomes the index after the last one, which the menu's new-group item passes
  // directly.
  if (group < 0) group = def_->Groups.Count();
  if (!PlaceChannelInGroup(group, channel, true, portRep)) return false;
  Tpchanctrl* c = nullptr;
  channels_.TryGet(channel, c);
  def_->MoveChannelToGroup(group, portRep, c);
  TChannelRenumbering renumbered;
  def_->FixPChannels(channels_, renumbered);
  if (!renumbered.empty() && LineRemapHook) LineRemapHook(renumbered);
  if (rebuild) RebuildMixer();
  else PublishFeedbackTable();
  return true;
}

// position counts the places in the group as they are once the channel has been taken out. A
// position past the end is clamped, so 3 in a group of three becomes 2.
bool TSoundMixer::MoveChannelInGroup(int32_t channel, int32_t position) {
  Tpchanctrl* c = nullptr;
  if (!def_ || !channels_.TryGet(channel, c) || !c->Group) return false;
  TMixGrpChanCtrlList& list = c->Group->Channels;
  const int from = list.IndexOf(c);
  if (from < 0 || from == position) return false;
  list.Move(from, std::clamp(position, 0, list.Count() - 1));
  Relayout();
  return true;
}

// ---- clicks and the channel menu ----

void TSoundMixer::ChannelLabelMouseDown(QWidget* label, Qt::MouseButton button, int32_t x, int32_t y) {
  TMixElemAddr addr;
  if (!ElementOfControl(label, addr)) return;
  if (button == Qt::RightButton) {
    ShowChannelMenu(label, x, y);
    return;
  }
  if (button != Qt::LeftButton) return;
  const TMixAddrItem item = ItemOfElement(addr);
  TPartSpecClass* part = item.Part;
  if (!part && item.Channel && addr.PartItem >= 0 && static_cast<size_t>(addr.PartItem) < item.Channel->Parts.size())
    part = item.Channel->Parts[static_cast<size_t>(addr.PartItem)].get();
  if (part && Gate) Gate->DoSelectForProperties(part->PartNumber, kPropertiesKindPart, 0, false, part);
  if (addr.Kind == kElemChannel) new TDragStarter(label, addr, QPoint(x, y));
}

void TSoundMixer::StripMouseDown(TChanControl* strip, Qt::MouseButton button, int32_t x, int32_t y) {
  // The strip sets HitElement before it raises this event, so the test sees the element of the
  // present press.
  if (strip && strip->HitElement() == ceCaption) ChannelLabelMouseDown(strip, button, x, y);
}

void StartElementDrag(QWidget* source, const TMixElemAddr& addr, const QPoint& at) {
  if (source) new TDragStarter(source, addr, at);
}

QMenu* TSoundMixer::MoveChannelMenu() const { return moveChannelMenu_; }

void TSoundMixer::ShowChannelMenu(QWidget* label, int32_t x, int32_t y) {
  TMixElemAddr addr;
  if (!def_ || !ElementOfControl(label, addr)) return;
  // Kept for ChannelMoveMenuClick, which runs after the popup was shown and finds the element
  // again from this label.
  menuLabel_ = label;
  moveChannelMenu_->clear();
  for (int gi = 0; gi < def_->Groups.Count(); ++gi) {
    const Tmxgrp* g = def_->Groups[gi];
    // Empty groups get no row, yet the stored index stays that of Groups: with group 1 of three
    // empty, the rows carry 0 and 2 and the new-group item carries 3.
    if (g->Channels.Count() == 0) continue;
    const Tpchanctrl* first = g->Channels[0];
    const std::string name = first->Parts.empty() ? std::string() : first->Parts[0]->Name;
    QAction* a = moveChannelMenu_->addAction(QString::fromStdString(LangText(32) + name));
    a->setProperty(kMenuGroupProperty, gi);
    a->setEnabled(gi != addr.Group);
  }
  QAction* fresh = moveChannelMenu_->addAction(QString::fromStdString(LangText(33)));
  fresh->setProperty(kMenuGroupProperty, def_->Groups.Count());
  // A channel alone in its group gains nothing from a new group, so the item is disabled then.
  const bool several = addr.Group >= 0 && addr.Group < def_->Groups.Count() && def_->Groups[addr.Group]->Channels.Count() > 1;
  fresh->setEnabled(several);
  ChannelRightClick->popup(label->mapToGlobal(QPoint(x, y)));
}

void TSoundMixer::ChannelMoveMenuClick(QAction* item) {
  if (!item || !def_ || !menuLabel_) return;
  TMixElemAddr addr;
  if (!ElementOfControl(menuLabel_, addr)) return;
  const TMixAddrItem target = ItemOfElement(addr);
  if (item == TrackPartproperties1) {
    TPartSpecClass* part = target.Part;
    if (!part && target.Channel && addr.PartItem >= 0 &&
        static_cast<size_t>(addr.PartItem) < target.Channel->Parts.size())
      part = target.Channel->Parts[static_cast<size_t>(addr.PartItem)].get();
    if (part && Gate) Gate->DoSelectForProperties(part->PartNumber, kPropertiesKindPart, 0, false, part);
    return;
  }
  const QVariant group = item->property(kMenuGroupProperty);
  const Tpchanctrl* channel = def_->ChannelAtAddr(addr);
  if (!group.isValid() || !channel) return;
  const TQuorPortRep* rep = nullptr;
  if (MoveChannelToGroup(group.toInt(), channel->Index, rep, true)) MarkDefinitionChanged();
}

// ---- drag and drop ----

bool TSoundMixer::DragDropStrip(bool over, QWidget* target, const QPoint& at, const TMixElemAddr& source) {
  // With over set it tells whether a drop would be taken and changes nothing; without it the drop
  // is carried out. at is in the window's coordinates.
  if (!def_ || source.Kind == 255) return false;
  const bool horizontal = FreeLayout;
  if (target == this) {
    if (IsBusBuffer(source)) {
      int found = -1;
      for (int gi = 0; gi < def_->Groups.Count() && found < 0; ++gi) {
        QWidget* panel = WidgetOf(def_->Groups[gi]->Panel.get());
        if (!panel) continue;
        // The area that counts is larger than the panel: in the free layout it reaches up to the
        // window's top, otherwise it spans the window's whole width.
        QRect r = panel->geometry();
        if (horizontal) r.setTop(0);
        else r = QRect(0, r.top(), width(), r.height());
        if (r.contains(at)) found = gi;
      }
      if (found < 0 || found == source.Group) return false;
      if (over) return true;
      if (source.Group < 0 || source.Group >= def_->Groups.Count()) return false;
      const QRect r = WidgetOf(def_->Groups[found]->Panel.get())->geometry();
      const bool before = horizontal ? at.x() < r.center().x() : at.y() < r.center().y();
      int to = before ? found : found + 1;
      // Taking the source out first shifts later groups down by one. Dragging A onto the far half
      // of C in A B C D gives 3, then 2, and the order B C A D.
      if (source.Group < found) --to;
      std::unique_ptr<Tmxgrp> g = def_->Groups.Extract(source.Group);
      def_->Groups.Insert(std::clamp(to, 0, def_->Groups.Count()), std::move(g));
      for (int gi = 0; gi < def_->Groups.Count(); ++gi)
        if (auto* panel = dynamic_cast<TGroupPanel*>(def_->Groups[gi]->Panel.get())) panel->SetGroupIndex(gi);
      Relayout();
      return true;
    }
    if (IsChannelStrip(source)) {
      if (over) return true;
      const Tpchanctrl* c = def_->ChannelAtAddr(source);
      const TQuorPortRep* rep = nullptr;
      return c && MoveChannelToGroup(-1, c->Index, rep, true);
    }
    return false;
  }
  TMixElemAddr dest;
  if (!ElementOfControl(target, dest)) return false;
  if (dest.Group == source.Group && dest.Group >= 0) {
    if (!IsChannelStrip(source) || !IsChannelStrip(dest) || dest.Channel == source.Channel) return false;
    if (over) return true;
    const Tpchanctrl* c = def_->ChannelAtAddr(source);
    const Tpchanctrl* t = def_->ChannelAtAddr(dest);
    if (!c || !t) return false;
    QWidget* mark = t->Parts.empty() ? nullptr : dynamic_cast<QWidget*>(t->Parts[0]->NameLabel.get());
    if (!mark || !mark->parentWidget()) mark = WidgetOf(t->Strip.get());
    const QRect r = mark ? QRect(mark->mapTo(this, QPoint(0, 0)), mark->size()) : QRect();
    const bool before = horizontal ? at.x() < r.center().x() : at.y() < r.center().y();
    int to = before ? dest.Channel : dest.Channel + 1;
    if (source.Channel < dest.Channel) --to;
    return MoveChannelInGroup(c->Index, to);
  }
  if (IsChannelStrip(source)) {
    if (!IsChannelStrip(dest) && !IsBusBuffer(dest)) return false;
    if (over) return true;
    const Tpchanctrl* c = def_->ChannelAtAddr(source);
    const TQuorPortRep* rep = nullptr;
    return c && MoveChannelToGroup(dest.Group, c->Index, rep, true);
  }
  if (IsBusBuffer(source) && IsBusBuffer(dest) && !IsAuxBuffer(dest)) {
    if (over) return true;
    if (source.Group < 0 || source.Group >= def_->Groups.Count()) return false;
    Tmxgrp* from = def_->Groups[source.Group];
    // Channel 0 of the list is taken each time because a move empties that place. A refused
    // channel ends the loop, and it and those behind it stay in their group.
    while (from->Channels.Count() > 0) {
      const TQuorPortRep* rep = nullptr;
      const int32_t id = from->Channels[0]->Index;
      if (!MoveChannelToGroup(dest.Group, id, rep, false)) break;
    }
    // The moves above do not rebuild; this one message does it for all of them.
    PostAppMessage(TAppTarget::MixerWindow, kMsgMixerRebuild, 0, 0);
    return true;
  }
  return false;
}

void TSoundMixer::FormDragOver(QWidget* sender, QDragMoveEvent* e) {
  TMixElemAddr source;
  // The event's position is relative to sender, which may be a label, a strip or its effect list;
  // DragDropStrip works in window coordinates.
  if (DecodeAddr(e->mimeData(), source) &&
      DragDropStrip(true, sender, sender->mapTo(this, e->position().toPoint()), source))
    e->acceptProposedAction();
  else
    e->ignore();
}

void TSoundMixer::FormDragDrop(QWidget* sender, QDropEvent* e) {
  TMixElemAddr source;
  if (!DecodeAddr(e->mimeData(), source)) return;
  if (DragDropStrip(false, sender, sender->mapTo(this, e->position().toPoint()), source)) MarkDefinitionChanged();
  e->acceptProposedAction();
}

// Events on the window's own area pass the window as sender, which DragDropStrip recognises as the
// background.
void TSoundMixer::dragEnterEvent(QDragEnterEvent* e) { FormDragOver(this, e); }
void TSoundMixer::dragMoveEvent(QDragMoveEvent* e) { FormDragOver(this, e); }
void TSoundMixer::dropEvent(QDropEvent* e) { FormDragDrop(this, e); }

}  // namespace quor::windows
