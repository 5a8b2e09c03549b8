/*
 * Shifts the pitch and formant of a stereo voice one sample per tick. Each input is sanitised,
 * kept in the dry rings, turned into mid and side, run through the two-channel stretch and turned
 * back, then held in the wet rings so the processed signal comes out exactly `n` samples after its
 * input. Until a shift is first asked for, the output is the dry input delayed by `n`; after that
 * it is silent until `n` samples past the first non-zero input, then crossfaded from dry and faded
 * in over 5 ms. `prepare` must succeed before `tick` produces anything but zeros.
 */
#include "engine/SpectralVoice.h"
#include "engine/PrecisionStretch.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvery::dsp
{
namespace
{
float sanitised (float x) noexcept
{
    return sanitise (x);
}

// A float ring read by delay: delay 0 is the sample pushed in this tick.
struct Ring
{
    std::vector<float> samples;
    std::size_t writeIndex = 0;

    void resize (std::size_t length)
    {
        samples.assign (length, 0.0f);
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        writeIndex = 0;
    }

    void push (float x) noexcept
    {
        samples[writeIndex] = x;
        writeIndex = (writeIndex + 1) % samples.size();
    }

    // `writeIndex` points one past the newest sample, so delay 0 reads the sample just pushed; the
    // rings are sized 4 longer than their largest delay, which keeps that delay under the `n - 3`
    // clamp.
    float at (std::size_t delay) const noexcept
    {
        const auto n = samples.size();
        delay = std::min (delay, n - 3);
        return samples[(writeIndex + n - 1 - delay) % n];
    }
};
} // namespace

// Mid and side run as the two channels of one precision stretch; the dry
// rings carry the unprocessed input for the unshifted path and the crossfade.
struct SpectralVoice::Impl
{
    spectral::PrecisionStretch stretch;
    Ring wetLeft, wetRight;
    Ring dryLeft, dryRight;
    double sampleRate = 48000.0;
    int alignDelay = 0;
    int windowSamples = 0;
    int preRoll = 0;
    std::uint64_t sampleCount = 0;
    // -1 until the first non-zero input; the tick index of that input afterwards.
    std::int64_t firstSignal = -1;
    bool shiftRequested = false;
    bool ready = false;
    double smoothedPitchHz = 0.0;
    double pitchSmoothing = 0.0;
    float appliedPitch = 0.0f;
    float appliedFormant = 0.0f;
    bool parametersKnown = false;
    // Crossfade position from dry (0) to wet (1).
    double dryToWet = 0.0;
};

SpectralVoice::SpectralVoice() : impl (std::make_unique<Impl>()) {}

SpectralVoice::~SpectralVoice() = default;

bool SpectralVoice::prepare (double rate, int n, int voiceIndex)
{
    auto& s = *impl;
    // Cleared first, so every early return leaves the voice unready and `tick` outputs silence.
    s.ready = false;
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0)
        return false;
    s.sampleRate = rate;
    // Coefficient for one update per 32 samples with a 15 ms time constant: at 48 kHz, 32 / 720
    // gives about 0.0435.
    s.pitchSmoothing = 1.0 - std::exp (-32.0 / (0.015 * rate));
    s.windowSamples = n;
    // For n = 1000: interval 200, block 800.
    const int interval = n / 5;
    const int block = 4 * interval;
    // An interval of 0 leaves nothing to analyse.
    if (interval < 1)
        return false;
    s.stretch.configure (2, block, interval, true);
    s.stretch.skipSilentChannels = true;
    s.stretch.snapshotsEnabled = true;
    // Voice index 3 with an interval of 200 gives a pre-roll of 60 samples.
    s.preRoll = interval * std::clamp (voiceIndex, 0, 9) / 10;
    const auto& stft = s.stretch.transform();
    const auto inputLatency = static_cast<std::int64_t> (stft.block - stft.analysisPeak);
    const auto outputLatency = static_cast<std::int64_t> (stft.synthesisPeak) + interval;
    // The wet path is padded so that stretch latency plus `alignDelay` equals `n`; a window too
    // short for the stretch's own latency is refused.
    const std::int64_t align = static_cast<std::int64_t> (n) - (inputLatency + outputLatency);
    if (align < 0)
        return false;
    s.alignDelay = static_cast<int> (align);
    s.wetLeft.resize (static_cast<std::size_t> (s.alignDelay) + 4);
    s.wetRight.resize (static_cast<std::size_t> (s.alignDelay) + 4);
    s.dryLeft.resize (static_cast<std::size_t> (std::max (n + 4, 4)));
    s.dryRight.resize (static_cast<std::size_t> (std::max (n + 4, 4)));
    s.ready = true;
    // Called after `ready` is set, because `reset` does nothing while the voice is unready.
    reset();
    return true;
}

void SpectralVoice::reset() noexcept
{
    auto& s = *impl;
    if (! s.ready)
        return;
    auto& stretch = s.stretch;
    stretch.transposeFactor = 1.0f;
    stretch.tonalityLimit = 1.0f;
    stretch.formantFactor = 1.0f;
    stretch.formantFactorInverse = 1.0f;
    stretch.formantCompensation = true;
    stretch.formantBase = 0.0f;
    stretch.pitchHint = 0.0f;
    stretch.reset (s.preRoll);
    s.wetLeft.clear();
    s.wetRight.clear();
    s.dryLeft.clear();
    s.dryRight.clear();
    s.sampleCount = 0;
    s.firstSignal = -1;
    s.shiftRequested = false;
    s.smoothedPitchHz = 0.0;
    // Forces the next control update to push pitch and formant into the stretch again.
    s.parametersKnown = false;
    s.dryToWet = 0.0;
}

int SpectralVoice::analysisLatency() const noexcept
{
    if (! impl->ready)
        return 0;
    const auto& stft = impl->stretch.transform();
    return static_cast<int> (stft.block - stft.analysisPeak);
}

bool SpectralVoice::isReady() const noexcept
{
    return impl->ready;
}

SpectralVoice::Sizes SpectralVoice::sizes() const noexcept
{
    const auto& s = *impl;
    if (! s.ready)
        return {};
    return { s.stretch.intervalLength(), s.stretch.blockLength(), static_cast<int> (s.stretch.transform().fftSize),
             s.alignDelay, s.preRoll };
}

namespace
{
// From the delayed input to the processed value at t: never past the wet
// value, exactly the wet value at t = 1.
float crossfade (float dry, float wet, double t) noexcept
{
    if (t >= 1.0)
        return wet;
    const auto tf = static_cast<float> (t);
    // When either value is 0 or their signs differ, this is a plain weighted sum; otherwise the
    // linear step is clamped so it never passes `wet`. For example, dry 0.2, wet 0.5 and t 0.5
    // give 0.35.
    if (dry == 0.0f || wet == 0.0f || (dry > 0.0f) != (wet > 0.0f))
        return tf * wet + (1.0f - tf) * dry;
    const float v = dry + tf * (wet - dry);
    return wet > dry ? std::min (v, wet) : std::max (v, wet);
}

// A NaN amount reads as no shift.
double clampedAmount (double semitones, double low, double high) noexcept
{
    return std::isnan (semitones) ? 0.0 : std::clamp (semitones, low, high);
}
} // namespace

void SpectralVoice::tick (float& left, float& right, double pitchSemitones, double formantSemitones,
                          float pitchHz, bool voiced) noexcept
{
    auto& s = *impl;
    if (! s.ready)
    {
        left = right = 0.0f;
        return;
    }
    auto& stretch = s.stretch;
    // Control values update only every 32 samples, starting with the first tick.
    if (s.sampleCount % 32 == 0)
    {
        if (pitchHz > 0.0f && std::isfinite (pitchHz))
            s.smoothedPitchHz = s.smoothedPitchHz <= 0.0
                                    ? pitchHz
                                    : s.smoothedPitchHz + (pitchHz - s.smoothedPitchHz) * s.pitchSmoothing;
        const auto pitch = static_cast<float> (clampedAmount (pitchSemitones, -24.0, 24.0));
        const auto formant = static_cast<float> (clampedAmount (formantSemitones, -6.0, 12.0));
        // The factors are recomputed only when the clamped amount changes, or on the first update
        // after a reset.
        if (! s.parametersKnown || pitch != s.appliedPitch)
        {
            stretch.transposeFactor = std::exp2 (pitch / 12.0f);
            stretch.tonalityLimit = 1.0f;
        }
        if (! s.parametersKnown || formant != s.appliedFormant)
        {
            const float factor = std::exp2 (formant / 12.0f);
            stretch.formantFactor = factor;
            stretch.formantFactorInverse = 1.0f / factor;
            stretch.formantCompensation = true;
        }
        s.appliedPitch = pitch;
        s.appliedFormant = formant;
        s.parametersKnown = true;
        // The smoothed pitch is passed in cycles per sample, or 0 while no pitch has been seen.
        stretch.formantBase = s.smoothedPitchHz > 0.0 ? static_cast<float> (s.smoothedPitchHz / s.sampleRate) : 0.0f;
        float hint = voiced && pitchHz > 0.0f ? static_cast<float> (pitchHz / s.sampleRate) : 0.0f;
        // The hint must lie strictly between 0 and 0.5 cycles per sample; anything else, including
        // a NaN, becomes 0.
        if (! std::isfinite (hint) || ! (hint > 0.0f && hint < 0.5f))
            hint = 0.0f;
        stretch.pitchHint = hint;
    }
    left = sanitised (left);
    right = sanitised (right);
    s.dryLeft.push (left);
    s.dryRight.push (right);
    if ((left != 0.0f || right != 0.0f) && s.firstSignal < 0)
        s.firstSignal = static_cast<std::int64_t> (s.sampleCount);
    // The latch reacts on every tick; a NaN argument is ignored.
    if (std::abs (pitchSemitones) > 1.0e-4 || std::abs (formantSemitones) > 1.0e-4)
        s.shiftRequested = true;

    // Mid is (L + R)/2 and side is (L - R)/2; the sum and difference below restore L and R.
    float in[2] = { (left + right) * 0.5f, (left - right) * 0.5f };
    float out[2] = { 0.0f, 0.0f };
    const float* inputs[2] = { &in[0], &in[1] };
    float* outputs[2] = { &out[0], &out[1] };
    stretch.process (inputs, outputs, 1);
    left = sanitised (out[0] + out[1]);
    right = sanitised (out[0] - out[1]);

    if (s.alignDelay >= 1)
    {
        const auto d = static_cast<std::size_t> (s.alignDelay);
        s.wetLeft.push (left);
        s.wetRight.push (right);
        left = s.wetLeft.at (d);
        right = s.wetRight.at (d);
    }

    const auto n = static_cast<std::size_t> (s.windowSamples);
    // Until a shift is first asked for, the output ignores the stretch and plays the dry input
    // delayed by the window. The latch is cleared only by `reset`.
    if (! s.shiftRequested)
    {
        left = s.dryLeft.at (n);
        right = s.dryRight.at (n);
    }
    else if (s.firstSignal < 0 || s.sampleCount < static_cast<std::uint64_t> (s.firstSignal) + n)
    {
        left = right = 0.0f;
        // Setting the crossfade to 1 here means a shift that is active before the output starts
        // skips the dry-to-wet fade and only ramps in.
        s.dryToWet = 1.0;
    }
    else
    {
        // 5 ms fade: 240 samples at 48 kHz.
        const double fade = 0.005 * s.sampleRate;
        if (s.dryToWet < 1.0)
        {
            s.dryToWet = std::min (s.dryToWet + 1.0 / fade, 1.0);
            left = crossfade (s.dryLeft.at (n), left, s.dryToWet);
            right = crossfade (s.dryRight.at (n), right, s.dryToWet);
        }
        // Never negative here, since this branch runs only once `sampleCount` has reached
        // `firstSignal + n`; the gain ramps from 0 at that tick to 1 after `fade` samples.
        const double since = static_cast<double> (s.sampleCount - static_cast<std::uint64_t> (s.firstSignal) - n);
        const auto g = static_cast<float> (std::min (since / fade, 1.0));
        left *= g;
        right *= g;
    }
    ++s.sampleCount;
}
} // namespace talvery::dsp
