// The plug-in catalogue file as the program meets one at start: read,
// checked and kept for the listed folders, then asked for the libraries it
// names. Shared by the corpus replay and plugcat_fuzz.
#pragma once
#include <QByteArray>
#include <QDomDocument>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "instruments/PlugNamesAndPaths.h"
#include "support/ScratchFolder.h"

namespace quor::test {

// The GUIDs the catalogue's "dll" elements name, depth first (at most 256).
inline void CollectCatalogueGuids(const QDomElement& folder, std::vector<TGuid>& out, int depth = 0) {
  const TPluginXmlNames& n = PluginXmlNames();
  if (depth > kMaxPluginFolderDepth) return;
  for (QDomElement d = XmlNextChildNamed(folder, QDomElement(), n.Dll); !d.isNull() && out.size() < 256;
       d = XmlNextChildNamed(folder, d, n.Dll))
    out.push_back(PluginNodeGuid(d));
  for (QDomElement f = XmlNextChildNamed(folder, QDomElement(), n.Folder); !f.isNull();
       f = XmlNextChildNamed(folder, f, n.Folder))
    CollectCatalogueGuids(f, out, depth + 1);
}

// Answers how many of the libraries the catalogue names it finds again by
// GUID. The folder it lists is "plugins" in the scratch folder (a relative
// path, so inputs can name it).
inline int ReadPluginCatalogueInput(std::span<const uint8_t> bytes) {
  ClearScratchFolder();
  const std::filesystem::path file = ScratchFolder() / kPluginCatalogueFile;
  WriteScratchFile(file, bytes.data(), bytes.size());
  std::filesystem::create_directories(ScratchFolder() / "plugins");
  // What the lookups of the catalogue make of the file as it stands.
  QDomDocument doc;
  std::vector<TGuid> guids;
  if (doc.setContent(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))))
    CollectCatalogueGuids(doc.documentElement(), guids);
  int found = 0;
  for (const TGuid& g : guids) {
    QDomElement e;
    found += FindPluginNode(doc.documentElement(), g, true, e) ? 1 : 0;
    (void)FindPluginNode(doc.documentElement(), g, false, e);
  }
  (void)FolderHasPlugins(doc.documentElement());
  // The program's own load, kept for the listed folder and saved again.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(ScratchFolder());
  FreePluginCatalogue();
  UpdatePluginFolders({"plugins"}, file);
  for (const TGuid& g : guids) {
    (void)PluginNameFromGuid(g);
    (void)PluginPathFromGuid(g);
  }
  FreePluginCatalogue();
  std::filesystem::current_path(here);
  return found;
}

}  // namespace quor::test
