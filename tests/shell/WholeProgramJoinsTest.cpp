// The joins of the whole program: every hook the mixer, the arrange page
// and the sampler windows declare is filled once the main window stands,
// and what the filled hooks bring is there: the arrange page's track
// popup offers the main window's actions, and a plug-in part's lanes are
// named after its plug-in's parameters.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDomElement>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "MainWindowRun.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "instruments/PlugNamesAndPaths.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/MixerView.h"
#include "song/PartDataUnit.h"
#include "support/TestEnv.h"
#include "windows/ArrPageCommon.h"
#include "windows/Arrange.h"
#include "windows/MixerControls.h"
#include "windows/SamplerEditForm.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// A tempo map file from the MIDI corpus in the source tree; each test here passes it to the
// program as its only argument.
const fs::path kMidi = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

// gtest builds a new fixture for each test, so the installation and the prompts are fresh each
// time. Both are members, so they stand before SetUp runs and are destroyed only after TearDown.
class WholeProgramJoins : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is constructed, so the application object exists before
  // any widget or fixture member does.
  static void SetUpTestSuite() { EnsureWidgetsApplication(); }
  void SetUp() override { StoreNullAudio(); }
  void TearDown() override {
    // By now RunMain has returned and the main window's run is over. The catalogue is static to
    // the program rather than part of the fixture, so one filled by a test is dropped here before
    // the next test starts.
    FreePluginCatalogue();
    UseTestBackends();
  }

  TPrivateInstallation install;
  TFakePrompts prompts;
};

// One row of the hook table. Filled is taken when the row is built, and Name is printed on
// failure, so one run reports every empty hook instead of stopping at the first.
struct THook {
  const char* Name;
  bool Filled;
};

// Checks only that each hook holds a callable; none of them is called here. A hook added to one of
// these windows has to be added to the list by hand.
TEST_F(WholeProgramJoins, EveryDeclaredHookIsFilled) {
  RunMain({kMidi.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan& ceo = *main.Controller();
    auto* mixerView = dynamic_cast<TMixerWindowView*>(&ceo.Mixer());
    auto* pageView = dynamic_cast<TArrangePageAdapter*>(ceo.ArrangePage());
    windows::TSamplerEdit* sampler = nullptr;
    // The sampler window is not reached through the controller here but found by its type among
    // the application's top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* e = dynamic_cast<windows::TSamplerEdit*>(w)) sampler = e;
    // A failed ASSERT returns from the lambda, so the three pointers are dereferenced below only
    // when all of them were found.
    ASSERT_TRUE(mixerView && pageView && sampler);
    const windows::TSoundMixer& m = mixerView->Window();
    const windows::TArrPage& p = pageView->Window();
    windows::TSamplerEdit& s = *sampler;
    // Not listed: ApplySettingsHook is a seam inside the mixer window that
    // nothing of the program fills.
    for (const THook& h : {THook{"LineInstrumentHook", bool(m.LineInstrumentHook)},
                           THook{"LineRemapHook", bool(m.LineRemapHook)},
                           THook{"SelectStripHook", bool(m.SelectStripHook)},
                           THook{"SongLockHook", bool(m.SongLockHook)},
                           THook{"PlugInPartHook", bool(m.PlugInPartHook)},
                           THook{"BindPlugInPartHook", bool(m.BindPlugInPartHook)},
                           THook{"RebindRecordingHook", bool(m.RebindRecordingHook)},
                           THook{"MixerEventHook", bool(m.MixerEventHook)},
                           THook{"InputRoutingChangedHook", bool(m.InputRoutingChangedHook)},
                           THook{"BusAutomationCallback", bool(m.BusAutomationCallback)},
                           THook{"BusAutomationPart", bool(m.BusAutomationPart)},
                           THook{"InputMapEditorHook", bool(m.InputMapEditorHook)},
                           THook{"strip EditInputMap", bool(windows::MixerStripHooks().EditInputMap)},
                           THook{"ShowChannelProgramSelectorHook", bool(m.ShowChannelProgramSelectorHook)},
                           THook{"SyncAutomationItemsHook", bool(m.SyncAutomationItemsHook)},
                           THook{"RefreshPluginProgramsHook", bool(m.RefreshPluginProgramsHook)},
                           THook{"FloatOutOfDock", bool(m.FloatOutOfDock)},
                           THook{"SamplerPanelRefreshHook", bool(m.SamplerPanelRefreshHook)},
                           THook{"SamplerPanelHook", bool(m.SamplerPanelHook)},
                           THook{"PluginWindowHook", bool(m.PluginWindowHook)},
                           THook{"page KeyHandler", bool(p.KeyHandler)},
                           THook{"page CurrentPartChanged", bool(p.CurrentPartChanged)},
                           THook{"page MakeRecorder", bool(p.MakeRecorder)},
                           THook{"page RearmRecorder", bool(p.RearmRecorder)},
                           THook{"page PlugInParameters", bool(p.PlugInParameters)},
                           THook{"page UpdateMainActions", bool(p.UpdateMainActions)},
                           THook{"sampler EditSampleHook", bool(s.EditSampleHook)},
                           THook{"sampler GetSelectedWave", bool(s.Services().GetSelectedWave)}})
      EXPECT_TRUE(h.Filled) << h.Name;
    // Clears the changed mark so that closing the main window does not bring up the save question.
    ceo.Song->Modified = 0;
  });
}

// A right click on a strip's header: the tool switch, then the main
// window's actions, each enabled as the main window's action is.
TEST_F(WholeProgramJoins, TheTrackPopupOffersTheMainWindowsActions) {
  RunMain({kMidi.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan& ceo = *main.Controller();
    auto* pageView = dynamic_cast<TArrangePageAdapter*>(ceo.ArrangePage());
    ASSERT_NE(pageView, nullptr);
    windows::TArrPage& page = pageView->Window();
    // Taken by position, the first track of the page; the plug-in test below finds its strip by
    // part key instead.
    windows::TChandisplay* strip = page.TrackDisplayAtIndex(0);
    ASSERT_NE(strip, nullptr);
    // The press alone opens the popup, and no release is sent. The code goes on while the menu is
    // still up, so the popup must not block in a menu loop of its own.
    QTest::mousePress(strip, Qt::RightButton, {}, QPoint(3, 3));
    QMenu* menu = page.RightClickTrackPanel();
    ASSERT_TRUE(menu->isVisible());
    std::vector<std::string> items;
    // Hidden items are left out. A visible item without an object name, such as a plain separator,
    // would enter the list as an empty string and fail the comparison.
    for (QAction* a : menu->actions())
      if (a->isVisible()) items.push_back(a->objectName().toStdString());
    // Vector equality checks the order and the number of the items as well as their names.
    EXPECT_EQ(items, (std::vector<std::string>{"Toolswitch", "actPartProp", "actBarProp", "actSelectedObjectsProp",
                                               "NoteTransforms", "ControllerTransforms", "actInsRemBars",
                                               "actClockShift", "actToggleVis_MidiIn", "actMetronomeSettings",
                                               "NewPart", "actDeletePart"}));
    // Lists a submenu's items in menu order, hidden ones included. A missing submenu gives an
    // empty list, which fails the comparison rather than crashing.
    auto sub = [&](const char* name) {
      std::vector<std::string> names;
      for (QAction* a : menu->actions())
        if (a->objectName() == name && a->menu())
          for (QAction* item : a->menu()->actions()) names.push_back(item->objectName().toStdString());
      return names;
    };
    EXPECT_EQ(sub("NoteTransforms"), (std::vector<std::string>{"actNoteTranspose", "actNoteQuantize",
                                                               "actNoteVelocity", "actNoteDuration"}));
    EXPECT_EQ(sub("ControllerTransforms"), (std::vector<std::string>{"actControllerLevelShift",
                                                                     "actControllerValsCompress",
                                                                     "actControllerValsExpand"}));
    EXPECT_EQ(sub("NewPart"), (std::vector<std::string>{"actNewMidiPart", "actNewAudioPart"}));
    // The popup brought the items up to date: a part is current, so the
    // part actions are on; nothing is selected, so the transforms are off.
    for (QAction* a : menu->actions()) {
      // The tool switch and the submenu holders are the popup's own entries, so they are not
      // looked up among the main window's actions.
      if (a->objectName() == "Toolswitch" || a->menu()) continue;
      // The shared object name is what ties a popup item to its action in the main window.
      QAction* source = main.Action(a->objectName().toStdString());
      ASSERT_NE(source, nullptr) << a->objectName().toStdString();
      EXPECT_EQ(a->isEnabled(), source->isEnabled()) << a->objectName().toStdString();
      EXPECT_EQ(a->text(), source->text());
    }
    // The comparison above would also hold with both sides disabled; this pins one action to
    // enabled.
    EXPECT_TRUE(main.Action("actDeletePart")->isEnabled());
    // Choosing an item runs the main window's action: the new MIDI part.
    const int32_t parts = ceo.Song->Parts->Count();
    // Hiding the popup chooses nothing. Its actions live on with the menu, so the item can still
    // be triggered below.
    menu->hide();
    for (QAction* a : menu->actions())
      if (a->objectName() == "NewPart")
        for (QAction* choice : a->menu()->actions())
          if (choice->objectName() == "actNewMidiPart") choice->trigger();
    EXPECT_EQ(ceo.Song->Parts->Count(), parts + 1);
    ceo.Song->Modified = 0;
  });
}

// A plug-in part (the automation track of an effect) lists its plug-in's
// parameters under "New Vst parameter", and a lane of one is named after it.
TEST_F(WholeProgramJoins, APlugInPartsLanesAreItsPlugInsParameters) {
  // The folder gets this one plug-in only, so the first entry of the catalogue made from it is the
  // equalizer.
  const fs::path dir = MakeTempDir("wholejoins");
  // Needs the plug-in installed on the machine: this form of copy_file throws when the source is
  // missing, which fails the test rather than skipping it.
  fs::copy_file("/usr/lib/vst/3BandEQ-vst.so", dir / "3BandEQ-vst.so");
  RunMain({kMidi.string()}, [&](TMasterToolbarForm& main) {
    UpdatePluginFolders({dir.string()}, dir / "catalogue.xml");
    // Goes from the root to its first child element and on to that one's first "dll" element. Qt
    // returns null elements for missing levels, so the walk itself is harmless on an empty
    // catalogue.
    const TGuid eq = PluginNodeGuid(PluginCatalogue()->documentElement().firstChildElement().firstChildElement("dll"));
    ASSERT_FALSE(eq.IsNull());
    TQuorMan& ceo = *main.Controller();
    auto* mixerView = dynamic_cast<TMixerWindowView*>(&ceo.Mixer());
    auto* pageView = dynamic_cast<TArrangePageAdapter*>(ceo.ArrangePage());
    ASSERT_TRUE(mixerView && pageView);
    windows::TSoundMixer& mixer = mixerView->Window();
    windows::TArrPage& page = pageView->Window();

    // 3BandEQ on the first strip, and "Create track" on it.
    Tpchanctrl* c = nullptr;
    // The first channel of the first group that has one; once c is set, the later groups are
    // passed over.
    for (Tmxgrp* g : mixer.Def()->Groups)
      if (!c && g->Channels.Count() > 0) c = g->Channels[0];
    ASSERT_NE(c, nullptr);
    // The index is kept because the channel is looked up again by it after the effect is added,
    // instead of relying on the earlier pointer.
    const int32_t channel = c->Index;
    // The click handler below receives only the plug-in's id, so the place to insert at must be
    // put in EffectMenuAddr first.
    ASSERT_TRUE(mixer.Def()->AddrOfLabel(c->Strip->EffectList(), mixer.EffectMenuAddr));
    mixer.AddEffectMenuClick(eq);
    ASSERT_TRUE(mixer.Channels().TryGet(channel, c));
    ASSERT_EQ(c->Effects.Count(), 1);
    // This identifies the effect just inserted, whereas eq identifies the plug-in in the
    // catalogue. The automation part and the player's parameter list are both found by this key.
    const TGuid key = c->Effects[0]->Guid;
    TMixItemBase* element = nullptr;
    // Moves EffectMenuAddr from the strip's effect list to the new effect, which the automation
    // click then works on. The element is only an output the call requires.
    ASSERT_TRUE(mixer.Def()->AddrOfGuid(key, mixer.EffectMenuAddr, element));
    mixer.AutoEffectClick(mixer.CreateAutotrack1);
    const TSinglePartData* part = nullptr;
    // Both the kind and the guid must match, so a part of another kind or of another effect is not
    // taken.
    for (int32_t i = 0; i < ceo.Song->Parts->Count(); ++i)
      if (const TSinglePartData* p = ceo.Song->Parts->PartAt(i); p->Kind == kPartPlugIn && p->PartGuid == key) part = p;
    ASSERT_NE(part, nullptr);
    // The expected names come from the player, not from a list written here. At least two are
    // needed because names[1] is read at the end.
    const std::vector<std::string> names = ceo.Player()->ListPlugInParams(key);
    ASSERT_GE(names.size(), 2u);

    // The menu builder is given no part, so the plug-in part has to be the active track before it
    // is called.
    page.SetActiveTrack(part->Key);
    page.BuildControllerMenu(QPoint(0, 0), false, nullptr);
    std::vector<std::string> listed;
    // This submenu is matched by its visible text, not by an object name as in the popup test.
    for (QAction* a : page.SelectControllerMenu()->actions())
      if (a->menu() && a->text() == "New Vst parameter")
        for (QAction* item : a->menu()->actions()) listed.push_back(item->text().toStdString());
    page.SelectControllerMenu()->hide();
    EXPECT_EQ(listed, names);
    windows::TChandisplay* strip = page.FindTrackDisplay(part->Key);
    ASSERT_NE(strip, nullptr);
    // The lane number is 12 * 65536 + 1 = 786433: 12 in the upper part and 1 in the low sixteen
    // bits. The 1 counts parameters from zero, so the caption must be the second name, names[1].
    page.ShowLane(strip, 12 * 65536 + 1);
    EXPECT_EQ(page.LaneCaption(strip), names[1]);
    ceo.Song->Modified = 0;
  });
}

}  // namespace
}  // namespace quor::test
