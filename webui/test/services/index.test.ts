import assert from "node:assert/strict";
import { test } from "node:test";
import { connectionCheck, defaultBaseUrl, keyProblem, secretReference, serviceClientFor, serviceKinds } from "../../src/services";
import { input, proxyReply, reply, settings } from "./replies";

const everyService = [
  settings("openai", "gpt-4o", defaultBaseUrl("openai")),
  settings("anthropic", "claude-sonnet-4-5", defaultBaseUrl("anthropic")),
  settings("gemini", "gemini-2.5-flash", defaultBaseUrl("gemini")),
  settings("openrouter", "openai/gpt-4o", defaultBaseUrl("openrouter")),
  settings("compatible", "qwen", "https://llm.lan:8443/v1"),
];

test("every service's key reference goes into exactly one header and never into the URL or body", () => {
  assert.deepEqual(
    everyService.map((s) => s.kind),
    serviceKinds,
  );
  for (const s of everyService) {
    const client = serviceClientFor(s.kind);
    assert.equal(client.kind, s.kind);
    const keyName = client.keyName(s);
    assert.ok(keyName !== null);
    const ref = secretReference(keyName);
    for (const request of [
      client.buildGenerate(s, ref, input, true),
      client.buildGenerate(s, ref, input, false),
      client.buildListModels(s, ref),
    ]) {
      assert.equal(request.url.includes("quarvel-secret"), false, s.kind);
      assert.equal((request.body ?? "").includes("quarvel-secret"), false, s.kind);
      const carrying = Object.entries(request.headers).filter(([, v]) => v.includes(ref));
      assert.equal(carrying.length, 1, s.kind);
      assert.ok(request.url.startsWith("https://"), s.kind);
    }
  }
  const unkeyed = serviceClientFor("compatible").buildGenerate(settings("compatible", "m", "http://localhost:11434/v1"), null, input, true);
  assert.equal(
    Object.values(unkeyed.headers).some((v) => v.includes("quarvel-secret")),
    false,
  );
});

test("what stands in the way of a request is said before it is sent", () => {
  const cases: Array<[ReturnType<typeof settings>, boolean, string | null, RegExp | null]> = [
    [settings("openai", "gpt-4o"), false, "no_key", /^Save a key for OpenAI first\.$/],
    [settings("openai", "gpt-4o"), true, null, null],
    [settings("compatible", "m", "http://localhost:11434/v1"), false, null, null],
    [settings("compatible", "m", "http://192.168.1.20:8000/v1"), true, "refused", /only over https/],
    [settings("compatible", "m", "https://llm.lan/v1"), false, "no_key", /^Save a key for llm\.lan first\.$/],
    [
      settings("compatible", "m", "https://myserver/v1"),
      true,
      "refused",
      /address with a dot or a port, such as myserver\.local or myserver:8000/,
    ],
    [settings("compatible", "m", "https://myserver/v1"), false, null, null],
    [settings("compatible", "m", "lan host"), false, "other", /is not a web address/],
  ];
  for (const [s, hasKey, kind, message] of cases) {
    const problem = keyProblem(s, hasKey);
    assert.equal(problem?.kind ?? null, kind, s.baseUrl);
    if (message !== null) assert.match(problem?.message ?? "", message);
  }
});

test("testing a connection gives one plain sentence", () => {
  const ollama = settings("compatible", "llama3.2:latest", "http://localhost:11434/v1");
  const listed = reply(200, { object: "list", data: [{ id: "llama3.2:latest" }, { id: "qwen2.5:7b" }] });
  const cases: Array<[ReturnType<typeof settings>, ReturnType<typeof reply>, boolean, string]> = [
    [ollama, listed, true, 'Connected to localhost:11434; the model "llama3.2:latest" is available.'],
    [{ ...ollama, label: "Ollama" }, listed, true, 'Connected to Ollama; the model "llama3.2:latest" is available.'],
    [{ ...ollama, model: "" }, listed, true, "Connected to localhost:11434: 2 models available. Pick one."],
    [
      { ...ollama, model: "mistral" },
      listed,
      true,
      'Connected to localhost:11434, but it does not list the model "mistral". Pick one of its 2 models.',
    ],
    [
      ollama,
      reply(200, { object: "list", data: [] }),
      true,
      "Connected to localhost:11434, but it offers no models yet; load or pull one on the server.",
    ],
    [
      ollama,
      proxyReply(0, "Could not reach localhost"),
      false,
      "Quarvel could not reach localhost. Is the model server running on this computer, at the address given?",
    ],
    [
      settings("gemini", "models/gemini-2.5-flash"),
      reply(200, { models: [{ name: "models/gemini-2.5-flash", supportedGenerationMethods: ["generateContent"] }] }),
      true,
      'Connected to Google Gemini; the model "gemini-2.5-flash" is available.',
    ],
    [
      settings("anthropic", "claude-sonnet-4-5"),
      reply(429, { type: "error", error: { type: "rate_limit_error", message: "Rate limited" } }, { "retry-after": "30" }),
      false,
      "Anthropic is getting too many requests from this key right now. Try again in 30 seconds.",
    ],
  ];
  for (const [s, r, ok, sentence] of cases) {
    const check = connectionCheck(s, r);
    assert.equal(check.ok, ok, sentence);
    assert.equal(check.sentence, sentence);
  }
});
