import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip } from "../../src/music/clip";
import { clipFigures } from "../../src/music/figures";
import {
  measuredAgainst,
  noSteering,
  reasonOf,
  steeringFor,
  steeringText,
  withReasonField,
  type SteeringChoice,
} from "../../src/music/steering";
import { answerJsonSchema } from "../../src/music/answerFormat";

/** Bass: 4 quarter notes a bar from E1 to E2 over 2 bars; drums: 8 eighths a bar. */
const roll: Clip = {
  tempo: 120,
  lengthBeats: 8,
  tracks: [
    {
      id: "b",
      name: "Bass",
      program: 33,
      isDrums: false,
      notes: [28, 31, 35, 40, 28, 31, 35, 40].map((pitch, i) => ({ id: `b${i}`, pitch, start: i, duration: 1, velocity: 90 })),
    },
    {
      id: "d",
      name: "Drums",
      program: 0,
      isDrums: true,
      notes: Array.from({ length: 16 }, (_, i) => ({ id: `d${i}`, pitch: 42, start: i / 2, duration: 0.5, velocity: 80 })),
    },
  ],
};
const figures = clipFigures(roll, [4, 4], [1, 1, 1, 1]);

test("musical words become numbers per part, taken from the clip on the roll", () => {
  const cases: Array<[string, Partial<SteeringChoice>, string[]]> = [
    ["nothing asked", {}, []],
    ["busier", { density: "busier" }, ["Bass: 6 to 8 notes per bar", "Drums: 12 to 16 notes per bar"]],
    ["sparser", { density: "sparser" }, ["Bass: 2 to 3 notes per bar", "Drums: 4 to 6 notes per bar"]],
    // Drums have no range to move, so only the bass is asked.
    ["an octave higher", { register: "higher" }, ["Bass: between E2 and E3"]],
    [
      "lower and syncopated",
      { register: "lower", complexity: "syncopated" },
      ["Bass: between E0 and E1, 35% to 60% of onsets off the beat", "Drums: 35% to 60% of onsets off the beat"],
    ],
    [
      "more repeats",
      { repetition: "more" },
      ["Bass: 50% to 75% of bars repeating an earlier bar exactly", "Drums: 50% to 75% of bars repeating an earlier bar exactly"],
    ],
  ];
  for (const [name, choice, lines] of cases) {
    const text = steeringText(steeringFor({ ...noSteering, ...choice }, figures));
    assert.deepEqual(
      text === ""
        ? []
        : text
            .split("\n")
            .slice(1)
            .map((l) => l.slice(2)),
      lines,
      name,
    );
  }
});

test("without a clip, busier and sparser ask set spans for every part, and a range move asks nothing", () => {
  assert.deepEqual(steeringFor({ ...noSteering, density: "busier" }, null), [{ part: "every part", notesPerBar: { min: 8, max: 14 } }]);
  assert.deepEqual(steeringFor({ ...noSteering, register: "higher" }, null), []);
});

test("each asked figure is shown against what the answer measures, and whether it was met", () => {
  const [bass] = figures.parts;
  const cases: Array<[string, Parameters<typeof measuredAgainst>[0], Array<[string, string, string, boolean]>]> = [
    ["density met", { part: "Bass", notesPerBar: { min: 3, max: 5 } }, [["notes per bar", "4", "3–5", true]]],
    ["density missed", { part: "Bass", notesPerBar: { min: 6, max: 10 } }, [["notes per bar", "4", "6–10", false]]],
    ["range met", { part: "Bass", register: { lowest: 28, highest: 40 } }, [["range", "E1–E2", "E1–E2", true]]],
    ["range missed", { part: "Bass", register: { lowest: 40, highest: 52 } }, [["range", "E1–E2", "E2–E3", false]]],
    ["on the beat, asked simple", { part: "Bass", offBeatShare: { min: 0, max: 0.15 } }, [["off the beat", "0%", "0%–15%", true]]],
    ["repeats", { part: "Bass", repetition: { min: 0.5, max: 0.75 } }, [["repeated bars", "50%", "50%–75%", true]]],
  ];
  for (const [name, asked, want] of cases)
    assert.deepEqual(
      measuredAgainst(asked, bass).map((m) => [m.figure, m.measured, m.asked, m.met]),
      want,
      name,
    );
  assert.deepEqual(
    measuredAgainst({ part: "Keys", notesPerBar: { min: 2, max: 4 } }, undefined).map((m) => m.met),
    [false],
  );
});

test("the answer's one-line reason is read from its field and kept under 100 characters", () => {
  const cases: Array<[string, string]> = [
    ['{"tempo":120,"reason":"Busier bass with octave jumps","tracks":[]}', "Busier bass with octave jumps"],
    ['{"reason": "Quotes \\"inside\\" and\\nbreaks"}', 'Quotes "inside" and breaks'],
    ['{"tempo":120,"tracks":[]}', ""],
    ['{"reason":"cut off befo', ""],
    [`{"reason":"${"x".repeat(150)}"}`, `${"x".repeat(99)}…`],
  ];
  for (const [text, reason] of cases) assert.equal(reasonOf(text), reason, text.slice(0, 40));
});

test("the reason is a required field of the answer's schema, so strict structured output allows it", () => {
  const schema = withReasonField(answerJsonSchema());
  assert.deepEqual((schema["properties"] as Record<string, unknown>)["reason"], { type: "string" });
  assert.ok((schema["required"] as string[]).includes("reason"));
  assert.ok((schema["required"] as string[]).includes("tracks"));
  // The usual schema is left as it was.
  assert.ok(!(answerJsonSchema()["required"] as string[]).includes("reason"));
});
