// The windows the application controller drives, as the controller sees
// them: one small interface per window, and the factory that makes them in
// the order the controller is built. A window not made (a null view) is not
// there and its commands do nothing; the mixer then is the engine's keeper
// (shell/MixerKeeper.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audiofiles/AudioPacker.h"
#include "engine/MusicTools.h"
#include "engine/PlayerRender.h"
#include "files/EngineChunks.h"
#include "files/WordPadUnit.h"
#include "platform/Guid.h"
#include "shell/Placements.h"
#include "widgets/WindowPlacement.h"

namespace quor {

class IArrangeState;
}  // namespace quor
class QWidget;
namespace quor {
class TBigSet;
class TChanPositions;
struct TBarPos;
struct TGridState;
class IObjectProperties;
class IPlayerServices;
class Museq_D;
class TCrossOverGate;
class TMixerDef;
class TNoteStepEntryStruc;
class TNotesWindow;
class TPackerProgress;
struct TPrintJobSettings;
class TSyxList;
class TWordPadForm;
class TQuorPlayer;
struct TCaptureEntryRec;
class TMixerDef;
class TPartRecorder;
struct TAutoMxItemRep;
class TMixItemBase;

// The hooks the controller installs on the mixer once it has made it; the
// mixer calls none that is empty.
struct TMixerHooks {
  std::function<void(const std::vector<std::pair<int32_t, int32_t>>& pairs)> ApplyLineRemap;
  std::function<void(bool enter)> LockSong;
  // After every build of the graph: the automation part keyed by the
  // element's GUID (a TMixItemBase: an effect or bus buffer) plays on that
  // channel.
  std::function<void(void* plugIn, int32_t channel)> BindPlugInPart;
  // While the mixer synchronises its automation items: the item of an
  // element with an automation part learns the number of the part keyed
  // by the element's GUID; false when there is no such part.
  std::function<bool(TAutoMxItemRep* item)> PlugInPart;
  std::function<void()> RebindRecordingObjects;
  // The program and patch of the line's initial instrument (the program: a
  // collection channel's instrument key, a plug-in channel's program);
  // false when none.
  std::function<bool(int32_t line, int32_t& program, int32_t& patch)> LineInstrument;
  // The user changed the mixer (its definition or its strip settings).
  std::function<void()> MixerChanged;
  // The volume and pan (controllers 7 and 10) the song starts the line at;
  // left as given when the song sets none.
  std::function<void(int32_t line, int32_t& volume, int32_t& pan)> LineStartLevels;
  std::function<void(int32_t kind, void* data)> MixerEvent;
  std::function<void(int32_t line)> RearmRecording;
  // The automation part of the mixer item (an effect or a bus buffer)
  // keyed by the GUID, -1 none; a bus level moved (linear gain) for that
  // part goes to the input capture, so that a recording keeps it.
  std::function<int32_t(const TGuid& item)> AutomationPart;
  std::function<void(int32_t part, int32_t param, float value)> BusAutomation;
  std::function<void()> SelectStripOfCurrentPart;
  // A strip's "edit/add new" input map: the MIDI input mapping dialog for
  // the channel, its page, what follows each deleted page, the live
  // definition. Answers the page chosen on OK, -1 when the dialog was left.
  std::function<int32_t(int32_t defaultPchannel, int32_t page, std::function<void(int32_t page)> deleted,
                        TMixerDef* def)>
      InputMapEditor;
};

// The mixer: the live mixer definition of the song over the channels of its
// parts, the player's graph built from it, its strips (when a window shows
// them) and its part of song saves.
class IMixerView : public TSongMixer {
 public:
  TCrossOverGate* Gate = nullptr;
  TMixerHooks Hooks;

  // The player, once it exists (none before it and after it went).
  virtual void SetPlayer(TQuorPlayer* player) = 0;
  // Empties every group's channel list and drops every channel.
  virtual void ClearChannels() = 0;
  // The part's strip on the channel (the channel is made when new).
  virtual void AddChannelStrip(int32_t part, int32_t channel, const std::string& name) = 0;
  virtual void ClearLockedChannels() = 0;
  // A new definition over the channels from a mixer map file (empty: the
  // default one). False when the file is there but its map could not be
  // read: the default definition was made instead.
  virtual bool NewMixerDef(const std::filesystem::path& fileName) = 0;
  // The channels the map of the last new definition stored that have no
  // strip here (their chunks and effects were dropped).
  virtual std::vector<int32_t> ChannelsLeftOutOfMap() const { return {}; }
  // Makes the new definition live: the player builds its graph from it, in
  // the order of the strip positions when given. False (the definition
  // dropped, nothing live) when the graph could not be built from it.
  virtual bool RealizeMixer(const TMixGrpTrackPositions* positions, bool clearAutomation, bool sendInitialStates,
                            bool keepPlugIns) = 0;
  virtual void FreeMixerDef(bool keepPlugIns) = 0;
  // The strip settings read with a song (none: as they are).
  virtual void ApplySettings(std::unique_ptr<TMixerTmpSettings> settings) = 0;
  // A SysEx message for the group of the channel (-1: the first group).
  virtual void AddInitialSysex(int32_t channel, std::span<const uint8_t> message) = 0;
  // The first group's initial SysEx (none without a definition).
  virtual const TSyxList* DefaultInitialSysex() const = 0;
  // Packs the channel numbers of the live definition and rebuilds when
  // that changed anything; true then.
  virtual bool FixChannelNumbers() = 0;
  // The instrument texts of the strips from the lines' initial instruments.
  virtual void UpdateInstrumentTexts() {}
  // The channel's strip text from its line's initial instrument (empty
  // without one).
  virtual void UpdateInstrumentText(int32_t) {}
  // The channel of a channel key; false when the mixer has none.
  virtual bool FindChannelOfKey(const TGuid&, int32_t&) const { return false; }
  // The key of the channel; false when the mixer has none.
  virtual bool ChannelKeyOf(int32_t, TGuid&) const { return false; }
  // A new port device for the channel from the program selector: the
  // built-in sampler or a VST instrument of its own.
  virtual void ExecuteProgramCommand(int32_t, const TGuid&) {}
  virtual void SendChannelInputMap(int32_t channel) = 0;
  virtual void ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) = 0;
  virtual bool IsPlaying() const = 0;
  virtual int32_t MixerHeight() const { return 0; }
  virtual bool IsDocked() const { return false; }
  // The mixer's tool for the player's tools (taken once); none.
  virtual std::unique_ptr<TMusicTool> TakeTool() { return nullptr; }
  // Drains the changes the player thread handed over (when idle).
  virtual void IdleDrain() {}

  // ---- the channels and groups of parts ----
  // The live definition (none before a realize): where a new part's channel
  // is looked for.
  virtual TMixerDef* LiveDef() const { return nullptr; }
  // Moves the channel into the group (past the last one: a new group) and
  // rebuilds; false when the group's port refused it.
  virtual bool MoveChannelToGroup(int32_t, int32_t) { return false; }
  // A new audio part's channel listens to the first pair of the selected
  // audio inputs (the first alone when only one is selected; none without
  // inputs); false when it was left without an input.
  virtual bool GiveChannelFirstInputs(int32_t) { return false; }
  // The part leaves its channel; the channel goes with its last part, a
  // group with its last channel (RebuildMixer makes it live).
  virtual void RemovePartChannel(int32_t) {}
  // The part's channel moves to the line.
  virtual void SetPartChannel(int32_t, int32_t) {}
  // The name under the part's strip.
  virtual void RenameChannel(int32_t, const std::string&) {}
  // The group of the channel takes the port device.
  virtual void ChangePortDevice(int32_t, const TGuid&) {}
  virtual void RebuildMixer() {}
  // A plug-in's automation item gets (enable) or loses its part.
  virtual void EnableAutomationItem(const TGuid&) {}
  virtual void RemoveAutomationItem(const TGuid&) {}
  // The plug-in parts play on the automation channels the live graph gave
  // their elements again (after the parts were replaced).
  virtual void RebindPlugInParts() {}

  // ---- transport ----
  // Posts a stop to the player when playing; returns at once.
  virtual void StopPlayer() {}
  // Stops the playback and waits (at most 90 x 100 ms, events running)
  // until it has ended.
  virtual void StopPlaybackAndWait() {}
  // Stops the playback, handing back where it was (none when it was not
  // playing or still counting in); ResumePlaying plays on from there.
  virtual std::unique_ptr<TPlayingMapStaus> SuspendPlaying() { return nullptr; }
  virtual void ResumePlaying(std::unique_ptr<TPlayingMapStaus>) {}
  // The song's notices at the start and end of play: the playing state
  // shown (the main window's transport images follow).
  virtual void PlayStarted() {}
  virtual void PlayEnded() {}
  // The window's recording flag.
  virtual bool IsRecording() const { return false; }
  virtual void SetRecording(bool) {}
  // The channel soloed until the play ends.
  virtual void SoloTemporarily(int32_t) {}
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }

  // ---- placement and docking ----
  // What "SoundMixForm" keeps (the undocked rectangle even while docked);
  // none without a window.
  virtual std::optional<TMixerPlacementRec> Placement() const { return std::nullopt; }
  // Floating at the rectangle (fitted to the screen) in the state, shown
  // when visible; docking is the desktop's.
  virtual void RestorePlacement(const TMixerPlacementRec&) {}
  // The desktop's dock took the window in (true) or gave it back: the
  // strips align to the arrange tracks while docked.
  virtual void DockChanged(bool) {}
  // Scrolls the docked strips by distance pixels.
  virtual void ScrollStrips(int32_t) {}
  // The docked strips follow the arrange tracks again.
  virtual void AlignToTracks() {}
  // The widget the strips stand in (their coordinates); none.
  virtual QWidget* StripArea() const { return nullptr; }
  // The audio device's configuration dialog, modal.
  virtual void ShowAudioConfig() {}
};

// The hooks the controller installs on the two editor windows: the keys
// the window leaves to the program, and the notice that its current part
// changed.
struct TEditorHooks {
  std::function<bool(int32_t key, int32_t shift)> KeyHandler;
  std::function<void(void* form)> CurrentPartChanged;
};

class IArrangeDeskView {
 public:
  virtual ~IArrangeDeskView() = default;
  // The dock panel took the mixer in (true) or let it go.
  std::function<void(bool docked)> MixerDockChanged;
  virtual bool IsVisible() const { return false; }
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }
  // ---- placement and docking ----
  // What "ArrDeskForm" keeps; none when the rectangle cannot be read.
  virtual std::optional<TDeskPlacementRec> Placement() const { return std::nullopt; }
  // The rectangle (fitted to the screen), state, visible and dock width.
  virtual void RestorePlacement(const TDeskPlacementRec&) {}
  virtual void Show() {}
  // Docks the mixer's window into the dock panel; false when refused.
  virtual bool DockMixer(QWidget*) { return false; }
};

class IArrangePageView {
 public:
  virtual ~IArrangePageView() = default;
  TEditorHooks Hooks;
  // An armed audio part's recording object on the line; the object that
  // moved to another part goes to the part's line.
  std::function<std::unique_ptr<TPartRecorder>(int32_t line)> MakeRecorder;
  std::function<void(TPartRecorder& recorder, int32_t line)> RearmRecorder;
  // The shared state the tool windows of the page work on; none.
  virtual IArrangeState* SharedState() { return nullptr; }
  virtual void ShowPositionDisplay(bool show) = 0;
  virtual void ClearActiveTrack() = 0;
  // The part of the active track; -1 for none.
  virtual int32_t ActivePart() const { return -1; }
  virtual void SetSong(Museq_D* song) = 0;
  // The docked mixer's rows along the tracks: the tracks' heights and the
  // first track's top in the mixer area's coordinates, then the tracks
  // placed at the rows.
  virtual void CollectStripHeights(TChanPositions&, int32_t&, const QWidget*) const {}
  virtual void ApplyStripHeights(const TChanPositions&, const QWidget*) {}
  // A tool window goes on (or off) the page's list of windows kept on top
  // of it while it is active.
  virtual void AttachToolWindow(QWidget*, bool) {}
  virtual void AddTrack(int32_t part, int32_t heightCode) = 0;
  virtual void RemoveAllTracks() = 0;
  virtual void ActivateTopTrack() = 0;
  // The part's track goes; its track is drawn again.
  virtual void RemoveTrack(int32_t) {}
  virtual void RepaintTrack(int32_t) {}
  // ---- the song's notices ----
  // The part's track (-1: every track) is drawn again when the events come
  // to it.
  virtual void InvalidateTrack(int32_t) {}
  // The song's timing changed: the time axis takes its edges from their
  // bars again (refit: the bars shown fill it, all drawn again).
  virtual void TimingChanged(bool) {}
  // The song's initial tempo is shown again.
  virtual void ShowTempo() {}
  // The song position moved from the old one: the ruler follows.
  virtual void CursorChanged(const TBarPos&) {}
  // ---- following the play position ----
  // The editor the user works in (its commands act on the song).
  virtual bool IsActiveEditor() const { return false; }
  // The page becomes the active document window.
  virtual void MakeActiveDocument() {}
  virtual bool PointerInside() const { return false; }
  // Moves the song position as a click at the tick would.
  virtual void MoveSongPosition(int32_t) {}
  // Step entry from MIDI: whether the page is in step entry with its step
  // cursor shown; the step position one step on (with a note the active
  // track repaints unless the time axis scrolled); key navigation while
  // remote control navigates; a controller lane of a part repaints.
  virtual bool StepCursorShown() const { return false; }
  virtual void StepPositionForward(bool) {}
  virtual void UseKeyNavigation(bool) {}
  virtual void RepaintControllerLane(int32_t, int32_t, int32_t) {}
  // The ticks at the left and right edge of the time axis; false when
  // the page shows none.
  virtual bool TimeAxisRange(int32_t&, int32_t&) const { return false; }
  virtual void CentreTimeAxis(int32_t) {}
  virtual void MovePlayIndicator(int32_t, int32_t) {}
  // ---- placement and the docked mixer ----
  // What "ArrPageForm" keeps (its bounds, state, 1); none without a window.
  virtual std::optional<TWindowPlacementRec> Placement() const { return std::nullopt; }
  virtual void TakeFocus() {}
  // Compact track headers beside a docked mixer, else full ones.
  virtual void SetCompactHeaders(bool) {}
  // The song's selection was emptied: the page shows nothing selected.
  virtual void SelectionCleared() {}
  // Punch or loop switched: the position display draws them again.
  virtual void RepaintPositionDisplay() {}
  // ---- editing ----
  virtual bool IsVisible() const { return false; }
  // The step division changed: the ruler is drawn again.
  virtual void RefreshRuler() {}
  // The tracks in their order; the active one's index (-1 none); the track
  // at index (or of the part) becomes active.
  virtual int32_t TrackCount() const { return 0; }
  virtual int32_t ActiveTrackIndex() const { return -1; }
  virtual void ActivateTrackAt(int32_t) {}
  virtual void ActivateTrackOf(int32_t) {}
};

class INotationView {
 public:
  virtual ~INotationView() = default;
  TEditorHooks Hooks;
  virtual void SetGate(TCrossOverGate* gate) = 0;
  virtual void SetStepEntryStruc(TNoteStepEntryStruc* struc) = 0;
  virtual void SetSong(Museq_D* song) = 0;
  // Ends an open text entry, keeping what was typed.
  virtual void CommitTextEntry() = 0;
  // Whether the staff-connection tool is the window's tool (copy, cut,
  // paste and most keys wait then).
  virtual bool StaffConnectionToolActive() const { return false; }
  // The song's notices: the cursor moved; parts changed (view bits).
  virtual void CursorChanged(const TBarPos&, const TGridState&) {}
  virtual void PartsChanged(const TBigSet&, uint8_t) {}
  // The page is drawn again when it shows a part of the set (an empty set:
  // any part).
  virtual void InvalidateParts(const TBigSet&) {}
  // ---- editing ----
  // The part the window works on; -1 for none.
  virtual int32_t CurrentPart() const { return -1; }
  // The staff row of a part (-1: not shown) and the part of a staff row.
  virtual int32_t StaffOfPart(int32_t) const { return -1; }
  virtual int32_t PartOfStaff(int32_t) const { return -1; }
  // The in-place text editor is open: the clipboard and undo commands act
  // on its text (op: one of the TTextEntryOp values).
  virtual bool TextEntryActive() const { return false; }
  enum class TTextEntryOp { Cut, Copy, Paste, Undo };
  virtual void TextEntryEdit(TTextEntryOp) {}
  // The step division changed: the ruler is drawn again.
  virtual void RepaintRuler() {}
  // The song's page scaling or fonts changed.
  virtual void RescalePageWriter() {}
  // The staff of the current system at index becomes current (ruler and
  // cursor follow); false when there is no such staff.
  virtual bool SetCurrentStaff(int32_t) { return false; }
  // ---- following the play position ----
  virtual bool IsVisible() const { return false; }
  virtual bool IsActiveEditor() const { return false; }
  // The window becomes the active document window; its keys go to the page.
  virtual void MakeActiveDocument() {}
  // The mouse pointer lies inside the paper panel.
  virtual bool PointerInside() const { return false; }
  // The notation surface moves its cursor to the position.
  virtual void MoveCursorTo(const TBarPos&) {}
  // Step entry from MIDI: whether the window shows its step cursor; the
  // cursor one step on (with a note the page is laid out again); the mouse
  // ignored for the cursor while remote control navigates.
  virtual bool StepCursorShown() const { return false; }
  virtual void StepCursorForward(bool) {}
  virtual void SuppressMouse(bool) {}
  // ---- printing ----
  // With a job: the print dialog, then the job's pages on the printer
  // chosen. Without one: the paper of the default printer (initialise) or
  // of the printer set-up dialog. 1 when set-up chose a printer, else 0.
  virtual int32_t PrintPages(TPrintJobSettings*, bool) { return 0; }
  // Stores the window's own placement.
  virtual void SavePlacement() {}
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }
};

class IPropertiesView {
 public:
  virtual ~IPropertiesView() = default;
  std::function<void(int32_t code, void* data)> PartChanged;
  // What the gate's selection slot loads into the window; none.
  virtual IObjectProperties* Properties() { return nullptr; }
  virtual void Clear() = 0;
  virtual void UpdatePages() = 0;
  // Page n of the kind shown; the window shown or hidden.
  virtual void SelectPage(int32_t) {}
  virtual void SetShown(bool) {}
  // The key list's names in the note-naming style now set.
  virtual void LocalizeKeyNames() {}
  // What the part page sends transposition and bend range through.
  virtual void SetPlayer(IPlayerServices*) {}
};

class IAudioPoolView {
 public:
  virtual ~IAudioPoolView() = default;
  virtual void SetSong(Museq_D* song) = 0;
  virtual void WaveChanged(int32_t id, int32_t flags) = 0;
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }
};

class IJumpListView {
 public:
  virtual ~IJumpListView() = default;
  virtual void SetSong(Museq_D* song) = 0;
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }
};

class IProgramSelectorView {
 public:
  virtual ~IProgramSelectorView() = default;
  // The controller's handler of the window's commands (a
  // windows::TProgCommandClass): true when it knew the channel.
  std::function<bool(void* command)> Command;
  // Points the window at the channel and shows it.
  virtual void ShowForChannel(const TGuid&) {}
  // Another song is open: a shown window shows that song's channel, or
  // hides without one (none). A hidden window stays hidden.
  virtual void FollowSong(const TGuid* channelKey) { (void)channelKey; }
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }
  // What a drag of the window's program change inserts; false without one.
  virtual bool GetSelection(int32_t& plugInProgram, TGuid& collection, int32_t& programWord) const {
    (void)plugInProgram, (void)collection, (void)programWord;
    return false;
  }
};

class ISamplerEditorView {
 public:
  virtual ~ISamplerEditorView() = default;
  virtual void CloseEditor() = 0;
  // Only when the editor edits the line's instrument.
  virtual void CloseEditor(int32_t line) {
    (void)line;
    CloseEditor();
  }
  // Opens the editor on the active instrument with that key playing on the channel.
  virtual void EditInstrument(int32_t channel, uint32_t instrumentKey) { (void)channel, (void)instrumentKey; }
  virtual bool Visible() const { return false; }
};

class IDrumDisplayView {
 public:
  virtual ~IDrumDisplayView() = default;
  // The window's change notices: code 9 names or a template changed (no
  // data), 10 a display set chosen (data: the set, as an integer).
  std::function<void(int32_t code, void* data)> PartChanged;
  // Shows display set n (clamped to 0..1).
  virtual void SelectDisplaySet(int32_t) {}
  // Scrolls the pitch into view.
  virtual void ScrollToPitch(int32_t) {}
  virtual void RepaintGridOnChange() {}
  virtual void RepaintGridOnUndo() {}
  // Shows the window on top.
  virtual void Show() {}
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }
};

// A tool window the controller makes and keeps: a dialog or a small window
// the commands show. What each one does is on the interface derived from
// this one; the controller itself only shows them.
class IToolView {
 public:
  virtual ~IToolView() = default;
  // Shows a non-modal tool window on top; nothing for the others.
  virtual void Show() {}
  // The window the Window menu shows for it; none.
  virtual QWidget* MenuWindow() const { return nullptr; }
};

// The print job dialog.
// The MIDI input window: its monitor.
class IMidiInputView : public IToolView {
 public:
  virtual bool MonitorEnabled() const = 0;
  // At most eight lines: the oldest goes first.
  virtual void AddMonitorLine(const std::string& text) = 0;
  virtual void ShowInputMessage(const TCaptureEntryRec& entry) = 0;
};

class IPrintJobView : public IToolView {
 public:
  // Asks what of the song to print; true when the user chose to print.
  virtual bool Execute(Museq_D& song, TPrintJobSettings& settings) = 0;
};

// The note transform and the controller transform dialogs.
class ITransformView : public IToolView {
 public:
  // Opens the dialog on one transform: 1 transpose .. 5 clock shift of the
  // note transforms, 1 level shift, 2 expand, 3 compress of the controller
  // transforms.
  virtual void ShowTransform(int32_t kind) = 0;
  // The arrange state whose selection the transforms work on.
  virtual void SetCommon(IArrangeState* common) = 0;
};

class IPartSoundResolver;
class Tclipstruc;

// The paste special dialog: pastes the clip into the song as the user
// chooses, from the bar and part given; false when cancelled (nothing
// changed). FontsChanged tells whether the page scaling changed; the ids
// of the waves and regions the paste added go into the two sets.
class IPasteSpecialView : public IToolView {
 public:
  // The two callbacks map the active editor's rows to parts and back; the
  // resolver gives pasted parts their sounds.
  virtual bool Execute(Museq_D& song, Tclipstruc& clip, int32_t currentBar, int32_t targetPart,
                       const std::function<int32_t(int32_t)>& partToRow,
                       const std::function<int32_t(int32_t)>& rowToPart, IPartSoundResolver* resolver,
                       bool& fontsChanged, TBigSet& newWaves, TBigSet& newRegions) = 0;
};

// The insert/remove bars dialog, run on the song (text: its caption).
class IInsertRemoveBarsView : public IToolView {
 public:
  virtual void RunInsertRemoveBars(Museq_D& song, const std::string& text) = 0;
};

// The ruler resolution dialog: value and basedOn (0 beat, 1 bar) preset,
// true with the chosen ones after OK.
class IRulerResolutionView : public IToolView {
 public:
  virtual bool Execute(int32_t& value, int32_t& basedOn) = 0;
};

// Which of the plain tool windows a factory call makes.
enum class TToolWindow {
  PlugInFolders,
  Metronome,
  PrintJob,
  PrintCancel,
  RulerResolution,
  InsertRemoveBars,
  MidiFileReset,  // the reset question of MIDI files; made hidden
  LearnChords,
  NewSamplerInstrument,
  Collections,
  RemoteEditor,
  MidiInput,
  SamplerPlayer,
  Transforms,
  ControllerTransforms,
  GraphicsExport,
  ChordNamer,
  PasteSpecial,
};

// Makes the windows, in the order Create calls it. Every call may answer
// none. The base makes nothing.
class TWindowFactory {
 public:
  virtual ~TWindowFactory() = default;
  virtual std::unique_ptr<IToolView> MakeTool(TToolWindow) { return nullptr; }
  // True for a tool the controller makes when it is first asked for rather
  // than at its start.
  virtual bool ToolMadeOnFirstUse(TToolWindow) const { return false; }
  virtual std::unique_ptr<IArrangeDeskView> MakeArrangeDesk() { return nullptr; }
  virtual std::unique_ptr<IMixerView> MakeMixer(TCrossOverGate&, TQuorPlayer*) { return nullptr; }
  virtual std::unique_ptr<IArrangePageView> MakeArrangePage(TCrossOverGate&) { return nullptr; }
  virtual std::unique_ptr<IPropertiesView> MakeProperties(IArrangeState*) { return nullptr; }
  virtual std::unique_ptr<IProgramSelectorView> MakeProgramSelector() { return nullptr; }
  virtual std::unique_ptr<ISamplerEditorView> MakeSamplerEditor() { return nullptr; }
  virtual std::unique_ptr<IDrumDisplayView> MakeDrumDisplay(IArrangeState*) { return nullptr; }
  virtual std::unique_ptr<IJumpListView> MakeJumpList() { return nullptr; }
  virtual std::unique_ptr<INotationView> MakeNotation() { return nullptr; }
  virtual std::unique_ptr<IAudioPoolView> MakeAudioPool() { return nullptr; }
  // The notes window works on the storage's document.
  virtual std::unique_ptr<TNotesWindow> MakeNotesWindow(TWordPadForm&) { return nullptr; }
  virtual std::unique_ptr<TPackerProgress> MakePacker() { return nullptr; }
};

}  // namespace quor
