// The driver dialog on a private `jackd -d dummy -r 48000` beside the null
// driver: the server's rate, period and ports, a first start that asks and
// stores, Cancel, and the server going away while the dialog is open.
#include "AsioConfigFixture.h"
#include "support/JackServer.h"

namespace quor::test {
namespace {

class AsioConfigJack : public AsioConfigFixture {
 protected:
  AsioConfigJack() : AsioConfigFixture("jack null") {}
  void SetUp() override {
    ASSERT_TRUE(server.Up()) << server.Log();
    AsioConfigFixture::SetUp();
    ASSERT_EQ(Combo()->count(), 2);
  }

  TJackServer server{48000, 64};
};

TEST_F(AsioConfigJack, AFirstStartAsksAndOKStoresWhatTheNextStartOpens) {
  EXPECT_EQ(Combo()->itemText(0).toStdString(), "JACK");
  EXPECT_EQ(Combo()->itemText(1).toStdString(), "Null audio");
  script->Then([&] {
    // Two drivers: the list opens for the user to choose.
    QTRY_VERIFY(Combo()->view()->isVisible());
    EXPECT_FALSE(OK()->isEnabled());
    PickDriver(0);
    EXPECT_EQ(LabelText("lblName"), "name : JACK");
    EXPECT_EQ(RateText(), "Samplerate : 48000");
    EXPECT_EQ(LabelText("lblBufferSizes"), "buffer sizes : min=64 max=64 pref=64 gran=0");
    EXPECT_EQ(LabelText("lblInputChannels"), "input channels : 2");
    EXPECT_EQ(LabelText("lblOutputChannels"), "output channels : 2");
    EXPECT_EQ(Lines(Inputs()), (std::vector<std::string>{"in_1", "in_2"}));
    EXPECT_EQ(Lines(Outputs()), (std::vector<std::string>{"out_1", "out_2"}));
    // The server fixes the rate: the others are greyed out, and one reached
    // all the same changes nothing.
    const std::vector<std::pair<int, bool>> want = {{44100, false}, {48000, true}, {88200, false}, {96000, false}};
    EXPECT_EQ(RateMenu(), want);
    form->SampleratemenuClick(RateItem(44100));
    EXPECT_EQ(RateText(), "Samplerate : 48000");
    EXPECT_EQ(manager->SampleRate(), 48000.0);
    Toggle(Outputs(), 1);
    EXPECT_EQ(Checked(Outputs()), (std::vector<int>{0, 1}));
    Screenshot("driver-dialog-jack.png");
    QTest::mouseClick(OK(), Qt::LeftButton);
  });
  ASSERT_TRUE(manager->OpenFromSettings());
  EXPECT_EQ(script->Shows(), 1);
  std::string name;
  TActiveChannelArr ins, outs;
  StoredConfig(name, ins, outs);
  EXPECT_EQ(name, "JACK");
  EXPECT_EQ(ins, TActiveChannelArr{});
  EXPECT_EQ(outs, (TActiveChannelArr{0, 1}));

  NextStart();
  ASSERT_TRUE(manager->OpenFromSettings());
  EXPECT_EQ(script->Shows(), 0);
  EXPECT_EQ(manager->DriverName(), "JACK");
  EXPECT_EQ(manager->SelectedOutputs(), (TActiveChannelArr{0, 1}));
}

TEST_F(AsioConfigJack, CancelAtAFirstStartGoesOnWithoutADeviceAndTheConfigurationAsksAgain) {
  script->Then([&] {
    Combo()->hidePopup();
    form->reject();
  });
  EXPECT_FALSE(manager->OpenFromSettings());
  EXPECT_EQ(manager->Driver(), nullptr);
  EXPECT_TRUE(mainWindow.Take().empty());
  // Device configuration shows the dialog again.
  script->Then([&] {
    EXPECT_EQ(Combo()->currentIndex(), -1);
    PickDriver(1);
    EXPECT_TRUE(OK()->isEnabled());
    QTest::mouseClick(OK(), Qt::LeftButton);
  });
  EXPECT_EQ(manager->ShowConfigDialog(), kModalOK);
  EXPECT_EQ(script->Shows(), 2);
  EXPECT_EQ(manager->DriverName(), "Null audio");
  EXPECT_EQ(mainWindow.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 0}}));
}

TEST_F(AsioConfigJack, TheServerGoingAwayEndsTheDialogAndTheNullDriverCanBeChosen) {
  QuorRegistry().SaveAsioConfig("JACK", {}, std::vector<int32_t>{0, 1});
  ASSERT_TRUE(manager->OpenFromSettings());
  ASSERT_EQ(script->Shows(), 0);
  script->Then([&] { server.Kill(); });
  // The reset from the server's shutdown ends the dialog.
  EXPECT_EQ(manager->ShowConfigDialog(), kModalAbort);
  EXPECT_EQ(mainWindow.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 1},
                                                          {TAppTarget::MainWindow, kMsgAudioRestart, 0, 0}}));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "The audio device JACK is no longer available.");
  // Shown again (as the main window does on that message): the dead driver
  // shows nothing to keep, and the null driver opens.
  script->Then([&] {
    EXPECT_FALSE(OK()->isEnabled());
    EXPECT_TRUE(Lines(Outputs()).empty());
    PickDriver(1);
    EXPECT_EQ(LabelText("lblName"), "name : Null audio");
    EXPECT_TRUE(OK()->isEnabled());
    QTest::mouseClick(OK(), Qt::LeftButton);
  });
  EXPECT_EQ(manager->ShowConfigDialog(), kModalOK);
  EXPECT_TRUE(manager->BuffersCreated());
  std::string name;
  TActiveChannelArr ins, outs;
  StoredConfig(name, ins, outs);
  EXPECT_EQ(name, "Null audio");
  EXPECT_EQ(outs, (TActiveChannelArr{0, 1}));
}

// A first start with every backend listed: the list drops down with its
// first item under the cursor, so Return takes it and, being a device that
// works, OK is there for the next Return. With a server JACK comes first;
// without one, ALSA's default. "Null audio" is always last.
class AsioConfigEveryDriver : public AsioConfigFixture {
 protected:
  AsioConfigEveryDriver() : AsioConfigFixture("jack alsa null") {}
  void SetUp() override {
    ASSERT_TRUE(server.Up()) << server.Log();
    AsioConfigFixture::SetUp();
  }
  TJackServer server{48000, 64};
};

TEST_F(AsioConfigEveryDriver, TheDroppedListStartsWithWhatWorksAndReturnTakesIt) {
  for (const bool serverAnswers : {true, false}) {
    SCOPED_TRACE(serverAnswers ? "a JACK server answers" : "no JACK server");
    if (!serverAnswers) {
      setenv("JACK_DEFAULT_SERVER", "quortest-nobody-here", 1);
      NextStart();
    }
    const int count = Combo()->count();
    ASSERT_GE(count, serverAnswers ? 3 : 2);
    EXPECT_EQ(Combo()->itemText(0).toStdString(), serverAnswers ? "JACK" : "ALSA default");
    if (serverAnswers) EXPECT_EQ(Combo()->itemText(1).toStdString(), "ALSA default");
    EXPECT_EQ(Combo()->itemText(count - 1).toStdString(), "Null audio");
    script->Then([&] {
      QTRY_VERIFY(Combo()->view()->isVisible());
      EXPECT_EQ(Combo()->view()->currentIndex().row(), 0);
      if (!serverAnswers) {
        // ALSA's default needs a sound card this machine may lack.
        Combo()->hidePopup();
        form->reject();
        return;
      }
      Screenshot("driver-dialog-every-driver.png");
      QTest::keyClick(Combo()->view(), Qt::Key_Return);
      QTRY_VERIFY(!Combo()->view()->isVisible());
      EXPECT_EQ(Combo()->currentIndex(), 0);
      EXPECT_EQ(LabelText("lblName"), "name : JACK");
      EXPECT_TRUE(OK()->isEnabled());
      QTest::keyClick(Combo(), Qt::Key_Return);
    });
    EXPECT_EQ(manager->OpenFromSettings(), serverAnswers);
    EXPECT_EQ(script->Shows(), 1);
    if (serverAnswers) {
      std::string name;
      TActiveChannelArr ins, outs;
      StoredConfig(name, ins, outs);
      EXPECT_EQ(name, "JACK");
    }
  }
  setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
}

}  // namespace
}  // namespace quor::test
