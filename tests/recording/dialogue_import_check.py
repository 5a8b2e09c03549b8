"""WAV sources and a session's lines as other programs see them.

  wavs FOLDER NAME...   writes each NAME in FOLDER as a 0.1 s mono 16-bit
                        48 kHz WAV with python's wave module
  sha256 FILE...        prints the sha256 of every FILE, one a line
  lines SESSION         prints every line of the session file as
                        productionId|locale|revision|approved|takes|text length
"""
import hashlib
import json
import math
import os
import struct
import sys
import wave


def wavs(folder, names):
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.05))) for i in range(4800))
    for name in names:
        with wave.open(os.path.join(folder, name), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(48000)
            out.writeframes(frames)
    print("ok")


def lines(path):
    doc = json.loads(open(path, "rb").read().decode("utf-8"))
    for line in doc["lines"]:
        print("%s|%s|%d|%s|%d|%d" % (line.get("productionId", ""), line["locale"], line["revision"],
                                     "true" if line["approved"] else "false", len(line["takes"]),
                                     len(line["text"])))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "wavs":
        wavs(sys.argv[2], sys.argv[3:])
    elif mode == "sha256":
        for p in sys.argv[2:]:
            print(hashlib.sha256(open(p, "rb").read()).hexdigest())
    elif mode == "lines":
        lines(sys.argv[2])
