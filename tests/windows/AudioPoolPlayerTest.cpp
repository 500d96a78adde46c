// The audio pool's auditions through the real player: a Ctrl-click on the
// overview streams the wave from the clicked frame to its end through the
// graph's auditioner, and the release stops it. The graph has no device and
// is stepped here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <memory>

#include "../engine/GraphDeviceFixture.h"
#include "../instruments/SamplerInstrumentsFixture.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "instruments/SampleStreaming.h"
#include "instruments/SamplerAudition.h"
#include "song/SongText.h"
#include "song/WaveCollection.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/WaveFiles.h"
#include "support/WidgetsApplication.h"
#include "windows/AudioPoolPlayer.h"

namespace quor {
namespace {

// Joins the pool form to a TQuorPlayer through PlayerAudioPoolServices and follows one audition
// from mouse press to rendered sound. The press leaves a handle in the form, the handle finds the
// stream's record, and repeated Step calls render blocks and wait for the streaming thread in
// between. The form uses services made from the player, so it is created after the player and
// destroyed before it.
constexpr int32_t kFrames = 64;
constexpr int32_t kRate = 48000;

class AudioPoolPlayer : public test::SamplerModuleTest {
 protected:
  static void SetUpTestSuite() {
    test::EnsureWidgetsApplication();
    install_ = new test::TPrivateInstallation;
    InitFolders();
    CreateQuorRegistry();
    LoadLanguageFile();
  }
  static void TearDownTestSuite() {
    FreeQuorRegistry();
    delete install_;
    install_ = nullptr;
    InitFolders();
  }
  void SetUp() override {
    SamplerModuleTest::SetUp();
    TPlayerSetup setup;
    setup.Device = test::StereoDevice(kRate, kFrames);
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
  }
  void TearDown() override {
    form.reset();
    player.reset();
    SamplerModuleTest::TearDown();
  }
  // Waits until the streaming thread has served the requests pushed so far, so the next block does
  // not race the disk reads.
  float Step() {
    const float peak = buffers.Process(player->Graph(), position, kRate);
    StreamingThread().WaitServed(StreamingThread().PushedCount());
    return peak;
  }

  static test::TPrivateInstallation* install_;
  test::TFakePrompts prompts;
  std::unique_ptr<TQuorPlayer> player;
  std::unique_ptr<windows::TAudioPoolForm> form;
  test::TStereoBuffers buffers{kFrames};
  int64_t position = 0;
};

test::TPrivateInstallation* AudioPoolPlayer::install_ = nullptr;

TEST_F(AudioPoolPlayer, CtrlClickOnTheOverviewAuditionsFromThereToTheEnd) {
  const auto file = Dir / "pool.wav";
  std::vector<int32_t> samples(2 * kRate);
  // One period is 48 samples, 1 kHz at this rate, and the amplitude is half of full scale, well
  // above the 0.1 expected later.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int32_t(std::sin(double(i) * 2 * M_PI / 48) * 0x3FFFFFFF);
  test::WriteSndfileWave(file, SF_FORMAT_PCM_16, 1, kRate, samples);
  const int64_t data = test::WalkWave(test::FileBytes(file)).DataOffset;
  auto song = test::SongFromText<Museq_D>("part 1 audio Voice\nbar 4/4\n");
  const int32_t key = ImportWaveFile(*song->Waves, 0, file);
  ASSERT_GT(key, 0);

  form = std::make_unique<windows::TAudioPoolForm>(windows::PlayerAudioPoolServices(*player));
  form->resize(760, 520);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->SetSong(song.get());
  form->RegionTree->setCurrentItem(form->WaveNode(key));
  QWidget* overview = form->FullFilePaint;
  // The drawing area has a 5 pixel margin on each side, so this is a quarter of the way in: a
  // width of 410 gives 5 + 400 / 4 = 105.
  const int32_t x = 5 + (overview->width() - 10) / 4;
  auto mouse = [&](QEvent::Type type, Qt::KeyboardModifiers mods) {
    QMouseEvent e(type, QPointF(x, 60), QPointF(overview->mapToGlobal(QPoint(x, 60))), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, mods);
    QApplication::sendEvent(overview, &e);
  };
  mouse(QEvent::MouseButtonPress, Qt::ControlModifier);
  const int32_t handle = form->PlayHandle;
  ASSERT_GE(handle, kFirstAuditionId);
  // Song time counts 1e7 units a second, so 5000000 units become frame 24000.
  const int64_t from = std::llround(double(form->FullFilePaint->TimeAt(x)) * kRate / 1e7);
  TRecRegEdge* stream = RecRegStreams().FindItem(handle);
  ASSERT_TRUE(stream && stream->Sample);
  // Mono 16-bit frames take 2 bytes, so the byte offset grows by twice the frame number.
  EXPECT_EQ(stream->Sample->DataOffset, data + from * 2);
  EXPECT_EQ(stream->Sample->Frames, 2 * kRate - from);
  float peak = 0;
  // Twenty blocks of 64 frames are 1280 frames, more than 26 periods of the sine.
  for (int i = 0; i < 20; ++i) peak = std::max(peak, Step());
  EXPECT_GT(peak, 0.1f) << "heard through the auditioner";
  ASSERT_EQ(player->Graph().Auditioner()->Notes().size(), 1u);

  mouse(QEvent::MouseButtonRelease, Qt::NoModifier);
  EXPECT_EQ(form->PlayHandle, 0);
  Step();
  // After one more block the note may be gone already or still listed as released; both count as
  // stopped.
  const auto& notes = player->Graph().Auditioner()->Notes();
  EXPECT_TRUE(notes.empty() || notes[0]->Released);
  // The song is local to the test while the form lives until TearDown, so the form must let go of
  // it here.
  form->SetSong(nullptr);
}

}  // namespace
}  // namespace quor
