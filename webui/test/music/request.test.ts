import assert from "node:assert/strict";
import { test } from "node:test";
import { readIdea } from "../../src/music/idea";
import { generateUserText } from "../../src/music/prompt";
import { dismissalKey, expectationFor, resolveRequest, type FormMusic } from "../../src/music/request";

const untouched: FormMusic = { key: "", scale: "major", tempo: null, timeSig: null, bars: null, parts: [], style: "", adventurous: 0.5 };
const noHost = { bpm: null, timeSig: null };
const idea = "a laid-back neo-soul groove in E minor, 4 bars, keys bass and drums";

test("an untouched form takes the idea's values, says they came from it, and the request states each once", () => {
  const r = resolveRequest(untouched, readIdea(idea), noHost);
  assert.equal(r.fromIdea, "E minor · 4 bars · Electric Piano 1, bass, drums · laid-back, neo-soul".replace("Electric Piano 1", "keys"));
  assert.deepEqual(r.disagreements, []);
  assert.deepEqual([r.settings.key, r.settings.scale, r.settings.bars, r.settings.tempo], ["E", "minor", 4, null]);
  const text = generateUserText(idea, r.settings);
  assert.match(text, /^Key: E minor/m);
  assert.match(text, /^Tempo: choose one/m);
  assert.match(text, /4 bars of 4 beats, so "lengthBeats" is 16$/m);
  assert.doesNotMatch(text, /C major|120 BPM|Melody/);
  assert.equal(expectationFor(r.settings).lengthBeats, 16);
});

test("a set field that disagrees with the idea is marked, holds, and either side is one click", () => {
  const form: FormMusic = { ...untouched, key: "C", scale: "major", tempo: 84, bars: 8, parts: [{ role: "melody" }] };
  const r = resolveRequest(form, readIdea(idea + " at 90"), noHost);
  assert.deepEqual(
    r.disagreements.map((d) => [d.field, d.setText, d.ideaText, d.holds]),
    [
      ["key", "C major", "E minor", "set"],
      ["tempo", "84 BPM", "90 BPM", "set"],
      ["bars", "8 bars", "4 bars", "set"],
      ["parts", "melody", "keys, bass, drums", "set"],
    ],
  );
  assert.deepEqual(r.disagreements[0]?.takeIdea, { key: "E", scale: "minor" });
  assert.equal(r.settings.key, "C");
  assert.equal(r.settings.notIdea?.key, "E minor");
  const kept = resolveRequest(form, readIdea(idea + " at 90"), noHost, new Set([dismissalKey(r.disagreements[0]!)]));
  assert.deepEqual(
    kept.disagreements.map((d) => d.field),
    ["tempo", "bars", "parts"],
    "keeping the set key clears its mark",
  );
  assert.equal(kept.settings.notIdea?.key, "E minor", "and the request still says which holds");
});

test("the host's tempo and meter hold unless the idea names its own, which is offered against the host's", () => {
  const host = { bpm: 120, timeSig: [4, 4] as const };
  const plain = resolveRequest(untouched, readIdea("dark techno"), host);
  assert.deepEqual([plain.settings.tempo, plain.settings.timeSig, plain.sources.tempo], [120, [4, 4], "host"]);
  const said = resolveRequest(untouched, readIdea("a waltz at 90"), host);
  assert.deepEqual([said.settings.tempo, said.settings.timeSig], [90, [3, 4]]);
  assert.deepEqual(
    said.disagreements.map((d) => [d.field, d.setBy, d.holds, d.takeSet]),
    [
      ["tempo", "host", "idea", { tempo: 120 }],
      ["timeSig", "host", "idea", { timeSig: [4, 4] }],
    ],
  );
});
