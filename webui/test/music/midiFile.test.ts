import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { writeMidi, type MidiEvent } from "midi-file";
import type { Clip } from "../../src/music/clip";
import { channelsFor, clipFromMidi, clipToMidi, midiTicksPerBeat } from "../../src/music/midiFile";

const clip: Clip = {
  tempo: 97,
  lengthBeats: 14,
  tracks: [
    {
      id: "t1",
      name: "Lead ✦",
      program: 80,
      isDrums: false,
      notes: [
        // Thirds of a beat side by side: each ends on the tick the next begins.
        { id: "a", pitch: 72, start: 0, duration: 1 / 3, velocity: 100 },
        { id: "b", pitch: 74, start: 1 / 3, duration: 1 / 3, velocity: 90 },
        { id: "c", pitch: 76, start: 2 / 3, duration: 1 / 3, velocity: 80 },
        { id: "d", pitch: 72, start: 12.1, duration: 1.9, velocity: 127 },
      ],
    },
    {
      id: "t2",
      name: "Drums",
      program: 0,
      isDrums: true,
      notes: [
        { id: "k", pitch: 36, start: 0, duration: 0.25, velocity: 110 },
        { id: "s", pitch: 38, start: 1, duration: 0.25, velocity: 1 },
      ],
    },
    { id: "t3", name: "Bass", program: 33, isDrums: false, notes: [{ id: "e", pitch: 36, start: 0.5, duration: 3.5, velocity: 64 }] },
  ],
};

function counter(): () => string {
  let i = 0;
  return () => `id${i++}`;
}

test("tracks get their own channels in order, drums on channel 10 and the others skipping it", () => {
  const tracks = [false, true, ...Array<boolean>(16).fill(false)].map((isDrums) => ({ isDrums }));
  assert.deepEqual(channelsFor(tracks), [0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0, 1]);
});

test("a clip written and read back has the same parts, notes, tempo, meter and length", () => {
  const bytes = clipToMidi(clip, { timeSig: [7, 8], name: "Song" });
  const read = clipFromMidi(bytes, counter());
  assert.ok(read.ok);
  assert.equal(read.tempo, 97);
  assert.deepEqual(read.timeSig, [7, 8]);
  assert.equal(read.name, "Song");
  assert.deepEqual(read.notes, []);
  assert.equal(read.clip.lengthBeats, 14);
  assert.deepEqual(
    read.clip.tracks.map((t) => [t.name, t.program, t.isDrums]),
    clip.tracks.map((t) => [t.name, t.program, t.isDrums]),
  );
  read.clip.tracks.forEach((t, i) => {
    const want = clip.tracks[i]?.notes ?? [];
    assert.equal(t.notes.length, want.length);
    t.notes.forEach((n, j) => {
      const w = want[j];
      assert.ok(w !== undefined);
      assert.equal(n.pitch, w.pitch);
      assert.equal(n.velocity, w.velocity);
      assert.ok(Math.abs(n.start - w.start) <= 0.5 / midiTicksPerBeat, `start of ${w.id}`);
      assert.ok(Math.abs(n.start + n.duration - (w.start + w.duration)) <= 0.5 / midiTicksPerBeat, `end of ${w.id}`);
    });
  });
  const lead = read.clip.tracks[0]?.notes ?? [];
  assert.equal((lead[0]?.start ?? 0) + (lead[0]?.duration ?? 0), lead[1]?.start, "a note ends on the very tick the next starts");
});

test("a note still sounding when its pitch starts again ends there, so no reader pairs them wrongly", () => {
  const overlapping: Clip = {
    tempo: 120,
    lengthBeats: 4,
    tracks: [
      {
        id: "t",
        name: "P",
        program: 0,
        isDrums: false,
        notes: [
          { id: "a", pitch: 60, start: 0, duration: 2, velocity: 90 },
          { id: "b", pitch: 60, start: 1, duration: 2, velocity: 80 },
        ],
      },
    ],
  };
  const read = clipFromMidi(clipToMidi(overlapping, { timeSig: [4, 4] }));
  assert.ok(read.ok);
  assert.deepEqual(
    read.clip.tracks[0]?.notes.map((n) => [n.start, n.duration, n.velocity]),
    [
      [0, 1, 90],
      [1, 2, 80],
    ],
  );
});

/** A type-0 file: one track, parts told apart only by their channels. */
function typeZeroFile(): Uint8Array {
  const ppq = 96;
  const track: MidiEvent[] = [
    { deltaTime: 0, meta: true, type: "trackName", text: "Groove" },
    { deltaTime: 0, meta: true, type: "setTempo", microsecondsPerBeat: 400000 },
    { deltaTime: 0, meta: true, type: "timeSignature", numerator: 3, denominator: 4, metronome: 24, thirtyseconds: 8 },
    { deltaTime: 0, type: "programChange", channel: 0, programNumber: 33 },
    { deltaTime: 0, type: "programChange", channel: 2, programNumber: 48 },
    { deltaTime: 0, type: "noteOn", channel: 0, noteNumber: 40, velocity: 100 },
    { deltaTime: 0, type: "noteOn", channel: 9, noteNumber: 36, velocity: 120 },
    { deltaTime: 0, type: "noteOn", channel: 2, noteNumber: 64, velocity: 70 },
    { deltaTime: 24, type: "noteOn", channel: 9, noteNumber: 36, velocity: 0 },
    { deltaTime: 72, type: "noteOff", channel: 0, noteNumber: 40, velocity: 0 },
    { deltaTime: 96, type: "noteOff", channel: 2, noteNumber: 64, velocity: 0 },
    { deltaTime: 0, meta: true, type: "endOfTrack" },
  ];
  return Uint8Array.from(writeMidi({ header: { format: 0, numTracks: 1, ticksPerBeat: ppq }, tracks: [track] }));
}

test("a type-0 file is split into a track per channel, channel 10 read as drums", () => {
  const read = clipFromMidi(typeZeroFile(), counter());
  assert.ok(read.ok);
  assert.equal(read.tempo, 150);
  assert.deepEqual(read.timeSig, [3, 4]);
  const parts = read.clip.tracks.map((t) => [t.program, t.isDrums, t.notes.map((n) => [n.pitch, n.start, n.duration, n.velocity])]);
  assert.deepEqual(parts, [
    [33, false, [[40, 0, 1, 100]]],
    [48, false, [[64, 0, 2, 70]]],
    [0, true, [[36, 0, 0.25, 120]]],
  ]);
  assert.deepEqual(
    read.clip.tracks.map((t) => t.name),
    ["Groove", "String Ensemble 1", "Drums"],
  );
  // The notes end on beat 2, inside the first 3/4 bar.
  assert.equal(read.clip.lengthBeats, 3);
});

test("files that are not MIDI, or hold no notes, are refused in plain words", () => {
  const empty = clipToMidi({ tempo: 120, lengthBeats: 4, tracks: [] }, { timeSig: [4, 4] });
  const table: Array<[Uint8Array, RegExp]> = [
    [new TextEncoder().encode("hello, not a MIDI file"), /not a MIDI file/],
    [new Uint8Array(0), /not a MIDI file/],
    [empty, /holds no notes/],
  ];
  for (const [bytes, message] of table) {
    const read = clipFromMidi(bytes);
    assert.ok(!read.ok);
    assert.match(read.error, message);
  }
});

// Python's mido reads the file on its own terms: the file is sound beyond our own reader.
const midoReader = String.raw`
import json, sys, mido
f = mido.MidiFile(sys.argv[1])
out = {"type": f.type, "ppq": f.ticks_per_beat, "tracks": []}
for track in f.tracks:
    t, events, name, end = 0, [], None, None
    for m in track:
        t += m.time
        # mido reads text as Latin-1; our names are UTF-8 bytes.
        if m.type == "track_name": name = m.name.encode("latin-1").decode("utf-8")
        elif m.type == "set_tempo": events.append(["tempo", t, m.tempo])
        elif m.type == "time_signature": events.append(["meter", t, m.numerator, m.denominator])
        elif m.type == "program_change": events.append(["program", t, m.channel, m.program])
        elif m.type in ("note_on", "note_off"):
            on = m.type == "note_on" and m.velocity > 0
            events.append(["on" if on else "off", t, m.channel, m.note, m.velocity if on else 0])
        elif m.type == "end_of_track": end = t
    out["tracks"].append({"name": name, "events": events, "end": end})
print(json.dumps(out))
`;

/** Debian's python3 first: mido comes from the python3-mido package, which a Python found earlier on the path may not see. */
function pythonWithMido(): string | null {
  for (const python of ["/usr/bin/python3", "python3"]) {
    const probe = spawnSync(python, ["-c", "import mido"], { encoding: "utf8" });
    if (probe.status === 0) return python;
  }
  return null;
}

test("Python's mido reads our file with the same tempo, meter, names, programs, channels and exact note ticks", (t) => {
  const python = pythonWithMido();
  if (python === null) {
    t.skip("python3 with mido is not installed (Debian package python3-mido); the independent reader was not run");
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), "quarvel-midi-"));
  try {
    const path = join(dir, "take.mid");
    writeFileSync(path, clipToMidi(clip, { timeSig: [7, 8], name: "Song" }));
    const run = spawnSync(python, ["-c", midoReader, path], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const got = JSON.parse(run.stdout) as {
      type: number;
      ppq: number;
      tracks: Array<{ name: string | null; events: Array<Array<string | number>>; end: number | null }>;
    };
    assert.equal(got.type, 1);
    assert.equal(got.ppq, 960);
    assert.deepEqual(
      got.tracks.map((tr) => tr.name),
      ["Song", "Lead ✦", "Drums", "Bass"],
    );
    assert.deepEqual(
      got.tracks.map((tr) => tr.end),
      [14 * 960, 14 * 960, 14 * 960, 14 * 960],
      "every track ends at the clip's length",
    );
    assert.deepEqual(got.tracks[0]?.events, [
      ["tempo", 0, Math.round(60000000 / 97)],
      ["meter", 0, 7, 8],
    ]);
    assert.deepEqual(got.tracks[1]?.events, [
      ["program", 0, 0, 80],
      ["on", 0, 0, 72, 100],
      ["off", 320, 0, 72, 0],
      ["on", 320, 0, 74, 90],
      ["off", 640, 0, 74, 0],
      ["on", 640, 0, 76, 80],
      ["off", 960, 0, 76, 0],
      ["on", 11616, 0, 72, 127],
      ["off", 13440, 0, 72, 0],
    ]);
    assert.deepEqual(got.tracks[2]?.events, [
      ["program", 0, 9, 0],
      ["on", 0, 9, 36, 110],
      ["off", 240, 9, 36, 0],
      ["on", 960, 9, 38, 1],
      ["off", 1200, 9, 38, 0],
    ]);
    assert.deepEqual(got.tracks[3]?.events, [
      ["program", 0, 1, 33],
      ["on", 480, 1, 36, 64],
      ["off", 3840, 1, 36, 0],
    ]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A type-0 file written by mido, as another program would write it: running status, note-ons of
// velocity 0 as note-offs, a tempo of 75 BPM and 6/8.
const midoWriter = String.raw`
import sys, mido
f = mido.MidiFile(type=0, ticks_per_beat=480)
t = mido.MidiTrack()
f.tracks.append(t)
t.append(mido.MetaMessage("set_tempo", tempo=800000, time=0))
t.append(mido.MetaMessage("time_signature", numerator=6, denominator=8, time=0))
t.append(mido.Message("program_change", channel=3, program=24, time=0))
t.append(mido.Message("note_on", channel=3, note=64, velocity=70, time=0))
t.append(mido.Message("note_on", channel=9, note=42, velocity=90, time=0))
t.append(mido.Message("note_on", channel=9, note=42, velocity=0, time=120))
t.append(mido.Message("note_on", channel=3, note=64, velocity=0, time=600))
t.append(mido.Message("note_on", channel=3, note=67, velocity=75, time=0))
t.append(mido.Message("note_off", channel=3, note=67, velocity=64, time=240))
f.save(sys.argv[1])
`;

test("a type-0 file written by mido reads with its tempo, meter, program and drums", (t) => {
  const python = pythonWithMido();
  if (python === null) {
    t.skip("python3 with mido is not installed (Debian package python3-mido); the file from another writer was not made");
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), "quarvel-midi-"));
  try {
    const path = join(dir, "other.mid");
    const run = spawnSync(python, ["-c", midoWriter, path], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const read = clipFromMidi(readFileSync(path), counter());
    assert.ok(read.ok);
    assert.equal(read.tempo, 75);
    assert.deepEqual(read.timeSig, [6, 8]);
    assert.deepEqual(
      read.clip.tracks.map((tr) => [tr.name, tr.program, tr.isDrums, tr.notes.map((n) => [n.pitch, n.start, n.duration, n.velocity])]),
      [
        [
          "Acoustic Guitar (nylon)",
          24,
          false,
          [
            [64, 0, 1.5, 70],
            [67, 1.5, 0.5, 75],
          ],
        ],
        ["Drums", 0, true, [[42, 0, 0.25, 90]]],
      ],
    );
    // The file stops with its last note, at beat 2: the clip runs to the end of the 6/8 bar.
    assert.equal(read.clip.lengthBeats, 3);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
