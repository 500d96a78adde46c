/*
 * Draws the curved and patterned strokes of the score: braces, bracket hooks, slurs, ties and
 * styled lines with arrows. Layout coordinates are first turned into device pixels, then Bezier
 * curves or elliptic arcs are sampled into points and sent to the device as polylines or filled
 * polygons. Thickness comes from drawing several slightly shifted curves or from filling the area
 * between two of them. Bezier point counts are capped at kMaxBezierPoints because the buffers are
 * fixed arrays on the stack. Pens and brushes selected here mostly stay selected, and some of the
 * helpers draw with whatever the device holds.
 */
#include "layout/Curves.h"

#include <algorithm>
#include <cmath>

#include "platform/Rounding.h"

namespace quor {

namespace {

int32_t RoundL(long double v) { return RoundEven32(static_cast<double>(v)); }

// Binomial coefficients C(m, i), m below 64.
double Binomial(int32_t m, int32_t i) {
  // Multiplying before dividing keeps each step a whole number: for C(4, 2) c goes 1, 3, 6. This
  // is exact as long as the product fits the 53 bits of a double.
  double c = 1;
  for (int32_t j = 1; j <= i; ++j) c = c * (m - i + j) / j;
  return c;
}

double IntPow(double v, int32_t m) {
  double r = 1;
  for (int32_t i = 0; i < m; ++i) r *= v;
  return r;
}

// A line longer than this many repeats (dashes, wave arcs) or points
// (elliptic arcs) can only come from damaged coordinates; the pattern is
// then stretched or cut instead of drawing without end.
constexpr int32_t kMaxRepeats = 1 << 16;
constexpr int32_t kMaxArcPoints = 1 << 15;

}  // namespace

void BezierPoints(const TFloatPoint* control, int32_t n, TGdiPoint* out, int32_t count) {
  if (n <= 0 || count <= 0) return;
  // Control points past the 63rd are dropped, which keeps coef and the binomials within their
  // limits; the curve then ends at the 63rd.
  n = std::min(n, 63);
  const int32_t m = n - 1;
  double coef[64];
  for (int32_t i = 0; i <= m; ++i) coef[i] = Binomial(m, i);
  for (int32_t k = 0; k < count; ++k) {
    // A single point would give 0 / 0, so it gets t = 0, the start of the curve.
    const double t = count > 1 ? static_cast<double>(k) / (count - 1) : 0.0;
    double sx = 0, sy = 0, f = 1;
    // Splitting at the middle keeps the ratio s at 1 or below and avoids dividing by zero at
    // either end. Each half is a Horner sum: for three points at t = 0.25, s is 1/3 and ((P2 * s +
    // 2 * P1) * s + P0) * 0.5625 gives the weights 0.0625, 0.375 and 0.5625.
    if (t < 0.5) {
      // (1 - t)^m x sum C(m, i) (t / (1 - t))^i P_i
      const double s = t / (1 - t);
      sx = coef[m] * control[m].X;
      sy = coef[m] * control[m].Y;
      for (int32_t i = m - 1; i >= 0; --i) {
        sx = sx * s + coef[i] * control[i].X;
        sy = sy * s + coef[i] * control[i].Y;
      }
      f = IntPow(1 - t, m);
    } else {
      // t^m x sum C(m, i) ((1 - t) / t)^(m - i) P_i
      const double s = (1 - t) / t;
      sx = coef[0] * control[0].X;
      sy = coef[0] * control[0].Y;
      for (int32_t i = 1; i <= m; ++i) {
        sx = sx * s + coef[i] * control[i].X;
        sy = sy * s + coef[i] * control[i].Y;
      }
      f = IntPow(t, m);
    }
    out[k] = {RoundEven32(sx * f), RoundEven32(sy * f)};
  }
}

void DrawBezierPolyline(TGdiDc& dc, const TGdiPen& pen, const TGdiPoint* control, int32_t n, int32_t count) {
  // A capped count only makes the curve coarser, since t still runs from 0 to 1. The pen remains
  // selected afterwards.
  count = std::min(count, kMaxBezierPoints);
  if (count < 4 || n <= 0) return;
  TFloatPoint c[64];
  n = std::min(n, 63);
  for (int32_t i = 0; i < n; ++i) c[i] = {static_cast<float>(control[i].X), static_cast<float>(control[i].Y)};
  TGdiPoint pts[kMaxBezierPoints];
  BezierPoints(c, n, pts, count);
  dc.SelectPen(pen);
  dc.Polyline(std::span<const TGdiPoint>(pts, static_cast<size_t>(count)));
}

void DrawBrace(int32_t x, int32_t top, int32_t middle) {
  TPageWriter* w = CurrentPageWriter;
  if (!w || !w->DC) return;
  const double s = w->Scale;
  const int32_t X = w->Scaled(x), T = w->Scaled(top), M = w->Scaled(middle);
  const int32_t H = M - T;
  if (H == 0) return;  // no height: nothing to draw
  // H is half the brace's height, and l makes the width grow more slowly than the height. At scale
  // 1, H 42 gives l = 1 and Xt 6 pixels left of X; H 84 gives l = 0.75 and only 9 pixels.
  const double l = (42 * s + H) / (2.0 * H);
  const int32_t Xt = X - RoundEven32(0.15 * H * l);
  const int32_t o = RoundEven32(0.2 * H * l);
  const int32_t v = RoundEven32(0.07 * H * l * l);
  const TGdiPoint I1{Xt - o, T + RoundEven32(0.2 * H)};
  const TGdiPoint I2{X + o - v, T + RoundEven32(0.75 * H) + RoundEven32(0.1 * H)};
  const TGdiPoint O1{Xt - o + v, T + RoundEven32(0.2 * H) - RoundEven32(0.1 * H)};
  const TGdiPoint O2{X + o, T + RoundEven32(0.75 * H)};
  const int32_t count = std::min(std::abs(H) + 1, kMaxBezierPoints);
  // Reflection at the middle leaves the tip (Xt, M) in place, so the two halves meet there.
  auto mirror = [M](TGdiPoint p) { return TGdiPoint{p.X, 2 * M - p.Y}; };
  for (int32_t half = 0; half < 2; ++half) {
    for (int32_t k = 0; k <= v; ++k) {
      const double f = static_cast<double>(k) / (v + 1);
      TGdiPoint c1{I1.X + RoundEven32(f * (O1.X - I1.X)), I1.Y + RoundEven32(f * (O1.Y - I1.Y))};
      TGdiPoint c2{I2.X + RoundEven32(f * (O2.X - I2.X)), I2.Y + RoundEven32(f * (O2.Y - I2.Y))};
      TGdiPoint start{X, T};
      if (half == 1) {
        start = mirror(start);
        c1 = mirror(c1);
        c2 = mirror(c2);
      }
      const TGdiPoint ctrl[4] = {start, c1, c2, {Xt, M}};
      DrawBezierPolyline(*w->DC, w->CurrentPen, ctrl, 4, count);
    }
  }
}

void TPageWriter::DrawBracketHook(bool up, int32_t x, int32_t y) {
  if (!DC) return;
  const int32_t n = LineWidth[3];
  const int32_t d = up ? -1 : 1;
  const int32_t X = Scaled(x + DrawShift.StartX), Y = Scaled(y + DrawShift.StartY);
  // The curves start one pixel apart but end at the same point, so the hook tapers. With n = 4
  // pointing down they start at Y to Y + 3 and meet at (X + 12, Y + 8).
  for (int32_t g = 0; g < n; ++g) {
    const TGdiPoint ctrl[3] = {{X, Y + g * d}, {X + n, Y + g * d}, {X + 3 * n, Y + 2 * n * d}};
    DrawBezierPolyline(*DC, CurrentPen, ctrl, 3, 6 * n);
  }
}

// Draws with the pen already selected on the device; the caller chooses it.
void DrawSlurCurve(TGdiDc& dc, TGdiPoint p0, TGdiPoint p1, TGdiPoint p3, TGdiPoint p4, int32_t clipLeft,
                   int32_t clipRight) {
  const double len = std::hypot(static_cast<double>(p4.X) - p0.X, static_cast<double>(p4.Y) - p0.Y);
  // One point for every 2.5 pixels between the ends: a distance of 100 gives 40 points. Slurs with
  // fewer than 4 points are not drawn.
  const int32_t count = std::min(RoundEven32(0.4 * len), kMaxBezierPoints);
  if (count < 4) return;
  auto f = [](TGdiPoint p) { return TFloatPoint{static_cast<float>(p.X), static_cast<float>(p.Y)}; };
  // The fifth control lies halfway between the midpoint of the ends and the midpoint of the inner
  // controls: ends at Y 100 and controls at 80 put it at 90.
  const TFloatPoint mid{((p0.X + p4.X) / 2.0f + (p1.X + p3.X) / 2.0f) / 2.0f,
                        ((p0.Y + p4.Y) / 2.0f + (p1.Y + p3.Y) / 2.0f) / 2.0f};
  const TFloatPoint ctrl[5] = {f(p0), f(p1), mid, f(p3), f(p4)};
  TGdiPoint pts[kMaxBezierPoints];
  BezierPoints(ctrl, 5, pts, count);
  // Clipping only trims points off the two ends by their x, so it counts on the curve running from
  // left to right.
  int32_t first = 0, last = count - 1;
  while (first < count && pts[first].X < clipLeft) ++first;
  while (last >= first && pts[last].X > clipRight) --last;
  if (last - first + 1 < 2) return;
  dc.Polyline(std::span<const TGdiPoint>(pts + first, static_cast<size_t>(last - first + 1)));
}

namespace {

// The quartic Bezier sums of BezierPoints, one coordinate at a time, with
// each parameter value's ratio and power worked out once: the curves of a
// slur share their point count and their x coordinates. The arithmetic is
// BezierPoints' own, so the points are the same to the pixel.
class TQuarticSteps {
  static constexpr int32_t kM = 4;

 public:
  // count must not exceed kMaxBezierPoints, the size of the member arrays; DrawSlur caps it before
  // the call.
  explicit TQuarticSteps(int32_t count) : count_(count) {
    for (int32_t i = 0; i <= kM; ++i) coef_[i] = Binomial(kM, i);
    for (int32_t k = 0; k < count; ++k) {
      const double t = count > 1 ? static_cast<double>(k) / (count - 1) : 0.0;
      low_[k] = t < 0.5;
      s_[k] = low_[k] ? t / (1 - t) : (1 - t) / t;
      f_[k] = IntPow(low_[k] ? 1 - t : t, kM);
    }
  }
  // The order of the operations has to match BezierPoints, as a regrouped sum could round to
  // another pixel. out needs room for count_ values.
  void Axis(const float (&c)[kM + 1], int32_t* out) const {
    for (int32_t k = 0; k < count_; ++k) {
      const double s = s_[k];
      double v;
      if (low_[k]) {
        v = coef_[kM] * c[kM];
        for (int32_t i = kM - 1; i >= 0; --i) v = v * s + coef_[i] * c[i];
      } else {
        v = coef_[0] * c[0];
        for (int32_t i = 1; i <= kM; ++i) v = v * s + coef_[i] * c[i];
      }
      out[k] = RoundEven32(v * f_[k]);
    }
  }

 private:
  int32_t count_;
  double coef_[kM + 1];
  double s_[kMaxBezierPoints];
  double f_[kMaxBezierPoints];
  bool low_[kMaxBezierPoints];
};

}  // namespace

// LineWidth[2] curves, each one pixel lower in its inner controls: what
// DrawSlurCurve draws for each, with the shared work done once. Above
// kMaxStackedSlurCurves (print resolutions) the band they cover is filled.
void TPageWriter::DrawSlur(TLayoutPoint p0, TLayoutPoint p1, TLayoutPoint p3, TLayoutPoint p4, int32_t clipLeft,
                           int32_t clipRight) {
  if (!DC) return;
  DC->SelectPen(CurrentPen);
  const TGdiPoint P0 = ToDevice(p0), P1 = ToDevice(p1), P3 = ToDevice(p3), P4 = ToDevice(p4);
  const int32_t L = Scaled(clipLeft), R = Scaled(clipRight);
  if (LineWidth[2] <= 0) return;
  const double len = std::hypot(static_cast<double>(P4.X) - P0.X, static_cast<double>(P4.Y) - P0.Y);
  const int32_t count = std::min(RoundEven32(0.4 * len), kMaxBezierPoints);
  if (count < 4) return;
  const TQuarticSteps steps(count);
  // Only the y values change from curve to curve, so the x values and the clipped range hold for
  // all of them.
  const float xs[5] = {static_cast<float>(P0.X), static_cast<float>(P1.X),
                       ((P0.X + P4.X) / 2.0f + (P1.X + P3.X) / 2.0f) / 2.0f, static_cast<float>(P3.X),
                       static_cast<float>(P4.X)};
  int32_t x[kMaxBezierPoints], y[kMaxBezierPoints];
  steps.Axis(xs, x);
  int32_t first = 0, last = count - 1;
  while (first < count && x[first] < L) ++first;
  while (last >= first && x[last] > R) --last;
  if (last - first + 1 < 2) return;
  // The ends stay fixed while the inner controls drop by i and the middle control by i / 2.
  // Halfway along, the weights 4, 6 and 4 of 16 lower the curve by 11 * i / 16, so i = 4 gives
  // 2.75 pixels.
  auto curveY = [&](int32_t i, int32_t* out) {
    const int32_t y1 = P1.Y + i, y3 = P3.Y + i;
    const float ys[5] = {static_cast<float>(P0.Y), static_cast<float>(y1),
                         ((P0.Y + P4.Y) / 2.0f + (y1 + y3) / 2.0f) / 2.0f, static_cast<float>(y3),
                         static_cast<float>(P4.Y)};
    steps.Axis(ys, out);
  };
  const int32_t n = last - first + 1;
  TGdiPoint pts[kMaxBezierPoints];
  if (LineWidth[2] > kMaxStackedSlurCurves) {
    // Each curve lies less than a pixel below the one before it, so
    // together they cover the band from the first curve to the last: the
    // band is filled, then those two curves are drawn as its edges. On a
    // long slur the fill takes every few points only (one in four from 256
    // points on): there its outline strays less than the edges' pixels.
    const int32_t step = std::clamp(count / 64, 1, 4);
    int32_t y2[kMaxBezierPoints];
    curveY(0, y);
    curveY(LineWidth[2] - 1, y2);
    TGdiPoint band[2 * kMaxBezierPoints];
    int32_t m = 0;
    // Clamping to last makes the loop land on it exactly whatever the step, which the exit test
    // needs. The second loop returns along the lower curve, so the outline closes without crossing
    // itself.
    for (int32_t k = first;; k = std::min(k + step, last)) {
      band[m++] = {x[k], y[k]};
      if (k == last) break;
    }
    for (int32_t k = last;; k = std::max(k - step, first)) {
      band[m++] = {x[k], y2[k]};
      if (k == first) break;
    }
    const TGdiBrush brush = DC->SelectBrush({TBrushStyle::Solid, CurrentPen.Color});
    // The fill has no outline of its own, and CurrentPen must be back before the edges are drawn.
    DC->SelectPen({TPenStyle::Null, 1, CurrentPen.Color});
    DC->Polygon(std::span<const TGdiPoint>(band, static_cast<size_t>(m)));
    DC->SelectPen(CurrentPen);
    DC->SelectBrush(brush);
    for (const int32_t* edge : {static_cast<const int32_t*>(y), static_cast<const int32_t*>(y2)}) {
      for (int32_t k = first; k <= last; ++k) pts[k] = {x[k], edge[k]};
      DC->Polyline(std::span<const TGdiPoint>(pts + first, static_cast<size_t>(n)));
    }
    return;
  }
  for (int32_t i = 0; i < LineWidth[2]; ++i) {
    curveY(i, y);
    for (int32_t k = first; k <= last; ++k) pts[k] = {x[k], y[k]};
    DC->Polyline(std::span<const TGdiPoint>(pts + first, static_cast<size_t>(n)));
  }
}

TEllipseFrame EllipseArcGeometry(TGdiPoint p1, TGdiPoint p2, int32_t direction, long double curvature) {
  TEllipseFrame e;
  const long double dx = static_cast<long double>(p2.X) - p1.X, dy = static_cast<long double>(p2.Y) - p1.Y;
  const long double L = std::hypot(dx, dy);
  // Coinciding points or a curvature that is not finite return before Degenerate is cleared.
  // Callers test that flag, and the divisions by L below need the check.
  if (L == 0 || !std::isfinite(static_cast<double>(curvature))) return e;
  const long double d = direction < 0 ? -1 : 1;
  e.Degenerate = false;
  e.Cos = dx / L;
  e.Sin = dy / L;
  // Normal (Sin, -Cos): upwards for a left-to-right chord.
  const long double nx = e.Sin, ny = -e.Cos;
  // The ellipse's axis is longer than the chord by R at each end. For L = 70 and curvature 0.1, R
  // is 1, S 72, C 36 and H 7.2; HEnd, the height above the chord's ends, is then about 1.69.
  e.R = L / 70;
  e.S = L + 2 * e.R;
  e.C = e.S / 2;
  e.H = std::fabs(curvature) * e.S;
  const long double q = (e.R - e.C) / e.C;
  e.HEnd = std::sqrt(std::max<long double>(0, e.H * e.H * (1 - q * q)));
  // The axis is moved by HEnd against the bulge so that the arc passes through p1 and p2. A lies R
  // before p1 and B lies R beyond p2.
  e.A = {RoundL(p1.X - e.R * e.Cos - d * e.HEnd * nx), RoundL(p1.Y - e.R * e.Sin - d * e.HEnd * ny)};
  e.B = {RoundL(p1.X + (e.S - e.R) * e.Cos - d * e.HEnd * nx), RoundL(p1.Y + (e.S - e.R) * e.Sin - d * e.HEnd * ny)};
  return e;
}

std::vector<TGdiPoint> EllipticArcPoints(const TEllipseFrame& e, TGdiPoint p1, TGdiPoint p2, int32_t direction,
                                         long double extraHeight) {
  std::vector<TGdiPoint> pts;
  if (e.Degenerate) return pts;
  (void)p1;
  const long double d = direction < 0 ? -1 : 1;
  const long double nx = e.Sin, ny = -e.Cos;
  const long double h = e.H + extraHeight;
  const long double span = e.S - 2 * e.R;  // the chord length
  // One point per pixel along the chord, until a chord of more than 32768 pixels stretches the
  // step.
  const long double step = span > kMaxArcPoints ? span / kMaxArcPoints : 1;
  pts.reserve(static_cast<size_t>(span / step) + 2);
  for (long double u = e.R; u <= e.S - e.R; u += step) {
    const long double q = (u - e.C) / e.C;
    const long double hu = std::sqrt(std::max<long double>(0, h * h * (1 - q * q)));
    pts.push_back({RoundL(e.A.X + u * e.Cos + d * hu * nx), RoundL(e.A.Y + u * e.Sin + d * hu * ny)});
  }
  // The computed points are rounded and may stop short of the end, so p2 is added as given.
  pts.push_back(p2);
  return pts;
}

void DrawEllipticArc(TGdiDc& dc, TGdiPoint p1, TGdiPoint p2, long double curvature, int32_t direction,
                     int32_t thickness) {
  const TEllipseFrame e = EllipseArcGeometry(p1, p2, direction, curvature);
  if (e.Degenerate) return;
  std::vector<TGdiPoint> pts = EllipticArcPoints(e, p1, p2, direction);
  if (thickness <= 1) {
    dc.Polyline(pts);
    return;
  }
  // Despite its name this arc is the higher one, by thickness - 1 in the middle and by less
  // towards the ends, which gives the tie its taper. Appending it in reverse leads the outline
  // back from p2 to p1.
  std::vector<TGdiPoint> inner = EllipticArcPoints(e, p1, p2, direction, thickness - 1);
  inner.pop_back();  // P2 is there already
  pts.insert(pts.end(), inner.rbegin(), inner.rend());
  pts.push_back(p1);
  dc.Polygon(pts);
}

void TPageWriter::DrawTie(TLayoutPoint p1, TLayoutPoint p2, double curvature, int32_t direction) {
  if (!DC) return;
  const TDrawShift& s = DrawShift;
  // Each end has its own shift, so the two ends of a tie can move independently.
  const TGdiPoint P1{Scaled(p1.X + s.StartX), Scaled(p1.Y + s.StartY)};
  const TGdiPoint P2{Scaled(p2.X + s.EndX), Scaled(p2.Y + s.EndY)};
  int32_t t = LineWidth[2];
  // A reduced tie has three quarters of the thickness: 4 becomes 3, while 1 stays 1.
  if (Reduced) t = std::max(1, RoundEven32(0.75 * t));
  DC->SelectPen(CurrentPen);
  DC->SelectBrush(CurrentBrush);
  DrawEllipticArc(*DC, P1, P2, curvature, direction, t);
}

namespace {

TGdiPoint Offset(TGdiPoint p, int32_t dx, int32_t dy) { return {p.X + dx, p.Y + dy}; }

// From width 2 on the line becomes a filled quadrilateral. The line from a to b is one of its
// edges, and all the thickness lies on the side of (tx, ty).
void Segment(TGdiDc& dc, TGdiPoint a, TGdiPoint b, int32_t w, int32_t tx, int32_t ty) {
  if (w < 2) {
    dc.MoveTo(a.X, a.Y);
    dc.LineTo(b.X, b.Y);
  } else {
    const TGdiPoint q[4] = {a, Offset(a, tx, ty), Offset(b, tx, ty), b};
    dc.Polygon(q);
  }
}

}  // namespace

void DrawLineStyled(TGdiDc& dc, TGdiPoint p1, TGdiPoint p2, int32_t style, double u, int32_t w) {
  const double dx = static_cast<double>(p2.X) - p1.X, dy = static_cast<double>(p2.Y) - p1.Y;
  // The lower limit keeps coinciding points from dividing by zero; the direction is then (0, 0).
  const double L = std::max(std::hypot(dx, dy), 0.1);
  const double cx = dx / L, cy = dy / L;
  if (u <= 0 || !std::isfinite(u)) u = 1;
  switch (style) {
    case 0:
      Segment(dc, p1, p2, w, -RoundEven32(w * cy), RoundEven32(w * cx));
      break;
    case 1: {
      const double period = 8 * u;
      // Each period holds a dash and a gap of equal length. With u = 1 and L = 40 there are 5
      // dashes, 0 to 4, 8 to 12 and so on to 32 to 36; a line no longer than 4 * u gets none.
      const int32_t n = std::min(RoundEven32(L / period), kMaxRepeats);
      if (n <= 0) break;
      TGdiPoint at = p1;
      for (int32_t k = 1; k <= n; ++k) {
        // Measured from p1 each time, so rounding errors do not add up along the line.
        const TGdiPoint next{p1.X + RoundEven32(period * k * cx), p1.Y + RoundEven32(period * k * cy)};
        const TGdiPoint end{RoundEven32((at.X + next.X) / 2.0), RoundEven32((at.Y + next.Y) / 2.0)};
        Segment(dc, at, end, w, RoundEven32(w * cy), -RoundEven32(w * cx));
        at = next;
      }
      break;
    }
    case 2: {
      const double h = 1.5 * u, period = 3 * u;
      const int32_t n = std::min(RoundEven32(L / period), kMaxRepeats);
      const TGdiPoint org = dc.WindowOrg();
      for (int32_t row = 0; row < w; ++row) {
        // Lowering the window origin by row moves the same wave down by row pixels, which builds
        // up the thickness.
        dc.SetWindowOrg(org.X, org.Y - row);
        dc.MoveTo(p1.X, p1.Y);
        for (int32_t k = 0; k < n; ++k) {
          const double mx = p1.X + RoundEven32((k * period + h) * cx);
          const double my = p1.Y + RoundEven32((k * period + h) * cy);
          // Alternating directions put successive half circles on opposite sides of the line,
          // forming the wave.
          dc.SetArcDirection(k % 2 == 0 ? AD_CLOCKWISE : AD_COUNTERCLOCKWISE);
          dc.ArcTo(RoundEven32(mx - h), RoundEven32(my - h), RoundEven32(mx + h), RoundEven32(my + h), p1.X, p1.Y,
                   p2.X, p2.Y);
        }
      }
      // The origin returns to its saved value, whereas the arc direction is set to GDI's default
      // rather than to a saved one.
      dc.SetWindowOrg(org.X, org.Y);
      dc.SetArcDirection(AD_COUNTERCLOCKWISE);
      break;
    }
    default:
      break;
  }
}

void TPageWriter::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t style, int32_t arrow) {
  if (!DC) return;
  const TDrawShift& s = DrawShift;
  const TGdiPoint P1{Scaled(x1 + s.StartX), Scaled(y1 + s.StartY)};
  const TGdiPoint P2{Scaled(x2 + s.EndX), Scaled(y2 + s.EndY)};
  DC->SelectPen(CurrentPen);
  DC->SelectBrush(CurrentBrush);
  DrawLineStyled(*DC, P1, P2, style, Scale, style == 2 ? LineWidth[1] : LineWidth[0]);
  // Arrow 1 puts a head at the start and 2 at the end; other values draw the line alone.
  if (arrow != 1 && arrow != 2) return;
  const double dx = static_cast<double>(P2.X) - P1.X, dy = static_cast<double>(P2.Y) - P1.Y;
  const double L = std::max(std::hypot(dx, dy), 0.1);
  const double cx = dx / L, cy = dy / L;
  const double tip = arrow == 1 ? -7 : 7;
  const double shape[3][2] = {{0, 3}, {tip, 0}, {0, -3}};
  const TGdiPoint at = arrow == 1 ? P1 : P2;
  TGdiPoint q[3];
  for (int i = 0; i < 3; ++i) {
    const double x = shape[i][0] * Scale, y = shape[i][1] * Scale;
    // Turns the head into the direction of the line. Its base sits on the end point and the tip 7
    // units beyond: for a horizontal line ending at (100, 50), scale 1 and arrow 2, the corners
    // are (100, 47), (107, 50) and (100, 53).
    q[i] = {at.X + RoundEven32(cx * x + cy * y), at.Y + RoundEven32(cy * x - cx * y)};
  }
  DC->Polygon(q);
}

void SlurControlPoints(TLayoutPoint p1, TLayoutPoint p2, TLayoutPoint& c1, TLayoutPoint& c2) {
  const double dx = static_cast<double>(p2.X) - p1.X, dy = static_cast<double>(p2.Y) - p1.Y;
  const double L = std::hypot(dx, dy);
  if (L == 0) {
    c1 = c2 = p1;
    return;
  }
  // The height share falls evenly from 0.2 at length 120 to 0.1 at 150, without a jump; 135 gives
  // 0.15.
  const double f = L < 120 ? 0.2 : L > 150 ? 0.1 : 0.1 + (150 - L) / 30 * 0.1;
  const int32_t g = RoundEven32(L * f);
  // The offset is perpendicular to the chord and points upwards when p1 is left of p2: from (0, 0)
  // to (100, 0) the controls are (20, -20) and (80, -20). Swapping the points puts them below.
  const int32_t mx = RoundEven32(g * dy / L), my = -RoundEven32(g * dx / L);
  c1 = {p1.X + RoundEven32(0.2 * dx) + mx, p1.Y + RoundEven32(0.2 * dy) + my};
  c2 = {p1.X + RoundEven32(0.8 * dx) + mx, p1.Y + RoundEven32(0.8 * dy) + my};
}

}  // namespace quor
