import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip, Note, Track } from "../../src/music/clip";
import {
  chordAt,
  chordName,
  chordScale,
  detectChords,
  paletteFor,
  parseChordSymbol,
  parseProgression,
  progressionText,
  readChordLane,
} from "../../src/music/chords";
import { noteNameToMidi } from "../../src/music/theory";

const m = (names: string): number[] =>
  names.split(" ").map((n) => {
    const midi = noteNameToMidi(n);
    if (midi === null) throw new Error(n);
    return midi;
  });

// Voicings as a keyboard player or an arranger writes them, lowest note first.
const voicings: ReadonlyArray<[string, string | null]> = [
  // Root position triads and sevenths.
  ["C4 E4 G4", "C"],
  ["A3 C4 E4", "Am"],
  ["F#3 A3 C4 E4", "F#m7b5"],
  ["G3 C4 D4", "Gsus4"],
  ["D3 E3 A3", "Dsus2"],
  ["G2 B2 D3 F3", "G7"],
  ["C3 E3 G3 B3", "Cmaj7"],
  ["D3 F3 A3 C4", "Dm7"],
  ["B2 D3 F3", "Bdim"],
  ["B2 D3 F3 Ab3", "Bdim7"],
  ["C3 E3 G#3", "Caug"],
  ["F3 A3 C4 D4", "F6"],
  ["A2 C3 E3 F#3", "Am6"],
  ["C3 E3 G3 D4", "Cadd9"],
  ["G2 B2 D3 F3 A3", "G9"],
  ["Eb3 G3 Bb3", "Eb"],
  ["Bb2 D3 F3 Ab3", "Bb7"],
  ["Ab2 C3 Eb3 G3", "Abmaj7"],
  ["C#3 E3 G#3", "C#m"],
  // Inversions become slash chords.
  ["E3 G3 C4", "C/E"],
  ["G3 C4 E4", "C/G"],
  ["C3 D3 F3 A3", "Dm7/C"],
  ["B2 D3 F3 G3", "G7/B"],
  ["F3 G3 B3 D4", "G7/F"],
  ["C3 F3 A3", "F/C"],
  ["E3 A3 C4", "Am/E"],
  ["A2 C3 E3 G3", "Am7"],
  ["C3 E3 G3 A3", "C6"],
  ["D3 F#3 A3 C4", "D7"],
  ["G#2 B2 E3", "E/G#"],
  // Close and spread voicings, doubled notes, a missing fifth.
  ["C2 C3 G3 E4 C5", "C"],
  ["D2 C4 F4 A4", "Dm7"],
  ["G2 F3 B3", "G7"],
  ["C3 B3 E4", "Cmaj7"],
  ["A2 G3 C4", "Am7"],
  // Drop-2 and drop-3 voicings.
  ["G3 C4 E4 B4", "Cmaj7/G"],
  ["C3 G3 B3 E4", "Cmaj7"],
  ["D3 C4 F4 A4", "Dm7"],
  ["F3 D4 G4 B4", "G7/F"],
  ["C3 B3 E4 G4", "Cmaj7"],
  // Not chords.
  ["C4 C#4 D4", null],
  ["C4 G4", null],
  ["C4", null],
  ["C4 D4 E4 F#4 G#4 A#4", null],
];

test("chordName names each voicing as a musician would write it", () => {
  assert.ok(voicings.length >= 40);
  for (const [notes, expected] of voicings) assert.equal(chordName(m(notes)), expected, notes);
});

test("chordName gives null for no notes and ignores the order the pitches come in", () => {
  assert.equal(chordName([]), null);
  assert.equal(chordName([67, 64, 60]), "C");
  assert.equal(chordName([76, 72, 67, 64]), "C/E");
});

function track(name: string, notes: Array<[string, number, number]>, isDrums = false): Track {
  return {
    id: name,
    name,
    program: 0,
    isDrums,
    notes: notes.map(([n, start, duration], i): Note => ({
      id: `${name}${i}`,
      pitch: noteNameToMidi(n) ?? 60,
      start,
      duration,
      velocity: 90,
    })),
  };
}

test("detection hears chords spread across tracks, with inversions, passing tones and drums ignored", () => {
  const clip: Clip = {
    tempo: 100,
    lengthBeats: 16,
    tracks: [
      // Bar 1 A minor over A; bar 2 F major with a passing G in the melody; bar 3 C over E; bar 4 G7.
      track("bass", [
        ["A2", 0, 4],
        ["F2", 4, 4],
        ["E2", 8, 4],
        ["G2", 12, 4],
      ]),
      track("pad", [
        ["C4", 0, 4],
        ["E4", 0, 4],
        ["A3", 4, 4],
        ["C4", 4, 4],
        ["G3", 8, 4],
        ["C4", 8, 4],
        ["B3", 12, 4],
        ["F4", 12, 4],
      ]),
      track("lead", [
        ["A4", 0, 2],
        ["C5", 2, 2],
        ["F4", 4, 1],
        ["G4", 5, 0.25],
        ["A4", 5.25, 2.75],
        ["E5", 8, 4],
        ["D5", 12, 4],
      ]),
      track(
        "drums",
        [
          ["C2", 0, 0.5],
          ["D2", 1, 0.5],
          ["F#2", 4.5, 0.25],
        ],
        true,
      ),
    ],
  };
  assert.deepEqual(
    detectChords(clip, [4, 4], "bar").map((c) => [c.start, c.duration, c.name]),
    [
      [0, 4, "Am"],
      [4, 4, "F"],
      [8, 4, "C/E"],
      [12, 4, "G7"],
    ],
  );
});

test("detection per half bar names two chords a bar and joins a repeated chord into one span", () => {
  const clip: Clip = {
    tempo: 100,
    lengthBeats: 8,
    tracks: [
      track("keys", [
        ["D3", 0, 2],
        ["F3", 0, 2],
        ["A3", 0, 2],
        ["C4", 0, 2],
        ["G2", 2, 2],
        ["B3", 2, 2],
        ["F4", 2, 2],
        ["C3", 4, 4],
        ["E3", 4, 4],
        ["G3", 4, 4],
        ["B3", 4, 4],
      ]),
    ],
  };
  assert.deepEqual(
    detectChords(clip, [4, 4], "half").map((c) => [c.start, c.duration, c.name]),
    [
      [0, 2, "Dm7"],
      [2, 2, "G7"],
      [4, 4, "Cmaj7"],
    ],
  );
  assert.deepEqual(detectChords({ ...clip, tracks: [] }, [4, 4], "bar"), []);
});

test("progressions are read per bar, with | between bars, / for half bars and % for a repeat", () => {
  const cases: ReadonlyArray<[string, [number, number], Array<[number, number, string]>]> = [
    [
      "Am F C G",
      [4, 4],
      [
        [0, 4, "Am"],
        [4, 4, "F"],
        [8, 4, "C"],
        [12, 4, "G"],
      ],
    ],
    [
      "Dm7 | G7 | Cmaj7 / A7",
      [4, 4],
      [
        [0, 4, "Dm7"],
        [4, 4, "G7"],
        [8, 2, "Cmaj7"],
        [10, 2, "A7"],
      ],
    ],
    [
      "Dm7 G7 / C",
      [4, 4],
      [
        [0, 4, "Dm7"],
        [4, 2, "G7"],
        [6, 2, "C"],
      ],
    ],
    [
      "C/E | F G | %",
      [4, 4],
      [
        [0, 4, "C/E"],
        [4, 2, "F"],
        [6, 2, "G"],
        [8, 2, "F"],
        [10, 2, "G"],
      ],
    ],
    [
      "Em C",
      [6, 8],
      [
        [0, 3, "Em"],
        [3, 3, "C"],
      ],
    ],
    [
      "C C Am Am",
      [4, 4],
      [
        [0, 8, "C"],
        [8, 8, "Am"],
      ],
    ],
    [
      "bbm7 | f#ø | Dbmaj7 | E-7 | Gsus",
      [4, 4],
      [
        [0, 4, "Bbm7"],
        [4, 4, "F#m7b5"],
        [8, 4, "C#maj7"],
        [12, 4, "Em7"],
        [16, 4, "Gsus4"],
      ],
    ],
    ["", [4, 4], []],
  ];
  for (const [text, sig, expected] of cases) {
    const got = parseProgression(text, sig);
    assert.ok(got.ok, text);
    assert.deepEqual(
      got.chords.map((c) => [c.start, c.duration, c.name]),
      expected,
      text,
    );
  }
});

test("a progression with something that is not a chord says which and where", () => {
  const got = parseProgression("Am | Fx | C", [4, 4]);
  assert.equal(got.ok, false);
  assert.match(got.ok ? "" : got.error, /"Fx" in bar 2/);
  assert.equal(parseProgression("% Am", [4, 4]).ok, false);
});

test("a lane written back as text reads the same when typed again", () => {
  const lane = parseProgression("Dm7 | G7 | Cmaj7 / A7", [4, 4]);
  assert.ok(lane.ok);
  const text = progressionText(lane.chords, [4, 4]);
  assert.equal(text, "Dm7 | G7 | Cmaj7 / A7");
  const again = parseProgression(text, [4, 4]);
  assert.deepEqual(again.ok ? again.chords : null, lane.chords);
  assert.equal(chordAt(lane.chords, 9.5)?.name, "Cmaj7");
  assert.equal(chordAt(lane.chords, 10)?.name, "A7");
  assert.equal(chordAt(lane.chords, 12), null);
});

test("chord symbols give their tones, with the slash bass added", () => {
  assert.deepEqual(parseChordSymbol("F#m7b5")?.tones, [6, 9, 0, 4]);
  assert.deepEqual(parseChordSymbol("C/Bb")?.tones, [0, 4, 7, 10]);
  assert.equal(parseChordSymbol("C/Bb")?.bass, 10);
  assert.equal(parseChordSymbol("H7"), null);
  assert.equal(parseChordSymbol("Cmaj13"), null);
});

test("a stored lane is read leniently, dropping damaged spans", () => {
  assert.deepEqual(
    readChordLane([
      { start: 4, duration: 4, name: "F" },
      { start: 0, duration: 4, name: "am" },
      { start: -1, duration: 4, name: "C" },
      { start: 8, duration: 0, name: "G" },
      { start: 8, duration: 4, name: "Q" },
      null,
      5,
    ]),
    [
      { start: 0, duration: 4, name: "Am" },
      { start: 4, duration: 4, name: "F" },
    ],
  );
  assert.deepEqual(readChordLane("Am F"), []);
});

test("a chord of the key takes the key's scale and a borrowed chord brings its own", () => {
  const of = (name: string): number[] =>
    chordScale(parseChordSymbol(name) as NonNullable<ReturnType<typeof parseChordSymbol>>, "C", "major");
  assert.deepEqual(of("Dm7"), [0, 2, 4, 5, 7, 9, 11]);
  // Ab major in C: A flat's own major scale.
  assert.deepEqual(of("Ab"), [0, 1, 3, 5, 7, 8, 10]);
  // E7 (the V of A minor) brings E mixolydian, with its G#.
  assert.ok(of("E7").includes(8));
});

test("the palette holds the key's triads and sevenths", () => {
  assert.deepEqual(paletteFor("C", "major").slice(0, 7), ["C", "Dm", "Em", "F", "G", "Am", "Bdim"]);
  assert.deepEqual(paletteFor("A", "minor").slice(7), ["Am7", "Bm7b5", "Cmaj7", "Dm7", "Em7", "Fmaj7", "G7"]);
});

test("the bass of a detected chord is the note sounding as the bar begins, not a low passing note", () => {
  const clip: Clip = {
    tempo: 100,
    lengthBeats: 4,
    tracks: [
      track("pad", [
        ["A3", 0, 4],
        ["C4", 0, 4],
        ["F4", 0, 4],
      ]),
      // A walking bass: F, then down to C below it, then E and G.
      track("bass", [
        ["F2", 0, 1],
        ["C2", 1, 1],
        ["E2", 2, 1],
        ["G2", 3, 1],
      ]),
    ],
  };
  assert.deepEqual(
    detectChords(clip, [4, 4], "bar").map((c) => c.name),
    ["F"],
  );
});
