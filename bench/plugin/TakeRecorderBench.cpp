/*
 * Benchmarks the take recorder from both ends of its ring. One benchmark times the audio thread's
 * pushes in blocks. The other times the writer turning a minute of audio into finished files. Each
 * run starts a take in a temporary folder, waits for the gate to read 1 before pushing, and wraps
 * pushes in beginBlock and endBlock.
 */
#include "recording/TakeRecorder.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using talvery::recording::TakeRecorder;

// The Uuid gives each call a folder of its own.
juce::File benchFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("talvery-take-bench-" + juce::Uuid().toString());
}

// The audio thread's cost per frame: one block of 256 pushes per iteration,
// the writer draining behind it.
void takeRecorderPush (benchmark::State& state)
{
    const auto folder = benchFolder();
    {
        TakeRecorder recorder;
        recorder.start (folder.getChildFile ("Take"), 48000.0, 2, 0, "bench");
        while (recorder.gate.load() != 1)
            juce::Thread::sleep (1);
        float x = 0.0f;
        for (auto _ : state)
        {
            if (! recorder.beginBlock())
            {
                state.SkipWithError ("the take ended");
                break;
            }
            for (int n = 0; n < 256; ++n)
            {
                x += 0.001f;
                recorder.push (x, -x, 0.5f * x, -0.5f * x);
            }
            recorder.endBlock();
            // x grows by 0.001 per frame and resets once past 0.9, so samples stay near or below
            // 1.
            if (x > 0.9f)
                x = 0.0f;
            // Keeps the pusher at most half the ring ahead of the writer.
            while (recorder.writeIndex.load() - recorder.readIndex.load() > TakeRecorder::ringFrames / 2)
                juce::Thread::sleep (1);
        }
        state.SetItemsProcessed (state.iterations() * 256);
    }
    // Runs after the inner scope has destroyed the recorder.
    folder.deleteRecursively();
}
BENCHMARK (takeRecorderPush)->UseRealTime();

// The writer's throughput: 60 s of 192 kHz stereo pushed as fast as the ring
// allows, timed from start to the finished files; reported as a multiple of
// real time.
void takeRecorderWriter192kStereo (benchmark::State& state)
{
    constexpr double rate = 192000.0;
    constexpr std::uint64_t frames = static_cast<std::uint64_t> (rate * 60.0);
    for (auto _ : state)
    {
        const auto folder = benchFolder();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        {
            TakeRecorder recorder;
            recorder.start (folder.getChildFile ("Take"), rate, 2, 0, "bench");
            while (recorder.gate.load() != 1)
                juce::Thread::sleep (1);
            std::uint64_t i = 0;
            while (i < frames)
            {
                // Waits until there is more than 4096 frames of room before pushing a block of up
                // to 1024 frames.
                if (recorder.writeIndex.load() - recorder.readIndex.load() > TakeRecorder::ringFrames - 4096)
                {
                    juce::Thread::yield();
                    continue;
                }
                recorder.beginBlock();
                for (int n = 0; n < 1024 && i < frames; ++n, ++i)
                    recorder.push (0.25f, -0.25f, 0.125f, -0.125f);
                recorder.endBlock();
            }
            recorder.stop();
            // The clock stops only once the writer is idle and its thread has ended.
            while (recorder.busy() || recorder.isThreadRunning())
                juce::Thread::sleep (1);
        }
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        state.SetIterationTime (seconds);
        // 60 s of audio over the wall time: a run of 20 s gives 3.
        state.counters["x_real_time"] = 60.0 / seconds;
        folder.deleteRecursively();
    }
}
BENCHMARK (takeRecorderWriter192kStereo)->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);
} // namespace
