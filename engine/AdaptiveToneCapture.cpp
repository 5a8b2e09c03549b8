/*
 * Fills the capture's 250 frames on the audio thread and hands them to the panel through the state
 * word. capture restarts both channels' band filters and counters whenever the armed word or the
 * rate changes. It feeds every sample through Bands::add and calls closeFrame each time a frame's
 * worth of samples has gathered. closeFrame turns the louder channel's sums into dB and zeroes the
 * accumulators while filter state runs on. After the last frame the audio thread tries to move the
 * word to complete; arm, cancel and collect are the panel's moves on the same word.
 */
#include "engine/AdaptiveToneCapture.h"
#include "engine/SampleGuard.h"

#include <algorithm>
#include <cmath>

namespace talvery::dsp
{
namespace
{
inline float toDb(double power) noexcept
{
    // The 1e-12 floor maps silence to 10 × log10(1e-12) = -120 dB, matching Frame's defaults, and
    // keeps log10 away from zero.
    return static_cast<float>(10.0 * std::log10(std::max(power, 1.0e-12)));
}
} // namespace

void AdaptiveToneCapture::Bands::prepare(double sampleRate) noexcept
{
    // Each corner is capped at 0.44 of the rate: at 8000 Hz the 3200 Hz centre stays, but the 6500
    // Hz high-pass moves down to 3520 Hz.
    const double limit = 0.44 * sampleRate;
    lowPass.design(Biquad::lowPass, sampleRate, std::min(62.0, limit), 0.707, 0.0);
    bandPass.design(Biquad::bandPass, sampleRate, std::min(3200.0, limit), 0.85, 0.0);
    highPass.design(Biquad::highPass, sampleRate, std::min(6500.0, limit), 0.707, 0.0);
}

void AdaptiveToneCapture::Bands::add(float x) noexcept
{
    const double d = sanitise(static_cast<double>(x));
    const double square = d * d;
    sumOfSquares += square;
    largestSquare = std::max(largestSquare, square);

    // The band outputs are measured as the single-precision signal they would be.
    const double lo = sanitise(static_cast<double>(static_cast<float>(lowPass.step(d))));
    const double mid = sanitise(static_cast<double>(static_cast<float>(bandPass.step(d))));
    const double hi = sanitise(static_cast<double>(static_cast<float>(highPass.step(d))));
    lowEnergy += lo * lo;
    bandEnergy += mid * mid;
    highEnergy += hi * hi;
}

void AdaptiveToneCapture::Bands::clear() noexcept
{
    lowPass.makeIdentity();
    bandPass.makeIdentity();
    highPass.makeIdentity();
    clearAccumulators();
}

void AdaptiveToneCapture::Bands::clearAccumulators() noexcept
{
    sumOfSquares = 0.0;
    largestSquare = 0.0;
    lowEnergy = 0.0;
    bandEnergy = 0.0;
    highEnergy = 0.0;
}

AdaptiveToneCapture::AdaptiveToneCapture() noexcept = default;

void AdaptiveToneCapture::capture(double sampleRate, const float* left, const float* right, int count) noexcept
{
    const std::uint32_t w = stateWord.load(std::memory_order_acquire);
    if (left == nullptr || (w & stateMask) != stateArmed || !std::isfinite(sampleRate) || sampleRate < 8000.0
        || sampleRate > 768000.0)
        return;

    // The word carries the sequence number, so a re-arming at an unchanged rate still differs from
    // startedWord and restarts.
    if (w != startedWord || sampleRate != rate)
    {
        // A new arming (or a new rate) starts the capture over.
        startedWord = w;
        rate = sampleRate;
        // A frame is 20 ms of samples: 960 at 48 kHz, 882 at 44.1 kHz.
        lengthOfFrame = static_cast<int>(std::round(sampleRate / 50.0));
        written = 0;
        samplesInFrame = 0;
        // Clearing first leaves every filter undesigned, so the prepare calls below redesign all
        // three from zero state even when the rate is unchanged.
        leftBands.clear();
        rightBands.clear();
        leftBands.prepare(sampleRate);
        rightBands.prepare(sampleRate);
    }

    // A capture that already finished but could not be marked complete waits
    // for the panel to move the word.
    if (written >= static_cast<std::uint64_t>(frameCount))
        return;

    const bool hasRight = right != nullptr;
    for (int i = 0; i < count; ++i)
    {
        leftBands.add(left[i]);
        if (hasRight)
            rightBands.add(right[i]);
        // samplesInFrame carries over between blocks, so one frame may span several blocks.
        if (++samplesInFrame < lengthOfFrame)
            continue;

        closeFrame(hasRight);
        if (written == static_cast<std::uint64_t>(frameCount))
        {
            // Fails, and leaves the result unmarked, when the panel cancelled
            // or re-armed since this block's load.
            std::uint32_t expected = w;
            // expected holds the word loaded at the start of the block; on success the sequence
            // bits are kept and only the state becomes 2. The rest of the block is then left
            // unread.
            stateWord.compare_exchange_strong(expected, (w & ~stateMask) | stateComplete, std::memory_order_release,
                                              std::memory_order_relaxed);
            return;
        }
    }
}

void AdaptiveToneCapture::closeFrame(bool hasRight) noexcept
{
    const double n = static_cast<double>(lengthOfFrame);
    // Level and band energies come from whichever channel had more energy over the frame, the peak
    // from both; a mono block reads only the left.
    const Bands& loud = (hasRight && rightBands.sumOfSquares > leftBands.sumOfSquares) ? rightBands : leftBands;
    const double largest = hasRight ? std::max(leftBands.largestSquare, rightBands.largestSquare)
                                    : leftBands.largestSquare;

    Frame& f = frameData[static_cast<std::size_t>(written)];
    f.level = toDb(loud.sumOfSquares / n);
    f.peak = toDb(largest);
    f.low = toDb(loud.lowEnergy / n);
    f.presence = toDb(loud.bandEnergy / n);
    f.air = toDb(loud.highEnergy / n);
    ++written;

    // Only the sums restart; the filters keep their state, so a frame boundary does not disturb
    // them.
    leftBands.clearAccumulators();
    rightBands.clearAccumulators();
    samplesInFrame = 0;
}

std::uint32_t AdaptiveToneCapture::arm() noexcept
{
    const std::uint32_t w = stateWord.load(std::memory_order_relaxed);
    // Adding 5 to the word with its state bits cleared raises the sequence field at bit 2 by one
    // and sets state 1: word 6 (sequence 1, complete) becomes 4 + 5 = 9 (sequence 2, armed).
    const std::uint32_t armed = (w & ~stateMask) + 5u; // next sequence number, state 1
    stateWord.store(armed, std::memory_order_release);
    return armed;
}

void AdaptiveToneCapture::cancel() noexcept
{
    // Only the state bits are cleared, so the sequence number survives and the next arm still
    // raises it.
    stateWord.fetch_and(~stateMask, std::memory_order_acq_rel);
}

bool AdaptiveToneCapture::collect(Measurement& out) noexcept
{
    const std::uint32_t w = stateWord.load(std::memory_order_acquire);
    if ((w & stateMask) != stateComplete)
        return false;
    // The acquire load that saw complete pairs with the audio thread's release exchange, so the
    // frames read here are the finished ones.
    out.frames = frameData;
    out.sampleRate = rate;
    out.complete = true;
    // Only the panel moves the word out of complete, so a plain store is enough here.
    stateWord.store(w & ~stateMask, std::memory_order_release);
    return true;
}

} // namespace talvery::dsp
