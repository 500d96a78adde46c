// The arrange window.
#include "windows/Arrange.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <set>

#include "base/BigSet.h"
#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/AppMessages.h"
#include "platform/GdiFonts.h"
#include "platform/Prompts.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/IniValManager.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PlayerServices.h"
#include "song/UndoStack.h"
#include "widgets/FocusKeeper.h"
#include "widgets/LocaliseForm.h"
#include "widgets/QueuedMessageReceiver.h"
#include "widgets/Resources.h"
#include "widgets/VirtualKeys.h"
#include "widgets/WindowUtils.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageRuler.h"
#include "windows/ArrPageTools.h"

namespace quor::windows {

namespace {

// Comes back through the event queue after a keyboard move of the pointer:
// the mouse moves queued before it are stale.
const QEvent::Type kPointerMarkerEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Thickness of both scroll bars. LayoutWindow also keeps this much free in the corner where they
// would meet.
constexpr int32_t kScrollBarExtent = 16;

// Song times are 64 bits wide while Qt's scroll bars take an int. Out-of-range values stop at the
// limits instead of wrapping round.
int32_t ClampInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

QIcon ProgramIcon(const char* name) {
  const QPixmap p = LoadTransparentProgramBitmap(name);
  if (p.isNull()) return {};
  return QIcon(p);
}

// The tempo as the box shows it: three decimals, "." whatever the locale.
std::string TempoText(double tempo) {
  char buf[64];
  // to_chars takes no notice of the locale, so a tempo of 120 reads 120.000 everywhere and
  // ParseNumber can read it back.
  const auto r = std::to_chars(buf, buf + sizeof buf, tempo, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

// A number typed into a box: the trimmed text as a whole, "." only.
bool ParseNumber(const std::string& text, double& value) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return false;
  size_t b = text.find_last_not_of(" \t");
  const char* first = text.data() + a;
  const char* last = text.data() + b + 1;
  // from_chars does not accept a leading plus sign, so it is stepped over first.
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, last, value);
  // The number must use up the whole trimmed text: "120" passes, "120 bpm" does not. from_chars
  // also reads words such as "inf" and "nan", which the last test turns down.
  return r.ec == std::errc() && r.ptr == last && std::isfinite(value);
}

// Like ParseNumber but for whole numbers, and a leading plus sign is refused. Use value only when
// true comes back: for "12a" it has already been set to 12 although the result is false.
bool ParseInt(const std::string& text, int32_t& value) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return false;
  size_t b = text.find_last_not_of(" \t");
  const auto r = std::from_chars(text.data() + a, text.data() + b + 1, value);
  return r.ec == std::errc() && r.ptr == text.data() + b + 1;
}

// The lane key a per-key lane is listed under: its key group in both bytes.
int32_t ListedLaneKey(int32_t type, int32_t number) {
  // Number 0x1830 becomes 0x1818, and so does 0x1845, so the keys of one group share a single menu
  // entry. Other types keep their number: type 3 with number 7 gives 3 * 65536 + 7 = 196615.
  if (IsPerKeyLaneType(type)) number = (number & 0xFF00) | ((number >> 8) & 0xFF);
  return type * 65536 + (number & 0xFFFF);
}

// Per-key lanes match when type and group byte agree, whatever the key byte: numbers 0x1830 and
// 0x1845 are the same lane. For other types the whole key must be equal.
bool SameLane(int32_t a, int32_t b) {
  const int32_t ta = a >> 16, tb = b >> 16;
  if (ta != tb) return false;
  if (IsPerKeyLaneType(ta)) return ((a >> 8) & 0xFF) == ((b >> 8) & 0xFF);
  return a == b;
}

// A strip of a part of another kind: a header and an empty paint panel.
class TPlainChanDisplay : public TChandisplay {
 public:
  TPlainChanDisplay(QWidget* parent, int32_t key, TArrCommon& common, const QRect& rect)
      : TChandisplay(parent, key, common, rect) {
    FinishCreate();
  }
};

}  // namespace

QPoint TCursorPointerWarp::Pos() const { return QCursor::pos(); }
void TCursorPointerWarp::SetPos(QPoint global) { QCursor::setPos(global); }

void TVerticalCaptionButton::paintEvent(QPaintEvent* event) {
  if (!Vertical) return QToolButton::paintEvent(event);
  QStylePainter p(this);
  QStyleOptionToolButton opt;
  initStyleOption(&opt);
  const QString text = opt.text;
  // The style draws the button without its caption, which would come out level. The caption is
  // painted separately below.
  opt.text.clear();
  p.drawComplexControl(QStyle::CC_ToolButton, opt);
  // Moves the origin to the bottom left corner and turns it, so that text runs upwards. Width and
  // height swap in the text rectangle: a button of 23 by 100 gives text a box of 100 by 23.
  p.translate(0, height());
  p.rotate(-90);
  p.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, text);
}

// ---- Creation ------------------------------------------------------------------------

TArrPage::TArrPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ArrPage"));
  setWindowTitle(QStringLiteral("Arrange"));
  FormCreate();
  if (parent) setGeometry(parent->rect());
}

TArrPage::~TArrPage() {
  // The receiver goes first, so no queued message reaches a page that is being taken apart.
  receiver_.reset();
  // The strips go before the shared state they refer to.
  ParkHeaderControls();
  // Deleted by hand because Common is a member and would be gone before QWidget deletes the
  // remaining children. The header buttons are parked beforehand, since Qt would delete them along
  // with the strip that holds them.
  for (TChandisplay* s : strips_) delete s;
  strips_.clear();
  delete ruler_;
  ruler_ = nullptr;
}

// The order matters: Common is built on the position scroll bar, and the parked buttons must exist
// before LocaliseForm and the font loop use them. The layout comes last, when the widgets it
// places are there.
void TArrPage::FormCreate() {
  CreateToolbar();
  positionScroll_ = new QScrollBar(Qt::Horizontal, this);
  positionScroll_->setObjectName(QStringLiteral("PositionScroll"));
  verticalScroll_ = new QScrollBar(Qt::Vertical, this);
  verticalScroll_->setObjectName(QStringLiteral("VerticalScroll"));
  verticalScroll_->setSingleStep(10);
  verticalScroll_->setPageStep(23);
  verticalScroll_->setRange(0, 0);
  verticalScroll_->setEnabled(false);
  Common = std::make_unique<TArrCommon>(positionScroll_);
  InstallCallbacks();
  connect(positionScroll_, &QScrollBar::valueChanged, this, [this](int v) { PositionScrollChange(v); });
  connect(verticalScroll_, &QScrollBar::valueChanged, this, [this](int v) { VerticalScrollChange(v); });
  CreateParkedControls();

  LocaliseForm(this,
               {{"", 0},
                {"Snapmode", 0, 0, {2, 3, 4, 5}},
                {"ArrowAction", 0, 662},
                {"PencilAction", 0, 663},
                {"ScissorAction", 0, 664},
                {"SpeakerAction", 0, 665},
                {"GlobalEditSelect", 15}},
               1);
  setWindowTitle(QString::fromStdString(LangText2(0)));
  const std::string parkedFace = LangText2(9);
  QFont parked = SmallQFont();
  if (!parkedFace.empty() && parkedFace != "Small Fonts") parked.setFamily(QString::fromStdString(SubstituteFace(parkedFace)));
  for (QWidget* w : std::initializer_list<QWidget*>{zoomInVertical_, zoomOutVertical_, expandSelect_, zoomInHoriz_,
                                                    zoomOutHoriz_, globalEditSelect_})
    w->setFont(parked);

  {
    // Blocked so that SnapmodeChange does not run during set-up. Common's snap mode is set by hand
    // right after, to the same index.
    const QSignalBlocker block(snapmode_);
    snapmode_->setCurrentIndex(3);
  }
  Common->SnapMode = 3;
  focusKeeper_ = new TFocusKeeper(this, [this](uint16_t key, uint8_t shift) { return HandleKey(key, shift); });
  Common->RememberedTool = 1;
  tools_[0]->setChecked(true);
  // One snap index for each kind of view: slot 0 for view kind 3, slot 1 for kind 2, slot 2 for
  // the rest. SnapmodeChange writes the slots and SwitchSnapModeForView reads them.
  RememberedSnap = {3, 0, 2};

  laneMenu_ = new QMenu(this);
  laneMenu_->setObjectName(QStringLiteral("SelectControllerMenu"));
  trackMenu_ = new QMenu(this);
  trackMenu_->setObjectName(QStringLiteral("RightClickTrackPanel"));
  toolswitch_ = trackMenu_->addAction(QString::fromStdString(LangText(40)));
  toolswitch_->setObjectName(QStringLiteral("Toolswitch"));
  connect(toolswitch_, &QAction::triggered, this, [this] { RightClickMenuClick(); });
  connect(trackMenu_, &QMenu::aboutToShow, this, [this] { RightClickTrackPanelPopup(); });

  // The second half of the Enter key in the tempo box: eventFilter posts the message, and the edit
  // is applied from here.
  receiver_ = std::make_unique<TQueuedMessageReceiver>(TAppTarget::ArrangePage, this, [this](const TAppMessage& m) {
    if (m.Msg != kMsgArrangeDeferred) return;
    // The box's own key handling finishes first.
    QTimer::singleShot(50, this, [this] { ApplyTempoEdit(); });
  });
  resize(800, 400);
  // A hidden window has had no resize event yet, so the first layout is done by hand.
  LayoutWindow();
}

void TArrPage::CreateToolbar() {
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("TBDock1"));
  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(4);

  snapmode_ = new QComboBox(toolbar_);
  snapmode_->setObjectName(QStringLiteral("Snapmode"));
  snapmode_->addItems({QStringLiteral("Bar"), QStringLiteral("Beat"), QStringLiteral("Ruler"), QStringLiteral("Tick")});
  // The tool bar's boxes and buttons take no focus, so keys keep going to the focus keeper and
  // from there to HandleKey. The tempo box is the exception, as it needs typing.
  snapmode_->setFocusPolicy(Qt::NoFocus);
  connect(snapmode_, &QComboBox::currentIndexChanged, this, [this](int) { SnapmodeChange(); });
  row->addWidget(snapmode_);
  positionBox_ = new QLineEdit(toolbar_);
  positionBox_->setObjectName(QStringLiteral("_ObjectTimePosIndicator"));
  positionBox_->setReadOnly(true);
  positionBox_->setFocusPolicy(Qt::NoFocus);
  positionBox_->setFixedWidth(90);
  row->addWidget(positionBox_);

  row->addWidget(new QLabel(QStringLiteral("Tempo"), toolbar_));
  tempoItem_ = new QLineEdit(QStringLiteral("100"), toolbar_);
  tempoItem_->setObjectName(QStringLiteral("TempoItem"));
  tempoItem_->setFixedWidth(64);
  // Lets eventFilter catch Enter before the box handles it.
  tempoItem_->installEventFilter(this);
  row->addWidget(tempoItem_);
  row->addWidget(new QLabel(QStringLiteral("bpm"), toolbar_));

  toolGroup_ = new QActionGroup(this);
  toolGroup_->setExclusive(true);
  const char* names[4] = {"ArrowAction", "PencilAction", "ScissorAction", "SpeakerAction"};
  const char* captions[4] = {"Point select", "Draw Insert", "Divide", "Inspect sound"};
  const char* images[4] = {"ArrToolPointSelect.bmp", "ArrToolDrawInsert.bmp", "ArrToolDivide.bmp",
                           "ArrToolInspectSound.bmp"};
  for (size_t i = 0; i < 4; ++i) {
    auto* a = new QAction(QString::fromLatin1(captions[i]), this);
    a->setObjectName(QString::fromLatin1(names[i]));
    a->setCheckable(true);
    a->setIcon(ProgramIcon(images[i]));
    toolGroup_->addAction(a);
    // triggered fires on a user's click but not on setChecked. Code that checks a tool itself must
    // therefore call SelectTool as well.
    connect(a, &QAction::triggered, this, [this, a] { ArrowToolClick(a); });
    // The position in this array is the tool number used by SelectTool, CurrentTool and
    // RememberedTool: 0 arrow, 1 pencil, 2 scissors, 3 speaker.
    tools_[i] = a;
    auto* b = new QToolButton(toolbar_);
    b->setDefaultAction(a);
    b->setIconSize(QSize(20, 20));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    row->addWidget(b);
  }

  selectionMode_ = new QComboBox(toolbar_);
  selectionMode_->setObjectName(QStringLiteral("SelectionMode"));
  selectionMode_->addItems({QStringLiteral("Passage select"), QStringLiteral("Bar select")});
  selectionMode_->setFocusPolicy(Qt::NoFocus);
  connect(selectionMode_, &QComboBox::currentIndexChanged, this, [this](int) { SelectionModeChange(); });
  row->addWidget(selectionMode_);
  row->addStretch(1);
}

void TArrPage::CreateParkedControls() {
  // A hidden parent for the zoom, lane and All buttons while no strip or ruler holds them. They
  // are made once and then move between parents, so they must be back here before a strip or ruler
  // that holds them is deleted.
  parking_ = new QWidget(this);
  parking_->hide();
  auto button = [this](const char* name, const char* image, auto fn) {
    auto* b = new QToolButton(parking_);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::NoFocus);
    if (image) {
      b->setIcon(ProgramIcon(image));
      b->setIconSize(QSize(16, 16));
    }
    b->resize(17, 17);
    connect(b, &QToolButton::clicked, this, fn);
    return b;
  };
  zoomInVertical_ = button("zoominvertical", "ArrZoomIn.bmp", [this] { ZoomVertical(0); });
  zoomOutVertical_ = button("zoomoutvertical", "ArrZoomOut.bmp", [this] { ZoomVertical(1); });
  zoomInHoriz_ = button("zoominhoriz", "ArrZoomIn.bmp", [this] { ZoomHorizontal(true); });
  zoomOutHoriz_ = button("zoomouthoriz", "ArrZoomOut.bmp", [this] { ZoomHorizontal(false); });
  globalEditSelect_ = button("GlobalEditSelect", nullptr, [this] { GlobalEditSelectClick(); });
  globalEditSelect_->setText(QStringLiteral("All"));
  globalEditSelect_->resize(40, 17);
  // Built apart from the others because in a detail view its caption is drawn upright.
  expandSelect_ = new TVerticalCaptionButton(parking_);
  expandSelect_->setObjectName(QStringLiteral("ExpandSelect"));
  expandSelect_->setText(QStringLiteral("E"));
  expandSelect_->setFocusPolicy(Qt::NoFocus);
  connect(expandSelect_, &QToolButton::clicked, this, [this] { ExpandSelectClick(); });
}

// The way back from the strips, the ruler and the band selection to the page. The ruler comes and
// goes with the song, so the callbacks that use it test for it when called.
void TArrPage::InstallCallbacks() {
  TArrCallbacks& c = Common->Callbacks;
  c.TakeKeyFocus = [this] {
    if (focusKeeper_) focusKeeper_->setFocus();
  };
  c.RepaintStrip = [this](int32_t part) { RepaintTrack(part); };
  c.ApplyBandSelection = [this](uint8_t mode) { ApplyRectSelection(mode); };
  c.SetMarkCursor = [this](int64_t time) {
    if (ruler_) ruler_->Ruler()->SetMarkCursor(time);
  };
  c.MarkCursorTime = [this]() -> int64_t { return ruler_ ? ruler_->Ruler()->MarkTime : -1; };
  c.PointerMoved = [this](int32_t x, bool set) { ShowTimeAtPixel(x, set); };
  c.StripIndexOfPart = [this](int32_t part) { return TrackIndexOfKey(part); };
  c.PartAtStripIndex = [this](int32_t i) { return TrackKeyAtIndex(i); };
  c.StripAtIndex = [this](int32_t i) { return TrackDisplayAtIndex(i); };
  c.XorBandOnStrips = [this](const QRect& screen) {
    for (TChandisplay* s : strips_) {
      // The band is given in screen coordinates, so a panel's place is mapped to the screen before
      // comparing. Just the panels the band touches are asked to redraw.
      QWidget* p = s->PaintPanel();
      const QRect r(p->mapToGlobal(QPoint(0, 0)), p->size());
      if (r.intersects(screen)) p->update();
    }
  };
  c.ToggleRecordEnable = [this](TChandisplay* s) { ToggleRecordEnable(s); };
  c.TrackPopup = [this](TChandisplay*, QPoint global) { SetTrackMenuVisible(global, false); };
  c.SetActiveTrack = [this](int32_t part) { SetActiveTrack(part); };
  c.RestackTracks = [this] { RestackTracks(); };
  c.UpdateVerticalScroll = [this] { UpdateVerticalScroll(); };
  Common->RectSel->FormScrollStep = [this](QPoint p) { AutoScrollStep(p); };
  Common->RectSel->ClipRectCallback = [this] { return SelectionClipRect(); };
}

void TArrPage::SetGate(TCrossOverGate* gate) {
  gate_ = gate;
  Common->SetGate(gate);
}

void TArrPage::SetPointerWarp(IPointerWarp* warp) { warp_ = warp; }

// Without a warp set, the real mouse pointer is used. Passing null to SetPointerWarp goes back to
// it.
IPointerWarp& TArrPage::Pointer() const { return warp_ ? *warp_ : const_cast<TCursorPointerWarp&>(cursorWarp_); }

void TArrPage::SetTrackPopupActions(const QList<QAction*>& actions) {
  // Takes out the previous set first, so calling this again does not double the entries. The
  // page's own tool entry stays at index 0, on which SetTrackMenuVisible relies.
  for (QAction* a : shellActions_) trackMenu_->removeAction(a);
  shellActions_ = actions;
  trackMenu_->addActions(actions);
}

TSinglePartData* TArrPage::PartOf(int32_t partKey) const {
  return song_ && song_->Parts ? song_->Parts->FindPart(partKey) : nullptr;
}

// ---- Songs ----------------------------------------------------------------------------

void TArrPage::SetSong(Museq_D* song) {
  // The ruler's width is taken from the vertical scroll bar's place, so the layout must fit the
  // current size first.
  EnsureLayout();
  if (song_) {
    // Done while the old song is still set. The panels move back to their unscrolled places, which
    // the ruler's position below builds on.
    verticalScroll_->setValue(0);
    Common->SetSong(song);
  }
  song_ = song;
  // The first song creates the ruler, and a change from one song to another keeps it. Common gets
  // the song here because the block above runs only when there was one before.
  if (song && !ruler_) {
    const int32_t top = kToolbarHeight - (gate_ ? gate_->DisplayOffset : 0);
    ruler_ = new TPositionDisplay(this, *Common, QRect(0, top, verticalScroll_->x(), kRulerHeight));
    for (QToolButton* b : {zoomInHoriz_, zoomOutHoriz_, globalEditSelect_}) {
      b->setParent(ruler_);
      b->show();
    }
    PlaceRulerControls();
    Common->SetSong(song);
    SyncAxisToRuler();
    ruler_->SetParentPanel(this);
    ruler_->Relayout(HeaderWidth() == kCompactHeaderWidth);
  } else if (!song_ && !ruler_) {
    Common->SetSong(nullptr);
  }
  if (song) {
    InitialHorizontalZoom(Common->TimePos->PanelWidth());
    ruler_->move(ruler_->x(), kToolbarHeight - (gate_ ? gate_->DisplayOffset : 0));
    ruler_->Ruler()->InvalidateContent();
    ruler_->Ruler()->update();
    ruler_->RulerButton()->Refresh();
  } else if (ruler_) {
    // The ruler is about to be deleted and would take its three buttons with it. The strip header
    // buttons are parked too.
    for (QToolButton* b : {zoomInHoriz_, zoomOutHoriz_, globalEditSelect_}) {
      b->hide();
      b->setParent(parking_);
    }
    ParkHeaderControls();
    delete ruler_;
    ruler_ = nullptr;
  }
  if (song) {
    ShowTempo();
    ShowPositionText(song->CurrentPos);
  } else {
    positionBox_->clear();
  }
  {
    // The bar is set silently and the axis is told directly below. Otherwise nothing would reach
    // the axis when the bar already stood at 0.
    const QSignalBlocker block(positionScroll_);
    positionScroll_->setValue(0);
  }
  Common->TimePos->SetScrollPosition(0);
  UpdatePositionScroll();
}

void TArrPage::SyncAxisToRuler() {
  if (!ruler_) return;
  // From the ruler's own size: the ruler lays its panel out only once it
  // is shown.
  const TRect r = ruler_->PaintPanelRect(ruler_->width(), ruler_->height());
  Common->TimePos->SetPanelRect({0, 0, std::max(r.Right - r.Left, 0), std::max(r.Bottom - r.Top, 0)});
}

void TArrPage::InitialHorizontalZoom(int32_t width) { Common->TimePos->InitialHorizontalZoom(width); }

void TArrPage::ShowTempo() {
  if (song_ && song_->InitialTempo) tempoItem_->setText(QString::fromStdString(TempoText(song_->InitialTempo->TempoValue)));
}

// ---- Strips -----------------------------------------------------------------------------

std::vector<QWidget*> TArrPage::DisplayPanels() const {
  std::vector<QWidget*> all(strips_.begin(), strips_.end());
  if (ruler_) all.push_back(ruler_);
  return all;
}

TChandisplay* TArrPage::AddTrack(int32_t partKey, int32_t height) {
  EnsureLayout();
  int32_t top = kToolbarHeight - (gate_ ? gate_->DisplayOffset : 0);
  // Places the new strip under the lowest panel. QRect's bottom is inclusive: a panel at y 100
  // with height 50 has bottom 149, so the next one starts at 150.
  for (QWidget* p : DisplayPanels()) top = std::max(top, p->geometry().bottom() + 1);
  const QRect rect(0, top, verticalScroll_->x(), height);
  // With no part list to ask, the strip is made as a MIDI one.
  const uint8_t kind = song_ && song_->Parts ? song_->Parts->PartKindOf(partKey) : kPartMidi;
  TChandisplay* strip = nullptr;
  if (kind == kPartAudio)
    strip = new TWaveChanDisplay(this, partKey, *Common, rect);
  else if (kind == kPartMidi || kind == kPartPlugIn)
    strip = new TMidiChanDisplay(this, partKey, *Common, rect);
  else
    strip = new TPlainChanDisplay(this, partKey, *Common, rect);
  strip->Relayout(HeaderWidth() == kCompactHeaderWidth);
  if (const TSinglePartData* part = PartOf(partKey)) strip->UpdateRecordButton(part->RecordState);
  strip->SetParentPanel(this);
  strips_.push_back(strip);
  // Common keeps its own count, so it has to follow wherever strips_ changes.
  Common->StripCount = TrackCount();
  UpdateVerticalScroll();
  return strip;
}

void TArrPage::ParkHeaderControls() {
  for (QToolButton* b : std::initializer_list<QToolButton*>{zoomInVertical_, zoomOutVertical_, expandSelect_}) {
    if (!b) continue;
    b->hide();
    b->setParent(parking_);
  }
}

// An unknown key does nothing. The other strips keep their places, so the gap stays until the
// stack is laid out again.
void TArrPage::RemoveTrack(int32_t partKey) {
  auto it = std::find_if(strips_.begin(), strips_.end(), [&](TChandisplay* s) { return s->PartKey == partKey; });
  if (it == strips_.end()) return;
  TChandisplay* strip = *it;
  if (partKey == ActivePartKey) {
    // The header controls live on in the window, not with the strip.
    ParkHeaderControls();
    ActivePartKey = -1;
  }
  // Taken out of the list before it is deleted, so a walk over strips_ during the deletion does
  // not meet it.
  strips_.erase(it);
  delete strip;
  Common->StripCount = TrackCount();
}

void TArrPage::RemoveAllTracks() {
  // Must come before the loop, because the active strip holds the shared header buttons.
  ParkHeaderControls();
  ActivePartKey = -1;
  for (TChandisplay* s : strips_) delete s;
  strips_.clear();
  Common->StripCount = 0;
}

TChandisplay* TArrPage::FindTrackDisplay(int32_t partKey) const {
  for (TChandisplay* s : strips_)
    if (s->PartKey == partKey) return s;
  return nullptr;
}

TChanPaintPanel* TArrPage::FindTrackPanel(int32_t partKey) const {
  TChandisplay* s = FindTrackDisplay(partKey);
  return s ? s->ChanPanel() : nullptr;
}

TChandisplay* TArrPage::TopmostTrack() const {
  TChandisplay* top = nullptr;
  for (TChandisplay* s : strips_)
    if (!top || s->y() < top->y()) top = s;
  return top;
}

// The gate's position list decides the order when there is one, otherwise the order of adding. An
// unknown part also gives 0, so a result of 0 does not prove that the part has a strip.
int32_t TArrPage::TrackIndexOfKey(int32_t partKey) const {
  if (gate_ && gate_->Positions) {
    for (int32_t i = 0; i < gate_->Positions->Count(); ++i)
      if (gate_->Positions->Item(i).PartKey == partKey) return i;
    return 0;
  }
  for (size_t i = 0; i < strips_.size(); ++i)
    if (strips_[i]->PartKey == partKey) return static_cast<int32_t>(i);
  return 0;
}

// Uses the same order as TrackIndexOfKey. An index outside the list gives -1, which
// TrackDisplayAtIndex turns into null.
int32_t TArrPage::TrackKeyAtIndex(int32_t index) const {
  if (index < 0) return -1;
  if (gate_ && gate_->Positions)
    return index < gate_->Positions->Count() ? gate_->Positions->Item(index).PartKey : -1;
  return index < TrackCount() ? strips_[static_cast<size_t>(index)]->PartKey : -1;
}

TChandisplay* TArrPage::TrackDisplayAtIndex(int32_t index) const {
  const int32_t key = TrackKeyAtIndex(index);
  return key < 0 ? nullptr : FindTrackDisplay(key);
}

// Paints at once, and a negative key means every strip. InvalidateTrack picks strips the same way
// but leaves the painting to the event loop.
void TArrPage::RepaintTrack(int32_t partKey) {
  for (TChandisplay* s : strips_)
    if (partKey < 0 || s->PartKey == partKey) s->PaintPanel()->repaint();
}

void TArrPage::InvalidateTrack(int32_t partKey) {
  for (TChandisplay* s : strips_)
    if (partKey < 0 || s->PartKey == partKey) s->PaintPanel()->update();
}

void TArrPage::InvalidateAllTracks() {
  InvalidateTrack(-1);
  UpdatePositionScroll();
}

void TArrPage::TimingChanged(bool refit) {
  if (!song_) return;
  TTimePosControl& axis = *Common->TimePos;
  // The edges take their bars again by index; a notice adds no bars to the
  // song, so an edge past its end goes by its time, else to its last bar.
  for (TBarPos* edge : {&axis.LeftPos, &axis.RightPos}) {
    if (song_->SetPosition(*edge, edge->BarIndex, edge->Tick, nullptr)) continue;
    if (song_->TimeToPosition(*edge, false, edge == &axis.LeftPos ? axis.LeftTime : axis.RightTime)) continue;
    song_->SetPosition(*edge, song_->BarIndex(song_->Tail), 0, song_->Tail);
  }
  // The edges are bound to their bars even without a refit, as their old bar pointers may no
  // longer hold. What follows changes the axis and repaints.
  if (!refit) return;
  axis.RefitToPanel();
  InvalidateAllTracks();
  if (ruler_) ruler_->Ruler()->InvalidateContent();
  update();
}

void TArrPage::InvalidateLane(int32_t partKey, int32_t type, int32_t number) {
  TChanPaintPanel* p = FindTrackPanel(partKey);
  // The panel keeps its lane number in 16 signed bits, so the argument is narrowed the same way:
  // 40000 is held as -25536 and would not match unconverted.
  if (p && p->LaneType == type && p->LaneNumber == static_cast<int16_t>(number)) p->update();
}

void TArrPage::RepaintDrumTracks(int32_t drumInfo) {
  for (TChandisplay* s : strips_) {
    const TSinglePartData* part = PartOf(s->PartKey);
    if (part && part->Kind != kPartAudio && part->DrumDisplay == drumInfo) s->PaintPanel()->update();
  }
}

void TArrPage::RefreshRuler() {
  if (!ruler_) return;
  TRulerPanel* button = ruler_->RulerButton();
  button->Refresh();
  button->update();
  // While the ruler shows ticks, the MIDI strips in detail view are repainted along with it.
  // Overviews and other strips are left alone.
  if (button->TicksShown) {
    ruler_->Ruler()->InvalidateContent();
    for (TChandisplay* s : strips_)
      if (dynamic_cast<TMidiChanDisplay*>(s) && s->ChanPanel()->IsDetailView()) s->PaintPanel()->update();
  }
}

// Hands the shared header buttons and the ruler from the old strip to the new one. The old strip's
// view kind is read first, since the snap mode is switched at the end by comparing the two kinds.
// A key without a strip leaves nothing active.
void TArrPage::SetActiveTrack(int32_t partKey) {
  if (partKey == ActivePartKey) return;
  int32_t oldKind = 0;
  if (TChandisplay* old = ActiveTrackDisplay()) {
    oldKind = old->ChanPanel()->ViewKind();
    // Parked before the old strip is laid out again, so it does so without the shared buttons.
    ParkHeaderControls();
    old->Activate(false);
    old->Relayout(HeaderWidth() == kCompactHeaderWidth);
  }
  ActivePartKey = partKey;
  TChandisplay* strip = partKey >= 0 ? FindTrackDisplay(partKey) : nullptr;
  if (!strip) {
    ActivePartKey = -1;
    return;
  }
  strip->Activate(true);
  MoveRulerToTrack(strip);
  if (CurrentPartChanged) CurrentPartChanged(this);
  SwitchSnapModeForView(oldKind, strip->ChanPanel()->ViewKind());
}

int32_t TArrPage::NeighbourTrackKey() const {
  const int32_t n = gate_ && gate_->Positions ? gate_->Positions->Count() : TrackCount();
  if (n < 2 || ActivePartKey < 0) return -1;
  const int32_t i = TrackIndexOfKey(ActivePartKey);
  // The strip after the active one, or the one before it when the active strip is last: with three
  // strips and index 2 active, the answer is the key at index 1. Fewer than two strips give -1.
  return i + 1 < n ? TrackKeyAtIndex(i + 1) : TrackKeyAtIndex(i - 1);
}

void TArrPage::SetCompactHeaders(bool on) {
  // Must come first, because PlaceRulerControls and other layout code read HeaderWidth().
  SetHeaderWidth(on ? kCompactHeaderWidth : kNormalHeaderWidth);
  for (TChandisplay* s : strips_) s->Relayout(on);
  if (ruler_) {
    ruler_->Relayout(on);
    PlaceRulerControls();
    // The header width changes the room left for the ruler's panel, so the axis needs the new
    // size.
    SyncAxisToRuler();
  }
  if (TChandisplay* a = ActiveTrackDisplay()) LayoutTrackHeader(on, a->ChanPanel()->IsDetailView(), a);
}

void TArrPage::PlaceRulerControls() {
  if (!ruler_) return;
  const bool compact = HeaderWidth() == kCompactHeaderWidth;
  zoomInHoriz_->move(2, 4);
  zoomOutHoriz_->move(compact ? 22 : 21, 4);
  globalEditSelect_->move(compact ? 2 : 42, compact ? 23 : 4);
}

// Moves the automatic record state, 1, from the part that has it to the given one. State 2, set by
// ToggleRecordEnable, is left alone on both sides. A part whose strip has no record button is
// neither switched on nor off.
void TArrPage::SetRecordPart(int32_t partKey) {
  if (!song_ || !song_->Parts) return;
  TSinglePartData* newPart = PartOf(partKey);
  TSinglePartData* oldPart = nullptr;
  for (int32_t i = 0; i < song_->Parts->Count(); ++i)
    if (TSinglePartData* p = song_->Parts->Items(i); p && p->RecordState == 1 && p != newPart) oldPart = p;
  auto hasButton = [this](const TSinglePartData* p) {
    TChandisplay* s = p ? FindTrackDisplay(p->Key) : nullptr;
    return s && s->RecordButton();
  };
  bool newChanged = false, oldChanged = false;
  if (newPart && newPart->RecordState == 0 && hasButton(newPart)) {
    newPart->RecordState = 1;
    newChanged = true;
  }
  if (oldPart && hasButton(oldPart)) {
    oldPart->RecordState = 0;
    oldChanged = true;
  }
  if (newChanged && oldChanged) {
    // The recorder moves over with the state and is armed for the new part's line. One is made
    // only when the old part had none.
    newPart->Recorder = std::move(oldPart->Recorder);
    if (newPart->Recorder && RearmRecorder)
      RearmRecorder(*newPart->Recorder, newPart->Line);
    else if (!newPart->Recorder && MakeRecorder)
      newPart->Recorder = MakeRecorder(newPart->Line);
  } else if (newChanged) {
    if (MakeRecorder) newPart->Recorder = MakeRecorder(newPart->Line);
  } else if (oldChanged) {
    // Nobody takes over the state, so the old part's recorder is dropped.
    oldPart->Recorder.reset();
  }
  // hasButton has already found this strip, so there is no null test.
  if (newChanged) FindTrackDisplay(newPart->Key)->UpdateRecordButton(newPart->RecordState);
  if (oldChanged) FindTrackDisplay(oldPart->Key)->UpdateRecordButton(oldPart->RecordState);
}

// Switches between 2 and the automatic state: from 2 it goes to 1 on the active strip and to 0 on
// another, and from 0 or 1 it goes to 2.
void TArrPage::ToggleRecordEnable(TChandisplay* strip) {
  if (!strip) return;
  TSinglePartData* part = PartOf(strip->PartKey);
  if (!part) return;
  // Saved before the change, so that undo gets the old state.
  UndoStack().PushUndo("Rec enable", song_, kPieceParts, -1, -1);
  const bool audio = part->Kind == kPartAudio;
  if (part->RecordState == 2) {
    part->RecordState = strip->ActiveFlag ? 1 : 0;
    // An audio part that falls back to 1 keeps its recorder; only 0 lets it go. Going the other
    // way, a recorder that is already there is used again.
    if (part->RecordState == 0 && audio) part->Recorder.reset();
  } else {
    part->RecordState = 2;
    if (audio && !part->Recorder && MakeRecorder) part->Recorder = MakeRecorder(part->Line);
  }
  strip->UpdateRecordButton(part->RecordState);
}

// ---- Scrolling and position ---------------------------------------------------------------

void TArrPage::PositionScrollChange(int32_t value) {
  Common->TimePos->SetScrollPosition(value);
  if (ruler_) {
    ruler_->Ruler()->InvalidateContent();
    ruler_->Ruler()->update();
    if (ruler_->RulerButton()->TicksShown) ruler_->RulerButton()->update();
  }
  for (TChandisplay* s : strips_) s->ChanPanel()->TimeAxisMoved();
}

void TArrPage::UpdatePositionScroll() {
  const TTimePosControl& axis = *Common->TimePos;
  const int64_t span = axis.RightTime - axis.LeftTime;
  const int64_t end = song_ ? song_->EndTime : 0;
  const int64_t spanMs = span / kUnitsPerMs;
  // Setting a smaller range can change the value, which would otherwise run PositionScrollChange
  // in the middle of the update.
  const QSignalBlocker block(positionScroll_);
  // The furthest left edge still shows the song's end at the right: a song of 180 seconds in a
  // view of 20 gives a maximum of 160000, a single step of 5000 and a page step of 10000. A song
  // shorter than the view gives 0.
  positionScroll_->setRange(0, ClampInt32(std::max<int64_t>((end - span) / kUnitsPerMs, 0)));
  positionScroll_->setSingleStep(ClampInt32(std::clamp<int64_t>(spanMs / 4, 0, 32767)));
  positionScroll_->setPageStep(ClampInt32(std::clamp<int64_t>(spanMs / 2, 0, 32767)));
}

void TArrPage::VerticalScrollChange(int32_t value) {
  // The panels move against the bar: from 30 to 50 the delta is -20, so they go up by 20.
  // verticalPosition_ holds the last value because the signal brings only the new one.
  const int32_t delta = verticalPosition_ - value;
  for (QWidget* p : DisplayPanels()) p->move(p->x(), p->y() + delta);
  if (gate_) {
    gate_->DoScrollMixer(delta);
    // New panels and restacking start from the tool bar's height less this offset, so it must
    // follow the bar.
    gate_->DisplayOffset = value;
  }
  verticalPosition_ = value;
}

int32_t TArrPage::StripAreaBottom() const { return positionScroll_->y(); }

void TArrPage::UpdateVerticalScroll() {
  int32_t content = 0;
  for (QWidget* p : DisplayPanels()) content = std::max(content, p->geometry().bottom() + 1);
  // The panels' places are already shifted by the scroll, so it is added back. A lowest edge at
  // 600 scrolled by 50 makes 650, and with the strip area ending at 400 the maximum is 250.
  content += verticalScroll_->value();
  // Without a mixer to ask, the value is low enough not to win the comparison below.
  const int32_t mixer = gate_ && gate_->MixerQuery ? gate_->DoMixerQuery(0) : -32767;
  content = std::max(content, mixer);
  const int32_t bottom = StripAreaBottom();
  if (content > bottom) {
    verticalScroll_->setEnabled(true);
    verticalScroll_->setMaximum(content - bottom);
  } else {
    verticalScroll_->setEnabled(false);
    // Goes through VerticalScrollChange and brings the panels back down to their unscrolled
    // places.
    verticalScroll_->setValue(0);
    verticalScroll_->setMaximum(0);
  }
}

void TArrPage::ScrollTrackIntoView(QWidget* strip) {
  if (!strip) return;
  const int32_t top = kToolbarHeight, bottom = StripAreaBottom();
  const QRect g = strip->geometry();
  int32_t v = verticalScroll_->value();
  if (g.bottom() + 1 > bottom && g.top() > top)
    v += std::min(g.bottom() + 1 - bottom, g.top() - top);
  else if (g.top() < top)
    v -= top - g.top();
  v = std::clamp(v, verticalScroll_->minimum(), verticalScroll_->maximum());
  verticalScroll_->setValue(v);
}

void TArrPage::ShowPositionText(const TBarPos& pos) {
  if (!song_) return;
  std::string text;
  song_->PositionText(pos, text);
  positionBox_->setText(QString::fromStdString(text));
}

void TArrPage::ShowTimeAtPixel(int32_t x, bool setPosition) {
  // Mouse moves caused by the page's own moving of the pointer must not set the position again.
  if (KeyboardNavigation || ignoreMoves_ || !song_) return;
  TBarPos pos;
  if (!Common->TimePos->PixelToPosition(x, pos)) return;
  // While playback turns the pages, a mouse move shows its position but does not move the song.
  if (setPosition && !(IsPagingDuringPlay() && gate_ && gate_->DoIsPlaying())) song_->SetCurrentPosition(pos);
  ShowPositionText(pos);
}

bool TArrPage::PointerInside() const { return rect().contains(mapFromGlobal(Pointer().Pos())); }

// Moves the song position from the keyboard and takes the mouse pointer along, scrolling the
// position to the centre if it lies outside the view. Needs the ruler, since the pointer is put at
// its height.
void TArrPage::MoveSongPosition(const TBarPos& pos) {
  if (!song_ || !ruler_) return;
  KeyboardNavigation = 1;
  song_->SetCurrentPosition(pos);
  TRulerPanel* button = ruler_->RulerButton();
  const int32_t y = button->y() + button->height() / 2;
  TTimePosControl& axis = *Common->TimePos;
  int32_t x = axis.PositionToPixel(pos);
  if (x < 0 || x >= axis.PanelWidth()) {
    axis.ScrollToCentre(pos);
    // The scroll has moved the axis, so the old pixel no longer fits.
    x = axis.PositionToPixel(pos);
  }
  QWidget* paint = ruler_->Ruler();
  Pointer().SetPos(ruler_->mapToGlobal(QPoint(paint->x() + x, y)));
  ShowPositionText(pos);
  KeyboardNavigation = 0;
  // Mouse moves are ignored until the marker event comes back to event(). Its low priority lets
  // moves already in the queue go first.
  ignoreMoves_ = true;
  QCoreApplication::postEvent(this, new QEvent(kPointerMarkerEvent), Qt::LowEventPriority);
}

void TArrPage::StepPositionForward() {
  if (!song_) return;
  const TBarPos cur = song_->CurrentPos;
  barheadtyp* bar = cur.Bar ? cur.Bar : song_->Head;
  if (!bar) return;
  const int32_t steps = std::max<int32_t>(song_->GridSteps, 1);
  const int32_t step = song_->GridStep;
  TBarPos pos;
  if (step + 1 < steps) {
    // Worked out from the bar's length and the step number, so rounding does not add up. In a bar
    // of 1920 ticks with 16 steps, step 3 leads to 1920 * 4 / 16 = 480.
    const int32_t tick = RoundEven32(static_cast<double>(BarLengthTicks(bar)) * (step + 1) / steps);
    song_->SetPosition(pos, song_->BarIndex(bar), tick, bar);
  } else {
    // After the last step comes the start of the next bar. In the last bar nothing moves.
    if (!bar->Next) return;
    song_->SetPosition(pos, song_->BarIndex(bar) + 1, 0, bar->Next);
  }
  MoveSongPosition(pos);
}

void TArrPage::StepPositionBack() {
  if (!song_) return;
  const TBarPos cur = song_->CurrentPos;
  barheadtyp* bar = cur.Bar ? cur.Bar : song_->Head;
  if (!bar) return;
  const int32_t steps = std::max<int32_t>(song_->GridSteps, 1);
  const int32_t step = song_->GridStep;
  TBarPos pos;
  if (step > 0) {
    const int32_t tick = RoundEven32(static_cast<double>(BarLengthTicks(bar)) * (step - 1) / steps);
    song_->SetPosition(pos, song_->BarIndex(bar), tick, bar);
  } else {
    barheadtyp* prev = bar->Prev;
    if (!prev) return;
    // The bar before may have its own number of steps, so it is asked again. A bar of 1440 ticks
    // with 12 steps gives 1440 * 11 / 12 = 1320, its last step.
    const int32_t s = std::clamp(song_->GridStepsInBar(prev), 1, 255);
    const int32_t tick = RoundEven32(static_cast<double>(BarLengthTicks(prev)) * (s - 1) / s);
    song_->SetPosition(pos, song_->BarIndex(prev), tick, prev);
  }
  MoveSongPosition(pos);
}

void TArrPage::UpdateRulerForPosition(const TBarPos& oldPos, int32_t newStep) {
  if (!song_ || !ruler_) return;
  TRulerPanel* button = ruler_->RulerButton();
  if (oldPos.Bar != song_->CurrentPos.Bar) {
    // Refresh() must stand first in the test, since the button has to be refreshed for the new bar
    // even when its ticks are shown. If no redraw is needed, only the text is set, and only when
    // it differs.
    if (button->Refresh() || button->TicksShown) {
      button->update();
    } else {
      const QString text = QString::fromStdString(button->SubdivisionText());
      if (button->text() != text) button->setText(text);
    }
  } else if (button->TicksShown) {
    (void)newStep;
    button->update();
  }
}

// ---- Tools and modes ------------------------------------------------------------------------

void TArrPage::SelectTool(int32_t tool) {
  if (tool == 0) {
    // Going to the pointer remembers the tool that was left, so the context menu can switch back
    // to it.
    if (Common->CurrentTool != 0) Common->RememberedTool = Common->CurrentTool;
  }
  Common->CurrentTool = static_cast<uint8_t>(tool);
  if (tool == 1) {
    Common->Drag.BlockRect = {};
    HideInsertCursor();
  }
}

void TArrPage::ArrowToolClick(QAction* action) {
  for (int32_t i = 0; i < 4; ++i)
    if (tools_[static_cast<size_t>(i)] == action) {
      action->setChecked(true);
      SelectTool(i);
      return;
    }
}

void TArrPage::SnapmodeChange() {
  // An empty box has index -1, which is taken as 0.
  Common->SnapMode = static_cast<uint8_t>(std::max(snapmode_->currentIndex(), 0));
  if (TChandisplay* a = ActiveTrackDisplay()) {
    const int32_t kind = a->ChanPanel()->ViewKind();
    RememberedSnap[kind == 3 ? 0 : kind == 2 ? 1 : 2] = Common->SnapMode;
  }
}

void TArrPage::SwitchSnapModeForView(int32_t oldKind, int32_t newKind) {
  if (oldKind == newKind) return;
  const uint8_t mode = RememberedSnap[newKind == 3 ? 0 : newKind == 2 ? 1 : 2];
  {
    // Blocked, and SnapmodeChange called by hand, so that it runs exactly once even when the index
    // does not change.
    const QSignalBlocker block(snapmode_);
    snapmode_->setCurrentIndex(mode);
  }
  SnapmodeChange();
}

void TArrPage::SelectionModeChange() {
  TChandisplay* a = ActiveTrackDisplay();
  // The view kind is read before and after the mode is set, so if the mode changes the kind, that
  // view's own snap mode comes back.
  const int32_t oldKind = a ? a->ChanPanel()->ViewKind() : 0;
  SelectionModeIndex = std::max(selectionMode_->currentIndex(), 0);
  Common->SetBarSelectMode(SelectionModeIndex > 0);
  if (a) SwitchSnapModeForView(oldKind, a->ChanPanel()->ViewKind());
}

void TArrPage::RightClickTrackPanelPopup() {
  // Set before UpdateMainActions, so that it finds the page marked as active.
  ActiveFlag = 1;
  if (UpdateMainActions) UpdateMainActions();
  Common->Drag.BlockRect = {};
  const int32_t tool = Common->CurrentTool;
  int32_t text = 40;
  // The entry names the tool that RightClickMenuClick would pick. With the pointer active that is
  // the remembered tool, otherwise text 40 stands for going back to the pointer.
  if (tool == 0) text = Common->RememberedTool == 2 ? 42 : Common->RememberedTool == 3 ? 44 : 41;
  toolswitch_->setText(QString::fromStdString(LangText(text)));
}

void TArrPage::RightClickMenuClick() {
  // The limits keep a remembered 0 from switching from the pointer to itself.
  const int32_t tool = Common->CurrentTool != 0 ? 0 : std::clamp<int32_t>(Common->RememberedTool, 1, 3);
  QAction* a = tools_[static_cast<size_t>(tool)];
  a->setChecked(true);
  SelectTool(tool);
}

void TArrPage::SetTrackMenuVisible(QPoint global, bool onlyFirst) {
  const QList<QAction*> items = trackMenu_->actions();
  // Starts at 1, so the tool switch entry stays. The others are set on each opening, so entries
  // hidden last time come back when onlyFirst is false.
  for (qsizetype i = 1; i < items.size(); ++i) items[i]->setVisible(!onlyFirst);
  HideInsertCursor();
  trackMenu_->popup(global);
}

void TArrPage::StepTool(bool next) {
  // Adding 3 and taking the remainder of 4 is one step back without a negative value: tool 0 goes
  // to 3, and tool 2 to 1.
  const int32_t tool = (Common->CurrentTool + (next ? 1 : 3)) % 4;
  QAction* a = tools_[static_cast<size_t>(tool)];
  a->setChecked(true);
  SelectTool(tool);
  // Setting the pointer where it is brings the tool's cursor up.
  Pointer().SetPos(Pointer().Pos());
}

// ---- Lanes -------------------------------------------------------------------------------------

std::string TArrPage::GetControllerName(int32_t line, int32_t type, int32_t number) const {
  // Type 12 is a plug-in parameter, whose names come from the plug-in on the line. A number
  // outside its list falls through to the general controller names.
  if (type == 12 && PlugInParameters) {
    const std::vector<std::string> names = PlugInParameters(line);
    if (number >= 0 && static_cast<size_t>(number) < names.size()) return names[static_cast<size_t>(number)];
  }
  return ControlTypes().ControllerName(type, number);
}

std::string TArrPage::LaneCaption(TChandisplay* strip) const {
  if (!strip) return {};
  const TChanPaintPanel* p = strip->ChanPanel();
  if (p->LaneKey() == 0) return LangText(dynamic_cast<TWaveChanDisplay*>(strip) ? 91 : 90);
  const TSinglePartData* part = PartOf(strip->PartKey);
  // The lane number is kept signed. Read as unsigned it gives back numbers above 32767.
  return GetControllerName(part ? part->Line : 0, p->LaneType, static_cast<uint16_t>(p->LaneNumber));
}

void TArrPage::ExpandSelectClick() {
  TChandisplay* strip = ActiveTrackDisplay();
  if (!strip) return;
  const QPoint at = expandSelect_->mapToGlobal(QPoint(expandSelect_->width(), 0));
  // The strip may go while the menu is open.
  QPointer<TChandisplay> target(strip);
  BuildControllerMenu(at, false, [this, target](QAction* a) {
    if (target) LaneMenuItemClick(target, a->data().toInt());
  });
}

void TArrPage::GlobalEditSelectClick() {
  const QPoint at = globalEditSelect_->mapToGlobal(QPoint(globalEditSelect_->width(), 0));
  BuildControllerMenu(at, true, [this](QAction* a) {
    const int32_t tag = a->data().toInt();
    // The strips are walked when an entry is chosen, not when the menu opens. Plain strips have no
    // lanes to set, and audio strips take no program change.
    for (TChandisplay* s : strips_) {
      const bool wave = dynamic_cast<TWaveChanDisplay*>(s) != nullptr;
      if (!wave && !dynamic_cast<TMidiChanDisplay*>(s)) continue;
      if (wave && tag == kLaneProgramChange) continue;
      LaneMenuItemClick(s, tag);
    }
  });
}

// Fills the lane menu anew and opens it, for the active part or for the whole song. Entries carry
// their lane key as data. Lanes in use come first and go into listed, so the submenus of new lanes
// can leave them out.
void TArrPage::BuildControllerMenu(QPoint global, bool allParts, std::function<void(QAction*)> handler) {
  laneMenu_->clear();
  // Drops the handler of the last opening. Without this, one click would run the old handlers as
  // well.
  laneMenu_->disconnect(this);
  TChandisplay* active = ActiveTrackDisplay();
  if (!song_ || (!allParts && !active)) return;
  const TSinglePartData* activePart = active ? PartOf(active->PartKey) : nullptr;
  const int32_t shown = active ? active->ChanPanel()->LaneKey() : 0;
  std::set<int32_t> listed;
  auto add = [&](QMenu* menu, const std::string& caption, int32_t key) {
    // A key already listed is skipped and null returned. Keys below 0 are commands rather than
    // lanes, so they may repeat and carry no check mark.
    if (key >= 0 && !listed.insert(key).second) return static_cast<QAction*>(nullptr);
    QAction* a = menu->addAction(QString::fromStdString(caption));
    a->setData(key);
    if (key >= 0 && !allParts) {
      a->setCheckable(true);
      a->setChecked(SameLane(key, shown));
    }
    return a;
  };
  auto hasLane = [](const TSinglePartData* p, int32_t key) {
    int index = 0;
    return p && p->Controllers.FindKey(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF), index);
  };

  if (allParts) {
    add(laneMenu_, LangText(86), 0);
    // Offered here only when the part has no such lane. Otherwise the loop over the part's
    // controllers adds it.
    if (!hasLane(activePart, kLaneProgramChange)) add(laneMenu_, LangText(87), kLaneProgramChange);
  } else if (activePart && activePart->Kind == kPartAudio) {
    add(laneMenu_, LangText(89), 0);
    add(laneMenu_, LangText(61), kLaneTempo);
  } else {
    add(laneMenu_, LangText(88), 0);
    add(laneMenu_, LangText(61), kLaneTempo);
    if (!hasLane(activePart, kLaneProgramChange)) add(laneMenu_, LangText(87), kLaneProgramChange);
  }

  std::vector<const TSinglePartData*> parts;
  if (allParts) {
    for (int32_t i = 0; i < song_->Parts->Count(); ++i)
      if (const TSinglePartData* p = song_->Parts->Items(i)) parts.push_back(p);
  } else if (activePart) {
    parts.push_back(activePart);
  }
  for (const TSinglePartData* p : parts)
    for (int i = 0; i < p->Controllers.Count(); ++i) {
      const TControlInstance* c = p->Controllers.Items(i);
      add(laneMenu_, GetControllerName(p->Line, c->Type, c->Key), ListedLaneKey(c->Type, c->Key));
    }
  // Initial values belong to a line, not a part. The set keeps a line shared by several parts from
  // being walked more than once.
  std::set<int32_t> lines;
  for (const TSinglePartData* p : parts) lines.insert(p->Line);
  if (song_->Lines)
    for (int32_t line : lines) {
      const TIniValManager& values = song_->Lines->InitialValues;
      for (int i = 0; i < values.Count(); ++i) {
        const TIniValRec* r = values.Items(i);
        if (r->Line != line) continue;
        add(laneMenu_, GetControllerName(line, r->Category, r->Controller), ListedLaneKey(r->Category, r->Controller));
      }
    }

  if (!allParts && activePart) {
    QMenu* newMidi = laneMenu_->addMenu(QStringLiteral("New midi"));
    add(newMidi, LangText(260), kLaneTagAskController);
    QMenu* partParams = nullptr;
    QMenu* drumParams = nullptr;
    const TControlTypeList& types = ControlTypes();
    std::vector<std::tuple<int32_t, int32_t, std::string>> deferred8, deferred9;
    for (int i = 0; i < types.Count(); ++i) {
      int32_t type = 0, number = 0;
      TControlTypeList::SplitKey(types.Items(i)->Key, type, number);
      // The list names a per-key type's parameters by their group.
      if (IsPerKeyLaneType(type)) number = ((number & 0xFF) << 8) | (number & 0xFF);
      const int32_t key = ListedLaneKey(type, number);
      if (listed.count(key)) continue;
      // Types 8 and 9 are held back so that each gets its own submenu below the plain entries, and
      // only if there is something to put in it.
      if (type == 8)
        deferred8.emplace_back(key, number, types.Items(i)->Name);
      else if (type == 9)
        deferred9.emplace_back(key, number, types.Items(i)->Name);
      else
        add(newMidi, types.ControllerName(type, number), key);
    }
    if (!deferred8.empty()) {
      partParams = newMidi->addMenu(QString::fromStdString(LangText(82)));
      for (auto& [key, number, name] : deferred8) add(partParams, types.ControllerName(8, number), key);
    }
    if (!deferred9.empty()) {
      drumParams = newMidi->addMenu(QString::fromStdString(LangText(83)));
      for (auto& [key, number, name] : deferred9) add(drumParams, types.ControllerName(9, number), key);
    }
    QMenu* vst = laneMenu_->addMenu(QStringLiteral("New Vst parameter"));
    const std::vector<std::string> params = PlugInParameters ? PlugInParameters(activePart->Line) : std::vector<std::string>{};
    // The number has 16 bits in the key, hence the limit. Parameter 5 gets 12 * 65536 + 5 =
    // 786437.
    for (size_t i = 0; i < params.size() && i < 65536; ++i) add(vst, params[i], 12 * 65536 + static_cast<int32_t>(i));
    vst->setEnabled(!vst->actions().isEmpty());
    vst->menuAction()->setEnabled(!vst->actions().isEmpty());
    QAction* del = laneMenu_->addAction(QStringLiteral("Delete"));
    del->setData(kLaneTagDelete);
    del->setEnabled(shown != 0);
  }
  connect(laneMenu_, &QMenu::triggered, this, [handler](QAction* a) {
    // Entries without data, such as the submenus themselves, are passed over.
    if (handler && a->data().isValid()) handler(a);
  });
  laneMenu_->popup(global);
}

void TArrPage::LaneMenuItemClick(TChandisplay* strip, int32_t tag) {
  if (!strip || !song_) return;
  TSinglePartData* part = PartOf(strip->PartKey);
  if (tag == kLaneTagAskController) {
    std::string value = "50";
    int32_t n = -1;
    // Asks again until the number lies within 0 to 127, keeping what was typed. Cancelling leaves
    // the part and the strip as they were.
    for (;;) {
      if (!Prompts().InputQuery("Quorvelle", LangText(260), value)) return;
      if (ParseInt(value, n) && n >= 0 && n <= 127) break;
    }
    int index = 0;
    if (part && part->Controllers.FindKey(3, static_cast<uint16_t>(n), index))
      Prompts().Message(LangText(261) + " " + GetControllerName(part->Line, 3, n), "");
    else if (part)
      part->Controllers.AddKey(3, static_cast<uint16_t>(n));
    ShowLane(strip, 3 * 65536 + n);
  } else if (tag == kLaneTagDelete) {
    DeleteLane(strip->PartKey, strip->ChanPanel()->LaneKey());
    // Back to key 0, the view without a lane, since the lane just shown is gone.
    ShowLane(strip, 0);
  } else {
    ShowLane(strip, tag);
  }
}

void TArrPage::ShowLane(TChandisplay* strip, int32_t laneKey) {
  if (!strip) return;
  TChanPaintPanel* p = strip->ChanPanel();
  const int32_t type = laneKey >> 16;
  int32_t number = laneKey & 0xFFFF;
  if (IsPerKeyLaneType(type) && dynamic_cast<TMidiPaintPanel*>(p)) {
    // The group's lane of the key the part has first (middle C without one).
    const int32_t group = (number >> 8) & 0xFF;
    int32_t key = 60;
    if (const TSinglePartData* part = PartOf(strip->PartKey))
      for (int i = 0; i < part->Controllers.Count(); ++i) {
        const TControlInstance* c = part->Controllers.Items(i);
        // The menu lists a group with its number in both bytes, so the low byte is not a real key
        // yet. With group 24 and a first key of 36 the lane number becomes 24 * 256 + 36 = 6180.
        if (c->Type == type && ((c->Key >> 8) & 0xFF) == group) {
          key = c->Key & 0xFF;
          break;
        }
      }
    number = group * 256 + key;
    if (auto* roll = dynamic_cast<TMidiPaintPanel*>(p); roll->Keyboard) roll->Keyboard->update();
  }
  p->LaneType = static_cast<int16_t>(type);
  p->LaneNumber = static_cast<int16_t>(number);
  if (strip->ActiveFlag) expandSelect_->setText(QString::fromStdString(LaneCaption(strip)));
  p->update();
}

// Removes a lane with its initial values and its events in the part. For a per-key type the whole
// group goes, as the menu shows the group as one lane. Key 0 means no lane and is turned away.
void TArrPage::DeleteLane(int32_t partKey, int32_t laneKey) {
  TSinglePartData* part = PartOf(partKey);
  if (!song_ || !part || laneKey == 0) return;
  const int32_t type = laneKey >> 16, number = laneKey & 0xFFFF;
  std::vector<int32_t> numbers;
  if (IsPerKeyLaneType(type)) {
    const int32_t group = (number >> 8) & 0xFF;
    for (int i = 0; i < part->Controllers.Count(); ++i) {
      const TControlInstance* c = part->Controllers.Items(i);
      if (c->Type == type && ((c->Key >> 8) & 0xFF) == group) numbers.push_back(c->Key);
    }
    // The part may have no entry for the group, yet there can still be an initial value to take
    // away.
    if (numbers.empty()) numbers.push_back(number);
  } else {
    numbers.push_back(number);
  }
  Museq_A::TEditGuard edit(*song_);
  for (int32_t n : numbers) {
    // Held by line, and taken out even when the part has no controller entry. The events below are
    // searched only if it has one.
    if (song_->Lines) song_->Lines->InitialValues.RemoveValue(part->Line, static_cast<uint16_t>(type), static_cast<uint16_t>(n));
    int index = 0;
    if (!part->Controllers.FindKey(static_cast<uint16_t>(type), static_cast<uint16_t>(n), index)) continue;
    part->Controllers.Delete(index);
    // For these types an event counts only if its parameter is the lane's number. For the others
    // every event of the type in this part belongs to the lane.
    const bool byNumber = type == 3 || type == 8 || IsPerKeyLaneType(type);
    for (barheadtyp* bar = song_->Head; bar; bar = bar->Next) {
      TBarEventRec* ev = bar->Events;
      while (ev) {
        // Read before the delete, because the event may be gone afterwards.
        TBarEventRec* next = ev->Next;
        if (ev->Type == type && ev->Part == partKey && (!byNumber || BarEventParam(*ev, -1) == n)) {
          TBarEventRec* doomed = ev;
          DeleteBarEvent(bar, doomed);
        }
        ev = next;
      }
    }
  }
}

// ---- Stack and header ------------------------------------------------------------------------------

void TArrPage::RestackTracks() {
  std::vector<QWidget*> panels = DisplayPanels();
  // The places on screen decide the order, so moving a panel and then restacking is how the order
  // changes. Panels with the same y keep the order of the list.
  std::stable_sort(panels.begin(), panels.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  const int32_t rulerTop = kToolbarHeight - (gate_ ? gate_->DisplayOffset : 0);
  TChandisplay* top = TopmostTrack();
  // If the active strip is not the topmost one, the ruler belongs further down and the first strip
  // starts at the top. Otherwise the first strip leaves room for the ruler.
  const bool rulerLower = ActiveTrackDisplay() && top && !top->ActiveFlag;
  const int32_t firstStripTop = rulerLower || !ruler_ ? rulerTop : rulerTop + kRulerHeight;
  int32_t y = 0;
  for (size_t i = 0; i < panels.size(); ++i) {
    if (i == 0)
      y = panels[i] == ruler_ ? rulerTop : firstStripTop;
    panels[i]->move(panels[i]->x(), y);
    y += panels[i]->height();
  }
}

void TArrPage::Relayout() {
  // With a docked mixer the page leaves the stacking to the mixer's refresh, which can reach
  // RestackTracks through the callbacks.
  if (gate_ && gate_->DoMixerDocked())
    gate_->DoRefreshMixer();
  else
    RestackTracks();
}

void TArrPage::MoveRulerToTrack(TChandisplay* strip) {
  if (!strip) return;
  if (ruler_) {
    const QPoint pointer = Pointer().Pos();
    const bool over = strip->rect().contains(strip->mapFromGlobal(pointer));
    const int32_t oldTop = strip->y();
    const int32_t oldRulerTop = ruler_->y();
    ruler_->hide();
    // One pixel above the strip is enough for the sort in RestackTracks to put the ruler just
    // before it.
    ruler_->move(ruler_->x(), strip->y() - 1);
    Relayout();
    ruler_->show();
    // The ruler coming in above pushes the strip down from under the pointer. If the pointer was
    // over the strip it moves by the same amount, so it stays on the same spot: a strip going from
    // 200 to 224 takes it down 24.
    if (over && ruler_->y() < oldRulerTop && strip->y() != oldTop)
      Pointer().SetPos(pointer + QPoint(0, strip->y() - oldTop));
  }
  expandSelect_->setText(QString::fromStdString(LaneCaption(strip)));
  const bool compact = HeaderWidth() == kCompactHeaderWidth;
  LayoutTrackHeader(compact, strip->ChanPanel()->IsDetailView(), strip);
  for (QToolButton* b : std::initializer_list<QToolButton*>{zoomInVertical_, zoomOutVertical_, expandSelect_}) {
    b->setParent(strip);
    // setParent hides a widget, so it must be shown again, and raised above what the strip already
    // holds.
    b->show();
    b->raise();
  }
  if (ruler_) ScrollTrackIntoView(ruler_);
}

// Places the shared buttons and the strip's record button from a table with one row per header
// width and view. In a detail view the lane button is tall and narrow, so its caption is turned.
void TArrPage::LayoutTrackHeader(bool compact, bool detail, TChandisplay* strip) {
  struct TRow {
    QPoint In, Out, Lane;
    QSize LaneSize;
    QPoint Record;
  };
  static const TRow rows[2][2] = {
      // normal: overview, detail
      {{{68, 1}, {68, 18}, {2, 24}, {59, 23}, {87, 1}}, {{2, 41}, {2, 58}, {47, 24}, {23, 100}, {2, 24}}},
      // compact: overview, detail
      {{{7, 1}, {24, 1}, {1, 24}, {59, 23}, {43, 2}}, {{2, 1}, {2, 19}, {3, 55}, {23, 100}, {2, 38}}},
  };
  const TRow& r = rows[compact ? 1 : 0][detail ? 1 : 0];
  zoomInVertical_->move(r.In);
  zoomOutVertical_->move(r.Out);
  expandSelect_->setGeometry(QRect(r.Lane, r.LaneSize));
  expandSelect_->Vertical = detail;
  expandSelect_->update();
  if (strip && strip->RecordButton()) strip->RecordButton()->move(r.Record);
}

// ---- Vertical zoom ------------------------------------------------------------------------------------

TZoomHistoryEntry TArrPage::CurrentZoomState(TChanPaintPanel* panel) const {
  const TTimePosControl& axis = *Common->TimePos;
  return {axis.Zoom, panel->VerticalZoom, panel->height(), axis.LeftTime};
}

void TArrPage::UpdateLargestMidiZoom() {
  // The lower limit of 2 also stands when there is no MIDI strip. ZoomToContent compares a strip's
  // detail threshold with this value.
  double z = 2.0;
  for (TChandisplay* s : strips_)
    if (dynamic_cast<TMidiChanDisplay*>(s)) z = std::max(z, s->ChanPanel()->VerticalZoom);
  LargestMidiZoom = z;
}

namespace {

// The left time that keeps the mark (when it is in view) or the view's
// centre where it is at the new zoom.
int64_t KeptLeftTime(const TTimePosControl& axis, int64_t markTime, bool markInView, long double newZoom) {
  const int64_t oldUpp = std::max<int64_t>(axis.UnitsPerPixel, 1);
  const int64_t newUpp = TTimePosControl::UnitsPerPixelForZoom(newZoom);
  if (markInView)
    return markTime - RoundEven64(static_cast<long double>(newUpp) * (markTime - axis.LeftTime) / oldUpp);
  const int64_t centre = axis.LeftTime + (axis.RightTime - axis.LeftTime) / 2;
  return std::max<int64_t>(centre - newUpp * axis.PanelWidth() / 2, 0);
}

}  // namespace

TZoomHistoryEntry TArrPage::ZoomToContent(TChandisplay* strip) {
  TChanPaintPanel* p = strip->ChanPanel();
  const TTimePosControl& axis = *Common->TimePos;
  const int32_t threshold = p->DetailZoomThreshold();
  const bool overview = p->IsOverview();
  const double vz = p->VerticalZoom > 0 ? p->VerticalZoom : 1.0;
  // An overview goes straight to the detail threshold, and height and time zoom grow by the same
  // factor r: from 2 to 8 makes both four times as large. A view past overview keeps its vertical
  // zoom, so r is 1.
  const double newVz = overview ? threshold : vz;
  const double r = newVz / vz;
  int32_t height = p->height();
  if (auto* roll = dynamic_cast<TMidiPaintPanel*>(p)) {
    int32_t low = 67, high = 68;
    roll->NoteKeyRange(low, high);
    const int32_t rowPx = std::max(RoundEven32(vz), 1);
    // Pixels from the panel's top down to the highest note, as row 0 is key 127 and KeyScroll
    // counts the rows hidden above.
    const int32_t topRow = static_cast<int32_t>(std::lround((127 - high - roll->KeyScroll) * vz));
    // Scrolls to leave one free row above the highest note. With high 80, scroll 0 and 4 pixels a
    // row, topRow is 188 and the new scroll 46, so key 81 is on top.
    if (topRow > 0) roll->SetKeyScroll(std::clamp(roll->KeyScroll + topRow / rowPx - 1, 0, 127));
    const double rangeHeight = (high - low + 1) * vz;
    if (overview || height < rangeHeight) {
      height = std::max(RoundEven32(height * r), RoundEven32(rangeHeight * r));
      // The panel is now tall enough for the whole range, so the highest note goes to the very
      // top.
      roll->SetKeyScroll(std::clamp(127 - high, 0, 127));
    }
  } else if (overview) {
    height = RoundEven32(height * r);
  }
  long double zoom = axis.Zoom;
  if (overview)
    zoom = axis.Zoom * r;
  else if (threshold > LargestMidiZoom)
    zoom = axis.Zoom * 3;
  const int64_t mark = ruler_ ? ruler_->Ruler()->MarkTime : -1;
  const bool markInView = ruler_ && ruler_->Ruler()->MarkCursorInView();
  return {zoom, newVz, height, KeptLeftTime(axis, mark, markInView, zoom)};
}

TZoomHistoryEntry TArrPage::ZoomToBand(TChandisplay* strip) {
  TChanPaintPanel* p = strip->ChanPanel();
  const TTimePosControl& axis = *Common->TimePos;
  TRectSelection& sel = *Common->RectSel;
  int64_t start = sel.BandStartTime, end = sel.BandEndTime;
  if (const auto range = sel.BarSelectRange(); range && song_) {
    start = song_->BarTickToTime(range->FirstBar, 0);
    // The range's last bar is included, so the end is the start of the bar after it.
    end = song_->BarTickToTime(range->LastBar + 1, 0);
  }
  const int32_t width = std::max(axis.PanelWidth(), 1);
  // The whole span is spread over the panel's width. An empty span or a very narrow one still
  // gives at least 1 unit per pixel.
  const int64_t upp = std::max<int64_t>(DivRoundEven(std::max<int64_t>(end - start, 1), width), 1);
  const long double zoom = TTimePosControl::ZoomForUnitsPerPixel(upp);
  const int32_t threshold = p->DetailZoomThreshold();
  const double vz = p->VerticalZoom > 0 ? p->VerticalZoom : 1.0;
  int32_t height = RoundEven32(p->height() * threshold / vz);
  if (threshold > vz) height = std::max(height, 150);
  if (auto* roll = dynamic_cast<TMidiPaintPanel*>(p)) {
    const int32_t keyRows = std::max(sel.BandHighKey - sel.BandLowKey + 1, 1);
    height = std::max(height, keyRows * threshold);
    const int32_t visibleRows = height / threshold;
    // Shares the spare rows above and below the band. At 8 pixels a row a height of 240 shows 30
    // rows; a band from key 60 to 69 needs 10, so the scroll is 127 - 10 - 69 = 48 and key 79 is
    // on top.
    roll->SetKeyScroll(std::clamp(127 - (visibleRows - keyRows) / 2 - sel.BandHighKey, 0, 127));
  }
  return {zoom, static_cast<double>(threshold), height, start};
}

void TArrPage::ApplyZoomHistoryEntry(TChandisplay* strip, const TZoomHistoryEntry& entry) {
  TChanPaintPanel* p = strip->ChanPanel();
  p->SetVerticalZoom(entry.VerticalZoom);
  // The entry holds the paint panel's height, and the strip is made 8 pixels taller than that.
  strip->resize(strip->width(), entry.PanelHeight + 8);
  Common->TimePos->SetZoom(entry.TimeZoom);
  // Also renews the scroll bar's range for the new zoom. It must come before setValue, or the old
  // range could cut the target off.
  InvalidateAllTracks();
  positionScroll_->setValue(ClampInt32(entry.LeftTime / kUnitsPerMs));
  // setValue sends no signal when the value stays the same, but the zoom has changed, so the ruler
  // and strips are told in any case.
  PositionScrollChange(positionScroll_->value());
  Relayout();
  ApplyHorizontalZoom();
}

// Action 0 zooms in, 1 goes back a step and 2 returns to the first state. The panel's history
// keeps the states passed through, and Index is the slot of the present one.
void TArrPage::ZoomVertical(int32_t action) {
  TChandisplay* strip = ActiveTrackDisplay();
  if (!strip) return;
  TChanPaintPanel* p = strip->ChanPanel();
  TZoomHistory& h = p->ZoomHistory;
  const int32_t oldKind = p->ViewKind();
  auto store = [&](const TZoomHistoryEntry& e) {
    // Overwrites the present slot if it exists, so changes made since the last zoom are kept.
    // Entries behind it are left from earlier zooms and get replaced in turn.
    if (h.Index < static_cast<int32_t>(h.Entries.size()))
      h.Entries[static_cast<size_t>(h.Index)] = e;
    else
      h.Entries.push_back(e);
  };
  auto centreKey = [&]() -> int32_t {
    auto* roll = dynamic_cast<TMidiPaintPanel*>(p);
    // The key in the middle row: with scroll 40, height 200 and 10 pixels a row, half is 10 rows
    // and the key 77. Other panels give -1. The lower limit on the zoom avoids dividing by 0.
    return roll ? 127 - roll->KeyScroll - static_cast<int32_t>(p->height() / std::max(p->VerticalZoom, 0.01) / 2) : -1;
  };
  auto keepCentreKey = [&](int32_t key) {
    auto* roll = dynamic_cast<TMidiPaintPanel*>(p);
    if (!roll || key < 0) return;
    const int32_t half = static_cast<int32_t>(p->height() / std::max(p->VerticalZoom, 0.01) / 2);
    // The reverse of centreKey, with the new height and zoom: key 77 at height 100 and 10 pixels a
    // row gives 127 - 77 - 5 = 45.
    roll->SetKeyScroll(std::clamp(127 - key - half, 0, 127));
    if (auto* midi = dynamic_cast<TMidiChanDisplay*>(strip)) midi->PlaceScrollBar();
  };
  if (action == 0) {
    if (p->IsOverview() && song_ && song_->Passages)
      for (int32_t i = 0; i < song_->Passages->Count(); ++i)
        if (TPassage* passage = song_->Passages->Items(i); passage && passage->Part == strip->PartKey)
          SetPassageSelected(*passage, false);
    // The state to come back to is saved before Index moves on. The new state gets its slot at the
    // next zoom.
    store(CurrentZoomState(p));
    ++h.Index;
    const bool band = Common->RectSel->Moved() || Common->RectSel->BarSelectRange().has_value();
    const TZoomHistoryEntry target = band ? ZoomToBand(strip) : ZoomToContent(strip);
    ApplyZoomHistoryEntry(strip, target);
    ScrollTrackIntoView(strip);
    UpdateLargestMidiZoom();
  } else if (action == 1) {
    const TZoomHistoryEntry now = CurrentZoomState(p);
    store(now);
    if (h.Index > 0) {
      const int32_t key = centreKey();
      int32_t i = h.Index - 1;
      // Steps over entries that are no smaller than the present state in either direction, as
      // going to one would not zoom out. Entry 0 is taken whatever it holds.
      while (i > 0) {
        const TZoomHistoryEntry& e = h.Entries[static_cast<size_t>(i)];
        if (e.TimeZoom < now.TimeZoom || e.VerticalZoom < now.VerticalZoom) break;
        --i;
      }
      h.Index = i;
      ApplyZoomHistoryEntry(strip, h.Entries[static_cast<size_t>(i)]);
      keepCentreKey(key);
    }
  } else if (action == 2) {
    if (h.Index > 0 && !h.Entries.empty()) {
      const int32_t key = centreKey();
      h.Index = 0;
      ApplyZoomHistoryEntry(strip, h.Entries[0]);
      keepCentreKey(key);
    }
  }
  UpdateLargestMidiZoom();
  LayoutTrackHeader(HeaderWidth() == kCompactHeaderWidth, p->IsDetailView(), strip);
  strip->Relayout(HeaderWidth() == kCompactHeaderWidth);
  LayoutTrackHeader(HeaderWidth() == kCompactHeaderWidth, p->IsDetailView(), strip);
  SwitchSnapModeForView(oldKind, p->ViewKind());
}

// After a change of zoom, moves the song position to the time under the pointer, or to the middle
// of the view when the pointer is not over the ruler's width.
void TArrPage::ApplyHorizontalZoom() {
  if (!ruler_ || !song_) return;
  TRulerPanel* button = ruler_->RulerButton();
  button->Refresh();
  TTimePosControl& axis = *Common->TimePos;
  QWidget* paint = ruler_->Ruler();
  const int32_t mx = paint->mapFromGlobal(Pointer().Pos()).x();
  const int32_t x = mx >= 0 && mx < paint->width() ? mx : axis.PanelWidth() / 2;
  TBarPos pos;
  if (song_->TimeToPosition(pos, false, axis.PixelToTime(x)) && pos.Bar) song_->SetCurrentPosition(pos);
  button->update();
}

void TArrPage::ZoomHorizontal(bool in) {
  TTimePosControl& axis = *Common->TimePos;
  // One step in and one step out cancel each other, since both use the same factor.
  axis.SetZoom(in ? axis.Zoom * 1.5L : axis.Zoom / 1.5L);
  InvalidateAllTracks();
  if (ruler_) ruler_->Ruler()->InvalidateContent();
  ApplyHorizontalZoom();
}

// ---- Keys, tempo, bands -----------------------------------------------------------------------------

bool TArrPage::HandleKey(uint16_t key, uint8_t shift) {
  // The outside handler sees the key first, and a key it takes goes no further. Returning false at
  // the end marks the key as not used here.
  if (KeyHandler && KeyHandler(key, shift)) return true;
  const TKeyData& typed = LastKeyData;
  TTimePosControl& axis = *Common->TimePos;
  const int64_t span = axis.RightTime - axis.LeftTime;
  // Compared by typed character rather than key code, so these keys work wherever the keyboard
  // layout puts them.
  if (KeyTypedChar(typed, '+') || KeyTypedChar(typed, '_')) {
    ZoomVertical(0);
  } else if (KeyTypedChar(typed, '-')) {
    ZoomVertical(1);
  } else if (KeyTypedChar(typed, '<') || KeyTypedChar(typed, '>')) {
    StepTool(KeyTypedChar(typed, '<'));
  } else if (key == VK_ESCAPE) {
    ZoomVertical(2);
  } else if (key == VK_PRIOR) {
    positionScroll_->setValue(
        ClampInt32(std::max<int64_t>((axis.LeftTime - RoundEven64(5.0L * span / 6)) / kUnitsPerMs, 0)));
  } else if (key == VK_NEXT) {
    positionScroll_->setValue(ClampInt32((axis.RightTime - span / 6) / kUnitsPerMs));
  } else if (key == VK_LEFT) {
    StepPositionBack();
  } else if (key == VK_RIGHT) {
    StepPositionForward();
  } else {
    return false;
  }
  return true;
}

void TArrPage::ApplyTempoEdit() {
  if (!song_ || !song_->InitialTempo) return;
  double value = 0;
  // Text that is no number is thrown away and the present tempo shown again.
  if (!ParseNumber(tempoItem_->text().toStdString(), value)) {
    ShowTempo();
    return;
  }
  const double clamped = std::clamp(value, 8.0, 1000.0);
  if (clamped != value) tempoItem_->setText(QString::fromStdString(TempoText(clamped)));
  const double old = song_->InitialTempo->TempoValue;
  // An unchanged tempo leaves no undo step and does not touch the song.
  if (clamped == old) return;
  int32_t first = 0, last = -1;
  song_->TempoEventBars(first, last);
  // The undo step covers the bars that TempoEventBars reports and must be taken before the events
  // are scaled.
  UndoStack().PushUndo("enter tempo", song_, kPiecePlayArea, first, last);
  {
    Museq_A::TEditGuard edit(*song_);
    // Later tempo changes keep their relation to the first one: going from 100 to 120 multiplies
    // them by 1.2. The initial tempo is then set exactly, free of float rounding.
    song_->ScaleTempoEvents(static_cast<float>(clamped / old));
    song_->InitialTempo->SetTempo(clamped);
    song_->RecalcTiming();
  }
  TBarPos start;
  song_->SetPosition(start, 0, 0, song_->Head);
  // The clips are refitted from the first bar, once the new bar times have been worked out.
  song_->RefitAudioClips(start);
  song_->NotifyChanged(TBigSet(1), 10, 512);
  ShowTempo();
}

void TArrPage::ApplyRectSelection(uint8_t mode) {
  if (!song_) return;
  TBigSet parts(1);
  for (TChandisplay* s : strips_) {
    TChanPaintPanel* p = s->ChanPanel();
    const TRect r = Common->RectSel->RectFor(p);
    // An empty rectangle means the band has no share in this panel. The rest is cut to the panel's
    // size before the strip sees it, and the parts touched are reported together at the end.
    if (r.Right <= r.Left) continue;
    const TRect inside{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, p->width()),
                       std::min(r.Bottom, p->height())};
    if (inside.Right < inside.Left || inside.Bottom < inside.Top) continue;
    p->SelectObjectsInRect(inside, mode);
    p->update();
    parts.Include(s->PartKey);
  }
  song_->NotifyRepaintParts(parts, 0);
}

// The cell arguments are not used, as the band selection updates its bar cells from what it holds
// itself.
void TArrPage::InvertBarCells(int32_t, int32_t, int32_t, int32_t, int32_t) { Common->RectSel->UpdateBarCells(); }

void TArrPage::AutoScrollStep(QPoint global) {
  const TRect clip = SelectionClipRect();
  TTimePosControl& axis = *Common->TimePos;
  const int64_t oldLeft = axis.LeftTime;
  const int32_t oldV = verticalScroll_->value();
  TRectSelection& sel = *Common->RectSel;
  // The band is drawn on both sides of the scroll, first for its old place and then for its new
  // one.
  sel.XorDraw();
  // The bar's single step is a quarter of the view, too much for a drag, so a twelfth of it is
  // used, and at least 1 so that it keeps moving.
  const int32_t hstep = std::max(positionScroll_->singleStep() / 12, 1);
  if (global.x() < clip.Left)
    positionScroll_->setValue(positionScroll_->value() - hstep);
  else if (global.x() >= clip.Right)
    positionScroll_->setValue(positionScroll_->value() + hstep);
  if (global.y() < clip.Top)
    verticalScroll_->setValue(oldV - verticalScroll_->singleStep());
  else if (global.y() >= clip.Bottom)
    verticalScroll_->setValue(oldV + verticalScroll_->singleStep());
  // Both values are the distance scrolled, positive to the right and down. After a scroll of 30
  // pixels to the right the old left edge is at pixel -30, which gives 30.
  sel.Offset(-axis.TimeToPixel(oldLeft), verticalScroll_->value() - oldV);
  update();
  sel.XorDraw();
}

// In screen coordinates: as wide as the ruler's time area, and from the page's top to the position
// scroll bar. Without a ruler it is empty.
TRect TArrPage::SelectionClipRect() const {
  if (!ruler_) return {};
  QWidget* paint = ruler_->Ruler();
  const QPoint left = paint->mapToGlobal(QPoint(0, 0));
  const QPoint top = mapToGlobal(QPoint(0, 0));
  return {left.x(), top.y(), left.x() + paint->width(), top.y() + positionScroll_->y()};
}

// ---- Activation and events --------------------------------------------------------------------------

void TArrPage::FormActivate() {
  for (const QPointer<QWidget>& w : FloatingWindows) {
    // The list holds guarded pointers, so a window that has been closed and deleted reads as null
    // and is skipped.
    if (!w || !w->isVisible()) continue;
    // Changing a window flag hides the window, so it is shown again below. This attribute keeps
    // that from taking the activation away from the page.
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    w->show();
  }
  if (!QCoreApplication::closingDown() && gate_)
    if (TChandisplay* a = ActiveTrackDisplay(); a && dynamic_cast<TMidiChanDisplay*>(a))
      if (const TSinglePartData* part = PartOf(a->PartKey))
        // The mixer picks the line's input map page itself.
        gate_->DoSetChannelInputMap(part->Line, -1);
  // Set after the floating windows are shown, so the key focus ends up with the page.
  focusKeeper_->setFocus();
  ActiveFlag = 1;
  SetActiveDocForm(this);
}

void TArrPage::FormDeactivate() {
  for (const QPointer<QWidget>& w : FloatingWindows) {
    if (!w || !w->isVisible()) continue;
    w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    w->show();
  }
  ActiveFlag = 0;
}

void TArrPage::EnsureLayout() {
  // A hidden window gets its resize event only when shown; strips placed
  // before that take the size it has now.
  if (size() != laidOut_) LayoutWindow();
}

void TArrPage::LayoutWindow() {
  laidOut_ = size();
  const int32_t w = width(), h = height();
  // A window narrower than the tool bar's row cuts the row off at its
  // right edge rather than squeezing the texts in it.
  toolbar_->setGeometry(0, 0, std::max(w, toolbar_->minimumSizeHint().width()), kToolbarHeight);
  positionScroll_->setGeometry(0, h - kScrollBarExtent, std::max(w - kScrollBarExtent, 0), kScrollBarExtent);
  verticalScroll_->setGeometry(w - kScrollBarExtent, kToolbarHeight, kScrollBarExtent,
                               std::max(h - kToolbarHeight - kScrollBarExtent, 0));
  const int32_t right = verticalScroll_->x();
  if (ruler_) {
    // Only the width follows the window. The axis is synchronised right away, since the code below
    // uses its new span.
    ruler_->resize(right, ruler_->height());
    SyncAxisToRuler();
    TTimePosControl& axis = *Common->TimePos;
    // A wider window can show time past the song's end. The view is then moved left until the end
    // meets the right edge, or to 0 if the song is shorter than the view.
    if (song_ && axis.RightTime > song_->EndTime) {
      const int64_t span = axis.RightTime - axis.LeftTime;
      const int64_t first = song_->Head ? song_->Head->StartTime : 0;
      const int32_t v = ClampInt32(std::max<int64_t>((song_->EndTime - span - first) / kUnitsPerMs, 0));
      UpdatePositionScroll();
      positionScroll_->setValue(v);
      // The bar may already have had this value and sent no signal, so the axis is set directly
      // too.
      axis.SetScrollPosition(positionScroll_->value());
    }
  }
  UpdatePositionScroll();
  // Uses the scroll bar's new place as the bottom of the strip area, so it comes after the
  // geometry is set.
  UpdateVerticalScroll();
  for (TChandisplay* s : strips_) s->resize(right, s->height());
}

void TArrPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutWindow();
  // The toolbar's width changed with the window.
  if (event->size().width() != event->oldSize().width() && !strips_.empty()) Relayout();
}

void TArrPage::wheelEvent(QWheelEvent* event) {
  const int dy = event->angleDelta().y();
  if (event->modifiers() & Qt::ControlModifier) {
    if (dy > 0)
      ZoomVertical(1);
    else if (dy < 0)
      ZoomVertical(0);
  } else if (positionScroll_->isVisible() && dy != 0) {
    const int32_t step = positionScroll_->singleStep() / 2;
    const int32_t v = positionScroll_->value() + (dy < 0 ? step : -step);
    positionScroll_->setValue(std::clamp(v, 0, positionScroll_->maximum()));
  }
  event->accept();
}

void TArrPage::mousePressEvent(QMouseEvent* event) {
  // A right click on the page's own ground offers just the tool switch, as no strip is meant.
  if (event->button() == Qt::RightButton) SetTrackMenuVisible(event->globalPosition().toPoint(), true);
  QWidget::mousePressEvent(event);
}

bool TArrPage::event(QEvent* event) {
  if (event->type() == kPointerMarkerEvent) {
    // The moves queued ahead of the marker are through, so the pointer may set the position again.
    ignoreMoves_ = false;
    return true;
  }
  // The window the page lives in passes its activation on to its children.
  if (event->type() == QEvent::WindowActivate) FormActivate();
  if (event->type() == QEvent::WindowDeactivate) FormDeactivate();
  return QWidget::event(event);
}

bool TArrPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tempoItem_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter is kept from the box, and the edit is applied later through the message queue and
      // the timer in FormCreate. Other keys go on to the box as usual.
      PostAppMessage(TAppTarget::ArrangePage, kMsgArrangeDeferred, 0, 0);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quor::windows
