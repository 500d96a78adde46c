/*
 * Turns a stretch of a wave file into polylines in one lane for mono and two lanes otherwise.
 * DrawWave converts song time to frames, clips the stretch to the file's data and chooses the
 * source: overview peaks when a pixel covers at least kOverviewFramesPerPoint frames, else sample
 * bytes that it reads and hands to DrawSamples. Both paths gather values by pixel column and flush
 * a column's extremes when x changes. They share one static point buffer, so a lane's points must
 * be painted before the buffer is asked for again.
 */
#include "song/DrawWave.h"

#include <QPainter>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/WaveCollection.h"

namespace quor {

namespace {

struct TLane {
  int Centre;
  int Amplitude;
};

// With a height of 80 and top 0, mono is centred at 40 with amplitude 40, and two lanes at 20 and
// 60 with amplitude 20. A channel other than 0 falls into the lower lane.
TLane LaneOf(int channel, int channels, const QRect& rect) {
  if (channels > 1) return {rect.top() + rect.height() * (channel == 0 ? 1 : 3) / 4, rect.height() / 4};
  return {rect.top() + rect.height() / 2, rect.height() / 2};
}

// One sample in [-1, 1]: floats as they are, integers by their upper 16 bits.
double SampleValue(const uint8_t* p, int bytesPerSample, bool isFloat) {
  if (isFloat) {
    if (bytesPerSample == 4) {
      float f;
      std::memcpy(&f, p, 4);
      // NaN is the one value unequal to itself. It counts as 0, because a column holding nothing
      // but NaN would otherwise keep its starting extremes.
      return f == f ? f : 0.0;
    }
    if (bytesPerSample == 8) {
      double d;
      std::memcpy(&d, p, 8);
      return d == d ? d : 0.0;
    }
    return 0;
  }
  // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives about 0.99.
  if (bytesPerSample == 1) return (p[0] - 128) / 128.0;
  // Samples are little-endian, so the upper 16 bits are the last two bytes. The 24-bit bytes 00 00
  // 40 give 0x4000, which is 0.5.
  const uint8_t* hi = p + bytesPerSample - 2;
  return static_cast<int16_t>(LoadU16Le(hi)) / 32768.0;
}

// The drawing point buffer, reused by every picture.
std::vector<QPoint>& PointBuffer() {
  static std::vector<QPoint> points;
  points.clear();
  return points;
}

void DrawFromOverview(const TAudioWave& wave, QPainter& painter, int64_t startFrame, int64_t lastFrame,
                      double framesPerPixel, int xOrigin, const QRect& rect) {
  const std::filesystem::path wim = OverviewFileName(wave.FileName);
  std::vector<uint8_t> peaks;
  const int64_t wavePoints = OverviewPointCount(wave);
  if (!ReadWaveOverview(wim, wavePoints, peaks)) {
    if (!WriteWaveOverview(wave, wim) || !ReadWaveOverview(wim, wavePoints, peaks)) return;
  }
  const int channels = wave.Format.nChannels;
  const TLane lane = LaneOf(0, channels, rect);
  std::vector<QPoint>& points = PointBuffer();
  const int64_t firstPoint = startFrame / kOverviewFramesPerPoint;
  // An empty overview makes this -1, so the loop below does not run.
  const int64_t lastPoint = std::min<int64_t>(lastFrame / kOverviewFramesPerPoint, int64_t(peaks.size()) - 1);
  // INT32_MIN means no column has been started, which keeps the first flush from adding points.
  int column = INT32_MIN, peak = 0;
  auto flush = [&] {
    if (column == INT32_MIN) return;
    // A peak of 64 in a lane of amplitude 20 reaches 10 pixels to each side of the centre.
    const int d = static_cast<int>(std::nearbyint(peak / 128.0 * lane.Amplitude));
    points.emplace_back(column, lane.Centre - d);
    points.emplace_back(column, lane.Centre + d);
  };
  for (int64_t p = firstPoint; p <= lastPoint; ++p) {
    // The first point may begin before startFrame; its negative offset is raised to 0 so that it
    // lands on the origin and not to the left of it.
    const double offset = std::max<double>(0, static_cast<double>(p * kOverviewFramesPerPoint - startFrame));
    const int x = xOrigin + static_cast<int>(offset / framesPerPixel);
    if (x > rect.right()) break;
    if (x != column) {
      flush();
      column = x;
      peak = 0;
    }
    peak = std::max<int>(peak, peaks[static_cast<size_t>(p)]);
  }
  flush();
  if (points.empty()) return;
  painter.drawPolyline(points.data(), static_cast<int>(points.size()));
  if (channels > 1) {
    // The overview holds one peak for both channels.
    const int dy = LaneOf(1, channels, rect).Centre - lane.Centre;
    for (QPoint& pt : points) pt.ry() += dy;
    painter.drawPolyline(points.data(), static_cast<int>(points.size()));
  }
}

}  // namespace

int WaveLaneY(int channel, int channels, const QRect& rect) { return LaneOf(channel, channels, rect).Centre; }

void DrawSamples(QPainter& painter, const TPcmWaveFormat& format, const uint8_t* bytes, int64_t frames,
                 double framesPerPixel, int xOrigin, const QRect& rect) {
  // The negated comparison also turns away NaN, which a test for <= 0 would let through.
  if (format.nChannels == 0 || format.nBlockAlign == 0 || !(framesPerPixel > 0)) return;
  const int bytesPerSample = format.nBlockAlign / format.nChannels;
  if (bytesPerSample < 1) return;
  const bool isFloat = format.wFormatTag == 3;
  const int lanes = std::min<int>(format.nChannels, 2);
  for (int c = 0; c < lanes; ++c) {
    const TLane lane = LaneOf(c, format.nChannels, rect);
    std::vector<QPoint>& points = PointBuffer();
    int column = INT32_MIN;
    // Starting values outside the nominal range, so that the first sample of a column replaces
    // both.
    double hi = -4, lo = 4;
    auto flush = [&] {
      if (column == INT32_MIN) return;
      const int yHi = lane.Centre - static_cast<int>(std::nearbyint(hi * lane.Amplitude));
      const int yLo = lane.Centre - static_cast<int>(std::nearbyint(lo * lane.Amplitude));
      points.emplace_back(column, yHi);
      // A column whose extremes round to the same y adds one point, so a close zoom gives a plain
      // line from sample to sample.
      if (yLo != yHi) points.emplace_back(column, yLo);
    };
    for (int64_t f = 0; f < frames; ++f) {
      const int x = xOrigin + static_cast<int>(static_cast<double>(f) / framesPerPixel);
      if (x > rect.right()) break;
      if (x != column) {
        flush();
        column = x;
        hi = -4;
        lo = 4;
      }
      const double v = SampleValue(bytes + f * format.nBlockAlign + c * bytesPerSample, bytesPerSample, isFloat);
      hi = std::max(hi, v);
      lo = std::min(lo, v);
    }
    flush();
    if (!points.empty()) painter.drawPolyline(points.data(), static_cast<int>(points.size()));
  }
}

void DrawWave(const TWaveCollection& waves, QPainter& painter, int32_t key, int64_t startTime, int64_t span,
              int xOrigin, double timePerPixel, const QRect& rect) {
  const TAudioWave* wave = waves.WaveByKey(key);
  if (!wave || wave->Format.nBlockAlign == 0 || wave->Format.nChannels == 0 || !(timePerPixel > 0)) return;
  // Song time runs at 10,000,000 units a second: 44100 Hz at 100,000 units per pixel is 441 frames
  // per pixel.
  const double framesPerPixel = wave->Format.nSamplesPerSec * timePerPixel / 10000000.0;
  if (!(framesPerPixel > 0)) return;
  const int64_t startFrame = static_cast<int64_t>(std::nearbyint(wave->TimeToFrames(startTime)));
  const int64_t fileLast = wave->DataLength / wave->Format.nBlockAlign - 1;
  int64_t lastFrame = static_cast<int64_t>(std::nearbyint(startFrame + wave->TimeToFrames(span))) - 1;
  // lastFrame is inclusive, so a start beyond the data ends up with lastFrame below startFrame and
  // draws nothing.
  lastFrame = std::min(lastFrame, fileLast);
  if (startFrame < 0 || lastFrame < startFrame) return;
  if (framesPerPixel >= kOverviewFramesPerPoint) {
    DrawFromOverview(*wave, painter, startFrame, lastFrame, framesPerPixel, xOrigin, rect);
    return;
  }
  // No more frames than the columns right of the origin show.
  const int64_t columns = std::max<int64_t>(0, rect.right() - xOrigin + 1);
  // Bounds the read by the visible width: 100 columns at 2.5 frames per pixel read at most 251
  // frames, however long the span is.
  const int64_t frames =
      std::min<int64_t>(lastFrame - startFrame + 1, static_cast<int64_t>(std::ceil(columns * framesPerPixel)) + 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(frames * wave->Format.nBlockAlign));
  size_t got = 0;
  try {
    TFileStream file(wave->FileName, TFileMode::fmOpenRead);
    file.SetPosition(int64_t{wave->DataOffset} + startFrame * wave->Format.nBlockAlign);
    got = file.Read(bytes.data(), bytes.size());
  } catch (const EQuor&) {
    return;
  }
  // A short read is drawn as far as it got; the division drops an incomplete last frame.
  DrawSamples(painter, wave->Format, bytes.data(), static_cast<int64_t>(got / wave->Format.nBlockAlign),
              framesPerPixel, xOrigin, rect);
}

}  // namespace quor
