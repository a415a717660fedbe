import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip } from "../../src/music/clip";
import { clipFromMidi } from "../../src/music/midiFile";
import { base64ToBytes } from "../../src/native/base64";
import { defaultMusicSettings } from "../../src/state/settings";
import {
  capturedNotes,
  promptSlug,
  readTakeJson,
  readTakes,
  retitled,
  safeTakeName,
  takeJson,
  takeFiles,
  takeMarkdown,
  takeNames,
  takeRecord,
  takesValue,
  withCapturedNotes,
  withoutTake,
  withTake,
} from "../../src/state/takes";

const clip: Clip = {
  tempo: 110,
  lengthBeats: 8,
  tracks: [
    { id: "t1", name: "Bass", program: 33, isDrums: false, notes: [{ id: "a", pitch: 40, start: 0, duration: 1, velocity: 90 }] },
    { id: "t2", name: "Drums", program: 0, isDrums: true, notes: [] },
  ],
};

function counter(): () => string {
  let i = 0;
  return () => `c${i++}`;
}

test("the take-name rule removes reserved characters, cuts long names keeping the extension, and refuses dots and tildes", () => {
  const table: Array<[string, string]> = [
    ["a/b.mid", "ab.mid"],
    ['  "x"#@,;:<>*^|?\\y  ', "xy"],
    ["../x.mid", ""],
    [".hidden", ""],
    ["~home", ""],
    ["a..b", ""],
    ["x".repeat(196) + ".mid", "x".repeat(124) + ".mid"],
    ["x".repeat(200), "x".repeat(128)],
  ];
  for (const [input, want] of table) assert.equal(safeTakeName(input), want, input.slice(0, 30));
});

test("a take is named by its time and the prompt's first words, and the name passes the take-name rule unchanged", () => {
  const time = new Date(2026, 11, 13, 7, 5, 9);
  const table: Array<[string, string]> = [
    ["Dark, rolling bassline: 4 bars?", "20261213-070509-dark-rolling-bassline-4-bars"],
    ["", "20261213-070509-take"],
    ["../../etc/passwd", "20261213-070509-etc-passwd"],
    ["Café  naïve Ünïcode", "20261213-070509-café-naïve-ünïcode"],
    ["one two three four five six seven eight", "20261213-070509-one-two-three-four-five-six"],
    ["supercalifragilisticexpialidocious ".repeat(3), "20261213-070509-supercalifragilisticexpialidocious"],
  ];
  for (const [prompt, folder] of table) {
    const names = takeNames(prompt, time);
    assert.equal(names.folder, folder, prompt);
    assert.deepEqual([names.midi, names.markdown, names.json], [`${folder}.mid`, `${folder}.md`, `${folder}.json`]);
    for (const name of Object.values(names)) assert.equal(safeTakeName(name), name);
  }
  assert.equal(promptSlug("  ...  "), "");
});

test("the Markdown companion names the prompt, service, model and settings", () => {
  const info = {
    title: "Night groove",
    prompt: "dark groove\nwith space",
    service: "OpenAI",
    model: "gpt-test",
    settings: { ...defaultMusicSettings(), key: "D", scale: "dorian" as const, style: "dub" },
    tempo: 110,
    timeSig: [4, 4] as const,
    timeSigFromHost: true,
    time: new Date(Date.UTC(2026, 11, 13, 7, 0, 0)),
    repairs: ["1 pitch was brought into range."],
  };
  const md = takeMarkdown(clip, info);
  for (const want of [
    /^# Night groove$/m,
    /^> dark groove\n> with space$/m,
    /^- Service: OpenAI$/m,
    /^- Model: gpt-test$/m,
    /^- Key: D dorian$/m,
    /^- Tempo: 110 BPM$/m,
    /^- Time signature: 4\/4 \(from the host\)$/m,
    /^- Style: dub$/m,
    /^- Bass \(Electric Bass \(finger\), 1 note\)$/m,
    /^- 1 pitch was brought into range\.$/m,
    /2026-12-13T07:00:00\.000Z/,
  ]) {
    assert.match(md, want);
  }
});

test("the Markdown companion counts bars from the clip's length and meter, and names the host only when one said the meter", () => {
  const base = { title: "", prompt: "x", service: "", model: "", settings: defaultMusicSettings(), tempo: 90, time: new Date(0) };
  const long = { ...clip, lengthBeats: 32 };
  assert.match(takeMarkdown(long, { ...base, timeSig: [4, 4], timeSigFromHost: false }), /^- Bars: 8$/m);
  assert.match(takeMarkdown(long, { ...base, timeSig: [6, 8], timeSigFromHost: false }), /^- Time signature: 6\/8 \(no host said one\)$/m);
  assert.match(takeMarkdown(long, { ...base, timeSig: [6, 8], timeSigFromHost: false }), /^- Bars: 10\.667$/m);
  assert.match(
    takeMarkdown(long, { ...base, settings: { ...base.settings, timeSig: [3, 4] }, timeSig: [3, 4], timeSigFromHost: false }),
    /^- Time signature: 3\/4$/m,
  );
});

test("the JSON companion holds the clip without ids and its time signature", () => {
  const read = JSON.parse(takeJson(clip, [3, 4])) as {
    version: number;
    timeSig: number[];
    clip: { tracks: Array<{ notes: Array<Record<string, unknown>> }> };
  };
  assert.equal(read.version, 1);
  assert.deepEqual(read.timeSig, [3, 4]);
  assert.deepEqual(read.clip.tracks[0]?.notes[0], { pitch: 40, start: 0, duration: 1, velocity: 90 });
});

test("the takes list is read leniently, and takes are added, retitled and removed", () => {
  const names = takeNames("groove", new Date(2026, 0, 2, 3, 4, 5));
  const record = takeRecord(clip, names, "", new Date(5000), { path: "/t/x/x.mid", folder: "/t/x" });
  assert.deepEqual(record, {
    name: names.folder,
    title: names.folder,
    time: 5000,
    parts: ["Bass", "Drums"],
    path: "/t/x/x.mid",
    folder: "/t/x",
  });
  let list = withTake([], record);
  list = withTake(list, { ...record, time: 6000 });
  assert.equal(list.length, 1, "keeping over the same folder replaces the entry");
  list = retitled(list, names.folder, "  Best one ");
  assert.equal(list[0]?.title, "Best one");
  assert.deepEqual(readTakes(JSON.parse(JSON.stringify(takesValue(list)))), list);
  assert.deepEqual(withoutTake(list, names.folder), []);
  const stored = { takes: [{ name: "a", path: "/p", time: "soon", parts: ["x", 3] }, { name: "", path: "/q" }, "junk", { path: "/r" }] };
  assert.deepEqual(readTakes(stored), [{ name: "a", title: "a", time: 0, parts: ["x"], path: "/p", folder: "" }]);
  for (const junk of [null, 3, "x", {}, { takes: {} }]) assert.deepEqual(readTakes(junk), []);
});

test("captured notes land in the capture track as they arrive, the clip growing by whole bars", () => {
  const batch1 = capturedNotes(
    [
      { pitch: 60, velocity: 100, start: 0, duration: 0.5 },
      { pitch: 200, velocity: 0, start: 1, duration: 0.0625 },
      { pitch: 62, velocity: 90, start: Number.NaN, duration: 1 },
    ],
    counter(),
  );
  assert.deepEqual(batch1, [
    { id: "c0", pitch: 60, velocity: 100, start: 0, duration: 0.5 },
    { id: "c1", pitch: 127, velocity: 1, start: 1, duration: 0.0625 },
  ]);
  const empty: Clip = { tempo: 120, lengthBeats: 0, tracks: [] };
  let c = withCapturedNotes(empty, "cap", batch1, 3);
  assert.deepEqual(
    c.tracks.map((t) => [t.id, t.name, t.notes.length]),
    [["cap", "Played in", 2]],
  );
  assert.equal(c.lengthBeats, 3);
  c = withCapturedNotes(c, "cap", capturedNotes([{ pitch: 64, velocity: 80, start: 3.5, duration: 2 }], counter()), 3);
  assert.equal(c.tracks[0]?.notes.length, 3);
  assert.equal(c.lengthBeats, 6);
  assert.equal(withCapturedNotes(c, "cap", [], 3), c);
});

test("keeping a take gives the MIDI file and its two companions, and the JSON reopens the clip", () => {
  const names = takeNames("night groove", new Date(2026, 11, 13, 7, 0, 0));
  const info = {
    title: "",
    prompt: "night groove",
    service: "OpenAI",
    model: "m",
    settings: defaultMusicSettings(),
    tempo: 110,
    timeSig: [3, 4] as const,
    timeSigFromHost: true,
    time: new Date(0),
  };
  const files = takeFiles(clip, info, names);
  assert.deepEqual([files.midi.name, files.midi.folder], [names.midi, names.folder]);
  const bytes = base64ToBytes(files.midi.base64);
  assert.ok(bytes !== null);
  const read = clipFromMidi(bytes);
  assert.ok(read.ok);
  assert.deepEqual([read.tempo, read.timeSig, read.name], [110, [3, 4], names.folder]);
  assert.deepEqual(
    files.assets.map((a) => [a.folder, a.name]),
    [
      [names.folder, names.markdown],
      [names.folder, names.json],
    ],
  );
  const reopened = readTakeJson(files.assets[1]?.text ?? "");
  assert.deepEqual(reopened?.timeSig, [3, 4]);
  assert.deepEqual(
    reopened?.clip.tracks.map((t) => [t.name, t.notes.length]),
    [
      ["Bass", 1],
      ["Drums", 0],
    ],
  );
  for (const junk of ["", "[]", "{", '{"clip": 3}']) assert.equal(readTakeJson(junk), null, junk);
});
