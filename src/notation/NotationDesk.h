// The notation window: the song's score page by page, as one score
// definition or one part alone, at eleven zoom steps, on a sheet of paper
// in a scroll box. Tool bars hold the seven editing tools and the display
// selector; the page surface paints the page and its editing controller
// turns the mouse into selections and positions. The application
// controller attaches the song and drives it through the operations below.
#pragma once
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "song/Museq.h"

class QAction;
class QActionGroup;
class QPrinter;
class QComboBox;
class QDockWidget;
class QMenu;
class QScrollArea;
class QToolBar;
class QToolButton;

namespace quor {

class Museq_D;
class TCrossOverGate;
class TFocusKeeper;
class TNotationPrintSurface;
class TNoteStepEntryStruc;
class TNumNoteEntry;
class TStaffConnectionsGrid;
class TSymbolPalette;
class TPrnCancel;
struct TPrintJobSettings;
class INotationHost;
class IObjectProperties;

// The files of the tool bar images (rtBitmaps, 22 x 20): the seven tools,
// colour coding and the four bars-per-system actions.
inline constexpr int kToolImageCount = 12;
extern const char* const kToolImageFiles[kToolImageCount];

// The sheet of paper the page surface lies on.
class TPaper : public QWidget {
 public:
  explicit TPaper(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TNotationDeskTop : public QMainWindow {
 public:
  explicit TNotationDeskTop(QWidget* parent = nullptr);
  ~TNotationDeskTop() override;

  // ---- What the controller and the program give the window ----
  // The controller's key handler, offered every key first; true: handled.
  std::function<bool(int32_t key, uint32_t shift)> KeyHandler;
  // Called when the editing controller's current part changes.
  std::function<void(TNotationDeskTop& window)> CurrentPartChanged;
  // Tells the player the line of the current MIDI part (on activation).
  std::function<void(int32_t line)> SelectInputMapper;
  TCrossOverGate* Gate = nullptr;
  INotationHost* Host = nullptr;
  IObjectProperties* Properties = nullptr;

  // ---- Operations ----
  void SetSong(Museq_D* song);
  // The keys held during note entry (the shell's; the window never owns it).
  void SetStepEntryStruc(TNoteStepEntryStruc* struc);
  TNoteStepEntryStruc* StepEntryStruc() const;
  Museq_D* Song() const { return song_; }
  // Follows a change of the song position (the song's cursor callback).
  void CursorChanged(const TBarPos& oldPos, const TGridState& oldGrid);
  // Lays the page out again when the part (-1: any) is shown.
  void RelayoutPart(int32_t part);
  // Score definition index (score true) or part index alone.
  void ShowLayout(bool score, int32_t index);
  // Step -1 keeps the step and applies the scale again; with full the page
  // is laid out again.
  void SetZoom(int32_t step, bool full);
  void ZoomIn();
  void ZoomOut();
  double Zoom() const { return zoom_; }
  void PartRenamed(int32_t part);
  void FillDisplaySelector();
  void SyncDisplaySelector();
  // The music fonts and the screen writer's scale made again (after paste
  // and undo).
  void RescalePageWriter();
  // Placement "Notation" in the settings.
  void SavePlacement();
  void LoadPlacement();
  // A tool window (Qt::Tool, this window its transient parent) kept over this one;
  // with remove taken out of the list.
  void AttachToolWindow(QWidget* tool, bool remove);
  const std::vector<QPointer<QWidget>>& ToolWindows() const { return toolWindows_; }
  // The page range's caption of the print dialog.
  std::string PageRangeCaption;
  // Asks for a bar ("Go to bar") and locates it; bars are appended when
  // it lies past the song's end.
  void GotoBarDialog();
  // The export rectangle in 0.01 mm of the page; empty: none.
  void SetExportRect(const QRect& rect);
  QRect ExportRect() const { return exportRect_; }
  // Whether the export dialog is open (a band then sets its frame).
  std::function<bool()> ExportDialogVisible;
  // The export frame a band gave, in inches of the page.
  std::function<void(double left, double top, double right, double bottom)> ExportFrameFromBand;
  int32_t CurrentPart() const;
  // ---- Printing and metafile export ----
  // The paper and the page geometry from the printer (none: the built-in
  // A4 geometry); the page is laid out again.
  void SetPaperFromPrinter(QPrinter* printer);
  // With a job: the print dialog, the paper from the chosen printer, the
  // pages printed while the cancel box shows. Without one: the default
  // printer's paper (initialise) or the printer set-up dialog's. Answers 1
  // when printer set-up chose a printer, else 0.
  int32_t PrintPages(TPrintJobSettings* job, bool initialise);
  // The job's runs (the score, then each chosen part) on the printer.
  void PrintDocument(QPrinter& printer, const TPrintJobSettings& job);
  // The page as an enhanced metafile framed by rect (0.01 mm of the page),
  // at screen (0) or printer (1) resolution, also written to file when one
  // is named. None when there is no reference device or the file could not
  // be written (the user is told).
  std::optional<std::vector<uint8_t>> ExportMetafile(const std::string& file, const QRect& rect, int32_t resolution);
  // The printer kept between print calls, and the cancel box.
  QPrinter& Printer();
  TPrnCancel& CancelBox();
  // ---- Edit commands ----
  // 0: the selected rests hidden; 1: the current bar's rests of the
  // current part back to the default ones.
  void ChangeRests(int32_t kind);
  // The selected notes of the shown parts made one voice, or their rests
  // made as few as possible.
  void MakeOneVoice();
  void MinimizeRests();
  // The current system: 0 one bar more, 1 one bar fewer, 2 its bar count
  // for every system up to a bar asked for, 3 its bar count from here on.
  void ChangeBarsInSystem(int32_t kind);
  // A deleted part leaves every score definition; a definition left
  // empty goes (one stays, with the first MIDI part).
  void RemovePartFromScores(int32_t part);
  // The current staff's part leaves the current score definition (refused
  // when it is the only one), or a part joins it at the end.
  void HidePart();
  void UnhidePart(int32_t part);
  // Note heads coloured by pitch class, on or off.
  void ColorCodeEnableExecute();
  QAction* ColorCodeAction() const { return colorCodeEnable_; }
  QAction* BarsPerSystemAction(int32_t kind) const { return barsPerSystemActions_[static_cast<size_t>(kind)]; }
  QMenu& ExistingPartMenu() { return *existingPart_; }
  // A menu item of the right-click menu by its object name; none.
  QAction* MenuItem(const char* name) const;
  // The window's key handler (virtual keys and shift bits); true: handled.
  bool HandleKey(int32_t key, uint32_t shift);
  // The keys of the numbered-entry grid.
  void NumEntryKeyDown(uint16_t key, uint8_t shift);
  TNumNoteEntry& NumEntry() { return *numEntry_; }
  void SetTool(uint8_t tool);
  uint8_t Tool() const;
  // Scrolls the paper so that the rectangle (surface coordinates) shows.
  void ScrollRectIntoView(const QRect& rect);
  // The double click: stops play, moves the song position to the
  // pointer's bar, and plays again when it was playing.
  void RelocateToMouse();
  // The right-click menu at a screen point (the controller's no-hit case).
  void PopupNoHitMenu(const QPoint& globalPos);
  // Keeps the window inside the area below the main window.
  void FitToWorkArea();
  // Places the paper and the surface for the zoom.
  void PlaceSurface();

  // SetActiveDocForm with this window; the focus keeper takes the focus.
  void SetActiveDocument();
  bool IsPlaying() const;
  bool PagingDuringPlay() const;

  TNotationPrintSurface& Surface() { return *surface_; }
  TSymbolPalette& SymbolPalette() { return *palette_; }
  QDockWidget& SymbolDock() { return *symbolDock_; }
  QWidget& StaffConnToolbar() { return *staffConnToolbar_; }
  TStaffConnectionsGrid& ConnectionGrid() { return *connectionGrid_; }
  QScrollArea& ScrollBox() { return *scrollBox_; }
  TPaper& Paper() { return *paper_; }
  QComboBox& DisplaySelector() { return *displaySelector_; }
  QMenu& NoHitMenu() { return *noHitMenu_; }
  QAction* ToolAction(int32_t tool) const { return toolActions_[static_cast<size_t>(tool)]; }
  QAction* ToolSwitchAction() const { return toolSwitch_; }
  QToolButton* ZoomInButton() const { return zoomIn_; }
  QToolButton* ZoomOutButton() const { return zoomOut_; }
  bool Active() const { return active_; }
  // Called by the selector's change handler (counts for tests).
  int32_t SelectorChanges = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolBars();
  void BuildSymbolDock();
  void ShowSymbolDock(uint8_t tool);
  // The symbol tool's cursor follows the zoom.
  void SymbolZoomChanged();
  void BuildMenu();
  void TranslateCaptions();
  void DisplaySelectorChange(int index);
  void ApplyScale();
  void FormActivate();
  void FormDeactivate();
  bool WheelEvent(class QWheelEvent* event);
  void BeforeMenuPopup();
  void ToolSwitchClick();
  // After a change of the current score definition: the page again, and
  // the properties window's score page.
  void ScoreDefinitionChanged();
  bool RefuseHiding(int32_t part) const;
  // Opens the numbered-entry grid at the current step with the digit.
  void OpenNumEntry(int32_t digit);
  void CloseNumEntry();

  Museq_D* song_ = nullptr;
  double zoom_ = 1.0;
  uint8_t previousTool_ = 1;
  bool active_ = false;
  bool selectorHandlerOn_ = true;
  QRect exportRect_;
  TFocusKeeper* focusKeeper_ = nullptr;
  TNumNoteEntry* numEntry_ = nullptr;
  TPaper* paper_ = nullptr;
  TNotationPrintSurface* surface_ = nullptr;
  QScrollArea* scrollBox_ = nullptr;
  QComboBox* displaySelector_ = nullptr;
  QToolButton* zoomIn_ = nullptr;
  QToolButton* zoomOut_ = nullptr;
  QActionGroup* toolGroup_ = nullptr;
  std::vector<QAction*> toolActions_;
  std::vector<QAction*> barsPerSystemActions_;
  QAction* colorCodeEnable_ = nullptr;
  QToolBar* toolBar3_ = nullptr;
  QMenu* noHitMenu_ = nullptr;
  QAction* toolSwitch_ = nullptr;
  QMenu* existingPart_ = nullptr;
  std::vector<QPointer<QWidget>> toolWindows_;
  std::unique_ptr<TSymbolPalette> palette_;
  QDockWidget* symbolDock_ = nullptr;
  QWidget* staffConnToolbar_ = nullptr;
  TStaffConnectionsGrid* connectionGrid_ = nullptr;
  // Menu items bound to the main window's actions, by action name.
  std::vector<std::pair<QAction*, std::string>> hostItems_;
  std::unique_ptr<QPrinter> printer_;
  // A window of its own: it must take clicks while this one is disabled.
  std::unique_ptr<TPrnCancel> cancelBox_;
};

}  // namespace quor
