#pragma once

// What a listener would measure of a test tone (see support/SignalChecks.h):
// the mean frequency of a periodic output and its level at chosen frequencies.
#include "support/SignalChecks.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace talvery::test
{
// Mean frequency over [start, end): upward zero crossings, the first and the
// last placed by linear interpolation. 0 with fewer than two crossings.
inline double crossingHz (const std::vector<float>& x, std::size_t start, std::size_t end, double rate)
{
    double first = -1.0, last = -1.0;
    std::size_t count = 0;
    for (std::size_t i = start + 1; i < end; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double> (i - 1) + x[i - 1] / (static_cast<double> (x[i - 1]) - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    return count < 2 ? 0.0 : static_cast<double> (count - 1) * rate / (last - first);
}

// Amplitude of the component at `hz` over [start, start + length), Hann-windowed.
inline double amplitudeAt (const std::vector<float>& x, std::size_t start, std::size_t length, double hz, double rate)
{
    // Both the window and the probe turn as phasors: no trigonometry per sample.
    const double pi = std::numbers::pi;
    const auto windowStep = std::polar (1.0, 2.0 * pi / static_cast<double> (length));
    const auto probeStep = std::polar (1.0, -2.0 * pi * hz / rate);
    auto windowTurn = std::polar (1.0, pi / static_cast<double> (length));
    std::complex<double> probe { 1.0, 0.0 }, sum {};
    double window = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * windowTurn.real();
        sum += w * static_cast<double> (x[start + i]) * probe;
        window += w;
        windowTurn *= windowStep;
        probe *= probeStep;
    }
    return 2.0 * std::abs (sum) / window;
}

// Where the energy between lowHz and highHz sits: the power-weighted mean
// frequency of the spectrum over [start, start + length), on a 0.5 Hz grid.
// A grain shifter crossfading two taps in antiphase puts a pure tone into two
// sidebands around the shifted frequency; this finds their centre.
inline double spectralCentre (const std::vector<float>& x, std::size_t start, std::size_t length, double lowHz, double highHz,
                              double rate)
{
    double weighted = 0.0, total = 0.0;
    for (double f = lowHz; f <= highHz; f += 0.5)
    {
        const double a = amplitudeAt (x, start, length, f, rate);
        weighted += f * a * a;
        total += a * a;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

inline double rmsOf (const std::vector<float>& x, std::size_t start, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (end - start));
}
} // namespace talvery::test
