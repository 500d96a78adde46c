// The sampler's windows in the whole program: a sampler channel's device
// mark opens the player panel on the channel's instrument, the panel the
// editor on it, the editor the sample editor on a region, and closing the
// song lets the editor go of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <memory>

#include "WholeProgram.h"
#include "engine/QuorPlayer.h"
#include "instruments/DLSClass.h"
#include "instruments/DLSFiles.h"
#include "instruments/LoadedCollections.h"
#include "files/Sequence_D.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "windows/MixerControls.h"
#include "windows/NewSamplerInstrument.h"
#include "windows/SamplerEditForm.h"
#include "windows/SamplerEditSampleForm.h"
#include "windows/SamplerInstrumentForm.h"
#include "windows/SaveChangedSampleInst.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

template <class T>
T* TopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<T*>(w)) return form;
  return nullptr;
}

TSamplerChannelInstrument SamplerLine(TQuorMan& controller) {
  TSamplerChannelInstrument found;
  const TInitialBand& band = controller.Song->Lines->InitialBand;
  for (int i = 0; i < band.Count() && !found.Instrument; ++i) {
    const TInitialInstrument* line = band.InstrumentAt(i);
    if (line->InstrumentKey < 0) continue;
    found.Instrument = FindActiveInstrumentByKey(static_cast<uint32_t>(line->InstrumentKey));
    found.PChannel = line->Key;
    found.Key = static_cast<uint32_t>(line->InstrumentKey);
    found.ProgramWord = static_cast<uint32_t>(line->ProgramWord);
  }
  return found;
}

TEST(WholeProgramSampler, TheMixerOpensThePanelAndThePanelTheEditor) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* editor = TopLevel<windows::TSamplerEdit>();
  auto* panel = TopLevel<windows::TSamplerInstrument>();
  windows::TSoundMixer* mixer = nullptr;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* m = dynamic_cast<windows::TSoundMixer*>(w)) mixer = m;
  ASSERT_TRUE(editor);
  ASSERT_TRUE(panel);
  ASSERT_TRUE(mixer);
  EXPECT_TRUE(editor->windowFlags() & Qt::Tool);
  EXPECT_TRUE(panel->windowFlags() & Qt::Tool);

  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  ASSERT_TRUE(controller->Player());
  // A line on the built-in sampler: its instrument is active under its key
  // once the song is open.
  const TSamplerChannelInstrument c = SamplerLine(*controller);
  ASSERT_TRUE(c.Instrument);
  // A click on the channel strip's device mark.
  Tpchanctrl* channel = nullptr;
  ASSERT_TRUE(mixer->Channels().TryGet(c.PChannel, channel));
  auto* strip = dynamic_cast<windows::TChanControl*>(channel->Strip.get());
  ASSERT_TRUE(strip);
  QTest::mouseClick(strip, Qt::LeftButton, {}, strip->Elements()[windows::ceDeviceMark].ToQRect().center());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->ProgramAndCollection->text().toStdString(),
            c.Instrument->Name + " - " + c.Instrument->CollectionName);

  panel->EditorOpen->click();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->Instrument(), c.Instrument);
  EXPECT_EQ(editor->Channel(), c.PChannel);
  // A click on the instrument's first region in the key map selects it
  // alone: its values fill the region boxes, and "Edit sample" opens the
  // sample editor on it.
  ASSERT_GT(c.Instrument->Regions.Count(), 0);
  TMDLSRegion* first = c.Instrument->Regions.Items(0);
  QRect at;
  for (int row = 0; row < windows::TSamplerEdit::kRowCount && at.isNull(); ++row)
    for (const TMDLSRegion* r : editor->Rows()[static_cast<size_t>(row)])
      if (r == first) at = editor->RegionRect(row, *r);
  ASSERT_FALSE(at.isNull());
  QTest::mouseClick(editor->RegionPaintBox, Qt::LeftButton, {}, at.center());
  EXPECT_EQ(editor->SelectedRegions(), std::vector<TMDLSRegion*>{first});
  EXPECT_EQ(editor->RegionFields[0]->text().toStdString(), PitchName(first->KeyLow, PitchStep(first->KeyLow)));
  EXPECT_EQ(editor->RegionFields[1]->text().toStdString(), PitchName(first->KeyHigh, PitchStep(first->KeyHigh)));
  EXPECT_EQ(editor->RegionFields[2]->text(), QString::number(first->VelLow));
  EXPECT_EQ(editor->RegionFields[3]->text(), QString::number(first->VelHigh));
  ASSERT_TRUE(editor->EditSample->isEnabled());
  const TMDLSRegion* edited = nullptr;
  QTimer::singleShot(0, editor, [&] {
    if (auto* sample = dynamic_cast<windows::TSamplerEditSample*>(QApplication::activeModalWidget())) {
      edited = sample->Core().Region;
      sample->reject();
    }
  });
  editor->EditSample->click();
  EXPECT_EQ(edited, first);

  // "New inst" stores a copy in a new collection; the channel then plays it.
  editor->Services().RunDialog = [](QDialog& d) {
    auto& n = static_cast<windows::TNewSamplerInstrument&>(d);
    n.InstName->setText("Copy");
    n.NewCollButton->setChecked(true);
    n.NewCollFileName->setText("whole");
    n.NewCollFriendlyName->setText("Whole");
    n.CopyCurrentButton->setChecked(true);
    return int(QDialog::Accepted);
  };
  editor->NewInstExecute();
  ASSERT_TRUE(fs::exists(DataDir() / "Midi_inst" / "whole.dls"));
  QApplication::processEvents();
  // The line takes the new program of the new collection, made active.
  const TInitialInstrument* line = controller->Song->Lines->InitialBand.FindInstrument(c.PChannel);
  ASSERT_TRUE(line);
  std::unique_ptr<TDLSClass> whole = LoadDLS(DataDir() / "Midi_inst" / "whole.dls", false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(static_cast<uint32_t>(line->ProgramWord), whole->Instruments.Items(0)->ProgramWord());
  const TMDLSInstrument* playing =
      line->InstrumentKey >= 0 ? FindActiveInstrumentByKey(static_cast<uint32_t>(line->InstrumentKey)) : nullptr;
  ASSERT_TRUE(playing) << line->InstrumentKey;
  EXPECT_EQ(playing->Name, "Copy");
  EXPECT_TRUE(prompts.Messages.empty());

  // Unchanged: closing the song asks nothing and hides the editor.
  editor->EditInstrument(c.PChannel, c.Key);
  controller->CloseSong(false);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_FALSE(editor->Instrument());

  // Changed: the save question comes, and "No" saves nothing.
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  const TSamplerChannelInstrument again = SamplerLine(*controller);
  ASSERT_TRUE(again.Instrument);
  editor->EditInstrument(again.PChannel, again.Key);
  QSlider* pan = editor->Sliders[40];
  pan->setValue(pan->value() == 20 ? 21 : 20);
  ASSERT_TRUE(editor->Modified());
  int asked = 0;
  editor->Services().RunDialog = [&](QDialog& d) {
    asked += dynamic_cast<windows::TSaveChangedSample*>(&d) != nullptr;
    return int(windows::TSaveChangedSample::kDoNotSave);
  };
  controller->CloseSong(false);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(editor->Instrument());
  EXPECT_TRUE(prompts.Questions.empty());

  controller.reset();
  EXPECT_EQ(TopLevel<windows::TSamplerEdit>(), nullptr);
  EXPECT_EQ(TopLevel<windows::TSamplerInstrument>(), nullptr);
}

}  // namespace
}  // namespace quor::test
