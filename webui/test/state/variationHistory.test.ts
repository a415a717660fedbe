import assert from "node:assert/strict";
import { test } from "node:test";
import { writeAnswer } from "../../src/music/answerFormat";
import type { ModelClip } from "../../src/music/schema";
import {
  keptAnswerTexts,
  makeRecord,
  mostVariationRecords,
  pruned,
  readVariationRecords,
  recordClip,
  searchRecords,
  storedForm,
  withRecord,
  type VariationRecord,
} from "../../src/state/variationHistory";
import { referenceClips } from "../music/referenceClips";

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
