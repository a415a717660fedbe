import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip, Note } from "../../src/music/clip";
import { parseProgression, type ChordSpan } from "../../src/music/chords";
import { chordToneSentences, chordTonesOnStrongBeats, fitToChords, scaleAtBeat } from "../../src/music/harmony";
import { noteNameToMidi } from "../../src/music/theory";

function lane(text: string): ChordSpan[] {
  const got = parseProgression(text, [4, 4]);
  assert.ok(got.ok);
  return got.chords;
}

function melody(notes: Array<[string, number, number]>, isDrums = false): Clip {
  return {
    tempo: 100,
    lengthBeats: 16,
    tracks: [
      {
        id: "m",
        name: "Lead",
        program: 73,
        isDrums,
        notes: notes.map(([n, start, duration], i): Note => ({
          id: `n${i}`,
          pitch: noteNameToMidi(n) ?? 60,
          start,
          duration,
          velocity: 90,
        })),
      },
    ],
  };
}

const options = { key: "C", scale: "major" as const, timeSig: [4, 4] as [number, number], groups: [1, 1, 1, 1], chromaticAllowance: 0.25 };

test("fit to chords moves each clash to the nearest scale or chord tone and leaves the rest", () => {
  // [note, start, duration, lane, expected after fitting]
  const cases: ReadonlyArray<[string, number, number, string, string]> = [
    ["C#4", 0, 1, "C", "C4"], // strong beat: nearest chord tone (C and D are both a step; C is the chord tone)
    ["F#4", 1, 1, "C", "G4"], // strong beat (beat 2): G is a chord tone a semitone up
    ["F#4", 0.5, 1, "C", "G4"], // weak and too long for a passing note: a step either way, the chord tone wins
    ["Bb4", 0.5, 1, "C", "A4"], // a step either way to scale tones: the lower
    ["D4", 0, 1, "C", "D4"], // a scale tone: kept
    ["Bb4", 0, 2, "C7", "Bb4"], // a chord tone of the lane's chord
    ["Ab4", 0, 1, "Ab", "Ab4"], // a borrowed chord brings its own scale
    ["C4", 0.5, 1, "Ab", "C4"],
    ["A4", 0.5, 1, "Ab", "Ab4"], // A is outside A flat's scale: Ab and Bb are a step away, Ab is the chord tone
    ["G#4", 0, 1, "E7", "G#4"], // E7 (V of A minor) keeps its G#
    ["G4", 0.5, 1, "E7", "G#4"], // G natural is outside E mixolydian; the chord tone G# is a semitone up
    ["C#5", 2, 1, "Dm7", "C5"], // C and D are both chord tones a semitone away: the lower
    ["Eb4", 0, 1, "Am", "E4"],
    ["F4", 0, 1, "", "F4"], // no chord above: kept
  ];
  for (const [name, start, duration, chords, expected] of cases) {
    const clip = melody([[name, start, duration]]);
    const plan = fitToChords(clip, ["n0"], lane(chords), options);
    const after = plan.edit.apply(clip).tracks[0]?.notes[0]?.pitch;
    assert.equal(after, noteNameToMidi(expected), `${name} at ${start} over ${chords}`);
    assert.equal(plan.moved, after === noteNameToMidi(name) ? 0 : 1);
  }
});

test("a short chromatic passing note on a weak beat stays when the allowance covers it", () => {
  const clip = melody([
    ["C4", 0, 1],
    ["C#4", 1.5, 0.25],
    ["D4", 2, 1],
    ["F#4", 3.5, 0.5],
    ["G4", 4, 1],
  ]);
  const lanes = lane("C | G");
  const kept = fitToChords(clip, ["n0", "n1", "n2", "n3", "n4"], lanes, options);
  assert.equal(kept.moved, 1); // C# passes; F# (half a beat) is longer than the allowance
  const none = fitToChords(clip, ["n1", "n3"], lanes, { ...options, chromaticAllowance: 0 });
  assert.equal(none.moved, 2);
  const after = none.edit.apply(clip).tracks[0]?.notes.map((n) => n.pitch);
  assert.deepEqual(after, [60, 60, 62, 67, 67]);
  // Only the selection moves; drums never do.
  assert.equal(fitToChords(clip, ["n0"], lanes, options).moved, 0);
  assert.equal(fitToChords(melody([["C#4", 0, 1]], true), ["n0"], lane("C"), options).moved, 0);
});

test("the chord-tone count reads only strong beats under a chord", () => {
  const clip = melody([
    ["C4", 0, 1],
    ["D4", 0.5, 0.5],
    ["F4", 1, 1],
    ["G4", 2, 1],
    ["B4", 4, 1],
    ["A4", 5, 1],
    ["E4", 12, 1],
  ]);
  assert.deepEqual(chordTonesOnStrongBeats(clip, lane("C | G7"), [4, 4], [1, 1, 1, 1]), { onStrongBeats: 5, chordTones: 3 });
  assert.deepEqual(chordTonesOnStrongBeats(clip, [], [4, 4], [1, 1, 1, 1]), { onStrongBeats: 0, chordTones: 0 });
});

test("following the lane, the scale changes with each chord", () => {
  const chords = lane("C | E7");
  assert.deepEqual(scaleAtBeat(chords, 1, "C", "major")?.scale, [0, 2, 4, 5, 7, 9, 11]);
  assert.ok(scaleAtBeat(chords, 5, "C", "major")?.scale.includes(8));
  assert.equal(scaleAtBeat(chords, 9, "C", "major"), null);
});

test("the answer line's chord sentence counts an answer's strong-beat chord tones where it lands", () => {
  const answer = {
    tracks: [
      {
        isDrums: false,
        notes: [
          { pitch: 67, start: 0 },
          { pitch: 65, start: 1 },
          { pitch: 71, start: 0.5 },
        ],
      },
      { isDrums: true, notes: [{ pitch: 36, start: 0 }] },
    ],
  };
  // Landing at beat 4, under G7: G and F are chord tones; the off-beat B is not counted.
  assert.deepEqual(chordToneSentences(answer, lane("C | G7"), [4, 4], [1, 1, 1, 1], 4), ["Chord tones on strong beats: 2 of 2."]);
  // At beat 0, under C: G is a chord tone, F is not.
  assert.deepEqual(chordToneSentences(answer, lane("C | G7"), [4, 4], [1, 1, 1, 1]), ["Chord tones on strong beats: 1 of 2."]);
  assert.deepEqual(chordToneSentences(answer, [], [4, 4], [1, 1, 1, 1]), []);
});
