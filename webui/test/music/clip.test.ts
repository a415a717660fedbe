import assert from "node:assert/strict";
import { test } from "node:test";
import { selectionStart, toAuditionPayload, toModelClip, trackNumberOf, withIds, type Clip } from "../../src/music/clip";
import type { ModelClip } from "../../src/music/schema";

const plain: ModelClip = {
  tempo: 96,
  lengthBeats: 8,
  tracks: [
    { name: "Bass", program: 33, isDrums: false, notes: [{ pitch: 38, start: 0, duration: 1, velocity: 90 }] },
    {
      name: "Drums",
      program: 0,
      isDrums: true,
      notes: [
        { pitch: 36, start: 0, duration: 0.25, velocity: 110 },
        { pitch: 38, start: 1, duration: 0.25, velocity: 100 },
      ],
    },
  ],
};

test("every track and note gets an id of its own, and stripping ids gives the plain clip back", () => {
  const clip = withIds(plain);
  const ids = clip.tracks.flatMap((t) => [t.id, ...t.notes.map((n) => n.id)]);
  assert.equal(new Set(ids).size, 5);
  assert.ok(ids.every((id) => /^[0-9a-f]{16}$/.test(id)));
  assert.deepEqual(toModelClip(clip), plain);
  let n = 0;
  assert.deepEqual(
    withIds(plain, () => `id${n++}`).tracks.map((t) => t.id),
    ["id0", "id2"],
  );
});

test("the audition payload lists every note with its track number, program, bank 0 and drum flag", () => {
  const clip = withIds(plain);
  assert.deepEqual(toAuditionPayload(clip), {
    tempo: 96,
    lengthBeats: 8,
    notes: [
      { start: 0, duration: 1, pitch: 38, velocity: 90, track: 0, program: 33, bank: 0, isDrums: false },
      { start: 0, duration: 0.25, pitch: 36, velocity: 110, track: 1, program: 0, bank: 0, isDrums: true },
      { start: 1, duration: 0.25, pitch: 38, velocity: 100, track: 1, program: 0, bank: 0, isDrums: true },
    ],
  });
  const bassId = clip.tracks[0]?.id ?? "";
  assert.deepEqual(
    toAuditionPayload(clip, { muted: [bassId] }).notes.map((n) => n.track),
    [1, 1],
  );
});

test("tracks past the 32nd have no track number and are not auditioned", () => {
  const many: ModelClip = {
    ...plain,
    tracks: Array.from({ length: 34 }, (_, i) => ({
      name: `T${i}`,
      program: 0,
      isDrums: false,
      notes: [{ pitch: 60, start: 0, duration: 1, velocity: 100 }],
    })),
  };
  const clip = withIds(many);
  const payload = toAuditionPayload(clip);
  assert.equal(payload.notes.length, 32);
  assert.equal(Math.max(...payload.notes.map((n) => n.track)), 31);
  assert.equal(trackNumberOf(clip, clip.tracks[31]?.id ?? ""), 31);
  assert.equal(trackNumberOf(clip, clip.tracks[32]?.id ?? ""), null);
  assert.equal(trackNumberOf(clip, "nope"), null);
});

const selectable: Clip = {
  tempo: 120,
  lengthBeats: 8,
  tracks: [
    {
      id: "a",
      name: "A",
      program: 0,
      isDrums: false,
      notes: [
        { id: "n1", pitch: 60, start: 3, duration: 1, velocity: 90 },
        { id: "n2", pitch: 62, start: 1.5, duration: 1, velocity: 90 },
      ],
    },
    { id: "b", name: "B", program: 0, isDrums: false, notes: [{ id: "n3", pitch: 40, start: 2, duration: 1, velocity: 90 }] },
  ],
};

test("Enter plays from the earliest selected note, across tracks, or from the top", () => {
  const cases: Array<[string[], number]> = [
    [["n1"], 3],
    [["n1", "n3"], 2],
    [["n1", "n2", "n3"], 1.5],
    [[], 0],
    [["gone"], 0],
  ];
  for (const [ids, beat] of cases) assert.equal(selectionStart(selectable, new Set(ids)), beat, ids.join());
  assert.equal(selectionStart(null, new Set(["n1"])), 0);
});
