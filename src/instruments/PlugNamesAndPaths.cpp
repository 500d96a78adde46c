/*
 * Keeps an XML document of plug-in folders and libraries in step with the disk and looks plug-ins
 * up in it by GUID. An update loads the document if none is held, matches its top folders to the
 * given list, rescans each tree and writes the file only when the text has changed. At each level,
 * elements still found on disk stay with their stored identity, others are removed, and new
 * libraries are probed. Name and path lookups read the shared document, so they find nothing
 * before the first update or once it has been freed.
 */
#include "instruments/PlugNamesAndPaths.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "instruments/VstProbe.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootName = "PluginFolders";
constexpr const char* kLibrarySuffix = ".so";
// Libraries with this in their name are never loaded.
constexpr const char* kNotExamined = " DXi";
// A larger catalogue file is no catalogue of ours.
constexpr int64_t kMaxCatalogueSize = 64 << 20;

// Read from the file once; later updates go on from this copy until FreePluginCatalogue drops it.
std::unique_ptr<QDomDocument> g_doc;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

void StartAfresh(QDomDocument& doc) {
  doc = QDomDocument();
  doc.appendChild(doc.createElement(kRootName));
}

void LoadCatalogue(QDomDocument& doc, const fs::path& file) {
  // The empty catalogue is in place before anything can fail, so each early return below leaves a
  // document with a root element.
  StartAfresh(doc);
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  std::vector<uint8_t> bytes;
  const auto size = fs::file_size(file, ec);
  if (ec || size > static_cast<uintmax_t>(kMaxCatalogueSize) || !ReadWholeFile(file, bytes)) {
    DebugTrace("Plug-in catalogue " + file.string() + " unreadable; started afresh");
    return;
  }
  // Parsed into a document of its own, so that a failed parse or a wrong root leaves doc as
  // StartAfresh made it.
  QDomDocument read;
  QString error;
  int line = 0, column = 0;
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  if (!read.setContent(data, &error, &line, &column)) {
    DebugTrace("Plug-in catalogue " + file.string() + " does not parse (line " + std::to_string(line) + ": " +
               S(error) + "); started afresh");
    return;
  }
  if (read.documentElement().tagName() != kRootName) {
    DebugTrace("Plug-in catalogue " + file.string() + " has no " + kRootName + "; started afresh");
    return;
  }
  doc = read;
}

struct TFolderEntries {
  std::vector<std::string> Libraries;  // names without ".so"
  std::vector<std::string> Folders;    // full paths
};

// Lists a single folder without going down into it. A folder that cannot be opened gives two empty
// lists, upon which Scan removes what was catalogued below it.
TFolderEntries ListFolder(const std::string& path, const std::vector<fs::path>& ancestors, int depth) {
  TFolderEntries out;
  std::error_code ec;
  fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  const std::string suffix = kLibrarySuffix;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code e2;
    // The entry's own type (from the listing, no stat unless it is a link).
    if (it->is_directory(e2)) {
      // depth belongs to the folder being listed, 0 for a top one. At depth 32 the libraries are
      // still listed, but no sub-folders.
      if (name.empty() || name[0] == '.' || depth >= kMaxPluginFolderDepth) continue;
      // A folder that is already on the way down (a link back up) is not
      // followed again.
      const fs::path real = fs::canonical(it->path(), e2);
      if (e2 || std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end()) continue;
      // Kept as reached, not as resolved: KeepListed compares this text with the path attribute
      // from the last scan.
      out.Folders.push_back(path + "/" + name);
    } else if (it->is_regular_file(e2) && name.size() > suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // The size test leaves out a file named just ".so", whose stripped name would be empty.
      out.Libraries.push_back(name.substr(0, name.size() - suffix.size()));
    }
  }
  // Directory order is the file system's; the catalogue lists by name.
  std::sort(out.Libraries.begin(), out.Libraries.end());
  std::sort(out.Folders.begin(), out.Folders.end());
  return out;
}

// Keeps the children named tag whose attribute is among wanted and marks
// those; removes the others. Answers the wanted entries not found.
std::vector<std::string> KeepListed(QDomElement& parent, const QString& tag, const QString& attribute,
                                    const std::vector<std::string>& wanted) {
  std::vector<bool> found(wanted.size(), false);
  QDomElement child = XmlNextChildNamed(parent, QDomElement(), tag);
  while (!child.isNull()) {
    // Fetched before a possible removal, since a removed child has no siblings left to go on from.
    const QDomElement next = XmlNextChildNamed(parent, child, tag);
    const std::string value = S(child.attribute(attribute));
    const auto at = std::find(wanted.begin(), wanted.end(), value);
    if (at == wanted.end()) {
      parent.removeChild(child);
    } else {
      found[static_cast<size_t>(at - wanted.begin())] = true;
    }
    child = next;
  }
  std::vector<std::string> missing;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (!found[i]) missing.push_back(wanted[i]);
  return missing;
}

// Tells the user once per scan that libraries were left unexamined.
void ReportUnprobed(const std::string& why) {
  if (why.empty()) return;
  Prompts().Message("Plug-ins could not be examined: " + why +
                        ". The libraries not yet listed are examined at the next scan.",
                    "");
}

// Brings one folder element in step with the disk, then does the same for its sub-folders.
// ancestors holds the resolved paths from the top folder down to this one; the push here and the
// pop at the end must stay paired, or ListFolder would take a sibling for an ancestor. A
// QDomElement is a handle to a shared node, so the copy passed in still edits the catalogue.
void Scan(QDomElement folder, std::vector<fs::path>& ancestors, int depth, std::string& unprobed) {
  const TPluginXmlNames& n = PluginXmlNames();
  const std::string path = S(folder.attribute(n.Path));
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  ancestors.push_back(ec ? fs::path(path) : real);
  const TFolderEntries entries = ListFolder(path, ancestors, depth);
  QDomDocument doc = folder.ownerDocument();

  // Matching goes by name alone: a library already listed keeps its GUID and flags and is not
  // probed again.
  for (const std::string& name : KeepListed(folder, n.Dll, n.Name, entries.Libraries)) {
    TGuid guid;
    int32_t flags = 0;
    // A library skipped for its name is still listed, with a null GUID and flags 0, so lookups
    // pass over it.
    if (name.find(kNotExamined) == std::string::npos) {
      std::string why;
      const TProbeResult probed = ProbeVstLibrary(path + "/" + name, guid, flags, why);
      if (probed == TProbeResult::NotRun) {
        // Nothing is known of the library: it stays unlisted, so the next
        // scan examines it again instead of taking it for no plug-in.
        DebugTrace("Not examined: " + path + "/" + name + " (" + why + ")");
        if (unprobed.empty()) unprobed = why;
        continue;
      }
      // No plug-in is an answer too. It is stored as a null GUID, which spares the next scan from
      // probing the library again.
      if (probed == TProbeResult::NoPlugIn) {
        guid = TGuid();
        flags = 0;
      }
    }
    QDomElement dll = doc.createElement(n.Dll);
    dll.setAttribute(n.Name, Q(name));
    dll.setAttribute(n.Guid, Q(GuidToString(guid)));
    dll.setAttribute(n.Flags, flags);
    folder.appendChild(dll);
  }
  // New sub-folders are added as empty elements; the loop after this one fills them along with the
  // kept ones.
  for (const std::string& sub : KeepListed(folder, n.Folder, n.Path, entries.Folders)) {
    QDomElement e = doc.createElement(n.Folder);
    e.setAttribute(n.Path, Q(sub));
    folder.appendChild(e);
  }
  for (QDomElement sub = XmlNextChildNamed(folder, QDomElement(), n.Folder); !sub.isNull();
       sub = XmlNextChildNamed(folder, sub, n.Folder))
    Scan(sub, ancestors, depth + 1, unprobed);
  ancestors.pop_back();
}

// The first 32 bits of a GUID (the plug-in's unique id).
bool FirstFieldZero(const TGuid& g) { return g.Bytes[0] == 0 && g.Bytes[1] == 0 && g.Bytes[2] == 0 && g.Bytes[3] == 0; }

TGuid WithoutFirstField(TGuid g) {
  std::fill_n(g.Bytes.begin(), 4, uint8_t{0});
  return g;
}

// Refreshes one folder element and everything below it; the first reason a
// library could not be examined goes to unprobed.
void ScanTree(QDomElement folder, std::string& unprobed);

// A GUID whose first four bytes are zero, as MakePlugInPortGuid returns, carries no unique id, so
// it is matched on the other twelve bytes. Any other GUID must match in full.
bool FindInCatalogue(const TGuid& guid, QDomElement& result) {
  if (!g_doc) return false;
  return FindPluginNode(g_doc->documentElement(), guid, !FirstFieldZero(guid), result);
}

}  // namespace

const TPluginXmlNames& PluginXmlNames() {
  static const TPluginXmlNames names;
  return names;
}

QDomDocument* PluginCatalogue() { return g_doc.get(); }
void FreePluginCatalogue() { g_doc.reset(); }

QDomElement XmlNextChildNamed(const QDomElement& parent, const QDomElement& after, const QString& name) {
  QDomNode n = after.isNull() ? parent.firstChild() : after.nextSibling();
  for (; !n.isNull(); n = n.nextSibling())
    if (n.isElement() && n.toElement().tagName() == name) return n.toElement();
  return {};
}

void UpdatePluginFolders() { UpdatePluginFolders(QuorRegistry().PlugSearchDirectories(), DataDir() / kPluginCatalogueFile); }

// Reads file only when no catalogue is held yet, but compares with it and saves to it on each
// call. Folders no longer given lose their elements along with everything below them.
void UpdatePluginFolders(const std::vector<std::string>& folders, const fs::path& file) {
  if (!g_doc) {
    g_doc = std::make_unique<QDomDocument>();
    LoadCatalogue(*g_doc, file);
  }
  const TPluginXmlNames& n = PluginXmlNames();
  QDomElement root = g_doc->documentElement();
  for (const std::string& path : KeepListed(root, n.Folder, n.Path, folders)) {
    QDomElement e = g_doc->createElement(n.Folder);
    e.setAttribute(n.Path, Q(path));
    root.appendChild(e);
  }
  std::string unprobed;
  for (QDomElement f = XmlNextChildNamed(root, QDomElement(), n.Folder); !f.isNull();
       f = XmlNextChildNamed(root, f, n.Folder))
    ScanTree(f, unprobed);
  ReportUnprobed(unprobed);
  const QByteArray text = g_doc->toByteArray(1);
  // An unchanged catalogue is not written again.
  std::vector<uint8_t> old;
  // The sizes must agree before the bytes are compared, because std::equal takes its length from
  // old alone.
  if (ReadWholeFile(file, old) && old.size() == static_cast<size_t>(text.size()) &&
      std::equal(old.begin(), old.end(), reinterpret_cast<const uint8_t*>(text.data())))
    return;
  try {
    WriteFileAtomically(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), static_cast<size_t>(text.size())));
  } catch (const EQuor& e) {
    // The catalogue is rebuilt from the folders at the next start.
    DebugTrace(std::string("Plug-in catalogue not saved: ") + e.what());
  }
}

void ScanPluginFolder(QDomElement folder) {
  std::string unprobed;
  ScanTree(folder, unprobed);
  ReportUnprobed(unprobed);
}

namespace {

// Rebuilds the state a full scan would have on reaching this folder, so a rescan of one folder
// keeps the same link check and depth limit. For a folder two levels below a top one, ancestors
// gets the top folder and then its child, and depth is 2; Scan adds the folder itself.
void ScanTree(QDomElement folder, std::string& unprobed) {
  std::vector<fs::path> ancestors;
  // A nested element's ancestors are its parents in the document.
  const TPluginXmlNames& n = PluginXmlNames();
  int depth = 0;
  for (QDomNode p = folder.parentNode(); p.isElement() && p.toElement().tagName() == n.Folder; p = p.parentNode()) {
    std::error_code ec;
    const std::string path = S(p.toElement().attribute(n.Path));
    const fs::path real = fs::canonical(path, ec);
    ancestors.insert(ancestors.begin(), ec ? fs::path(path) : real);
    ++depth;
  }
  Scan(folder, ancestors, depth, unprobed);
}

}  // namespace

TGuid PluginNodeGuid(const QDomElement& dll) {
  return StringToGuid(S(dll.attribute(PluginXmlNames().Guid))).value_or(TGuid());
}

// Checks the folder's own libraries before going down, and stops at the first hit. Entries with a
// null GUID are libraries known not to be plug-ins or left out by name.
bool FolderHasPlugins(const QDomElement& folder) {
  const TPluginXmlNames& n = PluginXmlNames();
  for (QDomElement d = XmlNextChildNamed(folder, QDomElement(), n.Dll); !d.isNull(); d = XmlNextChildNamed(folder, d, n.Dll))
    if (!PluginNodeGuid(d).IsNull()) return true;
  for (QDomElement f = XmlNextChildNamed(folder, QDomElement(), n.Folder); !f.isNull();
       f = XmlNextChildNamed(folder, f, n.Folder))
    if (FolderHasPlugins(f)) return true;
  return false;
}

// Searches the libraries of a folder before its sub-folders; result is left untouched when nothing
// matches.
bool FindPluginNode(const QDomElement& folder, const TGuid& guid, bool compareAll, QDomElement& result) {
  const TPluginXmlNames& n = PluginXmlNames();
  const TGuid wanted = compareAll ? guid : WithoutFirstField(guid);
  for (QDomElement d = XmlNextChildNamed(folder, QDomElement(), n.Dll); !d.isNull();
       d = XmlNextChildNamed(folder, d, n.Dll)) {
    const TGuid g = PluginNodeGuid(d);
    // Needed before the comparison: on the last 96 bits alone, a null entry would equal a wanted
    // GUID that is zero there.
    if (g.IsNull()) continue;
    if ((compareAll ? g : WithoutFirstField(g)) == wanted) {
      result = d;
      return true;
    }
  }
  for (QDomElement f = XmlNextChildNamed(folder, QDomElement(), n.Folder); !f.isNull();
       f = XmlNextChildNamed(folder, f, n.Folder))
    if (FindPluginNode(f, guid, compareAll, result)) return true;
  return false;
}

std::string PluginNameFromGuid(const TGuid& guid) {
  QDomElement e;
  return FindInCatalogue(guid, e) ? S(e.attribute(PluginXmlNames().Name)) : std::string();
}

// Joins the path of the enclosing folder element, the name and the suffix, as names are stored
// without it: "/usr/lib/vst" and "reverb" give "/usr/lib/vst/reverb.so".
std::string PluginPathFromGuid(const TGuid& guid) {
  QDomElement e;
  if (!FindInCatalogue(guid, e)) return {};
  const TPluginXmlNames& n = PluginXmlNames();
  return S(e.parentNode().toElement().attribute(n.Path)) + "/" + S(e.attribute(n.Name)) + kLibrarySuffix;
}

}  // namespace quor
