import assert from "node:assert/strict";
import { test } from "node:test";
import { answerStreamFor, SseParser } from "../../src/services/streaming";
import type { ServiceKind } from "../../src/services/types";

/** The text cut into pieces of these sizes, over and over (splitting lines, events and characters). */
function cut(text: string, sizes: number[]): string[] {
  const pieces: string[] = [];
  for (let at = 0, i = 0; at < text.length; ++i) {
    const size = sizes[i % sizes.length] ?? 1;
    pieces.push(text.slice(at, at + size));
    at += size;
  }
  return pieces;
}

const answer = '{"tempo":120,"lengthBeats":4,"tracks":[{"name":"Bäss ♪","notes":[[0,36,6],[6,38,6]]}]}';
const parts = [answer.slice(0, 7), answer.slice(7, 30), answer.slice(30, 61), answer.slice(61)];

const streams: Record<"openai" | "anthropic" | "gemini", string> = {
  openai:
    parts.map((p) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: p }, finish_reason: null }] })}\n\n`).join("") +
    `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: "stop" }] })}\n\ndata: [DONE]\n\n`,
  anthropic:
    `event: message_start\ndata: {"type":"message_start","message":{"id":"m"}}\n\n` +
    `event: content_block_start\r\ndata: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","input":{}}}\r\n\r\n` +
    `: a comment line\n` +
    parts
      .map(
        (p) =>
          `event: content_block_delta\ndata: ${JSON.stringify({ type: "content_block_delta", index: 0, delta: { type: "input_json_delta", partial_json: p } })}\n\n`,
      )
      .join("") +
    `event: message_delta\ndata: {"type":"message_delta","delta":{"stop_reason":"tool_use"}}\n\nevent: message_stop\ndata: {"type":"message_stop"}\n\n`,
  gemini: parts
    .map(
      (p, i) =>
        `data: ${JSON.stringify({ candidates: [{ content: { parts: [{ text: p }], role: "model" }, ...(i === parts.length - 1 ? { finishReason: "STOP" } : {}) }] })}\r\n\r\n`,
    )
    .join(""),
};

test("each family's stream gives the whole answer however its events are cut, inside lines, numbers and characters", () => {
  for (const [kind, body] of Object.entries(streams)) {
    for (const sizes of [[1], [2, 3], [7, 1, 13], [body.length]]) {
      const stream = answerStreamFor(kind as ServiceKind);
      let text = "";
      for (const piece of cut(body, sizes)) text += stream.push(piece);
      const outcome = stream.finish(false);
      assert.equal(text, answer, `${kind} ${sizes.join(",")}`);
      assert.deepEqual(outcome, { kind: "answer", result: { ok: true, text: answer, truncated: false }, cutOff: null }, kind);
    }
  }
});

test("a stream that stops half way, or at the token limit, keeps its text and says why it ended", () => {
  const third = streams.openai.split("data: ", 3).join("data: ").length;
  const half = streams.openai.slice(0, third + 20);
  const broken = answerStreamFor("openai");
  broken.push(half);
  assert.deepEqual(broken.finish(true), {
    kind: "answer",
    result: { ok: true, text: (parts[0] ?? "") + (parts[1] ?? ""), truncated: true },
    cutOff: "network",
  });

  const limited = answerStreamFor("anthropic");
  limited.push(streams.anthropic.replace('"stop_reason":"tool_use"', '"stop_reason":"max_tokens"'));
  const outcome = limited.finish(false);
  assert.ok(outcome.kind === "answer" && outcome.cutOff === "tokens" && outcome.result.ok);
});

test("a body that is one JSON document instead of events is handed back to be read as a buffered reply", () => {
  const stream = answerStreamFor("gemini");
  const body = JSON.stringify({ candidates: [{ content: { parts: [{ text: answer }] }, finishReason: "STOP" }] });
  assert.equal(stream.push(body.slice(0, 10)), "");
  assert.equal(stream.push(body.slice(10)), "");
  assert.deepEqual(stream.finish(false), { kind: "notStreamed" });
  assert.equal(stream.body, body);
});

test("an error event mid-stream ends the answer with the service's words", () => {
  const stream = answerStreamFor("anthropic");
  stream.push('event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n');
  const outcome = stream.finish(false);
  assert.ok(outcome.kind === "answer" && !outcome.result.ok && /Overloaded/.test(outcome.result.error.message));
});

test("server-sent events keep multi-line data and ignore comments, whatever the line endings", () => {
  const parser = new SseParser();
  const events = [...parser.push("event: a\r\ndata: one\r\ndata: two\r\n\r\n: note\n"), ...parser.push("data: three"), ...parser.finish()];
  assert.deepEqual(events, [
    { event: "a", data: "one\ntwo" },
    { event: "", data: "three" },
  ]);
});
