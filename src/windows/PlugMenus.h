// Menus of the catalogued plug-ins: one sub-menu per plug-in folder, one item
// per plug-in, each item knowing the GUID of the plug-in it stands for.
#pragma once
#include <QAction>
#include <QDomElement>
#include <QMenu>

#include <functional>
#include <memory>

#include "platform/Guid.h"

namespace quor::windows {

class TPlugMenuItem;
using TPlugMenuClick = std::function<void(TPlugMenuItem& item, void* data)>;

class TPlugMenuItem : public QAction {
 public:
  TPlugMenuItem(QObject* owner, const QString& caption);
  // The sub-menu of a folder item (made on first use, owned by the item).
  QMenu* SubMenu();
  TGuid Guid;  // zero for folder items
  int Tag = -1;

 private:
  std::unique_ptr<QMenu> subMenu_;
};

// A new item: caption, the plug-in's GUID (or none), the click handler with
// its data, tag and enabled state.
TPlugMenuItem* NewPlugMenuItem(QObject* owner, const QString& caption, const TGuid* guid, TPlugMenuClick click,
                               void* data, int tag, bool enabled);
// Appends one sub-menu per top-level catalogue folder to menu (nothing
// before the catalogue is loaded).
void BuildPluginMenu(QMenu* menu, const TPlugMenuClick& click, void* data);
// The item of one catalogue folder with its plug-ins and the sub-folders
// holding plug-ins.
TPlugMenuItem* BuildFolderMenu(const QDomElement& folder, QObject* owner, const TPlugMenuClick& click, void* data);

}  // namespace quor::windows
