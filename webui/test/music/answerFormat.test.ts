import assert from "node:assert/strict";
import { test } from "node:test";
import { answerJsonSchema, writeAnswer } from "../../src/music/answerFormat";
import { clipFromModelReply } from "../../src/music/modelReply";
import type { ModelClip } from "../../src/music/schema";
import { withReasonField } from "../../src/music/steering";
import { toGeminiSchema } from "../../src/services/gemini";
import { referenceClips } from "./referenceClips";

function read(text: string, lengthBeats = 8): { clip: ModelClip; repairs: string[] } {
  const result = clipFromModelReply(text, { tempo: 100, lengthBeats });
  if ("error" in result) assert.fail(`expected a clip, got the error: ${result.error}`);
  return result;
}

test("every reference clip, triplets and odd meters included, reads back exactly as it was written", () => {
  for (const { name, clip } of referenceClips) {
    const back = read(writeAnswer(clip));
    assert.deepEqual(back.repairs, [], name);
    assert.deepEqual(back.clip, clip, name);
  }
});

/** The compact form as it was first written: the clip's fields and the grid ahead of the tracks. */
function tempoFirst(clip: ModelClip): string {
  const text = writeAnswer(clip);
  const tracks = text.slice('{"tracks":['.length, text.lastIndexOf("],\n"));
  return `{"tempo":${clip.tempo},"lengthBeats":${clip.lengthBeats},"ticksPerBeat":12,"tracks":[\n${tracks}]}`;
}

test("answers in the named-field form and in the compact form with the clip's fields first still read exactly", () => {
  for (const { name, clip } of referenceClips) {
    const forms: Array<[string, string]> = [
      ["named fields", JSON.stringify(clip, null, 2)],
      ["compact, tempo first", tempoFirst(clip)],
    ];
    for (const [form, text] of forms) {
      const back = read(text);
      assert.deepEqual(back.repairs, [], `${name}, ${form}`);
      assert.deepEqual(back.clip, clip, `${name}, ${form}`);
    }
  }
});

test("the schema asks for the fields in the order the answer is written, tracks first, so structured output keeps it", () => {
  const clip = referenceClips[0]!.clip;
  const written = JSON.parse(writeAnswer(clip)) as Record<string, unknown>;
  const schema = answerJsonSchema();
  assert.deepEqual(Object.keys(schema["properties"] as object), Object.keys(written));
  const track = (
    ((schema["properties"] as Record<string, unknown>)["tracks"] as Record<string, unknown>)["items"] as Record<string, unknown>
  )["properties"] as object;
  assert.deepEqual(Object.keys(track), Object.keys((written["tracks"] as object[])[0]!));
  // A variation's one-line reason comes after the notes, so it never holds back the first one.
  assert.deepEqual(Object.keys(withReasonField(schema)["properties"] as object), [...Object.keys(written), "reason"]);
  assert.deepEqual((toGeminiSchema(withReasonField(schema)) as Record<string, unknown>)["propertyOrdering"], [
    ...Object.keys(written),
    "reason",
  ]);
});

test("a note gives its velocity only where it differs from its track's most common one", () => {
  const clip: ModelClip = {
    tempo: 90,
    lengthBeats: 4,
    tracks: [
      {
        name: "Snare",
        program: 0,
        isDrums: true,
        notes: [
          { pitch: 38, start: 0, duration: 0.25, velocity: 110 },
          { pitch: 38, start: 0.75, duration: 0.25, velocity: 35 },
          { pitch: 38, start: 1, duration: 0.25, velocity: 110 },
          { pitch: 38, start: 4 / 3, duration: 1 / 3, velocity: 110 },
        ],
      },
    ],
  };
  assert.equal(
    writeAnswer(clip),
    '{"tracks":[{"name":"Snare","program":0,"isDrums":true,"velocity":110,"notes":[[0,38,3],[9,38,3,35],[12,38,3],[16,38,4]]}],\n"tempo":90,"lengthBeats":4}',
  );
});

test("a compact answer cut off anywhere keeps exactly the notes that closed before the cut, in either order of its fields", () => {
  const tracks =
    '{"name":"Bass","program":33,"isDrums":false,"velocity":90,"notes":[[0,36,6],[6,38,6,70],[12,40,12]]},\n{"name":"Keys","program":4,"isDrums":false,"velocity":80,"notes":[[0,60,24],[0,64,24]]}';
  for (const text of [
    `{"tracks":[${tracks}],\n"tempo":120,"lengthBeats":8}`,
    `{"tempo":120,"lengthBeats":8,"ticksPerBeat":12,"tracks":[\n${tracks}]}`,
  ])
    readCutOff(text);
});

function readCutOff(text: string): void {
  const table: Array<[string, number[]]> = [
    // text the answer stops after, pitches kept
    ['"notes":[', []],
    ["[0,36", []],
    ["[0,36,6]", [36]],
    ["[6,38,6", [36]],
    ["[6,38,6,70", [36]],
    ["[6,38,6,70]", [36, 38]],
    ['"notes":[[0,60', [36, 38, 40]],
    ["[0,64,24]", [36, 38, 40, 60, 64]],
  ];
  for (const [until, pitches] of table) {
    const cut = text.slice(0, text.indexOf(until) + until.length);
    const result = clipFromModelReply(cut, { tempo: 100, lengthBeats: 8 });
    if (pitches.length === 0) {
      assert.ok("error" in result, until);
      continue;
    }
    if ("error" in result) assert.fail(`${until}: ${result.error}`);
    assert.deepEqual(
      result.clip.tracks.flatMap((t) => t.notes.map((n) => n.pitch)),
      pitches,
      until,
    );
    assert.ok(
      result.repairs.some((r) => r.includes("cut off")),
      until,
    );
    // Tempo and length missing after the tracks are part of the cut, not a fault to name.
    assert.deepEqual(
      result.repairs.filter((r) => !r.includes("cut off") && !r.includes("no playable note")),
      [],
      until,
    );
    assert.deepEqual([result.clip.tempo, result.clip.lengthBeats], text.startsWith('{"tempo"') ? [120, 8] : [100, 8], until);
  }
}

test("compact notes get the same repairs as written-out ones", () => {
  const text =
    '{"tempo":100,"lengthBeats":4,"ticksPerBeat":12,"tracks":[{"name":"Lead","program":80,"isDrums":false,"notes":[[0,"C4",12],[-6,62,12,90],[40,64,12,300],[48,65,6],[12,66]]}]}';
  const { clip, repairs } = read(text, 4);
  assert.deepEqual(clip.tracks[0]?.notes, [
    { pitch: 60, start: 0, duration: 1, velocity: 100 },
    { pitch: 62, start: 0, duration: 0.5, velocity: 90 },
    { pitch: 64, start: 40 / 12, duration: 4 - 40 / 12, velocity: 127 },
    { pitch: 66, start: 1, duration: 1, velocity: 100 },
  ]);
  for (const words of [
    "MIDI key numbers",
    "no velocity",
    "no length",
    "before the first beat",
    "shortened",
    "brought into range",
    "dropped",
  ]) {
    assert.ok(
      repairs.some((r) => r.includes(words)),
      `${words}: ${repairs.join(" | ")}`,
    );
  }
});

test("lists with fractional times and no ticksPerBeat are read as beats, and said to be", () => {
  const { clip, repairs } = read(
    '{"tempo":100,"lengthBeats":4,"tracks":[{"name":"Lead","program":80,"isDrums":false,"velocity":90,"notes":[[0,60,0.5],[0.5,62,1.5]]}]}',
    4,
  );
  assert.deepEqual(
    clip.tracks[0]?.notes.map((n) => [n.start, n.duration]),
    [
      [0, 0.5],
      [0.5, 1.5],
    ],
  );
  assert.ok(repairs.some((r) => r.includes("read as beats")));
});

test("the answer schema closes every object and requires each of its properties", () => {
  const walk = (node: unknown): void => {
    if (typeof node !== "object" || node === null) return;
    const n = node as Record<string, unknown>;
    if (n["type"] === "object") {
      assert.equal(n["additionalProperties"], false);
      assert.deepEqual([...(n["required"] as string[])].sort(), Object.keys(n["properties"] as object).sort());
    }
    Object.values(n).forEach(walk);
  };
  walk(answerJsonSchema());
});
