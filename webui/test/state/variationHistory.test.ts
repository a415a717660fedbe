import assert from "node:assert/strict";
import { test } from "node:test";
import { writeAnswer } from "../../src/music/answerFormat";
import type { ModelClip } from "../../src/music/schema";
import type { BridgeMethod, PayloadOf, ResultOf } from "../../src/native/contract";
import type { NativeApi, Outcome } from "../../src/native/nativeBridge";
import {
  answersStorageKey,
  entryOf,
  keptAnswerTexts,
  makeRecord,
  mostVariationRecords,
  pruned,
  readVariationRecords,
  recordClip,
  recordsPerAnswersKey,
  searchRecords,
  storedForm,
  variationsStorageKey,
  VariationStore,
  withRecord,
  type VariationRecord,
} from "../../src/state/variationHistory";
import { AppModel } from "../../src/state/appModel";
import { referenceClips } from "../music/referenceClips";
import { FakeNative } from "./fakeNative";

const pop = referenceClips[0]!.clip;

function clipOf(pitch: number, names = ["Bass"]): ModelClip {
  return {
    tempo: 100,
    lengthBeats: 4,
    tracks: names.map((name) => ({ name, program: 33, isDrums: false, notes: [{ pitch, start: 0, duration: 1, velocity: 90 }] })),
  };
}

function record(i: number, prompt = `idea ${i}`, clip: ModelClip = clipOf(40 + (i % 40)), system = "You write music."): VariationRecord {
  return makeRecord({
    id: `r${i}`,
    time: i,
    prompt,
    label: "Generate",
    request: {
      service: "openai",
      model: "gpt-4.1",
      baseUrl: "",
      system,
      turns: [{ role: "user", text: `Idea: ${prompt}` }],
      temperature: 0.8,
      maxTokens: 4096,
      structured: true,
      seed: 1000 + i,
    },
    defaults: { tempo: 120, lengthBeats: 16 },
    answer: "Here it is:\n```json\n" + writeAnswer(clip) + "\n```",
    clip,
  });
}

test("a kept variation gives back the same notes from its stored answer, and from its kept notes once the text is pruned", () => {
  const kept = record(1, "pop", pop);
  const fromAnswer = recordClip(kept);
  const fromNotes = recordClip({ ...kept, answer: null });
  assert.ok(fromAnswer !== null && fromNotes !== null);
  assert.equal(writeAnswer(fromAnswer), writeAnswer(pop));
  assert.equal(writeAnswer(fromNotes), writeAnswer(pop));
  // A damaged answer text still has its notes to fall back on.
  assert.equal(writeAnswer(recordClip({ ...kept, answer: "{ broken" }) ?? clipOf(0)), writeAnswer(pop));
});

test("a variation of part of the clip opens as the whole clip it made, not as its answer alone", () => {
  const part = clipOf(60, ["Keys"]);
  const whole = { ...part, tracks: [...part.tracks, ...clipOf(40, ["Bass"]).tracks] };
  const kept = { ...record(1, "keys only", whole), answer: writeAnswer(part), placed: true };
  assert.deepEqual(
    recordClip(kept)?.tracks.map((t) => t.name),
    ["Keys", "Bass"],
  );
  assert.equal(readVariationRecords(JSON.parse(JSON.stringify(storedForm([kept]))))[0]?.placed, true);
});

test("only the newest answers keep their text; every record keeps its notes, and the oldest records go beyond the limit", () => {
  let records: VariationRecord[] = [];
  for (let i = 0; i < keptAnswerTexts + 5; i++) records = withRecord(records, record(i));
  assert.equal(records.length, keptAnswerTexts + 5);
  assert.deepEqual(
    records.slice(0, 6).map((r) => r.answer === null),
    [true, true, true, true, true, false],
  );
  assert.ok(records.every((r) => recordClip(r) !== null));
  const many = pruned(Array.from({ length: mostVariationRecords + 3 }, (_, i) => record(i)));
  assert.equal(many.length, mostVariationRecords);
  assert.equal(many[0]?.id, "r3");
});

test("history is found by the idea's words in any order and case, and filtered by part", () => {
  const records = [
    record(1, "Melancholic D minor with a walking bass", clipOf(40, ["Bass", "Keys"])),
    record(2, "Bright bossa nova groove", clipOf(50, ["Guitar", "Drums"])),
    record(3, "walking bass in E minor", clipOf(40, ["Bass"])),
  ];
  const cases: Array<[string, string, string[]]> = [
    ["", "", ["r1", "r2", "r3"]],
    ["walking", "", ["r1", "r3"]],
    ["BASS walking", "", ["r1", "r3"]],
    ["minor", "keys", ["r1"]],
    ["", "Drums", ["r2"]],
    ["tango", "", []],
  ];
  for (const [text, part, ids] of cases)
    assert.deepEqual(
      searchRecords(records, text, part).map((r) => r.id),
      ids,
      `"${text}" / "${part}"`,
    );
});

test("the stored form holds each system text once and reads back to the same records; damaged records are left out", () => {
  const records = [record(1), record(2), record(3, "other", clipOf(60), "Another system text.")];
  const stored = storedForm(records);
  assert.deepEqual(stored.systems, ["You write music.", "Another system text."]);
  const json = JSON.parse(JSON.stringify({ ...stored, records: [...stored.records, { id: 7 }, "x", null] })) as unknown;
  assert.deepEqual(readVariationRecords(json), records);
  assert.deepEqual(readVariationRecords(null), []);
  assert.deepEqual(readVariationRecords({ records: "no" }), []);
});

// ---- the index and the answers keys, against storage in memory that keeps values as files would --

/** Storage as the native side keeps it: JSON values by key, with writes or removals that can be made to fail. */
class MemoryStorage implements NativeApi {
  readonly values = new Map<string, string>();
  readonly calls: Array<{ method: string; key: string; bytes: number }> = [];
  readonly logs: string[] = [];
  /** Calls for which this answers true fail with a storage error. */
  failing: (method: string, key: string) => boolean = () => false;

  async invoke<M extends BridgeMethod>(method: M, payload: PayloadOf<M>): Promise<Outcome<ResultOf<M>>> {
    const { key, value } = payload as { key: string; value?: unknown };
    const text = value === undefined ? "" : JSON.stringify(value);
    this.calls.push({ method, key, bytes: text.length });
    await Promise.resolve();
    if (this.failing(method, key)) return { ok: false, error: { code: "storage", message: "Could not write to the app-data folder." } };
    if (method === "storage.write") this.values.set(key, text);
    else if (method === "storage.remove") this.values.delete(key);
    else if (method !== "storage.read") throw new Error(`unexpected ${method}`);
    const stored = this.values.get(key);
    // A file that does not parse reads as null, as the native side reads it.
    let read: unknown;
    try {
      read = method === "storage.read" && stored !== undefined ? JSON.parse(stored) : null;
    } catch {
      read = null;
    }
    return { ok: true, value: read as ResultOf<M> };
  }

  on(): () => void {
    return () => undefined;
  }

  log(level: string, message: string): void {
    this.logs.push(`${level} ${message}`);
  }

  /** What a save did since `from`: "write key" and "remove key", in order. */
  doneSince(from: number): string[] {
    return this.calls.slice(from).flatMap((c) => (c.method === "storage.read" ? [] : [`${c.method.slice(8)} ${c.key}`]));
  }

  answersKeys(): string[] {
    return [...this.values.keys()].filter((k) => k.startsWith(`${variationsStorageKey(session)}.`)).sort();
  }
}

const session = "proj1";
const index = variationsStorageKey(session);
const key = (n: number) => answersStorageKey(session, n);

/** A store that has saved `batches` batches of `size` records, its answers keys numbered from 100. */
async function savedHistory(storage: MemoryStorage, batches: number, size: number) {
  const store = new VariationStore(storage);
  await store.load(session, 100);
  for (let b = 0; b < batches; ++b) {
    for (let i = 0; i < size; ++i) store.add(record(b * size + i));
    assert.equal(await store.save(), true);
  }
  return store;
}

async function reopened(storage: MemoryStorage, now = 5000) {
  const store = new VariationStore(storage);
  const loaded = await store.load(session, now);
  assert.ok(loaded.ok);
  return { store, loaded };
}

test("a history is saved a batch at a time and loads from its index alone; a variation's record is read when it is opened", async () => {
  const storage = new MemoryStorage();
  const store = await savedHistory(storage, 2, 4);
  const from = storage.calls.length;
  for (let i = 8; i < 12; ++i) store.add(record(i));
  await store.save();
  assert.deepEqual(
    storage.doneSince(from),
    [`write ${key(102)}`, `write ${index}`],
    "a save writes its batch and the index, nothing older",
  );
  const batchBytes = storage.calls.slice(from).reduce((n, c) => n + c.bytes, 0);
  assert.ok(batchBytes < 10_000, `${batchBytes} bytes for four small records and the index`);

  const readsBefore = storage.calls.length;
  const { store: again, loaded } = await reopened(storage);
  assert.deepEqual(
    storage.calls.slice(readsBefore).map((c) => c.key),
    [index],
    "loading reads the index only",
  );
  assert.ok(loaded.ok && !loaded.migrate);
  assert.deepEqual(
    again.list,
    Array.from({ length: 12 }, (_, i) => entryOf(record(i))),
  );
  for (const i of [0, 5, 11]) assert.deepEqual(await again.recall(`r${i}`), record(i));
  // A batch is one key: its other records come without reading again.
  const reads = storage.calls.length;
  assert.deepEqual(await again.recall("r4"), record(4));
  assert.equal(storage.calls.length, reads);
});

test("a history in the single-key form is read whole, and moved over to the index and answers keys on the next save with nothing lost", async () => {
  const storage = new MemoryStorage();
  const before = pruned(Array.from({ length: keptAnswerTexts + 20 }, (_, i) => record(i + 1, i % 2 === 0 ? "walking bass" : "bossa")));
  storage.values.set(index, JSON.stringify(storedForm(before)));
  // The first move is cut short by the window closing before the index is written; the single
  // key still holds everything, and the next page moves it over under the same keys.
  storage.failing = (m, k) => m === "storage.write" && k === index;
  const cut = new VariationStore(storage);
  assert.ok((await cut.load(session, 600)).ok);
  assert.equal(await cut.save(), false);
  storage.failing = () => false;
  const store = new VariationStore(storage);
  const loaded = await store.load(session, 700);
  assert.ok(loaded.ok && loaded.migrate);
  assert.equal(loaded.entries.length, before.length);
  assert.deepEqual(await store.recall("r4"), before[3], "opened before it is moved over");
  assert.equal(await store.save(), true);
  assert.equal(storage.answersKeys().length, Math.ceil(before.length / recordsPerAnswersKey));

  const { store: again, loaded: reloaded } = await reopened(storage);
  assert.ok(reloaded.ok && !reloaded.migrate);
  assert.deepEqual(
    again.list.map((e) => [e.id, e.answerKept]),
    before.map((r) => [r.id, r.answer !== null]),
  );
  for (const r of before) assert.deepEqual(await again.recall(r.id), r);
  assert.deepEqual(searchRecords(again.list, "walking", "bass").length, before.length / 2);
});

test("a save lets go of answer texts beyond the kept ones by rewriting only the keys that held them, after the index", async () => {
  const storage = new MemoryStorage();
  const store = await savedHistory(storage, keptAnswerTexts / 4, 4);
  const untouched = storage.values.get(key(101));
  const from = storage.calls.length;
  for (let i = keptAnswerTexts; i < keptAnswerTexts + 4; ++i) store.add(record(i));
  await store.save();
  assert.deepEqual(storage.doneSince(from), [`write ${key(150)}`, `write ${index}`, `write ${key(100)}`]);
  assert.equal(storage.values.get(key(101)), untouched);

  const { store: again } = await reopened(storage);
  assert.deepEqual(
    again.list.slice(0, 5).map((e) => e.answerKept),
    [false, false, false, false, true],
  );
  const pruneds = readVariationRecords(JSON.parse(storage.values.get(key(100))!));
  assert.deepEqual(
    pruneds.map((r) => r.answer),
    [null, null, null, null],
  );
  for (let i = 0; i < 4; ++i) {
    const r = await again.recall(`r${i}`);
    assert.equal(r?.answer, null);
    assert.equal(writeAnswer(recordClip(r!)!), writeAnswer(recordClip(record(i))!), "the notes are kept");
  }
});

test("beyond the most records the oldest go, and their answers key is rewritten without them, then removed", async () => {
  const storage = new MemoryStorage();
  storage.values.set(index, JSON.stringify(storedForm(Array.from({ length: mostVariationRecords }, (_, i) => record(i)))));
  const store = new VariationStore(storage);
  await store.load(session, 0);
  await store.save();
  assert.equal(storage.answersKeys().length, mostVariationRecords / recordsPerAnswersKey);

  let from = storage.calls.length;
  for (let i = 0; i < 3; ++i) store.add(record(mostVariationRecords + i));
  await store.save();
  const lastKey = mostVariationRecords / recordsPerAnswersKey;
  // The oldest three go from the first key, and three more answers lose their text (key 225 holds r1800-r1807).
  assert.deepEqual(storage.doneSince(from), [`write ${key(lastKey)}`, `write ${index}`, `write ${key(0)}`, `write ${key(225)}`]);
  assert.deepEqual(
    readVariationRecords(JSON.parse(storage.values.get(key(0))!)).map((r) => r.id),
    ["r3", "r4", "r5", "r6", "r7"],
  );

  from = storage.calls.length;
  for (let i = 3; i < 8; ++i) store.add(record(mostVariationRecords + i));
  await store.save();
  assert.deepEqual(storage.doneSince(from), [`write ${key(lastKey + 1)}`, `write ${index}`, `write ${key(225)}`, `remove ${key(0)}`]);
  const { store: again } = await reopened(storage);
  assert.equal(again.list.length, mostVariationRecords);
  assert.equal(again.list[0]?.id, "r8");
  assert.ok((await again.recall("r8")) !== null);
});

test("a save cut short anywhere leaves an index whose every variation opens, and the next save completes it", async () => {
  const cases: Array<[string, (method: string, key: string) => boolean]> = [
    ["the new answers key", (m, k) => m === "storage.write" && k === key(150)],
    ["the index", (m, k) => m === "storage.write" && k === index],
    ["the rewrite of an older key", (m, k) => m === "storage.write" && k === key(100)],
  ];
  for (const [what, failing] of cases) {
    const storage = new MemoryStorage();
    const store = await savedHistory(storage, keptAnswerTexts / 4, 4);
    for (let i = keptAnswerTexts; i < keptAnswerTexts + 4; ++i) store.add(record(i));
    storage.failing = failing;
    await store.save();
    // The window closes here: what is stored is all a new page has.
    const { store: after } = await reopened(storage);
    for (const e of after.list) assert.ok((await after.recall(e.id)) !== null, `${what}: ${e.id} opens`);
    // The page that stayed saves again, under the same numbers.
    storage.failing = () => false;
    assert.equal(await store.save(), true, what);
    const { store: again } = await reopened(storage);
    assert.equal(again.list.length, keptAnswerTexts + 4, what);
    for (const e of again.list) assert.ok((await again.recall(e.id)) !== null, `${what}: ${e.id} opens after the next save`);
    assert.deepEqual(storage.answersKeys(), Array.from({ length: 51 }, (_, i) => key(100 + i)).sort(), what);
  }
});

test("a missing or damaged answers key opens as nothing, marked, and the rest of the history is kept and saved", async () => {
  const storage = new MemoryStorage();
  await savedHistory(storage, 3, 4);
  storage.values.delete(key(100));
  storage.values.set(key(101), "{ broken");
  const stored = JSON.parse(storage.values.get(key(102))!) as { records: Array<{ id: string }> };
  storage.values.set(key(102), JSON.stringify({ ...stored, records: [{ id: "r8" }, ...stored.records.slice(1)] }));
  const { store } = await reopened(storage);
  assert.equal(store.list.length, 12);
  for (const i of [0, 4, 8]) assert.equal(await store.recall(`r${i}`), null, `r${i}`);
  assert.deepEqual(await store.recall("r9"), record(9));
  assert.equal(store.markMissing("r0").find((e) => e.id === "r0")?.missing, true);

  store.add(record(12));
  assert.equal(await store.save(), true);
  const { store: again } = await reopened(storage);
  assert.deepEqual(
    again.list.map((e) => e.id),
    Array.from({ length: 13 }, (_, i) => `r${i}`),
  );
  assert.equal(again.list[0]?.missing, undefined, "the mark is the page's own, never stored");
});

test("with the index lost, a new history is numbered on from its own start and writes over no earlier answers key", async () => {
  const storage = new MemoryStorage();
  await savedHistory(storage, 2, 4);
  const earlier = new Map(storage.answersKeys().map((k) => [k, storage.values.get(k)]));
  storage.values.set(index, "{ broken");
  const { store } = await reopened(storage, 9000);
  assert.deepEqual(store.list, []);
  store.add(record(50));
  await store.save();
  for (const [k, v] of earlier) assert.equal(storage.values.get(k), v, k);
  assert.ok(storage.values.has(key(9000)));
});

test("when storage does not answer at load, nothing is saved over the stored history", async () => {
  const storage = new MemoryStorage();
  await savedHistory(storage, 1, 4);
  const stored = new Map(storage.values);
  storage.failing = (m) => m === "storage.read";
  const store = new VariationStore(storage);
  assert.deepEqual(await store.load(session), { ok: false, error: "storage" });
  storage.failing = () => false;
  store.add(record(9));
  assert.equal(await store.save(), false);
  assert.deepEqual(storage.values, stored);
});

test("opening a kept variation whose stored answer is gone says so and marks it, and the others still open", async () => {
  const memory = new MemoryStorage();
  await savedHistory(memory, 2, 4);
  memory.values.delete(key(100));
  const native = new FakeNative()
    .handle("project.getSession", () => session)
    .handle("storage.read", (p) => {
      const text = memory.values.get((p as { key: string }).key);
      return text === undefined ? null : (JSON.parse(text) as unknown);
    });
  const model = new AppModel(native);
  await model.start();
  assert.equal(model.variationRecords.value.length, 8);

  await model.openVariation("r1");
  assert.equal(model.notice.value?.kind, "error");
  assert.match(model.notice.value?.text ?? "", /missing or damaged/);
  assert.equal(model.clip.value, null, "the roll stays as it was");
  assert.equal(model.variationRecords.value.find((r) => r.id === "r1")?.missing, true);
  assert.equal(model.variationRecords.value.length, 8);

  await model.openVariation("r5");
  const onRoll = model.clip.peek();
  assert.equal(onRoll?.tracks[0]?.notes[0]?.pitch, 45, "r5's bass note");
});
