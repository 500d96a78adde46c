// The application controller: one object that owns the current song, the
// player, the crossover gate and the undo stack, makes the windows through
// the window factory, and carries the song through its road: open (a song
// file, an older song or a MIDI file), hand it to the player and the
// windows, save it as a song or MIDI file, close it.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/SongOpen.h"
#include "files/UndoStuff.h"
#include "files/WordPadUnit.h"
#include "shell/ControllerViews.h"
#include "shell/QuorTransport.h"
#include "shell/RemoteControl.h"
#include "engine/MidiCapture.h"
#include "audiofiles/AudioPacker.h"
#include "song/Museq.h"
#include "song/TimingServices.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QTimer;
class QWidget;

namespace quor {

class IMainThreadDispatcher;
class IShellServices;
class TShellServices;
class Museq_D;
class TAudioFileNameManager;
class TCrossOverGate;
class TInstrumentCollectionList;
class TMidiFileContainer;
class TAudioRecordingObject;
class TPartRecorder;
class TSinglePartData;
class TMixerKeeper;
class TNoteStepEntryStruc;
class TQuorPlayer;
class TSyxList;
class IPartSoundResolver;
class TQuorReader;
class TBigSet;
class TChordCreator;
class TMixerDef;
class TInputCaptureList;
class TLoadedSoundsList;
class TTempoMap;
class TSinglePartData;
class Museq_B;
struct TMappedEvent;

// The punch range of the song (song time), set to the starts of bars 10
// and 40 whenever a song is opened.
int64_t PunchInTime();
int64_t PunchOutTime();

// ---- recording ----
// Where a capture list's times stand against the song: the play tick the
// engine stood at and the engine's reference time at that tick (100 ns),
// and whether the list is to be merged even when no recording runs.
struct TCaptureRecord {
  int32_t PlayStartTick = 0;
  int64_t EngineTime = 0;
  bool Merge = false;
};
// Maps a captured short message of an input device to its line (the
// player's input mapping).
using TCaptureLineMap = std::function<void(int32_t device, int32_t message, TMappedEvent& out)>;
// What a merge added: 0x10 notes, 0x40 SysEx events.
constexpr uint8_t kMergedNotes = 0x10;
constexpr uint8_t kMergedSysex = 0x40;
// Where a merge finds the parts of parameters the input mapping turns input
// into: the automation part of a mixer item (an effect or a bus buffer) and
// the line of a mixer channel, each by the item's GUID; -1 when none.
struct TCaptureTargets {
  std::function<int32_t(const TGuid& item)> AutomationPart;
  std::function<int32_t(const TGuid& channel)> ChannelLine;
};
// Merges a finished capture list into the armed MIDI parts of the song as
// one undo step "Record layer": notes from note-ons paired with the first
// later note-off of the same pitch, channel and device (length 0 dropped),
// poly pressure, controller, channel pressure and pitch-bend events, SysEx
// events, and automation events of parameter changes (value entries for a
// part or a line, and input mapped to a parameter); each part's objects go
// into one recording passage. The parts that received something join set.
// False when none did. The list is emptied.
// The tempo maps plays of a recording were played with before a tempo
// edit, by the number of their start mark: their input is timed by them.
using TPlayTempoMaps = std::map<int32_t, std::shared_ptr<const TTempoMap>>;
bool MergeCaptureList(Museq_B& song, TInputCaptureList& list, const TCaptureRecord* info, uint8_t& flags,
                      TBigSet& set, const TCaptureLineMap& map, const TPlayTempoMaps* playMaps = nullptr,
                      const TCaptureTargets* targets = nullptr);

// The distance unit setting: 1 shows lengths in centimetres, else inches.
int32_t DistanceUnit();
void SetDistanceUnit(int32_t unit);

class TQuorMan final : public TSongMixerLoader, public ITimingCallback {
 public:
  // Builds the controller and every window the factory makes, in the order
  // of its steps. The factory must outlive the controller.
  explicit TQuorMan(TWindowFactory& factory);
  // With deferCatalogue the plug-in catalogue is not updated while the
  // controller is made: the main window has it updated once it shows.
  TQuorMan(TWindowFactory& factory, bool deferCatalogue);
  ~TQuorMan() override;
  TQuorMan(const TQuorMan&) = delete;
  TQuorMan& operator=(const TQuorMan&) = delete;

  // ---- the song's road ----
  // Opens a song file, else an older song, else a MIDI file; when none of
  // them reads, text 163 is shown and the song open before stays as it was.
  bool OpenSong(const std::filesystem::path& fileName);
  bool ImportOldSong(const std::filesystem::path& fileName);
  bool ImportMidiFile(const std::filesystem::path& fileName);
  // ".mid" exports a MIDI file (the song stays modified); any other name
  // writes the song file with the pack mode (-1 plain, 0 packed and
  // compressed, 1 packed). False, with the error shown, the old file whole
  // and the song as it was, when the file could not be written.
  bool SaveSong(const std::filesystem::path& fileName, int32_t packMode);
  void CloseSong(bool keepPlayer);
  bool HasSong() const { return Song != nullptr; }
  bool SongModified() const;
  // Moves the embedded audio files of a song beside it (bare names only;
  // an identical file is reused, a different one replaced only when the user
  // agrees; MP3 decoded to WAV), the packing window showing the progress.
  void UnpackEmbeddedAudio(std::vector<TEmbeddedAudio>& list, const std::filesystem::path& folder,
                           std::vector<std::string>& warnings);
  // 0 ".mp3", 1 ".wav", 2 any other extension (compared without case).
  static int32_t AudioFileKind(const std::string& fileName);
  // Shows the warnings in one box. While a song opens they are kept, and
  // the open shows all of its messages in one box at its end.
  void ShowWarnings(const std::vector<std::string>& warnings);

  // ---- what the controller owns, in this order ----
  std::unique_ptr<Museq_D> Song;
  std::unique_ptr<TCrossOverGate> Gate;
  std::unique_ptr<QTimer> PollTimer;
  std::unique_ptr<TNoteStepEntryStruc> StepEntry;
  std::unique_ptr<TAudioFileNameManager> AudioFileNames;
  bool CurrentPartIsMidi = false;
  bool Recording = false;
  bool Loading = false;
  bool InputDrainEnabled = false;

  // ---- its single objects ----
  TQuorPlayer* Player() const { return player_.get(); }
  IMixerView& Mixer() const { return *mixer_; }
  TInstrumentCollectionList* Collections() const { return collections_; }
  TWordPadForm& Notes() { return notes_; }
  TUndoStack& UndoStack() { return undo_; }
  IPropertiesView* PropertiesView() { return properties_.get(); }
  IArrangePageView* ArrangePage() const { return arrangePage_.get(); }
  INotationView* Notation() const { return notation_.get(); }
  IArrangeDeskView* ArrangeDesk() const { return arrangeDesk_.get(); }
  IAudioPoolView* AudioPool() const { return audioPool_.get(); }
  IJumpListView* JumpList() const { return jumpList_.get(); }
  // The mode toggles and metronome settings the player and editors read.
  TShellServices& Services() const { return *shellServices_; }

  // The timing pass of the songs: the player's tempo map (see the
  // transport below).
  void BuildTempoMap(Museq_A& song) override;
  // The step-entry poll of the MIDI input (every 100 ms).
  void StepEntryPoll();

  // ---- transport (QuorTransport.cpp) ----
  // Plays from the song's play tick: the spans of the jump list, the loop or
  // to the end; with a count-in when asked and the play tick has a bar.
  // False when the player did not take the command within 500 ms.
  bool Play(bool countIn);
  void Stop();
  // Before the save question: a running play (and recording) ends.
  void StopForSave();
  // Moves the play position; playing restarts there.
  void Locate(int32_t tick);
  void LocateStartOrEnd(bool toEnd);
  void SetSongPosition(int32_t tick);
  // Plays the channel alone (a temporary solo) from the play tick.
  void PlaySoloChannel(int32_t channel);
  // Every bar's timing and the player's tempo map from the song; the
  // number of tempo entries. Playing is suspended around it.
  int32_t BuildTempoMap();
  // The song's play position moved (the editors follow).
  void PositionChanged(int32_t fromTick, int32_t toTick);
  // The song's play notices, run on the main thread after the notice.
  void PlayStartedCallback();
  void EndOfPlay();
  // Restarts the audio engine (at most once in 2 s), the mixer rebuilt.
  void RestartAudio();
  bool IsRecording() const;
  // The render-to-disk dialog for the song, modal.
  void ShowRenderToDisk();
  // Ends a recording: the capture swap now, the mixer's flag off.
  void StopRecording();
  // The tempo entries of the last timing pass.
  int32_t TempoMapEntries() const { return tempoEntries_; }
  // ---- printing and the graphics export ----
  // With a song, when the print job dialog accepts, the job's pages through
  // the notation window on the printer the print dialog chooses.
  void PrintScore();
  // With a song, the notation window's paper from the printer set-up.
  void PrintSetup();
  // The graphics export dialog shown over the notation window.
  void ShowGraphicsExport();
  // ---- the windows' placements and the docked mixer ----
  // Stores the placements of the mixer, the arrange desktop and page, the
  // notation window's, and the note naming (when the main window closes).
  void SaveWindowPlacements();
  // The desktop's dock took the mixer in or let it go: the strips align to
  // the tracks and the page's track headers are compact while docked.
  void MixerDockChanged(bool docked);
  bool MixerIsDocked() const;
  // The object alone in the song's selection, loaded into the properties
  // window (shown when asked, at page n when n >= 0).
  void SelectObjectsForProperties(int32_t part, int32_t kind, int32_t page, bool show, void* object);
  // The audio device's configuration dialog (the mixer's), modal.
  void ShowDeviceConfiguration();
  // The tool window of the kind the factory made; none.
  IToolView* Tool(TToolWindow window) const;
  // Whether that tool is made only when first asked for.
  bool ToolMadeOnFirstUse(TToolWindow window) const;

  // ---- recording (QuorRecording.cpp) ----
  // Stops when the mixer records, else starts.
  void ToggleRecord();
  // Records into the armed parts: MIDI input collected for the merge, the
  // audio parts' takes; plays (with the metronome's count-in) when idle.
  void StartRecording();
  // The mixer's events: 2 a finished capture list (data: the player's
  // TCaptureSwapInfo).
  void MixerEvent(int32_t kind, void* data);
  // Merges a capture list into the armed MIDI parts (see MergeCaptureList).
  bool MergeRecordedLayer(TInputCaptureList& list, const TCaptureRecord* info, uint8_t& flags, TBigSet& set);
  bool PartOfLine(int32_t line, int32_t& part) const;
  // A capture swap the player announced is taken and merged.
  void TakeFinishedCapture();

  // ---- audio takes (QuorRecording.cpp) ----
  // An armed audio part's recording object on the line's sampler channel;
  // none without a player or recording names.
  std::unique_ptr<TPartRecorder> MakeRecorder(int32_t line);
  // The part's recording object; none when it has none.
  static TAudioRecordingObject* RecordingObjectOf(const TSinglePartData& part);
  static TAudioRecordingObject* RecordingObjectOf(TPartRecorder& recorder);
  // Every audio part armed for audio (state 2) gets a new recording object.
  void CreateRecordingObjects();
  // After the mixer was rebuilt: every object is attached to its line again.
  void RebindRecordingObjects();
  // The first part on the line re-arms its object (a fresh take file).
  void RearmLineRecording(int32_t line);
  // The audio parts' finished takes become waves and regions of the song,
  // one after another; a take that could not be placed stays on disk and
  // the user is told its name.
  void AddRecordedTakes();
  enum class TTakeResult { Added, OutsideRange, NotPlaced };
  // Places one take (takeStart: its first sample's offset from the start of
  // the play's first segment) in the part, cut to the punch range when
  // punch in is on.
  TTakeResult AddRecordedTake(const std::string& fileName, int32_t part, int64_t takeStart);
  // The current part when it plays on the line, else the first part on the
  // line that is in the set.
  bool PartOfLineInSet(int32_t line, const TBigSet& set, int32_t& part) const;
  // The song time the last play's first segment started at.
  int64_t PlayStartTime() const { return playStartTime_; }

 private:
  int64_t playStartTime_ = 0;

 public:

  // ---- line instruments (QuorInstruments.cpp) ----
  // A new initial instrument for the line: the patch from the collection of
  // the key (or as it is), the plug-in program, sent to the line's channel;
  // the strip shows it. Without an initial instrument on the line only the
  // strip's text is cleared.
  void SetLineInstrument(int32_t line, const TGuid& key, int32_t patch, int32_t program);
  // The program and patch of the line's initial instrument (the program: a
  // collection channel's instrument key, a plug-in channel's program);
  // false when none.
  bool LineInstrument(int32_t line, int32_t& program, int32_t& patch) const;
  // The volume and pan the song starts the line at: its initial values of
  // controllers 7 and 10, else the first such controller events of its MIDI
  // parts at the song's start; left as given when there are none.
  void LineStartLevels(int32_t line, int32_t& volume, int32_t& pan) const;
  // The channel program selector's commands (a windows::TProgCommandClass):
  // true when the mixer knows the channel.
  bool ProgramSelectorCommand(void* command);
  IProgramSelectorView* ProgramSelector() const { return programSelector_.get(); }
  // The selector on the channel of the active track's part; false (nothing
  // shown) without one.
  bool ShowProgramSelectorOfCurrentPart();
  // After another song opened: a shown selector shows the active track's
  // channel of that song (and hides without one).
  void ProgramSelectorFollowsSong();

  // ---- editing, clipboard, keys and undo (QuorEditing.cpp) ----
  // The editor windows the editing commands act on.
  enum class TEditor { None, Notation, Arrange };
  // The notation window when it shows and is the active document or the
  // arrange page is hidden; else the arrange page when shown; else none. A
  // hidden window is never the editor. ActiveEditorFor takes window as the
  // active document.
  TEditor ActiveEditorWindow() const;
  TEditor ActiveEditorFor(TEditor window) const;
  // An editor window closed: when it was the active document, the other
  // one becomes the active document if it shows.
  void EditorWindowClosed(TEditor closed);
  // The song selection's kind mask; true when something deletable is
  // selected (mask AND 0x50FF8).
  bool SelectionKinds(int64_t& mask) const;
  void DeleteSelection(TEditor editor);
  // The notation window's staff-connection tool is on: the clipboard
  // commands and most keys wait.
  bool StaffConnectionToolActive() const;
  void CopyOrCut(bool cut);
  // 0 merge at the current bar, 1 the paste special dialog, 2 insert,
  // 3 replace. False (nothing changed) without a clip on the clipboard.
  bool Paste(int32_t mode);
  void SelectAll(bool currentPartOnly, TEditor editor);
  // The keys of the main window and both editors (virtual keys, shift bits
  // 1 Shift, 2 Alt, 4 Ctrl); true when the key was used.
  bool HandleKey(uint16_t key, uint8_t shift, TEditor window);
  // The first bar after the current one (then from the first bar up to it)
  // whose rehearsal mark begins with the key's character.
  bool FindMarkerByLetter(uint16_t key, int32_t& barIndex) const;
  // Puts the newest undo step back into the song and rebuilds the windows.
  void UndoLast();
  void InsertRemoveBars();
  // The note transform menu (the main window's).
  std::function<void()> PopupTransformMenu;
  // The paste special and insert/remove bars dialogs (none: not made).
  IPasteSpecialView* PasteSpecialDialog() const;
  IInsertRemoveBarsView* InsertRemoveBarsDialog() const;

  // ---- the current part (QuorParts.cpp) ----
  // The notation window's current part when it is the active editor, the
  // arrange page's active track when that is; false when there is none.
  bool CurrentPart(int32_t& part) const;
  // After the active editor changed: the editors agree on the part.
  void SyncCurrentPart(TEditor editor);
  void SetCurrentPartFrom(TEditor editor);
  // The staff or track above (up) or below the current one becomes current.
  void StepPart(bool up);
  // Staff or track index becomes current (outside the tracks: nothing).
  void GotoPart(int32_t index);
  // What opening, undo and paste resolve stored program sources with: the
  // stored program word; a collection that is not installed is named with
  // text 0 and its lines play the default collection.
  IPartSoundResolver* SoundResolver();
  std::unique_ptr<IPartSoundResolver> SoundResolver_;
  // ---- parts, lines and instruments (QuorParts.cpp, QuorLines.cpp) ----
  // A new part of the kind (0 MIDI, 1 audio, 2 plug-in) with its strip,
  // track and score staff, as one undo step "Add part"; a plug-in part takes
  // the name and the key of its plug-in. None (text 253, nothing pushed)
  // when no channel is free.
  TSinglePartData* AddPart(int32_t kind, const std::string& name, const TGuid& plugInKey);
  // Deletes the part with the plug-in parts that depend on its channel as
  // one undo step "Delete part"; the last MIDI or audio part is refused
  // with text 3.
  void DeletePart(int32_t part);
  // The plug-in parts whose plug-ins sit as effects on the part's channel
  // (and on its group's buffers when the channel is alone in its group),
  // when no other part plays on that channel.
  void CollectDependentPlugInParts(int32_t part, TBigSet& set) const;
  // The properties window's and the drum display dialog's notices (codes
  // 0, 2, 4-9, 11).
  void PartChanged(int32_t code, const void* data);
  // The part moves to the line, its channel with it.
  void SetPartLine(int32_t part, int32_t line);
  // The mixer group takes the port device; refused with texts 4, 5, 254
  // or 255.
  bool ChangeGroupPort(int32_t group, const TGuid& portGuid);
  // The initial values, mode and MIDI parts of line from go to line to.
  void RenumberLine(int32_t from, int32_t to);
  // An older song's audio line: its pan and volume and its audio parts.
  void RenumberAudioLine(int32_t from, int32_t to);
  // MIDI parts' lines become 0, 1, 2 ... (9 kept, skipped), audio parts'
  // lines follow.
  void CompactLines();
  // The mixer renumbered channels (old, new): parts, initial values and
  // instruments follow.
  void ApplyLineRemap(const std::vector<std::pair<int32_t, int32_t>>& pairs);
  // One initial instrument per line of the MIDI parts from the lines'
  // program values; then the values no line needs go.
  void BuildInitialInstruments();
  void PurgeUnusedIniValues();
  // What code 5 of PartChanged carries.
  struct TGroupPortChange {
    int32_t Group = -1;
    TGuid Port;
  };

  // ---- the sounds the song needs loaded (QuorInstruments.cpp) ----
  // The default collection's first program, the instrument of every line of
  // a MIDI part that the built-in sampler plays and of every program change
  // of those parts: what releasing unused sounds keeps.
  void CollectLoadedSounds(TLoadedSoundsList& list) const;

  // ---- the song's notices to the windows (QuorLines.cpp) ----
  // Flag 2: the tracks of the parts are drawn again (every track for an
  // empty set); flag 1: the notation page when it shows one of them.
  void InvalidateParts(const TBigSet& parts, uint8_t flags);
  // By bits of flags: 1 the arrange page's time axis takes its edges again (extra bit 9: refitted, all drawn
  // again) and the parts' tracks are drawn again, 0 the notation page is
  // laid out again where it shows one of them, 3 the properties window
  // reloads its objects; extra bit 9 shows the tempo again.
  void RefreshParts(const TBigSet& parts, uint8_t flags, int32_t extra);
  // The song position moved: the arrange ruler and the notation window follow.
  void CursorChangedCallback(const TBarPos& oldPos, const TGridState& oldGrid);

 private:
  void InstallPartCallbacks();
  // Around an open: the resolver starts afresh; the lines whose collection
  // is not installed get the default collection's program.
  void BeginSoundResolving();
  bool FindChannelForNewPart(int32_t kind, int32_t& group, int32_t& line) const;
  // The audio parts an older song's renumbering moved already.
  std::set<int32_t> renumberedAudio_;

 public:
  // ---- MIDI input: the poll, step entry and remote control (QuorMidiInput.cpp, QuorRemote.cpp) ----
  // The remote-control map, loaded from the settings at construction; the
  // player matches incoming MIDI against its published copy.
  TRemoteControl& Remote() const { return *remote_; }
  // Commands of remote control that other parts of the controller carry;
  // an empty entry does nothing.
  struct TRemoteCommands {
    std::function<void(bool down)> StepPart;  // codes 6 (down) and 7
    std::function<void(int32_t index)> GotoPart;
    std::function<void()> UndoLast;
    std::function<void(bool countIn)> Play;
    std::function<void()> Stop;
    std::function<void()> ToggleRecord;
    std::function<void()> StartRecording;
    std::function<void()> StopRecording;
  } RemoteCommands;
  // Runs a remote message; a run of navigation messages queued behind it
  // is taken along with one stop and one restart of play.
  void ExecuteRemoteCommand(TRemoteMessage message);
  // The map (a new one) reached the player's thru filter.
  void ApplyRemoteItems();
  // Pops the first captured entry, shows it when monitoring; false when
  // none was waiting or it carried a data block (freed).
  bool TakeMonitoredInput(TCaptureEntryRec& entry);
  void StepEntryKeyUp(int32_t part, int32_t pitch, bool& undoPushed);
  void StepEntryAdvanceCursor(bool withNote);
  // Step entry switched on or off: the held keys go.
  void ClearStepEntry();
  // Every part on the line without objects of the controller gets value as
  // the line's initial value (category, controller); the song is modified.
  void ControllerInputToIniValue(int32_t line, int32_t category, int32_t value, int32_t controller);
  // The MIDI input mapping dialog: visible, and the entry it takes.
  std::function<bool()> MappingDialogVisible;
  std::function<void(const TCaptureEntryRec&)> PassToMappingDialog;
  // The chord window: released keys within 60 ms of each other form one
  // chord. It waits on a timer, never on the main thread's sleep; the clock
  // can be replaced (tests).
  static constexpr int32_t kChordWindowMs = 60;
  std::function<std::chrono::steady_clock::time_point()> InputClock;
  bool ChordWindowOpen() const { return chord_.Open; }
  // The chord window's timer: the next entries decide, or the deadline
  // passed and the cursor advances.
  void ContinueChordWindow();
  // Enters the chord symbol of the held keys of a part (named in the
  // part's key) at the step (beat: the step as a fraction of the bar) when
  // it differs from the one in force there; true when it was entered.
  bool EnterChordSymbol(int32_t part, const TBigSet& pitches, int32_t bar, bool& undoPushed, double beat);

 private:
  std::unique_ptr<TRemoteControl> remote_;
  // A recording stopped and its capture swap is not taken yet: the poll
  // leaves the capture list alone (for at most 2 s).
  std::optional<std::chrono::steady_clock::time_point> captureSwapDue_;
  // The tempo maps of the recording's plays a tempo edit suspended.
  TPlayTempoMaps recordingPlayMaps_;
  // The commands main has today; the others stay empty.
  void InstallRemoteCommands();
  std::unique_ptr<QTimer> chordTimer_;
  struct TOpenChord {
    bool Open = false;
    std::chrono::steady_clock::time_point Deadline;
    bool UndoPushed = false;  // the chord's notes form one undo step
  } chord_;
  std::chrono::steady_clock::time_point InputNow() const;
  void CloseChordWindow(bool advance);
  // Takes the queued entries while the window is open: true when it closed.
  bool ChordWindowStep();
  IMidiInputView* MidiInputView() const;
  void DrainCapturedInput();
  void OpenChordWindow();
  // The note-off, sustain and all-notes-off handling of a mapped entry.
  void StepEntryMessage(int32_t line, int32_t message, bool& undoPushed);
  bool StepEntryOpen() const;

 public:
  // ---- the MIDI input mapping dialog and the chord namer of step entry ----
  // The mixer's input-map editor: the dialog shown modally for the channel
  // and page; it takes the captured input while it is shown. The page
  // chosen on OK, -1 when it was left.
  int32_t EditInputMap(int32_t defaultPchannel, int32_t page, std::function<void(int32_t page)> deleted,
                       TMixerDef* def);

 private:
  std::unique_ptr<TChordCreator> chordNamer_;  // when no learn chords dialog has one
  // The remote control window shows the map anew.
  void RefreshRemoteEditor();
  // ---- what the song reader hands on (the controller is its mixer loader) ----
  void InstallInputMaps(TInputMapPages pages) override;
  void LoadMixer(const std::filesystem::path& mapFile, std::unique_ptr<TMixGrpTrackPositions> positions,
                 std::unique_ptr<TMixerTmpSettings> settings) override;

  void InstallGateCallbacks();
  TSongCallbacks SongCallbacks();
  std::unique_ptr<Museq_D> NewSong();
  // The mixer from a map file (empty: the default one), realised; a map
  // that cannot be realised gives the default mixer and a message.
  void RealiseMixerFrom(const std::filesystem::path& mapFile, const TMixGrpTrackPositions* positions);
  // Makes the mixer an undo step handed over live (nothing when none waits).
  void RealiseUndoMixer();
  void InstallPlayerInputMaps(TInputMapPages& pages);
  void SetupImportedSong(const std::filesystem::path& fileName, const std::filesystem::path& notesFile,
                         bool oldFormat, const TSyxList* sysex);
  // The steps after any open: punch range, play notices, the player.
  void SongOpened(const TMixerTmpSettings* settings);
  void GiveSongToWindows();
  void AddStripsAndTracks(bool audioAndMidiOnly);
  // The parts put back over the same channels: every strip takes its
  // part's name, and each part gets its arrange track.
  void RenameStripsAndAddTracks();
  void PrepareFonts();
  void ResetPosition();
  void StopPlayer();
  // Closes the song without touching its notes (an open has new ones).
  void FreeSong(bool keepPlayer);
  void CommitTextEntry();
  // The message naming the song's audio files that cannot be read (their
  // regions stay, silent); none when every file reads.
  void WarnOfUnreadableWaves();
  std::vector<std::string> openWarnings_;
  // ---- transport (QuorTransport.cpp) ----
  void InstallTransportCallbacks();
  void InstallPlayNotices();
  int32_t RebuildTempoMap(Museq_A& song);
  std::optional<std::chrono::steady_clock::time_point> lastAudioRestart_;
  // A restart asked for while an earlier one was too recent waits for its
  // turn; the wait goes with the controller.
  bool restartQueued_ = false;
  QObject restartTimerContext_;
  int32_t tempoEntries_ = 0;
  // ---- recording (QuorRecording.cpp) ----
  void InstallRecordingHooks();
  std::unique_ptr<QSocketNotifier> captureNotifier_;

  TWindowFactory& factory_;
  void AddTool(TToolWindow window);
  void RestoreDeskPlacement();
  void RestoreMixerPlacement();
  // A tool made on first use is none until asked for.
  mutable std::vector<std::pair<TToolWindow, std::unique_ptr<IToolView>>> tools_;
  std::unique_ptr<IArrangeDeskView> arrangeDesk_;
  std::unique_ptr<IMixerView> mixer_;
  TMixerKeeper* keeper_ = nullptr;  // the mixer when it is the keeper
  // The program's collection list (InstrumentCollectionList()), which the
  // windows and the player read too.
  TInstrumentCollectionList* collections_ = nullptr;
  std::unique_ptr<IMainThreadDispatcher> dispatcher_;
  std::unique_ptr<TShellServices> shellServices_;
  std::unique_ptr<TQuorPlayer> player_;
  std::unique_ptr<IArrangePageView> arrangePage_;
  std::unique_ptr<IPropertiesView> properties_;
  std::unique_ptr<IProgramSelectorView> programSelector_;
  std::unique_ptr<ISamplerEditorView> samplerEditor_;
  std::unique_ptr<IDrumDisplayView> drumDisplay_;
  std::unique_ptr<IJumpListView> jumpList_;
  std::unique_ptr<INotationView> notation_;
  std::unique_ptr<IAudioPoolView> audioPool_;
  TWordPadForm notes_;
  std::unique_ptr<TNotesWindow> notesWindow_;
  std::unique_ptr<TPackerProgress> packer_;
  TUndoStack undo_;
  QMetaObject::Connection idleConnection_;

  // A mixer a reader handed on, held until the parts have their strips.
  struct THeldMixer {
    bool Given = false;
    std::filesystem::path MapFile;
    std::unique_ptr<TMixGrpTrackPositions> Positions;
    std::unique_ptr<TMixerTmpSettings> Settings;
    void Hold(std::filesystem::path mapFile, std::unique_ptr<TMixGrpTrackPositions> positions,
              std::unique_ptr<TMixerTmpSettings> settings) {
      Given = true;
      MapFile = std::move(mapFile);
      Positions = std::move(positions);
      Settings = std::move(settings);
    }
  };
  // What the reader handed on while a song file opens.
  struct TPendingMixer : THeldMixer {
    TInputMapPages InputMaps;
    bool HasInputMaps = false;
  } pending_;
  // An undo step's mixer that waits until the restored parts have their
  // strips again (UndoLast).
  struct TUndoMixer : THeldMixer {
    bool Deferring = false;
  } undoMixer_;

 public:
  // ---- automation parts of mixer effects and buses (QuorPlugInParts.cpp) ----
  // After a build of the mixer: the first plug-in part keyed by the
  // element's GUID (an effect or bus buffer of the live definition) plays on
  // the element's automation channel; false when no part has that key.
  bool BindPlugInPart(TMixItemBase* plugIn, int32_t channel);
  // The mixer's automation item learns the number of the plug-in part
  // keyed like it; false when there is none.
  bool BindAutomationItem(TAutoMxItemRep& item) const;
  // The automation part of the mixer item (an effect or a bus buffer)
  // keyed by the GUID; -1 when it has none.
  int32_t AutomationPartOfItem(const TGuid& key) const;

  // ---- plug-in editor windows (QuorPlugInParts.cpp) ----
  // A plug-in's editor window the mixer opened joins the program's windows:
  // one new to the program opens inside the work area below the main
  // window, and every one closes with the song.
  void RegisterPlugInWindow(QWidget* window);
  void ClosePlugInWindows();
  // The parameter names of the plug-in the line plays on: a channel's VST
  // instrument or the effect an automation line moves; none without one.
  std::vector<std::string> PlugInParameters(int32_t line) const;

 private:
  void InstallPlugInPartHooks();
  std::vector<QPointer<QWidget>> plugInWindows_;
};

// The controller while one lives (none otherwise).
TQuorMan* QuorMan();

}  // namespace quor
