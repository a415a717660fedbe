import assert from "node:assert/strict";
import { test } from "node:test";
import {
  countNotes,
  describeChange,
  describeClip,
  describeInterval,
  describeLength,
  describeNote,
  describePosition,
  describeStep,
  keyUsesFlats,
  noteName,
  spellPitch,
} from "../../src/music/describe";
import type { ScaleId, TimeSignature } from "../../src/music/theory";

test("pitches are spelled the way the key is written", () => {
  const cases: Array<[pitch: number, key: string, scale: ScaleId, name: string]> = [
    [66, "E", "minor", "F#4"],
    [66, "Db", "major", "Gb4"],
    [70, "D", "minor", "Bb4"],
    [70, "E", "major", "A#4"],
    [63, "C", "minor", "Eb4"],
    [63, "C", "major", "D#4"],
    [68, "F", "minor", "Ab4"],
    [61, "A", "major", "C#4"],
    [61, "Ab", "minor", "Db4"],
    [70, "G", "dorian", "Bb4"],
    [66, "G", "mixolydian", "F#4"],
    [60, "C", "chromatic", "C4"],
    [21, "C", "major", "A0"],
  ];
  for (const [pitch, key, scale, name] of cases) assert.equal(spellPitch(pitch, key, scale), name, `${pitch} in ${key} ${scale}`);
  assert.equal(keyUsesFlats("F", "major"), true);
  assert.equal(keyUsesFlats("F#", "minor"), false);
});

test("positions are counted in the meter's own beats, with halves, quarters and triplets named", () => {
  const cases: Array<[beat: number, timeSig: TimeSignature, words: string]> = [
    [0, [4, 4], "bar 1 beat 1"],
    [6, [4, 4], "bar 2 beat 3"],
    [6.5, [4, 4], "bar 2 beat 3 and a half"],
    [1.25, [4, 4], "bar 1 beat 2 and a quarter"],
    [1.75, [4, 4], "bar 1 beat 2 and three quarters"],
    [4 + 1 / 3, [4, 4], "bar 2 beat 1 triplet 2"],
    [4 + 2 / 3, [4, 4], "bar 2 beat 1 triplet 3"],
    [0.1, [4, 4], "bar 1 beat 1.1"],
    // 6/8: six eighths a bar, three quarter-note beats.
    [0.5, [6, 8], "bar 1 beat 2"],
    [2.5, [6, 8], "bar 1 beat 6"],
    [3, [6, 8], "bar 2 beat 1"],
    [3.25, [6, 8], "bar 2 beat 1 and a half"],
    // 7/8: seven eighths, 3.5 quarter-note beats a bar.
    [3, [7, 8], "bar 1 beat 7"],
    [3.5, [7, 8], "bar 2 beat 1"],
    [7, [7, 8], "bar 3 beat 1"],
    [3, [3, 4], "bar 2 beat 1"],
  ];
  for (const [beat, timeSig, words] of cases) assert.equal(describePosition(beat, timeSig), words, `${beat} in ${timeSig.join("/")}`);
});

test("lengths are named as note values, dotted and triplet ones too, else counted in beats", () => {
  const cases: Array<[beats: number, words: string]> = [
    [4, "whole note"],
    [2, "half note"],
    [1.5, "dotted quarter note"],
    [1, "quarter note"],
    [0.75, "dotted eighth note"],
    [0.5, "eighth note"],
    [0.25, "sixteenth note"],
    [2 / 3, "quarter-note triplet"],
    [1 / 3, "eighth-note triplet"],
    [1 / 6, "sixteenth-note triplet"],
    [0.0625, "sixty-fourth note"],
    [2.5, "2.5 beats"],
    [8, "8 beats"],
  ];
  for (const [beats, words] of cases) assert.equal(describeLength(beats), words, String(beats));
  assert.equal(describeStep(0.25), "a sixteenth");
  assert.equal(describeStep(0.5), "an eighth");
  assert.equal(describeStep(1 / 3), "an eighth-note triplet");
});

test("drum notes are named by the drum they play, drummers' names first", () => {
  const wording = { timeSig: [4, 4] as const, key: "C", scale: "major" as const };
  const cases: Array<[pitch: number, name: string]> = [
    [36, "Kick"],
    [38, "Snare"],
    [42, "Closed hat"],
    [46, "Open hat"],
    [49, "Crash"],
    [56, "Cowbell"],
    [75, "Claves"],
    [27, "Drum 27"],
  ];
  for (const [pitch, name] of cases) assert.equal(noteName(pitch, true, wording), name, String(pitch));
  assert.equal(noteName(38, false, wording), "D2");
});

test("a note reads as pitch, place, length, velocity and track", () => {
  const wording = { timeSig: [4, 4] as const, key: "E", scale: "minor" as const };
  assert.equal(
    describeNote({ pitch: 64, start: 6, duration: 1, velocity: 90 }, { name: "Keys", isDrums: false }, wording),
    "E4, bar 2 beat 3, quarter note, velocity 90, Keys",
  );
  assert.equal(
    describeNote({ pitch: 38, start: 1, duration: 0.25, velocity: 100 }, { name: "Drums", isDrums: true }, wording),
    "Snare, bar 1 beat 2, sixteenth note, velocity 100, Drums",
  );
  assert.equal(countNotes(1), "1 note");
  assert.equal(countNotes(3), "3 notes");
  assert.deepEqual([1, -1, 12, -24, 5].map(describeInterval), [
    "up a semitone",
    "down a semitone",
    "up an octave",
    "down 2 octaves",
    "up 5 semitones",
  ]);
});

test("an edit is told by what it changed", () => {
  const wording = { timeSig: [4, 4] as const, key: "C", scale: "major" as const };
  const n = (id: string, pitch: number, start: number, duration = 0.25, velocity = 90) => ({ id, pitch, start, duration, velocity });
  const clip = (keys: ReturnType<typeof n>[], drums: ReturnType<typeof n>[] = []) => ({
    tracks: [
      { name: "Keys", isDrums: false, notes: keys },
      { name: "Drums", isDrums: true, notes: drums },
    ],
  });
  const three = [n("a", 60, 0), n("b", 64, 1), n("c", 67, 2)];
  const cases: Array<[what: string, before: ReturnType<typeof clip>, after: ReturnType<typeof clip>, words: string | null]> = [
    ["transpose", clip(three), clip(three.map((x) => ({ ...x, pitch: x.pitch + 1 }))), "3 notes up a semitone"],
    ["octave down", clip(three), clip(three.map((x) => ({ ...x, pitch: x.pitch - 12 }))), "3 notes down an octave"],
    [
      "one moved later",
      clip(three),
      clip([{ ...n("a", 60, 0.25) }, three[1]!, three[2]!]),
      "1 note a sixteenth later: C4, bar 1 beat 1 and a quarter, sixteenth note, velocity 90, Keys",
    ],
    ["lengthened", clip(three), clip(three.map((x) => ({ ...x, duration: 0.5 }))), "3 notes a sixteenth longer"],
    ["softer", clip(three), clip(three.map((x) => ({ ...x, velocity: 82 }))), "3 notes softer by 8"],
    ["quantised", clip([n("a", 60, 0.1), n("b", 62, 0.9)]), clip([n("a", 60, 0), n("b", 62, 1)]), "2 notes moved to the grid"],
    ["deleted one", clip(three), clip(three.slice(1)), "Deleted C4, bar 1 beat 1"],
    ["deleted two", clip(three), clip(three.slice(2)), "Deleted 2 notes"],
    ["added", clip(three), clip([...three, n("d", 72, 3)]), "Added C5, bar 1 beat 4, sixteenth note, velocity 90, Keys"],
    [
      "drum to the next drum",
      clip([], [n("s", 38, 1)]),
      clip([], [n("s", 39, 1)]),
      "1 note from Snare to Clap: Clap, bar 1 beat 2, sixteenth note, velocity 90, Drums",
    ],
    ["nothing", clip(three), clip(three), null],
  ];
  for (const [what, before, after, words] of cases) assert.equal(describeChange(before, after, wording), words, what);
});

test("the clip's summary gives its size, each track's notes and range, and one bar's notes", () => {
  const wording = { timeSig: [4, 4] as const, key: "E", scale: "minor" as const };
  const clip = {
    tempo: 84,
    lengthBeats: 16,
    tracks: [
      {
        name: "Keys",
        isDrums: false,
        notes: [
          { pitch: 64, start: 4, duration: 1, velocity: 90 },
          { pitch: 66, start: 5, duration: 1, velocity: 90 },
          { pitch: 71, start: 0, duration: 1, velocity: 90 },
        ],
      },
      {
        name: "Drums",
        isDrums: true,
        notes: [
          { pitch: 38, start: 5, duration: 0.25, velocity: 90 },
          { pitch: 36, start: 4, duration: 0.25, velocity: 90 },
        ],
      },
      { name: "Pad", isDrums: false, notes: [] },
    ],
  };
  assert.equal(
    describeClip(clip, wording, 2),
    "3 tracks, 4 bars of 4/4 at 84 BPM. Keys: 3 notes, E4 to B4. Drums: 2 notes, Kick, Snare. Pad: no notes. Bar 2: Keys E4 F#4; Drums Kick Snare.",
  );
  assert.match(describeClip(clip, wording, 4), /Bar 4: no notes start here\.$/);
});
