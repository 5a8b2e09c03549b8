// Takes recorded as the audio callback drives the recorder: a test "audio
// thread" pushes blocks of 48 to 512 frames; files are read back with the
// tests' own RIFF walker and take.json as raw bytes.
#include "core/Processor.h"
#include "recording/TakeRecorder.h"
#include "support/AllocationCounter.h"
#include "support/FileSizeLimit.h"
#include "support/JsonReadBack.h"
#include "support/WaitFor.h"
#include "ClipFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>
#include <vector>

namespace talvery::recording
{
namespace
{
using testing::readRiff;
using testing::RiffFile;
using testing::TempFolder;

using test::waitFor;

// Drives TakeRecorder the way a host would. start checks rate, channels and folder; a writer
// thread then creates the take folder, drains a ring into DRY.wav and WET.wav, and writes
// take.json. The audio side brackets each block with beginBlock and endBlock and pushes dry and
// wet pairs into that ring. The gate is closed by stop, the 600 s limit, an overflow, or the
// processor's prepare and release. The helpers read the state: state 2 with gate 1 means
// recording, state 4 a clean finish, state 5 a failure, and finished means not busy with no thread
// running.
bool recording (const TakeRecorder& r) { return r.gate.load() == 1 && r.state.load() == 2; }
bool finished (const TakeRecorder& r) { return ! r.busy() && ! r.isThreadRunning(); }

// Distinct dry and wet signals: frame i of a take.
float dryL (std::uint64_t i) { return 0.5f * std::sin (0.001f * (float) i); }
float dryR (std::uint64_t i) { return 0.25f * std::cos (0.0013f * (float) i); }
float wetL (std::uint64_t i) { return -0.4f * std::sin (0.0007f * (float) i); }
float wetR (std::uint64_t i) { return 0.3f * std::sin (0.0021f * (float) i + 1.0f); }

// Pushes `frames` frames in blocks of 48..512, pacing on the writer so the
// ring never fills; returns the frames pushed.
std::uint64_t pushTake (TakeRecorder& r, std::uint64_t frames, std::uint64_t first = 0)
{
    std::uint64_t i = first;
    int block = 48;
    // Stops early once beginBlock refuses a block, so the return value can fall short of frames,
    // as when the 600 s limit closes the gate.
    while (i < first + frames && r.beginBlock())
    {
        for (int n = 0; n < block && i < first + frames; ++n, ++i)
            r.push (dryL (i), dryR (i), wetL (i), wetR (i));
        r.endBlock();
        // Block sizes grow by 37 from 48 and wrap back to 48 once a block of 512 or more has been
        // pushed.
        block = block >= 512 ? 48 : block + 37;
        // Paces the test on the writer by waiting while more than half the ring is unread, so the
        // test's speed alone never causes an overflow.
        while (r.writeIndex.load() - r.readIndex.load() > TakeRecorder::ringFrames / 2)
            juce::Thread::sleep (1);
    }
    return i - first;
}

struct Wav
{
    RiffFile riff;
    int channels = 0, bits = 0, tag = 0;
    std::uint32_t rate = 0;
    std::uint64_t frames = 0;

    // The 24-bit sample of channel c at frame i, as a signed integer.
    std::int32_t sample (std::uint64_t i, int c) const
    {
        const auto* data = riff.find ("data");
        // Frames are interleaved at 3 bytes per sample, so channel c of frame i starts at byte (i
        // × channels + c) × 3 of the data chunk.
        const auto* p = riff.data (*data) + (i * (std::uint64_t) channels + (std::uint64_t) c) * 3;
        const std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Sign-extends the 24-bit little-endian value: 0xFFFFFF becomes -1 and 0x800000 becomes
        // -8388608.
        return v >= 0x800000 ? v - 0x1000000 : v;
    }
};

Wav readWav (const juce::File& file)
{
    Wav w;
    w.riff = readRiff (file);
    const auto* fmt = w.riff.find ("fmt ");
    const auto* data = w.riff.find ("data");
    // An unreadable file or a missing chunk leaves every field at 0, so the frame checks fail
    // rather than read garbage.
    if (! w.riff.valid || fmt == nullptr || data == nullptr)
        return w;
    // Standard WAVE fmt layout: the format tag at 0 (1 is integer PCM), channels at 2, sample rate
    // at 4, and bits per sample at 14.
    w.tag = w.riff.u16 (fmt->offset);
    w.channels = w.riff.u16 (fmt->offset + 2);
    w.rate = w.riff.u32 (fmt->offset + 4);
    w.bits = w.riff.u16 (fmt->offset + 14);
    // The frame count assumes 3-byte samples, which is how every take here is written.
    w.frames = data->size / (std::uint64_t) (w.channels * 3);
    return w;
}

// Read as the dialogue page reads it, and checked to give its own text back.
juce::var readJson (const juce::File& file) { return talvery::test::readBack (file); }

TEST (TakeRecorderStart, AcceptsTheHostRangeAndRefusesEverythingElse)
{
    struct Case
    {
        double rate;
        int channels;
        bool ok;
    };
    // Rates from 8000 to 192000 Hz inclusive, with one or two channels, start; rates just outside
    // either bound, zero or three channels, NaN and infinity do not.
    const Case cases[] = { { 8000.0, 1, true }, { 8000.0, 2, true }, { 192000.0, 1, true }, { 192000.0, 2, true },
                           { 48000.0, 0, false }, { 48000.0, 3, false }, { 7999.9, 2, false }, { 192000.1, 2, false },
                           { std::nan (""), 2, false }, { std::numeric_limits<double>::infinity(), 2, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, " << c.channels);
        TempFolder temp;
        TakeRecorder recorder;
        const auto result = recorder.start (temp.file ("Take"), c.rate, c.channels, 0, "p");
        EXPECT_EQ (result.wasOk(), c.ok);
        if (c.ok)
        {
            ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
            recorder.stop();
            ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
            EXPECT_EQ (recorder.state.load(), 4);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), "Start the host audio engine first (8-192 kHz, mono/stereo).");
            EXPECT_EQ (recorder.state.load(), 0);
            EXPECT_FALSE (recorder.isThreadRunning());
            // A refused start creates no take folder.
            EXPECT_FALSE (temp.file ("Take").exists());
        }
    }

    TempFolder temp;
    TakeRecorder recorder;
    // A folder already at the take path is refused before any take begins, leaving the state at 0.
    ASSERT_TRUE (temp.file ("Taken").createDirectory().wasOk());
    EXPECT_EQ (recorder.start (temp.file ("Taken"), 48000.0, 2, 0, "p").getErrorMessage(),
               "Take directory already exists; choose a new take.");
    EXPECT_EQ (recorder.state.load(), 0);

    ASSERT_TRUE (recorder.start (temp.file ("A"), 48000.0, 2, 0, "p").wasOk());
    // A second start while the first take runs is refused and must not create its folder.
    EXPECT_EQ (recorder.start (temp.file ("B"), 48000.0, 2, 0, "p").getErrorMessage(),
               "The previous take is still being finalised.");
    EXPECT_FALSE (temp.file ("B").exists());
    ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
    recorder.stop();
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    // Once the first take has finished, the recorder can start again.
    EXPECT_TRUE (recorder.start (temp.file ("B"), 48000.0, 2, 0, "p").wasOk());
}

TEST (TakeRecorderFiles, DryAndWetTakesWithTheirRecord)
{
    struct Case
    {
        double rate;
        int channels;
        std::uint64_t frames;
    };
    for (const Case c : { Case { 48000.0, 2, 100000 }, Case { 8000.0, 1, 30001 } })
    {
        SCOPED_TRACE (c.channels);
        TempFolder temp;
        TakeRecorder recorder;
        const auto take = temp.file ("Take-1");
        // A quote and a non-ASCII letter check that take.json escapes and encodes the preset name
        // so it reads back unchanged.
        const juce::String preset (juce::CharPointer_UTF8 ("Warm \"Radio\" \xc3\xa9"));
        ASSERT_TRUE (recorder.start (take, c.rate, c.channels, 960, preset).wasOk());
        ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
        EXPECT_EQ (pushTake (recorder, c.frames), c.frames);
        // Out-of-range and non-finite values as the last four frames' dry left.
        const float extremes[] = { 1.5f, -3.0f, std::nanf (""), std::numeric_limits<float>::infinity() };
        ASSERT_TRUE (recorder.beginBlock());
        for (float x : extremes)
            recorder.push (x, x, x, x);
        recorder.endBlock();
        // publishedFrames counts every frame pushed, the four extremes included.
        EXPECT_EQ (recorder.publishedFrames.load(), c.frames + 4);
        recorder.stop();
        ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
        EXPECT_EQ (recorder.state.load(), 4);
        EXPECT_EQ (recorder.errorMessage(), "");

        const auto total = c.frames + 4;
        for (const char* name : { "DRY.wav", "WET.wav" })
        {
            SCOPED_TRACE (name);
            const auto wav = readWav (take.getChildFile (name));
            ASSERT_TRUE (wav.riff.valid);
            // The chunks appear in the order JUNK, fmt, data.
            EXPECT_EQ (wav.riff.order(), (std::vector<std::string> { "JUNK", "fmt ", "data" }));
            EXPECT_EQ (wav.tag, 1);
            EXPECT_EQ (wav.bits, 24);
            EXPECT_EQ (wav.channels, c.channels);
            EXPECT_EQ (wav.rate, (std::uint32_t) c.rate);
            ASSERT_EQ (wav.frames, total);
            const bool dry = std::string (name) == "DRY.wav";
            for (std::uint64_t i = 0; i < c.frames; i += 7)
            {
                // A tolerance of one 24-bit step, 1/2^23, checked on every seventh frame.
                ASSERT_NEAR (wav.sample (i, 0) / 8388608.0, dry ? dryL (i) : wetL (i), 1.0 / 8388608.0) << i;
                if (c.channels == 2)
                {
                    ASSERT_NEAR (wav.sample (i, 1) / 8388608.0, dry ? dryR (i) : wetR (i), 1.0 / 8388608.0) << i;
                }
            }
            EXPECT_EQ (wav.sample (c.frames, 0), 8388607);
            EXPECT_EQ (wav.sample (c.frames + 1, 0), -8388608);
            EXPECT_EQ (wav.sample (c.frames + 2, 0), 0);
            EXPECT_EQ (wav.sample (c.frames + 3, 0), 0);
        }

        juce::MemoryBlock raw;
        ASSERT_TRUE (take.getChildFile ("take.json").loadFileAsData (raw));
        const std::string text (static_cast<const char*> (raw.getData()), raw.getSize());
        // take.json must not start with a UTF-8 byte-order mark.
        EXPECT_NE ((unsigned char) text[0], 0xEF);
        for (std::size_t p = text.find ('\n'); p != std::string::npos; p = text.find ('\n', p + 1))
            ASSERT_EQ (text[p - 1], '\r');
        const std::vector<std::string> keys { "schema", "sampleRate", "channels", "frames", "latencySamples",
                                              "presetAtStart", "timing", "error", "completedUTC" };
        // Each key must appear after the one before it, so the text holds the keys in this order.
        std::size_t at = 0;
        for (const auto& key : keys)
        {
            const auto found = text.find ("\"" + key + "\"", at);
            ASSERT_NE (found, std::string::npos) << key;
            at = found;
        }
        const auto json = readJson (take.getChildFile ("take.json"));
        EXPECT_EQ ((int) json["schema"], 1);
        EXPECT_EQ ((double) json["sampleRate"], c.rate);
        EXPECT_EQ ((int) json["channels"], c.channels);
        EXPECT_EQ ((juce::int64) json["frames"], (juce::int64) total);
        EXPECT_EQ ((int) json["latencySamples"], 960);
        EXPECT_EQ (json["presetAtStart"].toString(), preset);
        EXPECT_EQ (json["timing"].toString(),
                   "DRY is pre-gain input; WET is final output, including plugin latency. No automatic alignment.");
        EXPECT_EQ (json["error"].toString(), "");
        // completedUTC is an ISO 8601 time with milliseconds and either Z or a ±hh:mm offset.
        EXPECT_TRUE (std::regex_match (json["completedUTC"].toString().toStdString(),
                                       std::regex (R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)")))
            << json["completedUTC"].toString();
    }
}

TEST (TakeRecorderGate, AStopInsideABlockEndsTheTakeAtTheBlockEnd)
{
    TempFolder temp;
    TakeRecorder recorder;
    ASSERT_TRUE (recorder.start (temp.file ("T"), 48000.0, 2, 0, "").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
    ASSERT_TRUE (recorder.beginBlock());
    for (std::uint64_t i = 0; i < 100; ++i)
        recorder.push (dryL (i), dryR (i), wetL (i), wetR (i));
    // A stop inside an open block moves gate and state to 3 instead of closing them.
    recorder.stop();
    EXPECT_EQ (recorder.gate.load(), 3);
    EXPECT_EQ (recorder.state.load(), 3);
    juce::Thread::sleep (50);
    EXPECT_TRUE (recorder.isThreadRunning()); // the writer waits for the block's end
    // Frames pushed after stop but within the same block still belong to the take: 100 + 64 = 164.
    for (std::uint64_t i = 100; i < 164; ++i)
        recorder.push (dryL (i), dryR (i), wetL (i), wetR (i));
    recorder.endBlock();
    // endBlock completes the stop: the gate closes and no further block is accepted.
    EXPECT_EQ (recorder.gate.load(), 0);
    EXPECT_FALSE (recorder.beginBlock());
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    EXPECT_EQ (recorder.state.load(), 4);
    EXPECT_EQ (readWav (temp.file ("T/DRY.wav")).frames, 164u);
    EXPECT_EQ (readWav (temp.file ("T/WET.wav")).frames, 164u);
}

TEST (TakeRecorderGate, AStopWhileStartingGivesAnEmptyFinishedTake)
{
    TempFolder temp;
    TakeRecorder recorder;
    std::atomic<bool> release { false };
    // beforeWriting holds the writer thread before it writes anything, so the take stays in state
    // 1 until release is set.
    recorder.beforeWriting = [&] { waitFor ([&] { return release.load(); }); };
    ASSERT_TRUE (recorder.start (temp.file ("T"), 48000.0, 2, 0, "").wasOk());
    EXPECT_EQ (recorder.state.load(), 1);
    recorder.stop();
    // A stop during start moves to state 3; the writer then finishes a take with no frames but
    // with valid files and a take.json.
    EXPECT_EQ (recorder.state.load(), 3);
    release = true;
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    EXPECT_EQ (recorder.state.load(), 4);
    EXPECT_EQ (readWav (temp.file ("T/DRY.wav")).frames, 0u);
    EXPECT_TRUE (readWav (temp.file ("T/WET.wav")).riff.valid);
    EXPECT_EQ ((int) readJson (temp.file ("T/take.json"))["frames"], 0);
}

TEST (TakeRecorderEndings, SixHundredSecondsEndTheTakeCleanly)
{
    TempFolder temp;
    TakeRecorder recorder;
    ASSERT_TRUE (recorder.start (temp.file ("T"), 8000.0, 1, 0, "").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
    // 600 s at 8000 Hz is 4,800,000 frames; the extra 100 are refused once the gate closes, and
    // the take ends without any stop call.
    pushTake (recorder, 4'800'100); // the gate closes at the limit
    EXPECT_EQ (recorder.writeIndex.load(), 4'800'000u);
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    EXPECT_EQ (recorder.state.load(), 4);
    EXPECT_EQ (recorder.errorMessage(), "");
    EXPECT_EQ (readWav (temp.file ("T/DRY.wav")).frames, 4'800'000u);
    EXPECT_EQ ((juce::int64) readJson (temp.file ("T/take.json"))["frames"], 4'800'000);
    EXPECT_EQ (readJson (temp.file ("T/take.json"))["error"].toString(), "");
}

TEST (TakeRecorderEndings, AWriterThatFallsBehindStopsTheTakeAndKeepsWhatItHas)
{
    TempFolder temp;
    TakeRecorder recorder;
    ASSERT_TRUE (recorder.start (temp.file ("T"), 48000.0, 2, 0, "").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
    // holdWriter keeps the writer from draining, so one block of ringFrames + 10 frames fills the
    // ring and overflows it.
    recorder.holdWriter = true;
    ASSERT_TRUE (recorder.beginBlock());
    for (std::uint64_t i = 0; i < TakeRecorder::ringFrames + 10; ++i)
        recorder.push (dryL (i), dryR (i), wetL (i), wetR (i));
    recorder.endBlock();
    EXPECT_TRUE (recorder.overflowed.load());
    // The overflow closes the gate as soon as the block ends.
    EXPECT_EQ (recorder.gate.load(), 0);
    recorder.holdWriter = false;
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    const juce::String message ("Recording stopped: disk writer could not keep up. Partial take retained.");
    EXPECT_EQ (recorder.state.load(), 5);
    EXPECT_EQ (recorder.errorMessage(), message);
    EXPECT_EQ (readJson (temp.file ("T/take.json"))["error"].toString(), message);
    const auto dry = readWav (temp.file ("T/DRY.wav"));
    EXPECT_TRUE (dry.riff.valid);
    // The writer keeps the ringFrames frames the ring held and drops the overflow.
    EXPECT_EQ (dry.frames, TakeRecorder::ringFrames);
}

// A whole take of `frames` frames under a file-size limit, in a death test's child.
void recordUnderLimit (TakeRecorder& recorder, const juce::File& take, juce::int64 limitBytes, std::uint64_t frames,
                       const juce::String& preset)
{
    // Called only in a death test's child, so the limit never reaches the parent process.
    test::limitFileSize (limitBytes);
    // Return values are not checked here; the caller judges the outcome by state and message.
    recorder.start (take, 48000.0, 2, 0, preset);
    waitFor ([&] { return recording (recorder); });
    pushTake (recorder, frames);
    recorder.stop();
    waitFor ([&] { return finished (recorder); });
}

// The child of the disk-full test: records under a file-size limit and exits 0
// only when the take failed (state 5) with its message in take.json too.
[[noreturn]] void recordUnderFileSizeLimit (const juce::File& take, juce::int64 limitBytes)
{
    TakeRecorder recorder;
    recordUnderLimit (recorder, take, limitBytes, 200000, "");
    const auto message = recorder.errorMessage();
    const auto recorded = readJson (take.getChildFile ("take.json"))["error"].toString();
    // Printed to stderr so EXPECT_EXIT can match "state 5", and so a failure shows what happened.
    std::fprintf (stderr, "state %d\nmessage: %s\nrecorded: %s\n", recorder.state.load(), message.toRawUTF8(),
                  recorded.toRawUTF8());
    // Which write hits the limit first decides which of these three messages the take reports, and
    // any of them counts.
    const bool diskMessage = message == "Disk write failed. The take is partial; original files have been retained."
                             || message == "Could not flush the take to disk. Partial files retained."
                             || message == "Could not finalise WAV headers. Check the partial files.";
    // The child succeeds only with state 5, a disk message, and the same message saved in
    // take.json.
    test::endChild (recorder.state.load() == 5 && diskMessage && recorded == message, take.getParentDirectory());
}

TEST (TakeRecorderDeathTest, AFullDiskFailsTheTake)
{
    // The threadsafe style runs the child by re-executing the test binary, so the recorder's
    // threads start afresh in it.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TempFolder temp;
    // 600,000 bytes hold about 200,000 of the take's 1.2 MB per file.
    EXPECT_EXIT (recordUnderFileSizeLimit (temp.file ("Full"), 600000), ::testing::ExitedWithCode (0), "state 5");
}

// The child of the full-target test: a file-size limit that the two short
// WAV files fit under and take.json does not. Exits 0 only when the take
// failed with the metadata message, both WAV files whole and no take.json
// (neither cut off nor left as a temporary file).
[[noreturn]] void recordMetadataOverLimit (const juce::File& take)
{
    TakeRecorder recorder;
    // Four stereo frames make 24 bytes of sample data, so both WAV files stay under 256 bytes
    // while the long preset name pushes take.json over.
    recordUnderLimit (recorder, take, 256, 4, "Preset name long enough to keep take.json above the limit");
    const auto dry = readWav (take.getChildFile ("DRY.wav"));
    const auto wet = readWav (take.getChildFile ("WET.wav"));
    const auto names = take.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    std::fprintf (stderr, "state %d\nmessage: %s\nfiles %d, frames %d %d\n", recorder.state.load(),
                  recorder.errorMessage().toRawUTF8(), names.size(), (int) dry.frames, (int) wet.frames);
    // Exactly two entries in the folder means no take.json and no leftover temporary file.
    test::endChild (recorder.state.load() == 5 && recorder.errorMessage() == "Could not save take metadata. WAV files retained."
                        && dry.riff.valid && wet.riff.valid && dry.frames == 4 && wet.frames == 4 && names.size() == 2,
                    take.getParentDirectory());
}

TEST (TakeRecorderDeathTest, MetadataThatCannotBeWrittenWholeFailsTheTakeAndKeepsTheWavs)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TempFolder temp;
    EXPECT_EXIT (recordMetadataOverLimit (temp.file ("Full")), ::testing::ExitedWithCode (0), "state 5");
}

// A control character in the preset name is escaped as JSON allows ("\u0007",
// not "\a"): a standard parser reads the name back exactly.
TEST (TakeRecorderFiles, AControlCharacterInThePresetNameReadsBackInPython)
{
    // TALVERY_PYTHON names the interpreter; an empty name fails the test rather than skipping it.
    ASSERT_STRNE (TALVERY_PYTHON, "") << "python3 is needed (tools/setup.sh installs it)";
    TempFolder temp;
    TakeRecorder recorder;
    // Character 7 sits between A and B.
    ASSERT_TRUE (recorder.start (temp.file ("T"), 48000.0, 1, 0, juce::String ("A") + juce::juce_wchar (7) + "B").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
    pushTake (recorder, 100);
    recorder.stop();
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    ASSERT_EQ (recorder.state.load(), 4);

    juce::ChildProcess python;
    // The script exits 0 only if the parsed name is A, character 7, B, and prints its repr so a
    // mismatch shows in the output.
    ASSERT_TRUE (python.start (juce::StringArray { TALVERY_PYTHON, "-c",
                                                   "import json, sys\n"
                                                   "name = json.load(open(sys.argv[1], encoding='utf-8'))['presetAtStart']\n"
                                                   "print(repr(name))\n"
                                                   "sys.exit(0 if name == 'A\\x07B' else 3)",
                                                   temp.file ("T/take.json").getFullPathName() }));
    const auto output = python.readAllProcessOutput();
    // Waits up to 30 s for the script.
    python.waitForProcessToFinish (30000);
    EXPECT_EQ (python.getExitCode(), 0u) << output;
}

TEST (TakeRecorderEndings, DestroyingTheRecorderMidTakeFinishesItsFiles)
{
    TempFolder temp;
    {
        TakeRecorder recorder;
        ASSERT_TRUE (recorder.start (temp.file ("T"), 48000.0, 2, 0, "").wasOk());
        ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
        pushTake (recorder, 50000);
        // The audio thread has stopped; the recorder goes while recording.
    }
    // Destroying the recorder mid-take must still leave both WAV files complete with all 50000
    // frames, plus a take.json.
    for (const char* name : { "T/DRY.wav", "T/WET.wav" })
    {
        const auto wav = readWav (temp.file (name));
        EXPECT_TRUE (wav.riff.valid) << name; // the header sizes match the file
        EXPECT_EQ (wav.frames, 50000u) << name;
    }
    EXPECT_TRUE (temp.file ("T/take.json").existsAsFile());
}

TEST (TakeRecorderEndings, AFolderThatCannotBeMadeFailsWithoutFiles)
{
    TempFolder temp;
    // plain is a file, so plain/sub cannot be created beneath it.
    ASSERT_TRUE (temp.file ("plain").replaceWithText ("x"));
    TakeRecorder recorder;
    // start still succeeds because the folder is made on the writer thread, which then fails the
    // take with state 5.
    ASSERT_TRUE (recorder.start (temp.file ("plain/sub/Take"), 48000.0, 2, 0, "").wasOk());
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    EXPECT_EQ (recorder.state.load(), 5);
    // The message is the same one createDirectory reports for the same path.
    EXPECT_EQ (recorder.errorMessage(), temp.file ("plain/sub").createDirectory().getErrorMessage());
    EXPECT_FALSE (recorder.errorMessage().isEmpty());
    // Nothing but the original file is left in the temporary folder.
    EXPECT_EQ (temp.names(), juce::StringArray ("plain"));
}

TEST (TakeRecorderEndings, AFolderThatAppearsBeforeTheWriterIsLeftAlone)
{
    TempFolder temp;
    const auto take = temp.file ("T");
    TakeRecorder recorder;
    // Runs before the writer, creating the folder and a foreign DRY.wav in the gap after start's
    // own check.
    recorder.beforeWriting = [&] {
        take.createDirectory();
        take.getChildFile ("DRY.wav").replaceWithText ("someone else's file");
    };
    ASSERT_TRUE (recorder.start (take, 48000.0, 2, 0, "").wasOk());
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    EXPECT_EQ (recorder.state.load(), 5);
    EXPECT_EQ (recorder.errorMessage(), "Take directory already exists; choose a new take.");
    // The foreign file is left as it was, and the writer creates nothing else.
    EXPECT_EQ (take.getChildFile ("DRY.wav").loadFileAsString(), "someone else's file");
    EXPECT_FALSE (take.getChildFile ("take.json").exists());
    EXPECT_FALSE (take.getChildFile ("WET.wav").exists());
}

TEST (TakeRecorderRealTime, TheAudioThreadAllocatesNothing)
{
    TempFolder temp;
    TakeRecorder recorder;
    ASSERT_TRUE (recorder.start (temp.file ("T"), 48000.0, 2, 0, "").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
    {
        // Counts allocations and deallocations while the test plays the audio thread for 200
        // blocks.
        talvery::test::AllocationScope scope;
        for (int b = 0; b < 200; ++b)
        {
            ASSERT_TRUE (recorder.beginBlock());
            for (int n = 0; n < 256; ++n)
                recorder.push (0.1f, 0.2f, 0.3f, 0.4f);
            // The stop falls inside the last block, so the stop path is counted too.
            if (b == 199)
                recorder.stop();
            recorder.endBlock();
        }
        EXPECT_EQ (scope.allocations(), 0u);
        EXPECT_EQ (scope.deallocations(), 0u);
    }
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
}

TEST (TakeRecorderThreads, TimerReadsWhileATakeRecords)
{
    TempFolder temp;
    TakeRecorder recorder;
    ASSERT_TRUE (recorder.start (temp.file ("T"), 48000.0, 2, 0, "").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (recorder); }));
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        pushTake (recorder, 200000);
        recorder.stop();
        done = true;
    });
    // What a page timer shows: a running time that never goes back, a take busy
    // until the writer has finished it.
    std::uint64_t frames = 0;
    bool backwards = false;
    while (! done)
    {
        // Relaxed loads, as a page timer would make them; each value must be no smaller than the
        // last.
        const auto now = recorder.publishedFrames.load (std::memory_order_relaxed);
        backwards |= now < frames;
        frames = now;
        // The take stays busy and error-free for as long as frames are being pushed.
        EXPECT_TRUE (recorder.busy());
        EXPECT_TRUE (recorder.errorMessage().isEmpty());
    }
    audio.join();
    ASSERT_TRUE (waitFor ([&] { return finished (recorder); }));
    EXPECT_FALSE (backwards);
    // Every frame pushed before the stop was published.
    EXPECT_EQ (recorder.publishedFrames.load(), 200000u);
    EXPECT_EQ (recorder.state.load(), 4);
}

// The processor builds its recorder without starting the writer; the host's
// preparation and release each end a running take, which then finishes cleanly.
TEST (TakeRecorderProcessor, IdleUntilStartedAndEndedByHostPreparationOrRelease)
{
    for (const bool release : { false, true })
    {
        SCOPED_TRACE (release ? "release" : "prepare");
        TempFolder temp;
        Processor processor;
        // A new processor holds an idle recorder with no writer thread.
        EXPECT_EQ (processor.takeRecorder.state.load(), 0);
        EXPECT_FALSE (processor.takeRecorder.isThreadRunning());
        EXPECT_FALSE (processor.takeRecorder.beginBlock()) << "no take, no frames";

        processor.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (processor.takeRecorder.start (temp.file ("T"), 48000.0, 2, 0, "p").wasOk());
        ASSERT_TRUE (waitFor ([&] { return recording (processor.takeRecorder); }));
        // Sized to the larger of the input and output channel counts.
        juce::AudioBuffer<float> buffer (std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 256);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        // One 256-frame block from processBlock reaches the take.
        EXPECT_EQ (processor.takeRecorder.publishedFrames.load(), 256u);

        if (release)
            processor.releaseResources();
        else
            processor.prepareToPlay (48000.0, 256);
        // The host call closes the gate at once; the writer then finishes the take with its one
        // block.
        EXPECT_EQ (processor.takeRecorder.gate.load(), 0);
        ASSERT_TRUE (waitFor ([&] { return finished (processor.takeRecorder); }));
        EXPECT_EQ (processor.takeRecorder.state.load(), 4);
        EXPECT_EQ ((juce::int64) readJson (temp.file ("T/take.json"))["frames"], 256);
    }
}

TEST (TakeRecorderProcessor, ATakeHoldsTheDryInputAndTheWetOutputOfTheSameBlocks)
{
    TempFolder temp;
    Processor processor;
    processor.prepareToPlay (48000.0, 256);
    // The processor's latency is passed in and saved as the take's latencySamples.
    ASSERT_TRUE (processor.takeRecorder.start (temp.file ("T"), 48000.0, 2, processor.getLatencySamples(), "p").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (processor.takeRecorder); }));

    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 256);
    juce::MidiBuffer midi;
    std::vector<float> input, output;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 256; ++i)
        {
            const float x = 0.3f * std::sin (0.03f * (float) (b * 256 + i));
            buffer.setSample (0, i, x);
            // The same signal goes to both inputs; DRY must hold it, and WET the processed output.
            buffer.setSample (1, i, x);
            input.push_back (x);
        }
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
            output.push_back (buffer.getSample (0, i));
    }
    processor.takeRecorder.stop();
    ASSERT_TRUE (waitFor ([&] { return finished (processor.takeRecorder); }));
    const auto dry = readWav (temp.file ("T/DRY.wav"));
    const auto wet = readWav (temp.file ("T/WET.wav"));
    ASSERT_EQ (dry.frames, input.size());
    ASSERT_EQ (wet.frames, output.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_NEAR (dry.sample (i, 0) / 8388608.0, input[i], 1.0 / 8388608.0) << i;
        // WET holds the output clipped to ±1, since 24-bit samples cannot go further.
        ASSERT_NEAR (wet.sample (i, 0) / 8388608.0, std::clamp (output[i], -1.0f, 1.0f), 1.0 / 8388608.0) << i;
    }
    // The output is not silent, so the comparison above is not one of zeros.
    EXPECT_GT (*std::max_element (output.begin(), output.end()), 0.01f);
}

// With a scene installed DRY.wav holds the dry pair the scene engine mixes:
// lane 0 (input 0) panned hard left, lane 1 (input 1) hard right, each times
// the normaliser 1/sqrt(2) of two unmuted lanes.
TEST (TakeRecorderProcessor, WithASceneATakeRecordsTheScenesDryPair)
{
    TempFolder temp;
    Processor processor;
    scene::Settings scene;
    scene.enabled = true;
    scene.count = 2;
    scene.lanes[0] = { 0, 0, 0.0f, -1.0f, false };
    scene.lanes[1] = { 1, 0, 0.0f, 1.0f, false };
    processor.storeMultiPersonSettings (scene);
    processor.prepareToPlay (48000.0, 256);
    // prepareToPlay must have installed the stored scene before the take starts.
    ASSERT_TRUE (processor.multiPersonActive.load());
    ASSERT_TRUE (processor.takeRecorder.start (temp.file ("T"), 48000.0, 2, processor.getLatencySamples(), "p").wasOk());
    ASSERT_TRUE (waitFor ([&] { return recording (processor.takeRecorder); }));

    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 256);
    juce::MidiBuffer midi;
    std::vector<float> first, second, outLeft, outRight;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 256; ++i)
        {
            const float t = (float) (b * 256 + i);
            buffer.setSample (0, i, 0.3f * std::sin (0.03f * t));
            buffer.setSample (1, i, 0.2f * std::sin (0.011f * t + 1.0f));
            first.push_back (buffer.getSample (0, i));
            second.push_back (buffer.getSample (1, i));
        }
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
        {
            outLeft.push_back (buffer.getSample (0, i));
            outRight.push_back (buffer.getSample (1, i));
        }
    }
    processor.takeRecorder.stop();
    ASSERT_TRUE (waitFor ([&] { return finished (processor.takeRecorder); }));
    const auto dry = readWav (temp.file ("T/DRY.wav"));
    const auto wet = readWav (temp.file ("T/WET.wav"));
    ASSERT_EQ (dry.frames, first.size());
    ASSERT_EQ (wet.frames, outLeft.size());
    // 1/sqrt(2), about 0.7071, the gain each of two unmuted lanes gets.
    const float normaliser = 1.0f / std::sqrt (2.0f);
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        // Two 24-bit steps for DRY, to allow for the extra rounding from the normaliser.
        ASSERT_NEAR (dry.sample (i, 0) / 8388608.0, first[i] * normaliser, 2.0 / 8388608.0) << i;
        ASSERT_NEAR (dry.sample (i, 1) / 8388608.0, second[i] * normaliser, 2.0 / 8388608.0) << i;
        ASSERT_NEAR (wet.sample (i, 0) / 8388608.0, std::clamp (outLeft[i], -1.0f, 1.0f), 1.0 / 8388608.0) << i;
        ASSERT_NEAR (wet.sample (i, 1) / 8388608.0, std::clamp (outRight[i], -1.0f, 1.0f), 1.0 / 8388608.0) << i;
    }
    EXPECT_GT (*std::max_element (outLeft.begin(), outLeft.end()), 0.01f);
}
} // namespace
} // namespace talvery::recording
