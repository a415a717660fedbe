import assert from "node:assert/strict";
import { test } from "node:test";
import {
  barsIn,
  beatsPerBar,
  isInScale,
  isValidTimeSignature,
  keyLabel,
  keyNames,
  lengthBeatsFor,
  midiToNoteName,
  noteNameToMidi,
  pitchClassOf,
  scaleNoteNames,
  scalePitchClasses,
  scales,
} from "../../src/music/theory";

test("note names read as MIDI keys with C4 = 60", () => {
  const cases: Array<[string, number | null]> = [
    ["C4", 60],
    ["c4", 60],
    ["C#4", 61],
    ["Db4", 61],
    ["Eb2", 39],
    ["A4", 69],
    ["B#3", 60],
    ["Cb4", 59],
    ["F♯3", 54],
    ["B♭3", 58],
    ["C-1", 0],
    ["G9", 127],
    ["G#9", null],
    ["H4", null],
    ["C", null],
    ["60", null],
  ];
  for (const [name, midi] of cases) assert.equal(noteNameToMidi(name), midi, name);
});

test("MIDI keys print as note names and read back", () => {
  for (let midi = 0; midi <= 127; ++midi) {
    assert.equal(noteNameToMidi(midiToNoteName(midi)), midi);
    assert.equal(noteNameToMidi(midiToNoteName(midi, { flats: true })), midi);
  }
  assert.deepEqual([midiToNoteName(61), midiToNoteName(61, { flats: true }), midiToNoteName(0)], ["C#4", "Db4", "C-1"]);
});

test("every key name has a pitch class and every scale starts on its tonic", () => {
  assert.deepEqual(keyNames.map(pitchClassOf), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  for (const scale of scales) {
    assert.equal(scale.intervals[0], 0);
    assert.ok(
      scale.intervals.every((v, i, all) => i === 0 || v > (all[i - 1] ?? -1)),
      scale.id,
    );
  }
  assert.deepEqual(scalePitchClasses("D", "minor"), [2, 4, 5, 7, 9, 10, 0]);
  assert.deepEqual(scalePitchClasses("A", "minorPentatonic"), [9, 0, 2, 4, 7]);
  assert.deepEqual(scalePitchClasses("G", "mixolydian"), [7, 9, 11, 0, 2, 4, 5]);
  assert.equal(keyLabel("F#", "harmonicMinor"), "F# harmonic minor");
});

test("scale notes are spelled with each letter once, or with the tonic's accidentals", () => {
  const cases: Array<[string, Parameters<typeof scaleNoteNames>[1], string]> = [
    ["C", "major", "C D E F G A B"],
    ["D", "minor", "D E F G A Bb C"],
    ["F#", "major", "F# G# A# B C# D# E#"],
    ["Eb", "dorian", "Eb F Gb Ab Bb C Db"],
    ["A", "harmonicMinor", "A B C D E F G#"],
    ["Bb", "lydian", "Bb C D E F G A"],
    ["A", "minorPentatonic", "A C D E G"],
    ["Eb", "blues", "Eb Gb Ab A Bb Db"],
  ];
  for (const [key, scale, names] of cases) assert.equal(scaleNoteNames(key, scale).join(" "), names, `${key} ${scale}`);
});

test("pitches are in or out of a key's scale in every octave", () => {
  assert.ok(isInScale(62, "D", "minor"));
  assert.ok(isInScale(70, "D", "minor"));
  assert.ok(!isInScale(66, "D", "minor"));
  assert.ok(isInScale(61, "D", "harmonicMinor"));
  assert.ok(isInScale(1, "C#", "major"));
  assert.ok(!isInScale(62, "C#", "major"));
});

test("bars turn into quarter-note beats for any time signature", () => {
  const cases: Array<[[number, number], number]> = [
    [[4, 4], 4],
    [[3, 4], 3],
    [[6, 8], 3],
    [[7, 8], 3.5],
    [[2, 2], 4],
    [[5, 4], 5],
    [[12, 8], 6],
  ];
  for (const [sig, beats] of cases) assert.equal(beatsPerBar(sig), beats, sig.join("/"));
  assert.equal(lengthBeatsFor(8, [4, 4]), 32);
  assert.equal(lengthBeatsFor(4, [6, 8]), 12);
  assert.equal(barsIn(14, [7, 8]), 4);
  assert.ok(isValidTimeSignature([7, 8]));
  assert.ok(!isValidTimeSignature([4, 3]));
  assert.ok(!isValidTimeSignature([0, 4]));
});
