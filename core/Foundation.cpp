/*
 * Packs the input gain, output gain and bypass into a fixed 40-byte little-endian record with a
 * checksum, and unpacks it strictly. It also runs an in-place gain and bypass stage on audio.
 * Three `Ramp`s (input gain, output gain and wet level) glide linearly to new targets over
 * `rampSamples` samples. `prepare` derives that length from the sample rate and snaps the ramps
 * through `reset`; `setParameters` then starts glides, and `process` takes one ramp step per
 * sample. Before any `prepare` or `reset`, every ramp sits at 0, so the wet level is 0 and
 * `process` passes the input through.
 */
#include "core/Foundation.h"

#include "core/Fnv1a.h"

#include <cmath>
#include <cstring>

namespace talvery
{
namespace
{
constexpr std::uint8_t magic[4] = { 'Q', 'E', 'F', '0' };
constexpr std::uint8_t secondMagic[4] = { 'T', 'V', 'T', '1' };
constexpr std::uint32_t recordVersion = 1;

// Byte i holds bits 8i to 8i+7 whatever the host order is. For example, 0x01020304 is stored as 04
// 03 02 01.
void putWord (std::uint8_t* at, std::uint32_t word) noexcept
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t> (word >> (8 * i));
}

std::uint32_t getWord (const std::uint8_t* at) noexcept
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t> (at[i]) << (8 * i);
    return word;
}

// memcpy moves the float's bit pattern into a word without breaking aliasing rules.
void putFloat (std::uint8_t* at, float value) noexcept
{
    std::uint32_t word;
    std::memcpy (&word, &value, 4);
    putWord (at, word);
}

float getFloat (const std::uint8_t* at) noexcept
{
    const std::uint32_t word = getWord (at);
    float value;
    std::memcpy (&value, &word, 4);
    return value;
}

// Non-finite gains become 0 dB and others are clamped to ±24 (for example, 30 becomes 24). This
// matches `decodeState`, which refuses anything beyond ±24.
float storableGain (float db) noexcept
{
    if (! std::isfinite (db))
        return 0.0f;
    return db < -24.0f ? -24.0f : (db > 24.0f ? 24.0f : db);
}

// A non-finite gain gives unity. Below -24 dB the result is pinned at 10^(-24/20) ≈ 0.0631, and
// above 24 dB it is clamped. For example, -6 dB gives about 0.501.
float gainFromDb (float db) noexcept
{
    if (! std::isfinite (db))
        return 1.0f;
    if (db < -24.0f)
        return 0.063095726f;
    return std::pow (10.0f, (db < 24.0f ? db : 24.0f) / 20.0f);
}

// Zero, subnormal, infinite and NaN values all become 0.
inline float clean (float x) noexcept { return std::isnormal (x) ? x : 0.0f; }
} // namespace

std::array<std::uint8_t, foundationRecordSize> encodeState (Parameters parameters) noexcept
{
    // Zero-initialised, so the reserved bytes 28 to 35 are 0 and are covered by the checksum.
    std::array<std::uint8_t, foundationRecordSize> record {};
    std::memcpy (record.data(), magic, 4);
    putWord (record.data() + 4, recordVersion);
    std::memcpy (record.data() + 8, secondMagic, 4);
    putWord (record.data() + 12, static_cast<std::uint32_t> (foundationRecordSize));
    putFloat (record.data() + 16, storableGain (parameters.inputGainDb));
    putFloat (record.data() + 20, storableGain (parameters.outputGainDb));
    putWord (record.data() + 24, parameters.bypass ? 1u : 0u);
    putWord (record.data() + 36, fnv1a (record.data(), 36));
    return record;
}

bool decodeState (std::span<const std::uint8_t> record, Parameters& out) noexcept
{
    // The checks run in order: size, both tags, version and size field, checksum, bypass word,
    // then the gain ranges. `out` is written only after all of them pass.
    if (record.size() != foundationRecordSize)
        return false;
    const auto* bytes = record.data();
    if (std::memcmp (bytes, magic, 4) != 0 || std::memcmp (bytes + 8, secondMagic, 4) != 0)
        return false;
    if (getWord (bytes + 4) != recordVersion || getWord (bytes + 12) != foundationRecordSize)
        return false;
    if (getWord (bytes + 36) != fnv1a (bytes, 36))
        return false;
    const std::uint32_t bypassWord = getWord (bytes + 24);
    if (bypassWord > 1)
        return false;
    const float inputDb = getFloat (bytes + 16);
    const float outputDb = getFloat (bytes + 20);
    // Exactly ±24 is accepted, the same bounds `storableGain` clamps to.
    if (! std::isfinite (inputDb) || ! std::isfinite (outputDb) || std::fabs (inputDb) > 24.0f || std::fabs (outputDb) > 24.0f)
        return false;
    out.inputGainDb = inputDb;
    out.outputGainDb = outputDb;
    out.bypass = bypassWord == 1;
    return true;
}

void Foundation::Ramp::reset (float v) noexcept
{
    value = v;
    target = v;
    step = 0.0f;
    remaining = 0;
}

void Foundation::Ramp::set (float newTarget, std::uint64_t samples) noexcept
{
    // An unchanged target leaves a running glide alone, so calling this every block does not
    // restart the ramp.
    if (newTarget == target)
        return;
    target = newTarget;
    remaining = samples;
    // The step divides the distance evenly. For example, going from 1 to 0 over 480 samples gives
    // a step of -1/480. Zero samples jumps straight to the target.
    step = samples > 0 ? (target - value) / static_cast<float> (samples) : 0.0f;
    if (samples == 0)
        value = target;
}

float Foundation::Ramp::next() noexcept
{
    if (remaining == 0)
        return value;
    // The last step lands exactly on the target, so float rounding in the repeated additions
    // cannot leave the value off.
    if (--remaining == 0)
        value = target;
    else
        value += step;
    return value;
}

bool Foundation::supports (int inputs, int outputs) noexcept
{
    return (inputs == 1 && outputs == 1) || (inputs == 1 && outputs == 2) || (inputs == 2 && outputs == 2);
}

void Foundation::prepare (double sampleRate, Parameters parameters) noexcept
{
    // The ramp lasts 1% of a second, rounded: 48000 Hz gives 480 samples and 44100 Hz gives 441.
    // Rates that are non-finite or outside 1 kHz to 768 kHz fall back to 480.
    if (std::isfinite (sampleRate) && sampleRate >= 1000.0 && sampleRate <= 768000.0)
    {
        const auto samples = static_cast<std::uint64_t> (std::llround (sampleRate * 0.01));
        rampSamples = samples > 1 ? samples : 1;
    }
    else
    {
        rampSamples = 480;
    }
    reset (parameters);
}

void Foundation::reset (Parameters parameters) noexcept
{
    input.reset (gainFromDb (parameters.inputGainDb));
    output.reset (gainFromDb (parameters.outputGainDb));
    // A wet level of 1 means fully processed and 0 means bypassed.
    wet.reset (parameters.bypass ? 0.0f : 1.0f);
}

void Foundation::setParameters (Parameters parameters) noexcept
{
    input.set (gainFromDb (parameters.inputGainDb), rampSamples);
    output.set (gainFromDb (parameters.outputGainDb), rampSamples);
    wet.set (parameters.bypass ? 0.0f : 1.0f, rampSamples);
}

Peaks Foundation::process (float* const* channels, int inputs, int outputs, std::size_t samples) noexcept
{
    Peaks peaks;
    if (channels == nullptr)
        return peaks;
    // For an unsupported layout, each output channel that exists is silenced and the peaks stay 0.
    if (! supports (inputs, outputs))
    {
        for (int c = 0; c < outputs; ++c)
            if (channels[c] != nullptr)
                std::memset (channels[c], 0, samples * sizeof (float));
        return peaks;
    }

    for (std::size_t i = 0; i < samples; ++i)
    {
        const float inGain = input.next();
        const float outGain = output.next();
        const float wetLevel = wet.next();

        const float x0 = channels[0] != nullptr ? clean (channels[0][i]) : 0.0f;
        // With one input, that input's sample feeds both outputs.
        const float x1 = inputs == 2 ? (channels[1] != nullptr ? clean (channels[1][i]) : 0.0f) : x0;
        const float x[2] = { x0, x1 };

        for (int c = 0; c < outputs; ++c)
        {
            const float xc = x[c == 0 ? 0 : 1];
            float y;
            // When fully bypassed, the output is the cleaned input, so only a non-normal sample
            // changes (to 0).
            if (wetLevel == 0.0f)
            {
                y = xc;
                peaks.input = std::fmax (peaks.input, std::fabs (y));
            }
            else
            {
                // `clean` runs after each multiply, so an overflow to infinity or a subnormal
                // product becomes 0.
                y = clean (outGain * clean (inGain * xc));
                // During a bypass glide the output crossfades between the dry and processed
                // signals. For example, with x = 0.5, processed 1.0 and wet 0.25, y = 0.5 + 0.5 ×
                // 0.25 = 0.625.
                if (wetLevel != 1.0f)
                    y = clean (xc + clean ((y - xc) * wetLevel));
                peaks.input = std::fmax (peaks.input, std::fabs (xc));
            }
            peaks.output = std::fmax (peaks.output, std::fabs (y));
            // A null output channel still counts toward the peaks but is not written.
            if (channels[c] != nullptr)
                channels[c][i] = y;
        }
    }
    return peaks;
}
} // namespace talvery
