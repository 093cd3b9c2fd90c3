#!/usr/bin/env python3
"""Generates the twelve noise recordings of the engine's sampled noise and hiss lists into
data/Resources/Noises/ as raw mono little-endian 32-bit floats at 44.1 kHz.

The recordings are synthetic: seeded noise shaped by small filters into the colours the
names stand for (white, pink, brown, the darker and brighter analog noises, and quiet
hiss). The generator has its own random source, so every run writes the same bytes.
Run from the repository root:  python3 tools/gen_noises.py
"""
import math
import os
import struct
import sys

RATE = 44100.0

# (file, sample count, colour, peak level)
NOISES = [
    ("White.f32", 176400, "white", 0.95),
    ("Pink.f32", 176400, "pink", 0.95),
    ("Brown.f32", 176400, "brown", 0.95),
    ("Rurada.f32", 88839, "analog_warm", 0.9),
    ("DizUrudir.f32", 88257, "analog_dark", 0.9),
    ("Vuza20.f32", 88249, "analog_mixed", 0.9),
    ("S01.f32", 88496, "analog_bright", 0.9),
    ("RiduRUV.f32", 88346, "analog_darker", 0.9),
    ("FateeHiss.f32", 88200, "hiss_soft", 0.35),
    ("DizUrudirHiss.f32", 88398, "hiss_dark", 0.2),
    ("Vuza20Hiss.f32", 88303, "hiss_bright", 0.5),
    ("S01Hiss.f32", 88473, "hiss_thin", 0.25),
    ("RiduRUVHiss.f32", 88259, "hiss_hum", 0.3),
]


class Random:
    """xorshift32: small, fast and the same on every platform."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def uniform(self):
        return (self.next() + 0.5) / 4294967296.0

    def gauss(self):
        u1 = self.uniform()
        u2 = self.uniform()
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


def white(rng, n):
    return [rng.gauss() for _ in range(n)]


def one_pole_lowpass(x, cutoff):
    a = math.exp(-2.0 * math.pi * cutoff / RATE)
    y, s = [], 0.0
    for v in x:
        s = (1.0 - a) * v + a * s
        y.append(s)
    return y


def one_pole_highpass(x, cutoff):
    a = math.exp(-2.0 * math.pi * cutoff / RATE)
    y, previous_in, previous_out = [], 0.0, 0.0
    for v in x:
        out = a * (previous_out + v - previous_in)
        previous_in, previous_out = v, out
        y.append(out)
    return y


def pink(x):
    # Paul Kellet's economy pink filter.
    b0 = b1 = b2 = 0.0
    y = []
    for v in x:
        b0 = 0.99765 * b0 + v * 0.0990460
        b1 = 0.96300 * b1 + v * 0.2965164
        b2 = 0.57000 * b2 + v * 1.0526913
        y.append(b0 + b1 + b2 + v * 0.1848)
    return y


def brown(x):
    y, s = [], 0.0
    for v in x:
        s = 0.995 * s + 0.05 * v
        y.append(s)
    return one_pole_highpass(y, 20.0)


def mix(a, b, gain_b):
    return [p + gain_b * q for p, q in zip(a, b)]


def colour(name, rng, n):
    w = white(rng, n)
    if name == "white":
        return w
    if name == "pink":
        return pink(w)
    if name == "brown":
        return brown(w)
    if name == "analog_warm":
        return one_pole_lowpass(mix(w, pink(white(rng, n)), 0.3), 12000.0)
    if name == "analog_dark":
        return one_pole_lowpass(w, 6000.0)
    if name == "analog_mixed":
        return mix(pink(w), white(rng, n), 0.5)
    if name == "analog_bright":
        return one_pole_highpass(w, 1500.0)
    if name == "analog_darker":
        return one_pole_lowpass(one_pole_lowpass(w, 3000.0), 3000.0)
    if name == "hiss_soft":
        return one_pole_lowpass(one_pole_highpass(w, 2000.0), 9000.0)
    if name == "hiss_dark":
        return one_pole_lowpass(one_pole_highpass(w, 500.0), 4000.0)
    if name == "hiss_bright":
        return one_pole_highpass(w, 5000.0)
    if name == "hiss_thin":
        return one_pole_highpass(one_pole_highpass(w, 3000.0), 3000.0)
    if name == "hiss_hum":
        hum = [0.15 * math.sin(2.0 * math.pi * 50.0 * i / RATE) for i in range(n)]
        return mix(one_pole_highpass(w, 1000.0), hum, 1.0)
    raise ValueError(name)


def normalise(x, peak):
    mean = sum(x) / len(x)
    x = [v - mean for v in x]
    top = max(abs(v) for v in x) or 1.0
    return [v * peak / top for v in x]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.join(root, "data", "Resources", "Noises")
    os.makedirs(folder, exist_ok=True)
    for index, (file_name, count, name, peak) in enumerate(NOISES):
        rng = Random(0x9E3779B9 ^ (index * 2654435761))
        samples = normalise(colour(name, rng, count), peak)
        with open(os.path.join(folder, file_name), "wb") as out:
            out.write(struct.pack("<%df" % count, *samples))
        print("wrote", file_name, count, "samples", file=sys.stderr)


if __name__ == "__main__":
    main()
