#pragma once

// Test signals and measurements for the pitch-synchronous shifter tests and
// benchmark: harmonic sources, pitch frames on the detector's timing, and
// estimators of F0, spectral peaks and envelope lag that are independent of
// the code under test.

#include "engine/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace talvery::test::pss
{
inline constexpr double twoPi = 2.0 * std::numbers::pi;

// A band-limited pulse-like source: harmonics h = 1.. below maxHz with
// amplitude h^-tilt, all in cosine phase, so every period has one sharp peak.
// The phase follows f0(t) sample by sample, so the pitch may glide.
class HarmonicSource
{
public:
    HarmonicSource (double sampleRate, double maxHz = 5000.0, double tilt = 0.5)
        : rate (sampleRate), highest (maxHz), slope (tilt) {}

    float next (double f0)
    {
        const double v = valueAt (phase, f0);
        phase += f0 / rate;
        phase -= std::floor (phase);
        return static_cast<float> (v);
    }

    // The waveform at a phase (in periods) for a fundamental f0; peaks at whole periods.
    double valueAt (double at, double f0) const
    {
        const int count = std::max (1, static_cast<int> (highest / f0));
        double sum = 0.0, norm = 0.0;
        for (int h = 1; h <= count; ++h)
        {
            const double a = std::pow (static_cast<double> (h), -slope);
            sum += a * std::cos (twoPi * h * at);
            norm += a;
        }
        return 0.5 * sum / norm;
    }

private:
    double rate, highest, slope;
    double phase = 0.0;
};

inline std::vector<float> harmonicTone (double rate, double f0, double seconds, double maxHz = 5000.0,
                                        double tilt = 0.5)
{
    HarmonicSource source (rate, maxHz, tilt);
    std::vector<float> x (static_cast<std::size_t> (seconds * rate));
    for (auto& v : x)
        v = source.next (f0);
    return x;
}

// Two-pole resonator (unity peak gain): gives a source a formant.
inline void resonate (std::vector<float>& x, double rate, double hz, double bandwidth, double gain = 1.0)
{
    const double radius = std::exp (-std::numbers::pi * bandwidth / rate);
    const double a1 = -2.0 * radius * std::cos (twoPi * hz / rate);
    const double a2 = radius * radius;
    const double scale = (1.0 - radius) * gain * 4.0;
    double y1 = 0.0, y2 = 0.0;
    for (auto& v : x)
    {
        const double y = scale * v - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        v = static_cast<float> (y);
    }
}

// Pitch frames on the timing of the engine's detector (5 ms hop, 55 Hz
// lowest pitch): when they arrive and which sample they describe.
struct FrameClock
{
    std::uint64_t first = 0;        // newestSample of the first frame after a reset
    std::uint64_t hop = 0;          // input samples between frames
    std::uint64_t centreOffset = 0; // newestSample - centreSample

    explicit FrameClock (double rate)
    {
        const auto d = std::max<std::uint64_t> (static_cast<std::uint64_t> (std::floor (rate / 12000.0)), 1);
        const double r = rate / static_cast<double> (d);
        const auto m = static_cast<std::uint64_t> (std::ceil (r / 55.0));
        const auto l = 3 * m + 2;
        const auto t = 24 * d + 1;
        const auto support = (l - 1) * d + t;
        hop = static_cast<std::uint64_t> (std::llround (r * 0.005)) * d;
        centreOffset = ((l - 1) * d) / 2 + (t - 1) / 2;
        first = ((support + d - 1) / d) * d - 1;
    }

    bool due (std::uint64_t n) const { return n >= first && (n - first) % hop == 0; }

    dsp::PitchFrame make (std::uint64_t n, float hz) const
    {
        dsp::PitchFrame f;
        f.newestSample = n;
        f.centreSample = n - centreOffset;
        f.hz = hz > 0.0f ? hz : 0.0f;
        f.rawHz = hz;
        f.voiced = hz > 0.0f;
        f.clarity = hz > 0.0f ? 0.95f : 0.0f;
        f.levelDb = -12.0f;
        return f;
    }
};

// Normalised cross-correlation of x with itself at lag tau over [start, start + length).
inline double nccf (const std::vector<float>& x, std::size_t start, std::size_t length, std::size_t tau)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = start; i < start + length; ++i)
    {
        const double a = x[i], b = x[i + tau];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

inline double parabolicOffset (double a, double b, double c)
{
    const double den = a - 2.0 * b + c;
    return std::abs (den) > 1e-15 ? std::clamp (0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
}

// F0 of a steady stretch by autocorrelation: the first lag whose normalised
// correlation reaches 0.9 of the best one, refined on the peak near the
// largest multiple of that period that fits, with parabolic interpolation.
inline double estimateF0 (const std::vector<float>& x, std::size_t start, std::size_t length, double rate,
                          double minHz = 60.0, double maxHz = 1000.0)
{
    const auto lo = static_cast<std::size_t> (std::floor (rate / maxHz));
    const auto hi = static_cast<std::size_t> (std::ceil (rate / minHz));
    if (start + length + 4 * hi + 4 > x.size())
        return 0.0;
    std::vector<double> r (hi + 2, 0.0);
    double best = -1.0;
    for (std::size_t t = lo; t <= hi + 1; ++t)
    {
        r[t] = nccf (x, start, length, t);
        best = std::max (best, r[t]);
    }
    std::size_t lag = 0;
    for (std::size_t t = lo + 1; t <= hi; ++t)
        if (r[t] >= 0.9 * best && r[t] >= r[t - 1] && r[t] >= r[t + 1])
        {
            lag = t;
            break;
        }
    if (lag == 0)
        return 0.0;
    const double period = static_cast<double> (lag) + parabolicOffset (r[lag - 1], r[lag], r[lag + 1]);

    // Refine on a multiple of the period: the interpolation error is shared out.
    const auto multiple = std::max<std::size_t> (1, static_cast<std::size_t> ((4.0 * hi) / period) - 1);
    const auto centre = static_cast<std::size_t> (std::llround (period * static_cast<double> (multiple)));
    std::size_t peak = centre;
    double peakValue = -2.0;
    for (std::size_t t = centre - 3; t <= centre + 3; ++t)
    {
        const double v = nccf (x, start, length, t);
        if (v > peakValue)
        {
            peakValue = v;
            peak = t;
        }
    }
    const double refined = static_cast<double> (peak)
                         + parabolicOffset (nccf (x, start, length, peak - 1), peakValue,
                                            nccf (x, start, length, peak + 1));
    return rate * static_cast<double> (multiple) / refined;
}

inline double cents (double a, double b) { return 1200.0 * std::log2 (a / b); }

inline double rms (const std::vector<float>& x, std::size_t start, std::size_t length)
{
    double s = 0.0;
    for (std::size_t i = start; i < start + length; ++i)
        s += static_cast<double> (x[i]) * x[i];
    return std::sqrt (s / static_cast<double> (length));
}

// Amplitude of the component at hz over [start, start + length) (Goertzel,
// rectangular: exact for harmonics when length holds whole periods).
inline double amplitudeAt (const std::vector<float>& x, std::size_t start, std::size_t length, double hz,
                           double rate)
{
    double re = 0.0, im = 0.0;
    const double w = twoPi * hz / rate;
    for (std::size_t i = 0; i < length; ++i)
    {
        re += x[start + i] * std::cos (w * static_cast<double> (i));
        im -= x[start + i] * std::sin (w * static_cast<double> (i));
    }
    return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (length);
}

// Frequency of the strongest component in [loHz, hiHz] (Hann-windowed DFT
// scanned in 0.25 Hz steps).
inline double peakFrequency (const std::vector<float>& x, std::size_t start, std::size_t length, double rate,
                             double loHz, double hiHz)
{
    std::vector<double> windowed (length);
    for (std::size_t i = 0; i < length; ++i)
        windowed[i] = x[start + i] * (0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i) / static_cast<double> (length)));
    double bestHz = loHz, bestPower = -1.0;
    for (double hz = loHz; hz <= hiHz; hz += 0.25)
    {
        double re = 0.0, im = 0.0;
        const double w = twoPi * hz / rate;
        double c = 1.0, s = 0.0;
        const double cw = std::cos (w), sw = std::sin (w);
        for (std::size_t i = 0; i < length; ++i)
        {
            re += windowed[i] * c;
            im -= windowed[i] * s;
            const double nc = c * cw - s * sw;
            s = s * cw + c * sw;
            c = nc;
        }
        const double p = re * re + im * im;
        if (p > bestPower)
        {
            bestPower = p;
            bestHz = hz;
        }
    }
    return bestHz;
}

// Spectral-envelope peak of a periodic signal with fundamental f0 inside
// [loHz, hiHz]: the strongest harmonic there, refined by a parabola through
// the dB levels of it and its neighbours.
inline double envelopePeak (const std::vector<float>& x, std::size_t start, std::size_t length, double rate,
                            double f0, double loHz, double hiHz)
{
    const int first = std::max (2, static_cast<int> (std::ceil (loHz / f0)));
    const int last = static_cast<int> (std::floor (hiHz / f0));
    int best = first;
    double bestA = -1.0;
    for (int h = first; h <= last; ++h)
    {
        const double a = amplitudeAt (x, start, length, h * f0, rate);
        if (a > bestA)
        {
            bestA = a;
            best = h;
        }
    }
    auto db = [&] (int h) { return 20.0 * std::log10 (amplitudeAt (x, start, length, h * f0, rate) + 1e-12); };
    return (static_cast<double> (best) + parabolicOffset (db (best - 1), db (best), db (best + 1))) * f0;
}

// Amplitude envelope decimated to 1 kHz: rectified, two one-pole 40 Hz low-passes.
inline std::vector<double> envelope (const std::vector<float>& x, double rate)
{
    const double a = 1.0 - std::exp (-twoPi * 40.0 / rate);
    const auto step = static_cast<std::size_t> (rate / 1000.0);
    std::vector<double> out;
    out.reserve (x.size() / step + 1);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        s1 += a * (std::abs (static_cast<double> (x[i])) - s1);
        s2 += a * (s1 - s2);
        if (i % step == 0)
            out.push_back (s2);
    }
    return out;
}

// Lag in milliseconds (0..maxLagMs) at which b best follows a over
// [startMs, startMs + lengthMs), with parabolic interpolation.
inline double envelopeLagMs (const std::vector<double>& a, const std::vector<double>& b, std::size_t startMs,
                             std::size_t lengthMs, std::size_t maxLagMs)
{
    auto correlation = [&] (std::size_t lag) {
        double ma = 0.0, mb = 0.0;
        for (std::size_t i = startMs; i < startMs + lengthMs; ++i)
        {
            ma += a[i];
            mb += b[i + lag];
        }
        ma /= static_cast<double> (lengthMs);
        mb /= static_cast<double> (lengthMs);
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t i = startMs; i < startMs + lengthMs; ++i)
        {
            const double u = a[i] - ma, v = b[i + lag] - mb;
            ab += u * v;
            aa += u * u;
            bb += v * v;
        }
        return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
    };
    std::size_t best = 0;
    double bestValue = -2.0;
    std::vector<double> values (maxLagMs + 1);
    for (std::size_t lag = 0; lag <= maxLagMs; ++lag)
    {
        values[lag] = correlation (lag);
        if (values[lag] > bestValue)
        {
            bestValue = values[lag];
            best = lag;
        }
    }
    if (best == 0 || best == maxLagMs)
        return static_cast<double> (best);
    return static_cast<double> (best) + parabolicOffset (values[best - 1], values[best], values[best + 1]);
}
} // namespace talvery::test::pss
