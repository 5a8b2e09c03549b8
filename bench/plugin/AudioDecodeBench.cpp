// Decoding cost per second of audio: JUCE's own readers (as the plug-in read
// before) beside the reader every audio file now goes through (libsndfile;
// libFLAC for FLAC, libmpg123 for MP3), for 24-bit WAV, 24-bit FLAC, Ogg
// Vorbis, Opus and MP3 (JUCE has no MP3 or Opus reader here).
// Each case decodes 20 s of 48 kHz stereo into float blocks of 16384 frames,
// as the clip loader does. `decodeWhole` is the function to collect under
// callgrind (--toggle-collect='*decodeWhole*').
//
// `keyAnalysis*` run the backing-track key analysis over 240 s of 44.1 kHz
// stereo Ogg Vorbis, FLAC and MP3 through the same reader, in the analysis's own
// read pattern (up to 160 blocks spread over the file); collect
// `*analyseBackingKey*` under callgrind for its instructions. `openMp3*`
// open the reader on the same MP3 files, which counts an MP3's frames;
// collect `*openReader*`.
#include "core/FileReading.h"
#include "engine/BackingKey.h"
#include "recording/AudioClip.h"
#include "recording/decoding/AudioReading.h"
#include "recording/HostileAudio.h"
#include "support/FlacReference.h"

#include "support/BenchSignals.h"
#include "support/StudioBench.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 20.0;

struct Files
{
    Files()
    {
        folder.createDirectory();
        const auto audio = talvery::bench::tiledStereo (talvery::bench::voiceLikeInput (rate), static_cast<int> (seconds * rate), 0.8f);
        juce::WavAudioFormat wavFormat;
        juce::FlacAudioFormat flacFormat;
        juce::OggVorbisAudioFormat oggFormat;
        write (wavFormat, wav, audio, 24);
        write (flacFormat, flac, audio, 24);
        write (oggFormat, ogg, audio, 16);
        write (wavFormat, mp3Source, audio, 16);
        encodeMp3 (mp3Source, mp3, { "-b", "192" });
        encode ({ "opusenc", "--quiet", "--bitrate", "96" }, mp3Source, opus);
    }
    ~Files() { folder.deleteRecursively(); }

    static void write (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, int bits,
                       double at = rate)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), at, 2, bits, {}, 0));
        if (writer == nullptr)
            return;
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // Runs an encoder's command line on `source`, writing `output` (none:
    // the command names it).
    static void encode (juce::StringArray command, const juce::File& source, const juce::File& output)
    {
        command.add (source.getFullPathName());
        if (output != juce::File())
            command.add (output.getFullPathName());
        juce::ChildProcess encoder;
        if (encoder.start (command, 0))
            encoder.waitForProcessToFinish (120000);
    }

    static void encodeMp3 (const juce::File& source, const juce::File& mp3, const juce::StringArray& options)
    {
        juce::StringArray command { "lame", "--quiet" };
        command.addArray (options);
        encode (command, source, mp3);
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvery-decode-" + juce::Uuid().toString());
    juce::File wav = folder.getChildFile ("voice.wav");
    juce::File flac = folder.getChildFile ("voice.flac");
    juce::File ogg = folder.getChildFile ("voice.ogg");
    juce::File mp3Source = folder.getChildFile ("voice-16.wav");
    juce::File mp3 = folder.getChildFile ("voice.mp3");
    juce::File opus = folder.getChildFile ("voice.opus");
};

Files& files()
{
    static Files instance;
    return instance;
}

// Opens the reader and decodes every frame; false when it cannot.
__attribute__ ((noinline)) bool decodeWhole (const std::function<std::unique_ptr<juce::AudioFormatReader>()>& open,
                                             juce::AudioBuffer<float>& block)
{
    const auto reader = open();
    if (reader == nullptr)
        return false;
    for (juce::int64 at = 0; at < reader->lengthInSamples; at += block.getNumSamples())
    {
        const auto count = static_cast<int> (std::min<juce::int64> (block.getNumSamples(), reader->lengthInSamples - at));
        if (! reader->read (&block, 0, count, at, true, true))
            return false;
    }
    benchmark::DoNotOptimize (block.getReadPointer (0));
    return true;
}

void decode (benchmark::State& state, const std::function<std::unique_ptr<juce::AudioFormatReader>()>& open)
{
    files(); // written before anything is measured
    juce::AudioBuffer<float> block (2, 16384);
    for (auto _ : state)
        if (! decodeWhole (open, block))
        {
            state.SkipWithError ("the file did not open");
            return;
        }
    // Seconds of decoding per second of audio.
    state.counters["s_per_audio_s"] = benchmark::Counter (static_cast<double> (state.iterations()) * seconds,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Format>
std::function<std::unique_ptr<juce::AudioFormatReader>()> juceReader (juce::File Files::*which)
{
    return [which] {
        // Through the same checked open as the plug-in's reader.
        talvery::files::Opened why = talvery::files::Opened::missing;
        auto stream = talvery::files::openStream (files().*which, why);
        Format format;
        return std::unique_ptr<juce::AudioFormatReader> (stream != nullptr ? format.createReaderFor (stream.release(), true) : nullptr);
    };
}

std::function<std::unique_ptr<juce::AudioFormatReader>()> pluginReader (juce::File Files::*which)
{
    return [which] { return talvery::recording::openAudioReader (files().*which); };
}

void decodeWav24Juce (benchmark::State& state) { decode (state, juceReader<juce::WavAudioFormat> (&Files::wav)); }
void decodeWav24Reader (benchmark::State& state) { decode (state, pluginReader (&Files::wav)); }
void decodeFlac24Juce (benchmark::State& state) { decode (state, juceReader<juce::FlacAudioFormat> (&Files::flac)); }
void decodeFlac24Reader (benchmark::State& state) { decode (state, pluginReader (&Files::flac)); }
void decodeOggJuce (benchmark::State& state) { decode (state, juceReader<juce::OggVorbisAudioFormat> (&Files::ogg)); }
void decodeOggReader (benchmark::State& state) { decode (state, pluginReader (&Files::ogg)); }
void decodeMp3Reader (benchmark::State& state) { decode (state, pluginReader (&Files::mp3)); }
void decodeOpusReader (benchmark::State& state) { decode (state, pluginReader (&Files::opus)); }

BENCHMARK (decodeWav24Juce)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (decodeWav24Reader)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (decodeFlac24Juce)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (decodeFlac24Reader)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (decodeOggJuce)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (decodeOggReader)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (decodeMp3Reader)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (decodeOpusReader)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// 240 s of a I-vi-IV-V progression of four-harmonic tones, 2 s per chord,
// as Ogg Vorbis, as a 128 kb/s MP3 and as a VBR MP3 without LAME's tag (whose
// length only counting its frames gives); written on first use only.
struct KeyFiles
{
    static constexpr double keyRate = 44100.0;

    KeyFiles()
    {
        folder.createDirectory();
        const auto cycle = talvery::bench::chordCycle (keyRate, 2.0, { { 60, 64, 67 }, { 57, 60, 64 }, { 65, 69, 72 }, { 67, 71, 74 } });
        const auto audio = talvery::bench::tiledStereo (cycle, static_cast<int> (240.0 * keyRate), 0.875f);
        juce::OggVorbisAudioFormat oggFormat;
        Files::write (oggFormat, ogg, audio, 16, keyRate);
        juce::FlacAudioFormat flacFormat;
        Files::write (flacFormat, flac, audio, 16, keyRate);
        talvery::bench::writeWav (mp3Source, audio, keyRate, 16);
        Files::encodeMp3 (mp3Source, mp3, { "-b", "128" });
        Files::encodeMp3 (mp3Source, untaggedMp3, { "-V", "5", "-t" });
    }
    ~KeyFiles() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvery-key-" + juce::Uuid().toString());
    juce::File ogg = folder.getChildFile ("backing.ogg");
    juce::File flac = folder.getChildFile ("backing.flac");
    juce::File mp3Source = folder.getChildFile ("backing.wav");
    juce::File mp3 = folder.getChildFile ("backing.mp3");
    juce::File untaggedMp3 = folder.getChildFile ("backing-untagged.mp3");
};

KeyFiles& keyFiles()
{
    static KeyFiles instance;
    return instance;
}

// The analysis job's body without its page: open, then estimate through a
// read callback over the reader's two channels.
__attribute__ ((noinline)) talvery::dsp::BackingKey analyseBackingKey (const juce::File& file, bool& readFailed)
{
    const auto reader = talvery::recording::openAudioReader (file);
    if (reader == nullptr)
        return {};
    const int channels = static_cast<int> (reader->numChannels);
    const auto read = [&] (std::int64_t start, std::int32_t count, float* const* buffers) {
        juce::AudioBuffer<float> view (buffers, channels, count);
        const bool ok = reader->read (&view, 0, count, start, true, true);
        readFailed = readFailed || ! ok;
        return ok;
    };
    return talvery::dsp::estimateBackingKey (reader->lengthInSamples, channels, reader->sampleRate, 440.0, read, [] { return false; });
}

void keyAnalysis (benchmark::State& state, juce::File KeyFiles::*which)
{
    const auto file = keyFiles().*which;
    for (auto _ : state)
    {
        bool readFailed = false;
        const auto key = analyseBackingKey (file, readFailed);
        if (readFailed || ! key.valid)
        {
            state.SkipWithError ("no key");
            return;
        }
        benchmark::DoNotOptimize (key);
    }
}

void keyAnalysisOgg240s (benchmark::State& state) { keyAnalysis (state, &KeyFiles::ogg); }
void keyAnalysisFlac240s (benchmark::State& state) { keyAnalysis (state, &KeyFiles::flac); }
void keyAnalysisMp3240s (benchmark::State& state) { keyAnalysis (state, &KeyFiles::mp3); }
void keyAnalysisMp3Untagged240s (benchmark::State& state) { keyAnalysis (state, &KeyFiles::untaggedMp3); }
BENCHMARK (keyAnalysisOgg240s)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (keyAnalysisFlac240s)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (keyAnalysisMp3240s)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (keyAnalysisMp3Untagged240s)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// Opens the reader, as every load and analysis does first; its length.
__attribute__ ((noinline)) juce::int64 openReader (const juce::File& file)
{
    const auto reader = talvery::recording::openAudioReader (file);
    return reader != nullptr ? reader->lengthInSamples : 0;
}

void openMp3 (benchmark::State& state, juce::File KeyFiles::*which)
{
    const auto file = keyFiles().*which;
    for (auto _ : state)
    {
        const auto frames = openReader (file);
        if (frames <= 0)
        {
            state.SkipWithError ("the file did not open");
            return;
        }
        benchmark::DoNotOptimize (frames);
    }
    state.counters["frames"] = static_cast<double> (openReader (file));
}

void openMp3240s (benchmark::State& state) { openMp3 (state, &KeyFiles::mp3); }
void openMp3Untagged240s (benchmark::State& state) { openMp3 (state, &KeyFiles::untaggedMp3); }
BENCHMARK (openMp3240s)->Unit (benchmark::kMillisecond);
BENCHMARK (openMp3Untagged240s)->Unit (benchmark::kMillisecond);

// MP3 files of 8, 16 and 32 MB in which every fourth frame is followed by 900
// bytes of junk: the frames of 60 s of 128 kb/s stereo (without LAME's tag,
// so one stream) over and over. (libmpg123 finds a stream's first frame only
// where the next one follows it directly.) libmpg123 looks for the next frame past every gap,
// and where junk holds what it takes for a frame of another format, the
// reader opens the stream again after it: the cost per byte stays the same
// whatever the file's size. Written on first use; collect `*decodeWhole*`.
juce::File junkGapMp3 (int megabytes)
{
    static std::map<int, juce::File> made;
    if (const auto found = made.find (megabytes); found != made.end())
        return found->second;
    const auto& folder = files().folder;
    const auto source = folder.getChildFile ("gaps-source.wav");
    const auto frames = folder.getChildFile ("gaps-frames.mp3");
    if (! frames.existsAsFile())
    {
        talvery::bench::writeWav (source, talvery::bench::tiledStereo (talvery::bench::voiceLikeInput (44100.0), 60 * 44100, 0.8f),
                                  44100.0, 16);
        Files::encodeMp3 (source, frames, { "-b", "128", "-t" });
    }
    juce::MemoryBlock mp3;
    frames.loadFileAsData (mp3);
    const auto offsets = talvery::recording::testing::hostile::mp3FrameOffsets (mp3);
    juce::MemoryOutputStream out;
    const auto target = static_cast<size_t> (megabytes) << 20;
    for (std::uint32_t k = 0; ! offsets.empty() && out.getDataSize() < target; ++k)
    {
        const auto frame = k % offsets.size();
        const auto end = frame + 1 < offsets.size() ? offsets[frame + 1] : mp3.getSize();
        out.write (static_cast<const char*> (mp3.getData()) + offsets[frame], end - offsets[frame]);
        if (k % 4 == 3)
            out << talvery::recording::testing::hostile::junk (900, k + 1);
    }
    const auto file = folder.getChildFile ("gaps-" + juce::String (megabytes) + "MB.mp3");
    file.replaceWithData (out.getData(), out.getDataSize());
    return made[megabytes] = file;
}

void decodeMp3JunkGaps (benchmark::State& state)
{
    const auto file = junkGapMp3 (static_cast<int> (state.range (0)));
    const auto open = [file] { return talvery::recording::openAudioReader (file); };
    juce::AudioBuffer<float> block (2, 16384);
    for (auto _ : state)
        if (! decodeWhole (open, block))
        {
            state.SkipWithError ("the file did not open");
            return;
        }
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * file.getSize());
    state.counters["frames"] = static_cast<double> (open()->lengthInSamples);
}
BENCHMARK (decodeMp3JunkGaps)->Arg (8)->Arg (16)->Arg (32)->Unit (benchmark::kMillisecond);

// The 20 s 24-bit FLAC with damage after its second frame: `bytes` of sync
// codes (0xFF 0xF8, which no frame header follows), of random bytes, of
// its third frame repeated with a byte of its audio flipped (its CRC-16
// bad), or of look-alike frames 32 bytes apart: the third frame's header
// made mono (another layout, so none stands for silence), numbered 2 and 3
// in turn (each 2 followed by a 3 that chains to it), a verbatim subframe
// that reads on into what follows, and a CRC-16 that fails; written on
// first use. Each decodes within 3 times a clean FLAC of
// the same size (`decodeFlacOfSize`), and the time grows linearly with the
// damage from 16 KiB to 4 MiB.
enum Damage
{
    syncCodes,
    randomBytes,
    damagedFrames,
    lookAlikes
};

juce::File damagedFlac (int kind, std::int64_t bytes)
{
    const auto file = files().folder.getChildFile ("damaged-" + juce::String (kind) + "-" + juce::String (bytes) + ".flac");
    if (file.existsAsFile())
        return file;
    juce::MemoryBlock clean;
    files().flac.loadFileAsData (clean);
    const auto* data = static_cast<const unsigned char*> (clean.getData());
    const auto frames = talvery::test::flac::frameOffsets ({ data, data + clean.getSize() });
    const auto third = frames[2];
    juce::MemoryOutputStream out;
    out.write (data, third);
    juce::Random random (7);
    std::vector<unsigned char> frame (data + third, data + frames[3]);
    std::vector<unsigned char> lookAlike (frame.begin(), frame.begin() + static_cast<long> (talvery::test::flac::headerLength (frame)));
    lookAlike[3] &= 0x0f;
    lookAlike.push_back (0x02);
    lookAlike.resize (32, 0);
    std::vector<unsigned char> pair;
    for (const std::uint64_t number : { 2, 3 })
    {
        auto made = talvery::test::flac::renumbered (lookAlike, number);
        made.back() ^= 0x5a;
        pair.insert (pair.end(), made.begin(), made.end());
    }
    frame[frame.size() / 2] ^= 0x5a;
    for (std::int64_t written = 0; written < bytes;)
    {
        if (kind == syncCodes)
            written += out.write ("\xff\xf8", 2) ? 2 : bytes;
        else if (kind == randomBytes)
            written += out.writeByte (static_cast<char> (random.nextInt (256))) ? 1 : bytes;
        else if (kind == lookAlikes)
            written += out.write (pair.data(), pair.size()) ? static_cast<std::int64_t> (pair.size()) : bytes;
        else
            written += out.write (frame.data(), frame.size()) ? static_cast<std::int64_t> (frame.size()) : bytes;
    }
    out.write (data + third, clean.getSize() - third);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

// Opens and decodes `file` whole on every iteration; its size as a counter.
void decodeFile (benchmark::State& state, const juce::File& file)
{
    juce::AudioBuffer<float> block (2, 16384);
    for (auto _ : state)
        if (! decodeWhole ([&] { return talvery::recording::openAudioReader (file); }, block))
        {
            state.SkipWithError ("the file did not open");
            return;
        }
    state.counters["file_bytes"] = static_cast<double> (file.getSize());
}

// 60 s of the voice at 44.1 kHz stereo in each lossy codec (`decodeLossy60s/0..2`:
// MP3 at 192 kb/s, Ogg Vorbis at oggenc's -q 5, Opus at 96 kb/s), each made
// by its own encoder from the same 16-bit WAV; written on first use. Collect
// `*decodeWhole*`: it covers the look at each decoded block for damage.
juce::File lossy60s (int codec)
{
    static const auto made = [] {
        const auto& folder = files().folder;
        const auto source = folder.getChildFile ("lossy-source.wav");
        talvery::bench::writeWav (source, talvery::bench::tiledStereo (talvery::bench::voiceLikeInput (44100.0), 60 * 44100, 0.8f), 44100.0, 16);
        std::vector<juce::File> encoded { folder.getChildFile ("lossy.mp3"), folder.getChildFile ("lossy.ogg"), folder.getChildFile ("lossy.opus") };
        Files::encodeMp3 (source, encoded[0], { "-b", "192" });
        Files::encode ({ "oggenc", "-Q", "-q", "5", "-o", encoded[1].getFullPathName() }, source, {});
        Files::encode ({ "opusenc", "--quiet", "--bitrate", "96" }, source, encoded[2]);
        return encoded;
    }();
    return made[static_cast<std::size_t> (codec)];
}

void decodeLossy60s (benchmark::State& state) { decodeFile (state, lossy60s (static_cast<int> (state.range (0)))); }
BENCHMARK (decodeLossy60s)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);

void decodeFlacWithDamage (benchmark::State& state) { decodeFile (state, damagedFlac (static_cast<int> (state.range (0)), state.range (1))); }
BENCHMARK (decodeFlacWithDamage)
    ->Args ({ syncCodes, 16 << 10 })
    ->Args ({ syncCodes, 256 << 10 })
    ->Args ({ syncCodes, 4 << 20 })
    ->Args ({ randomBytes, 16 << 20 })
    ->Args ({ damagedFrames, 16 << 10 })
    ->Args ({ damagedFrames, 256 << 10 })
    ->Args ({ damagedFrames, 4 << 20 })
    ->Args ({ lookAlikes, 16 << 10 })
    ->Args ({ lookAlikes, 256 << 10 })
    ->Args ({ lookAlikes, 4 << 20 })
    ->Unit (benchmark::kMillisecond);

// A clean FLAC of the same voice as long as makes it the size of the 20 s
// FLAC with `bytes` of damage (the audio tiled on).
void decodeFlacOfSize (benchmark::State& state)
{
    const auto file = files().folder.getChildFile ("clean-" + juce::String (state.range (0)) + ".flac");
    if (! file.existsAsFile())
    {
        const auto scale = 1.0 + static_cast<double> (state.range (0)) / static_cast<double> (files().flac.getSize());
        const auto audio = talvery::bench::tiledStereo (talvery::bench::voiceLikeInput (rate), static_cast<int> (seconds * scale * rate), 0.8f);
        juce::FlacAudioFormat flacFormat;
        Files::write (flacFormat, file, audio, 24);
    }
    decodeFile (state, file);
}
BENCHMARK (decodeFlacOfSize)->Arg (256 << 10)->Arg (4 << 20)->Arg (16 << 20)->Unit (benchmark::kMillisecond);

// Loading each hostile fixture of the reader's tests (headers that claim far
// more than the file holds): each is read or refused in well under 100 ms.
void loadHostile (benchmark::State& state)
{
    namespace hostile = talvery::recording::testing::hostile;
    const juce::MemoryBlock fixtures[] = {
        hostile::wavSmplClaims2GB(),          hostile::wavMetadataCounts(),         hostile::aiffMetadataCounts (false),
        hostile::aiffMetadataCounts (true),   hostile::aiffMarkerChunkClaims2GB(),  hostile::hollowWav (84, 11.6 * 60.0),
        hostile::hollowWav (1000, 3.0),       hostile::wavDataClaims4GB(),
    };
    const auto& bytes = fixtures[state.range (0)];
    const auto file = files().folder.getChildFile ("hostile-" + juce::String (state.range (0)) + talvery::recording::testing::hostile::extensionOf (bytes));
    file.replaceWithData (bytes.getData(), bytes.getSize());
    juce::String error;
    for (auto _ : state)
        benchmark::DoNotOptimize (talvery::recording::load (file, error, {}, 0).get());
}
BENCHMARK (loadHostile)->DenseRange (0, 7)->Unit (benchmark::kMillisecond);
} // namespace
