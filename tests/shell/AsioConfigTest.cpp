// The driver dialog over the null driver: what it shows, the channel lists,
// the rate menu, OK, the rules of a start and damaged stored settings.
#include <QMenu>

#include <string>
#include <vector>

#include "AsioConfigFixture.h"
#include "engine/AudioKernelInterface.h"
#include "platform/SettingsStore.h"

namespace quor::test {
namespace {

// The tests share one pattern: script->Then() queues a step, and the call that shows the modal
// dialog runs it while the dialog is up. Such a call returns only when the dialog has ended, so
// each queued step here ends it by OK, accept or reject, or by a reset request from the driver.
// Checks placed before that call see the state before showing, and checks after it see what was
// stored or posted.
class AsioConfigNull : public AsioConfigFixture {
 protected:
  AsioConfigNull() : AsioConfigFixture("null") {}
};

TEST_F(AsioConfigNull, TheOnlyDriverIsSelectedAndOpenedWhenTheDialogShows) {
  EXPECT_EQ(form->windowTitle().toStdString(), "Quorvelle audio I/O Configuration");
  EXPECT_EQ(form->size(), QSize(597, 288));
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  ASSERT_EQ(Combo()->count(), 1);
  EXPECT_EQ(Combo()->itemText(0).toStdString(), "Null audio");
  // Before it shows: no driver, the cleared state, OK disabled.
  EXPECT_EQ(Combo()->currentIndex(), -1);
  EXPECT_EQ(LabelText("lblName"), "name : ");
  EXPECT_EQ(LabelText("lblVersion"), "version : ");
  EXPECT_FALSE(OK()->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("ControlPanelBtn")->isEnabled());

  // Only queued here. The lambda runs inside ShowModal() below, so the checks above still see the
  // dialog without a driver.
  script->Then([&] {
    EXPECT_EQ(Combo()->currentIndex(), 0);
    EXPECT_TRUE(manager->BuffersCreated());
    EXPECT_EQ(LabelText("lblName"), "name : Null audio");
    EXPECT_EQ(LabelText("lblVersion"), "version : $00000001");
    EXPECT_EQ(LabelText("lblInputChannels"), "input channels : 32");
    EXPECT_EQ(LabelText("lblOutputChannels"), "output channels : 32");
    EXPECT_EQ(LabelText("lblBufferSizes"), "buffer sizes : min=32 max=4096 pref=256 gran=4");
    EXPECT_EQ(LabelText("lblInputLatency"), "input : 256");
    EXPECT_EQ(LabelText("lblOutputLatency"), "output : 256");
    EXPECT_EQ(RateText(), "Samplerate : 44100");
    // Channel names count from 1 while rows and stored channels count from 0: row 0 of the inputs
    // is "Null in 1" and row 31 of the outputs is "Null out 32".
    const auto ins = Lines(Inputs()), outs = Lines(Outputs());
    // front() and back() need a filled list. A failing ASSERT leaves this lambda, not the test
    // around it.
    ASSERT_EQ(ins.size(), 32u);
    ASSERT_EQ(outs.size(), 32u);
    EXPECT_EQ(ins.front(), "Null in 1");
    EXPECT_EQ(outs.back(), "Null out 32");
    // Nothing stored: output 0 alone.
    EXPECT_EQ(Checked(Inputs()), std::vector<int>{});
    EXPECT_EQ(Checked(Outputs()), std::vector<int>{0});
    EXPECT_TRUE(OK()->isEnabled());
    // An open driver enables OK but leaves this button as it was before the show.
    EXPECT_FALSE(Find<QPushButton>("ControlPanelBtn")->isEnabled());
    Screenshot("driver-dialog-null.png");
    QTest::mouseClick(OK(), Qt::LeftButton);
  });
  EXPECT_EQ(form->ShowModal(), kModalOK);
  std::string name;
  TActiveChannelArr ins, outs;
  // Read back from the settings, not from the dialog: OK must have stored the driver's name and
  // the one checked output.
  StoredConfig(name, ins, outs);
  EXPECT_EQ(name, "Null audio");
  EXPECT_EQ(outs, TActiveChannelArr{0});
}

TEST_F(AsioConfigNull, CheckedLinesBecomeTheChannelsAndNoneLeftOpensOutputZeroAlone) {
  QuorRegistry().SaveAsioConfig("Null audio", std::vector<int32_t>{0, 1}, std::vector<int32_t>{0, 1});
  // The name stored above is the listed driver's, so the manager opens it without the dialog. The
  // steps below therefore start from two inputs and two outputs.
  ASSERT_TRUE(manager->OpenFromSettings());
  EXPECT_EQ(script->Shows(), 0) << "a stored driver that opens asks nothing";
  script->Then([&] {
    EXPECT_EQ(Checked(Inputs()), (std::vector<int>{0, 1}));
    EXPECT_EQ(Checked(Outputs()), (std::vector<int>{0, 1}));
    // The steps add up: each row toggles one line and gives the selection after all toggles so
    // far. Inputs go {0, 1}, {0, 1, 5}, {1, 5}, {5}, {}. Outputs go from {0, 1} to {0}, and the
    // last step, which unchecks output 0 as well, still leaves {0} selected.
    struct Step {
      bool input;
      int row;
      TActiveChannelArr wantIns, wantOuts;
    } steps[] = {
        {true, 5, {0, 1, 5}, {0, 1}},   // a further input, in list order
        {true, 0, {1, 5}, {0, 1}},
        {false, 1, {1, 5}, {0}},
        {true, 1, {5}, {0}},
        {true, 5, {}, {0}},
        {false, 0, {}, {0}},            // nothing checked: output 0 alone
    };
    for (const Step& s : steps) {
      Toggle(s.input ? Inputs() : Outputs(), s.row);
      EXPECT_EQ(manager->SelectedInputs(), s.wantIns) << s.row;
      EXPECT_EQ(manager->SelectedOutputs(), s.wantOuts) << s.row;
      EXPECT_TRUE(manager->BuffersCreated());
      TPtrArr inBuffers, outBuffers;
      // One pointer is expected for each selected channel, so the counts show that the buffers
      // follow the selection after every toggle and not just at the end.
      manager->GetBufferPointers(inBuffers, outBuffers);
      EXPECT_EQ(inBuffers.size(), s.wantIns.size());
      EXPECT_EQ(outBuffers.size(), s.wantOuts.size());
    }
    // The last step toggled this row off, yet it is checked again: the list shows what the manager
    // really opened.
    EXPECT_EQ(Checked(Outputs()), std::vector<int>{0});
    EXPECT_EQ(Checked(Inputs()), std::vector<int>{});
    form->reject();
  });
  EXPECT_EQ(manager->ShowConfigDialog(), kModalCancel);
  // Closing after the device configuration restarts the engine.
  EXPECT_EQ(mainWindow.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 0}}));
  // Cancelled: the channel changes were not stored (choosing a driver stores).
  std::string name;
  TActiveChannelArr ins, outs;
  StoredConfig(name, ins, outs);
  // The session ended with output 0 alone, so finding {0, 1} here proves that cancelling left the
  // stored channels as they were.
  EXPECT_EQ(outs, (TActiveChannelArr{0, 1}));
}

TEST_F(AsioConfigNull, TheRateMenuOffersWhatTheDriverTakes) {
  script->Then([&] {
    const auto menu = RateMenu();
    ASSERT_EQ(menu.size(), 4u);
    const std::vector<std::pair<int, bool>> want = {{44100, true}, {48000, true}, {88200, true}, {96000, true}};
    // Comparing whole vectors checks the order of the menu as well as its rates.
    EXPECT_EQ(menu, want);
    // The click handler is called directly with the menu's item, so no popup has to be opened. The
    // label and the manager are then both checked, since one could change without the other.
    form->SampleratemenuClick(RateItem(96000));
    EXPECT_EQ(RateText(), "Samplerate : 96000");
    EXPECT_EQ(manager->SampleRate(), 96000.0);
    // A running driver takes the new rate too.
    manager->Start();
    ASSERT_TRUE(manager->Started());
    form->SampleratemenuClick(RateItem(48000));
    EXPECT_EQ(RateText(), "Samplerate : 48000");
    EXPECT_EQ(manager->SampleRate(), 48000.0);
    form->reject();
  });
  form->ShowModal();
}

TEST_F(AsioConfigNull, TheDriverNoticesReachTheDialog) {
  script->Then([&] {
    // Latencies and a new rate from the driver's thread, handled here.
    std::thread([&] {
      manager->Message(kAudioLatenciesChanged, 0);
      manager->SampleRateDidChange(48000.0);
    }).join();
    // join() has returned, so both notices have been given, but this thread has not been back in
    // its event loop and the wakeup is still set. QTRY_VERIFY runs that loop until the handler has
    // cleared it. The label and the prompt may be checked only after that.
    ASSERT_TRUE(manager->Wakeup().IsSet());
    QTRY_VERIFY(!manager->Wakeup().IsSet());
    EXPECT_EQ(LabelText("lblInputLatency"), "input : 256");
    ASSERT_EQ(prompts.Messages.size(), 1u);
    EXPECT_EQ(prompts.Messages[0].Text, "The sample rate has been changed to 48000");
    // A reset request ends the dialog.
    std::thread([&] { manager->Message(kAudioResetRequest, 0); }).join();
  });
  // The step closes nothing itself. The abort result comes from the reset request, which is
  // handled once the step has returned to the dialog's event loop.
  EXPECT_EQ(manager->ShowConfigDialog(), kModalAbort);
  // The second message is the one a cancelled dialog posts too. The first, ending in 1, is added
  // in this run with the driver's notices, and the order of the two is part of the check.
  EXPECT_EQ(mainWindow.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 1},
                                                          {TAppTarget::MainWindow, kMsgAudioRestart, 0, 0}}));
  // The null driver still answers: nothing to say about the device.
  EXPECT_EQ(prompts.Messages.size(), 1u);
}

TEST_F(AsioConfigNull, AStartAsksOnlyWhenTheStoredDriverIsNotListed) {
  struct Case {
    const char* what;
    const char* stored;
    bool asks;
  } cases[] = {
      {"first start", "", true},
      {"a driver no longer listed", "JACK", true},
      {"an ALSA device unplugged", "ALSA hw:CARD=Gone,DEV=0", true},
      {"the listed driver", "Null audio", false},
  };
  for (const Case& c : cases) {
    // Written anew in each round, because the round before ended with "Null audio" stored.
    QuorRegistry().SaveAsioConfig(c.stored, {}, std::vector<int32_t>{0, 1});
    // The expected number of shows is 1 or 0 in each round and does not add up, so counting must
    // begin again with each start.
    NextStart();
    // The only driver listed is chosen as the dialog shows; OK keeps it.
    script->Then([&] { QTest::mouseClick(OK(), Qt::LeftButton); });
    EXPECT_TRUE(manager->OpenFromSettings()) << c.what;
    EXPECT_EQ(script->Shows(), c.asks ? 1 : 0) << c.what;
    std::string name;
    TActiveChannelArr ins, outs;
    StoredConfig(name, ins, outs);
    EXPECT_EQ(name, "Null audio") << c.what;
    // The stored outputs outlive a change of driver: they stay {0, 1} even where the name beside
    // them was replaced.
    EXPECT_EQ(outs, (TActiveChannelArr{0, 1})) << c.what;
  }
}

TEST_F(AsioConfigNull, DamagedStoredSettingsOpenByTheManagersRules) {
  const std::string key = "AsioConfig";
  const std::vector<uint8_t> odd = {1, 0, 0, 0, 200, 0};  // channel 1 and two stray bytes
  std::vector<uint8_t> far;
  // Each number is written as four bytes, lowest first. The cast to uint32_t gives -5 a
  // well-defined bit pattern to shift. With channels 0 to 31 on the device, 1000 and -5 are out of
  // range and the second 7 is a repeat, which leaves {7, 31}.
  for (int32_t c : {1000, 7, -5, 7, 31})
    for (int b = 0; b < 4; ++b) far.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c) >> (8 * b)));
  struct Case {
    const char* what;
    std::function<void(TSettingsStore&)> write;
    bool asks;
    TActiveChannelArr wantIns, wantOuts;
  } cases[] = {
      // No channels stored: the first pair of each.
      {"a name of any length", [&](TSettingsStore& s) { s.WriteString(key, "DeviceName", std::string(100000, 'N')); },
       true, {0, 1}, {0, 1}},
      {"a name of another type", [&](TSettingsStore& s) { s.WriteBytes(key, "DeviceName", odd); }, true, {0, 1},
       {0, 1}},
      {"channels the device lacks",
       [&](TSettingsStore& s) {
         s.WriteString(key, "DeviceName", "Null audio");
         s.WriteBytes(key, "OutChans", far);
         s.WriteBytes(key, "InChans", odd);
       },
       false, {1}, {7, 31}},
      {"channels of another type",
       [&](TSettingsStore& s) {
         s.WriteString(key, "DeviceName", "Null audio");
         s.WriteString(key, "OutChans", "0,1");
         // Taken for a channel number this would select input 3, so the expected pair {0, 1} shows
         // that the value is ignored.
         s.WriteInt(key, "InChans", 3);
       },
       false, {0, 1}, {0, 1}},  // read as never stored: the first pair
  };
  for (const Case& c : cases) {
    // The order matters: the registry goes before its file is removed, and is created again only
    // after the damaged file has been written and closed, so that it starts from the new contents.
    FreeQuorRegistry();
    // Without this, names and channels written by an earlier case would still be there for a case
    // that writes fewer values.
    std::filesystem::remove(TSettingsStore::DefaultFile());
    {
      // The block ends the store's life before the registry is created.
      TSettingsStore store(TSettingsStore::DefaultFile());
      ASSERT_TRUE(store.Open(true));
      c.write(store);
      ASSERT_TRUE(store.Close());
    }
    CreateQuorRegistry();
    NextStart();
    // Queued in every round, though only the cases that ask make use of it.
    script->Then([&] { QTest::mouseClick(OK(), Qt::LeftButton); });
    EXPECT_TRUE(manager->OpenFromSettings()) << c.what;
    EXPECT_EQ(script->Shows(), c.asks ? 1 : 0) << c.what;
    EXPECT_EQ(manager->SelectedInputs(), c.wantIns) << c.what;
    EXPECT_EQ(manager->SelectedOutputs(), c.wantOuts) << c.what;
  }
}

TEST_F(AsioConfigNull, TheInstalledDialogServesTheProgramsDevice) {
  // This test goes through the program's own manager and its free functions for opening, showing
  // and closing, not through the fixture's manager and form.
  AsioManager().Init();
  {
    // The dialog serves the program for as long as installed lives. The script is declared after
    // it and so is destroyed first, while the dialog still exists.
    const auto installed = InstallAsioConfigForm();
    TModalScript asked(*installed);
    // A first start asks; the only driver opens as the dialog shows.
    asked.Then([&] { installed->accept(); });
    EXPECT_TRUE(OpenAudioDevice());
    EXPECT_EQ(asked.Shows(), 1);
    // The mixer's audio configuration shows it again.
    asked.Then([&] { installed->reject(); });
    EXPECT_EQ(ShowAudioConfig(), kModalCancel);
    // The count runs on over both shows, as the same script serves them.
    EXPECT_EQ(asked.Shows(), 2);
  }
  // Gone with the dialog: nothing left to show.
  EXPECT_EQ(ShowAudioConfig(), kModalNone);
  // Losing the dialog did not close the device opened above, so it is closed here.
  CloseAudioDevice();
}

}  // namespace
}  // namespace quor::test
