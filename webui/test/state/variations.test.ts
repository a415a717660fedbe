import assert from "node:assert/strict";
import { test } from "node:test";
import { writeAnswer } from "../../src/music/answerFormat";
import type { ModelClip } from "../../src/music/schema";
import { AuditionController } from "../../src/state/audition";
import type { ServiceEntry } from "../../src/state/settings";
import { VariationsModel, type VariationRequest } from "../../src/state/variations";
import { input } from "../services/replies";
import { FakeNative } from "./fakeNative";

const service: ServiceEntry = {
  id: "s",
  kind: "compatible",
  label: "Local",
  baseUrl: "http://127.0.0.1:9/v1",
  model: "m",
  structured: false,
};

function clipOf(pitch: number): ModelClip {
  return {
    tempo: 100,
    lengthBeats: 4,
    tracks: [{ name: "Bass", program: 33, isDrums: false, notes: [{ pitch, start: 0, duration: 1, velocity: 90 }] }],
  };
}

function chat(text: string): { status: number; headers: Record<string, string>; body: string } {
  return { status: 200, headers: {}, body: JSON.stringify({ choices: [{ message: { content: text }, finish_reason: "stop" }] }) };
}

const request: VariationRequest = { prompt: "a bass line", input, defaults: { tempo: 100, lengthBeats: 4 }, label: "Generate" };

function setUp(answer: (seed: number, call: number) => Promise<unknown>, requestsAtOnce?: number) {
  const native = new FakeNative();
  let inFlight = 0;
  let most = 0;
  let calls = 0;
  const seeds: number[] = [];
  native.handle("http", async (payload) => {
    const body = JSON.parse((payload as { body: string }).body) as { seed: number };
    seeds.push(body.seed);
    inFlight += 1;
    most = Math.max(most, inFlight);
    try {
      return await answer(body.seed, calls++);
    } finally {
      inFlight -= 1;
    }
  });
  native.handle("http.abort", () => null);
  const kept: Array<{ seed: number | null; answer: string }> = [];
  const said: string[] = [];
  const model = new VariationsModel(
    {
      native,
      audition: new AuditionController(native),
      stream: false,
      readyService: async () => ({ service, keyRef: null }),
      rollClip: () => null,
      audible: (c) => c,
      say: (_kind, text) => said.push(text),
      take: async () => undefined,
      keep: (card) => {
        kept.push({ seed: card.seed, answer: card.replyText });
        return `rec${kept.length}`;
      },
    },
    requestsAtOnce,
  );
  return { model, native, kept, said, seeds, most: () => most };
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

test("four variations run all at once, each with its own seed; a 429 waits and asks again without failing the others", async () => {
  let limited = false;
  const t = setUp(async (seed, call) => {
    await pause(5 + (call % 3) * 10);
    if (call === 1 && !limited) {
      limited = true;
      return {
        status: 429,
        headers: { "retry-after": "0" },
        body: JSON.stringify({ error: { message: "Rate limit reached", code: "rate_limit_exceeded" } }),
      };
    }
    if (call === 3) return { status: 500, headers: {}, body: JSON.stringify({ error: { message: "The server had an error" } }) };
    return chat(writeAnswer(clipOf(30 + (seed % 50))));
  });
  await t.model.ask(request, 4);
  const cards = t.model.cards.value;
  assert.deepEqual(cards.map((c) => c.status).sort(), ["done", "done", "done", "failed"]);
  assert.equal(t.most(), 4);
  assert.equal(t.seeds.length, 5, "the rate-limited one asked twice");
  assert.equal(new Set(cards.map((c) => c.seed)).size, 4, "every card its own seed");
  // The repeat after the 429 carried the same seed as its first try.
  assert.equal(t.seeds.filter((s) => s === t.seeds[1]).length, 2);
  const failed = cards.find((c) => c.status === "failed");
  assert.match(failed?.note ?? "", /server/i);
  assert.equal(t.kept.length, 3);
  assert.ok(t.kept.every((k) => k.seed !== null && k.answer.includes('"tracks"')));
  assert.match(t.said.at(-1) ?? "", /3 of 4 variations arrived, 1 failed/);
});

test("cancelling one card stops only it, and one still waiting for its turn never sends", async () => {
  const gates: Array<() => void> = [];
  const t = setUp(
    (seed) =>
      new Promise((resolve) => {
        gates.push(() => resolve(chat(writeAnswer(clipOf(30 + (seed % 50))))));
      }),
    2,
  );
  const asked = t.model.ask(request, 3);
  await pause(5);
  assert.deepEqual(
    t.model.cards.value.map((c) => c.status),
    ["arriving", "arriving", "waiting"],
  );
  t.model.cancel(3);
  t.model.cancel(1);
  await pause(5);
  gates.forEach((open) => open());
  await asked;
  assert.deepEqual(
    t.model.cards.value.map((c) => c.status),
    ["cancelled", "done", "cancelled"],
  );
  assert.equal(t.seeds.length, 2, "the waiting card sent nothing");
  assert.equal(t.native.callsOf("http.abort").length, 1);
});

test("a card heard on loop goes round in the synth; turning the loop off lets it end and gives the synth the roll's clip back", async () => {
  const t = setUp(async () => chat(writeAnswer(clipOf(40))));
  let state = { playing: false, beat: 0 };
  t.native.handle("audition.state", () => ({ ...state, audioOutput: true }));
  t.native.handle("audition.play", (payload) => {
    state = { playing: true, beat: (payload as { fromBeat: number }).fromBeat };
    return null;
  });
  t.native.handle("audition.loop", () => null);
  await t.model.ask(request, 1);
  t.model.loop.value = true;
  assert.deepEqual(t.native.callsOf("audition.loop"), [], "nothing heard yet, nothing loops");
  await t.model.hear(1);
  assert.deepEqual(t.native.callsOf("audition.loop"), [{ loop: true }]);
  // Past the clip's end the synth is still playing, from the top again: nothing here restarts it.
  state = { playing: true, beat: 0.5 };
  await pause(300);
  assert.equal(t.native.callsOf("audition.play").length, 1);
  assert.equal(t.model.auditioning.value, 1);

  t.model.loop.value = false;
  assert.deepEqual(t.native.callsOf("audition.loop").at(-1), { loop: false });
  state = { playing: false, beat: 6 };
  await pause(400);
  assert.equal(t.model.auditioning.value, null);
  assert.equal(t.native.callsOf("audition.loop").length, 2);
});

test("the rate limits a variation's reply tells of are kept for the line shown before sending", async () => {
  const t = setUp(async () => ({ ...chat(writeAnswer(clipOf(40))), headers: { "x-ratelimit-remaining-requests": "2" } }));
  assert.equal(t.model.limits.value, null);
  await t.model.ask(request, 1);
  assert.deepEqual(t.model.limits.value, { serviceId: "s", limits: { requests: 2 } });
});
