import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip } from "../../src/music/clip";
import { encodeContext } from "../../src/music/context";

const clip: Clip = {
  tempo: 90,
  lengthBeats: 16,
  tracks: [
    {
      id: "lead",
      name: "Lead",
      program: 73,
      isDrums: false,
      notes: [
        { id: "a", pitch: 60, start: 0, duration: 1, velocity: 100 },
        { id: "b", pitch: 63, start: 4.5, duration: 0.5, velocity: 80 },
        { id: "c", pitch: 67, start: 13, duration: 2, velocity: 90 },
      ],
    },
    { id: "kit", name: "Drums", program: 0, isDrums: true, notes: [{ id: "k", pitch: 36, start: 12, duration: 0.25, velocity: 110 }] },
    { id: "pad", name: "Pad", program: 89, isDrums: false, notes: [] },
  ],
};

test("the whole clip reads in the answer's own form, one line per part, silent parts and drum key names included", () => {
  const context = encodeContext(clip, { timeSig: [4, 4] });
  assert.equal(
    context.text,
    [
      "Context: 4/4, 90 BPM, 16 beats (4 bars), from beat 0 to beat 16 of the clip.",
      '{"tracks":[{"name":"Lead","program":73,"isDrums":false,"velocity":80,"notes":[[0,60,12,100],[54,63,6],[156,67,24,90]]},',
      '{"name":"Drums","program":0,"isDrums":true,"velocity":110,"notes":[[144,36,3]]},',
      '{"name":"Pad","program":89,"isDrums":false,"velocity":100,"notes":[]}],',
      '"tempo":90,"lengthBeats":16}',
      "Drum keys used: 36 Bass Drum 1.",
    ].join("\n"),
  );
  assert.equal(context.noteCount, 4);
  assert.deepEqual([context.startBeat, context.endBeat, context.trimmed], [0, 16, false]);
});

test("a selection is counted from the start of its first bar and names only its parts", () => {
  const context = encodeContext(clip, { timeSig: [4, 4], noteIds: ["b", "c"] });
  assert.deepEqual([context.startBeat, context.endBeat], [4, 16]);
  assert.deepEqual(
    context.parts.map((p) => p.name),
    ["Lead"],
  );
  assert.match(context.text, /"notes":\[\[6,63,6\],\[108,67,24,90\]\]/);
});

test("a long context keeps its most recent bars within the note limit", () => {
  const table: Array<[number, number, number]> = [
    // limit, first beat kept, notes kept (the last bar stays whatever its size)
    [4, 0, 4],
    [3, 4, 3],
    [2, 8, 2],
    [1, 12, 2],
  ];
  for (const [maxNotes, start, count] of table) {
    const context = encodeContext(clip, { timeSig: [4, 4], maxNotes });
    assert.equal(context.startBeat, start, `limit ${maxNotes}`);
    assert.equal(context.noteCount, count, `limit ${maxNotes}`);
    assert.equal(context.trimmed, start > 0);
  }
  assert.match(encodeContext(clip, { timeSig: [4, 4], maxNotes: 1 }).text, /\[\[12,67,24\]\]/);
});

test("a context of 200,000 notes is cut to the limit in one pass", () => {
  const notes = Array.from({ length: 200000 }, (_, i) => ({ id: `n${i}`, pitch: 60, start: i / 4, duration: 0.25, velocity: 90 }));
  const big: Clip = { tempo: 120, lengthBeats: 50000, tracks: [{ id: "t", name: "Many", program: 0, isDrums: false, notes }] };
  const context = encodeContext(big, { timeSig: [4, 4] });
  assert.equal(context.noteCount, 800);
  assert.deepEqual([context.startBeat, context.endBeat], [49800, 50000]);
});
