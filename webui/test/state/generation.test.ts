import assert from "node:assert/strict";
import { test } from "node:test";
import type { ServiceClient, WebReply } from "../../src/services/types";
import { startGeneration, type GenerationAsk } from "../../src/state/generation";
import type { ServiceEntry } from "../../src/state/settings";
import { FakeNative } from "./fakeNative";

const service: ServiceEntry = { id: "s", kind: "compatible", label: "Local", baseUrl: "http://127.0.0.1:9/v1", model: "m", structured: true };

const goodClip = JSON.stringify({ tempo: 120, lengthBeats: 8, tracks: [{ name: "Lead", program: 0, isDrums: false, notes: [{ pitch: 60, start: 0, duration: 1, velocity: 100 }] }] });

/** A client whose request carries what it was asked, and whose answers are the reply bodies. */
const echoClient: ServiceClient = {
  kind: "compatible",
  keyName: () => null,
  needsKey: () => false,
  buildGenerate: (_s, keyRef, input, structured) => ({
    url: "http://127.0.0.1:9/v1/chat/completions",
    method: "POST",
    headers: keyRef === null ? {} : { Authorization: `Bearer ${keyRef}` },
    body: JSON.stringify({ turns: input.turns, structured, temperature: input.temperature }),
  }),
  readGenerate: (_s, reply: WebReply) => {
    if (reply.status === 400 && reply.body === "no-structured") return { ok: false, error: { kind: "other", message: "x", structuredUnsupported: true } };
    if (reply.status !== 200) return { ok: false, error: { kind: "server", message: `The service failed (${reply.status}).` } };
    return { ok: true, text: reply.body, truncated: false };
  },
  buildListModels: () => ({ url: "", method: "GET", headers: {} }),
  readModels: () => ({ ok: true, models: [] }),
};

const ask: GenerationAsk = {
  input: { system: "sys", turns: [{ role: "user", text: "a tune" }], temperature: 0.7, maxTokens: 1000, schema: {}, schemaName: "clip" },
  defaults: { tempo: 120, lengthBeats: 8 },
};

function nativeAnswering(...replies: Array<WebReply | "hang">): FakeNative {
  const native = new FakeNative();
  let i = 0;
  native.handle("http", () => {
    const r = replies[Math.min(i++, replies.length - 1)];
    return r === "hang" ? new Promise(() => undefined) : r;
  });
  return native;
}

const ok = (body: string): WebReply => ({ status: 200, headers: {}, body });

test("a playable answer becomes the clip, with its request sent once under a fresh id", async () => {
  const native = nativeAnswering(ok(goodClip));
  const outcome = await startGeneration({ native, client: echoClient, service, keyRef: null, newRequestId: () => "r1" }, ask).done;
  assert.equal(outcome.kind, "clip");
  assert.equal(native.callsOf("http").length, 1);
  assert.equal((native.callsOf("http")[0] as { requestId: string }).requestId, "r1");
});

test("an answer with nothing playable is sent back once with the reason, then accepted", async () => {
  const native = nativeAnswering(ok("I cannot write music, sorry."), ok(goodClip));
  const outcome = await startGeneration({ native, client: echoClient, service, keyRef: null }, ask).done;
  assert.equal(outcome.kind, "clip");
  assert.ok(outcome.kind === "clip" && outcome.retried);
  const second = JSON.parse((native.callsOf("http")[1] as { body: string }).body) as { turns: Array<{ role: string; text: string }> };
  assert.deepEqual(second.turns.map((t) => t.role), ["user", "assistant", "user"]);
  assert.match(second.turns[2]?.text ?? "", /^Your last answer could not be used: /);
});

test("two answers with nothing playable fail with the reason and what the model said", async () => {
  const native = nativeAnswering(ok("no"), ok("still no"));
  const outcome = await startGeneration({ native, client: echoClient, service, keyRef: null }, ask).done;
  assert.equal(outcome.kind, "failed");
  assert.ok(outcome.kind === "failed" && outcome.replyText === "still no" && /even when asked again/.test(outcome.message));
  assert.equal(native.callsOf("http").length, 2);
});

test("a server without structured output is asked again in plain words, and that is reported", async () => {
  const native = nativeAnswering({ status: 400, headers: {}, body: "no-structured" }, ok(goodClip));
  const outcome = await startGeneration({ native, client: echoClient, service, keyRef: null }, ask).done;
  assert.ok(outcome.kind === "clip" && outcome.structuredUnsupported);
  const bodies = native.callsOf("http").map((p) => JSON.parse((p as { body: string }).body) as { structured: boolean });
  assert.deepEqual(bodies.map((b) => b.structured), [true, false]);
});

test("a service error fails with the client's plain message", async () => {
  const native = nativeAnswering({ status: 503, headers: {}, body: "down" });
  const outcome = await startGeneration({ native, client: echoClient, service, keyRef: null }, ask).done;
  assert.ok(outcome.kind === "failed" && outcome.message === "The service failed (503).");
});

test("cancelling aborts the request in flight by its id and ends as cancelled", async () => {
  const native = nativeAnswering("hang");
  let resolveHttp: (r: WebReply) => void = () => undefined;
  native.handle("http", () => new Promise<WebReply>((r) => (resolveHttp = r)));
  native.handle("http.abort", () => {
    resolveHttp({ status: 0, headers: {}, body: "Cancelled.", cancelled: true });
    return null;
  });
  const job = startGeneration({ native, client: echoClient, service, keyRef: "{{quarvel-secret:k}}", newRequestId: () => "req-7" }, ask);
  await new Promise((r) => setTimeout(r, 0));
  job.cancel();
  assert.deepEqual(await job.done, { kind: "cancelled" });
  assert.deepEqual(native.callsOf("http.abort"), [{ requestId: "req-7" }]);
});
