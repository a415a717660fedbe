import assert from "node:assert/strict";
import { test } from "node:test";
import { defaultSettings, effectiveTiming, readSettings } from "../../src/state/settings";

test("stored settings that are missing, damaged or of another shape read as the defaults", () => {
  for (const stored of [null, [], "text", 42, { services: "no", music: 7 }]) {
    assert.deepEqual(readSettings(stored), defaultSettings(), JSON.stringify(stored));
  }
});

test("services keep their fields; unknown kinds and entries without an id are left out", () => {
  const read = readSettings({
    services: [
      { id: "a", kind: "compatible", label: "Ollama", baseUrl: "http://localhost:11434/v1", model: "llama3", structured: false },
      { id: "b", kind: "anthropic", label: "Claude", baseUrl: "https://evil.example/v1", model: "claude" },
      { id: "c", kind: "made-up" },
      { kind: "openai" },
    ],
    activeServiceId: "b",
  });
  assert.deepEqual(
    read.services.map((s) => s.id),
    ["a", "b"],
  );
  assert.equal(read.services[0]?.structured, false);
  // Only a compatible server's address is the user's to choose.
  assert.equal(read.services[1]?.baseUrl, "https://api.anthropic.com/v1");
  assert.equal(read.activeServiceId, "b");
});

test("an active service that no longer exists falls back to the first one", () => {
  const read = readSettings({ services: [{ id: "x", kind: "openai" }], activeServiceId: "gone" });
  assert.equal(read.activeServiceId, "x");
});

test("musical settings are clamped to what the page can ask for", () => {
  const { music } = readSettings({
    music: {
      tempo: 9999,
      bars: 0,
      adventurous: 3,
      timeSig: [7, 3],
      parts: [{ role: "bass" }, { role: "program", program: 300 }, { role: "program", program: 40 }],
    },
  });
  assert.equal(music.tempo, 400);
  assert.equal(music.bars, 1);
  assert.equal(music.adventurous, 1);
  assert.equal(music.timeSig, null);
  assert.deepEqual(music.parts, [{ role: "bass" }, { role: "program", program: 40 }]);
});

test("tempo and meter follow the host unless the user set their own", () => {
  const music = defaultSettings().music;
  assert.deepEqual(effectiveTiming(music, { bpm: 98.5, timeSig: [6, 8] }), { tempo: 98.5, timeSig: [6, 8] });
  assert.deepEqual(effectiveTiming(music, { bpm: null, timeSig: null }), { tempo: 120, timeSig: [4, 4] });
  assert.deepEqual(effectiveTiming({ ...music, tempo: 140, timeSig: [3, 4] }, { bpm: 98.5, timeSig: [6, 8] }), {
    tempo: 140,
    timeSig: [3, 4],
  });
});

test("a form an earlier page stored untouched reads as open; one the musician set keeps its values", () => {
  const oldDefaults = {
    key: "C",
    scale: "major",
    tempo: null,
    timeSig: null,
    bars: 8,
    parts: [{ role: "melody" }, { role: "chords" }, { role: "bass" }, { role: "drums" }],
    style: "",
    adventurous: 0.5,
  };
  const open = readSettings({ version: 1, services: [], music: oldDefaults }).music;
  assert.deepEqual([open.key, open.bars, open.parts], ["", null, []]);
  const set = readSettings({ version: 1, services: [], music: { ...oldDefaults, key: "E", scale: "minor" } }).music;
  assert.deepEqual([set.key, set.scale, set.bars, set.parts.length], ["E", "minor", 8, 4]);
  const current = readSettings({ version: 2, services: [], music: oldDefaults }).music;
  assert.deepEqual([current.key, current.bars], ["C", 8], "a page that knows open values stored C major on purpose");
  assert.equal(
    readSettings({ version: 2, services: [], music: { ...oldDefaults, key: "H" } }).music.key,
    "",
    "a key that is no key reads as open",
  );
});
