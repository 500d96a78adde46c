#include "instruments/SynthFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quor {

namespace {

// Above about 0.45 of the rate the biquad's poles leave the unit circle
// (w passes pi), so the cutoff stops there whatever the note says.
constexpr double kMaxCutoffRatio = 0.45;

void SetCoefficients(TVoiceFilter& f, double cutoff, double q, double ratePitch) {
  f.Cutoff = static_cast<float>(cutoff);
  double ratio = std::min(std::exp2((cutoff - ratePitch) / 12.0), kMaxCutoffRatio);
  double w = 2.0 * std::numbers::pi * ratio;
  double alpha = std::sin(w) / (2.0 * q);
  double a0 = 1.0 + alpha;
  double cw = std::cos(w);
  f.b0 = (1.0 - cw) / 2.0 / a0;
  f.b2 = f.b0;
  f.b1 = (1.0 - cw) / a0;
  f.c1 = 2.0 * cw / a0;
  f.c2 = -(1.0 - alpha) / a0;
}

void Run(TVoiceFilter& f, int ch, float* data, int32_t n) {
  double x1 = f.x1[ch], x2 = f.x2[ch], y1 = f.y1[ch], y2 = f.y2[ch];
  const double b0 = f.b0, b1 = f.b1, b2 = f.b2, c1 = f.c1, c2 = f.c2;
  for (int32_t i = 0; i < n; ++i) {
    double x = data[i];
    // The last output joins last: the sum of the other terms does not wait for it.
    double y = (b0 * x + b1 * x1 + b2 * x2 + c2 * y2) + c1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    data[i] = static_cast<float>(y);
  }
  f.x1[ch] = static_cast<float>(x1);
  f.x2[ch] = static_cast<float>(x2);
  f.y1[ch] = static_cast<float>(y1);
  f.y2[ch] = static_cast<float>(y2);
}

}  // namespace

void VoiceFilterInit(TVoiceFilter& filter, double cutoff, double q, double ratePitch) {
  SetCoefficients(filter, cutoff, q, ratePitch);
  for (int ch = 0; ch < 2; ++ch) filter.x1[ch] = filter.x2[ch] = filter.y1[ch] = filter.y2[ch] = 0;
}

void VoiceFilterSetCutoff(TVoiceFilter& filter, double cutoff, double q, double ratePitch) {
  SetCoefficients(filter, cutoff, q, ratePitch);
}

void VoiceFilterProcess(TVoiceFilter& filter, float* left, float* right, int32_t n) {
  if (left) Run(filter, 0, left, n);
  if (right) Run(filter, 1, right, n);
}

}  // namespace quor
