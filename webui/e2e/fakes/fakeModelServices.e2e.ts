// The fake model services answer in each service's own shapes and record what they receive.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { rateLimitsFrom } from "../../src/services/rateLimits";
import { sampleClip, startFakeModelServices, type ApiFamily, type FakeModelServices, type GenerateReply } from "./index";

const generateRequests: Record<ApiFamily, { path: string; headers: Record<string, string>; body: unknown }> = {
  openai: {
    path: "/v1/chat/completions",
    headers: { authorization: "Bearer sk-test-123" },
    body: { model: "gpt-4o-mini", messages: [{ role: "user", content: "8 bars in D minor" }], response_format: { type: "json_schema" } },
  },
  anthropic: {
    path: "/v1/messages",
    headers: { "x-api-key": "sk-test-123", "anthropic-version": "2023-06-01" },
    body: { model: "claude-haiku-4-5", max_tokens: 4096, messages: [{ role: "user", content: "8 bars" }] },
  },
  gemini: {
    path: "/v1beta/models/gemini-2.5-flash:generateContent",
    headers: { "x-goog-api-key": "sk-test-123" },
    body: { contents: [{ role: "user", parts: [{ text: "8 bars" }] }] },
  },
};

/** The assistant's text in each family's answer. */
function answerText(family: ApiFamily, body: unknown): string {
  const b = body as Record<string, unknown>;
  if (family === "openai") return (b["choices"] as { message: { content: string } }[])[0]?.message.content ?? "";
  if (family === "anthropic") return (b["content"] as { text: string }[])[0]?.text ?? "";
  return (b["candidates"] as { content: { parts: { text: string }[] } }[])[0]?.content.parts[0]?.text ?? "";
}

describe("fake model services", () => {
  let fake: FakeModelServices;
  before(async () => {
    fake = await startFakeModelServices();
  });
  after(async () => {
    await fake.close();
  });

  async function generate(family: ApiFamily, signal?: AbortSignal): Promise<Response> {
    const r = generateRequests[family];
    return fetch(fake.origin + r.path, {
      method: "POST",
      headers: { "content-type": "application/json", ...r.headers },
      body: JSON.stringify(r.body),
      ...(signal ? { signal } : {}),
    });
  }

  const families: ApiFamily[] = ["openai", "anthropic", "gemini"];

  for (const family of families) {
    it(`answers ${family} generation requests with the queued reply kinds in its own shape`, async () => {
      const cases: { reply: GenerateReply; status: number; check: (body: unknown, res: Response) => void }[] = [
        { reply: { kind: "clip" }, status: 200, check: (b) => assert.deepEqual(JSON.parse(answerText(family, b)), sampleClip) },
        { reply: { kind: "fenced" }, status: 200, check: (b) => assert.match(answerText(family, b), /^```json\n\{/) },
        {
          reply: { kind: "chatty" },
          status: 200,
          check: (b) => assert.match(answerText(family, b), /^Here's .*```json\n\{.*```\n\nLet me know/s),
        },
        {
          reply: { kind: "truncated" },
          status: 200,
          check: (b) => {
            assert.throws(() => JSON.parse(answerText(family, b)));
            const stop = JSON.stringify(b);
            assert.match(
              stop,
              family === "openai"
                ? /"finish_reason":"length"/
                : family === "anthropic"
                  ? /"stop_reason":"max_tokens"/
                  : /"finishReason":"MAX_TOKENS"/,
            );
          },
        },
        {
          reply: { kind: "unauthorized" },
          status: family === "gemini" ? 400 : 401,
          check: (b) => assert.match(JSON.stringify(b), /API key|api_key|x-api-key/),
        },
        {
          reply: { kind: "rateLimited", retryAfterSeconds: 17 },
          status: 429,
          check: (_, res) => assert.equal(res.headers.get("retry-after"), "17"),
        },
        { reply: { kind: "serverError" }, status: 500, check: (b) => assert.ok(JSON.stringify(b).includes("error")) },
        {
          reply: { kind: "structuredOutputUnsupported" },
          status: 400,
          check: (b) => assert.match(JSON.stringify(b), /response_format|input_schema|responseSchema/),
        },
        {
          reply: { kind: "slow", delayMs: 50, then: { kind: "text", text: "ok" } },
          status: 200,
          check: (b) => assert.equal(answerText(family, b), "ok"),
        },
      ];
      fake.queueGenerate(...cases.map((c) => c.reply));
      for (const c of cases) {
        const res = await generate(family);
        assert.equal(res.status, c.status, `${c.reply.kind}`);
        c.check(await res.json(), res);
      }
    });
  }

  it("lists models in each family's format, telling Anthropic apart by its version header", async () => {
    const openai = (await (await fetch(`${fake.origin}/v1/models`, { headers: { authorization: "Bearer k" } })).json()) as {
      object: string;
      data: { id: string }[];
    };
    assert.equal(openai.object, "list");
    assert.ok(openai.data.some((m) => m.id === "gpt-4o-mini"));

    const anthropic = (await (
      await fetch(`${fake.origin}/v1/models`, { headers: { "x-api-key": "k", "anthropic-version": "2023-06-01" } })
    ).json()) as { data: { type: string }[]; has_more: boolean };
    assert.equal(anthropic.data[0]?.type, "model");
    assert.equal(anthropic.has_more, false);

    fake.queueModels({ kind: "models", ids: ["gemini-test"] });
    const gemini = (await (await fetch(`${fake.origin}/v1beta/models`, { headers: { "x-goog-api-key": "k" } })).json()) as {
      models: { name: string; supportedGenerationMethods: string[] }[];
    };
    assert.deepEqual(
      gemini.models.map((m) => m.name),
      ["models/gemini-test"],
    );
  });

  it("offers the clip as a tool call's input when an Anthropic request offers a tool", async () => {
    fake.queueGenerate({ kind: "clip" });
    const res = await fetch(`${fake.origin}/v1/messages`, {
      method: "POST",
      headers: { "x-api-key": "k", "anthropic-version": "2023-06-01", "content-type": "application/json" },
      body: JSON.stringify({
        model: "claude-haiku-4-5",
        max_tokens: 10,
        tools: [{ name: "emit_clip", input_schema: { type: "object" } }],
        messages: [],
      }),
    });
    const body = (await res.json()) as { stop_reason: string; content: { type: string; name: string; input: unknown }[] };
    assert.equal(body.stop_reason, "tool_use");
    assert.equal(body.content[0]?.type, "tool_use");
    assert.equal(body.content[0]?.name, "emit_clip");
    assert.deepEqual(body.content[0]?.input, sampleClip);
  });

  it("tells what is left of its rate limits in each family's own headers, whole, streamed or refused, as the page reads them", async () => {
    const left = { requests: 3, tokens: 9000, inputTokens: 4000, outputTokens: 5000 };
    // Gemini tells nothing; OpenAI-style services tell requests and tokens; Anthropic input and output tokens too.
    const told: Record<ApiFamily, ReturnType<typeof rateLimitsFrom>> = {
      openai: { requests: 3, tokens: 9000 },
      anthropic: left,
      gemini: null,
    };
    fake.setRateLimits(left);
    try {
      for (const family of families)
        for (const reply of [{ kind: "clip" }, { kind: "rateLimited", retryAfterSeconds: 1 }] as GenerateReply[]) {
          fake.queueGenerate(reply);
          const res = await generate(family);
          await res.text();
          const reading = rateLimitsFrom({ status: res.status, headers: Object.fromEntries(res.headers.entries()), body: "" });
          assert.deepEqual(reading, told[family], `${family} ${reply.kind}`);
        }
      fake.setStreaming({ tokensPerSecond: 20_000 });
      const streamed = await fetch(fake.origin + "/v1/chat/completions", {
        method: "POST",
        body: JSON.stringify({ ...(generateRequests.openai.body as object), stream: true }),
      });
      await streamed.text();
      assert.equal(streamed.headers.get("content-type"), "text/event-stream");
      assert.equal(streamed.headers.get("x-ratelimit-remaining-requests"), "3");
      fake.setRateLimits(null);
      const quiet = await generate("openai");
      await quiet.text();
      assert.equal(quiet.headers.get("x-ratelimit-remaining-requests"), null);
    } finally {
      fake.setRateLimits(null);
      fake.setStreaming({ tokensPerSecond: 2000 });
    }
  });

  it("records method, path, headers and body of every request", async () => {
    const before = fake.requests.length;
    await (await generate("gemini")).text();
    const seen = fake.requests[before];
    assert.equal(seen?.method, "POST");
    assert.equal(seen?.path, "/v1beta/models/gemini-2.5-flash:generateContent");
    assert.equal(seen?.headers["x-goog-api-key"], "sk-test-123");
    assert.deepEqual(seen?.json, generateRequests.gemini.body);
    assert.equal(seen?.family, "gemini");
    assert.equal(seen?.aborted, false);
  });

  it("holds a hanging request until the client aborts it, and records the abort", async () => {
    fake.queueGenerate({ kind: "hang" });
    const abort = new AbortController();
    const pending = generate("openai", abort.signal);
    await new Promise((resolve) => setTimeout(resolve, 100));
    abort.abort();
    await assert.rejects(pending);
    const last = fake.requests[fake.requests.length - 1];
    for (let i = 0; i < 50 && last?.aborted !== true; ++i) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(last?.aborted, true);
  });

  it("refuses requests without the required key in their family's own header", async () => {
    const guarded = await startFakeModelServices({ requireKey: "sk-right" });
    try {
      const wrong = await fetch(`${guarded.origin}/v1/chat/completions`, {
        method: "POST",
        headers: { authorization: "Bearer sk-wrong" },
        body: "{}",
      });
      assert.equal(wrong.status, 401);
      await wrong.text();
      const inQuery = await fetch(`${guarded.origin}/v1beta/models?key=sk-right`);
      assert.equal(inQuery.status, 400);
      await inQuery.text();
      const right = await fetch(`${guarded.origin}/v1beta/models`, { headers: { "x-goog-api-key": "sk-right" } });
      assert.equal(right.status, 200);
      await right.text();
    } finally {
      await guarded.close();
    }
  });

  it("closes while a request still hangs", async () => {
    const other = await startFakeModelServices();
    other.queueGenerate({ kind: "hang" });
    const pending = fetch(`${other.origin}/v1/chat/completions`, { method: "POST", body: "{}" }).then(
      () => "answered",
      () => "closed",
    );
    await new Promise((resolve) => setTimeout(resolve, 100));
    await other.close();
    assert.equal(await pending, "closed");
  });
});
