/*
 * Shows the laid-out page on screen and hands mouse input to the editing controller in page units.
 * paintEvent copies a cached image, and RenderCache makes it again by lending the shared
 * ScreenPageWriter a temporary drawing context. The same writer converts between page units and
 * pixels for the mouse, the ruler and scrolling. The ruler is a child widget that reads the song,
 * the current system and the drag state through the surface. Step moves end in MoveCursorTo, which
 * mutes the mouse while the position, the layout and the pointer change.
 */
#include "notation/NotationSurface.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "layout/Sequence_C.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/StaffConnectionPalette.h"
#include "notation/SymbolPalette.h"
#include "platform/Gdi.h"
#include "platform/GdiFonts.h"
#include "platform/Rounding.h"
#include "platform/StartMarks.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/SystemsManager.h"
#include "widgets/Resources.h"
#include "widgets/XorOverlay.h"

namespace quor {

int64_t TNotationPrintSurface::PaintPageCalls = 0;
int64_t TNotationPrintSurface::LastCacheBytes = 0;

namespace {

const QColor kSurfaceColour(255, 247, 223);
const QColor kRulerColour(250, 242, 218);

uint32_t ShiftBits(Qt::KeyboardModifiers m) {
  uint32_t s = 0;
  if (m & Qt::ShiftModifier) s |= kShiftBit;
  if (m & Qt::AltModifier) s |= kAltBit;
  if (m & Qt::ControlModifier) s |= kCtrlBit;
  return s;
}

// Any button other than right and middle, the extra side buttons included, counts as left.
TMouseButton ButtonOf(Qt::MouseButton b) {
  if (b == Qt::RightButton) return TMouseButton::Right;
  if (b == Qt::MiddleButton) return TMouseButton::Middle;
  return TMouseButton::Left;
}

// The ruler's mark pictures: beat or subdivision, normal or highlighted,
// the program's beat images made small enough for the ruler's strip below
// its bar number (7 pixels for a beat, 5 for a subdivision).
const QPixmap& BeatMarkBitmap(bool beat, bool current) {
  // One slot per picture, kept for the life of the program. Source remembers which image a scaled
  // copy was made from, so a changed address shows that the copy is out of date.
  struct TMarks {
    const QPixmap* Source[4] = {};
    QPixmap Scaled[4];
  };
  static TMarks marks;
  // The slots are 0 subdivision, 1 current subdivision, 2 beat, 3 current beat.
  const int i = (beat ? 2 : 0) + (current ? 1 : 0);
  const QPixmap& source = beat ? (current ? BeatDotHighLightBmp() : BeatDotNormalBmp())
                               : (current ? SubdivHighLightBmp() : SubdivNormalBmp());
  // Made again when the images were loaded again.
  if (marks.Source[i] != &source || (marks.Scaled[i].isNull() && !source.isNull())) {
    marks.Source[i] = &source;
    const int size = beat ? 7 : 5;
    // An image already small enough is used as it is. A null image stays null, which makes
    // paintEvent draw a dot or a tick instead.
    marks.Scaled[i] = source.isNull() || source.height() <= size
                          ? source
                          : source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return marks.Scaled[i];
}

// The grid's step count; a count of 0 from a song file counts as 1.
int32_t StepCount(const Museq_A& song) { return std::max<int32_t>(song.GridSteps, 1); }

}  // namespace

// ---- Ruler ----

TRuler::TRuler(TNotationPrintSurface& surface, TNotationDeskTop& window)
    : QWidget(&surface), surface_(surface), window_(window) {
  setObjectName("Ruler");
  resize(169, 18);
  setAutoFillBackground(false);
  PointerLeft = new QToolButton(this);
  PointerLeft->setObjectName("PointerLeft");
  PointerLeft->setArrowType(Qt::LeftArrow);
  PointerLeft->setAutoRaise(true);
  PointerLeft->setGeometry(1, 3, 9, 11);
  PointerRight = new QToolButton(this);
  PointerRight->setObjectName("pointerRight");
  PointerRight->setArrowType(Qt::RightArrow);
  PointerRight->setAutoRaise(true);
  PointerRight->setGeometry(width() - 10, 3, 9, 11);
  RulerBarnum = new QLabel("888", this);
  RulerBarnum->setObjectName("RulerBarnum");
  QFont f(QString::fromStdString(SubstituteFace("Lucida Console")));
  f.setPixelSize(9);
  RulerBarnum->setFont(f);
  RulerBarnum->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so eventFilter watches its mouse releases.
  RulerBarnum->installEventFilter(this);
  QObject::connect(PointerLeft, &QToolButton::clicked, this, [this] { PointerLeftClick(); });
  QObject::connect(PointerRight, &QToolButton::clicked, this, [this] { PointerRightClick(); });
}

// With 16 steps in 4 beats a beat falls on every 16 / 4 = 4th step: 0, 4, 8, 12. With 2 steps in 4
// beats each step lies on a beat, as 4 % 2 is 0. With 6 steps in 4 beats neither number divides
// the other and no step is drawn as a beat.
bool TRuler::IsBeatMark(int32_t k, int32_t s, int32_t n) {
  if (s <= 0 || n <= 0) return true;
  if (s % n == 0) return k % (s / n) == 0;
  return n % s == 0;
}

bool TRuler::MarkX(int32_t step, int32_t& x) const {
  Museq_D* song = surface_.Song();
  TGroupStaff* system = surface_.adaptor_->CurrentSystem();
  if (!song || !system || !song->CurrentPos.Bar || system->BarFormats->Count() == 0) return false;
  // DisplayedBar is only set by UpdateRulerAndCursor and can be left over from a system with more
  // bars, so it is held to the bars of this one.
  const int32_t bar = std::clamp(DisplayedBar, 0, system->BarFormats->Count() - 1);
  const int32_t page =
      system->Rect.Left + system->TimeToX(bar, song->CurrentPos.Bar->Numerator, step, StepCount(*song));
  // ToDevice gives surface pixels. Taking off the ruler's own x turns them into ruler pixels, as
  // the ruler is a child of the surface.
  x = surface_.ToDevice({page, 0}).x() - this->x();
  return true;
}

void TRuler::DrawMark(int32_t step) {
  int32_t x = 0;
  // The strip runs from x - 8 to x + 8, wider than the largest mark, so the old picture of the
  // step is fully covered.
  if (MarkX(step, x)) update(QRect(x - 8, 0, 17, height()));
}

void TRuler::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kRulerColour);
  p.setPen(QColor(160, 160, 160));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  Museq_D* song = surface_.Song();
  if (!song || !song->CurrentPos.Bar) return;
  const int32_t s = StepCount(*song), n = song->CurrentPos.Bar->Numerator;
  for (int32_t k = 0; k < s; ++k) {
    int32_t x = 0;
    // The reasons for MarkX to fail do not depend on the step, so one failure means that the other
    // steps fail too.
    if (!MarkX(k, x)) return;
    const bool beat = IsBeatMark(k, s, n), current = k == song->GridStep;
    const QPixmap& bmp = BeatMarkBitmap(beat, current);
    if (!bmp.isNull()) {
      p.drawPixmap(x - bmp.width() / 2, 10, bmp);
    } else {
      // Without the bitmaps: a dot for a beat, a tick for a subdivision.
      p.setPen(Qt::NoPen);
      p.setBrush(current ? QColor(200, 0, 0) : QColor(60, 60, 60));
      if (beat)
        p.drawEllipse(QPoint(x, 13), 2, 2);
      else
        p.drawRect(x, 12, 1, 3);
    }
  }
}

// The release of any mouse button on the bar number opens the dialog. Returning true keeps the
// event from the label itself.
bool TRuler::eventFilter(QObject* watched, QEvent* event) {
  if (watched == RulerBarnum && event->type() == QEvent::MouseButtonRelease) {
    window_.GotoBarDialog();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TRuler::resizeEvent(QResizeEvent*) {
  RulerBarnum->adjustSize();
  RulerBarnum->move((width() - RulerBarnum->width()) / 2, 0);
  PointerRight->move(width() - 10, 3);
}

// The drag state lives in the controller and is shared with the surface. While it is kDragRuler,
// moves go to DragMark; otherwise mouseMoveEvent hands them to the page.
void TRuler::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) surface_.adaptor_->DragState = kDragRuler;
}

void TRuler::mouseReleaseEvent(QMouseEvent*) { surface_.adaptor_->DragState = kDragIdle; }

void TRuler::mouseMoveEvent(QMouseEvent* event) {
  if (surface_.adaptor_->DragState != kDragRuler) {
    // Passed on to the page as a move at the same point.
    QMouseEvent moved(event->type(), mapTo(&surface_, event->position()), event->globalPosition(),
                      event->button(), event->buttons(), event->modifiers());
    surface_.mouseMoveEvent(&moved);
    return;
  }
  DragMark(event);
}

// Shifts the offset that governs the current grid step by the distance, in page units, between its
// mark and the pointer. The pointer is then put back on the mark, so the next move again measures
// only what was added since.
void TRuler::DragMark(QMouseEvent* event) {
  Museq_D* song = surface_.Song();
  TGroupStaff* system = surface_.adaptor_->CurrentSystem();
  if (!song || !system || !song->CurrentPos.Bar) return;
  barheadtyp& bar = *song->CurrentPos.Bar;
  // Holding n to 1..kBeatSlots keeps the loop over the beats inside the slots, also for a bar with
  // an odd numerator from a file.
  const int32_t k = song->GridStep, s = StepCount(*song), n = std::clamp<int32_t>(bar.Numerator, 1, kBeatSlots);
  int32_t markX = 0;
  if (!MarkX(k, markX)) return;
  const int32_t d = surface_.ToLogical(QPoint(markX + x(), 0)).X;
  const int32_t r = surface_.ToLogical(mapTo(&surface_, event->position().toPoint())).X;
  if (r == d) return;
  auto clamped = [](int32_t v) { return static_cast<int8_t>(std::clamp(v, -127, 127)); };
  {
    // The guard ends with this block, before NotifyChanged is called.
    const Museq_A::TEditGuard edit(*song);
    if (event->modifiers() & Qt::ControlModifier) {
      // Every beat one unit towards the pointer, held to -127..127.
      const int32_t unit = r > d ? 1 : -1;
      for (int32_t b = 0; b < n; ++b)
        for (int8_t& v : bar.BeatExpandOffsets[static_cast<size_t>(b)]) v = clamped(v + unit);
    } else {
      // h counts half beats from the start of the bar. With s = 16 and n = 4, step 6 gives 48 / 16
      // = 3 with no remainder: beat 1, second half, exactly on the half beat, so its display
      // offset moves. Step 5 gives 40 / 16 = 2 with remainder 8: it lies inside the first half of
      // beat 1, so that half's expand offset moves. The 64-bit product cannot overflow.
      const int64_t h2 = int64_t{k} * 2 * n;
      const int32_t h = static_cast<int32_t>(h2 / s);
      const size_t beat = static_cast<size_t>(std::clamp(h / 2, 0, kBeatSlots - 1)), half = static_cast<size_t>(h % 2);
      int8_t& v = h2 % s == 0 ? bar.BeatDisplayOffsets[beat][half] : bar.BeatExpandOffsets[beat][half];
      // The sum is formed as int32_t and clamped before it goes back into 8 bits: 120 plus a move
      // of 20 gives 127 and does not wrap round.
      v = clamped(v + r - d);
    }
  }
  song->NotifyChanged(TBigSet(1), 9, 0x10000);
  int32_t newX = 0;
  // The mark may not end up under the pointer, for instance when the offset reached its limit. The
  // y of the pointer is kept.
  if (MarkX(k, newX) && newX != mapTo(&surface_, event->position().toPoint()).x() - x() &&
      surface_.underMouse())
    QCursor::setPos(mapToGlobal(QPoint(newX, event->position().toPoint().y())));
}

void TRuler::PointerLeftClick() {
  Museq_D* song = surface_.Song();
  if (!song || !song->CurrentPos.Bar || song->CurrentPos.BarIndex <= 0) return;
  const int32_t before = DisplayedBar, beforeSystem = surface_.adaptor_->SystemIndex;
  TBarPos pos;
  if (!song->SetPosition(pos, song->CurrentPos.BarIndex - 1, 0, nullptr)) return;
  song->SetCurrentPosition(pos);
  // When the ruler went to another bar or system, the pointer follows it to the arrow on the side
  // the ruler came from.
  if ((before != DisplayedBar || beforeSystem != surface_.adaptor_->SystemIndex) && surface_.underMouse())
    QCursor::setPos(PointerRight->mapToGlobal(PointerRight->rect().center()));
}

void TRuler::PointerRightClick() {
  Museq_D* song = surface_.Song();
  if (!song || !song->CurrentPos.Bar) return;
  const int32_t before = DisplayedBar, beforeSystem = surface_.adaptor_->SystemIndex;
  TBarPos pos;
  // Read before SetPositionExtend, which can add bars and so move the tail.
  const int32_t last = song->Tail ? song->BarIndex(song->Tail) : 0;
  {
    const Museq_A::TEditGuard edit(*song);
    if (!song->SetPositionExtend(pos, song->CurrentPos.BarIndex + 1, 0, nullptr)) return;
  }
  // A position beyond the old tail means that bars were added. The layout is invalidated from the
  // old last bar on before the position moves there.
  if (pos.BarIndex > last) song->InvalidateLayout(last);
  song->SetCurrentPosition(pos);
  if ((before != DisplayedBar || beforeSystem != surface_.adaptor_->SystemIndex) && surface_.underMouse())
    QCursor::setPos(PointerLeft->mapToGlobal(PointerLeft->rect().center()));
}

// ---- Surface ----

TNotationPrintSurface::TNotationPrintSurface(TNotationDeskTop& window, QWidget* paper)
    : QWidget(paper), window_(window) {
  setObjectName("NotationPrintSurface");
  // Qt does not clear the background of an opaque widget, so paintEvent must fill every pixel it
  // is asked for.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  // Made before the ruler, whose handlers go through the controller.
  adaptor_ = std::make_unique<TInterfaceAdaptor>(*this, window);
  ruler_ = new TRuler(*this, window);
  ruler_->hide();
  overlay_ = new TXorOverlay(this);
}

// Defined here because the header only declares TInterfaceAdaptor, and the unique_ptr needs the
// full type to delete it.
TNotationPrintSurface::~TNotationPrintSurface() = default;

// The song is not owned. The ruler is hidden at once without a song, but with a new one it appears
// only when UpdateRulerAndCursor runs.
void TNotationPrintSurface::SetSong(Museq_D* song) {
  song_ = song;
  adaptor_->SetSong(song);
  if (!song) ruler_->hide();
  InvalidatePage();
}

void TNotationPrintSurface::InvalidatePage() {
  cacheValid_ = false;
  update();
}

void TNotationPrintSurface::RepaintPage() {
  cacheValid_ = false;
  repaint();
}

// mapFrom requires the viewport to be an ancestor of this widget. With the page scrolled down by
// 300 pixels the result starts at y = 300. It is empty when no part of the surface is in view.
QRect TNotationPrintSurface::VisibleRect() const {
  const QWidget* viewport = window_.ScrollBox().viewport();
  const QRect shown(mapFrom(viewport, QPoint(0, 0)), viewport->size());
  return shown.intersected(rect());
}

// Without a screen writer, pixels and page units count as equal, here and in ToDevice.
TPoint TNotationPrintSurface::ToLogical(QPoint device) const {
  if (!ScreenPageWriter) return {device.x(), device.y()};
  const TLayoutPoint p = ScreenPageWriter->ToLogical({device.x(), device.y()});
  return {p.X, p.Y};
}

QPoint TNotationPrintSurface::ToDevice(TPoint page) const {
  if (!ScreenPageWriter) return {page.X, page.Y};
  const TGdiPoint p = ScreenPageWriter->ToDevice({page.X, page.Y});
  return {p.X, p.Y};
}

void TNotationPrintSurface::RenderCache(const QRect& visible) {
  const qreal dpr = devicePixelRatioF();
  // The image is made in physical pixels and rounded up, so no edge is left out: 801 x 600 at a
  // ratio of 1.25 gives 1002 x 750.
  const QSize size(static_cast<int>(std::ceil(visible.width() * dpr)), static_cast<int>(std::ceil(visible.height() * dpr)));
  if (cache_.size() != size) cache_ = QImage(size, QImage::Format_RGB32);
  cache_.setDevicePixelRatio(dpr);
  cache_.fill(kSurfaceColour);
  LastCacheBytes = cache_.sizeInBytes();
  cacheRect_ = visible;
  // Set before the page is painted, so an InvalidatePage during PaintPage stays in force. It also
  // makes a blank cache valid: after the early return below, the plain colour stays until the page
  // is invalidated or the visible rectangle changes.
  cacheValid_ = true;
  // The page is painted only while the screen writer is the current one, since PaintPage is not
  // told which writer to use.
  if (!song_ || !ScreenPageWriter || CurrentPageWriter != ScreenPageWriter) return;
  QPainter painter(&cache_);
  TGdiDc dc(&painter);
  dc.SetBkMode(TRANSPARENT);
  // Page coordinates start at the surface's top-left: the cache shows the
  // visible part from its own top-left. Set after the drawing context,
  // which starts from a painter without transformations; the page's own
  // origins (SetWindowOrg) go on top of this mapping.
  painter.setViewport(QRect(QPoint(0, 0), visible.size()));
  // Window and viewport have the same size, so this only shifts: with visible starting at (40,
  // 300), surface point (50, 310) lands on (10, 10) of the cache.
  painter.setWindow(visible);
  // dc lives on the stack, so the writer's own context must be put back before this method
  // returns.
  TGdiDc* saved = ScreenPageWriter->DC;
  ScreenPageWriter->DC = &dc;
  {
    const Museq_A::TDisplayGuard lock(*song_);
    song_->PaintPage(0);
  }
  ScreenPageWriter->DC = saved;
  // Blank caches are not counted, as they return earlier.
  ++PaintPageCalls;
}

void TNotationPrintSurface::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect visible = VisibleRect();
  if (!song_ || visible.isEmpty()) {
    p.fillRect(event->rect(), kSurfaceColour);
    return;
  }
  // Scrolling and resizing change the visible rectangle and so paint the page again, even when the
  // page itself is unchanged.
  if (!cacheValid_ || cacheRect_ != visible) RenderCache(visible);
  p.drawImage(cacheRect_.topLeft(), cache_);
  // The program's start ends with its first page painted.
  [[maybe_unused]] static const bool firstPage = (StartMark("first page"), true);
  // The cache covers only the visible rectangle. Whatever else Qt asks for is filled here, because
  // the widget is opaque.
  const QRegion outside = QRegion(event->rect()) - QRegion(cacheRect_);
  for (const QRect& r : outside) p.fillRect(r, kSurfaceColour);
  // The positioning tool's handles lie over the page, never in its cache.
  if (adaptor_->Tool == kToolPositioning)
    adaptor_->DrawPositionHandles(&p);
  else
    adaptor_->StaffPosList.clear();
}

namespace {

// QRect's right() and bottom() are the last pixels inside, while TRect's edges lie one past them:
// x = 10 with width 30 has right() 39 and becomes 40.
TRect RectOf(const QRect& r) { return TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

}  // namespace

// An id of 0 means that there is no shape. An id the overlay no longer knows is replaced by a new
// shape, not moved.
void TNotationPrintSurface::ShowFrame(TXorOverlay::TShapeId& id, const QRect& rect) {
  if (rect.isEmpty()) {
    if (id) overlay_->Remove(id);
    id = 0;
  } else if (id && overlay_->Has(id)) {
    overlay_->MoveRect(id, RectOf(rect));
  } else {
    id = overlay_->AddRect(RectOf(rect));
  }
}

void TNotationPrintSurface::SetBandRect(const QRect& rect) {
  if (rect == band_) return;
  band_ = rect;
  ShowFrame(bandShape_, rect);
}

void TNotationPrintSurface::SetExportFrame(const QRect& rect) {
  if (rect == exportFrame_) return;
  exportFrame_ = rect;
  ShowFrame(exportShape_, rect);
}

// Tools without a cursor of their own fall back to the parent's through unsetCursor. The symbol
// cursor is the one last made by SetSymbolCursor.
void TNotationPrintSurface::UpdateCursor() {
  switch (adaptor_->Tool) {
    case kToolNotes:
      setCursor(ProgramCursor(crNoteNoNote));
      break;
    case kToolStaffConnection:
      setCursor(ProgramCursor(ConnectionCursor()));
      break;
    case kToolRests:
      setCursor(ProgramCursor(crRest));
      break;
    case kToolInspect:
      setCursor(ProgramCursor(crSoundInspect));
      break;
    case kToolSymbol:
      setCursor(symbolCursor_);
      break;
    default:
      unsetCursor();
  }
}

void TNotationPrintSurface::SymbolChosen(int32_t category, int32_t code, int32_t glyph) {
  adaptor_->SetCurrentSymbol(category, code, glyph);
  if (adaptor_->Tool != kToolSymbol) window_.SetTool(kToolSymbol);
}

// With the tool already active only the kind may have changed, so it is enough to ask for the
// cursor again.
void TNotationPrintSurface::StaffConnectionChosen() {
  if (adaptor_->Tool != kToolStaffConnection)
    window_.SetTool(kToolStaffConnection);
  else
    UpdateCursor();
}

// Without a screen writer there is no scale to draw at, and the earlier cursor stays. Under
// another tool the new cursor is only stored, for UpdateCursor to use later.
void TNotationPrintSurface::SetSymbolCursor(int32_t code, int32_t glyph) {
  if (!ScreenPageWriter) return;
  symbolCursor_ = MakeSymbolCursor(code, glyph, *ScreenPageWriter);
  if (adaptor_->Tool == kToolSymbol) setCursor(symbolCursor_);
}

// Calls are not counted: a single false ends any number of true calls, so nested use would let the
// mouse back in at the first inner false.
void TNotationPrintSurface::SuppressMouse(bool on) {
  if (on == mouseSuppressed_) return;
  mouseSuppressed_ = on;
  if (!on) {
    // What the pointer moves queued is dropped: the mouse counts again once
    // the event loop has run.
    dropQueuedMouse_ = true;
    // Passing this as context drops the callback if the surface is destroyed first.
    QTimer::singleShot(0, this, [this] { dropQueuedMouse_ = false; });
  }
}

void TNotationPrintSurface::mousePressEvent(QMouseEvent* event) {
  if (SkipNextPress) {
    SkipNextPress = 0;
    return;
  }
  // Comes before the checks, so a click makes the document active even when the page ignores it.
  window_.SetActiveDocument();
  if (!song_ || MouseSuppressed() || (window_.IsPlaying() && window_.PagingDuringPlay())) return;
  const TPoint p = ToLogical(event->position().toPoint());
  adaptor_->SurfaceMouseDown(ButtonOf(event->button()), ShiftBits(event->modifiers()), p.X, p.Y);
}

void TNotationPrintSurface::mouseMoveEvent(QMouseEvent* event) {
  // A key of note entry whose release went elsewhere stops sounding.
  if (adaptor_->DragState == kDragNoteKey && !(event->buttons() & Qt::LeftButton)) adaptor_->CancelNoteEntry();
  // So does a press of sound inspection.
  if ((adaptor_->DragState == kDragSounding || adaptor_->DragState == kDragSoloPlay) &&
      !(event->buttons() & Qt::LeftButton))
    adaptor_->CancelPress();
  // The cancelling above comes before this check, so a lost release ends the sound even while the
  // mouse is ignored.
  if (!song_ || MouseSuppressed()) return;
  const TPoint p = ToLogical(event->position().toPoint());
  adaptor_->SurfaceMouseMove(ShiftBits(event->modifiers()), p.X, p.Y);
}

void TNotationPrintSurface::mouseReleaseEvent(QMouseEvent* event) {
  // Unlike a press, a release is not held back during paged playback, so a drag begun earlier can
  // still end.
  if (!song_ || MouseSuppressed()) return;
  const TPoint p = ToLogical(event->position().toPoint());
  adaptor_->SurfaceMouseUp(ButtonOf(event->button()), ShiftBits(event->modifiers()), p.X, p.Y);
}

void TNotationPrintSurface::leaveEvent(QEvent* event) {
  adaptor_->EraseFeedback();
  QWidget::leaveEvent(event);
}

// mouseMoveEvent notices a lost release only when another move arrives. Losing the grab or being
// hidden is caught here without one.
bool TNotationPrintSurface::event(QEvent* event) {
  // Sound inspection ends with its press, also when the release never comes.
  if ((event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide) &&
      (adaptor_->DragState == kDragSounding || adaptor_->DragState == kDragSoloPlay))
    adaptor_->CancelPress();
  return QWidget::event(event);
}

void TNotationPrintSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt reports the second press of a double click as this event and not as a press, so it is
  // handed on below.
  if (event->button() == Qt::LeftButton) window_.RelocateToMouse();
  // The press of the double click itself is the one the flag skips.
  mousePressEvent(event);
}

// ---- Ruler and step cursor ----

void TNotationPrintSurface::UpdateRulerAndCursor() {
  TInterfaceAdaptor& a = *adaptor_;
  // Without a laid-out page there is nothing to place the ruler on, and it stays where it was.
  if (!song_ || !song_->CurrentPos.Bar || song_->PageDescr.Count() == 0) return;
  Museq_D& song = *song_;
  const int32_t bar = song.CurrentPos.BarIndex;
  a.SystemIndex = song.SystemIndexOfBar(bar);
  if (a.SystemIndex < 0) {
    // The position follows the page: to its first bar from before it, to
    // its last bar from after it.
    a.SystemIndex = 0;
    // With bars 12 to 19 on the page, bar 5 becomes 12 and bar 30 becomes 19, at tick 0. This call
    // then returns without placing the ruler itself.
    const int32_t target = bar < song.PageDescr.FirstBar() ? song.PageDescr.FirstBar() : song.PageDescr.LastBar();
    TBarPos pos;
    if (target != bar && song.SetPosition(pos, target, 0, nullptr)) song.SetCurrentPosition(pos);
    if (!RulerSuppressed) ruler_->show();
    return;
  }
  TGroupStaff& system = *song.PageDescr.System(a.SystemIndex);
  if (system.Count() == 0 || system.BarFormats->Count() == 0) return;
  // The staff of the current part, else the nearest one shown.
  int32_t staff = a.StaffIndexOfPart(a.CurrentPartKey);
  // The current part has no staff in this system. Without a staff map, or in part mode, index
  // stays 0 and the first staff is taken.
  if (staff < 0) {
    int32_t part = a.CurrentPartKey, index = 0;
    if (system.StaffMap && !system.StaffMap->PartMode) {
      system.StaffMap->NearestStaff(part, index);
    } else {
      part = system.PartStaff(0)->PartNumber;
    }
    staff = std::clamp(index, 0, system.Count() - 1);
    a.StaffIndex = staff;
    // This changes the current part itself, not just where the ruler stands.
    a.SetCurrentPart(system.PartStaff(staff)->PartNumber);
  }
  a.StaffIndex = std::clamp(staff, 0, system.Count() - 1);
  const TPartStaff& ps = *system.PartStaff(a.StaffIndex);
  ruler_->DisplayedBar = system.DisplayIndexOfBar(bar);
  const TBarFormatRec& format = system.BarFormats->BarFormat(ruler_->DisplayedBar);
  // The 16 and 6 are pixels, added after the conversion, and leave room for the arrows beside the
  // bar. The 5 above the staff is in page units, as it is taken off before converting.
  const int32_t left = ToDevice({system.Rect.Left + format.Beats[0].X0, 0}).x() - 16;
  const int32_t right = ToDevice({system.Rect.Left + format.XEnd, 0}).x() + 6;
  const int32_t bottom = ToDevice({0, system.Rect.Top + ps.Rect.Top - 5}).y();
  // The ruler stands on top of the staff and is at least 24 pixels wide, however narrow the bar.
  const QRect bounds(left, bottom - ruler_->height(), std::max(right - left, 24), ruler_->height());
  // Even at the same place the marks may have changed, for example the highlighted step, so a
  // ruler that does not move is still repainted.
  if (bounds != ruler_->geometry())
    ruler_->setGeometry(bounds);
  else
    ruler_->update();
  ruler_->RulerBarnum->setText(QString::number(bar + 1));
  // resizeEvent centres the number only when the ruler's size changes, so it is done again for the
  // new text.
  ruler_->RulerBarnum->adjustSize();
  ruler_->RulerBarnum->move((ruler_->width() - ruler_->RulerBarnum->width()) / 2, 0);
  // Suppression stops scrolling and showing only. The system, staff, part and geometry above are
  // still updated, and a ruler already visible is not hidden.
  if (!RulerSuppressed) ScrollToRuler(bounds);
  if (!RulerSuppressed) ruler_->show();
}

// Coming from another system, the whole system and the ruler are brought into view. Within the
// same system the view moves only sideways.
void TNotationPrintSurface::ScrollToRuler(const QRect& rulerRect) {
  TInterfaceAdaptor& a = *adaptor_;
  TGroupStaff* system = a.CurrentSystem();
  TPartStaff* staff = a.CurrentStaff();
  if (!system || !staff) return;
  const QWidget* viewport = window_.ScrollBox().viewport();
  const int32_t first = system->FirstBar, last = system->FirstBar + system->SongBarCount() - 1;
  // From the system's left when the ruler shows its first bar and fits.
  auto horizontal = [&](QRect r) {
    if (ruler_->DisplayedBar == 0 && rulerRect.right() < viewport->width())
      r.setLeft(0);
    else
      r.setLeft(rulerRect.left());
    r.setRight(rulerRect.right());
    return r;
  };
  // A negative LastRulerBar, or one outside this system's bars, means that the ruler was not in
  // this system before.
  if (a.LastRulerBar < 0 || a.LastRulerBar < first || a.LastRulerBar > last) {
    const QPoint tl = ToDevice({system->Rect.Left, system->Rect.Top});
    const QPoint br = ToDevice({system->Rect.Right, system->Rect.Bottom});
    QRect r = QRect(tl, br).united(rulerRect);
    // A system too high for the viewport is replaced by the current staff and the ruler.
    if (r.height() > viewport->height()) {
      const QPoint stl = ToDevice({system->Rect.Left + staff->Rect.Left, system->Rect.Top + staff->Rect.Top});
      const QPoint sbr = ToDevice({system->Rect.Left + staff->Rect.Right, system->Rect.Top + staff->Rect.Bottom});
      r = QRect(stl, sbr).united(rulerRect);
    }
    window_.ScrollRectIntoView(horizontal(r));
  } else {
    const QRect visible = VisibleRect();
    // A ruler above or below the visible part does not pull the view back.
    if (rulerRect.bottom() < visible.top() || rulerRect.top() > visible.bottom()) return;
    QRect r = horizontal(visible.adjusted(0, 5, 0, -5));
    if (r.width() > viewport->width()) {
      // The surplus is cut from both sides: 901 pixels in a viewport of 800 lose 50 on the left
      // and 51 on the right.
      const int excess = r.width() - viewport->width();
      r.adjust(excess / 2, 0, -(excess - excess / 2), 0);
    }
    window_.ScrollRectIntoView(r);
  }
}

void TNotationPrintSurface::MoveCursorTo(const TBarPos& position, bool relayout) {
  if (!song_ || !position.Bar) return;
  SuppressMouse(true);
  // Read before the position changes, as that can move the ruler. The pointer keeps its distance
  // from it: at y = 140 over a ruler at 100, it goes to 340 when the ruler moves to 300.
  const QPoint pointer = mapFromGlobal(QCursor::pos());
  const bool overPage = rect().contains(pointer) && VisibleRect().contains(pointer);
  const int32_t dy = pointer.y() - ruler_->y();
  song_->SetCurrentPosition(position);
  if (relayout) adaptor_->RelayoutFrom(position.BarIndex, true);
  TGroupStaff* system = adaptor_->CurrentSystem();
  if (overPage && system && system->BarFormats->Count() > 0) {
    // TimeToX takes the tick as a part of this length, so a length of 0 is raised to 1.
    const int32_t length = std::max(BarLengthTicks(position.Bar), 1);
    const int32_t x = system->Rect.Left + system->TimeToX(system->DisplayIndexOfBar(position.BarIndex),
                                                          position.Bar->Numerator, position.Tick, length);
    QCursor::setPos(mapToGlobal(QPoint(ToDevice({x, 0}).x(), ruler_->y() + dy)));
  }
  // Comes after setPos, so the move event it causes falls among the queued ones that are dropped.
  SuppressMouse(false);
}

// From the last step this goes to the start of the next bar. Past the end of the song SetPosition
// fails and nothing moves, as no bar is added here. Within a bar the tick is worked out from the
// bar's start: step 5 of 16 in a bar of 384 ticks leads to 384 * 6 / 16 = 144.
void TNotationPrintSurface::StepCursorForward(bool relayout) {
  if (!song_ || !song_->CurrentPos.Bar) return;
  Museq_D& song = *song_;
  const int32_t s = StepCount(song), k = song.GridStep;
  TBarPos pos;
  bool exists;
  if (k + 1 >= s)
    exists = song.SetPosition(pos, song.CurrentPos.BarIndex + 1, 0, nullptr);
  else
    exists = song.SetPosition(pos, song.CurrentPos.BarIndex,
                              RoundEven32(static_cast<double>(BarLengthTicks(song.CurrentPos.Bar)) * (k + 1) / s),
                              song.CurrentPos.Bar);
  if (exists) MoveCursorTo(pos, relayout);
}

// From step 0 this goes to the last step of the bar before; in the first bar it does nothing.
void TNotationPrintSurface::StepCursorBack(bool relayout) {
  if (!song_ || !song_->CurrentPos.Bar) return;
  Museq_D& song = *song_;
  const int32_t s = StepCount(song), k = song.GridStep;
  TBarPos pos;
  if (k > 0) {
    if (!song.SetPosition(pos, song.CurrentPos.BarIndex,
                          RoundEven32(static_cast<double>(BarLengthTicks(song.CurrentPos.Bar)) * (k - 1) / s),
                          song.CurrentPos.Bar))
      return;
  } else {
    if (song.CurrentPos.BarIndex <= 0) return;
    barheadtyp* prev = song.BarByIndex(song.CurrentPos.BarIndex - 1);
    if (!prev) return;
    // The bar before may have another number of steps, so its own count is used: 12 steps in 288
    // ticks give 288 * 11 / 12 = 264.
    const int32_t sp = std::max(song.GridStepsInBar(prev), 1);
    if (!song.SetPosition(pos, song.CurrentPos.BarIndex - 1,
                          RoundEven32(static_cast<double>(BarLengthTicks(prev)) * (sp - 1) / sp), prev))
      return;
  }
  MoveCursorTo(pos, relayout);
}

}  // namespace quor
