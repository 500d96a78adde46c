// Strips and their paint panels.
#include "windows/MusicPaint.h"

#include <QBitmap>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/Messages.h"
#include "files/Sequence_D.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "widgets/Resources.h"
#include "widgets/WindowUtils.h"
#include "widgets/XorOverlay.h"
#include "windows/ArrPageCommon.h"
#include "engine/CrossOverGate.h"

namespace quor::windows {

namespace {

// One width for all strips. Changing it moves nothing by itself; strips read it the next time they
// place their paint panel.
int32_t g_headerWidth = kNormalHeaderWidth;

// The selection entry of a whole part.
constexpr uint8_t kWholePartEntry = 13;

// Loaded means that loading was tried, not that it succeeded; names that failed are collected in
// Missing.
struct TArrangeBitmaps {
  bool Loaded = false;
  QPixmap Dots[3];
  QPixmap Indicator;
  std::vector<std::string> Missing;
};

TArrangeBitmaps& Bitmaps() {
  // Built on first use and not at program start, because a QPixmap needs the running
  // QGuiApplication.
  static TArrangeBitmaps b;
  return b;
}

// A transparent program bitmap; a name that does not load goes on the missing list.
QPixmap Load(const char* name, std::vector<std::string>& missing) {
  QPixmap p = LoadTransparentProgramBitmap(name);
  if (p.isNull()) missing.emplace_back(name);
  return p;
}

// TRect's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. Hence the sum with the width: left 10 and width 5 give Right 15, not 14.
TRect RectOf(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect QRectOf(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

}  // namespace

int32_t HeaderWidth() { return g_headerWidth; }
void SetHeaderWidth(int32_t width) { g_headerWidth = width; }

QScrollBar* SharedKeyScrollBar() {
  // The bar is a child of the strip that uses it and may be destroyed along with it. QPointer then
  // turns null and the next call makes a new one.
  static QPointer<QScrollBar> bar;
  if (!bar) {
    bar = new QScrollBar(Qt::Vertical);
    bar->hide();
  }
  return bar;
}

std::vector<std::string> LoadArrangeBitmaps() {
  TArrangeBitmaps& b = Bitmaps();
  if (b.Loaded) return {};
  // Set before loading, so a call arriving while the message is shown returns at once and the
  // message appears only once. Later calls answer an empty list even if images were missing.
  b.Loaded = true;
  b.Dots[0] = Load("recdotgraybmp.bmp", b.Missing);
  b.Dots[1] = Load("recdotgreenbmp.bmp", b.Missing);
  b.Dots[2] = Load("recdotredbmp.bmp", b.Missing);
  b.Indicator = Load("PositionIndicator.bmp", b.Missing);
  if (!b.Missing.empty()) {
    std::string text = "These images of the program folder's \"rtBitmaps\" are missing; blanks stand in for them:";
    for (const std::string& m : b.Missing) text += "\n" + m;
    ShowMsg(text);
  }
  return b.Missing;
}

// Also resets Loaded, so the next request loads the images again. Pixmaps should go while the
// application object still exists.
void FreeArrangeBitmaps() { Bitmaps() = TArrangeBitmaps{}; }

const QPixmap& RecordDotBmp(uint8_t state) {
  LoadArrangeBitmaps();
  // 0 is gray, 1 green, 2 red; a state above 2 falls back to gray.
  return Bitmaps().Dots[state > 2 ? 0 : state];
}

const QPixmap& PositionIndicatorBmp() {
  LoadArrangeBitmaps();
  return Bitmaps().Indicator;
}

// In the detail view the button sits at the left edge below the first line; otherwise it stays on
// the first line, further right in the wide header than in the compact one.
TPoint RecordButtonOffset(bool compact, bool detail) {
  if (detail) return compact ? TPoint{2, 38} : TPoint{2, 24};
  return compact ? TPoint{43, 2} : TPoint{87, 1};
}

// ---- Paint panels -------------------------------------------------------------

TPaintPanel::TPaintPanel(QWidget* parent, TArrCommon& common) : QWidget(parent), Common(common) {
  // Without auto fill Qt would not paint the palette's Window colour, and the white would not
  // show.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
}

TChanPaintPanel::TChanPaintPanel(QWidget* parent, TArrCommon& common, int32_t partKey)
    : TPaintPanel(parent, common), PartKey(partKey) {
  // Every paint copies its columns from the picture: nothing is erased.
  setAutoFillBackground(false);
  // This promises Qt that each paint covers its whole area, which paintEvent does by copying the
  // picture over the event's rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setAcceptDrops(true);
  SetObjectColors(false, false);
  SetBlockColors(false);
}

// Null when the panel's parent is not a part strip; callers have to check.
TChandisplay* TChanPaintPanel::Strip() const { return dynamic_cast<TChandisplay*>(parentWidget()); }

bool TChanPaintPanel::IsActive() const {
  const TChandisplay* s = Strip();
  return s && s->ActiveFlag;
}

int32_t TChanPaintPanel::ViewKind() const {
  // The detail view takes precedence over the bar selection mode.
  if (IsDetailView()) return 3;
  return Common.RectSel->BarSelectMode ? 2 : 1;
}

void TChanPaintPanel::SetVerticalZoom(double zoom) {
  VerticalZoom = zoom;
  // A frozen picture shows the old zoom, so the next paint must draw anew. Repainting is left to
  // the caller.
  PictureFrozen = false;
}

void TChanPaintPanel::SetObjectColors(bool selected, bool faded) {
  if (selected) {
    ObjectPen = {TPenStyle::Solid, 1, faded ? 0xE0DFFFu : 0x0000FFu};
    ObjectBrush = {TBrushStyle::Solid, faded ? 0xF0EFFFu : 0xB47FFFu};
  } else {
    ObjectPen = {TPenStyle::Solid, 1, faded ? 0xD0D0D0u : 0u};
    ObjectBrush = {TBrushStyle::Solid, faded ? 0xE0E0E0u : 0xC0C0C0u};
  }
}

void TChanPaintPanel::SetBlockColors(bool selected) {
  BlockPen = {TPenStyle::Solid, 1, selected ? 0x0000FFu : 0u};
  BlockBrush = {TBrushStyle::Solid, selected ? 0xB47FFFu : 0xC0D8E9u};
}

void TChanPaintPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The lane keeps 5 pixels free above and below: a height of 49 gives 5 to 44.
  LaneTop = 5;
  LaneBottom = height() - 5;
}

void TChanPaintPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt's default double-click handler calls mousePressEvent, so a press is handled after DblClick
  // has run.
  DblClick();
  QWidget::mouseDoubleClickEvent(event);
}

// Redraws the picture for the clip's columns, always at full height whatever the clip's own
// height. Whole columns are needed because TimeAxisMoved later shifts them sideways as they are.
void TChanPaintPanel::RebuildColumns(const QRect& clip) {
  const QRect cols = QRect(clip.left(), 0, clip.width(), height()).intersected(rect());
  if (cols.isEmpty()) return;
  // An image of the screen's opaque format: it goes to the screen by a
  // plain copy, and lines go straight into its pixels.
  if (picture_.size() != size()) picture_ = QImage(size(), QImage::Format_RGB32);
  ColumnsRebuilt += cols.width();
  QPainter painter(&picture_);
  // The whole picture needs no clip (and unclipped, the painter's lines
  // are written into the pixels directly).
  if (cols != picture_.rect()) painter.setClipRect(cols);
  // The white ground is skipped when the content covers its clip anyway.
  if (!PaintsWholeClip()) painter.fillRect(cols, Qt::white);
  TGdiDc dc(&painter);
  if (DrawLog) dc.AttachLog(DrawLog);
  PaintContent(dc, cols);
  // Start and scale of the axis are kept with the picture; TimeAxisMoved compares them to decide
  // whether it can be shifted.
  pictureLeft_ = Common.TimePos->LeftTime;
  pictureUnits_ = Common.TimePos->UnitsPerPixel;
  pictureValid_ = true;
}

namespace {

// Moves an image's rows dx pixels sideways; the columns moved away from
// keep what they held.
void ScrollRows(QImage& image, int32_t dx) {
  // With a width of 10 and dx 3, columns 0 to 6 move to 3 to 9 and columns 0 to 2 wait for the
  // repaint. Source and target overlap, which is why memmove is used; the 32-bit steps match
  // Format_RGB32.
  const int32_t w = image.width(), n = w - std::abs(dx);
  if (dx == 0 || n <= 0) return;
  for (int32_t y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
    if (dx > 0)
      std::memmove(line + dx, line, static_cast<size_t>(n) * sizeof(uint32_t));
    else
      std::memmove(line, line - dx, static_cast<size_t>(n) * sizeof(uint32_t));
  }
}

}  // namespace

void TChanPaintPanel::TimeAxisMoved() {
  PictureFrozen = false;
  const TTimePosControl& axis = *Common.TimePos;
  // Positive when the view moved back in time, so the picture goes right. At 10 units per pixel,
  // LeftTime going from 100 to 140 gives -40 and a shift of -4 pixels.
  const int64_t moved = pictureLeft_ - axis.LeftTime;
  // Times fall on pixels rounded half to even: a shift by an even number
  // of pixels moves every one of them by as many, an odd one not those
  // half a pixel past a column.
  if (!pictureValid_ || pictureUnits_ != axis.UnitsPerPixel || moved % (2 * axis.UnitsPerPixel) != 0 ||
      std::llabs(moved / axis.UnitsPerPixel) >= width()) {
    // Also taken when the scale changed or the shift is as wide as the panel, as no column could
    // be reused then. At 10 units per pixel a move of 30 is 3 pixels, an odd number, and redraws
    // everything.
    update();
    return;
  }
  const int32_t dx = static_cast<int32_t>(moved / axis.UnitsPerPixel);
  if (dx == 0) return;
  // The picture on the screen moves along; the paint event that follows
  // asks only for the exposed columns.
  ScrollRows(picture_, dx);
  pictureLeft_ = axis.LeftTime;
  // The picture and its start time must be shifted before the paint event arrives, as it adds new
  // columns to them. Given a rectangle, scroll leaves child widgets in place.
  scroll(dx, 0, rect());
}

void TChanPaintPanel::paintEvent(QPaintEvent* event) {
  const QRect r = event->rect();
  // The size check keeps a frozen picture from being used after a resize.
  if (PictureFrozen && picture_.size() == size()) {
    // Only drag feedback moved over the panel: its picture stands.
    QPainter painter(this);
    painter.drawImage(r, picture_, r);
    return;
  }
  ++ContentPaints;
  RebuildColumns(r);
  {
    // The block ends this painter before PaintBarSelection, so SyncCells finds none open on the
    // panel.
    QPainter painter(this);
    painter.drawImage(r, picture_, r);
  }
  PaintBarSelection();
}

void TChanPaintPanel::PaintBarSelection() {
  if (!Common.Callbacks.StripIndexOfPart) return;
  Common.RectSel->SyncCells(Common.Callbacks.StripIndexOfPart(PartKey), this);
}

// Answers -1 when there is no song, no part list or no such part.
int32_t TChanPaintPanel::PartLine() const {
  Museq_A* song = Common.SongA();
  const TSinglePartData* part = song && song->Parts ? song->Parts->FindPart(PartKey) : nullptr;
  return part ? part->Line : -1;
}

// One step of scrolling while the pointer is dragged outside the panel. Drawing in XOR twice at
// the same place cancels out, so the selection is drawn once before anything moves and once again
// after Offset.
void TChanPaintPanel::AutoScrollStep(QPoint point) {
  PictureFrozen = false;
  TRectSelection& sel = *Common.RectSel;
  TTimePosControl& axis = *Common.TimePos;
  const int64_t oldLeft = axis.LeftTime;
  sel.XorDraw();
  if (QScrollBar* hs = axis.PositionScroll) {
    // A twelfth of the bar's single step but at least 1: 24 gives 2, and 5 gives 1.
    const int32_t step = std::max(hs->singleStep() / 12, 1);
    if (point.x() >= width())
      hs->setValue(hs->value() + step);
    else if (point.x() < 0)
      hs->setValue(hs->value() - step);
  }
  int32_t dy = 0;
  if (auto* roll = dynamic_cast<TMidiPaintPanel*>(this)) {
    const int32_t old = roll->KeyScroll;
    int32_t n = old;
    if (point.y() >= height()) ++n;
    if (point.y() < 0) --n;
    n = std::clamp(n, 0, 127);
    if (n != old) {
      // With a scroll bar the change goes through it: its signal reaches KeyScrollChange, which
      // sets the panel. Without one the panel is set directly.
      if (auto* midi = dynamic_cast<TMidiChanDisplay*>(Strip()); midi && midi->KeyScrollBar())
        midi->KeyScrollBar()->setValue(n);
      else
        roll->SetKeyScroll(n);
    }
    // Measured from the KeyScroll actually reached, since the bar may have limited it. One row at
    // zoom 8 gives 8 pixels.
    dy = static_cast<int32_t>(std::lround((roll->KeyScroll - old) * VerticalZoom));
  }
  // The old left edge, seen on the new axis, tells how far the view travelled: if it now lies at
  // pixel -12, the offset is 12.
  sel.Offset(-axis.TimeToPixel(oldLeft), dy);
  update();
  sel.XorDraw();
}

TMidiPaintPanel::TMidiPaintPanel(QWidget* parent, TArrCommon& common, int32_t partKey)
    : TChanPaintPanel(parent, common, partKey) {
  int32_t low = 67, high = 68;
  NoteKeyRange(low, high);
  // The notes' rows centred on a 39-pixel area.
  const double centreRow = (255.0 - high - low) / 2.0;
  SetKeyScroll(std::max(static_cast<int32_t>(std::lround(centreRow - 19.5 / VerticalZoom)), 0));
}

void TMidiPaintPanel::NoteKeyRange(int32_t& low, int32_t& high) const {
  Museq_A* song = Common.SongA();
  // Starting values outside the range of keys: if hi is still negative after the walk, no note was
  // found and 67 to 68 is answered. The walk visits each note of the part in each bar.
  int32_t lo = 128, hi = -1;
  if (song)
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next) {
      // A bar may hold fewer slots than the part key asks for; it counts as having no notes.
      if (PartKey < 0 || static_cast<size_t>(PartKey) >= bar->PartSlots.size()) continue;
      for (const TNoteRec* n = bar->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
        lo = std::min<int32_t>(lo, n->Pitch);
        hi = std::max<int32_t>(hi, n->Pitch);
      }
    }
  if (hi < 0) {
    low = 67;
    high = 68;
  } else {
    low = lo;
    high = hi;
  }
}

int32_t TMidiPaintPanel::DetailZoomThreshold() const {
  Museq_A* song = Common.SongA();
  const TSinglePartData* part = song && song->Parts ? song->Parts->FindPart(PartKey) : nullptr;
  // Drum parts need a larger zoom than others before the detail view starts.
  return part && part->DrumDisplay ? 8 : 6;
}

void TMidiPaintPanel::SetVerticalZoom(double zoom) {
  TChanPaintPanel::SetVerticalZoom(zoom);
  // Asked after the new zoom is stored, so that visibility follows the new view.
  if (Keyboard) Keyboard->setVisible(IsDetailView());
}

// The value counts rows scrolled off at the top: 40 makes key 87 the top one. Nothing is limited
// or repainted here; both are up to the callers.
void TMidiPaintPanel::SetKeyScroll(int32_t n) {
  PictureFrozen = false;
  KeyScroll = n;
  if (Keyboard) Keyboard->SetTopKey(127 - n);
}

// ---- Display panels ---------------------------------------------------------------

TDisplayPanel::TDisplayPanel(QWidget* parent, TArrCommon& common, const QRect& rect)
    : QWidget(parent), Common(common) {
  setGeometry(rect);
}

TDisplayPanel::~TDisplayPanel() = default;

void TDisplayPanel::SetPaintPanel(QWidget* panel) {
  // The panel must not be null. It gets its place before it is shown.
  paint_ = panel;
  PlacePaintPanel();
  paint_->show();
}

// Leaves the header free on the left and 4 pixels on the other sides, where paintEvent draws the
// frame.
TRect TDisplayPanel::PaintPanelRect(int32_t width, int32_t height) const {
  return {HeaderWidth(), 4, width - 4, height - 4};
}

TRect TDisplayPanel::FrameRect() const {
  if (!paint_) return {};
  TRect r = RectOf(paint_->geometry());
  // A visible keyboard stands left of the paint panel, so the frame is widened to include it.
  if (auto* midi = dynamic_cast<const TMidiChanDisplay*>(this))
    if (const TKeyboardControl* keys = midi->MidiPanel()->Keyboard; keys && keys->isVisible()) r.Left = keys->x();
  return r;
}

void TDisplayPanel::PlacePaintPanel() {
  if (!paint_) return;
  const TRect r = PaintPanelRect(width(), height());
  // A strip narrower than its header yields a right edge left of the left one; normalized swaps
  // them so Qt gets no negative width.
  paint_->setGeometry(QRectOf(r).normalized());
}

void TDisplayPanel::Relayout(bool) { PlacePaintPanel(); }

void TDisplayPanel::SetParentPanel(QWidget* parent) {
  // Reparenting hides the strip, so it is shown again, below its siblings.
  setParent(parent);
  lower();
  show();
}

void TDisplayPanel::resizeEvent(QResizeEvent* event) {
  // Placed first because subclasses position the scroll bar and keyboard from the paint panel's
  // geometry once this handler returns.
  PlacePaintPanel();
  QWidget::resizeEvent(event);
}

void TDisplayPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TGdiDc dc(&painter);
  TRect r = FrameRect();
  r = {r.Left - 2, r.Top - 2, r.Right + 2, r.Bottom + 2};
  DrawBumpFrame(dc, r);
}

void TDisplayPanel::CreateRecordButton(TPoint position) {
  record_ = new QToolButton(this);
  record_->setAutoRaise(true);
  record_->setCheckable(true);
  record_->setGeometry(position.X, position.Y, 16, 16);
  record_->setIconSize(QSize(16, 16));
  record_->setIcon(QIcon(RecordDotBmp(0)));
  record_->setFocusPolicy(Qt::NoFocus);
  QObject::connect(record_, &QToolButton::clicked, this, [this] {
    // The click only passes the request on. Icon and check mark are set by UpdateRecordButton.
    auto* strip = dynamic_cast<TChandisplay*>(this);
    if (strip && Common.Callbacks.ToggleRecordEnable) Common.Callbacks.ToggleRecordEnable(strip);
  });
  record_->show();
}

void TDisplayPanel::UpdateRecordButton(uint8_t state) {
  if (!record_) return;
  record_->setIcon(QIcon(RecordDotBmp(state)));
  // States 1 and 2 both count as pressed. setChecked does not emit clicked, so this cannot trigger
  // the callback again.
  record_->setChecked(state == 1 || state == 2);
}

// ---- Part strips ---------------------------------------------------------------------

void TStripNameLabel::mousePressEvent(QMouseEvent* event) {
  // A handler replaces the label's own reaction to the press instead of adding to it.
  if (OnPress)
    OnPress(event->button());
  else
    namelabeltyp::mousePressEvent(event);
}

TChandisplay::TChandisplay(QWidget* parent, int32_t partKey, TArrCommon& common, const QRect& rect)
    : TDisplayPanel(parent, common, rect), PartKey(partKey) {
  setMouseTracking(true);
  // As the mixer makes a track's name label: 66 wide.
  NameLabel = new TStripNameLabel(this);
  NameLabel->resize(66, NameLabel->height());
  NameLabel->move(2, 1);
  // Stays hidden until Relayout shows it for the wide header.
  NameLabel->hide();
  NameLabel->OnPress = [this](Qt::MouseButton b) { HeaderMouseDown(b); };
  if (Museq_A* song = common.SongA(); song && song->Parts)
    if (const TSinglePartData* part = song->Parts->FindPart(partKey)) NameLabel->SetText(part->Name);
}

void TChandisplay::FinishCreate() {
  // Midi and wave strips have set their own panel by now; only a strip without one gets the plain
  // kind.
  if (!paint_) SetPaintPanel(new TChanPaintPanel(this, Common, PartKey));
}

TChandisplay::~TChandisplay() {
  // Virtual calls no longer reach a subclass here, so each destructor names its own version. A
  // midi strip's destructor runs first and clears the flag, which skips this one.
  if (ActiveFlag) TChandisplay::Activate(false);
}

int32_t TChandisplay::MaxHeight() const { return INT_MAX; }

void TChandisplay::Activate(bool on) {
  // The form takes its zoom and lane buttons back from a strip that goes.
  ActiveFlag = on ? 1 : 0;
}

void TChandisplay::Relayout(bool compact) {
  TDisplayPanel::Relayout(compact);
  // The detail position is used only for the active strip.
  const bool detail = ActiveFlag && ChanPanel() && ChanPanel()->IsDetailView();
  if (record_) {
    const TPoint p = RecordButtonOffset(compact, detail);
    record_->move(p.X, p.Y);
  }
  NameLabel->setVisible(!compact);
}

void SetTrackDisplayActive(TChandisplay* strip, bool on) {
  if (!strip) return;
  if (on) {
    // Switching on is left to the callback if there is one, so the strip's own Activate is not
    // called here; switching off goes straight to the strip.
    if (strip->Common.Callbacks.SetActiveTrack)
      strip->Common.Callbacks.SetActiveTrack(strip->PartKey);
    else
      strip->Activate(true);
  } else {
    strip->Activate(false);
  }
}

void TChandisplay::mousePressEvent(QMouseEvent* event) {
  SetActiveDocForm(window());
  const int32_t y = event->position().toPoint().y();
  // The lowest 2 pixels are the height grip; a press there starts a drag and does not activate the
  // track.
  if (event->button() == Qt::LeftButton && y >= height() - 2) {
    HeightDrag = 1;
    // Keeps the distance from pointer to lower edge: pressed at 59 of 60 it is 1, and moving to 79
    // gives a height of 80.
    dragOffset_ = height() - y;
    return;
  }
  SetTrackDisplayActive(this, true);
  if (event->button() == Qt::RightButton && Common.Callbacks.TrackPopup)
    Common.Callbacks.TrackPopup(this, event->globalPosition().toPoint());
}

void TChandisplay::mouseMoveEvent(QMouseEvent* event) {
  const int32_t y = event->position().toPoint().y();
  if (!HeightDrag) {
    if (y >= height() - 2)
      setCursor(Qt::SplitVCursor);
    else
      unsetCursor();
    return;
  }
  // The lower limit is applied last, so 49 holds even where MaxHeight is smaller.
  const int32_t h = std::max(49, std::min(y + dragOffset_, MaxHeight()));
  if (h != height()) {
    resize(width(), h);
    if (Common.Callbacks.RestackTracks) Common.Callbacks.RestackTracks();
  }
}

void TChandisplay::mouseReleaseEvent(QMouseEvent*) {
  if (!HeightDrag) return;
  HeightDrag = 0;
  // The mixer is refreshed once when the drag ends, while the tracks are restacked at each step.
  if (TCrossOverGate* gate = Common.Gate()) gate->DoRefreshMixer();
  if (Common.Callbacks.UpdateVerticalScroll) Common.Callbacks.UpdateVerticalScroll();
}

void TChandisplay::HeaderMouseDown(Qt::MouseButton button) {
  SetActiveDocForm(window());
  SetTrackDisplayActive(this, true);
  if (button == Qt::RightButton) {
    // The label passes on only the button, so the position comes from the cursor.
    if (Common.Callbacks.TrackPopup) Common.Callbacks.TrackPopup(this, QCursor::pos());
    return;
  }
  if (button != Qt::LeftButton) return;
  Museq_A* song = Common.SongA();
  if (!song || !song->Selection) return;
  // A left click replaces the selection with the whole part; the old one is cleared and repainted
  // before the new entry goes in.
  if (song->Selection->Count() > 0) {
    song->ClearSelection();
    if (Common.Callbacks.RepaintStrip) Common.Callbacks.RepaintStrip(-1);
  }
  song->Selection->AddObject(kWholePartEntry, song->CurrentPos.Bar, PartKey, nullptr);
  if (Common.Properties) Common.Properties->LoadObjects(*song->Selection);
  song->PostSelectionChanged();
}

TMidiChanDisplay::TMidiChanDisplay(QWidget* parent, int32_t partKey, TArrCommon& common, const QRect& rect)
    : TChandisplay(parent, partKey, common, rect) {
  // Must come before FinishCreate, which would otherwise make a plain panel.
  SetPaintPanel(new TMidiPaintPanel(this, common, partKey));
  CreateRecordButton(RecordButtonOffset(HeaderWidth() == kCompactHeaderWidth, false));
  FinishCreate();
}

TMidiChanDisplay::~TMidiChanDisplay() {
  // Gives the shared scroll bar and keyboard back before the strip's children are destroyed.
  if (ActiveFlag) TMidiChanDisplay::Activate(false);
}

int32_t TMidiChanDisplay::MaxHeight() const {
  // All 128 keys at the current zoom plus the 4-pixel margins above and below: zoom 5 gives 648.
  return static_cast<int32_t>(std::lround(MidiPanel()->VerticalZoom * 128)) + 8;
}

void TMidiChanDisplay::Activate(bool on) {
  QScrollBar* bar = SharedKeyScrollBar();
  if (on) {
    // Activating twice must not connect the bar twice, hence the check. The keyboard is attached
    // again each time.
    if (!keyScroll_) {
      keyScroll_ = bar;
      bar->setParent(this);
      QObject::connect(bar, &QScrollBar::valueChanged, this, [this](int v) { KeyScrollChange(v); });
      PlaceScrollBar();
      bar->show();
      bar->raise();
    }
    TKeyboardControl::Instance()->AttachTo(this);
    update();
  } else if (keyScroll_) {
    // Deactivate the old strip before the next one is activated: this branch hides and unparents
    // the shared bar whoever holds it by then.
    QObject::disconnect(bar, &QScrollBar::valueChanged, this, nullptr);
    bar->hide();
    bar->setParent(nullptr);
    keyScroll_ = nullptr;
    // The keyboard is detached only while it still belongs to this panel.
    if (TKeyboardControl::Instance()->Panel() == MidiPanel()) TKeyboardControl::Instance()->AttachTo(nullptr);
    MidiPanel()->Keyboard = nullptr;
  }
  TChandisplay::Activate(on);
}

void TMidiChanDisplay::PlaceScrollBar() {
  if (!keyScroll_) return;
  const QRect g = paint_->geometry();
  keyScroll_->setGeometry(g.right() + 1 - 14, g.top(), 14, g.height());
  const TMidiPaintPanel* panel = MidiPanel();
  // The range ends where key 0 reaches the bottom: 200 pixels at zoom 5 show 40 rows, so the
  // maximum is 88 and the page step (127 - 88) / 4 = 9.
  const int32_t maximum = std::max(128 - static_cast<int32_t>(RoundEvenD(g.height() / panel->VerticalZoom)), 0);
  // setRange can change the value and emit valueChanged, which would overwrite KeyScroll before it
  // is read back below.
  const QSignalBlocker block(keyScroll_);
  keyScroll_->setRange(0, maximum);
  keyScroll_->setSingleStep(1);
  keyScroll_->setPageStep(std::max((127 - maximum) / 4, 1));
  keyScroll_->setEnabled(maximum > 0);
  if (maximum > 0) keyScroll_->setValue(panel->KeyScroll);
}

void TMidiChanDisplay::KeyScrollChange(int32_t value) {
  MidiPanel()->SetKeyScroll(value);
  paint_->update();
}

void TMidiChanDisplay::CentreKeyRect(const QRect& rect) {
  TMidiPaintPanel* panel = MidiPanel();
  // Rows between the rectangle's centre and the panel's: centre 130 in a panel 100 high at zoom 8
  // gives 10, so KeyScroll 30 becomes 40.
  const double rows = (rect.center().y() - paint_->height() / 2.0) / panel->VerticalZoom;
  const int32_t n = std::max(panel->KeyScroll + static_cast<int32_t>(std::lround(rows)), 0);
  if (keyScroll_)
    keyScroll_->setValue(n);
  else
    panel->SetKeyScroll(n);
}

void TMidiChanDisplay::resizeEvent(QResizeEvent* event) {
  TChandisplay::resizeEvent(event);
  // The bar's range has to fit the new height before the centring below sends a value through it.
  PlaceScrollBar();
  if (HeightDrag) {
    // The part's notes stay centred while the strip grows or shrinks.
    const TMidiPaintPanel* panel = MidiPanel();
    int32_t low = 67, high = 68;
    panel->NoteKeyRange(low, high);
    const double z = panel->VerticalZoom;
    // Pixel rows of the highest and lowest note: for keys 60 to 72, scroll 40 and zoom 5 they span
    // 75 to 140.
    const int32_t top = static_cast<int32_t>(std::lround((127 - high - panel->KeyScroll) * z));
    const int32_t bottom = static_cast<int32_t>(std::lround((128 - low - panel->KeyScroll) * z));
    CentreKeyRect(QRect(0, top, 1, std::max(bottom - top, 1)));
  }
  if (MidiPanel()->Keyboard)
    MidiPanel()->Keyboard->setGeometry(paint_->x() - TKeyboardControl::kWidth, paint_->y(), TKeyboardControl::kWidth,
                                       paint_->height());
}

TWaveChanDisplay::TWaveChanDisplay(QWidget* parent, int32_t partKey, TArrCommon& common, const QRect& rect)
    : TChandisplay(parent, partKey, common, rect) {
  SetPaintPanel(new TWavePaintPanel(this, common, partKey));
  CreateRecordButton(RecordButtonOffset(HeaderWidth() == kCompactHeaderWidth, false));
  FinishCreate();
}

void TWaveChanDisplay::Activate(bool on) {
  if (!on) {
    TKeyboardControl* keys = TKeyboardControl::Instance();
    // A wave strip takes neither keyboard nor bar when switched on, and gives them back only if
    // they are its children.
    if (keys->isVisible() && keys->parentWidget() == this) keys->AttachTo(nullptr);
    QScrollBar* bar = SharedKeyScrollBar();
    if (bar->parentWidget() == this) {
      bar->hide();
      bar->setParent(nullptr);
    }
  }
  TChandisplay::Activate(on);
}

}  // namespace quor::windows
