// Curved and styled primitives of the page writer, computed in device
// pixels after scaling: Bezier curves, the system brace, clipped manual
// slurs, elliptic ties and dynamic slurs, dashed and wavy lines with arrow
// heads, and the control points proposed for a new manual slur.
#pragma once
#include <cstdint>
#include <vector>

#include "layout/NotationGraphics.h"

namespace quor {

struct TFloatPoint {
  float X = 0, Y = 0;
};

// Most points a Bezier polyline is drawn with.
constexpr int32_t kMaxBezierPoints = 600;
// A slur of more curves than this is drawn as the band they cover.
constexpr int32_t kMaxStackedSlurCurves = 4;

// count points of the Bezier curve of n control points, at t = k / (count - 1).
void BezierPoints(const TFloatPoint* control, int32_t n, TGdiPoint* out, int32_t count);
// The polyline of count points (at most 600; nothing below 4) of the curve
// through n integer control points, in pen.
void DrawBezierPolyline(TGdiDc& dc, const TGdiPen& pen, const TGdiPoint* control, int32_t n, int32_t count);
// A system brace from top to the mirror of top about middle, its point at
// middle facing left; in the current writer's layout units and pen.
void DrawBrace(int32_t x, int32_t top, int32_t middle);
// The clipped 5-point Bezier of a manual slur, device pixels.
void DrawSlurCurve(TGdiDc& dc, TGdiPoint p0, TGdiPoint p1, TGdiPoint p3, TGdiPoint p4, int32_t clipLeft,
                   int32_t clipRight);

// The ellipse whose half from P1 to P2 forms a tie: axis ends A and B,
// chord direction (Cos, Sin), half height HEnd at the chord ends, R the
// overhang of the axis past each end, S the axis length, H and C the semi
// axes. Degenerate (and all zero) when the ends coincide.
struct TEllipseFrame {
  bool Degenerate = true;
  TGdiPoint A, B;
  long double Cos = 0, Sin = 0, HEnd = 0, R = 0, S = 0, H = 0, C = 0;
};
TEllipseFrame EllipseArcGeometry(TGdiPoint p1, TGdiPoint p2, int32_t direction, long double curvature);
// The arc's device points from P1 to P2 (P2 included); empty when the ends
// coincide. extraHeight widens the semi-minor axis (the inner edge of a
// crescent).
std::vector<TGdiPoint> EllipticArcPoints(const TEllipseFrame& frame, TGdiPoint p1, TGdiPoint p2,
                                         int32_t direction, long double extraHeight = 0);
// Thickness 1: a polyline; more: a filled crescent. Nothing for coincident ends.
void DrawEllipticArc(TGdiDc& dc, TGdiPoint p1, TGdiPoint p2, long double curvature, int32_t direction,
                     int32_t thickness);
// A line in style 0 straight, 1 dashed, 2 wave (unit u = pixels per layout
// unit, w its width in pixels); other styles draw nothing.
void DrawLineStyled(TGdiDc& dc, TGdiPoint p1, TGdiPoint p2, int32_t style, double u, int32_t w);

// The control points the editor gives a new or dragged manual slur.
void SlurControlPoints(TLayoutPoint p1, TLayoutPoint p2, TLayoutPoint& c1, TLayoutPoint& c2);

}  // namespace quor
