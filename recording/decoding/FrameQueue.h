#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvery::recording
{
// Decoded frames waiting to be given, in order: runs of silence (frames a
// damaged stream lost) each before the samples that follow it. A decoder
// appends a block's samples, then queues them behind the silence that goes
// before them (or drops them, when the block turns out not to be the
// stream's). Used by the decoders that place what they decode themselves
// (FLAC, Ogg Vorbis, Opus).
class FrameQueue
{
public:
    // Empty, for frames of `channelCount` channels.
    void restart (int channelCount)
    {
        runs.clear();
        samples.clear();
        next = 0;
        unqueued = 0;
        channels = static_cast<std::size_t> (std::max (1, channelCount));
    }

    bool empty() const noexcept { return next >= runs.size(); }

    // Room for `frames` interleaved frames after those appended before; they
    // are given only once `queue` takes them.
    float* append (std::size_t frames)
    {
        const auto first = samples.size();
        samples.resize (first + frames * channels);
        return samples.data() + first;
    }

    // Queues `silence` frames, then the first `frames` frames appended and
    // not yet queued.
    void queue (std::int64_t silence, std::int64_t frames)
    {
        if (silence <= 0 && frames <= 0)
            return;
        runs.push_back ({ std::max<std::int64_t> (silence, 0), unqueued, std::max<std::int64_t> (frames, 0) });
        unqueued += static_cast<std::size_t> (std::max<std::int64_t> (frames, 0));
    }

    // Forgets the frames appended and not queued.
    void dropAppended() { samples.resize (unqueued * channels); }

    // Gives up to `frames` queued frames, in order; the count given.
    int take (float* out, int frames)
    {
        int done = 0;
        while (done < frames && ! empty())
        {
            auto& run = runs[next];
            float* to = out + static_cast<std::size_t> (done) * channels;
            int part = 0;
            if (run.silence > 0)
            {
                part = static_cast<int> (std::min<std::int64_t> (frames - done, run.silence));
                std::memset (to, 0, sizeof (float) * channels * static_cast<std::size_t> (part));
                run.silence -= part;
            }
            else
            {
                part = static_cast<int> (std::min<std::int64_t> (frames - done, run.count));
                std::memcpy (to, samples.data() + run.first * channels, sizeof (float) * channels * static_cast<std::size_t> (part));
                run.first += static_cast<std::size_t> (part);
                run.count -= part;
            }
            done += part;
            if (run.silence == 0 && run.count == 0 && ++next == runs.size())
            {
                // All given: keep only what was appended and not queued.
                samples.erase (samples.begin(), samples.begin() + static_cast<std::ptrdiff_t> (unqueued * channels));
                runs.clear();
                next = 0;
                unqueued = 0;
            }
        }
        return done;
    }

private:
    struct Run
    {
        std::int64_t silence = 0;
        std::size_t first = 0;  // in frames of `samples`
        std::int64_t count = 0; // frames of `samples`
    };

    std::vector<Run> runs;
    std::size_t next = 0;
    std::vector<float> samples; // interleaved
    std::size_t unqueued = 0;   // the first frame of `samples` appended and not queued
    std::size_t channels = 1;
};
} // namespace talvery::recording
