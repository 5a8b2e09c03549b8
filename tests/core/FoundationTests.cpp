/*
 * Tests the 40-byte foundation record and the Foundation gain stage. Record tests encode
 * Parameters, read fields back with little-endian helpers, and patch fields before resealing the
 * trailing checksum, so decodeState meets only the intended defect. Stage tests call prepare with
 * a rate and Parameters, sometimes setParameters, and then process on caller-owned channel arrays.
 * They check the gains, the allowed channel pairs, sample clean-up, the bypass crossfade, the ramp
 * length and that processing allocates nothing.
 */
#include "core/Fnv1a.h"
#include "core/Foundation.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace talvery
{
namespace
{
using Record = std::array<std::uint8_t, foundationRecordSize>;

// Reads the word little-endian, lowest byte first, so bytes 01 00 00 00 give 1 on any host.
std::uint32_t wordAt (const Record& r, std::size_t at)
{
    return static_cast<std::uint32_t> (r[at]) | static_cast<std::uint32_t> (r[at + 1]) << 8
           | static_cast<std::uint32_t> (r[at + 2]) << 16 | static_cast<std::uint32_t> (r[at + 3]) << 24;
}

// memcpy copies the bits with no numeric conversion, so NaN and the sign of -0.0f survive.
float floatAt (const Record& r, std::size_t at)
{
    const auto w = wordAt (r, at);
    float f;
    std::memcpy (&f, &w, 4);
    return f;
}

void putWord (Record& r, std::size_t at, std::uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        r[at + i] = static_cast<std::uint8_t> (w >> (8 * i));
}

void putFloat (Record& r, std::size_t at, float f)
{
    std::uint32_t w;
    std::memcpy (&w, &f, 4);
    putWord (r, at, w);
}

// Recomputes the checksum at offset 36 over bytes 0..35. A patched record then fails only on the
// patched field, not on a stale checksum.
void reseal (Record& r) { putWord (r, 36, fnv1a (r.data(), 36)); }

// The expected layout is the first magic, version 1, the second magic and size 40. Then come the
// input gain, output gain, bypass word, reserved bytes 28..35 and finally fnv1a of the first 36
// bytes.
TEST (FoundationRecord, NeutralParametersEncodeToTheDocumentedLayout)
{
    const Record r = encodeState (Parameters {});
    EXPECT_EQ (0, std::memcmp (r.data(), "QEF0", 4));
    EXPECT_EQ (wordAt (r, 4), 1u);
    EXPECT_EQ (0, std::memcmp (r.data() + 8, "TVT1", 4));
    EXPECT_EQ (wordAt (r, 12), 40u);
    EXPECT_EQ (wordAt (r, 16), 0u); // +0.0f
    EXPECT_EQ (wordAt (r, 20), 0u);
    EXPECT_EQ (wordAt (r, 24), 0u);
    EXPECT_EQ (wordAt (r, 28), 0u);
    EXPECT_EQ (wordAt (r, 32), 0u);
    EXPECT_EQ (wordAt (r, 36), fnv1a (r.data(), 36));
}

TEST (FoundationRecord, RoundTripsEveryLegalValueExactly)
{
    // The gains are compared with memcmp instead of == because == treats -0.0f and +0.0f as equal,
    // and the bits themselves must round-trip.
    for (const Parameters p : { Parameters { -24.0f, 24.0f, true }, Parameters { 3.25f, -0.01f, false },
                                Parameters { -0.0f, 12.5f, true } })
    {
        const Record r = encodeState (p);
        // The 99 dB start values expose any field that decode leaves unwritten.
        Parameters out { 99.0f, 99.0f, false };
        ASSERT_TRUE (decodeState (r, out));
        EXPECT_EQ (std::memcmp (&out.inputGainDb, &p.inputGainDb, 4), 0);
        EXPECT_EQ (std::memcmp (&out.outputGainDb, &p.outputGainDb, 4), 0);
        EXPECT_EQ (out.bypass, p.bypass);
        EXPECT_EQ (wordAt (r, 24), p.bypass ? 1u : 0u);
    }
}

TEST (FoundationRecord, StoresOutOfRangeAndNonFiniteGainsClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in;
        float stored;
    };
    // NaN and both infinities are stored as 0, 30 and -30 are clamped to 24 and -24, and 24 stays
    // as it is. The clamped record must still decode.
    for (const Case c : { Case { nan, 0.0f }, Case { 30.0f, 24.0f }, Case { -30.0f, -24.0f }, Case { inf, 0.0f },
                          Case { -inf, 0.0f }, Case { 24.0f, 24.0f } })
    {
        const Record r = encodeState ({ c.in, c.in, false });
        EXPECT_EQ (floatAt (r, 16), c.stored) << c.in;
        EXPECT_EQ (floatAt (r, 20), c.stored) << c.in;
        Parameters out;
        EXPECT_TRUE (decodeState (r, out));
    }
}

TEST (FoundationRecord, RefusesDamagedOrIllegalRecordsAndLeavesTheOutputAlone)
{
    const Record good = encodeState ({ 1.5f, -2.5f, true });
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Most cases reseal, so the named field is the only defect. The reserved-byte and checksum
    // cases keep the old checksum and must fail on it.
    const auto mutated = [&] (auto change, bool resealed)
    {
        Record r = good;
        change (r);
        if (resealed)
            reseal (r);
        return std::vector<std::uint8_t> (r.begin(), r.end());
    };
    cases.push_back ({ "input 24.5 dB", mutated ([] (Record& r) { putFloat (r, 16, 24.5f); }, true) });
    cases.push_back ({ "output -24.5 dB", mutated ([] (Record& r) { putFloat (r, 20, -24.5f); }, true) });
    cases.push_back ({ "NaN gain", mutated ([] (Record& r) { putFloat (r, 16, std::numeric_limits<float>::quiet_NaN()); }, true) });
    cases.push_back ({ "bypass word 2", mutated ([] (Record& r) { putWord (r, 24, 2); }, true) });
    cases.push_back ({ "version 2", mutated ([] (Record& r) { putWord (r, 4, 2); }, true) });
    cases.push_back ({ "size field 41", mutated ([] (Record& r) { putWord (r, 12, 41); }, true) });
    cases.push_back ({ "first magic", mutated ([] (Record& r) { r[3] = '1'; }, true) });
    cases.push_back ({ "second magic", mutated ([] (Record& r) { r[8] = 'X'; }, true) });
    cases.push_back ({ "reserved byte, checksum kept", mutated ([] (Record& r) { r[30] = 1; }, false) });
    cases.push_back ({ "checksum", mutated ([] (Record& r) { r[39] ^= 0x80; }, false) });
    // The length must be exactly 40, so 39, 41 and 0 bytes all fail even when the leading bytes
    // match a good record.
    auto shorter = std::vector<std::uint8_t> (good.begin(), good.end() - 1);
    cases.push_back ({ "39 bytes", shorter });
    auto longer = std::vector<std::uint8_t> (good.begin(), good.end());
    longer.push_back (0);
    cases.push_back ({ "41 bytes", longer });
    cases.push_back ({ "empty", {} });

    for (const auto& c : cases)
    {
        // These preset values appear in no case, so the checks below prove that a refused decode
        // writes nothing.
        Parameters out { 7.0f, -7.0f, false };
        EXPECT_FALSE (decodeState (c.bytes, out)) << c.what;
        EXPECT_EQ (out.inputGainDb, 7.0f) << c.what;
        EXPECT_EQ (out.outputGainDb, -7.0f) << c.what;
        EXPECT_FALSE (out.bypass) << c.what;
    }

    // A reserved byte that is resealed is accepted: reserved bytes are not checked.
    Record reserved = good;
    reserved[31] = 0x5a;
    reseal (reserved);
    Parameters out;
    EXPECT_TRUE (decodeState (reserved, out));
}

TEST (FoundationRamp, StepsLinearlyAndLandsExactlyOnTheTarget)
{
    Foundation::Ramp ramp;
    ramp.reset (0.3f);
    EXPECT_EQ (ramp.next(), 0.3f);
    // The ramp takes seven steps from 0.3 to 1.0. The first six values rise strictly, the seventh
    // is exactly 1.0, and later calls hold it with remaining at 0.
    ramp.set (1.0f, 7);
    float last = 0.3f;
    for (int i = 0; i < 6; ++i)
    {
        const float v = ramp.next();
        EXPECT_GT (v, last);
        last = v;
    }
    EXPECT_EQ (ramp.next(), 1.0f);
    EXPECT_EQ (ramp.next(), 1.0f);
    EXPECT_EQ (ramp.remaining, 0u);

    // Re-aiming at the present target restarts nothing.
    ramp.set (0.0f, 4);
    ramp.next();
    const auto remaining = ramp.remaining;
    // Setting the same target 0.0 with a longer length leaves remaining untouched, so the ramp in
    // flight keeps its pace.
    ramp.set (0.0f, 100);
    EXPECT_EQ (ramp.remaining, remaining);
}

TEST (FoundationStage, SupportsOnlyMonoAndStereoPairs)
{
    struct Case
    {
        int in, out;
        bool ok;
    };
    // Only 1→1, 1→2 and 2→2 pass. Zero inputs, more inputs than outputs, or three of either fail.
    for (const Case c : { Case { 1, 1, true }, Case { 1, 2, true }, Case { 2, 2, true }, Case { 2, 1, false },
                          Case { 0, 2, false }, Case { 2, 3, false }, Case { 3, 2, false } })
        EXPECT_EQ (Foundation::supports (c.in, c.out), c.ok) << c.in << " -> " << c.out;
}

TEST (FoundationStage, UnsupportedPairClearsTheOutputsAndReportsNoPeaks)
{
    Foundation stage;
    stage.prepare (48000.0, {});
    std::vector<float> a (64, 0.7f), b (64, 0.7f);
    float* channels[] = { a.data(), b.data() };
    // The refused 2→1 pair zeroes its one output channel and measures no peaks.
    const Peaks peaks = stage.process (channels, 2, 1, a.size());
    EXPECT_EQ (peaks.input, 0.0f);
    EXPECT_EQ (peaks.output, 0.0f);
    for (float v : a)
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (b[0], 0.7f); // only the outputs are cleared

    const Peaks none = stage.process (nullptr, 1, 1, 64);
    EXPECT_EQ (none.input, 0.0f);
}

TEST (FoundationStage, AppliesBothGainsAndReportsPeaks)
{
    Foundation stage;
    stage.prepare (48000.0, { 6.0f, -12.0f, false });
    // The two gains multiply: +6 dB times −12 dB is about 1.995 × 0.251 ≈ 0.501.
    const float gain = std::pow (10.0f, 6.0f / 20.0f) * std::pow (10.0f, -12.0f / 20.0f);
    std::vector<float> left (256), right (256);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * std::sin (0.05f * static_cast<float> (i));
        right[i] = -0.25f;
    }
    const auto dryLeft = left;
    float* channels[] = { left.data(), right.data() };
    const Peaks peaks = stage.process (channels, 2, 2, left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR (left[i], dryLeft[i] * gain, 1.0e-6f);
        ASSERT_NEAR (right[i], -0.25f * gain, 1.0e-6f);
    }
    // The input peak is taken before gain and the output peak after it. The sampled sine comes
    // within 1e-3 of its 0.5 amplitude.
    EXPECT_NEAR (peaks.input, 0.5f, 1.0e-3f);
    EXPECT_NEAR (peaks.output, 0.5f * gain, 1.0e-3f);
}

TEST (FoundationStage, MonoInputFeedsBothOutputs)
{
    Foundation stage;
    stage.prepare (44100.0, { -6.0f, 0.0f, false });
    // right starts at 9.0, so the check proves it is overwritten with the processed mono signal.
    std::vector<float> left (32, 0.4f), right (32, 9.0f);
    float* channels[] = { left.data(), right.data() };
    stage.process (channels, 1, 2, left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], right[i]);
        ASSERT_NEAR (left[i], 0.4f * std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    }
}

TEST (FoundationStage, NonFiniteAndSubnormalSamplesBecomeZero)
{
    Foundation stage;
    stage.prepare (48000.0, { 3.0f, 0.0f, false });
    // NaN, both infinities and the subnormal 1e-40 become 0 and stay out of the peaks. Only 0.5 is
    // raised by +3 dB, and it sets the input peak.
    std::vector<float> samples { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1.0e-40f, 0.5f };
    float* channels[] = { samples.data() };
    const Peaks peaks = stage.process (channels, 1, 1, samples.size());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ (samples[i], 0.0f) << i;
    EXPECT_GT (samples[4], 0.5f);
    EXPECT_EQ (peaks.input, 0.5f);
    EXPECT_TRUE (std::isfinite (peaks.output));

    // The gain of a non-finite dB setting is unity.
    Foundation unity;
    // Each non-finite gain acts as 0 dB, so 0.25 passes through unchanged.
    unity.prepare (48000.0, { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), false });
    float x = 0.25f;
    float* one[] = { &x };
    unity.process (one, 1, 1, 1);
    EXPECT_EQ (x, 0.25f);
}

TEST (FoundationStage, BypassCrossfadesLinearlyOverTenMilliseconds)
{
    Foundation stage;
    const Parameters on { 0.0f, 6.0f, false };
    stage.prepare (48000.0, on);
    // 480 samples is 10 ms at 48 kHz.
    ASSERT_EQ (stage.rampSamples, 480u);
    const float gain = std::pow (10.0f, 6.0f / 20.0f);

    std::vector<float> block (600, 0.5f);
    float* channels[] = { block.data() };
    stage.setParameters ({ 0.0f, 6.0f, true });
    const Peaks peaks = stage.process (channels, 1, 1, block.size());
    // Sample i keeps a wet weight of 1 − (i + 1)/480. For example, i = 239 gives 0.5 + (0.998 −
    // 0.5) × 0.5 ≈ 0.749. From sample 479 on, the output is the dry input.
    for (int i = 0; i < 479; ++i)
    {
        const float wet = 1.0f - static_cast<float> (i + 1) / 480.0f;
        ASSERT_NEAR (block[i], 0.5f + (0.5f * gain - 0.5f) * wet, 2.0e-5f) << i;
    }
    for (std::size_t i = 479; i < block.size(); ++i)
        ASSERT_EQ (block[i], 0.5f) << i; // bypassed: the input, bit for bit
    EXPECT_EQ (peaks.input, 0.5f);
    // The output peak is sample 0, the wettest sample, at weight 479/480.
    EXPECT_NEAR (peaks.output, 0.5f + (0.5f * gain - 0.5f) * (479.0f / 480.0f), 2.0e-5f);
}

TEST (FoundationStage, RampLengthFollowsTheRateWithinItsRange)
{
    struct Case
    {
        double rate;
        std::uint64_t samples;
    };
    // The ramp is 10 ms of the rate, rounded, so 22050 gives 220.5 → 221. Rates from 1000 to
    // 768000 Hz are used as given, while 999, one million and NaN fall back to 480.
    for (const Case c : { Case { 44100.0, 441 }, Case { 96000.0, 960 }, Case { 1000.0, 10 }, Case { 768000.0, 7680 },
                          Case { 999.0, 480 }, Case { 1.0e6, 480 }, Case { std::numeric_limits<double>::quiet_NaN(), 480 },
                          Case { 22050.0, 221 } })
    {
        Foundation stage;
        stage.prepare (c.rate, {});
        EXPECT_EQ (stage.rampSamples, c.samples) << c.rate;
    }
}

TEST (FoundationStage, GainsBelowTheRangeUseTheFloorGain)
{
    Foundation stage;
    stage.prepare (48000.0, { -40.0f, 0.0f, false });
    float x = 1.0f;
    float* one[] = { &x };
    stage.process (one, 1, 1, 1);
    // −40 dB drops to the −24 dB floor, and 10^(−24/20) ≈ 0.063095726.
    EXPECT_EQ (x, 0.063095726f);
}

TEST (FoundationStage, ProcessingAllocatesNothing)
{
    Foundation stage;
    stage.prepare (48000.0, {});
    std::vector<float> left (512, 0.1f), right (512, 0.2f);
    float* channels[] = { left.data(), right.data() };
    // Everything from here to the check must allocate nothing: setParameters with a bypass change,
    // a 2→2 process and encodeState.
    test::AllocationScope scope;
    stage.setParameters ({ -3.0f, 2.0f, true });
    stage.process (channels, 2, 2, left.size());
    EXPECT_EQ (encodeState ({ 1.0f, 2.0f, false })[0], 'Q');
    EXPECT_EQ (scope.allocations(), 0u);
}
} // namespace
} // namespace talvery
