import assert from "node:assert/strict";
import { test } from "node:test";
import { clipJsonSchema } from "../../src/music/schema";
import { geminiClient as client, toGeminiSchema } from "../../src/services/gemini";
import { input, reply, settings } from "./replies";

const gemini = settings("gemini", "gemini-2.5-flash");
const ref = "{{quarvel-secret:apiKey.gemini}}";

type Node = { [key: string]: unknown };

function schemaNodes(node: unknown, out: Node[] = []): Node[] {
  if (typeof node !== "object" || node === null) return out;
  if (!Array.isArray(node) && typeof (node as Node)["type"] === "string") out.push(node as Node);
  for (const value of Object.values(node)) schemaNodes(value, out);
  return out;
}

test("generateContent requests follow Gemini's documented shape, the key only in x-goog-api-key", () => {
  const request = client.buildGenerate(gemini, ref, input, true);
  assert.equal(request.url, "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent");
  assert.equal(request.url.includes("key="), false);
  assert.deepEqual(request.headers, { "Content-Type": "application/json", "x-goog-api-key": ref });
  assert.deepEqual(JSON.parse(request.body ?? ""), {
    systemInstruction: { parts: [{ text: "You write music." }] },
    contents: [
      { role: "user", parts: [{ text: "A bass line in D minor" }] },
      { role: "model", parts: [{ text: "{}" }] },
      { role: "user", parts: [{ text: "The reply held no playable note." }] },
    ],
    generationConfig: {
      maxOutputTokens: 4096,
      temperature: 0.7,
      responseMimeType: "application/json",
      responseSchema: { type: "OBJECT", properties: { tempo: { type: "NUMBER" } }, propertyOrdering: ["tempo"], required: ["tempo"] },
    },
  });
  assert.equal(
    client.buildGenerate(settings("gemini", "models/gemini-2.0-flash"), ref, input, true).url,
    "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.0-flash:generateContent",
  );
  const plain = JSON.parse(client.buildGenerate(gemini, ref, input, false).body ?? "");
  assert.deepEqual(plain.generationConfig, { maxOutputTokens: 4096, temperature: 0.7 });
  assert.match(plain.systemInstruction.parts[0].text, /Answer with exactly one JSON object/);
});

test("the clip schema becomes Gemini's OpenAPI subset: upper-case types, declared order, no unknown fields", () => {
  const schema = toGeminiSchema(clipJsonSchema()) as Node;
  const allowed = new Set([
    "type",
    "format",
    "description",
    "nullable",
    "enum",
    "maxItems",
    "minItems",
    "properties",
    "required",
    "items",
    "propertyOrdering",
  ]);
  const nodes = schemaNodes(schema);
  assert.equal(nodes.length, 14);
  for (const node of nodes) {
    for (const key of Object.keys(node)) assert.ok(allowed.has(key), key);
    assert.match(String(node["type"]), /^(OBJECT|ARRAY|STRING|NUMBER|INTEGER|BOOLEAN)$/);
  }
  assert.deepEqual(schema["propertyOrdering"], ["tempo", "lengthBeats", "tracks"]);
  assert.equal((schema["properties"] as Node)["tracks"] !== undefined, true);
  assert.match(JSON.stringify(schema), /"maxItems":32/);
});

const response = (parts: unknown[], finishReason = "STOP") => ({
  candidates: [{ content: { parts, role: "model" }, finishReason, index: 0 }],
  usageMetadata: { promptTokenCount: 812, candidatesTokenCount: 240, totalTokenCount: 1052 },
  modelVersion: "gemini-2.5-flash",
  responseId: "mNxMaO2sBpSvgLUP5qLh-Ak",
});

test("the answer is the candidate's text parts, without the model's thoughts", () => {
  assert.deepEqual(client.readGenerate(gemini, reply(200, response([{ text: '{"tempo": 90}' }]))), {
    ok: true,
    text: '{"tempo": 90}',
    truncated: false,
  });
  assert.deepEqual(
    client.readGenerate(
      gemini,
      reply(200, response([{ text: "Planning a {bass}", thought: true }, { text: '{"tempo": 9' }], "MAX_TOKENS")),
    ),
    { ok: true, text: '{"tempo": 9', truncated: true },
  );
  const blocked = client.readGenerate(
    gemini,
    reply(200, { promptFeedback: { blockReason: "SAFETY" }, usageMetadata: { promptTokenCount: 8 } }),
  );
  assert.match(blocked.ok ? "" : blocked.error.message, /^Google Gemini blocked the request \(SAFETY\)\.$/);
  const withheld = client.readGenerate(gemini, reply(200, { candidates: [{ finishReason: "RECITATION", index: 0 }] }));
  assert.match(withheld.ok ? "" : withheld.error.message, /withheld the answer \(RECITATION\)/);
});

test("Gemini's error bodies read in plain words, with RetryInfo's wait", () => {
  const cases: Array<[ReturnType<typeof reply>, string, RegExp, number | undefined, boolean]> = [
    [
      reply(400, {
        error: {
          code: 400,
          message: "API key not valid. Please pass a valid API key.",
          status: "INVALID_ARGUMENT",
          details: [
            {
              "@type": "type.googleapis.com/google.rpc.ErrorInfo",
              reason: "API_KEY_INVALID",
              domain: "googleapis.com",
              metadata: { service: "generativelanguage.googleapis.com" },
            },
            {
              "@type": "type.googleapis.com/google.rpc.LocalizedMessage",
              locale: "en-US",
              message: "API key not valid. Please pass a valid API key.",
            },
          ],
        },
      }),
      "unauthorized",
      /^Google Gemini did not accept the key\./,
      undefined,
      false,
    ],
    [
      reply(404, {
        error: {
          code: 404,
          message:
            "models/gemini-2.5-flash is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods.",
          status: "NOT_FOUND",
        },
      }),
      "not_found",
      /^Google Gemini has no model "gemini-2\.5-flash" for this key\./,
      undefined,
      false,
    ],
    [
      reply(429, {
        error: {
          code: 429,
          message:
            "You exceeded your current quota, please check your plan and billing details. For more information on this error, head to: https://ai.google.dev/gemini-api/docs/rate-limits.",
          status: "RESOURCE_EXHAUSTED",
          details: [
            {
              "@type": "type.googleapis.com/google.rpc.QuotaFailure",
              violations: [
                {
                  quotaMetric: "generativelanguage.googleapis.com/generate_content_free_tier_requests",
                  quotaId: "GenerateRequestsPerMinutePerProjectPerModel-FreeTier",
                },
              ],
            },
            {
              "@type": "type.googleapis.com/google.rpc.Help",
              links: [{ description: "Learn more about Gemini API quotas", url: "https://ai.google.dev/gemini-api/docs/rate-limits" }],
            },
            { "@type": "type.googleapis.com/google.rpc.RetryInfo", retryDelay: "37s" },
          ],
        },
      }),
      "rate_limited",
      /^Google Gemini is getting too many requests from this key right now\.$/,
      37,
      false,
    ],
    [
      reply(503, { error: { code: 503, message: "The model is overloaded. Please try again later.", status: "UNAVAILABLE" } }),
      "server",
      /status 503\)\. Try again in a moment\. The service said: The model is overloaded/,
      undefined,
      false,
    ],
    [
      reply(400, { error: { code: 400, message: "JSON mode is not enabled for models/gemma-3-27b-it", status: "INVALID_ARGUMENT" } }),
      "other",
      /does not take a response format/,
      undefined,
      true,
    ],
  ];
  for (const [r, kind, pattern, wait, structured] of cases) {
    const result = client.readGenerate(gemini, r);
    assert.ok(!result.ok);
    assert.equal(result.error.kind, kind, r.body);
    assert.match(result.error.message, pattern);
    assert.equal(result.error.retryAfterSeconds, wait);
    assert.equal(result.error.structuredUnsupported === true, structured);
  }
});

test("models are listed with the key header, only those that generate content, without the models/ prefix", () => {
  assert.deepEqual(client.buildListModels(gemini, ref), {
    url: "https://generativelanguage.googleapis.com/v1beta/models?pageSize=1000",
    method: "GET",
    headers: { "x-goog-api-key": ref },
    timeoutMs: 30000,
  });
  const list = {
    models: [
      {
        name: "models/gemini-2.5-flash",
        version: "001",
        displayName: "Gemini 2.5 Flash",
        inputTokenLimit: 1048576,
        outputTokenLimit: 65536,
        supportedGenerationMethods: ["generateContent", "countTokens", "createCachedContent", "batchGenerateContent"],
      },
      {
        name: "models/text-embedding-004",
        version: "004",
        displayName: "Text Embedding 004",
        supportedGenerationMethods: ["embedContent"],
      },
      {
        name: "models/gemini-2.0-flash",
        version: "2.0",
        displayName: "Gemini 2.0 Flash",
        supportedGenerationMethods: ["generateContent", "countTokens"],
      },
    ],
    nextPageToken: "Chxtb2RlbHMvZ2VtaW5pLTIuNS1mbGFzaA==",
  };
  assert.deepEqual(client.readModels(gemini, reply(200, list)), { ok: true, models: ["gemini-2.0-flash", "gemini-2.5-flash"] });
});
