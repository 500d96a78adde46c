#include "shell/QuorCEO.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "audiofiles/AudioPacker.h"
#include "base/AudioFileNameManager.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "engine/AudioRecording.h"
#include "engine/CrossOverGate.h"
#include "engine/MidiDevices.h"
#include "engine/QuorPlayer.h"
#include "files/MidiFiles.h"
#include "files/OldSongFormat.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "files/SongOpen.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/PlugNamesAndPaths.h"
#include "layout/NotationGraphics.h"
#include "notation/Chordana.h"
#include "notation/NoteStepEntryStruc.h"
#include "notation/PrintJob.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "shell/MidiInputMapperEdit.h"
#include "shell/MixerKeeper.h"
#include "shell/ShellServices.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "widgets/ObjectProperties.h"
#include "song/NoteNameStyle.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/SongFonts.h"
#include "song/SysexList.h"
#include "song/UndoStack.h"
#include "song/WaveCollection.h"
#include "widgets/EventGuard.h"
#include "widgets/MainThreadDispatcher.h"
#include "widgets/WindowHost.h"
#include "windows/ArrPageRuler.h"
#include "windows/MixerControls.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

TQuorMan* g_controller = nullptr;
int32_t g_distanceUnit = 0;

// The track height code of a new arrange track.
constexpr int32_t kTrackHeightCode = 49;

// The player's activation during a MIDI import, noting each program word
// so that the same instruments can be made playable again once the player
// has let go of the song before.
class TNotingActivation final : public IProgramActivation {
 public:
  explicit TNotingActivation(TQuorPlayer* player) : player_(player) {}
  bool ActivateProgram(int32_t programWord, int32_t& instrumentKey) override {
    if (!player_) return false;
    Words.push_back(programWord);
    return player_->ActivateProgram(programWord, instrumentKey);
  }
  std::vector<int32_t> Words;

 private:
  TQuorPlayer* player_;
};

std::string LowerExtension(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The default mixer layouts of imported songs.
fs::path DefaultMixerFile(bool oldFormat) { return DataDir() / (oldFormat ? "audiopath1.aud" : "midifile.aud"); }

}  // namespace

int64_t PunchInTime() { return windows::PunchStartTime(); }
int64_t PunchOutTime() { return windows::PunchEndTime(); }
int32_t DistanceUnit() { return g_distanceUnit; }
void SetDistanceUnit(int32_t unit) { g_distanceUnit = unit == 1 ? 1 : 0; }
TQuorMan* QuorMan() { return g_controller; }

// ---- Create and Destroy ---------------------------------------------------------

TQuorMan::TQuorMan(TWindowFactory& factory) : TQuorMan(factory, false) {}

TQuorMan::TQuorMan(TWindowFactory& factory, bool deferCatalogue) : factory_(factory) {
  // 1. The MIDI devices.
  OpenMidiDevices();
  // 2. The dialogs the commands use.
  for (TToolWindow w : {TToolWindow::PlugInFolders, TToolWindow::Metronome, TToolWindow::PrintJob,
                        TToolWindow::PrintCancel, TToolWindow::RulerResolution, TToolWindow::InsertRemoveBars,
                        TToolWindow::MidiFileReset, TToolWindow::LearnChords, TToolWindow::NewSamplerInstrument,
                        TToolWindow::PasteSpecial})
    AddTool(w);
  // 3. The installed instrument collections.
  SetInstrumentCollectionList(std::make_unique<TInstrumentCollectionList>(DataDir() / "Midi_inst", true));
  collections_ = InstrumentCollectionList();
  // 4. The arrange desktop, where it was.
  arrangeDesk_ = factory_.MakeArrangeDesk();
  RestoreDeskPlacement();
  // 5. The gate and its callbacks; the controller is published.
  Gate = std::make_unique<TCrossOverGate>();
  InstallGateCallbacks();
  g_controller = this;
  // 6. The mixer (the keeper when no mixer window is attached).
  mixer_ = factory_.MakeMixer(*Gate, nullptr);
  if (!mixer_) {
    auto keeper = std::make_unique<TMixerKeeper>(nullptr);
    keeper_ = keeper.get();
    keeper_->IsAudioPart = [this](int32_t part) { return Song && Song->Parts && Song->Parts->PartKindOf(part) == kPartAudio; };
    mixer_ = std::move(keeper);
  }
  mixer_->Gate = Gate.get();
  InstallPartCallbacks();
  InstallPlugInPartHooks();
  if (auto* services = dynamic_cast<IMixerServices*>(mixer_.get())) SetMixerServices(services);
  Gate->SetChannelInputMap = [this](int32_t channel, int32_t) { mixer_->SendChannelInputMap(channel); };
  Gate->ChannelControllerOut = [this](bool on, int32_t channel, int32_t key, int32_t velocity) {
    mixer_->ChannelNoteOut(on, channel, key, velocity);
  };
  Gate->MixerHeight = [this] { return mixer_ ? mixer_->MixerHeight() : 0; };
  Gate->MixerDocked = [this] { return MixerIsDocked(); };
  Gate->SelectForProperties = [this](int32_t part, int32_t kind, int32_t page, bool show, void* object) {
    SelectObjectsForProperties(part, kind, page, show, object);
  };
  Gate->RefreshMixer = [this] { mixer_->AlignToTracks(); };
  Gate->CollectStripHeights = [this] {
    if (arrangePage_ && Gate->Positions)
      arrangePage_->CollectStripHeights(*Gate->Positions, Gate->LayoutValue, mixer_->StripArea());
  };
  Gate->ApplyStripHeights = [this] {
    if (arrangePage_ && Gate->Positions) arrangePage_->ApplyStripHeights(*Gate->Positions, mixer_->StripArea());
  };
  Gate->ScrollMixer = [this](int32_t distance) {
    if (MixerIsDocked()) mixer_->ScrollStrips(distance);
  };
  if (arrangeDesk_) arrangeDesk_->MixerDockChanged = [this](bool docked) { MixerDockChanged(docked); };
  // The remote-control map, which the player's MIDI input matches and its editor shows.
  remote_ = std::make_unique<TRemoteControl>();
  remote_->Load(QuorRegistry());
  InstallRemoteCommands();
  // 7. The collections window and the remote control editor.
  AddTool(TToolWindow::Collections);
  AddTool(TToolWindow::RemoteEditor);
  // 8. The player, on the device of the settings; the mixer's idle drain.
  dispatcher_ = std::make_unique<TQtMainThreadDispatcher>();
  shellServices_ = std::make_unique<TShellServices>();
  shellServices_->LoadSettings(QuorRegistry());
  if (!ShellServices()) SetShellServices(shellServices_.get());
  {
    TPlayerSetup setup;
    setup.Dispatcher = dispatcher_.get();
    setup.Shell = ShellServices();
    setup.Gate = Gate.get();
    setup.Remote = remote_.get();
    player_ = std::make_unique<TQuorPlayer>(setup);
  }
  mixer_->SetPlayer(player_.get());
  // The graph processes blocks only once it was built; the sampler waits
  // for blocks whenever the device runs. An empty mixer until a song comes.
  if (mixer_->NewMixerDef({})) mixer_->RealizeMixer(nullptr, false, false, false);
  if (QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance())
    idleConnection_ =
        QObject::connect(events, &QAbstractEventDispatcher::aboutToBlock, [this] { RunGuarded([this] { mixer_->IdleDrain(); }); });
  // 9. The plug-in catalogue, the mixer's tool, the hooks for lower layers.
  if (!deferCatalogue) UpdatePluginFolders();
  if (std::unique_ptr<TMusicTool> tool = mixer_->TakeTool()) player_->AddTool(std::move(tool));
  mixer_->Hooks.SelectStripOfCurrentPart = [] {};
  mixer_->Hooks.InputMapEditor = [this](int32_t channel, int32_t page, std::function<void(int32_t)> deleted,
                                       TMixerDef* def) { return EditInputMap(channel, page, std::move(deleted), def); };
  MappingDialogVisible = [] { return MidiInputMapperVisible(); };
  PassToMappingDialog = [](const TCaptureEntryRec& entry) { PassInputToMidiInputMapper(entry); };
  {
    TQuorPlayer* p = player_.get();
    windows::TMixerStripHooks& hooks = windows::MixerStripHooks();
    hooks.AudioInputCount = [p] { return p->AudioInputCount(); };
    hooks.AudioOutputCount = [p] { return p->AudioOutputCount(); };
    hooks.InputMapperCount = [p] { return p->InputMapperCount(); };
  }
  Gate->IsPlaying = [this] { return mixer_ && mixer_->IsPlaying(); };
  InstallRecordingHooks();
  // 10. The MIDI input window.
  AddTool(TToolWindow::MidiInput);
  // 11. The arrange page and its tool windows.
  arrangePage_ = factory_.MakeArrangePage(*Gate);
  IArrangeState* shared = arrangePage_ ? arrangePage_->SharedState() : nullptr;
  properties_ = factory_.MakeProperties(shared);
  if (properties_) properties_->SetPlayer(player_.get());
  if (properties_)
    properties_->PartChanged = [this](int32_t code, void* data) { PartChanged(code, data); };
  programSelector_ = factory_.MakeProgramSelector();
  if (programSelector_) programSelector_->Command = [this](void* command) { return ProgramSelectorCommand(command); };
  mixer_->Hooks.LineInstrument = [this](int32_t line, int32_t& program, int32_t& patch) {
    return LineInstrument(line, program, patch);
  };
  // The mixer is saved with the song: a change to it is the song's.
  mixer_->Hooks.MixerChanged = [this] {
    if (Song && !Loading) Song->Modified = 1;
  };
  mixer_->Hooks.LineStartLevels = [this](int32_t line, int32_t& volume, int32_t& pan) {
    LineStartLevels(line, volume, pan);
  };
  samplerEditor_ = factory_.MakeSamplerEditor();
  AddTool(TToolWindow::SamplerPlayer);
  AddTool(TToolWindow::Transforms);
  AddTool(TToolWindow::ControllerTransforms);
  for (TToolWindow w : {TToolWindow::Transforms, TToolWindow::ControllerTransforms})
    if (auto* view = dynamic_cast<ITransformView*>(Tool(w))) view->SetCommon(shared);
  drumDisplay_ = factory_.MakeDrumDisplay(shared);
  if (drumDisplay_)
    drumDisplay_->PartChanged = [this](int32_t code, void* data) { PartChanged(code, data); };
  jumpList_ = factory_.MakeJumpList();
  // 12. The notation window, the graphics export and the step entry.
  notation_ = factory_.MakeNotation();
  AddTool(TToolWindow::GraphicsExport);
  StepEntry = std::make_unique<TNoteStepEntryStruc>();
  if (notation_) {
    notation_->SetStepEntryStruc(StepEntry.get());
    notation_->SetGate(Gate.get());
  }
  // 13. The mixer where it was: docked into the desktop or floating.
  RestoreMixerPlacement();
  // 14. The note naming and the distance unit.
  {
    int32_t seventh = 0, distance = 0;
    QuorRegistry().LoadInternational(seventh, distance);
    SeventhStepFormat = seventh;
    g_distanceUnit = distance;
    if (properties_) properties_->LocalizeKeyNames();
  }
  // 15. Recording names, the input poll.
  AudioFileNames = std::make_unique<TAudioFileNameManager>(QuorRegistry());
  PollTimer = std::make_unique<QTimer>();
  PollTimer->setInterval(100);
  QObject::connect(PollTimer.get(), &QTimer::timeout, [this] { RunGuarded([this] { StepEntryPoll(); }); });
  PollTimer->start();
  InputDrainEnabled = true;
  // 16. The audio pool, the notes window and the packing window.
  audioPool_ = factory_.MakeAudioPool();
  notesWindow_ = factory_.MakeNotesWindow(notes_);
  notes_.Window = notesWindow_.get();
  packer_ = factory_.MakePacker();

  // Undo: snapshots in the data folder's "tmp".
  std::error_code ec;
  fs::create_directories(DataDir() / "tmp", ec);
  undo_.SetUndoDir(DataDir() / "tmp");
  // A snapshot the writer thread could not put into its file stays in
  // memory; the user hears of it on the main thread.
  undo_.SetWriteErrorHandler([](const std::string& why) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [why] { Prompts().Message("The undo file could not be written (" + why + "); the step is kept in memory.", ""); },
        Qt::QueuedConnection);
  });
  TSongFileServices files;
  files.Mixer = mixer_.get();
  files.Player = player_.get();
  files.Notes = &notes_;
  files.Packer = packer_.get();
  files.Programs = {player_.get(), collections_};
  undo_.SetFileServices(files);
  undo_.SetOpenServices({SoundResolver(), &notes_, this, packer_.get()});
  SetUndoStack(&undo_);

  // The editors hand their keys and current parts to the controller.
  if (notation_) {
    notation_->Hooks.KeyHandler = [this](int32_t key, int32_t shift) {
      return HandleKey(static_cast<uint16_t>(key), static_cast<uint8_t>(shift), TEditor::Notation);
    };
    notation_->Hooks.CurrentPartChanged = [this](void*) { SetCurrentPartFrom(TEditor::Notation); };
  }
  if (arrangePage_) {
    arrangePage_->Hooks.KeyHandler = [this](int32_t key, int32_t shift) {
      return HandleKey(static_cast<uint16_t>(key), static_cast<uint8_t>(shift), TEditor::Arrange);
    };
    arrangePage_->Hooks.CurrentPartChanged = [this](void*) { SetCurrentPartFrom(TEditor::Arrange); };
    arrangePage_->MakeRecorder = [this](int32_t line) { return MakeRecorder(line); };
    arrangePage_->RearmRecorder = [](TPartRecorder& recorder, int32_t line) {
      if (auto* o = RecordingObjectOf(recorder)) o->MoveToChannel(line);
    };
  }
}

TQuorMan::~TQuorMan() {
  if (PollTimer) PollTimer->stop();
  chordTimer_.reset();
  if (idleConnection_) QObject::disconnect(idleConnection_);
  // 1. The player stops: the song's play ends, then its thread and the
  // graph's blocks, so nothing of it calls a window again.
  CloseSong(true);
  StopPlayer();
  if (player_) player_->Halt();
  captureNotifier_.reset();
  SetUndoStack(nullptr);
  undo_.ClearUndo();
  {
    windows::TMixerStripHooks& hooks = windows::MixerStripHooks();
    hooks.AudioInputCount = nullptr;
    hooks.AudioOutputCount = nullptr;
    hooks.InputMapperCount = nullptr;
  }
  // 2. The windows, while the gate and the player they keep are still
  // there: the tool windows (the graphics export works on the notation
  // window) before the editors, the mixer (its live definition released)
  // before the desktop it may be docked in.
  notes_.Window = nullptr;
  notesWindow_.reset();
  tools_.clear();
  audioPool_.reset();
  notation_.reset();
  jumpList_.reset();
  drumDisplay_.reset();
  samplerEditor_.reset();
  programSelector_.reset();
  properties_.reset();
  arrangePage_.reset();
  mixer_->Hooks.MixerEvent = nullptr;
  mixer_->Hooks.InputMapEditor = nullptr;
  mixer_->Hooks.RebindRecordingObjects = nullptr;
  mixer_->Hooks.RearmRecording = nullptr;
  mixer_->Hooks.BusAutomation = nullptr;
  mixer_->Hooks.AutomationPart = nullptr;
  mixer_->ClearChannels();
  mixer_->FreeMixerDef(false);
  if (dynamic_cast<IMixerServices*>(mixer_.get()) == MixerServices()) SetMixerServices(nullptr);
  mixer_.reset();
  keeper_ = nullptr;
  packer_.reset();
  arrangeDesk_.reset();
  // 3. The player and the gate last.
  player_.reset();
  if (ShellServices() == shellServices_.get()) SetShellServices(nullptr);
  dispatcher_.reset();
  Gate.reset();
  if (collections_ && InstrumentCollectionList() == collections_) SetInstrumentCollectionList(nullptr);
  collections_ = nullptr;
  StepEntry.reset();
  AudioFileNames.reset();
  PollTimer.reset();
  // The fonts built for the songs.
  FreeGlobalFonts();
  if (g_controller == this) g_controller = nullptr;
  CloseMidiDevices();
}

void TQuorMan::AddTool(TToolWindow window) {
  tools_.emplace_back(window, factory_.ToolMadeOnFirstUse(window) ? nullptr : factory_.MakeTool(window));
}

bool TQuorMan::ToolMadeOnFirstUse(TToolWindow window) const { return factory_.ToolMadeOnFirstUse(window); }

IToolView* TQuorMan::Tool(TToolWindow window) const {
  for (auto& [kind, view] : tools_)
    if (kind == window) {
      if (!view && factory_.ToolMadeOnFirstUse(kind)) view = factory_.MakeTool(kind);
      return view.get();
    }
  return nullptr;
}

// ---- placements and the docked mixer ----

namespace {
constexpr const char* kMixerPlacement = "SoundMixForm";
constexpr const char* kDeskPlacement = "ArrDeskForm";
constexpr const char* kPagePlacement = "ArrPageForm";

template <typename Rec>
std::optional<Rec> LoadRecord(const char* name) {
  // A record of another size is none.
  if (QuorRegistry().WindowPosSize(name) != static_cast<int>(Rec::kSize)) return std::nullopt;
  std::vector<uint8_t> bytes(Rec::kSize);
  if (!QuorRegistry().LoadWindowPos(name, bytes)) return std::nullopt;
  return Rec::FromBytes(bytes);
}
}  // namespace

void TQuorMan::RestoreDeskPlacement() {
  if (!arrangeDesk_) return;
  std::optional<TDeskPlacementRec> rec = LoadRecord<TDeskPlacementRec>(kDeskPlacement);
  if (!rec) {
    arrangeDesk_->Show();
    return;
  }
  // It opens below the main window, and always where it can be seen.
  const IWindowHost& host = WindowHost();
  rec->Normal = PlaceRectOnWorkArea(host.WorkArea(), host.FitRectToWorkArea(false, rec->Normal));
  arrangeDesk_->RestorePlacement(*rec);
}

void TQuorMan::RestoreMixerPlacement() {
  std::optional<TMixerPlacementRec> rec = LoadRecord<TMixerPlacementRec>(kMixerPlacement);
  if (!rec) {
    // First start: docked and visible.
    rec.emplace();
    rec->Docked = rec->Visible = true;
  } else {
    rec->Undocked = PlaceRectOnWorkArea(WindowHost().WorkArea(), rec->Undocked);
  }
  mixer_->RestorePlacement(*rec);
  const bool docked = rec->Docked && arrangeDesk_ && arrangeDesk_->DockMixer(mixer_->MenuWindow());
  if (!docked && arrangePage_) arrangePage_->SetCompactHeaders(false);
}

void TQuorMan::SaveWindowPlacements() {
  if (std::optional<TMixerPlacementRec> rec = mixer_->Placement())
    QuorRegistry().SaveWindowPos(kMixerPlacement, rec->ToBytes());
  if (arrangeDesk_)
    if (std::optional<TDeskPlacementRec> rec = arrangeDesk_->Placement()) {
      if (arrangeDesk_->IsVisible() && arrangePage_) arrangePage_->TakeFocus();
      QuorRegistry().SaveWindowPos(kDeskPlacement, rec->ToBytes());
    }
  if (arrangePage_)
    if (std::optional<TWindowPlacementRec> rec = arrangePage_->Placement())
      QuorRegistry().SaveWindowPos(kPagePlacement, rec->ToBytes());
  if (notation_) notation_->SavePlacement();
  QuorRegistry().SaveInternational(SeventhStepFormat, g_distanceUnit);
  remote_->Save(QuorRegistry());
}

void TQuorMan::MixerDockChanged(bool docked) {
  mixer_->DockChanged(docked);
  if (arrangePage_) arrangePage_->SetCompactHeaders(docked);
  // The automation items' labels stand beside their tracks only while docked.
  Gate->AutomationItems.ShowLabels(docked);
}

bool TQuorMan::MixerIsDocked() const { return mixer_ && mixer_->IsDocked(); }

void TQuorMan::ShowDeviceConfiguration() { mixer_->ShowAudioConfig(); }

void TQuorMan::SelectObjectsForProperties(int32_t part, int32_t kind, int32_t page, bool show, void* object) {
  if (!Song || !Song->Selection || !object) return;
  TGeneralMusObjArr& selection = *Song->Selection;
  if (selection.Count() > 0) {
    for (int32_t i = 0; i < selection.Count(); ++i) {
      const TMusObjRef& ref = selection.Item(i);
      TGeneralMusObjArr::SetObjectSelected(ref.Object, ref.Kind, false);
    }
    selection.Clear();
    if (arrangePage_) arrangePage_->SelectionCleared();
  }
  selection.AddObject(static_cast<uint8_t>(kind), nullptr, part, object);
  if (properties_) {
    if (IObjectProperties* window = properties_->Properties()) window->LoadObjects(selection);
    if (show) properties_->SetShown(true);
    if (page >= 0) properties_->SelectPage(page);
  }
  Song->PostSelectionChanged();
}

void TQuorMan::PrintScore() {
  auto* job = dynamic_cast<IPrintJobView*>(Tool(TToolWindow::PrintJob));
  if (!Song || !notation_ || !job) return;
  CommitTextEntry();
  if (job->Execute(*Song, PrintJobSettings)) notation_->PrintPages(&PrintJobSettings, false);
}

void TQuorMan::PrintSetup() {
  if (Song && notation_) notation_->PrintPages(nullptr, false);
}

void TQuorMan::ShowGraphicsExport() {
  if (!notation_) return;
  if (IToolView* dialog = Tool(TToolWindow::GraphicsExport)) dialog->Show();
}

void TQuorMan::InstallGateCallbacks() {
  TCrossOverGate& g = *Gate;
  g.IsAudioPart = [this](int32_t part) {
    return Song && Song->Parts && Song->Parts->PartKindOf(part) == kPartAudio;
  };
  // The audition note of a window plays through the player at once.
  g.SwitchNote = [this](bool on, int32_t channel, int32_t velocity, int32_t pitch) {
    if (player_)
      player_->SendChannelMessage(channel, 0, 0, on ? 1 : 0, static_cast<uint8_t>(pitch & 0x7F),
                                  static_cast<uint8_t>(velocity & 0x7F));
  };
  InstallTransportCallbacks();
}

TSongCallbacks TQuorMan::SongCallbacks() {
  TSongCallbacks c;
  c.PlayerStateQuery = [this] { return player_ && player_->IsPlaying() ? 1 : 0; };
  c.AudioPool = [this](int32_t id, int32_t flags) {
    if (audioPool_) audioPool_->WaveChanged(id, flags);
  };
  c.Changed = [this](const TBigSet& parts, uint8_t flags, int32_t extra) { RefreshParts(parts, flags, extra); };
  c.Repaint = [this](const TBigSet& parts, uint8_t flags) { InvalidateParts(parts, flags); };
  c.Cursor = [this](const TBarPos& oldPos, const TGridState& oldGrid) { CursorChangedCallback(oldPos, oldGrid); };
  c.PlayTick = [this](int32_t oldTick, int32_t newTick) { PositionChanged(oldTick, newTick); };
  return c;
}

std::unique_ptr<Museq_D> TQuorMan::NewSong() { return std::make_unique<Museq_D>(this, SongCallbacks()); }


// ---- Open ---------------------------------------------------------------------

void TQuorMan::InstallInputMaps(TInputMapPages pages) {
  if (Loading) {
    pending_.InputMaps = std::move(pages);
    pending_.HasInputMaps = true;
    return;
  }
  InstallPlayerInputMaps(pages);
}

void TQuorMan::LoadMixer(const fs::path& mapFile, std::unique_ptr<TMixGrpTrackPositions> positions,
                         std::unique_ptr<TMixerTmpSettings> settings) {
  // While a song file opens, and for an undo step that brings parts back,
  // the mixer waits for the parts' strips.
  THeldMixer* held = nullptr;
  if (Loading) held = &pending_;
  else if (undoMixer_.Deferring) held = &undoMixer_;
  if (held) {
    held->Hold(mapFile, std::move(positions), std::move(settings));
    return;
  }
  // An undo step's mixer: made live at once. A step of strip settings alone
  // leaves the live definition (its effects, buses and recorders) as it is.
  if (!mapFile.empty() || positions) {
    RealiseMixerFrom(mapFile, positions.get());
    std::error_code ec;
    if (!mapFile.empty()) fs::remove(mapFile, ec);
  }
  mixer_->ApplySettings(std::move(settings));
}

void TQuorMan::RealiseUndoMixer() {
  if (!undoMixer_.Given) return;
  TUndoMixer given = std::move(undoMixer_);
  undoMixer_ = {};
  LoadMixer(given.MapFile, std::move(given.Positions), std::move(given.Settings));
}

void TQuorMan::InstallPlayerInputMaps(TInputMapPages& pages) {
  for (int32_t i = player_->InputMapperCount() - 1; i >= 0; --i) player_->DeleteInputMapper(i);
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i]) player_->SetInputMapper(static_cast<int32_t>(i), pages[i].get(), true);
}

void TQuorMan::RealiseMixerFrom(const fs::path& mapFile, const TMixGrpTrackPositions* positions) {
  bool ok = mixer_->NewMixerDef(mapFile);
  if (ok) ok = mixer_->RealizeMixer(positions, false, false, true);
  if (ok) return;
  // A stored mixer that cannot be set up here: the default one instead.
  mixer_->NewMixerDef({});
  mixer_->RealizeMixer(nullptr, false, false, true);
  ShowWarnings({"The song's mixer could not be set up; the default mixer is used."});
}

void TQuorMan::CommitTextEntry() {
  if (notation_) notation_->CommitTextEntry();
}

void TQuorMan::StopPlayer() {
  if (player_ && player_->IsPlaying()) player_->Stop();
}

void TQuorMan::ShowWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  if (Loading) {
    openWarnings_.insert(openWarnings_.end(), warnings.begin(), warnings.end());
    return;
  }
  std::string text;
  for (const std::string& w : warnings) text += (text.empty() ? "" : "\n") + w;
  Prompts().Message(text, "");
}

void TQuorMan::WarnOfUnreadableWaves() {
  if (!Song || !Song->Waves) return;
  const std::vector<std::string> files = Song->Waves->UnreadableFiles();
  if (files.empty()) return;
  std::string text = files.size() == 1 ? "This audio file of the song cannot be read; its regions stay silent:"
                                       : "These audio files of the song cannot be read; their regions stay silent:";
  for (const std::string& f : files) text += "\n" + f;
  ShowWarnings({text});
}

void TQuorMan::PrepareFonts() {
  Song->CompleteFontTable();
  Song->TranslateFontKindNames();
  if (Song->Fonts) BuildGlobalFonts(*Song->Fonts);
}

void TQuorMan::ResetPosition() {
  for (int32_t i = 0; Song->Parts && i < Song->Parts->Count(); ++i)
    Song->RebuildControlInstances(Song->Parts->PartAt(i)->Key);
  TBarPos start;
  if (Song->SetPosition(start, 0, 0, nullptr)) Song->SetCurrentPosition(start);
  Museq_A::TEditGuard edit(*Song);
  Song->RecalcTiming();
}

void TQuorMan::GiveSongToWindows() {
  mixer_->ClearChannels();
  if (arrangePage_) arrangePage_->ClearActiveTrack();
  StepEntry->Song = Song.get();
  if (arrangePage_) arrangePage_->SetSong(Song.get());
  if (notation_) notation_->SetSong(Song.get());
}

void TQuorMan::AddStripsAndTracks(bool audioAndMidiOnly) {
  if (!Song->Parts) return;
  for (int32_t i = 0; i < Song->Parts->Count(); ++i) {
    const TSinglePartData* part = Song->Parts->PartAt(i);
    if (!audioAndMidiOnly || part->Kind == kPartMidi || part->Kind == kPartAudio)
      mixer_->AddChannelStrip(part->Key, part->Line, part->Name);
  }
  if (arrangePage_)
    for (int32_t i = 0; i < Song->Parts->Count(); ++i)
      arrangePage_->AddTrack(Song->Parts->PartAt(i)->Key, kTrackHeightCode);
}

void TQuorMan::RenameStripsAndAddTracks() {
  if (!Song->Parts) return;
  for (int32_t i = 0; i < Song->Parts->Count(); ++i) {
    const TSinglePartData* part = Song->Parts->PartAt(i);
    mixer_->RenameChannel(part->Key, part->Name);
    if (arrangePage_) arrangePage_->AddTrack(part->Key, kTrackHeightCode);
  }
}

namespace {

// Names the channels of a song's mixer that have no part of the song: a
// long list is cut, the count of the rest said.
std::string LeftOutChannelsText(const std::vector<int32_t>& channels) {
  constexpr size_t kNamed = 16;
  std::string text = "The song's mixer lists channels the song has no part on; they were left out:";
  for (size_t i = 0; i < channels.size() && i < kNamed; ++i)
    text += (i ? ", " : " ") + std::to_string(channels[i]);
  if (channels.size() > kNamed) text += " and " + std::to_string(channels.size() - kNamed) + " more";
  return text + ".";
}

}  // namespace

bool TQuorMan::OpenSong(const fs::path& fileName) {
  CommitTextEntry();
  Loading = true;
  openWarnings_.clear();
  if (arrangePage_) arrangePage_->ShowPositionDisplay(false);
  if (properties_) properties_->Clear();
  pending_ = {};
  bool result = false;
  bool opened = false;
  std::unique_ptr<TQuorReader> reader;
  std::error_code ec;
  std::string readerError;
  if (fs::is_regular_file(fileName, ec)) {
    try {
      if (!OpenSongReader(fileName, reader)) reader.reset();
    } catch (const EQuor& e) {
      reader.reset();
      readerError = e.what();
    } catch (const std::bad_alloc&) {
      reader.reset();
      readerError = "there is not enough memory to read it";
    }
  }
  std::vector<std::string> warnings;
  if (reader) {
    // The new song is built whole before the old one goes.
    std::unique_ptr<Museq_D> song;
    try {
      song = NewSong();
      // The instruments are resolved once the song's mixer stands: the
      // player makes them playable on the channels it builds from it.
      warnings = MoveReaderIntoSong(*reader, *song, fileName, {nullptr, &notes_, this, packer_.get()});
    } catch (const EQuor& e) {
      song.reset();
      warnings = {e.what()};
    }
    ShowWarnings(warnings);
    if (song) {
      StopPlayer();
      FreeSong(false);
      mixer_->FreeMixerDef(true);
      if (notation_) notation_->SetSong(nullptr);
      Song = std::move(song);
      Song->UpdateAllClefs();
      Song->InitContainers();
      // The ruler grid follows the first bar.
      if (Song->Head) {
        Song->GridStep = 0;
        Song->GridSteps = static_cast<uint8_t>(std::clamp(BarLengthTicks(Song->Head) / 192, 1, 255));
        Song->GridDenominator = Song->Head->Denominator;
        Song->GridNumerator = Song->Head->Numerator;
      }
      PrepareFonts();
      ResetPosition();
      GiveSongToWindows();
      AddStripsAndTracks(true);
      if (pending_.HasInputMaps) InstallPlayerInputMaps(pending_.InputMaps);
      mixer_->ClearLockedChannels();
      RealiseMixerFrom(pending_.MapFile, pending_.Positions.get());
      if (const std::vector<int32_t> leftOut = mixer_->ChannelsLeftOutOfMap(); !leftOut.empty())
        ShowWarnings({LeftOutChannelsText(leftOut)});
      if (Song->Lines && Song->Parts) {
        // Outside the locks: the resolver may ask about a missing collection.
        BeginSoundResolving();
        ResolveInstruments(*reader, &Song->Lines->InitialBand, Song->Head, nullptr, *Song->Parts, *SoundResolver());
      }
      if (!pending_.MapFile.empty()) fs::remove(pending_.MapFile, ec);
      // The SysEx of the older port data goes to the groups of the ports.
      if (reader->Chunks && reader->Chunks->Ports)
        for (const TPortEntry& port : reader->Chunks->Ports->Entries)
          if (port.Sysex)
            for (int32_t i = 0; i < port.Sysex->Count(); ++i) {
              const TMemChunk* m = port.Sysex->MessageAt(i);
              mixer_->AddInitialSysex(port.Channel, {m->Data(), m->Size()});
            }
      if (arrangePage_) arrangePage_->ActivateTopTrack();
      if (audioPool_) audioPool_->SetSong(Song.get());
      if (reader->VersionMS == 0x00010000 && reader->VersionLS == 0) mixer_->FixChannelNumbers();
      WarnOfUnreadableWaves();
      opened = result = true;
    }
  } else {
    result = ImportOldSong(fileName) || ImportMidiFile(fileName);
    opened = result;
    if (!result) {
      // The file's name and what the song reader found wrong with it.
      const std::string problem = readerError.empty() ? SongFileProblem(fileName) : readerError;
      ShowWarnings({LangText(163) + "\n" + fileName.string() + (problem.empty() ? "" : ": " + problem + ".")});
    }
  }
  if (jumpList_) jumpList_->SetSong(Song.get());
  if (opened) SongOpened(pending_.Settings.get() ? pending_.Settings.get() : nullptr);
  if (opened && pending_.Settings) mixer_->ApplySettings(std::move(pending_.Settings));
  if (opened) ProgramSelectorFollowsSong();
  pending_ = {};
  Loading = false;
  if (arrangePage_) arrangePage_->ShowPositionDisplay(true);
  if (result && properties_) properties_->UpdatePages();
  ShowWarnings(std::exchange(openWarnings_, {}));
  return result;
}

void TQuorMan::SongOpened(const TMixerTmpSettings*) {
  windows::SetPunchRangeForSong(*Song);
  InstallPlayNotices();
  player_->AddTrack(Song.get());
  int32_t audio = 0, midi = 0;
  if (Song->Parts) Song->Parts->CountPartKinds(audio, midi);
  player_->EnsureStreamBuffers(audio);
  // A new MIDI part plays the default collection: its loading and the
  // sampler's buffers are the song's work, not the first added part's.
  player_->PrepareSamplerAhead(collections_ ? collections_->DefaultCollection() : nullptr);
  player_->SendInitialStates(true);
  mixer_->UpdateInstrumentTexts();
  CreateRecordingObjects();
}

bool TQuorMan::ImportOldSong(const fs::path& fileName) {
  std::error_code ec;
  if (!fs::is_regular_file(fileName, ec)) return false;
  std::unique_ptr<Museq_D> song = NewSong();
  song->InitContainers();
  std::unique_ptr<TSyxList> sysex;
  int32_t version = -1;
  fs::path notesFile;
  bool ok = false;
  try {
    ok = ImportOldSongFile(*song, fileName, sysex, version, notesFile, packer_.get());
  } catch (const EQuor&) {
    ok = false;
  }
  if (!ok) {
    if (!notesFile.empty()) fs::remove(notesFile, ec);
    return false;
  }
  StopPlayer();
  FreeSong(false);
  mixer_->FreeMixerDef(true);
  if (notation_) notation_->SetSong(nullptr);
  Song = std::move(song);
  SetupImportedSong(fileName, notesFile, true, sysex.get());
  WarnOfUnreadableWaves();
  return true;
}

bool TQuorMan::ImportMidiFile(const fs::path& fileName) {
  std::error_code ec;
  if (!fs::is_regular_file(fileName, ec)) return false;
  std::unique_ptr<TMidiFileContainer> file;
  try {
    file = ReadMidiFile(fileName);
  } catch (const EQuor&) {
    return false;
  }
  // A file that yields no track is no MIDI file to open: the song open
  // before stays.
  if (!file || file->TrackNumber == 0) return false;
  char line[160];
  std::snprintf(line, sizeof line, "Midi file ,nchannels %d tempo %d global extra events %d", file->Count(),
                static_cast<int>(file->InitialTempo), static_cast<int>(file->Extras.Count()));
  DebugTrace(line);
  for (int32_t i = 0; i < file->Count(); ++i) {
    const TMidiChanContainer* c = file->Channel(i);
    std::snprintf(line, sizeof line, "%d midi %d extra events in chan %d", static_cast<int>(c->Events.Count()),
                  static_cast<int>(c->Extras.Count()), c->Key);
    DebugTrace(line);
  }
  // The song is built before the one open goes, so a file that gives no
  // song leaves it as it was.
  std::unique_ptr<TSyxList> sysex;
  std::unique_ptr<Museq_D> song;
  TNotingActivation activation(player_.get());
  TMidiImportReport report;
  try {
    song = Museq_D::CreateFromMidiFile(*file, this, SongCallbacks(), sysex, &activation, report);
  } catch (const EQuor&) {
    song.reset();
  } catch (const std::bad_alloc&) {
    song.reset();
  }
  if (!song) return false;
  StopPlayer();
  FreeSong(false);
  mixer_->FreeMixerDef(true);
  if (notation_) notation_->SetSong(nullptr);
  // The player let go of the old song's instruments, and with them of those
  // the import made playable: the same ones again, in the same order.
  for (int32_t word : activation.Words) {
    int32_t key = 0;
    player_->ActivateProgram(word, key);
  }
  Song = std::move(song);
  SetupImportedSong({}, {}, false, sysex.get());
  ShowWarnings(report.Warnings);
  return true;
}

void TQuorMan::SetupImportedSong(const fs::path& fileName, const fs::path& notesFile, bool oldFormat,
                                 const TSyxList* sysex) {
  PrepareFonts();
  if (!fileName.empty() && Song->Waves) Song->Waves->RelocateFiles(fileName);
  ResetPosition();
  // An older song numbers its lines freely: its MIDI lines are packed from
  // 0, its audio lines after them, before any window sees a line.
  if (oldFormat) CompactLines();
  GiveSongToWindows();
  AddStripsAndTracks(false);
  if (oldFormat) {
    BuildInitialInstruments();
    PurgeUnusedIniValues();
  }
  mixer_->ClearLockedChannels();
  RealiseMixerFrom(DefaultMixerFile(oldFormat), nullptr);
  if (sysex)
    for (int32_t i = 0; i < sysex->Count(); ++i) {
      const TMemChunk* m = sysex->MessageAt(i);
      mixer_->AddInitialSysex(-1, {m->Data(), m->Size()});
    }
  // Every line's instrument made playable from the default collection.
  if (Song->Lines) {
    TInitialBand& band = Song->Lines->InitialBand;
    const TDLSSummaryClass* collection = collections_ ? collections_->DefaultCollection() : nullptr;
    for (int32_t i = 0; i < band.Count(); ++i) {
      TInitialInstrument* inst = band.InstrumentAt(i);
      int32_t key = inst->InstrumentKey;
      player_->PrepareProgram(inst->Key, inst->ProgramWord, collection, key);
      inst->InstrumentKey = key;
    }
  }
  if (arrangePage_) arrangePage_->ActivateTopTrack();
  if (audioPool_) audioPool_->SetSong(Song.get());
  if (!notesFile.empty()) {
    notes_.LoadNotes(notesFile);
  } else {
    notes_.NewDocument();
  }
}

void TQuorMan::UnpackEmbeddedAudio(std::vector<TEmbeddedAudio>& list, const fs::path& folder,
                                   std::vector<std::string>& warnings) {
  PlaceEmbeddedAudio(list, folder, Song ? Song->Waves.get() : nullptr, packer_.get(), warnings);
}

int32_t TQuorMan::AudioFileKind(const std::string& fileName) {
  const std::string ext = LowerExtension(fs::path(fileName));
  if (ext == ".mp3") return 0;
  if (ext == ".wav") return 1;
  return 2;
}

// ---- Save and close ----------------------------------------------------------------

bool TQuorMan::SaveSong(const fs::path& fileName, int32_t packMode) {
  if (!Song) return false;
  CommitTextEntry();
  try {
    if (LowerExtension(fileName) == ".mid") {
      TMidiExportReport report;
      std::unique_ptr<TMidiFileOutMan> out = Song->ExportMidiFile(mixer_->DefaultInitialSysex(), player_.get(), &report);
      if (!out) throw EQuor("The MIDI file could not be written.");
      out->WriteFile(fileName);
      // The MIDI file holds less than the song: it stays unsaved.
      return true;
    }
    TSongFileServices services;
    services.Mixer = mixer_.get();
    services.Player = player_.get();
    services.Notes = &notes_;
    services.Packer = packer_.get();
    services.Programs = {player_.get(), collections_};
    const TSaveResult saved = quor::SaveSong(fileName, SongPieces(*Song), packMode, services);
    // The saved song uses its wave files: closing keeps them now.
    if (Song->Waves)
      for (int32_t i = 0; i < Song->Waves->Count(); ++i) Song->TempAudioFiles.Remove(Song->Waves->WaveAt(i)->FileName);
    Song->Modified = 0;
    ShowWarnings(saved.Warnings);
    return true;
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
  }
  return false;
}

void TQuorMan::CloseSong(bool keepPlayer) {
  CommitTextEntry();
  FreeSong(keepPlayer);
  // The song's notes go with it.
  notes_.NewDocument();
}

void TQuorMan::FreeSong(bool keepPlayer) {
  // The properties window lets go of the selection before it goes.
  if (properties_) properties_->Clear();
  if (samplerEditor_) samplerEditor_->CloseEditor();
  ClosePlugInWindows();
  if (!keepPlayer && player_) {
    StopPlayer();
    player_->ResetSong();
  }
  if (arrangePage_) arrangePage_->RemoveAllTracks();
  if (!Song) return;
  if (keepPlayer && player_) {
    // The player must not play a freed song.
    StopPlayer();
    player_->ResetSong();
  }
  if (StepEntry) StepEntry->Song = nullptr;
  if (notation_) notation_->SetSong(nullptr);
  if (arrangePage_) arrangePage_->SetSong(nullptr);
  if (audioPool_) audioPool_->SetSong(nullptr);
  if (jumpList_) jumpList_->SetSong(nullptr);
  Song->TempAudioFiles.DeleteRecordedFiles();
  Song.reset();
}

bool TQuorMan::SongModified() const { return Song && Song->Modified != 0; }

}  // namespace quor
