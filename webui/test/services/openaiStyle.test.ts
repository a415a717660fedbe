import assert from "node:assert/strict";
import { test } from "node:test";
import { openAiStyleClient } from "../../src/services/openaiStyle";
import { input, proxyReply, reply, settings } from "./replies";

const openai = openAiStyleClient("openai");
const openrouter = openAiStyleClient("openrouter");
const compatible = openAiStyleClient("compatible");
const gpt = settings("openai", "gpt-4o");
const router = settings("openrouter", "anthropic/claude-sonnet-4.5", "https://ignored.example/v1");
const ollama = settings("compatible", "llama3.2:latest", "http://localhost:11434/v1");
const lan = settings("compatible", "qwen", "https://llm.lan:8443/v1/");

test("chat completion requests follow OpenAI's documented shape with strict json_schema output", () => {
  const request = openai.buildGenerate(gpt, "{{quarvel-secret:apiKey.openai}}", input, true);
  assert.equal(request.url, "https://api.openai.com/v1/chat/completions");
  assert.equal(request.method, "POST");
  assert.deepEqual(request.headers, { "Content-Type": "application/json", Authorization: "Bearer {{quarvel-secret:apiKey.openai}}" });
  assert.deepEqual(JSON.parse(request.body ?? ""), {
    model: "gpt-4o",
    messages: [
      { role: "system", content: "You write music." },
      { role: "user", content: "A bass line in D minor" },
      { role: "assistant", content: "{}" },
      { role: "user", content: "The reply held no playable note." },
    ],
    max_completion_tokens: 4096,
    temperature: 0.7,
    response_format: { type: "json_schema", json_schema: { name: "clip", strict: true, schema: input.schema } },
  });
});

test("OpenRouter and compatible servers get max_tokens at their own address; OpenRouter insists on the format", () => {
  const viaRouter = openrouter.buildGenerate(router, "{{quarvel-secret:apiKey.compat.openrouter}}", input, true);
  assert.equal(viaRouter.url, "https://openrouter.ai/api/v1/chat/completions");
  assert.equal(viaRouter.headers["Authorization"], "Bearer {{quarvel-secret:apiKey.compat.openrouter}}");
  assert.equal(viaRouter.headers["X-Title"], "Quarvel");
  const routerBody = JSON.parse(viaRouter.body ?? "");
  assert.equal(routerBody.max_tokens, 4096);
  assert.deepEqual(routerBody.provider, { require_parameters: true });

  const local = compatible.buildGenerate(ollama, null, { ...input, temperature: null }, true);
  assert.equal(local.url, "http://localhost:11434/v1/chat/completions");
  assert.deepEqual(local.headers, { "Content-Type": "application/json" });
  const localBody = JSON.parse(local.body ?? "");
  assert.equal(localBody.max_tokens, 4096);
  assert.equal("temperature" in localBody, false);
  assert.equal(compatible.buildGenerate(lan, null, input, true).url, "https://llm.lan:8443/v1/chat/completions");
});

test("without structured output the schema goes into the system text as a plain JSON instruction", () => {
  const body = JSON.parse(compatible.buildGenerate(ollama, null, input, false).body ?? "");
  assert.equal("response_format" in body, false);
  const system: string = body.messages[0].content;
  assert.ok(system.startsWith("You write music.\n\nAnswer with exactly one JSON object and nothing else"));
  assert.ok(system.endsWith(JSON.stringify(input.schema)));
});

test("key names and key needs follow the service and the address", () => {
  assert.equal(openai.keyName(gpt), "apiKey.openai");
  assert.equal(openrouter.keyName(router), "apiKey.compat.openrouter");
  assert.equal(compatible.keyName(ollama), "apiKey.compat.localhost:11434");
  assert.equal(compatible.keyName(lan), "apiKey.compat.llm.lan:8443");
  assert.deepEqual(
    [openai.needsKey(gpt), openrouter.needsKey(router), compatible.needsKey(ollama), compatible.needsKey(lan)],
    [true, true, false, true],
  );
  assert.equal(compatible.needsKey(settings("compatible", "m", "http://127.0.0.1:1234/v1")), false);
  assert.equal(compatible.needsKey(settings("compatible", "m", "http://[::1]:1234/v1")), false);
  assert.equal(compatible.needsKey(settings("compatible", "m", "https://myserver/v1")), false);
});

const completion = (content: unknown, finish = "stop", extra: Record<string, unknown> = {}) => ({
  id: "chatcmpl-B9MHDbslfkBeAs8l4bebGdFOJ6PeG",
  object: "chat.completion",
  created: 1741570283,
  model: "gpt-4o-2024-08-06",
  choices: [
    { index: 0, message: { role: "assistant", content, refusal: null, annotations: [], ...extra }, logprobs: null, finish_reason: finish },
  ],
  usage: { prompt_tokens: 1117, completion_tokens: 46, total_tokens: 1163 },
  system_fingerprint: "fp_fc9f1d7035",
});

test("answers are read from the first choice, with a cut-off answer flagged", () => {
  assert.deepEqual(openai.readGenerate(gpt, reply(200, completion('{"tempo": 90}'))), {
    ok: true,
    text: '{"tempo": 90}',
    truncated: false,
  });
  assert.deepEqual(compatible.readGenerate(ollama, reply(200, completion('{"tempo": 9', "length"))), {
    ok: true,
    text: '{"tempo": 9',
    truncated: true,
  });
  assert.deepEqual(compatible.readGenerate(ollama, reply(200, completion([{ type: "text", text: "{}" }]))), {
    ok: true,
    text: "{}",
    truncated: false,
  });
  const refusal = openai.readGenerate(
    gpt,
    reply(200, completion(null, "stop", { refusal: "I'm sorry, I cannot assist with that request." })),
  );
  assert.deepEqual(refusal, {
    ok: false,
    error: { kind: "bad_answer", message: "The model declined: I'm sorry, I cannot assist with that request." },
  });
  const empty = openai.readGenerate(gpt, reply(200, completion("", "length")));
  assert.match(empty.ok ? "" : empty.error.message, /token limit before writing anything/);
  const garbage = compatible.readGenerate(ollama, reply(200, "<html>proxy page</html>"));
  assert.equal(garbage.ok ? "" : garbage.error.kind, "bad_answer");
});

interface ErrorCase {
  behaviour: string;
  s: typeof gpt;
  r: ReturnType<typeof reply>;
  kind: string;
  message: RegExp;
  retryAfterSeconds?: number;
  flag?: "structuredUnsupported" | "temperatureUnsupported";
}

const errorCases: ErrorCase[] = [
  {
    behaviour: "a wrong key",
    s: gpt,
    r: reply(401, {
      error: {
        message:
          "Incorrect API key provided: sk-proj-****************************1234. You can find your API key at https://platform.openai.com/account/api-keys.",
        type: "invalid_request_error",
        param: null,
        code: "invalid_api_key",
      },
    }),
    kind: "unauthorized",
    message: /^OpenAI did not accept the key\. Check that the saved key is right and still active\.$/,
  },
  {
    behaviour: "a key without access",
    s: gpt,
    r: reply(403, {
      error: {
        message: "Project proj_abc does not have access to model gpt-4o",
        type: "invalid_request_error",
        param: null,
        code: "model_not_found",
      },
    }),
    kind: "unauthorized",
    message: /^OpenAI refused this key access\. The service said: Project proj_abc does not have access to model gpt-4o$/,
  },
  {
    behaviour: "an unknown model",
    s: gpt,
    r: reply(404, {
      error: {
        message: "The model `gpt-9` does not exist or you do not have access to it.",
        type: "invalid_request_error",
        param: null,
        code: "model_not_found",
      },
    }),
    kind: "not_found",
    message: /^OpenAI has no model "gpt-4o" for this key\./,
  },
  {
    behaviour: "a model Ollama has not pulled",
    s: ollama,
    r: reply(404, {
      error: { message: 'model "llama3.2:latest" not found, try pulling it first', type: "not_found_error", param: null, code: null },
    }),
    kind: "not_found",
    message: /^localhost:11434 has no model "llama3\.2:latest" for this key\. .*try pulling it first$/,
  },
  {
    behaviour: "a rate limit with the wait in the message",
    s: gpt,
    r: reply(429, {
      error: {
        message:
          "Rate limit reached for gpt-4o in organization org-abc on tokens per min (TPM): Limit 30000, Used 29000, Requested 2000. Please try again in 2.5s. Visit https://platform.openai.com/account/rate-limits to learn more.",
        type: "tokens",
        param: null,
        code: "rate_limit_exceeded",
      },
    }),
    kind: "rate_limited",
    message: /^OpenAI is getting too many requests from this key right now\.$/,
    retryAfterSeconds: 3,
  },
  {
    behaviour: "a rate limit with a retry-after header",
    s: router,
    r: reply(429, { error: { message: "Rate limit exceeded: free-models-per-min.", code: 429 } }, { "retry-after": "12" }),
    kind: "rate_limited",
    message: /^OpenRouter is getting too many requests/,
    retryAfterSeconds: 12,
  },
  {
    behaviour: "a used-up quota",
    s: gpt,
    r: reply(429, {
      error: {
        message: "You exceeded your current quota, please check your plan and billing details.",
        type: "insufficient_quota",
        param: null,
        code: "insufficient_quota",
      },
    }),
    kind: "rate_limited",
    message: /^OpenAI says this key has used up its quota\. Check the account's plan and billing\./,
  },
  {
    behaviour: "a server failure",
    s: gpt,
    r: reply(500, {
      error: {
        message: "The server had an error while processing your request. Sorry about that!",
        type: "server_error",
        param: null,
        code: null,
      },
    }),
    kind: "server",
    message: /^OpenAI had a problem on its side \(status 500\)\. Try again in a moment\. The service said: The server had an error/,
  },
  {
    behaviour: "a gateway page instead of JSON",
    s: lan,
    r: reply(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", { "content-type": "text/html" }),
    kind: "server",
    message: /^llm\.lan:8443 had a problem on its side \(status 502\)\. Try again in a moment\.$/,
  },
  {
    behaviour: "a model that rejects json_schema output",
    s: gpt,
    r: reply(400, {
      error: {
        message: "Invalid parameter: 'response_format' of type 'json_schema' is not supported with this model.",
        type: "invalid_request_error",
        param: "response_format",
        code: null,
      },
    }),
    kind: "other",
    message: /does not take a response format/,
    flag: "structuredUnsupported",
  },
  {
    behaviour: "a vLLM server that rejects the schema",
    s: lan,
    r: reply(400, {
      object: "error",
      message: "response_format type json_schema is not supported by this server",
      type: "BadRequestError",
      param: null,
      code: 400,
    }),
    kind: "other",
    message: /does not take a response format/,
    flag: "structuredUnsupported",
  },
  {
    behaviour: "OpenRouter finding no provider for the format",
    s: router,
    r: reply(404, {
      error: {
        message:
          "No endpoints found that can handle the requested parameters. To learn more about provider routing, visit: https://openrouter.ai/docs/provider-routing",
        code: 404,
      },
    }),
    kind: "other",
    message: /does not take a response format/,
    flag: "structuredUnsupported",
  },
  {
    behaviour: "a model that takes only its default temperature",
    s: gpt,
    r: reply(400, {
      error: {
        message: "Unsupported value: 'temperature' does not support 0.7 with this model. Only the default (1) value is supported.",
        type: "invalid_request_error",
        param: "temperature",
        code: "unsupported_value",
      },
    }),
    kind: "other",
    message: /takes no temperature setting/,
    flag: "temperatureUnsupported",
  },
  {
    behaviour: "OpenRouter without credits",
    s: router,
    r: reply(402, { error: { message: "Insufficient credits. Add more using https://openrouter.ai/settings/credits", code: 402 } }),
    kind: "other",
    message: /^OpenRouter needs payment or credits for this request\. The service said: Insufficient credits/,
  },
  {
    behaviour: "a refusal by the proxy",
    s: lan,
    r: proxyReply(0, "Quarvel only sends a saved key over https."),
    kind: "refused",
    message: /^Quarvel only sends a saved key over https\.$/,
  },
];

for (const c of errorCases) {
  test(`errors in plain words: ${c.behaviour}`, () => {
    const client = openAiStyleClient(c.s.kind as "openai" | "openrouter" | "compatible");
    const result = client.readGenerate(c.s, c.r);
    assert.equal(result.ok, false);
    if (result.ok) return;
    assert.equal(result.error.kind, c.kind);
    assert.match(result.error.message, c.message);
    assert.equal(result.error.retryAfterSeconds, c.retryAfterSeconds);
    assert.equal(result.error.structuredUnsupported, c.flag === "structuredUnsupported" ? true : undefined);
    assert.equal(result.error.temperatureUnsupported, c.flag === "temperatureUnsupported" ? true : undefined);
    assert.equal(result.error.message.includes("****"), false);
  });
}

test("model lists are read whole or slimmed by the proxy, chat models only for OpenAI", () => {
  const request = openai.buildListModels(gpt, "{{quarvel-secret:apiKey.openai}}");
  assert.deepEqual(request, {
    url: "https://api.openai.com/v1/models",
    method: "GET",
    headers: { Authorization: "Bearer {{quarvel-secret:apiKey.openai}}" },
    timeoutMs: 30000,
  });
  assert.equal(compatible.buildListModels(ollama, null).url, "http://localhost:11434/v1/models");
  assert.equal(openrouter.buildListModels(router, null).url, "https://openrouter.ai/api/v1/models");

  const full = {
    object: "list",
    data: [
      { id: "gpt-4o", object: "model", created: 1715367049, owned_by: "system" },
      { id: "text-embedding-3-small", object: "model", created: 1705948997, owned_by: "system" },
      { id: "gpt-4o-mini", object: "model", created: 1721172741, owned_by: "system" },
      { id: "whisper-1", object: "model", created: 1677532384, owned_by: "openai-internal" },
      { id: "dall-e-3", object: "model", created: 1698785189, owned_by: "system" },
    ],
  };
  assert.deepEqual(openai.readModels(gpt, reply(200, full)), { ok: true, models: ["gpt-4o", "gpt-4o-mini"] });
  const slimmed = '{"data": [{"id": "openai/gpt-4o"}, {"id": "anthropic/claude-sonnet-4.5"}, {"id": "openai/gpt-4o"}]}';
  assert.deepEqual(openrouter.readModels(router, reply(200, slimmed)), {
    ok: true,
    models: ["anthropic/claude-sonnet-4.5", "openai/gpt-4o"],
  });
  const ollamaList = { object: "list", data: [{ id: "llama3.2:latest", object: "model", created: 1733000000, owned_by: "library" }] };
  assert.deepEqual(compatible.readModels(ollama, reply(200, ollamaList)), { ok: true, models: ["llama3.2:latest"] });

  const wrongPath = compatible.readModels(
    settings("compatible", "", "http://localhost:11434"),
    reply(404, "404 page not found", { "content-type": "text/plain" }),
  );
  assert.match(
    wrongPath.ok ? "" : wrongPath.error.message,
    /^localhost:11434 has nothing at this address \(localhost:11434\)\. Check the server address; .*\/v1\. The service said: 404 page not found$/,
  );
  const tooLarge = openrouter.readModels(
    router,
    proxyReply(
      413,
      '{"error":{"message":"The response was 600 KB, which is too large to pass into the plugin UI. Type the model ID by hand instead of listing them."}}',
    ),
  );
  assert.equal(tooLarge.ok ? "" : tooLarge.error.kind, "too_large");
});
