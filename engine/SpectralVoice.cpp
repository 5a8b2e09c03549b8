#include "engine/SpectralVoice.h"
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

    float at (std::size_t delay) const noexcept
    {
        const auto n = samples.size();
        delay = std::min (delay, n - 3);
        return samples[(writeIndex + n - 1 - delay) % n];
    }
};
} // namespace

// The stretch itself is not built yet: until it is, the voice always takes
// the dry path, which already carries exactly the N samples of latency the
// processed path will have.
struct SpectralVoice::Impl
{
    Ring wetLeft, wetRight;
    Ring dryLeft, dryRight;
    double sampleRate = 48000.0;
    int alignDelay = 0;
    int windowSamples = 0;
    int preRoll = 0;
    std::uint64_t sampleCount = 0;
    std::int64_t firstSignal = -1;
    bool shiftRequested = false;
    bool ready = false;
    double smoothedPitchHz = 0.0;
    double pitchSmoothing = 0.0;
    float appliedPitch = 0.0f;
    float appliedFormant = 0.0f;
    bool parametersKnown = false;
    double dryToWet = 0.0;
    int interval = 0;
    int block = 0;
};

SpectralVoice::SpectralVoice() : impl (std::make_unique<Impl>()) {}

SpectralVoice::~SpectralVoice() = default;

bool SpectralVoice::prepare (double rate, int n, int voiceIndex)
{
    auto& s = *impl;
    s.ready = false;
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0)
        return false;
    s.sampleRate = rate;
    s.pitchSmoothing = 1.0 - std::exp (-32.0 / (0.015 * rate));
    s.windowSamples = n;
    s.interval = n / 5;
    s.block = 4 * s.interval;
    if (s.interval < 1)
        return false;
    s.preRoll = s.interval * std::clamp (voiceIndex, 0, 9) / 10;
    // Input latency B - B/2 plus output latency B/2 + I: 5 I in all.
    s.alignDelay = n - 5 * s.interval;
    if (s.alignDelay < 0)
        return false;
    s.wetLeft.resize (static_cast<std::size_t> (s.alignDelay) + 4);
    s.wetRight.resize (static_cast<std::size_t> (s.alignDelay) + 4);
    s.dryLeft.resize (static_cast<std::size_t> (std::max (n + 4, 4)));
    s.dryRight.resize (static_cast<std::size_t> (std::max (n + 4, 4)));
    s.ready = true;
    reset();
    return true;
}

void SpectralVoice::reset() noexcept
{
    auto& s = *impl;
    if (! s.ready)
        return;
    s.wetLeft.clear();
    s.wetRight.clear();
    s.dryLeft.clear();
    s.dryRight.clear();
    s.sampleCount = 0;
    s.firstSignal = -1;
    s.shiftRequested = false;
    s.smoothedPitchHz = 0.0;
    s.parametersKnown = false;
    s.dryToWet = 0.0;
}

int SpectralVoice::analysisLatency() const noexcept
{
    return impl->ready ? impl->block / 2 : 0;
}

bool SpectralVoice::isReady() const noexcept
{
    return impl->ready;
}

void SpectralVoice::tick (float& left, float& right, double pitchSemitones, double formantSemitones,
                          float pitchHz, bool) noexcept
{
    auto& s = *impl;
    if (! s.ready)
    {
        left = right = 0.0f;
        return;
    }
    if (s.sampleCount % 32 == 0)
    {
        if (pitchHz > 0.0f && std::isfinite (pitchHz))
            s.smoothedPitchHz = s.smoothedPitchHz <= 0.0
                                    ? pitchHz
                                    : s.smoothedPitchHz + (pitchHz - s.smoothedPitchHz) * s.pitchSmoothing;
        s.appliedPitch = static_cast<float> (std::clamp (pitchSemitones, -24.0, 24.0));
        s.appliedFormant = static_cast<float> (std::clamp (formantSemitones, -6.0, 12.0));
        s.parametersKnown = true;
    }
    left = sanitised (left);
    right = sanitised (right);
    s.dryLeft.push (left);
    s.dryRight.push (right);
    if ((left != 0.0f || right != 0.0f) && s.firstSignal < 0)
        s.firstSignal = static_cast<std::int64_t> (s.sampleCount);
    if (std::max (std::abs (pitchSemitones), std::abs (formantSemitones)) > 1.0e-4)
        s.shiftRequested = true;

    const auto n = static_cast<std::size_t> (s.windowSamples);
    left = s.dryLeft.at (n);
    right = s.dryRight.at (n);
    ++s.sampleCount;
}
} // namespace talvery::dsp
