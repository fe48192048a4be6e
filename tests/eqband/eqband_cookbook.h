#pragma once
// The Audio EQ Cookbook's band designs worked by hand, for expected values: octave widths from Q,
// the bandwidth term, and the magnitudes of the peaking and notch filters. Also the measurement of
// a band's gain at a frequency from a tone sent through Process.

#include "eqBand.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace Cookbook
{

constexpr double kPi = std::numbers::pi;

// Octaves whose edges have the given Q: log2(1 + e + sqrt(e)), e = 1 / (2 q^2).
inline double OctavesFromQ(double q)
{
  const double e = 0.5 / (q * q);
  return std::log2(1.0 + e + std::sqrt(e));
}

// alpha = sin w0 sinh(ln 2 / 2 x bw x w0 / sin w0), with the sine given (exact, or a design's own).
inline double Alpha(double w0, double sn, double bw) { return sn * std::sinh(std::log(2.0) / 2.0 * bw * w0 / sn); }

inline double Alpha(double w0, double bw) { return Alpha(w0, std::sin(w0), bw); }

// |H| of the peaking filter at w: b = (1 + alpha A, -2 cos w0, 1 - alpha A), a = (1 + alpha / A,
// -2 cos w0, 1 - alpha / A), A = 10^(dB / 40). Multiplied out on the unit circle,
// |H|^2 = ((cos w - cos w0)^2 + (alpha A sin w)^2) / ((cos w - cos w0)^2 + (alpha sin w / A)^2).
inline double PeakingGain(double w, double cosW0, double alpha, double db)
{
  const double a = std::pow(10.0, db / 40.0);
  const double d = std::cos(w) - cosW0;
  const double s = alpha * std::sin(w);
  return std::sqrt((d * d + s * s * a * a) / (d * d + s * s / (a * a)));
}

// |H| of the notch: b = (1, -2 cos w0, 1), a = (1 + alpha, -2 cos w0, 1 - alpha).
inline double NotchGain(double w, double w0, double alpha)
{
  const double d = std::cos(w) - std::cos(w0);
  const double s = alpha * std::sin(w);
  return std::abs(d) / std::sqrt(d * d + s * s);
}

// The peaking design's own sine and cosine of w0, as the filter kit publishes them: the angle wrapped
// once into [-pi, pi], the parabola 4/pi x - 4/pi^2 x |x| with 0.225 (y |y| - y) + y on top, and the
// cosine as the sine of the angle a quarter turn on.
inline double ParabolaSine(double x)
{
  const double y = 1.27323954 * x - 0.405284735 * x * std::abs(x);
  return 0.225 * (y * std::abs(y) - y) + y;
}

inline double Wrapped(double w) { return w < -kPi ? w + 2.0 * kPi : (w > kPi ? w - 2.0 * kPi : w); }

inline double DesignSine(double w0) { return ParabolaSine(Wrapped(w0)); }

inline double DesignCosine(double w0)
{
  double x = Wrapped(w0) + kPi / 2.0;
  if (x > kPi)
    x -= 2.0 * kPi;
  return ParabolaSine(x);
}

// The peaking design's gain at w for a centre w0, bw octaves and dB, with its own sine and cosine.
inline double DesignPeakingGain(double w, double w0, double bw, double db)
{
  return PeakingGain(w, DesignCosine(w0), Alpha(w0, DesignSine(w0), bw), db);
}

// The widest octave width (at most `written`) whose cookbook band has its lower edge no lower than
// `edge`. The band-pass, notch and peaking filters share their edges (alpha sin w = |cos w - cos w0|:
// 3 dB down, or half the gain in dB), so this is found on a +6 dB peaking band, by bisection on its
// magnitude at `edge`, which grows with the width (a width whose alpha overflows counts as too wide).
inline double WidestWithEdgeAbove(double w0, double edge, double written)
{
  const double half = std::pow(10.0, 3.0 / 20.0);
  const auto withinEdge = [&](double bw) { return PeakingGain(edge, std::cos(w0), Alpha(w0, bw), 6.0) <= half; };
  if (withinEdge(written))
    return written;
  double lo = 0.0, hi = written;
  for (int i = 0; i < 200; ++i)
  {
    const double mid = 0.5 * (lo + hi);
    (withinEdge(mid) ? lo : hi) = mid;
  }
  return lo;
}

// Amplitude of the tone of angular frequency w in y[from, end): least squares on its cosine and sine.
inline double ToneAmplitude(const std::vector<double>& y, std::size_t from, double w)
{
  double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0;
  for (std::size_t i = from; i < y.size(); ++i)
  {
    const double c = std::cos(w * static_cast<double>(i)), s = std::sin(w * static_cast<double>(i));
    cc += c * c;
    ss += s * s;
    cs += c * s;
    yc += y[i] * c;
    ys += y[i] * s;
  }
  const double det = cc * ss - cs * cs;
  return std::hypot((yc * ss - ys * cs) / det, (ys * cc - yc * cs) / det);
}

// The band's gain in dB at hz, from a tone sent through Process once the band's glide is over. The
// band is one channel at `rate`, already configured; it is processed in blocks of 512.
inline double MeasuredDB(eqBand& band, int rate, double hz)
{
  const double w = 2.0 * kPi * hz / rate;
  const std::size_t settle = static_cast<std::size_t>(rate / 10 + rate / 4 + 64);
  const std::size_t length = settle + std::max<std::size_t>(2048, static_cast<std::size_t>(8.0 * rate / hz));
  std::vector<double> x(length);
  for (std::size_t i = 0; i < length; ++i)
    x[i] = 0.25 * std::cos(w * static_cast<double>(i));
  for (std::size_t at = 0; at < length; at += 512)
  {
    double* ch[1] = {x.data() + at};
    band.Process(ch, static_cast<int>(std::min<std::size_t>(512, length - at)));
  }
  const double a = ToneAmplitude(x, settle, w);
  return a > 0.0 ? 20.0 * std::log10(a / 0.25) : -999.0;
}

} // namespace Cookbook
