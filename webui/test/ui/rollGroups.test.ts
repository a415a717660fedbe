import assert from "node:assert/strict";
import { test } from "node:test";
import { gridSizes } from "../../src/music/edits";
import { gridLines, type Viewport } from "../../src/ui/roll/rollGeometry";

const view: Viewport = { beatStart: 0, pxPerBeat: 40, pitchTop: 80, rowHeight: 10, width: 280, height: 300 };

test("the roll's beat lines fall on the beat groups: 7/8 as 2+2+3 and 3+2+2, 6/8 in threes", () => {
  const beats = (groups: number[], sig: [number, number]) =>
    gridLines(view, sig, 6, groups)
      .filter((l) => l.kind === "beat")
      .map((l) => l.beat);
  assert.deepEqual(beats([2, 2, 3], [7, 8]), [1, 2, 4.5, 5.5]);
  assert.deepEqual(beats([3, 2, 2], [7, 8]), [1.5, 2.5, 5, 6]);
  assert.deepEqual(beats([3, 3], [6, 8]), [1.5, 4.5]);
  const subs = gridLines(view, [7, 8], 6, [2, 2, 3])
    .filter((l) => l.kind === "sub" && l.beat < 3.5)
    .map((l) => l.beat);
  assert.ok([0.5, 1.5, 2.5, 3].every((b) => subs.includes(b)));
  assert.deepEqual(
    gridLines(view, [7, 8], 6, [2, 2, 3])
      .filter((l) => l.kind === "bar")
      .map((l) => l.beat),
    [0, 3.5, 7],
  );
});

test("compound meters offer their felt beat as a grid; uneven groups keep the eighth grid", () => {
  assert.deepEqual(
    gridSizes([6, 8], [3, 3])
      .slice(0, 3)
      .map((g) => [g.label, g.beats]),
    [
      ["Bar", 3],
      ["3/8 (beat)", 1.5],
      ["1/8", 0.5],
    ],
  );
  assert.ok(!gridSizes([7, 8], [2, 2, 3]).some((g) => g.id === "group"));
  assert.ok(!gridSizes([4, 4], [1, 1, 1, 1]).some((g) => g.id === "group"));
});
