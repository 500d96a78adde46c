// The plug-in folder catalogue over a temporary tree of our test plug-ins
// (a non-plug-in, a crashing one, a name never loaded, dotted names, nested,
// linked and looping folders) and over Debian's plug-in folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "PluginCatalogueInput.h"
#include "VstTestSupport.h"
#include "instruments/PlugInIds.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/VstProbe.h"
#include "platform/DebugTrace.h"
#include "support/FakePrompts.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Builds the GUID the catalogue should hold: the one made from the name, with the plug-in's unique
// id in its first four bytes, lowest byte first. Id 0x51745031 puts 0x31 into byte 0. An id of 0
// leaves those bytes zero, as the name alone makes them.
TGuid PlugGuid(const std::string& name, uint32_t id) {
  TGuid g = MakePlugInPortGuid(name);
  for (int i = 0; i < 4; ++i) g.Bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
  return g;
}

// Packs four characters with the first on top, so Q, t, P, 1 give 0x51745031. Going through
// uint8_t keeps a negative char from filling the higher bits.
constexpr uint32_t Id(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// The catalogue as indented lines: folders by path, libraries with GUID and flags.
void Outline(const QDomElement& e, const std::string& indent, std::string& out) {
  const TPluginXmlNames& n = PluginXmlNames();
  // Walks the children in document order and goes down into each folder where it stands, so the
  // text also fixes the order of the entries. A child that is not a folder is printed as a
  // library.
  for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
    const QDomElement x = c.toElement();
    if (x.tagName() == n.Folder) {
      out += indent + "folder " + x.attribute(n.Path).toStdString() + "\n";
      Outline(x, indent + "  ", out);
    } else {
      out += indent + "dll " + x.attribute(n.Name).toStdString() + " " + x.attribute(n.Guid).toStdString() + " " +
             x.attribute(n.Flags).toStdString() + "\n";
    }
  }
}

std::string Outline() {
  std::string out;
  // Without a catalogue the outline is an empty string.
  if (PluginCatalogue()) Outline(PluginCatalogue()->documentElement(), "", out);
  return out;
}

// Probes send the library's file name to the trace sink.
size_t Probes(const TTraceCapture& t) {
  // A line counts when it ends in .so and holds no space, which leaves out messages such as the
  // one about a crash. A library with a space in its name would not be counted either, so such a
  // name needs its own check.
  size_t n = 0;
  for (const std::string& l : t.Lines())
    if (l.ends_with(".so") && l.find(' ') == std::string::npos) ++n;
  return n;
}

// Builds a fresh folder tree for each test, with the saved catalogue beside the scanned folders.
// The catalogue in memory is global, so it is freed both before and after a test; otherwise one
// test's entries would reach the next.
struct PluginFolders : ::testing::Test {
  PluginFolders() {
    FreePluginCatalogue();
    Root = test::MakeTempDir("plugtree");
    Top = (Root / "top").string();
    Other = (Root / "other").string();
    File = Root / "QuorPluginFolders.xml";
    fs::create_directories(Root / "top" / "nested" / "deeper");
    fs::create_directories(Root / "top" / "empty");
    fs::create_directories(Root / "top" / ".hidden");
    fs::create_directories(Root / "elsewhere");
    fs::create_directories(Root / "other");
    Copy("effect", "top/effect.so");
    Copy("effect", "top/foo-1.0.so");
    Copy("effect", "top/My DXi.so");
    Copy("crash", "top/crash.so");
    // Lies in a folder whose name begins with a dot, and must not turn up in the listing.
    Copy("effect", "top/.hidden/hidden.so");
    Copy("synth", "top/nested/deeper/inner.so");
    Copy("effect", "elsewhere/far.so");
    Copy("effect", "other/effect.so");
    std::ofstream(Root / "top" / "notplug.so") << "not a library";
    std::ofstream(Root / "top" / "readme.txt") << "text";
    // This link and the next lead back to top, one by an absolute path and one by a relative path,
    // so a scan that followed them blindly would go round in circles. The third leads out of the
    // tree to a folder that is to be listed.
    fs::create_directory_symlink(Root / "top", Root / "top" / "loop");
    fs::create_directory_symlink("../..", Root / "top" / "nested" / "deeper" / "up");
    fs::create_directory_symlink(Root / "elsewhere", Root / "top" / "linked");
  }
  ~PluginFolders() override { FreePluginCatalogue(); }
  void Copy(const std::string& plug, const std::string& to) { fs::copy_file(test::TestPlugIn(plug), Root / to); }

  fs::path Root, File;
  std::string Top, Other;
};

TEST_F(PluginFolders, ListsTheTreeAndProbesEachLibraryOnce) {
  const uint32_t effect = Id('Q', 't', 'P', '1'), synth = Id('Q', 't', 'P', '2');
  const std::string zero = GuidToString(TGuid());
  TTraceCapture trace;
  UpdatePluginFolders({Top, Other}, File);
  // Libraries come before subfolders, and capitals sort before small letters. A file that yields
  // no plug-in is still listed, with a zero GUID and flags 0, so that it is known next time. The
  // text file, the hidden folder and both looping links are absent.
  const std::string expected =
      "folder " + Top + "\n" +
      "  dll My DXi " + zero + " 0\n" +
      "  dll crash " + zero + " 0\n" +
      "  dll effect " + GuidToString(PlugGuid("effect", effect)) + " 16\n" +
      "  dll foo-1.0 " + GuidToString(PlugGuid("foo-1.0", effect)) + " 16\n" +
      "  dll notplug " + zero + " 0\n" +
      "  folder " + Top + "/empty\n" +
      "  folder " + Top + "/linked\n" +
      "    dll far " + GuidToString(PlugGuid("far", effect)) + " 16\n" +
      "  folder " + Top + "/nested\n" +
      "    folder " + Top + "/nested/deeper\n" +
      "      dll inner " + GuidToString(PlugGuid("inner", synth)) + " 304\n" +
      "folder " + Other + "\n" +
      "  dll effect " + GuidToString(PlugGuid("effect", effect)) + " 16\n";
  EXPECT_EQ(Outline(), expected);
  // Five libraries in top without the DXi one make four, and far, inner and the second effect make
  // seven. Equal file names in different folders are probed separately.
  EXPECT_EQ(Probes(trace), 7u);  // never the " DXi" one
  // The crash is reported and the scan carries on, as the libraries listed after it show.
  EXPECT_TRUE(trace.Contains("Violation for " + Top + "/crash.so"));
  EXPECT_FALSE(trace.Contains("My DXi.so"));

  // The saved file is the same catalogue; read again, nothing is probed.
  const std::string saved = test::ReadText(File);
  EXPECT_NE(saved.find("<PluginFolders>"), std::string::npos);
  // Dropping the catalogue in memory makes the next update depend on the saved file. Even the
  // crashing library is not probed again, because its entry was saved.
  FreePluginCatalogue();
  TTraceCapture again;
  UpdatePluginFolders({Top, Other}, File);
  EXPECT_EQ(Outline(), expected);
  EXPECT_EQ(Probes(again), 0u);
  EXPECT_EQ(test::ReadText(File), saved);

  // Gone libraries and folders leave, new ones are probed and appended.
  fs::remove(Root / "top" / "foo-1.0.so");
  fs::remove_all(Root / "top" / "nested");
  Copy("synth", "top/added.so");
  TTraceCapture changed;
  // Other is no longer passed, so its folder has to leave the catalogue although it still exists
  // on disk.
  UpdatePluginFolders({Top}, File);
  const std::string now = Outline();
  EXPECT_EQ(Probes(changed), 1u);
  EXPECT_EQ(now.find("foo-1.0"), std::string::npos);
  EXPECT_EQ(now.find("nested"), std::string::npos);
  EXPECT_EQ(now.find("folder " + Other), std::string::npos);
  EXPECT_NE(now.find("  dll added " + GuidToString(PlugGuid("added", synth)) + " 304\n"), std::string::npos);
  // Sorted by name, added would come first; its place behind notplug shows that kept entries hold
  // their order.
  EXPECT_LT(now.find("dll notplug"), now.find("dll added"));  // appended after the kept ones
}

TEST_F(PluginFolders, AnswersNamesAndPathsByGuid) {
  UpdatePluginFolders({Top, Other}, File);
  const uint32_t effect = Id('Q', 't', 'P', '1');
  EXPECT_EQ(PluginNameFromGuid(PlugGuid("foo-1.0", effect)), "foo-1.0");
  EXPECT_EQ(PluginPathFromGuid(PlugGuid("foo-1.0", effect)), Top + "/foo-1.0.so");
  EXPECT_EQ(PluginPathFromGuid(PlugGuid("inner", Id('Q', 't', 'P', '2'))), Top + "/nested/deeper/inner.so");
  // Without its unique id a GUID matches on the rest alone.
  EXPECT_EQ(PluginPathFromGuid(PlugGuid("far", 0)), Top + "/linked/far.so");
  // The first of equal GUIDs, depth first.
  EXPECT_EQ(PluginPathFromGuid(PlugGuid("effect", effect)), Top + "/effect.so");
  // An id that is not zero has to match exactly; only id 0 leaves the comparison to the remaining
  // bytes.
  EXPECT_EQ(PluginNameFromGuid(PlugGuid("effect", Id('Z', 'Z', 'Z', 'Z'))), "");
  EXPECT_EQ(PluginNameFromGuid(PlugGuid("crash", 0)), "");  // no plug-in there
  // Several listed libraries carry the zero GUID, but asking for it must find none of them.
  EXPECT_EQ(PluginNameFromGuid(TGuid()), "");

  const QDomElement root = PluginCatalogue()->documentElement();
  const TPluginXmlNames& n = PluginXmlNames();
  // A null element starts the search at the first child, and passing the last result continues
  // behind it. A null result means there are no more, as the third call shows.
  const QDomElement top = XmlNextChildNamed(root, QDomElement(), n.Folder);
  const QDomElement other = XmlNextChildNamed(root, top, n.Folder);
  EXPECT_TRUE(XmlNextChildNamed(root, other, n.Folder).isNull());
  EXPECT_TRUE(FolderHasPlugins(top));
  QDomElement empty;
  for (QDomElement f = XmlNextChildNamed(top, QDomElement(), n.Folder); !f.isNull(); f = XmlNextChildNamed(top, f, n.Folder))
    if (f.attribute(n.Path).endsWith("/empty")) empty = f;
  // Makes sure the loop met the empty folder, so that the next check is not made on a null
  // element.
  ASSERT_FALSE(empty.isNull());
  EXPECT_FALSE(FolderHasPlugins(empty));
}

TEST_F(PluginFolders, DeepTreesStopAndBrokenFilesStartAfresh) {
  fs::path deep = Root / "deep";
  // Three levels more than the limit, so the scan has to stop before it reaches the bottom.
  for (int i = 0; i < kMaxPluginFolderDepth + 3; ++i) deep /= "d";
  fs::create_directories(deep);
  UpdatePluginFolders({(Root / "deep").string()}, File);
  int depth = 0;
  const TPluginXmlNames& n = PluginXmlNames();
  // Each step goes down to the first subfolder, which is the only one, so the number of steps is
  // the depth.
  for (QDomElement f = XmlNextChildNamed(PluginCatalogue()->documentElement(), QDomElement(), n.Folder); !f.isNull();
       f = XmlNextChildNamed(f, QDomElement(), n.Folder))
    ++depth;
  EXPECT_EQ(depth, kMaxPluginFolderDepth + 1);  // the listed folder and 32 levels below it

  // Text that breaks off inside a tag, a well-formed file with the wrong root, and bytes that are
  // no XML. In each case the catalogue is built anew from the folder and saved over the broken
  // file.
  for (const char* broken : {"<PluginFolders><folder path=", "<Other/>", "\x01\x02"}) {
    SCOPED_TRACE(broken);
    FreePluginCatalogue();
    std::ofstream(File, std::ios::trunc) << broken;
    TTraceCapture trace;
    UpdatePluginFolders({Other}, File);
    EXPECT_TRUE(trace.Contains("started afresh"));
    EXPECT_EQ(Outline(), "folder " + Other + "\n  dll effect " +
                             GuidToString(PlugGuid("effect", Id('Q', 't', 'P', '1'))) + " 16\n");
    EXPECT_NE(test::ReadText(File).find("PluginFolders"), std::string::npos);
  }
}

TEST(PluginCatalogueDebian, ListsDebiansPlugIns) {
  FreePluginCatalogue();
  const fs::path file = test::MakeTempDir("plugdebian") / "QuorPluginFolders.xml";
  UpdatePluginFolders({"/usr/lib/vst"}, file);
  // The library is loaded directly to learn its unique id, so the test need not hard-code it.
  TVstPlugIn kars;
  ASSERT_TRUE(kars.LoadPlugin(test::DebianPlugIn("Kars-vst")));
  const auto id = static_cast<uint32_t>(kars.Effect()->uniqueID);
  kars.UnloadLibrary();
  EXPECT_EQ(PluginPathFromGuid(PlugGuid("Kars-vst", id)), "/usr/lib/vst/Kars-vst.so");
  const std::string outline = Outline();
  for (const char* name : {"Nekobi-vst", "MaFreeverb-vst", "3BandEQ-vst"})
    EXPECT_NE(outline.find(std::string("  dll ") + name + " {"), std::string::npos) << name;
  EXPECT_EQ(outline.find(GuidToString(TGuid())), std::string::npos);  // every one a plug-in
  EXPECT_NE(outline.find("  folder /usr/lib/vst/ProM.vst\n    dll ProM {"), std::string::npos);
  FreePluginCatalogue();
}


// A probe that could not run (the helper missing, or failing before it
// loaded the library) records nothing: the next scan examines the library
// again and finds it. One message a scan names the helper.
TEST(PluginCatalogueDebian, AProbeThatCouldNotRunIsMadeAgainAtTheNextScan) {
  FreePluginCatalogue();
  const fs::path root = test::MakeTempDir("plugprobe");
  const fs::path plugs = root / "plugs", helpers = root / "helper", file = root / "QuorPluginFolders.xml";
  fs::create_directories(plugs);
  fs::create_directories(helpers);
  // The expected outline is put together in this order, so a new name has to be inserted where the
  // catalogue would list it.
  const char* names[] = {"3BandEQ-vst", "Kars-vst", "MaFreeverb-vst"};  // the catalogue's order
  for (const char* name : names) fs::copy_file(test::DebianPlugIn(name), plugs / (std::string(name) + ".so"));
  const fs::path helper = helpers / kVstProbeProgram;
  // The real helper is copied from beside the test program, so the cases below can move or replace
  // it without touching the original.
  fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / kVstProbeProgram, helper);
  // This setting outlasts the scan, so the end of the test sets it back to an empty path.
  SetVstProbeFolder(helpers);
  std::string expected = "folder " + plugs.string() + "\n";
  // Id and flags come from loading each library in this process, which gives an answer that does
  // not depend on the helper.
  for (const char* name : names) {
    TVstPlugIn direct;
    ASSERT_TRUE(direct.LoadPlugin(test::DebianPlugIn(name))) << name;
    expected += std::string("  dll ") + name + " " +
                GuidToString(PlugGuid(name, static_cast<uint32_t>(direct.Effect()->uniqueID))) + " " +
                std::to_string(direct.Effect()->flags) + "\n";
    direct.UnloadLibrary();
  }

  test::TFakePrompts prompts;
  // What the message tells the user to do.
  std::string expectedAdvice;
  struct Case {
    const char* what;
    std::function<void()> breakHelper;
  };
  const Case cases[] = {
      {"missing", [&] {
         fs::rename(helper, helpers / "away");
         expectedAdvice = "Install the program again";
       }},
      {"failing before it loads", [&] {
         fs::rename(helper, helpers / "away");
         // A helper that starts but exits with 1 before it looks at any library. It needs the
         // execute permission set below, or it could not even start.
         std::ofstream(helper) << "#!/bin/sh\nexit 1\n";
         fs::permissions(helper, fs::perms::owner_all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the catalogue in memory and the saved file have to go; known libraries would not be
    // probed, and the broken helper would never be called.
    FreePluginCatalogue();
    fs::remove(file);
    prompts.Messages.clear();
    c.breakHelper();
    UpdatePluginFolders({plugs.string()}, file);
    EXPECT_EQ(Outline(), "folder " + plugs.string() + "\n") << "nothing recorded";
    // Three libraries could not be probed, yet there is one message for the whole scan.
    ASSERT_EQ(prompts.Messages.size(), 1u);
    EXPECT_NE(prompts.Messages[0].Text.find(helper.string()), std::string::npos) << prompts.Messages[0].Text;
    EXPECT_NE(prompts.Messages[0].Text.find(expectedAdvice), std::string::npos) << prompts.Messages[0].Text;
    expectedAdvice.clear();

    // In the missing case there is nothing to delete, which fs::remove accepts without an error;
    // in the other case it clears the script away before the real helper returns.
    fs::remove(helper);
    fs::rename(helpers / "away", helper);
    // Uses the file saved by the failed scan. All three libraries are found now, which shows that
    // the failure was not saved as an answer.
    UpdatePluginFolders({plugs.string()}, file);
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(prompts.Messages.size(), 1u);
  }
  // Libraries already known are not examined again: the helper may be gone.
  fs::rename(helper, helpers / "away");
  FreePluginCatalogue();
  UpdatePluginFolders({plugs.string()}, file);
  EXPECT_EQ(Outline(), expected);
  EXPECT_EQ(prompts.Messages.size(), 1u);
  SetVstProbeFolder({});
  FreePluginCatalogue();
}

}  // namespace
}  // namespace quor

// Replays the catalogue corpus (tests/instruments/data/plugcat): every file is
// read, kept for its folder and saved again without a crash, a hang or an
// unbounded allocation; the lookups find the libraries it names by GUID.
// Files the fuzzer finds go into the folder with a row here.
namespace quor {
namespace {

TEST(PluginCatalogueCorpus, EveryFileIsReadOrStartedAfresh) {
  // For each corpus file, the number of libraries expected to be found by GUID.
  const std::map<std::string, int> found = {
      {"catalogue.xml", 3},   {"not_xml.xml", 0},    {"other_root.xml", 1},
      {"bad_guids.xml", 1},   {"deep_folders.xml", 0}, {"entity_expansion.xml", 0},
  };
  size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QUOR_TEST_DATA) / "plugcat")) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    const auto row = found.find(name);
    // The folder is read in no fixed order, so each file finds its row by name; a file without a
    // row stops the test.
    ASSERT_NE(row, found.end()) << "a corpus file without a row";
    ++seen;
    EXPECT_EQ(test::ReadPluginCatalogueInput(test::FileBytes(e.path())), row->second);
  }
  // Catches the opposite case, a row whose file is no longer in the folder.
  EXPECT_EQ(seen, found.size());
}

}  // namespace
}  // namespace quor
