#!/usr/bin/env python3
"""Independent reading of the character generators.

Recomputes, from the documented rules alone, the offsets and identifiers of the
variants the plug-in wrote out: xorshift32 draws, float32 rounding after every
operation, clamping and rounding from the control registry fixture, and the
word-wise FNV identifier. Usage: check.py registry.tsv game_recipes.tsv dump.json
Exit status 0 when every variant matches, 1 otherwise.
"""
import json
import math
import struct
import sys

MASK = 0xFFFFFFFF
PRIME = 16777619
GOLDEN = 0x9E3779B9


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits_of(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def xorshift(x):
    x ^= (x << 13) & MASK
    x ^= x >> 17
    x ^= (x << 5) & MASK
    return x


# The float one unit above 2^-23.
UNIT = f32(1.192093e-7)


class Draws:
    def __init__(self, state):
        self.m = state

    def next(self):
        self.m = xorshift(self.m)
        # (m >> 8) * UNIT is exact in a double and so is the -1: one rounding, as a fused multiply-add.
        return f32((self.m >> 8) * UNIT - 1.0)


class Registry:
    def __init__(self, path):
        self.rows = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                cells = line.rstrip("\n").split("\t")
                if not cells[0].isdigit():  # a header line, if any
                    continue
                self.rows.append((cells[1], f32(float(cells[3])), f32(float(cells[4])), float(cells[6])))
        self.index = {row[0]: i for i, row in enumerate(self.rows)}

    def set(self, values, key, value):
        i = self.index[key]
        _, low, high, step = self.rows[i]
        if value < low:
            value = low
        elif value > high:
            value = high
        if step >= 1:
            value = math.copysign(math.floor(abs(value) + 0.5), value)
        values[i] = f32(value)

    def nudge(self, values, key, offset):
        self.set(values, key, f32(values[self.index[key]] + offset))


LAYER = ["voice.layer.enabled", "voice.layer.mode", "voice.layer.mix", "voice.layer.focus", "voice.layer.reactivity"]


def identifier(registry, values, gains, seed, index):
    h = ((seed ^ (index & MASK)) * PRIME) & MASK
    layer_off = values[registry.index["voice.layer.enabled"]] < 0.5
    skipped = {registry.index[k] for k in LAYER} if layer_off else set()
    for i, v in enumerate(values):
        if i not in skipped:
            h = ((h ^ bits_of(v)) * PRIME) & MASK
    h = ((h ^ bits_of(gains[0])) * PRIME) & MASK
    h = ((h ^ bits_of(gains[1])) * PRIME) & MASK
    x = ((h ^ (1 if gains[2] else 0)) * PRIME) & MASK
    if x == 0:
        x = GOLDEN
    out = []
    for _ in range(16):
        x = xorshift(x)
        out.append(x >> 24)
    out[6] = 0x40 | (out[6] & 0x0F)
    out[8] = 0x80 | (out[8] & 0x3F)
    return "".join("%02x" % b for b in out)


def unpack_state(words):
    return [from_bits(w) for w in words]


def unpack_gains(g):
    return [from_bits(g[0]), from_bits(g[1]), bool(g[2])]


class Checker:
    def __init__(self, registry, recipes):
        self.registry = registry
        self.recipes = recipes
        self.failures = 0
        self.checked = 0

    def expect(self, ok, what):
        if not ok:
            self.failures += 1
            if self.failures <= 20:
                print("MISMATCH:", what)

    def compare(self, tag, got_state, got_gains, want_state, want_gains):
        for i, (a, b) in enumerate(zip(got_state, want_state)):
            self.expect(bits_of(a) == bits_of(b), "%s %s: %r != %r" % (tag, self.registry.rows[i][0], a, b))
        self.expect(len(got_state) == len(want_state), tag + " state size")
        for k in range(2):
            self.expect(bits_of(got_gains[k]) == bits_of(want_gains[k]), "%s gain %d: %r != %r" % (tag, k, got_gains[k], want_gains[k]))
        self.expect(got_gains[2] == want_gains[2], tag + " bypass")

    def generator_case(self, case):
        mode, seed, lock = case["mode"], case["seed"], case["lockPitch"]
        diversity = from_bits(case["diversity"])
        o = f32(diversity / 100.0)
        draws = Draws(seed if seed != 0 else GOLDEN)
        current = unpack_gains(case["currentGains"])
        spread = [("voice.formant", 1.25), ("voice.brightness", 10.0), ("voice.depth", 8.0), ("voice.timbre_body", 8.0),
                  ("voice.timbre_nasal", 6.0), ("character.texture", 7.0), ("character.depth", 7.0), ("master.width", 8.0)]
        if not lock:
            spread.insert(0, ("voice.pitch", 2.0))
        for i, v in enumerate(case["variants"]):
            tag = "mode %d seed %d lock %s variant %d" % (mode, seed, lock, i)
            values = unpack_state(v["sourceState"])
            gains = unpack_gains(v["sourceGains"])
            if mode == 0:
                label, source = "Current", "Current voice"
                self.expect(v["sourceState"] == case["currentState"], tag + " source is the current state")
                self.expect(gains == current, tag + " source gains are the current ones")
            else:
                row = mode - 2
                label, source = self.recipes[row][0], self.recipes[row][1 + i % 4]
                self.expect(gains[0] == current[0] and gains[2] is False, tag + " input gain and bypass")
                self.expect(values[self.registry.index["pitch.enabled"]] == 0.0, tag + " pitch correction off")
            self.expect(v["label"] == label and v["source"] == source, "%s label/source %s/%s" % (tag, v["label"], v["source"]))
            for key, k in spread:
                self.registry.nudge(values, key, f32(f32(draws.next() * k) * o))
            self.compare(tag, unpack_state(v["state"]), unpack_gains(v["gains"]), values, gains)
            self.expect(v["uuid"] == identifier(self.registry, values, gains, seed, i), tag + " uuid")
            self.expect(v["name"] == "%s %03d" % (label, i + 1), tag + " name")
            want = "Seeded DSP variation of %s; seed %d, diversity %.1f%%. Review intelligibility on the source dialogue." % (
                source, seed, diversity)
            self.expect(v["description"] == want, tag + " description " + v["description"])
            self.checked += 1

    def identity_case(self, case):
        seed = case["seed"]
        key = 0x811C9DC5 ^ seed
        for byte in (case["id"] + "/" + case["lineKey"]).encode("utf-8"):
            key = ((key ^ byte) * PRIME) & MASK
        if key == 0:
            key = GOLDEN
        draws = Draws(key)
        f = f32(1.0 - f32(from_bits(case["strength"]) / 100.0))
        d = f32(from_bits(case["diversity"]) / 100.0)
        sw = case["switches"]  # lockPitch, lockFormant, lockAnatomy, varyTone, varyTexture, varySpace, varyLevel
        steps = []
        if not sw[0]:
            steps.append(("voice.pitch", 2.0, True))
        if not sw[1]:
            steps.append(("voice.formant", 1.5, True))
        if not sw[2]:
            steps += [("voice.timbre_body", 8.0, True), ("voice.timbre_nasal", 6.0, True), ("voice.identity_tract", 8.0, True),
                      ("voice.depth", 8.0, True)]
        if sw[3]:
            steps.append(("voice.brightness", 8.0, True))
        if sw[4]:
            steps.append(("character.texture", 5.0, True))
        if sw[5]:
            steps.append(("master.width", 8.0, False))
        for i, v in enumerate(case["variants"]):
            tag = "identity line %r seed %d variant %d" % (case["lineKey"], seed, i)
            values = unpack_state(case["voiceState"])
            gains = unpack_gains(case["voiceGains"])
            for name, k, free in steps:
                scaled = f32(draws.next() * f32(k))
                offset = f32(f32(scaled * f) * d) if free else f32(scaled * d)
                self.registry.nudge(values, name, offset)
            if sw[6]:
                level = f32(gains[1] + f32(f32(draws.next() * f32(1.8)) * d))
                gains[1] = min(max(level, -24.0), 24.0)
            self.compare(tag, unpack_state(v["state"]), unpack_gains(v["gains"]), values, gains)
            self.expect(v["uuid"] == identifier(self.registry, values, gains, key, i), tag + " uuid")
            self.expect(v["name"] == case["name"][:68] + "_v%03d" % (i + 1), tag + " name")
            self.checked += 1


def main():
    registry = Registry(sys.argv[1])
    recipes = []
    with open(sys.argv[2], encoding="utf-8") as f:
        next(f)
        for line in f:
            recipes.append(line.rstrip("\n").split("\t")[1:])
    with open(sys.argv[3], encoding="utf-8") as f:
        dump = json.load(f)
    checker = Checker(registry, recipes)
    for case in dump["generator"]:
        checker.generator_case(case)
    for case in dump["identity"]:
        checker.identity_case(case)
    if checker.failures:
        print("FAILED: %d mismatches in %d variants" % (checker.failures, checker.checked))
        return 1
    print("ok: %d variants" % checker.checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
