/*
 * Estimates the musical key of a backing track through a caller-supplied reader and a cancel
 * callable. It reads up to 160 evenly spread blocks, each long enough to yield 8192 analysis
 * samples at 11025 Hz or less by averaging source frames. Each block gets a Hann window, its
 * channels' power spectra are summed, and spectral peaks between 45 and 2100 Hz become a 12-bin
 * pitch-class profile that is normalised to sum to 1. The profiles of tonal blocks are summed,
 * centred and correlated with the 24 rotated Krumhansl-Kessler profiles. A clear winner yields
 * tonic, mode and confidence; any failed check or read, or a cancellation, returns the default
 * BackingKey.
 */
#include "engine/BackingKey.h"

#include "engine/RealFFT.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace talvery::dsp
{
namespace
{
constexpr std::size_t fftSize = 8192;
constexpr std::size_t binCount = fftSize / 2;
constexpr double maximumAnalysisRate = 11025.0;
constexpr std::int64_t maximumBlocks = 160;

// Krumhansl-Kessler probe-tone profiles, index 0 = the tonic.
constexpr std::array<std::array<double, 12>, 2> keyProfiles {{
    {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
    {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17},
}};

// floor(k x span / divisor) without forming the product, which a huge
// frame count would overflow.
std::int64_t spreadStart(std::int64_t k, std::int64_t span, std::int64_t divisor)
{
    // For k = 3, span = 10, divisor = 4: 3 × 2 + (3 × 2) / 4 = 7, which equals floor(30 / 4).
    return k * (span / divisor) + (k * (span % divisor)) / divisor;
}
} // namespace

BackingKey estimateBackingKey(std::int64_t frames, std::int32_t channels, double sampleRate, double reference,
                              const BackingKeyReader& read, const BackingKeyCancel& cancelled)
{
    if (! read || ! cancelled)
        throw std::invalid_argument("estimateBackingKey needs both a read and a cancel callable");

    const BackingKey none;
    if (! std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 192000.0 || frames < 1
        || (channels != 1 && channels != 2) || ! std::isfinite(reference) || reference < 415.0 || reference > 466.0)
        return none;
    if (cancelled())
        return none;

    const double rate = std::min(sampleRate, maximumAnalysisRate);
    // S is the number of source frames one analysis needs: at 44.1 kHz S = 44100 × 8192 / 11025 =
    // 32768, so every analysis sample averages 4 frames; at 11025 Hz or below S is 8192.
    const auto S = static_cast<std::int64_t>(std::ceil(sampleRate * static_cast<double>(fftSize) / rate));
    if (frames < S)
        return none;
    // At 11025 Hz, binHz is about 1.346 Hz, lo = ceil(33.4) = 34 and hi = floor(1560.4) = 1560;
    // for every accepted rate, hi + 1 stays below the 4096 bins.
    const double binHz = rate / static_cast<double>(fftSize);
    const auto lo = static_cast<std::size_t>(std::ceil(45.0 / binHz));
    const auto hi = static_cast<std::size_t>(std::floor(2100.0 / binHz));
    const std::int64_t span = frames - S;
    const std::int64_t halfBlock = S / 2;
    // Blocks step by about half a block and are capped at 160: span 0 gives one block, and span =
    // 10 × halfBlock gives 11.
    const std::int64_t blocks = std::min((span + halfBlock - 1) / halfBlock, maximumBlocks - 1) + 1;

    std::array<float, fftSize> window {};
    for (std::size_t i = 0; i < fftSize; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i)
                                                            / static_cast<double>(fftSize - 1)));
    // Source frames that end each analysis sample: e(j) = min(trunc(rate_s (j + 1) / rate), S).
    std::vector<std::int64_t> ends(fftSize);
    // At or below 11025 Hz the ratio is 1 and ends[j] = j + 1, so each analysis sample is one
    // source frame.
    for (std::size_t j = 0; j < fftSize; ++j)
        ends[j] = std::min(static_cast<std::int64_t>(sampleRate * static_cast<double>(j + 1) / rate), S);

    std::vector<float> left(static_cast<std::size_t>(S)), right(channels == 2 ? static_cast<std::size_t>(S) : 0);
    std::array<float*, 2> channelPointers {left.data(), channels == 2 ? right.data() : nullptr};
    std::vector<float> analysis(fftSize);
    std::vector<std::complex<float>> spectrum(binCount);
    std::vector<float> power(binCount);
    spectral::RealFFT<float, false, false> fft(fftSize);

    std::array<double, 12> accumulated {};
    std::int64_t tonalBlocks = 0;
    for (std::int64_t k = 0; k < blocks; ++k)
    {
        if (cancelled())
            return none;
        // The divisor blocks - 1 places the first block at 0 and the last at span, so that block
        // ends on the final frame; the max with 1 covers the single-block case.
        const std::int64_t start = spreadStart(k, span, std::max<std::int64_t>(blocks - 1, 1));
        if (! read(start, static_cast<std::int32_t>(S), channelPointers.data()))
            return none;

        std::fill(power.begin(), power.end(), 0.0f);
        for (std::int32_t c = 0; c < channels; ++c)
        {
            const float* source = channelPointers[static_cast<std::size_t>(c)];
            std::int64_t begin = 0;
            for (std::size_t j = 0; j < fftSize; ++j)
            {
                float sum = 0.0f;
                for (std::int64_t f = begin; f < ends[j]; ++f)
                    sum += source[f];
                // The max with 1 keeps an empty step from dividing by zero; its sample is then 0.
                const auto count = static_cast<float>(std::max<std::int64_t>(ends[j] - begin, 1));
                analysis[j] = sum * window[j] / count;
                begin = ends[j];
            }
            fft.fft(analysis.data(), spectrum.data());
            // Power is kept one bin past each edge of the band because the peak test below reads
            // both neighbours of lo and hi.
            for (std::size_t b = lo - 1; b <= hi + 1; ++b)
                power[b] += spectrum[b].real() * spectrum[b].real() + spectrum[b].imag() * spectrum[b].imag();
        }

        float peak = 0.0f;
        double total = 0.0;
        for (std::size_t b = lo; b <= hi; ++b)
        {
            peak = std::max(peak, power[b]);
            total += static_cast<double>(power[b]);
        }
        // Skips blocks that are near silent (peak under 1e-4) or too flat (strongest bin under
        // 3.5% of the in-band total).
        if (! std::isfinite(total) || ! std::isfinite(peak) || peak < 1e-4f
            || static_cast<double>(peak) < 0.035 * total)
            continue;

        std::array<double, 12> chroma {};
        const float threshold = 0.005f * peak;
        for (std::size_t b = lo; b <= hi; ++b)
        {
            const float p = power[b];
            // Only local maxima at least 0.5% of the peak count. The left test is strict and the
            // right is not, so a two-bin plateau counts once, at its left bin.
            if (! (p >= threshold && p > power[b - 1] && p >= power[b + 1]))
                continue;
            const float la = std::log(std::max(power[b - 1], 1e-12f));
            const float lp = std::log(p);
            const float lb = std::log(std::max(power[b + 1], 1e-12f));
            // Parabolic interpolation on log power gives the peak's offset in bins, clamped to
            // half a bin.
            const float offset = std::clamp((la - lb) * 0.5f / (la - 2.0f * lp + lb), -0.5f, 0.5f);
            const double f = binHz * (static_cast<double>(b) + static_cast<double>(offset));
            // m is the MIDI note number with reference as note 69 (A4); pitch class 0 is C.
            const double m = 12.0 * std::log2(f / reference) + 69.0;
            const double note = std::round(m);
            // The double modulo wraps negative notes: note -1 gives pitch class 11.
            const auto pitchClass = static_cast<std::size_t>(((static_cast<std::int64_t>(note) % 12) + 12) % 12);
            // The weight is amplitude, reduced by sqrt(f / 200) above 200 Hz and linearly with the
            // distance from the nearest semitone: a peak half a semitone off keeps 1 - 1.4 × 0.5 =
            // 0.3.
            chroma[pitchClass] += std::sqrt(static_cast<double>(p)) / std::sqrt(std::max(f / 200.0, 1.0))
                                  * (1.0 - 1.4 * std::abs(m - note));
        }
        double sum = 0.0;
        for (const double v : chroma)
            sum += v;
        // Normalising to sum 1 gives every tonal block the same weight, however loud it is.
        if (sum > 0.0)
        {
            for (std::size_t c = 0; c < 12; ++c)
                accumulated[c] += chroma[c] / sum;
            ++tonalBlocks;
        }
    }
    if (cancelled())
        return none;

    // At least two tonal blocks are needed, or a tenth of the blocks once there are 30 or more,
    // never more than blocks: 160 blocks need 16, one block needs 1.
    const std::int64_t required = std::min<std::int64_t>(blocks >= 30 ? blocks / 10 : 2, blocks);
    if (tonalBlocks < required)
        return none;

    const double largest = *std::max_element(accumulated.begin(), accumulated.end());
    // At least three pitch classes must exceed 10% of the strongest.
    if (std::count_if(accumulated.begin(), accumulated.end(), [&](double v) { return v > 0.1 * largest; }) < 3)
        return none;

    // Each tonal block added exactly 1 in total, so the accumulated profile sums to tonalBlocks
    // and its mean is tonalBlocks / 12.
    const double mean = static_cast<double>(tonalBlocks) / 12.0;
    double ss = 0.0;
    for (double& v : accumulated)
    {
        v -= mean;
        ss += v * v;
    }
    if (ss <= 1e-9)
        return none;

    // All 24 correlations, major first; the first strict maximum wins ties.
    std::array<double, 24> r {};
    for (std::size_t mode = 0; mode < 2; ++mode)
    {
        const auto& profile = keyProfiles[mode];
        double profileMean = 0.0;
        for (const double v : profile)
            profileMean += v;
        profileMean /= 12.0;
        std::array<double, 12> centred {};
        double squares = 0.0;
        for (std::size_t k = 0; k < 12; ++k)
        {
            centred[k] = profile[k] - profileMean;
            squares += centred[k] * centred[k];
        }
        // With both sides centred, dot / norm is Pearson's correlation.
        const double norm = std::sqrt(ss * squares);
        for (std::size_t t = 0; t < 12; ++t)
        {
            double dot = 0.0;
            for (std::size_t k = 0; k < 12; ++k)
                dot += accumulated[(t + k) % 12] * centred[k];
            r[mode * 12 + t] = dot / norm;
        }
    }
    std::size_t bestIndex = 0;
    for (std::size_t i = 1; i < r.size(); ++i)
        if (r[i] > r[bestIndex])
            bestIndex = i;
    double runnerUp = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < r.size(); ++i)
        if (i != bestIndex)
            runnerUp = std::max(runnerUp, r[i]);
    const double best = r[bestIndex];
    // The best correlation must reach 0.5 and lead the runner-up by at least 0.015.
    if (best < 0.5 || best - runnerUp < 0.015)
        return none;

    BackingKey key;
    key.tonic = static_cast<std::int32_t>(bestIndex % 12);
    key.minor = bestIndex >= 12;
    // For 3 tonal blocks, best 0.69 and margin 0.1: (0.6 + 0.4 × 0.5) × (0.24 / 0.48) × (0.5 + 0.5
    // × 0.5) = 0.8 × 0.5 × 0.75 = 0.3. Six blocks, best 0.93 and margin 0.2 give 1.
    key.confidence = static_cast<float>(
        (0.6 + 0.4 * std::min(static_cast<double>(tonalBlocks) / 6.0, 1.0))
        * std::clamp((best - 0.45) / 0.48, 0.0, 1.0) * (0.5 + 0.5 * std::min((best - runnerUp) / 0.2, 1.0)));
    key.valid = true;
    return key;
}

} // namespace talvery::dsp
