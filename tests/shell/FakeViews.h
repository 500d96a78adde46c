// Recording fakes of the windows the controller drives: every view notes
// its calls in one shared log, the factory notes the order it was asked to
// make them. The fake mixer notes its calls and leaves the work to the
// engine's keeper, so songs still play and save their mixer.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audiofiles/AudioPacker.h"
#include "files/Sequence_D.h"
#include "files/WordPadUnit.h"
#include "engine/MidiCapture.h"
#include "shell/ControllerViews.h"
#include "shell/MixerKeeper.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "widgets/ArrangeState.h"

namespace quor::test {

using TCallLog = std::vector<std::string>;

// Two kinds of call run through here. Those that change the mixer go on to keeper_, a real
// TMixerKeeper, so its state stays true to what the controller did; display matters such as
// ScrollStrips or RenameChannel end in the log. Some forwarded calls, FreeMixerDef and StopPlayer
// among them, leave no log line, so a test has to check those through Keeper().
class TFakeMixer final : public IMixerView {
 public:
  // The keeper starts without a player and gets one through SetPlayer; the factory does not pass
  // on the player it is handed.
  explicit TFakeMixer(TCallLog& log) : log_(log), keeper_(nullptr) {}
  void SetPlayer(TQuorPlayer* player) override { keeper_.SetPlayer(player); }
  void ClearChannels() override {
    log_.push_back("mixer ClearChannels");
    keeper_.ClearChannels();
  }
  void AddChannelStrip(int32_t part, int32_t channel, const std::string& name) override {
    // The name is left out of the line: part 3 on channel 5 logs "mixer AddChannelStrip 3 5"
    // whatever the strip is called.
    log_.push_back("mixer AddChannelStrip " + std::to_string(part) + " " + std::to_string(channel));
    keeper_.AddChannelStrip(part, channel, name);
  }
  void ClearLockedChannels() override { keeper_.ClearLockedChannels(); }
  bool NewMixerDef(const std::filesystem::path& fileName) override {
    // Noted before the keeper tries the file, so a map that fails to load is listed too. The log
    // line carries no path; tests read it from here.
    MapFiles.push_back(fileName);
    log_.push_back("mixer NewMixerDef");
    return keeper_.NewMixerDef(fileName);
  }
  bool RealizeMixer(const TMixGrpTrackPositions* positions, bool clearAutomation, bool sendInitialStates,
                    bool keepPlugIns) override {
    // Logged before the keeper works, so anything logged while it realizes the mixer comes after
    // this line. The three flags and the positions are not noted.
    log_.push_back("mixer RealizeMixer");
    return keeper_.RealizeMixer(positions, clearAutomation, sendInitialStates, keepPlugIns);
  }
  void FreeMixerDef(bool keepPlugIns) override { keeper_.FreeMixerDef(keepPlugIns); }
  void ApplySettings(std::unique_ptr<TMixerTmpSettings> settings) override {
    // Must stay ahead of the move below: once moved from, settings is null and each call would log
    // "none".
    log_.push_back(settings ? "mixer ApplySettings" : "mixer ApplySettings none");
    keeper_.ApplySettings(std::move(settings));
  }
  void AddInitialSysex(int32_t channel, std::span<const uint8_t> message) override {
    log_.push_back("mixer AddInitialSysex " + std::to_string(channel));
    keeper_.AddInitialSysex(channel, message);
  }
  const TSyxList* DefaultInitialSysex() const override { return keeper_.DefaultInitialSysex(); }
  bool FixChannelNumbers() override {
    log_.push_back("mixer FixChannelNumbers");
    return keeper_.FixChannelNumbers();
  }
  void SendChannelInputMap(int32_t channel) override {
    // Ends here: the keeper is not told, so its state cannot show that an input map was sent.
    log_.push_back("mixer SendChannelInputMap " + std::to_string(channel));
  }
  void ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) override {
    // The bool prints as 1 or 0, and key and velocity are dropped: a note on for channel 4 logs
    // "mixer ChannelNoteOut 1 4".
    log_.push_back("mixer ChannelNoteOut " + std::to_string(on) + " " + std::to_string(channel));
    keeper_.ChannelNoteOut(on, channel, key, velocity);
  }
  // A negative ForcePlaying leaves the answer to the keeper. Otherwise 1 means playing and 0 means
  // stopped, whatever the player is really doing, which lets a test reach the controller's playing
  // branches without sound.
  bool IsPlaying() const override { return ForcePlaying >= 0 ? ForcePlaying == 1 : keeper_.IsPlaying(); }
  void StopPlayer() override { keeper_.StopPlayer(); }
  void StopPlaybackAndWait() override { keeper_.StopPlaybackAndWait(); }
  // The status belongs to the caller until it is handed back to ResumePlaying; neither call is
  // logged.
  std::unique_ptr<TPlayingMapStaus> SuspendPlaying() override { return keeper_.SuspendPlaying(); }
  void ResumePlaying(std::unique_ptr<TPlayingMapStaus> status) override { keeper_.ResumePlaying(std::move(status)); }
  void PlayStarted() override {
    log_.push_back("mixer PlayStarted");
    keeper_.PlayStarted();
  }
  void PlayEnded() override {
    log_.push_back("mixer PlayEnded");
    keeper_.PlayEnded();
  }
  bool IsRecording() const override { return keeper_.IsRecording(); }
  void SetRecording(bool on) override { keeper_.SetRecording(on); }
  void SoloTemporarily(int32_t channel) override { log_.push_back("mixer SoloTemporarily " + std::to_string(channel)); }
  bool WriteMixerList(TStream& stream) override { return keeper_.WriteMixerList(stream); }
  void WriteSettings(TStream& stream) override { keeper_.WriteSettings(stream); }
  const TMixerTmpSettings& TmpSettings() const override { return keeper_.TmpSettings(); }

  // A window placed as stored, docked by the desktop.
  std::optional<TMixerPlacementRec> Placement() const override {
    // Without a stored placement there is nothing to report, even if DockChanged has already set
    // Docked.
    if (!Placed) return std::nullopt;
    // Works on a copy, so Placed keeps the record exactly as it was restored and a test can
    // compare it.
    TMixerPlacementRec rec = *Placed;
    // The live dock state wins over the stored one: a record restored with Docked true reads back
    // as false until DockChanged(true) arrives.
    rec.Docked = Docked;
    return rec;
  }
  // Leaves the Docked field alone; DockChanged is what sets it.
  void RestorePlacement(const TMixerPlacementRec& rec) override { Placed = rec; }
  void DockChanged(bool docked) override {
    Docked = docked;
    log_.push_back(std::string("mixer DockChanged ") + (docked ? "1" : "0"));
  }
  bool IsDocked() const override { return Docked; }
  void ScrollStrips(int32_t distance) override { log_.push_back("mixer ScrollStrips " + std::to_string(distance)); }

  TMixerDef* LiveDef() const override { return keeper_.LiveDef(); }
  bool MoveChannelToGroup(int32_t channel, int32_t group) override {
    log_.push_back("mixer MoveChannelToGroup " + std::to_string(channel) + " " + std::to_string(group));
    // The hooks are set on this view, not on the keeper, so they are handed over just before the
    // move that may call them. Doing it on each move picks up hooks set or replaced after
    // construction.
    keeper_.Hooks = Hooks;
    return keeper_.MoveChannelToGroup(channel, group);
  }
  void RemovePartChannel(int32_t part) override {
    log_.push_back("mixer RemovePartChannel " + std::to_string(part));
    keeper_.RemovePartChannel(part);
  }
  void SetPartChannel(int32_t part, int32_t channel) override {
    // Only noted: the keeper's channels stay as they were, so a test should look for the log line
    // and not for a changed definition.
    log_.push_back("mixer SetPartChannel " + std::to_string(part) + " " + std::to_string(channel));
  }
  void RenameChannel(int32_t part, const std::string& name) override {
    log_.push_back("mixer RenameChannel " + std::to_string(part) + " " + name);
  }
  void ChangePortDevice(int32_t channel, const TGuid&) override {
    log_.push_back("mixer ChangePortDevice " + std::to_string(channel));
  }
  void EnableAutomationItem(const TGuid&) override { log_.push_back("mixer EnableAutomationItem"); }
  void RemoveAutomationItem(const TGuid&) override { log_.push_back("mixer RemoveAutomationItem"); }
  // Gives tests the state behind the log, for the calls that are forwarded without a line.
  TMixerKeeper& Keeper() { return keeper_; }
  std::optional<TMixerPlacementRec> Placed;
  bool Docked = false;
  std::vector<std::filesystem::path> MapFiles;
  int ForcePlaying = -1;  // 0 or 1: what IsPlaying answers

 private:
  // Held by reference, so the log has to outlive the view.
  TCallLog& log_;
  TMixerKeeper keeper_;
};

// Keeps a small model of the page, the tracks as pairs of part key and height code in the order
// added, and answers queries from it and from the public fields a test sets. Painting and
// scrolling calls are just logged. ActiveTrack holds a part key, not an index into Tracks.
class TFakeArrangePage final : public IArrangePageView {
 public:
  explicit TFakeArrangePage(TCallLog& log) : log_(log) {}
  void ShowPositionDisplay(bool show) override { log_.push_back(std::string("page ShowPositionDisplay ") + (show ? "1" : "0")); }
  void ClearActiveTrack() override { log_.push_back("page ClearActiveTrack"); }
  void SetSong(Museq_D* song) override {
    Song = song;
    log_.push_back(song ? "page SetSong" : "page SetSong none");
  }
  // Duplicates are not refused: a part added twice has two entries, lookups find the first and
  // RemoveTrack drops both.
  void AddTrack(int32_t part, int32_t heightCode) override {
    Tracks.push_back({part, heightCode});
  }
  // ActiveTrack is kept, so afterwards ActivePart still names the old part while ActiveTrackIndex
  // finds no row for it.
  void RemoveAllTracks() override { Tracks.clear(); }
  void RepaintTrack(int32_t part) override { log_.push_back("page RepaintTrack " + std::to_string(part)); }
  void RemoveTrack(int32_t part) override {
    std::erase_if(Tracks, [part](const auto& t) { return t.first == part; });
    // A removed part must not stay active, or ActivePart would name a track that is gone. No
    // neighbour is activated in its place.
    if (ActiveTrack == part) ActiveTrack = -1;
  }
  void ActivateTopTrack() override { log_.push_back("page ActivateTopTrack"); }
  bool IsActiveEditor() const override { return Active; }
  bool PointerInside() const override { return Pointer; }
  void MoveSongPosition(int32_t tick) override { log_.push_back("page MoveSongPosition " + std::to_string(tick)); }
  // Reports success in every case; until a test sets Left and Right the range is 0 to 0.
  bool TimeAxisRange(int32_t& left, int32_t& right) const override {
    left = Left;
    right = Right;
    return true;
  }
  void CentreTimeAxis(int32_t tick) override { log_.push_back("page CentreTimeAxis " + std::to_string(tick)); }
  void MovePlayIndicator(int32_t from, int32_t to) override {
    log_.push_back("page MovePlayIndicator " + std::to_string(from) + " " + std::to_string(to));
  }
  std::optional<TWindowPlacementRec> Placement() const override {
    TWindowPlacementRec rec;
    rec.Normal = {0, 0, 640, 400};
    return rec;
  }
  void TakeFocus() override { log_.push_back("page TakeFocus"); }
  void SetCompactHeaders(bool on) override { log_.push_back(std::string("page CompactHeaders ") + (on ? "1" : "0")); }
  // Editing: the tracks in the order added, rows as tracks, a settable
  // bar range.
  IArrangeState* SharedState() override { return &state_; }
  int32_t ActivePart() const override { return ActiveTrack; }
  bool IsVisible() const override { return Visible; }
  void RefreshRuler() override { log_.push_back("page RefreshRuler"); }
  int32_t TrackCount() const override { return static_cast<int32_t>(Tracks.size()); }
  // Turns the active part key into a row. With parts 7 and 3 added in that order and ActiveTrack
  // 3, the answer is 1; an active part without a track gives -1.
  int32_t ActiveTrackIndex() const override {
    for (size_t i = 0; i < Tracks.size(); ++i)
      if (Tracks[i].first == ActiveTrack) return static_cast<int32_t>(i);
    return -1;
  }
  // The checked at() throws for a row outside the list. A negative index becomes a huge size_t in
  // the cast and throws as well.
  void ActivateTrackAt(int32_t index) override { ActiveTrack = Tracks.at(static_cast<size_t>(index)).first; }
  // Takes the key as given, without looking whether such a track was added; ActiveTrackIndex then
  // answers -1 for an unknown one.
  void ActivateTrackOf(int32_t part) override { ActiveTrack = part; }
  void RepaintControllerLane(int32_t part, int32_t category, int32_t controller) override {
    log_.push_back("page RepaintLane " + std::to_string(part) + " " + std::to_string(category) + " " +
                   std::to_string(controller));
  }

  bool Active = false, Pointer = false, Visible = false;
  int32_t ActiveTrack = -1;
  // The bar selection that the shared state hands out; empty means nothing is selected.
  std::optional<TMarkRect> Range;
  int32_t Left = 0, Right = 0;
  Museq_D* Song = nullptr;
  std::vector<std::pair<int32_t, int32_t>> Tracks;

 private:
  // The arrange state as the page's other users see it. It stores nothing of its own and reads the
  // page on each call, so a change to Song, Range or Tracks shows at once.
  class TState final : public IArrangeState {
   public:
    explicit TState(TFakeArrangePage& page) : page_(page) {}
    Museq_D* Song() const override { return page_.Song; }
    // There is no gate here, so code under test that asks the shared state for one gets null.
    TCrossOverGate* Gate() const override { return nullptr; }
    std::optional<TMarkRect> BarSelectRange() const override { return page_.Range; }
    int32_t PartOfRow(int32_t row) const override {
      // Rows count from 0 in the order the tracks were added; a row below 0 or past the last gives
      // -1 instead of reading outside the list.
      return row >= 0 && row < page_.TrackCount() ? page_.Tracks[static_cast<size_t>(row)].first : -1;
    }
    // The reverse of PartOfRow: the first row holding the part, or -1 if it has no track.
    int32_t RowOfPart(int32_t part) const override {
      for (size_t i = 0; i < page_.Tracks.size(); ++i)
        if (page_.Tracks[i].first == part) return static_cast<int32_t>(i);
      return -1;
    }

   private:
    TFakeArrangePage& page_;
  };
  TCallLog& log_;
  // Bound to this very page, so the pointer from SharedState lives as long as the page does. A
  // copied page would carry a state that still reads the original.
  TState state_{*this};
};

// Models the score as one staff per part, with the staff number being the part's place in
// Song->Parts. Nothing is cached: staff and part are looked up in the song at each call, so
// reordering the parts moves the staves. Flags such as TextEntry or StepShown are set by the test
// and do not change through the logged calls.
class TFakeNotation final : public INotationView {
 public:
  explicit TFakeNotation(TCallLog& log) : log_(log) {}
  void SetGate(TCrossOverGate* gate) override { Gate = gate; }
  void SetStepEntryStruc(TNoteStepEntryStruc* struc) override { StepEntry = struc; }
  void SetSong(Museq_D* song) override { Song = song; }
  void CommitTextEntry() override { log_.push_back("notation CommitTextEntry"); }
  void PartsChanged(const TBigSet&, uint8_t flags) override {
    // The set of parts is not noted. The flags are promoted to int and print as a number, so 3
    // logs "notation PartsChanged 3".
    log_.push_back("notation PartsChanged " + std::to_string(flags));
  }
  bool IsVisible() const override { return Visible; }
  bool IsActiveEditor() const override { return Active; }
  bool PointerInside() const override { return Pointer; }
  void MoveCursorTo(const TBarPos& pos) override {
    log_.push_back("notation MoveCursorTo " + std::to_string(pos.BarIndex) + " " + std::to_string(pos.Tick));
  }
  // Editing: a score of every part in the song's order, one staff each.
  bool StaffConnectionToolActive() const override { return StaffTool; }
  int32_t CurrentPart() const override { return Current; }
  int32_t StaffOfPart(int32_t part) const override {
    // Before SetSong, or with a song that has no part list, no part has a staff.
    if (!Song || !Song->Parts) return -1;
    for (int32_t i = 0; i < Song->Parts->Count(); ++i)
      if (Song->Parts->PartAt(i)->Key == part) return i;
    return -1;
  }
  int32_t PartOfStaff(int32_t row) const override {
    // The tests run left to right, so the list is not touched without a song and the row is
    // checked before it is used. A failed test gives -1.
    return Song && Song->Parts && row >= 0 && row < Song->Parts->Count() ? Song->Parts->PartAt(row)->Key : -1;
  }
  bool TextEntryActive() const override { return TextEntry; }
  void TextEntryEdit(TTextEntryOp op) override {
    // Indexed by the number of the operation, so the words must stand in the order of
    // TTextEntryOp, and a new operation needs its word here.
    static const char* const kOps[] = {"cut", "copy", "paste", "undo"};
    log_.push_back(std::string("notation text ") + kOps[static_cast<int>(op)]);
  }
  void RepaintRuler() override { log_.push_back("notation RepaintRuler"); }
  void RescalePageWriter() override { log_.push_back("notation RescalePageWriter"); }
  // Takes a staff number but stores the part's key. With parts 5 and 9 in the song, staff 1 sets
  // Current to 9, while staff 2 is refused and leaves Current as it was.
  bool SetCurrentStaff(int32_t index) override {
    const int32_t part = PartOfStaff(index);
    if (part < 0) return false;
    Current = part;
    return true;
  }

  // A part key, not a staff number; -1 while no staff has been chosen.
  int32_t Current = -1;
  bool StepCursorShown() const override { return StepShown; }
  void StepCursorForward(bool withNote) override { log_.push_back(std::string("notation StepForward ") + (withNote ? "1" : "0")); }
  void SuppressMouse(bool on) override { log_.push_back(std::string("notation SuppressMouse ") + (on ? "1" : "0")); }

  bool Visible = false, Active = false, Pointer = false, StaffTool = false, TextEntry = false, StepShown = false;
  TCrossOverGate* Gate = nullptr;
  TNoteStepEntryStruc* StepEntry = nullptr;
  Museq_D* Song = nullptr;

 private:
  TCallLog& log_;
};

// One class stands in for eight plain windows. Where several of the interfaces declare the same
// function, the one override here serves them all, and the name given at construction starts each
// log line and tells the windows apart.
class TFakeSimpleView final : public IPropertiesView,
                              public IAudioPoolView,
                              public IJumpListView,
                              public IProgramSelectorView,
                              public ISamplerEditorView,
                              public IDrumDisplayView,
                              public IArrangeDeskView,
                              public IToolView {
 public:
  TFakeSimpleView(TCallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  void Clear() override { log_.push_back(name_ + " Clear"); }
  void UpdatePages() override { log_.push_back(name_ + " UpdatePages"); }
  void SelectPage(int32_t n) override { log_.push_back(name_ + " SelectPage " + std::to_string(n)); }
  void SetShown(bool shown) override { log_.push_back(name_ + " SetShown " + (shown ? "1" : "0")); }
  void SetSong(Museq_D* song) override { log_.push_back(name_ + (song ? " SetSong" : " SetSong none")); }
  // Not logged, so a test cannot tell from the log whether a wave change arrived.
  void WaveChanged(int32_t, int32_t) override {}
  void CloseEditor() override { log_.push_back(name_ + " CloseEditor"); }
  void SelectDisplaySet(int32_t set) override { log_.push_back(name_ + " SelectDisplaySet " + std::to_string(set)); }
  void ScrollToPitch(int32_t pitch) override { log_.push_back(name_ + " ScrollToPitch " + std::to_string(pitch)); }
  void RepaintGridOnChange() override { log_.push_back(name_ + " RepaintGridOnChange"); }
  bool IsVisible() const override { return Visible; }
  // As the arrange desktop: placed as stored, docking the mixer unless refused.
  std::optional<TDeskPlacementRec> Placement() const override { return Placed; }
  void RestorePlacement(const TDeskPlacementRec& rec) override {
    Placed = rec;
    // Visibility comes back with the placement but without a log line, so "Show" in the log means
    // that Show itself was called.
    Visible = rec.Visible;
  }
  void Show() override {
    Visible = true;
    log_.push_back(name_ + " Show");
  }
  bool DockMixer(QWidget*) override {
    // Reports the docking back through the callback, if one is set, before returning, so the
    // listener runs inside this call. The widget is not looked at and success is returned.
    if (MixerDockChanged) MixerDockChanged(true);
    return true;
  }
  bool Visible = false;
  std::optional<TDeskPlacementRec> Placed;

 private:
  TCallLog& log_;
  std::string name_;
};

// Holds just the open state. It has no log, so opening and closing leave no trace beyond IsOpen.
class TFakeNotesWindow final : public TNotesWindow {
 public:
  bool IsOpen() const override { return open_; }
  void Open() override { open_ = true; }
  void Close() override { open_ = false; }

 private:
  bool open_ = false;
};

// Keeps what the packer reported in its own fields and writes nothing to the shared log.
class TFakePacker final : public TPackerProgress {
 public:
  bool Visible() const override { return visible_; }
  void Show() override {
    visible_ = true;
    // Counts calls, not changes: two Shows without a Hide between them count 2.
    ++Shown;
  }
  void Hide() override { visible_ = false; }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void ShowFileName(const std::string&) override {}
  // Appended, not overwritten, so a test can check the whole course of the progress and not just
  // its end.
  void SetProgress(int percent) override { Progress.push_back(percent); }
  // The user never cancels here, so packing is not stopped from this side.
  bool CancelRequested() override { return false; }

  std::string Caption;
  std::vector<int> Progress;
  int Shown = 0;

 private:
  bool visible_ = false;
};

// The MIDI input window's monitor: every line it was given.
class TFakeMidiInput final : public IMidiInputView {
 public:
  bool MonitorEnabled() const override { return Monitoring; }
  // Stored whether or not Monitoring is on; honouring MonitorEnabled is up to the caller.
  void AddMonitorLine(const std::string& text) override { Lines.push_back(text); }
  void ShowInputMessage(const TCaptureEntryRec& entry) override {
    // An entry with a chunk is named by the chunk's first byte, so the chunk must not be empty; a
    // short message is named by its own first byte. The bytes print in decimal: 144 gives "entry
    // 144", and a chunk starting with 240 gives "entry 240 data".
    Lines.push_back(entry.Chunk ? "entry " + std::to_string(entry.Chunk->Data()[0]) + " data"
                                : "entry " + std::to_string(entry.Bytes[0]));
  }
  bool Monitoring = false;
  std::vector<std::string> Lines;
};

// Makes every view as a fake (all: the controller's whole window set) and
// notes the order of the calls; the made views stay reachable.
class TFakeFactory final : public TWindowFactory {
 public:
  // With false, MakeMixer returns null, for running the controller without a mixer window.
  explicit TFakeFactory(bool withMixer = true) : withMixer_(withMixer) {}

  std::unique_ptr<IToolView> MakeTool(TToolWindow w) override {
    // Noted before ToolMaker is asked, so the order is complete even for tools a test supplies
    // itself.
    Made.push_back("tool " + std::to_string(static_cast<int>(w)));
    if (ToolMaker)
      if (std::unique_ptr<IToolView> tool = ToolMaker(w)) return tool;
    if (w == TToolWindow::MidiInput) {
      auto m = std::make_unique<TFakeMidiInput>();
      // Taken before the return gives the ownership away. A MIDI input made by ToolMaker does not
      // come this way and leaves the pointer unchanged.
      MidiInput = m.get();
      return m;
    }
    // The other tools share the name "tool", so their log lines cannot be told apart; Made has the
    // window's number.
    return std::make_unique<TFakeSimpleView>(Log, "tool");
  }
  // Makes the tools it answers for (none: a plain fake).
  std::function<std::unique_ptr<IToolView>(TToolWindow)> ToolMaker;
  std::unique_ptr<IArrangeDeskView> MakeArrangeDesk() override {
    Made.push_back("arrange desk");
    auto d = std::make_unique<TFakeSimpleView>(Log, "desk");
    Desk = d.get();
    return d;
  }
  std::unique_ptr<IMixerView> MakeMixer(TCrossOverGate&, TQuorPlayer*) override {
    Made.push_back("mixer");
    // The request is already noted, so "mixer" stands in Made even when none is handed out.
    if (!withMixer_) return nullptr;
    auto m = std::make_unique<TFakeMixer>(Log);
    Mixer = m.get();
    return m;
  }
  std::unique_ptr<IArrangePageView> MakeArrangePage(TCrossOverGate&) override {
    Made.push_back("arrange page");
    auto p = std::make_unique<TFakeArrangePage>(Log);
    Page = p.get();
    return p;
  }
  std::unique_ptr<IPropertiesView> MakeProperties(IArrangeState*) override {
    Made.push_back("properties");
    // No pointer is kept for this one; a test follows it through its "properties" lines in the
    // log.
    return std::make_unique<TFakeSimpleView>(Log, "properties");
  }
  std::unique_ptr<IProgramSelectorView> MakeProgramSelector() override {
    Made.push_back("program selector");
    return std::make_unique<TFakeSimpleView>(Log, "selector");
  }
  std::unique_ptr<ISamplerEditorView> MakeSamplerEditor() override {
    Made.push_back("sampler editor");
    return std::make_unique<TFakeSimpleView>(Log, "sampler");
  }
  std::unique_ptr<IDrumDisplayView> MakeDrumDisplay(IArrangeState*) override {
    Made.push_back("drum display");
    return std::make_unique<TFakeSimpleView>(Log, "drums");
  }
  std::unique_ptr<IJumpListView> MakeJumpList() override {
    Made.push_back("jump list");
    return std::make_unique<TFakeSimpleView>(Log, "jumps");
  }
  std::unique_ptr<INotationView> MakeNotation() override {
    Made.push_back("notation");
    auto n = std::make_unique<TFakeNotation>(Log);
    Notation = n.get();
    return n;
  }
  std::unique_ptr<IAudioPoolView> MakeAudioPool() override {
    Made.push_back("audio pool");
    return std::make_unique<TFakeSimpleView>(Log, "pool");
  }
  std::unique_ptr<TNotesWindow> MakeNotesWindow(TWordPadForm&) override {
    Made.push_back("notes");
    return std::make_unique<TFakeNotesWindow>();
  }
  std::unique_ptr<TPackerProgress> MakePacker() override {
    Made.push_back("packer");
    auto p = std::make_unique<TFakePacker>();
    Packer = p.get();
    return p;
  }

  // What was asked for, in order. It is kept apart from Log, so it does not show how the making of
  // views and their calls interleave.
  std::vector<std::string> Made;
  // The views it makes write here by reference, so the factory must outlive them.
  TCallLog Log;
  // These pointers do not own: each is null until its view is made, names the latest one made, and
  // dangles once the view's owner destroys it.
  TFakeMixer* Mixer = nullptr;
  TFakeArrangePage* Page = nullptr;
  TFakeNotation* Notation = nullptr;
  TFakePacker* Packer = nullptr;
  TFakeSimpleView* Desk = nullptr;
  TFakeMidiInput* MidiInput = nullptr;

 private:
  bool withMixer_;
};

}  // namespace quor::test
