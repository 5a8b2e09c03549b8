#!/usr/bin/env python3
"""Independent reading of the adaptive tone suggestion.

Recomputes, from the documented steps alone, the suggestion of every
measurement the plug-in wrote out, rounding each operation to float32 and
comparing in float32, and compares every field bit for bit.
Usage: check.py dump.json. Exit status 0 when every case matches, 1 otherwise.
"""
import json
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def bits_of(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def clamp(x, lo, hi):
    lo, hi = f32(lo), f32(hi)
    return hi if x > hi else (lo if x < lo else x)


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def mul(a, b):
    return f32(f32(a) * b)


def quantile(values, p):
    rank = int(mul(float(len(values) - 1), f32(p)))
    return sorted(values)[rank]


def suggest(frames, rate, g):
    out = {"status": 1, "peak": -120.0, "trim": 0.0, "eq": None, "compressor": None, "deEsser": None,
           "expander": None}
    # 1, 2
    peak = f32(-120.0)
    for f in frames:
        peak = max(peak, f[1])
    out["peak"] = peak
    if peak >= f32(-0.3):
        out["status"] = 2
        return out
    # 3
    levels = sorted(f[0] for f in frames)
    loud, quiet = levels[211], levels[37]
    if loud < -48.0 or sub(loud, quiet) < 12.0:
        return out
    # 4
    voice_gate = max(sub(loud, 18.0), -54.0)
    noise_gate = sub(loud, 20.0)
    V, P, LR, PR, AR, A, N = [], [], [], [], [], [], []
    for level, pk, low, presence, air in frames:
        if level >= voice_gate:
            V.append(level)
            P.append(pk)
            LR.append(sub(low, level))
            PR.append(sub(presence, level))
            AR.append(sub(air, level))
            A.append(air)
        elif level <= noise_gate:
            N.append(level)
    # 5
    if len(V) < 25 or len(N) < 15:
        return out
    # 6
    out["status"] = 0
    out["trim"] = clamp(sub(sub(-9.0, peak), g), -6.0, 6.0)
    # 7
    v65, v90, v25 = quantile(V, 0.65), quantile(V, 0.9), quantile(V, 0.25)
    lr75, pr55 = quantile(LR, 0.75), quantile(PR, 0.55)
    ar55, ar90, a90 = quantile(AR, 0.55), quantile(AR, 0.9), quantile(A, 0.9)
    # 8
    sibilance = ar90 > -18.0 and sub(ar90, ar55) > 5.0 and f32(rate) >= 22050.0 and add(g, a90) > -38.0
    # 9
    low_cut = clamp(add(mul(4.0, add(lr75, 20.0)), 25.0), 25.0, 88.0)
    presence = clamp(mul(f32(0.17), sub(-20.0, pr55)), -1.6, 1.8)
    air = f32(-0.7) if sibilance else 0.0
    if low_cut >= 40.0 or abs(presence) >= f32(0.5) or sibilance:
        out["eq"] = [low_cut, presence, air]
    # 10
    spread = sub(v90, v25)
    if spread >= 5.0:
        p60 = quantile(P, 0.6)
        out["compressor"] = [clamp(sub(add(g, p60), 2.0), -43.0, -8.0),
                             clamp(add(f32(1.35), mul(f32(0.11), spread)), 1.7, 2.8),
                             clamp(add(90.0, mul(4.0, spread)), 110.0, 165.0)]
    # 11
    if sibilance:
        over = add(ar90, 18.0)
        out["deEsser"] = [6500.0, clamp(add(35.0, mul(2.0, over)), 35.0, 60.0),
                          clamp(add(5.0, mul(f32(0.2), over)), 5.0, 8.0)]
    # 12
    n50, n85, n15 = quantile(N, 0.5), quantile(N, 0.85), quantile(N, 0.15)
    if n50 > -68.0 and sub(n85, n15) <= 6.0 and sub(v65, n50) >= 20.0:
        out["expander"] = [clamp(add(add(g, n50), 8.0), -75.0, -20.0), 12.0, 180.0]
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    failures = []
    for i, case in enumerate(cases):
        frames = [[from_bits(b) for b in frame] for frame in case["frames"]]
        want = suggest(frames, case["rate"], from_bits(case["gain"]))
        got = case["result"]
        mine = {"status": want["status"], "peak": bits_of(want["peak"]), "trim": bits_of(want["trim"])}
        for group in ("eq", "compressor", "deEsser", "expander"):
            mine[group] = None if want[group] is None else [bits_of(v) for v in want[group]]
        for field in ("status", "peak", "trim", "eq", "compressor", "deEsser", "expander"):
            if mine[field] != got[field]:
                failures.append("case %d: %s: plug-in %s, reading %s" % (i, field, got[field], mine[field]))
    if failures:
        print("\n".join(failures[:20]))
        print("%d mismatches" % len(failures))
        return 1
    print("ok: %d measurements" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
