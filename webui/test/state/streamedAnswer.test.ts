import assert from "node:assert/strict";
import { test } from "node:test";
import type { ServiceClient, WebReply } from "../../src/services/types";
import type { GenerationAsk } from "../../src/state/generation";
import { continueAnswer, streamAnswer } from "../../src/state/streamedAnswer";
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

/** A client whose request body carries the turns it was asked with. */
const client: ServiceClient = {
  kind: "compatible",
  keyName: () => null,
  needsKey: () => false,
  buildGenerate: (_s, _k, input, structured, stream) => ({
    url: "http://127.0.0.1:9/v1/chat/completions",
    method: "POST",
    headers: {},
    body: JSON.stringify({ turns: input.turns, structured, stream }),
  }),
  readGenerate: (_s, reply: WebReply) => ({ ok: true, text: reply.body, truncated: false }),
  buildListModels: () => ({ url: "", method: "GET", headers: {} }),
  readModels: () => ({ ok: true, models: [] }),
};

const ask: GenerationAsk = {
  input: { system: "sys", turns: [{ role: "user", text: "a tune" }], temperature: 0.7, maxTokens: 1000, schema: {}, schemaName: "clip" },
  defaults: { tempo: 120, lengthBeats: 8 },
};

/** Twelve quarter notes on one track, in the compact form. */
const answer =
  '{"tempo":120,"lengthBeats":8,"ticksPerBeat":12,"tracks":[{"name":"Lead","program":0,"isDrums":false,"velocity":90,"notes":[' +
  Array.from({ length: 12 }, (_, i) => `[${(i * 12) % 96},${60 + i},12]`).join(",") +
  "]}]}";

function events(text: string, finish: string | null): string[] {
  const out: string[] = [];
  for (let at = 0; at < text.length; at += 4)
    out.push(`data: ${JSON.stringify({ choices: [{ delta: { content: text.slice(at, at + 4) } }] })}\n\n`);
  if (finish !== null) out.push(`data: {"choices":[{"delta":{},"finish_reason":"${finish}"}]}\n\ndata: [DONE]\n\n`);
  return out;
}

/**
 * A native side streaming each request's answer from `answers` as "httpChunk" events, `gapMs`
 * apart; `hangAfter` pieces in, it waits for "http.abort".
 */
function streamingNative(answers: Array<{ pieces: string[]; hangAfter?: number }>, gapMs = 0): FakeNative {
  const native = new FakeNative();
  let abort: (() => void) | null = null;
  let n = 0;
  native.handle("http.stream", async (payload) => {
    const { requestId } = payload as { requestId: string };
    const { pieces, hangAfter } = answers[n++] ?? { pieces: [] };
    for (const [seq, text] of pieces.entries()) {
      if (seq === hangAfter) {
        await new Promise<void>((resolve) => (abort = resolve));
        return { status: 0, headers: {}, body: "", cancelled: true };
      }
      if (gapMs > 0) await new Promise((r) => setTimeout(r, gapMs));
      native.emit("httpChunk", { requestId, seq, text });
    }
    return { status: 200, headers: {}, body: "", chunks: pieces.length, incomplete: hangAfter !== undefined };
  });
  native.handle("http.abort", () => {
    abort?.();
    return null;
  });
  return native;
}

const deps = (native: FakeNative) => ({ native, client, service, keyRef: null });
const pitches = (clip: { tracks: Array<{ notes: Array<{ pitch: number }> }> } | null) =>
  clip?.tracks.flatMap((t) => t.notes.map((n) => n.pitch)) ?? [];

test("the notes so far are handed on at a bounded pace, the first at once and the last before the answer lands", async () => {
  const pieces = events(answer, "stop");
  const seen: number[][] = [];
  const started = Date.now();
  const outcome = await streamAnswer(deps(streamingNative([{ pieces }], 2)), ask, {
    paceMs: 40,
    onArriving: (clip) => seen.push(pitches(clip)),
  }).done;
  const took = Date.now() - started;
  assert.ok(outcome.kind === "clip" && outcome.cutOff === null && outcome.resume === null);
  assert.deepEqual(seen[0], [60], "the first note is shown the moment it is complete");
  assert.deepEqual(seen.at(-1), pitches(outcome.clip), "the last report holds every note");
  assert.ok(seen.length < 12 && seen.length <= Math.ceil(took / 40) + 2, `${seen.length} reports in ${took} ms`);
});

test("a cancel ends the request and gives back the complete notes that had arrived", async () => {
  const pieces = events(answer, "stop");
  // The pieces carry four characters each: the stream stops just after the fourth note.
  const cut = Math.ceil((answer.indexOf("63,12]") + 6) / 4);
  const native = streamingNative([{ pieces, hangAfter: cut }]);
  const job = streamAnswer(deps(native), ask);
  while (native.callsOf("http.stream").length === 0 || pitches(job.arrived).length < 4) await new Promise((r) => setTimeout(r, 1));
  job.cancel();
  const outcome = await job.done;
  assert.ok(outcome.kind === "cancelled");
  assert.deepEqual(pitches(outcome.arrived), [60, 61, 62, 63]);
  assert.equal(native.callsOf("http.abort").length, 1);
});

test("a cut-off answer is continued from its last complete note, and the whole clip is what both parts wrote", async () => {
  const half = answer.slice(0, answer.indexOf("[48,") + 5);
  const rest = answer.slice(answer.indexOf("[48,") - 1);
  const native = streamingNative([{ pieces: events(half, "length") }, { pieces: events(rest, "stop") }]);
  const first = await streamAnswer(deps(native), ask).done;
  assert.ok(first.kind === "clip" && first.cutOff === "tokens" && first.resume !== null);
  assert.deepEqual(pitches(first.clip), [60, 61, 62, 63]);
  assert.ok(first.resume.text.endsWith("[36,63,12]"), first.resume.text);

  const seen: number[][] = [];
  const second = await continueAnswer(deps(native), first.resume, { onArriving: (clip) => seen.push(pitches(clip)) }).done;
  assert.ok(second.kind === "clip" && second.cutOff === null);
  assert.deepEqual(
    pitches(second.clip),
    Array.from({ length: 12 }, (_, i) => 60 + i),
  );
  assert.deepEqual(seen[0]?.slice(0, 4), [60, 61, 62, 63], "the notes already there arrive with the rest");
  const turns = (
    JSON.parse((native.callsOf("http.stream")[1] as { body: string }).body) as { turns: Array<{ role: string; text: string }> }
  ).turns;
  assert.deepEqual(
    turns.map((t) => t.role),
    ["user", "assistant", "user"],
  );
  assert.equal(turns[1]?.text, first.resume.text);
});

test("an answer that overtakes its last pieces on their way to the page still lands whole", async () => {
  const native = new FakeNative();
  native.handle("http.stream", (payload) => {
    const { requestId } = payload as { requestId: string };
    const pieces = events(answer, "stop");
    setTimeout(() => pieces.forEach((text, seq) => native.emit("httpChunk", { requestId, seq, text })), 20);
    return { status: 200, headers: {}, body: "", chunks: pieces.length };
  });
  const outcome = await streamAnswer(deps(native), ask).done;
  assert.ok(outcome.kind === "clip" && outcome.cutOff === null);
  assert.equal(pitches(outcome.clip).length, 12);
});

test("a cut-off answer that lacks a part is offered for continuing, not asked again from the start", async () => {
  const half = answer.slice(0, answer.indexOf("[48,") + 5);
  const native = streamingNative([{ pieces: events(half, "length") }]);
  const outcome = await streamAnswer(deps(native), { ...ask, check: () => "It has no bass part." }).done;
  assert.ok(outcome.kind === "clip" && !outcome.retried && outcome.cutOff === "tokens" && outcome.resume !== null);
  assert.equal(native.callsOf("http.stream").length, 1);
});
