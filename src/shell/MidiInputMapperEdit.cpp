/*
 * Edits the pages that route MIDI input, each holding fixed channel routes and message
 * conversions. Setup takes the pages from the player into the form's own list and rebuilds the
 * shared name lists, which turn stored numbers and GUIDs into grid text. A click on a row lays
 * combo boxes over its cells; CommitEditors turns their indexes back into a record on the current
 * page, and captured input can preset them. Nothing reaches the player until ApplyMaps runs from
 * Apply or OK. Setup must come first, and open editors must be committed or hidden before the page
 * changes.
 */
#include "shell/MidiInputMapperEdit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "engine/MidiCapture.h"
#include "engine/MidiMessage.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorAudioPath.h"
#include "engine/QuorPlayer.h"
#include "platform/DebugTrace.h"
#include "shell/RemoteControl.h"
#include "song/UndoStack.h"

namespace quor {

namespace {

// The form built last, not owned here; the free functions below reach the dialog through it and
// cope with null.
TMidiInputMapperForm* g_form = nullptr;

// The shared lists: 0 devices, 1 channels, 2 controls, 3 action types,
// 4 message and 5 parameter destinations, 6 message names, 7 parameters.
enum : size_t { kDevices, kChannels, kControls, kTypes, kMsgDest, kParamDest, kMsgNames, kParams };
// Both the Action value stored in an entry and the index in the type combo, so "plug param" must
// stay at position 1 of the kTypes list.
constexpr int32_t kPlugParam = 1;

// Built on first use and kept until the program ends. Setup refills devices and destinations,
// while names added to the control and message lists stay for later openings.
std::array<TMapList, 8>& Shared() {
  static std::array<TMapList, 8> lists = [] {
    std::array<TMapList, 8> l;
    // The text counts from 1 and the object from 0, so channel 0 reads "1"; position and object
    // are equal, which lets callers use a channel as an index.
    for (int32_t c = 0; c < 16; ++c) l[kChannels].push_back({std::to_string(c + 1), c, {}});
    // Both lists start with the same names but grow separately through AddMessageName, so an index
    // into one must not be used on the other.
    for (const auto& [name, code] : MidiControllerNames()) {
      l[kControls].push_back({name, code, {}});
      l[kMsgNames].push_back({name, code, {}});
    }
    l[kTypes] = {{"midi message", 0, {}}, {"plug param", 1, {}}};
    return l;
  }();
  return lists;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool SameTextNoCase(const std::string& a, const std::string& b) {
  // The size test comes first because std::equal reads as many characters of b as a has. The casts
  // keep negative char values away from tolower, where they are undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The position of the first line with this object, or -1, which a combo box takes as no selection.
int32_t IndexOfObject(const TMapList& list, int32_t object) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Object == object) return static_cast<int32_t>(i);
  return -1;
}

// With duplicate GUIDs the first line wins; -1 means the destination is not in this list.
int32_t IndexOfGuid(const TMapList& list, const TGuid& guid) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Guid == guid) return static_cast<int32_t>(i);
  return -1;
}

// The text at index, "?" outside the list.
std::string TextAt(const TMapList& list, int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(index)].Text : "?";
}

// Leaves the combo without a selection, so callers must pick one afterwards. Signals are blocked
// because clearing and adding change the current index, which would run the change handlers in the
// middle of a fill.
void SetItems(QComboBox* combo, const TMapList& list) {
  const QSignalBlocker block(combo);
  combo->clear();
  for (const TMapListLine& line : list) combo->addItem(Q(line.Text));
  combo->setCurrentIndex(-1);
}

void SetCell(QTableWidget* grid, int32_t row, int32_t col, const std::string& text) {
  QTableWidgetItem* item = grid->item(row, col);
  // clearContents deletes the items, so a cell may have none yet. The grid takes ownership of the
  // new item, and its flags leave out editing because the combos do that.
  if (!item) {
    item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    grid->setItem(row, col, item);
  }
  item->setText(Q(text));
}

// Each pair is a column's heading and its width in pixels. The grid belongs to parent through Qt.
QTableWidget* MakeGrid(QWidget* parent, const std::vector<std::pair<const char*, int>>& columns) {
  auto* grid = new QTableWidget(parent);
  grid->setColumnCount(static_cast<int>(columns.size()));
  QStringList heads;
  for (size_t c = 0; c < columns.size(); ++c) {
    heads << columns[c].first;
    grid->setColumnWidth(static_cast<int>(c), columns[c].second);
  }
  grid->setHorizontalHeaderLabels(heads);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  return grid;
}

// The destination's name: a send by its target buffer and port, another
// effect by its plug-in, "XXXX" when none names it.
std::string PortDestinationName(const TMixerDef& def, const TEffect& e, const TQuorPlayer* player) {
  std::string name;
  if (e.IsSend()) {
    // Stays -1 if the target is not among the mix buffers, and the text then shows 0. A target at
    // index 2 with port index 0 reads "SndA 3, 1"; without a player the port also shows as 0.
    int32_t aux = -1;
    for (int32_t i = 0; i < def.MixBuffers.Count(); ++i)
      if (def.MixBuffers[i] == e.SendTarget) aux = i;
    const int32_t port = player ? player->PlugInPortIndex(e.LiveNode) : -1;
    char text[48];
    std::snprintf(text, sizeof text, "SndA %d, %d", aux + 1, port + 1);
    name = text;
  } else if (player) {
    name = player->PlugInNameOfGuid(e.Header.ClassGuid);
  }
  return name.empty() ? "XXXX" : name;
}

}  // namespace

// The MIDI codes are message type * 256 + first data byte, where the type is the status high
// nibble minus 8. Volume is controller 7 of control change (type 3): 3 * 256 + 7 = 775. Program
// change is 4 * 256 = 1024 and pitch bend 6 * 256 = 1536, with no data byte.
const std::vector<std::pair<std::string, int32_t>>& MidiControllerNames() {
  static const std::vector<std::pair<std::string, int32_t>> names = {
      {"Modulation", 769},  {"MPortamento Time", 773}, {"Volume", 775},       {"Pan", 778},
      {"Expression", 779},  {"Pedal", 832},            {"Portamento", 833},   {"Sostenuto", 834},
      {"Soft", 835},        {"Resonance", 839},        {"Release", 840},      {"Attack", 841},
      {"Cutoff", 842},      {"Decay", 843},            {"Reverb send", 859},  {"Chorus send", 861},
      {"Eff", 11102},       {"Prog change", 1024},     {"Pitch bend", 1536}};
  return names;
}

// Returns the index of code, appending a made-up name if the list has none, so the result is a
// valid index in every case. added tells the caller that the list grew and a combo showing it
// needs refilling.
int32_t AddMessageName(TMapList& list, int32_t code, bool& added) {
  added = false;
  if (const int32_t i = IndexOfObject(list, code); i >= 0) return i;
  static const char* const kTypes[] = {"NOTEOFF",       "NOTEON",          "NOTEAFTERTOUCH", "CONTROLCHANGE",
                                       "PROGRAMCHANGE", "CHORDAFTERTOUCH", "PITCHWHEEL"};
  const int32_t type = code >> 8;
  std::string name = type >= 0 && type <= 6 ? kTypes[type] : "UNKNOWN";
  // Types 0 to 3 carry a note or controller number, the others do not: 316 is 1 * 256 + 60 and
  // becomes "NOTEON 60", while 1280 is just "CHORDAFTERTOUCH".
  if (type >= 0 && type <= 3) name += " " + std::to_string(code & 127);
  list.push_back({std::move(name), code, {}});
  added = true;
  return static_cast<int32_t>(list.size()) - 1;
}

// The letters repeat after Z with a number added: 0 gives "A", 25 "Z", 26 "A2" and 52 "A3". i must
// not be negative.
std::string InputMapTabName(int32_t i) {
  std::string name(1, static_cast<char>('A' + i % 26));
  if (i > 25) name += std::to_string(i / 26 + 1);
  return name;
}

TMidiInputMapperForm* MidiInputMapperForm() { return g_form; }

bool MidiInputMapperVisible() { return g_form && g_form->isVisible(); }

// Tests that the form exists, not that it is visible; LearnMappingFromInput itself ignores input
// while no row is open.
void PassInputToMidiInputMapper(const TCaptureEntryRec& entry) {
  if (g_form) g_form->LearnMappingFromInput(entry);
}

TMidiInputMapperForm::TMidiInputMapperForm(TMidiInputMapperHooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks)) {
  setWindowTitle("midi input mapping");
  setFixedSize(889, 501);
  MapTabs = new QTabBar(this);
  MapTabs->setGeometry(8, 6, 873, 26);
  MapTabs->setExpanding(false);

  GroupBox1 = new QGroupBox("Fixed channel mappings", this);
  GroupBox1->setGeometry(8, 36, 524, 168);
  ChanMapGrid = MakeGrid(GroupBox1, {{"input device", 194}, {"channel", 105}, {"destination", 194}});
  ChanMapGrid->setGeometry(8, 20, 508, 140);
  // The combos are children of the group box, not of the grid, which is why PlaceEditors has to
  // convert cell positions.
  for (QComboBox*& c : ChanCombos) c = new QComboBox(GroupBox1);

  GroupBox2 = new QGroupBox("Special message conversion mapping", this);
  GroupBox2->setGeometry(8, 208, 873, 200);
  MsgMapGrid = MakeGrid(GroupBox2, {{"input device", 167},
                                    {"channel", 87},
                                    {"control", 128},
                                    {"type", 114},
                                    {"destination", 156},
                                    {"control/param", 137}});
  MsgMapGrid->setGeometry(8, 20, 857, 172);
  for (QComboBox*& c : MsgCombos) c = new QComboBox(GroupBox2);

  NewMapButton = new QPushButton("Create new input map", this);
  NewMapButton->setGeometry(544, 44, 180, 26);
  DeleteMapButton = new QPushButton("Delete current input  map", this);
  DeleteMapButton->setGeometry(544, 78, 180, 26);
  DeleteTableEntryButton = new QPushButton("Delete active table entry", this);
  DeleteTableEntryButton->setGeometry(544, 112, 180, 26);
  OKButton = new QPushButton("OK", this);
  OKButton->setGeometry(760, 44, 120, 26);
  ExitButton = new QPushButton("Exit", this);
  ExitButton->setGeometry(760, 78, 120, 26);
  ApplyButton = new QPushButton("Apply", this);
  ApplyButton->setGeometry(760, 112, 120, 26);
  // Push buttons in a QDialog are auto-default, so Return could otherwise press one of them while
  // a row is being edited.
  for (QPushButton* b : {NewMapButton, DeleteMapButton, DeleteTableEntryButton, OKButton, ExitButton, ApplyButton})
    b->setAutoDefault(false);

  GroupBox3 = new QGroupBox("Midi control for remote change of part", this);
  GroupBox3->setGeometry(8, 414, 873, 80);
  UseProgChange = new QRadioButton("Use program change, channel -", GroupBox3);
  UseProgChange->setGeometry(10, 22, 220, 22);
  ProgChangeChan = new QComboBox(GroupBox3);
  ProgChangeChan->setGeometry(236, 20, 70, 24);
  for (int32_t c = 1; c <= 16; ++c) ProgChangeChan->addItem(QString::number(c));
  // Index 16, after channels 1 to 16 at indexes 0 to 15; Setup and PartChangePattern rely on this
  // order.
  ProgChangeChan->addItem("All");
  UseOther = new QRadioButton("Other - (select alternative midi command in the Midi Remote Control dialog)", GroupBox3);
  UseOther->setGeometry(10, 50, 600, 22);

  // FormCreate: the editors stay hidden until a row is edited.
  for (QComboBox* c : ChanCombos) c->hide(), c->installEventFilter(this);
  for (QComboBox* c : MsgCombos) c->hide(), c->installEventFilter(this);
  // Keys arrive at the grid itself but mouse presses at its viewport, so eventFilter has to watch
  // both.
  for (QTableWidget* g : {ChanMapGrid, MsgMapGrid}) {
    g->installEventFilter(this);
    g->viewport()->installEventFilter(this);
  }
  // Type and destination decide what the later combos offer, so just these two have a change
  // handler. filling_ mutes it while code sets the combos itself.
  for (int32_t col : {3, 4})
    connect(MsgCombos[static_cast<size_t>(col)], &QComboBox::currentIndexChanged, this, [this, col] {
      if (!filling_) MsgMapComboChange(col);
    });
  // Adding, removing or selecting tabs in code also emits currentChanged; without the filling_
  // test that would commit and switch pages halfway through an update.
  connect(MapTabs, &QTabBar::currentChanged, this, [this](int index) {
    if (!filling_) MapTabsChange(index);
  });
  connect(ChanMapGrid, &QTableWidget::cellClicked, this, [this](int row, int) { ChanMapGridClick(row); });
  connect(MsgMapGrid, &QTableWidget::cellClicked, this, [this](int row, int) { MsgMapGridClick(row); });
  connect(NewMapButton, &QPushButton::clicked, this, [this] { NewMapButtonClick(); });
  connect(DeleteMapButton, &QPushButton::clicked, this, [this] { DeleteMapButtonClick(); });
  connect(DeleteTableEntryButton, &QPushButton::clicked, this, [this] { DeleteTableEntryButtonClick(); });
  connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyButtonClick(); });
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });
  g_form = this;
}

// A newer form may have registered itself since, and its pointer must survive this one's end.
TMidiInputMapperForm::~TMidiInputMapperForm() {
  if (g_form == this) g_form = nullptr;
}

// i must be 0 to 7, in the order of the list enum; it is not checked. The reference stays valid,
// but later Setup calls change what it holds.
const TMapList& TMidiInputMapperForm::SharedList(int32_t i) const { return Shared()[static_cast<size_t>(i)]; }

// Starts a fresh editing session: earlier unapplied edits and recorded deletions are dropped. def
// may be null, which leaves both destination lists empty. deletedCallback is kept and called from
// ApplyMaps, once for each deleted page.
void TMidiInputMapperForm::Setup(int32_t defaultPchannel, int32_t pageIndex,
                                 std::function<void(int32_t page)> deletedCallback, const TMixerDef* def) {
  def_ = def;
  defaultPchannel_ = defaultPchannel;
  deleted_ = std::move(deletedCallback);
  deletedPages_.clear();
  chosenPage_ = -1;
  pages_.clear();
  // Also forgets the open row, so a row number from the last session cannot be committed into the
  // new pages.
  HideEditors();
  TQuorPlayer* player = hooks_.Player;
  const int32_t count = player ? player->InputMapperCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TInputMapPage> page = player->GetInputMapPage(i);
    // A null page becomes an empty one rather than being skipped, so a page's index stays equal to
    // the player's mapper index.
    pages_.push_back(page ? std::move(page) : std::make_unique<TInputMapPage>());
  }
  // At least one page must exist: the clamp below needs an upper bound of 0 or more, and
  // Page(current_) needs something to return.
  if (pages_.empty()) pages_.push_back(std::make_unique<TInputMapPage>());
  current_ = std::clamp(pageIndex, 0, PageCount() - 1);
  {
    // Keeps MapTabsChange from running while the tabs are torn down and rebuilt.
    filling_ = true;
    while (MapTabs->count() > 0) MapTabs->removeTab(MapTabs->count() - 1);
    for (int32_t i = 0; i < PageCount(); ++i) MapTabs->addTab(Q(InputMapTabName(i)));
    MapTabs->setCurrentIndex(current_);
    filling_ = false;
  }
  std::array<TMapList, 8>& lists = Shared();
  lists[kDevices].clear();
  // Each object equals its position, so FillChannelGrid can use the device number from a route
  // directly as an index.
  for (int32_t i = 0; player && i < player->MidiInputCount(); ++i)
    lists[kDevices].push_back({player->MidiInputName(i), i, {}});
  lists[kMsgDest].clear();
  lists[kParamDest].clear();
  if (def) {
    auto addEffects = [&](const TEffectList& effects) {
      for (const TEffect* e : effects) {
        TMapListLine line{PortDestinationName(*def, *e, player), e->Index, e->Guid};
        // An effect with a negative index can be a parameter destination but not a message
        // destination. The two lists can therefore differ in positions, and a destination must be
        // carried between them by GUID.
        if (e->Index >= 0) lists[kMsgDest].push_back(line);
        lists[kParamDest].push_back(std::move(line));
      }
    };
    // Channels come first, each followed by its own effects, then the group buffers' effects, then
    // those of the main mix buffers. A channel without parts gets an empty name.
    for (const Tmxgrp* g : def->Groups)
      for (const Tpchanctrl* c : g->Channels) {
        TMapListLine line{c->Parts.empty() ? std::string() : c->Parts.front()->Name, c->Index, c->Guid};
        lists[kMsgDest].push_back(line);
        lists[kParamDest].push_back(std::move(line));
        addEffects(c->Effects);
      }
    for (const Tmxgrp* g : def->Groups)
      for (const TMixBuf* b : g->Buffers) addEffects(b->Effects);
    for (const TMixBuf* b : def->MixBuffers) addEffects(b->Effects);
  }
  SetItems(ChanCombos[0], lists[kDevices]);
  SetItems(ChanCombos[1], lists[kChannels]);
  SetItems(ChanCombos[2], lists[kMsgDest]);
  SetItems(MsgCombos[0], lists[kDevices]);
  SetItems(MsgCombos[1], lists[kChannels]);
  SetItems(MsgCombos[2], lists[kControls]);
  SetItems(MsgCombos[3], lists[kTypes]);
  // The player's plug-ins may have changed since the last session, so the cached parameter names
  // must be fetched again.
  paramListValid_ = false;
  FillChannelGrid();
  FillMessageGrid();
  // The part-change rule of the remote-control map.
  int32_t channel = -1;
  partChangePattern_.clear();
  // The pattern found here is kept so that ApplyMaps can tell whether the choice was changed.
  const bool rule = hooks_.Remote && hooks_.Remote->Items.PartChangeChannel(channel, partChangePattern_);
  UseProgChange->setChecked(rule);
  UseOther->setChecked(!rule);
  // A rule for channel 4 has index 4 and shows "5"; a negative channel, or no rule at all, selects
  // "All" at index 16.
  ProgChangeChan->setCurrentIndex(rule && channel >= 0 ? std::min(channel, 15) : 16);
}

// Holds the parameter names of one destination at a time, so grid rows with the same target do not
// ask the player again. The returned reference is the shared list itself: the next call for
// another GUID overwrites it, so don't keep it across calls.
const TMapList& TMidiInputMapperForm::ParamList(const TGuid& destination) {
  TMapList& list = Shared()[kParams];
  if (!paramListValid_ || !(paramListOf_ == destination)) {
    list.clear();
    if (hooks_.Player) {
      int32_t i = 0;
      for (std::string& name : hooks_.Player->ListPlugInParams(destination)) list.push_back({std::move(name), i++, {}});
    }
    paramListOf_ = destination;
    paramListValid_ = true;
  }
  return list;
}

void TMidiInputMapperForm::FillChannelGrid() {
  const std::array<TMapList, 8>& lists = Shared();
  const TInputMapPage& page = Page(current_);
  ChanMapGrid->setUpdatesEnabled(false);
  ChanMapGrid->clearContents();
  // The extra last row stays blank; clicking it starts a new record.
  ChanMapGrid->setRowCount(static_cast<int>(page.Fixed.size()) + 1);
  int32_t row = 0;
  for (const TInputMapFixRec& rec : page.Fixed) {
    // A route is device * 256 + channel: 515 gives 515 >> 8 = 2, the third input, and 515 & 15 =
    // 3, shown as "4". A device no longer present shows "?".
    SetCell(ChanMapGrid, row, 0, TextAt(lists[kDevices], rec.Route >> 8));
    SetCell(ChanMapGrid, row, 1, TextAt(lists[kChannels], rec.Route & 15));
    // Looked up by GUID; a target that is no longer in the mixer leaves the cell empty, while the
    // record keeps its GUID.
    const int32_t dest = IndexOfGuid(lists[kMsgDest], rec.Target);
    SetCell(ChanMapGrid, row, 2, dest >= 0 ? lists[kMsgDest][static_cast<size_t>(dest)].Text : std::string());
    ++row;
  }
  ChanMapGrid->setUpdatesEnabled(true);
}

// Reading the page can lengthen the shared control and message lists, because codes without a name
// get one here.
void TMidiInputMapperForm::FillMessageGrid() {
  std::array<TMapList, 8>& lists = Shared();
  const TInputMapPage& page = Page(current_);
  MsgMapGrid->setUpdatesEnabled(false);
  MsgMapGrid->clearContents();
  MsgMapGrid->setRowCount(static_cast<int>(page.Entries.size()) + 1);
  int32_t row = 0;
  bool added = false;
  for (const TInputMapEntryRec& rec : page.Entries) {
    int32_t device = 0, channel = 0, value = 0;
    UnpackInputMapKey(rec.Key, device, channel, value);
    SetCell(MsgMapGrid, row, 0, TextAt(lists[kDevices], IndexOfObject(lists[kDevices], device)));
    SetCell(MsgMapGrid, row, 1, TextAt(lists[kChannels], channel));
    SetCell(MsgMapGrid, row, 2, lists[kControls][static_cast<size_t>(AddMessageName(lists[kControls], value, added))].Text);
    SetCell(MsgMapGrid, row, 3, TextAt(lists[kTypes], rec.Action));
    const bool plug = rec.Action == kPlugParam;
    // The action decides which list names the target, as effects with a negative index are found
    // in the parameter list alone.
    const TMapList& dests = lists[plug ? kParamDest : kMsgDest];
    const int32_t dest = IndexOfGuid(dests, rec.Target);
    SetCell(MsgMapGrid, row, 4, dest >= 0 ? dests[static_cast<size_t>(dest)].Text : std::string());
    std::string param;
    if (plug) {
      const TMapList& params = ParamList(rec.Target);
      // A stored index past the plug-in's parameters leaves the cell blank instead of reading
      // outside the list.
      if (rec.ParamIndex() < params.size()) param = params[rec.ParamIndex()].Text;
    } else {
      // The shift binds before the or: type 3 with number 7 gives 768 | 7 = 775, which is
      // "Volume".
      const int32_t code = rec.Type << 8 | rec.Number;
      param = lists[kMsgNames][static_cast<size_t>(AddMessageName(lists[kMsgNames], code, added))].Text;
    }
    SetCell(MsgMapGrid, row, 5, param);
    ++row;
  }
  MsgMapGrid->setUpdatesEnabled(true);
}

// ---- editing ----

void TMidiInputMapperForm::PlaceEditors(QTableWidget* grid, int32_t row, QComboBox* const* combos, int32_t count) {
  // visualRect answers in viewport coordinates, but the combos live in the group box, so the
  // positions of the grid and of its viewport are both added.
  const QPoint origin = grid->pos() + grid->viewport()->pos() + QPoint(1, 2);
  for (int32_t c = 0; c < count; ++c) {
    const QRect cell = grid->visualRect(grid->model()->index(row, c));
    combos[c]->setGeometry(QRect(origin + cell.topLeft(), cell.size()));
    // The combos are siblings of the grid and have to lie above it to be seen.
    combos[c]->raise();
    combos[c]->show();
  }
}

// Closes the editors without storing anything. With both rows at -1 a following CommitEditors does
// nothing, so callers that want the edit kept must commit first.
void TMidiInputMapperForm::HideEditors() {
  // These two combos have the change handler; unblocked, resetting them would refill the parameter
  // combo each time.
  const QSignalBlocker a(MsgCombos[3]), b(MsgCombos[4]);
  for (QComboBox* c : ChanCombos) c->hide(), c->setCurrentIndex(-1);
  for (QComboBox* c : MsgCombos) c->hide(), c->setCurrentIndex(-1);
  DebugTrace("set all itemindex -1");
  chanRow_ = msgRow_ = -1;
}

void TMidiInputMapperForm::ChanMapGridClick(int32_t row) {
  // Commits before the page is read, since this may append a record and resets both row numbers.
  // It also means that at most one row, in one of the two grids, is open at a time.
  CommitEditors();
  const TInputMapPage& page = Page(current_);
  if (row < 0 || row > static_cast<int32_t>(page.Fixed.size())) return;
  const std::array<TMapList, 8>& lists = Shared();
  chanRow_ = row;
  // For the blank row at the end the combos simply keep the empty selection that HideEditors left.
  if (row < static_cast<int32_t>(page.Fixed.size())) {
    const TInputMapFixRec& rec = page.Fixed[static_cast<size_t>(row)];
    ChanCombos[0]->setCurrentIndex(IndexOfObject(lists[kDevices], rec.Route >> 8));
    ChanCombos[1]->setCurrentIndex(rec.Route & 15);
    ChanCombos[2]->setCurrentIndex(IndexOfGuid(lists[kMsgDest], rec.Target));
  }
  PlaceEditors(ChanMapGrid, row, ChanCombos.data(), 3);
}

void TMidiInputMapperForm::MsgMapGridClick(int32_t row) {
  CommitEditors();
  const TInputMapPage& page = Page(current_);
  if (row < 0 || row > static_cast<int32_t>(page.Entries.size())) return;
  std::array<TMapList, 8>& lists = Shared();
  msgRow_ = row;
  // Mutes MsgMapComboChange, which would otherwise refill the destination and parameter combos
  // while they are being set one by one.
  filling_ = true;
  if (row < static_cast<int32_t>(page.Entries.size())) {
    const TInputMapEntryRec& rec = page.Entries[static_cast<size_t>(row)];
    int32_t device = 0, channel = 0, value = 0;
    UnpackInputMapKey(rec.Key, device, channel, value);
    bool added = false;
    const int32_t control = AddMessageName(lists[kControls], value, added);
    if (added) SetItems(MsgCombos[2], lists[kControls]);
    MsgCombos[0]->setCurrentIndex(IndexOfObject(lists[kDevices], device));
    MsgCombos[1]->setCurrentIndex(channel);
    MsgCombos[2]->setCurrentIndex(control);
    const bool plug = rec.Action == kPlugParam;
    MsgCombos[3]->setCurrentIndex(rec.Action <= 1 ? rec.Action : -1);
    // The order matters: FillParamEditor reads the type and destination combos, so both must be
    // set before it runs, and the parameter is selected last because filling clears it.
    FillDestinationEditor(plug, rec.Target);
    FillParamEditor();
    if (plug) {
      // An index the plug-in no longer has selects nothing, and CommitMessageRow then leaves the
      // stored record as it is.
      MsgCombos[5]->setCurrentIndex(rec.ParamIndex() < MsgCombos[5]->count() ? rec.ParamIndex() : -1);
    } else {
      const int32_t name = AddMessageName(lists[kMsgNames], rec.Type << 8 | rec.Number, added);
      // The name was appended after the combo was filled, so it has to be filled again before the
      // new index can be selected.
      if (added) FillParamEditor();
      MsgCombos[5]->setCurrentIndex(name);
    }
  } else {
    // With no type chosen yet the row counts as a message, so message destinations and message
    // names are offered.
    FillDestinationEditor(false, {});
    MsgCombos[4]->setCurrentIndex(-1);
    FillParamEditor();
  }
  filling_ = false;
  PlaceEditors(MsgMapGrid, row, MsgCombos.data(), 6);
}

// Refills the destination combo for one kind of action and selects keep again by GUID, or nothing
// if that list lacks it.
void TMidiInputMapperForm::FillDestinationEditor(bool plugParam, const TGuid& keep) {
  const TMapList& list = Shared()[plugParam ? kParamDest : kMsgDest];
  SetItems(MsgCombos[4], list);
  MsgCombos[4]->setCurrentIndex(IndexOfGuid(list, keep));
}

// Offers plug-in parameters or message names according to the type and destination combos as they
// stand, and leaves nothing selected. A plug-in type without a destination gives an empty combo.
void TMidiInputMapperForm::FillParamEditor() {
  const std::array<TMapList, 8>& lists = Shared();
  const bool plug = MsgCombos[3]->currentIndex() == kPlugParam;
  const int32_t dest = MsgCombos[4]->currentIndex();
  if (plug) {
    const TMapList& dests = lists[kParamDest];
    if (dest >= 0 && dest < static_cast<int32_t>(dests.size()))
      SetItems(MsgCombos[5], ParamList(dests[static_cast<size_t>(dest)].Guid));
    else
      SetItems(MsgCombos[5], {});
  } else {
    SetItems(MsgCombos[5], lists[kMsgNames]);
  }
}

void TMidiInputMapperForm::MsgMapComboChange(int32_t column) {
  if (column == 3) {
    // Another type: the destinations of that kind, the same one kept.
    const bool plug = MsgCombos[3]->currentIndex() == kPlugParam;
    const TMapList& old = Shared()[plug ? kMsgDest : kParamDest];
    const int32_t was = MsgCombos[4]->currentIndex();
    const TGuid keep = was >= 0 && was < static_cast<int32_t>(old.size()) ? old[static_cast<size_t>(was)].Guid : TGuid{};
    // Otherwise selecting the kept destination would call this handler again for column 4 and fill
    // the parameter combo twice.
    const QSignalBlocker block(MsgCombos[4]);
    FillDestinationEditor(plug, keep);
  }
  // This clears the parameter selection, so after a change of type or destination the row cannot
  // be committed until a parameter is chosen again.
  FillParamEditor();
}

// Stores the open row and returns true, or returns false and changes nothing when no row is open
// or a combo has no selection.
bool TMidiInputMapperForm::CommitChannelRow() {
  if (chanRow_ < 0) return false;
  for (QComboBox* c : ChanCombos)
    if (c->currentIndex() < 0) return false;
  const std::array<TMapList, 8>& lists = Shared();
  TInputMapFixRec rec;
  // The reverse of the split in FillChannelGrid: device 2 and the channel line "4", whose object
  // is 3, give 2 * 256 + 3 = 515.
  rec.Route = lists[kDevices][static_cast<size_t>(ChanCombos[0]->currentIndex())].Object * 256 +
              lists[kChannels][static_cast<size_t>(ChanCombos[1]->currentIndex())].Object;
  rec.Target = lists[kMsgDest][static_cast<size_t>(ChanCombos[2]->currentIndex())].Guid;
  std::vector<TInputMapFixRec>& fixed = Page(current_).Fixed;
  // The blank row lies just past the last record, so committing it appends.
  if (chanRow_ >= static_cast<int32_t>(fixed.size())) {
    DebugTrace("all combos selected, add");
    fixed.push_back(rec);
  } else {
    DebugTrace("all combos selected, edit existing");
    fixed[static_cast<size_t>(chanRow_)] = rec;
  }
  return true;
}

// Works like CommitChannelRow with six combos: a partly filled row is not stored.
bool TMidiInputMapperForm::CommitMessageRow() {
  if (msgRow_ < 0) return false;
  for (QComboBox* c : MsgCombos)
    if (c->currentIndex() < 0) return false;
  const std::array<TMapList, 8>& lists = Shared();
  // Gives the list line selected in a column's combo. It has no bounds check of its own and relies
  // on the test above that each combo has a selection.
  auto at = [&](size_t list, int32_t col) -> const TMapListLine& {
    return lists[list][static_cast<size_t>(MsgCombos[static_cast<size_t>(col)]->currentIndex())];
  };
  const bool plug = MsgCombos[3]->currentIndex() == kPlugParam;
  TInputMapEntryRec rec;
  rec.Key = PackInputMapKey(at(kDevices, 0).Object, at(kChannels, 1).Object, at(kControls, 2).Object);
  rec.Target = at(plug ? kParamDest : kMsgDest, 4).Guid;
  rec.Action = static_cast<uint8_t>(MsgCombos[3]->currentIndex());
  if (plug) {
    rec.SetParamIndex(static_cast<uint16_t>(MsgCombos[5]->currentIndex()));
  } else {
    const int32_t code = at(kMsgNames, 5).Object;
    // The cast keeps the low byte: 775 splits into number 7 and type 775 >> 8 = 3, which
    // FillMessageGrid joins again.
    rec.Number = static_cast<uint8_t>(code);
    rec.Type = static_cast<uint8_t>(code >> 8);
  }
  std::vector<TInputMapEntryRec>& entries = Page(current_).Entries;
  if (msgRow_ >= static_cast<int32_t>(entries.size())) {
    DebugTrace("all combos selected, add");
    entries.push_back(rec);
  } else {
    DebugTrace("all combos selected, edit existing");
    entries[static_cast<size_t>(msgRow_)] = rec;
  }
  return true;
}

void TMidiInputMapperForm::CommitEditors() {
  if (chanRow_ < 0 && msgRow_ < 0) return;
  // Both commits must run before HideEditors, which clears the combos and row numbers they read.
  // An incomplete row is dropped without notice, and a grid is redrawn only if its records
  // changed.
  const bool chan = CommitChannelRow();
  const bool msg = CommitMessageRow();
  HideEditors();
  if (chan) FillChannelGrid();
  if (msg) FillMessageGrid();
}

// Presets the input side of the open row from a captured message; the destination stays as chosen,
// and nothing is stored until the row is committed.
void TMidiInputMapperForm::LearnMappingFromInput(const TCaptureEntryRec& entry) {
  if (entry.Kind != kCaptureShort || entry.Chunk) return;
  const uint8_t status = entry.Bytes[0];
  // Keeps channel messages, 0x80 to 0xEF. Data bytes are below that range, and system messages
  // from 0xF0 up carry no channel.
  if (status < 0x80 || status >= 0xF0) return;
  std::array<TMapList, 8>& lists = Shared();
  const int32_t device = IndexOfObject(lists[kDevices], entry.Device);
  const int32_t channel = status & 15;
  if (msgRow_ >= 0) {
    // Status 0xB2 with data byte 7 gives (11 - 8) * 256 + 7 = 775 on channel 2. From 0xC0 up the
    // data byte is left out, so program changes to different programs all give 1024.
    const int32_t code = ((status >> 4) - 8) * 256 + (status < 0xC0 ? (entry.Bytes[1] & 127) : 0);
    bool added = false;
    const int32_t control = AddMessageName(lists[kControls], code, added);
    if (added) SetItems(MsgCombos[2], lists[kControls]);
    AddMessageName(lists[kMsgNames], code, added);
    if (added && MsgCombos[3]->currentIndex() != kPlugParam) {
      // New names go to the end of the list, so the old index still means the same line after the
      // refill.
      const int32_t keep = MsgCombos[5]->currentIndex();
      SetItems(MsgCombos[5], lists[kMsgNames]);
      MsgCombos[5]->setCurrentIndex(keep);
    }
    // An input that is not in the device list leaves the chosen device alone.
    if (device >= 0) MsgCombos[0]->setCurrentIndex(device);
    MsgCombos[1]->setCurrentIndex(channel);
    MsgCombos[2]->setCurrentIndex(control);
  } else if (chanRow_ >= 0) {
    if (device >= 0) ChanCombos[0]->setCurrentIndex(device);
    ChanCombos[1]->setCurrentIndex(channel);
  }
}

// ---- pages ----

void TMidiInputMapperForm::RenameTabs() {
  // Letters follow position, so the tabs behind a deleted page move up by one letter.
  for (int32_t i = 0; i < MapTabs->count(); ++i) MapTabs->setTabText(i, Q(InputMapTabName(i)));
}

// Does not commit: the open row number belongs to the old page, so callers must commit or hide the
// editors first.
void TMidiInputMapperForm::SelectPage(int32_t index) {
  current_ = std::clamp(index, 0, PageCount() - 1);
  filling_ = true;
  MapTabs->setCurrentIndex(current_);
  filling_ = false;
  paramListValid_ = false;
  FillChannelGrid();
  FillMessageGrid();
}

void TMidiInputMapperForm::MapTabsChange(int32_t index) {
  CommitEditors();  // into the page the editors were open on
  if (index >= 0 && index < PageCount()) SelectPage(index);
}

void TMidiInputMapperForm::NewMapButtonClick() {
  CommitEditors();
  // The page goes in before its tab, because the tab's name is taken from the new page count.
  pages_.push_back(std::make_unique<TInputMapPage>());
  filling_ = true;
  MapTabs->addTab(Q(InputMapTabName(PageCount() - 1)));
  filling_ = false;
  SelectPage(PageCount() - 1);
}

void TMidiInputMapperForm::DeleteMapButtonClick() {
  // The last remaining page cannot be deleted, which keeps current_ valid.
  if (PageCount() <= 1) return;
  HideEditors();
  // Each index counts after the earlier deletions: removing pages 1 and 2 of the original set one
  // after the other records 1 and 1. The callbacks must therefore run in this order.
  deletedPages_.push_back(current_);
  pages_.erase(pages_.begin() + current_);
  filling_ = true;
  MapTabs->removeTab(current_);
  filling_ = false;
  RenameTabs();
  // Moves to the page before the deleted one; deleting page 0 gives max(min(count - 1, -1), 0) =
  // 0, the new first page.
  SelectPage(std::max(std::min(PageCount() - 1, current_ - 1), 0));
}

void TMidiInputMapperForm::DeleteTableEntryButtonClick() {
  // Saved first, because CommitEditors sets both rows to -1.
  const int32_t chanRow = chanRow_, msgRow = msgRow_;
  CommitEditors();
  TInputMapPage& page = Page(current_);
  // If the open row was the blank one, a complete edit has just been appended at this position and
  // is erased again; an incomplete one was not stored, and the range test skips it.
  if (chanRow >= 0 && chanRow < static_cast<int32_t>(page.Fixed.size())) page.Fixed.erase(page.Fixed.begin() + chanRow);
  if (msgRow >= 0 && msgRow < static_cast<int32_t>(page.Entries.size()))
    page.Entries.erase(page.Entries.begin() + msgRow);
  FillChannelGrid();
  FillMessageGrid();
}

// ---- applying ----

std::string TMidiInputMapperForm::PartChangePattern() const {
  // An empty pattern means that program change does not select parts.
  if (!UseProgChange->isChecked()) return {};
  const int32_t channel = ProgChangeChan->currentIndex();
  if (channel < 0 || channel > 15) return "Cxvv";
  // The channel is one hex digit: index 9 gives "C9vv" and index 15 "CFvv", while "All" gives
  // "Cxvv" above.
  return std::string("C") + "0123456789ABCDEF"[channel] + "vv";
}

// Sends the edited pages to the player, then reports deletions, then updates the part-change rule,
// and selects the page last, since a newly added page has no mapper in the player before that.
void TMidiInputMapperForm::ApplyMaps() {
  try {
    // Pushed before the player's maps are touched. If it throws, the failure is only traced and
    // the maps are still applied, without an undo step.
    UndoStack().PushUndo("Input map", nullptr, kPieceInputMaps, -1, 0);
  } catch (const std::exception& e) {
    DebugTrace(std::string("midi input mapping: no undo step: ") + e.what());
  }
  if (TQuorPlayer* player = hooks_.Player) {
    // Removes surplus mappers from the end, so the indexes still to be deleted do not shift.
    for (int32_t i = player->InputMapperCount() - 1; i >= PageCount(); --i) player->DeleteInputMapper(i);
    for (int32_t i = 0; i < PageCount(); ++i) player->SetInputMapper(i, &Page(i), true);
  }
  for (int32_t page : deletedPages_)
    if (deleted_) deleted_(page);
  deletedPages_.clear();
  const std::string pattern = PartChangePattern();
  // Case is ignored, so a rule that differs just in the case of its hex digit does not rebuild the
  // remote items.
  if (!SameTextNoCase(pattern, partChangePattern_)) {
    if (TRemoteControl* remote = hooks_.Remote; remote && !pattern.empty() && pattern[0] == 'C') {
      TRemoteItemsList& items = remote->Items;
      // Runs backwards because Delete moves later items down, and a forward loop would skip one
      // after each deletion.
      for (int32_t i = items.Count() - 1; i >= 0; --i)
        if (items.Item(i).Code == kRemotePartPos) items.Delete(i);
      const int32_t index = items.AddItem(pattern, kRemotePartPos);
      if (index >= 0) items.ScanValueField(index);
    }
    // Remembered so that another Apply without a new choice leaves the remote items alone.
    partChangePattern_ = pattern;
    if (hooks_.RemoteItemsChanged) hooks_.RemoteItemsChanged();
  }
  if (hooks_.Player) hooks_.Player->SelectInputMapper(current_, defaultPchannel_);
}

void TMidiInputMapperForm::ApplyButtonClick() {
  CommitEditors();
  ApplyMaps();
}

void TMidiInputMapperForm::OKButtonClick() {
  CommitEditors();
  ApplyMaps();
  // Read before current_ is reset below. Setup puts it at -1, so a value of 0 or more tells the
  // caller that OK was pressed.
  chosenPage_ = current_;
  pages_.clear();
  // One empty page remains so that Page(current_) stays valid while the closed dialog still
  // exists.
  pages_.push_back(std::make_unique<TInputMapPage>());
  current_ = 0;
  accept();
}

// Drops the edits since the last Apply, open row included, and leaves chosenPage_ unset; maps
// already applied stay in the player.
void TMidiInputMapperForm::ExitButtonClick() {
  HideEditors();
  pages_.clear();
  pages_.push_back(std::make_unique<TInputMapPage>());
  current_ = 0;
  reject();
}

bool TMidiInputMapperForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      // Escape stores the row just as Return does; it does not undo the edit.
      CommitEditors();
      return true;  // not the dialog's default button or its cancel
    }
  } else if (event->type() == QEvent::MouseButtonPress &&
             (watched == ChanMapGrid->viewport() || watched == MsgMapGrid->viewport())) {
    // Runs before the grid handles the press, and the event is passed on, so the click that
    // follows opens its row on refreshed data. A press on empty grid space closes the editors too.
    CommitEditors();
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace quor
