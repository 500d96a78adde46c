#include "windows/PlugInDirDia.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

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
  setFixedSize(430, 208);
  PlugDirList = new QListWidget(this);
  PlugDirList->setObjectName("PlugDirList");
  PlugDirList->setGeometry(8, 8, 414, 150);
  PlugDirList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  AddDirButton = Button(this, "AddDirButton", "Add . . .", QRect(8, 170, 75, 25));
  RemDirButton = Button(this, "RemDirButton", "Remove highlighted from list", QRect(90, 170, 165, 25));
  OkButton = Button(this, "OkButton", "OK", QRect(266, 170, 75, 25));
  CancelButton = Button(this, "CancelButton", "Cancel", QRect(347, 170, 75, 25));
  OkButton->setDefault(true);
  connect(AddDirButton, &QPushButton::clicked, this, [this] { AddDirButtonClick(); });
  connect(RemDirButton, &QPushButton::clicked, this, [this] { RemDirButtonClick(); });
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(), size());
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
  }
  FormCreate();
}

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

void TPlugInDirDia::RemDirButtonClick() { qDeleteAll(PlugDirList->selectedItems()); }

void TPlugInDirDia::OkButtonClick() {
  std::vector<std::string> list;
  for (int i = 0; i < PlugDirList->count(); ++i) list.push_back(PlugDirList->item(i)->text().toStdString());
  QuorRegistry().SavePlugDirectories(list);
  UpdatePluginFolders();
  accept();
}

}  // namespace quor::windows
