import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip, Note } from "../../src/music/clip";
import {
  addNote,
  addTrack,
  combine,
  copyNotes,
  deleteNotes,
  duplicate,
  gridSizes,
  mergeClip,
  minNoteDuration,
  moveNotes,
  moveToLanes,
  pasteNotes,
  quantise,
  removeTrack,
  renameTrack,
  replaceNotes,
  resizeNotes,
  setProgram,
  setVelocity,
  snapDown,
  snapToGrid,
  transpose,
} from "../../src/music/edits";

function note(id: string, pitch: number, start: number, duration = 1, velocity = 100): Note {
  return { id, pitch, start, duration, velocity };
}

const clip: Clip = {
  tempo: 120,
  lengthBeats: 8,
  tracks: [
    { id: "lead", name: "Lead", program: 80, isDrums: false, notes: [note("a", 60, 0), note("b", 64, 1.1, 0.5), note("c", 127, 3)] },
    { id: "kit", name: "Drums", program: 0, isDrums: true, notes: [note("k", 36, 0, 0.25), note("s", 38, 1, 0.25)] },
  ],
};

function counter(prefix = "n"): () => string {
  let i = 0;
  return () => `${prefix}${i++}`;
}

function find(c: Clip, id: string): Note | undefined {
  for (const t of c.tracks) for (const n of t.notes) if (n.id === id) return n;
  return undefined;
}

test("an edit copies only the track it changes and leaves the clip it was given untouched", () => {
  const before = structuredClone(clip);
  const after = moveNotes(["a"], 1, 2).apply(clip);
  assert.deepEqual(clip, before);
  assert.notEqual(after.tracks[0], clip.tracks[0]);
  assert.equal(after.tracks[1], clip.tracks[1], "the drum track is shared");
  assert.equal(after.tracks[0]?.notes[1], clip.tracks[0]?.notes[1], "unmoved notes are shared");
  assert.deepEqual(find(after, "a"), note("a", 62, 1));
});

test("an edit that changes nothing gives back the very same clip", () => {
  for (const e of [
    moveNotes(["missing"], 1, 1),
    moveNotes(["a"], 0, 0),
    transpose(["k"], 5),
    deleteNotes([]),
    setVelocity(["a"], { value: 100 }),
    renameTrack("lead", "Lead"),
    removeTrack("nope"),
  ]) {
    assert.equal(e.apply(clip), clip, e.label);
  }
});

test("a group move stops at the clip's start and the key range, keeping the notes' shape", () => {
  const cases: Array<[string[], number, number, Record<string, [number, number]>]> = [
    [["a", "b"], -5, 0, { a: [60, 0], b: [64, 1.1] }],
    [["b"], -5, 0, { b: [64, 0] }],
    [["a", "c"], 0, 4, { a: [60, 0], c: [127, 3] }],
    [["a", "b"], 0.5, -100, { a: [0, 0.5], b: [4, 1.6] }],
  ];
  for (const [ids, db, ds, want] of cases) {
    const after = moveNotes(ids, db, ds).apply(clip);
    for (const [id, [pitch, start]] of Object.entries(want)) {
      assert.equal(find(after, id)?.pitch, pitch, `${ids} ${db} ${ds} pitch of ${id}`);
      assert.equal(find(after, id)?.start, start, `${ids} ${db} ${ds} start of ${id}`);
    }
  }
});

test("moving a note past the clip's end grows the clip to the next whole beat", () => {
  const after = moveNotes(["c"], 4.5, 0).apply(clip);
  assert.equal(after.lengthBeats, 9);
});

test("resizing never leaves a note shorter than the shortest length", () => {
  const table: Array<[number, number]> = [
    [0.5, 1],
    [-0.25, 0.25],
    [-10, minNoteDuration],
  ];
  for (const [d, want] of table) assert.equal(find(resizeNotes(["b"], d).apply(clip), "b")?.duration, want, String(d));
});

test("transpose moves melodic notes, clamps each to 0–127 and never moves drums", () => {
  const up = transpose(["a", "c", "k"], 12).apply(clip);
  assert.deepEqual([find(up, "a")?.pitch, find(up, "c")?.pitch, find(up, "k")?.pitch], [72, 127, 36]);
  const down = transpose(["a"], -70).apply(clip);
  assert.equal(find(down, "a")?.pitch, 0);
  assert.equal(transpose(["a"], 12).label, "Transpose up an octave");
  assert.equal(transpose(["a"], -1).label, "Transpose -1");
});

test("drums move lane by lane: kick to snare, not to the side stick; past the last lane on to the next key", () => {
  const lanes = [36, 38, 42, 46];
  const table: Array<[string, string[], number, Record<string, number>]> = [
    ["kick up a lane is the snare", ["k"], 1, { k: 38, s: 38 }],
    ["kick and snare up together keep their distance in lanes", ["k", "s"], 1, { k: 38, s: 42 }],
    ["snare down a lane is the kick", ["s"], -1, { k: 36, s: 36 }],
    ["below the lowest lane the next key down", ["k"], -1, { k: 35, s: 38 }],
  ];
  for (const [what, ids, steps, pitches] of table) {
    const moved = moveToLanes(ids, lanes, steps).apply(clip);
    assert.deepEqual({ k: find(moved, "k")?.pitch, s: find(moved, "s")?.pitch }, pitches, what);
  }
});

test("quantise pulls starts to the grid by its strength and ends only when asked", () => {
  const table: Array<[number, boolean, number, number]> = [
    // strength, ends, start of b, duration of b (b starts at 1.1, lasts 0.5)
    [1, false, 1, 0.5],
    [0.5, false, 1.05, 0.5],
    [0, false, 1.1, 0.5],
    [1, true, 1, 0.5],
  ];
  for (const [strength, ends, start, duration] of table) {
    const b = find(quantise(["b"], 0.5, { strength, ends }).apply(clip), "b");
    assert.equal(b?.start, start, `strength ${strength} ends ${ends}`);
    assert.equal(b?.duration, duration, `strength ${strength} ends ${ends}`);
  }
  const short = addNote("lead", { id: "x", pitch: 60, start: 2.02, duration: 0.1, velocity: 90 }).apply(clip);
  assert.equal(
    find(quantise(["x"], 0.25, { ends: true }).apply(short), "x")?.duration,
    minNoteDuration,
    "a note whose ends meet on one line keeps the shortest length",
  );
});

test("velocity is set or changed by an amount and kept within 1–127", () => {
  const table: Array<[{ value: number } | { delta: number }, number]> = [
    [{ value: 64 }, 64],
    [{ value: 200 }, 127],
    [{ delta: -120 }, 1],
    [{ delta: 10.4 }, 110],
  ];
  for (const [change, want] of table)
    assert.equal(find(setVelocity(["a"], change).apply(clip), "a")?.velocity, want, JSON.stringify(change));
});

test("add and delete notes; a note for a missing track changes nothing", () => {
  const added = addNote("kit", { pitch: 42, start: 0.5, duration: 0.25, velocity: 80 }, counter()).apply(clip);
  assert.deepEqual(find(added, "n0"), note("n0", 42, 0.5, 0.25, 80));
  assert.equal(addNote("ghost", { pitch: 42, start: 0, duration: 1, velocity: 80 }).apply(clip), clip);
  const deleted = deleteNotes(["a", "k"]).apply(clip);
  assert.deepEqual(
    deleted.tracks.map((t) => t.notes.map((n) => n.id)),
    [["b", "c"], ["s"]],
  );
});

test("copy and paste at the play head puts the earliest note there, with fresh ids, in the tracks copied from", () => {
  const copied = copyNotes(clip, ["b", "s"]);
  const paste = pasteNotes(copied, 4, counter("p"));
  const after = paste.apply(clip);
  assert.deepEqual(paste.pastedIds, ["p0", "p1"]);
  assert.deepEqual(find(after, "p0"), note("p0", 64, 4.1, 0.5));
  assert.deepEqual(find(after, "p1"), note("p1", 38, 4, 0.25));
  assert.equal(after.tracks[1]?.notes.length, 3);
  assert.equal(pasteNotes([{ trackId: "gone", pitch: 1, start: 0, duration: 1, velocity: 1 }], 0).apply(clip), clip);
});

test("duplicate places copies right after the selection's span, the same ones on every apply", () => {
  const d = duplicate(["a", "b"], counter("d"));
  const once = d.apply(clip);
  const again = d.apply(clip);
  assert.deepEqual(once, again);
  // span 0..2 (a ends at 1, b at 1.6), so copies move by 1.6
  assert.deepEqual(
    d.duplicatedIds(clip).map((id) => find(once, id)?.start),
    [1.6, 2.7],
  );
});

test("tracks are added, removed, renamed and given another program", () => {
  const add = addTrack({ name: "Bass", program: 33, isDrums: false }, counter("t"));
  let c = add.apply(clip);
  assert.equal(add.trackId, "t0");
  assert.deepEqual(
    c.tracks.map((t) => t.name),
    ["Lead", "Drums", "Bass"],
  );
  c = renameTrack("t0", "  Sub bass ").apply(c);
  c = setProgram("t0", 38).apply(c);
  assert.deepEqual(c.tracks[2], { id: "t0", name: "Sub bass", program: 38, isDrums: false, notes: [] });
  assert.equal(renameTrack("t0", "   ").apply(c), c);
  assert.deepEqual(
    removeTrack("lead")
      .apply(c)
      .tracks.map((t) => t.id),
    ["kit", "t0"],
  );
  const full: Clip = {
    ...clip,
    tracks: Array.from({ length: 32 }, (_, i) => ({ id: `t${i}`, name: "x", program: 0, isDrums: false, notes: [] })),
  };
  assert.equal(addTrack({ name: "one too many", program: 0, isDrums: false }).apply(full), full);
});

test("replacing notes takes out the selection and puts the new notes in, as one edit", () => {
  const e = replaceNotes(["a", "b"], [{ trackId: "lead", pitch: 67, start: 0, duration: 2, velocity: 90 }], "Vary", counter("r"));
  const after = e.apply(clip);
  assert.equal(e.label, "Vary");
  assert.deepEqual(after.tracks[0]?.notes, [note("c", 127, 3), note("r0", 67, 0, 2, 90)]);
});

test("merging an answer shifts it, joins tracks of the same name or adds new ones, and grows the clip", () => {
  const answer: Clip = {
    tempo: 120,
    lengthBeats: 4,
    tracks: [
      { id: "x1", name: "lead", program: 80, isDrums: false, notes: [note("m1", 62, 0)] },
      { id: "x2", name: "Bass", program: 33, isDrums: false, notes: [note("m2", 36, 1)] },
      { id: "x3", name: "Empty", program: 0, isDrums: false, notes: [] },
    ],
  };
  const joined = mergeClip(answer, { shiftBeats: 8, joinByName: true }).apply(clip);
  assert.equal(joined.lengthBeats, 12);
  assert.deepEqual(
    joined.tracks.map((t) => t.name),
    ["Lead", "Drums", "Bass"],
  );
  assert.deepEqual(find(joined, "m1"), note("m1", 62, 8));
  assert.deepEqual(find(joined, "m2"), note("m2", 36, 9));
  const apart = mergeClip(answer).apply(clip);
  assert.deepEqual(
    apart.tracks.map((t) => t.name),
    ["Lead", "Drums", "lead", "Bass"],
  );
  assert.equal(apart.lengthBeats, 8);
});

test("combined edits apply in order", () => {
  const e = combine("Move and louder", [moveNotes(["a"], 1, 0), setVelocity(["a"], { delta: 10 })]);
  assert.deepEqual(find(e.apply(clip), "a"), note("a", 60, 1, 1, 110));
});

test("grid sizes follow the time signature", () => {
  const table: Array<[[number, number], Array<[string, number]>]> = [
    [
      [4, 4],
      [
        ["Bar", 4],
        ["1/4", 1],
        ["1/8", 0.5],
        ["1/16", 0.25],
        ["1/4T", 2 / 3],
        ["1/8T", 1 / 3],
      ],
    ],
    [
      [6, 8],
      [
        ["Bar", 3],
        ["1/8", 0.5],
        ["1/16", 0.25],
        ["1/32", 0.125],
        ["1/8T", 1 / 3],
        ["1/16T", 1 / 6],
      ],
    ],
    [
      [7, 8],
      [
        ["Bar", 3.5],
        ["1/8", 0.5],
        ["1/16", 0.25],
        ["1/32", 0.125],
        ["1/8T", 1 / 3],
        ["1/16T", 1 / 6],
      ],
    ],
    [
      [2, 2],
      [
        ["Bar", 4],
        ["1/2", 2],
        ["1/4", 1],
        ["1/8", 0.5],
        ["1/2T", 4 / 3],
        ["1/4T", 2 / 3],
      ],
    ],
  ];
  for (const [sig, want] of table)
    assert.deepEqual(
      gridSizes(sig).map((g) => [g.label, g.beats]),
      want,
      sig.join("/"),
    );
});

test("snapping finds the nearest grid line, or the one at or before", () => {
  const table: Array<[number, number, number, number]> = [
    [1.1, 0.5, 1, 1],
    [1.3, 0.5, 1.5, 1],
    [0.34, 1 / 3, 1 / 3, 1 / 3],
    [2.9999999, 1, 3, 3],
  ];
  for (const [beat, grid, nearest, down] of table) {
    assert.equal(snapToGrid(beat, grid), nearest, `${beat} on ${grid}`);
    assert.equal(snapDown(beat, grid), down, `${beat} down on ${grid}`);
  }
});

test("a selection of 200,000 notes moves, duplicates and pastes without running out of stack", () => {
  const notes = Array.from({ length: 200000 }, (_, i) => note(`n${i}`, 40 + (i % 40), i / 8, 0.125));
  const big: Clip = { tempo: 120, lengthBeats: 25000, tracks: [{ id: "t", name: "Many", program: 0, isDrums: false, notes }] };
  const ids = notes.map((n) => n.id);
  // The highest key is 79, so the group rises by 48 at most.
  assert.equal(find(moveNotes(ids, -1, 100).apply(big), "n8")?.pitch, 48 + 48, "the group stops at the top key");
  assert.equal(duplicate(ids, counter("d")).apply(big).tracks[0]?.notes.length, 400000);
  assert.equal(pasteNotes(copyNotes(big, ids), 0, counter("p")).apply(big).tracks[0]?.notes.length, 400000);
});
