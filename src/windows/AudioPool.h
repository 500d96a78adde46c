// The audio pool window: the song's audio files and their regions in a
// tree, the selected file as a whole in an overview, the selected region
// with some margin in a zoomed view with its edges, where regions are
// auditioned, made, resized, renamed and deleted, files are dropped in and
// the recording folder is chosen. The tree is a drag source for the wave
// strips and the sampler's key map.
#pragma once
#include <QPixmap>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Utilities.h"
#include "song/WaveCollection.h"

class QAction;
class QPainter;
class QLabel;
class QMimeData;
class QPushButton;
class QScrollBar;
class QToolBar;

namespace quor {
class Museq_D;
class TAudioWave;
class TQueuedMessageReceiver;
class TXorOverlay;
class TQuorPlayer;
struct TAudioRegion;
struct TAppMessage;
}  // namespace quor

namespace quor::windows {

// The drag of a pool node: the data is "wave <key>" or "region <id>"; the
// receiver reads the rest through GetSelectedWave.
inline constexpr const char* kAudioPoolMimeType = "application/x-quorvelle-audio-pool";

// What the window asks of the player and the desktop. Empty slots do
// nothing (an audition then starts nothing).
struct TAudioPoolServices {
  // Streams frames of the file from the byte offset; the handle to stop it.
  std::function<int32_t(const std::string& file, int64_t offset, int32_t frames, const TPcmWaveFormat& format)>
      AuditionWaveFile;
  std::function<void(int32_t handle)> StopAudition;
  std::function<void()> SyncAudioRegionStreams;
  // Reads the recording folder from the settings again; throws EQuor when
  // the folder cannot be used.
  std::function<void()> ReloadRecordingNames;
  std::function<void()> Beep;
};

class TAudioPoolForm;

// Cursor choices of the paint panels (beside the program cursor indexes).
inline constexpr int32_t kPoolCursorDefault = 0;
inline constexpr int32_t kPoolCursorSizeHor = -1;

// The overview of the selected wave.
class TFullFilePaintPanel : public QWidget {
 public:
  TFullFilePaintPanel(TAudioPoolForm& form, QWidget* parent);
  // Client rectangle inset 5 left and right, 24 top and bottom.
  TRect DrawRect() const;
  int64_t TimeAt(int32_t x) const { return static_cast<int64_t>(x - 5) * UnitsPerPixel; }
  int32_t XOf(int64_t t) const;
  // Recomputes the units per pixel from the selected wave (at least 1).
  void UpdateScale();
  // The cursor over the point with Ctrl held or not (a program cursor
  // index, kPoolCursorSizeHor or kPoolCursorDefault).
  int32_t CursorAt(QPoint p, bool ctrl) const;
  void ApplyCursor(QPoint p, bool ctrl);
  // Draws the panel again at the next paint.
  void Invalidate();
  // The panel's picture without the feedback over it.
  void Render(QPainter& painter);

  int64_t UnitsPerPixel = 1;
  TRect DragRect{};  // the rectangle being dragged
  int32_t ShownCursor = kPoolCursorDefault;
  TXorOverlay* Overlay;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TAudioPoolForm& form_;
  QPixmap cache_;
  int32_t fixedX_ = 0;  // the edge that stays while a span is dragged
  int32_t dragShape_ = 0;
};

// The zoomed view of the selected region.
class TRegionPaintPanel : public QWidget {
 public:
  TRegionPaintPanel(TAudioPoolForm& form, QWidget* parent);
  // Client rectangle inset 5 left and right, top + 8, bottom - 46.
  TRect DrawRect() const;
  int32_t DrawWidth() const;
  int64_t TimeAt(int32_t x) const;
  int32_t XOf(int64_t t) const;
  // 1 for the start edge, 2 for the end edge at x (Shift takes the other
  // one when x is near neither line); 0 without a region.
  int32_t RegionEdgeAtPoint(int32_t x, bool shift) const;
  int32_t CursorAt(QPoint p, bool ctrl, bool shift) const;
  void ApplyCursor(QPoint p, bool ctrl, bool shift);
  void Invalidate();
  void Render(QPainter& painter);

  int64_t UnitsPerPixel = 1;
  int32_t LineX = 0;  // the dragged edge's line
  int32_t ShownCursor = kPoolCursorDefault;
  TXorOverlay* Overlay;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TAudioPoolForm& form_;
  QPixmap cache_;
  int32_t lineShape_ = 0;
};

// The tree of waves and regions; only region nodes are edited in place.
class TRegionTree : public QTreeWidget {
 public:
  explicit TRegionTree(TAudioPoolForm& form, QWidget* parent);
  bool Editing() const { return state() == QAbstractItemView::EditingState; }

  // A drag carries the pool's own type only.
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;

 private:
  TAudioPoolForm& form_;
};

class TAudioPoolForm : public QWidget {
 public:
  static constexpr int kWaveNode = 0, kRegionNode = 1;
  static constexpr int kKindRole = Qt::UserRole, kIdRole = Qt::UserRole + 1;

  explicit TAudioPoolForm(TAudioPoolServices services = {}, QWidget* parent = nullptr);
  ~TAudioPoolForm() override;

  void FormCreate();
  void SetSong(Museq_D* song);
  // The song's audio-pool notice.
  void UpdateWaveNode(int32_t id, int32_t flags);
  void PostPlayerRefresh();
  void PostRegionUseChanged();
  // For the sampler editor and the wave strips: the selected wave or region.
  bool GetSelectedWave(TPcmWaveFormat& format, int64_t& dataStart, int64_t& frames, std::string& fileName,
                       std::string& displayName) const;
  void SavePlacement();
  void LoadPlacement();

  void RegionTreeChange();
  // Fits the zoomed view to the span of the selected wave; sets the
  // scroll bar's range and position without its change event.
  void FitZoomedView(int64_t start, int64_t length);
  void RegionScrollbarChange(int position);
  void PlayRange(const TAudioWave& wave, int64_t length, int64_t start);
  void StopPlay();
  void PlayFileClick();
  void PlayRegionClick();
  void PlaySelectionClick();
  void CreateNewRegionClick();
  void DeleteSelected();
  // Imports the files as waves under one undo step; the files that cannot
  // be imported are named in a message each, after the batch.
  void DropFiles(const std::vector<std::string>& files);
  void RecDirButtonClick();
  // The drag data of the selected node (none without one).
  QMimeData* SelectionMimeData() const;

  // The wave and region the views show (none when gone).
  TAudioWave* CurrentWave() const;
  TAudioRegion* CurrentRegion() const;
  QTreeWidgetItem* WaveNode(int32_t key) const;
  QTreeWidgetItem* RegionNode(int32_t id) const;
  int64_t WaveDuration(const TAudioWave& wave) const;
  // The view span's rectangle on the overview (empty without a region).
  TRect ViewSpanRect() const;
  // Shows ZoomRect on the overview (none when it is empty); a rectangle
  // shown already stays as it is.
  void ShowZoomRect();
  void HideZoomRect();
  // The zoomed view's edge drag ended at x: the region changes or, for a
  // negative length, a beep.
  void FinishEdgeDrag(int32_t x);
  // The overview's span drag ended with the rectangle.
  void FinishSpanDrag(TRect rect);
  // Recomputes the panels' cursors for a Ctrl key change.
  void UpdateCursors(bool ctrl);

  Museq_D* Song = nullptr;
  int32_t SelectedWave = -1;
  int32_t SelectedRegion = -1;
  int64_t ViewStart = 0;
  int64_t ViewLength = 0;
  TRect ZoomRect{};
  int32_t PlayHandle = 0;
  uint8_t DragState = 0;
  bool RefreshPending = false;

  TRegionTree* RegionTree;
  QToolBar* ToolBar1;
  QToolBar* ToolBar2;
  QAction* PlayFile;
  QAction* PlayRegion;
  QAction* PlaySelection;
  QAction* AbortPlay;
  QAction* CreateNewRegion;
  QAction* PlayCursLink;
  QLabel* CtrlKeyLabel;
  QWidget* FullFilePanel;
  QWidget* RegionPanel;
  QScrollBar* RegionScrollbar;
  QLabel* RecDirLabel;
  QLabel* Recdir;
  QPushButton* RecDirButton;
  TFullFilePaintPanel* FullFilePaint;
  TRegionPaintPanel* RegionPaint;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitZoomedViewOf(int64_t duration, int64_t start, int64_t length);
  void HandleMessage(const TAppMessage& message);
  void RefreshInUseIcons();
  QTreeWidgetItem* AddWaveNode(const TAudioWave& wave, bool append = true);
  QTreeWidgetItem* AddRegionNode(QTreeWidgetItem* waveNode, const TAudioRegion& region);
  void RegionRenamed(QTreeWidgetItem* item);
  void ClearSelection();
  bool PushUndoStep(const std::string& description, int32_t firstBar, int32_t lastBar);
  void Beep();

  TAudioPoolServices services_;
  std::unique_ptr<TQueuedMessageReceiver> receiver_;
  bool filling_ = false;
  int32_t zoomShape_ = 0;
  TRect shownZoom_{};
};

// The name of a new region of the file: its name without folder (and
// without ".wav") + " wave " + the first number that no name taken has.
std::string NewRegionName(const std::string& fileName, const std::function<bool(const std::string&)>& taken);

}  // namespace quor::windows
