import assert from "node:assert/strict";
import { test } from "node:test";
import { anthropicClient as client } from "../../src/services/anthropic";
import { input, reply, settings } from "./replies";

const claude = settings("anthropic", "claude-sonnet-4-5");
const ref = "{{quarvel-secret:apiKey.anthropic}}";

test("messages requests follow Anthropic's documented shape with a forced tool for the answer", () => {
  const request = client.buildGenerate(claude, ref, input, true);
  assert.equal(request.url, "https://api.anthropic.com/v1/messages");
  assert.equal(request.method, "POST");
  assert.deepEqual(request.headers, { "Content-Type": "application/json", "x-api-key": ref, "anthropic-version": "2023-06-01" });
  assert.deepEqual(JSON.parse(request.body ?? ""), {
    model: "claude-sonnet-4-5",
    max_tokens: 4096,
    system: "You write music.",
    messages: [
      { role: "user", content: "A bass line in D minor" },
      { role: "assistant", content: "{}" },
      { role: "user", content: "The reply held no playable note." },
    ],
    temperature: 0.7,
    tools: [{ name: "clip", description: "Hand over the finished answer.", input_schema: input.schema }],
    tool_choice: { type: "tool", name: "clip" },
  });
  const plain = JSON.parse(client.buildGenerate(claude, ref, { ...input, temperature: null }, false).body ?? "");
  assert.equal("tools" in plain || "tool_choice" in plain || "temperature" in plain, false);
  assert.match(plain.system, /^You write music\.\n\nAnswer with exactly one JSON object/);
  assert.equal(client.keyName(claude), "apiKey.anthropic");
  assert.equal(client.needsKey(claude), true);
});

const message = (content: unknown[], stop = "end_turn") => ({
  id: "msg_01Aq9w938a90dw8q",
  type: "message",
  role: "assistant",
  model: "claude-sonnet-4-5-20250929",
  content,
  stop_reason: stop,
  stop_sequence: null,
  usage: { input_tokens: 472, output_tokens: 180 },
});

test("the answer is the forced tool's input as JSON text, or the text blocks", () => {
  const clip = { tempo: 90, lengthBeats: 8, tracks: [] };
  const tool = message([{ type: "tool_use", id: "toolu_01A09q90qw90lq917835lq9", name: "clip", input: clip }], "tool_use");
  assert.deepEqual(client.readGenerate(claude, reply(200, tool)), { ok: true, text: JSON.stringify(clip), truncated: false });
  const text = message(
    [
      { type: "text", text: "Here it is: " },
      { type: "text", text: '{"tempo": 9' },
    ],
    "max_tokens",
  );
  assert.deepEqual(client.readGenerate(claude, reply(200, text)), { ok: true, text: 'Here it is: {"tempo": 9', truncated: true });
  const cutTool = message([{ type: "tool_use", id: "toolu_1", name: "clip", input: {} }], "max_tokens");
  const cut = client.readGenerate(claude, reply(200, cutTool));
  assert.match(cut.ok ? "" : cut.error.message, /token limit before writing anything/);
  const refusal = client.readGenerate(claude, reply(200, message([], "refusal")));
  assert.equal(refusal.ok ? "" : refusal.error.kind, "bad_answer");
});

test("Anthropic's error bodies read in plain words", () => {
  const error = (type: string, msg: string) => ({
    type: "error",
    error: { type, message: msg },
    request_id: "req_011CSHoEeqs5C35K2UUqR7Fy",
  });
  const cases: Array<[ReturnType<typeof reply>, string, RegExp, number | undefined]> = [
    [reply(401, error("authentication_error", "invalid x-api-key")), "unauthorized", /^Anthropic did not accept the key\./, undefined],
    [
      reply(403, error("permission_error", "Your API key does not have permission to use the specified resource.")),
      "unauthorized",
      /^Anthropic refused this key access\./,
      undefined,
    ],
    [
      reply(404, error("not_found_error", "model: claude-sonnet-4-5")),
      "not_found",
      /^Anthropic has no model "claude-sonnet-4-5" for this key\./,
      undefined,
    ],
    [
      reply(429, error("rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit"), { "retry-after": "17" }),
      "rate_limited",
      /too many requests/,
      17,
    ],
    [
      reply(529, error("overloaded_error", "Overloaded")),
      "server",
      /^Anthropic had a problem on its side \(status 529\)\. Try again in a moment\. The service said: Overloaded$/,
      undefined,
    ],
    [
      reply(413, error("request_too_large", "Request exceeds the maximum allowed number of bytes.")),
      "too_large",
      /^Request exceeds the maximum/,
      undefined,
    ],
    [
      reply(
        400,
        error(
          "invalid_request_error",
          "max_tokens: 100000 > 64000, which is the maximum allowed number of output tokens for claude-sonnet-4-5",
        ),
      ),
      "other",
      /^Anthropic rejected the request \(status 400\)\. The service said: max_tokens/,
      undefined,
    ],
  ];
  for (const [r, kind, pattern, wait] of cases) {
    const result = client.readGenerate(claude, r);
    assert.ok(!result.ok);
    assert.equal(result.error.kind, kind, r.body);
    assert.match(result.error.message, pattern);
    assert.equal(result.error.retryAfterSeconds, wait);
  }
});

test("models are listed with the key header and read from data", () => {
  assert.deepEqual(client.buildListModels(claude, ref), {
    url: "https://api.anthropic.com/v1/models?limit=1000",
    method: "GET",
    headers: { "x-api-key": ref, "anthropic-version": "2023-06-01" },
    timeoutMs: 30000,
  });
  const list = {
    data: [
      { type: "model", id: "claude-sonnet-4-5-20250929", display_name: "Claude Sonnet 4.5", created_at: "2025-09-29T00:00:00Z" },
      { type: "model", id: "claude-haiku-4-5-20251001", display_name: "Claude Haiku 4.5", created_at: "2025-10-01T00:00:00Z" },
    ],
    has_more: false,
    first_id: "claude-sonnet-4-5-20250929",
    last_id: "claude-haiku-4-5-20251001",
  };
  assert.deepEqual(client.readModels(claude, reply(200, list)), {
    ok: true,
    models: ["claude-haiku-4-5-20251001", "claude-sonnet-4-5-20250929"],
  });
});
