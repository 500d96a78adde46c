/*
 * Runs the mixer window: it holds the mixer definition and its channels, builds the strips and the
 * audio graph from them, and answers questions about channels, groups and ports. RebuildMixer
 * stops playback, writes the mixer to a scratch file, reads it into a new definition and lets
 * RealizeMixer swap it in. Playback callbacks start and stop PlayTimer, whose running state is
 * what IsPlaying reports. Notices from other threads wait in a lock-free ring until IdleTimer
 * drains it on the window's thread.
 */
#include "windows/SoundMix.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <string>
#include <thread>

#include "base/LangTable.h"
#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "engine/MixerMap.h"
#include "engine/QuorPlayer.h"
#include "instruments/PlugShellImpl.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "platform/Streams.h"
#include "widgets/LocaliseForm.h"
#include "widgets/QueuedMessageReceiver.h"
#include "windows/MixElems.h"
#include "windows/SendLevelGui.h"
#include "windows/VstWindows.h"

namespace quor::windows {

namespace {
TSoundMixer* g_mixer = nullptr;
// The thread the window lives on (asking Qt would make a thread object for
// a thread Qt does not know, which allocates).
std::atomic<std::thread::id> g_mainThread{};
constexpr int kTimerInterval = 100;
// 90 waits of 100 ms, so a stop that never reports back holds the window for about nine seconds.
constexpr int kStopWaitSteps = 90;
}  // namespace

TSoundMixer* SoundMixer() { return g_mixer; }

// ---- the notice ring ----

TMixerNoticeRing::TMixerNoticeRing() {
  // A cell's Seq tells whose turn it is: equal to a position, a writer may fill it; one above, a
  // reader may take it. Cell 0 starts at 0, becomes 1 when filled and kSize when emptied, which is
  // the position the writer reaches on its next lap.
  for (size_t i = 0; i < kSize; ++i) cells_[i].Seq.store(i, std::memory_order_relaxed);
  for (auto& slot : idle_) slot.store(0, std::memory_order_relaxed);
}

bool TMixerNoticeRing::IdlePending(intptr_t plugIn) {
  // Claims a slot for the plug-in; true when one already holds it.
  for (auto& slot : idle_)
    if (slot.load(std::memory_order_acquire) == plugIn) return true;
  for (auto& slot : idle_) {
    intptr_t expected = 0;
    if (slot.compare_exchange_strong(expected, plugIn, std::memory_order_acq_rel)) return false;
  }
  // With no slot free the notice is still queued, only without merging repeats.
  return false;
}

void TMixerNoticeRing::ClearIdle(intptr_t plugIn) {
  for (auto& slot : idle_) {
    intptr_t expected = plugIn;
    if (slot.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

// An idle notice for a plug-in that already holds a slot is not queued again, yet it is reported
// as accepted.
bool TMixerNoticeRing::Put(intptr_t wParam, intptr_t lParam) {
  const bool idle = wParam == 1 && lParam != 0;
  if (idle && IdlePending(lParam)) return true;
  size_t pos = tail_.load(std::memory_order_relaxed);
  for (;;) {
    TCell& cell = cells_[pos % kSize];
    const size_t seq = cell.Seq.load(std::memory_order_acquire);
    // The signed difference says whether the cell is free for this position (0), still holds a
    // notice from the previous lap (negative, ring full) or was claimed by another writer
    // meanwhile (positive, retry from the new tail).
    const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
    if (diff == 0) {
      // Winning the exchange reserves the cell; on failure pos is reloaded and the loop tries
      // again.
      if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.WParam = wParam;
        cell.LParam = lParam;
        // Published last with release order, so a reader that sees the new Seq also sees both
        // parameters.
        cell.Seq.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      // Gives back the slot claimed above; otherwise this plug-in would look pending for good and
      // its later idle notices would be swallowed.
      if (idle) ClearIdle(lParam);
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      pos = tail_.load(std::memory_order_relaxed);
    }
  }
}

bool TMixerNoticeRing::Get(intptr_t& wParam, intptr_t& lParam) {
  size_t pos = head_.load(std::memory_order_relaxed);
  for (;;) {
    TCell& cell = cells_[pos % kSize];
    const size_t seq = cell.Seq.load(std::memory_order_acquire);
    // Compares with pos + 1, the value Put leaves in a filled cell; anything lower means nothing
    // is ready to read.
    const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
    if (diff == 0) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        wParam = cell.WParam;
        lParam = cell.LParam;
        cell.Seq.store(pos + kSize, std::memory_order_release);
        // Cleared as the notice leaves the ring, before it is handled, so an idle request made
        // during handling is queued again.
        if (wParam == 1 && lParam != 0) ClearIdle(lParam);
        return true;
      }
    } else if (diff < 0) {
      return false;
    } else {
      pos = head_.load(std::memory_order_relaxed);
    }
  }
}

TMixerNoticeRing& MixerNoticeRing() {
  static TMixerNoticeRing ring;
  return ring;
}

// ---- creation ----

TSoundMixer::TSoundMixer(TQuorPlayer* player, TCrossOverGate* gate, QWidget* parent)
    : QWidget(parent), Gate(gate), player_(player) {
  // The captions of automation parts stand in the strips among the effects.
  if (Gate && !Gate->AutomationItems.LabelFactory) Gate->AutomationItems.LabelFactory = MixerLabelFactory();
  FormCreate();
}

// Actions get object names because LocaliseForm is given its texts by those names, so that call
// must follow the menu building. The window registers itself as the mixer only near the end, when
// widgets, menus and settings exist.
void TSoundMixer::FormCreate() {
  setObjectName("SoundMixer");
  setWindowTitle("Mixer");
  resize(569, 280);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(192, 192, 192));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(QFont("Tahoma", 8));

  Button1 = new QPushButton("realize", this);
  Button1->setObjectName("Button1");
  Button1->hide();
  connect(Button1, &QPushButton::clicked, this, [this] { RebuildMixer(); });
  Button2 = new QPushButton("Fixpchan", this);
  Button2->setObjectName("Button2");
  Button2->hide();
  connect(Button2, &QPushButton::clicked, this, [this] { FixChannelNumbers(); });

  auto menu = [this](const char* name) {
    auto* m = new QMenu(this);
    m->setObjectName(name);
    return m;
  };
  auto item = [](QMenu* m, const char* name, const char* caption) {
    QAction* a = m->addAction(caption);
    a->setObjectName(name);
    return a;
  };
  // The name goes on the submenu's action, since that is the item shown in the parent menu; the
  // submenu itself gets the suffix Menu.
  auto sub = [](QMenu* m, const char* name, const char* caption, QAction*& action) {
    QMenu* s = m->addMenu(caption);
    s->setObjectName(QString(name) + "Menu");
    action = s->menuAction();
    action->setObjectName(name);
    return s;
  };
  EffectRightClick = menu("EffectRightClick");
  EffectMoveUp1 = item(EffectRightClick, "EffectMoveUp1", "Move Up");
  EffectMoveDown1 = item(EffectRightClick, "EffectMoveDown1", "Move Down");
  EffectRemove1 = item(EffectRightClick, "EffectRemove1", "Remove");
  addPlugInMenu_ = sub(EffectRightClick, "AddPlugInAbove", "Add plugin", AddPlugInAbove);
  AddSend1 = item(EffectRightClick, "AddSend1", "Add Send");
  QMenu* automation = sub(EffectRightClick, "Automation1", "Automation ", Automation1);
  CreateAutotrack1 = item(automation, "CreateAutotrack1", "Create track");
  ShowAutotrack1 = item(automation, "ShowAutotrack1", "Show track");
  HideAutotrack1 = item(automation, "HideAutotrack1", "Hide track");
  DeleteAutotrack1 = item(automation, "DeleteAutotrack1", "Delete track");

  ChannelRightClick = menu("ChannelRightClick");
  moveChannelMenu_ = sub(ChannelRightClick, "MoveChannel1", "Move Channel To", MoveChannel1);
  TrackPartproperties1 = item(ChannelRightClick, "TrackPartproperties1", "Track/Part properties");
  connect(ChannelRightClick, &QMenu::triggered, this, [this](QAction* a) { ChannelMoveMenuClick(a); });
  setAcceptDrops(true);

  BufferRightClick = menu("BufferRightClick");
  BufferProps = item(BufferRightClick, "BufferProps", "Buffer properties");
  Remove = item(BufferRightClick, "Remove", "Remove");
  QMenu* busAutomation = sub(BufferRightClick, "Automation2", "Automation ", Automation2);
  CreateAutoBustrack1 = item(busAutomation, "CreateAutoBustrack1", "Create track");
  ShowAutoBustrack1 = item(busAutomation, "ShowAutoBustrack1", "Show track");
  HideAutoBustrack1 = item(busAutomation, "HideAutoBustrack1", "Hide track");
  DeleteAutoBustrack1 = item(busAutomation, "DeleteAutoBustrack1", "Delete track");

  MixgroupInstrumentMenu = menu("MixgroupInstrumentMenu");
  QMenu* port = sub(MixgroupInstrumentMenu, "Portdevice1", "Port device", Portdevice1);
  QuorSampItem = item(port, "QuorSampItem", "Quor m/a (also hosts Vst iinstruments)");
  portDeviceVstMenu_ = sub(port, "VstmultiIOItem", "Vst multi IO", VstmultiIOItem);
  portDeviceMidiMenu_ = sub(port, "Externalmdiout", "External midi out", Externalmdiout);
  QMenu* addBuffer = sub(MixgroupInstrumentMenu, "Addbuffer1", "Add output bus buffer", Addbuffer1);
  Defaultstereo1 = item(addBuffer, "Defaultstereo1", "Default stereo");
  Reverbsend1 = item(addBuffer, "Reverbsend1", "Reverb send (cc 91 level)");
  Chorussend1 = item(addBuffer, "Chorussend1", "Chorus send (cc 93 level)");
  Initialsysex1 = item(MixgroupInstrumentMenu, "Initialsysex1", "Initial sysex");

  SelectPlugInMenu = menu("SelectPlugInMenu");
  ChanPatchClickPopUp = menu("ChanPatchClickPopUp");
  channelDeviceMenu_ = sub(ChanPatchClickPopUp, "Channelinstrument1", "Channel instrument", Channelinstrument1);
  Pogram1 = item(ChanPatchClickPopUp, "Pogram1", "Program");

  PlayTimer = new QTimer(this);
  PlayTimer->setInterval(kTimerInterval);
  connect(PlayTimer, &QTimer::timeout, this, [this] { PlayTimerTick(); });
  // Runs from creation on, unlike PlayTimer, so notices from other threads are picked up about
  // every 100 ms even when nothing plays.
  IdleTimer = new QTimer(this);
  IdleTimer->setInterval(kTimerInterval);
  connect(IdleTimer, &QTimer::timeout, this, [this] {
    DrainNotices();
    IdleTimerTimer();
  });

  // The language's texts: the caption, the font and the seven menu items.
  LocaliseForm(this,
               {{"", 562},
                {"EffectMoveUp1", 566},
                {"EffectMoveDown1", 567},
                {"EffectRemove1", 568},
                {"MoveChannel1", 569},
                {"TrackPartproperties1", 570},
                {"BufferProps", 571},
                {"Remove", 572}},
               563);

  if (auto* vst = dynamic_cast<TVstWindows*>(VstHostUi()))
    vst->OnMixerChanged = [](int kind, TVstPlugIn* plugIn) {
      PostMixerMessage(kind, reinterpret_cast<intptr_t>(plugIn));
    };
  CreateEffectMenus();
  FreeLayout = true;
  Settings = std::make_unique<TMixerTmpSettings>();
  receiver_ = std::make_unique<TQueuedMessageReceiver>(TAppTarget::MixerWindow, this,
                                                       [this](const TAppMessage& m) { OnMessage(m); });
  g_mixer = this;
  g_mainThread.store(std::this_thread::get_id(), std::memory_order_release);
  SetMixerServices(this);
  MixerStripHooks().EditInputMap = [this](TChanControl* strip) { EditInputMap(strip); };
  IdleTimer->start();
}

// The services and the strip hook are withdrawn only when they are still this window's, so a newer
// mixer keeps its own.
TSoundMixer::~TSoundMixer() {
  if (MixerServices() == this) SetMixerServices(nullptr);
  if (g_mixer == this) {
    g_mixer = nullptr;
    MixerStripHooks().EditInputMap = nullptr;
  }
  if (auto* vst = dynamic_cast<TVstWindows*>(VstHostUi())) vst->OnMixerChanged = nullptr;
  // Level windows still open send nowhere once the window is gone.
  InstallSendLevelWindows(nullptr);
  receiver_.reset();
  // The definition goes before the channels it was built on; with def_ gone, ClearChannels has
  // only channels_ left to empty.
  FreeMixerDef(false);
  ClearChannels();
}

// ---- the definition ----

TMixerStripServices TSoundMixer::StripServices() {
  TMixerStripServices s;
  s.Mixer = this;
  s.WireChannelStrip = [this](TChanControl* strip) { WireChannelStrip(strip); };
  s.WireBufferStrip = [this](TBusBufControl* strip) { WireBufferStrip(strip); };
  s.WireInstrumentLabel = [this](TInstrumentLabel* label) { WireInstrumentLabel(label); };
  // The callbacks capture the player pointer by value and stay empty when there is no player.
  if (TQuorPlayer* p = player_) {
    s.PortName = [p](const TGuid& guid) { return p->PortName(guid); };
    s.SendSourceName = [p](void* node) { return p->SendSourceName(static_cast<const TBusNode*>(node)); };
    s.BusLevel = [p](void* node, double& level) { return p->GetNodeParam(node, 1, level); };
    s.ChannelNodeKind = [p](int32_t pchannel) { return p->ChannelNodeKind(pchannel); };
    s.PlugInPortIndex = [p](const void* element) { return p->PlugInPortIndex(element); };
    s.SetPlugInPortName = [p](void* element, const std::string& name) { p->SetPlugInPortName(element, name); };
    s.PlugInName = [p](const TGuid& guid) { return p->PlugInNameOfGuid(guid); };
  }
  return s;
}

// Builds a definition over the window's channels_, from fileName when there is one; DoRebuild
// passes an empty path when no mixer exists yet. Callbacks that need a missing gate or player stay
// empty.
std::unique_ptr<TMixerDef> TSoundMixer::NewMixerDef(const std::filesystem::path& fileName) {
  TMixerDefServices s;
  s.Renumber = [this](const TChannelRenumbering& remap) {
    if (LineRemapHook) LineRemapHook(remap);
  };
  if (Gate) {
    TCrossOverGate* gate = Gate;
    s.IsAudioPart = [gate](int32_t part) { return gate->DoIsAudioPart(part); };
    // Takes the automation labels off their panels but keeps the items themselves.
    s.DetachAutomationLabels = [gate] {
      for (int32_t i = 0; i < gate->AutomationItems.Count(); ++i)
        if (TAutoMxItemRep* item = gate->AutomationItems.GetItem(i); item && item->Label) item->Label->SetPanel(nullptr);
    };
  }
  s.EditorClosedNotice = [this](void* editor) {
    if (MixerEventHook) MixerEventHook(0, reinterpret_cast<intptr_t>(editor));
  };
  if (TQuorPlayer* p = player_) {
    s.PortRecOfChannel = [p](int32_t id, TPortRec& rec) { return p->ChannelPortRec(id, rec); };
    s.ListPorts = [p] {
      std::vector<TMidiOutPortEntry> ports;
      for (const auto& port : p->ListMidiOutPorts()) ports.push_back({port.Name, port.Guid});
      return ports;
    };
    s.ChannelIsVstInstrument = [p](const Tpchanctrl& c) { return p->ChannelNodeKind(c.Index) == 2; };
    s.PlugInName = [p](const TGuid& guid) { return p->PlugInNameOfGuid(guid); };
  }
  return std::make_unique<TMixerDef>(channels_, nullptr, 0, fileName, std::move(s));
}

namespace {

// Every effect and bus buffer that the graph gave an automation pchannel.
template <class F>
void ForEachAutomatedElement(TMixerDefBase& def, F&& f) {
  // Elements without a live node or with a negative Index are skipped, but a skipped buffer still
  // has its effects visited.
  auto effects = [&](TEffectList& list) {
    for (TEffect* e : list)
      if (e->Index >= 0 && e->LiveNode) f(*e);
  };
  auto buffer = [&](TMixBuf& b) {
    if (b.Index >= 0 && b.LiveNode) f(b);
    effects(b.Effects);
  };
  for (Tmxgrp* g : def.Groups) {
    for (Tpchanctrl* c : g->Channels) effects(c->Effects);
    for (TMixBuf* b : g->Buffers) buffer(*b);
  }
  for (TMixBuf* b : def.MixBuffers) buffer(*b);
}

}  // namespace

void TSoundMixer::RealizeMixer(std::unique_ptr<TMixerDef> def, bool clearAutomation,
                               std::unique_ptr<TPlayingMapStaus> status, bool sendInitialStates, bool keepPlugIns) {
  // The play position of a realize is kept by the caller (RebuildMixer).
  (void)status;
  // Without a new definition the current mixer stays untouched.
  if (!def) return;
  // MIDI thru is off while the old graph is taken down and the new one built, and gets its earlier
  // state back at the end.
  const bool thru = player_ && player_->MidiThru();
  if (player_) player_->SetMidiThru(false);
  FreeMixerDef(keepPlugIns);
  if (clearAutomation && Gate) {
    // The label factory is carried over the reset, since only the constructor installs it and a
    // fresh list would have none.
    auto factory = std::move(Gate->AutomationItems.LabelFactory);
    Gate->AutomationItems = TAutoMxItemRepList{};
    Gate->AutomationItems.LabelFactory = std::move(factory);
  }
  if (player_) player_->BuildGraph(*def, keepPlugIns);
  const TMixerStripServices services = StripServices();
  // Strips are built before def_ takes ownership; the steps after it, from RebindPlugInParts on,
  // read def_ and so need it in place.
  BuildStrips(*def, services, FreeLayout);
  def_ = std::move(def);
  RebindPlugInParts();
  if (SyncAutomationItemsHook) SyncAutomationItemsHook();
  if (FreeLayout) {
    const int32_t bottom = LayoutHorizontal(*def_, Gate, 8);
    if (!docked_) resize(width(), bottom + 50);
  } else {
    AlignStripsToTracks();
  }
  FillEffectLists(*def_, services);
  // FreeMixerDef published the table with no definition, so it is published again now that the new
  // one stands.
  PublishFeedbackTable();
  if (sendInitialStates && player_) player_->SendInitialStates(true);
  if (player_) player_->SetMidiThru(thru);
}

void TSoundMixer::RebindPlugInParts() {
  if (BindPlugInPartHook && def_)
    ForEachAutomatedElement(*def_, [this](TMixItemBase& e) { BindPlugInPartHook(&e, e.Index); });
}

// Several requests during a rebuild or a stop wait merge into one flag. The follow-up is posted as
// a message instead of called, so it starts from the event loop and not inside the finished call.
void TSoundMixer::RebuildMixer() {
  if (rebuilding_ || waiting_) {
    // Runs once the rebuild under way is done.
    rebuildPosted_ = true;
    return;
  }
  DoRebuild();
  if (rebuildPosted_) {
    rebuildPosted_ = false;
    PostAppMessage(TAppTarget::MixerWindow, kMsgMixerRebuild, 0, 0);
  }
}

void TSoundMixer::DoRebuild() {
  rebuilding_ = true;
  // Clears the flag on any way out, an exception included; left set, it would turn every later
  // RebuildMixer into a mere request.
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{rebuilding_};
  ++rebuildCount_;
  // Playback status is taken and the player stopped before the graph is touched, and ResumePlaying
  // comes after strips, settings and recording are bound again.
  auto status = SuspendPlaying();
  std::filesystem::path name;
  NewScratchName(ScratchFileManager(), "aud", false, name);
  // The stream closes at the end of this block, so the map is written out before NewMixerDef reads
  // it.
  if (def_) {
    TFileStream file(name, TFileMode::fmCreate);
    if (player_) player_->WriteMixerMap(file, *def_, Settings);
    else quor::WriteMixerMap(file, *def_, Settings, nullptr);
  }
  // Keeps plug-ins and automation and sends the initial states; LoadMixer asks for the opposite on
  // all three.
  RealizeMixer(NewMixerDef(def_ ? name : std::filesystem::path()), false, nullptr, true, true);
  if (Settings) ApplySettings(*Settings);
  if (RebindRecordingHook) RebindRecordingHook();
  ResumePlaying(std::move(status));
  if (SelectStripHook) SelectStripHook();
}

void TSoundMixer::FixChannelNumbers() {
  if (!def_) return;
  TChannelRenumbering renumbered;
  def_->FixPChannels(channels_, renumbered);
}

void TSoundMixer::FreeMixerDef(bool keepPlugIns) {
  if (!def_) return;
  // Editors are closed while the elements they belong to still exist; the reset below destroys the
  // definition.
  def_->ClosePlugInEditors(keepPlugIns);
  def_.reset();
  PublishFeedbackTable();
}

void TSoundMixer::ClearChannels() {
  // Groups drop their channels first, so none still lists a channel once TakeAll has emptied
  // channels_.
  if (def_)
    for (Tmxgrp* g : def_->Groups)
      while (g->Channels.Count() > 0) g->Channels.Remove(g->Channels.Count() - 1);
  for (auto& channel : channels_.TakeAll())
    if (channel) channel->AttachToPanel(nullptr, nullptr);
}

// ---- layouts ----

void TSoundMixer::SetAlignedToTracks(bool aligned) {
  // FreeLayout is the opposite of aligned, so equality here means the wanted layout is already in
  // use.
  if (aligned == !FreeLayout) return;
  FreeLayout = !aligned;
  if (!def_) return;
  for (Tpchanctrl* c : channels_)
    if (c)
      if (auto* strip = dynamic_cast<TChanControl*>(c->Strip.get())) strip->SetLayout(aligned ? 0 : 1);
  if (FreeLayout) LayoutHorizontal(*def_, Gate, 8);
  else AlignStripsToTracks();
}

void TSoundMixer::Relayout() {
  // A docked window keeps its size, so only a floating one grows or shrinks with the strips.
  if (FreeLayout) {
    if (!def_) return;
    const int32_t bottom = LayoutHorizontal(*def_, Gate, 8);
    if (!docked_) resize(width(), bottom + 50);
  } else {
    AlignStripsToTracks();
  }
}

void TSoundMixer::AlignStripsToTracks() {
  if (!def_ || FreeLayout || !Gate) return;
  LayoutByTracks(*def_, *Gate, TrackScrollOffset());
}

void TSoundMixer::ScrollStrips(int32_t dx, int32_t dy) {
  // The namespace is spelled out to reach the free function; the bare name would find this method.
  if (def_) windows::ScrollStrips(*def_, dx, dy);
}

int32_t TSoundMixer::TrackScrollOffset() const { return Gate ? -Gate->DisplayOffset : 0; }

int32_t TSoundMixer::MixerHeight() const { return def_ ? def_->LayoutBottom : 0; }

void TSoundMixer::Docked(QWidget* dock) {
  // Remembered only on the first call, since a repeated one would record the docked size.
  if (!docked_) {
    undockedSize_ = size();
    undockedPos_ = pos();
  }
  docked_ = true;
  if (dock) setParent(dock);
}

void TSoundMixer::Undocked() {
  docked_ = false;
  if (undockedSize_.isValid()) resize(undockedSize_);
}

void TSoundMixer::closeEvent(QCloseEvent* e) {
  // Docked: floated out at its undocked size, then hidden; never destroyed.
  if (Gate && Gate->DoMixerDocked()) {
    hide();
    const QPoint at = mapToGlobal(QPoint(0, 0));
    const QSize size = undockedSize_.isValid() ? undockedSize_ : this->size();
    if (FloatOutOfDock) FloatOutOfDock(QRect(at, size));
    hide();
  }
  // Ignoring the event keeps Qt from closing the window itself; hide() alone makes it disappear.
  e->ignore();
  hide();
}

// ---- playback ----

bool TSoundMixer::IsPlaying() const { return PlayTimer->isActive(); }

void TSoundMixer::StopPlayer() {
  if (IsPlaying() && player_) player_->Stop();
}

void TSoundMixer::StopPlaybackAndWait() {
  // Returns at once when a wait is already running, since notices handled inside the loop can lead
  // back here.
  if (!IsPlaying() || waiting_) return;
  waiting_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (player_) player_->Stop();
  // A local loop without user input: no second command runs inside the
  // wait, and the notices the stop brings still arrive.
  QEventLoop loop;
  // OnEndPlayCB calls this to end the current step early. It refers to the local loop, so it is
  // emptied before the method returns.
  endWait_ = [&loop] { loop.quit(); };
  for (int i = 0; i < kStopWaitSteps && IsPlaying(); ++i) {
    if (player_ && !player_->IsPlaying() && !IsPlaying()) break;
    QTimer::singleShot(kTimerInterval, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  endWait_ = nullptr;
  QApplication::restoreOverrideCursor();
  waiting_ = false;
  // During a rebuild the flag is left alone, because RebuildMixer itself posts the follow-up when
  // DoRebuild returns.
  if (rebuildPosted_ && !rebuilding_) {
    rebuildPosted_ = false;
    PostAppMessage(TAppTarget::MixerWindow, kMsgMixerRebuild, 0, 0);
  }
}

std::unique_ptr<TPlayingMapStaus> TSoundMixer::SuspendPlaying() {
  // The status must be read before the stop. With one, the stop is waited for so that the caller
  // can rebuild and replay; without one, a running player is only told to stop.
  std::unique_ptr<TPlayingMapStaus> status = player_ ? player_->GetPlayingMapStatus() : nullptr;
  if (status) StopPlaybackAndWait();
  else if (IsPlaying()) StopPlayer();
  return status;
}

void TSoundMixer::ResumePlaying(std::unique_ptr<TPlayingMapStaus> status) {
  if (status && player_) player_->ReplayFromStatus(*status);
}

void TSoundMixer::OnInitPlayCB() {
  // A QTimer may only be started from its own thread, so this callback has to arrive on the
  // window's thread.
  PlayTimer->start();
  DebugTrace("SoundMixer.OnInitPlayCB");
  PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 1, 1);
}

void TSoundMixer::OnEndPlayCB() {
  PlayTimer->stop();
  DebugTrace("SoundMixer.OnEndPlayCB");
  // A temporary solo lasts for one playback; the mutes are worked out again without it.
  if (TempSolo) {
    TempSolo = false;
    RecalcMutes();
  }
  PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 1, 0);
  // Comes last, so a waiting StopPlaybackAndWait goes on with timer and mutes already settled.
  if (endWait_) endWait_();
}

void TSoundMixer::PlayTimerTick() {
  int32_t tick = 0;
  if (player_ && player_->CurrentTick(tick) && Gate) Gate->DoSetSongPosition(tick);
}

void TSoundMixer::ShowAudioConfig() {
  if (!player_) return;
  player_->ShowAudioConfig();
  TQuorPlayer* p = player_;
  MixerStripHooks().AudioInputCount = [p] { return p->AudioInputCount(); };
  MixerStripHooks().AudioOutputCount = [p] { return p->AudioOutputCount(); };
}

// ---- lookups ----

bool TSoundMixer::FindChannelByKey(const TGuid& key, int32_t& index) const {
  for (const Tpchanctrl* c : channels_)
    if (c && c->Guid == key) {
      index = c->Index;
      return true;
    }
  return false;
}

bool TSoundMixer::ChannelKey(int32_t index, TGuid& key) const {
  Tpchanctrl* c = nullptr;
  if (!channels_.TryGet(index, c)) return false;
  key = c->Guid;
  return true;
}

Tmxgrp* TSoundMixer::ChannelGroup(int32_t index) const { return def_ ? def_->GroupOfChannel(index) : nullptr; }

int32_t TSoundMixer::GroupIndexOfPart(int32_t line) const {
  // The line number is used as the channel index. def_ is set whenever a group is found, since
  // ChannelGroup gives none without it.
  Tmxgrp* g = ChannelGroup(line);
  return g ? def_->Groups.IndexOf(g) : -1;
}

int32_t TSoundMixer::PortRepIndex(const TGuid& portGuid, int32_t n) const {
  return def_ ? def_->PortRepIndex(portGuid, n) : -1;
}

bool TSoundMixer::PortRepOfPart(int32_t line, TQuorPortRep*& portRep) const {
  Tmxgrp* g = ChannelGroup(line);
  if (!g || g->PortRepIndex < 0 || g->PortRepIndex >= def_->PortMap.Count()) return false;
  portRep = def_->PortMap.GetItem(g->PortRepIndex);
  return true;
}

void TSoundMixer::PortCapacity(const TGuid& portGuid, int32_t repIndex, int32_t& freeBlocks,
                               int32_t& freeChannels) const {
  // Zeroed first, so a missing definition reports no capacity.
  freeBlocks = freeChannels = 0;
  if (def_) def_->PortCapacity(portGuid, repIndex, freeBlocks, freeChannels);
}

int32_t TSoundMixer::AllocChannelId(const TQuorPortRep* portRep, bool drum) const {
  return def_ && portRep ? def_->AllocChannelId(portRep->Position, drum) : -1;
}

int32_t TSoundMixer::AllocChannelIdInGroup(int32_t group, bool drum) const {
  if (!def_) return -1;
  if (group >= 0 && group < def_->Groups.Count()) return def_->AllocChannelId(def_->Groups[group]->PortRepIndex, drum);
  // A group outside the list falls back to entry 0 of the default port, or to -1 when that port
  // has none.
  const int32_t rep = def_->PortRepIndex(DefaultPortGuid(), 0);
  return rep >= 0 ? def_->AllocChannelId(rep, drum) : -1;
}

bool TSoundMixer::AllocDefaultChannelId(int32_t& group, int32_t& id) const {
  if (!def_ || def_->PortMap.Count() == 0) return false;
  // The index a group appended next would get; no group is created here, and the value is written
  // even when no id is left.
  group = def_->Groups.Count();
  id = def_->AllocChannelId(0, false);
  return id >= 0;
}

bool TSoundMixer::GroupNeedsNoPort(int32_t group) const {
  if (!def_ || group < 0 || group >= def_->Groups.Count()) return true;
  return PortKindHasGroupBuffer(def_->Groups[group]->Port.Kind);
}

bool TSoundMixer::GroupChannelSummary(int32_t line, TBigSet& channelSet, int32_t& portKind, bool& hasEffects,
                                      bool& hasAudio) const {
  if (!def_) return false;
  int32_t rep = 0;
  bool channelEffects = false, bufferEffects = false;
  if (!def_->GroupChannelSummary(line, channelSet, rep, channelEffects, bufferEffects)) return false;
  const Tmxgrp* g = def_->GroupOfChannel(line);
  portKind = g ? g->Port.Kind : 0;
  hasEffects = channelEffects || bufferEffects;
  hasAudio = false;
  if (g && Gate)
    for (const Tpchanctrl* c : g->Channels)
      for (const auto& part : c->Parts)
        if (Gate->DoIsAudioPart(part->PartNumber)) hasAudio = true;
  return true;
}

bool TSoundMixer::ElementOfControl(const QWidget* control, TMixElemAddr& address) const {
  const auto* c = dynamic_cast<const quor::TMixerControl*>(control);
  return def_ && c && def_->AddrOfLabel(c, address);
}

TMixAddrItem TSoundMixer::ItemOfElement(const TMixElemAddr& address) const {
  return def_ ? def_->ItemAtAddr(address) : TMixAddrItem{};
}

void TSoundMixer::ShowChannelProgramSelector(const TGuid& channelKey) {
  if (ShowChannelProgramSelectorHook) ShowChannelProgramSelectorHook(channelKey);
}

// ---- initial SysEx ----

void TSoundMixer::AddInitialSysex(int32_t line, const uint8_t* bytes, int32_t length) {
  if (!def_ || !bytes || length <= 0) return;
  Tmxgrp* g = line >= 0 ? def_->GroupOfChannel(line) : nullptr;
  // Only a negative line means the first group; a line that names no known channel drops the
  // message.
  if (!g && line < 0 && def_->Groups.Count() > 0) g = def_->Groups[0];
  if (g) g->InitSysex.AddMessage(std::span<const uint8_t>(bytes, static_cast<size_t>(length)));
}

TSyxList* TSoundMixer::DefaultInitialSysex() const {
  return def_ && def_->Groups.Count() > 0 ? &def_->Groups[0]->InitSysex : nullptr;
}

bool TSoundMixer::InitialSysexAt(int32_t index, const uint8_t*& data, int32_t& length, int32_t& pchannel) {
  if (!def_ || index < 0) return false;
  for (const Tmxgrp* g : def_->Groups) {
    const int32_t n = g->InitSysex.Count();
    if (index < n) {
      const TMemChunk* m = g->InitSysex.MessageAt(index);
      if (!m) return false;
      data = m->Data();
      length = static_cast<int32_t>(m->Size());
      // The message is reported with its group's first channel, or -1 when the group has none.
      pchannel = g->Channels.Count() > 0 ? g->Channels[0]->Index : -1;
      return true;
    }
    // The index runs over the messages of all groups in order: with groups of 2 and 3 messages,
    // index 3 becomes 1 in the second group.
    index -= n;
  }
  return false;
}

bool TSoundMixer::NextMutedChannel(int32_t& pchannel) { return MutedSet.Next(pchannel) >= 0; }

// ---- song files ----

bool TSoundMixer::WriteMixerList(TStream& stream) {
  if (!def_) return false;
  def_->WriteMxli(stream);
  return true;
}

void TSoundMixer::WriteSettings(TStream& stream) { WriteMixerSettings(stream, *this, *Settings); }

void TSoundMixer::WriteMixerMap(TStream& stream) {
  if (!def_) return;
  if (player_) player_->WriteMixerMap(stream, *def_, Settings);
  else quor::WriteMixerMap(stream, *def_, Settings, nullptr);
}

void TSoundMixer::InstallInputMaps(TInputMapPages pages) {
  if (!player_) return;
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i]) player_->SetInputMapper(static_cast<int32_t>(i), pages[i].get(), true);
}

void TSoundMixer::LoadMixer(const std::filesystem::path& mapFile, std::unique_ptr<TMixGrpTrackPositions> positions,
                            std::unique_ptr<TMixerTmpSettings> settings) {
  auto def = NewMixerDef(mapFile);
  // Reordered before RealizeMixer, which builds graph and strips from the definition as it then
  // stands.
  if (positions) def->ReorderGroups(*positions);
  Settings = settings ? std::move(settings) : std::make_unique<TMixerTmpSettings>();
  RealizeMixer(std::move(def), true, nullptr, false, false);
  ApplySettings(*Settings);
  if (!mapFile.empty()) {
    // The map file is consumed: it is deleted once loaded, and the error code keeps a failed
    // delete from throwing.
    std::error_code ec;
    std::filesystem::remove(mapFile, ec);
  }
}

// ---- notices ----

void TSoundMixer::PostMixerMessage(intptr_t wParam, intptr_t lParam) {
  // Only the window's own thread posts a message; any other thread uses the ring, whose Put takes
  // no lock and allocates nothing.
  if (std::this_thread::get_id() == g_mainThread.load(std::memory_order_acquire)) {
    PostAppMessage(TAppTarget::MixerWindow, kMsgMixerNotice, wParam, lParam);
    return;
  }
  MixerNoticeRing().Put(wParam, lParam);
}

void TSoundMixer::DrainNotices() {
  // Losses are counted in Put and reported here, on the window's thread, ahead of the notices that
  // got through.
  if (const uint32_t dropped = MixerNoticeRing().TakeDropped())
    DebugTrace("SoundMixer: notice ring full, " + std::to_string(dropped) + " notices dropped");
  intptr_t w = 0, l = 0;
  while (MixerNoticeRing().Get(w, l)) WMMixerNotify(w, l);
}

void TSoundMixer::WMMixerNotify(intptr_t wParam, intptr_t lParam) {
  // Kind 1 carries a plug-in pointer for its idle call and kind 4 refreshes the program lists;
  // other kinds go to the hook unchanged.
  if (wParam == 1) {
    if (player_) player_->PlugInIdle(1, reinterpret_cast<TVstPlugIn*>(lParam));
  } else if (wParam == 4) {
    if (RefreshPluginProgramsHook) RefreshPluginProgramsHook();
  } else if (MixerEventHook) {
    MixerEventHook(wParam, lParam);
  }
}

void TSoundMixer::WMRebuild() { RebuildMixer(); }

void TSoundMixer::OnMessage(const TAppMessage& message) {
  if (message.Msg == kMsgMixerNotice) WMMixerNotify(message.WParam, message.LParam);
  else if (message.Msg == kMsgMixerRebuild) WMRebuild();
}

}  // namespace quor::windows
