#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace talvery::recording
{
// Records one take at a time: the dry and the processed live voice, frame by
// frame, into "DRY.wav" and "WET.wav" (24-bit PCM) in a new take folder, with
// "take.json" beside them. The audio thread copies frames into a lock-free
// single-producer ring; the writer thread "Talvery take writer" moves them to
// disk. The audio thread meets the others only through atomic words.
//
// `gate`: 0 closed, 1 open between blocks, 2 open inside a block, 3 close
// requested inside a block. `state`: 0 idle, 1 starting, 2 recording,
// 3 stopping, 4 finished, 5 finished with an error.
class TakeRecorder final : public juce::Thread
{
public:
    static constexpr std::uint64_t ringFrames = 262144;
    static constexpr int framesPerPass = 2048;
    static constexpr double maximumSeconds = 600.0;

    TakeRecorder();
    // Closes the current take and waits until its files are complete.
    ~TakeRecorder() override;

    // Message thread. Starts a take into `takeFolder`, which must not exist yet
    // (the writer creates it); refuses with the reason and changes nothing.
    juce::Result start (const juce::File& takeFolder, double rate, int channelCount, int latency,
                        const juce::String& presetName);

    // Ends a running take: at once between blocks, at the end of the block in
    // progress when called during one. Any thread, lock-free.
    void stop() noexcept;

    // True while a take starts, records or is being finished.
    bool busy() const noexcept;

    // Audio thread, once per block: true when frames may be pushed in this
    // block; only then `push` per sample and `endBlock` at its end.
    bool beginBlock() noexcept;

    // Audio thread: one frame (a mono input passes the same value twice).
    void push (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept;

    // Audio thread: publishes the frame count and closes the block.
    void endBlock() noexcept;

    // The take's failure message, "" while all is well. Message thread; the
    // writer replaces it during a take.
    juce::String errorMessage() const;

    std::vector<std::array<float, 4>> ring;
    std::atomic<std::uint64_t> readIndex { 0 };
    std::atomic<std::uint64_t> writeIndex { 0 };
    // Written by the audio thread at each block end and read by page timers.
    std::atomic<std::uint64_t> publishedFrames { 0 };
    std::atomic<std::int32_t> gate { 0 };
    std::atomic<std::int32_t> state { 0 };
    std::atomic<bool> overflowed { false };
    std::uint64_t frameLimit = 0;
    double sampleRate = 0.0;
    std::int32_t channels = 2;
    std::int32_t latencySamples = 0;
    juce::File folder;
    juce::String presetAtStart;

    // Test seams, never set by the plug-in: `beforeWriting` runs on the writer
    // thread before it creates the folder; while `holdWriter` is set the
    // writer consumes nothing.
    std::function<void()> beforeWriting;
    std::atomic<bool> holdWriter { false };

private:
    void run() override;
    void write();
    void requestStop() noexcept;
    void setError (const juce::String& message);

    // Only the writer and the message thread touch it; never the audio thread.
    mutable std::mutex errorLock;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (TakeRecorder)
};
} // namespace talvery::recording
