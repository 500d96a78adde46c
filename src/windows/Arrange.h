// The arrange window: under a toolbar (snap mode, position under the
// pointer, tempo, the four tools, selection mode) a stack of one strip per
// visible part with the ruler strip directly above the active strip, a
// vertical scroll bar over the stack and a horizontal one over the time
// axis. It owns the strips' shared state, zooms strips vertically with a
// per-strip history, handles the keys through a focus keeper and builds
// the menus that choose what a strip shows. The controller binds songs to
// it and adds and removes strips as parts come and go; what the
// controller must do for it it hands in through the slots below.
#pragma once
#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "song/Museq.h"
#include "windows/MusicPaint.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollBar;

namespace quor {

class Museq_D;
class TChanPositions;
class TFocusKeeper;
class TPartRecorder;
class TQueuedMessageReceiver;
class TSinglePartData;

namespace windows {

class TArrCommon;
class TPositionDisplay;

// Where the pointer is and moving it: the window moves the pointer when
// the keyboard moves the song position. The program uses the real pointer;
// tests record the moves.
class IPointerWarp {
 public:
  virtual ~IPointerWarp() = default;
  virtual QPoint Pos() const = 0;
  virtual void SetPos(QPoint global) = 0;
};

class TCursorPointerWarp : public IPointerWarp {
 public:
  QPoint Pos() const override;
  void SetPos(QPoint global) override;
};

// A tool button whose caption runs bottom to top while Vertical is set
// (the lane button of a strip in the detail view).
class TVerticalCaptionButton : public QToolButton {
 public:
  explicit TVerticalCaptionButton(QWidget* parent) : QToolButton(parent) {}
  bool Vertical = true;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Lane keys: type x 65536 + number; 0 shows the notes.
inline constexpr int32_t kLaneProgramChange = 13 * 65536;
inline constexpr int32_t kLaneTempo = 32 * 65536;
inline constexpr int32_t kLaneTagAskController = -1;
inline constexpr int32_t kLaneTagDelete = -2;
// Per-key lane types (the number is key group x 256 + key).
inline bool IsPerKeyLaneType(int32_t type) { return type == 2 || type == 9; }

class TArrPage : public QWidget {
 public:
  // Fills parent (the desktop's track dock) when one is given.
  explicit TArrPage(QWidget* parent = nullptr);
  ~TArrPage() override;

  // ---- Slots the controller fills -------------------------------------------
  // Offered every key first; true when it handled the key.
  std::function<bool(uint16_t key, uint8_t shift)> KeyHandler;
  // The active strip changed.
  std::function<void(TArrPage* window)> CurrentPartChanged;
  // The recording object of a part on a line, and moving one to another
  // line (the controller holds the audio graph and the recording files).
  std::function<std::unique_ptr<TPartRecorder>(int32_t line)> MakeRecorder;
  std::function<void(TPartRecorder& recorder, int32_t line)> RearmRecorder;
  // The parameter names of the plug-in on a line (none without one).
  std::function<std::vector<std::string>(int32_t line)> PlugInParameters;
  // The main window's action update, before the track popup opens.
  std::function<void()> UpdateMainActions;
  // The main window's actions shown in the track popup after the tool switch.
  void SetTrackPopupActions(const QList<QAction*>& actions);
  void SetGate(TCrossOverGate* gate);
  void SetPointerWarp(IPointerWarp* warp);  // not owned; null: the real pointer

  // ---- Songs and strips -------------------------------------------------------
  void SetSong(Museq_D* song);
  Museq_D* Song() const { return song_; }
  // The mouse pointer lies over the page.
  bool PointerInside() const;
  void InitialHorizontalZoom(int32_t width);
  TChandisplay* AddTrack(int32_t partKey, int32_t height);
  void RemoveTrack(int32_t partKey);
  void RemoveAllTracks();
  TChandisplay* FindTrackDisplay(int32_t partKey) const;
  TChanPaintPanel* FindTrackPanel(int32_t partKey) const;
  TChandisplay* ActiveTrackDisplay() const { return FindTrackDisplay(ActivePartKey); }
  TChandisplay* TopmostTrack() const;
  int32_t TrackIndexOfKey(int32_t partKey) const;
  int32_t TrackKeyAtIndex(int32_t index) const;
  TChandisplay* TrackDisplayAtIndex(int32_t index) const;
  int32_t TrackCount() const { return static_cast<int32_t>(strips_.size()); }
  void RepaintTrack(int32_t partKey);
  void InvalidateTrack(int32_t partKey);  // -1 all
  void InvalidateAllTracks();
  void InvalidateLane(int32_t partKey, int32_t type, int32_t number);
  void RepaintDrumTracks(int32_t drumInfo);
  void RefreshRuler();
  // The song's timing changed: the time axis takes its edge bars again
  // (with refit they fill the panel and everything is drawn again), the
  // tracks are drawn again later.
  void TimingChanged(bool refit);
  // The song's initial tempo in the toolbar.
  void ShowTempo();
  void SetActiveTrack(int32_t partKey);
  int32_t NeighbourTrackKey() const;
  void SetCompactHeaders(bool on);
  void SetRecordPart(int32_t partKey);
  void ToggleRecordEnable(TChandisplay* strip);

  // ---- Time, scrolling, position ------------------------------------------------
  void PositionScrollChange(int32_t value);
  void UpdatePositionScroll();
  void VerticalScrollChange(int32_t value);
  void UpdateVerticalScroll();
  void ScrollTrackIntoView(QWidget* strip);
  void ShowTimeAtPixel(int32_t x, bool setPosition);
  void MoveSongPosition(const TBarPos& pos);
  void StepPositionForward();
  void StepPositionBack();
  void UpdateRulerForPosition(const TBarPos& oldPos, int32_t newStep);

  // ---- Tools and modes -----------------------------------------------------------
  void ArrowToolClick(QAction* action);
  void SnapmodeChange();
  void SwitchSnapModeForView(int32_t oldKind, int32_t newKind);
  void SelectionModeChange();
  void RightClickTrackPanelPopup();
  void RightClickMenuClick();
  void SetTrackMenuVisible(QPoint global, bool onlyFirst);

  // ---- Lanes -----------------------------------------------------------------------
  void ExpandSelectClick();
  void GlobalEditSelectClick();
  // Fills the lane menu (over all parts, or for the active strip's part)
  // and pops it up at the point; a choice goes to handler.
  void BuildControllerMenu(QPoint global, bool allParts, std::function<void(QAction*)> handler);
  void LaneMenuItemClick(TChandisplay* strip, int32_t tag);
  void ShowLane(TChandisplay* strip, int32_t laneKey);
  void DeleteLane(int32_t partKey, int32_t laneKey);
  std::string LaneCaption(TChandisplay* strip) const;
  std::string GetControllerName(int32_t line, int32_t type, int32_t number) const;

  // ---- Stack, header, zoom --------------------------------------------------------
  void RestackTracks();
  void MoveRulerToTrack(TChandisplay* strip);
  void LayoutTrackHeader(bool compact, bool detail, TChandisplay* strip);
  void ZoomVertical(int32_t action);  // 0 in, 1 one step back, 2 back to the start
  TZoomHistoryEntry CurrentZoomState(TChanPaintPanel* panel) const;
  TZoomHistoryEntry ZoomToContent(TChandisplay* strip);
  TZoomHistoryEntry ZoomToBand(TChandisplay* strip);
  void ApplyZoomHistoryEntry(TChandisplay* strip, const TZoomHistoryEntry& entry);
  void ApplyHorizontalZoom();
  void ZoomHorizontal(bool in);
  void UpdateLargestMidiZoom();

  // ---- Keys, tempo, bands, activation ------------------------------------------------
  bool HandleKey(uint16_t key, uint8_t shift);
  void ApplyTempoEdit();
  void ApplyRectSelection(uint8_t mode);
  void InvertBarCells(int32_t strip, int32_t oldFirst, int32_t oldLast, int32_t newFirst, int32_t newLast);
  void AutoScrollStep(QPoint global);
  TRect SelectionClipRect() const;
  void FormActivate();
  void FormDeactivate();
  // Lays the strips out again: the controller aligns strips and mixer
  // while the mixer is docked, else the window restacks.
  void Relayout();
  // The docked mixer lays its rows out along the tracks: it takes each
  // track's height (and, above the active track when another is topmost,
  // the position display's) with the first track's top in its own
  // coordinates, and then places the tracks where its rows came to lie.
  void CollectStripHeights(TChanPositions& positions, int32_t& firstTop, const QWidget* mixerArea) const;
  void ApplyStripHeights(const TChanPositions& positions, const QWidget* mixerArea);

  // ---- State --------------------------------------------------------------------------
  int32_t ActivePartKey = -1;
  uint8_t KeyboardNavigation = 0;
  double LargestMidiZoom = 2.0;
  std::vector<QPointer<QWidget>> FloatingWindows;  // kept on top while active
  uint8_t ActiveFlag = 0;
  int32_t SelectionModeIndex = 0;
  // Snap mode per view kind: detail, bar-select overview, passage-select overview.
  std::array<uint8_t, 3> RememberedSnap{3, 0, 2};

  std::unique_ptr<TArrCommon> Common;
  TPositionDisplay* RulerStrip() const { return ruler_; }
  TFocusKeeper* FocusKeeper() const { return focusKeeper_; }
  QWidget* Toolbar() const { return toolbar_; }
  QComboBox* Snapmode() const { return snapmode_; }
  QLineEdit* PositionBox() const { return positionBox_; }
  // The position box shows the position (as bar, beat and tick).
  void ShowPositionText(const TBarPos& pos);
  QLineEdit* TempoItem() const { return tempoItem_; }
  QComboBox* SelectionMode() const { return selectionMode_; }
  QAction* ToolAction(int32_t tool) const { return tools_[static_cast<size_t>(tool)]; }
  QScrollBar* PositionScroll() const { return positionScroll_; }
  QScrollBar* VerticalScroll() const { return verticalScroll_; }
  QToolButton* ZoomInVertical() const { return zoomInVertical_; }
  QToolButton* ZoomOutVertical() const { return zoomOutVertical_; }
  TVerticalCaptionButton* ExpandSelect() const { return expandSelect_; }
  QToolButton* ZoomInHoriz() const { return zoomInHoriz_; }
  QToolButton* ZoomOutHoriz() const { return zoomOutHoriz_; }
  QToolButton* GlobalEditSelect() const { return globalEditSelect_; }
  QMenu* SelectControllerMenu() const { return laneMenu_; }
  QMenu* RightClickTrackPanel() const { return trackMenu_; }
  QAction* Toolswitch() const { return toolswitch_; }
  static constexpr int32_t kToolbarHeight = 34;
  static constexpr int32_t kRulerHeight = 56;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void CreateToolbar();
  void CreateParkedControls();
  void InstallCallbacks();
  void LayoutWindow();
  void EnsureLayout();
  void ParkHeaderControls();
  void PlaceRulerControls();
  void SyncAxisToRuler();
  std::vector<QWidget*> DisplayPanels() const;
  int32_t StripAreaBottom() const;
  TSinglePartData* PartOf(int32_t partKey) const;
  void SelectTool(int32_t tool);
  IPointerWarp& Pointer() const;
  void StepTool(bool next);

  Museq_D* song_ = nullptr;
  TCrossOverGate* gate_ = nullptr;
  std::vector<TChandisplay*> strips_;  // in creation order
  TPositionDisplay* ruler_ = nullptr;
  TFocusKeeper* focusKeeper_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QComboBox* snapmode_ = nullptr;
  QLineEdit* positionBox_ = nullptr;
  QLineEdit* tempoItem_ = nullptr;
  QComboBox* selectionMode_ = nullptr;
  QActionGroup* toolGroup_ = nullptr;
  std::array<QAction*, 4> tools_{};
  QScrollBar* positionScroll_ = nullptr;
  QScrollBar* verticalScroll_ = nullptr;
  QWidget* parking_ = nullptr;
  QToolButton* zoomInVertical_ = nullptr;
  QToolButton* zoomOutVertical_ = nullptr;
  TVerticalCaptionButton* expandSelect_ = nullptr;
  QToolButton* zoomInHoriz_ = nullptr;
  QToolButton* zoomOutHoriz_ = nullptr;
  QToolButton* globalEditSelect_ = nullptr;
  QMenu* laneMenu_ = nullptr;
  QMenu* trackMenu_ = nullptr;
  QAction* toolswitch_ = nullptr;
  QList<QAction*> shellActions_;
  std::unique_ptr<TQueuedMessageReceiver> receiver_;
  TCursorPointerWarp cursorWarp_;
  IPointerWarp* warp_ = nullptr;
  int32_t verticalPosition_ = 0;
  QSize laidOut_;
  // Mouse moves are ignored from a keyboard move of the pointer until the
  // marker posted then comes back through the event queue.
  bool ignoreMoves_ = false;
};

}  // namespace windows
}  // namespace quor
