// The instrument collections window: the collections the program offers
// (the data folder's "Midi_inst") beside the hidden ones ("Midi_inst\Storage").
// Dragging an entry to the other list moves its file between the folders;
// files dropped from the desktop (DLS, SoundFont, instrument-name lists) are
// copied in, SoundFonts converted to DLS on the way.
#pragma once
#include <QListWidget>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Guid.h"

class QLabel;
class QMimeData;
class QPushButton;

namespace quor {
class TInstrumentCollectionList;
}

namespace quor::windows {

// The drag of an entry between the two lists.
inline constexpr const char* kCollectionEntryMimeType = "application/x-quorvelle-collection-entry";

class TVisibleCollections;

// One of the two lists: drags carry the list they came from.
class TCollectionListBox : public QListWidget {
 public:
  TCollectionListBox(TVisibleCollections& form, QWidget* parent);
  // What a drag of the entry in row carries.
  QMimeData* DragData(int row) const;

 protected:
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TVisibleCollections& form_;
};

class TVisibleCollections : public QWidget {
 public:
  // inUse answers whether the player plays from a collection (by default
  // the sampler's active instruments are asked).
  explicit TVisibleCollections(QWidget* parent = nullptr, std::function<bool(const TGuid&)> inUse = {});
  ~TVisibleCollections() override;

  void FormShow();
  void FormHide();
  void FillLists();
  // Whether a drag with data may be dropped on target; the drop itself.
  bool DragOver(const QListWidget* target, const QMimeData* data) const;
  void DragDrop(const QListWidget* target, const QMimeData* data);
  // Visible item i to the hidden folder, hidden item i to the visible one.
  void HideCollection(int index);
  void ShowCollection(int index);
  void DeleteHiddenButtonClick();
  // Files dropped from the desktop at a screen point: the side is the
  // visible one when the point lies inside VisibleList.
  void DropFiles(const std::vector<std::string>& files, const QPoint& globalPos);
  void AddDroppedFiles(const std::vector<std::string>& files, bool visibleSide);

  TInstrumentCollectionList* HiddenCollections() const { return hidden_.get(); }

  TCollectionListBox* VisibleList;
  TCollectionListBox* HiddenList;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* HintLabel;
  QPushButton* DeleteHiddenButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void RebuildHidden();
  std::function<bool(const TGuid&)> inUse_;
  std::unique_ptr<TInstrumentCollectionList> hidden_;
};

// The program's collections window (the last one made), or none.
TVisibleCollections* VisibleCollections();

// ---- file moves that lose nothing ----

// Moves file to target. With replace the target is replaced in one rename;
// without, an existing target makes the move fail. Across file systems the
// file is copied to a temporary name beside the target, renamed into place,
// and only then is the source removed. False with why set on failure, both
// files as they were.
bool MoveFileSafely(const std::filesystem::path& file, const std::filesystem::path& target, bool replace,
                    std::string& why);
// Copies file to target through a temporary name beside it; an existing
// target is replaced only once the copy is complete.
bool CopyFileSafely(const std::filesystem::path& file, const std::filesystem::path& target, std::string& why);

}  // namespace quor::windows
