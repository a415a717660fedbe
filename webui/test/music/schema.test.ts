import assert from "node:assert/strict";
import { test } from "node:test";
import * as z from "zod/mini";
import { clipJsonSchema, modelClipSchema } from "../../src/music/schema";

type Node = { [key: string]: unknown };

function objectsIn(node: unknown, out: Node[] = []): Node[] {
  if (typeof node !== "object" || node === null) return out;
  if (!Array.isArray(node) && (node as Node)["type"] !== undefined) out.push(node as Node);
  for (const value of Object.values(node)) objectsIn(value, out);
  return out;
}

test("the JSON schema fits strict structured output: every object closed with all properties required", () => {
  const schema = clipJsonSchema();
  assert.equal(schema["type"], "object");
  assert.equal(schema["$schema"], undefined);
  const objects = objectsIn(schema).filter((n) => n["type"] === "object");
  assert.equal(objects.length, 3);
  for (const o of objects) {
    assert.equal(o["additionalProperties"], false);
    assert.deepEqual([...(o["required"] as string[])].sort(), Object.keys(o["properties"] as Node).sort());
  }
  const track = ((schema["properties"] as Node)["tracks"] as Node)["items"] as Node;
  const note = ((track["properties"] as Node)["notes"] as Node)["items"] as Node;
  assert.deepEqual(Object.keys(note["properties"] as Node), ["pitch", "start", "duration", "velocity"]);
  assert.deepEqual((note["properties"] as Node)["pitch"], {
    type: "integer",
    minimum: 0,
    maximum: 127,
    description: "MIDI key 0-127, C4 = 60; on a drum track a General MIDI percussion key",
  });
});

test("the schema accepts a clean clip and rejects out-of-range values and extra fields", () => {
  const good = {
    tempo: 120,
    lengthBeats: 4,
    tracks: [{ name: "Piano", program: 0, isDrums: false, notes: [{ pitch: 60, start: 0, duration: 1, velocity: 100 }] }],
  };
  assert.ok(modelClipSchema.safeParse(good).success);
  const bad = [
    { ...good, tempo: 0 },
    { ...good, tracks: [] },
    { ...good, extra: 1 },
    { ...good, tracks: [{ ...good.tracks[0], program: 128 }] },
    { ...good, tracks: [{ ...good.tracks[0], notes: [{ pitch: 60.5, start: 0, duration: 1, velocity: 100 }] }] },
    { ...good, tracks: [{ ...good.tracks[0], notes: [{ pitch: 60, start: 0, duration: 1, velocity: 0 }] }] },
  ];
  for (const clip of bad) assert.equal(modelClipSchema.safeParse(clip).success, false, JSON.stringify(clip));
});

test("the written-out JSON schema is what zod derives from the clip's definition", () => {
  const derived = z.toJSONSchema(modelClipSchema, { target: "draft-2020-12" }) as Node;
  delete derived["$schema"];
  assert.deepEqual(clipJsonSchema(), derived);
});
