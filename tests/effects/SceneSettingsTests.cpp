/*
 * Checks the scene lane settings, the processing budget, the preset cost of a ui::State and the
 * game scenario settings with their realtime crossfading holder. Most tests start from default
 * values, change one field at a time and check valid() or a computed number, so each case isolates
 * one rule. The realtime test depends on call order: both processors are prepared before
 * configure, ticks advance the crossfade, and settle ends it.
 */
#include "effects/RealtimeScenario.h"
#include "effects/ScenarioSettings.h"
#include "effects/SceneSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using namespace talvery;

TEST (SceneSettings, DefaultsAreTwoVoicesOnTheirOwnInputs)
{
    const scene::Settings s;
    EXPECT_FALSE (s.enabled);
    EXPECT_EQ (s.count, 2u);
    // Defaults route lane i to input i, so no two lanes share an input at the start.
    for (std::uint32_t i = 0; i < scene::laneCount; ++i)
    {
        EXPECT_EQ (s.lanes[i].input, i);
        EXPECT_EQ (s.lanes[i].preset, 0u);
        EXPECT_EQ (s.lanes[i].trim, 0.0f);
        EXPECT_EQ (s.lanes[i].pan, 0.0f);
        EXPECT_FALSE (s.lanes[i].mute);
    }
    EXPECT_TRUE (s.valid());
}

TEST (SceneSettings, ValidityLooksAtEveryLaneButInputsOnlyOfActiveOnes)
{
    scene::Settings s;
    // Lanes 0 and 2 both read input 1: with count 3 both are active and the shared input makes the
    // settings invalid; with count 2 lane 2 is inactive and its input is not checked for sharing.
    s.lanes[0].input = 1;
    s.lanes[1].input = 0;
    s.lanes[2].input = 1;
    s.count = 3;
    EXPECT_FALSE (s.valid());
    s.count = 2;
    EXPECT_TRUE (s.valid());

    // Each case spoils one field of a fresh default Settings, and the label names the failing
    // case.
    struct Case
    {
        const char* what;
        void (*spoil) (scene::Settings&);
    };
    // The spoiled lanes (7, 5, 6, 4) lie beyond the default count of 2, so range checks on trim,
    // pan, preset and input apply to every lane, not only active ones; count 0 and count 9 both
    // fail.
    const Case cases[] = {
        { "trim above 24", [] (scene::Settings& x) { x.lanes[7].trim = 24.0001f; } },
        { "pan NaN", [] (scene::Settings& x) { x.lanes[5].pan = std::numeric_limits<float>::quiet_NaN(); } },
        { "preset 353", [] (scene::Settings& x) { x.lanes[6].preset = 353; } },
        { "input 8", [] (scene::Settings& x) { x.lanes[4].input = 8; } },
        { "count 0", [] (scene::Settings& x) { x.count = 0; } },
        { "count 9", [] (scene::Settings& x) { x.count = 9; } },
        { "trim infinite", [] (scene::Settings& x) { x.lanes[0].trim = std::numeric_limits<float>::infinity(); } },
    };
    for (const auto& c : cases)
    {
        scene::Settings x;
        c.spoil (x);
        EXPECT_FALSE (x.valid()) << c.what;
    }
    // Trim -24 and pan 1 are accepted, so both bounds are inclusive, and mute has no effect on
    // validity.
    scene::Settings edge;
    edge.lanes[3].trim = -24.0f;
    edge.lanes[3].pan = 1.0f;
    edge.lanes[3].mute = true;
    EXPECT_TRUE (edge.valid());
}

// Lanes compare field by field with float ==: -0.0 equals 0.0, and a NaN pan in both arrays still
// makes them unequal.
TEST (SceneSettings, LaneArraysCompareAsNumbers)
{
    scene::Settings a, b;
    EXPECT_TRUE (a.lanes == b.lanes);
    b.lanes[2].trim = -0.0f;
    EXPECT_TRUE (a.lanes == b.lanes);
    b.lanes[2].mute = true;
    EXPECT_FALSE (a.lanes == b.lanes);
    a.lanes[2].mute = true;
    a.lanes[1].pan = b.lanes[1].pan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (a.lanes == b.lanes);
}

TEST (SceneSettings, BudgetFollowsRateAndBlock)
{
    struct Case
    {
        double rate;
        int block;
        int units;
    };
    // Rates outside 8000 to 192000 Hz give 0 units, as does a NaN rate below; at 48 kHz the units
    // rise from 4 at block 127 to 6 at 255 and 8 at 256.
    const Case cases[] = { { 48000, 512, 8 }, { 96000, 512, 4 }, { 44100, 128, 6 }, { 48000, 64, 4 },
                           { 192000, 64, 2 }, { 7999, 512, 0 },  { 192001, 512, 0 }, { 8000, 64, 8 },
                           { 48000, 127, 4 }, { 48000, 255, 6 }, { 48000, 256, 8 } };
    for (const auto& c : cases)
        EXPECT_EQ (scene::budget (c.rate, c.block), c.units) << c.rate << " Hz, " << c.block;
    EXPECT_EQ (scene::budget (std::numeric_limits<double>::quiet_NaN(), 512), 0);
}

TEST (SceneSettings, PresetCostCountsHeavyModules)
{
    using namespace ui;
    State s;
    // A default State costs 1.
    EXPECT_EQ (scene::presetCost (s), 1);

    State harmony = s;
    harmony.set (inputNoiseEnabled, 1.0f);
    harmony.set (ensembleEnabled, 1.0f);
    harmony.set (ensembleTab, 0.0f);
    // Noise reduction plus the ensemble on its harmony tab (tab 0) raises the cost from 1 to 4.
    EXPECT_EQ (scene::presetCost (harmony), 4);

    State vocoder = harmony;
    // On the vocoder tab (tab 1) with carrier 0, wave 2 still costs 4, while wave 0 drops it to 3.
    vocoder.set (ensembleTab, 1.0f);
    vocoder.set (vocoderCarrier, 0.0f);
    vocoder.set (vocoderWave, 2.0f);
    EXPECT_EQ (scene::presetCost (vocoder), 4);
    vocoder.set (vocoderWave, 0.0f);
    EXPECT_EQ (scene::presetCost (vocoder), 3);

    // Everything heavy at once: base 2, drive 1, creative with spatial 1, harmony 2, noise 1.
    State all = harmony;
    all.set (spaceEnabled, 1.0f);
    all.set (spaceDelayEnabled, 1.0f);
    all.set (spaceDelayMix, 50.0f);
    all.set (spaceDriveEnabled, 1.0f);
    all.set (spaceDriveMix, 50.0f);
    all.set (liquidEnabled, 1.0f);
    EXPECT_EQ (scene::presetCost (all), 7);
}

TEST (SceneSettings, PresetCostTermsOneByOne)
{
    using namespace ui;
    struct Case
    {
        const char* what;
        std::vector<std::pair<Key, float>> changes;
        int cost;
    };
    // The spatial delay and reverb switches default to on: the rack's own
    // switch decides whether they count.
    const Case cases[] = {
        { "spatial modulation alone",
          { { spaceEnabled, 1 }, { spaceDelayEnabled, 0 }, { spaceReverbEnabled, 0 }, { spaceModEnabled, 1 } }, 2 },
        { "spatial drive alone",
          { { spaceEnabled, 1 }, { spaceDelayEnabled, 0 }, { spaceReverbEnabled, 0 }, { spaceDriveEnabled, 1 } }, 2 },
        { "spatial delay alone", { { spaceEnabled, 1 }, { spaceReverbEnabled, 0 } }, 2 },
        { "spatial reverb alone", { { spaceEnabled, 1 }, { spaceDelayEnabled, 0 } }, 2 },
        { "orbital", { { orbitalEnabled, 1 } }, 2 },
        { "aftervoice", { { aftervoiceEnabled, 1 } }, 2 },
        { "liquid", { { liquidEnabled, 1 } }, 2 },
        { "creative beside a spatial delay", { { liquidEnabled, 1 }, { spaceEnabled, 1 }, { spaceReverbEnabled, 0 } }, 3 },
        { "creative beside a spatial reverb", { { orbitalEnabled, 1 }, { spaceEnabled, 1 }, { spaceDelayEnabled, 0 } }, 3 },
        { "creative with the rack off", { { aftervoiceEnabled, 1 }, { spaceDelayMix, 50 } }, 2 },
        { "voice depth 1", { { voiceDepth, 1 } }, 2 },
        { "vector scenes", { { vectorEnabled, 1 } }, 2 },
        { "spatial delay at mix 0", { { spaceEnabled, 1 }, { spaceReverbEnabled, 0 }, { spaceDelayMix, 0 } }, 1 },
        { "spatial reverb at mix 0", { { spaceEnabled, 1 }, { spaceDelayEnabled, 0 }, { spaceReverbMix, 0 } }, 1 },
        { "spatial modulation at mix 0",
          { { spaceEnabled, 1 }, { spaceDelayEnabled, 0 }, { spaceReverbEnabled, 0 }, { spaceModEnabled, 1 }, { spaceModMix, 0 } },
          1 },
        { "spatial drive at mix 0",
          { { spaceEnabled, 1 }, { spaceDelayEnabled, 0 }, { spaceReverbEnabled, 0 }, { spaceDriveEnabled, 1 }, { spaceDriveMix, 0 } },
          1 },
        { "every spatial switch with the rack off", { { spaceModEnabled, 1 }, { spaceDriveEnabled, 1 } }, 1 },
        { "vocoder tab with a sampled carrier", { { ensembleEnabled, 1 }, { ensembleTab, 1 }, { vocoderCarrier, 1 }, { vocoderWave, 2 } }, 2 },
        { "noise reduction alone", { { inputNoiseEnabled, 1 } }, 2 },
    };
    // Each case starts from a default State and applies only its own changes, so the expected cost
    // shows that term on its own.
    for (const auto& c : cases)
    {
        State s;
        for (const auto& [key, value] : c.changes)
            s.set (key, value);
        EXPECT_EQ (scene::presetCost (s), c.cost) << c.what;
    }
}

TEST (Scenario, RecordRulesAndPresets)
{
    using game::Scenario;
    game::ScenarioSettings s;
    // A default ScenarioSettings is valid and counts as bypassed.
    EXPECT_TRUE (s.valid());
    EXPECT_TRUE (s.bypassed());
    s.amount = -1.0f;
    EXPECT_FALSE (s.valid());
    // Resetting to defaults first makes the out-of-range type the only fault.
    s = {};
    s.type = static_cast<Scenario> (10);
    EXPECT_FALSE (s.valid());

    EXPECT_EQ (game::scenarioPreset (Scenario::cave).room, 70.0f);
    EXPECT_EQ (game::scenarioPreset (Scenario::wall).occlusion, 70.0f);
    EXPECT_EQ (game::scenarioPreset (Scenario::spaceRadio).signal, 75.0f);
    EXPECT_EQ (game::scenarioPreset (Scenario::distant).distance, 65.0f);
    // An out-of-range scenario falls back to default settings.
    EXPECT_EQ (game::scenarioPreset (static_cast<Scenario> (12)), game::ScenarioSettings {});
    EXPECT_STREQ (game::scenarioNames[8], "Space radio");

    // Recommended tails are 3.5 s for cave, 0.8 s for helmet and 0.08 s for telephone; default
    // settings or an amount of 0 give no tail.
    EXPECT_EQ (game::recommendedTail (game::scenarioPreset (Scenario::cave)), 3.5);
    EXPECT_EQ (game::recommendedTail (game::scenarioPreset (Scenario::helmet)), 0.8);
    EXPECT_EQ (game::recommendedTail (game::scenarioPreset (Scenario::telephone)), 0.08);
    EXPECT_EQ (game::recommendedTail (game::ScenarioSettings {}), 0.0);
    auto silent = game::scenarioPreset (Scenario::cave);
    silent.amount = 0.0f;
    EXPECT_EQ (game::recommendedTail (silent), 0.0);
}

TEST (Scenario, RealtimeCrossfadesOnceAndTakesUpTheLatestTarget)
{
    game::RealtimeScenario rt;
    // Both processors must be prepared before configure so that either can take the incoming
    // settings.
    ASSERT_TRUE (rt.processors[0].prepare (48000.0, {}));
    ASSERT_TRUE (rt.processors[1].prepare (48000.0, {}));
    rt.configure (game::scenarioPreset (game::Scenario::cave));
    // Configuring starts a crossfade at position 0 towards processor 1.
    EXPECT_EQ (rt.position, 0.0f);
    EXPECT_EQ (rt.incoming, 1);

    // A change during the crossfade waits for its end.
    rt.configure (game::scenarioPreset (game::Scenario::helmet));
    EXPECT_EQ (rt.applied.type, game::Scenario::cave);
    // 25 ms at 48 kHz is ceil(1200.0) = 1200 ticks.
    const int fade = static_cast<int> (std::ceil (0.025 * 48000.0));
    float l = 0.0f, r = 0.0f;
    int ticks = 0;
    // The fade + 8 cap ends the loop even if the active processor never changes.
    while (rt.active == 0 && ticks < fade + 8)
    {
        rt.tick (l, r);
        ++ticks;
    }
    EXPECT_NEAR (ticks, fade, 2); // 25 ms, give or take float accumulation
    EXPECT_EQ (rt.active, 1);
    // Once processor 1 takes over, the queued helmet target becomes the applied one, and position
    // below 1 shows that its crossfade has already started.
    EXPECT_EQ (rt.applied.type, game::Scenario::helmet);
    EXPECT_LT (rt.position, 1.0f);

    // Invalid settings are ignored; settling ends the crossfade on the target.
    game::ScenarioSettings bad;
    bad.room = 101.0f;
    rt.configure (bad);
    EXPECT_EQ (rt.target.type, game::Scenario::helmet);
    // settle finishes the pending crossfade at once, leaving processor 0 active and carrying the
    // helmet settings.
    rt.settle();
    EXPECT_EQ (rt.position, 1.0f);
    EXPECT_EQ (rt.active, 0);
    EXPECT_EQ (rt.processors[0].settings.type, game::Scenario::helmet);
}
} // namespace
