#!/usr/bin/env python3
"""Writes the factory's default triangle, square and saw waveform files ("Tri", "Sqr", "Saw").

Each file is a RIFF form "WFRM" with one "vlwf" chunk: a 44-byte header, one sampled
frame of 2048 signed 16-bit samples and a flat filter line of one segment, stamped with
the rotating 64-bit checksum at byte 20. The samples follow the program's shape
generators (triangle, square, saw up), stored at the reader's scale of 32768.

Usage: tools/gen_factory_waveforms.py [output folder]
(default: data/Resources/FactoryWaveforms/Default beside this script's repository)
"""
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "data", "Resources", "FactoryWaveforms", "Default")
    os.makedirs(folder, exist_ok=True)
    for name, shape in (("Tri", triangle), ("Sqr", square), ("Saw", saw_up)):
        path = os.path.join(folder, name + ".vlwf")
        with open(path, "wb") as f:
            f.write(waveform_file(shape(CYCLE)))
        print(path)


if __name__ == "__main__":
    main()
