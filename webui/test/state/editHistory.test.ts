import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip } from "../../src/music/clip";
import { deleteNotes, moveNotes, transpose } from "../../src/music/edits";
import { EditHistory } from "../../src/state/editHistory";

const clip: Clip = {
  tempo: 100,
  lengthBeats: 4,
  tracks: [{ id: "t", name: "Piano", program: 0, isDrums: false, notes: [{ id: "a", pitch: 60, start: 0, duration: 1, velocity: 90 }] }],
};

test("every edit is undone and redone in order, with its label for the buttons", () => {
  const h = new EditHistory(clip);
  assert.equal(h.canUndo, false);
  assert.equal(h.undoLabel, null);
  h.apply(moveNotes(["a"], 1, 0));
  const moved = h.current;
  h.apply(transpose(["a"], 12));
  const transposed = h.current;
  h.apply(deleteNotes(["a"]));
  assert.equal(h.undoLabel, "Delete note");
  assert.equal(h.undo(), transposed);
  assert.equal(h.undo(), moved);
  assert.equal(h.undo(), clip);
  assert.equal(h.canUndo, false);
  assert.equal(h.undo(), clip, "undo with nothing left changes nothing");
  assert.equal(h.redoLabel, "Move notes");
  assert.equal(h.redo(), moved);
  assert.equal(h.redo(), transposed);
  assert.equal(h.canRedo, true);
});

test("a new edit after undo drops the redo steps; an edit that changes nothing leaves no step", () => {
  const h = new EditHistory(clip);
  h.apply(moveNotes(["a"], 1, 0));
  h.undo();
  assert.equal(h.apply(moveNotes(["missing"], 1, 0)), false);
  assert.equal(h.canRedo, true, "a no-op does not drop redo");
  assert.equal(h.apply(transpose(["a"], 1)), true);
  assert.equal(h.canRedo, false);
  assert.equal(h.depth, 1);
});

test("the history has no limit within a session, and reset starts over", () => {
  const h = new EditHistory(clip);
  for (let i = 0; i < 2000; ++i) h.apply(moveNotes(["a"], 0, i % 2 === 0 ? 1 : -1));
  assert.equal(h.depth, 2000);
  while (h.canUndo) h.undo();
  assert.equal(h.current, clip);
  h.reset(clip);
  assert.equal(h.canRedo, false);
});

test("a clip is held while it or an edit made on it is in effect, not once undone or replaced by a new branch", () => {
  const h = new EditHistory(clip);
  h.apply(moveNotes(["a"], 1, 0));
  const landed = h.current;
  const cases: Array<[string, () => void, boolean]> = [
    ["on the roll", () => {}, true],
    ["edited on since", () => h.apply(transpose(["a"], 12)), true],
    ["the later edit undone", () => h.undo(), true],
    ["itself undone", () => h.undo(), false],
    ["redone", () => h.redo(), true],
    ["undone, then another edit made instead", () => (h.undo(), h.apply(transpose(["a"], 1))), false],
  ];
  for (const [when, step, held] of cases) {
    step();
    assert.equal(h.holds(landed), held, when);
  }
});
