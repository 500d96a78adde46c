/*
 * Runs the modal window that builds a sampler region's sample from pieces of a source wave: an
 * attack, a loop region and a release. The edit core holds the source, the rendered sample, the
 * field values and the zoom window; the widgets keep little beyond the state of a mouse press. A
 * click, typed value or drag goes to the core first, and Refresh then shows the core's state in
 * the fields, titles and views again. LoadRegion has to succeed before the window is run. A change
 * of the zoom window alone takes the shorter path through ZoomChanged.
 */
#include "windows/SamplerEditSampleForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Prompts.h"
#include "song/DrawTimeRuler.h"
#include "song/DrawWave.h"
#include "song/WaveCollection.h"

namespace quor::windows {

namespace {

// Indexed by field number, so the order has to follow the kSe constants. The "_ed" ending matters
// too: the arrow buttons get their names by replacing it.
constexpr const char* kFieldNames[kSeFieldCount] = {
    "AttackSourceStart_ed",    "AttackSourceLength_ed",    "AttackGain_ed",          "LoopRegSourceStart_ed",
    "LoopRegSourceLength_ed",  "LoopRegLoopOffs_ed",       "LoopRegLoopLength_ed",   "LoopRegGain_ed",
    "LoopRegInLoopStartCF_ed", "LoopRegInLoopLengthCF_ed", "ReleaseSourceStart_ed",  "ReleaseSourceLength_ed",
    "ReleaseLoopOffs_ed",      "ReleaseLoopLength_ed",     "ReleaseGain_ed",         "ReleaseInLoopStartCF_ed",
    "ReleaseInLoopLengthCF_ed", "SampleLoopRegStart_ed",   "SampleReleaseRegStart_ed"};

// Frames per pixel above which the views read the min/max summary.
constexpr double kSummaryFramesPerPixel = 4;

// Indexed by piece number: 1 attack, 2 loop region, 3 release. Entry 0 fills the place of "no
// piece".
const QColor kPieceColours[4] = {QColor(), QColor(0, 0, 200), QColor(0, 150, 0), QColor(200, 0, 0)};

// The format must take exactly one double. Output beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

// ---- views ----

TSampleEditView::TSampleEditView(TSamplerEditSample& form, int kind, QWidget* parent)
    : QWidget(parent), form_(form), kind_(kind) {
  // kind 0 shows the source wave, 1 the whole rendered sample, 2 the zoomed part of the rendered
  // sample.
  static const char* names[3] = {"BaseWavePb", "FullSamplePb", "ZoomSamplePb"};
  setObjectName(names[kind]);
  // Without tracking, moves arrive only while a button is down, and the resize cursor over a
  // piece's edge would not appear.
  setMouseTracking(true);
  setMinimumSize(300, kind == 2 ? 130 : 90);
}

int64_t TSampleEditView::FirstFrame() const { return kind_ == 2 ? form_.Core().ZoomFirst : 0; }

// The scale follows from the view's width: 88200 frames over 441 pixels give 200 frames per pixel.
// Both lower bounds of 1 keep the result above zero for an empty wave or a view with no width,
// since XOf divides by it.
double TSampleEditView::FramesPerPixel() const {
  const TSampleEditCore& c = form_.Core();
  int64_t frames = kind_ == 0 ? c.SourceFrames : kind_ == 1 ? c.RenderedFrames : int64_t{c.ZoomLast} - c.ZoomFirst;
  return static_cast<double>(std::max<int64_t>(frames, 1)) / std::max(width(), 1);
}

// The result may equal the frame count, one past the last frame, so that an end edge can be
// dragged right to the end. In the zoom view the limit is the whole rendered sample, not the zoom
// window: a drag past the border goes on to frames outside it.
int32_t TSampleEditView::FrameAt(int x) const {
  const TSampleEditCore& c = form_.Core();
  const int64_t limit = kind_ == 0 ? c.SourceFrames : c.RenderedFrames;
  const int64_t f = FirstFrame() + static_cast<int64_t>(std::floor(x * FramesPerPixel()));
  return static_cast<int32_t>(std::clamp<int64_t>(f, 0, limit));
}

// Rounds down to the pixel that holds the frame: with first frame 1000 and 4 frames per pixel,
// frame 1010 lies at 2.5 and gives 2. The clamp comes before the cast because at a deep zoom a
// distant frame could exceed the range of int.
int TSampleEditView::XOf(int64_t frame) const {
  const double x = (static_cast<double>(frame) - static_cast<double>(FirstFrame())) / FramesPerPixel();
  return static_cast<int>(std::clamp(std::floor(x), -100000.0, 100000.0));
}

// Gives the pixel span of a piece, with right one past its last frame; false when the piece's
// source start is negative, which marks it as absent. The source view places a piece where it is
// taken from, the other two where it lands in the rendered sample; the attack lands at frame 0.
bool TSampleEditView::ShapeSpan(int piece, int& left, int& right) const {
  const TSampleEditCore& c = form_.Core();
  int64_t start = 0, length = 0;
  if (piece == 1) {
    if (c.V(kSeAttackStart) < 0) return false;
    start = kind_ == 0 ? c.V(kSeAttackStart) : 0;
    length = c.V(kSeAttackLength);
  } else if (piece == 2) {
    if (c.V(kSeLoopRegStart) < 0) return false;
    start = kind_ == 0 ? c.V(kSeLoopRegStart) : c.V(kSeLoopRegPos);
    length = c.V(kSeLoopRegLength);
  } else {
    if (c.V(kSeReleaseStart) < 0) return false;
    start = kind_ == 0 ? c.V(kSeReleaseStart) : c.V(kSeReleaseRegPos);
    length = c.V(kSeReleaseLength);
  }
  left = XOf(start);
  right = XOf(start + length);
  return true;
}

// Sets piece to 0 when nothing is hit; edge is 1 for the left edge, 2 for the right and 0 for the
// body. The left edge is tested first, so a narrow piece stays reachable at both ends: with edges
// at 100 and 102, x 101 takes the left one and x 102 the right one.
void TSampleEditView::HitTest(int x, int& piece, int& edge) const {
  piece = 0;
  edge = 0;
  // Edges before bodies; the later pieces lie on top.
  for (int p = 3; p >= 1; --p) {
    int l, r;
    if (!ShapeSpan(p, l, r)) continue;
    if (std::abs(x - l) <= 1) {
      piece = p;
      edge = 1;
      return;
    }
    if (std::abs(x - r) <= 3) {
      piece = p;
      edge = 2;
      return;
    }
  }
  // Runs after the edge pass has failed for the three pieces, so an edge of a lower piece can
  // still be taken where the body of a higher one covers it.
  for (int p = 3; p >= 1; --p) {
    int l, r;
    if (ShapeSpan(p, l, r) && x > l && x < r) {
      piece = p;
      return;
    }
  }
}

void TSampleEditView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect all = rect();
  p.fillRect(all, Qt::white);
  const TSampleEditCore& c = form_.Core();
  const int ch = std::max<int>(c.Format.Channels, 1);
  QRect trace = all;
  // Leaves 36 pixels under the trace: 20 for the time ruler and 16 for the frame numbers.
  if (kind_ == 2) trace.setBottom(all.bottom() - 36);
  // Counts the values read by this one paint, through the summary or directly.
  SamplesRead = 0;
  // The centre line of each channel.
  p.setPen(QColor(192, 192, 192));
  for (int k = 0; k < ch; ++k) {
    const int y = WaveLaneY(k, ch, trace);
    p.drawLine(trace.left(), y, trace.right(), y);
  }
  const std::vector<float>& data = kind_ == 0 ? c.Source : c.Rendered;
  const TWaveSummary& summary = kind_ == 0 ? c.SourceSummary : c.RenderedSummary;
  const int64_t frames = kind_ == 0 ? c.SourceFrames : c.RenderedFrames;
  const int64_t first = FirstFrame();
  const int64_t last = kind_ == 2 ? std::min<int64_t>(c.ZoomLast, frames) : frames;
  const double fpp = FramesPerPixel();
  p.setPen(QColor(0, 0, 128));
  if (last > first && !data.empty()) {
    // At a coarse scale a pixel covers many frames, so a stored minimum and maximum replace a pass
    // over the samples. At 4 frames per pixel or fewer, or without a summary, the samples
    // themselves are drawn.
    if (fpp > kSummaryFramesPerPixel && !summary.Empty()) {
      // Half the height of one channel's lane: 90 pixels and two channels give 22.
      const int amp = std::max(trace.height() / (2 * ch), 1);
      for (int k = 0; k < ch; ++k) {
        const int y0 = WaveLaneY(k, ch, trace);
        for (int x = 0; x < width(); ++x) {
          // One column ends where the next begins, so no frames fall between them: at 4.5 frames
          // per pixel the first two columns take 0 to 4 and 4 to 9.
          const int64_t a = first + static_cast<int64_t>(x * fpp), b = first + static_cast<int64_t>((x + 1) * fpp);
          float lo, hi;
          // lo and hi hold no value unless Range succeeds, so the column has to be skipped
          // otherwise.
          if (!summary.Range(k, a, std::min(b, last), lo, hi, &SamplesRead)) continue;
          p.drawLine(x, y0 - static_cast<int>(std::nearbyint(hi * amp)), x, y0 - static_cast<int>(std::nearbyint(lo * amp)));
        }
      }
    } else {
      // Describes the float data to DrawSamples: format tag 3 is IEEE float, with 4 bytes a sample
      // and the channels interleaved.
      TPcmWaveFormat f;
      f.wFormatTag = 3;
      f.nChannels = static_cast<uint16_t>(ch);
      f.nSamplesPerSec = c.Format.SamplesPerSec;
      f.nAvgBytesPerSec = c.Format.AvgBytesPerSec;
      f.nBlockAlign = static_cast<uint16_t>(ch * 4);
      f.wBitsPerSample = 32;
      // One extra pixel and one extra frame carry the trace past the right border: 300 pixels at 2
      // frames each ask for 603 frames. The minimum stops the count at the end of the shown range.
      const int64_t count = std::min<int64_t>(last - first, static_cast<int64_t>(std::ceil((width() + 1) * fpp)) + 1);
      DrawSamples(p, f, reinterpret_cast<const uint8_t*>(data.data() + first * ch), count, fpp, 0, trace);
      SamplesRead += count * ch;
    }
  }
  // The pieces.
  for (int piece = 1; piece <= 3; ++piece) {
    int l, r;
    if (!ShapeSpan(piece, l, r)) continue;
    QPen pen(kPieceColours[piece]);
    pen.setWidth(form_.FullSamplePb && TakenPiece == piece ? 3 : 1);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Insetting the frame by the piece number keeps the outlines of overlapping pieces apart. The
    // right side is moved in by one because the span's end is exclusive, but not past the left
    // side.
    p.drawRect(QRect(QPoint(l, trace.top() + piece), QPoint(std::max(r - 1, l), trace.bottom() - piece)));
  }
  // The loop points: the loop with the first pen, the release loop with the second.
  auto mark = [&](int64_t at, const QPen& pen) {
    p.setPen(pen);
    const int x = XOf(at);
    p.drawLine(x, trace.top(), x, trace.bottom());
  };
  const QPen loopPen(QColor(0, 160, 0), 1, Qt::DashLine), releasePen(QColor(200, 0, 200), 1, Qt::DashLine);
  if (c.V(kSeLoopRegStart) >= 0) {
    // The loop offset counts from the start of its region: position 1000, offset 200 and length
    // 500 put the lines at 1200 and 1700. Widening the first term makes the sum 64 bits wide.
    const int64_t s = int64_t{kind_ == 0 ? c.V(kSeLoopRegStart) : c.V(kSeLoopRegPos)} + c.V(kSeLoopOffs);
    mark(s, loopPen);
    mark(s + c.V(kSeLoopLength), loopPen);
  }
  // The release has a loop of its own only with option 3, the last of the radio buttons.
  if (c.LoopOption == 3 && c.V(kSeReleaseStart) >= 0 && c.V(kSeReleaseLoopOffs) >= 0) {
    const int64_t s = int64_t{kind_ == 0 ? c.V(kSeReleaseStart) : c.V(kSeReleaseRegPos)} + c.V(kSeReleaseLoopOffs);
    mark(s, releasePen);
    mark(s + c.V(kSeReleaseLoopLength), releasePen);
  }
  if (kind_ != 2) return;
  // The in-loop crossfades framed, the time ruler and the frame grid.
  p.setPen(QPen(QColor(255, 128, 0)));
  p.setBrush(Qt::NoBrush);
  if (c.CrossfadeOn(false)) {
    // The crossfade start counts from the loop start, not from the region: position 1000, loop
    // offset 200 and crossfade start 50 give frame 1250.
    const int64_t a = int64_t{c.V(kSeLoopRegPos)} + c.V(kSeLoopOffs) + c.V(kSeLoopCFStart);
    p.drawRect(QRect(QPoint(XOf(a), trace.top() + 6), QPoint(XOf(a + c.V(kSeLoopCFLength)), trace.bottom() - 6)));
  }
  if (c.CrossfadeOn(true)) {
    const int64_t a = int64_t{c.V(kSeReleaseRegPos)} + c.V(kSeReleaseLoopOffs) + c.V(kSeReleaseCFStart);
    p.drawRect(QRect(QPoint(XOf(a), trace.top() + 6), QPoint(XOf(a + c.V(kSeReleaseCFLength)), trace.bottom() - 6)));
  }
  const double rate = std::max<double>(c.Format.SamplesPerSec, 1);
  p.setPen(Qt::black);
  const QRect ruler(all.left(), trace.bottom() + 1, all.width(), 20);
  // The ruler is given times in units of 100 ns: frame 22050 at 44100 Hz becomes 5000000, half a
  // second.
  DrawTimeRuler(p, ruler, 0, static_cast<int64_t>(first * 1e7 / rate), fpp * 1e7 / rate);
  const int32_t step = TSampleEditCore::GridStep(fpp);
  QFont small = font();
  small.setPointSize(7);
  p.setFont(small);
  // Starts at the first multiple of step that is not before the window: with step 100, first frame
  // 1001 gives 1100, and 1000 gives 1000.
  for (int64_t g = (first + step - 1) / step * step; g <= last; g += step) {
    const int x = XOf(g);
    p.setPen(QColor(210, 210, 210));
    p.drawLine(x, trace.top(), x, trace.bottom());
    p.setPen(Qt::black);
    p.drawText(x + 2, all.bottom() - 2, QString::number(g));
  }
}

void TSampleEditView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  HitTest(e->position().toPoint().x(), pressPiece_, pressEdge_);
  // A press beside the pieces starts no drag; pressed_ stays false and the later move and release
  // do nothing to the core.
  if (!pressPiece_) return;
  pressed_ = true;
  dragging_ = false;
  pressX_ = e->position().toPoint().x();
  // The three views share the taken piece, so it is drawn with the thick pen in each of them,
  // whichever one was pressed.
  form_.BaseWavePb->TakenPiece = form_.FullSamplePb->TakenPiece = form_.ZoomSamplePb->TakenPiece = pressPiece_;
  form_.Core().BeginDrag(kind_ == 0, pressPiece_, pressEdge_, FrameAt(pressX_));
  form_.Refresh();
}

void TSampleEditView::mouseMoveEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  if (!pressed_) {
    int piece, edge;
    HitTest(x, piece, edge);
    setCursor(piece && edge ? Qt::SizeHorCursor : Qt::ArrowCursor);
    return;
  }
  // A drag starts at 2 pixels from the press, so a plain click does not shift an edge. Once
  // started it follows the mouse even back to the press point.
  if (!dragging_ && std::abs(x - pressX_) <= 1) return;
  dragging_ = true;
  form_.Core().DragTo(FrameAt(x));
  form_.Refresh();
}

// Ends the core's drag after a mere click as well, because mousePressEvent has already called
// BeginDrag.
void TSampleEditView::mouseReleaseEvent(QMouseEvent*) {
  if (!pressed_) return;
  pressed_ = false;
  form_.BaseWavePb->TakenPiece = form_.FullSamplePb->TakenPiece = form_.ZoomSamplePb->TakenPiece = 0;
  form_.Core().EndDrag();
  form_.Refresh();
}

void TSampleEditView::leaveEvent(QEvent*) {
  if (!pressed_) unsetCursor();
}

// ---- zoom bar ----

TSampleZoomBar::TSampleZoomBar(TSamplerEditSample& form, QWidget* parent) : QWidget(parent), form_(form) {
  setObjectName("zoombar");
  setMouseTracking(true);
  setFixedHeight(14);
}

// The bar's width stands for the whole rendered sample: with 60000 frames over 300 pixels, frame
// 15000 lies at 75. FrameAt is the inverse, limited to the sample.
int TSampleZoomBar::XOf(int64_t frame) const {
  const int64_t frames = std::max<int64_t>(form_.Core().RenderedFrames, 1);
  return static_cast<int>(frame * width() / frames);
}

int64_t TSampleZoomBar::FrameAt(int x) const {
  const int64_t frames = std::max<int64_t>(form_.Core().RenderedFrames, 1);
  return std::clamp<int64_t>(int64_t{x} * frames / std::max(width(), 1), 0, frames);
}

void TSampleZoomBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const TSampleEditCore& c = form_.Core();
  // The bar keeps at least one pixel of width, however small the zoom window is.
  const QRect bar(QPoint(XOf(c.ZoomFirst), 1), QPoint(std::max(XOf(c.ZoomLast) - 1, XOf(c.ZoomFirst)), height() - 2));
  p.fillRect(bar, QColor(120, 150, 220));
  p.setPen(Qt::black);
  p.drawRect(bar);
}

void TSampleZoomBar::mousePressEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  const TSampleEditCore& c = form_.Core();
  const int l = XOf(c.ZoomFirst), r = XOf(c.ZoomLast);
  // Mode 1 moves the window, 2 drags its left edge, 3 its right edge, and 0 means the press
  // missed. The edges go before the body and the left before the right, so on a bar from 100 to
  // 104 a press at 102 takes the left edge.
  mode_ = std::abs(x - l) <= 3 ? 2 : std::abs(x - r) <= 3 ? 3 : (x > l && x < r) ? 1 : 0;
  pressX_ = x;
  // Moves are worked out from the window as it was at the press, so rounding does not add up
  // during a long drag.
  pressFirst_ = c.ZoomFirst;
  pressLast_ = c.ZoomLast;
}

void TSampleZoomBar::mouseMoveEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  TSampleEditCore& c = form_.Core();
  if (!mode_) {
    const int l = XOf(c.ZoomFirst), r = XOf(c.ZoomLast);
    setCursor(std::abs(x - l) <= 3 || std::abs(x - r) <= 3 ? Qt::SizeHorCursor : Qt::ArrowCursor);
    return;
  }
  const int64_t frames = std::max<int64_t>(c.RenderedFrames, 1);
  // At least 3 pixels of the bar.
  const int32_t minFrames = static_cast<int32_t>(std::max<int64_t>(std::llround(3.0 * frames / std::max(width(), 1)), 1));
  if (mode_ == 1) {
    // Keeps the window's length and stops it at both ends: 10000 to 20000 of 60000 frames, dragged
    // far to the right, ends as 50000 to 60000.
    const int64_t d = FrameAt(x) - FrameAt(pressX_);
    const int64_t span = int64_t{pressLast_} - pressFirst_;
    const int64_t a = std::clamp<int64_t>(pressFirst_ + d, 0, frames - span);
    c.ZoomFirst = static_cast<int32_t>(a);
    c.ZoomLast = static_cast<int32_t>(a + span);
  } else if (mode_ == 2) {
    // The moving edge stops minFrames short of the fixed one, so the two cannot cross.
    c.ZoomFirst = static_cast<int32_t>(std::min<int64_t>(FrameAt(x), int64_t{pressLast_} - minFrames));
    c.ZoomLast = pressLast_;
  } else {
    c.ZoomFirst = pressFirst_;
    c.ZoomLast = static_cast<int32_t>(std::max<int64_t>(FrameAt(x), int64_t{pressFirst_} + minFrames));
  }
  c.ClampZoom(minFrames);
  form_.ZoomChanged();
}

void TSampleZoomBar::mouseReleaseEvent(QMouseEvent*) { mode_ = 0; }

void TSampleZoomBar::leaveEvent(QEvent*) {
  if (!mode_) unsetCursor();
}

// ---- the window ----

TSamplerEditSample::TSamplerEditSample(QWidget* parent) : QDialog(parent) {
  setObjectName("SamplerEditSample");
  setWindowTitle("Sampler edit sample");
  setModal(true);
  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  top->addLayout(left);

  // Builds one grid row for field n: label, edit and a pair of arrows. ShowFields goes through the
  // field numbers without a null test, so each of them needs a row here.
  auto field = [&](QGridLayout* g, int row, const char* label, int n) {
    g->addWidget(new QLabel(label), row, 0);
    auto* e = new QLineEdit;
    e->setObjectName(kFieldNames[n]);
    e->setFixedWidth(80);
    auto* up = new QToolButton;
    auto* down = new QToolButton;
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setObjectName(QString(kFieldNames[n]).replace("_ed", "_up"));
    down->setObjectName(QString(kFieldNames[n]).replace("_ed", "_down"));
    up->setProperty("tag", n);
    down->setProperty("tag", n);
    up->setFixedSize(16, 12);
    down->setFixedSize(16, 12);
    auto* ud = new QVBoxLayout;
    ud->setSpacing(0);
    ud->addWidget(up);
    ud->addWidget(down);
    g->addWidget(e, row, 1);
    g->addLayout(ud, row, 2);
    Fields[size_t(n)] = e;
    UpButtons[size_t(n)] = up;
    DownButtons[size_t(n)] = down;
    // Return emits both signals. The second call to FieldApply finds the text that Refresh has
    // just written and returns, so the value is applied once; editingFinished is still needed for
    // a loss of focus.
    connect(e, &QLineEdit::returnPressed, this, [this, n] { FieldApply(n); });
    connect(e, &QLineEdit::editingFinished, this, [this, n] { FieldApply(n); });
    connect(up, &QToolButton::clicked, this, [this, n] { FieldUpDownClick(n, 1); });
    connect(down, &QToolButton::clicked, this, [this, n] { FieldUpDownClick(n, -1); });
  };

  auto* options = new QGroupBox("Loop options");
  options->setObjectName("LoopOptionSelector");
  auto* ol = new QVBoxLayout(options);
  LoopOptions = new QButtonGroup(this);
  const char* optionTexts[4] = {"No Loop", "Loop - stay to end", "Loop - continue in release", "Loop - 2. loop in release"};
  // The button's id is the option number handed to the core, so the order of the texts must not
  // change by itself.
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(optionTexts[i]);
    LoopOptions->addButton(b, i);
    ol->addWidget(b);
  }
  connect(LoopOptions, &QButtonGroup::idClicked, this, [this](int id) { LoopOptionSelectorClick(id); });
  left->addWidget(options);

  auto* attack = new QGroupBox("Attack");
  auto* ag = new QGridLayout(attack);
  field(ag, 0, "Source start", kSeAttackStart);
  field(ag, 1, "Length", kSeAttackLength);
  field(ag, 2, "Gain (dB)", kSeAttackGain);
  left->addWidget(attack);

  auto* loop = new QGroupBox("Loop region");
  auto* lg = new QGridLayout(loop);
  field(lg, 0, "Source start", kSeLoopRegStart);
  field(lg, 1, "Length", kSeLoopRegLength);
  field(lg, 2, "Position in sample", kSeLoopRegPos);
  field(lg, 3, "Loop offset", kSeLoopOffs);
  field(lg, 4, "Loop length", kSeLoopLength);
  field(lg, 5, "Gain (dB)", kSeLoopGain);
  LoopRegHasLoopCF = new QCheckBox("In loop crossfade");
  LoopRegHasLoopCF->setObjectName("LoopRegHasLoopCF");
  lg->addWidget(LoopRegHasLoopCF, 6, 0, 1, 3);
  field(lg, 7, "Crossfade start", kSeLoopCFStart);
  field(lg, 8, "Crossfade length", kSeLoopCFLength);
  left->addWidget(loop);

  auto* release = new QGroupBox("Release");
  auto* rg = new QGridLayout(release);
  field(rg, 0, "Source start", kSeReleaseStart);
  field(rg, 1, "Length", kSeReleaseLength);
  field(rg, 2, "Position in sample", kSeReleaseRegPos);
  field(rg, 3, "Loop offset", kSeReleaseLoopOffs);
  field(rg, 4, "Loop length", kSeReleaseLoopLength);
  field(rg, 5, "Gain (dB)", kSeReleaseGain);
  ReleaseHasLoopCF = new QCheckBox("In loop crossfade");
  ReleaseHasLoopCF->setObjectName("ReleaseHasLoopCF");
  rg->addWidget(ReleaseHasLoopCF, 6, 0, 1, 3);
  field(rg, 7, "Crossfade start", kSeReleaseCFStart);
  field(rg, 8, "Crossfade length", kSeReleaseCFLength);
  left->addWidget(release);
  // clicked is not emitted by setChecked, so ShowFields can set the boxes without calling back
  // into the core.
  connect(LoopRegHasLoopCF, &QCheckBox::clicked, this, [this] { CFCheckClickClick(false); });
  connect(ReleaseHasLoopCF, &QCheckBox::clicked, this, [this] { CFCheckClickClick(true); });

  auto* right = new QVBoxLayout;
  top->addLayout(right, 1);
  BaseWaveTitle = new QLabel;
  BaseWaveTitle->setObjectName("BaseWaveTitle");
  right->addWidget(BaseWaveTitle);
  BaseWavePb = new TSampleEditView(*this, 0, this);
  right->addWidget(BaseWavePb, 1);
  FullSampleTitle = new QLabel;
  FullSampleTitle->setObjectName("FullSampleTitle");
  right->addWidget(FullSampleTitle);
  FullSamplePb = new TSampleEditView(*this, 1, this);
  right->addWidget(FullSamplePb, 1);
  zoombar = new TSampleZoomBar(*this, this);
  right->addWidget(zoombar);
  ZoomSamplePb = new TSampleEditView(*this, 2, this);
  right->addWidget(ZoomSamplePb, 2);

  auto* calc = new QGroupBox("Loop length calculator");
  auto* cg = new QGridLayout(calc);
  cg->addWidget(new QLabel("Given pitch"), 0, 0);
  GivenPitch = new QLabel;
  GivenPitch->setObjectName("GivenPitch");
  cg->addWidget(GivenPitch, 0, 1);
  cg->addWidget(new QLabel("Samples in cycle"), 0, 2);
  SamplesInCycle = new QLabel;
  SamplesInCycle->setObjectName("SamplesInCycle");
  cg->addWidget(SamplesInCycle, 0, 3);
  cg->addWidget(new QLabel("Cycles"), 1, 0);
  NumCycles = new QLineEdit("1");
  NumCycles->setObjectName("NumCycles");
  NumCycles->setFixedWidth(60);
  cg->addWidget(NumCycles, 1, 1);
  auto* cu = new QToolButton;
  cu->setArrowType(Qt::UpArrow);
  cu->setObjectName("NumCyclesUp");
  auto* cd = new QToolButton;
  cd->setArrowType(Qt::DownArrow);
  cd->setObjectName("NumCyclesDown");
  auto* cud = new QHBoxLayout;
  cud->addWidget(cu);
  cud->addWidget(cd);
  cg->addLayout(cud, 1, 2);
  LoopLengthResult = new QLabel;
  LoopLengthResult->setObjectName("LoopLengthResult");
  cg->addWidget(LoopLengthResult, 1, 3);
  connect(NumCycles, &QLineEdit::returnPressed, this, [this] { NumCyclesApply(); });
  connect(cu, &QToolButton::clicked, this, [this] { NumCyclesUpDownClick(1); });
  connect(cd, &QToolButton::clicked, this, [this] { NumCyclesUpDownClick(-1); });
  auto* close = new QPushButton("Close");
  close->setObjectName("CloseButton");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(calc, 1);
  bottom->addWidget(close, 0, Qt::AlignBottom);
  right->addLayout(bottom);
  resize(1100, 720);
}

TSamplerEditSample::~TSamplerEditSample() = default;

bool TSamplerEditSample::LoadRegion(TMDLSRegion& region, TMDLSInstrument& instrument, TDLSClass& collection) {
  // On failure the window's labels and fields stay as they were.
  if (!core_.LoadRegion(region, instrument, collection)) return false;
  GivenPitch->setText(QString::fromStdString(Format("%3.2f", core_.GivenPitch())));
  const std::string sic = Format("%4.3f", core_.SamplesInCycle());
  SamplesInCycle->setText(QString::fromStdString(sic));
  NumCycles->setText("1");
  // The cycle count has just been set to 1, so the result equals the samples in one cycle.
  LoopLengthResult->setText(QString::fromStdString(sic));
  BaseWaveTitle->setText(QString::asprintf("Source wave - %d samples at %d Hz", core_.SourceFrames,
                                           static_cast<int>(core_.Format.SamplesPerSec)));
  Refresh();
  return true;
}

void TSamplerEditSample::ShowFields() {
  // While the flag is set the handlers ignore signals caused by the filling itself. Disabling an
  // edit that has the focus, for one, can make it emit editingFinished and reach FieldApply
  // halfway through.
  filling_ = true;
  for (int n = 0; n < kSeFieldCount; ++n) {
    const bool on = core_.FieldEnabled(n);
    Fields[size_t(n)]->setEnabled(on);
    Fields[size_t(n)]->setText(QString::fromStdString(core_.FieldText(n)));
    UpButtons[size_t(n)]->setEnabled(on);
    DownButtons[size_t(n)]->setEnabled(on);
  }
  LoopRegHasLoopCF->setEnabled(core_.CrossfadeEnabled(false));
  LoopRegHasLoopCF->setChecked(core_.CrossfadeOn(false));
  ReleaseHasLoopCF->setEnabled(core_.CrossfadeEnabled(true));
  ReleaseHasLoopCF->setChecked(core_.CrossfadeOn(true));
  if (QAbstractButton* b = LoopOptions->button(core_.LoopOption)) b->setChecked(true);
  filling_ = false;
}

// Called after each change to the core made from the fields, options or piece drags. The sample's
// length may have changed, so the zoom window is clamped before the zoom bar and view are
// repainted. The smallest window is 3 pixels of the bar: 44100 frames over 600 pixels give 73.5 a
// pixel and a minimum of 221.
void TSamplerEditSample::Refresh() {
  ShowFields();
  FullSampleTitle->setText(QString::asprintf("Full sample wave - %d samples", core_.RenderedFrames));
  const double fpp = static_cast<double>(std::max(core_.RenderedFrames, 1)) / std::max(zoombar->width(), 1);
  core_.ClampZoom(static_cast<int32_t>(std::max<long long>(std::llround(3 * fpp), 1)));
  ZoomChanged();
  BaseWavePb->update();
  FullSamplePb->update();
}

// The source and full views and the fields do not show the zoom window, so dragging the bar leaves
// them alone.
void TSamplerEditSample::ZoomChanged() {
  zoombar->update();
  ZoomSamplePb->update();
}

void TSamplerEditSample::LoopOptionSelectorClick(int option) {
  if (filling_) return;
  core_.SetLoopOption(option);
  Refresh();
}

void TSamplerEditSample::CFCheckClickClick(bool release) {
  if (filling_) return;
  core_.SetCrossfade(release, (release ? ReleaseHasLoopCF : LoopRegHasLoopCF)->isChecked());
  Refresh();
}

void TSamplerEditSample::FieldApply(int field) {
  if (filling_ || !core_.FieldEnabled(field)) return;
  const std::string text = Fields[size_t(field)]->text().toStdString();
  // Leaving a field without editing it must not count as typing a value. After a real change
  // Refresh writes back the text the core now gives for the field.
  if (text == core_.FieldText(field)) return;
  core_.TypeField(field, text);
  Refresh();
}

// Needs no FieldEnabled test: ShowFields disables the arrows together with their field, and a
// disabled button emits no click.
void TSamplerEditSample::FieldUpDownClick(int field, int delta) {
  core_.StepField(field, delta);
  Refresh();
}

// Multiplies the unrounded samples per cycle by the count: 100.25 samples and 4 cycles show
// 401.000. A count out of range is corrected in the field, 0 to 1 and 40000 to 32767. Text that is
// no integer brings a message and leaves the old result. The loop fields are not touched.
void TSamplerEditSample::NumCyclesApply() {
  bool ok = false;
  const int n = NumCycles->text().trimmed().toInt(&ok);
  if (!ok) {
    Prompts().Message("Format error", "");
    return;
  }
  const int cycles = std::clamp(n, 1, 32767);
  NumCycles->setText(QString::number(cycles));
  LoopLengthResult->setText(QString::fromStdString(Format("%4.3f", core_.SamplesInCycle() * cycles)));
}

void TSamplerEditSample::NumCyclesUpDownClick(int delta) {
  bool ok = false;
  const int n = NumCycles->text().trimmed().toInt(&ok);
  // Text that is no number counts as 1, so the up arrow then gives 2. NumCyclesApply therefore
  // finds a valid number and shows no message.
  NumCycles->setText(QString::number(std::clamp((ok ? n : 1) + delta, 1, 32767)));
  NumCyclesApply();
}

// Blocks until the window is closed, and returns false without showing it when the region cannot
// be loaded. The dialog's result is ignored: the return value depends on whether the sample was
// modified, not on how the window was closed.
bool EditRegionSample(TDLSClass& collection, TMDLSInstrument& instrument, TMDLSRegion& region, QWidget* parent) {
  TSamplerEditSample form(parent);
  if (!form.LoadRegion(region, instrument, collection)) return false;
  form.exec();
  return form.Modified();
}

}  // namespace quor::windows
