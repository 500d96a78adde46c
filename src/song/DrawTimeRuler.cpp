/*
 * Computes the marks of a time ruler from the start time and the zoom, then paints them.
 * TimeRulerMarks picks a step from a table and returns pixel positions with label texts, without
 * needing a painter; DrawTimeRuler draws that list around the middle of the rectangle. Times are
 * in units of 100 ns.
 */
#include "song/DrawTimeRuler.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <cmath>
#include <cstdio>

namespace quor {

namespace {

struct TRulerStep {
  int32_t MarkMs, LabelMs;
};
// Must stay in ascending order, since the first wide enough row wins. Each label step is a
// multiple of its mark step, because labels are only tested at marks.
constexpr TRulerStep kRulerSteps[] = {{1, 1},       {1, 5},       {5, 25},       {10, 50},    {25, 100},
                                      {50, 250},    {100, 500},   {250, 1000},   {500, 2500}, {1000, 5000},
                                      {2500, 10000}, {5000, 30000}, {10000, 60000}};
constexpr int kRulerRows = sizeof(kRulerSteps) / sizeof(kRulerSteps[0]);
constexpr int64_t kUnitsPerMs = 10000;

// Seconds within the minute, with a decimal only when needed: 625000000 (62.5 s) gives "2.5".
std::string LabelSeconds(int64_t time) {
  const int64_t inMinute = time % 600000000;
  char buf[32];
  if (inMinute % 10000000 != 0) {
    std::snprintf(buf, sizeof buf, "%2.1f", static_cast<double>(inMinute) / 1e7);
  } else {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(inMinute / 10000000));
  }
  return buf;
}

}  // namespace

std::vector<TRulerMark> TimeRulerMarks(const QRect& rect, int leftMargin, int64_t startTime, double timePerPixel,
                                       int32_t* markStepMs, int32_t* labelStepMs) {
  std::vector<TRulerMark> marks;
  // The negated test also rejects NaN; the step outputs then stay unwritten.
  if (!(timePerPixel > 0) || rect.width() <= 0) return marks;
  // Marks at least 16 pixels apart. Rows of equal mark step take the last,
  // so 1 ms marks are labelled every 5 ms.
  const double minGap = std::nearbyint(timePerPixel * 16);
  // Coarsest row, kept when no step exceeds the gap.
  int row = kRulerRows - 1;
  for (int i = 0; i < kRulerRows; ++i)
    if (kRulerSteps[i].MarkMs * kUnitsPerMs > minGap) {
      row = i;
      break;
    }
  while (row + 1 < kRulerRows && kRulerSteps[row + 1].MarkMs == kRulerSteps[row].MarkMs) ++row;
  const TRulerStep step = kRulerSteps[row];
  if (markStepMs) *markStepMs = step.MarkMs;
  if (labelStepMs) *labelStepMs = step.LabelMs;

  const int64_t markUnits = step.MarkMs * kUnitsPerMs;
  const int64_t labelUnits = step.LabelMs * kUnitsPerMs;
  const int left = rect.left() + leftMargin;
  // Rounds up to a whole mark: 123 ms with 25 ms marks starts at 125 ms. Nothing is marked before
  // time 0.
  int64_t t = startTime <= 0 ? 0 : (startTime + markUnits - 1) / markUnits * markUnits;
  bool first = true;
  for (;; t += markUnits) {
    const double dx = std::nearbyint(static_cast<double>(t - startTime) / timePerPixel);
    // Stops before the cast to int could overflow.
    if (dx > 1e9) break;
    const int x = static_cast<int>(dx) + left;
    if (x >= rect.right() + 1) break;
    TRulerMark m;
    m.X = x;
    // A mark on the left edge gets no label, so the unit names wait for the next labelled one.
    if (t % labelUnits == 0 && x > rect.left()) {
      m.Labelled = true;
      // Fine steps show seconds over milliseconds: 1250 ms gives "1" over "250". Coarser ones show
      // minutes over seconds.
      if (step.MarkMs <= 100) {
        m.Lower = std::to_string(static_cast<int64_t>(std::nearbyint(static_cast<double>(t) / kUnitsPerMs)) % 1000);
        m.Upper = std::to_string(t / 10000000);
        if (first) {
          m.Lower += " ms";
          m.Upper += " s";
        }
      } else {
        m.Lower = LabelSeconds(t);
        m.Upper = std::to_string(t / 600000000);
        if (first) {
          m.Lower += " s";
          m.Upper += " m";
        }
      }
      first = false;
    }
    marks.push_back(std::move(m));
  }
  return marks;
}

void DrawTimeRuler(QPainter& painter, const QRect& rect, int leftMargin, int64_t startTime, double timePerPixel) {
  const int middle = rect.top() + rect.height() / 2;
  const QFontMetrics fm = painter.fontMetrics();
  for (const TRulerMark& m : TimeRulerMarks(rect, leftMargin, startTime, timePerPixel)) {
    painter.drawLine(m.X, middle, m.X, middle + 4);
    if (!m.Labelled) continue;
    const QString upper = QString::fromStdString(m.Upper), lower = QString::fromStdString(m.Lower);
    const int wu = fm.horizontalAdvance(upper), wl = fm.horizontalAdvance(lower);
    painter.drawText(QRect(m.X - wu / 2, middle - fm.height(), wu, fm.height()), Qt::AlignCenter, upper);
    painter.drawText(QRect(m.X - wl / 2, middle + 6, wl, fm.height()), Qt::AlignCenter, lower);
  }
}

}  // namespace quor
