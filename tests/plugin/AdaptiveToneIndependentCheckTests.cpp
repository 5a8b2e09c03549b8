// The adaptive tone suggestion against an independent float32 reading of its
// steps in Python, over seeded phrase-and-pause measurements.
#include "engine/AdaptiveToneSuggestion.h"
#include "support/PythonCheck.h"
#include "support/TempFolder.h"
#include "support/ToneMeasurements.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>

namespace talvery
{
namespace
{
// Copies the float's bits through memcpy into an unsigned 32-bit value and widens it to int64, so
// a var holds it without a sign change; for example, 1.0f gives 1065353216.
juce::int64 bitsOf (float x)
{
    std::uint32_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return (juce::int64) b;
}

// An absent optional group becomes a void var; a present one becomes an array of its values' bits,
// in the order given.
juce::var group (bool present, std::initializer_list<float> values)
{
    if (! present)
        return {};
    juce::Array<juce::var> out;
    for (const float v : values)
        out.add (bitsOf (v));
    return out;
}

// Each group is read through value_or, so an absent group still has default values to pass, and
// group() then drops them.
juce::var resultRecord (const dsp::AdaptiveToneSuggestion& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("status", s.status);
    o->setProperty ("peak", bitsOf (s.peakDb));
    o->setProperty ("trim", bitsOf (s.trimDb));
    const auto eq = s.eq.value_or (dsp::AdaptiveToneSuggestion::Eq {});
    const auto c = s.compressor.value_or (dsp::AdaptiveToneSuggestion::Compressor {});
    const auto d = s.deEsser.value_or (dsp::AdaptiveToneSuggestion::DeEsser {});
    const auto e = s.expander.value_or (dsp::AdaptiveToneSuggestion::Expander {});
    o->setProperty ("eq", group (s.eq.has_value(), { eq.lowCutHz, eq.presenceDb, eq.airDb }));
    o->setProperty ("compressor", group (s.compressor.has_value(), { c.thresholdDb, c.ratio, c.releaseMs }));
    o->setProperty ("deEsser", group (s.deEsser.has_value(), { d.frequencyHz, d.amountPercent, d.rangeDb }));
    o->setProperty ("expander", group (s.expander.has_value(), { e.thresholdDb, e.rangeDb, e.releaseMs }));
    return o;
}

// The checker script is resolved beside the fixtures folder, in an engine folder under the same
// parent.
test::PythonRun runCheck (const juce::File& dump)
{
    const juce::String fixtures = TALVERY_SPEC_FIXTURES;
    return test::runPython (
        TALVERY_PYTHON,
        { juce::File (fixtures).getSiblingFile ("engine/adaptive_tone_suggestion_check.py").getFullPathName(),
          dump.getFullPathName() });
}

TEST (AdaptiveToneIndependentCheck, PythonReadingAgreesOn200Measurements)
{
    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    test::TempFolder temp;
    juce::Array<juce::var> cases;
    int made = 0, groups[4] {}, statuses[3] {};
    // The fixed seed keeps the gains, and with them the dump, the same on every run.
    juce::Random gains (62);
    for (std::uint32_t seed = 1; seed <= 200; ++seed)
    {
        const auto m = test::randomPhraseAndPause (seed);
        // Draws a gain in [-12, 12) dB, rounded to one decimal; for example, nextFloat 0.8 gives
        // 0.8 × 24 − 12 = 7.2, then 72 after scaling, which rounds back to 7.2.
        const float gain = std::round ((gains.nextFloat() * 24.0f - 12.0f) * 10.0f) / 10.0f;
        const auto s = dsp::suggestAdaptiveTone (m, gain);
        // Counts each outcome by its status, which indexes an array of three, so every status must
        // lie in 0 to 2; status 0 also counts as made.
        ++statuses[s.status];
        made += s.status == 0;
        groups[0] += s.eq.has_value();
        groups[1] += s.compressor.has_value();
        groups[2] += s.deEsser.has_value();
        groups[3] += s.expander.has_value();

        auto* o = new juce::DynamicObject();
        juce::Array<juce::var> frames;
        for (const auto& f : m.frames)
            frames.add (juce::Array<juce::var> { bitsOf (f.level), bitsOf (f.peak), bitsOf (f.low),
                                                 bitsOf (f.presence), bitsOf (f.air) });
        o->setProperty ("frames", frames);
        o->setProperty ("rate", m.sampleRate);
        o->setProperty ("gain", bitsOf (gain));
        o->setProperty ("result", resultRecord (s));
        cases.add (o);
    }
    // The cases reach every outcome and every group.
    EXPECT_GE (made, 60);
    EXPECT_GE (statuses[1], 10);
    EXPECT_GE (statuses[2], 5);
    for (const int n : groups)
        EXPECT_GE (n, 10);

    const auto file = temp.child ("dump.json");
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (cases, true)));
    const auto run = runCheck (file);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("ok: 200 measurements")) << run.output;

    // The check is live: one bit of one threshold fails it.
    for (auto& c : cases)
        if (auto* result = c["result"].getDynamicObject(); result != nullptr && c["result"]["compressor"].isArray())
        {
            auto* values = result->getProperty ("compressor").getArray();
            // Flips the lowest bit of the first compressor value, the threshold, in the first case
            // that has a compressor. The float then differs by one unit in the last place, so only
            // an exact bit comparison in the check catches it.
            values->set (0, (juce::int64) (*values)[0] ^ 1);
            break;
        }
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (cases, true)));
    const auto broken = runCheck (file);
    // Exit code 1 and the group's name in the output show that the mismatch was both found and
    // located.
    EXPECT_EQ (broken.exitCode, 1) << broken.output;
    EXPECT_TRUE (broken.output.contains ("compressor")) << broken.output;
}
} // namespace
} // namespace talvery
