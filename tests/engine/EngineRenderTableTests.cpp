// The voice engine's output, held still while its cost changes: factory preset
// 0, every module switch on its own, and presets of ten families, rendered
// over two speakers with digital silence between them and compared with the
// renders kept in fixtures/engine_renders.tsv (a checksum of every sample's
// bits, per second and whole).
//
// TALVERY_UPDATE_RENDERS=1 rewrites the fixture. TALVERY_RENDER_DIR=<folder>
// keeps every render there as raw float32 (left, right interleaved): a render
// missing in the folder is written, one present is compared sample by sample
// and fails beyond -120 dB of its peak, so a change that cannot stay bit-exact
// can be measured against renders made before it.
#include "core/FactoryPresets.h"
#include "core/Fnv1a.h"
#include "engine/VocalEngine.h"
#include "support/AllocationCounter.h"
#include "support/Fixtures.h"
#include "support/VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace talvery::dsp
{
namespace
{
using ui::Key;
using ui::State;

constexpr double rate = 48000.0;
constexpr std::size_t block = 512;
constexpr std::size_t second = 48000;
const char* const fixtureFile = "engine_renders.tsv";

// A male speaker with silent gaps, half a second of digital silence, a female
// speaker whose syllables open on hiss bursts, silence again: 4 s. The right
// side is the left 11 samples later at 0.8, so the sides differ.
struct Input
{
    std::vector<float> left, right;
};

const Input& input()
{
    static const Input in = []
    {
        test::SpeechRecipe male;
        male.seconds = 1.5;
        test::SpeechRecipe female;
        female.seconds = 1.5;
        female.lowHz = 200.0;
        female.highHz = 260.0;
        female.burstOnsets = true;
        female.seed = 0x3c6ef372u;
        const auto a = test::spokenSyllables (male).samples;
        const auto b = test::spokenSyllables (female).samples;
        Input result;
        auto& l = result.left;
        l.assign (second / 4, 0.0f);
        l.insert (l.end(), a.begin(), a.end());
        l.insert (l.end(), second / 2, 0.0f);
        l.insert (l.end(), b.begin(), b.end());
        l.resize (4 * second, 0.0f);
        result.right.assign (l.size(), 0.0f);
        for (std::size_t i = 11; i < l.size(); ++i)
            result.right[i] = 0.8f * l[i - 11];
        return result;
    }();
    return in;
}

// Every switch that brings a module in; the ensemble comes in twice (harmony
// and vocoder tabs), the peak guard and the Studio engines once each.
const std::vector<std::pair<const char*, Key>>& moduleSwitches()
{
    static const std::vector<std::pair<const char*, Key>> switches {
        { "pitch", ui::pitchEnabled },
        { "voice", ui::voiceEnabled },
        { "register", ui::voiceRegisterEnabled },
        { "vector", ui::vectorEnabled },
        { "harmony", ui::ensembleEnabled },
        { "vocoder", ui::ensembleEnabled },
        { "character", ui::characterEnabled },
        { "eq", ui::fxEqEnabled },
        { "comp", ui::fxCompEnabled },
        { "deess", ui::fxDeessEnabled },
        { "sat", ui::fxSatEnabled },
        { "chorus", ui::fxChorusEnabled },
        { "delay", ui::fxDelayEnabled },
        { "reverb", ui::fxReverbEnabled },
        { "comms", ui::commsEnabled },
        { "expander", ui::inputExpanderEnabled },
        { "noise", ui::inputNoiseEnabled },
        { "liquid", ui::liquidEnabled },
        { "radio-scene", ui::radioSceneEnabled },
        { "performance", ui::performanceEnabled },
        { "digital", ui::digitalEnabled },
        { "orbital", ui::orbitalEnabled },
        { "aftervoice", ui::aftervoiceEnabled },
        { "scenario", ui::scenarioEnabled },
        { "space", ui::spaceEnabled },
        { "layers", ui::voiceLayerEnabled },
        { "peak-guard", ui::masterPeakGuard },
    };
    return switches;
}

// Factory preset 0 with every module switch off, in the Live engine.
State everythingOff()
{
    State s = ui::factoryState (0);
    for (const auto& [name, key] : moduleSwitches())
        s.set (key, 0.0f);
    s.set (ui::radioSceneBackgroundEnabled, 0.0f);
    s.set (ui::engineLatencyMode, 1.0f);
    return s;
}

struct Case
{
    std::string name;
    State state;
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    State preset0 = ui::factoryState (0);
    list.push_back ({ "preset-0", preset0 });
    State live = preset0;
    live.set (ui::engineLatencyMode, 1.0f);
    list.push_back ({ "preset-0-live", live });
    State pulseStudio = preset0;
    pulseStudio.set (ui::engineLatencyMode, 0.0f);
    pulseStudio.set (ui::enginePitchMethod, 0.0f);
    list.push_back ({ "preset-0-studio-pulse", pulseStudio });
    State spectral = preset0;
    spectral.set (ui::engineLatencyMode, 0.0f);
    spectral.set (ui::enginePitchMethod, 1.0f);
    spectral.set (ui::engineStudioWindow, 0.0f);
    list.push_back ({ "preset-0-studio-spectral-0", spectral });

    const State off = everythingOff();
    list.push_back ({ "all-off", off });
    for (const auto& [name, key] : moduleSwitches())
    {
        State s = off;
        s.set (key, 1.0f);
        // Settings under which the module alone changes the sound.
        const std::string module = name;
        if (module == "vocoder")
        {
            s.set (ui::ensembleTab, 1.0f);
            s.set (ui::vocoderCarrier, 2.0f); // noise: no chord needed
        }
        else if (module == "harmony")
            s.set (ui::ensembleTab, 0.0f);
        else if (module == "voice" || module == "register")
        {
            s.set (ui::voiceEnabled, 1.0f);
            s.set (ui::voicePitch, 4.0f);
            s.set (ui::voiceFormant, -2.0f);
            s.set (ui::voiceBreath, 20.0f);
            s.set (ui::voiceBrightness, 70.0f);
            s.set (ui::voiceDepth, 40.0f);
            s.set (ui::voiceWidth, 60.0f);
            s.set (ui::voiceRegisterHz, 250.0f);
        }
        else if (module == "performance")
            s.set (ui::performanceAmount, 60.0f);
        else if (module == "scenario")
        {
            s.set (ui::scenarioType, 3.0f);
            s.set (ui::scenarioAmount, 100.0f);
        }
        list.push_back ({ std::string ("only-") + name, s });
    }

    // One preset of each of ten families (as the factory catalogue files them).
    for (const int index : { 6, 18, 30, 48, 54, 78, 84, 114, 202, 306 })
        list.push_back ({ "factory-" + std::to_string (index), ui::factoryState (index) });
    return list;
}

struct Render
{
    std::vector<float> samples; // left, right interleaved
    std::uint64_t allocations = 0;
};

// The engine as the processor drives it: the state once per 512-sample block,
// then one tick per sample.
Render render (const State& state)
{
    const auto& in = input();
    auto engine = std::make_unique<VocalEngine>();
    Render r;
    if (! engine->prepare (rate, state, {}))
    {
        ADD_FAILURE() << "prepare failed";
        return r;
    }
    r.samples.resize (2 * in.left.size());
    test::AllocationScope scope;
    for (std::size_t start = 0; start < in.left.size(); start += block)
    {
        engine->setState (state, {});
        const std::size_t end = std::min (start + block, in.left.size());
        for (std::size_t i = start; i < end; ++i)
        {
            float l = in.left[i], rr = in.right[i];
            engine->tick (l, rr, 0.0f, false, false);
            r.samples[2 * i] = l;
            r.samples[2 * i + 1] = rr;
        }
    }
    r.allocations = scope.allocations();
    return r;
}

std::string checksum (const float* data, std::size_t count)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%08x",
                   static_cast<unsigned> (fnv1a (reinterpret_cast<const std::uint8_t*> (data), count * sizeof (float))));
    return text;
}

// The whole render's checksum, then one per second.
std::vector<std::string> checksums (const std::vector<float>& samples)
{
    std::vector<std::string> sums { checksum (samples.data(), samples.size()) };
    for (std::size_t s = 0; s < samples.size(); s += 2 * second)
        sums.push_back (checksum (samples.data() + s, std::min (2 * second, samples.size() - s)));
    return sums;
}

std::string joined (const std::vector<std::string>& cells, char separator)
{
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i)
        text += (i == 0 ? "" : std::string (1, separator)) + cells[i];
    return text;
}

// Against a render kept in TALVERY_RENDER_DIR: the largest difference in dB
// of the kept render's peak; writes the render when none is kept.
void compareWithKept (const std::string& folder, const Case& c, const std::vector<float>& samples)
{
    const std::string path = folder + "/" + c.name + ".f32";
    std::ifstream kept (path, std::ios::binary);
    if (! kept.good())
    {
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float)));
        return;
    }
    std::vector<float> before (samples.size());
    kept.read (reinterpret_cast<char*> (before.data()), static_cast<std::streamsize> (before.size() * sizeof (float)));
    ASSERT_EQ (kept.gcount(), static_cast<std::streamsize> (before.size() * sizeof (float))) << c.name;
    double peak = 0.0, worst = 0.0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
    {
        peak = std::max (peak, std::abs (static_cast<double> (before[i])));
        const double d = std::abs (static_cast<double> (samples[i]) - static_cast<double> (before[i]));
        if (d > worst)
        {
            worst = d;
            at = i;
        }
    }
    const double db = worst > 0.0 ? 20.0 * std::log10 (worst / std::max (peak, 1.0e-30)) : -400.0;
    std::printf ("%-28s largest difference %.1f dB of the peak (frame %zu)\n", c.name.c_str(), db, at / 2);
    EXPECT_LE (db, -120.0) << c.name;
}

TEST (EngineRenderTable, RendersMatchTheKeptChecksums)
{
    const auto list = cases();
    const char* update = std::getenv ("TALVERY_UPDATE_RENDERS");
    const bool rewrite = update != nullptr && std::string (update) == "1";
    const char* folder = std::getenv ("TALVERY_RENDER_DIR");

    std::vector<test::FixtureRow> kept;
    if (! rewrite)
    {
        kept = test::readFixture (fixtureFile);
        ASSERT_EQ (kept.size(), list.size()) << "cases and fixture rows differ (TALVERY_UPDATE_RENDERS=1 rewrites it)";
    }
    std::ostringstream fixture;
    fixture << "case\tchecksum\tper second\n";
    for (std::size_t n = 0; n < list.size(); ++n)
    {
        const auto& c = list[n];
        SCOPED_TRACE (c.name);
        const Render r = render (c.state);
        EXPECT_EQ (r.allocations, 0u);
        bool finite = true;
        for (const float x : r.samples)
            finite = finite && std::isfinite (x);
        EXPECT_TRUE (finite);
        const auto sums = checksums (r.samples);
        fixture << c.name << '\t' << sums[0] << '\t'
                << joined (std::vector<std::string> (sums.begin() + 1, sums.end()), ',') << '\n';
        if (folder != nullptr)
            compareWithKept (folder, c, r.samples);
        if (! rewrite)
        {
            ASSERT_EQ (kept[n].size(), 3u);
            EXPECT_EQ (kept[n][0], c.name);
            EXPECT_EQ (kept[n][1], sums[0]) << "per second: kept " << kept[n][2] << ", now "
                                            << joined (std::vector<std::string> (sums.begin() + 1, sums.end()), ',');
        }
    }
    if (rewrite)
    {
        std::ofstream out (std::string (TALVERY_SPEC_FIXTURES) + "/" + fixtureFile);
        out << fixture.str();
    }
}

// The table guards the cost of a module only if the module is heard: every
// module on its own changes the sound of everything off, and no render is a
// constant (a silent vocoder without a carrier would be).
TEST (EngineRenderTable, EveryModuleOnItsOwnIsHeard)
{
    const auto kept = test::readFixture (fixtureFile);
    std::string off;
    for (const auto& row : kept)
        if (row.at (0) == "all-off")
            off = row.at (1);
    ASSERT_FALSE (off.empty());
    for (const auto& row : kept)
    {
        ASSERT_EQ (row.size(), 3u);
        if (row[0].rfind ("only-", 0) == 0)
            EXPECT_NE (row[1], off) << row[0];
        std::set<std::string> seconds;
        std::stringstream list (row[2]);
        for (std::string cell; std::getline (list, cell, ',');)
            seconds.insert (cell);
        EXPECT_GT (seconds.size(), 1u) << row[0];
    }
}
} // namespace
} // namespace talvery::dsp
