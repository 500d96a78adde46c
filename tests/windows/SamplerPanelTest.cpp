// The sampler player panel: its sliders send parameter ramps and value
// events, Reset goes back to the instrument's baselines, the sliders follow
// the playing channel, and the editor opens from it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>

#include "../instruments/SamplerInstrumentsFixture.h"
#include "InstrumentWindowsSupport.h"
#include "instruments/SamplePlayer.h"
#include "support/PumpUntil.h"
#include "windows/SamplerInstrumentForm.h"

namespace quor::windows {
namespace {

struct TRamp {
  int32_t Channel, Number, Value;
  bool operator==(const TRamp&) const = default;
};

class SamplerPanel : public test::InstrumentWindowsTest {
 protected:
  void SetUp() override {
    Dir = test::MakeTempDir("samplerpanel");
    ScratchFileManager().SetFolder(Dir / "tmp");
    InitSampler(48000, 256);
    SetSamplerAudioRunning(false);
    StartSamplerModule();
    TSamplerPanelServices s;
    s.SendRamp = [this](int32_t ch, int32_t n, int32_t v) { ramps.push_back({ch, n, v}); };
    s.CaptureValueEvent = [this](int32_t ch, int32_t n, float x) { values.push_back({ch, n, x}); };
    s.SamplerInstrumentOf = [this](int32_t ch) { return ch == 3 ? playing.get() : nullptr; };
    s.OpenEditor = [this](int32_t ch, uint32_t key) { opened.push_back({ch, int32_t(key)}); };
    panel = std::make_unique<TSamplerInstrument>(std::move(s));
  }
  void TearDown() override {
    panel.reset();
    playing.reset();
    UnloadAllCollections();
    EndSamplerModule();
    test::InstrumentWindowsTest::TearDown();
  }
  // An active instrument with a slow attack and a low cutoff; its key.
  uint32_t Activate() {
    auto file = test::WriteCollection(
        Dir, "bank.dls", {{1000}},
        {{0, 0, "Pad", {{0, 0, 127}}, {{CONN_SRC_NONE, 78643200 * 2, 0, CONN_DST_EG1_ATTACKTIME, 0},
                                      {CONN_SRC_NONE, 5000 * 65536, 0, CONN_DST_FILTER_CUTOFF, 0}}}});
    TDLSClass* c = LoadCollection(file.string());
    uint32_t key = 0;
    EXPECT_TRUE(c && ActivateInstrument(c, 0, key, false));
    playing = std::make_unique<TPlayingInstrument>(false);
    playing->ShortMessage(0xC0);
    EXPECT_TRUE(playing->CurrentInstrument());
    return key;
  }

  std::filesystem::path Dir;
  std::unique_ptr<TSamplerInstrument> panel;
  std::unique_ptr<TPlayingInstrument> playing;
  std::vector<TRamp> ramps;
  std::vector<std::tuple<int32_t, int32_t, float>> values;
  std::vector<std::pair<int32_t, int32_t>> opened;
};

TEST_F(SamplerPanel, SlidersSendRampsAndValueEvents) {
  EXPECT_EQ(panel->windowTitle(), "Quor sampler player");
  for (QSlider* s : panel->Sliders) {
    EXPECT_EQ(s->minimum(), 0);
    EXPECT_EQ(s->maximum(), 100);
    EXPECT_EQ(s->tickInterval(), 8);
    EXPECT_EQ(s->value(), 50);
    EXPECT_EQ(s->orientation(), Qt::Vertical);
  }
  const uint32_t key = Activate();
  panel->ShowForChannel(3, key);
  ramps.clear();
  values.clear();
  QSlider* cutoff = panel->Sliders[4];
  for (int pos : {0, 100, 50}) {
    const QSignalBlocker b(cutoff);
    cutoff->setValue(pos);
    panel->SliderChange(4);
  }
  EXPECT_EQ(ramps, (std::vector<TRamp>{{3, 4, 16777215}, {3, 4, 0}, {3, 4, 8388608}}));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], std::make_tuple(3, 4, 1.0f));
  EXPECT_EQ(values[1], std::make_tuple(3, 4, 0.0f));
  EXPECT_EQ(values[2], std::make_tuple(3, 4, 0.5f));
  // Position 0 lies at the top.
  EXPECT_TRUE(cutoff->invertedAppearance());
}

TEST_F(SamplerPanel, ResetShowAndTheEditor) {
  // Without an active instrument for the key Reset does nothing.
  panel->ShowForChannel(3, 777);
  EXPECT_TRUE(panel->ProgramAndCollection->text().isEmpty());
  panel->ResetButtonClick();
  EXPECT_TRUE(ramps.empty());

  const uint32_t key = Activate();
  const TMDLSInstrument* inst = FindActiveInstrumentByKey(key);
  ASSERT_TRUE(inst);
  // The channel plays with modifiers: the sliders show them.
  playing->SetParamModifier(0, 0.9);
  playing->SetParamModifier(5, 0.25);
  panel->ShowForChannel(3, key);
  EXPECT_EQ(panel->ProgramAndCollection->text().toStdString(), "Pad - " + inst->CollectionName);
  EXPECT_EQ(panel->Sliders[0]->value(), 10);
  EXPECT_EQ(panel->Sliders[5]->value(), 75);
  EXPECT_TRUE(ramps.empty());  // showing moves nothing on the channel
  test::SaveWindowShot(*panel, "sampler-player-panel");

  panel->ResetButtonClick();
  ASSERT_EQ(ramps.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ramps[static_cast<size_t>(i)],
              (TRamp{3, i, static_cast<int32_t>(std::nearbyint(static_cast<double>(inst->Baselines[size_t(i)]) * 16777215))}));
  // The player would take the ramps; here the modifiers go back by hand and
  // the sliders follow once the panel's wait has run.
  playing->SetParamModifiers(std::vector<std::pair<int32_t, float>>{{0, 0.0f}, {5, 0.0f}});
  const int attack = 100 - int(std::nearbyint(100 * double(inst->Baselines[0])));
  const int resonance = 100 - int(std::nearbyint(100 * double(inst->Baselines[5])));
  EXPECT_TRUE(test::PumpUntil([&] { return panel->Sliders[0]->value() == attack && panel->Sliders[5]->value() == resonance; }));
  EXPECT_EQ(panel->Sliders[0]->value(), attack);
  EXPECT_EQ(panel->Sliders[5]->value(), resonance);

  panel->EditorOpenClick();
  EXPECT_EQ(opened, (std::vector<std::pair<int32_t, int32_t>>{{3, int32_t(key)}}));
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace quor::windows
