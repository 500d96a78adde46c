/*
 * Shows the programs of one channel in a dialog and sends the chosen collection, Vst program or
 * Midi patch to the controller through a callback. SetChannel asks that callback for the channel's
 * context, and LayoutForDevice then fills the main list, the Midi tree and the number fields from
 * it, in that order, because the tree depends on the list's current row. ShowPatch and GetPatch
 * convert between the packed program word and the fields, and ApplyProgram turns the whole
 * selection into a command. While filling_ is set, the list and tree handlers ignore changes made
 * by the code itself. The free functions at the end reach the one registered window through
 * g_selector.
 */
#include "windows/ChannelProgramSelector.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <exception>

#include "engine/MixerDefineStructs.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "platform/Prompts.h"
#include "windows/VisibleCollections.h"

namespace quor::windows {

namespace {

// The selector constructed last, not owned here. The constructor sets it and the destructor clears
// it, so the free functions below test it for null first.
TChannelProgramSelector* g_selector = nullptr;

// Program nodes have the type kEntryNodeType + the index of their entry.
constexpr int kEntryNodeType = QTreeWidgetItem::UserType + 1;
// Holds an item's index in the whole collection list, which can differ from its row: with a
// DLSCount of 3, row 0 of the second half stores 3.
constexpr int kCollectionRole = Qt::UserRole + 2;

// Returns the pointer with its own type, so a widget can be built, named and assigned in one
// expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

QLineEdit* Field(QWidget* parent, const char* name, QRect r) {
  auto* f = Named(new QLineEdit(parent), name);
  f->setReadOnly(true);
  f->setGeometry(r);
  return f;
}

// Push buttons in a QDialog are auto-default, so Enter in a field could click one. Turning that
// off leaves Enter to eventFilter.
QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect r) {
  auto* b = Named(new QPushButton(text, parent), name);
  b->setGeometry(r);
  b->setAutoDefault(false);
  return b;
}

QLabel* Label(QWidget* parent, const char* name, const char* text, QRect r) {
  auto* l = Named(new QLabel(text, parent), name);
  l->setGeometry(r);
  return l;
}

// Accepts the main Return key and the keypad's Enter, on the press alone, so one stroke confirms
// once.
bool IsEnter(QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(e)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

// A kind outside 0 to 5 gives "Unknown" instead of reading past the table.
const char* DeviceKindText(int kind) {
  static const char* const texts[] = {"Unknown", "Quor m/a", "Quor m/a", "Multi IO Vsti", "Midi Ext", "Effect Auto"};
  return kind >= 0 && kind < 6 ? texts[kind] : texts[0];
}

// Packs the program into bits 0 to 6, the bank's low seven bits into 8 to 14, its high seven into
// 16 to 22 and the drum flag into bit 31. Bank 130 with program 5 gives 0x10205, since 130 is 1 *
// 128 + 2; as a drum program it is 0x80010205. A negative program makes the whole word -1,
// whatever the bank and drum flag are.
int32_t MakeProgramWord(int32_t bank, int32_t program, bool drum) {
  if (program < 0) return -1;
  uint32_t w = static_cast<uint32_t>(program & 0x7F);
  // No bank sets bits 8 to 23. Bits 15 and 23 stay clear in a real bank, so ShowPatch can tell the
  // two apart.
  if (bank < 0) w |= 0xFFFF00u;
  else w |= static_cast<uint32_t>(bank & 0x7F) << 8 | static_cast<uint32_t>((bank >> 7) & 0x7F) << 16;
  if (drum) w |= 0x80000000u;
  return static_cast<int32_t>(w);
}

// The payload is empty; the format name alone marks the drag. The caller owns the data until it
// hands it to a QDrag.
std::unique_ptr<QMimeData> MakeProgramChangeDragData() {
  auto data = std::make_unique<QMimeData>();
  data->setData(kProgramChangeMimeType, QByteArray());
  return data;
}

// ---- TProgramSpin ----

TProgramSpin::TProgramSpin(QWidget* parent, int maximum) : QSpinBox(parent) {
  // Qt shows the special value text at the minimum, so -1 reads "Off" and stands for no value,
  // while 0 remains a real program or bank.
  setRange(-1, maximum);
  setSpecialValueText("Off");
  setValue(-1);
}

// Shows that the patch names no bank or program. The value is -1 as with "Off", and the text alone
// tells the two apart.
void TProgramSpin::SetDash() {
  {
    // Without the block, going to -1 would run EditChange, which for the program field also resets
    // the bank and the drum box.
    const QSignalBlocker block(this);
    setValue(-1);
  }
  // Shown until the value changes; the value stays "none" meanwhile.
  lineEdit()->setText("-");
}

// Steps from the dash count from the minimum: one up gives -1 + 1 = 0. One down is clamped back to
// -1, so the value does not change and just the text goes from "-" to "Off".
void TProgramSpin::stepBy(int steps) {
  if (Text() != "-") {
    QSpinBox::stepBy(steps);
    return;
  }
  const int v = std::clamp(minimum() + steps, minimum(), maximum());
  if (v == value()) lineEdit()->setText(specialValueText());
  else setValue(v);
}

// Returns the text on show, not the value, because stepBy must tell "-" from "Off" and both have
// the value -1.
QString TProgramSpin::Text() const { return lineEdit()->text(); }

// ---- the window ----

TChannelProgramSelector::TChannelProgramSelector(QWidget* owner, TProgramSelectorCallback callback,
                                                 IProgramSelectorPlayer* player)
    : QDialog(owner, Qt::Window), callback_(std::move(callback)), player_(player) {
  setObjectName("ChannelProgramSelector");
  setWindowTitle(" programs");
  resize(701, 447);

  UpperPanel = Named(new QFrame(this), "UpperPanel");
  UpperPanel->setFrameShape(QFrame::StyledPanel);
  UpperPanel->setGeometry(0, 0, 701, 38);
  PartNameField = Field(UpperPanel, "PartNameField", QRect(8, 8, 200, 22));
  PortDeviceField = Field(UpperPanel, "PortDeviceField", QRect(216, 8, 120, 22));
  ChannelInstField = Field(UpperPanel, "ChannelInstField", QRect(344, 8, 310, 22));
  ChannelInstField->setCursor(Qt::PointingHandCursor);
  InstMenuButton = Button(UpperPanel, "InstMenuButton", "...", QRect(660, 8, 30, 22));

  MainProgLabel = Label(this, "MainProgLabel", "Collection", QRect(6, 44, 200, 18));
  MidiProgsLabel = Label(this, "MidiProgsLabel", "Midi programs", QRect(354, 44, 200, 18));

  UberProgPanel = Named(new QFrame(this), "UberProgPanel");
  UberProgList = Named(new QListWidget(UberProgPanel), "UberProgList");
  UberProgList->setFlow(QListView::TopToBottom);
  UberProgList->setWrapping(true);
  UberProgList->setResizeMode(QListView::Adjust);
  UberProgList->setUniformItemSizes(true);
  UberProgList->setSelectionMode(QAbstractItemView::SingleSelection);

  MidiProgTree = Named(new QTreeWidget(this), "MidiProgTree");
  MidiProgTree->setHeaderHidden(true);
  MidiProgTree->setUniformRowHeights(true);

  TreeBottomPanel = Named(new QFrame(this), "TreeBottomPanel");
  VSTProgNoPanel = Named(new QFrame(this), "VSTProgNoPanel");
  VSTProgNoPanel->setGeometry(3, 334, 695, 34);
  Label(VSTProgNoPanel, "VstProgramLabel", "Vst program", QRect(4, 8, 76, 18));
  VstProgramEdit = Named(new TProgramSpin(VSTProgNoPanel, 32767), "VstProgramEdit");
  VstProgramEdit->setGeometry(82, 6, 80, 22);

  MidiBankProgPanel = Named(new QFrame(TreeBottomPanel), "MidiBankProgPanel");
  MidiBankProgPanel->setGeometry(0, 0, 330, 34);
  Label(MidiBankProgPanel, "BankLabel", "Bank", QRect(4, 8, 32, 18));
  // The highest bank is 127 * 128 + 127 = 16383, the most that the two seven-bit parts of the
  // program word can hold.
  BankEdit = Named(new TProgramSpin(MidiBankProgPanel, 16383), "BankEdit");
  BankEdit->setGeometry(38, 6, 80, 22);
  Label(MidiBankProgPanel, "ProgramLabel", "Program", QRect(126, 8, 52, 18));
  ProgramEdit = Named(new TProgramSpin(MidiBankProgPanel, 127), "ProgramEdit");
  ProgramEdit->setGeometry(180, 6, 64, 22);
  Isdrum = Named(new QCheckBox("Drum", MidiBankProgPanel), "Isdrum");
  Isdrum->setGeometry(254, 8, 70, 18);

  BankGroup = Named(new QGroupBox("Bank", this), "BankGroup");
  BankGroup->setGeometry(3, 372, 164, 64);
  LoadBankButton = Button(BankGroup, "LoadBankButton", "Load", QRect(8, 26, 70, 26));
  SaveBankButton = Button(BankGroup, "SaveBankButton", "Save", QRect(86, 26, 70, 26));
  PresetGroup = Named(new QGroupBox("Preset/Instrument", this), "PresetGroup");
  PresetGroup->setGeometry(172, 372, 164, 64);
  LoadPresetButton = Button(PresetGroup, "LoadPresetButton", "Load", QRect(8, 26, 70, 26));
  SavePresetButton = Button(PresetGroup, "SavePresetButton", "Save", QRect(86, 26, 70, 26));
  Configurecollectionlist =
      Button(this, "Configurecollectionlist", "Configure collection list", QRect(30, 396, 180, 28));

  TipLabel = Label(this, "TipLabel", "TIP: Double mouse click or CR-key to confirm selection.", QRect(344, 374, 354, 18));
  MidTrackButton =
      Button(this, "MidTrackButton", "Mid-track program change (drag - drop)", QRect(344, 400, 290, 28));
  InstMenu = Named(new QMenu(this), "InstMenu");

  // These widgets get their Enter keys, and two of them their mouse events, handled in eventFilter
  // before their own handling.
  for (QObject* o : std::initializer_list<QObject*>{BankEdit, ProgramEdit, VstProgramEdit, MidiProgTree, UberProgList,
                                                   ChannelInstField, MidTrackButton})
    o->installEventFilter(this);
  for (TProgramSpin* e : {BankEdit, ProgramEdit, VstProgramEdit})
    connect(e, &QSpinBox::valueChanged, this, [this, e] { EditChange(e); });
  connect(UberProgList, &QListWidget::currentRowChanged, this, [this] { MainListClick(); });
  connect(UberProgList, &QListWidget::itemDoubleClicked, this, [this] { MainListConfirm(); });
  connect(MidiProgTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { TreeItemChanged(item); });
  connect(MidiProgTree, &QTreeWidget::itemDoubleClicked, this, [this] { ApplyProgram(); });
  connect(InstMenuButton, &QPushButton::clicked, this, [this] { PopUpDeviceMenu(); });
  connect(LoadBankButton, &QPushButton::clicked, this, [this] { BankOrPresetButton(true, true); });
  connect(SaveBankButton, &QPushButton::clicked, this, [this] { BankOrPresetButton(true, false); });
  connect(LoadPresetButton, &QPushButton::clicked, this, [this] { BankOrPresetButton(false, true); });
  connect(SavePresetButton, &QPushButton::clicked, this, [this] { BankOrPresetButton(false, false); });
  connect(Configurecollectionlist, &QPushButton::clicked, this, [this] { ConfigurecollectionlistClick(); });

  // Centres the window on the part of the primary screen that task bars leave free; without a
  // screen the position is left to the system.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(), size());
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
  }
  context_.ChannelIndex = 0;
  g_selector = this;
  // Comes last because it touches nearly all the widgets made above and emits signals that are
  // connected by now.
  LayoutForDevice();
}

TChannelProgramSelector::~TChannelProgramSelector() {
  if (g_selector == this) g_selector = nullptr;
}

// Sends the callback a query with the new key and takes the filled query as the context. resolved_
// records whether that worked, and the methods that send commands or open menus test it before
// acting.
void TChannelProgramSelector::SetChannel(const TGuid& channelKey) {
  TContextClass query;
  query.ChannelIndex = context_.ChannelIndex;
  query.ChannelKey = channelKey;
  resolved_ = callback_ && callback_(query);
  if (resolved_) {
    context_ = query;
  } else {
    // A channel the controller does not know: nothing may go to the one
    // shown before.
    context_ = TContextClass{};
    // The index -1 keeps the last channel's index from being used with an unknown channel. With
    // resolved_ false, FillMainProgramList does not ask the player about it either.
    context_.ChannelIndex = -1;
    context_.ChannelKey = channelKey;
  }
  LayoutForDevice();
}

// A hidden window reports a null key, so its last channel does not count as the one on show.
TGuid TChannelProgramSelector::CurrentChannelKey() const { return isVisible() ? context_.ChannelKey : TGuid{}; }

// Maps a list row to an index in the collection list. It gives -1 for no row and for plug-in
// devices, whose rows are program numbers and carry no such index.
int TChannelProgramSelector::CollectionIndexOfRow(int row) const {
  const QListWidgetItem* item = UberProgList->item(row);
  if (!item || !IsCollectionKind(context_.DeviceKind)) return -1;
  return item->data(kCollectionRole).toInt();
}

// Reports the selection without sending it. A plug-in device sets plugInProgram and leaves the
// collection null; a collection device does the reverse. The program word comes from the number
// fields in both cases, so typed values count even when no tree node matches them.
void TChannelProgramSelector::GetSelection(int32_t& plugInProgram, TGuid& collection, int32_t& programWord) const {
  plugInProgram = -1;
  collection = TGuid{};
  if (IsPlugInKind(context_.DeviceKind)) {
    plugInProgram = UberProgList->currentRow();
  } else if (TInstrumentCollectionList* list = InstrumentCollectionList()) {
    if (const TDLSSummaryClass* s = list->Items(CollectionIndexOfRow(UberProgList->currentRow()))) collection = s->DLID;
  }
  programWord = GetPatch();
}

void TChannelProgramSelector::LayoutForDevice() {
  const int kind = context_.DeviceKind;
  setWindowTitle(QString::fromStdString(context_.InstrumentName + " programs"));
  MainProgLabel->setText(IsCollectionKind(kind) ? "Collection" : "Vst program");
  const bool plugIn = IsPlugInKind(kind);
  BankGroup->setVisible(plugIn);
  PresetGroup->setVisible(plugIn);
  VSTProgNoPanel->setVisible(plugIn);
  Configurecollectionlist->setVisible(!plugIn);
  Configurecollectionlist->move(30, Configurecollectionlist->y());

  // The list must be filled first: FillMidiProgramTree reads its current row to find the
  // collection, and it disables the tree when there is no row.
  FillMainProgramList();
  FillMidiProgramTree();

  // Uses the enabled state that FillMidiProgramTree has just set. A collection device keeps the
  // tree's half even when the tree is empty; a plug-in without Midi programs gives the whole width
  // to its list.
  treeBesideList_ = MidiProgTree->isEnabled() || IsCollectionKind(kind);
  if (treeBesideList_) {
    MidiBankProgPanel->setParent(TreeBottomPanel);
    MidiBankProgPanel->move(0, 0);
  } else {
    MidiBankProgPanel->setParent(VSTProgNoPanel);
    // QRect::right() is the last pixel inside, so 1 gives the edge and 2 the gap: the field at 82
    // with width 80 puts the panel at 161 + 1 + 2 = 164.
    MidiBankProgPanel->move(VstProgramEdit->geometry().right() + 1 + 2, 0);
  }
  // setParent hides a widget, so the panel has to be shown again after either move.
  MidiBankProgPanel->show();
  MidiProgsLabel->setVisible(treeBesideList_);
  PlaceLists();

  PartNameField->setText(QString::fromStdString(context_.PartName));
  PortDeviceField->setText(DeviceKindText(kind));
  ChannelInstField->setText(QString::fromStdString(context_.InstrumentName));
  const bool device = kind == kDeviceSampler || kind == kDeviceSamplerVst;
  ChannelInstField->setEnabled(device);
  InstMenuButton->setEnabled(device);
}

// Divides the width by treeBesideList_, which LayoutForDevice must have set. At 701 pixels with
// the tree, the list panel runs from 3 for 347 pixels and the tree from 353 for 345. Without it,
// the list takes 695 pixels in four columns.
void TChannelProgramSelector::PlaceLists() {
  const int w = width();
  const int top = 64, height = 266;
  mainColumns_ = treeBesideList_ ? 2 : 4;
  const int listWidth = treeBesideList_ ? w / 2 : w - 6;
  UberProgPanel->setGeometry(3, top, listWidth - (treeBesideList_ ? 3 : 0), height);
  UberProgList->setGeometry(0, 0, UberProgPanel->width(), height);
  const int rowHeight = UberProgList->fontMetrics().height() + 2;
  // The viewport follows the new size only at the next layout: count from the frame.
  const int inner = UberProgList->width() - 2 * UberProgList->frameWidth() - 2;
  // Rounding down lets all the columns fit side by side; the lower bound of 1 keeps the grid valid
  // when the window is very narrow.
  const int columnWidth = std::max(1, inner / mainColumns_);
  UberProgList->setGridSize(QSize(columnWidth, rowHeight));
  MidiProgTree->setGeometry(w / 2 + 3, top, w - w / 2 - 6, height);
  TreeBottomPanel->setGeometry(w / 2 + 3, top + height + 4, w - w / 2 - 6, 34);
  MidiProgTree->setVisible(treeBesideList_);
  TreeBottomPanel->setVisible(treeBesideList_);
}

void TChannelProgramSelector::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  UpperPanel->setGeometry(0, 0, width(), UpperPanel->height());
  PlaceLists();
}

// Fills the list from the plug-in's program names or from the matching part of the collection
// list, then selects the current entry. filling_ keeps currentRowChanged from reaching
// MainListClick, which would build the tree for a half-filled list.
void TChannelProgramSelector::FillMainProgramList() {
  const int kind = context_.DeviceKind;
  filling_ = true;
  UberProgList->clear();
  if (IsPlugInKind(kind) && player_ && resolved_) {
    int32_t current = 0;
    const std::vector<std::string> names = player_->ListPlugInPrograms(context_.ChannelIndex, context_.ChannelKey, current);
    for (const std::string& n : names) UberProgList->addItem(QString::fromStdString(n));
    plugInCurrent_ = current;
    if (current >= 0 && current < UberProgList->count()) UberProgList->setCurrentRow(current);
    // Blocked because EditChange would answer the new number by setting the list row again.
    const QSignalBlocker block(VstProgramEdit);
    VstProgramEdit->setValue(UberProgList->currentRow());
  } else if (IsCollectionKind(kind)) {
    if (TInstrumentCollectionList* list = InstrumentCollectionList()) {
      // The collection list is split at DLSCount: the sampler shows the entries before it, the
      // other collection kind those from it on.
      const int from = kind == kDeviceSampler ? 0 : list->DLSCount;
      const int to = kind == kDeviceSampler ? list->DLSCount : list->Count();
      for (int i = from; i < to; ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(list->Items(i)->Name), UberProgList);
        item->setData(kCollectionRole, i);
      }
      TGuid source;
      int32_t word = 0;
      if (player_ && resolved_ && player_->ResolveProgramSource(context_.ChannelIndex, context_.CurrentPatch, source, word)) {
        // Turns the list index into a row. With DLSCount 3, index 4 becomes row 1 in the second
        // part; a source in the other part falls outside the range and selects nothing.
        const int row = list->IndexOfGuid(source) - from;
        if (row >= 0 && row < UberProgList->count()) UberProgList->setCurrentRow(row);
      }
    }
  }
  filling_ = false;
}

// Recovers the entry from the item's type: kEntryNodeType + 3 is entry 3. Heading nodes have Qt's
// default type 0, so their index is negative and they give null.
const MidiProgSummaryRec* TChannelProgramSelector::EntryOf(const QTreeWidgetItem* item) const {
  if (!item || !treeSummary_) return nullptr;
  const int i = item->type() - kEntryNodeType;
  return i >= 0 && i < treeSummary_->Count() ? treeSummary_->Items(i) : nullptr;
}

// Rebuilds the tree for the current list row and marks the channel's program in it. programNodes_
// ends up with one node per summary entry at the same index, which SelectTreeNodeOf relies on.
void TChannelProgramSelector::FillMidiProgramTree() {
  filling_ = true;
  MidiProgTree->clear();
  programNodes_.clear();
  // treeSummary_ may point into plugInSummary_, so it is cleared before that object is released.
  treeSummary_ = nullptr;
  plugInSummary_.reset();
  const int kind = context_.DeviceKind;
  const int row = UberProgList->currentRow();
  if (row < 0) {
    ShowPatch(context_.CurrentPatch);
    MidiProgTree->setEnabled(false);
    filling_ = false;
    return;
  }
  // The player may resolve the channel's patch to another word in its source; that word is then
  // the one looked up and shown. Otherwise the stored patch is used.
  int32_t patch = context_.CurrentPatch;
  TGuid source;
  int32_t resolvedWord = 0;
  if (player_ && player_->ResolveProgramSource(context_.ChannelIndex, context_.CurrentPatch, source, resolvedWord))
    patch = resolvedWord;
  const TMidiProgSummaryClass* summary = nullptr;
  if (IsCollectionKind(kind)) {
    if (TInstrumentCollectionList* list = InstrumentCollectionList()) summary = list->Items(CollectionIndexOfRow(row));
  } else if (IsPlugInKind(kind) && player_) {
    // Kept in a member because treeSummary_ borrows the pointer and EntryOf reads through it until
    // the next fill.
    plugInSummary_ = player_->PlugInProgramSummary(context_.ChannelIndex, context_.ChannelKey);
    summary = plugInSummary_.get();
  }
  if (!summary) {
    auto* none = new QTreeWidgetItem(MidiProgTree, QStringList("No midi programs defined"));
    none->setDisabled(true);
    MidiProgTree->setEnabled(false);
    filling_ = false;
    return;
  }
  treeSummary_ = summary;
  // One node per heading with its entries; entries before the first
  // heading at the top level.
  std::vector<TSummaryHeading> headings = summary->Headings;
  // Sorts a copy, as the loop below needs ascending indexes. The stable sort keeps headings with
  // the same index in their given order.
  std::stable_sort(headings.begin(), headings.end(),
                   [](const TSummaryHeading& a, const TSummaryHeading& b) { return a.Index < b.Index; });
  QList<QTreeWidgetItem*> top, children;
  QTreeWidgetItem* parent = nullptr;
  // Each heading's programs go in at once: one growth of its child list.
  auto closeHeading = [&] {
    if (parent) parent->addChildren(children);
    children.clear();
  };
  size_t next = 0;
  programNodes_.resize(static_cast<size_t>(summary->Count()), nullptr);
  for (int i = 0; i < summary->Count(); ++i) {
    // Opens the headings that start at or before this entry. With headings at 0 and 10 and 12
    // entries, entries 0 to 9 go under the first and 10 and 11 under the second. Of two headings
    // at the same index, the first stays empty.
    while (next < headings.size() && headings[next].Index <= i) {
      closeHeading();
      parent = new QTreeWidgetItem(QStringList(QString::fromStdString(headings[next].Text)));
      top.append(parent);
      ++next;
    }
    // The entry's index rides in the item's type: no data block per node.
    auto* node = new QTreeWidgetItem(kEntryNodeType + i);
    node->setText(0, QString::fromStdString(summary->Items(i)->Name));
    (parent ? children : top).append(node);
    programNodes_[static_cast<size_t>(i)] = node;
  }
  // The loop attaches a heading's children when the next heading opens, so the last one still has
  // its children waiting here.
  closeHeading();
  // Headings placed past the last entry still appear, without children.
  for (; next < headings.size(); ++next) top.append(new QTreeWidgetItem(QStringList(QString::fromStdString(headings[next].Text))));
  MidiProgTree->addTopLevelItems(top);
  MidiProgTree->setEnabled(true);
  // Finds the entry's index by comparing addresses, since the summary returns a pointer and
  // programNodes_ is addressed by index.
  if (const MidiProgSummaryRec* found = summary->FindProgram(static_cast<uint32_t>(patch), false)) {
    for (int i = 0; i < summary->Count(); ++i)
      if (summary->Items(i) == found) {
        MidiProgTree->setCurrentItem(programNodes_[static_cast<size_t>(i)]);
        MidiProgTree->scrollToItem(programNodes_[static_cast<size_t>(i)]);
        break;
      }
  }
  // TreeItemChanged ignored the selection above because of filling_, so the fields are set here,
  // from the patch and not from the entry's own word.
  ShowPatch(patch);
  filling_ = false;
}

// Unpacks a word made by MakeProgramWord into the fields: 0x80010205 shows bank 1 * 128 + 2 = 130,
// program 5 and the drum box ticked. Signals are blocked so that EditChange does not react to
// half-set fields.
void TChannelProgramSelector::ShowPatch(int32_t patch) {
  const uint32_t w = static_cast<uint32_t>(patch);
  const QSignalBlocker b1(BankEdit), b2(ProgramEdit), b3(Isdrum);
  if (w & 0x8000u || w & 0x800000u) BankEdit->SetDash();
  else BankEdit->setValue(static_cast<int>(((w >> 16) & 0x7F) * 128 + ((w >> 8) & 0x7F)));
  // Bit 7 is clear in a real program, so it marks none. The word -1 has bit 31 set too, so the
  // drum box is cleared here instead of being read from it.
  if (w & 0x80u) {
    ProgramEdit->SetDash();
    Isdrum->setChecked(false);
    Isdrum->setEnabled(false);
  } else {
    ProgramEdit->setValue(static_cast<int>(w & 0x7F));
    Isdrum->setEnabled(true);
    Isdrum->setChecked((w & 0x80000000u) != 0);
  }
}

// The reverse of ShowPatch. No program gives -1 for the whole word; a program without a bank gives
// the no-bank marks, for example 0xFFFF05 for program 5.
int32_t TChannelProgramSelector::GetPatch() const {
  if (ProgramEdit->IsNone()) return -1;
  return MakeProgramWord(BankEdit->IsNone() ? -1 : BankEdit->value(), ProgramEdit->value(), Isdrum->isChecked());
}

// Keeps dependent fields in step: without a program, the bank and the drum flag have no meaning
// and are reset.
void TChannelProgramSelector::EditChange(TProgramSpin* edit) {
  if (edit == ProgramEdit) {
    if (ProgramEdit->value() < 0) {
      BankEdit->setValue(-1);
      Isdrum->setChecked(false);
    }
    Isdrum->setEnabled(ProgramEdit->value() >= 0);
  } else if (edit == VstProgramEdit) {
    const int v = VstProgramEdit->value();
    // The row change comes back through MainListClick, which sets the same number again; as that
    // changes nothing, the exchange ends. A number past the list leaves the row alone, and
    // ApplyProgram sends the row.
    if (v < UberProgList->count()) UberProgList->setCurrentRow(v);
  }
}

void TChannelProgramSelector::MainListClick() {
  if (filling_) return;
  if (IsCollectionKind(context_.DeviceKind)) {
    FillMidiProgramTree();
  } else if (IsPlugInKind(context_.DeviceKind)) {
    VstProgramEdit->setValue(UberProgList->currentRow());
  }
}

// Confirms from the list itself, for plug-ins alone, since a collection needs a program from the
// tree or the fields as well. If the plug-in has no Midi programs, the bank and program are
// cleared so that the command carries the patch -1.
void TChannelProgramSelector::MainListConfirm() {
  if (!IsPlugInKind(context_.DeviceKind)) return;
  if (!MidiProgTree->isEnabled()) {
    BankEdit->setValue(-1);
    ProgramEdit->setValue(-1);
  }
  ApplyProgram();
}

void TChannelProgramSelector::TreeItemChanged(QTreeWidgetItem* item) {
  if (filling_) return;
  if (const MidiProgSummaryRec* e = EntryOf(item)) ShowPatch(static_cast<int32_t>(e->ProgramWord));
}

// Marks the first node whose word equals the patch exactly, drum flag included. Without a match
// the tree keeps its selection; filling_ stops the change from writing the fields again.
void TChannelProgramSelector::SelectTreeNodeOf(int32_t patch) {
  if (!treeSummary_) return;
  for (size_t i = 0; i < programNodes_.size(); ++i)
    if (static_cast<int32_t>(treeSummary_->Items(static_cast<int>(i))->ProgramWord) == patch) {
      filling_ = true;
      MidiProgTree->setCurrentItem(programNodes_[i]);
      filling_ = false;
      return;
    }
}

// Sends the selection as one command. A collection device needs a selected collection and sends -1
// as its Vst program; a plug-in sends its list row. The tree is matched afterwards because the
// patch may have been typed.
void TChannelProgramSelector::ApplyProgram() {
  const int kind = context_.DeviceKind;
  if (!resolved_ || !callback_ || (!IsCollectionKind(kind) && !IsPlugInKind(kind))) return;
  TNewPatchClass command;
  command.ChannelIndex = context_.ChannelIndex;
  command.ChannelKey = context_.ChannelKey;
  if (IsCollectionKind(kind)) {
    TInstrumentCollectionList* list = InstrumentCollectionList();
    const TDLSSummaryClass* s = list ? list->Items(CollectionIndexOfRow(UberProgList->currentRow())) : nullptr;
    if (!s) return;
    command.CollectionGuid = s->DLID;
    command.VstProgram = -1;
  } else {
    command.VstProgram = UberProgList->currentRow();
  }
  command.Patch = GetPatch();
  callback_(command);
  SelectTreeNodeOf(command.Patch);
}

// Sends the new device to the controller, then queries the channel again, since another device can
// bring another kind, name and program list. A null device changes nothing.
void TChannelProgramSelector::ChangeChannelPortDevice(int32_t channelIndex, const TGuid& deviceGuid,
                                                      const TGuid& channelKey) {
  if (deviceGuid.IsNull() || !callback_) return;
  TNewChanDevClass command;
  command.ChannelIndex = channelIndex;
  command.DeviceGuid = deviceGuid;
  callback_(command);
  SetChannel(channelKey);
}

void TChannelProgramSelector::PopUpDeviceMenu() {
  if (!resolved_) return;
  BuildPortDeviceMenu(
      InstMenu,
      [this](TPlugMenuItem& item, void*) {
        // popup returns at once, so the window may show another channel by the time an item is
        // clicked. resolved_ is therefore tested again and the context read at the click.
        if (resolved_) ChangeChannelPortDevice(context_.ChannelIndex, item.Guid, context_.ChannelKey);
      },
      this);
  InstMenu->popup(ChannelInstField->mapToGlobal(QPoint(0, ChannelInstField->height())));
}

void TChannelProgramSelector::BankOrPresetButton(bool bank, bool load) {
  if (!resolved_ || !player_ || !IsPlugInKind(context_.DeviceKind)) return;
  TFileDialogOptions options;
  options.Filter = bank ? "Vst bank (*.fxb)" : "Vst preset (*.fxp)";
  options.DefaultSuffix = bank ? "fxb" : "fxp";
  options.Name = load ? "OpenDialog" : "SaveDialog";
  std::string file;
  if (!(load ? Prompts().OpenFileDialog(options, file) : Prompts().SaveFileDialog(options, file))) return;
  // A failure in the player is shown as a message here, because an exception must not leave a slot
  // called by Qt.
  try {
    player_->PlugInBankOrPreset(context_.ChannelIndex, context_.ChannelKey, bank, load, file);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
  }
  // Loading can replace the plug-in's program names and current program, so the lists are read
  // again; saving changes nothing on show.
  if (load) LayoutForDevice();
}

void TChannelProgramSelector::ConfigurecollectionlistClick() {
  QWidget* w = VisibleCollections();
  if (!w) w = new TVisibleCollections(this);
  // The window flag makes the child a window of its own instead of a part of this dialog. Changing
  // flags hides a widget, so show() has to follow.
  w->setWindowFlag(Qt::Window, true);
  w->show();
  w->raise();
  w->activateWindow();
}

// Enter confirms the list through MainListConfirm and applies the program from the tree and the
// number fields; on the instrument field and the drag button it keeps its normal handling.
// Returning true stops the event, so the dialog does not handle the key too.
bool TChannelProgramSelector::eventFilter(QObject* watched, QEvent* event) {
  if (IsEnter(event)) {
    if (watched == UberProgList) MainListConfirm();
    else if (watched != ChannelInstField && watched != MidTrackButton) ApplyProgram();
    else return QDialog::eventFilter(watched, event);
    return true;
  }
  if (watched == ChannelInstField && event->type() == QEvent::MouseButtonPress) {
    PopUpDeviceMenu();
    return true;
  }
  if (watched == MidTrackButton) {
    if (event->type() == QEvent::MouseButtonPress) {
      dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (event->type() == QEvent::MouseMove) {
      auto* m = static_cast<QMouseEvent*>(event);
      // The drag starts once the pointer has moved the system's drag distance from the press with
      // the left button held, so a shaky click does not start one.
      if (m->buttons() & Qt::LeftButton &&
          (m->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
        auto* drag = new QDrag(MidTrackButton);
        // QDrag takes ownership of the data, hence the release.
        drag->setMimeData(MakeProgramChangeDragData().release());
        drag->exec(Qt::CopyAction);
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- the program's selector ----

TChannelProgramSelector* ChannelProgramSelector() { return g_selector; }

// Fills the window before showing it, so it does not appear with the former channel's programs.
void ShowChannelProgramSelector(const TGuid& channelKey) {
  if (!g_selector) return;
  g_selector->SetChannel(channelKey);
  if (g_selector->isHidden()) g_selector->show();
  g_selector->raise();
  g_selector->activateWindow();
}

// A hidden window is skipped; ShowChannelProgramSelector queries its channel again before showing
// it.
void RefreshChannelProgramSelector() {
  if (g_selector && g_selector->isVisible()) g_selector->SetChannel(g_selector->Context().ChannelKey);
}

// Works through the window even while it is hidden, since that holds the callback; without a
// window nothing is sent.
void ChangeChannelPortDevice(int32_t channelIndex, const TGuid& deviceGuid, const TGuid& channelKey) {
  if (g_selector) g_selector->ChangeChannelPortDevice(channelIndex, deviceGuid, channelKey);
}

void BuildPortDeviceMenu(QMenu* menu, const TPlugMenuClick& click, QObject* owner) {
  // The items belong to the menu, so the next build's clear frees them.
  (void)owner;
  menu->clear();
  BuildPluginMenu(menu, click, nullptr);
  TPlugMenuItem* sampler = NewPlugMenuItem(menu, "Quor m/a", &DefaultPortGuid(), click, nullptr, -1, true);
  const QList<QAction*> actions = menu->actions();
  // Puts the sampler at the top of the menu: insertAction moves an action that the menu already
  // holds, and a null position appends it to an empty one.
  menu->insertAction(actions.isEmpty() ? nullptr : actions.first(), sampler);
}

}  // namespace quor::windows
