/*
 * Tests a scenario voice effect: a ScenarioProcessor that designs biquad sections, echo taps and
 * radio-packet state from ScenarioSettings in prepare and then processes one stereo sample per
 * tick, and a RealtimeScenario that crossfades between two such processors when configure hands it
 * new settings. Helpers build settings in field order, make seeded noise, and measure a
 * processor's gain at one frequency by projecting its output onto sine and cosine. Each test
 * prepares a processor before ticking it. The tests cover the name and preset tables, bit-exact
 * bypass, filter and tap design values, echo timing and clamped echo reads, packet dropouts,
 * refused prepares that leave state untouched, non-finite input, soft limiting, tremolo, and a
 * realtime path that allocates nothing.
 */
#include "effects/RealtimeScenario.h"
#include "effects/ScenarioProcessor.h"
#include "engine/Noise.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"
#include "support/SignalChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using namespace talvery;
using game::Scenario;
using game::ScenarioProcessor;
using game::ScenarioSettings;

using talvery::test::rates;

// Arguments follow the aggregate's field order: type, amount, distance, occlusion, room, signal.
// The defaults give a fully wet scene with no distance, occlusion or room, and signal at 100,
// which the radio test shows drops no packets.
ScenarioSettings make (Scenario type, float amount = 100.0f, float distance = 0.0f, float occlusion = 0.0f,
                       float room = 0.0f, float signal = 100.0f)
{
    return { type, amount, distance, occlusion, room, signal };
}

// The output depends only on the seed, so twin processors and repeated runs see identical input;
// each sample is scale times one noise draw.
std::vector<float> randomSignal (std::size_t n, std::uint32_t seed, float scale)
{
    dsp::Noise noise (seed);
    std::vector<float> x (n);
    for (auto& v : x)
        v = scale * noise.draw();
    return x;
}

using talvery::test::sameBits;

// The amplitude of a steady sine at f through the processor (both channels
// fed alike), by projection onto sine and cosine over whole cycles after the
// filters have settled.
double sineGain (ScenarioProcessor& p, double rate, double f, double amplitude = 0.25)
{
    p.reset();
    // The first 0.2 s is discarded so filter transients do not bias the projection.
    const auto settle = static_cast<std::size_t> (0.2 * rate);
    const double cycles = std::max (1.0, std::floor (f * 0.5));
    // The window spans whole cycles, about half a second of them: at f = 1000 and 48 kHz, cycles =
    // 500 and window = llround(500 × 48000 / 1000) = 24000 samples.
    const auto window = static_cast<std::size_t> (std::llround (cycles * rate / f));
    double s = 0.0, c = 0.0;
    for (std::size_t i = 0; i < settle + window; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double> (i) / rate;
        float l = static_cast<float> (amplitude * std::sin (phase)), r = l;
        p.tick (l, r);
        // Identical input on both channels must come out bit-identical on every sample.
        EXPECT_TRUE (sameBits (l, r));
        if (i >= settle)
        {
            s += l * std::sin (phase);
            c += l * std::cos (phase);
        }
    }
    // Over whole cycles, sin² sums to window / 2, so 2 × hypot(s, c) / window is the output
    // amplitude whatever its phase shift; dividing by the input amplitude gives the gain. An
    // output of 0.125 for the default 0.25 input returns 0.5.
    return 2.0 * std::hypot (s, c) / static_cast<double> (window) / amplitude;
}

// A gain of 0.5 gives about −6.02 dB; a gain of 0 gives −infinity.
double db (double gain) { return 20.0 * std::log10 (gain); }

// Compares coefficients, filter states z1 and z2, and design parameters exactly, so a true result
// proves a section was left untouched.
bool sameSection (const dsp::Biquad& a, const dsp::Biquad& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2 && a.z1 == b.z1 && a.z2 == b.z2
           && a.sameDesign (b.type, b.sampleRate, b.frequency, b.q, b.gainDb);
}

// ---------------------------------------------------------------------------

TEST (Scenario, NamesSlugsPresetsAndRulesAreComplete)
{
    // Each row holds the expected display name, slug, preset and recommended tail in seconds for
    // one scenario index.
    struct Row
    {
        const char *name, *slug;
        ScenarioSettings preset;
        double tail;
    };
    // Rows are listed in enum order, so row t is checked against index t and only row 0 (clear)
    // expects a bypassed preset.
    const Row rows[] = {
        { "Clear / dry", "clear", make (Scenario::clear), 0.0 },
        { "Underwater", "underwater", make (Scenario::underwater, 100, 0, 0, 14), 0.8 },
        { "Inside helmet", "helmet", make (Scenario::helmet, 100, 0, 0, 28), 0.8 },
        { "Behind a wall", "wall", make (Scenario::wall, 100, 0, 70, 0), 0.08 },
        { "Cave", "cave", make (Scenario::cave, 100, 0, 0, 70), 3.5 },
        { "Vehicle cabin", "vehicle", make (Scenario::vehicle, 100, 0, 0, 28), 0.8 },
        { "Megaphone", "megaphone", make (Scenario::megaphone), 0.08 },
        { "Telephone", "telephone", make (Scenario::telephone), 0.08 },
        { "Space radio", "space_radio", make (Scenario::spaceRadio, 100, 0, 0, 0, 75), 0.08 },
        { "Distant outdoors", "distant", make (Scenario::distant, 100, 65), 0.08 },
    };
    // Pins Scenario at four bytes; the loops below cast plain 32-bit indices to it.
    static_assert (sizeof (Scenario) == 4);
    for (std::uint32_t t = 0; t < game::scenarioCount; ++t)
    {
        const auto& row = rows[t];
        EXPECT_STREQ (game::scenarioNames[t], row.name);
        EXPECT_STREQ (game::scenarioSlugs[t], row.slug);
        EXPECT_EQ (game::scenarioPreset (static_cast<Scenario> (t)), row.preset) << row.slug;
        EXPECT_EQ (game::recommendedTail (row.preset), row.tail) << row.slug;
        EXPECT_TRUE (row.preset.valid()) << row.slug;
        EXPECT_EQ (row.preset.bypassed(), t == 0) << row.slug;
    }

    // Validity: every percentage finite within 0..100, type below 10.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each setting breaks one rule: amount below 0, distance above 100, NaN occlusion, infinite
    // room, negative infinite signal, and type 10.
    const ScenarioSettings invalid[] = { make (Scenario::cave, -0.001f), make (Scenario::cave, 100, 100.001f),
                                         make (Scenario::cave, 100, 0, nan), make (Scenario::cave, 100, 0, 0, inf),
                                         make (Scenario::cave, 100, 0, 0, 0, -inf), make (static_cast<Scenario> (10)) };
    for (const auto& s : invalid)
        EXPECT_FALSE (s.valid());
    // The boundary values 0 and 100 in every field are accepted.
    EXPECT_TRUE (make (Scenario::distant, 0, 100, 100, 100, 0).valid());

    // Bypass: amount 0, or clear without distance, occlusion and room.
    EXPECT_TRUE (make (Scenario::clear, 100, 0, 0, 0, 0).bypassed());
    // A room of just 0.1 is enough to make clear processed.
    EXPECT_FALSE (make (Scenario::clear, 100, 0, 0, 0.1f).bypassed());
    // Any nonzero amount on a non-clear type is processed.
    EXPECT_FALSE (make (Scenario::telephone, 0.1f).bypassed());
    // Amount 0 bypasses even a cave with distance, occlusion and room set.
    EXPECT_TRUE (make (Scenario::cave, 0, 50, 50, 50).bypassed());
    // A bypassed setting recommends no tail.
    EXPECT_EQ (game::recommendedTail (make (Scenario::cave, 0, 50, 50, 50)), 0.0);
}

TEST (Scenario, CrossfadeStartsAtTheDryOutputAndEndsOnTheIncomingProcessor)
{
    for (const double rate : rates)
    {
        // Both processors are prepared with neutral settings, so the active one is bypassed and
        // the output starts dry.
        game::RealtimeScenario rt;
        rt.sampleRate = rate;
        for (auto& p : rt.processors)
            ASSERT_TRUE (p.prepare (rate, {}));
        // A twin of the incoming processor, started where the fade starts.
        ScenarioProcessor twin;
        const auto phone = game::scenarioPreset (Scenario::telephone);
        ASSERT_TRUE (twin.prepare (rate, phone));
        // configure starts the fade at position 0 toward the telephone preset.
        rt.configure (phone);
        ASSERT_EQ (rt.position, 0.0f);

        const auto x = randomSignal (static_cast<std::size_t> (0.1 * rate), 17u, 0.3f);
        // The fade lasts 25 ms, which is 1200 samples at 48 kHz.
        const auto fade = static_cast<std::size_t> (0.025 * rate);
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            float l = x[i], r = -x[i], tl = x[i], tr = -x[i];
            rt.tick (l, r);
            twin.tick (tl, tr);
            // The expected share rises linearly and caps at 1 after the fade; at 48 kHz, sample
            // 599 expects a share of 0.5.
            const float share = std::min (1.0f, static_cast<float> (i + 1) / (0.025f * static_cast<float> (rate)));
            // Two samples on either side of the fade's end are left unchecked to allow for
            // rounding of the ramp length.
            if (i + 2 < fade)
            {
                // Linear from the bypassed (dry) processor to the telephone.
                EXPECT_NEAR (l, x[i] + (tl - x[i]) * share, 1.0e-4f) << i;
                // The right input is −x, so the dry right output is −x too.
                EXPECT_NEAR (r, -x[i] + (tr + x[i]) * share, 1.0e-4f) << i;
            }
            else if (i > fade + 2)
            {
                // After the fade the output matches the twin bit for bit, which shows the incoming
                // processor ran from the fade's start with the same state as a fresh one.
                ASSERT_TRUE (sameBits (l, tl) && sameBits (r, tr)) << rate << " Hz, sample " << i;
            }
        }
        // When the fade is done the second processor is the active one.
        EXPECT_EQ (rt.active, 1);
        EXPECT_EQ (rt.position, 1.0f);
    }
}

TEST (Scenario, EngineSettlesOnTheTargetWhenPreparedAndReset)
{
    ui::State state;
    state.set (ui::scenarioEnabled, 1.0f);
    // Type 4 is cave in enum order, matching the expected settings below.
    state.set (ui::scenarioType, 4.0f);
    state.set (ui::scenarioRoom, 70.0f);
    state.set (ui::scenarioAmount, 80.0f);
    const auto cave = make (Scenario::cave, 80.0f, 0.0f, 0.0f, 70.0f);
    for (const double rate : rates)
    {
        auto engine = std::make_unique<dsp::VocalEngine>();
        ASSERT_TRUE (engine->prepare (rate, state, {}));
        const auto& rt = engine->scenario;
        EXPECT_EQ (rt.sampleRate, rate);
        EXPECT_EQ (rt.position, 1.0f) << "prepare ends with a reset, which settles";
        EXPECT_EQ (rt.target, cave);
        EXPECT_EQ (rt.applied, cave);
        const auto& active = rt.processors[static_cast<std::size_t> (rt.active)];
        EXPECT_EQ (active.settings, cave);
        EXPECT_FALSE (active.bypass);
        // The echo line holds floor(0.7 × rate) samples, for example 33600 at 48 kHz.
        EXPECT_EQ (active.echoLines[0].size(), static_cast<std::size_t> (std::floor (0.7 * rate)));

        // Switched off: a crossfade toward the clear settings, cut short by a reset.
        auto off = state;
        off.set (ui::scenarioEnabled, 0.0f);
        // Disabling through setState starts a crossfade rather than switching at once.
        engine->setState (off, {});
        EXPECT_LT (rt.position, 1.0f);
        engine->reset();
        EXPECT_EQ (rt.position, 1.0f);
        // Disabled maps to default-constructed settings, which are bypassed.
        EXPECT_EQ (rt.processors[static_cast<std::size_t> (rt.active)].settings, ScenarioSettings {});
        EXPECT_TRUE (rt.processors[static_cast<std::size_t> (rt.active)].bypass);
    }
}

TEST (ScenarioProcessor, ConstructedNeutralAndBypassed)
{
    const ScenarioProcessor p;
    EXPECT_EQ (p.settings, ScenarioSettings {});
    // The defaults assume 48 kHz before any prepare: lfoIncrement steps a 1.7 Hz LFO per sample,
    // and 960 samples make a 20 ms packet at that rate.
    EXPECT_EQ (p.sampleRate, 48000.0);
    EXPECT_TRUE (p.bypass);
    for (const auto& s : p.sections)
    {
        EXPECT_EQ (s.type, dsp::Biquad::notDesigned);
        EXPECT_EQ (s.b0, 1.0);
    }
    EXPECT_EQ (p.outputGain, 1.0f);
    EXPECT_EQ (p.drive, 1.0f);
    EXPECT_EQ (p.driveNormaliser, 1.0f);
    EXPECT_EQ (p.dropoutGain, 1.0f);
    EXPECT_EQ (p.wetMix, 1.0f);
    EXPECT_EQ (p.roomSend, 0.0f);
    EXPECT_EQ (p.feedback, 0.0f);
    EXPECT_EQ (p.quantiserLevels, 128.0f);
    EXPECT_EQ (p.dropoutThreshold, -1.0f);
    EXPECT_EQ (p.lfoIncrement, 1.7 / 48000.0);
    EXPECT_EQ (p.packetLength, 960u);
    EXPECT_EQ (p.noise.state, 0x7619ac41u);
    // The echo lines stay empty until prepare sizes them.
    EXPECT_EQ (p.echoLines[0].size(), 0u);
    EXPECT_EQ (p.echoLines[1].size(), 0u);
}

TEST (ScenarioProcessor, BypassedSettingsPassAudioBitExactly)
{
    // Clear with a low signal, and clear at a partial amount with nothing else set, are both still
    // bypassed.
    std::vector<ScenarioSettings> cases { make (Scenario::clear), make (Scenario::clear, 100.0f, 0.0f, 0.0f, 0.0f, 3.0f),
                                          make (Scenario::clear, 37.5f, 0.0f, 0.0f, 0.0f, 0.0f) };
    for (std::uint32_t t = 0; t < game::scenarioCount; ++t)
    {
        auto s = game::scenarioPreset (static_cast<Scenario> (t));
        s.amount = 0.0f;
        s.distance = 40.0f; // anything else may be set: amount 0 is dry
        cases.push_back (s);
    }
    // Left is loud (scale 3) and differs from right, so any limiting or channel mixing would break
    // the bit-exact match.
    const auto left = randomSignal (4096, 11u, 3.0f), right = randomSignal (4096, 12u, 0.5f);
    for (const double rate : rates)
        for (const auto& s : cases)
        {
            ScenarioProcessor p;
            ASSERT_TRUE (p.prepare (rate, s));
            EXPECT_TRUE (p.bypass);
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                float l = left[i], r = right[i];
                p.tick (l, r);
                ASSERT_TRUE (sameBits (l, left[i]) && sameBits (r, right[i]))
                    << rate << " Hz, type " << static_cast<int> (s.type) << ", amount " << s.amount << ", sample " << i;
            }
        }
}

// Each row holds the design values one scenario type should produce at 48 kHz: filter corners,
// peak band, drive, feedback, the three tap delays in seconds and the output level in dB.
TEST (ScenarioProcessor, EnvironmentTableDesignsTheSectionsAndTaps)
{
    struct Row
    {
        Scenario type;
        double highPass, lowPass, peakHz, peakDb, peakQ;
        float drive, feedback;
        double taps[3];
        double levelDb;
    };
    const Row rows[] = {
        { Scenario::clear, 25, 19000, 850, 0, 1, 1.0f, 0.25f, { 0.011, 0.023, 0.039 }, 0 },
        { Scenario::underwater, 60, 950, 330, 4, 1.6, 1.0f, 0.25f, { 0.011, 0.023, 0.039 }, -3 },
        { Scenario::helmet, 120, 5700, 780, 4.5, 2.1, 1.0f, 0.25f, { 0.008, 0.021, 0.036 }, 0 },
        { Scenario::wall, 30, 1800, 850, 0, 1, 1.0f, 0.25f, { 0.011, 0.023, 0.039 }, -4 },
        { Scenario::cave, 70, 8200, 850, 0, 1, 1.0f, 0.64f, { 0.093, 0.149, 0.277 }, 0 },
        { Scenario::vehicle, 85, 4600, 220, 5, 1.4, 1.0f, 0.25f, { 0.006, 0.017, 0.031 }, 0 },
        { Scenario::megaphone, 430, 3300, 1250, 5, 1.5, 2.6f, 0.25f, { 0.011, 0.023, 0.039 }, 0 },
        { Scenario::telephone, 300, 3400, 1600, 1.8, 1, 1.35f, 0.25f, { 0.011, 0.023, 0.039 }, 0 },
        { Scenario::spaceRadio, 420, 3200, 1800, 2, 1, 1.6f, 0.25f, { 0.011, 0.023, 0.039 }, 0 },
        { Scenario::distant, 25, 13000, 850, 0, 1, 1.0f, 0.25f, { 0.011, 0.023, 0.039 }, 0 },
    };
    const double rate = 48000.0;
    for (const auto& row : rows)
    {
        // Room 50 keeps clear processed; distance 20 moves every low-pass.
        ScenarioProcessor p;
        // Amount 80, distance 20 and room 50 are the same for every row, so their scalings show up
        // as constant factors below.
        ASSERT_TRUE (p.prepare (rate, make (row.type, 80.0f, 20.0f, 0.0f, 50.0f)));
        const auto name = game::scenarioSlugs[static_cast<std::size_t> (row.type)];
        EXPECT_FALSE (p.bypass) << name;
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const auto& hp = p.sections[ScenarioProcessor::highPassLeft + ch];
            const auto& lp = p.sections[ScenarioProcessor::lowPassLeft + ch];
            const auto& pk = p.sections[ScenarioProcessor::peakLeft + ch];
            EXPECT_EQ (hp.type, dsp::Biquad::highPass) << name;
            EXPECT_EQ (hp.frequency, row.highPass) << name;
            EXPECT_EQ (hp.q, 0.707) << name;
            EXPECT_EQ (lp.type, dsp::Biquad::lowPass) << name;
            // Distance 20 scales every low-pass to 0.87 of its table value; the far test sees 0.35
            // at distance 100, and both fit 1 − 0.0065 × distance.
            EXPECT_NEAR (lp.frequency, row.lowPass * 0.87, 1.0e-9) << name;
            EXPECT_EQ (pk.type, dsp::Biquad::peaking) << name;
            EXPECT_EQ (pk.frequency, row.peakHz) << name;
            EXPECT_EQ (pk.gainDb, row.peakDb) << name;
            EXPECT_EQ (pk.q, row.peakQ) << name;
            for (std::size_t t = 0; t < 3; ++t)
                EXPECT_NEAR (p.tapDelays[ch][t], row.taps[t] * (ch == 0 ? 1.0 : 1.13) * rate, 1.0e-9) << name;
        }
        EXPECT_EQ (p.drive, row.drive) << name;
        // Megaphone's drive of 2.6 gives a normaliser of about 1.612.
        EXPECT_FLOAT_EQ (p.driveNormaliser, std::sqrt (row.drive)) << name;
        EXPECT_EQ (p.feedback, row.feedback) << name;
        EXPECT_FLOAT_EQ (p.roomSend, 0.3f) << name;
        // The wet mix equals amount / 100, so 80 gives 0.8.
        EXPECT_FLOAT_EQ (p.wetMix, 0.8f) << name;
        // The table level in linear terms is divided by 1 + 4.8 × (distance / 100): at distance 20
        // the divisor is 1.96, and at distance 100 it is the 5.8 that the far test checks.
        EXPECT_FLOAT_EQ (p.outputGain, static_cast<float> (std::pow (10.0, row.levelDb / 20.0) / (1.0 + 4.8 * 0.2))) << name;
    }

    // Frequencies above 0.44 x rate are designed there: clear's 19 kHz at 8 kHz.
    ScenarioProcessor low;
    ASSERT_TRUE (low.prepare (8000.0, make (Scenario::clear, 100.0f, 0.0f, 0.0f, 10.0f)));
    // 0.44 × 8000 = 3520 Hz, well below clear's 19 kHz.
    EXPECT_DOUBLE_EQ (low.sections[ScenarioProcessor::lowPassLeft].frequency, 3520.0);
    // The 850 Hz peak is under the cap, so it keeps its table value.
    EXPECT_EQ (low.sections[ScenarioProcessor::peakRight].frequency, 850.0);
}

TEST (ScenarioProcessor, DistanceAndOcclusionShapeTheClearScene)
{
    for (const double rate : rates)
    {
        // Distance 100: the low-pass at 0.35 x 19 kHz, the level divided by 5.8.
        ScenarioProcessor far;
        ASSERT_TRUE (far.prepare (rate, make (Scenario::clear, 100.0f, 100.0f)));
        ASSERT_FALSE (far.bypass);
        // 1 kHz lies far below the moved cutoff, so it measures the passband level.
        const double pass = sineGain (far, rate, 1000.0);
        // 1 / 5.8 is about 0.1724.
        EXPECT_NEAR (pass * 5.8, 1.0, 0.005) << rate;
        // 0.35 × 19000 = 6650 Hz; the −3.01 dB point must lie between 3% below and 3% above it.
        EXPECT_GT (db (sineGain (far, rate, 6650.0 * 0.97) / pass), -3.0103) << rate;
        EXPECT_LT (db (sineGain (far, rate, 6650.0 * 1.03) / pass), -3.0103) << rate;

        // Occlusion 100: the low-pass pulled to 500 Hz, the level down by 12 dB.
        ScenarioProcessor muffled;
        ASSERT_TRUE (muffled.prepare (rate, make (Scenario::clear, 100.0f, 0.0f, 100.0f)));
        // 100 Hz serves as the passband reference for the muffled scene.
        const double passDb = db (sineGain (muffled, rate, 100.0));
        EXPECT_NEAR (passDb, -12.0, 0.1) << rate;
        EXPECT_GT (db (sineGain (muffled, rate, 500.0 * 0.97)) - passDb, -3.0103) << rate;
        EXPECT_LT (db (sineGain (muffled, rate, 500.0 * 1.03)) - passDb, -3.0103) << rate;
    }
}

TEST (ScenarioProcessor, CaveEchoesArriveAtTheTapDelaysRightLater)
{
    for (const double rate : rates)
    {
        // The same cave with and without room: the difference is the echo alone.
        ScenarioProcessor wet, dry;
        ASSERT_TRUE (wet.prepare (rate, make (Scenario::cave, 100.0f, 0.0f, 0.0f, 70.0f)));
        ASSERT_TRUE (dry.prepare (rate, make (Scenario::cave, 100.0f, 0.0f, 0.0f, 0.0f)));
        const auto n = static_cast<std::size_t> (0.2 * rate);
        long firstLeft = -1, firstRight = -1;
        for (std::size_t i = 0; i < n; ++i)
        {
            // A single 0.5 impulse at sample 0, then silence.
            const float x = i == 0 ? 0.5f : 0.0f;
            float wl = x, wr = x, dl = x, dr = x;
            wet.tick (wl, wr);
            dry.tick (dl, dr);
            // The first sample where the wet and dry outputs differ is where the first echo
            // arrives.
            if (firstLeft < 0 && wl != dl)
                firstLeft = static_cast<long> (i);
            if (firstRight < 0 && wr != dr)
                firstRight = static_cast<long> (i);
        }
        // At 44100 Hz the left echo arrives at floor(4101.3) = sample 4101.
        EXPECT_EQ (firstLeft, static_cast<long> (std::floor (0.093 * rate))) << rate;
        EXPECT_EQ (firstRight, static_cast<long> (std::floor (0.093 * 1.13 * rate))) << rate;
        EXPECT_NEAR (static_cast<double> (firstLeft) / rate, 0.093, 1.0 / rate) << rate;
        // 0.10509 s is 0.093 × 1.13, the right line's first tap.
        EXPECT_NEAR (static_cast<double> (firstRight) / rate, 0.10509, 1.0 / rate) << rate;
    }
}

// Space radio, room 0, a quiet 1 kHz tone in 20 ms packets.
struct Packets
{
    // count is the number of packets processed and dropped the number judged dropped.
    std::size_t count = 0, dropped = 0;
    // One flag per packet, in order, for comparison with the noise draws.
    std::vector<bool> droppedFlags;
    // The largest distance of any scaled sample from the nearest grid step.
    double worstGridError = 0.0;
};

Packets radioPackets (double rate, float signal, std::size_t packets)
{
    ScenarioProcessor p;
    EXPECT_TRUE (p.prepare (rate, make (Scenario::spaceRadio, 100.0f, 0.0f, 0.0f, 0.0f, signal)));
    // A 20 ms packet holds 960 samples at 48 kHz and 882 at 44.1 kHz.
    const auto length = static_cast<std::size_t> (std::floor (0.02 * rate));
    EXPECT_EQ (p.packetLength, length);
    // levels = 2^(7 + 0.05 × signal): signal 0 gives 128, the constructed quantiserLevels, and
    // signal 100 gives 4096.
    const double levels = std::exp2 (7.0 + 0.05 * signal);
    Packets result;
    for (std::size_t k = 0; k < packets; ++k)
    {
        float peak = 0.0f;
        std::vector<float> out (length);
        for (std::size_t j = 0; j < length; ++j)
        {
            const auto i = k * length + j;
            // The phase runs on the absolute sample index, so the tone is continuous across
            // packets.
            float l = static_cast<float> (0.1 * std::sin (2.0 * std::numbers::pi * 1000.0 * static_cast<double> (i) / rate));
            float r = l;
            p.tick (l, r);
            out[j] = l;
            peak = std::max (peak, std::abs (l));
        }
        // A packet is judged dropped when its peak falls below 0.03; the dropped gain of 0.06
        // applied below puts such packets far under the level of kept ones.
        const bool dropped = peak < 0.03f;
        result.droppedFlags.push_back (dropped);
        ++result.count;
        result.dropped += dropped ? 1 : 0;
        // Kept packets sit on the quantiser's grid, dropped ones on 0.06 of it.
        for (const float v : out)
        {
            // Dividing a dropped sample by 0.06 returns it to the grid; q's distance from the
            // nearest integer measures how far the sample sits off the grid.
            const double q = (dropped ? v / 0.06 : v) * levels;
            result.worstGridError = std::max (result.worstGridError, std::abs (q - std::round (q)));
        }
    }
    return result;
}

TEST (ScenarioProcessor, SpaceRadioQuantisesAndDropsPacketsBySignalQuality)
{
    for (const double rate : rates)
    {
        // At full signal quality no packet is dropped.
        const auto clean = radioPackets (rate, 100.0f, 200);
        EXPECT_EQ (clean.dropped, 0u) << rate;
        EXPECT_LT (clean.worstGridError, 2.0e-3) << rate;

        const auto poor = radioPackets (rate, 0.0f, 2000);
        ASSERT_EQ (poor.count, 2000u);
        EXPECT_LT (poor.worstGridError, 2.0e-3) << rate;
        // At signal 0 about 45% of packets drop, within ±3 points.
        EXPECT_NEAR (static_cast<double> (poor.dropped) / 2000.0, 0.45, 0.03) << rate;
        // One draw per packet from the shared seed, whatever the rate.
        dsp::Noise noise;
        // The threshold for signal 0 is computed in double and then stored as a float, −0.1.
        const float threshold = static_cast<float> (0.9 - 1.0);
        std::size_t mismatches = 0;
        for (std::size_t k = 0; k < poor.count; ++k)
            mismatches += (noise.draw() < threshold) != poor.droppedFlags[k] ? 1 : 0;
        EXPECT_EQ (mismatches, 0u) << rate;
    }
}

TEST (ScenarioProcessor, PrepareChecksRateAndSettingsAndChangesNothingOnRefusal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto nanRoom = make (Scenario::cave);
    nanRoom.room = nan;
    const auto typeTen = make (static_cast<Scenario> (10));
    struct Case
    {
        double rate;
        ScenarioSettings settings;
        bool accepted;
    };
    // Rates from 8000 to 192000 Hz are accepted, both ends included; NaN, out-of-range rates and
    // invalid settings are refused.
    const Case cases[] = {
        { 7999.9, {}, false },   { 192000.1, {}, false },     { std::numeric_limits<double>::quiet_NaN(), {}, false },
        { 48000.0, nanRoom, false }, { 48000.0, typeTen, false }, { 8000.0, {}, true },
        { 192000.0, game::scenarioPreset (Scenario::cave), true },
    };
    for (const auto& c : cases)
    {
        ScenarioProcessor p;
        // A first prepare at 44.1 kHz with helmet gives a known state that a refused prepare must
        // leave unchanged.
        ASSERT_TRUE (p.prepare (44100.0, make (Scenario::helmet, 50.0f)));
        EXPECT_EQ (p.prepare (c.rate, c.settings), c.accepted) << c.rate;
        const double rate = c.accepted ? c.rate : 44100.0;
        EXPECT_EQ (p.sampleRate, rate);
        EXPECT_EQ (p.settings, c.accepted ? c.settings : make (Scenario::helmet, 50.0f));
        // The echo line and packet length are resized only when a prepare is accepted.
        EXPECT_EQ (p.echoLines[0].size(), static_cast<std::size_t> (std::floor (0.7 * rate)));
        EXPECT_EQ (p.packetLength, static_cast<std::uint64_t> (std::floor (0.02 * rate)));
    }
}

TEST (ScenarioProcessor, EchoesStaySilentAfterResetUntilWrittenAgain)
{
    for (const double rate : rates)
    {
        ScenarioProcessor p;
        ASSERT_TRUE (p.prepare (rate, make (Scenario::cave, 100.0f, 0.0f, 0.0f, 100.0f)));
        // 0.8 s of loud noise is longer than the 0.7 s line, so echoFill reaches the full line
        // length.
        const auto loud = randomSignal (static_cast<std::size_t> (0.8 * rate), 5u, 1.0f);
        for (const float x : loud)
        {
            float l = x, r = -x;
            p.tick (l, r);
        }
        ASSERT_EQ (p.echoFill, p.echoLines[0].size());
        // reset zeroes the fill count and the write index, but not the ring contents.
        p.reset();
        EXPECT_EQ (p.echoFill, 0u);
        EXPECT_EQ (p.echoLines[0].writeIndex, 0u);

        // The old samples are still there, but no tap reads them.
        const auto oldSamples = std::count_if (p.echoLines[1].ring.begin(), p.echoLines[1].ring.end(), [] (float v) { return v != 0.0f; });
        EXPECT_GT (oldSamples, static_cast<long> (p.echoLines[1].size() / 2));
        // No tap reads any of the stale samples, because readEcho ignores ages beyond echoFill.
        for (int line = 0; line < 2; ++line)
            for (const double d : p.tapDelays[static_cast<std::size_t> (line)])
                EXPECT_EQ (p.readEcho (line, d), 0.0f) << rate;

        // Ten silent samples: ages up to ten read what was written, older ones
        // read 0, and at age ten the older neighbour counts as 0 too.
        for (int i = 0; i < 10; ++i)
        {
            float l = 0.0f, r = 0.0f;
            p.tick (l, r);
            ASSERT_EQ (l, 0.0f);
            ASSERT_EQ (r, 0.0f);
        }
        // The ring still holds a stale nonzero value at age 11, just past the fill.
        ASSERT_NE (p.echoLines[0].back (11), 0.0f);
        EXPECT_EQ (p.readEcho (0, 10.5), 0.0f);
        EXPECT_EQ (p.readEcho (0, 11.0), 0.0f);
        // A read far beyond the fill also gives 0.
        EXPECT_EQ (p.readEcho (0, 500.0), 0.0f);

        // Silence in stays silence out for a whole line, feedback and all.
        std::size_t loudOut = 0;
        // A full line length of silence overwrites each stale slot before any tap or feedback path
        // could bring it back.
        for (std::size_t i = 0; i < p.echoLines[0].size(); ++i)
        {
            float l = 0.0f, r = 0.0f;
            p.tick (l, r);
            loudOut += (l != 0.0f || r != 0.0f) ? 1 : 0;
        }
        EXPECT_EQ (loudOut, 0u) << rate;
    }
}

TEST (ScenarioProcessor, EchoReadInterpolatesAndClamps)
{
    ScenarioProcessor p;
    // At 8 kHz the line is 5600 samples long, and only the hand-written ramp counts as filled.
    ASSERT_TRUE (p.prepare (8000.0, make (Scenario::cave, 100.0f, 0.0f, 0.0f, 50.0f)));
    // Write a ramp straight into the left line: ages 1, 2, 3 hold 3, 2, 1.
    for (const float v : { 1.0f, 2.0f, 3.0f })
        p.echoLines[0].write (v);
    // write does not advance echoFill, which normally tracks tick, so it is set by hand.
    p.echoFill = 3;
    EXPECT_EQ (p.readEcho (0, 1.0), 3.0f);
    EXPECT_EQ (p.readEcho (0, 0.5), 3.0f); // below 1 reads as 1
    // Age 1.25 interpolates between 3 and 2: 3 + 0.25 × (2 − 3) = 2.75.
    EXPECT_FLOAT_EQ (p.readEcho (0, 1.25), 2.75f);
    // Age 2.5 lies between 2 and 1, giving 1.5.
    EXPECT_FLOAT_EQ (p.readEcho (0, 2.5), 1.5f);
    EXPECT_FLOAT_EQ (p.readEcho (0, 3.5), 0.5f); // age 4 was never written
    EXPECT_EQ (p.readEcho (0, 4.0), 0.0f);
    // A NaN age reads as age 1.
    EXPECT_EQ (p.readEcho (0, std::numeric_limits<double>::quiet_NaN()), 3.0f);
    EXPECT_EQ (p.readEcho (1, 1.0), 0.0f);
    EXPECT_EQ (p.readEcho (2, 1.0), 0.0f);
    EXPECT_EQ (p.readEcho (-1, 1.0), 0.0f);
    // Beyond the line a read clamps to length - 2.
    p.echoFill = p.echoLines[0].size();
    // A read this far out returns the same value as a read at the line's length minus 2.
    EXPECT_EQ (p.readEcho (0, 1.0e9), p.readEcho (0, static_cast<double> (p.echoLines[0].size() - 2)));
}

TEST (ScenarioProcessor, NonFiniteInputIsSilenceAndPoisonsNothing)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ScenarioSettings scenes[] = { make (Scenario::cave, 60.0f, 10.0f, 20.0f, 70.0f),
                                        make (Scenario::spaceRadio, 100.0f, 0.0f, 0.0f, 30.0f, 20.0f),
                                        make (Scenario::megaphone, 100.0f, 0.0f, 0.0f, 28.0f) };
    for (const double rate : rates)
        for (const auto& s : scenes)
        {
            ScenarioProcessor p, twin;
            ASSERT_TRUE (p.prepare (rate, s));
            ASSERT_TRUE (twin.prepare (rate, s));
            const auto x = randomSignal (static_cast<std::size_t> (0.3 * rate), 9u, 0.4f);
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                // Bad samples fall on every 97th index plus one run of 400, long enough to pass
                // through the filters and echo taps.
                const bool bad = i % 97 == 3 || (i > 2000 && i < 2400);
                // The poison cycles through NaN, +inf and −inf, and the right channel gets the
                // negated value.
                const float poison = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
                float l = bad ? poison : x[i], r = bad ? -poison : 0.5f * x[i];
                // The twin gets 0 wherever the input is bad; bit-equal output means a non-finite
                // sample is processed exactly like 0 and leaves nothing behind in the filters or
                // echoes.
                float tl = bad ? 0.0f : x[i], tr = bad ? 0.0f : 0.5f * x[i];
                p.tick (l, r);
                twin.tick (tl, tr);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
                ASSERT_TRUE (sameBits (l, tl) && sameBits (r, tr)) << rate << " Hz, type " << static_cast<int> (s.type) << ", sample " << i;
            }

            // Huge but finite samples stay finite too.
            for (int i = 0; i < 256; ++i)
            {
                // Samples alternate ±1e6, with opposite signs on the two channels.
                float l = i % 2 == 0 ? 1.0e6f : -1.0e6f, r = -l;
                p.tick (l, r);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
            }
        }
}

TEST (ScenarioProcessor, LoudInputIsSoftLimitedBelowUnity)
{
    for (const auto type : { Scenario::megaphone, Scenario::cave, Scenario::vehicle })
    {
        ScenarioProcessor p;
        ASSERT_TRUE (p.prepare (48000.0, make (type, 100.0f, 0.0f, 0.0f, 100.0f)));
        // A noise scale of 12 drives the limiter hard throughout the half second.
        const auto x = randomSignal (24000, 21u, 12.0f);
        float peak = 0.0f;
        for (const float v : x)
        {
            float l = v, r = -v;
            p.tick (l, r);
            peak = std::max ({ peak, std::abs (l), std::abs (r) });
        }
        // The loud input must push the output past the limiter's 0.98 knee.
        EXPECT_GT (peak, 0.98f);
        EXPECT_LT (peak, 0.9991f); // 0.98 + 0.019, give or take the dry mix's rounding
    }
}

TEST (ScenarioProcessor, UnderwaterTremoloSwingsSixPercentAt1Point7Hz)
{
    ScenarioProcessor p;
    const double rate = 48000.0;
    // Room 0 keeps echoes out of the envelope, so only the tremolo modulates it.
    ASSERT_TRUE (p.prepare (rate, make (Scenario::underwater, 100.0f, 0.0f, 0.0f, 0.0f)));
    // A 200 Hz tone; the envelope per 5 ms (one tone cycle) follows the LFO.
    const auto cycle = static_cast<std::size_t> (rate / 200.0);
    std::vector<float> envelope;
    for (std::size_t k = 0; k < 400; ++k)
    {
        float peak = 0.0f;
        for (std::size_t j = 0; j < cycle; ++j)
        {
            const auto i = k * cycle + j;
            float l = static_cast<float> (0.1 * std::sin (2.0 * std::numbers::pi * 200.0 * static_cast<double> (i) / rate)), r = l;
            p.tick (l, r);
            peak = std::max (peak, std::abs (l));
        }
        // The first 40 cycles (0.2 s) are skipped so the filters settle first.
        if (k >= 40)
            envelope.push_back (peak);
    }
    const auto [low, high] = std::minmax_element (envelope.begin(), envelope.end());
    // The trough sits about 12% below the peak of the envelope.
    EXPECT_NEAR (*low / *high, 0.88f / 1.0f, 0.01f);
    // Peaks of the envelope come 1 / 1.7 s apart: about 118 cycles of 5 ms.
    std::vector<std::size_t> tops;
    for (std::size_t k = 1; k + 1 < envelope.size(); ++k)
        if (envelope[k] > *high - 0.0005f && envelope[k] >= envelope[k - 1] && envelope[k] >= envelope[k + 1])
            if (tops.empty() || k - tops.back() > 20)
                tops.push_back (k);
    ASSERT_GE (tops.size(), 2u);
    // 1 / 1.7 s is about 0.588 s, or 117.6 cycles of 5 ms.
    EXPECT_NEAR (static_cast<double> (tops[1] - tops[0]) * 0.005, 1.0 / 1.7, 0.02);
}

TEST (ScenarioProcessor, SameSettingsTouchNothingAndTheRealtimePathDoesNotAllocate)
{
    game::RealtimeScenario rt;
    rt.sampleRate = 48000.0;
    for (auto& p : rt.processors)
        ASSERT_TRUE (p.prepare (48000.0, {}));
    const auto cave = make (Scenario::cave, 90.0f, 10.0f, 5.0f, 70.0f);
    const auto x = randomSignal (9600, 3u, 0.5f);
    std::uint64_t allocations = 0;
    {
        // The scope counts every allocation made during configure, tick, setSettings, reset and
        // settle below.
        test::AllocationScope scope;
        rt.configure (cave);
        for (const float v : x)
        {
            float l = v, r = v;
            rt.tick (l, r);
        }
        // A change in mid-fade waits; settle and reset run on the audio thread too.
        rt.configure (make (Scenario::helmet));
        for (const float v : x)
        {
            float l = v, r = v;
            rt.tick (l, r);
        }
        // Changing a processor's settings directly, then reset and settle, must not allocate
        // either.
        rt.processors[0].setSettings (game::scenarioPreset (Scenario::spaceRadio));
        rt.processors[0].reset();
        rt.settle();
        rt.configure (cave);
        for (const float v : x)
        {
            float l = v, r = v;
            rt.tick (l, r);
        }
        allocations = scope.allocations();
    }
    EXPECT_EQ (allocations, 0u);
    // The last configure has finished fading, so cave is the applied setting.
    ASSERT_EQ (rt.position, 1.0f);
    ASSERT_EQ (rt.applied, cave);

    // The same settings handed in again, block after block: the active
    // processor's sections, lines and counters stay exactly as they were.
    auto& active = rt.processors[static_cast<std::size_t> (rt.active)];
    // Copies of the design, the ring, the write index and the sample counter, taken before the
    // repeated configures.
    const auto sections = active.sections;
    const auto ring = active.echoLines[0].ring;
    const auto index = active.echoLines[0].writeIndex;
    const auto counter = active.sampleCounter;
    for (int block = 0; block < 4; ++block)
    {
        rt.configure (cave);
        // Handing setSettings an unchanged value must touch nothing.
        active.setSettings (cave);
    }
    EXPECT_EQ (rt.position, 1.0f);
    for (std::size_t i = 0; i < sections.size(); ++i)
        EXPECT_TRUE (sameSection (sections[i], active.sections[i])) << i;
    EXPECT_EQ (ring, active.echoLines[0].ring);
    EXPECT_EQ (index, active.echoLines[0].writeIndex);
    EXPECT_EQ (counter, active.sampleCounter);

    // A new design value moves only the coefficients, never the states.
    active.setSettings (make (Scenario::cave, 90.0f, 30.0f, 5.0f, 70.0f));
    const auto& lp = active.sections[ScenarioProcessor::lowPassLeft];
    EXPECT_NE (lp.b0, sections[ScenarioProcessor::lowPassLeft].b0);
    // The filter states carry over, so the audio does not jump when the design changes.
    EXPECT_EQ (lp.z1, sections[ScenarioProcessor::lowPassLeft].z1);
    EXPECT_EQ (lp.z2, sections[ScenarioProcessor::lowPassLeft].z2);
    EXPECT_TRUE (sameSection (active.sections[ScenarioProcessor::highPassLeft], sections[ScenarioProcessor::highPassLeft]));
}
} // namespace
