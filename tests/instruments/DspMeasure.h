// Measuring helpers of the DSP tests: an FFT, a Kaiser window, spectra and sine fits.
#pragma once
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace quor::test {

inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        auto u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Magnitudes of the first n/2 + 1 bins of x zero-padded to n (a power of two).
inline std::vector<double> Magnitudes(const std::vector<double>& x, size_t n) {
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < x.size() && i < n; ++i) a[i] = x[i];
  Fft(a);
  std::vector<double> m(n / 2 + 1);
  for (size_t i = 0; i < m.size(); ++i) m[i] = std::abs(a[i]);
  return m;
}

inline double Db(double v) { return 20 * std::log10(v); }

// Kaiser window with beta 20: side lobes far below any level the tests measure.
inline std::vector<double> Kaiser(size_t n, double beta = 20) {
  std::vector<double> w(n);
  double i0 = std::cyl_bessel_i(0.0, beta);
  for (size_t i = 0; i < n; ++i) {
    double r = 2.0 * i / (n - 1) - 1;
    w[i] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0;
  }
  return w;
}

struct SineCheck {
  double Cents = 0;      // measured frequency against the expected one
  double SpurDb = 0;     // largest other spectral component against the sine
  double Amplitude = 0;
};

// Frequency error and the strongest spurious component of a sine of frequency f
// (cycles per frame). The frequency comes from the phase advance between the
// two halves; the spurs from a Kaiser-windowed spectrum.
inline SineCheck MeasureSine(const std::vector<double>& x, double f) {
  SineCheck r;
  const size_t n = x.size(), h = n / 2;
  auto phasor = [&](size_t from, size_t len) {
    std::complex<double> acc = 0;
    for (size_t i = from; i < from + len; ++i)
      acc += x[i] * std::polar(1.0, -2 * std::numbers::pi * f * double(i));
    return acc;
  };
  auto p0 = phasor(0, h), p1 = phasor(h, h);
  double dphi = std::arg(p1 / p0);  // extra phase over h frames
  double fm = f + dphi / (2 * std::numbers::pi * double(h));
  r.Cents = 1200 * std::log2(fm / f);
  r.Amplitude = 2 * std::abs(p0 + p1) / double(n);

  std::vector<double> w = Kaiser(n), y(n);
  for (size_t i = 0; i < n; ++i) y[i] = x[i] * w[i];
  std::vector<double> m = Magnitudes(y, n);
  size_t peak = size_t(std::lround(f * double(n)));
  double top = 0, spur = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (i + 24 >= peak && i <= peak + 24)
      top = std::max(top, m[i]);
    else
      spur = std::max(spur, m[i]);
  }
  r.SpurDb = Db(spur / top);
  return r;
}

}  // namespace quor::test
