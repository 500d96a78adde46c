/*
 * Runs the program's main window, a strip of menus and toolbars, and the main routine around it.
 * Actions come from one static table: ConnectAction gives an action its command, and SetState then
 * greys it by selection, clipboard, undo step and active editor. The window owns the controller
 * ceo_, which does the song work and makes the other windows; messages come back through
 * HandleMessage and refresh the action states. The file commands keep the current file's path in
 * the window title, with captionIsSong_ telling whether Save may write to it. RunProgram starts
 * the modules, runs the window and stops the modules in reverse order.
 */
#include "shell/MasterToolBarWin.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPolygon>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/Mrulist.h"
#include "base/QuorRegistry.h"
#include "base/Startup.h"
#include "files/Sequence_D.h"
#include "files/UndoStuff.h"
#include "instruments/LoadedCollections.h"
#include "instruments/PlugNamesAndPaths.h"
#include "layout/NotationGraphics.h"
#include "notation/NoteStepEntryStruc.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "notation/PrintPrompts.h"
#include "platform/Prompts.h"
#include "platform/StartMarks.h"
#include "platform/audio/AudioDriverList.h"
#include "song/PartDataUnit.h"
#include "shell/AboutBox.h"
#include "shell/AsioConfig.h"
#include "shell/MetronomeForm.h"
#include "shell/QuorCEO.h"
#include "shell/ShellServices.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/NotationView.h"
#include "song/SongModel.h"
#include "widgets/ObjectProperties.h"
#include "widgets/FirstPaint.h"
#include "widgets/FocusKeeper.h"
#include "widgets/MultiIoNotice.h"
#include "widgets/QueuedMessageReceiver.h"
#include "widgets/Resources.h"
#include "widgets/WindowPlacement.h"
#include "windows/Arrange.h"
#include "windows/PlugInDirDia.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

// Set at the start of the window's constructor and cleared in its destructor, so it can point to a
// window that is still being built and whose controller does not exist yet.
TMasterToolbarForm* g_mainWindow = nullptr;
// Holds the Tag of the step entry kind chosen last, as set by StepModeSetting; 0 is the kind for
// regular notes.
int32_t g_stepEntryKind = 0;

constexpr const char* kPlacementName = "MasterToolbarForm";
constexpr const char* kToolbarLayoutName = "MasterToolBar";
constexpr const char* kCategory = "category";
// Name of the property that marks an action with a command behind it. SetState asks for it, so
// that an action without a command stays grey whatever the state would allow.
constexpr const char* kConnected = "connected";

// Works byte by byte, which is enough for the file extensions compared here. The cast to unsigned
// char is needed because tolower is undefined for the negative values that char can hold beyond
// ASCII.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// TRect's right and bottom edges lie just outside the rectangle, while QRect::right() is the last
// column inside it. A QRect at 10, 20 with size 100 x 50 becomes 10, 20, 110, 70; right() would
// have given 109.
TRect ToTRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// A song file begins with its RIFF form "QUOR".
bool IsSongFile(const fs::path& file) {
  // A file shorter than 12 bytes fails the read and is no song. Bytes 4 to 7, the size field of
  // the RIFF header, are not compared. The answer rests on the content alone, so a renamed file is
  // still recognised.
  std::ifstream in(file, std::ios::binary);
  char head[12] = {};
  if (!in.read(head, sizeof head)) return false;
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "QUOR", 4) == 0;
}

// A language text with a key text in brackets at its end ("Cut (Ctrl+X)")
// shows the key after a tab, where menus show keys.
QString MenuText(const std::string& text) {
  QString t = QString::fromStdString(text);
  // In "Undo (Ctrl+Z)" the bracket is found at 4 and the length is 13, so the key is the 6
  // characters from position 6, "Ctrl+Z", and the result is "Undo", a tab and "Ctrl+Z". A closing
  // bracket without a modifier key inside, as in "Wave (mono)", leaves the text unchanged.
  const qsizetype open = t.lastIndexOf(" (");
  if (open > 0 && t.endsWith(')')) {
    const QString key = t.mid(open + 2, t.size() - open - 3);
    if (key.startsWith("Ctrl+") || key.startsWith("Shift+") || key.startsWith("Alt+"))
      return t.left(open) + '\t' + key;
  }
  return t;
}

// The transport images: 0 play (playing), 1 play, 2 stop, 3 stop
// (playing), 4 record (recording), 5 record.
QIcon TransportImage(int32_t index) {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The numbering is mirrored between the first two pairs: for play the lower number is the lit
  // image, for stop the higher one. SetImages has to pick its indexes accordingly.
  const bool active = index == 0 || index == 3 || index == 4;
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
  switch (index) {
    case 0:
    case 1:
      p.setBrush(active ? QColor(0x20, 0xb0, 0x30) : QColor(0x60, 0x60, 0x60));
      p.drawPolygon(QPolygon({QPoint(5, 3), QPoint(17, 10), QPoint(5, 17)}));
      break;
    case 2:
    case 3:
      p.setBrush(active ? QColor(0x20, 0x60, 0xd0) : QColor(0x60, 0x60, 0x60));
      p.drawRect(4, 4, 12, 12);
      break;
    default:
      p.setBrush(active ? QColor(0xe0, 0x20, 0x20) : QColor(0x80, 0x40, 0x40));
      p.drawEllipse(QPoint(10, 10), 7, 7);
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

int32_t StepEntryKind() { return g_stepEntryKind; }
TMasterToolbarForm* MasterToolbarForm() { return g_mainWindow; }

std::string QtFileFilter(const std::string& languageFilter) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The last piece has no bar behind it, so it is added before the loop ends. An empty filter
  // gives one empty piece, which makes no pair, and so an empty result.
  while (start <= languageFilter.size()) {
    const size_t bar = languageFilter.find('|', start);
    parts.push_back(languageFilter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string out;
  // Steps over whole pairs; a description left over at the end without patterns is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string desc = parts[i];
    // The patterns are appended in brackets below, so a bracket the description already ends with
    // is cut off first; otherwise they would show twice.
    if (const size_t open = desc.rfind(" ("); open != std::string::npos && !desc.empty() && desc.back() == ')')
      desc.erase(open);
    std::string patterns = parts[i + 1];
    std::replace(patterns.begin(), patterns.end(), ';', ' ');
    // As a wildcard "*.*" asks for a dot in the name, so it is widened to match files without an
    // extension too.
    if (patterns == "*.*") patterns = "*";
    if (!out.empty()) out += ";;";
    out += desc + " (" + patterns + ")";
  }
  return out;
}

// ---- the action table ----

namespace {

// One row describes one action. What Tag means depends on the group: a mode flag, a window number
// for WindowOfIndex, a kind of properties, a step entry kind, or the number handed to a notation
// command. For several groups the handlers read it back from the action's data.
struct TActionDef {
  const char* Name;
  int32_t Text;         // of language table 2; 0: the English caption
  const char* English;
  const char* Category;
  const char* Shortcut;
  const char* Parent;   // the sub-menu's action; none: the category's menu
  int32_t Tag;
  bool Checkable;
};

}  // namespace

// The order of the rows is the order of the entries in the menus. A row with a Parent goes into
// that parent's sub-menu and nowhere else in the menu bar, so its Category does not place it:
// "actNewAudioPart" is of "Edit" but shows under "actEditAddPart". A Parent has to be the Name of
// another row.
static const TActionDef kActions[] = {
    {"actNew", 703, "New", "File", "", "", 0, false},
    {"actOpen", 704, "Open...", "File", "", "", 0, false},
    {"actReOpen", 0, "Reopen", "File", "", "", 0, false},
    {"actSave", 705, "Save", "File", "F2", "", 0, false},
    {"actSaveAs", 706, "Save as...", "File", "", "", 0, false},
    {"actPackedSaveAs", 707, "Save packed", "File", "", "", 0, false},
    {"actPackedCompressed", 0, "Compressed...", "File", "", "actPackedSaveAs", 0, false},
    {"actPackedUnCompressed", 0, "Not compressed...", "File", "", "actPackedSaveAs", 0, false},
    {"actGraphicsExportDiaOpen", 767, "Export graphics...", "File", "", "", 0, false},
    {"actDumpToDisk", 0, "Render to disk...", "File", "", "", 0, false},
    {"actPrintSetup", 708, "Print setup...", "File", "", "", 0, false},
    {"actPrint", 709, "Print...", "File", "Ctrl+P", "", 0, false},
    {"actExit", 710, "Exit", "File", "", "", 0, false},
    {"actUndo", 711, "Undo (Ctrl+Z)", "Edit", "", "", 0, false},
    {"actCut", 714, "Cut (Ctrl+X)", "Edit", "Shift+Del", "", 0, false},
    {"actCopy", 715, "Copy (Ctrl+C)", "Edit", "Ctrl+Ins", "", 0, false},
    {"actPaste", 716, "Paste (Ctrl+V)", "Edit", "Shift+Ins", "", 0, false},
    {"actPasteSpecial", 0, "Paste special", "Edit", "", "", 0, false},
    {"actPasteInsert", 0, "Paste insert", "Edit", "Ctrl+Alt+V", "", 0, false},
    {"actPasteReplace", 0, "Paste replace (Shift+Ctrl+V)", "Edit", "", "", 0, false},
    {"actDelete", 717, "Delete", "Edit", "", "", 0, false},
    {"actEditSelect", 0, "Select", "EditSub", "", "", 0, false},
    {"actSelectAll", 712, "Select all", "EditSubSelect", "Ctrl+A", "actEditSelect", 0, false},
    {"actSelectAllInTrack", 713, "Select all in part", "EditSubSelect", "Shift+Ctrl+A", "actEditSelect", 0, false},
    {"actInsRemBars", 745, "Insert/remove bars...", "Edit", "", "", 0, false},
    {"actEditAddPart", 0, "Add part", "EditSub", "", "", 0, false},
    {"actNewMidiPart", 746, "New MIDI part", "EditSubSelect", "Ctrl+N", "actEditAddPart", 0, false},
    {"actNewAudioPart", 747, "New audio part", "Edit", "Shift+Ctrl+N", "actEditAddPart", 0, false},
    {"actRemovePart", 0, "Remove part", "EditSub", "", "", 0, false},
    {"actDeletePart", 750, "Delete part", "Edit", "", "actRemovePart", 0, false},
    {"acEdittNoteTransform", 0, "Note transform (Ctrl+T)", "EditSub", "", "", 0, false},
    {"actNoteTranspose", 754, "Transpose...", "Edit", "", "acEdittNoteTransform", 1, false},
    {"actNoteQuantize", 753, "Quantize...", "Edit", "", "acEdittNoteTransform", 2, false},
    {"actNoteVelocity", 755, "Velocity...", "Edit", "", "acEdittNoteTransform", 3, false},
    {"actNoteDuration", 756, "Duration...", "Edit", "", "acEdittNoteTransform", 4, false},
    {"actClockShift", 752, "Clock shift...", "Edit", "", "acEdittNoteTransform", 5, false},
    {"actEditControllerTransform", 0, "Controller transform", "EditSub", "", "", 0, false},
    {"actControllerLevelShift", 757, "Level shift...", "Edit", "", "actEditControllerTransform", 1, false},
    {"actControllerValsExpand", 759, "Expand values...", "Edit", "", "actEditControllerTransform", 2, false},
    {"actControllerValsCompress", 758, "Compress values...", "Edit", "", "actEditControllerTransform", 3, false},
    {"actEditRest", 0, "Rests", "EditSub", "", "", 0, false},
    {"actMinimizeRest", 768, "Minimize rests", "Edit", "", "actEditRest", 0, false},
    {"actOneVoice", 769, "One voice", "Edit", "", "actEditRest", 0, false},
    {"actHideSelectedRests", 764, "Hide selected rests", "Edit", "", "actEditRest", 0, false},
    {"actSetRestInBarToDefault", 765, "Reset rests in bar", "Edit", "", "actEditRest", 1, false},
    {"actGotoBar", 0, "Go to bar...", "Edit", "Ctrl+G", "", 0, false},
    {"actEditBarsPerSys", 0, "Bars per system", "EditSub", "", "", 0, false},
    {"actAddBarToCurrSys", 760, "Add bar to system", "BarsPerSys", "", "actEditBarsPerSys", 0, false},
    {"actRemBarFromCurrSys", 761, "Remove bar from system", "BarsPerSys", "", "actEditBarsPerSys", 1, false},
    {"actSetBarsInSysForRange", 762, "Bars per system for a range...", "BarsPerSys", "", "actEditBarsPerSys", 2, false},
    {"actSetBarsInSysToEnd", 763, "Bars per system to the end", "BarsPerSys", "", "actEditBarsPerSys", 3, false},
    {"actToggleStepEntry", 720, "Step entry", "Settings", "F9", "", kModeStepEntry, true},
    {"actToggleMetronome", 721, "Metronome", "Settings", "", "", kModeMetronome, true},
    {"actTogglePunchIn", 722, "Punch in", "Settings", "", "", kModePunchIn, true},
    {"actToggleLoop", 723, "Loop", "Settings", "", "", kModeLoop, true},
    {"actTogglePageDuringPlay", 724, "Page during play", "Settings", "", "", kModePagingDuringPlay, true},
    {"actToggleJumplistEnabled", 725, "Use jump list", "Settings", "", "", kModeUseJumpList, true},
    {"actToggleJumplistAutoCreate", 726, "Create jump list automatically", "Settings", "", "", kModeJumpListAutoCreate, true},
    {"actStepEntryOptions", 0, "Step entry kind", "Settings", "", "", 0, false},
    {"actStepRegular", 854, "Regular notes", "Settings", "Ctrl+F9", "actStepEntryOptions", 0, true},
    {"actStepSymbAndSlash", 856, "Chord symbols and slash notation", "Settings", "", "actStepEntryOptions", 5, true},
    {"actStepSymbAndNotes", 857, "Chord symbols and regular notes", "Settings", "", "actStepEntryOptions", 1, true},
    {"actStepSlashOnly", 858, "Slash notation only", "Settings", "", "actStepEntryOptions", 4, true},
    {"actStepSymbOnly", 859, "Chord symbols only", "Settings", "Shift+Ctrl+F9", "actStepEntryOptions", 3, true},
    {"actMetronomeOptions", 0, "Metronome options", "Settings", "", "", 0, false},
    {"actMetronomeSettings", 770, "Metronome settings...", "Settings", "", "actMetronomeOptions", 0, false},
    {"actPlay", 727, "Play", "PlayControl", "", "", 0, false},
    {"actPlayStop", 728, "Stop", "PlayControl", "", "", 0, false},
    {"actRecord", 731, "Record", "PlayControl", "", "", 0, false},
    {"actPlayGoStart", 729, "Go to start", "PlayControl", "", "", 0, false},
    {"actPlayGoEnd", 730, "Go to end", "PlayControl", "", "", 1, false},
    {"actToggleVis_Arrange", 732, "Arrange", "Window", "", "", 0, false},
    {"actToggleVis_Notation", 733, "Notation", "Window", "", "", 1, false},
    {"actToggleVis_Mixer", 734, "Mixer", "Window", "", "", 2, false},
    {"actToggleVis_Instr", 735, "Instrument collections", "Window", "", "", 3, false},
    {"actToggleVis_WavePool", 736, "Audio pool", "Window", "", "", 4, false},
    {"actToggleVis_JumpList", 737, "Jump list", "Window", "", "", 5, false},
    {"actToggleVis_TextDoc", 739, "Song notes", "Window", "", "", 7, false},
    {"actToggleVis_MidiIn", 766, "MIDI input", "Window", "", "", 8, false},
    {"actToggleVis_MidiRemote", 812, "MIDI remote control", "Window", "", "", 9, false},
    {"actLearnChords", 840, "Learn chords...", "Window", "", "", 10, false},
    {"actDeviceConfig", 0, "Device configuration...", "Window", "", "", 0, false},
    {"actSetPlugDirs", 0, "Plug-in folders...", "Window", "", "", 0, false},
    {"actUnHideMenuItems", 0, "Unhide menu items", "Window", "", "", 0, false},
    {"actSelectedObjectsProp", 740, "Selected objects properties...", "Properties", "F12", "", 1, false},
    {"actBarProp", 741, "Bar properties...", "Properties", "", "", 16, false},
    {"actPartProp", 742, "Parts properties...", "Properties", "", "", 13, false},
    {"actLayoutProp", 743, "Layout properties...", "Properties", "", "", 15, false},
    {"actScoreProp", 744, "Score properties...", "Properties", "", "", 17, false},
    {"actPlaybackProp", 841, "Playback properties...", "Properties", "", "", 2, false},
    {"actHelpFile", 718, "Help", "Help", "F1", "", 0, false},
    {"actAboutDialog", 719, "About Quorvelle...", "Help", "", "", 0, false},
};

// The menus of the menu bar, by the categories they hold.
static const struct {
  const char* Title;
  // A row without a Parent reaches the menu bar only if its category is listed here; a new
  // category has to be added to one of the menus.
  std::vector<const char*> Categories;
} kMenus[] = {
    {"&File", {"File"}},
    {"&Edit", {"Edit", "EditSub", "EditSubSelect", "BarsPerSys"}},
    {"&Settings", {"Settings"}},
    {"&Play", {"PlayControl"}},
    {"&Window", {"Window"}},
    {"P&roperties", {"Properties"}},
    {"&Help", {"Help"}},
};

// The toolbars' actions.
static const std::vector<const char*> kToolbarActions[4] = {
    {"actNew", "actOpen", "actSave", "actPrint"},
    {"actPlayGoStart", "actPlay", "actPlayStop", "actRecord", "actPlayGoEnd"},
    {"actToggleStepEntry", "actToggleMetronome", "actTogglePunchIn", "actToggleLoop", "actTogglePageDuringPlay",
     "actToggleJumplistEnabled", "actToggleJumplistAutoCreate"},
    {"actToggleVis_Arrange", "actToggleVis_Notation", "actToggleVis_Mixer", "actToggleVis_Instr",
     "actToggleVis_WavePool", "actToggleVis_JumpList", "actToggleVis_TextDoc"},
};

// ---- the window ----

TMasterToolbarForm::TMasterToolbarForm(TWindowFactory& factory, const fs::path& startFile)
    : factory_(factory), instanceLock_(QString::fromStdString((DataDir() / "tmp" / "quorvelle.lock").string())) {
  // Done before anything else, so that code reached from this constructor can already find the
  // window through MasterToolbarForm().
  g_mainWindow = this;
  setObjectName("MasterToolbarForm");
  // Closing this window ends the program through the explicit quit in closeEvent, not through Qt's
  // own count of closed windows.
  setAttribute(Qt::WA_QuitOnClose, false);
  g_stepEntryKind = 0;
  // 1. Texts, actions, menus and toolbars.
  setWindowTitle(kProductName);
  // The order matters: the menus and toolbars look their actions up by name, and SetActionTexts
  // also writes the titles of the toolbars, which have to exist by then.
  BuildActions();
  BuildMenusAndToolbars();
  SetActionTexts();
  // 2. The recent files.
  mru_ = std::make_unique<TMrulist>();
  // 3.-4. The toolbar layout and the placement.
  LoadToolbarLayout();
  // Comes after the first LoadToolbarLayout because the height given to the window depends on
  // which bars are docked and visible.
  PlaceAtStart();
  // 5. The focus keeper hands every key to the controller's key handler.
  focusKeeper_ = new TFocusKeeper(this, [this](uint16_t key, uint8_t shift) { return KeyHandler && KeyHandler(key, shift); });
  // 6. The first instance clears the scratch files left by earlier runs.
  instanceLock_.setStaleLockTime(0);
  // A failed lock means another instance is running, whose scratch files must stay. With a stale
  // time of 0 the lock does not expire by age, however long that instance runs. The lock is held
  // until Shutdown.
  if (instanceLock_.tryLock(0)) CleanScratchFiles();
  // 8. The controller, which makes every other window.
  InstallWindowHost(this);
  // The window host and the main window are registered ahead of the controller, so both are in
  // place while the controller makes its windows.
  SetMainWindow(this);
  ceo_ = std::make_unique<TQuorMan>(factory_, true);
  StartMark("controller");
  // Has to follow the creation of the controller, because the commands connected in there hold a
  // reference to it.
  ConnectTransport();
  // The notation window's right-click menu offers this window's actions.
  if (auto* notation = dynamic_cast<TNotationView*>(ceo_->Notation())) notation->Window().Host = this;
  InstallTrackPopup();
  // 9. The window actions of the windows there are, by their numbers.
  for (const char* n : {"actToggleVis_Arrange", "actToggleVis_Notation", "actToggleVis_Mixer", "actToggleVis_Instr",
                        "actToggleVis_WavePool", "actToggleVis_JumpList", "actToggleVis_TextDoc", "actToggleVis_MidiIn",
                        "actToggleVis_MidiRemote", "actLearnChords"}) {
    const int32_t index = Action(n)->data().toInt();
    // A number without a window leaves its action unconnected and therefore grey. The command
    // keeps the number and not the widget, so the window is looked up again at each click.
    if (WindowOfIndex(index)) ConnectAction(n, [this, index] { ShowWindowByIndex(index); });
  }
  // The Properties menu opens the properties window on the kind of its
  // action: the selection, a bar, the current part (none without one), the
  // layout, the score, the playback.
  for (const char* n : {"actSelectedObjectsProp", "actBarProp", "actPartProp", "actLayoutProp", "actScoreProp",
                        "actPlaybackProp"}) {
    const int32_t kind = Action(n)->data().toInt();
    ConnectAction(n, [this, kind] {
      // The properties window and the song are asked for at the click, since both can differ from
      // what was there at the start. Part stays 0 for kinds that do not concern a part; kind 13
      // gives up when there is no current part.
      IObjectProperties* window = ceo_->PropertiesView() ? ceo_->PropertiesView()->Properties() : nullptr;
      if (!window || !ceo_->Song) return;
      int32_t part = 0;
      if (kind == 13 && !ceo_->CurrentPart(part)) return;
      window->ShowForKind(kind, part);
    });
  }
  receiver_ = std::make_unique<TQueuedMessageReceiver>(TAppTarget::MainWindow, this,
                                                       [this](const TAppMessage& m) { HandleMessage(m); });
  // 10. Drops (the controller set the undo folder to "tmp").
  setAcceptDrops(true);
  // 11. The start song.
  OpenStartSong(startFile);
  StartMark("start song");
  // 12. The notation window where it was; the action states.
  if (auto* notation = dynamic_cast<TNotationView*>(ceo_->Notation())) {
    // Loaded before the window is shown, so that it appears at its stored place instead of jumping
    // there.
    notation->Window().LoadPlacement();
    notation->Window().show();
  }
  UpdateWindowActions();
  UpdateUndoAction();
  UpdatePasteActions();
  // UpdateSelectionActions skips its work when the selection equals the last one it saw. Emptying
  // that memory makes the first call set every state it is responsible for.
  lastSelection_.reset();
  UpdateSelectionActions(0, false);
  // 13. The about box, the toolbar layout on the final size, the Reopen menu.
  about_ = std::make_unique<TAboutBox>(this);
  LoadToolbarLayout();
  UpdateReopenMenu();
  FitHeight();
}

// Gives the widget whose first painting RunProgram waits for before it makes the notice form. With
// no notation window, or a hidden one that would not be painted, the main window itself stands in.
QWidget* TMasterToolbarForm::StartPaintWidget() {
  if (auto* notation = ceo_ ? dynamic_cast<TNotationView*>(ceo_->Notation()) : nullptr;
      notation && notation->Window().isVisible())
    return &notation->Window().Surface();
  return this;
}

TMasterToolbarForm::~TMasterToolbarForm() {
  // Does nothing when closeEvent has already shut the window down; it matters for a window that is
  // destroyed without having been closed.
  Shutdown();
  if (g_mainWindow == this) g_mainWindow = nullptr;
}

// Creates an action for each row of the table, disabled and marked as unconnected, then connects
// the commands this window can run by itself. The controller does not exist yet at this point, so
// the commands that need it look it up when they are triggered.
void TMasterToolbarForm::BuildActions() {
  for (const TActionDef& d : kActions) {
    auto* a = new QAction(QString::fromLatin1(d.English), this);
    a->setObjectName(d.Name);
    a->setProperty(kCategory, QString::fromLatin1(d.Category));
    a->setData(d.Tag);
    a->setCheckable(d.Checkable);
    if (*d.Shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(d.Shortcut)));
    // The program has several top-level windows. With the application-wide context a shortcut also
    // works while one of the others has the focus.
    a->setShortcutContext(Qt::ApplicationShortcut);
    a->setEnabled(false);
    a->setProperty(kConnected, false);
    actions_.emplace_back(d.Name, a);
    // Adding the action to the window itself keeps its shortcut alive independently of the menus
    // and toolbars that show it.
    addAction(a);
  }
  // The exclusive group keeps one step entry kind checked at a time; checking another one clears
  // the one before.
  stepKinds_ = new QActionGroup(this);
  stepKinds_->setExclusive(true);
  for (const char* n : {"actStepRegular", "actStepSymbAndSlash", "actStepSymbAndNotes", "actStepSlashOnly", "actStepSymbOnly"})
    stepKinds_->addAction(Action(n));
  Action("actStepRegular")->setChecked(true);
  Action("actPlay")->setIcon(TransportImage(1));
  Action("actPlayStop")->setIcon(TransportImage(2));
  Action("actRecord")->setIcon(TransportImage(5));

  // The commands this window runs itself.
  ConnectAction("actNew", [this] { NewFile(); });
  ConnectAction("actOpen", [this] { Open(); });
  // A parent of a sub-menu gets an empty command: being connected is what enables it, and a
  // disabled parent would keep its sub-menu from opening.
  ConnectAction("actReOpen", [] {});
  ConnectAction("actSave", [this] { SaveSongDialog(false); });
  ConnectAction("actSaveAs", [this] { SaveSongDialog(true); });
  ConnectAction("actPackedSaveAs", [] {});
  ConnectAction("actPackedCompressed", [this] { PackedSave(true); });
  ConnectAction("actPackedUnCompressed", [this] { PackedSave(false); });
  ConnectAction("actExit", [this] { close(); });
  ConnectAction("actHelpFile", [this] { ShowHelp(); });
  ConnectAction("actAboutDialog", [this] { ShowAbout(); });
  for (const char* parent : {"actEditSelect", "actEditAddPart", "actRemovePart", "actEditControllerTransform",
                             "actEditRest", "actEditBarsPerSys", "actStepEntryOptions", "actMetronomeOptions"})
    ConnectAction(parent, [] {});
  ConnectAction("acEdittNoteTransform", [this] { PopupTransformMenu(); });
  for (int32_t i = 0; i < kModeFlagCount; ++i) {
    // The actions are taken by flag number through ModeAction, so its name list has to cover each
    // number below kModeFlagCount.
    QAction* a = ModeAction(i);
    // A checkable action has toggled when triggered: the click's toggle
    // is the one FuncModeClick makes.
    ConnectAction(a->objectName().toStdString(), [this, a] {
      // For a click on an unchecked Loop, Qt has already checked it; this line unchecks it and
      // FuncModeClick checks it again, so Loop ends up on and the flag is set once.
      a->setChecked(!a->isChecked());
      FuncModeClick(a);
    });
  }
  for (QAction* a : stepKinds_->actions())
    ConnectAction(a->objectName().toStdString(), [this, a] { StepModeSetting(a); });
  ConnectAction("actUnHideMenuItems", [this] {
    for (QToolBar* bar : bars_) bar->setVisible(true);
    FitHeight();
  });
  ConnectAction("actSetPlugDirs", [this] {
    windows::TPlugInDirDia dialog(this);
    dialog.exec();
  });
  // The notation window's commands.
  auto notation = [this]() -> TNotationDeskTop* {
    // Looks the notation window up at each use, because this lambda is made before the controller.
    // The result is null without a controller or when the notation view is of another type, and
    // the commands then do nothing.
    auto* view = ceo_ ? dynamic_cast<TNotationView*>(ceo_->Notation()) : nullptr;
    return view ? &view->Window() : nullptr;
  };
  ConnectAction("actGotoBar", [notation] {
    if (TNotationDeskTop* w = notation(); w && w->Song()) w->GotoBarDialog();
  });
  ConnectAction("actMinimizeRest", [notation] {
    if (TNotationDeskTop* w = notation(); w && w->Song()) w->MinimizeRests();
  });
  ConnectAction("actOneVoice", [notation] {
    if (TNotationDeskTop* w = notation(); w && w->Song()) w->MakeOneVoice();
  });
  for (const char* n : {"actHideSelectedRests", "actSetRestInBarToDefault"}) {
    QAction* a = Action(n);
    // Both actions share one command and differ by their Tag, 0 for the selected rests and 1 for
    // the rests in the bar. The four bars-per-system actions below work alike with the Tags 0 to
    // 3.
    ConnectAction(n, [notation, a] {
      if (TNotationDeskTop* w = notation(); w && w->Song()) w->ChangeRests(a->data().toInt());
    });
  }
  for (const char* n : {"actAddBarToCurrSys", "actRemBarFromCurrSys", "actSetBarsInSysForRange", "actSetBarsInSysToEnd"}) {
    QAction* a = Action(n);
    ConnectAction(n, [notation, a] {
      if (TNotationDeskTop* w = notation(); w && w->Song()) w->ChangeBarsInSystem(a->data().toInt());
    });
  }
}

// The controller's transport: play, stop, locate, the metronome dialog and
// the render to disk, and the hooks of the save question and the restart.
void TMasterToolbarForm::ConnectTransport() {
  // The lambdas below capture this reference, so they may run only as long as ceo_ holds the same
  // controller.
  TQuorMan& ceo = *ceo_;
  ConnectAction("actPlay", [&ceo] { ceo.Play(false); });
  ConnectAction("actPlayStop", [&ceo] { ceo.Stop(); });
  ConnectAction("actRecord", [&ceo] { ceo.ToggleRecord(); });
  // Going to the start or the end ends a recording where it is (the Home
  // and End keys locate even then).
  for (const bool end : {false, true})
    ConnectAction(end ? "actPlayGoEnd" : "actPlayGoStart", [&ceo, end] {
      if (ceo.IsRecording())
        ceo.Stop();
      else
        ceo.LocateStartOrEnd(end);
    });
  ConnectAction("actDumpToDisk", [&ceo] { ceo.ShowRenderToDisk(); });
  // The Edit menu's note and controller transforms open their dialog on
  // the transform's panel.
  const std::pair<const char*, int32_t> noteTransforms[] = {{"actNoteTranspose", 1}, {"actNoteQuantize", 2},
                                                            {"actNoteVelocity", 3},  {"actNoteDuration", 4},
                                                            {"actClockShift", 5}};
  // The numbers handed to the dialogs come from these two lists and not from the Tags in the
  // action table, so a new or renumbered transform has to be entered here as well.
  const std::pair<const char*, int32_t> controllerTransforms[] = {
      {"actControllerLevelShift", 1}, {"actControllerValsExpand", 2}, {"actControllerValsCompress", 3}};
  auto showTransform = [&ceo](TToolWindow window, int32_t kind) {
    // A tool window that is missing or is no ITransformView gives null, and the command then has
    // no effect.
    if (auto* view = dynamic_cast<ITransformView*>(ceo.Tool(window))) view->ShowTransform(kind);
  };
  for (const auto& [name, kind] : noteTransforms)
    ConnectAction(name, [showTransform, kind] { showTransform(TToolWindow::Transforms, kind); });
  for (const auto& [name, kind] : controllerTransforms)
    ConnectAction(name, [showTransform, kind] { showTransform(TToolWindow::ControllerTransforms, kind); });
  ConnectAction("actMetronomeSettings", [this] { ShowMetronomeDialog(); });
  // Printing and the graphics export go through the notation window.
  if (ceo.Notation()) {
    ConnectAction("actPrint", [&ceo] { ceo.PrintScore(); });
    ConnectAction("actPrintSetup", [&ceo] { ceo.PrintSetup(); });
  }
  // The graphics export dialog goes over the notation window (made when
  // first opened).
  if (ceo.Notation() && (ceo.ToolMadeOnFirstUse(TToolWindow::GraphicsExport) || ceo.Tool(TToolWindow::GraphicsExport)))
    ConnectAction("actGraphicsExportDiaOpen", [&ceo] { ceo.ShowGraphicsExport(); });
  ConnectAction("actDeviceConfig", [&ceo] { ceo.ShowDeviceConfiguration(); });
  // QuerySaveChanges calls this hook before it looks at whether the song has been modified.
  StopForSave = [&ceo] { ceo.StopForSave(); };
  // A restart of the audio engine puts the mixer back as it was: the song
  // is no more changed than before it.
  RestartAudio = [&ceo] {
    const uint8_t modified = ceo.Song ? ceo.Song->Modified : 0;
    ceo.RestartAudio();
    if (ceo.Song) ceo.Song->Modified = modified;
  };
  // Editing: the keys go to the controller, the Edit menu's commands too.
  KeyHandler = [&ceo](uint16_t key, uint8_t shift) { return ceo.HandleKey(key, shift, TQuorMan::TEditor::None); };
  // Once this hook is set, UpdateSelectionActions takes the mask and the flag from the controller,
  // and the values its callers pass are overwritten.
  SelectionKinds = [&ceo](int64_t& mask, bool& anything) { anything = ceo.SelectionKinds(mask); };
  ceo.PopupTransformMenu = [this] { PopupTransformMenu(); };
  ConnectAction("actUndo", [&ceo] { ceo.UndoLast(); });
  ConnectAction("actCut", [&ceo] { ceo.CopyOrCut(true); });
  ConnectAction("actCopy", [&ceo] { ceo.CopyOrCut(false); });
  // The four paste commands share one method and choose by number: 0 plain, 1 special, 2 insert, 3
  // replace.
  ConnectAction("actPaste", [&ceo] { ceo.Paste(0); });
  if (ceo.ToolMadeOnFirstUse(TToolWindow::PasteSpecial) || ceo.PasteSpecialDialog())
    ConnectAction("actPasteSpecial", [&ceo] { ceo.Paste(1); });
  ConnectAction("actPasteInsert", [&ceo] { ceo.Paste(2); });
  ConnectAction("actPasteReplace", [&ceo] { ceo.Paste(3); });
  ConnectAction("actDelete", [&ceo] { ceo.DeleteSelection(ceo.ActiveEditorWindow()); });
  ConnectAction("actSelectAll", [&ceo] { ceo.SelectAll(false, ceo.ActiveEditorWindow()); });
  ConnectAction("actSelectAllInTrack", [&ceo] { ceo.SelectAll(true, ceo.ActiveEditorWindow()); });
  if (ceo.ToolMadeOnFirstUse(TToolWindow::InsertRemoveBars) || ceo.InsertRemoveBarsDialog())
    ConnectAction("actInsRemBars", [&ceo] { ceo.InsertRemoveBars(); });
  // Parts: new ones beside the current part; the current one deleted.
  auto withCurrentPart = [&ceo](std::function<void(int32_t)> command) {
    // The returned command keeps its own copy of the wrapped one and asks for the current part at
    // the click. The two commands for new parts ignore the number but still need a current part,
    // so without one they do nothing.
    return [&ceo, command] {
      int32_t part = -1;
      if (ceo.CurrentPart(part)) command(part);
    };
  };
  ConnectAction("actNewMidiPart", withCurrentPart([&ceo](int32_t) { ceo.AddPart(kPartMidi, {}, {}); }));
  ConnectAction("actNewAudioPart", withCurrentPart([&ceo](int32_t) { ceo.AddPart(kPartAudio, {}, {}); }));
  ConnectAction("actDeletePart", withCurrentPart([&ceo](int32_t part) { ceo.DeletePart(part); }));
}

// Builds the sub-menus first, then the menu bar, then the four toolbars, all from the same QAction
// objects. A change to an action's text, check mark or enabled state therefore shows in each place
// that holds it.
void TMasterToolbarForm::BuildMenusAndToolbars() {
  // The sub-menus of the parents.
  std::vector<std::pair<std::string, QMenu*>> subMenus;
  // Returns the sub-menu of a parent action and makes it on the first request, so the rows of one
  // parent need not stand together in the table. The parent's action is used unchecked, so the
  // name has to be a row of the table.
  auto subMenu = [&](const std::string& parent) -> QMenu* {
    for (auto& [n, m] : subMenus)
      if (n == parent) return m;
    auto* m = new QMenu(this);
    m->setObjectName(QString::fromStdString(parent + "Menu"));
    Action(parent)->setMenu(m);
    subMenus.emplace_back(parent, m);
    return m;
  };
  for (const TActionDef& d : kActions)
    if (*d.Parent) subMenu(d.Parent)->addAction(Action(d.Name));
  // No row has this action as its Parent, so the call creates an empty menu here; UpdateReopenMenu
  // fills it with the recent files.
  reopenMenu_ = subMenu("actReOpen");
  transformMenu_ = subMenu("acEdittNoteTransform");
  for (const auto& menu : kMenus) {
    QMenu* m = menuBar()->addMenu(QString::fromLatin1(menu.Title));
    // The ampersand marks the access key in the title and is left out of the object name:
    // "P&roperties" becomes "PropertiesMenu".
    m->setObjectName(QString::fromLatin1(menu.Title).remove('&') + "Menu");
    for (const TActionDef& d : kActions) {
      // Rows with a parent are already in a sub-menu, which comes into the menu bar along with its
      // parent's action.
      if (*d.Parent) continue;
      const bool mine = std::any_of(menu.Categories.begin(), menu.Categories.end(),
                                    [&](const char* c) { return std::strcmp(c, d.Category) == 0; });
      if (mine) m->addAction(Action(d.Name));
    }
  }
  static const char* const kBarNames[4] = {"FileToolbar", "PlayToolbar", "SettingsToolbar", "WindowsToolbar"};
  for (size_t i = 0; i < 4; ++i) {
    auto* bar = new QToolBar(this);
    bar->setObjectName(kBarNames[i]);
    bar->setFloatable(true);
    bar->setMovable(true);
    bar->setAllowedAreas(Qt::TopToolBarArea);
    // The second bar holds the transport commands and shows icons only; the others show their
    // texts.
    bar->setToolButtonStyle(i == 1 ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    for (const char* n : kToolbarActions[i]) bar->addAction(Action(n));
    addToolBar(Qt::TopToolBarArea, bar);
    // Floating, docking, hiding or showing a bar can change the height of the toolbar row, so the
    // window is fitted again after each of these.
    connect(bar, &QToolBar::topLevelChanged, this, [this] { FitHeight(); });
    connect(bar, &QToolBar::visibilityChanged, this, [this] { FitHeight(); });
    bars_[i] = bar;
  }
}

void TMasterToolbarForm::SetActionTexts() {
  const std::string about = LangText2(719);
  for (const TActionDef& d : kActions) {
    QAction* a = Action(d.Name);
    // An action without a text number and one whose language text is empty both fall back to the
    // English caption.
    const std::string text = d.Text ? LangText2(d.Text) : std::string();
    a->setText(MenuText(text.empty() ? d.English : text));
    // The tooltip takes the part before the tab, so "Undo", a tab and "Ctrl+Z" shows just "Undo".
    a->setToolTip(a->text().section('\t', 0, 0));
  }
  if (!about.empty()) Action("actAboutDialog")->setStatusTip(QString::fromStdString(about));
  static const int32_t kBarTexts[4] = {771, 772, 773, 774};
  static const char* const kBarEnglish[4] = {"File", "Play", "Settings", "Windows"};
  for (size_t i = 0; i < 4; ++i) {
    const std::string t = LangText2(kBarTexts[i]);
    bars_[i]->setWindowTitle(QString::fromStdString(t.empty() ? kBarEnglish[i] : t));
  }
  // The language table can name a font family for its texts; the size and style of the window's
  // font are kept.
  if (const std::string font = LangText2(631); !font.empty()) {
    QFont f = this->font();
    f.setFamily(QString::fromStdString(font));
    setFont(f);
  }
}

// Returns null for a name that is not in the table. ConnectAction and SetState allow for that, but
// many other callers use the result directly, so renaming a row means changing each place that
// names it.
QAction* TMasterToolbarForm::Action(const std::string& name) const {
  for (const auto& [n, a] : actions_)
    if (n == name) return a;
  return nullptr;
}

// Enables the action straight away; the Update methods narrow that down afterwards, which is why
// the constructor calls them after connecting. A second call for the same name adds another
// connection, and both commands would then run on one click.
void TMasterToolbarForm::ConnectAction(const std::string& name, std::function<void()> command) {
  QAction* a = Action(name);
  if (!a) return;
  a->setProperty(kConnected, true);
  a->setEnabled(true);
  connect(a, &QAction::triggered, this, [command = std::move(command)] { command(); });
}

// Passing true is a permission and no guarantee: an action without a command stays disabled.
void TMasterToolbarForm::SetState(const std::string& name, bool enabled) {
  if (QAction* a = Action(name)) a->setEnabled(enabled && a->property(kConnected).toBool());
}

QAction* TMasterToolbarForm::ModeAction(int32_t index) const {
  // The position in this list is the number of the mode flag. It has to agree with the Tags of the
  // same actions in the table, because FuncModeClick reads the Tag while other code comes here
  // with the kMode constants.
  static const char* const kModes[kModeFlagCount] = {
      "actToggleStepEntry", "actToggleMetronome", "actTogglePunchIn", "actToggleLoop", "actTogglePageDuringPlay",
      "actToggleJumplistEnabled", "actToggleJumplistAutoCreate"};
  if (index < 0 || index >= kModeFlagCount) return nullptr;
  return Action(kModes[index]);
}

const std::vector<std::string>& TMasterToolbarForm::RecentFiles() const { return mru_->Files; }

// ---- placement and toolbars ----

int32_t TMasterToolbarForm::ToolbarsBottom() const {
  // The menu bar does not count as visible until the window is shown, so its height is also taken
  // while the window itself is still hidden. Otherwise the first placement would come out too low.
  int32_t bottom = menuBar()->isVisible() || !isVisible() ? menuBar()->sizeHint().height() : 0;
  int32_t rowBottom = 0;
  // Docked bars are treated as one row, so the tallest counts: a menu bar of 22 and bars of 30 and
  // 28 give 52. isHidden is used because isVisible would be false for each bar before the window
  // shows.
  for (QToolBar* bar : bars_)
    if (!bar->isHidden() && !bar->isFloating()) rowBottom = std::max(rowBottom, bar->sizeHint().height());
  return bottom + rowBottom;
}

// Limits the window to the height of its menu and toolbars. The minimum is cleared first so that
// it cannot hold the window taller than the new maximum. A maximised window gets the limit but is
// not resized here.
void TMasterToolbarForm::FitHeight() {
  const int32_t h = std::max(1, ToolbarsBottom());
  setMinimumHeight(0);
  setMaximumHeight(h);
  if (!IsMaximised(this)) resize(width(), h);
}

int32_t TMasterToolbarForm::MainWindowBottom() const {
  const QRect frame = FrameRectOf(this);
  // Top plus height is the first row below the frame; QRect::bottom() would be one less.
  return frame.top() + frame.height();
}

void TMasterToolbarForm::PlaceAtStart() {
  const TRect work = WorkArea();
  if (std::optional<TWindowPlacementRec> rec = LoadWindowPlacement(QuorRegistry(), kPlacementName)) {
    // Fits the stored rectangle to the present work area first, since the screen may be different
    // from the one it was saved on.
    rec->Normal = PlaceRectOnWorkArea(work, rec->Normal);
    // The stored rectangle is the frame's.
    SetFrameRect(this, ToQRect(rec->Normal));
    // Done before the state is set, because FitHeight does not resize a maximised window and the
    // normal size should be right when the window is restored.
    FitHeight();
    if (rec->WindowState == TWindowPlacementRec::kMaximised)
      setWindowState(Qt::WindowMaximized);
    else if (rec->WindowState == TWindowPlacementRec::kMinimised)
      setWindowState(Qt::WindowMinimized);
    return;
  }
  // The frame at the work area's top-left corner; the toolbars' height
  // inside it (FitHeight keeps it so).
  SetFrameRect(this, QRect(work.Left, work.Top, std::max(1, work.Right - work.Left), std::max(1, ToolbarsBottom())));
  FitHeight();
}

void TMasterToolbarForm::SaveToolbarLayout() {
  std::vector<TToolbarLayoutRec> recs;
  // The records carry no names and are matched to the bars by position when loaded, so the order
  // of the bars must not change between saving and loading.
  for (QToolBar* bar : bars_) {
    TToolbarLayoutRec r;
    r.Bounds = ToTRect(bar->isFloating() ? bar->frameGeometry() : bar->geometry());
    // isHidden tells about the bar itself; isVisible would also report false whenever the main
    // window is not showing.
    r.Visible = !bar->isHidden();
    r.Docked = !bar->isFloating();
    recs.push_back(r);
  }
  const std::vector<uint8_t> bytes = ToolbarLayoutBytes(recs);
  QuorRegistry().SaveWindowPos(kToolbarLayoutName, bytes);
}

void TMasterToolbarForm::LoadToolbarLayout() {
  const int size = QuorRegistry().WindowPosSize(kToolbarLayoutName);
  // Anything shorter than one record counts as no stored layout, and the bars stay as they are.
  if (size < static_cast<int>(TToolbarLayoutRec::kSize)) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!QuorRegistry().LoadWindowPos(kToolbarLayoutName, bytes)) return;
  const std::vector<TToolbarLayoutRec> recs = ParseToolbarLayout(bytes);
  const TRect work = WorkArea();
  // Stops at the shorter of the two lists, so a stored layout with fewer or more records than
  // there are bars is still usable.
  for (size_t i = 0; i < recs.size() && i < bars_.size(); ++i) {
    QToolBar* bar = bars_[i];
    const TToolbarLayoutRec& r = recs[i];
    if (r.Docked) {
      // A bar that is already docked is left alone; adding it again would move it to the end of
      // the row.
      if (bar->isFloating()) addToolBar(Qt::TopToolBarArea, bar);
    } else {
      // A floating bar is a tool window of its own at the stored place.
      const TRect place = PlaceRectOnWorkArea(work, r.Bounds);
      removeToolBar(bar);
      // The bar becomes a frameless top-level window that the window manager neither decorates nor
      // places, so the move below puts it exactly where it was.
      bar->setParent(this, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
      bar->adjustSize();
      bar->move(place.Left, place.Top);
    }
    // Comes last because taking a bar out of the window and giving it a new parent both hide it.
    bar->setVisible(r.Visible);
  }
  FitHeight();
}

void TMasterToolbarForm::ShowMetronomeDialog() {
  if (!ceo_) return;
  // The dialog is made on the first request and then kept until Shutdown. Each opening passes it
  // the present state of the metronome mode, and FuncModeClick passes on later changes.
  if (!metronome_) {
    metronome_ = std::make_unique<TMetronomeForm>(ceo_->Services(), QuorRegistry(), this);
    metronome_->setWindowFlag(Qt::Tool);
  }
  metronome_->ShowActivated(ModeAction(kModeMetronome)->isChecked());
  metronome_->show();
  metronome_->raise();
}

// Maps the window numbers used as Tags in the "Window" rows to widgets. Null means that there is
// no such window now, and the constructor then leaves the action grey. A new window needs the same
// number in the table and here.
QWidget* TMasterToolbarForm::WindowOfIndex(int32_t index) const {
  if (!ceo_) return nullptr;
  QWidget* w = nullptr;
  switch (index) {
    case 0:
      w = ceo_->ArrangeDesk() ? ceo_->ArrangeDesk()->MenuWindow() : nullptr;
      break;
    case 1:
      w = ceo_->Notation() ? ceo_->Notation()->MenuWindow() : nullptr;
      break;
    case 2:
      w = ceo_->Mixer().MenuWindow();
      break;
    case 3:
      w = ceo_->ProgramSelector() ? ceo_->ProgramSelector()->MenuWindow() : nullptr;
      break;
    case 4:
      w = ceo_->AudioPool() ? ceo_->AudioPool()->MenuWindow() : nullptr;
      break;
    case 5:
      w = ceo_->JumpList() ? ceo_->JumpList()->MenuWindow() : nullptr;
      break;
    case 8:
      w = dynamic_cast<QWidget*>(ceo_->Tool(TToolWindow::MidiInput));
      break;
    case 9:
      w = dynamic_cast<QWidget*>(ceo_->Tool(TToolWindow::RemoteEditor));
      break;
    case 7:
      // The song notes show themselves: answered by the main window.
      return ceo_->Notes().Window ? const_cast<TMasterToolbarForm*>(this) : nullptr;
    case 10:
      w = ceo_->Tool(TToolWindow::LearnChords) ? ceo_->Tool(TToolWindow::LearnChords)->MenuWindow() : nullptr;
      break;
    default:
      // Every window of the list joins with its window.
      break;
  }
  // A window inside another (the docked mixer) shows with its parent form.
  return w ? w->window() : nullptr;
}

void TMasterToolbarForm::ShowWindowByIndex(int32_t index) {
  QWidget* w = WindowOfIndex(index);
  if (!w) return;
  if (index == 7) {
    // Shown by the notes window itself, and not brought to the top.
    if (!ceo_->Notes().Window->IsOpen()) ceo_->Notes().Window->Open();
    return;
  }
  if (index == 3) {
    // On the current part's channel; nothing without a current part.
    ceo_->ShowProgramSelectorOfCurrentPart();
    return;
  }
  if (index == 10) {
    // The learn chords dialog is modal.
    auto* dialog = qobject_cast<QDialog*>(w);
    // exec keeps this call waiting until the dialog closes. A dialog that is already visible falls
    // through to the lines below and is brought to the front instead of being started a second
    // time.
    if (dialog && !dialog->isVisible()) {
      dialog->exec();
      return;
    }
  }
  if (w->isHidden()) w->show();
  w->raise();
  w->activateWindow();
  // Which editor the commands act on depends on which editors show.
  if (index == 0 || index == 1) UpdateWindowActions();
}

void TMasterToolbarForm::AttachToolWindow(QWidget* window, bool remove) {
  // The window is offered to both editors, each of which may be absent.
  if (auto* view = ceo_ ? dynamic_cast<TNotationView*>(ceo_->Notation()) : nullptr)
    view->Window().AttachToolWindow(window, remove);
  if (IArrangePageView* page = ceo_ ? ceo_->ArrangePage() : nullptr) page->AttachToolWindow(window, remove);
}

// ---- start ----

void TMasterToolbarForm::CleanScratchFiles() {
  // The error code keeps a missing folder from throwing: the loop then has nothing to go through.
  // A file that cannot be removed is skipped and the others are still tried.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DataDir() / "tmp", ec)) {
    const std::string ext = Lower(e.path().extension().string());
    // The lock file of the running instance lies in the same folder; its extension is not in this
    // list, so it survives the cleaning.
    if (ext == ".tmp" || ext == ".aud" || ext == ".sgt" || ext == ".fil" || ext == ".zip") {
      std::error_code ignored;
      fs::remove(e.path(), ignored);
    }
  }
}

void TMasterToolbarForm::OpenStartSong(const fs::path& startFile) {
  std::error_code ec;
  if (!startFile.empty() && fs::exists(startFile, ec)) {
    // A song's effects and instruments are found through the plug-in
    // catalogue, which is otherwise made only once the window shows.
    if (!PluginCatalogue() && IsSongFile(startFile)) UpdatePluginFolders();
    // On success the title is the path of the file; on failure control goes on to the default song
    // below.
    if (OpenAndRemember(startFile)) return;
    // A start file that cannot be opened still leaves a song to work on.
  } else if (!startFile.empty()) {
    Prompts().Message("The file " + startFile.string() + " was not found.", "");
  }
  const fs::path def = DataDir() / "default.qvr";
  if (fs::is_regular_file(def, ec) && ceo_->OpenSong(def)) {
    // The plain product name as title marks the song as unnamed. SaveSongDialog recognises it and
    // asks for a file, so Save does not write over the default song unasked.
    setWindowTitle(kProductName);
    captionIsSong_ = false;
  }
}

bool TMasterToolbarForm::OpenAndRemember(const fs::path& file) {
  // On failure the title, the recent files and captionIsSong_ keep their values.
  if (!ceo_->OpenSong(file)) return false;
  AddRecentFile(file);
  // Decided by the content of the file and not by its extension. After a MIDI file has been opened
  // this is false, so the next Save opens the dialog instead of writing over that file.
  captionIsSong_ = IsSongFile(file);
  return true;
}

// ---- recent files ----

void TMasterToolbarForm::AddRecentFile(const fs::path& file) {
  std::error_code ec;
  // A path that does not exist changes neither the list nor the title.
  if (!fs::exists(file, ec)) return;
  mru_->Add(file.string());
  UpdateReopenMenu();
  // The title is more than decoration: SaveTarget and SaveSongDialog read the current file's path
  // back from it, so it has to stay the complete path without additions.
  setWindowTitle(QString::fromStdString(file.string()));
}

void TMasterToolbarForm::UpdateReopenMenu() {
  // This copy is taken before entries are added, so items.size() remains the old count throughout.
  // With 3 entries and 5 files the first 3 are reused and 2 are made; with 3 entries and 2 files
  // the third is hidden.
  QList<QAction*> items = reopenMenu_->actions();
  for (size_t i = 0; i < mru_->Files.size(); ++i) {
    const QString name = QString::fromStdString(mru_->Files[i]);
    if (static_cast<qsizetype>(i) < items.size()) {
      items[static_cast<qsizetype>(i)]->setText(name);
      items[static_cast<qsizetype>(i)]->setVisible(true);
      continue;
    }
    auto* item = new QAction(name, reopenMenu_);
    item->setProperty(kCategory, QStringLiteral("mruitem"));
    // The file is read from the entry's text at the click, because a reused entry can stand for a
    // different file by then.
    connect(item, &QAction::triggered, this, [this, item] { ReopenItemExecute(item->text().toStdString()); });
    reopenMenu_->addAction(item);
  }
  for (qsizetype i = static_cast<qsizetype>(mru_->Files.size()); i < items.size(); ++i) items[i]->setVisible(false);
}

void TMasterToolbarForm::ReopenItemExecute(const std::string& file) {
  std::error_code ec;
  // Asked before the question about saving, so that a vanished file does not make the user decide
  // about the present song for nothing.
  if (!fs::exists(file, ec)) {
    Prompts().Message("File not found", "");
    return;
  }
  if (!QuerySaveChanges()) return;
  OpenAndRemember(file);
}

// ---- file commands ----

bool TMasterToolbarForm::QuerySaveChanges() {
  // Returns true when the present song may be replaced or closed. The stop comes first, so that
  // whatever it still does to the song is included when the modified state is asked for.
  if (StopForSave) StopForSave();
  if (!ceo_ || !ceo_->HasSong() || !ceo_->SongModified()) return true;
  switch (Prompts().YesNoCancel(this, LangText(190), "")) {
    case TPromptAnswer::Yes:
      // The song goes only once it is saved.
      return SaveSongDialog(false);
    case TPromptAnswer::No:
      return true;
    case TPromptAnswer::Cancel:
      break;
  }
  return false;
}

void TMasterToolbarForm::NewFile() {
  if (!QuerySaveChanges()) return;
  // If the default song does not open, the title and captionIsSong_ are left as they were.
  if (ceo_->OpenSong(DataDir() / "default.qvr")) {
    setWindowTitle(kProductName);
    captionIsSong_ = false;
  }
}

void TMasterToolbarForm::Open() {
  if (!QuerySaveChanges()) return;
  TFileDialogOptions options;
  options.Filter = QtFileFilter(LangText(191));
  options.Name = "OpenDialog1";
  std::string name;
  if (!Prompts().OpenFileDialog(options, name)) return;
  OpenAndRemember(name);
}

// Works out the path a save goes to, or nothing if the user cancels, declines to overwrite or
// gives an extension that is not accepted. Without the dialog the path is the one in the title,
// and no question about overwriting is asked.
std::optional<fs::path> TMasterToolbarForm::SaveTarget(bool dialog, bool packed, const std::string& initialName) {
  const std::string caption = windowTitle().toStdString();
  fs::path target = caption;
  if (dialog) {
    TFileDialogOptions options;
    options.Filter = QtFileFilter(LangText(191));
    options.InitialFolder = initialName;
    options.Name = "SaveDialog1";
    options.ConfirmOverwrite = false;  // asked below, with the program's own text
    std::string name;
    if (!Prompts().SaveFileDialog(options, name)) return std::nullopt;
    target = name;
  }
  const std::string ext = Lower(target.extension().string());
  // "Song" becomes "Song.qvr" and "Song.qvt" becomes "Song.qvr". "Song.mid" is kept for a plain
  // save but refused for a packed one, and "Song.wav" is refused in both cases with a message.
  if (ext.empty() || ext == ".") {
    target += ".qvr";
  } else if (ext == ".qvt") {
    target.replace_extension(".qvr");
  } else if (ext != ".qvr" && (packed || ext != ".mid")) {
    Prompts().Message(LangText(packed ? 194 : 192), "");
    return std::nullopt;
  }
  // Only the song's own file is written again without the question: a
  // MIDI file or an older song it was imported from is another file.
  std::error_code ec;
  const bool ownFile = captionIsSong_ && Lower(target.string()) == Lower(caption);
  // Asked after the extension has been settled, so the file looked for is the one that will really
  // be written: for a typed "Song" that is "Song.qvr".
  if (dialog && !ownFile && fs::exists(target, ec) && !Prompts().YesNo(this, LangText(193), "", kPromptIconQuestion))
    return std::nullopt;
  return target;
}

// packMode is -1 for a plain save, 0 for a packed one with compression and 1 for a packed one
// without, as the two callers pass it. The title and the recent files change only after the save
// has succeeded.
bool TMasterToolbarForm::SaveTo(const fs::path& target, int32_t packMode) {
  if (!ceo_->SaveSong(target, packMode)) return false;
  AddRecentFile(target);
  setWindowTitle(QString::fromStdString(target.string()));
  // After a save as ".mid" this is false, so the next Save opens the dialog again and offers a
  // song file name.
  captionIsSong_ = Lower(target.extension().string()) == ".qvr";
  return true;
}

bool TMasterToolbarForm::SaveSongDialog(bool askAlways) {
  if (!ceo_ || !ceo_->HasSong()) return false;
  const std::string caption = windowTitle().toStdString();
  // A MIDI file or an older song is never written over by Save: the dialog
  // offers the name as a song file.
  // Save as offers the same, so that no save writes over the imported file
  // by default.
  const bool named = caption != kProductName;
  std::string initial = named ? caption : std::string();
  // A song imported from "old.mid" is offered as "old.qvr".
  if (named && !captionIsSong_) initial = fs::path(caption).replace_extension(".qvr").string();
  // The dialog is left out in one case: a plain Save of a song whose title is the path of a song
  // file.
  const bool dialog = askAlways || !named || !captionIsSong_;
  const std::optional<fs::path> target = SaveTarget(dialog, false, initial);
  return target && SaveTo(*target, -1);
}

bool TMasterToolbarForm::PackedSave(bool compressed) {
  if (!ceo_ || !ceo_->HasSong()) return false;
  const std::string caption = windowTitle().toStdString();
  // A packed save goes through the dialog each time and starts from the name of the current file,
  // if the song has one.
  const std::optional<fs::path> target = SaveTarget(true, true, caption != kProductName ? caption : std::string());
  return target && SaveTo(*target, compressed ? 0 : 1);
}

// Opens the first of the dropped files and ignores the rest. The extension is checked before the
// question about saving, so a file of another kind is passed over without disturbing the user.
void TMasterToolbarForm::DropFiles(const std::vector<std::string>& files) {
  if (files.empty() || files.front().empty()) return;
  const fs::path file = files.front();
  const std::string ext = Lower(file.extension().string());
  if (ext != ".qvt" && ext != ".qvr" && ext != ".mid") return;
  if (!QuerySaveChanges()) return;
  OpenAndRemember(file);
}

void TMasterToolbarForm::dragEnterEvent(QDragEnterEvent* event) {
  // Without this acceptance Qt would not deliver the drop to dropEvent.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMasterToolbarForm::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  // A URL that is no local file becomes an empty string and keeps its place in the list. If it
  // comes first, DropFiles does nothing.
  for (const QUrl& url : event->mimeData()->urls()) files.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
  event->acceptProposedAction();
  DropFiles(files);
}

void TMasterToolbarForm::ShowHelp() {
  const fs::path page = ProgramDir() / "help" / "index.html";
  // A hook that is set takes over completely; the file check and the process below are then
  // skipped.
  if (OpenHelpPage) {
    OpenHelpPage(page);
    return;
  }
  // Holds its own copy of the path because it is also copied into the handlers below, which run
  // after ShowHelp has returned.
  auto cannot = [page](const std::string& why) {
    Prompts().Message("The help page " + page.string() + " could not be shown: " + why + ".", "");
  };
  std::error_code ec;
  if (!fs::is_regular_file(page, ec)) {
    cannot("it is missing");
    return;
  }
  // The desktop's opener starts the browser; its exit code is the only
  // word of a browser that could not be started. It belongs to this window
  // only while it runs.
  auto* opener = new QProcess(this);
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({QString::fromStdString(page.string())});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  connect(opener, &QProcess::errorOccurred, this, [opener, cannot](QProcess::ProcessError error) {
    // When the start fails QProcess sends no finished signal, so the message and the deletion have
    // to happen here. After other errors such as a crash, finished follows and does both.
    if (error != QProcess::FailedToStart) return;
    cannot("the desktop's opener xdg-open could not be started (install xdg-utils)");
    opener->deleteLater();
  });
  connect(opener, &QProcess::finished, this, [opener, cannot](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0)
      cannot("no web browser could be started for it (xdg-open ended with code " + std::to_string(code) + ")");
    opener->deleteLater();
  });
  opener->start();
}

void TMasterToolbarForm::ShowAbout() {
  if (about_) about_->exec();
}

// ---- modes ----

void TMasterToolbarForm::FuncModeClick(QAction* action) {
  // Flips the check mark itself, so a caller has to pass the action in the opposite of the wanted
  // state. The flag and the side effects below follow the new check mark.
  action->setChecked(!action->isChecked());
  const int32_t tag = action->data().toInt();
  const bool on = action->isChecked();
  TShellServices& services = ceo_->Services();
  services.SetModeFlag(tag, on);
  switch (tag) {
    case kModeStepEntry:
      ceo_->ClearStepEntry();
      break;
    case kModeMetronome:
      // The dialog exists only after it has been opened once; until then there is nothing to bring
      // into step.
      if (metronome_) metronome_->ShowActivated(on);
      break;
    case kModePunchIn:
    case kModeLoop:
      if (IArrangePageView* page = ceo_->ArrangePage()) page->RepaintPositionDisplay();
      break;
    case kModeUseJumpList:
      // Creating the jump list automatically makes no sense without using it, so switching use off
      // also switches creation off, and the case below switches use on together with creation.
      // Setting the check mark in code does not trigger the action, so the two cases do not call
      // each other.
      if (!on && ModeAction(kModeJumpListAutoCreate)->isChecked()) {
        ModeAction(kModeJumpListAutoCreate)->setChecked(false);
        services.SetModeFlag(kModeJumpListAutoCreate, false);
      }
      break;
    case kModeJumpListAutoCreate:
      if (on && !ModeAction(kModeUseJumpList)->isChecked()) {
        ModeAction(kModeUseJumpList)->setChecked(true);
        services.SetModeFlag(kModeUseJumpList, true);
      }
      break;
    default:
      break;
  }
}

void TMasterToolbarForm::StepModeSetting(QAction* action) {
  g_stepEntryKind = action->data().toInt();
  // Choosing kind 0 or 3, the two with a keyboard shortcut, also switches step entry on when it is
  // off. The kinds 1, 4 and 5 just record the choice. Step entry that is already on stays on.
  if ((g_stepEntryKind == 0 || g_stepEntryKind == 3) && !ModeAction(kModeStepEntry)->isChecked())
    FuncModeClick(ModeAction(kModeStepEntry));
  action->setChecked(true);
}

// ---- action states ----

void TMasterToolbarForm::UpdateWindowActions() {
  using TEditor = TQuorMan::TEditor;
  // Makes the part commands depend on some editor being active, and the score commands on that
  // editor being the notation window. It has to run again whenever an editor is shown, closed or
  // activated.
  const TEditor editor = ceo_ ? ceo_->ActiveEditorWindow() : TEditor::None;
  for (const char* n : {"actSelectAllInTrack", "actNewMidiPart", "actNewAudioPart", "actDeletePart"})
    SetState(n, editor != TEditor::None);
  for (const char* n : {"actAddBarToCurrSys", "actRemBarFromCurrSys", "actSetBarsInSysForRange", "actSetBarsInSysToEnd",
                        "actHideSelectedRests", "actSetRestInBarToDefault", "actPrint", "actGraphicsExportDiaOpen"})
    SetState(n, editor == TEditor::Notation);
  if (ceo_) ceo_->SyncCurrentPart(editor);
}

void TMasterToolbarForm::InstallTrackPopup() {
  auto* view = ceo_ ? dynamic_cast<TArrangePageAdapter*>(ceo_->ArrangePage()) : nullptr;
  if (!view) return;
  windows::TArrPage& page = view->Window();
  // Items of their own: the popup hides all but its first item for a click
  // on the page's background, which must not hide the menu bar's actions.
  QList<QAction*> items;
  auto item = [this](const char* name) {
    // Triggers the main action instead of running a command of its own, so each command stays
    // connected in one place. A disabled main action ignores the trigger, which is why
    // UpdateTrackPopupItems copies its state to the entry.
    QAction* main = Action(name);
    auto* a = new QAction(main->text(), this);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, main, &QAction::trigger);
    trackItems_.emplace_back(a, main);
    return a;
  };
  auto submenu = [this, &item](const char* title, const char* object, std::initializer_list<const char*> names) {
    auto* menu = new QMenu(QString::fromLatin1(title), this);
    menu->menuAction()->setObjectName(QString::fromLatin1(object));
    for (const char* n : names) menu->addAction(item(n));
    return menu->menuAction();
  };
  items << item("actPartProp") << item("actBarProp") << item("actSelectedObjectsProp")
        << submenu("Note transforms", "NoteTransforms",
                   {"actNoteTranspose", "actNoteQuantize", "actNoteVelocity", "actNoteDuration"})
        << submenu("Controller transforms", "ControllerTransforms",
                   {"actControllerLevelShift", "actControllerValsCompress", "actControllerValsExpand"})
        << item("actInsRemBars") << item("actClockShift") << item("actToggleVis_MidiIn")
        << item("actMetronomeSettings") << submenu("&New part", "NewPart", {"actNewMidiPart", "actNewAudioPart"})
        << item("actDeletePart");
  page.SetTrackPopupActions(items);
  // The main actions are brought up to date before their states are copied to the popup's entries;
  // the other way round the popup would show the states from before.
  page.UpdateMainActions = [this] {
    UpdateWindowActions();
    UpdateSelectionActions(0, false);
    UpdateTrackPopupItems();
  };
}

void TMasterToolbarForm::UpdateTrackPopupItems() {
  for (auto& [a, main] : trackItems_) {
    a->setEnabled(main->isEnabled());
    a->setText(main->text());
  }
}

void TMasterToolbarForm::UpdateUndoAction() {
  const std::string step = ceo_ ? ceo_->UndoStack().GetUndoCaption() : std::string();
  // Falls back to "Undo" when the language table has no text. With a step called "Delete" the menu
  // shows "Undo Delete" with Ctrl+Z behind the tab, and the tooltip "Undo Delete".
  const std::string head = LangText(231).empty() ? "Undo" : LangText(231);
  QAction* a = Action("actUndo");
  a->setText(QString::fromStdString(head + " " + step) + "\tCtrl+Z");
  a->setToolTip(QString::fromStdString(head + " " + step));
  // An empty caption stands for nothing to undo and greys the action.
  SetState("actUndo", !step.empty());
}

void TMasterToolbarForm::UpdatePasteActions() {
  const QMimeData* data = QApplication::clipboard() ? QApplication::clipboard()->mimeData() : nullptr;
  bool offered = false;
  if (data)
    for (const QString& f : data->formats()) offered |= f.contains("Quorvelle", Qt::CaseInsensitive);
  for (const char* n : {"actPaste", "actPasteSpecial", "actPasteInsert", "actPasteReplace"}) SetState(n, offered);
}

void TMasterToolbarForm::UpdateSelectionActions(int64_t mask, bool anything) {
  // The arguments matter only as long as the hook is not set; with it the controller's values
  // replace them, so callers can simply pass 0 and false.
  if (SelectionKinds) SelectionKinds(mask, anything);
  if (lastSelection_ && lastSelection_->first == mask && lastSelection_->second == anything) return;
  lastSelection_ = std::make_pair(mask, anything);
  for (const char* n : {"actCut", "actCopy", "actDelete"}) SetState(n, anything);
  // Each group of commands is enabled if the selection mask shares a bit with that group's
  // constant. A mask of 0x40 leaves the note commands grey, since 0x10010 has no such bit, but
  // enables the controller commands and the clock shift. Bit 0x10000 is part of each constant and
  // enables all these groups.
  for (const char* n : {"actNoteQuantize", "actNoteTranspose", "actNoteVelocity", "actNoteDuration"})
    SetState(n, (mask & 0x10010) != 0);
  for (const char* n : {"actControllerLevelShift", "actControllerValsCompress", "actControllerValsExpand"})
    SetState(n, (mask & 0x10E40) != 0);
  SetState("actClockShift", (mask & 0x103F0) != 0);
  auto* view = ceo_ ? dynamic_cast<TNotationView*>(ceo_->Notation()) : nullptr;
  const bool notationShown = view && view->Window().isVisible();
  for (const char* n : {"actMinimizeRest", "actOneVoice"}) SetState(n, (mask & 0x10010) != 0 && notationShown);
}

void TMasterToolbarForm::PopupTransformMenu() {
  auto* view = ceo_ ? dynamic_cast<TNotationView*>(ceo_->Notation()) : nullptr;
  // With the staff connection tool active in the notation window the popup is withheld. The menu
  // is the same object as the sub-menu in the Edit menu, so its entries have the same states.
  if (view && view->Window().Tool() == kToolStaffConnection) return;
  transformMenu_->popup(QCursor::pos());
}

void TMasterToolbarForm::SetImages(int32_t bits, bool on) {
  // Bit 1 stands for the play and stop pair, bit 2 for record. With bits 3 and on the images
  // become 0, 3 and 4; with bits 1 and off they become 1 and 2, and record keeps its image.
  if (bits & 1) {
    images_[0] = on ? 0 : 1;
    images_[1] = on ? 3 : 2;
    Action("actPlay")->setIcon(TransportImage(images_[0]));
    Action("actPlayStop")->setIcon(TransportImage(images_[1]));
  }
  if (bits & 2) {
    images_[2] = on ? 4 : 5;
    Action("actRecord")->setIcon(TransportImage(images_[2]));
  }
}

void TMasterToolbarForm::HandleMessage(const TAppMessage& m) {
  if (!ceo_) return;
  switch (m.Msg) {
    case kMsgAudioRestart:
      // With LParam 1 the message asks for the device configuration and goes through its action,
      // so nothing happens while that is grey. Other values restart the audio.
      if (m.LParam == 1) {
        if (QAction* a = Action("actDeviceConfig"); a->isEnabled()) a->trigger();
      } else if (RestartAudio) {
        RestartAudio();
      }
      break;
    case kMsgMainNotify:
      switch (m.WParam) {
        case kNotifyActiveDocChanged:
          UpdateWindowActions();
          break;
        case kNotifyArrangeClosed:
          // The controller is told first, because UpdateWindowActions asks it right afterwards
          // which editor is active.
          ceo_->EditorWindowClosed(TQuorMan::TEditor::Arrange);
          UpdateWindowActions();
          break;
        case kNotifyNotationClosed:
          ceo_->EditorWindowClosed(TQuorMan::TEditor::Notation);
          UpdateWindowActions();
          break;
        case kNotifyUndoChanged:
          UpdateUndoAction();
          break;
        case kNotifySelectionChanged:
          UpdateSelectionActions(0, false);
          break;
        case kNotifyClipboardChanged:
          UpdatePasteActions();
          break;
        default:
          break;
      }
      break;
    case kMsgModeToggle:
      if (QAction* a = ModeAction(static_cast<int32_t>(m.LParam))) {
        // WParam is the wanted state. The check mark is set to its opposite because FuncModeClick
        // flips it: for WParam 1 it is unchecked here and ends up checked, even if it was checked
        // before.
        a->setChecked(m.WParam == 0);
        FuncModeClick(a);
      }
      break;
    case kMsgPlayRecordState:
      SetImages(static_cast<int32_t>(m.WParam), m.LParam != 0);
      break;
    default:
      break;
  }
}

// ---- shutdown ----

void TMasterToolbarForm::closeEvent(QCloseEvent* event) {
  // Cancelling the question, or a save that does not succeed, keeps the window open. Once Shutdown
  // has run, the question is not asked again.
  if (!shutDown_ && !QuerySaveChanges()) {
    event->ignore();
    return;
  }
  QApplication::processEvents();
  Shutdown();
  event->accept();
  // Ends the event loop in RunProgram, which has switched off quitting with the last window.
  QCoreApplication::quit();
}

// Stores the settings and takes the window apart, once. What needs the controller comes before
// ceo_.reset(): the placements of its windows, the metronome dialog and the removal of the hooks.
// The message receiver goes early, so that no queued message arrives while the rest is being
// dismantled.
void TMasterToolbarForm::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  SaveToolbarLayout();
  if (ceo_) ceo_->SaveWindowPlacements();
  receiver_.reset();
  // The metronome settings are stored as the dialog goes, from the
  // controller's services.
  metronome_.reset();
  // The notation window and the arrange page call back into this window; both links are cut before
  // the controller is destroyed, so nothing reaches a half-dismantled window.
  if (auto* notation = ceo_ ? dynamic_cast<TNotationView*>(ceo_->Notation()) : nullptr) notation->Window().Host = nullptr;
  if (auto* page = ceo_ ? dynamic_cast<TArrangePageAdapter*>(ceo_->ArrangePage()) : nullptr)
    page->Window().UpdateMainActions = nullptr;
  ceo_.reset();
  if (std::optional<TWindowPlacementRec> rec = WindowPlacementOf(this)) SaveWindowPlacement(QuorRegistry(), kPlacementName, *rec);
  mru_.reset();
  // Another window may have been installed as host in the meantime, and that one must not be
  // removed here.
  if (&WindowHost() == this) InstallWindowHost(nullptr);
  // From here on another instance can take the lock and clear the scratch files.
  instanceLock_.unlock();
}

// ---- the main routine ----

int RunProgram(int argc, char** argv, const TCannotStart& cannotStart) {
  std::unique_ptr<QApplication> ownApp;
  // An application object the caller has already made is used as it is and is not destroyed at the
  // end.
  if (!QApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);
  try {
    StartFoundation();
    StartSongModel();
  } catch (const EQuor& e) {
    // A caller can handle the failure itself, and its return value becomes the program's exit
    // code. Otherwise the reason goes to stderr and the code is 1.
    if (cannotStart) return cannotStart(e.what());
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // The notation window's paper comes from the default printer (asking
  // loads the printing system), and the start song's sounds from the GM
  // collection: both are read while the windows are made.
  LookUpDefaultPrinterAhead();
  ReadDefaultCollectionAhead();
  // Without its symbol table the score shows no music signs: say so once.
  const std::string graphicsProblem = NotationGraphicsInit();
  StartWidgets();
  StartNotation();
  StartMark("modules");
  // Stays 1 when no audio driver is found; otherwise the event loop's result replaces it.
  int rc = 1;
  {
    // The block ends the lives of the driver list, the audio dialog, the factory and the window
    // before the modules are stopped below.
    TAsioDriverList drivers;
    LoadAsioDriverList(drivers);
    if (!graphicsProblem.empty()) {
      std::fprintf(stderr, "%s\n", graphicsProblem.c_str());
      Prompts().Message(graphicsProblem, kProgramTitle);
    }
    if (drivers.empty()) {
      Prompts().Message(std::string(kProgramTitle) + " needs an audio driver to run.", kProgramTitle);
    } else {
      // The audio driver dialog, there for the player's device when it opens.
      const std::unique_ptr<TAsioConfigForm> audioConfig = InstallAsioConfigForm();
      TProgramWindowFactory factory;
      factory.ContentsOnFirstUse = true;
      // The first argument on the command line names the song to open; without one the path is
      // empty and the default song is opened.
      const fs::path startFile = argc > 1 && argv[1] ? fs::path(argv[1]) : fs::path();
      auto main = std::make_unique<TMasterToolbarForm>(factory, startFile);
      StartMark("main window made");
      main->show();
      StartMark("main window shown");
      // The plug-in catalogue (a first start scans every plug-in) once
      // the window is there, before a plug-in menu can be opened; the
      // notice form once the first page is painted.
      QTimer::singleShot(0, main.get(), [] { UpdatePluginFolders(); });
      std::unique_ptr<TVstMulitIOWarningForm> multiIo;
      // The handler below can take a plain pointer and a reference to the local multiIo because
      // both stay valid for the whole run of the event loop.
      TMasterToolbarForm* form = main.get();
      RunAfterFirstPaint(main->StartPaintWidget(), [form, &multiIo] {
        multiIo = std::make_unique<TVstMulitIOWarningForm>(form);
        StartMark("start done");
      });
      // The program ends through its main window alone (closing the other
      // windows ends nothing), and leaves no quit queued behind its run.
      const bool quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
      QGuiApplication::setQuitOnLastWindowClosed(false);
      rc = QApplication::exec();
      QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
      QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
      // The notice form was made with the main window as its argument, so it is destroyed ahead of
      // it.
      multiIo.reset();
      main.reset();
    }
  }
  // The modules are stopped in the reverse of the order in which they were started, so each one
  // can still rely on those started before it.
  StopNotation();
  StopWidgets();
  NotationGraphicsDone();
  StopSongModel();
  StopFoundation();
  return rc;
}

}  // namespace quor
