import assert from "node:assert/strict";
import { test } from "node:test";
import {
  defaultGroups,
  groupStarts,
  groupingChoices,
  groupsFor,
  meterGrid,
  meterText,
  parseGroups,
  strengthAt,
} from "../../src/music/meter";

test("meters are grouped as they are felt", () => {
  const cases: ReadonlyArray<[[number, number], number[]]> = [
    [
      [4, 4],
      [1, 1, 1, 1],
    ],
    [
      [3, 4],
      [1, 1, 1],
    ],
    [
      [6, 8],
      [3, 3],
    ],
    [
      [9, 8],
      [3, 3, 3],
    ],
    [
      [12, 8],
      [3, 3, 3, 3],
    ],
    [
      [7, 8],
      [2, 2, 3],
    ],
    [
      [5, 8],
      [2, 3],
    ],
    [
      [3, 8],
      [1, 1, 1],
    ],
    [
      [4, 8],
      [2, 2],
    ],
    [
      [2, 2],
      [1, 1],
    ],
  ];
  for (const [sig, groups] of cases) assert.deepEqual(defaultGroups(sig), groups, `${sig[0]}/${sig[1]}`);
});

test("a chosen grouping holds when it adds up to the bar, and is read from text", () => {
  assert.deepEqual(parseGroups("3+2+2", [7, 8]), [3, 2, 2]);
  assert.deepEqual(parseGroups(" 2 2 3 ", [7, 8]), [2, 2, 3]);
  assert.equal(parseGroups("3+3", [7, 8]), null);
  assert.equal(parseGroups("2+x", [7, 8]), null);
  assert.deepEqual(groupsFor([7, 8], [3, 2, 2]), [3, 2, 2]);
  assert.deepEqual(groupsFor([6, 8], [3, 2, 2]), [3, 3]);
  assert.deepEqual(groupsFor([7, 8], null), [2, 2, 3]);
  assert.deepEqual(
    groupingChoices([7, 8]).map((g) => g.join("+")),
    ["2+2+3", "2+3+2", "3+2+2"],
  );
  assert.deepEqual(groupingChoices([4, 4]), [[1, 1, 1, 1]]);
});

test("group starts and strengths are in quarter-note beats", () => {
  assert.deepEqual(groupStarts([7, 8], [2, 2, 3]), [0, 1, 2]);
  assert.deepEqual(groupStarts([6, 8], [3, 3]), [0, 1.5]);
  const seven = meterGrid([7, 8], [3, 2, 2]);
  assert.deepEqual(
    [0, 0.5, 1.5, 2.5, 3, 3.25, 3.5, 5].map((b) => strengthAt(b, seven)),
    ["downbeat", "unit", "group", "group", "unit", "between", "downbeat", "group"],
  );
  assert.equal(meterText([7, 8], [2, 2, 3]), "7/8, each bar grouped 2+2+3 eighths");
});
