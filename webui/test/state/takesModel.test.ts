import assert from "node:assert/strict";
import { test } from "node:test";
import { clipFromMidi } from "../../src/music/midiFile";
import { base64ToBytes } from "../../src/native/base64";
import type { CapturedNotesWire } from "../../src/native/contract";
import { AppModel } from "../../src/state/appModel";
import { FakeNative } from "./fakeNative";

type Captured = CapturedNotesWire["notes"];

/** The page's model over a stand-in native side with storage in memory and capture fed by the test. */
async function startedModel(batches: Captured[] = []) {
  const store = new Map<string, unknown>();
  const native = new FakeNative()
    .handle("getHost", () => ({ bpm: 90, timeSig: [3, 4], isPlaying: false, hostName: "Test" }))
    .handle("project.getSession", () => "session-1")
    .handle("storage.read", (p) => store.get((p as { key: string }).key) ?? null)
    .handle("storage.write", (p) => {
      const { key, value } = p as { key: string; value: unknown };
      store.set(key, JSON.parse(JSON.stringify(value)));
      return null;
    })
    .handle("saveClipMidi", (p) => {
      const { name, folder } = p as { name: string; folder: string };
      return { path: `/data/takes/${folder}/${name}`, folder: `/data/takes/${folder}` };
    })
    .handle("saveTakeAsset", (p) => ({ path: `/data/takes/${(p as { name: string }).name}` }))
    .handle("capture.get", () => ({ capturing: true, notes: batches.shift() ?? [], tempo: 90 }));
  const model = new AppModel(native);
  await model.start();
  await until(() => model.takes.viewing.value === "session-1", "the takes list loaded");
  return { model, native, store };
}

async function until(check: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 3000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`${what}: not reached`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const played: Captured[] = [
  [{ pitch: 60, velocity: 90, start: 0, duration: 0.5 }],
  [{ pitch: 64, velocity: 80, start: 1, duration: 0.75 }],
];

test("a recording shows on the roll as it arrives and lands as one edit, selected, that undo takes back", async () => {
  const { model, native } = await startedModel([...played]);
  await model.takes.startRecording();
  assert.equal(native.callsOf("capture.start").length, 1);
  await until(() => (model.clip.value?.tracks[0]?.notes.length ?? 0) === 2, "both batches on the roll");
  assert.equal(model.undoState.value.undo, null, "nothing lands while recording");
  assert.equal(model.takes.recordedCount.value, 2);

  await model.takes.stopRecording();
  assert.equal(native.callsOf("capture.stop").length, 1);
  const clip = model.clip.value;
  assert.deepEqual(
    clip?.tracks.map((t) => [t.name, t.notes.map((n) => n.pitch)]),
    [["Played in", [60, 64]]],
  );
  assert.equal(clip?.tempo, 90, "the host's tempo");
  assert.equal(clip?.lengthBeats, 3, "one bar of 3/4");
  assert.equal(model.undoState.value.undo, "Record");
  assert.equal(model.selection.value.size, 2, "the played notes are the selection");
  model.undo();
  assert.equal(model.clip.value?.tracks.length, 0);
});

test("stopping a recording in which nothing was played leaves the roll as it was and no undo step", async () => {
  const { model } = await startedModel([]);
  await model.takes.startRecording();
  await model.takes.stopRecording();
  assert.equal(model.clip.value, null);
  assert.equal(model.undoState.value.undo, null);
  assert.match(model.notice.value?.text ?? "", /Nothing was played in/);
});

test("keeping a take saves its MIDI file and companions, stores its notes, its list entry and the projects index", async () => {
  const { model, native, store } = await startedModel([...played]);
  model.prompt.value = "a calm phrase";
  await model.takes.startRecording();
  await until(() => model.takes.recordedCount.value === 2, "recorded");
  await model.takes.stopRecording();
  await model.takes.keep();

  const [midi] = native.callsOf("saveClipMidi") as Array<{ name: string; folder: string; base64: string }>;
  assert.ok(midi !== undefined);
  assert.match(midi.folder, /^\d{8}-\d{6}-a-calm-phrase$/);
  assert.equal(midi.name, `${midi.folder}.mid`);
  const read = clipFromMidi(base64ToBytes(midi.base64) ?? new Uint8Array());
  assert.ok(read.ok);
  assert.deepEqual(read.timeSig, [3, 4]);
  assert.deepEqual(
    read.clip.tracks[0]?.notes.map((n) => n.pitch),
    [60, 64],
  );
  const assets = native.callsOf("saveTakeAsset") as Array<{ folder: string; name: string; text: string }>;
  assert.deepEqual(
    assets.map((a) => a.name),
    [`${midi.folder}.md`, `${midi.folder}.json`],
  );
  assert.match(assets[0]?.text ?? "", /> a calm phrase/);

  const list = store.get("quarvel-takes-session-1") as { takes: Array<{ name: string; path: string; parts: string[] }> };
  assert.deepEqual(
    list.takes.map((t) => [t.name, t.path, t.parts]),
    [[midi.folder, `/data/takes/${midi.folder}/${midi.name}`, ["Played in"]]],
  );
  const index = store.get("quarvel-take-projects") as { projects: Array<{ sessionId: string; count: number }> };
  assert.deepEqual(
    index.projects.map((p) => [p.sessionId, p.count]),
    [["session-1", 1]],
  );
  assert.ok([...store.keys()].some((k) => k.startsWith("quarvel-takeclip-")));

  // Keeping while recording would keep half a recording.
  await model.takes.startRecording();
  await model.takes.keep();
  assert.equal(native.callsOf("saveClipMidi").length, 1);
  await model.takes.stopRecording();
});

test("two takes kept within the same second of the same idea get folders of their own", async () => {
  const { model, native } = await startedModel([...played]);
  model.prompt.value = "twice";
  await model.takes.startRecording();
  await until(() => model.takes.recordedCount.value === 2, "recorded");
  await model.takes.stopRecording();
  const realNow = Date.now;
  Date.now = () => 1_800_000_000_000;
  const RealDate = globalThis.Date;
  const fixed = class extends RealDate {
    constructor() {
      super(1_800_000_000_000);
    }
  } as DateConstructor;
  globalThis.Date = fixed;
  try {
    await model.takes.keep();
    await model.takes.keep();
  } finally {
    globalThis.Date = RealDate;
    Date.now = realNow;
  }
  const folders = (native.callsOf("saveClipMidi") as Array<{ folder: string }>).map((c) => c.folder);
  assert.equal(folders.length, 2);
  assert.notEqual(folders[0], folders[1]);
  assert.equal(folders[1], `${folders[0]}-2`);
});

test("a take is retitled in the list, reopened as one undoable edit, and moved to the Trash by its folder name", async () => {
  const { model, native, store } = await startedModel([...played]);
  await model.takes.startRecording();
  await until(() => model.takes.recordedCount.value === 2, "recorded");
  await model.takes.stopRecording();
  await model.takes.keep();
  const name = model.takes.takes.value[0]?.name ?? "";

  await model.takes.retitle(name, "  Night bus ");
  assert.equal((store.get("quarvel-takes-session-1") as { takes: Array<{ title: string }> }).takes[0]?.title, "Night bus");
  // The MIDI file is written again in place, its sequence named by the new title, and the panel says what stays.
  const rewritten = native.callsOf("saveClipMidi").at(-1) as { name: string; folder: string; base64: string };
  assert.deepEqual([rewritten.folder, rewritten.name], [name, `${name}.mid`]);
  const reread = clipFromMidi(base64ToBytes(rewritten.base64) ?? new Uint8Array());
  assert.ok(reread.ok);
  assert.equal(reread.name, "Night bus");
  assert.match(model.notice.value?.text ?? "", /the name inside its MIDI file\. The folder and file keep the name /);

  model.selectAll();
  model.deleteSelected();
  assert.equal(model.clip.value?.tracks[0]?.notes.length, 0);
  await model.takes.reopen(name);
  assert.deepEqual(
    model.clip.value?.tracks[0]?.notes.map((n) => n.pitch),
    [60, 64],
  );
  assert.equal(model.undoState.value.undo, "Reopen Night bus");
  model.undo();
  assert.equal(model.clip.value?.tracks[0]?.notes.length, 0);

  model.takes.askDelete(name);
  await model.takes.deleteTake(name);
  assert.deepEqual(native.callsOf("deleteTakeFolder"), [{ folder: name }]);
  assert.deepEqual(model.takes.takes.value, []);
  assert.equal((store.get("quarvel-take-projects") as { projects: Array<{ count: number }> }).projects[0]?.count, 0);
});

test("a drag starts only after the take was accepted as the drag target", async () => {
  const { model, native } = await startedModel([...played]);
  await model.takes.startRecording();
  await until(() => model.takes.recordedCount.value === 2, "recorded");
  await model.takes.stopRecording();
  await model.takes.keep();
  const take = model.takes.takes.value[0];
  assert.ok(take !== undefined);

  model.takes.pointerDown(take.name);
  await model.takes.dragOut(take.name);
  assert.deepEqual(native.callsOf("setDragTarget"), [{ path: take.path, label: take.title }]);
  assert.equal(native.callsOf("startDrag").length, 1);

  // A refused target (the file is gone) must not drag whatever was kept last instead.
  native.invoke = (async (method: string, payload: unknown) => {
    native.calls.push({ method: method as "setDragTarget", payload });
    return method === "setDragTarget"
      ? { ok: false, error: { code: "storage", message: "That MIDI file is not there any more." } }
      : { ok: true, value: null };
  }) as typeof native.invoke;
  model.takes.pointerDown(take.name);
  await model.takes.dragOut(take.name);
  assert.equal(native.callsOf("startDrag").length, 1);
  assert.equal(model.notice.value?.text, "That MIDI file is not there any more.");
});
