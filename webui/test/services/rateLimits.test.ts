import assert from "node:assert/strict";
import { test } from "node:test";
import { limitWarning, rateLimitsFrom } from "../../src/services/rateLimits";

const reply = (headers: Record<string, string>) => ({ status: 200, headers, body: "" });

test("a reply's rate-limit headers are read in each service's spelling, and a reply without them tells nothing", () => {
  const cases: Array<[string, Record<string, string>, ReturnType<typeof rateLimitsFrom>]> = [
    [
      "OpenAI",
      { "X-RateLimit-Remaining-Requests": "3", "x-ratelimit-remaining-tokens": "9000", "x-ratelimit-limit-requests": "500" },
      { requests: 3, tokens: 9000 },
    ],
    [
      "Anthropic",
      {
        "anthropic-ratelimit-requests-remaining": "49",
        "anthropic-ratelimit-input-tokens-remaining": "20000",
        "anthropic-ratelimit-output-tokens-remaining": "4000",
      },
      { requests: 49, inputTokens: 20000, outputTokens: 4000 },
    ],
    ["Gemini or a local server", { "content-type": "application/json" }, null],
    ["a value that is not a count", { "x-ratelimit-remaining-requests": "lots" }, null],
  ];
  for (const [name, headers, wanted] of cases) assert.deepEqual(rateLimitsFrom(reply(headers)), wanted, name);
});

test("N requests are said to be likely to hit a limit only when they pass what the service said was left", () => {
  assert.equal(limitWarning(null, 8, 1000, 2000), null);
  assert.equal(limitWarning({ requests: 10, tokens: 100_000 }, 4, 1000, 2000), null);
  assert.match(limitWarning({ requests: 3 }, 4, 1000, 2000) ?? "", /3 requests left/);
  assert.match(limitWarning({ tokens: 10_000 }, 4, 1000, 2000) ?? "", /10000 tokens left/);
  assert.match(limitWarning({ requests: 50, outputTokens: 5000 }, 4, 1000, 2000) ?? "", /5000 output tokens left/);
  assert.equal(limitWarning({ inputTokens: 4000 }, 4, 1000, 2000), null, "exactly what is left still fits");
});
