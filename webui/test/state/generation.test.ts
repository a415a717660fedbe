import assert from "node:assert/strict";
import { test } from "node:test";
import type { ServiceClient, WebReply } from "../../src/services/types";
import { startGeneration, type GenerationAsk } from "../../src/state/generation";
import type { ServiceEntry } from "../../src/state/settings";
import { FakeNative } from "./fakeNative";

const service: ServiceEntry = {
  id: "s",
  kind: "compatible",
  label: "Local",
  baseUrl: "http://127.0.0.1:9/v1",
  model: "m",
  structured: true,
};

const goodClip = JSON.stringify({
  tempo: 120,
  lengthBeats: 8,
  tracks: [{ name: "Lead", program: 0, isDrums: false, notes: [{ pitch: 60, start: 0, duration: 1, velocity: 100 }] }],
});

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
    if (reply.status === 400 && reply.body === "no-structured")
      return { ok: false, error: { kind: "other", message: "x", structuredUnsupported: true } };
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
  assert.deepEqual(
    second.turns.map((t) => t.role),
    ["user", "assistant", "user"],
  );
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
  assert.deepEqual(
    bodies.map((b) => b.structured),
    [true, false],
  );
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

// ---- Streamed answers ------------------------------------------------------------------------

const compactAnswer =
  '{"tempo":120,"lengthBeats":8,"ticksPerBeat":12,"tracks":[{"name":"Lead","program":0,"isDrums":false,"velocity":90,"notes":[[0,60,12],[12,62,12],[24,64,12]]}]}';

/** OpenAI-style events carrying the answer three characters at a time. */
function sseOf(text: string, finished = true): string {
  let body = "";
  for (let at = 0; at < text.length; at += 3)
    body += `data: ${JSON.stringify({ choices: [{ delta: { content: text.slice(at, at + 3) } }] })}\n\n`;
  return finished ? body + 'data: {"choices":[{"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n' : body;
}

/** A native side that streams the body as "httpChunk" events, in the order given, then answers. */
function nativeStreaming(
  body: string,
  options: { order?: (pieces: string[]) => Array<[number, string]>; reply?: Partial<WebReply> & { incomplete?: boolean } } = {},
): FakeNative {
  const native = new FakeNative();
  native.handle("http.stream", (payload) => {
    const { requestId } = payload as { requestId: string };
    const pieces: string[] = [];
    for (let at = 0; at < body.length; at += 50) pieces.push(body.slice(at, at + 50));
    const order = options.order?.(pieces) ?? pieces.map((p, i): [number, string] => [i, p]);
    for (const [seq, text] of order) native.emit("httpChunk", { requestId, seq, text });
    return { status: 200, headers: {}, body: "", chunks: pieces.length, ...options.reply };
  });
  return native;
}

test("a streamed answer hands on its notes as they arrive, in order whatever order the pieces came in, and becomes the clip", async () => {
  // Pieces swapped in pairs, and one sent twice: numbering puts them right.
  const native = nativeStreaming(sseOf(compactAnswer), {
    order: (pieces) => {
      const order: Array<[number, string]> = [];
      for (let i = 0; i < pieces.length; i += 2) {
        if (i + 1 < pieces.length) order.push([i + 1, pieces[i + 1] ?? ""]);
        order.push([i, pieces[i] ?? ""]);
      }
      order.push([0, pieces[0] ?? ""]);
      return order;
    },
  });
  const seen: number[] = [];
  const outcome = await startGeneration(
    { native, client: echoClient, service, keyRef: null, stream: true, onArriving: (clip) => seen.push(clip.tracks[0]?.notes.length ?? 0) },
    ask,
  ).done;
  assert.deepEqual(seen, [1, 2, 3]);
  assert.ok(outcome.kind === "clip" && outcome.cutOff === null && outcome.replyText === compactAnswer);
  assert.deepEqual(
    outcome.clip.tracks[0]?.notes.map((n) => n.pitch),
    [60, 62, 64],
  );
  assert.equal(native.callsOf("http").length, 0);
});

test("a stream cut off half way keeps its complete notes and says it was cut off", async () => {
  const native = nativeStreaming(sseOf(compactAnswer.slice(0, compactAnswer.indexOf("[24,") + 6), false), { reply: { incomplete: true } });
  const outcome = await startGeneration({ native, client: echoClient, service, keyRef: null, stream: true }, ask).done;
  assert.ok(outcome.kind === "clip" && outcome.cutOff === "network");
  assert.deepEqual(
    outcome.clip.tracks[0]?.notes.map((n) => n.pitch),
    [60, 62],
  );
});

test("a service that refuses to stream is asked again the buffered way, and one that ignores the request is read whole", async () => {
  const refusing = new FakeNative();
  refusing.handle("http.stream", () => ({
    status: 400,
    headers: {},
    body: '{"error":{"message":"stream is not supported for this model"}}',
  }));
  refusing.handle("http", () => ok(goodClip));
  const first = await startGeneration({ native: refusing, client: echoClient, service, keyRef: null, stream: true }, ask).done;
  assert.equal(first.kind, "clip");
  assert.equal(refusing.callsOf("http").length, 1);

  const ignoring = nativeStreaming(JSON.stringify({ whole: true }));
  const readWhole = {
    ...echoClient,
    readGenerate: (_s: unknown, reply: WebReply) => ({
      ok: true as const,
      text: reply.body === '{"whole":true}' ? goodClip : "",
      truncated: false,
    }),
  };
  const second = await startGeneration({ native: ignoring, client: readWhole, service, keyRef: null, stream: true }, ask).done;
  assert.equal(second.kind, "clip");
});

test("going on from a cut-off answer asks without a schema and joins the rest to what came before", async () => {
  const start = compactAnswer.slice(0, compactAnswer.indexOf("[24,"));
  const native = nativeStreaming(sseOf("```json\n" + compactAnswer.slice(start.length)));
  const outcome = await startGeneration(
    { native, client: echoClient, service, keyRef: null, stream: true },
    { ...ask, continueFrom: start },
  ).done;
  assert.ok(outcome.kind === "clip" && outcome.replyText === compactAnswer);
  assert.equal((JSON.parse((native.callsOf("http.stream")[0] as { body: string }).body) as { structured: boolean }).structured, false);
});
