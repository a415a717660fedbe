import assert from "node:assert/strict";
import { test } from "node:test";
import { placeTip } from "../../src/ui/tooltips";

test("a tip stays inside the window at every edge: below its control, above it when there is no room, moved in from the sides", () => {
  const view = { width: 720, height: 480 };
  const tip = { width: 200, height: 40 };
  const table: Array<[string, { left: number; top: number; width: number; height: number }, { left: number; top: number }]> = [
    ["in the middle: centred below", { left: 300, top: 100, width: 80, height: 24 }, { left: 240, top: 130 }],
    ["at the left edge: moved in", { left: 0, top: 100, width: 30, height: 24 }, { left: 4, top: 130 }],
    ["at the right edge: moved in", { left: 700, top: 100, width: 20, height: 24 }, { left: 516, top: 130 }],
    ["at the bottom: above the control", { left: 300, top: 450, width: 80, height: 24 }, { left: 240, top: 404 }],
    ["in the bottom right corner: above and moved in", { left: 690, top: 456, width: 30, height: 24 }, { left: 516, top: 410 }],
  ];
  for (const [what, anchor, at] of table) {
    const got = placeTip(anchor, tip, view);
    assert.deepEqual(got, at, what);
    assert.ok(got.left >= 0 && got.top >= 0 && got.left + tip.width <= view.width && got.top + tip.height <= view.height, what);
  }
});

test("a tip taller than the room above and below its control still starts inside the window", () => {
  const got = placeTip({ left: 10, top: 20, width: 100, height: 400 }, { width: 300, height: 200 }, { width: 720, height: 480 });
  assert.deepEqual(got, { left: 4, top: 276 });
});
