// The main window: a slim strip across the top of the screen with the menu
// bar and four toolbars (File, Play, Settings, Windows). It owns the
// application controller (which makes every other window), the list of
// recent files and the focus keeper; it runs the file commands, keeps its
// own placement and toolbar layout, handles the program's messages to the
// main window and is the window host of the other windows.
#pragma once
#include <QLockFile>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Utilities.h"
#include "notation/NotationHost.h"
#include "platform/AppMessages.h"
#include "shell/Placements.h"
#include "shell/ProgramWindows.h"
#include "widgets/WindowHost.h"

class QAction;
class QActionGroup;
class QMenu;
class QToolBar;

namespace quor {

class TFocusKeeper;
class TMetronomeForm;
class TMrulist;
class TQueuedMessageReceiver;
class TQuorMan;

// The kind of step entry: 0 regular notes, 1 chord symbols and regular
// notes, 3 chord symbols only, 4 slash notation only, 5 chord symbols and
// slash notation.
int32_t StepEntryKind();

// The product name, the caption while no file name is known.
inline constexpr const char* kProductName = "Quorvelle";
// The program's title at start.
inline constexpr const char* kProgramTitle = "Quorvelle Quor6";

// The file filter of a language text ("desc|pattern|desc|pattern") in Qt's
// form ("desc (pattern);;desc (pattern)").
std::string QtFileFilter(const std::string& languageFilter);

// What a save of the main window is given and what it decides.
enum class TSaveKind { Plain, PackedCompressed, PackedUncompressed };

class TMasterToolbarForm final : public QMainWindow, public TScreenWindowHost, public INotationHost {
 public:
  // Builds the window in the order of its start: texts, recent files,
  // toolbar layout, placement, focus keeper, first-instance test and
  // scratch clean-up, controller, undo folder and drops, the start song
  // (startFile when given and there, else "default.qvr"), the notation
  // window's placement, the action states, the about box. The window is
  // not shown. The factory must outlive the window.
  TMasterToolbarForm(TWindowFactory& factory, const std::filesystem::path& startFile);
  ~TMasterToolbarForm() override;

  TQuorMan* Controller() const { return ceo_.get(); }
  // The widget whose first paint ends the start: the notation window's page
  // when that window shows, else this window.
  QWidget* StartPaintWidget();
  // The metronome dialog once it has been shown.
  TMetronomeForm* MetronomeDialog() const { return metronome_.get(); }
  // An action of the table by its name ("actSave"); none for an unknown
  // name.
  QAction* Action(const std::string& name) const;
  // The notation window's right-click menu offers these actions and the
  // metronome dialog.
  QAction* MainAction(std::string_view name) override { return Action(std::string(name)); }
  void ShowMetronomeDialog() override;
  // Gives an action its command; it is enabled whenever its state allows.
  // Actions whose commands come later stay disabled until they get one.
  void ConnectAction(const std::string& name, std::function<void()> command);
  // The mode action of a mode flag index 0-6; none outside.
  QAction* ModeAction(int32_t index) const;
  QToolBar* Toolbar(int32_t index) const { return bars_.at(static_cast<size_t>(index)); }
  QMenu* ReopenMenu() const { return reopenMenu_; }
  const std::vector<std::string>& RecentFiles() const;

  // ---- the file commands ----
  // False when the user cancels, and when a Yes's save is cancelled,
  // refused or fails (the song then stays).
  bool QuerySaveChanges();
  void AddRecentFile(const std::filesystem::path& file);
  void UpdateReopenMenu();
  void ReopenItemExecute(const std::string& file);
  void NewFile();
  void Open();
  // Save (askAlways false) and Save as (true); true when the song was saved.
  bool SaveSongDialog(bool askAlways);
  bool PackedSave(bool compressed);
  // A dropped list of file names (local paths): the first one opens when
  // it is a song, a template or a MIDI file.
  void DropFiles(const std::vector<std::string>& files);
  void ShowHelp();
  void ShowAbout();

  // ---- modes and actions ----
  // A mode action clicked: it toggles and the flag follows.
  void FuncModeClick(QAction* action);
  void StepModeSetting(QAction* action);
  void UpdateWindowActions();
  void UpdateUndoAction();
  void UpdatePasteActions();
  // mask: the selection's kinds; anything: something deletable is chosen.
  void UpdateSelectionActions(int64_t mask, bool anything);
  void PopupTransformMenu();
  // The window of a Window menu number (0 arrange, 1 notation, 2 mixer,
  // 3 program selector, 4 audio pool, 5 jump list, 7 song notes, 8 MIDI
  // input, 9 remote control, 10 learn chords); none when it is not there.
  QWidget* WindowOfIndex(int32_t index) const;
  // Shows it and brings it to the top (the song notes show themselves and
  // stay where they are); nothing without the window.
  void ShowWindowByIndex(int32_t index);
  // Handles one of the program's messages to the main window.
  void HandleMessage(const TAppMessage& message);
  // The transport images shown now (play, stop, record).
  std::array<int32_t, 3> TransportImages() const { return images_; }

  // The hooks of the commands the controller gets later: the key handler
  // of the focus keeper, the selection kinds, the active editor.
  std::function<bool(uint16_t key, uint8_t shift)> KeyHandler;
  std::function<void(int64_t& mask, bool& anything)> SelectionKinds;
  std::function<void()> StopForSave;
  std::function<void()> RestartAudio;
  // Opens the help page (the browser by default).
  std::function<void(const std::filesystem::path& page)> OpenHelpPage;

  // ---- the window host ----
  QWidget* MainWindow() const override { return const_cast<TMasterToolbarForm*>(this); }
  int32_t MainWindowBottom() const override;
  void AttachToolWindow(QWidget* window, bool remove) override;
  void BeforeContextMenu() override {}

  // The toolbar layout in the settings ("MasterToolBar").
  void SaveToolbarLayout();
  void LoadToolbarLayout();
  // The height of the menu bar and the docked toolbars.
  int32_t ToolbarsBottom() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildActions();
  void ConnectTransport();
  void BuildMenusAndToolbars();
  void SetActionTexts();
  void SetState(const std::string& name, bool enabled);
  void SetImages(int32_t bits, bool on);
  void FitHeight();
  void PlaceAtStart();
  void OpenStartSong(const std::filesystem::path& startFile);
  void CleanScratchFiles();
  bool OpenAndRemember(const std::filesystem::path& file);
  bool SaveTo(const std::filesystem::path& target, int32_t packMode);
  // The save target from the dialog or the caption; none when nothing is
  // to be saved.
  std::optional<std::filesystem::path> SaveTarget(bool dialog, bool packed, const std::string& initialName);
  void Shutdown();
  // The arrange page's track popup: after its tool switch, items that
  // trigger this window's actions, brought up to date before it opens.
  void InstallTrackPopup();
  void UpdateTrackPopupItems();

  TWindowFactory& factory_;
  std::unique_ptr<TMrulist> mru_;
  TFocusKeeper* focusKeeper_ = nullptr;
  QLockFile instanceLock_;
  std::unique_ptr<TQuorMan> ceo_;
  std::unique_ptr<TQueuedMessageReceiver> receiver_;
  std::vector<std::pair<std::string, QAction*>> actions_;
  std::vector<QAction*> connected_;
  std::array<QToolBar*, 4> bars_{};
  QMenu* reopenMenu_ = nullptr;
  QMenu* transformMenu_ = nullptr;
  QActionGroup* stepKinds_ = nullptr;
  std::unique_ptr<QDialog> about_;
  std::unique_ptr<TMetronomeForm> metronome_;
  std::array<int32_t, 3> images_{1, 2, 5};
  std::optional<std::pair<int64_t, bool>> lastSelection_;
  // The caption's file is a song file (Save may write it silently).
  bool captionIsSong_ = false;
  bool shutDown_ = false;
  // The track popup's items and the actions they stand for.
  std::vector<std::pair<QAction*, QAction*>> trackItems_;
};

// Runs the program: the modules' start, the driver list (an empty one
// gives its message and exit code 1 without a window), the main window
// and the forms after it, the message loop until the main window closes.
// argv[1], when given, is the file to open. Uses the running application
// when there is one. Answers the exit code. When the modules cannot start
// (no data or settings folder, no language file), cannotStart gets the
// reason and answers the exit code; without it the reason goes to standard
// error and the code is 1.
using TCannotStart = std::function<int(const std::string& reason)>;
int RunProgram(int argc, char** argv, const TCannotStart& cannotStart = {});

// The main window while it lives (none otherwise).
TMasterToolbarForm* MasterToolbarForm();

}  // namespace quor
