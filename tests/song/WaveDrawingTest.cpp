// Wave pictures and the time ruler, painted on images with the offscreen
// platform.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "song/DrawTimeRuler.h"
#include "song/DrawWave.h"
#include "song/WaveCollection.h"
#include "support/WaveFiles.h"
#include "support/GuiApplication.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

QImage Blank(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  return img;
}

// The topmost and lowest painted row of a column; (-1, -1) when none.
std::pair<int, int> ColumnExtent(const QImage& img, int x) {
  int top = -1, bottom = -1;
  for (int y = 0; y < img.height(); ++y)
    if (img.pixel(x, y) != qRgb(255, 255, 255)) {
      if (top < 0) top = y;
      bottom = y;
    }
  return {top, bottom};
}

TAudioWave* AddWave(TWaveCollection& waves, const fs::path& file) {
  const int32_t key = ImportWaveFile(waves, 0, file);
  return key > 0 ? waves.WaveByKey(key) : nullptr;
}

}  // namespace

TEST(WaveDrawing, RulerAtOneMillisecondMarksLabelsEveryFiveWithSuffixesOnTheFirst) {
  EnsureGuiApplication();
  int32_t mark = 0, label = 0;
  const QRect rect(0, 0, 240, 40);
  const auto marks = TimeRulerMarks(rect, 0, 0, 500.0, &mark, &label);  // 20 pixels per ms
  EXPECT_EQ(mark, 1);
  EXPECT_EQ(label, 5);
  ASSERT_EQ(marks.size(), 12u);
  std::vector<std::pair<int, std::string>> labels;
  for (const TRulerMark& m : marks)
    if (m.Labelled) labels.emplace_back(m.X, m.Lower + "|" + m.Upper);
  // The mark at the left edge gets no label.
  EXPECT_EQ(labels, (std::vector<std::pair<int, std::string>>{{100, "5 ms|0 s"}, {200, "10|0"}}));

  // Larger steps label seconds under minutes.
  const auto coarse = TimeRulerMarks(QRect(0, 0, 400, 40), 0, 590000000, 2500000.0, &mark, &label);
  EXPECT_EQ(mark, 5000);
  EXPECT_EQ(label, 30000);
  std::vector<std::string> texts;
  for (const TRulerMark& m : coarse)
    if (m.Labelled) texts.push_back(m.Lower + "|" + m.Upper);
  EXPECT_EQ(texts, (std::vector<std::string>{"0 s|1 m", "30|1", "0|2", "30|2"}));

  QImage img = Blank(240, 40);
  {
    QPainter p(&img);
    p.setPen(Qt::black);
    DrawTimeRuler(p, rect, 0, 0, 500.0);
  }
  for (int x : {20, 40, 100}) {
    for (int y = 20; y <= 24; ++y) EXPECT_NE(img.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
    EXPECT_EQ(img.pixel(x, 25), qRgb(255, 255, 255)) << x;
  }
  bool above = false, below = false;  // the two texts of the label at x 100
  for (int x = 90; x <= 110; ++x) {
    above = above || ColumnExtent(img.copy(0, 0, 240, 20), x).first >= 0;
    below = below || ColumnExtent(img.copy(0, 26, 240, 14), x).first >= 0;
  }
  EXPECT_TRUE(above && below);
}

TEST(WaveDrawing, WavePicturesFromSamplesAndFromTheOverview) {
  EnsureGuiApplication();
  const fs::path dir = MakeTempDir("draw");
  TWaveCollection waves;
  // Mono float: +0.5 for 100 frames, then -1.0 for 100 frames.
  std::vector<float> mono(200, 0.5f);
  for (size_t i = 100; i < 200; ++i) mono[i] = -1.0f;
  WriteSndfileFloatWave(dir / "mono.wav", 1, 10000, mono);
  TAudioWave* m = AddWave(waves, dir / "mono.wav");
  ASSERT_TRUE(m);
  QImage img = Blank(40, 101);
  {
    QPainter p(&img);
    p.setPen(Qt::black);
    // 10 frames per pixel (1000 song time units): from the samples.
    DrawWave(waves, p, m->Key, 0, m->FramesToTime(-1), 0, 10000.0, QRect(0, 0, 40, 101));
  }
  EXPECT_EQ(ColumnExtent(img, 5).first, 50 - 25);   // +0.5 of amplitude 50 around 50
  EXPECT_EQ(ColumnExtent(img, 15).second, 50 + 50);
  EXPECT_EQ(ColumnExtent(img, 25), std::make_pair(-1, -1));  // past the last frame

  // Stereo 16-bit, 1600 frames: peaks 0x40 and 0x7F in alternate overview points.
  std::vector<int32_t> stereo(2 * 1600, 0);
  for (int i = 0; i < 1600; ++i) stereo[2 * i + 1] = ((i / 400) % 2 ? 0x7FFF : 0x4000) * 65536;
  WriteSndfileWave(dir / "stereo.wav", SF_FORMAT_PCM_16, 2, 10000, stereo);
  TAudioWave* s = AddWave(waves, dir / "stereo.wav");
  ASSERT_TRUE(s);
  ASSERT_FALSE(fs::exists(dir / "stereo.wim"));
  QImage pic = Blank(8, 201);
  {
    QPainter p(&pic);
    p.setPen(Qt::black);
    // 400 frames per pixel: from the overview, written on first use.
    DrawWave(waves, p, s->Key, 0, s->FramesToTime(-1), 0, 400000.0, QRect(0, 0, 8, 200));
  }
  EXPECT_TRUE(fs::exists(dir / "stereo.wim"));
  // Lanes at 50 and 150 with amplitude 50; peak P gives round(P / 128 x 50).
  auto painted = [&](int x, int y) { return pic.pixel(x, y) != qRgb(255, 255, 255); };
  for (int y : {26, 74, 126, 174}) EXPECT_TRUE(painted(0, y)) << y;  // peak 0x40: 25 up and down
  for (int y : {80, 190}) EXPECT_FALSE(painted(0, y)) << y;
  for (int y : {1, 99, 101, 199}) EXPECT_TRUE(painted(1, y)) << y;  // peak 0x7F: 50
  EXPECT_EQ(ColumnExtent(pic, 5), std::make_pair(-1, -1));  // four points, four columns
  QImage none = Blank(8, 200);
  {
    QPainter p(&none);
    DrawWave(waves, p, 99, 0, 1000, 0, 400000.0, QRect(0, 0, 8, 200));  // unknown key
  }
  EXPECT_EQ(ColumnExtent(none, 0), std::make_pair(-1, -1));
}
