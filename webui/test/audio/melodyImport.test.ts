import assert from "node:assert/strict";
import { test } from "node:test";
import { describeAudio, isAudioFileName, landMelody, melodyTrackName, trackerOptionsFor } from "../../src/audio/melodyImport";
import type { Clip } from "../../src/music/clip";

let n = 0;
const ids = () => `id${n++}`;
const notes = [
  { pitch: 60, start: 0, duration: 0.75, velocity: 90 },
  { pitch: 64, start: 0.75, duration: 0.75, velocity: 90 },
  { pitch: 67, start: 1.5, duration: 4, velocity: 90 },
];

test("audio files are told from MIDI and other files by their extension", () => {
  const cases: Array<[string, boolean]> = [
    ["hum.wav", true],
    ["Take 1.WAV", true],
    ["a.aiff", true],
    ["a.aif", true],
    ["a.flac", true],
    ["a.ogg", true],
    ["a.mp3", true],
    ["idea.mid", false],
    ["notes.txt", false],
    ["wav", false],
    ["a.mp3.txt", false],
  ];
  for (const [name, audio] of cases) assert.equal(isAudioFileName(name), audio, name);
});

test("the tracker keeps to the key and the grid only when asked", () => {
  const base = { tempo: 96, key: "D", scale: "minor" as const, grid: 0.5 };
  assert.deepEqual(trackerOptionsFor({ ...base, toKey: false, toGrid: false }), { tempo: 96 });
  assert.deepEqual(trackerOptionsFor({ ...base, toKey: true, toGrid: true }), { tempo: 96, key: { key: "D", scale: "minor" }, grid: 0.5 });
  assert.deepEqual(trackerOptionsFor({ ...base, grid: 0, toKey: false, toGrid: true }), { tempo: 96 });
});

test("a recording is described by its length and rate", () => {
  assert.equal(describeAudio(1.2, 44100), "0:01.2 · 44.1 kHz");
  assert.equal(describeAudio(75.04, 48000), "1:15.0 · 48 kHz");
  assert.equal(describeAudio(0, 22050), "0:00.0 · 22.1 kHz");
});

test("the new track is named after the file", () => {
  assert.equal(melodyTrackName("my hum.wav"), "my hum");
  assert.equal(melodyTrackName(".wav"), "Melody");
});

test("with no clip the notes start one at the given tempo, in whole bars", () => {
  const edit = landMelody(null, notes, { fileName: "hum.wav", tempo: 90, timeSig: [4, 4] }, ids);
  const clip = edit.apply({ tempo: 120, lengthBeats: 0, tracks: [] });
  assert.equal(edit.label, "Notes from hum.wav");
  assert.equal(clip.tempo, 90);
  assert.equal(clip.lengthBeats, 8);
  assert.equal(clip.tracks.length, 1);
  assert.equal(clip.tracks[0]?.name, "hum");
  assert.deepEqual(
    clip.tracks[0]?.notes.map((x) => [x.pitch, x.start, x.duration]),
    [
      [60, 0, 0.75],
      [64, 0.75, 0.75],
      [67, 1.5, 4],
    ],
  );
});

test("with a clip the notes come as one more track, and the clip grows to hold them", () => {
  const before: Clip = {
    tempo: 100,
    lengthBeats: 4,
    tracks: [{ id: "t", name: "Bass", program: 33, isDrums: false, notes: [{ id: "b", pitch: 40, start: 0, duration: 1, velocity: 80 }] }],
  };
  const edit = landMelody(before, notes, { fileName: "sung.mp3", tempo: 100, timeSig: [4, 4] }, ids);
  const after = edit.apply(before);
  assert.equal(after.tempo, 100);
  assert.deepEqual(
    after.tracks.map((t) => t.name),
    ["Bass", "sung"],
  );
  assert.equal(after.tracks[0], before.tracks[0]);
  assert.ok(after.lengthBeats >= 5.5);
  assert.equal(before.tracks.length, 1);
});
