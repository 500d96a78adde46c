// Wave pictures for the audio pool, the region panels and the arrange
// window's clips: peaks from the overview file when a pixel covers 400
// frames or more, else the samples themselves, one lane per channel.
#pragma once
#include <cstdint>

class QPainter;
class QRect;

namespace quor {

class TWaveCollection;
struct TPcmWaveFormat;

// Draws the stretch of span (song time) from startTime of the wave's audio
// into rect, startTime at x origin, at timePerPixel song time per pixel,
// with the painter's pen. A key that is not in the collection, or a missing
// overview that cannot be written, draws nothing.
void DrawWave(const TWaveCollection& waves, QPainter& painter, int32_t key, int64_t startTime, int64_t span,
              int xOrigin, double timePerPixel, const QRect& rect);

// Draws frames of interleaved sample bytes in the format (PCM or float) as
// one polyline per lane (at most two), the first frame at x origin.
void DrawSamples(QPainter& painter, const TPcmWaveFormat& format, const uint8_t* bytes, int64_t frames,
                 double framesPerPixel, int xOrigin, const QRect& rect);

// The centre line of a channel's lane in rect.
int WaveLaneY(int channel, int channels, const QRect& rect);

}  // namespace quor
