import assert from "node:assert/strict";
import { test } from "node:test";
import { defaultMusicSettings } from "../../src/state/settings";
import { maxHistoryEntries, projectStorageKey, readProject, withEntry, type HistoryEntry } from "../../src/state/project";

const clip = {
  tempo: 100,
  lengthBeats: 8,
  tracks: [{ name: "Bass", program: 33, isDrums: false, notes: [{ pitch: 40, start: 0, duration: 1, velocity: 90 }] }],
};

function entry(i: number): HistoryEntry {
  return { id: `e${i}`, time: i, prompt: `idea ${i}`, service: "openai", model: "m", settings: defaultMusicSettings(), clip, repairs: [] };
}

test("a project's storage key keeps only file-name-safe characters of the session", () => {
  assert.equal(projectStorageKey("ab12-CD_ef"), "quarvel-project-ab12-CD_ef");
  assert.equal(projectStorageKey("../x/y:z"), "quarvel-project-xyz");
});

test("a stored project reads back its entries and current clip; damaged parts are left out", () => {
  const stored = { entries: [entry(1), { id: 5 }, "x", entry(2)], current: clip };
  const read = readProject(JSON.parse(JSON.stringify(stored)));
  assert.deepEqual(
    read.entries.map((e) => e.id),
    ["e1", "e2"],
  );
  assert.deepEqual(read.current, clip);
  assert.deepEqual(readProject(null), { entries: [], current: null });
});

test("stored notes outside MIDI's ranges are clamped rather than trusted", () => {
  const read = readProject({
    current: {
      tempo: 90,
      lengthBeats: 4,
      tracks: [{ name: "x", program: 999, notes: [{ pitch: 300, start: -2, duration: 1, velocity: 0 }] }],
    },
  });
  assert.deepEqual(read.current?.tracks[0]?.notes[0], { pitch: 127, start: 0, duration: 1, velocity: 1 });
  assert.equal(read.current?.tracks[0]?.program, 127);
});

test("the history keeps the newest entries and makes the newest clip the current one", () => {
  let project = readProject(null);
  for (let i = 0; i < maxHistoryEntries + 5; ++i) project = withEntry(project, entry(i));
  assert.equal(project.entries.length, maxHistoryEntries);
  assert.equal(project.entries[0]?.id, "e5");
  assert.deepEqual(project.current, clip);
});

test("an action's entry keeps the idea apart from the action, also when an earlier page joined them", () => {
  const clip = { tempo: 100, lengthBeats: 4, tracks: [] };
  const read = readProject({
    entries: [
      { id: "a", time: 1, prompt: "Vary the selection: dark groove", service: "openai", model: "m", settings: {}, clip, repairs: [] },
      { id: "b", time: 2, prompt: "dark groove", action: "Continue", service: "openai", model: "m", settings: {}, clip, repairs: [] },
      { id: "c", time: 3, prompt: "Harmonies: a title of my own", service: "openai", model: "m", settings: {}, clip, repairs: [] },
    ],
  });
  assert.deepEqual(
    read.entries.map((e) => [e.prompt, e.action]),
    [
      ["dark groove", "Vary the selection"],
      ["dark groove", "Continue"],
      ["Harmonies: a title of my own", undefined],
    ],
  );
});
