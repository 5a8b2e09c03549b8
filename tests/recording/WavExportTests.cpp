/*
 * Tests for exportWav and the new-file helpers that it commits through. The export tests build
 * clips with makeClip and testAudio, write them into a TempFolder, and parse the bytes back with
 * readRiff and decodePcm. They then check chunk order, fmt fields, bext and INFO text, and sample
 * values against the source buffer. Other tests cover refusals, cancelling, a file that appears at
 * the destination mid-export, two threads racing for one name, and a disk-full child process,
 * checking both the returned message and exactly which names remain in the folder. The NewFiles
 * tests call placeNewFile and createPartialSibling directly.
 */
#include "recording/AudioClip.h"
#include "core/NewFiles.h"
#include "support/FailingCalls.h"

#include "ClipFixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <regex>
#include <thread>

namespace talvery::recording
{
namespace
{
using namespace talvery::recording::testing;

// Exact text returned when the destination already exists; the refusal and race tests compare
// whole messages against it.
const juce::String existsMessage = "Destination exists. Choose a new filename; nothing overwritten.";
// A commit failure returns this prefix followed by the retained partial file's full path, so tests
// strip the prefix to find that file.
const juce::String commitPrefix = "Could not commit export. Partial output retained at: ";
// Expected value of the 32-byte bext originator field, and of JUCE's bwavOriginator metadata when
// read back.
const char* const originator = "Talvery / Fenwood Mark House";

// The sample values of a PCM data chunk, scaled to -1..1.
std::vector<float> decodePcm (const RiffFile& riff, int bits)
{
    // A file without a data chunk decodes to an empty vector rather than failing.
    const auto* data = riff.find ("data");
    std::vector<float> samples;
    if (data == nullptr)
        return samples;
    // Only whole-byte depths are handled; the tests pass 16 or 24.
    const int bytes = bits / 8;
    const auto* p = riff.data (*data);
    // Trailing bytes too few for a whole sample are ignored, and so is any pad byte after an
    // odd-sized chunk, because data->size excludes it.
    for (std::size_t at = 0; at + static_cast<std::size_t> (bytes) <= data->size; at += static_cast<std::size_t> (bytes))
    {
        // Bytes are little-endian, so byte b is shifted by 8*b. For 16-bit bytes 0x00 0x80 this
        // builds 0x8000 = 32768.
        std::int32_t value = 0;
        for (int b = 0; b < bytes; ++b)
            value |= static_cast<std::int32_t> (p[at + static_cast<std::size_t> (b)]) << (8 * b);
        // Shifting the top sample bit into bit 31 and back copies it down. 0x8000 at 16 bits
        // becomes -32768, which divides to exactly -1.0.
        value = (value << (32 - bits)) >> (32 - bits); // sign-extend
        // Dividing by 2^(bits-1) puts the most negative code at -1 and the largest positive code
        // one step below 1.
        samples.push_back (static_cast<float> (value) / static_cast<float> (1 << (bits - 1)));
    }
    return samples;
}

TEST (WavExport, WritesPcmWithTheClipsFormatAndSamplesWithinOneStep)
{
    struct Case
    {
        int bits;
        int channels;
        int samples;
        double rate;
    };
    // The cases cover both depths, mono and stereo, several rates, and a three-sample clip.
    const Case cases[] = {
        { 16, 2, 40000, 48000.0 },
        { 24, 2, 40000, 44100.0 },
        { 24, 1, 16385, 96000.0 }, // odd data size: the writer pads one byte
        { 16, 1, 3, 8000.0 },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bits) + " bits, " + juce::String (c.channels) + " channels");
        // Peaks of 0.95 leave room so that the two forced samples below are the only full-scale
        // values.
        auto audio = testAudio (c.channels, c.samples, 0.95f);
        audio.setSample (0, 0, 1.0f); // full scale stays in range
        audio.setSample (0, c.samples - 1, -1.0f);
        const auto clip = makeClip (audio, "Guard line 7", c.rate);
        // Writing under a "Versions" subfolder also requires exportWav to create the missing
        // parent folder.
        const auto destination = temp.file ("Versions/out-" + juce::String (c.bits) + "-" + juce::String (c.channels) + ".wav");

        const auto result = exportWav (*clip, destination, {}, c.bits);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto riff = readRiff (destination);
        ASSERT_TRUE (riff.valid);
        // JUCE 7.0.5 adds a sampler chunk (unity note 60, no loops) whenever metadata is given.
        EXPECT_EQ (riff.order(), (std::vector<std::string> { "JUNK", "fmt ", "bext", "smpl", "LIST", "data" }));
        EXPECT_EQ (riff.u32 (riff.find ("smpl")->offset + 28), 0u); // sample loops
        EXPECT_EQ (riff.find ("JUNK")->size, 52u);
        const auto& fmt = *riff.find ("fmt ");
        ASSERT_EQ (fmt.size, 16u);
        // Bytes per frame. For 24-bit stereo this is 6, so at 44100 Hz the byte rate is 264600 and
        // the data size is 240000.
        const auto blockAlign = static_cast<std::uint32_t> (c.channels * c.bits / 8);
        EXPECT_EQ (riff.u16 (fmt.offset), 1); // PCM
        EXPECT_EQ (riff.u16 (fmt.offset + 2), c.channels);
        EXPECT_EQ (riff.u32 (fmt.offset + 4), static_cast<std::uint32_t> (c.rate));
        EXPECT_EQ (riff.u32 (fmt.offset + 8), static_cast<std::uint32_t> (c.rate) * blockAlign);
        EXPECT_EQ (riff.u16 (fmt.offset + 12), blockAlign);
        EXPECT_EQ (riff.u16 (fmt.offset + 14), c.bits);
        // For the 24-bit mono case, 16385 * 3 = 49155 is odd. The size field must still give the
        // unpadded length.
        EXPECT_EQ (riff.find ("data")->size, blockAlign * static_cast<std::uint32_t> (c.samples));

        const auto decoded = decodePcm (riff, c.bits);
        ASSERT_EQ (decoded.size(), static_cast<size_t> (c.channels * c.samples));
        // One quantisation step: 1/32768 at 16 bits and 1/8388608 at 24 bits.
        const float step = 1.0f / static_cast<float> (1 << (c.bits - 1));
        float worst = 0.0f;
        // Samples are interleaved frame by frame, so channel ch of frame i sits at index i *
        // channels + ch.
        for (int i = 0; i < c.samples; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                worst = std::max (worst, std::abs (decoded[static_cast<size_t> (i * c.channels + ch)] - audio.getSample (ch, i)));
        EXPECT_LE (worst, step);
    }
    // Four files, one per case: no partial or temporary sibling may be left beside a successful
    // export.
    EXPECT_EQ (juce::File (temp.file ("Versions")).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4);
}

TEST (WavExport, ValuesOnTheGridComeBackExactlyAndOthersRoundToTheNearest)
{
    // JUCE's float path truncates after scaling by 2^31 - 1 (0.75 became 24575
    // at 16 bits); every value on the file's grid must survive unchanged.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TempFolder temp;
    for (int bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        // The k/full values are exact in float for both depths. At 24 bits, 2^23 + 1 over 2^24
        // still fits float's 24-bit significand, so every input below lands exactly where
        // intended.
        const double full = static_cast<double> (1 << (bits - 1));
        const auto at = [full] (double k) { return static_cast<float> (k / full); };
        struct Case
        {
            float in;
            double expected;
        };
        // Expected values are in output codes. At 16 bits: 0.75 gives 24576, 1.5 clamps to 32767,
        // -1.5 to -32768, 100.25 steps rounds to 100, and 16384.5 steps rounds up to 16385.
        const Case cases[] = {
            { -1.0f, -full },
            { 0.75f, 0.75 * full },
            { at (full - 1), full - 1 },
            { at (1), 1 },
            { at (-1), -1 },
            { 0.0f, 0 },
            { at (0.5 * full + 0.5), 0.5 * full + 1 }, // halves round away from zero
            { at (-0.5 * full - 0.5), -0.5 * full - 1 },
            { at (100.25), 100 },
            { 1.5f, full - 1 }, // beyond full scale: clamped
            { -1.5f, -full },
            { nan, 0 },
        };
        // The cases become consecutive mono samples, so decoded index i matches case i.
        juce::AudioBuffer<float> audio (1, static_cast<int> (std::size (cases)));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, cases[i].in);
        const auto destination = temp.file ("grid-" + juce::String (bits) + ".wav");
        ASSERT_TRUE (exportWav (*makeClip (audio, "grid"), destination, {}, bits).wasOk());
        const auto decoded = decodePcm (readRiff (destination), bits);
        ASSERT_EQ (decoded.size(), std::size (cases));
        for (std::size_t i = 0; i < decoded.size(); ++i)
            EXPECT_EQ (static_cast<double> (decoded[i]) * full, cases[i].expected) << "case " << i;
    }
}

TEST (WavExport, CarriesTheNameAndOriginatorInBextAndInfo)
{
    struct Case
    {
        juce::String name;
        std::string description;
        bool info;
    };
    // The description field holds 256 bytes, so this 320-byte name must be cut to its first 256.
    const juce::String longName = juce::String::repeatedString ("Narrator", 40); // 320 bytes
    const Case cases[] = {
        { "Guard line 7", "Guard line 7", true },
        { juce::CharPointer_UTF8 ("Se\xc3\xb1or \xe2\x80\x94 take 2"), "Se\xc3\xb1or \xe2\x80\x94 take 2", true },
        { longName, longName.substring (0, 256).toStdString(), true },
        { {}, {}, false }, // no INFO chunk for an empty name
    };
    TempFolder temp;
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto destination = temp.file ("named-" + juce::String (index++) + ".wav");
        ASSERT_TRUE (exportWav (*makeClip (testAudio (2, 100), c.name), destination, {}, 24).wasOk());
        const auto riff = readRiff (destination);
        ASSERT_TRUE (riff.valid);
        const auto* bext = riff.find ("bext");
        ASSERT_NE (bext, nullptr);
        // The bext chunk begins with a 256-byte description followed by the 32-byte originator.
        EXPECT_EQ (riff.text (bext->offset, 256), c.description);
        EXPECT_EQ (riff.text (bext->offset + 256, 32), originator);

        const auto* list = riff.find ("LIST");
        ASSERT_EQ (list != nullptr, c.info);
        if (list == nullptr)
            continue;
        // The LIST payload is the form type "INFO", then an INAM subchunk whose 32-bit length at
        // +8 gives the text length read at +12.
        EXPECT_EQ (riff.text (list->offset, 4), "INFO");
        EXPECT_EQ (riff.text (list->offset + 4, 4), "INAM");
        EXPECT_EQ (riff.text (list->offset + 12, riff.u32 (list->offset + 8)), c.name.toStdString());

        // JUCE's own reader sees the same values.
        juce::WavAudioFormat wav;
        // Passing true hands the input stream to the reader, which then owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (destination.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::riffInfoTitle], c.name);
        EXPECT_EQ (reader->metadataValues[juce::WavAudioFormat::bwavOriginator], originator);
    }
}

TEST (WavExport, EmptyStereoClipGivesAValidEmptyFile)
{
    TempFolder temp;
    const auto destination = temp.file ("empty.wav");
    ASSERT_TRUE (exportWav (*makeClip (juce::AudioBuffer<float> (2, 0), "empty"), destination, {}, 16).wasOk());
    const auto riff = readRiff (destination);
    ASSERT_TRUE (riff.valid);
    // An empty clip still produces a well-formed file whose fmt chunk keeps the clip's two
    // channels.
    EXPECT_EQ (riff.find ("data")->size, 0u);
    EXPECT_EQ (riff.u16 (riff.find ("fmt ")->offset + 2), 2);

    juce::String error;
    // Export accepts clips that the editor's own loader rejects, so a round trip is not guaranteed
    // for empty clips.
    EXPECT_EQ (load (destination, error, {}, 0), nullptr); // the editor refuses it as a clip
    EXPECT_EQ (error, "Editor accepts mono/stereo, 8-192 kHz, up to 256 MiB decoded per clip.");
}

TEST (WavExport, RefusalsLeaveTheDestinationAlone)
{
    TempFolder temp;
    const auto clip = makeClip (testAudio (2, 1000), "line");
    const auto existing = temp.file ("taken.wav");
    ASSERT_TRUE (existing.replaceWithText ("keep me"));

    // An unsupported depth is reported even when the destination exists, so the depth check runs
    // before the existence check.
    for (int bits : { 8, 32, 0, 20 })
    {
        EXPECT_EQ (exportWav (*clip, existing, {}, bits).getErrorMessage(), "Unsupported WAV bit depth.") << bits;
        EXPECT_EQ (exportWav (*clip, temp.file ("new.wav"), {}, bits).getErrorMessage(), "Unsupported WAV bit depth.") << bits;
    }
    for (int bits : { 16, 24 })
        EXPECT_EQ (exportWav (*clip, existing, {}, bits).getErrorMessage(), existsMessage) << bits;
    // Any existing entry at the destination path blocks the export, not only a regular file.
    EXPECT_EQ (exportWav (*clip, temp.folder, {}, 24).getErrorMessage(), existsMessage); // a folder counts too

    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    // None of the refused calls may leave new.wav or a partial file behind.
    EXPECT_EQ (temp.names(), juce::StringArray ("taken.wav"));
}

TEST (WavExport, FolderThatCannotBeCreatedReturnsItsOwnMessage)
{
    TempFolder temp;
    const auto regular = temp.file ("plain-file");
    ASSERT_TRUE (regular.replaceWithText ("not a folder"));
    const auto destination = regular.getChildFile ("Versions").getChildFile ("out.wav");

    // The expected text comes from making the same directory directly, so the test does not
    // hard-code the platform's wording.
    const auto expected = destination.getParentDirectory().createDirectory();
    ASSERT_TRUE (expected.failed());
    const auto result = exportWav (*makeClip (testAudio (1, 100), "line"), destination, {}, 24);
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), expected.getErrorMessage());
    // The failed export creates nothing, not even a partial sibling.
    EXPECT_EQ (temp.names(), juce::StringArray ("plain-file"));
}

TEST (WavExport, CancelThatStaysSetLeavesNoFile)
{
    TempFolder temp;
    int polls = 0;
    // Cancel is polled between blocks. It answers false once and then true on every later call.
    const auto result = exportWav (*makeClip (testAudio (2, 50000), "line"), temp.file ("out.wav"), [&] { return ++polls >= 2; }, 24);
    EXPECT_EQ (result.getErrorMessage(), "Cancelled.");
    EXPECT_EQ (polls, 3); // before blocks 1 and 2, then once more after the write stopped
    // A cancelled export removes its partial file as well as never creating the destination.
    EXPECT_TRUE (temp.names().isEmpty());
}

TEST (WavExport, FileAppearingDuringTheExportIsNeverReplaced)
{
    // Each entry describes one way the file system may behave; Refusals applies it to the
    // destination for the duration of the case.
    for (const auto& fileSystem : talvery::test::newFileSystems)
    {
        SCOPED_TRACE (fileSystem.what);
        TempFolder temp;
        const auto destination = temp.file ("race.wav");
        const talvery::test::Refusals refused (fileSystem, destination);
        const auto audio = testAudio (2, 40000);
        int polls = 0;
        const auto result = exportWav (*makeClip (audio, "race"), destination,
                                       [&]
                                       {
                                           // The file appears at the second poll, after writing
                                           // has begun. The callback never cancels, so the export
                                           // runs to its commit step.
                                           if (++polls == 2)
                                               talvery::test::writeBytes (destination, "someone else's file");
                                           return false;
                                       },
                                       24);

        const auto message = result.getErrorMessage();
        ASSERT_TRUE (message.startsWith (commitPrefix)) << message;
        const auto partialPath = message.fromFirstOccurrenceOf (commitPrefix, false, false);
        ASSERT_TRUE (partialPath.startsWith (destination.getFullPathName()));
        // The partial name is the destination name plus a dot, 32 lowercase hex digits and
        // ".partial".
        EXPECT_TRUE (std::regex_match (partialPath.substring (destination.getFullPathName().length()).toStdString(),
                                       std::regex (R"(\.[0-9a-f]{32}\.partial)")))
            << partialPath;

        EXPECT_EQ (destination.loadFileAsString(), "someone else's file");
        const juce::File partial (partialPath);
        juce::StringArray expected { "race.wav", partial.getFileName() };
        // Sorted to match the order in which temp.names() lists the folder.
        expected.sort (false);
        EXPECT_EQ (temp.names(), expected);

        // The retained file is the whole export.
        const auto riff = readRiff (partial);
        ASSERT_TRUE (riff.valid);
        // 40000 frames of 24-bit stereo at 6 bytes each.
        EXPECT_EQ (riff.find ("data")->size, 40000u * 6u);
        const auto decoded = decodePcm (riff, 24);
        // The last right-channel sample is checked to within one 24-bit step, showing the retained
        // file is complete to its final frame.
        EXPECT_NEAR (decoded[2 * 39999 + 1], audio.getSample (1, 39999), 1.0f / 8388608.0f);
    }
}

TEST (WavExport, OfTwoExportsToOneDestinationExactlyOneWins)
{
    TempFolder temp;
    const auto clipA = makeClip (testAudio (2, 20000, 0.5f), "A");
    const auto clipB = makeClip (testAudio (1, 30000, 0.5f), "B");
    for (int round = 0; round < 40; ++round)
    {
        const auto destination = temp.file ("round-" + juce::String (round) + ".wav");
        // Each thread bumps ready and spins until both have arrived, so the two exports start as
        // close together as possible.
        std::atomic<int> ready { 0 };
        juce::Result results[2] { juce::Result::ok(), juce::Result::ok() };
        const auto run = [&] (int which)
        {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            results[which] = exportWav (which == 0 ? *clipA : *clipB, destination, {}, 16);
        };
        std::thread first (run, 0), second (run, 1);
        first.join();
        second.join();

        // Exactly one export may succeed in each round.
        ASSERT_NE (results[0].wasOk(), results[1].wasOk()) << round << ": " << results[0].getErrorMessage() << " / " << results[1].getErrorMessage();
        const int winner = results[0].wasOk() ? 0 : 1;
        const auto loss = results[1 - winner].getErrorMessage();
        // The loser fails either at the early existence check or when committing its finished
        // partial file.
        EXPECT_TRUE (loss == existsMessage || loss.startsWith (commitPrefix)) << loss;
        if (loss.startsWith (commitPrefix))
        {
            // The loser's retained partial is deleted so that the final count sees only the 40
            // destinations.
            EXPECT_TRUE (juce::File (loss.fromFirstOccurrenceOf (commitPrefix, false, false)).deleteFile());
        }

        // The destination holds the winner's file, whole.
        const auto riff = readRiff (destination);
        ASSERT_TRUE (riff.valid) << round;
        // Clip A is stereo and B is mono, so the channel count identifies which export owns the
        // destination.
        EXPECT_EQ (riff.u16 (riff.find ("fmt ")->offset + 2), winner == 0 ? 2 : 1);
    }
    // 40 names means no partial sibling survived any round.
    EXPECT_EQ (temp.names().size(), 40);
}

// Whatever way the file system allows, a new file lands whole where nothing
// stands and never replaces what does; unless placed, it stays where it was,
// and where the last rename fails the claim of the name goes again.
TEST (NewFiles, PlacedOnlyWhereNothingStands)
{
    // Every file-system behaviour is run against both a free and an occupied target.
    for (const auto& fileSystem : talvery::test::newFileSystems)
        for (const bool taken : { false, true })
        {
            SCOPED_TRACE (juce::String (fileSystem.what) + (taken ? ", a taken name" : ", a free name"));
            TempFolder temp;
            const auto from = temp.file ("a.txt.partial");
            const auto to = temp.file ("a.txt");
            ASSERT_TRUE (from.replaceWithText ("new"));
            if (taken)
            {
                ASSERT_TRUE (to.replaceWithText ("old"));
            }
            const talvery::test::Refusals refused (fileSystem, to);
            const auto placed = files::placeNewFile (from.getFullPathName().toStdString(), to.getFullPathName().toStdString());
            // A taken name always yields taken. Otherwise the outcome depends only on whether this
            // file system's rename fails.
            const auto expected = taken ? files::Placed::taken : fileSystem.renameFails ? files::Placed::failed : files::Placed::done;
            EXPECT_EQ (placed, expected);
            if (placed == files::Placed::done)
            {
                EXPECT_EQ (to.loadFileAsString(), "new");
                EXPECT_EQ (temp.names(), juce::StringArray ("a.txt"));
            }
            else
            {
                // When not placed, the source keeps its content and the target is untouched or
                // absent.
                EXPECT_EQ (from.loadFileAsString(), "new");
                EXPECT_EQ (to.existsAsFile() ? to.loadFileAsString() : "(none)", taken ? "old" : "(none)");
                EXPECT_EQ (temp.names().size(), taken ? 2 : 1);
            }
        }
}

TEST (NewFiles, PartialSiblingSitsBesideTheTarget)
{
    TempFolder temp;
    const auto target = temp.file ("line.v2.wav");
    const auto created = files::createPartialSibling (target);
    EXPECT_EQ (created.getParentDirectory(), temp.folder);
    EXPECT_TRUE (std::regex_match (created.getFileName().toStdString(), std::regex (R"(line\.v2\.wav\.[0-9a-f]{32}\.partial)")));
    EXPECT_TRUE (created.existsAsFile());
    EXPECT_EQ (created.getSize(), 0);
    // Every call creates a new file with fresh random hex, so a second call never returns the same
    // name.
    EXPECT_NE (files::createPartialSibling (target), created);
    // Where the parent folder is missing, the helper returns a default juce::File instead of
    // creating the folder.
    EXPECT_EQ (files::createPartialSibling (temp.file ("missing-folder/x.wav")), juce::File());
}

// The child of the disk-full test: exports under a file-size limit and exits
// 0 only when the export failed with the disk message and left nothing behind.
[[noreturn]] void exportUnderFileSizeLimit (const AudioClip& clip, const TempFolder& temp, const juce::File& destination,
                                            juce::int64 limitBytes)
{
    // With SIGXFSZ ignored, writes past the limit fail or come up short instead of killing the
    // process.
    std::signal (SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both set to limitBytes.
    const rlimit limit { static_cast<rlim_t> (limitBytes), static_cast<rlim_t> (limitBytes) };
    ::setrlimit (RLIMIT_FSIZE, &limit);
    const auto message = exportWav (clip, destination, {}, 24).getErrorMessage();
    const auto left = temp.names();
    // The death test's regex matches against this stderr line.
    std::fprintf (stderr, "message: %s\nfiles: %s\n", message.toRawUTF8(), left.joinIntoString (", ").toRawUTF8());
    // std::_Exit skips destructors, so the temporary folder is removed by hand first.
    temp.folder.deleteRecursively();
    // Success requires the disk message and that only probe.wav remains, with neither full.wav nor
    // a partial left in the folder.
    std::_Exit (message == "WAV export failed; check disk space." && left == juce::StringArray ("probe.wav") ? 0 : 1);
}

// A disk that fills up within the last stream buffer: JUCE's writer and file
// stream both let the short write pass. Run in a child process with a small
// file-size limit (SIGXFSZ ignored, so writes fail with EFBIG or come up short).
TEST (WavExportDeathTest, DiskFullIsAFailureAndLeavesNothing)
{
    // The threadsafe style re-runs the test in the child, so the child builds its own clip, probe
    // and folder.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TempFolder temp;
    const auto clip = makeClip (testAudio (2, 40000), "full");
    // The probe export measures the size of a complete file, from which each limit is set just
    // short.
    ASSERT_TRUE (exportWav (*clip, temp.file ("probe.wav"), {}, 24).wasOk());
    const auto finalSize = temp.file ("probe.wav").getSize();

    // 300: inside the last buffer, which only the length check sees;
    // 1: the very last byte; 40000: a block write that JUCE itself refuses.
    for (const juce::int64 shortBy : { 300, 1, 40000 })
    {
        const auto destination = temp.file ("full.wav");
        EXPECT_EXIT (exportUnderFileSizeLimit (*clip, temp, destination, finalSize - shortBy), ::testing::ExitedWithCode (0),
                     "message: WAV export failed; check disk space.")
            << "short by " << shortBy;
        // The parent sees no destination file after any child run.
        EXPECT_FALSE (destination.exists());
    }
}
} // namespace
} // namespace talvery::recording
