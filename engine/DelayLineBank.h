#pragma once

#include "engine/DelayLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvery::dsp
{
// Several delay lines of one length written together, stored as frames of one
// sample per line, so that a tick touches one write position and one read
// position per tap instead of one of each per line. Each line behaves exactly
// as a DelayLine of the same length: written sanitised, read at a tap
// position p (clamped to 1 .. length - 2) as the sample floor(p) slots behind
// the write index, moved toward the next older one by the fraction of p.
class DelayLineBank
{
public:
    // Sizes the bank to `length` zeroed frames of `lines` samples and rewinds
    // the write index. Allocates; call only while preparing.
    void resize (std::size_t length, std::size_t lines)
    {
        frames = length;
        width = lines;
        ring.assign (length * lines, 0.0f);
        writeIndex = 0;
    }

    // Zeroes every sample and rewinds the write index; keeps the size.
    void clear() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writeIndex = 0;
    }

    std::size_t length() const noexcept { return frames; }
    std::size_t lines() const noexcept { return width; }

    // A tap position resolved for the bank's length: reading through it
    // gives exactly what a read at that position gives, without clamping and
    // splitting the position again on every read.
    struct Tap
    {
        double position = 0.0;  // as asked
        std::size_t frames = 0; // the length it was resolved for
        std::size_t age = 1;    // floor of the clamped position
        float fraction = 0.0f;  // the rest, in single precision
    };

    Tap tapAt (double position) const noexcept
    {
        Tap tap { position, frames, 1, 0.0f };
        if (frames < 3)
            return tap;
        double p = std::isfinite (position) ? position : 1.0;
        p = std::clamp (p, 1.0, static_cast<double> (frames - 2));
        // p >= 1: truncation is floor.
        tap.age = static_cast<std::size_t> (p);
        tap.fraction = static_cast<float> (p - static_cast<double> (tap.age));
        return tap;
    }

    // Whether `tap` is this bank's resolution of `position`.
    bool resolves (const Tap& tap, double position) const noexcept
    {
        return tap.frames == frames && tap.position == position;
    }

    // Reads `count` consecutive lines from `first` at one tap position into `out`.
    void read (double position, std::size_t first, std::size_t count, float* out) const noexcept
    {
        read (tapAt (position), first, count, out);
    }

    // The same through a tap resolved by tapAt for the current length.
    void read (const Tap& tap, std::size_t first, std::size_t count, float* out) const noexcept
    {
        walk().read (tap, first, count, out);
    }

    // read() at a whole tap position: the frame clamp(position, 1, length - 2)
    // slots behind the write index, with no fraction to weigh.
    void readWhole (std::size_t position, std::size_t first, std::size_t count, float* out) const noexcept
    {
        if (frames < 3 || first + count > width)
        {
            std::fill (out, out + count, 0.0f);
            return;
        }
        const float* newer = frame (std::clamp<std::size_t> (position, 1, frames - 2)) + first;
        std::copy (newer, newer + count, out);
    }

    // Stores one frame (`lines` samples), each sanitised (non-finite or below
    // 1e-20 in magnitude to 0, clamped to +-16), and advances the write index.
    void write (const float* samples) noexcept
    {
        if (frames == 0)
            return;
        float* slot = ring.data() + writeIndex * width;
        for (std::size_t i = 0; i < width; ++i)
            slot[i] = guardSample (samples[i]);
        if (++writeIndex == frames)
            writeIndex = 0;
    }

    // The same from a fixed-size frame: for a bank of exactly `Lines` lines
    // the guard runs over the whole frame at once. A bank of other width
    // takes the lines the frame has and 0 for any beyond them.
    template <std::size_t Lines>
    void write (const std::array<float, Lines>& samples) noexcept
    {
        Walk w = walk();
        w.write (samples);
        writeIndex = w.index;
    }

    // `count` frames in time order, each stored as write() stores it and
    // followed by readWhole (position) of every line: out[i][k] is what line
    // i reads just after frame k is written. When every read reaches behind
    // the frames of the call (a clamped position beyond `count`), the reads
    // are taken first and the frames stored as one run. `Guarded`: the
    // samples are already as guardSample leaves them (it leaves them so
    // again), and the run stores them as they are.
    template <std::size_t Lines, bool Guarded = false>
    void writeAndReadWhole (const std::array<const float*, Lines>& in, std::size_t count, std::size_t position,
                            const std::array<float*, Lines>& out) noexcept
    {
        const std::size_t age = frames < 3 ? 1 : std::clamp<std::size_t> (position, 1, frames - 2);
        if (frames < 3 || width != Lines || age <= count)
        {
            for (std::size_t k = 0; k < count; ++k)
            {
                std::array<float, Lines> frame;
                for (std::size_t i = 0; i < Lines; ++i)
                    frame[i] = in[i][k];
                write (frame);
                readWhole (position, 0, Lines, frame.data());
                for (std::size_t i = 0; i < Lines; ++i)
                    out[i][k] = frame[i];
            }
            return;
        }
        // Frame k reads the frame written age - 1 - k before the call's
        // first: none of the call's own writes reaches it. Reads and writes
        // go in runs that end at the ring's end.
        float* data = ring.data();
        std::size_t slot = writeIndex + frames - (age - 1);
        if (slot >= frames)
            slot -= frames;
        for (std::size_t k = 0; k < count;)
        {
            const std::size_t run = std::min (count - k, frames - slot);
            const float* f = data + slot * Lines;
            for (std::size_t j = 0; j < run; ++j)
                for (std::size_t i = 0; i < Lines; ++i)
                    out[i][k + j] = f[j * Lines + i];
            k += run;
            slot += run;
            if (slot == frames)
                slot = 0;
        }
        writeRun<Lines, Guarded> (in, count);
    }

    // `count` frames in time order, one pointer per line, each stored as
    // write() stores it (`Guarded`: the samples are already as guardSample
    // leaves them, and are stored as they are), in runs that end at the
    // ring's end, four frames guarded at a time.
    template <std::size_t Lines, bool Guarded = false>
    void writeRun (const std::array<const float*, Lines>& in, std::size_t count) noexcept
    {
        if (frames == 0)
            return;
        if (width != Lines)
        {
            for (std::size_t k = 0; k < count; ++k)
            {
                std::array<float, Lines> frame;
                for (std::size_t i = 0; i < Lines; ++i)
                    frame[i] = in[i][k];
                write (frame);
            }
            return;
        }
        float* data = ring.data();
        std::size_t w = writeIndex;
        for (std::size_t k = 0; k < count;)
        {
            const std::size_t run = std::min (count - k, frames - w);
            float* f = data + w * Lines;
            std::size_t j = 0;
            for (; j + 4 <= run; j += 4)
            {
                std::array<FourLanes, Lines> guarded;
                for (std::size_t i = 0; i < Lines; ++i)
                    guarded[i] = Guarded ? loadLanes (in[i] + k + j) : guardedLanes (loadLanes (in[i] + k + j));
                for (std::size_t l = 0; l < 4; ++l)
                    for (std::size_t i = 0; i < Lines; ++i)
                        f[(j + l) * Lines + i] = guarded[i][l];
            }
            for (; j < run; ++j)
                for (std::size_t i = 0; i < Lines; ++i)
                    f[j * Lines + i] = Guarded ? in[i][k + j] : guardSample (in[i][k + j]);
            k += run;
            w += run;
            if (w == frames)
                w = 0;
        }
        writeIndex = w;
    }

    // The bank seen by a run of samples that each read, then write: the
    // write index travels in the walk (held in locals over the run) until
    // `keep` hands it back. Reads and writes through it are the bank's own.
    struct Walk
    {
        float* ring = nullptr;
        std::size_t frames = 0;
        std::size_t width = 0;
        std::size_t index = 0;

        void read (const Tap& tap, std::size_t first, std::size_t count, float* out) const noexcept
        {
            if (frames < 3 || first + count > width)
            {
                std::fill (out, out + count, 0.0f);
                return;
            }
            const float* newer = frame (tap.age) + first;
            if (tap.fraction == 0.0f)
            {
                std::copy (newer, newer + count, out);
                return;
            }
            const float* older = frame (tap.age + 1) + first;
            for (std::size_t i = 0; i < count; ++i)
                out[i] = newer[i] + (older[i] - newer[i]) * tap.fraction;
        }

        template <std::size_t Lines>
        void write (const std::array<float, Lines>& samples) noexcept
        {
            if (frames == 0)
                return;
            float* slot = ring + index * width;
            if (width == Lines)
            {
                if constexpr (Lines % 4 == 0)
                {
                    for (std::size_t i = 0; i < Lines; i += 4)
                        storeLanes (slot + i, guardedLanes (loadLanes (samples.data() + i)));
                }
                else if constexpr (Lines == 2)
                {
                    const FourLanes guarded = guardedLanes (FourLanes { samples[0], samples[1], 0.0f, 0.0f });
                    slot[0] = guarded[0];
                    slot[1] = guarded[1];
                }
                else
                {
                    for (std::size_t i = 0; i < Lines; ++i)
                        slot[i] = guardSample (samples[i]);
                }
            }
            else
            {
                for (std::size_t i = 0; i < width; ++i)
                    slot[i] = guardSample (i < Lines ? samples[i] : 0.0f);
            }
            if (++index == frames)
                index = 0;
        }

        // The frame `age` slots behind the write index (age below the length).
        float* frame (std::size_t age) const noexcept
        {
            const auto slot = index >= age ? index - age : index + frames - age;
            return ring + slot * width;
        }

        // The frame `age` slots behind the write index (age below the
        // length; 0: the frame the next write fills), followed from frame to
        // frame as the walk advances, for a bank of exactly `Lines` lines.
        template <std::size_t Lines>
        struct Stream
        {
            float* at;
            float* begin;
            float* end;

            void advance() noexcept
            {
                at += Lines;
                if (at == end)
                    at = begin;
            }
            // The frame one slot older than `at`.
            float* older() const noexcept { return (at == begin ? end : at) - Lines; }
            // Four lines from `first` of the frame at `at`, guarded as write() guards them.
            void write (std::size_t first, FourLanes lines) noexcept { storeLanes (at + first, guardedLanes (lines)); }
        };

        template <std::size_t Lines>
        Stream<Lines> stream (std::size_t age) const noexcept
        {
            return { frame (age), ring, ring + frames * Lines };
        }

        // Four lines from `first` read at a tap as the walk advances: each
        // read is read (tap, first, 4, ...) at that point, lane by lane
        // (a bank of `Lines` lines, at least 3 frames long).
        template <std::size_t Lines>
        struct TapStream
        {
            Stream<Lines> newer;
            std::size_t first;
            float fraction;

            FourLanes read() const noexcept
            {
                const FourLanes v = loadLanes (newer.at + first);
                if (fraction == 0.0f)
                    return v;
                return v + (loadLanes (newer.older() + first) - v) * fraction;
            }
            void advance() noexcept { newer.advance(); }
        };

        template <std::size_t Lines>
        TapStream<Lines> tapStream (const Tap& tap, std::size_t first) const noexcept
        {
            return { stream<Lines> (tap.age), first, tap.fraction };
        }

        // Advances the write index by `count` frames, as that many writes would.
        void skip (std::size_t count) noexcept
        {
            if (frames != 0)
                index = (index + count) % frames;
        }
    };

    Walk walk() noexcept { return { ring.data(), frames, width, writeIndex }; }
    // A walk of a constant bank only reads.
    Walk walk() const noexcept { return { const_cast<float*> (ring.data()), frames, width, writeIndex }; }
    void keep (const Walk& w) noexcept { writeIndex = w.index; }

private:
    const float* frame (std::size_t age) const noexcept { return walk().frame (age); }

    std::vector<float> ring;
    std::size_t frames = 0;
    std::size_t width = 0;
    std::size_t writeIndex = 0;
};
} // namespace talvery::dsp
