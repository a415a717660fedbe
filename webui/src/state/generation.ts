// One request for music, from the settings to a playable clip: build the service's request, send
// it through the native proxy, read the answer, repair the clip, and ask once more when nothing
// playable came back. Cancelling aborts the request that is in flight.

import { clipFromModelReply, type ReplyDefaults } from "../music/modelReply";
import { retryInput } from "../music/prompt";
import { randomId } from "../music/clip";
import type { ModelClip } from "../music/schema";
import type { NativeApi } from "../native/nativeBridge";
import { describeServiceError, type GenerateInput, type ServiceClient, type ServiceError, type WebReply } from "../services";
import type { ServiceEntry } from "./settings";

export interface GenerationAsk {
  input: GenerateInput;
  /** Tempo and length the clip falls back to when the answer leaves them out. */
  defaults: ReplyDefaults;
  /** What a playable answer still lacks (a part that was asked for), for the one repair turn; null when nothing. */
  check?: (clip: ModelClip) => string | null;
}

export type GenerationOutcome =
  | {
      kind: "clip";
      clip: ModelClip;
      repairs: string[];
      replyText: string;
      retried: boolean;
      /** Set when the server refused structured output and the request went again without it. */
      structuredUnsupported: boolean;
    }
  | { kind: "cancelled" }
  | { kind: "failed"; message: string; replyText: string; error: ServiceError | null };

export interface GenerationJob {
  readonly done: Promise<GenerationOutcome>;
  cancel(): void;
}

export interface GenerationDeps {
  native: NativeApi;
  client: ServiceClient;
  service: ServiceEntry;
  keyRef: string | null;
  newRequestId?: () => string;
  /** Time allowed for one answer; models can take minutes on long clips. */
  timeoutMs?: number;
}

export function startGeneration(deps: GenerationDeps, ask: GenerationAsk): GenerationJob {
  let cancelled = false;
  let inFlight: string | null = null;
  const newId = deps.newRequestId ?? randomId;

  async function send(input: GenerateInput, structured: boolean): Promise<WebReply | null> {
    const request = deps.client.buildGenerate(deps.service, deps.keyRef, input, structured);
    const requestId = newId();
    inFlight = requestId;
    const got = await deps.native.invoke("http", { ...request, requestId, timeoutMs: deps.timeoutMs ?? 180000 });
    inFlight = null;
    if (cancelled) return null;
    if (!got.ok) {
      return { status: 0, headers: {}, body: got.error.message };
    }
    if (got.value.cancelled === true) return null;
    return got.value;
  }

  async function run(): Promise<GenerationOutcome> {
    let structured = deps.service.structured;
    let structuredUnsupported = false;
    let input = ask.input;
    let retried = false;
    for (;;) {
      const reply = await send(input, structured);
      if (reply === null) return { kind: "cancelled" };
      const read = deps.client.readGenerate(deps.service, reply);
      if (!read.ok) {
        // A server that cannot take one of the request's options is asked again without it.
        if (read.error.structuredUnsupported === true && structured) {
          structured = false;
          structuredUnsupported = true;
          continue;
        }
        if (read.error.temperatureUnsupported === true && input.temperature !== null) {
          input = { ...input, temperature: null };
          continue;
        }
        return { kind: "failed", message: describeServiceError(read.error), replyText: "", error: read.error };
      }
      const clip = clipFromModelReply(read.text, ask.defaults);
      const lacking = "clip" in clip && !retried && ask.check !== undefined ? ask.check(clip.clip) : null;
      if ("clip" in clip && lacking !== null) {
        retried = true;
        input = retryInput(input, read.text, lacking);
        continue;
      }
      if ("clip" in clip) {
        return { kind: "clip", clip: clip.clip, repairs: clip.repairs, replyText: read.text, retried, structuredUnsupported };
      }
      if (retried) {
        return {
          kind: "failed",
          message: "The model's answer had no playable notes, even when asked again: " + clip.error,
          replyText: read.text,
          error: null,
        };
      }
      retried = true;
      input = retryInput(input, read.text, clip.error);
    }
  }

  const done = run();
  return {
    done,
    cancel(): void {
      if (cancelled) return;
      cancelled = true;
      if (inFlight !== null) void deps.native.invoke("http.abort", { requestId: inFlight });
    },
  };
}
