#!/usr/bin/env python3
"""Writes the factory's single-cycle waveform files: the default triangle, square and saw
("Default/Tri", "Default/Sqr", "Default/Saw") and the analog set that imported outside-synth
patches play ("Analog/Opx Saw", "Analog/Opx Pulse", "Analog/Triangle").

Each file is a RIFF form "WFRM" with one "vlwf" chunk: a 44-byte header, one sampled
frame of 2048 signed 16-bit samples and a flat filter line of one segment, stamped with
the rotating 64-bit checksum at byte 20. The samples follow the program's shape
generators (triangle, square, saw up), stored at the reader's scale of 32768.

The analog shapes are those of a capacitor-based oscillator: the saw charges along an
exponential curve and falls back within a few samples, the pulse droops through the output
coupling capacitor, and the triangle's corners are rounded by a soft limiter.

Usage: tools/gen_factory_waveforms.py [FactoryWaveforms folder]
(default: data/Resources/FactoryWaveforms beside this script's repository)
"""
import math
import os
import struct
import sys

CYCLE = 2048


def triangle(n):
    q = n // 4
    x = 1.0 / q
    out = []
    for i in range(n):
        if i < q:
            out.append(i * x)
        elif i < 2 * q:
            out.append(1.0 - (i - q) * x)
        elif i < 3 * q:
            out.append(-(i - 2 * q) * x)
        else:
            out.append((i - 3 * q) * x - 1.0)
    return out


def square(n):
    return [1.0 if i < n // 2 else -1.0 for i in range(n)]


def saw_up(n):
    half = float(n // 2)
    return [i / half - 1.0 for i in range(n)]


def analog_saw(n):
    # Exponential charge from -1 to 1, then a linear fall back over the last few samples.
    k = 0.6
    fall = 6
    rise = n - fall
    out = []
    for i in range(rise):
        out.append(2.0 * (1.0 - math.exp(-k * i / rise)) / (1.0 - math.exp(-k)) - 1.0)
    for i in range(fall):
        out.append(1.0 - 2.0 * (i + 1) / fall)
    return normalised(out)


def analog_pulse(n):
    # Each half of a square wave sags toward zero through a one-pole high-pass.
    droop = 0.35
    half = n // 2
    out = [math.exp(-droop * i / half) for i in range(half)]
    out += [-math.exp(-droop * i / half) for i in range(n - half)]
    return normalised(out)


def analog_triangle(n):
    drive = 1.5
    return normalised([math.tanh(drive * x) for x in triangle(n)])


def normalised(samples):
    mean = sum(samples) / len(samples)
    centred = [x - mean for x in samples]
    peak = max(abs(x) for x in centred)
    return [x / peak * 0.999 for x in centred]


def to_int16(x):
    v = int(round(x * 32768.0))
    return max(-32768, min(32767, v))


def chunk_data(samples):
    header = struct.pack(
        "<QHHHHHHHHHHffff",
        0,      # checksum, stamped on the whole file
        1,      # version
        0,      # sampled frame
        0,      # line mode
        0,      # frame segments
        1,      # filter line segments
        1,      # filter bypassed
        3,      # editor size
        1,      # tied segments
        0, 0,   # quantize x, y
        1.0,    # filter amount
        0.5,    # filter shift
        0.5,    # filter gain
        0.5,    # harmonic balance
    )
    assert len(header) == 44
    frame = struct.pack("<%dh" % CYCLE, *[to_int16(x) for x in samples])
    # A flat 0 dB filter line: one segment over the whole 1024 units, shape 4096.
    filter_line = struct.pack("<iihhhhh", 0, 1024 * 1024, 0, 0, 4096, 0, 0)
    return header + frame + filter_line


def stamp_checksum(data, offset=20):
    tail = bytearray(data[offset + 8:])
    tail += b"\0" * ((-len(tail)) % 8)
    total = 0
    rotation = 1
    mask = (1 << 64) - 1
    for (word,) in struct.iter_unpack("<Q", bytes(tail)):
        total = (total + (((word << rotation) | (word >> (64 - rotation))) & mask)) & mask
        rotation = 1 if rotation == 32 else rotation + 1
    total &= ~(1 << 63) & mask
    return data[:offset] + struct.pack("<Q", total) + data[offset + 8:]


def waveform_file(samples):
    data = chunk_data(samples)
    chunk = b"vlwf" + struct.pack("<i", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    riff_size = 4 + 8 + len(data) + (len(data) & 1)
    return stamp_checksum(b"RIFF" + struct.pack("<i", riff_size) + b"WFRM" + chunk)


SETS = (
    ("Default", (("Tri", triangle), ("Sqr", square), ("Saw", saw_up))),
    ("Analog", (("Opx Saw", analog_saw), ("Opx Pulse", analog_pulse), ("Triangle", analog_triangle))),
)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "Resources", "FactoryWaveforms")
    for sub, shapes in SETS:
        folder = os.path.join(root, sub)
        os.makedirs(folder, exist_ok=True)
        for name, shape in shapes:
            path = os.path.join(folder, name + ".vlwf")
            with open(path, "wb") as f:
                f.write(waveform_file(shape(CYCLE)))
            print(path)


if __name__ == "__main__":
    main()
