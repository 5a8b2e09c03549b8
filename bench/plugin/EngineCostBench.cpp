// What one instance costs per second of audio through processBlock (48 kHz,
// 512-sample blocks), for the sounds whose cost should follow what they play:
// factory preset 0 in the Live engine, the same with every module switched
// off, and preset 0 on the spectral Studio engine (Smooth, window 0). Eight
// Live lanes of preset 0 are sceneBlockSecond/8 (SceneBlockBench.cpp).
//
// For instruction counts, run one case under callgrind and divide the
// inclusive count of Processor::processBlock by its calls, times 93.75
// blocks per second:
//   valgrind --tool=callgrind --dump-instr=no --collect-atstart=no
//     --toggle-collect='talvery::Processor::processBlock*'
//     build-tests/bench/talvery_plugin_bench --benchmark_filter=presetZeroLive --benchmark_min_time=0.01
// (one command line).
#include "core/FactoryPresets.h"
#include "core/Processor.h"

#include "support/BenchSignals.h"
#include "support/ProcessorBlocks.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int blocksPerSecond = 94; // 1.0027 s of audio

talvery::ui::State presetZero (bool live)
{
    auto state = talvery::ui::factoryState (0);
    state.set (talvery::ui::engineLatencyMode, live ? 1.0f : 0.0f);
    if (! live)
    {
        state.set (talvery::ui::enginePitchMethod, 1.0f);
        state.set (talvery::ui::engineStudioWindow, 0.0f);
    }
    return state;
}

// Preset 0, Live, with every module switch off.
talvery::ui::State everythingOff()
{
    using namespace talvery::ui;
    auto state = presetZero (true);
    for (const Key key : { pitchEnabled,      voiceEnabled,      voiceRegisterEnabled, vectorEnabled,  ensembleEnabled,
                           characterEnabled,  fxEqEnabled,       fxCompEnabled,        fxDeessEnabled, fxSatEnabled,
                           fxChorusEnabled,   fxDelayEnabled,    fxReverbEnabled,      commsEnabled,   inputExpanderEnabled,
                           inputNoiseEnabled, liquidEnabled,     radioSceneEnabled,    radioSceneBackgroundEnabled,
                           performanceEnabled, digitalEnabled,   orbitalEnabled,       aftervoiceEnabled, scenarioEnabled,
                           spaceEnabled,      voiceLayerEnabled, masterPeakGuard })
        state.set (key, 0.0f);
    return state;
}

void runSecond (benchmark::State& state, const talvery::ui::State& sound, int expectedLatency)
{
    talvery::Processor processor;
    processor.setInterfaceState (sound);
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);
    if (processor.getLatencySamples() != expectedLatency)
    {
        state.SkipWithError ("the engine runs another mode");
        return;
    }
    const auto input = talvery::bench::voiceLikeInput (rate);
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    std::size_t position = 0;
    for (auto _ : state)
        talvery::bench::processLooped (processor, buffer, midi, input, position, blocksPerSecond);
    talvery::bench::reportCoreShare (state, blocksPerSecond * block, rate);
}

void presetZeroLive (benchmark::State& state)
{
    const auto sound = presetZero (true);
    runSecond (state, sound, 960 + (sound[talvery::ui::masterPeakGuard] > 0.5f ? 144 : 0)
                                 + (sound[talvery::ui::inputNoiseEnabled] > 0.5f ? 512 : 0));
}
BENCHMARK (presetZeroLive)->Unit (benchmark::kMillisecond)->MinTime (3.0);

void everyModuleOff (benchmark::State& state)
{
    runSecond (state, everythingOff(), 960);
}
BENCHMARK (everyModuleOff)->Unit (benchmark::kMillisecond)->MinTime (3.0);

void spectralStudioWindow0 (benchmark::State& state)
{
    const auto sound = presetZero (false);
    runSecond (state, sound, 5760 + (sound[talvery::ui::masterPeakGuard] > 0.5f ? 144 : 0)
                                  + (sound[talvery::ui::inputNoiseEnabled] > 0.5f ? 512 : 0));
}
BENCHMARK (spectralStudioWindow0)->Unit (benchmark::kMillisecond)->MinTime (3.0);
} // namespace
