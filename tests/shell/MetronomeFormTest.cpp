// The metronome dialog over the shell's settings: what a fresh settings
// file shows, the Activated box and the main window's metronome mode, the
// note-name pitch boxes, the edits stored when the dialog goes, and stored
// values kept in their ranges when the program starts.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

#include "ShellShots.h"
#include "WholeProgram.h"
#include "platform/AppMessages.h"
#include "shell/MetronomeForm.h"
#include "shell/ShellServices.h"
#include "support/Corpus.h"
#include "support/ScratchFolder.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

class MetronomeFormTest : public ::testing::Test {
 protected:
  void SetUp() override { services.LoadSettings(QuorRegistry()); }
  std::unique_ptr<TMetronomeForm> MakeForm() {
    auto form = std::make_unique<TMetronomeForm>(services, QuorRegistry());
    form->show();
    return form;
  }
  TMetronomeSettings Stored() {
    TMetronomeSettings m{};
    QuorRegistry().LoadMetronome(m);
    return m;
  }

  TProgramCore core;
  TShellServices services;
};

TEST_F(MetronomeFormTest, AFreshSettingsFileGivesTheInternalClickAndMidiShowsChannelTen) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "Metronome");
  EXPECT_TRUE(form->InternalRB->isChecked());
  EXPECT_TRUE(form->GroupBox3->isEnabled());
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  EXPECT_EQ(form->InternalVolUpDown->value(), 100);
  EXPECT_FALSE(form->Activated->isChecked());
  ShellScreenshot(*form, "metronome-internal.png");
  QTest::mouseClick(form->midiRB, Qt::LeftButton);
  EXPECT_TRUE(services.MetronomeSettings().IsMidi);
  EXPECT_TRUE(form->GroupBox4->isEnabled());
  EXPECT_FALSE(form->GroupBox3->isEnabled());
  EXPECT_EQ(form->PChan->text(), "10");
  EXPECT_EQ(services.MetronomeSettings().PChan, 9);
  ShellScreenshot(*form, "metronome-midi.png");
  // Escape closes the dialog, whichever box has the focus.
  form->PChan->setFocus();
  QTest::keyClick(form->PChan, Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MetronomeFormTest, ActivatedAndTheMainWindowsMetronomeModeFollowEachOther) {
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  auto form = MakeForm();
  QTest::mouseClick(form->Activated, Qt::LeftButton);
  EXPECT_TRUE(services.IsMetronomeEnabled());
  QTest::mouseClick(form->Activated, Qt::LeftButton);
  EXPECT_FALSE(services.IsMetronomeEnabled());
  EXPECT_EQ(main.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgModeToggle, 1, 1},
                                                  {TAppTarget::MainWindow, kMsgModeToggle, 0, 1}}));
  // The main window's action turned the mode on: the box follows, posting
  // nothing back.
  services.SetModeFlag(kModeMetronome, true);
  form->ShowActivated(true);
  EXPECT_TRUE(form->Activated->isChecked());
  EXPECT_TRUE(main.Take().empty());
  // A dialog made later shows the mode.
  form.reset();
  EXPECT_TRUE(MakeForm()->Activated->isChecked());
}

TEST_F(MetronomeFormTest, PitchBoxesReadNoteNamesAndEveryEditIsStoredWhenTheDialogGoes) {
  auto form = MakeForm();
  form->midiRB->click();
  const QString shown = form->DownBeatPitch->text();
  EXPECT_FALSE(shown.isEmpty());
  form->DownBeatPitch->selectAll();
  QTest::keyClicks(form->DownBeatPitch, "Q7");
  EXPECT_EQ(services.MetronomeSettings().DownBeatPitch, 37);  // not a note name
  form->DownBeatPitch->setText("  D3");
  EXPECT_EQ(services.MetronomeSettings().DownBeatPitch, 38);
  form->OtherBeatVelocity->selectAll();
  QTest::keyClicks(form->OtherBeatVelocity, "55");
  form->TickLen->selectAll();
  QTest::keyClicks(form->TickLen, "40");
  form->Count_in->click();
  form->InternalVolUpDown->setValue(64);
  EXPECT_EQ(Stored(), DefaultMetronomeSettings);  // nothing stored yet
  form.reset();
  TMetronomeSettings expected = DefaultMetronomeSettings;
  expected.DownBeatPitch = 38;
  expected.OtherBeatVelocity = 55;
  expected.TickLen = 40;
  expected.CountIn = true;
  expected.IsMidi = true;
  expected.InternVolume = 64;
  EXPECT_EQ(Stored(), expected);
  EXPECT_EQ(services.MetronomeSettings(), expected);
}

TEST_F(MetronomeFormTest, StoredValuesAreKeptInTheirRangesAndTheSysexFlagsRead) {
  struct Case {
    TMetronomeSettings Stored, Loaded;
  };
  const Case cases[] = {
      {{true, true, 500, -4, -1, 128, -3, 0, 999}, {true, true, 127, 0, 0, 127, 0, 3, 127}},
      {{false, true, 60, 100, 61, 90, 15, 40, 0}, {false, true, 60, 100, 61, 90, 15, 40, 0}},
  };
  for (const Case& c : cases) {
    QuorRegistry().SaveMetronome(c.Stored);
    TShellServices loaded;
    loaded.LoadSettings(QuorRegistry());
    EXPECT_EQ(loaded.MetronomeSettings(), c.Loaded);
  }
  EXPECT_EQ(services.SysexSendFlags(), 1);  // nothing stored: the SysEx is skipped on replay
  QuorRegistry().SaveSysexSetting(2);
  TShellServices loaded;
  loaded.LoadSettings(QuorRegistry());
  EXPECT_EQ(loaded.SysexSendFlags(), 2);
}

// Whatever type and size the stored values have, the settings the player
// reads are in their ranges.
TEST(MetronomeSettingsReplay, AnySettingsFileGivesSettingsInRange) {
  TFakePrompts prompts;
  for (const TCorpusFile& f : CorpusFiles(fs::path(QUOR_SOURCE_DIR) / "tests/base/data/settings")) {
    const fs::path conf = ScratchFolder() / "replay" / "Quorvelle6.conf";
    fs::create_directories(conf.parent_path());
    WriteScratchFile(conf, f.Bytes.data(), f.Bytes.size());
    TShellServices s;
    try {
      TQuorRegistry registry(conf);
      s.LoadSettings(registry);
    } catch (const std::exception&) {
      continue;  // a file that cannot be opened: the defaults stay
    }
    const TMetronomeSettings m = s.MetronomeSettings();
    for (int32_t v : {m.DownBeatPitch, m.DownBeatVelocity, m.OtherBeatPitch, m.OtherBeatVelocity, m.InternVolume}) {
      EXPECT_GE(v, 0) << f.Name;
      EXPECT_LE(v, 127) << f.Name;
    }
    EXPECT_GE(m.PChan, 0) << f.Name;
    EXPECT_GE(m.TickLen, 3) << f.Name;
  }
}

}  // namespace
}  // namespace quor::test
