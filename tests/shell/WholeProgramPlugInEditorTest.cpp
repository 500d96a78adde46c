// Plug-in editor windows in the whole program, on a private X server: a
// click on a strip's effect opens the plug-in's own editor inside its
// window, placed below the main window like the program's other windows;
// the window lists the plug-in's programs and loads and saves its preset
// files, a parameter moved in the plug-in's own editor changes the
// plug-in, and the window goes with the song.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDomElement>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "WholeProgram.h"
#include "engine/AudioGraph.h"
#include "engine/MixerDefineStructs.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "shell/views/MixerView.h"
#include "support/RunCommand.h"
#include "support/TestEnv.h"
#include "support/XvfbChild.h"
#include "widgets/WindowHost.h"
#include "windows/MixerControls.h"
#include "windows/PlugUIForm.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

TEST(WholeProgramPlugInEditor, RunsOnAPrivateDisplay) {
  if (InXvfbChild()) GTEST_SKIP() << "the parent's case";
  TXvfb x;
  ASSERT_FALSE(x.Display.empty()) << "Xvfb did not start (Debian's xvfb package)";
  EXPECT_EQ(RunChildCases(x.Display, "WholeProgramPlugInEditorChild.*"), 0);
}

// Runs the event loop until done or the bound (a bound on what is waited
// for: the plug-in's editor answers within a few of its idle calls).
bool PumpUntil(const std::function<bool()>& done, int boundMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class WholeProgramPlugInEditorChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InXvfbChild()) GTEST_SKIP() << "runs on the private display of WholeProgramPlugInEditor";
    core = std::make_unique<TProgramCore>();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    controller = std::make_unique<TQuorMan>(factory);
    auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
    ASSERT_NE(view, nullptr);
    mixer = &view->Window();
    dir = MakeTempDir("wholeplugineditor");
    fs::copy_file("/usr/lib/vst/3BandEQ-vst.so", dir / "3BandEQ-vst.so");
    UpdatePluginFolders({dir.string()}, dir / "catalogue.xml");
    eqClass = PluginNodeGuid(PluginCatalogue()->documentElement().firstChildElement().firstChildElement("dll"));
    ASSERT_FALSE(eqClass.IsNull());
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
  }
  void TearDown() override {
    controller.reset();
    FreePluginCatalogue();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    core.reset();
  }

  // The first strip's first effect, added through the strip's effect list.
  TEffect* AddEffect() {
    Tpchanctrl* c = nullptr;
    for (Tmxgrp* g : mixer->Def()->Groups)
      if (!c && g->Channels.Count() > 0) c = g->Channels[0];
    if (!c) return nullptr;
    channel = c->Index;
    TMixElemAddr a;
    if (!mixer->Def()->AddrOfLabel(c->Strip->EffectList(), a)) return nullptr;
    mixer->EffectMenuAddr = a;
    mixer->AddEffectMenuClick(eqClass);
    if (!mixer->Channels().TryGet(channel, c) || c->Effects.Count() != 1) return nullptr;
    return c->Effects[0];
  }
  windows::TStripEffectList* EffectList() const {
    Tpchanctrl* c = nullptr;
    if (!mixer->Channels().TryGet(channel, c)) return nullptr;
    auto* strip = dynamic_cast<windows::TChanControl*>(c->Strip.get());
    return strip ? strip->List() : nullptr;
  }

  std::unique_ptr<TProgramCore> core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  windows::TSoundMixer* mixer = nullptr;
  fs::path dir;
  TGuid eqClass;
  int32_t channel = -1;
};

TEST_F(WholeProgramPlugInEditorChild, AClickOnAnEffectOpensThePlugInsOwnEditorWhichGoesWithTheSong) {
  TEffect* effect = AddEffect();
  ASSERT_NE(effect, nullptr);
  ASSERT_NE(effect->LiveNode, nullptr);
  TVstPlugIn* plugIn = static_cast<TPlugElem*>(effect->LiveNode)->PlugIn;
  ASSERT_NE(plugIn, nullptr);
  ASSERT_TRUE(plugIn->Flags & TVstPlugIn::kHasEditor);

  windows::TStripEffectList* list = EffectList();
  ASSERT_NE(list, nullptr);
  QTest::mousePress(list, Qt::LeftButton, {}, list->LineRect(0).center());
  ASSERT_NE(effect->Editor, nullptr) << "the effect keeps the window it opened";
  auto* form = dynamic_cast<windows::TPlugUIForm*>(static_cast<quor::TPlugUIForm*>(effect->Editor));
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }, 5000));
  EXPECT_TRUE(plugIn->EditorOpen()) << "the plug-in's own editor, not the generic one";
  EXPECT_FALSE(plugIn->GenericEditor());
  EXPECT_EQ(form->EffUIPanel->size(), QSize(392, 372));
  // Placed like the program's other windows: below the main window, inside
  // the work area.
  const QRect frame = form->frameGeometry();
  EXPECT_EQ(frame.top(), WindowHost().MainWindowBottom());
  const TRect work = WindowHost().WorkArea();
  EXPECT_GE(frame.left(), work.Left);
  EXPECT_LE(frame.right(), work.Right);

  if (const char* artifacts = std::getenv("QUOR_TEST_ARTIFACTS")) {
    PumpUntil([] { return false; }, 300);  // the plug-in paints on its idle calls
    const fs::path shots = fs::path(artifacts) / "shell";
    fs::create_directories(shots);
    form->screen()->grabWindow(form->winId()).save(QString::fromStdString((shots / "plugin-editor.png").string()));
  }

  // The program list is the plug-in's.
  form->ProgButtonClick();
  std::vector<std::string> listed, programs;
  for (QAction* a : form->PopupMenu1->actions()) listed.push_back(a->text().toStdString());
  form->PopupMenu1->hide();
  std::string name;
  for (int32_t i = 0; i < 128 && plugIn->GetProgramNameIndexed(-1, i, name) > 0; ++i) programs.push_back(name);
  EXPECT_EQ(listed, programs);

  // A parameter moved in the plug-in's own editor: a drag on its low band's
  // slider (the plug-in reports the change to the host).
  const float low = plugIn->GetParameter(0);
  const QPoint slider = form->EffUIPanel->mapToGlobal(QPoint(82, 138));
  const std::string drag = "xdotool mousemove --sync " + std::to_string(slider.x()) + " " + std::to_string(slider.y()) +
                           " mousedown 1 mousemove --sync " + std::to_string(slider.x()) + " " +
                           std::to_string(slider.y() - 60) + " mouseup 1";
  ASSERT_EQ(RunCommand(drag).Exit, 0) << drag;
  EXPECT_TRUE(PumpUntil([&] { return plugIn->GetParameter(0) != low; }, 5000)) << low;

  // A preset saved from the window's File menu and loaded again gives the
  // plug-in back the parameter it had when saved.
  const float saved = plugIn->GetParameter(0);
  prompts.Messages.clear();
  prompts.FileAnswers.push_back((dir / "low.fxp").string());
  form->SaveClick(false);
  ASSERT_TRUE(fs::exists(dir / "low.fxp"));
  plugIn->SetParameter(0, saved < 0.5f ? 0.9f : 0.1f);
  prompts.FileAnswers.push_back((dir / "low.fxp").string());
  form->LoadClick(false);
  EXPECT_FLOAT_EQ(plugIn->GetParameter(0), saved);
  EXPECT_TRUE(prompts.Messages.empty());

  // The next song closes the window; the effect forgets it.
  QPointer<QWidget> window(form);
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(dynamic_cast<windows::TPlugUIForm*>(w) && w->isVisible()) << "an editor window stayed open";
}

}  // namespace
}  // namespace quor::test
