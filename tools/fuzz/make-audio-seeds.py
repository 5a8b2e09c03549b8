#!/usr/bin/env python3
"""Makes the seeds of talvery_audio_fuzz (tests/fuzz/audio-seeds by default).

A short signal (two tones under a swell, then a burst of noise, so a VBR coder
varies its rate) is written here as 32-bit float WAV and encoded by the tools
the tests use: sox in place of JUCE's writers (PCM WAV and AIFF, FLAC, Ogg
Vorbis), lame, opusenc, oggenc and sndfile-convert (RF64, W64, IMA and MS
ADPCM). Then the damaged files are made from those: FLAC with a byte flipped
in its first frame and in a middle one, an untagged VBR MP3 wrapped in WAV
and RF64 (format tag 0x0055), an IMA ADPCM WAV cut inside its last block, an
RF64 whose ds64 claims 2^63-1 data bytes, and FLAC, Ogg Vorbis and a tagged
MP3 cut short; two tagged MP3s joined end to end, MP3 with junk between two
frames, with a frame header changed to another sample rate, and with zero
padding after its ID3v2 tag; WAV (16-bit PCM, IMA ADPCM, MPEG) whose RIFF
and data sizes were left at 0, and an IMA ADPCM WAV whose data chunk ends
inside a block, a LIST chunk after it; chained Ogg Vorbis and Opus (two files
joined, as `cat` joins them), the chained Vorbis with its first link's audio
page's checksum changed, an Opus of small pages with a middle page's checksum
changed, and the chained Opus with its second link cut after its headers;
Vorbis of two audio pages (noise), and it and Opus with their first audio
page's checksum changed, a Vorbis
joined to itself, Opus links joined a, b, a, and Vorbis and Opus whose last
granule position claims 2^40 frames (checksum made good); a mono Vorbis at
48 kHz (to chain with the Opus seeds); recipes of the fuzz target's
assembled-Ogg mode; an untagged MP3 joined before a tagged
one; WAVs of PCM and of MPEG audio whose data chunk is empty, a LIST chunk
after it;
FLAC trimmed, joined, with total 0, after an ID3v2 tag, frames only, with
sync-code junk, with a frame cut out, turning stereo, with a damaged frame
repeated, with a wasted-bits count past the sample width, with a block of
65,536 samples and with a number whose lead byte is 0x80; two FLACs of other
block sizes joined, trimmed with its first frame damaged, with runs
reordered; and recipes of the target's assembled FLAC mode, four of them
with a frame whose audio holds the next frame's header, a frame replaced by
a few junk bytes (once before a short last frame) and the file cut inside a
frame. Low
rates and bit rates keep every file under 8 KiB. The same tools give the same
bytes: sox runs with -R (its default random numbers) and no dither, opusenc
and oggenc with fixed serial numbers.

Usage: tools/fuzz/make-audio-seeds.py [output folder]
"""

import math
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAX_SEED_BYTES = 8192


def signal(rate, frames, channels, level=1.0, tones=(330, 1250), burst=True):
    """Interleaved floats: two tones under a swell, peak 0.6 * `level`, and
    with `burst` noise in the last third."""
    state = 0x2545F491
    out = []
    for i in range(frames):
        t = i / rate
        for c in range(channels):
            swell = 0.65 + 0.35 * math.sin(2 * math.pi * (0.7 + 0.4 * c) * t)
            low, high = tones[0] * (1 + c / 3), tones[1] * (1 + 0.68 * c)
            value = level * 0.6 * swell * (0.5 * math.sin(2 * math.pi * low * t) + 0.4 * math.sin(2 * math.pi * high * t + c)) / 0.9
            if burst and i >= 2 * frames // 3:
                state ^= (state << 13) & 0xFFFFFFFF
                state ^= state >> 17
                state ^= (state << 5) & 0xFFFFFFFF
                value = 0.5 * value + 0.3 * ((state >> 8) / 8388608.0 - 1.0)
            out.append(value)
    return out


def float_wav(path, samples, rate, channels):
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHHH", 3, channels, rate, rate * channels * 4, channels * 4, 32, 0)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def run(*command):
    subprocess.run(command, check=True)


def sox(source, output, *options):
    run("sox", "-R", "-D", "-q", source, *options, output)


def ogg_pages(data):
    """(offset, size, granule position) of each Ogg page, found by its
    capture pattern and its segment table."""
    pages = []
    at = data.find(b"OggS")
    while at >= 0 and at + 27 <= len(data):
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        pages.append((at, size, struct.unpack_from("<q", data, at + 6)[0]))
        at = data.find(b"OggS", at + size)
    return pages


def damaged_checksum(data, page):
    """`data` with one byte of the page's checksum (bytes 22 to 25) changed."""
    return flipped(data, page[0] + 22)


def with_granule(data, page, granule):
    """`data` with the page's granule position set to `granule`, its
    checksum made good again."""
    out = bytearray(data)
    at, size = page[0], page[1]
    out[at + 6:at + 14] = struct.pack("<q", granule)
    out[at + 22:at + 26] = bytes(4)
    out[at + 22:at + 26] = struct.pack("<I", crc(out[at:at + size], 32, 0x04C11DB7))
    return bytes(out)


def riff_chunks(data, start=12):
    """(id, payload offset, size) of each top-level chunk."""
    chunks = []
    at = start
    while at + 8 <= len(data):
        ident, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        chunks.append((ident, at + 8, size))
        at += 8 + size + (size & 1)
    return chunks


def flac_frames(data):
    """Offsets of the frames of a fixed-block FLAC stream, found by their sync
    code and frame number (below 128, one byte), after the metadata."""
    at = 4
    while True:
        header = data[at]
        at += 4 + int.from_bytes(data[at + 1:at + 4], "big")
        if header & 0x80:
            break
    frames = [at]
    for i in range(at + 1, len(data) - 5):
        if data[i] == 0xFF and data[i + 1] == 0xF8 and data[i + 4] == len(frames):
            frames.append(i)
    return frames


def crc(data, bits, polynomial):
    """The CRC of `bits` bits that FLAC (8 and 16) and Ogg (32) use: most
    significant bit first, from 0, nothing XORed at the end."""
    top, mask, value = 1 << (bits - 1), (1 << bits) - 1, 0
    for byte in data:
        value ^= byte << (bits - 8)
        for _ in range(8):
            value = ((value << 1) ^ polynomial if value & top else value << 1) & mask
    return value


def crc8(data):
    return crc(data, 8, 0x07)


def crc16(data):
    return crc(data, 16, 0x8005)


def flac_frame(header, number, body):
    """A FLAC frame: the header's first four bytes, the coded number's bytes,
    the header's block size and rate bytes (`header` holds them after the
    four), then `body` (the subframes), its CRC-8 and CRC-16 made good."""
    out = bytes(header[:4]) + bytes(number) + bytes(header[4:])
    out += bytes([crc8(out)]) + bytes(body)
    return out + struct.pack(">H", crc16(out))


def flipped(data, offset):
    out = bytearray(data)
    out[offset] ^= 0xFF
    return bytes(out)


def mp3_in_riff(mp3, rate, channels, frames, rf64):
    """An MP3 in a WAVE file, format tag 0x0055 (MPEGLAYER3WAVEFORMAT), its
    bytes in the data chunk as they are."""
    average = len(mp3) * rate // max(frames, 1)
    block = 72 * 8 * average // rate if rate < 32000 else 144 * 8 * average // rate
    fmt = struct.pack("<HHIIHHH", 0x0055, channels, rate, average, 1, 0, 12)
    fmt += struct.pack("<HIHHH", 1, 2, block, 1, 0)
    fact = struct.pack("<I", frames)
    pad = b"\0" * (len(mp3) & 1)
    body = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", len(fact)) + fact
    if not rf64:
        body += b"data" + struct.pack("<I", len(mp3)) + mp3 + pad
        return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body
    ds64 = b"ds64" + struct.pack("<I", 28) + struct.pack("<QQQI", 0, len(mp3), frames, 0)
    body = ds64 + body + b"data" + struct.pack("<I", 0xFFFFFFFF) + mp3 + pad
    riff_size = 4 + len(body)
    body = body[:8] + struct.pack("<Q", riff_size) + body[16:]
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + body


def sizes_unwritten(data):
    """The same WAV with its RIFF size and its data chunk's size left at 0,
    as a recorder stopped by a crash leaves them."""
    out = bytearray(data)
    out[4:8] = bytes(4)
    data_chunk = next(c for c in riff_chunks(data) if c[0] == b"data")
    out[data_chunk[1] - 4:data_chunk[1]] = bytes(4)
    return bytes(out)


def mp3_frames(data):
    """Offsets of the frames of an MPEG-2 layer III stream at 16 kHz as lame
    writes it (each found where the one before ends)."""
    kbps = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0]
    frames, at = [], 0
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] & 0xFE == 0xF2:
        rate = kbps[data[at + 2] >> 4]
        if rate == 0:
            break
        frames.append(at)
        at += 72 * 1000 * rate // 16000 + ((data[at + 2] >> 1) & 1)
    return frames


def rf64_huge_data_size():
    """264 bytes: RF64 whose ds64 claims 2^63-1 data bytes, over 80 frames of
    mono 16-bit PCM (WAVE_FORMAT_EXTENSIBLE)."""
    frames = 80
    pcm = b"".join(struct.pack("<h", int(20000 * math.sin(2 * math.pi * i / 16))) for i in range(frames))
    guid_pcm = bytes.fromhex("0100000000001000800000aa00389b71")
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 1, 8000, 16000, 2, 16, 22, 16, 0x4) + guid_pcm
    total = 12 + 8 + 28 + 8 + len(fmt) + 8 + len(pcm)
    ds64 = struct.pack("<QQQI", total - 8, 0x7FFFFFFFFFFFFFFF, frames, 0)
    data = b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE"
    data += b"ds64" + struct.pack("<I", len(ds64)) + ds64
    data += b"fmt " + struct.pack("<I", len(fmt)) + fmt
    data += b"data" + struct.pack("<I", 0xFFFFFFFF) + pcm
    assert len(data) == 264
    return data


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "fuzz", "audio-seeds"))
    os.makedirs(out, exist_ok=True)
    made = {}
    with tempfile.TemporaryDirectory() as work:
        def source(rate, frames, channels, bits=None, **shape):
            """The signal as float WAV, or as PCM of `bits` bits through sox."""
            name = os.path.join(work, "source-%d-%d-%d-%s.wav" % (rate, frames, channels, "".join(sorted(map(str, shape.values())))))
            if not os.path.exists(name):
                float_wav(name, signal(rate, frames, channels, **shape), rate, channels)
            if bits is None:
                return name
            pcm = name[:-4] + "-%d.wav" % bits
            if not os.path.exists(pcm):
                sox(name, pcm, "-e", "signed-integer", "-b", str(bits))
            return pcm

        def encoded(name, *command):
            path = os.path.join(work, name)
            run(*command, path)
            with open(path, "rb") as f:
                made[name] = f.read()
            return made[name]

        # PCM through sox.
        encoded("pcm8.wav", "sox", "-R", "-D", "-q", source(8000, 2000, 1), "-e", "unsigned-integer", "-b", "8")
        encoded("pcm16-stereo.wav", "sox", "-R", "-D", "-q", source(8000, 1500, 2), "-e", "signed-integer", "-b", "16")
        encoded("pcm24.wav", "sox", "-R", "-D", "-q", source(8000, 2000, 1), "-e", "signed-integer", "-b", "24")
        encoded("float32.wav", "sox", "-R", "-D", "-q", source(8000, 1500, 1), "-e", "floating-point", "-b", "32")
        encoded("pcm16.aiff", "sox", "-R", "-D", "-q", source(8000, 3000, 1), "-e", "signed-integer", "-b", "16")
        encoded("pcm24-stereo.aiff", "sox", "-R", "-D", "-q", source(8000, 1000, 2), "-e", "signed-integer", "-b", "24")
        # FLAC at compression 0 and 1 (mid-side): blocks of 1152 frames, of
        # which six and three (the last short) fit in a small file with low tones, quiet at 24 bits.
        flac = dict(tones=(150, 420), burst=False)
        encoded("pcm16.flac", "sox", "-R", "-D", "-q", source(8000, 6912, 1, level=0.5, **flac), "-b", "16", "-C", "0")
        encoded("pcm24-stereo.flac", "sox", "-R", "-D", "-q", source(8000, 2880, 2, level=0.003, **flac), "-b", "24", "-C", "1")
        # And at compression 5: blocks of 4096 frames, to join to the first.
        encoded("pcm16-blocks-4096.flac", "sox", "-R", "-D", "-q", source(8000, 5000, 1, level=0.5, tones=(220, 640), burst=False),
                "-b", "16", "-C", "5")
        encoded("vorbis.ogg", "sox", "-R", "-D", "-q", source(8000, 4000, 1), "-C", "-1")
        encoded("opus.opus", "opusenc", "--quiet", "--bitrate", "6", "--serial", "1", "--padding", "0", source(8000, 4000, 1, 16))
        # Two links each, with serial numbers of their own (as two files
        # from an encoder have): Vorbis at its lowest quality, Opus in pages
        # of 60 ms.
        for link, (frames, tones) in enumerate(((2000, (330, 1250)), (1500, (500, 1700)))):
            path = os.path.join(work, "link-%d.ogg" % link)
            run("oggenc", "-Q", "-q", "-1", "--serial", str(11 + link), "-o", path, source(8000, frames, 1, 16, tones=tones, burst=False))
            with open(path, "rb") as f:
                made["vorbis-link-%d" % link] = f.read()
            encoded("opus-link-%d" % link, "opusenc", "--quiet", "--bitrate", "6", "--serial", str(1 + link), "--padding", "0",
                    "--max-delay", "60", source(8000, frames, 1, 16, tones=tones, burst=False))
        # Vorbis of two audio pages: 3.8 s of noise, which fills a page in 3 s.
        noise = os.path.join(work, "noise.wav")
        run("sox", "-R", "-n", "-r", "8000", "-c", "1", "-b", "16", noise, "synth", "3.8", "whitenoise", "vol", "0.3")
        encoded("vorbis-two-pages.ogg", "oggenc", "-Q", "-q", "-1", "--serial", "21", noise, "-o")
        # Vorbis of the Opus seeds' layout (mono, 48 kHz), to chain with them.
        encoded("vorbis-48k.ogg", "oggenc", "-Q", "-q", "-1", "--serial", "31", source(48000, 9600, 1, 16), "-o")
        # MP3: MPEG-2 at 16 kHz; -t leaves out the Xing/LAME tag.
        encoded("cbr.mp3", "lame", "--quiet", "-b", "16", source(16000, 8000, 1, 16))
        encoded("vbr.mp3", "lame", "--quiet", "-V", "7", source(16000, 8000, 1, 16))
        encoded("vbr-untagged.mp3", "lame", "--quiet", "-t", "-V", "7", source(16000, 8000, 1, 16))
        encoded("pcm16.rf64", "sndfile-convert", "-pcm16", source(8000, 2000, 1))
        encoded("pcm16-stereo.w64", "sndfile-convert", "-pcm16", source(8000, 1500, 2))
        encoded("ima-adpcm.wav", "sndfile-convert", "-ima-adpcm", source(8000, 4000, 1))
        encoded("ms-adpcm.wav", "sndfile-convert", "-ms-adpcm", source(8000, 4000, 1))
        # 44.1 kHz stereo: IMA ADPCM blocks of 2048 bytes.
        ima = encoded("ima-adpcm-44k.wav", "sndfile-convert", "-ima-adpcm", source(44100, 6400, 2))

    # A byte flipped inside frame 0's data, and inside a middle frame's.
    flac = made["pcm16.flac"]
    frames = flac_frames(flac)
    assert len(frames) >= 5, "the FLAC seed has %d frames" % len(frames)
    made["flac-damaged-first-frame.flac"] = flipped(flac, frames[0] + (frames[1] - frames[0]) // 2)
    middle = len(frames) // 2
    made["flac-damaged-middle-frame.flac"] = flipped(flac, frames[middle] + (frames[middle + 1] - frames[middle]) // 2)

    mp3 = made["vbr-untagged.mp3"]
    made["mp3-in-wav.wav"] = mp3_in_riff(mp3, 16000, 1, 8000, rf64=False)
    made["mp3-in-rf64.rf64"] = mp3_in_riff(mp3, 16000, 1, 8000, rf64=True)

    # Cut so that its last block holds 1208 of its 2048 bytes.
    fmt = next(c for c in riff_chunks(ima) if c[0] == b"fmt ")
    block = struct.unpack_from("<H", ima, fmt[1] + 12)[0]
    data = next(c for c in riff_chunks(ima) if c[0] == b"data")
    assert block == 2048 and data[2] > 3 * block, (block, data[2])
    made["ima-adpcm-cut.wav"] = ima[:data[1] + 2 * block + 1208]
    del made["ima-adpcm-44k.wav"]

    made["rf64-huge-data-size.rf64"] = rf64_huge_data_size()

    # Cut short of what their headers or tags claim, inside a frame or page:
    # the FLAC's length drops when a read meets the end, the Ogg stream's and
    # the tagged MP3's frames are counted at open.
    # Joined, damaged and padded MP3: libmpg123 goes on past each.
    cbr = made["cbr.mp3"]
    made["mp3-joined.mp3"] = made["vbr.mp3"] * 2
    frames = mp3_frames(cbr)
    assert len(frames) > 8, "the MP3 seed has %d frames" % len(frames)
    middle = frames[len(frames) // 2]
    made["mp3-junk-between-frames.mp3"] = cbr[:middle] + bytes((i * 151 + 7) & 0xFF for i in range(300)) + cbr[middle:]
    changed = bytearray(cbr)
    changed[middle + 2] &= ~0x0C & 0xFF  # 16 kHz becomes 22.05 kHz
    made["mp3-header-changed.mp3"] = bytes(changed)
    made["mp3-id3-padding.mp3"] = b"ID3\x03\x00\x00\x00\x00\x00\x10" + b"TIT2\x00\x00\x00\x06\x00\x00\x00Gate" + bytes(600) + cbr

    # Sizes never written: the audio runs to the file's end.
    made["pcm16-sizes-unwritten.wav"] = sizes_unwritten(made["pcm16-stereo.wav"])
    made["ima-adpcm-sizes-unwritten.wav"] = sizes_unwritten(made["ima-adpcm.wav"])
    made["mp3-in-wav-sizes-unwritten.wav"] = sizes_unwritten(made["mp3-in-wav.wav"])

    # The data chunk ends 1000 bytes into its third block; a LIST chunk follows.
    data_end = data[1] + 2 * block + 1000
    listed = bytearray(ima[:data_end])
    listed[data[1] - 4:data[1]] = struct.pack("<I", 2 * block + 1000)
    info = b"INFO" + b"ICMT" + struct.pack("<I", 400) + b"~" * 399 + b"\0"
    listed += b"LIST" + struct.pack("<I", len(info)) + info
    listed[4:8] = struct.pack("<I", len(listed) - 8)
    made["ima-adpcm-data-then-list.wav"] = bytes(listed)

    made["flac-cut.flac"] = made["pcm16.flac"][:4000]
    made["vorbis-cut.ogg"] = made["vorbis.ogg"][:2000]
    made["vbr-cut.mp3"] = made["vbr.mp3"][:1500]

    # FLAC as stream copies, pipes and taggers leave it: frames from the
    # middle (numbered from there, the source's total), two streams joined
    # (numbers start again), total 0, an ID3v2 tag with zero padding after
    # it, no metadata (a frame first), and sync-code junk between frames.
    flac, at = made["pcm16.flac"], flac_frames(made["pcm16.flac"])
    head, body = flac[:at[0]], flac[at[0]:]
    def no_total(data):
        out = bytearray(data)
        out[21] &= 0xF0
        out[22:26] = b"\0\0\0\0"
        return bytes(out)
    made["flac-trimmed.flac"] = head + flac[at[2]:at[4]]
    made["flac-joined.flac"] = head + flac[at[0]:at[2]] + flac[at[0]:at[3]]
    made["flac-total-0.flac"] = no_total(flac)
    made["flac-after-id3.flac"] = b"ID3\3\0\0\0\0\0\x10" + b"\0" * 16 + b"\0" * 200 + flac[:4000]
    made["flac-frames-only.flac"] = body[:4000]
    made["flac-sync-junk.flac"] = head + flac[at[0]:at[1]] + b"\xff\xf8" * 300 + flac[at[1]:at[3]]
    # Then a frame cut out (the numbers jump), the stereo seed's frames after
    # two of the mono one's (a change of layout), frame 2 with a byte of its
    # audio flipped three times before the good one, and frames made here
    # (8 kHz mono 16-bit, the mono seed's): a silent frame 2 whose wasted-bits
    # flag is set (the count then passes the sample width), a constant block
    # of 65,536 samples, and the last frame's number with a lead byte 0x80,
    # which libFLAC reads as 110xxxxx.
    stereo = made["pcm24-stereo.flac"]
    stereo_at = flac_frames(stereo)
    made["flac-frame-cut.flac"] = head + flac[at[0]:at[2]] + flac[at[3]:at[5]]
    made["flac-to-stereo.flac"] = head + flac[at[0]:at[2]] + stereo[stereo_at[0]:stereo_at[2]]
    made["flac-damaged-repeated.flac"] = head + flac[at[0]:at[2]] + flipped(flac[at[2]:at[3]], (at[3] - at[2]) // 2) * 3 + flac[at[2]:at[4]]
    made["flac-wasted-bits.flac"] = head + flac[at[0]:at[2]] + flac_frame(flac[at[2]:at[2] + 4], [2], [0x01, 0, 0]) + flac[at[3]:at[5]]
    long_block = flac_frame(bytes([0xFF, 0xF8, 0x74, 0x08, 0xFF, 0xFF]), [2], [0x00, 0x12, 0x34])
    made["flac-long-block.flac"] = head + flac[at[0]:at[2]] + long_block + flac[at[2]:at[4]]
    last = flac[at[-1]:]
    made["flac-odd-number.flac"] = head + flac[at[0]:at[-1]] + flac_frame(last[:4], [0x80, 0x80 | last[4]], last[6:-2])
    # Two files of other block sizes joined by cat, a stream copy from frame
    # 2 whose first frame's audio is damaged, and runs cut, repeated and
    # reordered.
    made["flac-joined-block-sizes.flac"] = head + flac[at[0]:at[3]] + made["pcm16-blocks-4096.flac"]
    made["flac-trimmed-first-damaged.flac"] = head + flipped(flac[at[2]:at[3]], (at[3] - at[2]) // 2) + flac[at[3]:at[5]]
    made["flac-reordered.flac"] = head + flac[at[3]:at[5]] + flac[at[1]:at[3]] + flac[at[1]:at[2]]
    # Recipes of the target's assembled FLAC mode (its first byte, 0xF1):
    # frames of its own encodes, cut, repeated, reordered and joined.
    state = 0x2545F491
    for n, length in enumerate((16, 32, 48, 64)):
        recipe = bytearray([0xF1])
        for _ in range(length):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            recipe.append(state >> 24)
        made["flac-assembled-%d" % n] = bytes(recipe)
    # Recipes whose first byte (0xF4 on) chooses another damage, then which
    # frame and where in it: a frame whose audio holds the next frame's
    # header, a frame replaced by fewer junk bytes than the smallest frame
    # before it, and the file cut inside a frame.
    made["flac-assembled-look-alike"] = bytes([0xF1, 0xF5, 1, 0, 0, 1, 1, 3, 0, 5])
    made["flac-assembled-junk"] = bytes([0xF1, 0xF9, 3, 1, 0x2C, 0, 0, 3, 0, 9])
    made["flac-assembled-cut"] = bytes([0xF1, 0xFD, 2, 3, 0x81, 3, 3, 3, 0, 7])
    # Junk before the encode's short last frame, more bytes than that frame
    # but fewer than the one before it: no frame is counted lost there.
    made["flac-assembled-junk-before-last"] = bytes([0xF1, 0xF9, 1, 1, 0xDD, 0, 0, 3, 0x1D, 8, 1, 0])

    # Ogg: links joined end to end, and pages whose checksum fails (lost: a
    # hole in the stream).
    vorbis = made.pop("vorbis-link-0") + made.pop("vorbis-link-1")
    made["vorbis-chained.ogg"] = vorbis
    first_audio = [p for p in ogg_pages(vorbis) if p[2] > 0][0]
    made["vorbis-chained-damaged-page.ogg"] = damaged_checksum(vorbis, first_audio)
    opus_first, opus_second = made.pop("opus-link-0"), made.pop("opus-link-1")
    made["opus-chained.opus"] = opus_first + opus_second
    pages = ogg_pages(opus_first)
    assert len(pages) >= 6, "the Opus seed has %d pages" % len(pages)
    made["opus-damaged-page.opus"] = damaged_checksum(opus_first, pages[len(pages) // 2])
    second_headers = ogg_pages(opus_second)[2][0]
    made["opus-chained-cut.opus"] = opus_first + opus_second[:second_headers]
    # The first audio page's checksum changed (the pages after it keep their
    # time), a link joined to itself and a, b and a joined (serial numbers
    # repeat), and the last page's granule position claiming 2^40 frames,
    # its checksum made good.
    vorbis_first = made["vorbis-two-pages.ogg"]
    first_audio = [p for p in ogg_pages(vorbis_first) if p[2] > 0][0]
    made["vorbis-first-page-damaged.ogg"] = damaged_checksum(vorbis_first, first_audio)
    made["opus-first-page-damaged.opus"] = damaged_checksum(opus_first, [p for p in ogg_pages(opus_first) if p[2] > 0][0])
    made["vorbis-joined-to-itself.ogg"] = made["vorbis.ogg"] * 2
    made["opus-a-b-a.opus"] = opus_first + opus_second + opus_first
    made["vorbis-last-granule-claims.ogg"] = with_granule(vorbis_first, ogg_pages(vorbis_first)[-1], 1 << 40)
    made["opus-last-granule-claims.opus"] = with_granule(opus_first, ogg_pages(opus_first)[-1], 1 << 40)

    # Recipes of the fuzz target's assembled-Ogg mode (0xA0, a link count
    # less one, then per link: part, serial number kept/repeated/new, damage
    # none/page dropped/checksum broken/last granule position changed, and
    # which page or what granule position).
    made["recipe-chain-serials-repeat.bin"] = bytes([0xA0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0])
    made["recipe-page-dropped.bin"] = bytes([0xA0, 1, 1, 0, 0, 0, 4, 0, 1, 3])
    made["recipe-checksum-broken.bin"] = bytes([0xA0, 1, 3, 2, 2, 1, 3, 2, 0, 0])
    made["recipe-granule-raised.bin"] = bytes([0xA0, 0, 5, 0, 3, 10])
    made["recipe-granule-lowered.bin"] = bytes([0xA0, 1, 0, 0, 3, 200, 1, 0, 0, 0])
    made["recipe-codec-changes.bin"] = bytes([0xA0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0])
    # Opus, the 48 kHz Vorbis and Opus again (parts 4, 7 and 5), one layout;
    # the page before an Opus link's last dropped (a page number of 192 or
    # more); and last granule positions lowered below the page before
    # (128 to 159), in Opus, then in Vorbis.
    made["recipe-codecs-mixed.bin"] = bytes([0xA0, 2, 4, 0, 0, 0, 7, 0, 0, 0, 5, 2, 0, 0])
    made["recipe-page-before-last-dropped.bin"] = bytes([0xA0, 1, 5, 0, 1, 200, 7, 0, 0, 0])
    made["recipe-granule-below-before.bin"] = bytes([0xA0, 1, 5, 0, 3, 140, 7, 1, 0, 0])
    made["recipe-vorbis-granule-below-before.bin"] = bytes([0xA0, 0, 1, 0, 3, 129])
    # Undamaged links whose positions are moved so that the first audio
    # page's is other than what it holds, as a stream copy's cut writes them
    # (damage none, 64 to 159: raised, a later start; 160 and more: lowered,
    # a start trim): Opus and the 48 kHz Vorbis, and the Vorbis of two audio
    # pages.
    made["recipe-first-granule-above.bin"] = bytes([0xA0, 1, 4, 0, 0, 100, 7, 0, 0, 150])
    made["recipe-first-granule-below.bin"] = bytes([0xA0, 1, 7, 0, 0, 200, 4, 0, 0, 230])
    made["recipe-two-pages-start-trimmed.bin"] = bytes([0xA0, 0, 1, 0, 0, 240])
    # From 248 on, lowered below 0, past the first audio page (a cut near
    # the end): the Vorbis of two audio pages, and the first Opus link of the
    # chain (pages after the first one besides its last).
    made["recipe-vorbis-first-page-trimmed-whole.bin"] = bytes([0xA0, 0, 1, 0, 0, 252])
    made["recipe-opus-first-page-trimmed-whole.bin"] = bytes([0xA0, 0, 5, 0, 0, 252])

    # An untagged MP3 joined before a tagged one (its Info frame starts a
    # stream), and WAVs whose data chunk is empty, a LIST chunk after it.
    made["mp3-untagged-then-tagged.mp3"] = made["vbr-untagged.mp3"] + made["vbr.mp3"]
    pcm = made["pcm16-stereo.wav"]
    fmt = next(c for c in riff_chunks(pcm) if c[0] == b"fmt ")
    listed = b"INFO" + b"ICMT" + struct.pack("<I", 200) + b"~" * 199 + b"\0"
    body = b"WAVE" + pcm[fmt[1] - 8:fmt[1] + fmt[2]] + b"data" + struct.pack("<I", 0) + b"LIST" + struct.pack("<I", len(listed)) + listed
    made["pcm16-empty-data-then-list.wav"] = b"RIFF" + struct.pack("<I", len(body)) + body
    mpeg_empty = mp3_in_riff(b"", 16000, 1, 0, rf64=False)
    made["mp3-in-wav-empty-data-then-list.wav"] = mpeg_empty[:4] + struct.pack("<I", len(mpeg_empty) - 8 + 8 + len(listed)) + mpeg_empty[8:] + b"LIST" + struct.pack("<I", len(listed)) + listed

    for name, data in sorted(made.items()):
        assert len(data) <= MAX_SEED_BYTES, "%s is %d bytes" % (name, len(data))
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print("%6d  %s" % (len(data), name))


if __name__ == "__main__":
    main()
