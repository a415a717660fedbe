import assert from "node:assert/strict";
import { test } from "node:test";
import { editShortcuts } from "../../src/ui/editKeys";
import { takeShortcuts } from "../../src/ui/takeKeys";
import { enterBelongsToTarget, selectionStart, shortcutGroups } from "../../src/ui/pageKeys";
import type { Clip } from "../../src/music/clip";

const clip: Clip = {
  tempo: 120,
  lengthBeats: 8,
  tracks: [
    { id: "a", name: "A", program: 0, isDrums: false, notes: [{ id: "n1", pitch: 60, start: 3, duration: 1, velocity: 90 }, { id: "n2", pitch: 62, start: 1.5, duration: 1, velocity: 90 }] },
    { id: "b", name: "B", program: 0, isDrums: false, notes: [{ id: "n3", pitch: 40, start: 2, duration: 1, velocity: 90 }] },
  ],
};

test("Enter plays from the earliest selected note, across tracks, or from the top", () => {
  const cases: Array<[string[], number]> = [[["n1"], 3], [["n1", "n3"], 2], [["n1", "n2", "n3"], 1.5], [[], 0], [["gone"], 0]];
  for (const [ids, beat] of cases) assert.equal(selectionStart(clip, new Set(ids)), beat, ids.join());
  assert.equal(selectionStart(null, new Set(["n1"])), 0);
});

test("the shortcuts sheet lists every key once, the roll's edits and the page's own", () => {
  const keys = shortcutGroups.flatMap((g) => g.keys.map(([k]) => k));
  for (const [k] of [...editShortcuts, ...takeShortcuts]) assert.ok(keys.includes(k), k);
  for (const k of ["Space", "Enter", "Ctrl/⌘ Enter", "?"]) assert.ok(keys.includes(k), k);
  for (const group of shortcutGroups) {
    const what = group.keys.map(([, w]) => w);
    assert.equal(new Set(what).size, what.length, group.title);
  }
});

test("Enter on a button or a link keeps its own meaning", () => {
  assert.equal(enterBelongsToTarget({ tagName: "BUTTON" } as unknown as EventTarget), true);
  assert.equal(enterBelongsToTarget({ tagName: "A" } as unknown as EventTarget), true);
  assert.equal(enterBelongsToTarget({ tagName: "CANVAS" } as unknown as EventTarget), false);
  assert.equal(enterBelongsToTarget(null), false);
});
