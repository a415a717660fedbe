import assert from "node:assert/strict";
import { test } from "node:test";
import { drumLanes } from "../../src/music/generalMidi";
import {
  firstVisibleIndex,
  fitView,
  gridLines,
  labelFonts,
  pitchToY,
  rowOf,
  yToPitch,
  zoomAt,
  type Viewport,
} from "../../src/ui/roll/rollGeometry";

const view: Viewport = { beatStart: 0, pxPerBeat: 40, pitchTop: 72, rowHeight: 10, width: 640, height: 300 };

test("grid lines follow the time signature: bars, beats and their numbers", () => {
  const fourFour = gridLines(view, [4, 4]);
  assert.deepEqual(
    fourFour.filter((l) => l.kind === "bar").map((l) => [l.beat, l.bar]),
    [
      [0, 1],
      [4, 2],
      [8, 3],
      [12, 4],
      [16, 5],
    ],
  );
  // 6/8: bars of three quarter notes, beat lines every eighth.
  const sixEight = gridLines(view, [6, 8]);
  assert.deepEqual(
    sixEight
      .filter((l) => l.kind === "bar")
      .map((l) => l.beat)
      .slice(0, 3),
    [0, 3, 6],
  );
  assert.ok(sixEight.some((l) => l.kind === "beat" && l.beat === 0.5));
});

test("zoomed far out, lines thin to every few bars instead of crowding", () => {
  const far = { ...view, pxPerBeat: 4, width: 1000 };
  const lines = gridLines(far, [4, 4]);
  assert.ok(lines.every((l) => l.kind === "bar"));
  const gaps = lines.slice(1).map((l, i) => (l.beat - (lines[i]?.beat ?? 0)) * far.pxPerBeat);
  assert.ok(
    gaps.every((g) => g >= 24),
    JSON.stringify(gaps),
  );
});

test("the first note that may show is found by its start and the longest note", () => {
  const notes = [0, 1, 2, 3, 10, 11, 12].map((start) => ({ start, duration: 1, pitch: 60 }));
  assert.equal(firstVisibleIndex(notes, 10, 1), 4);
  assert.equal(firstVisibleIndex(notes, 10, 8), 2);
  assert.equal(firstVisibleIndex(notes, 100, 1), notes.length);
  assert.equal(firstVisibleIndex([], 5, 1), 0);
});

test("pitch rows and y positions are inverse", () => {
  for (const pitch of [72, 60, 45]) assert.equal(yToPitch(view, pitchToY(view, pitch) + 1), pitch);
});

test("drum lanes: every key the drums use plus kick, snare and hats, or a starter kit for an empty track", () => {
  const table: Array<[string, number[], number[]]> = [
    ["an empty drum track gets a kit to draw on", [], [36, 38, 39, 42, 45, 46, 48, 49, 50, 51]],
    ["a kick-and-clap loop keeps the core lanes too", [36, 39, 36, 39], [36, 38, 39, 42, 46]],
    ["congas and a cowbell get lanes of their own", [56, 62, 63, 36], [36, 38, 42, 46, 56, 62, 63]],
  ];
  for (const [what, used, lanes] of table) assert.deepEqual(drumLanes(used), lanes, what);
});

test("on drum lanes a row is a lane: each lane's key and y position are inverse, and a key without a lane falls between", () => {
  const lanes = drumLanes([36, 38, 42, 49]);
  const v: Viewport = { ...view, pitchTop: lanes.length - 1, rowHeight: 20, lanes };
  for (const pitch of lanes) assert.equal(yToPitch(v, pitchToY(v, pitch) + 1), pitch);
  // The top lane is the highest key, the bottom lane the kick.
  assert.equal(yToPitch(v, 1), 49);
  assert.equal(yToPitch(v, (lanes.length - 1) * 20 + 1), 36);
  assert.equal(rowOf(v, 40), 1.5, "a key between Snare and Closed hat is drawn between their lanes");
  // Beyond the last lane the nearest lane answers, so a drag past the edge lands on a drum.
  assert.equal(yToPitch(v, lanes.length * 20 + 50), 36);
});

test("zooming keeps the beat under the pointer in place", () => {
  const zoomed = zoomAt({ ...view, beatStart: 8 }, 200, 2);
  assert.equal(zoomed.pxPerBeat, 80);
  assert.equal(8 + 200 / 40, zoomed.beatStart + 200 / 80);
});

test("a fitted view shows the whole clip and its pitch range", () => {
  const v = fitView(800, 400, 32, { low: 36, high: 84 });
  assert.equal(v.pxPerBeat, 25);
  const visibleLow = v.pitchTop - v.height / v.rowHeight;
  assert.ok(v.pitchTop >= 84 && visibleLow <= 36, JSON.stringify(v));
});

test("a fitted view on drum lanes shows every lane, rows tall enough for names", () => {
  const lanes = drumLanes([36, 38, 42]);
  const v = fitView(800, 400, 16, { low: 36, high: 42 }, lanes);
  assert.equal(v.pitchTop, lanes.length - 1);
  assert.ok(v.rowHeight >= 14 && v.rowHeight * lanes.length <= 400, JSON.stringify(v));
  assert.equal(v.pxPerBeat, 50);
});

test("label fonts follow the view: octave names fill their rows, bar numbers grow with the roll but fit the ruler", () => {
  const table: Array<[string, Partial<Viewport>, number | null, number]> = [
    ["thin rows still name their octaves, taller than a row", { rowHeight: 4, height: 120 }, 8, 10],
    ["rows of 10 px", { rowHeight: 10, height: 300 }, 8, 11],
    ["rows of 24 px, a large window", { rowHeight: 24, height: 1400 }, 14, 14],
    ["a small window", { rowHeight: 8, height: 150 }, 8, 10],
  ];
  for (const [name, change, keys, bars] of table) {
    const fonts = labelFonts({ ...view, ...change }, 22);
    assert.equal(fonts.keys, keys, name);
    assert.equal(fonts.bars, bars, name);
    assert.ok(fonts.barGap >= fonts.bars * 2.5, name);
  }
  assert.ok(labelFonts({ ...view, height: 1400 }, 16).bars <= 16 * 0.65 + 0.5, "never taller than the ruler allows");
});
