// The time ruler under wave pictures: short marks at a step chosen from the
// zoom and, at every label step, the time in two texts (milliseconds under
// seconds, or seconds under minutes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class QPainter;
class QRect;

namespace quor {

struct TRulerMark {
  int X = 0;
  bool Labelled = false;
  std::string Lower, Upper;  // the texts of a labelled mark
};

// The marks of a ruler over rect, startTime at rect's left plus leftMargin,
// timePerPixel song time (100 ns) per pixel; mark and label steps in ms.
std::vector<TRulerMark> TimeRulerMarks(const QRect& rect, int leftMargin, int64_t startTime, double timePerPixel,
                                       int32_t* markStepMs = nullptr, int32_t* labelStepMs = nullptr);

// Draws the marks 5 pixels down from rect's middle with the painter's pen
// and the texts centred on them, the upper above the middle, the lower
// under the marks.
void DrawTimeRuler(QPainter& painter, const QRect& rect, int leftMargin, int64_t startTime, double timePerPixel);

}  // namespace quor
