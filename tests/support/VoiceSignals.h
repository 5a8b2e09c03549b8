#pragma once

// A sung-like test voice and the measures a listener would take of an output:
// its F0 and its alignment with the input. Independent of the plug-in's own
// pitch detector.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvery::test
{
// A 220 Hz source with falling harmonics under two broad formant bumps;
// `alive` adds a 5.5 Hz vibrato of +-30 cents and a little breath noise, which
// give the waveform a single best alignment with itself.
inline std::vector<float> sungVoice (double rate, double seconds, double amplitude, bool alive,
                                     std::uint32_t noiseSeed = 0x2545f491u)
{
    std::vector<float> x (static_cast<std::size_t> (seconds * rate));
    double phase = 0.0;
    std::uint32_t noise = noiseSeed;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double f0 = alive ? 220.0 * std::exp2 (0.3 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t)) : 220.0;
        phase += 2.0 * std::numbers::pi * f0 / rate;
        double v = 0.0;
        for (int k = 1; k <= 24; ++k)
        {
            const double f = k * 220.0;
            const double formants = 1.0 / (1.0 + std::pow ((f - 700.0) / 300.0, 2.0)) + 0.6 / (1.0 + std::pow ((f - 1200.0) / 400.0, 2.0));
            v += (0.25 + formants) / k * std::sin (k * phase + 0.3 * k);
        }
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double breath = alive ? 0.02 * (static_cast<double> (noise >> 8) * 0x1.0p-23 - 1.0) : 0.0;
        x[i] = static_cast<float> (amplitude * (0.35 * v + breath));
    }
    return x;
}

// F0 by normalised autocorrelation: the shortest lag whose peak comes within
// 10 % of the best one (so an octave below never wins), refined by a parabola
// through the peak and its neighbours. 0 when no peak is found.
inline double measureF0 (const std::vector<float>& x, std::size_t start, std::size_t length, double rate)
{
    const int shortest = static_cast<int> (rate / 1000.0), longest = static_cast<int> (rate / 60.0);
    std::vector<double> r (static_cast<std::size_t> (longest + 2), 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = start; i < start + length; ++i)
        {
            const double a = x[i], b = x[i + static_cast<std::size_t> (lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        r[static_cast<std::size_t> (lag)] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
    }
    const double best = *std::max_element (r.begin() + shortest, r.begin() + longest + 1);
    for (int lag = shortest; lag <= longest; ++lag)
    {
        const auto k = static_cast<std::size_t> (lag);
        if (r[k] >= 0.9 * best && r[k] >= r[k - 1] && r[k] >= r[k + 1])
        {
            const double den = r[k - 1] - 2.0 * r[k] + r[k + 1];
            const double offset = den != 0.0 ? 0.5 * (r[k - 1] - r[k + 1]) / den : 0.0;
            return rate / (lag + offset);
        }
    }
    return 0.0;
}

inline double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

// The lag (0..maxLag) at which the output lines up best with the input: the
// peak of their cross-correlation over input[start, start + length).
inline int alignmentLag (const std::vector<float>& input, const std::vector<float>& output, std::size_t start,
                         std::size_t length, int maxLag)
{
    int bestLag = -1;
    double best = -1.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double c = 0.0;
        for (std::size_t i = start; i < start + length; ++i)
            c += static_cast<double> (input[i]) * output[i + static_cast<std::size_t> (lag)];
        if (c > best)
        {
            best = c;
            bestLag = lag;
        }
    }
    return bestLag;
}
} // namespace talvery::test
