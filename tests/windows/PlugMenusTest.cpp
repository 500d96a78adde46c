// The plug-in menus built from the catalogue and the dialog of the plug-in
// folders, over a small tree of our test plug-ins.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "WindowsTestSupport.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/VstTestSupport.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "windows/PlugInDirDia.h"
#include "windows/PlugMenus.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using windows::BuildPluginMenu;
using windows::TPlugMenuItem;

// The menu as indented captions; sub-menus below their item.
void Outline(QMenu* menu, const std::string& indent, std::string& out) {
  // Recurses with two more spaces per folder level. A star marks an entry with a GUID, that is a
  // plug-in; folder entries have a null GUID and get none.
  for (QAction* a : menu->actions()) {
    out += indent + a->text().toStdString();
    if (auto* item = dynamic_cast<TPlugMenuItem*>(a); item && !item->Guid.IsNull()) out += " *";
    out += "\n";
    if (a->menu()) Outline(a->menu(), indent + "  ", out);
  }
}

// The tree has two kinds of folder without plug-ins: a/sub/none is empty, while a/none and b hold
// a file that is named like a library but cannot be loaded. The catalogue is global, so it is
// freed before and after each case.
struct PlugMenus : ::testing::Test {
  PlugMenus() {
    test::EnsureWidgetsApplication();
    FreePluginCatalogue();
    Root = test::MakeTempDir("plugmenus");
    for (const char* d : {"a/sub/plugs", "a/sub/none", "a/none", "b"}) fs::create_directories(Root / d);
    fs::copy_file(test::TestPlugIn("effect"), Root / "a/effect.so");
    fs::copy_file(test::TestPlugIn("synth"), Root / "a/sub/plugs/synth.so");
    std::ofstream(Root / "a/none/broken.so") << "no library";
    std::ofstream(Root / "b/broken.so") << "no library";
  }
  ~PlugMenus() override { FreePluginCatalogue(); }
  std::string Dir(const char* d) const { return (Root / d).string(); }
  fs::path Root;
};

TEST_F(PlugMenus, FoldersWithoutPlugInsAreLeftOutBelowTheTop) {
  QMenu menu;
  BuildPluginMenu(&menu, nullptr, nullptr);
  EXPECT_TRUE(menu.actions().isEmpty());  // no catalogue yet

  UpdatePluginFolders({Dir("a"), Dir("b")}, Root / "catalogue.xml");
  std::vector<std::string> clicked;
  // Only its address matters: the menu must hand the same pointer back to the click handler.
  int data = 7;
  BuildPluginMenu(
      &menu,
      [&](TPlugMenuItem& item, void* d) {
        EXPECT_EQ(d, &data);
        clicked.push_back(PluginNameFromGuid(item.Guid));
      },
      &data);
  std::string out;
  Outline(&menu, "", out);
  // The none folders are gone at both depths, while b stays with nothing below it because it was
  // given as a top folder. Within a folder the plug-ins come before the sub-folders.
  EXPECT_EQ(out, Dir("a") + "\n  effect *\n  sub\n    plugs\n      synth *\n" + Dir("b") + "\n");

  QMenu* a = menu.actions()[0]->menu();
  auto* effect = dynamic_cast<TPlugMenuItem*>(a->actions()[0]);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->Tag, -1);
  EXPECT_TRUE(effect->isEnabled());
  effect->trigger();
  EXPECT_EQ(clicked, (std::vector<std::string>{"effect"}));
  EXPECT_TRUE(dynamic_cast<TPlugMenuItem*>(menu.actions()[1])->Guid.IsNull());
}

TEST_F(PlugMenus, TheFolderDialogSavesOnOkOnly) {
  test::TPrivateInstallation install;
  InitFolders();
  CreateQuorRegistry();
  // Stored before the dialog is constructed, because the dialog fills its list from the registry;
  // the count of 1 below depends on it.
  QuorRegistry().SavePlugDirectories({Dir("b")});
  test::TFakePrompts prompts;
  const fs::path catalogue = DataDir() / kPluginCatalogueFile;

  windows::TPlugInDirDia dia;
  EXPECT_EQ(dia.windowTitle(), "Directories to look for plugins");
  // At least as wide as its row of buttons needs.
  EXPECT_GE(dia.width(), 430);
  EXPECT_EQ(dia.height(), 208);
  EXPECT_GE(dia.width(), dia.CancelButton->geometry().right() + 8);
  EXPECT_EQ(dia.AddDirButton->text(), "Add . . .");
  EXPECT_EQ(dia.RemDirButton->text(), "Remove highlighted from list");
  ASSERT_EQ(dia.PlugDirList->count(), 1);

  // One answer is used per folder dialog, and the empty one stands for a cancel. The two recorded
  // captions prove that the second dialog did open, although the list gained only one entry.
  prompts.FolderAnswers = {Dir("a"), std::nullopt};
  dia.AddDirButton->click();
  dia.AddDirButton->click();  // cancelled
  EXPECT_EQ(prompts.FolderCaptions, (std::vector<std::string>{"Select plugin directory", "Select plugin directory"}));
  ASSERT_EQ(dia.PlugDirList->count(), 2);

  // Cancel keeps the registry and the catalogue as they were, and the edits.
  dia.CancelButton->click();
  EXPECT_EQ(dia.result(), QDialog::Rejected);
  std::vector<std::string> stored;
  QuorRegistry().LoadPlugDirectories(stored);
  EXPECT_EQ(stored, (std::vector<std::string>{Dir("b")}));
  EXPECT_FALSE(fs::exists(catalogue));
  EXPECT_EQ(dia.PlugDirList->count(), 2);

  // Item 0 is b, which came from the registry; a was appended after it. OK therefore has to store
  // both a removal and an addition.
  dia.PlugDirList->item(0)->setSelected(true);
  dia.RemDirButton->click();
  ASSERT_EQ(dia.PlugDirList->count(), 1);
  EXPECT_EQ(dia.PlugDirList->item(0)->text().toStdString(), Dir("a"));
  dia.OkButton->click();
  EXPECT_EQ(dia.result(), QDialog::Accepted);
  QuorRegistry().LoadPlugDirectories(stored);
  EXPECT_EQ(stored, (std::vector<std::string>{Dir("a")}));
  const std::string xml = test::ReadText(catalogue);
  // OK also writes the catalogue anew. The closing quote in the pattern makes the whole path
  // match, not just its beginning.
  EXPECT_NE(xml.find("<folder path=\"" + Dir("a") + "\">"), std::string::npos);
  EXPECT_EQ(xml.find(Dir("b")), std::string::npos);
  FreeQuorRegistry();
}

}  // namespace
}  // namespace quor
