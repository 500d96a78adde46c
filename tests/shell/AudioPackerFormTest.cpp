// The audio packing window during real encodes with Debian's lame: the
// window is up, shows the file and the bar, paints and answers while the
// encoder runs, and its Cancel (button, Escape, close box) ends the encoder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ShellShots.h"
#include "audiofiles/AudioPacker.h"
#include "audiofiles/WaveStreams.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "platform/Process.h"
#include "platform/Streams.h"
#include "shell/AudioPackerForm.h"
#include "support/PrivateInstallation.h"
#include "widgets/WidgetsTestSupport.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// Whether a child of this process runs the encoder now.
bool EncoderRunning() {
  // With an error code the iterator does not throw: if the folder cannot be read the loop has no
  // rounds and the answer is false.
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    // Linux lists a child under the thread that started it, so the children of every thread of
    // this process are looked through.
    std::ifstream children(task.path() / "children");
    for (int pid; children >> pid;) {
      // The child may end between the two reads. Then the file cannot be opened or read, getline
      // fails and the child counts as not running.
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == kEncoderName) return true;
    }
  }
  return false;
}

class AudioPackerFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartWidgetsTests(); }
  void SetUp() override {
    InitFolders();
    // Scratch files go to a folder of their own, so that the cancel test can demand that it is
    // empty afterwards.
    ScratchFileManager().SetFolder(DataDir() / "tmp");
    ASSERT_FALSE(FindExecutable(kEncoderName, {}).empty()) << "Debian's lame is not installed";
    dir = MakeTempDir("packing");
    // Thirty seconds of stereo: long enough that the encoder is seen at work.
    const int frames = 30 * 44100;
    // Left and right samples alternate: 30 * 44100 frames give 2,646,000 floats, with frame i at 2
    // * i and 2 * i + 1.
    std::vector<float> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      // At 44100 frames a second, 0.06 radians a frame is a tone of about 421 Hz; the 0.021 on the
      // right is about 147 Hz.
      s[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.06));
      s[2 * i + 1] = static_cast<float>(0.3 * std::sin(i * 0.021));
    }
    wave = dir / "take 1.wav";
    // The last argument counts the samples of both channels together, not the frames.
    SaveFloatAsWave(wave, s.data(), 44100, 2, 16, static_cast<int64_t>(s.size()));
  }

  // Packs the wave with the window up; once the encoder is seen running,
  // atWork runs inside the window's event loop.
  bool PackWithWindow(const std::function<void()>& atWork, TMemoryStream& mp3) {
    form.SetCaption("Pack...");
    form.Show();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // The timer fires every 10 ms, but atWork may run only once for each packing. The flag is
      // set before the call, so a timeout that arrives while atWork handles events returns here.
      if (seen || !EncoderRunning()) return;
      seen = true;
      atWork();
    });
    poll.start();
    // This call blocks until the encoder has finished or was cancelled. The timer can fire
    // meanwhile only because the packing lets the event loop run.
    const bool ok = PackWaveAsMp3(&form, wave, mp3);
    poll.stop();
    return ok;
  }

  // Declared before the form, so the private installation is in place when the form is built and
  // outlives it.
  TPrivateInstallation install;
  TAudioPackerForm form;
  fs::path dir, wave;
  bool seen = false;
};

TEST_F(AudioPackerFormTest, TheWindowShowsTheRealEncodeAndKeepsAnswering) {
  EXPECT_EQ(form.windowTitle().toStdString(), "Audio packing");
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  auto* bar = form.findChild<QProgressBar*>("ProgressBar");
  auto* fname = form.findChild<QLabel*>("fname");
  ASSERT_TRUE(bar && fname);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);

  // Noted while the encoder runs and compared after the packing, when the window may no longer be
  // modal.
  std::string title, label;
  bool visible = false, modal = false;
  TMemoryStream mp3;
  ASSERT_TRUE(PackWithWindow(
      [&] {
        title = form.windowTitle().toStdString();
        label = fname->text().toStdString();
        visible = form.Visible();
        // Nothing else takes input meanwhile.
        modal = QApplication::activeModalWidget() == &form;
        ShellScreenshot(form, "audio-packing.png");
      },
      mp3));
  EXPECT_TRUE(seen) << "the event loop did not run while the encoder worked";
  EXPECT_EQ(title, "Pack...");
  EXPECT_EQ(label, "take 1.wav");
  EXPECT_TRUE(visible);
  EXPECT_TRUE(modal);
  EXPECT_GT(mp3.Size(), 10000);
  EXPECT_FALSE(form.CancelRequested());
  form.Hide();
  EXPECT_FALSE(form.Visible());
}

TEST_F(AudioPackerFormTest, CancelEndsTheEncoderAndIsForgottenAtTheNextShow) {
  struct Case {
    const char* how;
    std::function<void(TAudioPackerForm&)> cancel;
  } cases[] = {
      {"button", [](TAudioPackerForm& f) {
         QTest::mouseClick(f.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
       }},
      {"Escape", [](TAudioPackerForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"close box", [](TAudioPackerForm& f) { f.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Left true from the round before, it would make the timer callback return at once: nothing
    // would cancel, and the encode would run to its end.
    seen = false;
    TMemoryStream mp3;
    EXPECT_FALSE(PackWithWindow([&] { c.cancel(form); }, mp3));
    EXPECT_TRUE(seen);
    // Asked directly after the packing returns, so the encoder must be gone by then and not merely
    // told to stop.
    EXPECT_FALSE(EncoderRunning()) << "the encoder was left running";
    EXPECT_EQ(mp3.Size(), 0);
    EXPECT_TRUE(fs::is_empty(DataDir() / "tmp")) << "the scratch MP3 is deleted";
    EXPECT_TRUE(form.Visible()) << "the window stays until the work has stopped";
    // The request outlasts the packing and is cleared by the next Show(). The following round
    // depends on this, as it uses the same form.
    EXPECT_TRUE(form.CancelRequested());
    form.Hide();
    form.Show();
    EXPECT_FALSE(form.CancelRequested());
    form.Hide();
  }
}

}  // namespace
}  // namespace quor::test
