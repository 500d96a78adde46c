/*
 * Lets the user edit the list of plug-in folders. The list widget is the working copy: FormCreate
 * fills it from the registry, the Add and Remove buttons change just the widget, and OkButtonClick
 * writes it back. Cancel therefore drops the edits without anything to undo.
 */
#include "windows/PlugInDirDia.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <string>
#include <vector>

#include "base/QuorRegistry.h"
#include "instruments/PlugNamesAndPaths.h"
#include "platform/Prompts.h"

namespace quor::windows {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect r) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setGeometry(r);
  return b;
}

}  // namespace

TPlugInDirDia::TPlugInDirDia(QWidget* parent) : QDialog(parent) {
  setObjectName("PlugInDirDia");
  setWindowTitle("Directories to look for plugins");
  PlugDirList = new QListWidget(this);
  PlugDirList->setObjectName("PlugDirList");
  PlugDirList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  AddDirButton = Button(this, "AddDirButton", "Add . . .", QRect(8, 170, 75, 25));
  RemDirButton = Button(this, "RemDirButton", "Remove highlighted from list", QRect(90, 170, 165, 25));
  OkButton = Button(this, "OkButton", "OK", QRect(266, 170, 75, 25));
  CancelButton = Button(this, "CancelButton", "Cancel", QRect(347, 170, 75, 25));
  // The buttons in a row, each at least as wide as its text needs; the
  // list and the dialog as wide as the row.
  int x = 8;
  for (QPushButton* b : {AddDirButton, RemDirButton, OkButton, CancelButton}) {
    b->setGeometry(x, 170, std::max(b->width(), b->sizeHint().width()), 25);
    // right() is left + width - 1, so a button 75 wide at 8 ends at 82 and the next starts at 89.
    // The wider gap sets OK and Cancel apart from the list buttons.
    x = b->geometry().right() + (b == RemDirButton ? 12 : 7);
  }
  // With all buttons at their minimum widths x ends at 427, and 430 wins; longer texts push the
  // width beyond that.
  const int width = std::max(430, x + 1);
  setFixedSize(width, 208);
  PlugDirList->setGeometry(8, 8, width - 16, 150);
  OkButton->setDefault(true);
  connect(AddDirButton, &QPushButton::clicked, this, [this] { AddDirButtonClick(); });
  connect(RemDirButton, &QPushButton::clicked, this, [this] { RemDirButtonClick(); });
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // Centring uses size(), so it has to follow setFixedSize.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(), size());
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
  }
  FormCreate();
}

// Appends without clearing the widget, so a second call would list the stored folders twice.
void TPlugInDirDia::FormCreate() {
  std::vector<std::string> list;
  QuorRegistry().LoadPlugDirectories(list);
  for (const std::string& d : list) PlugDirList->addItem(QString::fromStdString(d));
}

void TPlugInDirDia::AddDirButtonClick() {
  std::string folder;
  if (Prompts().SelectFolderDialog("Select plugin directory", folder) && !folder.empty())
    PlugDirList->addItem(QString::fromStdString(folder));
}

// Deleting an item also takes it out of its list widget. selectedItems() returns a separate list,
// so the deletions do not disturb the loop over it.
void TPlugInDirDia::RemDirButtonClick() { qDeleteAll(PlugDirList->selectedItems()); }

void TPlugInDirDia::OkButtonClick() {
  std::vector<std::string> list;
  for (int i = 0; i < PlugDirList->count(); ++i) list.push_back(PlugDirList->item(i)->text().toStdString());
  // Saved first, because UpdatePluginFolders is not handed the list.
  QuorRegistry().SavePlugDirectories(list);
  UpdatePluginFolders();
  accept();
}

}  // namespace quor::windows
