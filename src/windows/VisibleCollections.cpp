/*
 * Keeps two list boxes in step with two folders, where moving an entry means moving its file first
 * and its in-memory summary second. The visible side is the program-wide collection list, while
 * the hidden side is a list this window owns only between show and hide. Entry drags carry a side
 * letter and an index, and desktop drops carry file URLs; both end in the window's own methods,
 * not in Qt's item moving. After a change the boxes are refilled, because each item stores an
 * index into its list. The file helpers report failure through a text and work through temporary
 * names, so a partial copy never stands under the final name.
 */
#include "windows/VisibleCollections.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "instruments/DLSFiles.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SF2FontReader.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "widgets/LocaliseForm.h"
#include "widgets/WindowUtils.h"
#include "windows/ChannelProgramSelector.h"

namespace quor::windows {

namespace fs = std::filesystem;

namespace {

// The window made last. Its destructor clears this only if it still points to that same window.
TVisibleCollections* g_collections = nullptr;

// Item data holding the entry's index in its collection list. A removal shifts later indices, so
// the boxes must be refilled before the next drag or delete reads them.
constexpr int kIndexRole = Qt::UserRole + 1;

fs::path VisibleFolder() { return DataDir() / "Midi_inst"; }
fs::path HiddenFolder() { return DataDir() / "Midi_inst" / "Storage"; }

std::string ErrnoText(int e) { return std::strerror(e); }

std::string UpperCase(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The list box an entry's drag came from: 'V' or 'H', then its index.
QByteArray EntryDrag(bool visible, int index) {
  // Entry 12 of the visible list becomes "V12", which ParseEntryDrag turns back into visible =
  // true and index = 12.
  return QByteArray(visible ? "V" : "H") + QByteArray::number(index);
}

// Rejects a lone letter, an unknown side and a non-numeric rest such as "Hx". The outputs may
// already have been written when it returns false, so use them only after true. The index is not
// compared with the list's length here.
bool ParseEntryDrag(const QMimeData* data, bool& visible, int& index) {
  if (!data || !data->hasFormat(kCollectionEntryMimeType)) return false;
  const QByteArray b = data->data(kCollectionEntryMimeType);
  if (b.size() < 2 || (b[0] != 'V' && b[0] != 'H')) return false;
  bool ok = false;
  index = b.mid(1).toInt(&ok);
  visible = b[0] == 'V';
  return ok;
}

// The dropped SoundFont written as a DLS collection at target (through a
// temporary file, so nothing half written is ever found there).
bool ImportSF2AsDLS(const fs::path& file, const fs::path& target, std::string& why) {
  // Override cursors stack, so this one needs exactly one restore. Catching standard exceptions
  // below keeps a failed read or save from skipping it.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool ok = false;
  try {
    std::string reason;
    std::unique_ptr<TSF2Struc> bank = ReadSF2File(file, &reason);
    if (!bank) {
      why = reason.empty() ? "not a readable SoundFont 2 bank" : reason;
    } else if (std::unique_ptr<TDLSClass> collection = ConvertSF2ToDLS(*bank)) {
      SaveDLSFile(*collection, target);
      // Reached only if the save did not throw, so a failed write is reported as a failure.
      ok = true;
    } else {
      why = "the bank could not be converted";
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  QApplication::restoreOverrideCursor();
  return ok;
}

void TellFailure(const std::string& what, const fs::path& file, const std::string& why) {
  Prompts().Message("Could not " + what + " " + file.filename().string() + ": " + why, "");
}

}  // namespace

// ---- moves and copies ----

bool CopyFileSafely(const fs::path& file, const fs::path& target, std::string& why) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    why = "not a file";
    return false;
  }
  fs::path temp;
  // The temporary file sits beside the target so that the final rename stays within one file
  // system. The descriptor is closed at once because the copy opens the file by name.
  const int fd = CreateTempBeside(target, temp);
  if (fd < 0) {
    why = ErrnoText(errno);
    return false;
  }
  ::close(fd);
  // The temporary file already exists by now, so without overwrite_existing this copy would fail.
  if (!fs::copy_file(file, temp, fs::copy_options::overwrite_existing, ec)) {
    // The text is taken before the cleanup, which reuses ec and would overwrite the reason.
    why = ec.message();
    fs::remove(temp, ec);
    return false;
  }
  if (!RenameOverTarget(temp, target)) {
    // errno is read before the cleanup, whose own system calls may change it.
    why = ErrnoText(errno);
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// Tries a plain rename first and copies only when the kernel reports EXDEV, meaning different file
// systems. Any other error ends the move. The replace flag picks the call at both stages: a rename
// that overwrites, or an operation that fails if the target exists.
bool MoveFileSafely(const fs::path& file, const fs::path& target, bool replace, std::string& why) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    why = "not a file";
    return false;
  }
  int err = 0;
  if (replace) {
    if (::rename(file.c_str(), target.c_str()) == 0) return true;
    err = errno;
  } else {
    // The kernel checks for the target and renames in one step, so a file created in between
    // cannot be overwritten, as it could after a separate exists test.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace rename: a new link fails when
      // the target exists.
      if (::link(file.c_str(), target.c_str()) == 0) {
        ::unlink(file.c_str());
        return true;
      }
      // The link's error now decides what follows. After EINVAL from the rename, EEXIST from the
      // link gives the name-taken message, and EXDEV leads on to the copy.
      err = errno;
    }
  }
  if (err == EEXIST) {
    why = "a file of that name is already there";
    return false;
  }
  if (err != EXDEV) {
    why = ErrnoText(err);
    return false;
  }
  // Another file system: a complete copy beside the target goes into place
  // before the source is removed.
  fs::path temp;
  const int fd = CreateTempBeside(target, temp);
  if (fd < 0) {
    why = ErrnoText(errno);
    return false;
  }
  ::close(fd);
  if (!fs::copy_file(file, temp, fs::copy_options::overwrite_existing, ec)) {
    why = ec.message();
    fs::remove(temp, ec);
    return false;
  }
  bool placed = false;
  if (replace) {
    placed = RenameOverTarget(temp, target);
    err = errno;
  } else {
    // A hard link refuses an existing target, which a plain rename would overwrite.
    placed = ::link(temp.c_str(), target.c_str()) == 0;
    // Saved here because the removal of the temporary file may change errno before the reason is
    // built.
    err = errno;
  }
  // A successful rename has used up the temporary name, but a link leaves it as a second name for
  // the same file. It therefore has to go after every no-replace attempt and after a failed
  // replace.
  if (!placed || !replace) fs::remove(temp, ec);
  if (!placed) {
    why = err == EEXIST ? "a file of that name is already there" : ErrnoText(err);
    return false;
  }
  // The source goes last, once the complete copy stands under the target name.
  fs::remove(file, ec);
  return true;
}

// ---- the list boxes ----

TCollectionListBox::TCollectionListBox(TVisibleCollections& form, QWidget* parent) : QListWidget(parent), form_(form) {
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

// The URL type is listed beside the entry type so that the view also takes files from the desktop.
QStringList TCollectionListBox::mimeTypes() const { return {kCollectionEntryMimeType, "text/uri-list"}; }

QMimeData* TCollectionListBox::DragData(int row) const {
  const QListWidgetItem* entry = item(row);
  // Null for a row without an item; Qt starts no drag when it gets no data.
  if (!entry) return nullptr;
  auto* data = new QMimeData;
  // The side is found by comparing this box with the form's visible one, and the index comes from
  // the item's data.
  data->setData(kCollectionEntryMimeType, EntryDrag(this == form_.VisibleList, entry->data(kIndexRole).toInt()));
  return data;
}

QMimeData* TCollectionListBox::mimeData(const QList<QListWidgetItem*>& items) const {
  return items.isEmpty() ? nullptr : DragData(row(items.first()));
}

void TCollectionListBox::dragEnterEvent(QDragEnterEvent* event) {
  // File URLs are accepted on either list without looking at their names. An entry drag is
  // accepted only over the list it did not come from.
  if (event->mimeData()->hasUrls() || form_.DragOver(this, event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

// Repeats the test made on entering, because Qt asks again as the pointer moves and the base view
// would otherwise apply its own rules.
void TCollectionListBox::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() || form_.DragOver(this, event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

void TCollectionListBox::dropEvent(QDropEvent* event) {
  if (event->mimeData()->hasUrls()) {
    std::vector<std::string> files;
    DroppedFileList(event->mimeData(), files);
    // The event's position is relative to the viewport, while DropFiles chooses the side by screen
    // position.
    form_.DropFiles(files, viewport()->mapToGlobal(event->position().toPoint()));
  } else {
    form_.DragDrop(this, event->mimeData());
  }
  // The lists are refilled by the window; the view must not move items itself.
  event->setDropAction(Qt::IgnoreAction);
  // With the action set to ignore, the source view does not see a completed move. After one it
  // would remove the dragged row itself, on top of the refill.
  event->accept();
}

// ---- the window ----

TVisibleCollections::TVisibleCollections(QWidget* parent, std::function<bool(const TGuid&)> inUse)
    : QWidget(parent, Qt::Window), inUse_(std::move(inUse)) {
  // An empty function would throw when called, so the default is put in before HideCollection can
  // use it.
  if (!inUse_) inUse_ = [](const TGuid& g) { return IsCollectionInUse(g); };
  setObjectName("VisibleCollections");
  setWindowTitle("Visible instrument collections");
  resize(520, 356);
  Label1 = new QLabel("Visible", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(8, 8, 240, 18);
  Label2 = new QLabel("Hidden", this);
  Label2->setObjectName("Label2");
  Label2->setGeometry(272, 8, 240, 18);
  VisibleList = new TCollectionListBox(*this, this);
  VisibleList->setObjectName("VisibleList");
  VisibleList->setGeometry(8, 28, 240, 256);
  HiddenList = new TCollectionListBox(*this, this);
  HiddenList->setObjectName("HiddenList");
  HiddenList->setGeometry(272, 28, 240, 256);
  DeleteHiddenButton = new QPushButton("Delete hidden collection", this);
  DeleteHiddenButton->setObjectName("DeleteHiddenButton");
  DeleteHiddenButton->setGeometry(272, 292, 240, 26);
  HintLabel = new QLabel(this);
  HintLabel->setObjectName("HintLabel");
  HintLabel->setGeometry(8, 326, 504, 20);
  // The window takes drops too, so files released outside both boxes still arrive.
  setAcceptDrops(true);
  connect(DeleteHiddenButton, &QPushButton::clicked, this, [this] { DeleteHiddenButtonClick(); });
  auto text = [](const char* object, int caption) { return TLocalText{object, caption, 0, {}}; };
  LocaliseForm(this,
               {text("", 100), text("Label1", 102), text("Label2", 103), text("DeleteHiddenButton", 851),
                text("HintLabel", 852)},
               101);
  g_collections = this;
}

TVisibleCollections::~TVisibleCollections() {
  if (g_collections == this) g_collections = nullptr;
}

TVisibleCollections* VisibleCollections() { return g_collections; }

void TVisibleCollections::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TVisibleCollections::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  FormHide();
}

void TVisibleCollections::FormShow() {
  // The folder is read before the boxes are filled, because FillLists shows whatever hidden_ holds
  // at that moment.
  RebuildHidden();
  FillLists();
}

void TVisibleCollections::FormHide() {
  // From here until the next show hidden_ is null, and the methods that use it test for that.
  hidden_.reset();
  HiddenList->clear();
}

void TVisibleCollections::RebuildHidden() {
  hidden_ = std::make_unique<TInstrumentCollectionList>(HiddenFolder(), false);
}

void TVisibleCollections::FillLists() {
  auto fill = [](QListWidget* box, const TInstrumentCollectionList* list) {
    box->clear();
    if (!list) return;
    for (int i = 0; i < list->Count(); ++i) {
      const TDLSSummaryClass* s = list->Items(i);
      // Passing the box to the item's constructor appends the item and gives the box ownership.
      auto* item = new QListWidgetItem(QString::fromStdString(s->Name + (s->IsDLSFile() ? " (dls)" : " (ext)")), box);
      item->setData(kIndexRole, i);
    }
  };
  fill(VisibleList, InstrumentCollectionList());
  fill(HiddenList, hidden_.get());
}

bool TVisibleCollections::DragOver(const QListWidget* target, const QMimeData* data) const {
  bool fromVisible = false;
  int index = 0;
  if (!ParseEntryDrag(data, fromVisible, index)) return false;
  // A drop is valid only across the lists: from visible to hidden, or from hidden to visible.
  return (target == HiddenList && fromVisible) || (target == VisibleList && !fromVisible);
}

void TVisibleCollections::DragDrop(const QListWidget* target, const QMimeData* data) {
  // DragOver has already parsed the same data, so the second parse below succeeds and its result
  // needs no test.
  if (!DragOver(target, data)) return;
  bool fromVisible = false;
  int index = 0;
  ParseEntryDrag(data, fromVisible, index);
  if (fromVisible) HideCollection(index);
  else ShowCollection(index);
}

// Moves the file first, so a failed move leaves both lists unchanged. Only then does the summary
// pass from the program's list to the hidden one.
void TVisibleCollections::HideCollection(int index) {
  TInstrumentCollectionList* list = InstrumentCollectionList();
  TDLSSummaryClass* s = list ? list->Items(index) : nullptr;
  // The default bank has no file of its own in the folder.
  if (!s || !s->Descriptor || s->Descriptor->FileName.empty()) return;
  // A collection the player is using stays where it is, file and entry alike.
  if (inUse_(s->DLID)) {
    Prompts().Message(LangText(97), "");
    return;
  }
  const fs::path file = s->Descriptor->FileName;
  const fs::path target = HiddenFolder() / file.filename();
  std::error_code ec;
  fs::create_directories(HiddenFolder(), ec);
  std::string why;
  // Replacing is allowed here, so a hidden file of the same name gives way. ShowCollection passes
  // false and refuses instead.
  if (!MoveFileSafely(file, target, true, why)) {
    TellFailure("hide", file, why);
    return;
  }
  // The path is updated while the program's list still owns the summary. The next call hands over
  // ownership, and moved may then be destroyed if no hidden list is loaded.
  s->Descriptor->FileName = target.string();
  std::unique_ptr<TDLSSummaryClass> moved = DeleteInstrumentCollection(index);
  if (hidden_ && moved) {
    // The file it replaced is gone from the hidden list too.
    for (int i = hidden_->Count() - 1; i >= 0; --i) {
      const TDLSSummaryClass* h = hidden_->Items(i);
      // Going from the end down keeps the remaining indices right: removing entry 3 shifts only
      // entries that were already checked.
      if (h->Descriptor && fs::path(h->Descriptor->FileName) == target) hidden_->Remove(i);
    }
    hidden_->Append(std::move(moved));
  }
  FillLists();
  RefreshChannelProgramSelector();
}

void TVisibleCollections::ShowCollection(int index) {
  TDLSSummaryClass* s = hidden_ ? hidden_->Items(index) : nullptr;
  if (!s || !s->Descriptor || s->Descriptor->FileName.empty()) return;
  const fs::path file = s->Descriptor->FileName;
  const fs::path target = VisibleFolder() / file.filename();
  std::error_code ec;
  fs::create_directories(VisibleFolder(), ec);
  std::string why;
  if (!MoveFileSafely(file, target, false, why)) {
    TellFailure("show", file, why);
    return;
  }
  s->Descriptor->FileName = target.string();
  // Remove hands the summary over to the program's list, so it has one owner throughout and is not
  // read from disk again.
  AddInstrumentCollection(hidden_->Remove(index));
  FillLists();
  RefreshChannelProgramSelector();
}

void TVisibleCollections::DeleteHiddenButtonClick() {
  const QListWidgetItem* item = HiddenList->currentItem();
  const TDLSSummaryClass* s = item && hidden_ ? hidden_->Items(item->data(kIndexRole).toInt()) : nullptr;
  if (!s || !s->Descriptor || s->Descriptor->FileName.empty()) return;
  const fs::path file = s->Descriptor->FileName;
  std::error_code ec;
  // A file that is already gone returns false without an error code and is not reported.
  if (!fs::remove(file, ec) && ec) TellFailure("delete", file, ec.message());
  // Reading the folder again makes the list follow the disk: after a failed delete the entry is
  // still there.
  RebuildHidden();
  FillLists();
}

void TVisibleCollections::DropFiles(const std::vector<std::string>& files, const QPoint& globalPos) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Built in screen coordinates to match globalPos. A point outside this rectangle counts as the
  // hidden side, even when it lies on neither box.
  const QRect visible(VisibleList->mapToGlobal(QPoint(0, 0)), VisibleList->size());
  AddDroppedFiles(files, visible.contains(globalPos));
  QApplication::restoreOverrideCursor();
}

// Works in two passes: all files are brought into the folder first, then the visible ones are
// loaded and registered. A file that fails is reported and skipped, and the rest go on.
void TVisibleCollections::AddDroppedFiles(const std::vector<std::string>& files, bool visibleSide) {
  const fs::path folder = visibleSide ? VisibleFolder() : HiddenFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::vector<fs::path> batch;
  for (const std::string& name : files) {
    const fs::path file = name;
    const bool soundFont = UpperCase(file.extension().string()) == ".SF2";
    fs::path target = folder / file.filename();
    // The existence test has to use the converted name: "Piano.sf2" is checked and stored as
    // "Piano.dls".
    if (soundFont) target.replace_extension(".dls");
    if (fs::exists(target, ec)) {
      // An existing file is never overwritten. The hidden side says so, while the visible side
      // skips it silently.
      if (!visibleSide) Prompts().Message(file.filename().string() + " already present.", "");
      continue;
    }
    std::string why;
    const bool done = soundFont ? ImportSF2AsDLS(file, target, why) : CopyFileSafely(file, target, why);
    if (!done) {
      TellFailure(soundFont ? "convert" : "copy", file, why);
      continue;
    }
    // The hidden namesake goes only once its replacement is complete.
    if (visibleSide) fs::remove(HiddenFolder() / target.filename(), ec);
    batch.push_back(target);
  }
  if (visibleSide) {
    for (const fs::path& target : batch) {
      std::string ext = UpperCase(target.extension().string());
      std::unique_ptr<TDLSSummaryClass> summary;
      // The extension picks the loader. Files of any other type stay copied in the folder but get
      // no entry in the program's list.
      if (ext == ".DLS") summary = LoadDLSSummary(target);
      else if (ext == ".MOD") summary = LoadInstrumentNameList(target);
      else continue;
      if (!summary) {
        TellFailure("load", target, "not a readable collection");
        continue;
      }
      AddInstrumentCollection(std::move(summary));
      RefreshChannelProgramSelector();
    }
  }
  // New files may have arrived or a namesake may have gone, so the hidden list is read again, but
  // only if it is loaded.
  if (hidden_) RebuildHidden();
  FillLists();
}

void TVisibleCollections::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  else event->ignore();
}

void TVisibleCollections::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  DroppedFileList(event->mimeData(), files);
  DropFiles(files, mapToGlobal(event->position().toPoint()));
  event->acceptProposedAction();
}

}  // namespace quor::windows
