#!/usr/bin/env python3
"""Writes one dense clip twice: as the "audition.load" JSON for quarvel_render and as a Standard
MIDI File for FluidSynth. Four tracks (piano, organ, strings, choir) start a note every 1/16 beat,
each held for 4 beats, so at least 64 notes sound at once for the whole clip."""
import json
import struct
import sys

TEMPO = 120.0
BEATS = 64
STEP = 1.0 / 16.0
HOLD = 4.0
PROGRAMS = [0, 19, 48, 52]
PPQ = 960


def notes():
    i = 0
    start = 0.0
    while start < BEATS - HOLD:
        track = i % len(PROGRAMS)
        yield {"start": start, "duration": HOLD, "pitch": 40 + (i * 7) % 44, "velocity": 70 + (i * 13) % 50,
               "track": track, "program": PROGRAMS[track], "bank": 0, "isDrums": False}
        i += 1
        start = i * STEP


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def midi(clip_notes):
    events = []  # (tick, order, bytes)
    for channel, program in enumerate(PROGRAMS):
        events.append((0, 0, bytes([0xC0 | channel, program])))
    for n in clip_notes:
        on = round(n["start"] * PPQ)
        off = round((n["start"] + n["duration"]) * PPQ)
        channel = n["track"]
        events.append((on, 2, bytes([0x90 | channel, n["pitch"], n["velocity"]])))
        events.append((off, 1, bytes([0x80 | channel, n["pitch"], 0])))
    events.append((round((BEATS + 2) * PPQ), 3, b"\xff\x2f\x00"))
    events.sort(key=lambda e: (e[0], e[1]))
    tempo = round(60_000_000 / TEMPO)
    body = vlq(0) + b"\xff\x51\x03" + tempo.to_bytes(3, "big")
    last = 0
    for tick, _, data in events:
        body += vlq(tick - last) + data
        last = tick
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(body)) + body


def main():
    json_path, midi_path = sys.argv[1], sys.argv[2]
    clip_notes = list(notes())
    with open(json_path, "w") as f:
        json.dump({"tempo": TEMPO, "lengthBeats": BEATS, "notes": clip_notes}, f)
    with open(midi_path, "wb") as f:
        f.write(midi(clip_notes))
    # An empty file of the same length measures FluidSynth's bank load and idle mixing.
    with open(midi_path.replace(".mid", "-empty.mid"), "wb") as f:
        f.write(midi([]))


if __name__ == "__main__":
    main()
