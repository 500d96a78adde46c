/*
 * Shows and edits the regions of one active DLS instrument: synthesis parameters on sliders and
 * fields, key and velocity ranges and tuning in the region box, and the layout of the regions over
 * a keyboard. An edit goes straight into the selected regions' shared values, so the player works
 * with it at once; modified_ only records that the file lags behind. Handlers act on selected_ and
 * do nothing while live_ is false, which is how the form fills its own controls without writing
 * back. After a change of regions or selection, BuildRows, LoadFields and UpdateActions bring the
 * view into line. Saving writes the whole collection and, when it is loaded, unloads and reloads
 * it, so instrument, region and collection pointers must not be kept across a save.
 */
#include "windows/SamplerEditForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "base/Folders.h"
#include "base/Utilities.h"
#include "engine/QuorPlayer.h"
#include "instruments/DLSClass.h"
#include "instruments/DLSFiles.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SharedRegionValues.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/Rounding.h"
#include "song/NoteNames.h"
#include "windows/AudioPool.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/NewSamplerInstrument.h"
#include "windows/SaveChangedSampleInst.h"
#include "windows/SoundMix.h"
#include "windows/VisibleCollections.h"

namespace quor::windows {

namespace {

// $00BBGGRR colours of the key map.
const QColor kSelectedFill(0xFF, 0xAF, 0xAF);  // $AFAFFF
// 16767182 is $FFD8CE, so red is CE, green D8 and blue FF. The band is drawn by exclusive or, so
// this is not the colour seen: over white it gives 31, 27, 00.
const QColor kBandColour(0xCE, 0xD8, 0xFF);    // 16767182

// Guards both the map and the ticket counter.
std::mutex g_noticeLock;
std::map<intptr_t, TNewSamplerInstrumentNotice> g_notices;
intptr_t g_nextTicket = 1;

std::string KeyName(int32_t key) { return PitchName(key, PitchStep(key)); }

// The sample header the player uses: the region's own, else its wave's.
const TDLSSampleHeader& HeaderOf(const TMDLSRegion& r) {
  // A WsmpSize of 0 means that the region has no header of its own. A region with neither header
  // nor wave falls back to its own fields. The result is a reference into the region or the wave,
  // not a copy.
  return LoadShared(r.WsmpSize) == 0 && r.Wave ? static_cast<const TDLSSampleHeader&>(*r.Wave) : r;
}

// The region gets a header of its own before its tuning is edited.
void OwnHeader(TMDLSRegion& r) {
  // Copies the wave's values first, so that the edit of one value leaves the other two as they
  // sounded before. WsmpSize goes in last because HeaderOf switches to the region's fields as soon
  // as it is not 0. A second call changes nothing.
  if (r.WsmpSize != 0 || !r.Wave) return;
  StoreShared(r.UnityNote, r.Wave->UnityNote);
  StoreShared(r.FineTune, r.Wave->FineTune);
  StoreShared(r.Attenuation, r.Wave->Attenuation);
  StoreShared(r.WsmpSize, 20u);
}

// On unreadable text toInt gives 0, so v is only meaningful when the result is true.
bool ReadInt(const QLineEdit* e, int& v) {
  bool ok = false;
  v = e->text().trimmed().toInt(&ok);
  return ok;
}

}  // namespace

// Keeps a record for a receiver that is handed just an integer, and returns the ticket that claims
// it. Tickets count upwards and the map is ordered by them, so begin() is the oldest record. The
// trimming comes before the insertion, so up to 65 records can be held.
intptr_t StoreNewSamplerInstrumentNotice(const TNewSamplerInstrumentNotice& notice) {
  std::lock_guard<std::mutex> g(g_noticeLock);
  // Unclaimed records do not pile up.
  while (g_notices.size() > 64) g_notices.erase(g_notices.begin());
  const intptr_t t = g_nextTicket++;
  g_notices[t] = notice;
  return t;
}

// Hands a record out once: the entry is erased with the claim, and a second call with the same
// ticket returns false. When it returns false, notice is left as it was.
bool TakeNewSamplerInstrumentNotice(intptr_t ticket, TNewSamplerInstrumentNotice& notice) {
  std::lock_guard<std::mutex> g(g_noticeLock);
  auto it = g_notices.find(ticket);
  if (it == g_notices.end()) return false;
  notice = it->second;
  g_notices.erase(it);
  return true;
}

// Binds the services to a player that is looked up again at each call, so the player may come, go
// or be replaced while the editor exists. GetSelectedWave and RunDialog are not set here; without
// them a drop does nothing and dialogs run through exec().
TSamplerEditServices PlayerServices(std::function<TQuorPlayer*()> player) {
  TSamplerEditServices s;
  s.SendChannelMessage = [player](int32_t ch, uint8_t type, uint8_t d1, uint8_t d2) {
    if (TQuorPlayer* p = player()) p->SendChannelMessage(ch, 0, 0, type, d1, d2);
  };
  s.SendProgram = [player](int32_t ch, int32_t word, int32_t key) {
    if (TQuorPlayer* p = player()) p->SendProgram(ch, 0, 0, word, key);
  };
  s.SamplerChannels = [player] {
    TQuorPlayer* p = player();
    return p ? p->ListSamplerChannelInstruments() : std::vector<TSamplerChannelInstrument>{};
  };
  // Blocks the calling thread until the render epoch moves on from the value read first. It gives
  // up when the audio stops, or after 2000 sleeps of at least one millisecond, so a stalled player
  // cannot hang the editor for good.
  s.WaitOneBuffer = [] {
    const uint64_t e = RenderEpoch();
    for (int i = 0; i < 2000 && SamplerAudioRunning() && RenderEpoch() == e; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  s.PostMixerMessage = [](intptr_t w, intptr_t l) { TSoundMixer::PostMixerMessage(w, l); };
  return s;
}

// ---- the slider with a selected range ----

void TSelRangeSlider::SetSelection(int start, int end) {
  // Callers may pass the ends in either order. The vertical sliders do pass them reversed, since
  // their positions are negated: values 20 and 50 arrive as -20 and -50.
  selStart_ = std::min(start, end);
  selEnd_ = std::max(start, end);
  update();
}

void TSelRangeSlider::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  // A selection of one point stands for a single value and gets no bar. The test for an empty
  // range leaves nothing to scale against.
  if (selStart_ == selEnd_ || maximum() == minimum()) return;
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  const int span = orientation() == Qt::Horizontal ? groove.width() : groove.height();
  auto at = [&](int v) {
    // The style returns an offset along the groove, so the groove's own start is added. Passing
    // upsideDown makes the bar follow the handle on the inverted vertical sliders.
    return QStyle::sliderPositionFromValue(minimum(), maximum(), v, span, opt.upsideDown) +
           (orientation() == Qt::Horizontal ? groove.left() : groove.top());
  };
  QPainter p(this);
  const int a = at(selStart_), b = at(selEnd_);
  const QColor c(0, 0, 0xC0);
  // QRect built from two points includes both, so centre - 2 to centre + 1 is a bar four pixels
  // thick.
  if (orientation() == Qt::Horizontal)
    p.fillRect(QRect(QPoint(std::min(a, b), groove.center().y() - 2), QPoint(std::max(a, b), groove.center().y() + 1)), c);
  else
    p.fillRect(QRect(QPoint(groove.center().x() - 2, std::min(a, b)), QPoint(groove.center().x() + 1, std::max(a, b))), c);
}

// ---- the key map and the keyboard ----

TRegionPaintBox::TRegionPaintBox(TSamplerEdit& form, QWidget* parent) : QWidget(parent), form_(form) {
  // The size is fixed because RegionRect measures rows from the widget's height, and painting and
  // hit testing both rely on it.
  setObjectName("RegionPaintBox");
  setAcceptDrops(true);
  setFixedSize(sizeHint());
}

QSize TRegionPaintBox::sizeHint() const { return {TSamplerEdit::kKeyWidth * 128, 20 * TSamplerEdit::kRowCount + 4}; }

void TRegionPaintBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0xF0, 0xF0, 0xF0));
  p.setPen(Qt::black);
  QFont f = font();
  f.setPixelSize(10);
  p.setFont(f);
  const auto& rows = form_.Rows();
  for (int r = 0; r < TSamplerEdit::kRowCount; ++r)
    for (const TMDLSRegion* region : rows[static_cast<size_t>(r)]) {
      // The same rectangle serves the hit test in RegionPaintBoxMouseUp, so what is drawn is what
      // can be clicked.
      const QRect box = form_.RegionRect(r, *region);
      // End-exclusive as the key map's rectangles are.
      p.fillRect(box, form_.IsSelected(region) ? kSelectedFill : QColor(Qt::white));
      // A one pixel pen draws a rectangle one pixel wider and higher than its size, so the outline
      // is pulled in to stay within the filled box.
      p.drawRect(box.adjusted(0, 0, -1, -1));
      const std::string name = region->Wave ? region->Wave->Name : std::string();
      p.drawText(box.adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(name));
    }
  // The band is drawn last, so that it inverts the finished boxes. It may have been dragged up or
  // to the left, hence normalized().
  if (form_.banding_ && !form_.band_.isNull()) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(kBandColour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(form_.band_.normalized());
  }
}

void TRegionPaintBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) form_.RegionPaintBoxMouseDown(e->position().toPoint(), e->modifiers());
}
void TRegionPaintBox::mouseMoveEvent(QMouseEvent* e) { form_.RegionPaintBoxMouseMove(e->position().toPoint()); }
void TRegionPaintBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) form_.RegionPaintBoxMouseUp(e->position().toPoint(), e->modifiers());
}
// A drag is taken only when it carries the audio pool's format and an instrument is being edited;
// anything else is left unaccepted.
void TRegionPaintBox::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasFormat(kAudioPoolMimeType) && form_.RegionPaintBoxDragOver()) e->acceptProposedAction();
}
void TRegionPaintBox::dragMoveEvent(QDragMoveEvent* e) {
  if (e->mimeData()->hasFormat(kAudioPoolMimeType) && form_.RegionPaintBoxDragOver()) e->acceptProposedAction();
}
// The payload is not read. Its format only shows that the drag came from the audio pool, and
// RegionPaintBoxDragDrop asks GetSelectedWave for the wave itself.
void TRegionPaintBox::dropEvent(QDropEvent* e) {
  if (!e->mimeData()->hasFormat(kAudioPoolMimeType)) return;
  e->acceptProposedAction();
  form_.RegionPaintBoxDragDrop();
}

TKeyboardImage::TKeyboardImage(TSamplerEdit& form, QWidget* parent) : QWidget(parent), form_(form) {
  setObjectName("KeyboardImage");
  setFixedSize(sizeHint());
}

QSize TKeyboardImage::sizeHint() const { return {TSamplerEdit::kKeyWidth * 128, 40}; }

// Black and white keys get the same width, unlike on a real keyboard, so that key k starts at k *
// kKeyWidth just as the region boxes above do.
void TKeyboardImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(QColor(0x80, 0x80, 0x80));
  for (int k = 0; k < 128; ++k) {
    const int x = k * TSamplerEdit::kKeyWidth;
    const int pc = k % 12;
    const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
    if (black) p.fillRect(QRect(x, 0, TSamplerEdit::kKeyWidth, height() * 3 / 5), Qt::black);
    // Lines stand only at C and F, where two white keys meet without a black one between them.
    if (pc == 0 || pc == 5) p.drawLine(x, 0, x, height());
    if (pc == 0) p.drawText(QRect(x + 1, height() - 12, 30, 12), Qt::AlignLeft, QString::fromStdString(KeyName(k)));
  }
}

void TKeyboardImage::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) form_.AuditionMouseDown(e->position().toPoint());
}
void TKeyboardImage::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) form_.AuditionMouseUp(e->position().toPoint());
}

// ---- the editor ----

TSamplerEdit::TSamplerEdit(TSamplerEditServices services, QWidget* parent)
    : QWidget(parent, Qt::Tool), services_(std::move(services)) {
  FormCreate();
}

TSamplerEdit::~TSamplerEdit() = default;

void TSamplerEdit::FormCreate() {
  setObjectName("SamplerEdit");
  setWindowTitle("Quor sampler editor");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  SelectAllRegions = ToolBar->addAction("Select all");
  DeleteSelectedRegion = ToolBar->addAction("Delete");
  SaveChanges = ToolBar->addAction("Save");
  SaveChanges->setToolTip("Save to definition file");
  RevertToSaved = ToolBar->addAction("Revert");
  RevertToSaved->setToolTip("Revert to saved definition");
  NewInst = ToolBar->addAction("New inst");
  SelectAllRegions->setObjectName("SelectAllRegions");
  DeleteSelectedRegion->setObjectName("DeleteSelectedRegion");
  SaveChanges->setObjectName("SaveChanges");
  RevertToSaved->setObjectName("RevertToSaved");
  NewInst->setObjectName("NewInst");
  connect(SelectAllRegions, &QAction::triggered, this, [this] { SelectAllRegionsClick(); });
  connect(DeleteSelectedRegion, &QAction::triggered, this, [this] { DeleteSelectedRegionExecute(); });
  connect(SaveChanges, &QAction::triggered, this, [this] { SaveChangesClick(); });
  connect(RevertToSaved, &QAction::triggered, this, [this] { _RevertToSavedClick(); });
  connect(NewInst, &QAction::triggered, this, [this] { NewInstExecute(); });
  auto* top = new QHBoxLayout;
  top->addWidget(ToolBar);
  InstName = new QLabel(this);
  InstName->setObjectName("InstName");
  InstName->setMinimumWidth(200);
  top->addWidget(InstName, 1);
  outer->addLayout(top);

  // The parameters in their blocks: vertical sliders side by side, the
  // others as rows of name, slider and field.
  struct TGroupSpan {
    const char* Title;
    int First, Last;
  };
  // First and Last are both included, and together the groups run from 0 to 40 without a gap.
  // LoadFields uses the slider and field of every parameter without testing for a missing one, so
  // a new parameter must also be placed in a group.
  const TGroupSpan groups[] = {{"Volume envelope", 0, 8}, {"Pitch envelope", 9, 19}, {"MOD LFO", 20, 30},
                               {"Vibrato LFO", 31, 35},   {"Filter", 36, 39},        {"Pan", 40, 40}};
  auto* paramsGrid = new QGridLayout;
  int gridCell = 0;
  for (const TGroupSpan& g : groups) {
    auto* box = new QGroupBox(g.Title, this);
    auto* v = new QVBoxLayout(box);
    v->setSpacing(2);
    auto* verticals = new QHBoxLayout;
    auto* rows = new QGridLayout;
    int row = 0;
    for (int i = g.First; i <= g.Last; ++i) {
      const TSamplerParamInfo& p = SamplerParam(i);
      auto* slider = new TSelRangeSlider(p.Vertical ? Qt::Vertical : Qt::Horizontal, box);
      slider->setObjectName(QString(p.Name) + "slider");
      slider->setProperty("tag", i);
      const int lo = SliderMin(i), hi = SliderMax(i);
      if (p.Vertical) {
        // Negated so that up is more, as the stored value.
        slider->setRange(-hi, -lo);
        // Inverted, a vertical slider has its smallest position at the top. With lo 0 and hi 100
        // the range is -100 to 0, and -100, the stored maximum, is uppermost.
        slider->setInvertedAppearance(true);
        slider->setInvertedControls(true);
        slider->setFixedHeight(90);
      } else {
        slider->setRange(lo, hi);
        slider->setMinimumWidth(110);
      }
      const int range = hi - lo;
      // The floor of 1 keeps narrow ranges movable: a range of 30 would give a step of 30 / 60 =
      // 0. A range of 1200 gives steps of 20 and pages of 120.
      slider->setSingleStep(std::max(1, range / 60));
      slider->setPageStep(std::max(1, range / 10));
      // Ticks are off here because ShowSlider uses them as a sign that the selected regions differ
      // in this value.
      slider->setTickPosition(QSlider::NoTicks);
      slider->setTickInterval(std::max(1, range / 10));
      // Connected after the range is set, so a position shifted by setRange does not call
      // SliderChange before Sliders holds this slider.
      connect(slider, &QSlider::valueChanged, this, [this, i] { SliderChange(i); });
      Sliders[static_cast<size_t>(i)] = slider;
      QWidget* field = nullptr;
      // A parameter gets either a label in StaticFields or an edit field in Fields. The handlers
      // test Fields to tell which of the two to fill.
      if (p.StaticText) {
        auto* label = new QLabel(box);
        label->setObjectName(QString(p.Name) + "field");
        label->setMinimumWidth(70);
        StaticFields[static_cast<size_t>(i)] = label;
        field = label;
      } else {
        auto* edit = new QLineEdit(box);
        edit->setObjectName(QString(p.Name) + "field");
        edit->setProperty("tag", i);
        edit->setFixedWidth(64);
        // The filter sees Up and Down before the field does; the tag property set above tells it
        // which slider to move.
        edit->installEventFilter(this);
        const bool integer = p.Conv == TParamConv::Cents || p.Conv == TParamConv::Cutoff;
        connect(edit, &QLineEdit::editingFinished, this, [this, i, integer] {
          if (integer) IntegerFieldChange(i);
          else ExtendedFieldChange(i);
        });
        Fields[static_cast<size_t>(i)] = edit;
        field = edit;
      }
      QString caption = QString(p.Name);
      // Keeps what follows the first underscore. Without an underscore indexOf gives -1, mid(0)
      // returns the whole name, and the caption stays complete.
      caption = caption.mid(caption.indexOf('_') + 1);
      auto* name = new QLabel(caption, box);
      if (p.Vertical) {
        auto* col = new QVBoxLayout;
        col->addWidget(name, 0, Qt::AlignHCenter);
        col->addWidget(slider, 0, Qt::AlignHCenter);
        col->addWidget(field, 0, Qt::AlignHCenter);
        verticals->addLayout(col);
      } else {
        rows->addWidget(name, row, 0);
        rows->addWidget(slider, row, 1);
        rows->addWidget(field, row, 2);
        ++row;
      }
    }
    // The layout has no parent until it is added, so an unused one must be deleted by hand.
    if (verticals->count()) v->addLayout(verticals);
    else delete verticals;
    v->addLayout(rows);
    v->addStretch(1);
    // Three boxes to a row: cell 4 lands in row 1, column 1. The six groups fill cells 0 to 5, and
    // the region box follows in cell 6, at row 2, column 0.
    paramsGrid->addWidget(box, gridCell / 3, gridCell % 3);
    ++gridCell;
  }

  // The selected region's values.
  auto* regionBox = new QGroupBox("Region", this);
  auto* rg = new QGridLayout(regionBox);
  // The position in this list is the index used by RegionSampleChange, Pitch_UpDownClick and the
  // texts in LoadFields; the order must be the same in all of them.
  const char* names[8] = {"LowKey", "HighKey", "LowVel", "HighVel", "KeyGroup", "UnityNote", "FineTune", "Attenuation"};
  const char* captions[8] = {"Low key", "High key", "Low vel", "High vel", "Key group", "Unity note", "Fine tune",
                             "Attenuation"};
  int updown = 0;
  for (int i = 0; i < 8; ++i) {
    auto* e = new QLineEdit(regionBox);
    e->setObjectName(QString(names[i]) + "field");
    e->setFixedWidth(56);
    connect(e, &QLineEdit::editingFinished, this, [this, i] { RegionSampleChange(i); });
    RegionFields[static_cast<size_t>(i)] = e;
    rg->addWidget(new QLabel(captions[i], regionBox), i, 0);
    rg->addWidget(e, i, 1);
    // Indexes 0, 1 and 5 hold key names, which step by semitone. Two buttons for each of the three
    // take six places in PitchUpDowns.
    if (i == 0 || i == 1 || i == 5) {
      for (bool up : {true, false}) {
        auto* b = new QToolButton(regionBox);
        b->setObjectName(QString(names[i]) + (up ? "Up" : "Down"));
        b->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        b->setFixedSize(16, 12);
        connect(b, &QToolButton::clicked, this, [this, i, up] { Pitch_UpDownClick(i, up); });
        PitchUpDowns[static_cast<size_t>(updown++)] = b;
        rg->addWidget(b, i, up ? 2 : 3);
      }
    }
  }
  EditSample = new QPushButton("Edit sample", regionBox);
  EditSample->setObjectName("EditSample");
  connect(EditSample, &QPushButton::clicked, this, [this] { EditSampleClick(); });
  rg->addWidget(EditSample, 8, 0, 1, 4);
  paramsGrid->addWidget(regionBox, gridCell / 3, gridCell % 3);
  outer->addLayout(paramsGrid);

  // The key map over the keyboard, scrolled together.
  KeyMapScroll = new QScrollArea(this);
  KeyMapScroll->setObjectName("KeyMapScroll");
  auto* keyMap = new QWidget;
  auto* km = new QVBoxLayout(keyMap);
  km->setContentsMargins(0, 0, 0, 0);
  km->setSpacing(0);
  RegionPaintBox = new TRegionPaintBox(*this, keyMap);
  KeyboardImage = new TKeyboardImage(*this, keyMap);
  km->addWidget(RegionPaintBox);
  km->addWidget(KeyboardImage);
  KeyMapScroll->setWidget(keyMap);
  KeyMapScroll->setWidgetResizable(false);
  // With the vertical scroll bar switched off, the area has to be tall enough for the key map and
  // the keyboard in full.
  KeyMapScroll->setFixedHeight(RegionPaintBox->height() + KeyboardImage->height() + 22);
  KeyMapScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(KeyMapScroll);
  resize(980, 760);
  // Nothing is selected yet, so these two calls leave the controls disabled until EditInstrument
  // supplies an instrument.
  LoadFields();
  UpdateActions();
}

// Looked up by GUID at each call instead of being kept, because ReloadCollection replaces the
// object. The result is null without an instrument or when the collection is no longer loaded.
TDLSClass* TSamplerEdit::Collection() const {
  return instrument_ ? FindLoadedCollection(instrument_->CollectionGUID) : nullptr;
}

std::vector<TMDLSRegion*> TSamplerEdit::SelectedRegions() const {
  std::vector<TMDLSRegion*> out;
  // Walks the instrument's own list and filters it, so the result follows the instrument's order
  // and holds only regions that still belong to it.
  if (instrument_)
    for (TMDLSRegion* r : instrument_->Regions)
      if (IsSelected(r)) out.push_back(r);
  return out;
}

// Starts editing the active instrument with this key, with all its regions selected. If no such
// instrument is active, the editor opens empty and disabled. live_ stays false until the controls
// are filled, so that filling them does not count as an edit.
void TSamplerEdit::EditInstrument(int32_t channel, uint32_t instrumentKey) {
  // A changed instrument is not let go without the question.
  if (instrument_ && modified_ && isVisible()) CloseEditor(-1, false);
  live_ = false;
  instrument_ = FindActiveInstrumentByKey(instrumentKey);
  instrumentKey_ = instrumentKey;
  modified_ = false;
  InstName->setText(instrument_ ? QString::fromStdString(instrument_->Name) : QString());
  channel_ = channel;
  selected_.clear();
  if (instrument_)
    for (TMDLSRegion* r : instrument_->Regions) selected_.insert(r);
  BuildRows();
  LoadFields();
  UpdateActions();
  if (isVisible()) RegionPaintBox->update();
  else show();
  live_ = true;
}

// Lets go of the instrument without saving and without freeing it, since the editor does not own
// it. selected_ and rows_ hold pointers to its regions and are emptied with it. live_ stays false
// until the next EditInstrument.
void TSamplerEdit::DropInstrument() {
  live_ = false;
  instrument_ = nullptr;
  selected_.clear();
  modified_ = false;
  for (auto& row : rows_) row.clear();
  InstName->clear();
  LoadFields();
  UpdateActions();
  RegionPaintBox->update();
}

// A channel of -1 closes the editor whatever it is editing; any other number counts only if it is
// the channel being edited. A hidden editor lets go of its instrument without a question.
void TSamplerEdit::CloseEditor(int32_t channel, bool hide) {
  if (channel != -1 && channel != channel_) return;
  if (!isVisible()) {
    DropInstrument();
    return;
  }
  // The pointer is checked against the active instruments first, as the instrument may have gone
  // in the meantime. The question concerns the file alone: the edits already stand in the regions,
  // and an answer that saves nothing does not take them back.
  if (instrument_ && IsActiveInstrument(instrument_) && modified_) {
    if (!saveChangedDialog_) saveChangedDialog_ = new TSaveChangedSample(this);
    const int answer = services_.RunDialog ? services_.RunDialog(*saveChangedDialog_) : saveChangedDialog_->exec();
    if (answer == TSaveChangedSample::kSaveAsNew) NewInstExecute();
    else if (answer == TSaveChangedSample::kSaveAsCurrent) SaveChangesClick();
  }
  DropInstrument();
  if (hide) this->hide();
}

// ---- rows ----

QRect TSamplerEdit::RegionRect(int row, const TMDLSRegion& region) const {
  // Row 0 lies at the bottom. Boxes are 18 pixels high at a pitch of 20, which leaves a gap of
  // two. Both keys are included: 60 to 64 covers five keys, from 60 * kKeyWidth up to 65 *
  // kKeyWidth - 1. The values are read as shared because they may be in use elsewhere.
  const int h = RegionPaintBox->height();
  const int top = h - 20 * row - 20;
  const int left = kKeyWidth * LoadShared(region.KeyLow);
  const int right = kKeyWidth * (LoadShared(region.KeyHigh) + 1);
  return QRect(QPoint(left, top), QPoint(right - 1, top + 18 - 1));
}

// Puts each region on the lowest row where it does not overlap the one before it. Taken by low
// key, 0-40 goes to row 0, 30-60 to row 1, and 41-80 back to row 0 because 40 < 41. The sort by
// KeyLow is what makes the test of a row's last region enough. Call it after any change of key
// ranges or of the region list, since the rows hold plain pointers.
void TSamplerEdit::BuildRows() {
  for (auto& row : rows_) row.clear();
  if (!instrument_) return;
  std::vector<TMDLSRegion*> sorted(instrument_->Regions.begin(), instrument_->Regions.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TMDLSRegion* a, const TMDLSRegion* b) { return a->KeyLow < b->KeyLow; });
  for (TMDLSRegion* r : sorted) {
    // When no row is free the region goes to the last one, where it overlaps others but is still
    // drawn and can be selected.
    size_t into = kRowCount - 1;
    for (size_t i = 0; i < kRowCount; ++i)
      if (rows_[i].empty() || rows_[i].back()->KeyHigh < r->KeyLow) {
        into = i;
        break;
      }
    rows_[into].push_back(r);
  }
  RegionPaintBox->update();
}

// ---- fields ----

void TSamplerEdit::ShowSlider(int tag, int32_t low, int32_t high) {
  TSelRangeSlider* s = Sliders[static_cast<size_t>(tag)];
  const bool vertical = SamplerParam(tag).Vertical;
  int a = SliderFromStored(tag, low), b = SliderFromStored(tag, high);
  // Vertical positions are the negated slider values, matching the range set in FormCreate.
  if (vertical) {
    a = -a;
    b = -b;
  }
  // Without the blocker, setValue would call SliderChange, which would write this one value to all
  // selected regions.
  const QSignalBlocker block(s);
  s->setValue(a);
  // The handle stands at the lowest value, and the bar reaches to the highest when the selected
  // regions differ.
  s->SetSelection(a, b);
  s->setTickPosition(low != high ? QSlider::TicksBelow : QSlider::NoTicks);
}

void TSamplerEdit::LoadFields() {
  // The former state is restored at the end rather than set to true, because callers such as
  // EditInstrument and _RevertToSavedClick need it to stay false after this call.
  const bool wasLive = live_;
  live_ = false;
  const std::vector<TMDLSRegion*> sel = SelectedRegions();
  for (int i = 0; i < kSamplerParamCount; ++i) {
    const auto k = static_cast<size_t>(i);
    QWidget* field = Fields[k] ? static_cast<QWidget*>(Fields[k]) : StaticFields[k];
    if (sel.empty()) {
      Sliders[k]->setEnabled(false);
      field->setEnabled(false);
      continue;
    }
    // The extremes are swapped on purpose, so that the first region sets both. The selection is
    // not empty at this point.
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (const TMDLSRegion* r : sel) {
      // Clamped for display only; the region keeps its own value until something is written.
      const int32_t v = ClampStored(i, RegionParamValue(*r, i));
      low = std::min(low, v);
      high = std::max(high, v);
    }
    Sliders[k]->setEnabled(true);
    field->setEnabled(true);
    ShowSlider(i, low, high);
    if (Fields[k]) {
      const QSignalBlocker block(Fields[k]);
      // A field has room for one value, so it shows the lowest of the selection; the spread is
      // visible on the slider.
      Fields[k]->setText(QString::fromStdString(ShownText(i, low)));
    } else {
      StaticFields[k]->setText(QString::fromStdString(StaticShownText(i, low)));
    }
  }
  // The region box describes one region, so with none or several selected its fields are cleared
  // and disabled.
  const bool one = sel.size() == 1;
  for (QLineEdit* e : RegionFields) {
    const QSignalBlocker block(e);
    e->setEnabled(one);
    if (!one) e->clear();
  }
  for (QToolButton* b : PitchUpDowns) b->setEnabled(one);
  if (one) {
    const TMDLSRegion& r = *sel.front();
    // Tuning comes through HeaderOf, so a region without its own header shows the values of its
    // wave.
    const TDLSSampleHeader& h = HeaderOf(r);
    const QString texts[8] = {QString::fromStdString(KeyName(r.KeyLow)),
                              QString::fromStdString(KeyName(r.KeyHigh)),
                              QString::number(r.VelLow),
                              QString::number(r.VelHigh),
                              QString::number(r.KeyGroup),
                              QString::fromStdString(KeyName(h.UnityNote)),
                              QString::number(h.FineTune),
                              QString::number(h.Attenuation / 10.0)};
    for (size_t i = 0; i < 8; ++i) {
      const QSignalBlocker block(RegionFields[i]);
      RegionFields[i]->setText(texts[i]);
    }
  }
  EditSample->setEnabled(one);
  live_ = wasLive;
}

// Has to follow each change of instrument_, selected_ or modified_, as the actions do not track
// them by themselves.
void TSamplerEdit::UpdateActions() {
  SaveChanges->setEnabled(instrument_ && modified_);
  RevertToSaved->setEnabled(instrument_ && modified_);
  DeleteSelectedRegion->setEnabled(!SelectedRegions().empty());
  SelectAllRegions->setEnabled(instrument_ != nullptr);
  NewInst->setEnabled(instrument_ != nullptr);
}

// ---- parameter edits ----

void TSamplerEdit::WriteParam(int tag, int32_t stored, bool fromSlider) {
  // Gives all selected regions the same stored value, so a spread of values ends here.
  const std::vector<TMDLSRegion*> sel = SelectedRegions();
  if (sel.empty()) return;
  const int flag = SamplerParam(tag).EnvelopeFlag;
  for (TMDLSRegion* r : sel) {
    SetRegionParam(*r, tag, stored);
    // Only a slider movement raises the parameter's envelope flag; a typed value leaves it as it
    // is. A negative index means that the parameter has no flag.
    if (fromSlider && flag >= 0) StoreShared(r->EnvelopeFlags[static_cast<size_t>(flag)], uint8_t{1});
  }
  modified_ = true;
  UpdateActions();
}

void TSamplerEdit::SliderChange(int tag) {
  if (!live_ || tag < 0 || tag >= kSamplerParamCount) return;
  const auto k = static_cast<size_t>(tag);
  int pos = Sliders[k]->value();
  // Undoes the negation of the vertical sliders before the position is converted.
  if (SamplerParam(tag).Vertical) pos = -pos;
  const int32_t stored = StoredFromSlider(tag, pos);
  if (Fields[k]) {
    // The text is replaced with signals blocked, so the field's handler does not take it for
    // something typed.
    const QSignalBlocker block(Fields[k]);
    Fields[k]->setText(QString::fromStdString(ShownText(tag, stored)));
  } else {
    StaticFields[k]->setText(QString::fromStdString(StaticShownText(tag, stored)));
  }
  // The selected regions are about to hold one common value, so the bar and the ticks that marked
  // a spread are removed.
  Sliders[k]->SetSelection(Sliders[k]->value(), Sliders[k]->value());
  Sliders[k]->setTickPosition(QSlider::NoTicks);
  WriteParam(tag, stored, true);
}

void TSamplerEdit::ExtendedFieldChange(int tag) {
  if (!live_ || tag < 0 || tag >= kSamplerParamCount || !Fields[static_cast<size_t>(tag)]) return;
  bool ok = false;
  // A decimal comma is accepted as well as a point. Text that is not a number changes nothing and
  // is left in the field.
  const double x = Fields[static_cast<size_t>(tag)]->text().trimmed().replace(',', '.').toDouble(&ok);
  if (!ok) return;
  const int32_t stored = StoredFromShown(tag, x);
  if (SelectedRegions().empty()) return;
  WriteParam(tag, stored, false);
  // ShowSlider blocks the slider's signals, so the typed value stands and is not overwritten by
  // one derived from the slider's position.
  ShowSlider(tag, stored, stored);
}

// Whole-number fields share the same parsing. A typed fraction reaches StoredFromShown as it is,
// without being rounded here.
void TSamplerEdit::IntegerFieldChange(int tag) { ExtendedFieldChange(tag); }

bool TSamplerEdit::eventFilter(QObject* watched, QEvent* event) {
  // Up and Down in a field move its slider (FieldUpDownFilter).
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
      // Only the parameter fields carry a tag; a key press in any other watched object is passed
      // on.
      const QVariant tag = watched->property("tag");
      if (tag.isValid()) {
        TSelRangeSlider* s = Sliders[static_cast<size_t>(tag.toInt())];
        const bool up = key->key() == Qt::Key_Up;
        // Up is more, for the negated vertical sliders too.
        const bool add = SamplerParam(tag.toInt()).Vertical ? !up : up;
        // The step changes the slider's value, and valueChanged then leads to SliderChange, which
        // updates the field and writes the regions. For a vertical slider Up must subtract: stored
        // 30 is position -30, and a step of 1 down to -31 means stored 31.
        s->triggerAction(add ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
        // The key is consumed here, so the field does not handle it as well.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- region values ----

void TSamplerEdit::RegionSampleChange(int index) {
  // Applies one field of the region box to the selected regions; index is the position in the
  // names list of FormCreate. Unreadable text returns before anything is written or marked as
  // modified.
  if (!live_ || index < 0 || index > 7) return;
  const std::vector<TMDLSRegion*> sel = SelectedRegions();
  if (sel.empty()) return;
  QLineEdit* e = RegionFields[static_cast<size_t>(index)];
  int value = 0;
  if (index == 0 || index == 1 || index == 5) {
    std::string text = e->text().trimmed().toStdString();
    bool natural = false;
    if (!ParsePitchName(text, natural)) return;
    int32_t step = 0;
    // The limits are the MIDI key range. A readable name outside it is moved to the nearest end.
    value = std::clamp(PitchFromName(6, natural, step, text), 0, 127);
  } else if (index == 7) {
    bool ok = false;
    const double x = e->text().trimmed().replace(',', '.').toDouble(&ok);
    if (!ok || std::isnan(x)) return;
    // Typed 12.5 becomes 125. The limits are applied before the cast because converting a double
    // beyond the range of int is undefined.
    value = static_cast<int>(std::clamp(RoundEvenD(x * 10), -2147483648.0, 2147483647.0));
  } else if (!ReadInt(e, value)) {
    return;
  }
  bool keysChanged = false;
  for (TMDLSRegion* r : sel) {
    switch (index) {
      case 0:
        // The low key stops at the high key, so a range cannot turn inside out: 70 typed with a
        // high key of 60 stores 60. The other range fields are held the same way, and LoadFields
        // then shows what was really stored.
        StoreShared(r->KeyLow, std::min(value, int(r->KeyHigh)));
        keysChanged = true;
        break;
      case 1:
        StoreShared(r->KeyHigh, std::max(value, int(r->KeyLow)));
        keysChanged = true;
        break;
      case 2: StoreShared(r->VelLow, std::clamp(value, 0, int(r->VelHigh))); break;
      case 3: StoreShared(r->VelHigh, std::clamp(value, int(r->VelLow), 127)); break;
      case 4: StoreShared(r->KeyGroup, std::clamp(value, 0, 0xFFFF)); break;
      case 5:
        // The region needs its own header before the value is stored; otherwise HeaderOf would go
        // on returning the wave's tuning, which other regions may share.
        OwnHeader(*r);
        StoreShared(r->UnityNote, value);
        break;
      case 6:
        OwnHeader(*r);
        StoreShared(r->FineTune, std::clamp(value, -32768, 32767));
        break;
      case 7:
        OwnHeader(*r);
        StoreShared(r->Attenuation, value);
        break;
    }
    // The highest key the region answers follows its range and tuning.
    if (auto* d = dynamic_cast<TRegionSampleData*>(r->PlayerData.get()); d && (keysChanged || index == 5 || index == 6)) {
      TSoundSample* s = d->Sample.load();
      // For a sample that is present and not streamed, the lower of the two limits wins: a high
      // key of 100 with a RegionTopKey of 90 gives 90. A streamed or absent sample is limited by
      // the high key alone.
      d->TopKey.store(s && !s->Streamed ? std::min<int32_t>(RegionTopKey(*r), r->KeyHigh) : r->KeyHigh);
    }
  }
  modified_ = true;
  // Only a changed key range moves boxes between rows, so other edits skip the layout.
  if (keysChanged) BuildRows();
  // Rewrites the fields from the regions, which replaces typed text by the value after its limits.
  LoadFields();
  UpdateActions();
}

void TSamplerEdit::Pitch_UpDownClick(int index, bool up) {
  if (index != 0 && index != 1 && index != 5) return;
  const std::vector<TMDLSRegion*> sel = SelectedRegions();
  if (sel.size() != 1) return;
  const TMDLSRegion& r = *sel.front();
  // Starts from the region's value rather than the field's text, so half-typed text does not
  // matter.
  const int now = index == 0 ? r.KeyLow : index == 1 ? r.KeyHigh : HeaderOf(r).UnityNote;
  const int next = std::clamp(now + (up ? 1 : -1), 0, 127);
  RegionFields[static_cast<size_t>(index)]->setText(QString::fromStdString(KeyName(next)));
  // The step goes through the field as if typed, so the same limits hold: with both keys at 60, Up
  // on the low key writes 61 into the field and ends at 60 again.
  RegionSampleChange(index);
}

// ---- key map ----

void TSamplerEdit::RegionPaintBoxMouseDown(QPoint at, Qt::KeyboardModifiers) {
  banding_ = true;
  // A rectangle from a point to itself is one pixel in size, so a click without movement still
  // hits the box beneath it.
  band_ = QRect(at, at);
  RegionPaintBox->update();
}

void TSamplerEdit::RegionPaintBoxMouseMove(QPoint at) {
  if (!banding_) return;
  band_.setBottomRight(at);
  RegionPaintBox->update();
}

void TSamplerEdit::RegionPaintBoxMouseUp(QPoint at, Qt::KeyboardModifiers modifiers) {
  if (!banding_) return;
  banding_ = false;
  band_.setBottomRight(at);
  QRect b = band_.normalized();
  // A release one pixel to the left of the press leaves a width of 0 even after normalizing, and
  // an empty rectangle would not intersect properly. The height is treated alike.
  if (b.width() < 1) b.setWidth(1);
  if (b.height() < 1) b.setHeight(1);
  const bool toggle = modifiers & Qt::ControlModifier;
  for (int row = 0; row < kRowCount; ++row)
    for (TMDLSRegion* r : rows_[static_cast<size_t>(row)]) {
      const bool hit = RegionRect(row, *r).intersects(b);
      if (toggle) {
        // With Ctrl, touched regions change state and the others stay as they are; erase returns 0
        // for a region that was not selected, which is then inserted. Without Ctrl the band
        // replaces the selection, so a click on an empty spot clears it.
        if (hit && !selected_.erase(r)) selected_.insert(r);
      } else if (hit) {
        selected_.insert(r);
      } else {
        selected_.erase(r);
      }
    }
  band_ = QRect();
  RegionPaintBox->update();
  LoadFields();
  UpdateActions();
}

bool TSamplerEdit::RegionPaintBoxDragOver() const { return instrument_ != nullptr; }

void TSamplerEdit::SilenceChannel() {
  // Controller 123 is all notes off in MIDI. The wait has to follow the message, so that the audio
  // side can act on it before the caller adds or removes regions.
  if (services_.SendChannelMessage && channel_ >= 0) services_.SendChannelMessage(channel_, 3, 123, 0);
  if (services_.WaitOneBuffer) services_.WaitOneBuffer();
}

// Makes a wave and a region from the audio pool's selection and adds them to the edited
// instrument. All checks come before the first change, so a refused drop leaves the collection
// untouched.
void TSamplerEdit::RegionPaintBoxDragDrop() {
  TDLSClass* collection = Collection();
  if (!instrument_ || !collection || !services_.GetSelectedWave) return;
  TPcmWaveFormat format;
  int64_t start = 0, frames = 0;
  std::string file, name;
  if (!services_.GetSelectedWave(format, start, frames, file, name)) return;
  if (format.nChannels != 1) {
    Prompts().Message("At this point the sampler supprts mono files only.", "");
    return;
  }
  // Computed in 64 bits, since DataSize holds only 32: a larger result is refused instead of
  // wrapping. A negative frame count is taken as 0 and refused too.
  const int64_t size = int64_t{format.nBlockAlign} * std::max<int64_t>(frames, 0);
  if (size <= 0 || size > UINT32_MAX) return;
  auto wave = std::make_unique<TMDLSWave>();
  wave->Format.FormatTag = format.wFormatTag;
  wave->Format.Channels = format.nChannels;
  wave->Format.SamplesPerSec = format.nSamplesPerSec;
  wave->Format.AvgBytesPerSec = format.nAvgBytesPerSec;
  wave->Format.BlockAlign = format.nBlockAlign;
  wave->Format.BitsPerSample = format.wBitsPerSample;
  auto region = std::make_unique<TMDLSRegion>();
  region->SetDefaults();
  region->Loops.clear();
  // The wave starts with the same header as the region, so the tuning is the same whichever of the
  // two HeaderOf picks.
  static_cast<TDLSSampleHeader&>(*wave) = static_cast<const TDLSSampleHeader&>(*region);
  wave->Name = name;
  // The samples are not copied: the wave refers to the file by name, offset and size.
  wave->SourceFile = file;
  // A data start of 0 would mark the file as the wave's own scratch file,
  // which its destructor deletes; a WAV file's data never starts there.
  wave->DataOffset = std::max<int64_t>(start, 1);
  wave->DataSize = static_cast<uint32_t>(size);
  wave->GUID = NewGuid();
  // The plain pointer is taken before ownership moves to the collection, which keeps the wave
  // alive for the region.
  TMDLSWave* w = wave.get();
  region->TableIndex = static_cast<uint32_t>(collection->Waves.Add(std::move(wave)));
  region->Wave = w;
  // Sounding notes are stopped before the instrument's region list changes.
  SilenceChannel();
  TMDLSRegion* added = AddInstrumentRegion(*collection, *instrument_, std::move(region));
  selected_.clear();
  // The new region becomes the whole selection, so the next edits apply to it alone.
  selected_.insert(added);
  modified_ = true;
  BuildRows();
  LoadFields();
  UpdateActions();
}

void TSamplerEdit::AuditionMouseDown(QPoint at) {
  if (channel_ < 0 || !services_.SendChannelMessage) return;
  const int h = std::max(1, KeyboardImage->height());
  const int key = std::clamp(at.x() / kKeyWidth, 0, 127);
  // The height of the click sets the loudness, with the top loudest: at a height of 40, y = 10
  // gives 30 * 127 / 40 = 95.25, so 95. The lower limit is 1 because a MIDI note-on with velocity
  // 0 counts as a note-off.
  const int velocity = std::clamp(static_cast<int>(RoundEvenD((h - at.y()) * 127.0 / h)), 1, 127);
  // Remembered so that the release ends this note even when the mouse has moved to another key.
  auditionKey_ = key;
  services_.SendChannelMessage(channel_, 1, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
}

void TSamplerEdit::AuditionMouseUp(QPoint at) {
  if (auditionKey_ < 0 || !services_.SendChannelMessage) return;
  const int h = std::max(1, KeyboardImage->height());
  // The release may lie outside the image: a velocity is a MIDI byte.
  const int velocity = std::clamp(static_cast<int>(RoundEvenD((h - at.y()) * 127.0 / h)), 0, 127);
  services_.SendChannelMessage(channel_, 0, static_cast<uint8_t>(auditionKey_), static_cast<uint8_t>(velocity));
  auditionKey_ = -1;
}

// ---- tool bar ----

void TSamplerEdit::SelectAllRegionsClick() {
  if (!instrument_) return;
  for (TMDLSRegion* r : instrument_->Regions) selected_.insert(r);
  RegionPaintBox->update();
  LoadFields();
  UpdateActions();
}

void TSamplerEdit::DeleteSelectedRegionExecute() {
  const std::vector<TMDLSRegion*> sel = SelectedRegions();
  if (!instrument_ || sel.empty()) return;
  // The notes are silenced before the first region is removed.
  SilenceChannel();
  for (TMDLSRegion* r : sel) {
    // Taken out of the selection before the region is removed, so selected_ does not keep a
    // pointer to it. The loop runs over a copy, which the removal does not disturb.
    selected_.erase(r);
    RemoveInstrumentRegion(*instrument_, r);
  }
  modified_ = true;
  // rows_ still refers to the removed regions until this call, so nothing may paint the key map
  // before it.
  BuildRows();
  LoadFields();
  UpdateActions();
}

void TSamplerEdit::EditSampleClick() {
  const std::vector<TMDLSRegion*> sel = SelectedRegions();
  TDLSClass* collection = Collection();
  if (sel.size() != 1 || !collection || !EditSampleHook) return;
  // The hook does the editing; a true result means that the region changed and the collection
  // needs saving.
  if (EditSampleHook(*collection, *instrument_, *sel.front(), channel_)) {
    modified_ = true;
    UpdateActions();
  }
}

void TSamplerEdit::RebuildArticulations() {
  // Derives the stored articulation data from the edited parameters, and must run before the
  // instrument is saved or cloned. The instrument-wide list is emptied, leaving the regions' own
  // connections. Callers make sure that instrument_ is set.
  instrument_->Articulations.Clear();
  for (TMDLSRegion* r : instrument_->Regions)
    ArticulationsFromParams(r->EG1, r->EG2, r->LFO, r->Vibrato, r->Filter, r->Pan, r->Connections, r->KeyToPitch);
}

bool TSamplerEdit::SaveChangesClick() {
  TDLSClass* collection = Collection();
  if (!instrument_ || !collection) return false;
  char text[512];
  std::snprintf(text, sizeof text, "Save %s changes into %s?", instrument_->Name.c_str(), collection->Name.c_str());
  // Declining gives false, the same result as a failed save, and modified_ stays set.
  if (!Prompts().YesNo(this, text, "Changing collection", kPromptIconQuestion)) return false;
  RebuildArticulations();
  return SaveCollection(*collection);
}

bool TSamplerEdit::SaveCollection(TDLSClass& collection) {
  TInstrumentCollectionList* list = InstrumentCollectionList();
  // Looked up before the save, because AddOrReplace below makes a new collection known as well.
  const bool known = list && list->IndexOfGuid(collection.DLID) >= 0;
  try {
    SaveDLSFile(collection, collection.FileName);
  } catch (const EQuor& e) {
    Prompts().Message(std::string("The collection was not saved: ") + e.what(), "Changing collection");
    // Nothing but the write has been tried at this point, so the summaries, the loaded collection
    // and modified_ are as they were.
    return false;
  }
  if (list)
    if (std::unique_ptr<TDLSSummaryClass> summary = LoadDLSSummary(collection.FileName)) list->AddOrReplace(std::move(summary));
  // A collection that was not listed before has to appear in the window of visible collections; a
  // known one is already there.
  if (!known)
    if (TVisibleCollections* window = VisibleCollections()) window->FillLists();
  RefreshChannelProgramSelector();
  // The GUID is copied while collection certainly exists, as the reload below needs it beyond that
  // point.
  const TGuid guid = collection.DLID;
  if (&collection == Collection()) modified_ = false;
  // The loaded copy (this object or another of the same file) reads its
  // waves from the new file from now on. This may free collection.
  if (known && FindLoadedCollection(guid)) ReloadCollection(guid);
  BuildRows();
  LoadFields();
  UpdateActions();
  return true;
}

// Replaces a loaded collection by a fresh reading of its file and puts the active instruments
// back. What was in use is noted first, the editor's pointers are dropped, and only then is the
// old object unloaded. Callers must rebuild the rows and fields afterwards.
void TSamplerEdit::ReloadCollection(const TGuid& guid) {
  TDLSClass* loaded = FindLoadedCollection(guid);
  if (!loaded) return;
  // Copied because the name belongs to the object that is about to be unloaded.
  const std::string file = loaded->FileName;
  struct TWasActive {
    uint32_t Word, Key;
  };
  std::vector<TWasActive> active;
  std::vector<TMDLSInstrument*> all;
  CopyActiveInstruments(all);
  for (const TMDLSInstrument* i : all)
    if (i->CollectionGUID == guid) active.push_back({i->ProgramWord(), i->InstrumentKey});
  std::vector<TSamplerChannelInstrument> channels;
  if (services_.SamplerChannels) channels = services_.SamplerChannels();
  const bool editing = instrument_ && instrument_->CollectionGUID == guid;
  if (editing) {
    // These pointers lead into the collection being unloaded, so they go first; instrumentKey_ is
    // kept to find the instrument again.
    instrument_ = nullptr;
    selected_.clear();
    for (auto& row : rows_) row.clear();
  }
  UnloadCollection(loaded);
  TDLSClass* again = LoadCollection(file);
  // The old collection is already gone, so if it was the one being edited the editor is left
  // without an instrument.
  if (!again) {
    Prompts().Message("The collection " + file + " could not be loaded again.", "Changing collection");
    LoadFields();
    UpdateActions();
    return;
  }
  for (const TWasActive& a : active) {
    // A separate variable for the activation, as a.Key must keep the old key that the channels are
    // matched by. Each matching channel is then sent its program again, which leads it to the
    // reloaded instrument.
    uint32_t key = a.Key;
    if (!ActivateInstrument(again, a.Word, key, true)) continue;
    if (services_.SendProgram)
      for (const TSamplerChannelInstrument& c : channels)
        if (c.Key == a.Key) services_.SendProgram(c.PChannel, static_cast<int32_t>(a.Word), static_cast<int32_t>(key));
  }
  if (editing) {
    instrument_ = FindActiveInstrumentByKey(instrumentKey_);
    if (instrument_)
      for (TMDLSRegion* r : instrument_->Regions) selected_.insert(r);
    InstName->setText(instrument_ ? QString::fromStdString(instrument_->Name) : QString());
  }
  modified_ = false;
}

void TSamplerEdit::_RevertToSavedClick() {
  TDLSClass* collection = Collection();
  if (!instrument_ || !collection) return;
  const bool wasLive = live_;
  live_ = false;
  // Rereads the whole file, so unsaved edits to other instruments of this collection are dropped
  // as well.
  ReloadCollection(collection->DLID);
  BuildRows();
  RegionPaintBox->update();
  LoadFields();
  UpdateActions();
  live_ = wasLive;
}

void TSamplerEdit::NewInstExecute() {
  TDLSClass* source = Collection();
  if (!instrument_ || !source) return;
  if (!newInstDialog_) newInstDialog_ = new TNewSamplerInstrument(this);
  newInstDialog_->InstName->setText(QString::fromStdString(instrument_->Name));
  const int result = services_.RunDialog ? services_.RunDialog(*newInstDialog_) : newInstDialog_->exec();
  if (result != QDialog::Accepted) return;
  std::unique_ptr<TDLSClass> target;
  std::string fileName, friendlyName;
  // The target is either a new, empty collection or one chosen in the dialog. With neither, target
  // stays null and nothing is done.
  if (newInstDialog_->GetNewCollection(fileName, friendlyName)) {
    // Only a bare name the dialog accepted, and never over an existing file.
    const std::string problem = NewCollectionFileNameProblem(fileName);
    if (!problem.empty()) {
      Prompts().Message(problem, "");
      return;
    }
    target = std::make_unique<TDLSClass>();
    target->FileName = (DataDir() / "Midi_inst" / (fileName + ".dls")).string();
    target->Name = friendlyName;
    target->DLID = NewGuid();
  } else if (const TDLSSummaryClass* chosen = newInstDialog_->SelectedCollection()) {
    const std::string file = chosen->Descriptor ? chosen->Descriptor->FileName : std::string();
    std::string why;
    // Read from its file into an object of its own; if the same collection is also loaded,
    // SaveCollection reloads that copy afterwards.
    target = file.empty() ? nullptr : LoadDLS(file, false, &why);
    if (!target) {
      Prompts().Message("The collection " + file + " could not be read: " + why, "");
      return;
    }
  }
  if (!target) return;
  // Done before the cloning, so that the copy takes over the edited values.
  RebuildArticulations();
  std::unique_ptr<TMDLSInstrument> inst;
  if (newInstDialog_->CopyCurrent()) {
    inst = CloneDLSInstrument(*instrument_);
  } else {
    inst = std::make_unique<TMDLSInstrument>();
    // An empty instrument inherits nothing but the drum flag, which also decides the kind of slot
    // searched for below.
    inst->Bank = instrument_->Bank & kProgWordDrum;
  }
  inst->Name = newInstDialog_->InstName->text().toStdString();
  uint32_t bank = 0, program = 0;
  FindFreeProgramSlot(*target, bank, program, (instrument_->Bank & kProgWordDrum) != 0, inst->Name);
  inst->Bank = bank;
  inst->Program = program;
  inst->CollectionName = target->Name;
  inst->CollectionGUID = target->DLID;
  // Read before inst is moved away.
  const uint32_t word = inst->ProgramWord();
  AddInstrumentToCollection(*target, std::move(inst));
  // The waves the copy shares with the playing collection stay with it (the
  // save may reload that collection: only the pointers are kept).
  const std::set<const TMDLSWave*> shared(source->Waves.begin(), source->Waves.end());
  const int32_t channel = channel_;
  const bool saved = SaveCollection(*target);
  // The message carries only integers, so the details are stored and their ticket is sent. A
  // failed save announces nothing.
  if (saved && services_.PostMixerMessage)
    services_.PostMixerMessage(3, StoreNewSamplerInstrumentNotice({channel, static_cast<int32_t>(word), target->DLID}));
  // These waves are released without being deleted, or the end of target would destroy waves that
  // it does not own. Counting down keeps the remaining indexes right while entries are taken out.
  // The set is used for comparing addresses only.
  for (int i = target->Waves.Count() - 1; i >= 0; --i)
    if (shared.count(target->Waves.Items(i))) (void)target->Waves.Extract(i).release();
}

// ---- window ----

void TSamplerEdit::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The base class is called first; the key map then starts 120 pixels in, past the lowest keys.
  KeyMapScroll->horizontalScrollBar()->setValue(120);
}

void TSamplerEdit::closeEvent(QCloseEvent* event) {
  // The close is accepted whatever is answered to the question about changes, so that question
  // cannot keep the window open.
  CloseEditor(channel_, true);
  event->accept();
}

}  // namespace quor::windows
