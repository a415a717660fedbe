import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip } from "../../src/music/clip";
import { afterDeleting, walk, type WalkKey } from "../../src/music/noteWalk";

// Keys: a C major chord on beat 1 (c, e, g), a held low C under it (low), then d on beat 2 and f on beat 3.
// Drums: kick on 1, snare on 2. Bass: one note on beat 2.
const clip: Clip = {
  tempo: 120,
  lengthBeats: 4,
  tracks: [
    {
      id: "keys",
      name: "Keys",
      program: 4,
      isDrums: false,
      notes: [
        { id: "e", pitch: 64, start: 0, duration: 1, velocity: 90 },
        { id: "c", pitch: 60, start: 0, duration: 1, velocity: 90 },
        { id: "g", pitch: 67, start: 0, duration: 1, velocity: 90 },
        { id: "low", pitch: 48, start: 0, duration: 4, velocity: 90 },
        { id: "d", pitch: 62, start: 1, duration: 1, velocity: 90 },
        { id: "f", pitch: 65, start: 2, duration: 1, velocity: 90 },
      ],
    },
    { id: "bass", name: "Bass", program: 33, isDrums: false, notes: [{ id: "b1", pitch: 36, start: 1, duration: 1, velocity: 90 }] },
    {
      id: "drums",
      name: "Drums",
      program: 0,
      isDrums: true,
      notes: [
        { id: "kick", pitch: 36, start: 0, duration: 0.25, velocity: 100 },
        { id: "snare", pitch: 38, start: 1, duration: 0.25, velocity: 100 },
      ],
    },
  ],
};

test("arrow keys walk a track in time, chords by their top note, and between notes and tracks", () => {
  const cases: Array<[from: string | null, key: WalkKey, to: string | null]> = [
    [null, "right", "g"],
    ["g", "right", "d"],
    ["e", "right", "d"],
    ["d", "right", "f"],
    ["f", "right", null],
    ["f", "left", "d"],
    ["d", "left", "g"],
    ["g", "left", null],
    ["g", "down", "e"],
    ["e", "down", "c"],
    ["c", "down", "low"],
    ["e", "up", "g"],
    // At the bottom of the chord, on to the track below: the bass has nothing sounding at beat 1,
    // so its nearest note; from the bass, the drums' note nearest in time.
    ["low", "down", "b1"],
    ["b1", "down", "snare"],
    ["snare", "up", "b1"],
    // From the bass up: d and the held low C both sound on beat 2; the higher is taken.
    ["b1", "up", "d"],
    ["g", "up", null],
    ["snare", "down", null],
    ["f", "first", "g"],
    ["g", "last", "f"],
    ["kick", "right", "snare"],
  ];
  for (const [from, key, to] of cases) assert.equal(walk(clip, from, key, "keys"), to, `${from} ${key}`);
  assert.equal(walk(clip, null, "right", "drums"), "kick");
});

test("deleting moves the cursor to the next note of its track, else to the one before", () => {
  assert.equal(afterDeleting(clip, "d", new Set(["d"])), "f");
  assert.equal(afterDeleting(clip, "f", new Set(["f"])), "d");
  assert.equal(afterDeleting(clip, "d", new Set(["d", "f"])), "low");
  assert.equal(afterDeleting(clip, "snare", new Set(["snare", "kick"])), null);
});
