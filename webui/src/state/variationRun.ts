// The pure parts of asking for several variations at once: how many requests run together, how
// long a rate-limited one waits before it asks again, what the N requests will cost in tokens,
// and which services take a seed. No signals and no DOM here.

import type { GenerateInput, ServiceKind } from "../services/types";

/** The native side runs up to eight web requests at once (on threads of their own), so every variation of a batch streams together. */
export const nativeRequestLimit = 8;

export const mostVariations = 8;
export const defaultVariations = 4;

/** A variation count as settings keep it: a whole number from 1 to 8. */
export function readVariationCount(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return defaultVariations;
  return Math.min(mostVariations, Math.max(1, Math.round(v)));
}

/**
 * Lets at most `limit` jobs hold a place at once; the others wait in the order they asked. A job
 * that stops waiting (cancelled) gives up its turn without ever taking a place.
 */
export class Slots {
  private held = 0;
  private readonly waiting: Array<{ grant: () => void }> = [];

  constructor(private readonly limit: number) {}

  /** Resolves with a release function once a place is free; null if `gaveUp` said so first. */
  async take(gaveUp: () => boolean = () => false): Promise<(() => void) | null> {
    if (this.held >= this.limit) {
      await new Promise<void>((grant) => this.waiting.push({ grant }));
    } else {
      this.held += 1;
    }
    if (gaveUp()) {
      this.free();
      return null;
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.free();
    };
  }

  /** Places in use, for tests and the page's "waiting" wording. */
  get inUse(): number {
    return this.held;
  }

  private free(): void {
    const next = this.waiting.shift();
    // The place passes straight to the next in line, so the count never dips below the limit while some wait.
    if (next !== undefined) next.grant();
    else this.held -= 1;
  }
}

/** A rate-limited request is asked again at most this many times before it counts as failed. */
export const mostRateLimitRetries = 3;
/** The longest wait honoured; a service asking for longer is reported instead of waited for. */
export const longestRateLimitWaitSeconds = 60;

/**
 * Seconds to wait before asking again after a 429: what the service asked for, else a growing
 * pause (2, 4, 8 s); null when the retries are spent or the service asks for too long a wait.
 */
export function rateLimitWait(retryAfterSeconds: number | undefined, attempt: number): number | null {
  if (attempt >= mostRateLimitRetries) return null;
  const asked = retryAfterSeconds !== undefined && Number.isFinite(retryAfterSeconds) ? Math.max(0, retryAfterSeconds) : 2 ** (attempt + 1);
  return asked > longestRateLimitWaitSeconds ? null : asked;
}

/** OpenAI-style servers and Gemini take a seed; Anthropic's Messages API has none. */
export function takesSeed(kind: ServiceKind): boolean {
  return kind !== "anthropic";
}

/** A seed as the services take it: a positive 31-bit whole number. */
export function freshSeed(random: () => number = Math.random): number {
  return 1 + Math.floor(random() * 0x7ffffffe);
}

/** Estimated tokens of one request and of all N, for the line shown before sending. */
export interface TokenEstimate {
  inEach: number;
  outEach: number;
  inTotal: number;
  outTotal: number;
}

/** About four characters a token in English prose and JSON, for the common tokenizers. */
const charsPerToken = 4;
/** What a note costs in the compact answer form, measured (see bench/README.md). */
const tokensPerNote = 7.5;
/** A track's name, program and brackets, and the clip's own fields. */
const tokensPerTrack = 25;
const tokensPerAnswer = 30;

/**
 * The N requests' cost: the words sent (system, turns and, with structured output, the schema) and
 * an answer of `expectedNotes` notes over `expectedTracks` tracks, never more than the token cap.
 */
export function estimateTokens(
  input: GenerateInput,
  structured: boolean,
  expected: { notes: number; tracks: number },
  count: number,
): TokenEstimate {
  const chars =
    input.system.length + input.turns.reduce((n, t) => n + t.text.length, 0) + (structured ? JSON.stringify(input.schema).length : 0);
  const inEach = Math.ceil(chars / charsPerToken);
  const answer = Math.ceil(expected.notes * tokensPerNote + expected.tracks * tokensPerTrack + tokensPerAnswer);
  const outEach = Math.min(input.maxTokens, answer);
  const n = Math.max(0, Math.round(count));
  return { inEach, outEach, inTotal: inEach * n, outTotal: outEach * n };
}

/** "about 4 × 1.2k in, 4 × 900 out": tokens in short figures. */
export function tokensText(e: TokenEstimate, count: number): string {
  if (count === 1) return `about ${shortNumber(e.inEach)} tokens in, ${shortNumber(e.outEach)} out`;
  return `about ${count} × ${shortNumber(e.inEach)} tokens in, ${count} × ${shortNumber(e.outEach)} out`;
}

function shortNumber(n: number): string {
  if (n < 1000) return String(n);
  return `${Math.round(n / 100) / 10}k`;
}
