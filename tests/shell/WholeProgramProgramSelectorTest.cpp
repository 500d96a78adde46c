// The channel program selector joined to the controller: its context query
// answers a real song's channel (its first part and the kind of its node in
// the player's graph), a new patch becomes the line's initial instrument and
// the strip's text, and a channel the mixer does not know is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include <filesystem>
#include <memory>
#include <string>

#include "WholeProgram.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "platform/Guid.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/InstrumentViews.h"
#include "shell/views/MixerView.h"
#include "song/PartDataUnit.h"
#include "windows/Arrange.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/MixerControls.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
using windows::TContextClass;
using windows::TNewPatchClass;

// The program with the piano song of the data folder open: one part,
// "Piano", on line 0, a channel of the built-in sampler.
class WholeProgramProgramSelector : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<TQuorMan>(factory);
    mixer = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
    selector = dynamic_cast<TProgramSelectorView*>(controller->ProgramSelector());
    ASSERT_NE(mixer, nullptr);
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(controller->OpenSong(DataDir() / "default.qvr"));
    ASSERT_TRUE(mixer->Window().ChannelKey(0, pianoKey));
  }
  void TearDown() override { controller.reset(); }

  windows::TChanControl* Strip(int32_t channel) const {
    Tpchanctrl* c = nullptr;
    return mixer->Window().Channels().TryGet(channel, c) ? dynamic_cast<windows::TChanControl*>(c->Strip.get())
                                                          : nullptr;
  }
  const TInitialInstrument* PianoInstrument() const {
    return controller->Song->Lines->InitialBand.FindInstrument(0);
  }

  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  TMixerWindowView* mixer = nullptr;
  TProgramSelectorView* selector = nullptr;
  TGuid pianoKey;
};

TEST_F(WholeProgramProgramSelector, AContextQueryAnswersTheChannelsPartAndDevice) {
  TContextClass query;
  query.ChannelIndex = 7;
  query.ChannelKey = pianoKey;
  ASSERT_TRUE(controller->ProgramSelectorCommand(&query));
  EXPECT_EQ(query.ChannelIndex, 0);
  EXPECT_EQ(query.PartName, "Piano");
  EXPECT_EQ(query.DeviceKind, windows::kDeviceSampler);
  EXPECT_EQ(query.InstrumentName, controller->Player()->ChannelNodeName(0));
  EXPECT_EQ(query.CurrentPatch, 0) << "the grand piano";

  // The window asks the same through its callback.
  windows::TChannelProgramSelector& window = selector->Window();
  window.SetChannel(pianoKey);
  EXPECT_TRUE(window.ChannelResolved());
  EXPECT_EQ(window.Context().PartName, "Piano");
  EXPECT_EQ(window.Context().DeviceKind, windows::kDeviceSampler);
}

TEST_F(WholeProgramProgramSelector, ANewPatchBecomesTheLinesInstrumentAndTheStripsText) {
  ASSERT_NE(Strip(0), nullptr);
  const std::string pianoText = Strip(0)->InstrumentText();
  EXPECT_EQ(pianoText, controller->Player()->ProgramName(0, -1, 0)) << "the strip shows the song's instrument";

  const TDLSSummaryClass* collection = controller->Collections()->DefaultCollection();
  ASSERT_NE(collection, nullptr);
  const int32_t violin = windows::MakeProgramWord(0, 40, false);
  TNewPatchClass patch;
  patch.ChannelKey = pianoKey;
  patch.CollectionGuid = collection->DLID;
  patch.Patch = violin;
  ASSERT_TRUE(controller->ProgramSelectorCommand(&patch));

  ASSERT_NE(PianoInstrument(), nullptr);
  EXPECT_EQ(PianoInstrument()->ProgramWord, violin);
  int32_t program = 0, word = 0;
  ASSERT_TRUE(controller->LineInstrument(0, program, word));
  EXPECT_EQ(word, violin);
  const std::string text = Strip(0)->InstrumentText();
  EXPECT_EQ(text, controller->Player()->ProgramName(0, -1, violin));
  EXPECT_NE(text, pianoText);
  EXPECT_EQ(text.rfind("Unloaded", 0), std::string::npos) << text << ": the instrument was made playable";

  // The next context query shows the new patch.
  TContextClass query;
  query.ChannelKey = pianoKey;
  ASSERT_TRUE(controller->ProgramSelectorCommand(&query));
  EXPECT_EQ(query.CurrentPatch, violin);
}

TEST_F(WholeProgramProgramSelector, AnUnknownChannelIsRefusedAndChangesNothing) {
  const TGuid stranger = NewGuid();
  TContextClass query;
  query.ChannelKey = stranger;
  EXPECT_FALSE(controller->ProgramSelectorCommand(&query));

  TNewPatchClass patch;
  patch.ChannelIndex = 0;  // the piano's index, but another channel's key
  patch.ChannelKey = stranger;
  patch.Patch = windows::MakeProgramWord(0, 40, false);
  EXPECT_FALSE(controller->ProgramSelectorCommand(&patch));
  ASSERT_NE(PianoInstrument(), nullptr);
  EXPECT_EQ(PianoInstrument()->ProgramWord, 0);

  windows::TNewChanDevClass device;
  device.ChannelIndex = 999;
  device.DeviceGuid = DefaultPortGuid();
  EXPECT_FALSE(controller->ProgramSelectorCommand(&device));

  windows::TChannelProgramSelector& window = selector->Window();
  window.SetChannel(pianoKey);
  window.SetChannel(stranger);
  EXPECT_FALSE(window.ChannelResolved());
  EXPECT_EQ(window.Context().DeviceKind, windows::kDeviceUnknown);
}

// The built-in sampler for a channel already on it changes nothing: the
// mixer is not rebuilt and the strip keeps its text.
TEST_F(WholeProgramProgramSelector, TheSamplerDeviceForASamplerChannelChangesNothing) {
  const int32_t rebuilds = mixer->Window().RebuildCount();
  const std::string text = Strip(0)->InstrumentText();
  windows::TNewChanDevClass device;
  device.ChannelIndex = 0;
  device.DeviceGuid = DefaultPortGuid();
  EXPECT_TRUE(controller->ProgramSelectorCommand(&device));
  EXPECT_EQ(mixer->Window().RebuildCount(), rebuilds);
  EXPECT_EQ(controller->Player()->ChannelNodeKind(0), windows::kDeviceSampler);
  EXPECT_EQ(Strip(0)->InstrumentText(), text);
}

// The Window menu's selector follows the active track's part; without one
// nothing shows.
TEST_F(WholeProgramProgramSelector, TheCurrentPartsSelectorShowsItsChannel) {
  windows::TChannelProgramSelector& window = selector->Window();
  controller->ArrangePage()->ClearActiveTrack();
  EXPECT_FALSE(controller->ShowProgramSelectorOfCurrentPart());
  EXPECT_FALSE(window.isVisible());
  controller->ArrangePage()->ActivateTopTrack();
  ASSERT_TRUE(controller->ShowProgramSelectorOfCurrentPart());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.CurrentChannelKey(), pianoKey);
  EXPECT_EQ(window.Context().PartName, "Piano");
  window.hide();
}

// Another song opened while the selector shows: the selector shows the
// new song's part on its channel, and the arrange window's position box the
// new song's position, not the old one's.
TEST_F(WholeProgramProgramSelector, AnotherSongOpenedShowsItsPartInTheSelectorAndItsPositionInTheBox) {
  windows::TChannelProgramSelector& window = selector->Window();
  auto* arrange = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
  ASSERT_NE(arrange, nullptr);
  QLineEdit& box = *arrange->Window().PositionBox();
  controller->ArrangePage()->ActivateTopTrack();
  ASSERT_TRUE(controller->ShowProgramSelectorOfCurrentPart());
  ASSERT_EQ(window.Context().PartName, "Piano");
  TBarPos later;
  ASSERT_TRUE(controller->Song->SetPosition(later, 5, 0, nullptr));
  arrange->Window().ShowPositionText(later);
  const QString pianoPosition = box.text();
  ASSERT_FALSE(pianoPosition.isEmpty());

  ASSERT_TRUE(controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr"));
  QApplication::processEvents();
  Museq_D& song = *controller->Song;
  const int32_t part = controller->ArrangePage()->ActivePart();
  const TSinglePartData* data = song.Parts->FindPart(part);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->Name, "Piano");
  TGuid key;
  ASSERT_TRUE(mixer->Window().ChannelKey(data->Line, key));
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.ChannelResolved());
  EXPECT_EQ(window.CurrentChannelKey(), key);
  EXPECT_EQ(window.Context().PartName, data->Name);
  EXPECT_EQ(window.PartNameField->text().toStdString(), data->Name);
  std::string position;
  song.PositionText(song.CurrentPos, position);
  EXPECT_EQ(box.text().toStdString(), position);
  EXPECT_NE(box.text(), pianoPosition);

  // A song closed leaves no position in the box.
  controller->CloseSong(false);
  EXPECT_TRUE(box.text().isEmpty());
  window.hide();
}

}  // namespace
}  // namespace quor::test
