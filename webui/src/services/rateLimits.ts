// What a service says of its own rate limits in the headers of each reply (OpenAI and OpenRouter
// as x-ratelimit-*, Anthropic as anthropic-ratelimit-*), and whether N requests of a given size
// will likely run into them. Gemini and most local servers say nothing, and then nothing is said.

import { headerOf } from "./common";
import type { WebReply } from "./types";

/** Requests and tokens the service said were left, as of its last reply; a field it did not send is absent. */
export interface RateLimits {
  requests?: number;
  tokens?: number;
  inputTokens?: number;
  outputTokens?: number;
}

function count(reply: WebReply, name: string): number | undefined {
  const text = headerOf(reply, name)?.trim();
  if (text === undefined || !/^\d+$/.test(text)) return undefined;
  return Number(text);
}

/** The limits a reply tells of; null when it tells none. */
export function rateLimitsFrom(reply: WebReply): RateLimits | null {
  const limits: RateLimits = {};
  const requests = count(reply, "x-ratelimit-remaining-requests") ?? count(reply, "anthropic-ratelimit-requests-remaining");
  const tokens = count(reply, "x-ratelimit-remaining-tokens") ?? count(reply, "anthropic-ratelimit-tokens-remaining");
  const inputTokens = count(reply, "anthropic-ratelimit-input-tokens-remaining");
  const outputTokens = count(reply, "anthropic-ratelimit-output-tokens-remaining");
  if (requests !== undefined) limits.requests = requests;
  if (tokens !== undefined) limits.tokens = tokens;
  if (inputTokens !== undefined) limits.inputTokens = inputTokens;
  if (outputTokens !== undefined) limits.outputTokens = outputTokens;
  return Object.keys(limits).length === 0 ? null : limits;
}

/**
 * One line when `count` requests of about `inEach` tokens in and `outEach` out would pass what the
 * service said was left; null when they fit or nothing is known.
 */
export function limitWarning(limits: RateLimits | null, count: number, inEach: number, outEach: number): string | null {
  if (limits === null) return null;
  const short: string[] = [];
  if (limits.requests !== undefined && count > limits.requests) short.push(`${limits.requests} requests`);
  if (limits.tokens !== undefined && count * (inEach + outEach) > limits.tokens) short.push(`${limits.tokens} tokens`);
  if (limits.inputTokens !== undefined && count * inEach > limits.inputTokens) short.push(`${limits.inputTokens} input tokens`);
  if (limits.outputTokens !== undefined && count * outEach > limits.outputTokens) short.push(`${limits.outputTokens} output tokens`);
  if (short.length === 0) return null;
  return `Likely to hit the service's rate limit: it had ${short.join(" and ")} left at its last answer; some will wait their turn.`;
}
