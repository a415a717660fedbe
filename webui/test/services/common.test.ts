import assert from "node:assert/strict";
import { test } from "node:test";
import {
  addressOf,
  compatibleKeyName,
  describeServiceError,
  durationSeconds,
  isLoopbackHost,
  normaliseBaseUrl,
  readFailure,
  retryAfterFrom,
  scrubbed,
  secretReference,
} from "../../src/services/common";
import { readOpenAiError } from "../../src/services/openaiStyle";
import { proxyReply, reply, settings } from "./replies";

test("addresses read as the native proxy reads them: lower case, default ports dropped", () => {
  const cases: Array<[string, string | null]> = [
    ["https://API.OpenAI.com:443/v1", "api.openai.com /v1"],
    ["http://localhost:11434/v1/", "localhost:11434 /v1"],
    ["http://127.0.0.1:80", "127.0.0.1 "],
    ["https://lan-host.local:8443/api/v1", "lan-host.local:8443 /api/v1"],
    ["http://[::1]:1234/v1", "[::1]:1234 /v1"],
    ["ftp://host/x", null],
    ["localhost:11434", null],
    ["https://user@host/v1", null],
    ["https://", null],
  ];
  for (const [url, expected] of cases) {
    const a = addressOf(url);
    assert.equal(a === null ? null : `${a.host} ${a.path}`, expected, url);
  }
});

test("a compatible server's key is named by its host and port, and only bindable hosts get one", () => {
  const cases: Array<[string, string | null]> = [
    ["http://localhost:11434/v1", "apiKey.compat.localhost:11434"],
    ["http://LOCALHOST/v1", "apiKey.compat.localhost"],
    ["https://LLM.lan:443/v1", "apiKey.compat.llm.lan"],
    ["https://lan-host:8000/v1", "apiKey.compat.lan-host:8000"],
    ["http://[::1]:8080/v1", "apiKey.compat.[::1]:8080"],
    ["https://lan-host/v1", null],
    ["not a url", null],
  ];
  for (const [url, name] of cases) assert.equal(compatibleKeyName(url), name, url);
  assert.equal(secretReference("apiKey.openai"), "{{quarvel-secret:apiKey.openai}}");
  assert.ok(isLoopbackHost("127.0.0.1:1234") && isLoopbackHost("[::1]:80") && isLoopbackHost("localhost"));
  assert.ok(!isLoopbackHost("localhost.example.com") && !isLoopbackHost("192.168.1.5:11434"));
});

test("typed server addresses are tidied: scheme, trailing slashes and /v1", () => {
  const cases: Array<[string, string]> = [
    ["localhost:11434", "http://localhost:11434/v1"],
    ["http://localhost:1234/", "http://localhost:1234/v1"],
    ["https://lan-host.local/api/v1/", "https://lan-host.local/api/v1"],
    ["llm.example.com", "https://llm.example.com/v1"],
    ["  http://127.0.0.1:8080  ", "http://127.0.0.1:8080/v1"],
  ];
  for (const [typed, url] of cases) assert.equal(normaliseBaseUrl(typed), url, typed);
});

test("waits are read from retry-after headers, durations and message hints", () => {
  assert.deepEqual(["20s", "1.5s", "350ms", "1m30s", "6m0s", "2h", "x"].map(durationSeconds), [20, 1.5, 0.35, 90, 360, 7200, null]);
  const now = Date.parse("2026-12-13T06:00:00Z");
  assert.equal(retryAfterFrom(reply(429, "", { "retry-after": "17" }), "", now), 17);
  assert.equal(retryAfterFrom(reply(429, "", { "retry-after": "Sun, 13 Dec 2026 06:01:00 GMT" }), "", now), 60);
  assert.equal(retryAfterFrom(reply(429, ""), "Please try again in 2.5s. Visit ...", now), 3);
  assert.equal(retryAfterFrom(reply(429, ""), "Please try again in 1m12s.", now), 72);
  assert.equal(retryAfterFrom(reply(429, ""), "Slow down.", now), undefined);
});

test("keys quoted in service messages are cut out", () => {
  assert.equal(
    scrubbed(
      "Incorrect API key provided: sk-proj-abcdefghijklmnopqrstuvwxyz0123456789. You can find your API key at https://platform.openai.com.",
    ),
    "Incorrect API key provided: …. You can find your API key at https://platform.openai.com.",
  );
  assert.equal(scrubbed("Call generativelanguage.googleapis.com again."), "Call generativelanguage.googleapis.com again.");
  assert.equal(scrubbed("Consumer 'api_key:AIzaSyD' has been suspended."), "Consumer 'api_key:… has been suspended.");
});

test("the proxy's own replies read as cancelled, unreachable, refused or too large, in plain words", () => {
  const local = settings("compatible", "llama3.2", "http://localhost:11434/v1");
  const remote = settings("openai", "gpt-4o");
  const context = (s: typeof local) => ({ settings: s, model: s.model, readBody: readOpenAiError });
  const cases: Array<[typeof local, ReturnType<typeof proxyReply>, string, RegExp]> = [
    [local, proxyReply(0, "Cancelled.", true), "cancelled", /^The request was cancelled\.$/],
    [
      local,
      proxyReply(0, "Could not reach localhost"),
      "unreachable",
      /^Quarvel could not reach localhost\. Is the model server running on this computer/,
    ],
    [
      remote,
      proxyReply(0, "Could not reach api.openai.com"),
      "unreachable",
      /^Quarvel could not reach api\.openai\.com\. Check the internet connection/,
    ],
    [remote, proxyReply(0, "Quarvel can only make web requests."), "refused", /^Quarvel can only make web requests\.$/],
    [
      remote,
      proxyReply(0, "Quarvel only sends a saved key to the service it was saved for (api.openai.com)."),
      "refused",
      /saved for \(api\.openai\.com\)\.$/,
    ],
    [remote, proxyReply(0, "Quarvel only sends a saved key over https."), "refused", /^Quarvel only sends a saved key over https\.$/],
    [
      remote,
      proxyReply(
        413,
        '{"error":{"message":"The response was 512 KB, which is too large to pass into the plugin UI. Type the model ID by hand instead of listing them."}}',
      ),
      "too_large",
      /^The response was 512 KB, .*Type the model ID by hand/,
    ],
  ];
  for (const [s, r, kind, message] of cases) {
    const error = readFailure(r, context(s));
    assert.equal(error?.kind, kind, r.body);
    assert.match(error?.message ?? "", message);
  }
  assert.equal(readFailure(reply(200, "{}"), context(remote)), null);
});

test("a described error carries the wait the service asked for", () => {
  assert.equal(describeServiceError({ kind: "rate_limited", message: "Busy.", retryAfterSeconds: 37 }), "Busy. Try again in 37 seconds.");
  assert.equal(describeServiceError({ kind: "rate_limited", message: "Busy.", retryAfterSeconds: 1 }), "Busy. Try again in 1 second.");
  assert.equal(describeServiceError({ kind: "rate_limited", message: "Busy.", retryAfterSeconds: 600 }), "Busy. Try again in 10 minutes.");
  assert.equal(describeServiceError({ kind: "server", message: "Down." }), "Down.");
});
