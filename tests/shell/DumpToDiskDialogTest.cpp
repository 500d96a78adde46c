// The render-to-disk dialog on the real player (null device): the whole
// song as a float WAV after the 200 ms pre-roll, a bar range with its tail
// ending on a block boundary, 24-bit frames, Cancel midway, an empty range,
// and targets that cannot be written leaving an existing file whole.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "FakeViews.h"
#include "ShellShots.h"
#include "WholeProgram.h"
#include "engine/AudioDumper.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "shell/DumpToDiskDialog.h"
#include "support/RunCommand.h"
#include "support/ScratchFolder.h"
#include "support/WaveFiles.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

// A small tmpfs mounted for one test (read-only when asked); none where
// mounting is not allowed.
class TSmallMount {
 public:
  // The old file is written while the mount still accepts writes, and the read-only remount comes
  // after it; the other way round old.wav could not be created. If either command fails, Mounted()
  // answers false.
  TSmallMount(const fs::path& at, bool readOnly) : at_(at) {
    fs::create_directories(at);
    mounted_ = RunCommand("mount -t tmpfs -o size=96k tmpfs '" + at.string() + "' 2>/dev/null").Exit == 0;
    if (mounted_) {
      std::ofstream(at / "old.wav") << "an older render";
      if (readOnly) mounted_ = RunCommand("mount -o remount,ro '" + at.string() + "'").Exit == 0;
    }
  }
  ~TSmallMount() {
    if (mounted_) RunCommand("umount '" + at_.string() + "'");
  }
  bool Mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// A test starts with an empty folder, a six-bar song open in the controller, and the dialog set up
// for it and shown, so it can begin with its clicks.
class DumpToDiskDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ScratchFolder() / "render";
    // Files left from an earlier test would spoil the checks on what exists afterwards.
    fs::remove_all(dir);
    fs::create_directories(dir);
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
    {
      // Six bars: the file's three and three empty ones.
      Museq_A::TEditGuard edit(*controller->Song);
      TBarPos pos;
      // Bars count from 0 here, so asking for bar 5 makes the song grow to six. The guard's scope
      // ends before the dialog is given the song.
      ASSERT_TRUE(controller->Song->SetPositionExtend(pos, 5, 0, nullptr));
    }
    dialog = std::make_unique<TDumpToDiskDialog>(*controller->Player());
    dialog->InitForAction(controller->Song.get());
    dialog->show();
  }
  void TearDown() override {
    // The dialog was built on a reference to the controller's player, so it has to go first.
    dialog.reset();
    controller.reset();
  }
  void ChooseFile(const fs::path& file) {
    // The answer is queued before the click, because the fake prompt is asked while the click is
    // being handled.
    prompts.FileAnswers.push_back(file.string());
    QTest::mouseClick(dialog->FileDlgButton, Qt::LeftButton);
  }
  // Takes bar numbers counted from 1, whereas BarTime takes indices from 0. RangeAll is clicked
  // first because the from field starts out disabled.
  void Range(int from, int to) {
    dialog->RangeAll->click();
    dialog->FrombarItem->setValue(from);
    dialog->ToBarItem->setValue(to);
  }
  // Reference times count units of 100 ns, ten million to the second: 2000000 gives 0.2.
  double Seconds(int64_t refTime) const { return double(refTime) / 1e7; }
  int64_t BarTime(int32_t bar) const { return controller->Song->BarByIndex(bar)->StartTime; }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
  std::unique_ptr<TDumpToDiskDialog> dialog;
  fs::path dir;
};

TEST_F(DumpToDiskDialogTest, AllWritesAFloatWaveOfThePreRollTheSongAndTheTail) {
  EXPECT_EQ(dialog->windowTitle(), "Dump mixer output A as audio file");
  EXPECT_TRUE(dialog->BitFormat[2]->isChecked());
  EXPECT_FALSE(dialog->FrombarItem->isEnabled());
  EXPECT_FALSE(dialog->OKButton->isEnabled());
  ShellScreenshot(*dialog, "render-before.png");
  const fs::path file = dir / "all.wav";
  ChooseFile(file);
  ASSERT_TRUE(dialog->OKButton->isEnabled());
  EXPECT_EQ(dialog->FileNameItem->text().toStdString(), file.string());
  ASSERT_EQ(prompts.FileDialogs.size(), 1u);
  EXPECT_TRUE(prompts.FileDialogs[0].Save);
  // The progress shows during the render.
  bool shot = false;
  // The dialog's own handler is kept and called from the new one, so the dialog still gets its
  // progress while the test watches.
  auto progress = dialog->Dumper().Progress;
  dialog->Dumper().Progress = [&](int32_t percent) {
    progress(percent);
    if (!shot && percent > 0) {
      ShellScreenshot(*dialog, "render-during.png");
      shot = true;
    }
  };
  QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(prompts.Messages.empty());
  const TWaveLayout w = WalkWave(FileBytes(file));
  // Format tag 3 is IEEE float; two channels of 4 bytes make the block of 8.
  EXPECT_EQ(w.Tag, 3);
  EXPECT_EQ(w.Channels, 2);
  EXPECT_EQ(w.BlockAlign, 8);
  const double seconds = double(w.DataSize / w.BlockAlign) / w.Rate;
  // Pre-roll, song, and a tail of 2 seconds. The 0.05 allowed on top leaves room for a render made
  // in blocks.
  const double expected = 0.2 + Seconds(controller->Song->EndTime) + 2.0;
  EXPECT_GE(seconds, expected);
  EXPECT_LT(seconds, expected + 0.05);
}

TEST_F(DumpToDiskDialogTest, ABarRangeWithATailEndsOnABlockBoundaryAtLeastTheTailAfterItsLastBar) {
  const fs::path file = dir / "bars.wav";
  ChooseFile(file);
  Range(2, 3);
  dialog->BitFormat[1]->click();
  QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
  ASSERT_EQ(dialog->result(), QDialog::Accepted);
  const TWaveLayout w = WalkWave(FileBytes(file));
  EXPECT_EQ(w.Tag, 1);
  EXPECT_EQ(w.Bits, 24);
  // Two channels of 3 bytes each.
  EXPECT_EQ(w.BlockAlign, 6);
  const int64_t frames = w.DataSize / w.BlockAlign;
  const int32_t block = controller->Player()->Graph().Frames();
  EXPECT_EQ(frames % block, 0);
  // Bars 2 and 3 (from 1) are the song's bars 1 and 2.
  const double seconds = double(frames) / w.Rate;
  // Index 3 is the bar after the range, so its start is the end of the last rendered bar.
  const double atLeast = 0.2 + Seconds(BarTime(3) - BarTime(1)) + 2.0;
  EXPECT_GE(seconds, atLeast);
  // Filling up the last block adds less than one block; the extra millisecond absorbs rounding in
  // the times.
  EXPECT_LT(seconds, atLeast + double(block) / w.Rate + 0.001);
}

TEST_F(DumpToDiskDialogTest, CancelMidwayLeavesAValidWaveAndAnEmptyRangeIsAnError) {
  const fs::path file = dir / "cancelled.wav";
  ChooseFile(file);
  dialog->TailtimeItem->setValue(60);  // long enough to cancel in
  auto progress = dialog->Dumper().Progress;
  dialog->Dumper().Progress = [&](int32_t percent) {
    progress(percent);
    // The flag limits this to one click: reports that still arrive once Cancel is set pass
    // through.
    if (!dialog->Dumper().Cancel) QTest::mouseClick(dialog->CancelButton, Qt::LeftButton);
  };
  QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_TRUE(prompts.Messages.empty());
  const std::vector<uint8_t> bytes = FileBytes(file);
  const TWaveLayout w = WalkWave(bytes);
  ASSERT_GT(w.DataSize, 0);
  // The data chunk must reach exactly to the end of the file, so the header's sizes agree with
  // what was written before the cancel.
  EXPECT_EQ(w.DataOffset + w.DataSize, int64_t(bytes.size()));
  EXPECT_LT(double(w.DataSize / w.BlockAlign) / w.Rate, 60.0);

  // 3 to 2: nothing is written.
  dialog->Dumper().Progress = progress;
  dialog->show();
  const fs::path none = dir / "none.wav";
  ChooseFile(none);
  Range(3, 2);
  QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
  EXPECT_EQ(prompts.Messages, (std::vector<TFakePrompts::Box>{{"Error in dump", ""}}));
  EXPECT_FALSE(fs::exists(none));
}

TEST_F(DumpToDiskDialogTest, ATargetThatCannotBeWrittenGivesAMessageAndLeavesTheOldFileWhole) {
  // The two ways to fail: a mount that refuses writes, and one of 96k that is too small for the
  // render.
  for (bool readOnly : {true, false}) {
    const fs::path at = dir / (readOnly ? "ro" : "full");
    TSmallMount mount(at, readOnly);
    if (!mount.Mounted()) GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
    prompts.Messages.clear();
    dialog->show();
    ChooseFile(at / "old.wav");
    QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
    EXPECT_EQ(prompts.Messages, (std::vector<TFakePrompts::Box>{{"Error in dump", ""}})) << at;
    std::ifstream in(at / "old.wav");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "an older render") << at;
    // The single entry is old.wav, so no partly written file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(at), fs::directory_iterator()), 1) << at;
  }
}

TEST_F(DumpToDiskDialogTest, TheMp3PageOpensFromTheProgramFolder) {
  fs::path opened;
  // Stands in for the real opener, so no browser starts and the path can be checked.
  dialog->OpenPage = [&](const fs::path& page) {
    opened = page;
    return true;
  };
  QTest::mouseClick(dialog->Mp3CreationInfo, Qt::LeftButton);
  EXPECT_EQ(opened, ProgramDir() / "MoreInfo" / "Creating Mp3 files.htm");
  std::ifstream in(opened);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing page would read as an empty string and fail here, so this also proves that the page
  // exists.
  EXPECT_NE(page.find("lame"), std::string::npos);
}

}  // namespace
}  // namespace quor::test
