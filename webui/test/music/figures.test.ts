import assert from "node:assert/strict";
import { test } from "node:test";
import { clipFigures, steeringInstruction, type PartSteering, type Span } from "../../src/music/figures";
import type { Clip } from "../../src/music/clip";
import type { TimeSignature } from "../../src/music/theory";

/** One part from [start, pitch] pairs. */
function oneTrackClip(lengthBeats: number, notes: ReadonlyArray<readonly [number, number]>): Clip {
  return {
    tempo: 120,
    lengthBeats,
    tracks: [
      {
        id: "t",
        name: "Part",
        program: 0,
        isDrums: false,
        notes: notes.map(([start, pitch], i) => ({ id: `n${i}`, pitch, start, duration: 0.25, velocity: 90 })),
      },
    ],
  };
}

interface Expected {
  notes: number;
  density: number;
  register: string | null;
  offBeatShare: number;
  onsetPositions: number;
  repetition: number;
}

test("each part's density, register, syncopation and repetition are measured in the clip's meter", () => {
  const cases: ReadonlyArray<[string, TimeSignature, number[], number, ReadonlyArray<readonly [number, number]>, Expected]> = [
    [
      "a bar of quarter notes played twice",
      [4, 4],
      [1, 1, 1, 1],
      8,
      [
        [0, 40],
        [1, 40],
        [2, 40],
        [3, 40],
        [4, 40],
        [5, 40],
        [6, 40],
        [7, 40],
      ],
      { notes: 8, density: 4, register: "E2 E2 E2", offBeatShare: 0, onsetPositions: 4, repetition: 0.5 },
    ],
    [
      "the same rhythm a third higher is not a repeat",
      [4, 4],
      [1, 1, 1, 1],
      8,
      [
        [0, 40],
        [2, 40],
        [4, 43],
        [6, 43],
      ],
      { notes: 4, density: 2, register: "E2 G2 E2", offBeatShare: 0, onsetPositions: 2, repetition: 0 },
    ],
    [
      "one bar of a one-bar figure four times",
      [4, 4],
      [1, 1, 1, 1],
      16,
      [0, 4, 8, 12].flatMap(
        (b) =>
          [
            [b, 36],
            [b + 1.5, 38],
            [b + 2.5, 36],
          ] as const,
      ),
      { notes: 12, density: 3, register: "C2 D2 C2", offBeatShare: 2 / 3, onsetPositions: 3, repetition: 0.75 },
    ],
    [
      "a syncopated line, median of an odd count",
      [4, 4],
      [1, 1, 1, 1],
      4,
      [
        [0, 60],
        [0.5, 64],
        [1.5, 67],
        [2.5, 72],
        [3, 60],
      ],
      { notes: 5, density: 5, register: "C4 C5 E4", offBeatShare: 0.6, onsetPositions: 5, repetition: 0 },
    ],
    [
      "a chord is one onset; an even count takes the lower middle pitch",
      [4, 4],
      [1, 1, 1, 1],
      4,
      [
        [0, 60],
        [0, 64],
        [0, 67],
        [2.5, 62],
      ],
      { notes: 4, density: 4, register: "C4 G4 D4", offBeatShare: 0.5, onsetPositions: 2, repetition: 0 },
    ],
    [
      "triplets fall between the beats",
      [4, 4],
      [1, 1, 1, 1],
      4,
      [
        [0, 72],
        [1 / 3, 74],
        [2 / 3, 76],
      ],
      { notes: 3, density: 3, register: "C5 E5 D5", offBeatShare: 2 / 3, onsetPositions: 3, repetition: 0 },
    ],
    [
      "6/8 is felt in dotted quarters: the fourth eighth is on the beat",
      [6, 8],
      [3, 3],
      6,
      [
        [0, 50],
        [0.5, 52],
        [1.5, 55],
        [3, 50],
        [3.5, 52],
        [4.5, 55],
      ],
      { notes: 6, density: 3, register: "D3 G3 E3", offBeatShare: 1 / 3, onsetPositions: 3, repetition: 0.5 },
    ],
    [
      "7/8 grouped 2+2+3: group starts are beats, the second eighth is not",
      [7, 8],
      [2, 2, 3],
      7,
      [
        [0, 45],
        [0.5, 47],
        [1, 48],
        [2, 52],
        [3.5, 45],
      ],
      { notes: 5, density: 2.5, register: "A2 E3 B2", offBeatShare: 0.2, onsetPositions: 4, repetition: 0 },
    ],
    [
      "a part-bar counts as its fraction",
      [4, 4],
      [1, 1, 1, 1],
      6,
      [
        [0, 62],
        [2, 62],
        [4, 62],
      ],
      { notes: 3, density: 2, register: "D4 D4 D4", offBeatShare: 0, onsetPositions: 2, repetition: 0 },
    ],
    [
      "notes starting past the clip's end are not counted",
      [4, 4],
      [1, 1, 1, 1],
      8,
      [
        [8, 60],
        [9.5, 61],
      ],
      { notes: 0, density: 0, register: null, offBeatShare: 0, onsetPositions: 0, repetition: 0 },
    ],
  ];
  for (const [what, timeSig, groups, lengthBeats, notes, expected] of cases) {
    const [part] = clipFigures(oneTrackClip(lengthBeats, notes), timeSig, groups).parts;
    assert.ok(part !== undefined, what);
    const r = part.register;
    assert.deepEqual(
      {
        notes: part.notes,
        density: part.density,
        register: r === null ? null : `${r.lowestName} ${r.highestName} ${r.medianName}`,
        offBeatShare: part.complexity.offBeatShare,
        onsetPositions: part.complexity.onsetPositions,
        repetition: part.repetition,
      },
      expected,
      what,
    );
  }
});

test("every track gets figures of its own, in the clip's order, and an empty clip is not divided by zero", () => {
  const clip: Clip = {
    tempo: 100,
    lengthBeats: 8,
    tracks: [
      {
        id: "b",
        name: "Bass",
        program: 33,
        isDrums: false,
        notes: [
          { id: "1", pitch: 28, start: 0, duration: 1, velocity: 90 },
          { id: "2", pitch: 52, start: 4, duration: 1, velocity: 90 },
        ],
      },
      { id: "d", name: "Drums", program: 0, isDrums: true, notes: [{ id: "3", pitch: 36, start: 0, duration: 0.1, velocity: 110 }] },
      { id: "e", name: "Empty", program: 0, isDrums: false, notes: [] },
    ],
  };
  const figures = clipFigures(clip, [4, 4], [1, 1, 1, 1]);
  assert.equal(figures.bars, 2);
  assert.deepEqual(
    figures.parts.map((p) => [p.trackId, p.name, p.isDrums, p.density]),
    [
      ["b", "Bass", false, 1],
      ["d", "Drums", true, 0.5],
      ["e", "Empty", false, 0],
    ],
  );
  assert.deepEqual(figures.parts[0]?.register, {
    lowest: 28,
    highest: 52,
    median: 28,
    lowestName: "E1",
    highestName: "E3",
    medianName: "E1",
  });
  assert.equal(clipFigures({ ...clip, lengthBeats: 0 }, [4, 4], [1, 1, 1, 1]).parts[0]?.density, 0);
});

test("asked figures become one instruction with numbers, in the order density, register, rhythm, repetition", () => {
  const cases: ReadonlyArray<[PartSteering, string | null]> = [
    [
      { part: "bass", notesPerBar: { min: 6, max: 10 }, register: { lowest: 28, highest: 52 } },
      "bass: 6 to 10 notes per bar, between E1 and E3",
    ],
    [{ part: "lead", notesPerBar: { min: 2.5, max: 2.5 } }, "lead: 2.5 notes per bar"],
    [{ part: "pad", register: { lowest: 72, highest: 60 } }, "pad: between C4 and C5"],
    [{ part: "pad", register: { lowest: 60, highest: 60 } }, "pad: all on C4"],
    [
      { part: "drums", offBeatShare: { min: 0.2, max: 0.4 }, onsetPositions: { min: 4, max: 8 }, repetition: { min: 0.5, max: 0.75 } },
      "drums: 20% to 40% of onsets off the beat, onsets on 4 to 8 different places in the bar, 50% to 75% of bars repeating an earlier bar exactly",
    ],
    [
      { part: "keys", notesPerBar: { min: 12, max: -3 }, offBeatShare: { min: 1.5, max: 0.9 }, register: { lowest: -4, highest: 200 } },
      "keys: 0 to 12 notes per bar, between C-1 and G9, 90% to 100% of onsets off the beat",
    ],
    [{ part: "bass" }, null],
  ];
  for (const [asked, said] of cases) assert.equal(steeringInstruction(asked), said, JSON.stringify(asked));
});

test("a clip's own figures, asked back, describe that clip", () => {
  const clip = oneTrackClip(8, [
    [0, 28],
    [1.5, 40],
    [4, 28],
    [5.5, 40],
  ]);
  const [part] = clipFigures(clip, [4, 4], [1, 1, 1, 1]).parts;
  assert.ok(part !== undefined && part.register !== null);
  const exact = (v: number): Span => ({ min: v, max: v });
  assert.equal(
    steeringInstruction({
      part: "bass",
      notesPerBar: exact(part.density),
      register: part.register,
      offBeatShare: exact(part.complexity.offBeatShare),
      onsetPositions: exact(part.complexity.onsetPositions),
      repetition: exact(part.repetition),
    }),
    "bass: 2 notes per bar, between E1 and E2, 50% of onsets off the beat, onsets on 2 different places in the bar, 50% of bars repeating an earlier bar exactly",
  );
});
