import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip, Note } from "../../src/music/clip";
import {
  exportName,
  miniRollBars,
  projectLabel,
  readStoredTake,
  readTakeProjects,
  recordingEdit,
  recordingTrackName,
  takeClipKey,
  takeClipValue,
  takeFolderName,
  takeProjectsValue,
  whenLabel,
  withProjectTakes,
} from "../../src/state/takeLibrary";
import { safeTakeName, type TakeRecord } from "../../src/state/takes";

function take(name: string, time: number, title = name): TakeRecord {
  return { name, title, time, parts: ["Bass"], path: `/data/Quarvel/takes/${name}/${name}.mid`, folder: `/data/Quarvel/takes/${name}` };
}

test("the projects index follows each project's takes list: counts, first and last times, newest project last", () => {
  let index = withProjectTakes([], "a", [take("x", 100), take("y", 300)]);
  assert.deepEqual(index, [{ sessionId: "a", first: 100, last: 300, count: 2 }]);
  index = withProjectTakes(index, "b", [take("z", 200)]);
  index = withProjectTakes(index, "a", [take("x", 100), take("y", 300), take("w", 500)]);
  assert.deepEqual(
    index.map((p) => [p.sessionId, p.first, p.last, p.count]),
    [
      ["b", 200, 200, 1],
      ["a", 100, 500, 3],
    ],
  );
  // A project whose takes all went keeps its line, with none.
  index = withProjectTakes(index, "b", []);
  assert.deepEqual(
    index.find((p) => p.sessionId === "b"),
    { sessionId: "b", first: 200, last: 200, count: 0 },
  );
});

test("the projects index is read without trusting it: damaged, nameless and repeated entries are left out", () => {
  const stored = takeProjectsValue([{ sessionId: "a", first: 1, last: 2, count: 3 }]);
  assert.deepEqual(readTakeProjects(JSON.parse(JSON.stringify(stored))), [{ sessionId: "a", first: 1, last: 2, count: 3 }]);
  const table: Array<[unknown, number]> = [
    [null, 0],
    ["text", 0],
    [{ projects: "no" }, 0],
    [{ projects: [{ sessionId: "" }, { sessionId: 4 }, null, { sessionId: "b", first: "x", count: -2 }, { sessionId: "b", count: 9 }] }, 1],
  ];
  for (const [value, count] of table) assert.equal(readTakeProjects(value).length, count, JSON.stringify(value));
  assert.deepEqual(readTakeProjects({ projects: [{ sessionId: "b", first: "x", count: -2 }] }), [
    { sessionId: "b", first: 0, last: 0, count: 0 },
  ]);
});

test("a take's notes are stored under a key of plain characters that differs for every folder name", () => {
  const names = ["20261213-070509-café", "20261213-070509-caf", "20261213-070509-caf#", "a".repeat(300)];
  const keys = names.map(takeClipKey);
  assert.equal(new Set(keys).size, names.length);
  for (const key of keys) {
    assert.match(key, /^quarvel-takeclip-[A-Za-z0-9_-]+$/);
    assert.ok(key.length <= 128, key);
  }
  assert.equal(takeClipKey(names[0] as string), keys[0]);
});

test("a take's stored notes read back with their meter and MIDI name; damaged values read as none", () => {
  const clip = {
    tempo: 96,
    lengthBeats: 6,
    tracks: [{ name: "Lead", program: 81, isDrums: false, notes: [{ pitch: 70, start: 0.5, duration: 1, velocity: 99 }] }],
  };
  const back = readStoredTake(JSON.parse(JSON.stringify(takeClipValue({ clip, timeSig: [3, 4], midiName: "groove" }))));
  assert.deepEqual(back, { clip, timeSig: [3, 4], midiName: "groove" });
  assert.equal(readStoredTake(null), null);
  assert.equal(readStoredTake({ clip: "x" }), null);
  assert.deepEqual(readStoredTake({ clip: { tracks: [] }, timeSig: [5, 3] })?.timeSig, [4, 4]);
});

test("an export proposes the take's own title as a safe file name, else its file name", () => {
  const table: Array<[TakeRecord, string]> = [
    [take("20261213-070509-groove", 1), "20261213-070509-groove.mid"],
    [take("20261213-070509-groove", 1, "Night bus: take 2"), "Night bus take 2.mid"],
    [take("20261213-070509-groove", 1, "../.."), "20261213-070509-groove.mid"],
    [take("20261213-070509-groove", 1, "  "), "20261213-070509-groove.mid"],
  ];
  for (const [t, want] of table) {
    assert.equal(exportName(t), want, t.title);
    assert.equal(safeTakeName(exportName(t)), exportName(t));
  }
});

test("the folder deleted is the last part of the take folder's path, else the take's name", () => {
  assert.equal(takeFolderName(take("groove", 1)), "groove");
  assert.equal(takeFolderName({ ...take("groove", 1), folder: "" }), "groove");
  assert.equal(takeFolderName({ ...take("groove", 1), folder: "C:\\Users\\x\\takes\\other\\" }), "other");
});

test("times read as today, yesterday, a date this year, or a date with its year", () => {
  const now = new Date(2026, 11, 13, 10, 0).getTime();
  const table: Array<[number, string]> = [
    [new Date(2026, 11, 13, 7, 5).getTime(), "today 07:05"],
    [new Date(2026, 11, 12, 23, 59).getTime(), "yesterday 23:59"],
    [new Date(2026, 2, 3, 9, 2).getTime(), "3 Mar 09:02"],
    [new Date(2025, 11, 3, 9, 2).getTime(), "3 Dec 2025"],
    [0, "some time ago"],
  ];
  for (const [time, want] of table) assert.equal(whenLabel(time, now), want);
  assert.equal(projectLabel({ sessionId: "me", first: 0, last: 0, count: 1 }, "me", now), "This project · 1 take");
  assert.equal(
    projectLabel(
      { sessionId: "o", first: new Date(2026, 11, 1, 8, 0).getTime(), last: new Date(2026, 11, 12, 9, 30).getTime(), count: 4 },
      "me",
      now,
    ),
    "Project of 1 Dec 08:00 · 4 takes",
  );
});

test("the mini roll spans the clip's length and its pitch range, at least an octave tall", () => {
  const clip = {
    lengthBeats: 8,
    tracks: [
      { name: "a", program: 0, isDrums: false, notes: [{ pitch: 60, start: 0, duration: 2, velocity: 90 }] },
      { name: "b", program: 0, isDrums: false, notes: [{ pitch: 84, start: 6, duration: 2, velocity: 90 }] },
    ],
  };
  const bars = miniRollBars(clip, 200, 50);
  assert.equal(bars.length, 2);
  const [low, high] = bars as [(typeof bars)[number], (typeof bars)[number]];
  assert.deepEqual([low.x, low.w, low.track], [0, 50, 0]);
  assert.deepEqual([high.x, high.w, high.track], [150, 50, 1]);
  assert.ok(high.y < low.y, "higher notes are drawn higher");
  for (const b of bars) assert.ok(b.y >= 0 && b.y + b.h <= 50 + 1e-9);
  // One note alone sits in the middle of an octave, not as a wall.
  const one = miniRollBars({ lengthBeats: 4, tracks: [{ notes: [{ pitch: 60, start: 0, duration: 1 }] }] }, 100, 26);
  assert.ok((one[0]?.h ?? 0) <= 26 / 6 + 1e-9);
  assert.deepEqual(miniRollBars({ lengthBeats: 4, tracks: [] }, 100, 26), []);
});

test("a recording lands as one edit: a new named track, whole bars, and the host's tempo on an empty clip", () => {
  const notes: Note[] = [
    { id: "n1", pitch: 62, start: 0.05, duration: 0.5, velocity: 90 },
    { id: "n2", pitch: 64, start: 4.5, duration: 1, velocity: 80 },
  ];
  const empty: Clip = { tempo: 120, lengthBeats: 0, tracks: [] };
  const edit = recordingEdit("rec", "Played in", notes, 4, 97.5);
  assert.equal(edit.label, "Record");
  const after = edit.apply(empty);
  assert.equal(after.tempo, 97.5);
  assert.equal(after.lengthBeats, 8);
  assert.deepEqual(
    after.tracks.map((t) => [t.id, t.name, t.notes.length]),
    [["rec", "Played in", 2]],
  );

  const existing: Clip = { tempo: 110, lengthBeats: 16, tracks: [{ id: "t", name: "Played in", program: 0, isDrums: false, notes: [] }] };
  const name = recordingTrackName(existing);
  assert.equal(name, "Played in 2");
  const over = recordingEdit("rec2", name, notes, 3, 97.5).apply(existing);
  assert.equal(over.tempo, 110, "a clip with parts keeps its tempo");
  assert.equal(over.lengthBeats, 16);
  assert.deepEqual(
    over.tracks.map((t) => t.name),
    ["Played in", "Played in 2"],
  );
  assert.equal(recordingEdit("x", "y", [], 4, 100).apply(existing), existing, "no notes, no change");
  assert.equal(recordingTrackName(null), "Played in");
});
