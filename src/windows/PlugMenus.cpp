/*
 * Turns the XML catalogue of plug-ins into nested menus. BuildPluginMenu starts at the top-level
 * folders, and BuildFolderMenu calls itself for the folders below them. The click handler and its
 * data pointer are passed down unchanged to the plug-in items.
 */
#include "windows/PlugMenus.h"

#include "instruments/PlugNamesAndPaths.h"

namespace quor::windows {

TPlugMenuItem::TPlugMenuItem(QObject* owner, const QString& caption) : QAction(caption, owner) {}

// QAction::setMenu does not take ownership of the menu, hence the unique_ptr.
QMenu* TPlugMenuItem::SubMenu() {
  if (!subMenu_) {
    subMenu_ = std::make_unique<QMenu>(text());
    setMenu(subMenu_.get());
  }
  return subMenu_.get();
}

TPlugMenuItem* NewPlugMenuItem(QObject* owner, const QString& caption, const TGuid* guid, TPlugMenuClick click,
                               void* data, int tag, bool enabled) {
  auto* item = new TPlugMenuItem(owner, caption);
  if (guid) item->Guid = *guid;
  item->Tag = tag;
  item->setEnabled(enabled);
  // The connection holds its own copy of click but just the pointer data, which must stay valid as
  // long as the item can be triggered.
  if (click) QObject::connect(item, &QAction::triggered, item, [item, click, data] { click(*item, data); });
  return item;
}

TPlugMenuItem* BuildFolderMenu(const QDomElement& folder, QObject* owner, const TPlugMenuClick& click, void* data) {
  const TPluginXmlNames& n = PluginXmlNames();
  const QString path = folder.attribute(n.Path);
  const bool topLevel = folder.parentNode().toElement().tagName() != n.Folder;
  // A top-level folder shows its full path, a nested one its last part: "/opt/vst/synths/" becomes
  // "synths", since empty sections are skipped.
  const QString caption = topLevel ? path : path.section('/', -1, -1, QString::SectionSkipEmpty);
  TPlugMenuItem* item = NewPlugMenuItem(owner, caption, nullptr, nullptr, nullptr, -1, true);
  QMenu* sub = item->SubMenu();
  for (QDomElement d = XmlNextChildNamed(folder, QDomElement(), n.Dll); !d.isNull(); d = XmlNextChildNamed(folder, d, n.Dll)) {
    const TGuid guid = PluginNodeGuid(d);
    if (guid.IsNull()) continue;
    // The folder item owns its entries, so deleting it deletes the whole branch.
    sub->addAction(NewPlugMenuItem(item, d.attribute(n.Name), &guid, click, data, -1, true));
  }
  // Sub-folders come after the plug-ins, and those without plug-ins are left out; BuildPluginMenu
  // makes no such test for top-level folders.
  for (QDomElement f = XmlNextChildNamed(folder, QDomElement(), n.Folder); !f.isNull();
       f = XmlNextChildNamed(folder, f, n.Folder))
    if (FolderHasPlugins(f)) sub->addAction(BuildFolderMenu(f, item, click, data));
  return item;
}

void BuildPluginMenu(QMenu* menu, const TPlugMenuClick& click, void* data) {
  QDomDocument* doc = PluginCatalogue();
  if (!doc || !menu) return;
  const TPluginXmlNames& n = PluginXmlNames();
  const QDomElement root = doc->documentElement();
  for (QDomElement f = XmlNextChildNamed(root, QDomElement(), n.Folder); !f.isNull(); f = XmlNextChildNamed(root, f, n.Folder))
    menu->addAction(BuildFolderMenu(f, menu, click, data));
}

}  // namespace quor::windows
