/*
 * Draws the mixer's channel, bus and main I/O strips from the program's images and turns mouse
 * input into value changes. A press finds the element under the pointer and may start a drag, kept
 * in state shared by the strips; moves then run the setters until the release clears it. The
 * setters store and repaint, and raise their change handlers only while a TMixerUserChange is
 * alive, so values set by the program stay silent. One shared object holds the images, hint, menus
 * and repeat timer; StartMixerControls loads the images and StopMixerControls must release them
 * while Qt still runs.
 */
#include "windows/MixerControls.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/Messages.h"
#include "instruments/SynthArticulation.h"
#include "platform/Gdi.h"
#include "widgets/Resources.h"
#include "widgets/WindowUtils.h"

namespace quor::windows {

namespace {

// ---- unit-wide state (main thread, except the published drag word) ----

bool gUserChange = false;
// One drag exists at a time, so this state is shared by the strips. BeginDrag and EndDrag set it
// and publish the change.
uint8_t gDragState = mdNone;
QPointer<TCommonMixControl> gDraggedStrip;
// In the strip's own coordinates: y for a channel's elements and a bus's input gain, x for a bus's
// level.
int32_t gDragStartCoord = 0;
int32_t gDragStartValue = 0;
// State in the high half, the strip's id in the low half, for the mixer
// tool on the player thread: it never sees a strip object.
std::atomic<uint64_t> gPublishedDrag{static_cast<uint64_t>(static_cast<uint32_t>(-1))};

// State and id travel in one word, so a reader cannot pair the state of one drag with the strip of
// another. The id goes through uint32_t first: -1 widened directly would set the upper half and
// wipe out the state.
void PublishDrag() {
  int32_t id = gDraggedStrip ? gDraggedStrip->StripId() : -1;
  gPublishedDrag.store((static_cast<uint64_t>(gDragState) << 32) | static_cast<uint32_t>(id),
                       std::memory_order_release);
}

struct TUnitObjects {
  TMixerImages Images;
  bool ImagesLoaded = false;
  std::unique_ptr<QLabel> Hint;
  std::string HintText;
  std::unique_ptr<QMenu> AudioInputMenu, InputMapMenu, OutputPairMenu;
  std::unique_ptr<QTimer> RepeatTimer;
  // The menus are shared by the strips, so the strip that opened one is noted here for the choice
  // made later; null when it has been deleted meanwhile.
  QPointer<TChanControl> PopupStrip;
  int32_t PopupInput = 1;
  QPointer<TBusBufControl> PopupBus;
};

// Never destroyed at exit (Qt is gone by then): StopMixerControls releases
// what it holds while the application runs.
TUnitObjects& Unit() {
  static TUnitObjects* unit = new TUnitObjects;
  return *unit;
}

TMixerStripHooks gHooks;

int32_t HookCount(const std::function<int32_t()>& hook) { return hook ? std::max(0, hook()) : 0; }

const QColor& StripTextColour() {
  static const QColor c = QColorOf(0x0FFF0F);
  return c;
}

QFont StripFont() { return SmallQFont(); }

// Angles grow clockwise, as y points down in a widget: 190 degrees is at the left, 270 at the top
// and 350 at the right, so pan 0 to 127 runs over the knob's upper side.
constexpr float kPanStart = 3.3161256f;  // 190 degrees
constexpr float kPanStep = 0.0219884f;   // 160 degrees over 127 steps
constexpr float kPanEnd = 6.1086524f;    // 350 degrees
constexpr float kPanSpread = 2.7925267f;

void ShowPopup(QMenu* menu, QWidget* control, const QPoint& at) { menu->popup(control->mapToGlobal(at)); }

QMenu* Menu(std::unique_ptr<QMenu>& slot) {
  if (!slot) slot = std::make_unique<QMenu>();
  slot->clear();
  return slot.get();
}

}  // namespace

// ---- free helpers ----

double DbToGain(double dB) { return SynthDbToGain(dB); }

// The limit lies at about -95 dB; below it, zero and negative gains included, the result is -96
// and the logarithm is not taken. A gain of 0.5 gives about -6.02.
double GainToDb(double gain) { return gain < 1.7783e-5 ? -96.0 : 20.0 * std::log10(gain); }

std::string FormatPortNumber(int32_t n) { return n < 0 ? std::string("-") : std::to_string(n); }

// 0 gives A and 25 gives Z; the letters end there, so n is meant to stay in 0 to 25.
std::string FormatIndexLetter(int32_t n) { return std::string(1, static_cast<char>('A' + n)); }

// Callable from another thread, as it reads just the published word. A fader moved by its step
// buttons is reported as a fader drag; states other than fader, pan and bus level come back
// without an id, as -1.
TDragInProgress ChanControlInDrag() {
  uint64_t word = gPublishedDrag.load(std::memory_order_acquire);
  uint8_t state = static_cast<uint8_t>(word >> 32);
  int32_t id = static_cast<int32_t>(static_cast<uint32_t>(word));
  switch (state) {
    case mdChanFader:
    case mdFaderStepUp:
    case mdFaderStepDown:
      return {mdChanFader, id};
    case mdPan:
      return {mdPan, id};
    case mdBusLevel:
      return {mdBusLevel, id};
    default:
      return {state, -1};
  }
}

uint8_t MixerDragState() { return gDragState; }

bool MixerUserChange() { return gUserChange; }

// Remembers the former flag rather than clearing it at the end, so scopes nest: an inner one that
// ends leaves the flag set for the outer one.
TMixerUserChange::TMixerUserChange() : previous_(gUserChange) { gUserChange = true; }
TMixerUserChange::~TMixerUserChange() { gUserChange = previous_; }

// dx and dy are relative to control: the hint's left edge goes to dx and its vertical middle to
// dy. An empty text hides the hint.
void ShowMixerHint(QWidget* control, int32_t dx, int32_t dy, const std::string& text) {
  if (text.empty()) {
    HideMixerHint();
    return;
  }
  TUnitObjects& u = Unit();
  if (!u.Hint) {
    u.Hint = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    u.Hint->setMargin(2);
    u.Hint->setStyleSheet("QLabel { background: #ffffe1; color: black; border: 1px solid black; }");
  }
  // The same text already on view is left where it is, so the hint does not follow the pointer
  // move by move.
  if (text == u.HintText && u.Hint->isVisible()) return;
  u.HintText = text;
  QString t = QString::fromStdString(text);
  // One line when it fits, else wrapped at the maximum width.
  const int32_t kMaxWidth = 300, kFrame = 6;
  QFontMetrics fm = u.Hint->fontMetrics();
  bool wrap = fm.horizontalAdvance(t) > kMaxWidth - kFrame;
  u.Hint->setWordWrap(wrap);
  u.Hint->setText(t);
  QSize size;
  if (wrap) {
    QRect r = fm.boundingRect(QRect(0, 0, kMaxWidth - kFrame, 100000), Qt::TextWordWrap, t);
    size = QSize(kMaxWidth, r.height() + kFrame);
  } else {
    size = QSize(fm.horizontalAdvance(t) + kFrame, fm.height() + kFrame);
  }
  u.Hint->resize(size);
  QPoint at = control->mapToGlobal(QPoint(0, -(size.height() / 2))) + QPoint(dx, dy);
  u.Hint->move(at);
  u.Hint->show();
}

void HideMixerHint() {
  TUnitObjects& u = Unit();
  if (u.Hint) u.Hint->hide();
}

QWidget* MixerHintWindow() { return Unit().Hint.get(); }
std::string MixerHintText() {
  TUnitObjects& u = Unit();
  return u.Hint && u.Hint->isVisible() ? u.HintText : std::string();
}

TMixerStripHooks& MixerStripHooks() { return gHooks; }

// Loads once; a later call returns an empty list even if images were missing the first time.
// Missing ones stay null pixmaps, and the strips then use built-in sizes.
std::vector<std::string> StartMixerControls() {
  TUnitObjects& u = Unit();
  if (u.ImagesLoaded) return {};
  std::vector<std::string> missing;
  auto load = [&](QPixmap& into, const char* name) {
    into = LoadProgramBitmap(std::string("ChanCtrlsBmps/") + name);
    if (into.isNull()) missing.emplace_back(std::string("ChanCtrlsBmps/") + name);
  };
  TMixerImages& im = u.Images;
  load(im.VerticChan, "VerticChan.bmp");
  load(im.HorizChan, "HorizChan.bmp");
  load(im.BusBuffer, "BusBuffer.bmp");
  load(im.BusBufferElems, "BusBufferElems.bmp");
  load(im.IOElem, "IOElem.bmp");
  load(im.CommonElems, "CommonElems.bmp");
  load(im.HorizElems, "HorizElems.bmp");
  load(im.VerticElems, "VerticElems.bmp");
  load(im.MixNameLabel, "MixNameLabel.bmp");
  // Set before the message is shown: should strips be painted while it is open, MixerImages finds
  // the flag and does not load again.
  u.ImagesLoaded = true;
  if (!missing.empty()) {
    std::string text = "These images of the program folder's \"rtBitmaps\" are missing; blanks stand in for them:";
    for (const std::string& m : missing) text += "\n" + m;
    ShowMsg(text);
  }
  return missing;
}

// After this, MixerImages would load the images afresh, so no strip should be painted any more.
// The hooks in gHooks stay set.
void StopMixerControls() {
  TUnitObjects& u = Unit();
  u.Images = {};
  u.ImagesLoaded = false;
  u.Hint.reset();
  u.HintText.clear();
  u.AudioInputMenu.reset();
  u.InputMapMenu.reset();
  u.OutputPairMenu.reset();
  u.RepeatTimer.reset();
}

const TMixerImages& MixerImages() {
  if (!Unit().ImagesLoaded) StartMixerControls();
  return Unit().Images;
}

QMenu* AudioInputPopup() { return Unit().AudioInputMenu.get(); }
QMenu* InputMapPopup() { return Unit().InputMapMenu.get(); }
QMenu* OutputPairPopup() { return Unit().OutputPairMenu.get(); }

// Made at first use and fires every 100 ms, ten fader steps a second. A step button starts it and
// EndDrag stops it.
QTimer* StripRepeatTimer() {
  TUnitObjects& u = Unit();
  if (!u.RepeatTimer) {
    u.RepeatTimer = std::make_unique<QTimer>();
    u.RepeatTimer->setInterval(100);
    QObject::connect(u.RepeatTimer.get(), &QTimer::timeout, [] { StripRepeatTick(); });
  }
  return u.RepeatTimer.get();
}

// The press itself moves nothing; the first step comes with the first tick. At 0 or 127 further
// ticks have no effect, as the value no longer changes.
void StripRepeatTick() {
  TCommonMixControl* strip = gDraggedStrip;
  if (!strip) return;
  int32_t v = strip->FaderValue();
  TMixerUserChange user;
  if (gDragState == mdFaderStepUp)
    strip->SetFaderValue(std::min(127, v + 1));
  else if (gDragState == mdFaderStepDown)
    strip->SetFaderValue(std::max(0, v - 1));
}

// setParent hides a widget, so its state is read first. isHidden is used because isVisible is also
// false when just the parent is not shown. With a null panel the control stays hidden, since
// showing it would open a window of its own.
void ReparentToPanel(QWidget* control, TMixerPanel* panel) {
  bool visible = !control->isHidden();
  control->setParent(dynamic_cast<QWidget*>(panel));
  if (visible && control->parentWidget()) control->show();
}

// ---- effect list ----

TStripEffectList::TStripEffectList(TCommonMixControl* strip) : QWidget(strip), strip_(strip) {
  setFont(StripFont());
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The chain is listed backwards, its last effect on top: A, B, C gives the lines C, B, A. The
// selection is dropped because its line may now be another effect.
void TStripEffectList::ShowEffectChain(const std::vector<std::string>& names) {
  lines_.clear();
  for (auto it = names.rbegin(); it != names.rend(); ++it) lines_.push_back(QString::fromStdString(*it));
  selected_ = -1;
  update();
}

std::string TStripEffectList::LineText(int32_t line) const {
  return line >= 0 && line < Count() ? lines_[line].toStdString() : std::string();
}

// At least 1, because LineAt divides by it.
int32_t TStripEffectList::LineHeight() const { return std::max(1, fontMetrics().height()); }

QRect TStripEffectList::LineRect(int32_t line) const {
  if (line < 0 || line >= Count()) return {};
  return QRect(0, line * LineHeight(), width(), LineHeight());
}

int32_t TStripEffectList::LineAt(const QPoint& p) const {
  if (p.x() < 0 || p.x() >= width() || p.y() < 0) return -1;
  int32_t line = p.y() / LineHeight();
  return line < Count() ? line : -1;
}

void TStripEffectList::SetSelectedLine(int32_t line) {
  if (line < -1 || line >= Count()) line = -1;
  if (line == selected_) return;
  selected_ = line;
  update();
}

int32_t TStripEffectList::SelectedEffectIndex() const { return selected_ < 0 ? -1 : Count() - 1 - selected_; }

void TStripEffectList::SetInputEnabled(bool on) {
  setEnabled(on);
  background_ = on ? QColor(Qt::black) : QColorOf(0xC0C0C0);
  update();
}

void TStripEffectList::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(e->rect(), background_);
  p.setFont(font());
  const int32_t h = LineHeight();
  for (int32_t i = 0; i < Count(); ++i) {
    QRect r(0, i * h, width(), h);
    if (r.top() >= height()) break;
    if (!r.intersects(e->rect())) continue;
    if (i == selected_) {
      p.fillRect(r, QColorOf(0x800000));
      p.setPen(Qt::white);
    } else {
      p.setPen(StripTextColour());
    }
    p.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines_[i]);
  }
}

void TStripEffectList::mousePressEvent(QMouseEvent* e) {
  // Selected before the handler runs, so the handler can ask for SelectedEffectIndex; a click
  // beside the lines clears the selection.
  SetSelectedLine(LineAt(e->position().toPoint()));
  TMixerUserChange user;
  if (strip_->OnListMouseDown) strip_->OnListMouseDown(strip_, e->button());
}

void TStripEffectList::mouseMoveEvent(QMouseEvent* e) {
  int32_t line = LineAt(e->position().toPoint());
  if (line < 0) {
    HideMixerHint();
    return;
  }
  ShowMixerHint(this, width(), LineRect(line).center().y(), LineText(line));
}

void TStripEffectList::leaveEvent(QEvent* e) {
  HideMixerHint();
  QWidget::leaveEvent(e);
}

// ---- metered control ----

TMeteredControl::TMeteredControl(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  MixerImages();
}

// The usual order of the setters here: an equal value ends the call, then store, repaint, and last
// the handler, which therefore reads the new value.
void TMeteredControl::SetCaption(const std::string& text) {
  if (text == caption_) return;
  caption_ = text;
  RepaintRect(GetCaptionRect());
  if (gUserChange && OnCaptionChange) OnCaptionChange(this);
}

bool TMeteredControl::IsShowing() const {
  return parentWidget() && isVisible() && window()->windowHandle() != nullptr;
}

void TMeteredControl::RepaintRect(const QRect& rect) {
  if (IsShowing() && !rect.isEmpty()) repaint(rect);
}

// A level of 1 lights count - 1 segments; the last needs more, about 1.09 with 12: 11 * 1.1 is
// 12.1, cut to 12.
int32_t TMeteredControl::LitSegments(float level, int32_t count) {
  // A plug-in may send NaN or infinity: clamp before converting.
  float x = static_cast<float>(count - 1) * level;
  // Written as a negation because comparisons with NaN are false: NaN ends up at 0 here.
  if (!(x >= 0.0f)) x = 0.0f;
  if (x > static_cast<float>(count)) x = static_cast<float>(count);
  int32_t n = static_cast<int32_t>(std::floor(x));
  // A faint signal still shows: 0.05 with 12 segments gives 0.55, floored to 0, and lights one.
  if (n == 0 && level > 0.0005f) n = 1;
  return std::min(n, count);
}

// Stores the new count even when the meter is not on view, so the next full paint is right. Just
// the changed stretch is redrawn: from 3 to 6 lit it starts 16 pixels into the meter and is 15
// wide.
void TMeteredControl::UpdateMeter(const TStripRect& meter, int32_t& lit, float level) {
  int32_t n = LitSegments(level, segmentCount_);
  if (n == lit) return;
  int32_t from = std::min(n, lit), to = std::max(n, lit);
  lit = n;
  if (meter.Empty()) return;
  // Drawn with the window's next paint, coalesced with the other meters.
  if (IsShowing()) update(QRect(meter.Left + 1 + 5 * from, meter.Top + 1, 5 * (to - from), 2));
}

// Source and target share their x, so the row images must be laid out for the meter's place on the
// strip. paintRect_ has to be set by the caller's paintEvent.
void TMeteredControl::PaintMeter(QPainter& p, const TStripRect& meter, int32_t lit) const {
  if (meter.Empty() || !paintRect_.intersects(meter.ToQRect())) return;
  const QPixmap& rows = MixerImages().VerticElems;
  int32_t x0 = meter.Left + 1;
  // Lit row at y 0, unlit at y 3, each 2 high, copied from the same x.
  if (lit > 0) p.drawPixmap(QRect(x0, meter.Top + 1, 5 * lit, 2), rows, QRect(x0, 0, 5 * lit, 2));
  int32_t unlit = segmentCount_ - lit;
  if (unlit > 0)
    p.drawPixmap(QRect(x0 + 5 * lit, meter.Top + 1, 5 * unlit, 2), rows, QRect(x0 + 5 * lit, 3, 5 * unlit, 2));
}

void TMeteredControl::PaintText(QPainter& p, const TStripRect& rect, const std::string& text) const {
  if (rect.Empty() || !paintRect_.intersects(rect.ToQRect())) return;
  p.setFont(StripFont());
  p.setPen(StripTextColour());
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(Qt::black);
  p.drawText(rect.ToQRect(), Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(text));
  p.setBackgroundMode(Qt::TransparentMode);
}

void TMeteredControl::PaintCaption(QPainter& p) const {
  if (caption_.empty() || !paintRect_.intersects(GetCaptionRect())) return;
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  p.setBackgroundMode(Qt::TransparentMode);
  p.drawText(GetCaptionRect(), Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(caption_));
}

// ---- common strip ----

TCommonMixControl::TCommonMixControl(QWidget* parent, const QRect& listRect) : TMeteredControl(parent) {
  list_ = new TStripEffectList(this);
  list_->setGeometry(listRect);
  list_->installEventFilter(this);
  setMouseTracking(true);
}

void TCommonMixControl::SetFaderValue(int32_t v) {
  if (SetFaderNoEvent(v) && gUserChange && OnFaderChange) OnFaderChange(this);
}

void TCommonMixControl::SetFaderValueQuiet(int32_t v) { SetFaderNoEvent(v); }

bool TCommonMixControl::SetFaderNoEvent(int32_t v) {
  v = std::clamp(v, 0, 127);
  if (v == faderValue_) return false;
  faderValue_ = v;
  FaderMoved();
  return true;
}

// A square law: 127 gives 1 and 64 gives about 0.254, near -12 dB.
float TCommonMixControl::FaderGain() const {
  float f = static_cast<float>(faderValue_) / 127.0f;
  return f * f;
}

// The inverse of FaderGain: 0.25 has the root 0.5, times 127 is 63.5, rounded to 64. Negative
// gains count as 0 and gains above 1 end at 127.
void TCommonMixControl::SetFaderGain(float gain) {
  SetFaderValue(static_cast<int32_t>(std::nearbyint(std::sqrt(std::max(0.0f, gain)) * 127.0f)));
}

void TCommonMixControl::SetMute(bool on) {
  if (on == muted_) return;
  muted_ = on;
  RepaintRect(GetMuteRect());
  if (gUserChange && OnMuteChange) OnMuteChange(this);
}

void TCommonMixControl::SetSolo(bool on) {
  if (on == soloed_) return;
  soloed_ = on;
  RepaintRect(GetSoloRect());
  if (gUserChange && OnSoloChange) OnSoloChange(this);
}

void TCommonMixControl::ToggleMute() {
  TMixerUserChange user;
  SetMute(!muted_);
}

void TCommonMixControl::ToggleSolo() {
  TMixerUserChange user;
  SetSolo(!soloed_);
}

// Qt sends drags just to widgets that accept drops, so strip and list are switched together; two
// empty handlers turn it off.
void TCommonMixControl::SetDragDropHandlers(TDragOverHandler over, TDropHandler drop) {
  dragOver_ = std::move(over);
  drop_ = std::move(drop);
  bool accept = dragOver_ || drop_;
  setAcceptDrops(accept);
  list_->setAcceptDrops(accept);
}

// True means the event is used up. An enter event is also a move event in Qt, so one handler
// serves both.
bool TCommonMixControl::HandleDragDrop(QWidget* sender, QEvent* e) {
  switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
      if (!dragOver_) return false;
      dragOver_(sender, static_cast<QDragMoveEvent*>(e));
      return true;
    case QEvent::Drop:
      if (!drop_) return false;
      drop_(sender, static_cast<QDropEvent*>(e));
      return true;
    default:
      return false;
  }
}

bool TCommonMixControl::event(QEvent* e) { return HandleDragDrop(this, e) || TMeteredControl::event(e); }

bool TCommonMixControl::eventFilter(QObject* watched, QEvent* e) {
  // The effect list takes drops for its strip.
  if (watched == list_ && HandleDragDrop(list_, e)) return true;
  return TMeteredControl::eventFilter(watched, e);
}

void TCommonMixControl::BeginDrag(uint8_t state, int32_t coord, int32_t value) {
  gDragState = state;
  gDraggedStrip = this;
  gDragStartCoord = coord;
  gDragStartValue = value;
  PublishDrag();
}

// OnDragEnd runs while the drag state is still set, so the handler can ask what was dragged; after
// that it is cleared and published. The strips call this on a release even without a drag, and the
// handler is then skipped.
void TCommonMixControl::EndDrag() {
  uint8_t state = gDragState;
  if (state != mdNone && OnDragEnd) {
    TMixerUserChange user;
    OnDragEnd(this, state);
  }
  gDraggedStrip = nullptr;
  gDragState = mdNone;
  PublishDrag();
  if (Unit().RepeatTimer) Unit().RepeatTimer->stop();
}

void TCommonMixControl::RaiseStripMouseDown(QMouseEvent* e) {
  if (!OnStripMouseDown) return;
  TMixerUserChange user;
  QPoint p = e->position().toPoint();
  OnStripMouseDown(this, e->button(), p.x(), p.y(), e->modifiers());
}

// ---- channel strip ----

TChanControl::TChanControl(QWidget* parent) : TCommonMixControl(parent, ShortStripLayout[ceEffectList].ToQRect()) {
  const QPixmap& bg = MixerImages().VerticChan;
  resize(bg.isNull() ? QSize(156, 48) : bg.size());
}

void TChanControl::SetPanel(TMixerPanel* panel) { ReparentToPanel(this, panel); }

void TChanControl::SetLayout(uint8_t n) {
  n = n == 0 ? 0 : 1;
  if (n == layout_) return;
  // Detached while the strip is resized; giving it a parent again leaves it hidden, hence the show
  // below.
  list_->setParent(nullptr);
  layout_ = n;
  const QPixmap& bg = n == 0 ? MixerImages().VerticChan : MixerImages().HorizChan;
  resize(bg.isNull() ? (n == 0 ? QSize(156, 48) : QSize(60, 226)) : bg.size());
  list_->setParent(this);
  list_->setGeometry(Elements()[ceEffectList].ToQRect());
  list_->show();
  if (n == 1) {
    knobRect_ = GetFaderKnobRect();
    segmentCount_ = 15;
  } else {
    // The short strip shows its value as a number. An empty rectangle keeps mousePressEvent from
    // finding a knob.
    knobRect_ = QRect();
    segmentCount_ = 12;
  }
  update();
}

// The knob's centre goes from the track's bottom at 0 to its top at 127. On a track 100 high, 64
// puts it 50 pixels above the bottom.
QRect TChanControl::GetFaderKnobRect() const {
  if (layout_ == 0) return {};
  const TStripRect& t = TallStripLayout[ceFader];
  int32_t cx = (t.Left + t.Right) / 2;
  int32_t cy = t.Bottom -
               static_cast<int32_t>(std::nearbyint(faderValue_ / 127.0 * static_cast<double>(t.Bottom - t.Top)));
  return QRect(cx - 13, cy - 8, 26, 16);
}

// Counts from the value at the press, so the fader does not jump to the pointer. In the short
// layout a pixel is one step; on a tall track 100 high, 10 pixels up add 13.
int32_t TChanControl::FaderValueAtPoint(int32_t, int32_t y) const {
  int32_t d = gDragStartCoord - y;
  if (layout_ == 1) {
    const TStripRect& t = TallStripLayout[ceFader];
    d = static_cast<int32_t>(std::nearbyint(127.0 / (t.Bottom - t.Top) * d));
  }
  return std::clamp(gDragStartValue + d, 0, 127);
}

void TChanControl::FaderMoved() {
  if (layout_ == 0) {
    RepaintElement(ceFader);
    return;
  }
  // The old and new knob areas are redrawn together, else the knob would leave its former image
  // behind. Changes by the user are painted at once, others with the next paint.
  QRect old = knobRect_;
  knobRect_ = GetFaderKnobRect();
  QRect both = old.united(knobRect_);
  if (gUserChange)
    RepaintRect(both);
  else
    update(both);
}

void TChanControl::RepaintElement(int32_t n) {
  if (n >= 0 && n < kChanElementCount) RepaintRect(Elements()[n].ToQRect());
}

void TChanControl::SetPan(int32_t v) {
  v = std::clamp(v, 0, 127);
  if (v == pan_) return;
  pan_ = static_cast<uint8_t>(v);
  RepaintElement(cePanKnob);
  if (gUserChange && OnPanChange) OnPanChange(this);
}

void TChanControl::SetPanQuiet(int32_t v) {
  v = std::clamp(v, 0, 127);
  if (v == pan_) return;
  pan_ = static_cast<uint8_t>(v);
  update(Elements()[cePanKnob].ToQRect());
}

void TChanControl::SetMonitor(bool on) {
  if (on == monitor_) return;
  monitor_ = on;
  RepaintElement(ceMonitor);
  if (gUserChange && OnMonitorChange) OnMonitorChange(this);
}

void TChanControl::SetInputMap(int32_t n) {
  if (n == inputMapPage_) return;
  inputMapPage_ = n;
  RepaintElement(ceInputMap);
  if (gUserChange && OnInputMapChange) OnInputMapChange(this);
}

void TChanControl::SetAudioInput1(int32_t n) {
  if (n == audioInput1_) return;
  audioInput1_ = n;
  RepaintElement(ceAudioInput1);
  if (gUserChange && OnAudioInput1Change) OnAudioInput1Change(this);
}

void TChanControl::SetAudioInput2(int32_t n) {
  if (n == audioInput2_) return;
  audioInput2_ = n;
  RepaintElement(ceAudioInput2);
  if (gUserChange && OnAudioInput2Change) OnAudioInput2Change(this);
}

void TChanControl::SetDeviceMark(int32_t n) {
  uint8_t mark = n > 0 ? 1 : 0;
  if (mark == deviceMark_) return;
  deviceMark_ = mark;
  RepaintRect(rect());
}

void TChanControl::SetInstrumentText(const std::string& text) {
  instrumentText_ = text;
  RepaintElement(ceInstrumentText);
}

void TChanControl::SetInputEnabled(bool on) { list_->SetInputEnabled(on); }

// The dot moves on a circle of radius 11 around the knob's centre, and the 2 taken off centres its
// 5 by 5 image. Pan 64 is at about 270.6 degrees, which puts the dot 11 pixels above the centre.
QPoint TChanControl::PanKnobDotPos() const {
  const TStripRect& k = Elements()[cePanKnob];
  int32_t cx = k.Left + 17, cy = k.Top + 13;
  float theta = static_cast<float>(pan_) * kPanStep + kPanStart;
  return QPoint(cx + static_cast<int32_t>(std::nearbyint(std::cos(theta) * 11.0f)) - 2,
                cy + static_cast<int32_t>(std::nearbyint(std::sin(theta) * 11.0f)) - 2);
}

// Absolute, unlike the faders: the pointer's direction from the knob's centre gives the value. A
// point 10 right of and 10 above it is at 315 degrees; less 190 that is 125, and at 160 / 127
// degrees a step gives 99.
int32_t TChanControl::PanAtPoint(int32_t x, int32_t y) const {
  const TStripRect& k = Elements()[cePanKnob];
  int32_t dx = x - (k.Left + 17), dy = y - (k.Top + 13);
  float a;
  if (dx == 0) {
    // The quotient below would divide by zero here. The centre itself counts as straight up.
    a = dy > 0 ? 1.5707964f : 4.712389f;
  } else {
    // atan knows just the right half of the circle; the corrections bring the angle into 0 to 360
    // degrees.
    a = std::atan(static_cast<float>(dy) / static_cast<float>(dx));
    if (dx < 0)
      a += 3.1415927f;
    else if (dy < 0)
      a += 6.2831855f;
  }
  // Below the knob's range the nearest end is taken: at the left 0, at the right or straight down
  // 127.
  if (dx < 0 && a < kPanStart) return 0;
  if ((dx > 0 && a > kPanEnd) || a < kPanStart)
    a = kPanSpread;
  else
    a -= kPanStart;
  return std::clamp(static_cast<int32_t>(std::nearbyint(a / kPanStep)), 0, 127);
}

void TChanControl::SetPeakLeft(float level) { UpdateMeter(Elements()[ceLeftMeter], litLeft_, level); }
void TChanControl::SetPeakRight(float level) { UpdateMeter(Elements()[ceRightMeter], litRight_, level); }

void TChanControl::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // The paint helpers test against this, so it must be set before them.
  paintRect_ = e->rect();
  const TMixerImages& im = MixerImages();
  const TChanLayout& el = Elements();
  p.drawPixmap(paintRect_, layout_ == 0 ? im.VerticChan : im.HorizChan, paintRect_);
  p.drawPixmap(PanKnobDotPos(), im.CommonElems, QRect(0, 0, 5, 5));
  auto corner = [&](int32_t n) { return QPoint(el[n].Left, el[n].Top); };
  if (muted_) p.drawPixmap(corner(ceMute), im.CommonElems, QRect(0, 61, 15, 10));
  if (soloed_) p.drawPixmap(corner(ceSolo), im.CommonElems, QRect(0, 72, 15, 10));
  if (monitor_) p.drawPixmap(corner(ceMonitor), im.CommonElems, QRect(0, 83, 15, 10));
  if (deviceMark_ == 1) p.drawPixmap(corner(ceDeviceMark), im.CommonElems, QRect(0, 50, 14, 10));
  if (layout_ == 1) p.drawPixmap(knobRect_.topLeft(), im.HorizElems, QRect(0, 81, 26, 16));
  if (layout_ == 0) PaintText(p, el[ceFader], std::to_string(faderValue_));
  PaintText(p, el[ceInstrumentText], instrumentText_);
  PaintText(p, el[ceInputMap], FormatIndexLetter(inputMapPage_));
  PaintText(p, el[ceAudioInput1], FormatPortNumber(audioInput1_));
  PaintText(p, el[ceAudioInput2], FormatPortNumber(audioInput2_));
  PaintMeter(p, el[ceLeftMeter], litLeft_);
  PaintMeter(p, el[ceRightMeter], litRight_);
  PaintCaption(p);
}

void TChanControl::mousePressEvent(QMouseEvent* e) {
  QWidget::mousePressEvent(e);
  QPoint pt = e->position().toPoint();
  int32_t x = pt.x(), y = pt.y();
  bool left = e->button() == Qt::LeftButton;
  // The knob comes first, as it covers part of the track and may reach over its neighbours. It is
  // taken with whichever button was pressed.
  if (!knobRect_.isEmpty() && knobRect_.contains(pt)) {
    BeginDrag(mdChanFader, y, faderValue_);
    hitElement_ = ceFader;
  } else {
    const TChanLayout& el = Elements();
    hitElement_ = kChanElementCount;
    for (int32_t i = 0; i < kChanElementCount; ++i) {
      if (el[i].Contains(x, y)) {
        hitElement_ = static_cast<uint8_t>(i);
        break;
      }
    }
    if (left) {
      switch (hitElement_) {
        case ceInstrumentText:
          if (OnInstrumentClick) {
            TMixerUserChange user;
            OnInstrumentClick(this);
          }
          break;
        case ceFaderStepUp:
        case ceFaderStepDown:
          BeginDrag(hitElement_ == ceFaderStepUp ? mdFaderStepUp : mdFaderStepDown, y, faderValue_);
          StripRepeatTimer()->start();
          break;
        case cePanKnob:
          BeginDrag(mdPan, y, pan_);
          break;
        case ceFader:
          // On the tall strip the knob alone starts a drag; a press on the bare track does nothing
          // more.
          if (layout_ == 0) BeginDrag(mdChanFader, y, faderValue_);
          break;
        case ceInputMap:
          OpenInputMapPopup(pt);
          break;
        case ceMonitor: {
          TMixerUserChange user;
          SetMonitor(!monitor_);
          break;
        }
        case ceMute:
          ToggleMute();
          break;
        case ceSolo:
          ToggleSolo();
          break;
        case ceAudioInput1:
        case ceAudioInput2:
          OpenAudioInputPopup(hitElement_ == ceAudioInput1 ? 1 : 2, pt);
          break;
        case ceDeviceMark:
          if (OnDeviceMarkClick) {
            TMixerUserChange user;
            OnDeviceMarkClick(this);
          }
          break;
        default:
          break;
      }
    }
  }
  // Raised last, so that HitElement already holds the element of this press.
  RaiseStripMouseDown(e);
}

void TChanControl::mouseMoveEvent(QMouseEvent* e) {
  QPoint pt = e->position().toPoint();
  if (gDraggedStrip == this && gDragState == mdPan) {
    TMixerUserChange user;
    SetPan(PanAtPoint(pt.x(), pt.y()));
  } else if (gDraggedStrip == this && gDragState == mdChanFader) {
    TMixerUserChange user;
    SetFaderValue(FaderValueAtPoint(pt.x(), pt.y()));
  } else if (gDragState == mdNone) {
    if (Elements()[ceInstrumentText].Contains(pt.x(), pt.y())) {
      QString t = QString::fromStdString(instrumentText_).trimmed();
      ShowMixerHint(this, pt.x(), pt.y(), t.toStdString());
    } else {
      HideMixerHint();
    }
  }
}

void TChanControl::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  EndDrag();
}

void TChanControl::OpenAudioInputPopup(int32_t input, const QPoint& at) {
  TUnitObjects& u = Unit();
  QMenu* menu = Menu(u.AudioInputMenu);
  u.PopupStrip = this;
  u.PopupInput = input;
  // The choice comes later, so the strip is read from the shared object and not captured; if it is
  // gone, nothing happens.
  auto choose = [](QAction* a) {
    TUnitObjects& unit = Unit();
    if (!unit.PopupStrip) return;
    TMixerUserChange user;
    int32_t tag = static_cast<int32_t>(MenuItemTag(a));
    if (unit.PopupInput == 1)
      unit.PopupStrip->SetAudioInput1(tag);
    else
      unit.PopupStrip->SetAudioInput2(tag);
  };
  // -1 is the value for no input, which FormatPortNumber shows as a dash.
  menu->addAction(NewMenuItem(menu, "none", true, choose, -1));
  int32_t count = HookCount(gHooks.AudioInputCount);
  for (int32_t i = 0; i < count; ++i) menu->addAction(NewMenuItem(menu, std::to_string(i), true, choose, i));
  ShowPopup(menu, this, at);
}

void TChanControl::OpenInputMapPopup(const QPoint& at) {
  TUnitObjects& u = Unit();
  QMenu* menu = Menu(u.InputMapMenu);
  u.PopupStrip = this;
  int32_t count = HookCount(gHooks.InputMapperCount);
  // Tags 0 to count - 1 are the maps and count is the edit entry: with three maps, A to C carry 0
  // to 2 and the last entry 3. The captured count keeps this true if the number of maps changes
  // meanwhile.
  auto choose = [count](QAction* a) {
    TUnitObjects& unit = Unit();
    if (!unit.PopupStrip) return;
    int32_t tag = static_cast<int32_t>(MenuItemTag(a));
    if (tag == count) {
      if (gHooks.EditInputMap) gHooks.EditInputMap(unit.PopupStrip);
      return;
    }
    TMixerUserChange user;
    unit.PopupStrip->SetInputMap(tag);
  };
  for (int32_t i = 0; i < count; ++i) menu->addAction(NewMenuItem(menu, FormatIndexLetter(i), true, choose, i));
  menu->addAction(NewMenuItem(menu, "edit/add new", true, choose, count));
  ShowPopup(menu, this, at);
}

// ---- bus-buffer strip ----

TBusBufControl::TBusBufControl(QWidget* parent) : TCommonMixControl(parent, BusStripLayout[beEffectList].ToQRect()) {
  const QPixmap& bg = MixerImages().BusBuffer;
  resize(bg.isNull() ? QSize(70, 80) : bg.size());
  knobRect_ = GetFaderKnobRect();
}

void TBusBufControl::SetPanel(TMixerPanel* panel) { ReparentToPanel(this, panel); }

// From the track's left end at 0 to its right end at 127; the size is that of the image, which
// paintEvent draws unscaled.
QRect TBusBufControl::GetFaderKnobRect() const {
  const TStripRect& t = BusStripLayout[beLevelTrack];
  QSize knob = MixerImages().BusBufferElems.size();
  if (knob.isEmpty()) knob = QSize(9, 11);
  int32_t cx = t.Left + static_cast<int32_t>(std::nearbyint(faderValue_ / 127.0 * (t.Right - t.Left)));
  int32_t cy = (t.Top + t.Bottom) / 2;
  return QRect(cx - knob.width() / 2, cy - knob.height() / 2, knob.width(), knob.height());
}

// Relative to the press like the channel's fader, but across: on a track 50 wide, 10 pixels to the
// right add 25.
int32_t TBusBufControl::FaderValueAtPoint(int32_t x, int32_t) const {
  const TStripRect& t = BusStripLayout[beLevelTrack];
  int32_t d = static_cast<int32_t>(std::nearbyint(127.0 / (t.Right - t.Left) * (x - gDragStartCoord)));
  return std::clamp(gDragStartValue + d, 0, 127);
}

void TBusBufControl::FaderMoved() {
  QRect old = knobRect_;
  knobRect_ = GetFaderKnobRect();
  QRect both = old.united(knobRect_);
  if (gUserChange)
    RepaintRect(both);
  else
    update(both);
}

// A step is half a decibel of attenuation, so 12 steps are -6 dB.
float TBusBufControl::InputGain() const { return static_cast<float>(DbToGain(-inputGainSteps_ * 0.5)); }

void TBusBufControl::SetInputGain(float gain) {
  // The stored value is an attenuation of at most 60 dB.
  int32_t steps = static_cast<int32_t>(std::nearbyint(std::fabs(GainToDb(gain)) / 0.5));
  // A gain of 0.5 is about -6.02 dB and gives 12 steps; 0 gives -96 dB, thus 192, which is cut to
  // 120.
  SetInputGainSteps(steps);
}

void TBusBufControl::SetInputGainSteps(int32_t steps) {
  steps = std::clamp(steps, 0, 120);
  if (steps == inputGainSteps_) return;
  inputGainSteps_ = steps;
  if (gUserChange && OnInputGainChange) OnInputGainChange(this);
}

std::string TBusBufControl::InputGainText() const {
  char text[32];
  std::snprintf(text, sizeof text, "%2.2f db", -inputGainSteps_ * 0.5);
  return text;
}

void TBusBufControl::RepaintElement(int32_t n) {
  if (n == 9)
    RepaintRect(rect());
  else if (n >= 0 && n < kBusElementCount)
    RepaintRect(BusStripLayout[n].ToQRect());
}

void TBusBufControl::SetOutputPair(int32_t n) {
  if (n == outputPair_) return;
  outputPair_ = n;
  RepaintElement(beOutputPair);
  if (gUserChange && OnOutputChange) OnOutputChange(this);
}

void TBusBufControl::SetPeakLeft(float level) { UpdateMeter(BusStripLayout[beLeftMeter], litLeft_, level); }
void TBusBufControl::SetPeakRight(float level) { UpdateMeter(BusStripLayout[beRightMeter], litRight_, level); }

void TBusBufControl::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  paintRect_ = e->rect();
  const TMixerImages& im = MixerImages();
  p.drawPixmap(paintRect_, im.BusBuffer, paintRect_);
  p.drawPixmap(knobRect_.topLeft(), im.BusBufferElems);
  const TStripRect& m = BusStripLayout[beMute];
  const TStripRect& s = BusStripLayout[beSolo];
  if (muted_) p.drawPixmap(QPoint(m.Left, m.Top), im.CommonElems, QRect(0, 61, 15, 10));
  if (soloed_) p.drawPixmap(QPoint(s.Left, s.Top), im.CommonElems, QRect(0, 72, 15, 10));
  PaintText(p, BusStripLayout[beOutputPair], FormatIndexLetter(outputPair_));
  PaintMeter(p, BusStripLayout[beLeftMeter], litLeft_);
  PaintMeter(p, BusStripLayout[beRightMeter], litRight_);
  PaintCaption(p);
}

void TBusBufControl::mousePressEvent(QMouseEvent* e) {
  QWidget::mousePressEvent(e);
  QPoint pt = e->position().toPoint();
  // Knob and input gain start their drags with whichever button; output, mute and solo ask for the
  // left one.
  if (knobRect_.contains(pt)) {
    BeginDrag(mdBusLevel, pt.x(), faderValue_);
    hitElement_ = beLevelTrack;
  } else if (BusStripLayout[beInputGain].Contains(pt.x(), pt.y())) {
    BeginDrag(mdBusInputGain, pt.y(), inputGainSteps_);
    hitElement_ = beInputGain;
  } else {
    hitElement_ = kBusElementCount;
    for (int32_t i = 0; i < kBusElementCount; ++i) {
      if (BusStripLayout[i].Contains(pt.x(), pt.y())) {
        hitElement_ = static_cast<uint8_t>(i);
        break;
      }
    }
    if (e->button() == Qt::LeftButton) {
      if (hitElement_ == beOutputPair)
        OpenOutputPairPopup(pt);
      else if (hitElement_ == beMute)
        ToggleMute();
      else if (hitElement_ == beSolo)
        ToggleSolo();
    }
  }
  RaiseStripMouseDown(e);
}

void TBusBufControl::mouseMoveEvent(QMouseEvent* e) {
  QPoint pt = e->position().toPoint();
  if (gDraggedStrip == this && gDragState == mdBusLevel) {
    TMixerUserChange user;
    SetFaderValue(FaderValueAtPoint(pt.x(), pt.y()));
  } else if (gDraggedStrip == this && gDragState == mdBusInputGain) {
    TMixerUserChange user;
    // One step for each pixel, downwards for more attenuation: from 12 steps, 8 pixels down give
    // 20, or -10 dB.
    SetInputGainSteps(gDragStartValue + (pt.y() - gDragStartCoord));
    ShowMixerHint(this, pt.x() - 70, pt.y(), InputGainText());
  } else if (gDragState == mdNone) {
    if (BusStripLayout[beInputGain].Contains(pt.x(), pt.y()))
      ShowMixerHint(this, pt.x() - 70, pt.y(), InputGainText());
    else
      HideMixerHint();
  }
}

void TBusBufControl::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  EndDrag();
}

void TBusBufControl::OpenOutputPairPopup(const QPoint& at) {
  TUnitObjects& u = Unit();
  QMenu* menu = Menu(u.OutputPairMenu);
  u.PopupBus = this;
  auto choose = [](QAction* a) {
    TUnitObjects& unit = Unit();
    if (!unit.PopupBus) return;
    TMixerUserChange user;
    unit.PopupBus->SetOutputPair(static_cast<int32_t>(MenuItemTag(a)));
  };
  // A spare output without a partner is left out: five outputs give the pairs A and B. Without a
  // pair no menu opens.
  int32_t pairs = HookCount(gHooks.AudioOutputCount) / 2;
  for (int32_t i = 0; i < pairs; ++i) menu->addAction(NewMenuItem(menu, FormatIndexLetter(i), true, choose, i));
  if (pairs > 0) ShowPopup(menu, this, at);
}

// ---- main I/O element ----

TMainIOBusControl::TMainIOBusControl(QWidget* parent) : TMeteredControl(parent) {
  const QPixmap& bg = MixerImages().IOElem;
  resize(bg.isNull() ? QSize(184, 40) : bg.size());
}

void TMainIOBusControl::SetPanel(TMixerPanel* panel) { ReparentToPanel(this, panel); }

void TMainIOBusControl::SetUpperText(const std::string& text) {
  if (text == upperText_) return;
  upperText_ = text;
  RepaintRect(IOElemLayout[ieUpperText].ToQRect());
}

void TMainIOBusControl::SetLowerText(const std::string& text) {
  if (text == lowerText_) return;
  lowerText_ = text;
  RepaintRect(IOElemLayout[ieLowerText].ToQRect());
}

void TMainIOBusControl::SetPeakLeft(float level) { UpdateMeter(IOElemLayout[ieLeftMeter], litLeft_, level); }
void TMainIOBusControl::SetPeakRight(float level) { UpdateMeter(IOElemLayout[ieRightMeter], litRight_, level); }

// The background restores the damaged area before texts, meters and caption are drawn over it.
void TMainIOBusControl::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  paintRect_ = e->rect();
  p.drawPixmap(paintRect_, MixerImages().IOElem, paintRect_);
  PaintText(p, IOElemLayout[ieUpperText], upperText_);
  PaintText(p, IOElemLayout[ieLowerText], lowerText_);
  PaintMeter(p, IOElemLayout[ieLeftMeter], litLeft_);
  PaintMeter(p, IOElemLayout[ieRightMeter], litRight_);
  PaintCaption(p);
}

}  // namespace quor::windows
