// The sampler instrument editor on real collections: the region rows, the
// fields over the selection, parameter and region edits on the playing
// instrument, waves dropped from the pool, deleting, auditions, and Save,
// Revert and New inst on a private copy of the program's gm.dls.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "../instruments/SamplerInstrumentsFixture.h"
#include "InstrumentWindowsSupport.h"
#include "base/Folders.h"
#include "instruments/DLSFiles.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/LoadedCollections.h"
#include "support/FakePrompts.h"
#include "windows/NewSamplerInstrument.h"
#include "windows/SamplerEditForm.h"
#include "windows/SaveChangedSampleInst.h"

namespace quor::windows {
namespace {

namespace fs = std::filesystem;

// One short message as the form sent it. Type counts from the MIDI status 0x80: 0 is note off, 1
// note on, 3 a controller. The defaulted comparison lets a test check a whole vector of messages
// at once.
struct TSent {
  int32_t Channel;
  uint8_t Type, D1, D2;
  bool operator==(const TSent&) const = default;
};

// Runs the form against loaded collections, with the rest of the program replaced by the callbacks
// of Services(). These record into the fixture's vectors or answer from its pool fields and
// runDialog, so a test sets those up, drives the form's handlers directly and then reads what
// arrived.
class SamplerEdit : public test::InstrumentWindowsTest {
 protected:
  void SetUp() override {
    Dir = test::MakeTempDir("sampleredit");
    ScratchFileManager().SetFolder(Dir / "tmp");
    InitSampler(48000, 256);
    SetSamplerAudioRunning(false);
    StartSamplerModule();
    fs::create_directories(DataDir() / "Midi_inst");
    // The list starts empty, so after GmCopy() the copy is its first entry.
    SetList({});
  }
  void TearDown() override {
    // The form goes first. It works on an instrument owned by a loaded collection, and its
    // callbacks use vectors declared after it, which would be gone before it if it were left to
    // member destruction.
    form.reset();
    UnloadAllCollections();
    EndSamplerModule();
    // The folder is emptied because tests check that gmcopy.dls is the one file in it, and one
    // test needs to create mine.dls anew.
    for (const auto& e : fs::directory_iterator(DataDir() / "Midi_inst"))
      if (e.is_regular_file()) fs::remove(e.path());
    test::InstrumentWindowsTest::TearDown();
  }

  TSamplerEditServices Services() {
    TSamplerEditServices s;
    s.SendChannelMessage = [this](int32_t ch, uint8_t type, uint8_t d1, uint8_t d2) {
      sent.push_back({ch, type, d1, d2});
    };
    s.SendProgram = [this](int32_t ch, int32_t word, int32_t key) { programs.push_back({ch, word, key}); };
    // No audio runs in these tests, so there is no buffer to wait for.
    s.WaitOneBuffer = [] {};
    // Stands in for the wave selected in the pool: always 1000 frames starting at byte 44, with
    // format and path from the fixture. An empty poolFile means that no wave is selected.
    s.GetSelectedWave = [this](TPcmWaveFormat& f, int64_t& start, int64_t& frames, std::string& file,
                               std::string& name) {
      f = poolFormat;
      start = 44;
      frames = 1000;
      file = poolFile;
      name = "dropped";
      return !poolFile.empty();
    };
    s.PostMixerMessage = [this](intptr_t w, intptr_t l) { mixerMessages.push_back({w, l}); };
    // Dialogs are counted and answered without being shown. With no runDialog set the result is 0,
    // the same as a cancelled dialog, so an unexpected one cannot block the run.
    s.RunDialog = [this](QDialog& d) {
      ++dialogs;
      return runDialog ? runDialog(d) : 0;
    };
    return s;
  }

  // Loads file, activates the program and opens the editor on it (channel 5).
  TMDLSInstrument* Open(const fs::path& file, uint32_t word = 0) {
    TDLSClass* c = LoadCollection(file.string());
    EXPECT_TRUE(c);
    // The ASSERT macros work only in functions returning void, so failure is passed on as null and
    // each caller asserts on the result.
    if (!c) return nullptr;
    uint32_t key = 0;
    EXPECT_TRUE(ActivateInstrument(c, word, key, false));
    // Each call makes a new form. Pointers to an earlier form's sliders or fields are invalid
    // after a second Open in the same test.
    form = std::make_unique<TSamplerEdit>(Services());
    form->EditInstrument(5, key);
    return form->Instrument();
  }
  // The program's gm.dls copied into the collection folder and listed.
  fs::path GmCopy() {
    const fs::path to = DataDir() / "Midi_inst" / "gmcopy.dls";
    fs::copy_file(GetProgramDir() / "gm.dls", to, fs::copy_options::overwrite_existing);
    List().AddOrReplace(LoadDLSSummary(to));
    return to;
  }
  // A region spec begins with the wave's index, the low key and the high key, so {1, 61, 127}
  // plays the second wave from key 61 up.
  fs::path Small(const std::vector<test::RegionSpec>& regions, const std::string& name = "small.dls") {
    return test::WriteCollection(Dir, name, {{1000}, {2000}}, {{0, 0, "Inst", regions}});
  }
  void SelectOnly(TMDLSRegion* r) {
    form->SelectAllRegionsClick();
    // A Ctrl band over every other region leaves r alone.
    for (int row = 0; row < TSamplerEdit::kRowCount; ++row)
      for (TMDLSRegion* o : form->Rows()[static_cast<size_t>(row)])
        if (o != r) {
          // Press and release fall on the same point, so the band touches one region and Ctrl
          // takes it out of the selection. This relies on the regions of a row not overlapping,
          // which no longer holds in the last row when it takes the overflow.
          const QPoint at = form->RegionRect(row, *o).center();
          form->RegionPaintBoxMouseDown(at, Qt::ControlModifier);
          form->RegionPaintBoxMouseUp(at, Qt::ControlModifier);
        }
  }

  fs::path Dir;
  test::TFakePrompts prompts;
  std::unique_ptr<TSamplerEdit> form;
  std::vector<TSent> sent;
  std::vector<std::array<int32_t, 3>> programs;
  // The second value of a New inst message is a ticket, exchanged for the details with
  // TakeNewSamplerInstrumentNotice.
  std::vector<std::pair<intptr_t, intptr_t>> mixerMessages;
  std::function<int(QDialog&)> runDialog;
  int dialogs = 0;
  TPcmWaveFormat poolFormat;
  std::string poolFile;
};

TEST_F(SamplerEdit, RegionRowsOverTheKeyMap) {
  // Nine mutually overlapping regions: eight rows, the ninth shares the last.
  std::vector<test::RegionSpec> nine;
  // Region i covers keys i to 127, so all nine meet at key 127 and no two of them fit in one row.
  for (uint16_t i = 0; i < 9; ++i) nine.push_back({0, static_cast<uint16_t>(i), 127});
  TMDLSInstrument* inst = Open(Small(nine));
  ASSERT_TRUE(inst);
  for (size_t r = 0; r < 7; ++r) ASSERT_EQ(form->Rows()[r].size(), 1u) << r;
  ASSERT_EQ(form->Rows()[7].size(), 2u);
  EXPECT_EQ(form->Rows()[7][1]->KeyLow, 8);
  // Keys 0-127 are the whole map's 896 pixels; row 0 lies at the bottom.
  const QRect full = form->RegionRect(0, *form->Rows()[0][0]);
  EXPECT_EQ(full.left(), 0);
  // 128 keys of 7 pixels each make 896. Rows are 20 pixels apart and a bar is 18 high, so row r
  // starts 20 * (r + 1) above the bottom edge: 80 for row 3.
  EXPECT_EQ(full.width(), 896);
  EXPECT_EQ(full.height(), 18);
  EXPECT_EQ(full.top(), form->RegionPaintBox->height() - 20);
  EXPECT_EQ(form->RegionRect(3, *form->Rows()[3][0]).top(), form->RegionPaintBox->height() - 80);
  // Regions that do not overlap share the first row.
  Open(Small({{0, 0, 40}, {1, 41, 127}, {0, 30, 50}}, "three.dls"));
  // 0-40 and 41-127 only touch and stay together, while 30-50 overlaps both and moves up to row 1.
  EXPECT_EQ(form->Rows()[0].size(), 2u);
  EXPECT_EQ(form->Rows()[1].size(), 1u);
}

TEST_F(SamplerEdit, FieldsOverTheSelectionAndSliderEdits) {
  // A stored time is a power of two scaled by 1200 * 65536 = 78643200. Seconds are 2^(stored /
  // 78643200), so 0 gives 1 s and -78643200 gives 2^-1 = 0.5 s.
  const int32_t slow = 0, fast = -78643200;  // 1 s and 0.5 s attacks
  TMDLSInstrument* inst = Open(Small({{0, 0, 60, {}, 0, 127, 0, {{CONN_SRC_NONE, slow, 0, CONN_DST_EG1_ATTACKTIME, 0}}},
                                      {1, 61, 127, {}, 0, 127, 0, {{CONN_SRC_NONE, fast, 0, CONN_DST_EG1_ATTACKTIME, 0}}}}));
  ASSERT_TRUE(inst);
  // One slider step is 131072 stored units, so the fast attack is step -600, shown negated at 600.
  // The slow one is at 0, and the marked range runs from 0 to 600.
  TSelRangeSlider* attack = form->Sliders[1];
  // Vertical: negated positions; the smaller value is the position.
  EXPECT_EQ(attack->value(), -SliderFromStored(1, fast));
  EXPECT_EQ(attack->SelStart(), -SliderFromStored(1, slow));
  EXPECT_EQ(attack->SelEnd(), -SliderFromStored(1, fast));
  // Ticks mark a parameter whose value differs between the selected regions. Parameter 4 is the
  // same in both, so its slider has none.
  EXPECT_EQ(attack->tickPosition(), QSlider::TicksBelow);
  EXPECT_EQ(form->Fields[1]->text(), "0.500");
  EXPECT_EQ(form->Sliders[4]->tickPosition(), QSlider::NoTicks);
  // Both regions are selected after opening, and the region fields and the sample button work on
  // exactly one.
  EXPECT_FALSE(form->RegionFields[0]->isEnabled());
  EXPECT_FALSE(form->EditSample->isEnabled());
  EXPECT_FALSE(form->SaveChanges->isEnabled());

  // Moving the slider sets both regions and their envelope flag.
  inst->Regions.Items(0)->EnvelopeFlags[0] = 0;
  attack->setValue(-SliderFromStored(1, StoredFromShown(1, 2.0)));
  // The expected value also passes through a slider position, because an edit by slider can store
  // only whole steps. For 2 s that is step 600, which the widget holds as -600.
  const int32_t two = StoredFromSlider(1, SliderFromStored(1, StoredFromShown(1, 2.0)));
  for (TMDLSRegion* r : inst->Regions) {
    EXPECT_EQ(r->EG1[1], two);
    EXPECT_EQ(r->EnvelopeFlags[0], 1);
  }
  EXPECT_TRUE(form->Modified());
  EXPECT_TRUE(form->SaveChanges->isEnabled());
  EXPECT_TRUE(form->RevertToSaved->isEnabled());

  // A typed value: stored, the slider follows, the flags stay.
  inst->Regions.Items(1)->EnvelopeFlags[1] = 0;
  form->Fields[13]->setText("25");
  // The handler is called by hand, as the test does not type into the field.
  form->ExtendedFieldChange(13);
  // Parameter 13 is EG2[4]. One percent is 655360 stored units, so 25 gives 16384000, and the
  // slider counts tenths of a percent: 250, negated to -250.
  for (TMDLSRegion* r : inst->Regions) EXPECT_EQ(r->EG2[4], 16384000);
  EXPECT_EQ(inst->Regions.Items(1)->EnvelopeFlags[1], 0);
  EXPECT_EQ(form->Sliders[13]->value(), -250);

  // One region: its values with note names; attenuation in tenths.
  SelectOnly(inst->Regions.Items(1));
  ASSERT_EQ(form->SelectedRegions().size(), 1u);
  // Names count twelve keys to the octave from octave 0: 61 = 5 * 12 + 1 is Db5 and 127 = 10 * 12
  // + 7 is G10.
  EXPECT_EQ(form->RegionFields[0]->text(), "Db5");
  EXPECT_EQ(form->RegionFields[1]->text(), "G10");
  EXPECT_TRUE(form->EditSample->isEnabled());
  test::SaveWindowShot(*form, "sampler-editor-one-region");

  // No selection disables every control.
  form->RegionPaintBoxMouseDown({3, 2}, {});
  // Both regions lie in row 0 at the bottom, so a plain click near the top hits nothing and clears
  // the selection.
  form->RegionPaintBoxMouseUp({3, 2}, {});
  ASSERT_TRUE(form->SelectedRegions().empty());
  for (int i = 0; i < kSamplerParamCount; ++i) EXPECT_FALSE(form->Sliders[static_cast<size_t>(i)]->isEnabled()) << i;
  for (QLineEdit* e : form->RegionFields) EXPECT_FALSE(e->isEnabled());
  EXPECT_FALSE(form->DeleteSelectedRegion->isEnabled());
  const int32_t before = inst->Regions.Items(0)->EG1[3];
  // setValue moves even a disabled slider, so the form itself has to ignore the change when
  // nothing is selected.
  form->Sliders[3]->setValue(-100);
  EXPECT_EQ(inst->Regions.Items(0)->EG1[3], before);
}

TEST_F(SamplerEdit, RegionValuesOfTheOneSelectedRegion) {
  TMDLSInstrument* inst = Open(Small({{0, 40, 60}}));
  ASSERT_TRUE(inst);
  TMDLSRegion* r = inst->Regions.Items(0);
  struct Edit {
    int Field;
    const char* Text;
  } edits[] = {{0, "D4"}, {1, "C6"}, {2, "10"}, {3, "100"}, {4, "2"}, {5, "A5"}, {6, "-7"}, {7, "-3.5"}};
  // The low key is set before the high one. D4 is 50, still below the region's old high key of 60,
  // so the range stays in order after every step.
  for (const Edit& e : edits) {
    form->RegionFields[static_cast<size_t>(e.Field)]->setText(e.Text);
    form->RegionSampleChange(e.Field);
  }
  EXPECT_EQ(r->VelLow, 10);
  EXPECT_EQ(r->VelHigh, 100);
  EXPECT_EQ(r->KeyGroup, 2);
  EXPECT_EQ(r->FineTune, -7);
  // Attenuation is held in tenths, so -3.5 is stored as -35 and shown as -3.5 again.
  EXPECT_EQ(r->Attenuation, -35);
  EXPECT_EQ(form->RegionFields[7]->text(), "-3.5");
  const int low = r->KeyLow, high = r->KeyHigh, unity = r->UnityNote;
  EXPECT_LT(low, high);
  // Names shown again as they read back.
  EXPECT_EQ(form->RegionFields[0]->text(), "D4");
  EXPECT_EQ(form->RegionFields[5]->text(), "A5");
  // An unreadable name keeps the key; the up-downs move one semitone.
  form->RegionFields[0]->setText("zz");
  form->RegionSampleChange(0);
  EXPECT_EQ(r->KeyLow, low);
  form->Pitch_UpDownClick(0, true);
  EXPECT_EQ(r->KeyLow, low + 1);
  form->Pitch_UpDownClick(5, false);
  EXPECT_EQ(r->UnityNote, unity - 1);
  EXPECT_TRUE(form->Modified());
}

TEST_F(SamplerEdit, WavesFromThePoolAndDeleting) {
  TMDLSInstrument* inst = Open(Small({{0, 0, 60}, {1, 61, 127}}));
  ASSERT_TRUE(inst);
  TDLSClass* c = form->Collection();
  const int waves = c->Waves.Count();
  // A real mono WAV file: 44 bytes of header, then 1000 frames.
  poolFile = (Dir / "mono.wav").string();
  {
    // All bytes are zero: the format and the data's position reach the form through
    // GetSelectedWave, not from this header. The block closes the file before the drop.
    std::ofstream f(poolFile, std::ios::binary);
    std::vector<char> bytes(44 + 2000, 0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  poolFormat.wFormatTag = 1;
  poolFormat.nChannels = 2;
  poolFormat.nSamplesPerSec = 48000;
  poolFormat.nBlockAlign = 4;
  poolFormat.nAvgBytesPerSec = 192000;
  poolFormat.wBitsPerSample = 16;
  // With two channels the drop is refused with a message and the instrument keeps its two regions.
  form->RegionPaintBoxDragDrop();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "At this point the sampler supprts mono files only.");
  EXPECT_EQ(inst->Regions.Count(), 2);

  poolFormat.nChannels = 1;
  poolFormat.nBlockAlign = 2;
  poolFormat.nAvgBytesPerSec = 96000;
  form->RegionPaintBoxDragDrop();
  ASSERT_EQ(inst->Regions.Count(), 3);
  ASSERT_EQ(c->Waves.Count(), waves + 1);
  TMDLSRegion* added = inst->Regions.Items(2);
  EXPECT_EQ(added->KeyLow, 0);
  EXPECT_EQ(added->KeyHigh, 127);
  EXPECT_EQ(added->UnityNote, 60);
  // The new wave is appended, so its index is the old wave count. Its size is 1000 frames * 2
  // bytes = 2000.
  EXPECT_EQ(added->Wave, c->Waves.Items(waves));
  EXPECT_EQ(added->Wave->DataOffset, 44);
  EXPECT_EQ(added->Wave->DataSize, 2000u);
  EXPECT_EQ(added->Wave->Name, "dropped");
  EXPECT_NE(FindRegionSampleData(*added)->Sample.load(), nullptr);
  // Only the new region is selected afterwards, which is why the delete below removes it and
  // leaves the other two.
  EXPECT_EQ(form->SelectedRegions(), std::vector<TMDLSRegion*>{added});
  // The structural change silenced the channel first.
  EXPECT_EQ(sent.back(), (TSent{5, 3, 123, 0}));
  EXPECT_TRUE(form->Modified());

  // Delete takes the selected regions.
  sent.clear();
  form->DeleteSelectedRegionExecute();
  EXPECT_EQ(inst->Regions.Count(), 2);
  EXPECT_TRUE(form->SelectedRegions().empty());
  // Exactly one All Notes Off (controller 123) goes out for the deletion.
  EXPECT_EQ(sent, (std::vector<TSent>{{5, 3, 123, 0}}));
  // The rows hold region pointers, so they must be dealt anew after a delete. Two entries in total
  // show that the removed region is in none of them.
  size_t dealt = 0;
  for (const auto& row : form->Rows()) dealt += row.size();
  EXPECT_EQ(dealt, 2u);
}

TEST_F(SamplerEdit, AuditionOnTheKeyboard) {
  ASSERT_TRUE(Open(Small({{0, 0, 127}})));
  const int h = form->KeyboardImage->height();
  // 420 / 7 is key 60, and half the height gives velocity 64. Velocity grows towards the top.
  form->AuditionMouseDown({420, h / 2});
  // Released far below the image: the velocity stays a MIDI byte.
  form->AuditionMouseUp({10, h * 3});
  // Above the image the velocity stops at 127. The release before this one was over key 1 but
  // still ended key 60, the key that was pressed.
  form->AuditionMouseDown({8, -h * 5});
  form->AuditionMouseUp({8, -h * 5});
  EXPECT_EQ(sent, (std::vector<TSent>{{5, 1, 60, 64}, {5, 0, 60, 0}, {5, 1, 1, 127}, {5, 0, 1, 127}}));
}

TEST_F(SamplerEdit, SaveWritesTheCollectionBack) {
  const fs::path file = GmCopy();
  TMDLSInstrument* inst = Open(file);
  ASSERT_TRUE(inst);
  ASSERT_GT(inst->Regions.Count(), 3);
  test::SaveWindowShot(*form, "sampler-editor-gm-piano");
  // The name is copied now because a save replaces the instrument by a reloaded one, and inst must
  // not be used after that.
  const std::string name = inst->Name;
  // setValue signals only a real change, so a slider already at -25 would leave the form
  // unmodified.
  ASSERT_NE(form->Sliders[40]->value(), -25);
  form->Sliders[40]->setValue(-25);  // pan -12.5 over every region
  // The first question is declined, which must keep the edit pending; the second is accepted and
  // saves.
  prompts.Answers = {false, true};
  EXPECT_FALSE(form->SaveChangesClick());
  EXPECT_TRUE(form->Modified());
  EXPECT_TRUE(form->SaveChangesClick());
  ASSERT_EQ(prompts.Questions.size(), 2u);
  EXPECT_EQ(prompts.Questions[1].Text, "Save " + name + " changes into " + form->Collection()->Name + "?");
  EXPECT_EQ(prompts.Questions[1].Caption, "Changing collection");
  EXPECT_TRUE(prompts.Messages.empty());
  EXPECT_FALSE(form->Modified());
  // The editor goes on with the reloaded instrument.
  ASSERT_TRUE(form->Instrument());
  EXPECT_EQ(form->Instrument()->Name, name);
  // Pan steps are halves: -25 is -12.5, and -12.5 * 655360 = -8192000.
  EXPECT_EQ(form->Instrument()->Regions.Items(0)->Pan, -8192000);
  // No scratch file is left in the folder the collection list scans.
  for (const auto& e : fs::directory_iterator(DataDir() / "Midi_inst"))
    if (e.is_regular_file()) EXPECT_EQ(e.path().filename(), "gmcopy.dls");
  std::unique_ptr<TDLSClass> back = LoadDLS(file, false);
  ASSERT_TRUE(back);
  const TMDLSInstrument* saved = back->Instruments.Items(FindInstrumentIndex(*back, 0));
  for (const TMDLSRegion* r : saved->Regions) {
    // The decoding starts from the defaults, so the pan found here can come only from the region's
    // own connections in the file.
    TDLSArtParams a = DLSDefaultParams();
    ParamsFromArticulations(a.EG1, a.EG2, a.LFO, a.Vibrato, a.Filter, a.Pan, r->Connections);
    EXPECT_EQ(a.Pan, -8192000);
  }
  EXPECT_TRUE(saved->Articulations.Count() == 0);
  test::SaveWindowShot(*form, "sampler-editor-after-save");
}

TEST_F(SamplerEdit, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  const fs::path file = GmCopy();
  TMDLSInstrument* inst = Open(file);
  ASSERT_TRUE(inst);
  const auto before = fs::file_size(file);
  const auto stamp = fs::last_write_time(file);
  // A dropped wave whose file went away: its data cannot be copied.
  poolFile = (Dir / "gone.wav").string();
  { std::ofstream(poolFile, std::ios::binary) << std::string(2044, '\0'); }
  poolFormat = {};
  poolFormat.wFormatTag = 1;
  poolFormat.nChannels = 1;
  poolFormat.nSamplesPerSec = 48000;
  poolFormat.nBlockAlign = 2;
  poolFormat.wBitsPerSample = 16;
  form->RegionPaintBoxDragDrop();
  // The file has to exist for the drop to succeed and be gone before the save, so that the failure
  // happens while the collection is being written.
  fs::remove(poolFile);
  prompts.Answers = {true};
  EXPECT_FALSE(form->SaveChangesClick());
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("not saved"), std::string::npos);
  // Size and time together show that the old file was not replaced, and the form stays modified so
  // that the edit is not lost.
  EXPECT_EQ(fs::file_size(file), before);
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_TRUE(form->Modified());
  for (const auto& e : fs::directory_iterator(DataDir() / "Midi_inst"))
    if (e.is_regular_file()) EXPECT_EQ(e.path().filename(), "gmcopy.dls");
}

TEST_F(SamplerEdit, RevertReloadsTheSavedInstrument) {
  TMDLSInstrument* inst = Open(GmCopy());
  ASSERT_TRUE(inst);
  const int32_t pan = inst->Regions.Items(0)->Pan;
  const int count = inst->Regions.Count();
  form->Sliders[40]->setValue(-90);
  // Opening selects every region, so this delete empties the instrument.
  form->DeleteSelectedRegionExecute();
  EXPECT_EQ(inst->Regions.Count(), 0);
  form->_RevertToSavedClick();
  ASSERT_TRUE(form->Instrument());
  EXPECT_EQ(form->Instrument()->Regions.Count(), count);
  EXPECT_EQ(form->Instrument()->Regions.Items(0)->Pan, pan);
  EXPECT_FALSE(form->Modified());
  // Reverting selects all regions again, just as opening does.
  EXPECT_EQ(form->SelectedRegions().size(), static_cast<size_t>(count));
}

TEST_F(SamplerEdit, NewInstIntoANewAndIntoAnExistingCollection) {
  const fs::path gm = GmCopy();
  TMDLSInstrument* inst = Open(gm);
  ASSERT_TRUE(inst);
  const int regions = inst->Regions.Count();
  runDialog = [](QDialog& d) {
    // The cast is unchecked and relies on NewInstExecute running only this dialog here.
    auto& n = static_cast<TNewSamplerInstrument&>(d);
    n.InstName->setText("My piano");
    n.NewCollButton->setChecked(true);
    n.NewCollFileName->setText("mine");
    n.NewCollFriendlyName->setText("My sounds");
    n.CopyCurrentButton->setChecked(true);
    return int(QDialog::Accepted);
  };
  form->NewInstExecute();
  const fs::path mine = DataDir() / "Midi_inst" / "mine.dls";
  ASSERT_TRUE(fs::exists(mine));
  std::unique_ptr<TDLSClass> back = LoadDLS(mine, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name, "My sounds");
  ASSERT_EQ(back->Instruments.Count(), 1);
  EXPECT_EQ(back->Instruments.Items(0)->Name, "My piano");
  EXPECT_EQ(back->Instruments.Items(0)->Regions.Count(), regions);
  ASSERT_TRUE(List().FindByGuid(back->DLID));
  ASSERT_EQ(mixerMessages.size(), 1u);
  EXPECT_EQ(mixerMessages[0].first, 3);
  TNewSamplerInstrumentNotice notice;
  ASSERT_TRUE(TakeNewSamplerInstrumentNotice(mixerMessages[0].second, notice));
  EXPECT_EQ(notice.Channel, 5);
  EXPECT_EQ(notice.ProgramWord, static_cast<int32_t>(back->Instruments.Items(0)->ProgramWord()));
  EXPECT_EQ(notice.Collection, back->DLID);
  // A ticket can be taken once; the second attempt finds nothing.
  EXPECT_FALSE(TakeNewSamplerInstrumentNotice(mixerMessages[0].second, notice));
  // The playing collection keeps its waves.
  EXPECT_NE(FindRegionSampleData(*inst->Regions.Items(0))->Sample.load(), nullptr);

  // A clean instrument into the collection just made: the next free slot.
  runDialog = [](QDialog& d) {
    auto& n = static_cast<TNewSamplerInstrument&>(d);
    n.InstName->setText("My piano");
    n.ExistingCollButton->setChecked(true);
    // The dialog is never shown here, so FormShow is called by hand before the collection is
    // looked up in the combo box.
    n.FormShow();
    n.ExistingCollCombo->setCurrentIndex(n.ExistingCollCombo->findText("My sounds"));
    n.CleanSlateButton->setChecked(true);
    return int(QDialog::Accepted);
  };
  form->NewInstExecute();
  back = LoadDLS(mine, false);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Instruments.Count(), 2);
  // The name is already used in this collection and gets a suffix, and program 0 is taken, so the
  // new instrument becomes program 1.
  EXPECT_EQ(back->Instruments.Items(1)->Name, "My piano_1");
  EXPECT_EQ(back->Instruments.Items(1)->Program, 1u);
  EXPECT_EQ(back->Instruments.Items(1)->Regions.Count(), 0);
  EXPECT_EQ(back->Instruments.Items(0)->Regions.Count(), regions);
  ASSERT_EQ(mixerMessages.size(), 2u);
  ASSERT_TRUE(TakeNewSamplerInstrumentNotice(mixerMessages[1].second, notice));
  EXPECT_EQ(notice.ProgramWord, 1);

  // A file that appeared in the meantime is never written over.
  const auto size = fs::file_size(mine);
  runDialog = [](QDialog& d) {
    auto& n = static_cast<TNewSamplerInstrument&>(d);
    n.NewCollButton->setChecked(true);
    n.NewCollFileName->setText("mine");
    return int(QDialog::Accepted);
  };
  // The name given is that of the file made above. The request is refused with a message, and the
  // mixer is not told of any new instrument.
  form->NewInstExecute();
  EXPECT_EQ(fs::file_size(mine), size);
  EXPECT_EQ(mixerMessages.size(), 2u);
  EXPECT_FALSE(prompts.Messages.empty());
}

TEST_F(SamplerEdit, ClosingAsksOnlyForAChangedInstrument) {
  ASSERT_TRUE(Open(GmCopy()));
  form->show();
  // Another channel's close is not the editor's.
  form->CloseEditor(4, true);
  EXPECT_TRUE(form->Instrument());
  form->CloseEditor(5, true);
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(form->Instrument());
  EXPECT_FALSE(form->isVisible());

  // One answer to the save-changed dialog, with the number of save questions and New inst dialogs
  // that must follow it.
  struct Answer {
    int Result;
    int Questions;  // the save's own question
    int NewInstDialogs;
  } answers[] = {{TSaveChangedSample::kDoNotSave, 0, 0},
                 {TSaveChangedSample::kSaveAsCurrent, 1, 0},
                 {TSaveChangedSample::kSaveAsNew, 0, 1}};
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.Result);
    uint32_t key = 0;
    // Closing the editor leaves the collection loaded, so each round finds it again and only
    // activates the instrument anew.
    TDLSClass* c = FindLoadedCollection(List().Items(0)->DLID);
    ASSERT_TRUE(c);
    ASSERT_TRUE(ActivateInstrument(c, 0, key, false));
    form->EditInstrument(5, key);
    // The value alternates between 33 and 34, so that the slider really moves even if the last
    // round's pan is still in the loaded instrument.
    form->Sliders[40]->setValue(form->Sliders[40]->value() == 33 ? 34 : 33);
    ASSERT_TRUE(form->Modified());
    ASSERT_TRUE(form->isVisible());
    prompts.Questions.clear();
    // The save question is declined, so no round writes the file.
    prompts.Answers = {false};
    int saveChanged = 0, newInst = 0;
    // The handler refers to this round's counters and answer, so it has to be set again in every
    // round.
    runDialog = [&](QDialog& d) {
      if (dynamic_cast<TSaveChangedSample*>(&d)) {
        ++saveChanged;
        test::SaveWindowShot(d, "sampler-save-changed");
        return a.Result;
      }
      ++newInst;
      return 0;
    };
    // Channel -1 closes the editor whichever channel it is on.
    form->CloseEditor(-1, true);
    EXPECT_EQ(saveChanged, 1);
    EXPECT_EQ(int(prompts.Questions.size()), a.Questions);
    EXPECT_EQ(newInst, a.NewInstDialogs);
    // The editor closes after every answer, even when the save is then declined or the New inst
    // dialog cancelled.
    EXPECT_FALSE(form->Instrument());
    EXPECT_FALSE(form->isVisible());
  }
}

}  // namespace
}  // namespace quor::windows
