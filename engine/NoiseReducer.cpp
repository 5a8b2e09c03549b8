/*
 * Reduces steady background noise by per-bin gating of a short-time FFT. tick writes each stereo
 * sample into an input ring and reads the output ring; once per hop of a quarter frame, frame
 * windows the newest frame, measures bin powers, glides per-bin gains against a 32-band noise
 * profile, and overlap-adds the result back into the output rings. The output is the input delayed
 * by one frame length. The profile comes either from a one-second measurement begun by
 * startMeasurement or from applyState through receiveProfile. prepare must run before tick,
 * because it sizes every buffer; reset clears the audio state but keeps the profile.
 */
#include "engine/NoiseReducer.h"
#include "engine/SampleGuard.h"

#include "core/State.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>

namespace talvery::dsp
{
NoiseReducer::NoiseReducer() noexcept
{
    levels.fill(minimumLevelDb);
    receivedLevels.fill(minimumLevelDb);
    refreshNoisePowers();
}

int NoiseReducer::fftSizeFor(double sampleRate) noexcept
{
    // The frame is the smallest power of two from 128 to 1024 that covers 10 ms, otherwise 2048.
    // For example, 44.1 kHz or 48 kHz gives 512, 96 kHz gives 1024 and 192 kHz gives 2048.
    const double tenMs = 0.01 * sampleRate;
    for (int n = 128; n <= 1024; n *= 2)
        if (tenMs <= n)
            return n;
    return 2048;
}

void NoiseReducer::prepare(double sampleRate, bool enable)
{
    rate = sampleRate;
    enabled = enable;
    size = fftSizeFor(sampleRate);
    hopSize = size / 4;
    // The ring indexing relies on size being a power of two, so that these masks wrap the
    // positions.
    inputMask = static_cast<std::uint64_t>(size - 1);
    outputMask = static_cast<std::uint64_t>(2 * size - 1);
    hopMask = static_cast<std::uint64_t>(hopSize - 1);

    const auto n = static_cast<std::size_t>(size);
    const std::size_t bins = n / 2 + 1;

    int bits = 0;
    // bits is log2 of size, for example 9 for 512; the table maps each index to its bit-reversed
    // partner for the FFT's reordering.
    while ((1 << bits) < size)
        ++bits;
    bitReverse.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i)
    {
        std::uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b))
                r |= 1u << (bits - 1 - b);
        bitReverse[i] = static_cast<std::int32_t>(r);
    }

    // 32 equal-width bands from 0 Hz to half the sample rate.
    binBand.assign(bins, 0);
    binsInBand.fill(0);
    for (std::size_t k = 0; k < bins; ++k)
    {
        // The bin index is scaled by 32 / bins. For example, with 257 bins, bin 256 gives 8192 /
        // 257 = 31; the min keeps the result below bandCount.
        const auto band = std::min(static_cast<int>((32 * k) / bins), bandCount - 1);
        binBand[k] = band;
        ++binsInBand[static_cast<std::size_t>(band)];
    }

    // These are one-pole coefficients per hop for an 8 ms rise and a 75 ms fall. At 48 kHz with a
    // hop of 128, the rise is 1 - e^(-1/3), about 0.28.
    attack = static_cast<float>(1.0 - std::exp(-hopSize / (0.008 * sampleRate)));
    release = static_cast<float>(1.0 - std::exp(-hopSize / (0.075 * sampleRate)));

    refreshNoisePowers();

    window.assign(n, 0.0f);
    // A periodic square-root Hann is applied at both analysis and synthesis, so the product is a
    // Hann window.
    for (std::size_t i = 0; i < n; ++i)
        window[i] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / size)));
    twiddles.assign(n, 0.0f); // n / 2 complex values
    for (std::size_t j = 0; j < n / 2; ++j)
    {
        // The twiddles are e^(-2πij/n) for j below n / 2, stored as interleaved cosine and sine.
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / size;
        twiddles[2 * j] = static_cast<float>(std::cos(angle));
        twiddles[2 * j + 1] = static_cast<float>(std::sin(angle));
    }

    inputLeft.assign(n, 0.0f);
    inputRight.assign(n, 0.0f);
    outputLeft.assign(2 * n, 0.0f);
    outputRight.assign(2 * n, 0.0f);
    spectrumLeft.assign(2 * n, 0.0f);
    spectrumRight.assign(2 * n, 0.0f);
    binGains.assign(bins, 1.0f);
    binPowers.assign(bins, 0.0f);

    reset();
}

void NoiseReducer::reset() noexcept
{
    std::fill(inputLeft.begin(), inputLeft.end(), 0.0f);
    std::fill(inputRight.begin(), inputRight.end(), 0.0f);
    std::fill(outputLeft.begin(), outputLeft.end(), 0.0f);
    std::fill(outputRight.begin(), outputRight.end(), 0.0f);
    std::fill(binGains.begin(), binGains.end(), 1.0f);
    sampleCount = 0;
    identical = true;
    measuredFrames = 0;
    measuringSampleCount = 0;
    accumulators.fill(0.0);
    measuringPeak = 0.0f;
    reduction = 0.0f;
    // A stored profile survives reset, so the state returns to measured rather than idle.
    state = ready ? measured : idle;
}

void NoiseReducer::refreshNoisePowers() noexcept
{
    for (int b = 0; b < bandCount; ++b)
        powers[static_cast<std::size_t>(b)] =
            std::pow(10.0f, 0.1f * levels[static_cast<std::size_t>(b)]) * sensitivityFactor;
}

void NoiseReducer::startMeasurement() noexcept
{
    accumulators.fill(0.0);
    measuredFrames = 0;
    measuringSampleCount = 0;
    measuringPeak = 0.0f;
    state = measuring;
}

void NoiseReducer::cancelMeasurement() noexcept
{
    if (state == measuring)
        state = cancelled;
}

void NoiseReducer::clearProfile() noexcept
{
    levels.fill(minimumLevelDb);
    receivedLevels.fill(minimumLevelDb);
    refreshNoisePowers();
    ready = false;
    receivedReadyFlag = false;
    state = idle;
}

bool NoiseReducer::receiveProfile(const std::array<float, bandCount>& levelsDb, bool newReady) noexcept
{
    // The comparison is against the last received values, not the current levels, so an unchanged
    // received profile never overwrites a local measurement.
    bool changed = newReady != receivedReadyFlag;
    for (int b = 0; b < bandCount && !changed; ++b)
        changed = levelsDb[static_cast<std::size_t>(b)] != receivedLevels[static_cast<std::size_t>(b)];
    if (!changed)
        return false;
    levels = levelsDb;
    receivedLevels = levelsDb;
    ready = newReady;
    receivedReadyFlag = newReady;
    // A measurement in progress keeps its state; the received levels still replace levels.
    if (state != measuring)
        state = newReady ? measured : idle;
    return true;
}

bool NoiseReducer::setSensitivity(float factor) noexcept
{
    if (factor == sensitivityFactor)
        return false;
    // This does not refresh the powers; applyState refreshes them when this returns true.
    sensitivityFactor = factor;
    return true;
}

float NoiseReducer::floorGainForAmount(float amountDb) noexcept
{
    if (amountDb < 0.0f)
        return 1.0f;
    // Amounts above 30 dB give the 30 dB gain, 10^-1.5.
    if (amountDb > 30.0f)
        return 0.031622775f;
    return std::pow(10.0f, -amountDb / 20.0f);
}

float NoiseReducer::sensitivityForDb(float sensitivityDb) noexcept
{
    // The factor is held between -12 dB and +12 dB as a power ratio; below -12 gives 10^-1.2.
    if (sensitivityDb < -12.0f)
        return 0.063095726f;
    return std::pow(10.0f, std::min(sensitivityDb, 12.0f) / 10.0f);
}

bool NoiseReducer::applyState(const ui::State& s) noexcept
{
    std::array<float, bandCount> received{};
    for (int b = 0; b < bandCount; ++b)
        received[static_cast<std::size_t>(b)] = s[static_cast<ui::Key>(ui::privateNoiseBand0 + b)];
    const bool profileChanged = receiveProfile(received, s[ui::privateNoiseReady] > 0.5f);
    setFloorGain(floorGainForAmount(s[ui::inputNoiseAmount]));
    const bool sensitivityChanged = setSensitivity(sensitivityForDb(s[ui::inputNoiseSensitivity]));
    if (!profileChanged && !sensitivityChanged)
        return false;
    refreshNoisePowers();
    return true;
}

float NoiseReducer::measuringProgress() const noexcept
{
    if (rate <= 0.0)
        return 0.0f;
    // Progress is the fraction of one second of measured samples, capped at 1.
    return static_cast<float>(std::min(static_cast<double>(measuringSampleCount) / rate, 1.0));
}

void NoiseReducer::tick(float& left, float& right) noexcept
{
    // Nothing to do (or, before prepare, nothing to do it with).
    if (passesThrough())
        return;

    const float l = sanitise(left);
    const float r = sanitise(right);
    // Once the channels differ, identical stays false until reset; while it holds, frame analyses
    // and synthesises one channel for both.
    if (identical && !bitEqual(l, r))
        identical = false;

    const auto in = static_cast<std::size_t>(sampleCount & inputMask);
    inputLeft[in] = l;
    inputRight[in] = r;

    if (state == measuring)
    {
        measuringPeak = std::max(measuringPeak, std::max(std::fabs(l), std::fabs(r)));
        ++measuringSampleCount;
    }

    if (enabled)
    {
        const auto out = static_cast<std::size_t>(sampleCount & outputMask);
        // Each output slot is read once and then zeroed, so later frames can overlap-add into it
        // again.
        left = sanitise(outputLeft[out]);
        right = sanitise(outputRight[out]);
        outputLeft[out] = 0.0f;
        outputRight[out] = 0.0f;
    }

    // A frame runs after the last sample of each hop is written, for example after samples 127,
    // 255 and so on for a hop of 128.
    if (((sampleCount + 1) & hopMask) == 0)
        frame();
    ++sampleCount;
}

void NoiseReducer::analyse(const std::vector<float>& ring, float* spectrum) noexcept
{
    // The newest N samples, oldest first, start at the position after the newest.
    const auto n = static_cast<std::size_t>(size);
    // At frame time, sampleCount is the index of the sample just written, so the next ring
    // position holds the oldest of the last n samples.
    const auto start = static_cast<std::size_t>((sampleCount + 1) & inputMask);
    for (std::size_t i = 0; i < n; ++i)
    {
        spectrum[2 * i] = ring[(start + i) & inputMask] * window[i];
        spectrum[2 * i + 1] = 0.0f;
    }
    fft(spectrum, false);
}

void NoiseReducer::synthesise(float* spectrum, std::vector<float>& ring) noexcept
{
    fft(spectrum, true);
    // Square-root Hann on both sides at a hop of N / 4 sums to 2.
    const auto n = static_cast<std::size_t>(size);
    const auto start = static_cast<std::size_t>(sampleCount + 1);
    for (std::size_t i = 0; i < n; ++i)
        ring[(start + i) & outputMask] += 0.5f * spectrum[2 * i] * window[i];
}

void NoiseReducer::frame() noexcept
{
    const int n = size;
    const int half = n / 2;
    float* specL = spectrumLeft.data();
    float* specR = spectrumRight.data();

    analyse(inputLeft, specL);
    if (identical)
        std::copy(spectrumLeft.begin(), spectrumLeft.end(), spectrumRight.begin());
    else
        analyse(inputRight, specR);

    // Bin powers: the louder channel per bin.
    const float invN = 1.0f / static_cast<float>(n);
    for (int k = 0; k <= half; ++k)
    {
        const float lr = specL[2 * k], li = specL[2 * k + 1];
        const float rr = specR[2 * k], ri = specR[2 * k + 1];
        // The forward transform is unscaled, so dividing by n normalises the power.
        float p = std::max(lr * lr + li * li, rr * rr + ri * ri) * invN;
        if (!std::isfinite(p) || !std::isfinite(lr) || !std::isfinite(li) || !std::isfinite(rr) || !std::isfinite(ri))
            p = std::numeric_limits<float>::infinity();
        binPowers[static_cast<std::size_t>(k)] = p;
    }

    // Accumulation starts only once a full frame of measured audio is in the input ring.
    if (state == measuring && measuringSampleCount >= static_cast<std::uint32_t>(n))
    {
        std::array<double, bandCount> sums{};
        for (int k = 0; k <= half; ++k)
            sums[static_cast<std::size_t>(binBand[static_cast<std::size_t>(k)])] += binPowers[static_cast<std::size_t>(k)];
        for (int b = 0; b < bandCount; ++b)
        {
            const auto bins = std::max(binsInBand[static_cast<std::size_t>(b)], 1);
            accumulators[static_cast<std::size_t>(b)] += sums[static_cast<std::size_t>(b)] / bins;
        }
        ++measuredFrames;

        // After one second the measurement ends; measuredFrames is at least 1 here, because this
        // frame was just counted.
        if (measuringSampleCount >= static_cast<std::uint32_t>(rate))
        {
            if (measuringPeak > 0.25f)
                state = tooLoud;
            else if (measuringPeak < 1.0e-6f)
                state = nothingMeasurable;
            else
            {
                for (int b = 0; b < bandCount; ++b)
                {
                    const double mean = accumulators[static_cast<std::size_t>(b)] / measuredFrames;
                    levels[static_cast<std::size_t>(b)] = static_cast<float>(
                        std::clamp(10.0 * std::log10(std::max(mean, 1.0e-12)), -120.0, 12.0));
                }
                ready = true;
                refreshNoisePowers();
                state = measured;
                ++measurementCount;
            }
        }
    }

    // When disabled, frames still run, so a measurement can complete without touching the audio.
    if (!enabled)
        return;

    double gainSum = 0.0;
    for (int k = 0; k <= half; ++k)
    {
        float target = 1.0f;
        if (ready)
        {
            const int lo = std::max(k - 1, 0);
            const int hi = std::min(k + 1, half);
            float q = 0.0f;
            for (int j = lo; j <= hi; ++j)
                q += binPowers[static_cast<std::size_t>(j)];
            // Power is averaged over the bin and its neighbours; the end bins use only two.
            q /= static_cast<float>(hi - lo + 1);
            const float noise = powers[static_cast<std::size_t>(binBand[static_cast<std::size_t>(k)])];
            const float ratio = q / std::max(noise, 1.0e-12f);
            // This gives 1 - 1.4 × noise / power. For example, a ratio of 2.8 gives 0.5, so an
            // amplitude of about 0.71; a ratio of 1.4 or less gives 0 before the floor is applied.
            const float g = (ratio - 1.4f) / std::max(ratio, 1.0e-9f);
            target = g < 0.0f ? 0.0f : std::sqrt(std::min(g, 1.0f));
            target = std::max(target, floor);
        }
        float& gain = binGains[static_cast<std::size_t>(k)];
        // Gains rise with the attack coefficient and fall with the slower release; without a
        // profile they glide back to 1.
        gain += (target - gain) * (target > gain ? attack : release);
        gainSum += gain;

        specL[2 * k] *= gain;
        specL[2 * k + 1] *= gain;
        specR[2 * k] *= gain;
        specR[2 * k + 1] *= gain;
        if (k > 0 && k < half)
        {
            // The mirrored bin n - k gets the same gain, which keeps the spectrum
            // conjugate-symmetric so the inverse stays real; bins 0 and n / 2 have no mirror.
            const int m = n - k;
            specL[2 * m] *= gain;
            specL[2 * m + 1] *= gain;
            specR[2 * m] *= gain;
            specR[2 * m + 1] *= gain;
        }
    }
    // Reduction is the mean gain in dB, sign flipped and capped at 120 dB by the 1e-6 bound.
    reduction = static_cast<float>(-20.0 * std::log10(std::max(gainSum / (half + 1), 1.0e-6)));
    if (reduction < 0.0f)
        reduction = 0.0f;

    if (identical)
    {
        // One synthesis serves both sides.
        fft(specL, true);
        const auto size_ = static_cast<std::size_t>(n);
        const auto start = static_cast<std::size_t>(sampleCount + 1);
        for (std::size_t i = 0; i < size_; ++i)
        {
            const float v = 0.5f * specL[2 * i] * window[i];
            const auto pos = (start + i) & outputMask;
            outputLeft[pos] += v;
            outputRight[pos] += v;
        }
    }
    else
    {
        synthesise(specL, outputLeft);
        synthesise(specR, outputRight);
    }
}

void NoiseReducer::fft(float* data, bool inverse) noexcept
{
    const int n = size;
    // Reordering by bit reversal lets the butterflies below run in place on interleaved real and
    // imaginary pairs.
    for (int i = 0; i < n; ++i)
    {
        const int j = bitReverse[static_cast<std::size_t>(i)];
        if (j > i)
        {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    const float sign = inverse ? -1.0f : 1.0f;
    for (int length = 2; length <= n; length *= 2)
    {
        const int halfLength = length / 2;
        const int stride = n / length;
        for (int start = 0; start < n; start += length)
        {
            for (int k = 0; k < halfLength; ++k)
            {
                // The stride picks e^(-2πik/length) out of the full-size table.
                const float wr = twiddles[static_cast<std::size_t>(2 * k * stride)];
                const float wi = sign * twiddles[static_cast<std::size_t>(2 * k * stride + 1)];
                float* a = data + 2 * (start + k);
                float* b = data + 2 * (start + k + halfLength);
                const float br = b[0] * wr - b[1] * wi;
                const float bi = b[0] * wi + b[1] * wr;
                b[0] = a[0] - br;
                b[1] = a[1] - bi;
                a[0] += br;
                a[1] += bi;
            }
        }
    }
    // The inverse uses conjugated twiddles and is the only direction scaled by 1/n.
    if (inverse)
    {
        const float scale = 1.0f / static_cast<float>(n);
        for (int i = 0; i < 2 * n; ++i)
            data[i] *= scale;
    }
}

} // namespace talvery::dsp
