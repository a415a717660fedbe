import assert from "node:assert/strict";
import { test } from "node:test";
import { anthropicClient } from "../../src/services/anthropic";
import { geminiClient } from "../../src/services/gemini";
import { openAiStyleClient } from "../../src/services/openaiStyle";
import type { ServiceKind } from "../../src/services/types";
import { estimateTokens, freshSeed, rateLimitWait, readVariationCount, Slots, takesSeed, tokensText } from "../../src/state/variationRun";
import { input, settings } from "../services/replies";

test("a stored variation count is a whole number from 1 to 8, and 4 when it is missing or not a number", () => {
  const cases: Array<[unknown, number]> = [
    [undefined, 4],
    ["6", 4],
    [Number.NaN, 4],
    [0, 1],
    [-3, 1],
    [1, 1],
    [5.4, 5],
    [8, 8],
    [12, 8],
  ];
  for (const [stored, count] of cases) assert.equal(readVariationCount(stored), count, String(stored));
});

test("no more jobs hold a place than the limit, the others get theirs in the order they asked", async () => {
  const slots = new Slots(2);
  const order: string[] = [];
  let most = 0;
  const job = async (name: string, release: Promise<void>): Promise<void> => {
    const free = await slots.take();
    assert.ok(free !== null);
    order.push(name);
    most = Math.max(most, slots.inUse);
    await release;
    free();
    free(); // a second release of the same place changes nothing
  };
  const gates = Array.from({ length: 5 }, () => {
    let open = (): void => undefined;
    const p = new Promise<void>((r) => (open = r));
    return { p, open };
  });
  const all = Promise.all(gates.map((g, i) => job(`job${i + 1}`, g.p)));
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(order, ["job1", "job2"]);
  gates[1]!.open();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(order, ["job1", "job2", "job3"]);
  for (const g of gates) g.open();
  await all;
  assert.deepEqual(order, ["job1", "job2", "job3", "job4", "job5"]);
  assert.equal(most, 2);
  assert.equal(slots.inUse, 0);
});

test("a job cancelled while it waits gives its turn to the next one without taking a place", async () => {
  const slots = new Slots(1);
  const first = await slots.take();
  let cancelled = false;
  const waiting = slots.take(() => cancelled);
  const next = slots.take();
  cancelled = true;
  first?.();
  assert.equal(await waiting, null);
  const got = await next;
  assert.ok(got !== null);
  assert.equal(slots.inUse, 1);
  got();
  assert.equal(slots.inUse, 0);
});

test("a rate-limited variation waits as the service asked, else 2, 4, 8 s, and gives up after three tries or too long a wait", () => {
  const cases: Array<[number | undefined, number, number | null]> = [
    [17, 0, 17],
    [0, 0, 0],
    [undefined, 0, 2],
    [undefined, 1, 4],
    [undefined, 2, 8],
    [5, 3, null],
    [61, 0, null],
    [60, 0, 60],
  ];
  for (const [asked, attempt, wait] of cases) assert.equal(rateLimitWait(asked, attempt), wait, `${asked} on try ${attempt}`);
});

test("the seed goes into OpenAI-style and Gemini requests, never into Anthropic's", () => {
  const seeded = { ...input, seed: 424242 };
  const cases: Array<{ kind: ServiceKind; body: (b: Record<string, unknown>) => unknown }> = [
    { kind: "openai", body: (b) => b["seed"] },
    { kind: "openrouter", body: (b) => b["seed"] },
    { kind: "compatible", body: (b) => b["seed"] },
    { kind: "gemini", body: (b) => (b["generationConfig"] as Record<string, unknown>)["seed"] },
    { kind: "anthropic", body: (b) => b["seed"] },
  ];
  for (const { kind, body } of cases) {
    const client = kind === "anthropic" ? anthropicClient : kind === "gemini" ? geminiClient : openAiStyleClient(kind);
    const s = settings(kind, "m", "http://localhost:11434/v1");
    const sent = JSON.parse(client.buildGenerate(s, null, takesSeed(kind) ? seeded : input, true).body ?? "{}") as Record<string, unknown>;
    assert.equal(body(sent), takesSeed(kind) ? 424242 : undefined, kind);
    const unseeded = JSON.parse(client.buildGenerate(s, null, input, true).body ?? "{}") as Record<string, unknown>;
    assert.equal(body(unseeded), undefined, `${kind} without a seed`);
  }
});

test("seeds are positive 31-bit whole numbers at both ends of the random range", () => {
  for (const r of [0, 0.5, 0.999999999]) {
    const seed = freshSeed(() => r);
    assert.ok(Number.isInteger(seed) && seed >= 1 && seed <= 0x7fffffff, String(seed));
  }
});

test("the cost of N variations is N times one request, its answer bounded by the token cap", () => {
  const one = estimateTokens(input, false, { notes: 100, tracks: 2 }, 1);
  const four = estimateTokens(input, false, { notes: 100, tracks: 2 }, 4);
  assert.equal(four.inTotal, one.inEach * 4);
  assert.equal(four.outTotal, one.outEach * 4);
  assert.equal(one.outEach, Math.ceil(100 * 7.5 + 2 * 25 + 30));
  // The schema is sent only with structured output.
  assert.ok(estimateTokens(input, true, { notes: 100, tracks: 2 }, 1).inEach > one.inEach);
  assert.equal(estimateTokens({ ...input, maxTokens: 500 }, false, { notes: 1000, tracks: 4 }, 2).outEach, 500);
  assert.equal(tokensText({ inEach: 1234, outEach: 900, inTotal: 4936, outTotal: 3600 }, 4), "about 4 × 1.2k tokens in, 4 × 900 out");
  assert.equal(tokensText({ inEach: 1234, outEach: 900, inTotal: 1234, outTotal: 900 }, 1), "about 1.2k tokens in, 900 out");
});
