import assert from "node:assert/strict";
import { test } from "node:test";
import { editShortcuts } from "../../src/ui/editKeys";
import { takeShortcuts } from "../../src/ui/takeKeys";
import { enterBelongsToTarget, shortcutGroups } from "../../src/ui/pageKeys";

test("the shortcuts sheet lists every key once, the roll's edits and the page's own", () => {
  const keys = shortcutGroups.flatMap((g) => g.keys.map(([k]) => k));
  for (const [k] of [...editShortcuts, ...takeShortcuts]) assert.ok(keys.includes(k), k);
  for (const k of ["Space", "Enter", "Ctrl/⌘ Enter", "?"]) assert.ok(keys.includes(k), k);
  // Gestures have no keys, so the sheet names them too.
  for (const k of ["Double-click", "Drag a note's end", "Alt drag", "Ctrl/⌘ wheel"]) assert.ok(keys.includes(k), k);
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
