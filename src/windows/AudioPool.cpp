/*
 * Shows a song's audio files and their regions in a tree, with an overview of the selected wave
 * above a zoomed view of the selected region, and lets the user play, create, rename, trim, delete
 * and import them. The tree's selection sets SelectedWave and SelectedRegion, from which both
 * paint panels look up what to draw. The panels report finished drags to the form, which changes
 * the song after pushing an undo step. DragState is shared by both panels: 1 plays under the
 * pointer, 2 drags the view span, 3 and 4 drag a region's start and end. Player and icon updates
 * go through posted messages.
 */
#include "windows/AudioPool.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <unordered_map>

#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "files/Sequence_D.h"
#include "platform/AppMessages.h"
#include "platform/EQuor.h"
#include "platform/Gdi.h"
#include "platform/Prompts.h"
#include "song/DrawTimeRuler.h"
#include "song/DrawWave.h"
#include "song/RegionCollection.h"
#include "song/SongQueries.h"
#include "song/UndoStack.h"
#include "widgets/LocaliseForm.h"
#include "widgets/QueuedMessageReceiver.h"
#include "widgets/Resources.h"
#include "widgets/WindowHost.h"
#include "widgets/WindowPlacement.h"
#include "widgets/WindowUtils.h"
#include "widgets/XorOverlay.h"

namespace fs = std::filesystem;

namespace quor::windows {

namespace {

// A mask over three bits: a notice with any one of them repaints the views.
constexpr int32_t kFlagRepaint = 0x07;
constexpr int32_t kFlagNameChanged = 0x08;
constexpr int32_t kFlagRegionAdded = 0x10;
constexpr int32_t kFlagWaveAdded = 0x20;
constexpr int32_t kFlagUseChanged = 0x40;
// Made of 0x10, 0x04 and 0x01: an added region refreshes the player, while a notice of 0x02 alone
// repaints and leaves the player as it is.
constexpr int32_t kFlagsPlayerRefresh = 0x15;

// The region's clips are rebuilt for a new start and length.
constexpr uint32_t kSpanChanged = 0x1 | 0x4;

// Turns song time into whole frames, so that a byte offset made from the result falls on a frame
// boundary. A value halfway between two frames goes to the even one in the default rounding mode.
int64_t RoundFrames(const TAudioWave& wave, int64_t time) {
  return static_cast<int64_t>(std::nearbyint(wave.TimeToFrames(time)));
}

std::string BareName(const std::string& fileName) {
  // Stored names may carry either separator.
  const size_t cut = fileName.find_last_of("/\\");
  // Without a separator the whole name is the bare name.
  return cut == std::string::npos ? fileName : fileName.substr(cut + 1);
}

// The image of a region node whose region a clip plays.
QIcon InUseIcon() {
  // Drawn on the first call and shared afterwards. A pixmap needs the running application, so it
  // cannot be made at program start.
  static const QIcon icon = [] {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0, 96, 0));
    p.setBrush(QColor(64, 192, 64));
    p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    return QIcon(pm);
  }();
  return icon;
}

// The lowered inner bevel of a paint panel.
void DrawLoweredBevel(QPainter& p, const QRect& r) {
  // Dark lines at the top and left with light ones at the bottom and right make the panel look
  // sunken.
  const QPalette pal = QApplication::palette();
  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(r.left(), r.top(), r.right(), r.top());
  p.drawLine(r.left(), r.top(), r.left(), r.bottom());
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// Right and Bottom lie one past the area, so plain differences give the size: 5 to 105 is 100
// pixels wide.
QRect QRectOf(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// Also true for a rectangle with swapped sides and for the default one, which stands for no view
// span.
bool EmptyRect(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// A host panel: the paint panel inset 5 and 8 in it, and in the region
// host the scroll bar along the bottom.
class THostPanel : public QWidget {
 public:
  explicit THostPanel(QWidget* parent) : QWidget(parent) {}
  QWidget* Paint = nullptr;
  QScrollBar* Scroll = nullptr;

 protected:
  // Either pointer may still be null, as the form sets them after making the host. Without a
  // scroll bar, a host 128 high gives a paint panel of 112, with 8 pixels free above and below.
  // With a bar 16 high, a host of 300 gives 300 - 16 - 1 - 8 = 275.
  void resizeEvent(QResizeEvent*) override {
    int bottom = height() - 8;
    if (Scroll) {
      const int h = Scroll->sizeHint().height();
      Scroll->setGeometry(0, height() - h, width(), h);
      bottom = height() - h - 1;
    }
    if (Paint) Paint->setGeometry(5, 8, std::max(width() - 10, 1), std::max(bottom - 8, 1));
  }
};

}  // namespace

// Builds a name from the file's bare name and the lowest number that is not taken.
// "/takes/Drum.WAV" gives "Drum wave 1", or "Drum wave 2" when the first is in use. Other
// extensions stay in the name, as in "Drum.mp3 wave 1". The search ends only when taken answers
// false.
std::string NewRegionName(const std::string& fileName, const std::function<bool(const std::string&)>& taken) {
  std::string stem = BareName(fileName);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos) {
    std::string ext = stem.substr(dot);
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which bytes above 127 can have.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav") stem.resize(dot);
  }
  for (int32_t n = 1;; ++n) {
    std::string name = stem + " " + "wave" + " " + std::to_string(n);
    if (!taken(name)) return name;
  }
}

// ---- The overview ------------------------------------------------------------

TFullFilePaintPanel::TFullFilePaintPanel(TAudioPoolForm& form, QWidget* parent)
    : QWidget(parent), Overlay(new TXorOverlay(this)), form_(form) {
  setObjectName("FullFilePaint");
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The left margin of 5 appears again in XOf and in the origin given to DrawWave; the three must
// agree, or the span rectangle shifts against the wave.
TRect TFullFilePaintPanel::DrawRect() const { return {5, 24, width() - 5, height() - 24}; }

// Maps song time to a pixel of the overview. At 1000 units per pixel, time 3200 gives 3 + 5 = 8.
// The clamp keeps far-off times within what an int32_t can hold.
int32_t TFullFilePaintPanel::XOf(int64_t t) const {
  const long double x = std::nearbyintl(static_cast<long double>(t) / static_cast<long double>(UnitsPerPixel));
  return static_cast<int32_t>(std::clamp<long double>(x, -1000000, 1000000)) + 5;
}

void TFullFilePaintPanel::UpdateScale() {
  const TAudioWave* wave = form_.CurrentWave();
  // UnitsPerPixel stays at least 1 whatever the width or wave, because XOf divides by it. A wave
  // of 10000000 units over 500 pixels gives 20000.
  const int32_t w = DrawRect().Right - DrawRect().Left;
  // A wave shorter than the drawing width in song time is drawn at one
  // unit per pixel.
  UnitsPerPixel = wave && w > 0 ? std::max<int64_t>(form_.WaveDuration(*wave) / w, 1) : 1;
}

// Ctrl wins over the edge test, since a Ctrl press plays and does not drag. An edge counts as hit
// within one pixel on either side, the same test mousePressEvent uses, so the cursor foretells
// what a press will do.
int32_t TFullFilePaintPanel::CursorAt(QPoint p, bool ctrl) const {
  if (ctrl && p.x() >= 0) return crSoundInspect;
  const TRect d = DrawRect();
  const TRect& z = form_.ZoomRect;
  const bool inside = p.x() >= d.Left && p.x() < d.Right && p.y() >= d.Top && p.y() < d.Bottom;
  if (inside && !EmptyRect(z) && (std::abs(p.x() - z.Left) < 2 || std::abs(p.x() - z.Right) < 2))
    return kPoolCursorSizeHor;
  return kPoolCursorDefault;
}

// ShownCursor keeps the chosen number. The sizing cursor comes from Qt and other positive numbers
// from the program's own cursors; anything else falls back to the parent's.
void TFullFilePaintPanel::ApplyCursor(QPoint p, bool ctrl) {
  ShownCursor = CursorAt(p, ctrl);
  if (ShownCursor == kPoolCursorSizeHor)
    setCursor(Qt::SizeHorCursor);
  else if (ShownCursor > 0)
    setCursor(ProgramCursor(ShownCursor));
  else
    unsetCursor();
}

void TFullFilePaintPanel::Invalidate() {
  // A null pixmap has a size of 0 by 0, which differs from the panel's, so the next paint renders
  // anew. A resized panel fails the same comparison without any call here.
  cache_ = QPixmap();
  update();
}

// Copies the exposed part from a cached picture, rendered first if it is out of date. Rendering
// may change the scale, so the view span's rectangle is worked out again from ViewStart and
// ViewLength. During a span drag it is left alone, as the dragged rectangle is on show.
void TFullFilePaintPanel::paintEvent(QPaintEvent* event) {
  // The wave is drawn again only when it changed: the feedback over it
  // repaints thin bands.
  if (cache_.size() != size()) {
    cache_ = QPixmap(size());
    QPainter p(&cache_);
    Render(p);
    // The view span follows the scale.
    if (form_.DragState != 2) {
      form_.ZoomRect = form_.ViewSpanRect();
      form_.ShowZoomRect();
    }
  }
  QPainter p(this);
  p.drawPixmap(event->rect(), cache_, event->rect());
}

// Draws the background, the file name and the whole wave. With no wave selected the panel stays
// blank apart from its bevel.
void TFullFilePaintPanel::Render(QPainter& p) {
  p.fillRect(rect(), palette().color(QPalette::Window));
  DrawLoweredBevel(p, rect());
  TAudioWave* wave = form_.CurrentWave();
  if (!wave) return;
  p.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics fm(font());
  p.drawText(4, 3 + fm.ascent(), QString::fromStdString(wave->FileName));
  // The scale must match the present width and wave before DrawWave uses it.
  UpdateScale();
  const TRect d = DrawRect();
  p.save();
  // A pen of width 0 is one pixel wide under any scaling.
  p.setPen(QPen(QColor(159, 177, 122), 0));
  DrawWave(*form_.Song->Waves, p, wave->Key, 0, form_.WaveDuration(*wave), 5, static_cast<double>(UnitsPerPixel),
           QRectOf(d));
  p.restore();
}

// With Ctrl, plays from the pointer to the wave's end until the button is released. Otherwise a
// press on an edge of the view span moves that edge, and a press elsewhere starts a new span.
void TFullFilePaintPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  form_.StopPlay();
  const int32_t x = event->position().toPoint().x();
  const int32_t y = event->position().toPoint().y();
  if (event->modifiers() & Qt::ControlModifier) {
    if (TAudioWave* wave = form_.CurrentWave()) {
      UpdateScale();
      const int64_t duration = form_.WaveDuration(*wave);
      form_.DragState = 1;
      // The start is kept on the last unit of the wave at most. The inner max keeps the clamp's
      // bounds in order for a wave of no length, where duration - 1 is negative.
      form_.PlayRange(*wave, -1, std::clamp<int64_t>(TimeAt(x), 0, std::max<int64_t>(duration - 1, 0)));
    }
    return;
  }
  const TRect d = DrawRect();
  const TRect z = form_.ZoomRect;
  const bool inside = x >= d.Left && x < d.Right && y >= d.Top && y < d.Bottom;
  if (inside && !EmptyRect(z) && std::abs(x - z.Left) < 2) {
    // The opposite edge is the fixed one: with a span from 100 to 200, a press at 101 fixes 200.
    fixedX_ = z.Right;  // the left edge moves
    DragRect = z;
  } else if (inside && !EmptyRect(z) && std::abs(x - z.Right) < 2) {
    fixedX_ = z.Left;
    DragRect = z;
  } else {
    // A new span begins with no width at the pointer, held within the drawing margins.
    fixedX_ = std::clamp(x, 5, width() - 5);
    DragRect = {fixedX_, d.Top, fixedX_, d.Bottom};
  }
  // The dragged rectangle takes the place of the view span's.
  form_.HideZoomRect();
  dragShape_ = Overlay->AddRect(DragRect);
  form_.DragState = 2;
}

void TFullFilePaintPanel::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (form_.DragState == 2) {
    // The pointer may cross the fixed side. Taking the smaller and larger of the two keeps Left at
    // or before Right: with 200 fixed, moving to 230 gives 200 to 230.
    const int32_t x = std::clamp(at.x(), 5, width() - 5);
    DragRect.Left = std::min(x, fixedX_);
    DragRect.Right = std::max(x, fixedX_);
    Overlay->MoveRect(dragShape_, DragRect);
    return;
  }
  ApplyCursor(at, event->modifiers() & Qt::ControlModifier);
}

// Ends either playing under the pointer or a span drag. The form decides what the dragged
// rectangle means.
void TFullFilePaintPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (form_.DragState == 1) {
    form_.DragState = 0;
    form_.StopPlay();
    return;
  }
  if (form_.DragState != 2) return;
  // Cleared before FinishSpanDrag, because ShowZoomRect does nothing while DragState is 2 and the
  // span would stay hidden.
  form_.DragState = 0;
  Overlay->Remove(dragShape_);
  dragShape_ = 0;
  form_.FinishSpanDrag(DragRect);
}

// ---- The zoomed view --------------------------------------------------------------

TRegionPaintPanel::TRegionPaintPanel(TAudioPoolForm& form, QWidget* parent)
    : QWidget(parent), Overlay(new TXorOverlay(this)), form_(form) {
  setObjectName("RegionPaint");
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The 46 pixels below the wave hold the 40 pixel time ruler and a gap of 6.
TRect TRegionPaintPanel::DrawRect() const { return {5, 8, width() - 5, height() - 46}; }

// At least 1, since Render and FitZoomedViewOf divide by it.
int32_t TRegionPaintPanel::DrawWidth() const { return std::max(width() - 10, 1); }

// The inverse of XOf, up to rounding. With ViewStart 100000 and 1000 units per pixel, x 25 is
// 100000 + 20 * 1000 = 120000. An x left of the margin gives a time before ViewStart, so callers
// clamp the result.
int64_t TRegionPaintPanel::TimeAt(int32_t x) const {
  return form_.ViewStart + static_cast<int64_t>(x - 5) * UnitsPerPixel;
}

int32_t TRegionPaintPanel::XOf(int64_t t) const {
  // Worked out relative to ViewStart and clamped, because a region's edge can lie far outside the
  // visible span.
  const long double x =
      std::nearbyintl(static_cast<long double>(t - form_.ViewStart) / static_cast<long double>(UnitsPerPixel));
  return static_cast<int32_t>(std::clamp<long double>(x, -1000000, 1000000)) + 5;
}

// Tells which region edge a press at x takes: 1 for the start, 2 for the end, 0 without a region.
// On an edge itself, within one pixel, that edge is taken and Shift has no effect. Elsewhere it is
// the nearer edge, or the farther with Shift. With edges at 100 and 200, x 120 takes the start and
// Shift makes it the end; the middle, 150, counts as the end's half.
int32_t TRegionPaintPanel::RegionEdgeAtPoint(int32_t x, bool shift) const {
  const TAudioRegion* region = form_.CurrentRegion();
  if (!region) return 0;
  const int32_t sx = XOf(region->Start), ex = XOf(region->Start + region->Length);
  if (std::abs(x - sx) < 2) return 1;
  if (std::abs(x - ex) < 2) return 2;
  const bool start = (sx + ex) / 2 > x;
  return start != shift ? 1 : 2;
}

// Uses the same area and edge choice as mousePressEvent, so the cursor names the edge a press
// would take. It changes with Shift but not with Ctrl.
int32_t TRegionPaintPanel::CursorAt(QPoint p, bool ctrl, bool shift) const {
  (void)ctrl;
  const TRect d = DrawRect();
  if (p.x() < d.Left || p.x() >= d.Right || p.y() < d.Top || p.y() >= d.Bottom) return kPoolCursorDefault;
  switch (RegionEdgeAtPoint(p.x(), shift)) {
    case 1:
      return crFrontMove;
    case 2:
      return crEndMove;
    default:
      return kPoolCursorDefault;
  }
}

void TRegionPaintPanel::ApplyCursor(QPoint p, bool ctrl, bool shift) {
  ShownCursor = CursorAt(p, ctrl, shift);
  if (ShownCursor > 0)
    setCursor(ProgramCursor(ShownCursor));
  else
    unsetCursor();
}

void TRegionPaintPanel::Invalidate() {
  cache_ = QPixmap();
  update();
}

// Works from a cached picture like the overview, so moving the drag line does not draw the wave
// again.
void TRegionPaintPanel::paintEvent(QPaintEvent* event) {
  if (cache_.size() != size()) {
    cache_ = QPixmap(size());
    QPainter p(&cache_);
    Render(p);
  }
  QPainter p(this);
  p.drawPixmap(event->rect(), cache_, event->rect());
}

// Draws the visible span of the wave with the region's edges, the lane limits and the time ruler.
// It also settles UnitsPerPixel for the panel's present width, on which XOf and TimeAt rely
// afterwards.
void TRegionPaintPanel::Render(QPainter& p) {
  p.fillRect(rect(), palette().color(QPalette::Window));
  DrawLoweredBevel(p, rect());
  TAudioRegion* region = form_.CurrentRegion();
  TAudioWave* wave = form_.CurrentWave();
  // Blank unless the region belongs to the selected wave.
  if (!region || !wave || wave->Key != region->WaveKey) return;
  // Keeps the drawing off the bevel.
  p.setClipRect(rect().adjusted(3, 3, -3, -3));
  // A span shorter than the drawing width in song time is drawn from its
  // start at one unit per pixel.
  UnitsPerPixel = std::max<int64_t>(form_.ViewLength / DrawWidth(), 1);
  const TRect d = DrawRect();
  const QRect dq = QRectOf(d);
  const int channels = std::max<int>(wave->Format.nChannels, 1);
  p.setPen(QColor(127, 157, 185));
  // A centre line for each channel, under the wave. The channel count is at least 1, so a wave
  // whose format gives none still has a lane.
  for (int c = 0; c < channels; ++c) {
    const int y = WaveLaneY(c, channels, dq);
    p.drawLine(0, y, width(), y);
  }
  // One-pixel lines drawn as such: the wave has many.
  QPen wavePen(palette().color(QPalette::WindowText), 0);
  p.setPen(wavePen);
  DrawWave(*form_.Song->Waves, p, wave->Key, form_.ViewStart, form_.ViewLength, 5,
           static_cast<double>(UnitsPerPixel), dq);
  // The start is marked in red and the end in green. An edge outside the view falls outside the
  // panel or the clip and does not show.
  const int32_t sx = XOf(region->Start), ex = XOf(region->Start + region->Length);
  p.setPen(QColor(255, 0, 0));
  p.drawLine(sx, 0, sx, height());
  p.setPen(QColor(0, 255, 0));
  p.drawLine(ex, 0, ex, height());
  QPen dash(QColor(0, 255, 0));
  dash.setStyle(Qt::DashLine);
  p.setPen(dash);
  p.drawLine(d.Left, d.Top, d.Right, d.Top);
  dash.setColor(QColor(128, 112, 0));
  p.setPen(dash);
  // The distance from the first lane's centre to the top of the drawing serves as the half height
  // of the other lanes too, which supposes lanes of equal height.
  const int reach = WaveLaneY(0, channels, dq) - d.Top;
  for (int c = 0; c < channels; ++c) {
    const int y = WaveLaneY(c, channels, dq);
    p.drawLine(d.Left, y - reach, d.Right, y - reach);
    p.drawLine(d.Left, y + reach, d.Right, y + reach);
  }
  p.setPen(palette().color(QPalette::WindowText));
  // The ruler gets the same left margin, start and scale as the wave, so its marks stand under the
  // right samples.
  DrawTimeRuler(p, QRect(5, height() - 40, std::max(width() - 10, 1), 40), 0, form_.ViewStart,
                static_cast<double>(UnitsPerPixel));
}

// With Ctrl, plays from the pointer to the wave's end until release. Otherwise picks a region edge
// and starts a line that follows the pointer. The region itself is not changed before
// FinishEdgeDrag.
void TRegionPaintPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  form_.StopPlay();
  const QPoint at = event->position().toPoint();
  if (event->modifiers() & Qt::ControlModifier) {
    if (TAudioWave* wave = form_.CurrentWave(); wave && form_.SelectedRegion != -1) {
      const int64_t duration = form_.WaveDuration(*wave);
      form_.DragState = 1;
      form_.PlayRange(*wave, -1, std::clamp<int64_t>(TimeAt(at.x()), 0, std::max<int64_t>(duration - 1, 0)));
    }
    return;
  }
  const TRect d = DrawRect();
  // Presses on the ruler and the margins start no drag.
  if (at.x() < d.Left || at.x() >= d.Right || at.y() < d.Top || at.y() >= d.Bottom) return;
  const int32_t edge = RegionEdgeAtPoint(at.x(), event->modifiers() & Qt::ShiftModifier);
  if (edge == 0) return;
  // From the edge number to the drag state: the start becomes 3 and the end 4.
  form_.DragState = edge == 1 ? 3 : 4;
  LineX = at.x();
  // The line appears at the pointer, not at the edge, which may be far from it or out of view.
  lineShape_ = Overlay->AddLine({LineX, 0}, {LineX, height()});
}

void TRegionPaintPanel::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (form_.DragState == 3 || form_.DragState == 4) {
    // Limited on the left to the first drawn pixel. On the right FinishEdgeDrag limits the time to
    // the wave's length.
    LineX = std::max(at.x(), 5);
    Overlay->MoveLine(lineShape_, {LineX, 0}, {LineX, height()});
    return;
  }
  ApplyCursor(at, event->modifiers() & Qt::ControlModifier, event->modifiers() & Qt::ShiftModifier);
}

void TRegionPaintPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (form_.DragState == 1) {
    form_.DragState = 0;
    form_.StopPlay();
    return;
  }
  if (form_.DragState != 3 && form_.DragState != 4) return;
  Overlay->Remove(lineShape_);
  lineShape_ = 0;
  form_.FinishEdgeDrag(std::max(event->position().toPoint().x(), 5));
  // Cleared after FinishEdgeDrag, which reads DragState to learn which edge moves. In the
  // overview's release the order is the other way round.
  form_.DragState = 0;
}

// ---- The tree ----------------------------------------------------------------------

TRegionTree::TRegionTree(TAudioPoolForm& form, QWidget* parent) : QTreeWidget(parent), form_(form) {
  setObjectName("RegionTree");
  setHeaderHidden(true);
  setColumnCount(1);
  // Names are edited by clicking a selected node or with the platform's edit key.
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setDragEnabled(true);
  // Nodes can be dragged out, but the tree takes no drops. Files are dropped on the form.
  setDragDropMode(QAbstractItemView::DragOnly);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

// A single type private to the program, so only targets that know it take the drag.
QStringList TRegionTree::mimeTypes() const { return {QString(kAudioPoolMimeType)}; }

QMimeData* TRegionTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
  (void)items;  // the drop reads the selection of the pool
  return form_.SelectionMimeData();
}

// ---- The form ------------------------------------------------------------------------

TAudioPoolForm::TAudioPoolForm(TAudioPoolServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
  setObjectName("AudioPoolForm");
  setWindowTitle("Audio pool");
  resize(760, 520);

  RegionTree = new TRegionTree(*this, this);
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  // Makes a button with its object name, by which FormCreate's table gives it localised texts. A
  // null slot leaves the action unconnected.
  auto action = [this](QToolBar* bar, const char* name, const char* text, void (TAudioPoolForm::*slot)()) {
    QAction* a = bar->addAction(QString::fromLatin1(text));
    a->setObjectName(name);
    if (slot) connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    return a;
  };
  PlayFile = action(ToolBar1, "PlayFile", "File", &TAudioPoolForm::PlayFileClick);
  PlayRegion = action(ToolBar1, "PlayRegion", "Region", &TAudioPoolForm::PlayRegionClick);
  PlaySelection = action(ToolBar1, "PlaySelection", "Selection", &TAudioPoolForm::PlaySelectionClick);
  AbortPlay = action(ToolBar1, "AbortPlay", "Stop", &TAudioPoolForm::StopPlay);
  CreateNewRegion = action(ToolBar1, "CreateNewRegion", "New region", &TAudioPoolForm::CreateNewRegionClick);
  ToolBar2 = new QToolBar(this);
  ToolBar2->setObjectName("ToolBar2");
  PlayCursLink = action(ToolBar2, "PlayCursLink", "Play at pointer", nullptr);
  CtrlKeyLabel = new QLabel("( Ctrl-key )", ToolBar2);
  CtrlKeyLabel->setObjectName("CtrlKeyLabel");
  ToolBar2->addWidget(CtrlKeyLabel);

  auto* fullHost = new THostPanel(this);
  FullFilePanel = fullHost;
  FullFilePanel->setObjectName("FullFilePanel");
  FullFilePanel->setFixedHeight(128);
  auto* regionHost = new THostPanel(this);
  RegionPanel = regionHost;
  RegionPanel->setObjectName("RegionPanel");
  RegionScrollbar = new QScrollBar(Qt::Horizontal, RegionPanel);
  RegionScrollbar->setObjectName("RegionScrollbar");
  // Stays disabled with an empty range until a region is selected.
  RegionScrollbar->setRange(0, 0);
  RegionScrollbar->setEnabled(false);
  regionHost->Scroll = RegionScrollbar;
  FullFilePaint = new TFullFilePaintPanel(*this, FullFilePanel);
  // The hosts place their children in resizeEvent, so the pointers must be set before the layout
  // first sizes them.
  fullHost->Paint = FullFilePaint;
  RegionPaint = new TRegionPaintPanel(*this, RegionPanel);
  regionHost->Paint = RegionPaint;

  RecDirLabel = new QLabel("Current recording directory:", this);
  RecDirLabel->setObjectName("RecDirLabel");
  Recdir = new QLabel(this);
  Recdir->setObjectName("Recdir");
  RecDirButton = new QPushButton("...", this);
  RecDirButton->setObjectName("RecDirButton");
  RecDirButton->setFixedWidth(32);

  auto* bars = new QHBoxLayout;
  bars->setContentsMargins(0, 0, 0, 0);
  bars->addWidget(ToolBar1);
  bars->addWidget(ToolBar2);
  bars->addStretch(1);
  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(FullFilePanel);
  right->addWidget(RegionPanel, 1);
  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  middle->addWidget(RegionTree);
  RegionTree->setFixedWidth(200);
  middle->addLayout(right, 1);
  auto* recRow = new QHBoxLayout;
  recRow->addWidget(RecDirLabel);
  recRow->addWidget(Recdir, 1);
  recRow->addWidget(RecDirButton);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(2, 2, 2, 2);
  all->addLayout(bars);
  all->addLayout(middle, 1);
  all->addLayout(recRow);

  // filling_ is set while code alters the tree, so that these two handlers act on the user's
  // changes and not on the program's own.
  connect(RegionTree, &QTreeWidget::currentItemChanged, this, [this] {
    if (!filling_) RegionTreeChange();
  });
  // The tree also sends this signal for a changed icon or other data, so RegionRenamed compares
  // the text itself.
  connect(RegionTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
    if (!filling_) RegionRenamed(item);
  });
  connect(RegionScrollbar, &QScrollBar::valueChanged, this, [this](int v) { RegionScrollbarChange(v); });
  connect(RecDirButton, &QPushButton::clicked, this, [this] { RecDirButtonClick(); });
  // Key events go to the widget with the focus. Watching all three lets Ctrl change the cursors
  // wherever the focus is.
  RegionTree->installEventFilter(this);
  FullFilePaint->installEventFilter(this);
  RegionPaint->installEventFilter(this);

  receiver_ = std::make_unique<TQueuedMessageReceiver>(TAppTarget::AudioPool, this,
                                                       [this](const TAppMessage& m) { HandleMessage(m); });
  // Comes last, since it uses the widgets made above and may show the window.
  FormCreate();
}

// Ends an audition whose handle would be lost with the form.
TAudioPoolForm::~TAudioPoolForm() { StopPlay(); }

void TAudioPoolForm::FormCreate() {
  LocaliseForm(this,
               {{"", 38, 0, {}},
                {"PlayFile", 0, 666, {}},
                {"PlayRegion", 0, 667, {}},
                {"PlaySelection", 0, 668, {}},
                {"PlayCursLink", 0, 669, {}},
                {"AbortPlay", 0, 670, {}},
                {"CreateNewRegion", 0, 671, {}}},
               39);
  // -1 means nothing is selected, for waves and regions alike.
  SelectedWave = SelectedRegion = -1;
  // The zoomed view's ruler uses the program's interface font.
  RegionPaint->setFont(QApplication::font());
  setAcceptDrops(true);
  KeepMaximisedBelowMainWindow(this);
  LoadPlacement();
  Recdir->setText(QString::fromStdString(QuorRegistry().GetWavDir()));
}

// ---- Song and notices ----------------------------------------------------------------------

QTreeWidgetItem* TAudioPoolForm::AddWaveNode(const TAudioWave& wave, bool append) {
  // Makes the tree node of a wave. With append false it stays outside the tree, for SetSong to
  // insert in bulk. Callers set filling_ first, because setting data on a node in the tree sends
  // itemChanged.
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(BareName(wave.FileName))});
  if (append) RegionTree->addTopLevelItem(item);
  item->setData(0, kKindRole, kWaveNode);
  item->setData(0, kIdRole, wave.Key);
  // A wave node shows its file's name, which cannot be edited here.
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

// Puts the region under its wave's node at once. Its text is the region's name and can be edited;
// RegionRenamed carries an edit to the song.
QTreeWidgetItem* TAudioPoolForm::AddRegionNode(QTreeWidgetItem* waveNode, const TAudioRegion& region) {
  auto* item = new QTreeWidgetItem(waveNode, {QString::fromStdString(region.Name)});
  item->setData(0, kKindRole, kRegionNode);
  item->setData(0, kIdRole, region.Id);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

// Looks at top-level nodes only. Wave keys and region ids share one data role, so a region with
// the same number must not be taken for the wave.
QTreeWidgetItem* TAudioPoolForm::WaveNode(int32_t key) const {
  for (int i = 0; i < RegionTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = RegionTree->topLevelItem(i);
    if (item->data(0, kIdRole).toInt() == key) return item;
  }
  return nullptr;
}

// Looks only one level down, for the same reason WaveNode stays at the top. Gives null for an
// unknown id.
QTreeWidgetItem* TAudioPoolForm::RegionNode(int32_t id) const {
  for (int i = 0; i < RegionTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* wave = RegionTree->topLevelItem(i);
    for (int j = 0; j < wave->childCount(); ++j)
      if (wave->child(j)->data(0, kIdRole).toInt() == id) return wave->child(j);
  }
  return nullptr;
}

// Shows another song, or empties the window when song is null. Playback stops first. The tree is
// filled with its handlers held off, then the selection is cleared and the player is asked to
// refresh.
void TAudioPoolForm::SetSong(Museq_D* song) {
  StopPlay();
  Song = song;
  filling_ = true;
  RegionTree->clear();
  if (Song && Song->Waves && Song->Regions) {
    // The regions of each wave in list order, gathered in one pass.
    std::unordered_map<int32_t, std::vector<const TAudioRegion*>> ofWave;
    // The gathered pointers lead into the song's region list and are used only within this block,
    // while the list does not change.
    Song->Regions->ForEach([&](const TAudioRegion& r) { ofWave[r.WaveKey].push_back(&r); });
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(Song->Waves->Count());
    for (int i = 0; i < Song->Waves->Count(); ++i) {
      const TAudioWave& wave = *Song->Waves->WaveAt(i);
      QTreeWidgetItem* node = AddWaveNode(wave, false);
      // A wave without regions gets a node with no children. A region whose wave is not in the
      // list gets no node.
      if (auto at = ofWave.find(wave.Key); at != ofWave.end())
        for (const TAudioRegion* r : at->second) AddRegionNode(node, *r);
      nodes.push_back(node);
    }
    // Inserted at once: the view takes them in one go.
    RegionTree->addTopLevelItems(nodes);
  }
  filling_ = false;
  // RefreshInUseIcons sets filling_ and then clears it. As the flag is a plain bool and does not
  // count, the call must stand outside a filling section.
  RefreshInUseIcons();
  // No node is selected in the new tree: nothing of the last song stays
  // selected, shown or not.
  ClearSelection();
  PostPlayerRefresh();
}

// Returns both views to their empty state. It changes neither the tree's current node nor the
// song.
void TAudioPoolForm::ClearSelection() {
  SelectedWave = SelectedRegion = -1;
  ViewStart = ViewLength = 0;
  ZoomRect = {};
  HideZoomRect();
  // Takes away the line of an edge drag that may still be showing.
  RegionPaint->Overlay->Clear();
  // The signal is held back, or setting the range and value would run RegionScrollbarChange in the
  // middle of the reset.
  RegionScrollbar->blockSignals(true);
  RegionScrollbar->setRange(0, 0);
  RegionScrollbar->setValue(0);
  RegionScrollbar->blockSignals(false);
  RegionScrollbar->setEnabled(false);
  FullFilePaint->Invalidate();
  RegionPaint->Invalidate();
}

// Carries a change in the song to the tree and views. id is a wave key for kFlagWaveAdded and a
// region id for the other flags. Flags 0x10, for example, add the region's node, set 0x40 as well,
// and so post both a player refresh and an icon update. The views repaint only for the selected
// region.
void TAudioPoolForm::UpdateWaveNode(int32_t id, int32_t flags) {
  if (!Song || !Song->Waves || !Song->Regions) return;
  filling_ = true;
  if (flags & kFlagWaveAdded) {
    // A repeated notice adds no second node.
    if (const TAudioWave* wave = Song->Waves->WaveByKey(id); wave && !WaveNode(id)) AddWaveNode(*wave);
  }
  if (flags & kFlagRegionAdded) {
    if (const TAudioRegion* region = Song->Regions->RegionById(id); region && !RegionNode(id)) {
      // A region can be shown only under its wave, so without that node nothing is added.
      if (QTreeWidgetItem* waveNode = WaveNode(region->WaveKey)) AddRegionNode(waveNode, *region);
    }
    flags |= kFlagUseChanged;
  }
  if (flags & kFlagNameChanged) {
    if (const TAudioRegion* region = Song->Regions->RegionById(id))
      if (QTreeWidgetItem* node = RegionNode(id)) node->setText(0, QString::fromStdString(region->Name));
  }
  filling_ = false;
  if (id == SelectedRegion && (flags & kFlagRepaint)) {
    FullFilePaint->Invalidate();
    RegionPaint->Invalidate();
  }
  if (flags & kFlagsPlayerRefresh) PostPlayerRefresh();
  if (flags & kFlagUseChanged) PostRegionUseChanged();
}

// Many changes in a row lead to a single refresh: while one is pending, further calls do nothing.
// The flag takes the result of the post, so a failed post does not block the next try.
void TAudioPoolForm::PostPlayerRefresh() {
  if (RefreshPending) return;
  RefreshPending = PostAppMessage(TAppTarget::AudioPool, kMsgPlayerRefresh, 0, 0);
}

void TAudioPoolForm::PostRegionUseChanged() { PostAppMessage(TAppTarget::AudioPool, kMsgRegionUseChanged, 0, 0); }

void TAudioPoolForm::HandleMessage(const TAppMessage& message) {
  if (message.Msg == kMsgPlayerRefresh) {
    // Cleared before the streams are synchronised, so that a change made meanwhile can post
    // another refresh.
    RefreshPending = false;
    if (services_.SyncAudioRegionStreams) services_.SyncAudioRegionStreams();
  } else if (message.Msg == kMsgRegionUseChanged) {
    RefreshInUseIcons();
    RegionTree->viewport()->update();
  }
}

// Marks the regions that clips play. Without a song used stays null and the icons are cleared.
void TAudioPoolForm::RefreshInUseIcons() {
  std::unique_ptr<TBigSet> used;
  if (Song && Song->Regions) Song->UsedRegions(used);
  filling_ = true;
  for (int i = 0; i < RegionTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* wave = RegionTree->topLevelItem(i);
    for (int j = 0; j < wave->childCount(); ++j) {
      QTreeWidgetItem* node = wave->child(j);
      const bool inUse = used && used->Contains(node->data(0, kIdRole).toInt());
      // The icon itself records the state: a null icon means unused. Nodes whose state has not
      // changed are left alone, which saves needless updates.
      if (inUse != !node->icon(0).isNull()) node->setIcon(0, inUse ? InUseIcon() : QIcon());
    }
  }
  filling_ = false;
}

// Looks the wave up by key at each call, so no pointer is kept that a deletion could leave
// dangling. Callers must expect null.
TAudioWave* TAudioPoolForm::CurrentWave() const {
  if (!Song || !Song->Waves || SelectedWave == -1) return nullptr;
  return Song->Waves->WaveByKey(SelectedWave);
}

TAudioRegion* TAudioPoolForm::CurrentRegion() const {
  if (!Song || !Song->Regions || SelectedRegion == -1) return nullptr;
  return Song->Regions->RegionById(SelectedRegion);
}

int64_t TAudioPoolForm::WaveDuration(const TAudioWave& wave) const { return wave.FramesToTime(-1); }

// Describes the selection as a stretch of a file: the selected region, or the whole wave when only
// a wave is selected. On false the output arguments are untouched. A block size of 0 is refused,
// since the frame count is found by dividing by it.
bool TAudioPoolForm::GetSelectedWave(TPcmWaveFormat& format, int64_t& dataStart, int64_t& frames,
                                     std::string& fileName, std::string& displayName) const {
  const TAudioWave* wave = CurrentWave();
  if (!wave || wave->Format.nBlockAlign == 0) return false;
  const TAudioRegion* region = SelectedRegion != -1 ? CurrentRegion() : nullptr;
  if (SelectedRegion != -1 && (!region || region->WaveKey != wave->Key)) return false;
  format = wave->Format;
  fileName = wave->FileName;
  if (!region) {
    dataStart = wave->DataOffset;
    frames = wave->DataLength / wave->Format.nBlockAlign;
    displayName = BareName(wave->FileName);
  } else {
    // From time to frames to bytes: a region starting at frame 1000, with 4 bytes a frame and data
    // from byte 44, begins at byte 4044.
    dataStart = RoundFrames(*wave, region->Start) * wave->Format.nBlockAlign + wave->DataOffset;
    frames = RoundFrames(*wave, region->Length);
    displayName = region->Name;
  }
  return true;
}

// Encodes the current node as text such as "region 12" or "wave 3". Gives null when there is no
// current node; otherwise the caller owns the object.
QMimeData* TAudioPoolForm::SelectionMimeData() const {
  QTreeWidgetItem* item = RegionTree->currentItem();
  if (!item) return nullptr;
  const bool region = item->data(0, kKindRole).toInt() == kRegionNode;
  const std::string text =
      std::string(region ? "region " : "wave ") + std::to_string(item->data(0, kIdRole).toInt());
  auto* data = new QMimeData;
  data->setData(kAudioPoolMimeType, QByteArray::fromStdString(text));
  return data;
}

// ---- Placement -------------------------------------------------------------------------

void TAudioPoolForm::SavePlacement() {
  if (const std::optional<TWindowPlacementRec> rec = WindowPlacementOf(this)) {
    TWindowPlacementRec r = *rec;
    // The record's flag carries whether the window was open, and LoadPlacement shows or hides it
    // accordingly.
    r.Flag = isVisible() ? 1 : 0;
    SaveWindowPlacement(QuorRegistry(), "AudioPool", r);
  }
}

void TAudioPoolForm::LoadPlacement() {
  const std::optional<TWindowPlacementRec> rec = LoadWindowPlacement(QuorRegistry(), "AudioPool");
  // Without a stored record the size from the constructor stays and the visibility is not touched.
  if (!rec) return;
  ApplyWindowPlacement(this, *rec, false);
  setVisible(rec->Flag != 0);
}

// ---- Selection and views -----------------------------------------------------------------

void TAudioPoolForm::FitZoomedView(int64_t start, int64_t length) {
  const TAudioWave* wave = CurrentWave();
  FitZoomedViewOf(wave ? WaveDuration(*wave) : 0, start, length);
}

// Sets the scale, view span and scroll bar for a stretch of a wave. For duration 10000000, start
// 2000500, length 1000000 and 500 pixels, the scale is 2000, the position 1000 and the range 4501.
// The view then starts at 2000000, rounded down to a whole pixel. The duration is an argument
// because RegionTreeChange calls this before the new wave becomes the selected one.
void TAudioPoolForm::FitZoomedViewOf(int64_t duration, int64_t start, int64_t length) {
  const int32_t w = RegionPaint->DrawWidth();
  const int64_t upp = std::max<int64_t>(length / w, 1);
  RegionPaint->UnitsPerPixel = upp;
  // In pixels. The added 1 makes up for the part of a pixel lost in the division, and the clamp
  // keeps the result within the scroll bar's int.
  const int64_t range = std::clamp<int64_t>(duration / upp - w + 1, 0, INT32_MAX);
  const int64_t position = std::clamp<int64_t>(std::max<int64_t>(start, 0) / upp, 0, INT32_MAX);
  ViewStart = position * upp;
  // A whole number of pixels, so Render gets the same scale back when it divides by the width.
  ViewLength = w * upp;
  // Held back because ViewStart and ViewLength are already set, and the callers do the repainting.
  RegionScrollbar->blockSignals(true);
  RegionScrollbar->setRange(0, static_cast<int>(range));
  RegionScrollbar->setPageStep(std::max(w, 1));
  RegionScrollbar->setValue(static_cast<int>(position));
  RegionScrollbar->blockSignals(false);
}

// The bar counts in pixels of the zoomed view: position 1000 at 2000 units per pixel starts the
// view at 2000000. The span shown in the overview moves along.
void TAudioPoolForm::RegionScrollbarChange(int position) {
  const int64_t upp = RegionPaint->UnitsPerPixel;
  ViewStart = static_cast<int64_t>(position) * upp;
  ViewLength = static_cast<int64_t>(RegionPaint->DrawWidth()) * upp;
  RegionPaint->Invalidate();
  ZoomRect = ViewSpanRect();
  ShowZoomRect();
}

// The part of the overview that the zoomed view shows. It is empty without a region, as nothing is
// zoomed then.
TRect TAudioPoolForm::ViewSpanRect() const {
  if (!CurrentRegion() || !CurrentWave()) return {};
  // XOf uses the overview's scale, which may be out of date since the last resize or change of
  // wave.
  FullFilePaint->UpdateScale();
  const TRect d = FullFilePaint->DrawRect();
  return {FullFilePaint->XOf(ViewStart), d.Top, FullFilePaint->XOf(ViewStart + ViewLength), d.Bottom};
}

// Brings the overlay into line with ZoomRect, adding, replacing or removing the rectangle.
void TAudioPoolForm::ShowZoomRect() {
  if (DragState == 2) return;  // the dragged rectangle is shown instead
  const bool shown = zoomShape_ != 0;
  // Nothing to do when none is shown and none is wanted, or when the same one is already shown.
  if (shown == !EmptyRect(ZoomRect) && (!shown || shownZoom_ == ZoomRect)) return;
  HideZoomRect();
  if (EmptyRect(ZoomRect)) return;
  zoomShape_ = FullFilePaint->Overlay->AddRect(ZoomRect);
  shownZoom_ = ZoomRect;
}

// Takes the shape away but leaves ZoomRect as it is, so ShowZoomRect can bring it back after a
// drag that came to nothing.
void TAudioPoolForm::HideZoomRect() {
  if (zoomShape_ != 0) FullFilePaint->Overlay->Remove(zoomShape_);
  zoomShape_ = 0;
  shownZoom_ = {};
}

// Takes the tree's current node over as the selection. A region node selects its wave too; a wave
// node selects no region. A node whose region or wave is no longer in the song selects nothing.
void TAudioPoolForm::RegionTreeChange() {
  QTreeWidgetItem* item = RegionTree->currentItem();
  int32_t wave = -1, region = -1;
  if (item && item->data(0, kKindRole).toInt() == kRegionNode) {
    const TAudioRegion* r = Song && Song->Regions ? Song->Regions->RegionById(item->data(0, kIdRole).toInt()) : nullptr;
    const TAudioWave* w = r && Song->Waves ? Song->Waves->WaveByKey(r->WaveKey) : nullptr;
    if (r && w) {
      wave = w->Key;
      region = r->Id;
      // 5 ms before and after the region.
      const int64_t start = std::max<int64_t>(r->Start - 50000, 0);
      // Near the file's start the margin moves to the far side: a region starting at 20000 is
      // shown from 0 with its length plus 100000, so 80000 units follow its end. The first
      // argument stops the view at the end of the wave.
      const int64_t length = std::min(WaveDuration(*w) - start, r->Length + 100000);
      FitZoomedViewOf(WaveDuration(*w), start, length);
    }
  } else if (item) {
    wave = item->data(0, kIdRole).toInt();
  }
  RegionScrollbar->setEnabled(region != -1);
  if (region == -1) {
    RegionScrollbar->blockSignals(true);
    RegionScrollbar->setRange(0, 0);
    RegionScrollbar->setValue(0);
    RegionScrollbar->blockSignals(false);
  }
  // The old rectangle goes before the selection changes, as it belongs to the former region.
  ZoomRect = {};
  ShowZoomRect();
  // Going from one region to another of the same wave keeps the drawn overview, and just the
  // zoomed view is rendered again.
  if (wave != SelectedWave) {
    SelectedWave = wave;
    FullFilePaint->Invalidate();
  }
  if (region != SelectedRegion) {
    SelectedRegion = region;
    RegionPaint->Invalidate();
  }
  // Needs the new selection in place, because ViewSpanRect looks up the current region and wave.
  ZoomRect = ViewSpanRect();
  ShowZoomRect();
}

// Zooms to the dragged rectangle. Without a region there is no zoomed view, and a rectangle under
// 2 pixels wide counts as a click; in both cases the earlier span is shown again.
void TAudioPoolForm::FinishSpanDrag(TRect rect) {
  if (SelectedRegion == -1 || !CurrentRegion()) {
    ShowZoomRect();
    return;
  }
  if (rect.Left > rect.Right) std::swap(rect.Left, rect.Right);
  if (rect.Right - rect.Left < 2) {
    ShowZoomRect();  // the previous view span stays
    return;
  }
  FullFilePaint->UpdateScale();
  const int64_t start = std::max<int64_t>(FullFilePaint->TimeAt(rect.Left), 0);
  // Measured from the limited start, so the right edge keeps its time.
  const int64_t length = FullFilePaint->TimeAt(rect.Right) - start;
  FitZoomedView(start, length);
  // Shown as the user drew it, although FitZoomedView rounds the view itself to whole pixels.
  ZoomRect = rect;
  ShowZoomRect();
  RegionPaint->Invalidate();
}

// Moves the edge named by DragState to the pointer's time; the other edge stays. For a region at
// 1000 with length 500, moving the start to 1200 gives length 300. Moving it to 1600 would give
// -100, which beeps and changes nothing. A length of 0 is allowed.
void TAudioPoolForm::FinishEdgeDrag(int32_t x) {
  TAudioRegion* region = CurrentRegion();
  if (!region || !Song) return;
  const TAudioWave* wave = CurrentWave();
  if (!wave) return;
  // An edge stays inside the file.
  const int64_t t = std::clamp<int64_t>(RegionPaint->TimeAt(x), 0, WaveDuration(*wave));
  int64_t start = region->Start, length = region->Length;
  if (DragState == 3) {
    length = region->Start + region->Length - t;
    start = t;
  } else {
    length = t - region->Start;
  }
  if (length < 0) {
    Beep();
    return;
  }
  // First 0 and last -1 stand for no bars, and stay so when no clip plays the region.
  int32_t first = 0, last = -1;
  std::unique_ptr<TBarElemPairArr> clips;
  TBigSet parts(64);
  if (Song->FindRegionUses(region->Id, clips, parts)) {
    TBarRange extent = kEmptyBarRange;
    if (clips->GetExtent(extent)) {
      first = extent.StartBar;
      last = extent.EndBar;
    }
  }
  // The step is pushed before the region changes, so that undo returns to the old span. If it
  // cannot be pushed, the edit is dropped.
  if (!PushUndoStep("change region", first, last)) return;
  // The inner point is pulled into the new span. std::clamp needs its bounds in order, which the
  // check for a negative length has ensured.
  const int64_t inner = std::clamp(region->Inner, start, start + length);
  const int32_t id = region->Id;
  Song->Regions->UpdateRegion(id, region->WaveKey, start, inner, length, region->Name);
  // Follows UpdateRegion, because the clips are rebuilt from the region's new values.
  Song->RebuildRegionClips(id, kSpanChanged);
  RegionPaint->Invalidate();
  PostPlayerRefresh();
}

// Renews both cursors with the pointer at rest. Mouse moves do not come when just a key changes,
// so the position is asked for here. The state of Ctrl comes from the key event itself.
void TAudioPoolForm::UpdateCursors(bool ctrl) {
  const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
  FullFilePaint->ApplyCursor(FullFilePaint->mapFromGlobal(QCursor::pos()), ctrl);
  RegionPaint->ApplyCursor(RegionPaint->mapFromGlobal(QCursor::pos()), ctrl, shift);
}

bool TAudioPoolForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Control) UpdateCursors(event->type() == QEvent::KeyPress);
    // While a name is being edited, Delete belongs to the editor. Otherwise it removes the current
    // node, and returning true keeps the key from the tree.
    if (watched == RegionTree && event->type() == QEvent::KeyPress && key->key() == Qt::Key_Delete &&
        !RegionTree->Editing()) {
      DeleteSelected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Playback ----------------------------------------------------------------------------

void TAudioPoolForm::PlayRange(const TAudioWave& wave, int64_t length, int64_t start) {
  // One audition at a time: the handle of the former is used up before a new one replaces it.
  StopPlay();
  // A length of -1 means from start to the wave's end.
  if (length == -1) length = WaveDuration(wave) - start;
  const int64_t offset = RoundFrames(wave, start) * wave.Format.nBlockAlign + wave.DataOffset;
  // The service takes the count as an int32_t, so longer stretches are cut to that limit and a
  // negative length becomes 0.
  const int64_t frames = std::clamp<int64_t>(RoundFrames(wave, length), 0, INT32_MAX);
  if (!services_.AuditionWaveFile) return;
  try {
    PlayHandle = services_.AuditionWaveFile(wave.FileName, offset, static_cast<int32_t>(frames), wave.Format);
  } catch (const EQuor& e) {
    // A failed start leaves 0, so StopPlay does not try to end it.
    PlayHandle = 0;
    Prompts().Message(e.what(), "");
  }
}

// Handle 0 means nothing is playing, which lets callers stop without checking first.
void TAudioPoolForm::StopPlay() {
  if (PlayHandle == 0) return;
  if (services_.StopAudition) services_.StopAudition(PlayHandle);
  PlayHandle = 0;
}

void TAudioPoolForm::PlayFileClick() {
  if (const TAudioWave* wave = CurrentWave()) PlayRange(*wave, -1, 0);
}

void TAudioPoolForm::PlayRegionClick() {
  const TAudioRegion* region = CurrentRegion();
  const TAudioWave* wave = CurrentWave();
  // The region's times count within its own wave, so the two must belong together.
  if (region && wave && region->WaveKey == wave->Key) PlayRange(*wave, region->Length, region->Start);
}

// Plays what the zoomed view shows, not the region.
void TAudioPoolForm::PlaySelectionClick() {
  if (const TAudioWave* wave = CurrentWave(); wave && SelectedRegion != -1) PlayRange(*wave, ViewLength, ViewStart);
}

// ---- Editing ------------------------------------------------------------------------------

bool TAudioPoolForm::PushUndoStep(const std::string& description, int32_t firstBar, int32_t lastBar) {
  // Records the audio part of the song for undo. On failure it tells the user and returns false,
  // and the callers then give up their change. It has to run before the song is altered.
  try {
    UndoStack().PushUndo(description, Song, kPieceAudio, firstBar, lastBar);
    return true;
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
    return false;
  }
}

void TAudioPoolForm::Beep() {
  if (services_.Beep) services_.Beep();
}

// Adds a region over the span in the zoomed view, or over the whole wave when no region is
// selected, and selects it.
void TAudioPoolForm::CreateNewRegionClick() {
  const TAudioWave* wave = CurrentWave();
  if (!wave || !Song) return;
  const int64_t duration = WaveDuration(*wave);
  int64_t start = 0, length = duration;
  if (SelectedRegion != -1) {
    start = ViewStart;
    // The zoomed view may reach past the file's end; the region does not.
    length = std::min(ViewLength, duration - ViewStart);
  }
  const std::string name = NewRegionName(wave->FileName, [this](const std::string& n) {
    // Looks through the nodes at both levels, so a new name also differs from the shown wave
    // names.
    return !RegionTree->findItems(QString::fromStdString(n), Qt::MatchExactly | Qt::MatchRecursive).isEmpty();
  });
  // The inner point starts out equal to the region's start.
  const int32_t id = Song->Regions->AddRegion(wave->Key, name, start, start, length);
  QTreeWidgetItem* waveNode = WaveNode(wave->Key);
  if (!waveNode) return;
  filling_ = true;
  QTreeWidgetItem* node = AddRegionNode(waveNode, *Song->Regions->RegionById(id));
  // Lifted before the node becomes current, so that RegionTreeChange runs and shows the new
  // region.
  filling_ = false;
  RegionTree->setCurrentItem(node);
  PostPlayerRefresh();
}

// Writes an edited node text into the region and keeps its other values. A change that left the
// text as it was, such as a new icon, ends at the comparison and does not mark the song as
// modified.
void TAudioPoolForm::RegionRenamed(QTreeWidgetItem* item) {
  if (!item || !Song || item->data(0, kKindRole).toInt() != kRegionNode) return;
  TAudioRegion* r = Song->Regions->RegionById(item->data(0, kIdRole).toInt());
  const std::string text = item->text(0).toStdString();
  if (!r || r->Name == text) return;
  Song->Regions->UpdateRegion(r->Id, r->WaveKey, r->Start, r->Inner, r->Length, text);
  Song->Modified = 1;
}

// Deletes the selected region, or the selected wave with its regions, along with the clips that
// play them. It asks first if any clip does. The undo step comes after the question and before the
// first change, so refusing leaves song and undo list alone.
void TAudioPoolForm::DeleteSelected() {
  QTreeWidgetItem* item = RegionTree->currentItem();
  if (!item || !Song) return;
  // Read now, because the node is deleted before the song is changed.
  const int32_t id = item->data(0, kIdRole).toInt();
  StopPlay();
  // The bars of every clip of the regions.
  auto extentOf = [this](const std::vector<int32_t>& ids, int32_t& first, int32_t& last) {
    bool used = false;
    TBarRange all = kEmptyBarRange;
    for (int32_t r : ids) {
      std::unique_ptr<TBarElemPairArr> clips;
      TBigSet parts(64);
      if (!Song->FindRegionUses(r, clips, parts)) continue;
      used = true;
      TBarRange e = kEmptyBarRange;
      if (clips->GetExtent(e)) {
        // Widens one range over the clips of the given regions: bars 4 to 8 and 12 to 20 give 4 to
        // 20. It begins with the empty range, whose start lies after its end; if it is still so
        // afterwards, first and last become 0 and -1.
        all.StartBar = std::min(all.StartBar, e.StartBar);
        all.EndBar = std::max(all.EndBar, e.EndBar);
      }
    }
    first = 0;
    last = -1;
    if (all.StartBar <= all.EndBar) {
      first = all.StartBar;
      last = all.EndBar;
    }
    return used;
  };
  int32_t first = 0, last = -1;
  // Deleting the current node makes the tree choose another, which would run RegionTreeChange
  // halfway through. Each early return has to clear the flag again.
  filling_ = true;
  if (item->data(0, kKindRole).toInt() == kRegionNode) {
    if (extentOf({id}, first, last) &&
        !Prompts().YesNo(this, "Region is used. Do you still want to delete?", "Delete Region", kPromptIconQuestion)) {
      filling_ = false;
      return;
    }
    if (!PushUndoStep("delete region", first, last)) {
      filling_ = false;
      return;
    }
    delete item;
    Song->DeleteRegionClips(id);
  } else {
    // The ids are copied to a list first, so the deletions below do not walk the set.
    std::unique_ptr<TBigSet> set;
    std::vector<int32_t> regions;
    if (Song->Regions->RegionsOfWave(id, set) > 0)
      for (int32_t r = -1; set->Next(r) >= 0;) regions.push_back(r);
    if (regions.empty()) {
      // No region means no clip can play the wave, so there is no question and no bar range.
      if (!PushUndoStep("delete wave", 0, -1)) {
        filling_ = false;
        return;
      }
    } else {
      if (extentOf(regions, first, last) &&
          !Prompts().YesNo(this, "Wave is used. Do you still want to delete?", "Delete Wave", kPromptIconQuestion)) {
        filling_ = false;
        return;
      }
      if (!PushUndoStep("delete region", first, last)) {
        filling_ = false;
        return;
      }
      // The regions go before the wave they refer to.
      for (int32_t r : regions) Song->DeleteRegionClips(r);
    }
    delete item;
    Song->Waves->DeleteWave(id);
  }
  // Done with the handlers still held off; ClearSelection then resets the views.
  RegionTree->setCurrentItem(nullptr);
  filling_ = false;
  // A deleted region's id may come back for a new region: nothing of it
  // stays selected.
  ClearSelection();
  PostPlayerRefresh();
  PostRegionUseChanged();
}

// Imports the files as new waves under a single undo step, so one undo takes back the whole drop.
// A file that fails does not stop the others.
void TAudioPoolForm::DropFiles(const std::vector<std::string>& files) {
  if (files.empty() || !Song || !Song->Waves) return;
  if (!PushUndoStep("drop wave", 0, -1)) return;
  std::vector<std::string> failures;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (const std::string& file : files) {
    std::string ext = fs::path(file).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // Compared in lower case, so "TAKE.WAV" passes.
    if (ext != ".wav" && ext != ".mp3") {
      failures.push_back(BareName(file) + ": Must be wave file (*.wav or *.mp3)");
      continue;
    }
    // Stays -1 if the import throws. A negative key without an exception keeps the general reason
    // below.
    int32_t key = -1;
    std::string reason = "not a wave file that can be read";
    try {
      key = ImportWaveFile(*Song->Waves, 0, file);
    } catch (const EQuor& e) {
      reason = e.what();
    }
    if (key < 0) {
      failures.push_back(BareName(file) + ": " + reason);
      continue;
    }
    // AddWaveNode sets data on a node already in the tree, which would otherwise reach
    // RegionRenamed.
    filling_ = true;
    AddWaveNode(*Song->Waves->WaveByKey(key));
    filling_ = false;
    Song->Waves->MakeOverview(key);
  }
  QApplication::restoreOverrideCursor();
  Song->Modified = 1;
  // Shown after the loop, when the wait cursor is gone and the remaining files are in.
  for (const std::string& f : failures) Prompts().Message("Cannot import " + f, "");
}

void TAudioPoolForm::dragEnterEvent(QDragEnterEvent* event) {
  // Qt sends no drop unless the drag was accepted on entry, so drags without files end here.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TAudioPoolForm::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  DroppedFileList(event->mimeData(), files);
  event->acceptProposedAction();
  DropFiles(files);
}

// Changes the recording directory and has the player reload its names. The label follows only on
// success.
void TAudioPoolForm::RecDirButtonClick() {
  std::string folder = Recdir->text().toStdString();
  if (!Prompts().SelectFolderDialog("Select recording directory", folder)) return;
  TQuorRegistry& registry = QuorRegistry();
  const std::string previous = registry.GetWavDir();
  // Stored before the reload, which is given no folder of its own. The former directory is kept
  // for putting back.
  registry.SetWavDir(folder);
  try {
    if (services_.ReloadRecordingNames) services_.ReloadRecordingNames();
  } catch (const EQuor& e) {
    // The player keeps recording where it did.
    registry.SetWavDir(previous);
    // Reloads with the former directory. A second failure is dropped, so the user sees the message
    // of the first.
    try {
      services_.ReloadRecordingNames();
    } catch (const EQuor&) {
    }
    Prompts().Message(e.what(), "");
    return;
  }
  Recdir->setText(QString::fromStdString(folder));
}

}  // namespace quor::windows
