#pragma once

// Test signals with a known fundamental: sines and a synthetic voice (a
// band-limited glottal pulse train through three formant resonators).

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace talvery::test
{
inline std::vector<float> sine (double hz, double sampleRate, std::size_t length, float amplitude = 0.5f)
{
    std::vector<float> out (length);
    const double step = 2.0 * std::numbers::pi * hz / sampleRate;
    for (std::size_t i = 0; i < length; ++i)
        out[i] = amplitude * static_cast<float> (std::sin (step * static_cast<double> (i)));
    return out;
}

// Deterministic white noise in -amplitude..amplitude (xorshift32).
class Noise
{
public:
    explicit Noise (std::uint32_t seed = 0x2545f491u) : state (seed) {}
    float next (float amplitude) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return amplitude * (static_cast<float> (state) * (2.0f / 4294967296.0f) - 1.0f);
    }

private:
    std::uint32_t state;
};

// A vowel-like voice: a band-limited pulse train (harmonics 1..N at equal
// amplitude, N fixed by the highest F0 so nothing aliases and nothing clicks)
// with a two-pole glottal roll-off, through resonators at 730, 1090 and
// 2440 Hz. f0 (seconds) gives the fundamental along time; the result is
// scaled to the given peak.
inline std::vector<float> voice (const std::function<double (double)>& f0,
                                 double highestF0,
                                 double sampleRate,
                                 std::size_t length,
                                 float peak = 0.5f)
{
    const double pi = std::numbers::pi;
    const int harmonics = std::max (1, static_cast<int> (std::floor (std::min (0.45 * sampleRate, 5500.0) / highestF0)));

    struct Resonator
    {
        double a1 = 0, a2 = 0, gain = 1, y1 = 0, y2 = 0;
        Resonator (double hz, double bandwidth, double rate)
        {
            const double r = std::exp (-std::numbers::pi * bandwidth / rate);
            a1 = 2.0 * r * std::cos (2.0 * std::numbers::pi * hz / rate);
            a2 = -r * r;
            gain = 1.0 - a1 - a2;
        }
        double tick (double x)
        {
            const double y = gain * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator formants[] = { { 730.0, 90.0, sampleRate }, { 1090.0, 110.0, sampleRate }, { 2440.0, 170.0, sampleRate } };

    const double tilt = std::exp (-2.0 * pi * 150.0 / sampleRate);
    double lp1 = 0.0, lp2 = 0.0, phase = 0.0;
    std::vector<double> raw (length);
    double maxAbs = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double hz = f0 (static_cast<double> (i) / sampleRate);
        phase += 2.0 * pi * hz / sampleRate;
        if (phase > 2.0 * pi)
            phase -= 2.0 * pi;
        // Sum of cos(k phase), k = 1..N, in closed form.
        const double half = std::sin (0.5 * phase);
        double pulse = std::abs (half) < 1e-9
                           ? static_cast<double> (harmonics)
                           : std::sin ((harmonics + 0.5) * phase) / (2.0 * half) - 0.5;
        pulse /= harmonics;
        lp1 = (1.0 - tilt) * pulse + tilt * lp1;
        lp2 = (1.0 - tilt) * lp1 + tilt * lp2;
        double y = lp2;
        for (auto& f : formants)
            y = f.tick (y);
        raw[i] = y;
        maxAbs = std::max (maxAbs, std::abs (y));
    }
    std::vector<float> out (length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<float> (raw[i] * peak / maxAbs);
    return out;
}

inline std::vector<float> voice (double f0, double sampleRate, std::size_t length, float peak = 0.5f)
{
    return voice ([f0] (double) { return f0; }, f0, sampleRate, length, peak);
}
} // namespace talvery::test
