/*
 * Records a live take from the audio thread into a folder of its own. The message thread's `start`
 * checks its arguments, resets the counters and launches the writer thread. The audio thread
 * brackets each block with `beginBlock` and `endBlock` and pushes clamped frames into the ring
 * between them. The writer creates the folder and opens both WAV files, and only then opens the
 * gate; it drains the ring in passes, flushes about once a second and finally writes `take.json`
 * with the frame count and any error. Stops travel only through the `gate` and `state` words, and
 * a take counts as finished only once the audio thread has left its block.
 */
#include "recording/TakeRecorder.h"

#include "core/JsonFiles.h"
#include "recording/CheckedWavWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <sys/stat.h>

namespace talvery::recording
{
namespace
{
// Stored as the "timing" field of `take.json`, so readers know the two files are not aligned to
// each other.
const char* const timingNote = "DRY is pre-gain input; WET is final output, including plugin latency. No automatic alignment.";

inline float toSample (float x) noexcept
{
    // NaN and infinities become silence and everything else is held to full scale: 1.7 becomes 1.0
    // and -3 becomes -1.0.
    return std::isfinite (x) ? std::clamp (x, -1.0f, 1.0f) : 0.0f;
}
} // namespace

TakeRecorder::TakeRecorder()
    : juce::Thread ("Talvery take writer"),
      ring (ringFrames, std::array<float, 4> {})
{
}

TakeRecorder::~TakeRecorder()
{
    // Closes the gate and marks the take as stopping, so the writer drains what is left and leaves
    // its loop.
    requestStop();
    // A timeout of -1 waits with no limit, so `run` has finished the files before the members are
    // destroyed.
    stopThread (-1);
}

juce::Result TakeRecorder::start (const juce::File& takeFolder, double rate, int channelCount, int latency,
                                  const juce::String& presetName)
{
    // The thread is checked as well because `run` stores state 4 or 5 as its last step, while the
    // thread is still running.
    if (busy() || isThreadRunning())
        return juce::Result::fail ("The previous take is still being finalised.");
    // A NaN rate fails `isfinite`, so it is refused along with rates outside the range.
    if ((channelCount != 1 && channelCount != 2) || ! std::isfinite (rate) || rate < 8000.0 || rate > 192000.0)
        return juce::Result::fail ("Start the host audio engine first (8-192 kHz, mono/stereo).");
    // This is only an early refusal; the writer checks again when it creates the folder.
    if (takeFolder.exists())
        return juce::Result::fail ("Take directory already exists; choose a new take.");

    folder = takeFolder;
    sampleRate = rate;
    channels = channelCount;
    latencySamples = latency;
    presetAtStart = presetName;
    setError ({});
    publishedFrames.store (0, std::memory_order_relaxed);
    writeIndex.store (0, std::memory_order_relaxed);
    readIndex.store (0, std::memory_order_relaxed);
    overflowed.store (false, std::memory_order_relaxed);
    // This is the frame count at which `push` asks for a stop; at 48 kHz it is 48000 × 600 =
    // 28,800,000 frames.
    frameLimit = static_cast<std::uint64_t> (rate * maximumSeconds);
    // The gate stays closed until the writer has opened both files, so no frame is pushed before
    // there is somewhere to write it.
    gate.store (0);
    state.store (1);
    if (! startThread())
    {
        const juce::String message ("Could not start the recording writer.");
        setError (message);
        // State 5 clears `busy`, so a later `start` may try again.
        state.store (5);
        return juce::Result::fail (message);
    }
    return juce::Result::ok();
}

// The stop request: close the gate (at the end of the block in progress when
// one runs), then mark a starting or recording take as stopping.
void TakeRecorder::requestStop() noexcept
{
    auto expected = 1;
    // An open gate between blocks (1) closes at once, and one inside a block (2) becomes 3, which
    // `endBlock` completes; 0 and 3 are left as they are.
    if (! gate.compare_exchange_strong (expected, 0))
    {
        expected = 2;
        gate.compare_exchange_strong (expected, 3);
    }
    // Only a take that is starting or recording moves to stopping; states 4 and 5 stay.
    auto s = state.load();
    if (s == 1 || s == 2)
        state.compare_exchange_strong (s, 3);
}

void TakeRecorder::stop() noexcept
{
    requestStop();
}

bool TakeRecorder::busy() const noexcept
{
    const auto s = state.load (std::memory_order_acquire);
    return s >= 1 && s <= 3;
}

bool TakeRecorder::beginBlock() noexcept
{
    auto expected = 1;
    // Only an open gate (1) enters a block, so after a stop has taken effect no block can push
    // frames.
    return gate.compare_exchange_strong (expected, 2);
}

void TakeRecorder::push (float dryLeft, float dryRight, float wetLeft, float wetRight) noexcept
{
    const auto w = writeIndex.load (std::memory_order_relaxed);
    // Past the time limit, or after an overflow, the frame is dropped and a stop is requested.
    if (w >= frameLimit || overflowed.load (std::memory_order_relaxed))
    {
        requestStop();
        return;
    }
    // The indices only grow, so their difference is the number of frames still unread; 262144
    // frames is about 5.5 s at 48 kHz.
    if (w - readIndex.load (std::memory_order_acquire) >= ringFrames)
    {
        overflowed.store (true);
        requestStop();
        return;
    }
    // The slot is filled before the release store, so the writer's acquire load never sees a frame
    // that is only half written.
    ring[w % ringFrames] = { toSample (dryLeft), toSample (dryRight), toSample (wetLeft), toSample (wetRight) };
    writeIndex.store (w + 1, std::memory_order_release);
}

void TakeRecorder::endBlock() noexcept
{
    publishedFrames.store (writeIndex.load (std::memory_order_relaxed), std::memory_order_relaxed);
    auto expected = 2;
    // The normal path is 2 to 1; if a stop turned the gate to 3 during the block, the compare
    // fails and the gate closes to 0.
    if (! gate.compare_exchange_strong (expected, 1))
        gate.store (0);
}

juce::String TakeRecorder::errorMessage() const
{
    const std::lock_guard<std::mutex> hold (errorLock);
    return error;
}

void TakeRecorder::setError (const juce::String& message)
{
    const std::lock_guard<std::mutex> hold (errorLock);
    error = message;
}

void TakeRecorder::run()
{
    // Exceptions end the write but are kept as the take's error, and the partial files stay on
    // disk.
    try
    {
        write();
    }
    catch (const std::exception& e)
    {
        setError ("Recording failed: " + juce::String (e.what()));
    }
    catch (...)
    {
        setError ("Recording failed; partial files retained.");
    }

    // The audio thread may still be inside a block: it must leave it before
    // the take counts as finished.
    requestStop();
    // Waits until `endBlock` has moved the gate out of 2 or 3, so no `push` can still be running.
    while (gate.load() == 2 || gate.load() == 3)
        juce::Thread::sleep (1);
    state.store (errorMessage().isEmpty() ? 4 : 5);
}

void TakeRecorder::write()
{
    if (beforeWriting)
        beforeWriting();

    // The parents may exist; the take folder itself must be new. A folder that
    // appeared since `start` belongs to someone else: nothing is written into it.
    bool ownFolder = false;
    if (const auto parents = folder.getParentDirectory().createDirectory(); parents.failed())
        setError (parents.getErrorMessage());
    else if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        ownFolder = true;
    else if (errno == EEXIST)
        setError ("Take directory already exists; choose a new take.");
    else
        setError (juce::String (std::strerror (errno)));

    std::unique_ptr<CheckedWavWriter> dry, wet;
    if (ownFolder)
    {
        dry = std::make_unique<CheckedWavWriter> (folder.getChildFile ("DRY.wav"), sampleRate, channels, 24);
        // WET is opened only after DRY; if either fails, both are dropped and the drain loop is
        // skipped, so the take ends in state 5.
        if (dry->isOpen())
            wet = std::make_unique<CheckedWavWriter> (folder.getChildFile ("WET.wav"), sampleRate, channels, 24);
        if (! dry->isOpen() || wet == nullptr || ! wet->isOpen())
        {
            setError ("Could not create both WAV files. Check folder access and free disk space.");
            dry.reset();
            wet.reset();
        }
    }

    if (dry != nullptr)
    {
        auto expected = 0;
        // If a stop arrived while the take was starting, the state exchange fails and
        // `requestStop` closes the gate that was just opened.
        gate.compare_exchange_strong (expected, 1);
        auto starting = 1;
        if (! state.compare_exchange_strong (starting, 2))
            requestStop();

        juce::AudioBuffer<float> dryBuffer (channels, framesPerPass), wetBuffer (channels, framesPerPass);
        auto lastFlush = juce::Time::getMillisecondCounter();
        for (;;)
        {
            // A request to exit is treated as a stop, so the loop still drains the ring instead of
            // leaving at once.
            if (threadShouldExit())
                requestStop();
            if (holdWriter.load())
            {
                juce::Thread::sleep (5);
                continue;
            }
            const auto r = readIndex.load (std::memory_order_relaxed);
            const auto available = writeIndex.load (std::memory_order_acquire) - r;
            const int count = static_cast<int> (std::min<std::uint64_t> (available, framesPerPass));
            if (count > 0)
            {
                for (int n = 0; n < count; ++n)
                {
                    // Frame layout is dry L, dry R, wet L, wet R; mono takes use only fields 0 and
                    // 2.
                    const auto& frame = ring[(r + (std::uint64_t) n) % ringFrames];
                    dryBuffer.setSample (0, n, frame[0]);
                    wetBuffer.setSample (0, n, frame[2]);
                    if (channels == 2)
                    {
                        dryBuffer.setSample (1, n, frame[1]);
                        wetBuffer.setSample (1, n, frame[3]);
                    }
                }
                const bool dryOk = dry->write (dryBuffer, 0, count);
                const bool wetOk = wet->write (wetBuffer, 0, count);
                // The read index still advances after a failed write, so the ring keeps draining
                // and the loop can end.
                if (! dryOk || ! wetOk)
                {
                    setError ("Disk write failed. The take is partial; original files have been retained.");
                    requestStop();
                }
                // The release store hands the consumed slots back to `push`'s acquire load.
                readIndex.store (r + (std::uint64_t) count, std::memory_order_release);
            }
            else if (gate.load() != 0)
            {
                // The gate is still open with nothing to read, so the writer sleeps and waits for
                // more frames.
                juce::Thread::sleep (5);
            }
            else if (writeIndex.load (std::memory_order_acquire) == readIndex.load (std::memory_order_relaxed))
            {
                // The loop leaves only when the gate is closed and the ring is empty.
                break;
            }

            if (juce::Time::getMillisecondCounter() - lastFlush > 1000)
            {
                const bool dryOk = dry->flush();
                const bool wetOk = wet->flush();
                if (! dryOk || ! wetOk)
                {
                    setError ("Could not flush the take to disk. Partial files retained.");
                    requestStop();
                }
                lastFlush = juce::Time::getMillisecondCounter();
            }
        }

        // `setError` replaces any earlier message, so the last failure set is the one that is
        // reported.
        if (overflowed.load())
            setError ("Recording stopped: disk writer could not keep up. Partial take retained.");
        const bool dryOk = dry->flush();
        const bool wetOk = wet->flush();
        if (! dryOk || ! wetOk)
            setError ("Could not finalise WAV headers. Check the partial files.");
        dry->close();
        wet->close();
    }

    // Metadata is written only into a folder this writer created itself.
    if (ownFolder && folder.isDirectory())
    {
        auto* record = new juce::DynamicObject();
        record->setProperty ("schema", 1);
        record->setProperty ("sampleRate", sampleRate);
        record->setProperty ("channels", channels);
        // The frame count is what the writer consumed from the ring, including frames from a
        // failed write.
        record->setProperty ("frames", static_cast<juce::int64> (readIndex.load()));
        record->setProperty ("latencySamples", latencySamples);
        record->setProperty ("presetAtStart", presetAtStart);
        record->setProperty ("timing", timingNote);
        record->setProperty ("error", errorMessage());
        record->setProperty ("completedUTC", juce::Time::getCurrentTime().toISO8601 (true));
        // Standard escapes (a control character in the preset name is valid
        // JSON) and a write checked to the last byte.
        if (! json::replaceWithText (folder.getChildFile ("take.json"), json::toMultiLine (juce::var (record))))
            setError ("Could not save take metadata. WAV files retained.");
    }
}
} // namespace talvery::recording
