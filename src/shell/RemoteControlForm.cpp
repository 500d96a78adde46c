/*
 * Edits the remote-control map through a grid and keeps the item list, the copy published for
 * matching and the thru filter behind the hooks in line. Grid row 0 is the header, row r shows
 * item r - 1, and the last row holds a mask that is not in the list yet. Edits, drops, deletions
 * and loads change the list, publish it through MapChanged and call a hook where masks come or go.
 * While filling_ is set, cell changes made by the code are not taken for edits.
 */
#include "shell/RemoteControlForm.h"

#include <QCheckBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "platform/DebugTrace.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "shell/RemoteControl.h"

namespace quor {

namespace {

QString Text2(int n) { return QString::fromStdString(LangText2(n)); }

constexpr const char* kRmcFilter = "Remote Control (*.rmc)";
constexpr int kMargin = 5;

// The casts matter because tolower is undefined for negative char values, which bytes above 127
// can be.
bool SameWithoutCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A pattern that the map text keeps as typed: one line, no "=".
bool StorablePattern(const std::string& p) {
  return !p.empty() && p.find_first_of("=\r\n") == std::string::npos;
}

// Cuts at the first comma: "abc,7" gives "abc". Without a comma find returns npos and the whole
// text is kept.
std::string FirstField(const std::string& text) { return text.substr(0, text.find(',')); }

// The grid that takes commands dragged from the list.
class TRemoteGrid final : public QTableWidget {
 public:
  explicit TRemoteGrid(TMidi_remote_control& form) : QTableWidget(&form), form_(form) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
  }

 protected:
  // Accepted wherever the pointer enters, because Qt sends move events only after an accepted
  // enter; dragMoveEvent then decides cell by cell.
  void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
  void dragMoveEvent(QDragMoveEvent* e) override {
    // Outside the cells indexAt gives row -1, which StringGridDragOver refuses.
    const QModelIndex at = indexAt(e->position().toPoint());
    if (form_.StringGridDragOver(at.column(), at.row())) e->acceptProposedAction();
    else e->ignore();
  }
  void dropEvent(QDropEvent* e) override {
    const QModelIndex at = indexAt(e->position().toPoint());
    if (!form_.StringGridDragOver(at.column(), at.row())) return e->ignore();
    // A copy, since after a move the source view could remove the dragged row, and the rows of the
    // command list stand for the codes.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    form_.StringGridDragDrop(at.column(), at.row());
  }

 private:
  TMidi_remote_control& form_;
};

}  // namespace

// Maps a code to its text number by position, so code 2 gives text 801. Codes outside the table
// give an empty name, and kRemotePartPos is answered before the table is read.
std::string RemoteCommandName(int32_t code) {
  static const int kTexts[kRemoteCodeCount] = {799, 800, 801, 802, 803, 804, 805, 806, 0, 807, 808, 809, 810, 811, 827};
  if (code < 0 || code >= kRemoteCodeCount) return {};
  if (code == kRemotePartPos) return "Go to part pos";
  return LangText2(kTexts[code]);
}

TMidi_remote_control::TMidi_remote_control(TRemoteControl& remote, TRemoteEditorHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Tool), remote_(remote), hooks_(std::move(hooks)) {
  setObjectName("Midi_remote_control");
  setWindowTitle(Text2(795));
  // The controls are created with this window as parent, so Qt deletes them with it.
  ActivateCheck = new QCheckBox(Text2(123), this);
  ActivateCheck->setChecked(remote_.Active.load());
  StringGrid = new TRemoteGrid(*this);
  StringGrid->setColumnCount(2);
  StringGrid->horizontalHeader()->hide();
  StringGrid->verticalHeader()->hide();
  StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
  CommandList = new QListWidget(this);
  // Added in code order without gaps, because StringGridDragDrop uses the list row as the command
  // code.
  for (int32_t code = 0; code < kRemoteCodeCount; ++code)
    CommandList->addItem(QString::fromStdString(RemoteCommandName(code)));
  CommandList->setDragEnabled(true);
  CommandList->setDragDropMode(QAbstractItemView::DragOnly);
  DelButton = new QPushButton(Text2(796), this);
  Load = new QPushButton(Text2(797), this);
  Save = new QPushButton(Text2(798), this);
  FileLabel = new QLabel(this);
  QObject::connect(ActivateCheck, &QCheckBox::clicked, this, [this] { ActivateCheckClick(); });
  QObject::connect(DelButton, &QPushButton::clicked, this, [this] { DelButtonClick(); });
  QObject::connect(Load, &QPushButton::clicked, this, [this] { LoadClick(); });
  QObject::connect(Save, &QPushButton::clicked, this, [this] { SaveClick(); });
  // itemChanged also fires when code sets a cell, hence the test of filling_. Only column 0 holds
  // masks.
  QObject::connect(StringGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (filling_ || item->column() != 0) return;
    StringGridSetEditText(item->row(), item->text().toStdString());
  });
  resize(460, 320);
  FillGrid();
}

TMidi_remote_control::~TMidi_remote_control() = default;

void TMidi_remote_control::Show() {
  // show() alone would leave an already visible window behind the others.
  show();
  raise();
  activateWindow();
}

void TMidi_remote_control::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The grid and the command list reach down to 5 pixels above the bottom.
  const int w = width(), h = height();
  const int top = 34, listWidth = 170, buttons = 90;
  ActivateCheck->setGeometry(kMargin, 6, 140, 22);
  FileLabel->setGeometry(150, 6, w - 155, 22);
  // At a width of 460 the grid gets 460 - 170 - 90 - 20 = 180 pixels; the list then starts at 190
  // and the buttons at 365, ending 5 pixels before the edge.
  const int gridWidth = std::max(60, w - listWidth - buttons - 4 * kMargin);
  StringGrid->setGeometry(kMargin, top, gridWidth, std::max(20, h - top - kMargin));
  StringGrid->setColumnWidth(0, gridWidth / 2);
  StringGrid->setColumnWidth(1, gridWidth - gridWidth / 2 - 4);
  CommandList->setGeometry(2 * kMargin + gridWidth, top, listWidth, std::max(20, h - top - kMargin));
  const int bx = 3 * kMargin + gridWidth + listWidth;
  DelButton->setGeometry(bx, top, buttons, 26);
  Load->setGeometry(bx, top + 32, buttons, 26);
  Save->setGeometry(bx, top + 64, buttons, 26);
}

// Rebuilds the whole grid from the list and carries over only the mask typed in the last row.
void TMidi_remote_control::FillGrid() {
  filling_ = true;
  const TRemoteItemsList& items = remote_.Items;
  // The header, one row per item and the empty row for the next item.
  const QString typed = StringGrid->rowCount() > 1 && StringGrid->item(StringGrid->rowCount() - 1, 0)
                            ? StringGrid->item(StringGrid->rowCount() - 1, 0)->text()
                            : QString();
  // Deletes the cells, so the typed mask had to be read before.
  StringGrid->clearContents();
  // Three items make five rows: the header, rows 1 to 3 and the empty row 4.
  StringGrid->setRowCount(items.Count() + 2);
  auto fixed = [](const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Enabled but without the editable flag, so these cells cannot be typed in.
    item->setFlags(Qt::ItemIsEnabled);
    return item;
  };
  StringGrid->setItem(0, 0, fixed("Mask"));
  StringGrid->setItem(0, 1, fixed("Action"));
  for (int32_t i = 0; i < items.Count(); ++i) {
    StringGrid->setItem(i + 1, 0, new QTableWidgetItem(QString::fromStdString(items.Item(i).Pattern)));
    StringGrid->setItem(i + 1, 1, fixed(QString::fromStdString(RemoteCommandName(items.Item(i).Code))));
  }
  StringGrid->setItem(items.Count() + 1, 0, new QTableWidgetItem(typed));
  StringGrid->setItem(items.Count() + 1, 1, fixed({}));
  filling_ = false;
}

// The switch is an atomic of its own and not part of the published copy, so no Publish is needed.
void TMidi_remote_control::ActivateCheckClick() { remote_.Active = ActivateCheck->isChecked(); }

bool TMidi_remote_control::PatternUsedElsewhere(int32_t index, const std::string& pattern) const {
  for (int32_t i = 0; i < remote_.Items.Count(); ++i)
    if (i != index && SameWithoutCase(remote_.Items.Item(i).Pattern, pattern)) return true;
  return false;
}

void TMidi_remote_control::MapChanged() { remote_.Publish(); }

// Takes over a mask typed in an item's row: row 3 changes item 2. The item keeps its command.
void TMidi_remote_control::StringGridSetEditText(int32_t row, const std::string& text) {
  const int32_t index = row - 1;
  if (index < 0 || index >= remote_.Items.Count()) return;  // the empty row keeps the typed mask
  TRemoteElem& item = remote_.Items.Item(index);
  const std::string pattern = FirstField(text);
  if (SameWithoutCase(pattern, item.Pattern)) return;
  // An empty mask would catch every message: the old one stays.
  if (!StorablePattern(pattern)) {
    // Puts the item's old mask back in the cell.
    FillGrid();
    return;
  }
  const std::string old = item.Pattern;
  item.Pattern = pattern;
  // Follows the new pattern and comes before MapChanged, so that the published copy includes what
  // the scan sets in the item.
  remote_.Items.ScanValueField(index);
  MapChanged();
  // The old mask is passed as empty while another item still uses it, so its filter entry stays.
  // The views passed are only good during the call.
  if (hooks_.SetThruFilter) hooks_.SetThruFilter(PatternUsedElsewhere(index, old) ? std::string() : old, pattern);
}

// The column plays no part. With three items rows 1 to 4 are allowed, provided a command is
// current in the list.
bool TMidi_remote_control::StringGridDragOver(int32_t col, int32_t row) const {
  DebugTrace("acol " + std::to_string(col) + " arow " + std::to_string(row));
  return CommandList->currentRow() >= 0 && row >= 1 && row < StringGrid->rowCount();
}

void TMidi_remote_control::StringGridDragDrop(int32_t col, int32_t row) {
  if (!StringGridDragOver(col, row)) return;
  const int32_t code = CommandList->currentRow();
  TRemoteItemsList& items = remote_.Items;
  // The last row adds an item; the rows above only get another command.
  if (row == StringGrid->rowCount() - 1) {
    QTableWidgetItem* cell = StringGrid->item(row, 0);
    const std::string mask = FirstField(cell ? cell->text().toStdString() : std::string());
    if (!StorablePattern(mask)) return;
    const int32_t i = items.AddItem(mask, code);
    // Nothing was added: the grid and the typed mask stay as they are.
    if (i < 0) return;
    items.ScanValueField(i);
    if (cell) {
      filling_ = true;
      // Emptied before FillGrid, which would otherwise carry the used mask into the new last row.
      cell->setText({});
      filling_ = false;
    }
    MapChanged();
    // The new item is kept out of thru at once.
    if (hooks_.SetThruFilter && !PatternUsedElsewhere(i, mask)) hooks_.SetThruFilter({}, mask);
  } else {
    // The mask stays the same, so neither a scan nor a change of the thru filter is needed.
    items.Item(row - 1).Code = static_cast<uint8_t>(code);
    MapChanged();
  }
  FillGrid();
}

void TMidi_remote_control::DelButtonClick() {
  const int32_t index = StringGrid->currentRow() - 1;
  // The header gives -1 and the last row gives Count(), so neither can be deleted.
  if (index < 0 || index >= remote_.Items.Count()) return;
  const std::string pattern = remote_.Items.Item(index).Pattern;
  // Asked while the item is still in the list, since index must name the item to leave out of the
  // comparison. A mask shared with another item stays in the filter.
  if (hooks_.SetThruFilter && !PatternUsedElsewhere(index, pattern)) hooks_.SetThruFilter(pattern, {});
  remote_.Items.Delete(index);
  MapChanged();
  FillGrid();
}

void TMidi_remote_control::LoadClick() {
  TFileDialogOptions options;
  options.Filter = kRmcFilter;
  options.DefaultSuffix = "rmc";
  options.InitialFolder = DataDir().string();
  options.Name = "OpenDialog";
  std::string file;
  if (!Prompts().OpenFileDialog(options, file)) return;
  // Read into a list of its own, so a failed load leaves the current map untouched.
  TRemoteItemsList read;
  bool ok = false;
  try {
    TFileStream stream(file, TFileMode::fmOpenRead);
    ok = read.LoadFromStream(stream);
  } catch (const EQuor&) {
    ok = false;
  }
  if (!ok) {
    Prompts().Message("The remote control map could not be read (a map is at most 1 MB): " + file, "Remote Control");
    return;
  }
  remote_.Items = std::move(read);
  FileLabel->setText(QString::fromStdString(std::filesystem::path(file).filename().string()));
  MapChanged();
  FillGrid();
  // A load can replace every mask, so the filter is rebuilt as a whole instead of mask by mask.
  if (hooks_.ApplyRemoteItems) hooks_.ApplyRemoteItems();
}

void TMidi_remote_control::SaveClick() {
  TFileDialogOptions options;
  options.Filter = kRmcFilter;
  options.DefaultSuffix = "rmc";
  options.InitialFolder = DataDir().string();
  options.Name = "SaveDialog";
  std::string file;
  if (!Prompts().SaveFileDialog(options, file)) return;
  const std::string text = remote_.Items.SaveToText();
  try {
    WriteFileAtomically(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "Remote Control");
    return;
  }
  // Reached only after a successful write, so a failed save leaves the earlier file name showing.
  FileLabel->setText(QString::fromStdString(std::filesystem::path(file).filename().string()));
}

}  // namespace quor
