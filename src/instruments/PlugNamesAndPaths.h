// The catalogue of the plug-in folders: every library found in them with its
// plug-in identity, kept in "QuorPluginFolders.xml" in the data folder. It is
// refreshed at start and when the folder list changes (only new libraries are
// probed), and answers which library and name a plug-in GUID stands for.
#pragma once
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace quor {

inline constexpr const char* kPluginCatalogueFile = "QuorPluginFolders.xml";
// Sub-folders deeper than this below a listed folder are not followed.
inline constexpr int kMaxPluginFolderDepth = 32;

// The element and attribute names.
struct TPluginXmlNames {
  QString Folder{"folder"}, Dll{"dll"}, Path{"path"}, Name{"name"}, Guid{"guid"}, Flags{"flags"};
};
const TPluginXmlNames& PluginXmlNames();

// Refreshes the catalogue from the folders to search (the stored list, its
// defaults, $VST_PATH) and saves it to the data folder.
void UpdatePluginFolders();
// The same for the given folders and catalogue file.
void UpdatePluginFolders(const std::vector<std::string>& folders, const std::filesystem::path& file);
// Refreshes one folder element and everything below it.
void ScanPluginFolder(QDomElement folder);

// The catalogue, null before the first update; FreePluginCatalogue drops it.
QDomDocument* PluginCatalogue();
void FreePluginCatalogue();

// True when a library below folder is a plug-in.
bool FolderHasPlugins(const QDomElement& folder);
// The first "dll" element below folder, depth first, whose GUID equals guid
// (on its last 96 bits alone when compareAll is false); libraries that are
// no plug-in never match.
bool FindPluginNode(const QDomElement& folder, const TGuid& guid, bool compareAll, QDomElement& result);
// The next child element after after (the first when after is null) whose
// name is name; null when there is none.
QDomElement XmlNextChildNamed(const QDomElement& parent, const QDomElement& after, const QString& name);

// The library's name, or its full path; empty when not catalogued.
std::string PluginNameFromGuid(const TGuid& guid);
std::string PluginPathFromGuid(const TGuid& guid);

// The GUID of a "dll" element (null when missing or malformed).
TGuid PluginNodeGuid(const QDomElement& dll);

}  // namespace quor
