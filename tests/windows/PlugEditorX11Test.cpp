// Plug-ins' own editors embedded in the editor form on a real X server: the
// test starts a private Xvfb and runs the editor cases in a child process of
// this test program on that display (the X11 platform of Qt must be chosen
// before the application starts).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"
#include "engine/AudioGraph.h"
#include "engine/MixerDefineStructs.h"
#include "instruments/PlugShellImpl.h"
#include "windows/PlugUIForm.h"
#include "windows/VstWindows.h"
#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "instruments/PlugNamesAndPaths.h"
#include "support/TestEnv.h"
#include "support/XvfbChild.h"
#include "windows/MixerControls.h"
#include "windows/SoundMix.h"

#include <QApplication>
#include <QDomElement>
#include <QMouseEvent>

namespace quor {
namespace {

namespace fs = std::filesystem;

// The guards mirror each other: this case skips itself inside the child, and the fixture below
// skips itself outside it. One program can therefore hold both halves, and a plain run of all
// cases opens no editor on the display it was started from.
TEST(PlugEditorX11, OwnEditorsOpenInsideTheForm) {
  if (test::InXvfbChild()) GTEST_SKIP() << "the parent's case";
  test::TXvfb x;
  // Fatal, because without a display name there is nothing to run the child on.
  ASSERT_FALSE(x.Display.empty()) << "Xvfb did not start (Debian's xvfb package)";
  // The filter selects the child's cases by the fixture's name, so renaming PlugEditorX11Child
  // means changing this string too. The expected 0 is the exit code of a gtest program whose cases
  // did not fail.
  EXPECT_EQ(test::RunChildCases(x.Display, "PlugEditorX11Child.*"), 0);
}

// ---- in the child, on the private display ----

void IdleFor(int ms) {
  // Events are pumped instead of sleeping, since Qt's timers and X events are handled only when
  // this thread processes them. Each pass is limited to 20 ms, so the wait can overrun a little.
  // Deferred deletes stay pending here because no event loop is running, so the cases send those
  // themselves.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct PlugEditorX11Child : ::testing::Test {
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the body from running, but gtest still calls
    // TearDown, which then finds both pointers null.
    if (!test::InXvfbChild()) GTEST_SKIP() << "runs on the private display of PlugEditorX11";
    test::EnsureWidgetsApplication();
    // Embedding a plug-in's own editor needs real X windows, so a run that came up on another Qt
    // platform must fail here and not in the size checks.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Host = std::make_unique<TVstHost>(&Time, 44100.0f);
    Windows = std::make_unique<windows::TVstWindows>();
  }
  void TearDown() override {
    // The host took over the plug-ins that Open moved into it, so it goes first, while the windows
    // object still exists. Left to the members' own destruction the order would be the reverse,
    // because Windows is declared last.
    Host.reset();
    Windows.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Ownership moves to the host. The returned pointer only borrows the plug-in and must not be
  // used once the host is reset.
  TVstPlugIn* Open(const std::string& name) {
    auto p = std::make_unique<TVstPlugIn>();
    p->SetFileName("/usr/lib/vst/" + name + ".so");
    TVstPlugIn* raw = Host->AddPlugIn(std::move(p));
    raw->SetActive(true);
    return raw;
  }

  // Declared before Host, which keeps its address, so it is destroyed after it.
  vst2::VstTimeInfo Time{};
  std::unique_ptr<TVstHost> Host;
  std::unique_ptr<windows::TVstWindows> Windows;
};

TEST_F(PlugEditorX11Child, EditorsOpenAtTheirSizeIdleCloseAndOpenAgain) {
  struct TCase {
    const char* Name;
    int Width, Height;
    // Null for a plug-in that needs no picture.
    const char* Shot;
  };
  for (const TCase& c : {TCase{"Nekobi-vst", 636, 108, "nekobi-editor.png"}, TCase{"3BandEQ-vst", 392, 372, nullptr}}) {
    SCOPED_TRACE(c.Name);
    TVstPlugIn* p = Open(c.Name);
    ASSERT_TRUE(p->Flags & TVstPlugIn::kHasEditor);
    // The second round uses the same plug-in object, so it shows that closing left the plug-in
    // able to open its editor again.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      p->OpenEditor();
      auto* form = dynamic_cast<windows::TPlugUIForm*>(p->EditorForm.get());
      ASSERT_NE(form, nullptr);
      EXPECT_TRUE(p->EditorOpen());
      EXPECT_FALSE(p->GenericEditor());
      EXPECT_EQ(form->EffUIPanel->size(), QSize(c.Width, c.Height));
      EXPECT_EQ(form->size(), QSize(c.Width, c.Height + windows::TPlugUIForm::kStripHeight));
      IdleFor(1000);
      EXPECT_TRUE(form->isVisible());
      if (c.Shot && round == 0) {
        // Pictures are optional: without the variable the case checks the same things and writes
        // nothing.
        if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
          // The picture is taken from the screen, because grabbing the widget would render only
          // Qt's own content and not what the plug-in draws into its X window.
          const QPixmap shot = form->screen()->grabWindow(form->winId());
          EXPECT_FALSE(shot.isNull());
          fs::create_directories(dir);
          EXPECT_TRUE(shot.save(QString::fromStdString((fs::path(dir) / c.Shot).string())));
        }
      }
      // The plug-in lets go of its form during close, while the widget itself goes with the
      // deferred deletes sent below. From then on the pointer form dangles, so each round fetches
      // it anew.
      form->close();
      EXPECT_FALSE(p->EditorOpen());
      EXPECT_EQ(p->EditorForm, nullptr);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      IdleFor(100);
    }
  }
}

// What the mixer reaches through the player: the editor of a plug-in of the
// graph's host opens inside its form, and whoever asked hears when it
// closes, whether the program closes it or the user does.
TEST_F(PlugEditorX11Child, TheGraphOpensAPlugInsOwnEditorAndHearsItClose) {
  Host.reset();  // the graph has a host of its own
  // Records what the definition is told. It is declared before the graph, so it outlives the graph
  // that reports to it.
  class TDef : public TMixerDefBase {
   public:
    void EditorClosed(void* editor) override { Closed.push_back(editor); }
    void ForgetPlugIn(void*) override {}
    std::vector<void*> Closed;
  } def;
  TQuorAudioGraph graph(nullptr, TGraphDevice{});
  auto owned = std::make_unique<TVstPlugIn>();
  owned->SetFileName("/usr/lib/vst/Nekobi-vst.so");
  TVstPlugIn* p = graph.Host().AddPlugIn(std::move(owned));
  p->SetActive(true);
  ASSERT_TRUE(p->Flags & TVstPlugIn::kHasEditor);

  std::vector<void*> closed;
  void* editor = graph.OpenPlugInEditor(p, [&closed](void* form) { closed.push_back(form); }, def);
  auto* form = dynamic_cast<windows::TPlugUIForm*>(p->EditorForm.get());
  ASSERT_NE(form, nullptr);
  // The handle is the address of the base class as a void pointer. The cast to that base matters,
  // because a form that is also a widget can have its base at another address than the object
  // itself.
  EXPECT_EQ(editor, static_cast<quor::TPlugUIForm*>(form));
  EXPECT_TRUE(p->EditorOpen()) << "the plug-in's own editor, not the generic one";
  IdleFor(300);
  EXPECT_TRUE(form->isVisible());
  graph.ClosePlugInEditor(editor);
  // The callback has already run when ClosePlugInEditor returns; no events are processed in
  // between.
  EXPECT_EQ(closed, std::vector<void*>{editor});
  EXPECT_FALSE(p->EditorOpen());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Without a callback of its own the definition hears of it; here the user
  // closes the window.
  editor = graph.OpenPlugInEditor(p, nullptr, def);
  form = dynamic_cast<windows::TPlugUIForm*>(p->EditorForm.get());
  ASSERT_NE(form, nullptr);
  IdleFor(300);
  form->close();
  // Only the second handle is listed, so the first close went to the callback alone. The next line
  // shows the reverse: the callback heard nothing of the second close.
  EXPECT_EQ(def.Closed, std::vector<void*>{editor});
  EXPECT_EQ(closed.size(), 1u);
  EXPECT_FALSE(p->EditorOpen());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  IdleFor(100);
}

// The mixer's effect line opens the plug-in's editor through the player;
// closing the window tells the definition, and the effect forgets it.
TEST_F(PlugEditorX11Child, AnEffectLineOfTheMixerOpensItsPlugInsEditor) {
  Host.reset();
  ASSERT_TRUE(windows::StartMixerControls().empty());
  const fs::path dir = test::MakeTempDir("mixereditor");
  ScratchFileManager().SetFolder(dir);
  // With a single plug-in in an otherwise empty folder, the first dll element of the first folder
  // in the catalogue must be this one, which is how its GUID is found below.
  fs::copy_file("/usr/lib/vst/3BandEQ-vst.so", dir / "3BandEQ-vst.so");
  UpdatePluginFolders({dir.string()}, dir / "catalogue.xml");
  const TGuid eq = PluginNodeGuid(PluginCatalogue()->documentElement().firstChildElement().firstChildElement("dll"));
  ASSERT_FALSE(eq.IsNull());
  {
    TPlayerSetup setup;
    setup.Device = TGraphDevice{44100, 256, {"in 1", "in 2"}, {"out 1", "out 2"}};
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    TCrossOverGate gate;
    windows::TSoundMixer mixer(&player, &gate);
    std::vector<QWidget*> registered;
    mixer.PluginWindowHook = [&](QWidget* w) { registered.push_back(w); };
    mixer.AddChannelStrip(0, 0, "P0");
    mixer.RealizeMixer(mixer.NewMixerDef({}), true, nullptr, false, false);
    Tpchanctrl* c = nullptr;
    ASSERT_TRUE(mixer.Channels().TryGet(0, c));
    TMixElemAddr a;
    ASSERT_TRUE(mixer.Def()->AddrOfLabel(c->Strip->EffectList(), a));
    // AddEffectMenuClick receives only the GUID, so the effect line it applies to has to be set
    // beforehand.
    mixer.EffectMenuAddr = a;
    mixer.AddEffectMenuClick(eq);
    // The channel is looked up again after the change instead of relying on the earlier pointer.
    ASSERT_TRUE(mixer.Channels().TryGet(0, c));
    ASSERT_EQ(c->Effects.Count(), 1);

    auto* strip = dynamic_cast<windows::TChanControl*>(c->Strip.get());
    windows::TStripEffectList* list = strip->List();
    const QPoint at = list->LineRect(0).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent runs the list's handler before it returns, so the editor can be checked at once.
    QApplication::sendEvent(list, &press);
    TEffect* e = c->Effects[0];
    ASSERT_NE(e->Editor, nullptr);
    ASSERT_EQ(registered.size(), 1u);
    auto* form = dynamic_cast<windows::TPlugUIForm*>(registered[0]);
    ASSERT_NE(form, nullptr);
    IdleFor(300);
    EXPECT_TRUE(form->isVisible());
    form->close();
    EXPECT_EQ(e->Editor, nullptr) << "the definition heard of the close";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    IdleFor(100);
  }
  // The inner block has already destroyed the mixer and the player, so the catalogue and the mixer
  // controls go after their users.
  FreePluginCatalogue();
  windows::StopMixerControls();
}

// A channel hosting its own VST instrument keeps the editor its device
// mark opened; a second click brings the same window, closing it clears
// the channel's reference.
TEST_F(PlugEditorX11Child, AChannelsDeviceMarkKeepsItsInstrumentsEditor) {
  Host.reset();
  ASSERT_TRUE(windows::StartMixerControls().empty());
  const fs::path dir = test::MakeTempDir("mixerdevicemark");
  ScratchFileManager().SetFolder(dir);
  fs::copy_file("/usr/lib/vst/Kars-vst.so", dir / "Kars-vst.so");
  UpdatePluginFolders({dir.string()}, dir / "catalogue.xml");
  const TGuid kars = PluginNodeGuid(PluginCatalogue()->documentElement().firstChildElement().firstChildElement("dll"));
  ASSERT_FALSE(kars.IsNull());
  {
    TPlayerSetup setup;
    setup.Device = TGraphDevice{44100, 256, {"in 1", "in 2"}, {"out 1", "out 2"}};
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    TCrossOverGate gate;
    windows::TSoundMixer mixer(&player, &gate);
    std::vector<QWidget*> registered;
    mixer.PluginWindowHook = [&](QWidget* w) { registered.push_back(w); };
    mixer.AddChannelStrip(0, 0, "P0");
    mixer.RealizeMixer(mixer.NewMixerDef({}), true, nullptr, false, false);
    mixer.ExecuteProgramCommand(0, kars);
    Tpchanctrl* c = nullptr;
    ASSERT_TRUE(mixer.Channels().TryGet(0, c));
    ASSERT_EQ(player.ChannelNodeKind(0), 2);
    ASSERT_NE(c->PlugIn, nullptr);
    auto* strip = dynamic_cast<windows::TChanControl*>(c->Strip.get());
    ASSERT_NE(strip, nullptr);
    // Despite its name, this opens the plug-in's own editor when the channel hosts one.
    mixer.OpenSamplerPanel(strip);
    void* editor = c->Editor;
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(registered.size(), 1u);
    IdleFor(200);
    mixer.OpenSamplerPanel(strip);
    EXPECT_EQ(c->Editor, editor) << "the open editor is reused";
    // The hook is called on each click, also when the window is already open, so whoever installs
    // one must accept the same widget twice.
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[1], registered[0]);
    registered[0]->close();
    EXPECT_EQ(c->Editor, nullptr) << "the definition heard of the close";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    IdleFor(100);
  }
  FreePluginCatalogue();
  windows::StopMixerControls();
}

}  // namespace
}  // namespace quor
