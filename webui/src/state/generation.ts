// One request for music, from the settings to a playable clip: build the service's request, send
// it through the native proxy, read the answer, repair the clip, and ask once more when nothing
// playable came back. Cancelling aborts the request that is in flight. Streamed, the answer's
// notes are handed on as they arrive, and a service that will not stream is asked again without.

import { ArrivingAnswer } from "../music/answerStream";
import { clipFromModelReply, type ReplyDefaults } from "../music/modelReply";
import { retryInput } from "../music/prompt";
import { randomId } from "../music/clip";
import type { ModelClip } from "../music/schema";
import type { NativeApi } from "../native/nativeBridge";
import {
  describeServiceError,
  type GenerateInput,
  type GenerateResult,
  type ServiceClient,
  type ServiceError,
  type WebReply,
} from "../services";
import { answerStreamFor, streamingRefused, type StreamOutcome } from "../services/streaming";
import type { ServiceEntry } from "./settings";

export interface GenerationAsk {
  input: GenerateInput;
  /** Tempo and length the clip falls back to when the answer leaves them out. */
  defaults: ReplyDefaults;
  /** What a playable answer still lacks (a part that was asked for), for the one repair turn; null when nothing. */
  check?: (clip: ModelClip) => string | null;
  /** The start of an answer that was cut off: the model is asked (by `input`) to go on from it. */
  continueFrom?: string;
}

/** Why an answer ended before its end: the connection broke, or the model's token limit. */
export type CutOff = "network" | "tokens";

export type GenerationOutcome =
  | {
      kind: "clip";
      clip: ModelClip;
      repairs: string[];
      replyText: string;
      retried: boolean;
      /** Set when the server refused structured output and the request went again without it. */
      structuredUnsupported: boolean;
      /** Set when the answer was cut off; its complete notes are the clip. */
      cutOff: CutOff | null;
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
  /** Ask for the answer as a stream ("http.stream") and hand on its notes as they arrive. */
  stream?: boolean;
  /** The notes so far, each time a piece of a streamed answer completes some. */
  onArriving?: (clip: ModelClip) => void;
}

/** How long the page waits for pieces its answer overtook before reading the stream as broken. */
const lastPiecesWaitMs = 5000;

type Sent = { reply: WebReply; streamed?: Extract<StreamOutcome, { kind: "answer" }> } | "cancelled" | "noStreaming";

export function startGeneration(deps: GenerationDeps, ask: GenerationAsk): GenerationJob {
  let cancelled = false;
  let inFlight: string | null = null;
  /** Ends the wait for a stream's last pieces, on a cancel. */
  let wake: (() => void) | null = null;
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

  async function sendStreamed(input: GenerateInput, structured: boolean, prefix: string): Promise<Sent> {
    const request = deps.client.buildGenerate(deps.service, deps.keyRef, input, structured, true);
    const requestId = newId();
    const reader = answerStreamFor(deps.client.kind);
    const arriving = new ArrivingAnswer(ask.defaults);
    if (prefix !== "") arriving.push(prefix);
    // The native side sends the pieces in order; numbering them guards against any repeat or gap.
    let next = 0;
    const early = new Map<number, string>();
    // The answer can overtake its last pieces on their way to the page: it waits for them, briefly.
    let caughtUp: { want: number; resolve: () => void } | null = null;
    const take = (text: string): void => {
      const answer = reader.push(text);
      if (answer !== "" && arriving.push(answer) > 0 && deps.onArriving !== undefined) {
        const clip = arriving.clip();
        if (clip !== null) deps.onArriving(clip);
      }
    };
    const stop = deps.native.on("httpChunk", (event) => {
      if (typeof event !== "object" || event === null) return;
      const { requestId: id, seq, text } = event as { requestId?: unknown; seq?: unknown; text?: unknown };
      if (id !== requestId || typeof seq !== "number" || typeof text !== "string" || seq < next || cancelled) return;
      early.set(seq, text);
      for (let piece = early.get(next); piece !== undefined; piece = early.get(next)) {
        early.delete(next);
        next += 1;
        take(piece);
      }
      if (caughtUp !== null && next >= caughtUp.want) caughtUp.resolve();
    });
    inFlight = requestId;
    const got = await deps.native.invoke("http.stream", { ...request, requestId, timeoutMs: deps.timeoutMs ?? 180000 });
    const sent = got.ok ? (got.value.chunks ?? 0) : 0;
    if (next < sent && !cancelled) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      await new Promise<void>((resolve) => {
        caughtUp = { want: sent, resolve };
        wake = resolve;
        timer = setTimeout(resolve, lastPiecesWaitMs);
      });
      clearTimeout(timer);
      wake = null;
    }
    stop();
    inFlight = null;
    if (cancelled) return "cancelled";
    if (!got.ok) return got.error.code === "unsupported" ? "noStreaming" : { reply: { status: 0, headers: {}, body: got.error.message } };
    const reply = got.value;
    if (reply.cancelled === true) return "cancelled";
    if (reply.status < 200 || reply.status >= 300) return { reply };
    const outcome = reader.finish(reply.incomplete === true || next < (reply.chunks ?? 0));
    if (outcome.kind === "notStreamed") return { reply: { ...reply, body: reader.body } };
    return { reply, streamed: outcome };
  }

  async function run(): Promise<GenerationOutcome> {
    // The rest of a cut-off answer is not a whole clip, so no schema can hold it.
    let structured = deps.service.structured && ask.continueFrom === undefined;
    let structuredUnsupported = false;
    let streaming = deps.stream === true;
    let input = ask.input;
    let retried = false;
    const prefix = ask.continueFrom ?? "";
    for (;;) {
      let read: GenerateResult;
      let cutOff: CutOff | null = null;
      if (streaming) {
        const sent = await sendStreamed(input, structured, prefix);
        if (sent === "cancelled") return { kind: "cancelled" };
        if (sent === "noStreaming" || (sent.streamed === undefined && streamingRefused(deps.service, sent.reply))) {
          streaming = false;
          continue;
        }
        read = sent.streamed?.result ?? deps.client.readGenerate(deps.service, sent.reply);
        cutOff = sent.streamed?.cutOff ?? null;
      } else {
        const reply = await send(input, structured);
        if (reply === null) return { kind: "cancelled" };
        read = deps.client.readGenerate(deps.service, reply);
      }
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
      if (read.truncated && cutOff === null) cutOff = "tokens";
      // A model going on from a cut-off answer may open its part with a code fence again.
      const text = prefix === "" ? read.text : prefix + read.text.replace(/^\s*```[\w-]*[^\S\n]*\n?/, "");
      const clip = clipFromModelReply(text, ask.defaults);
      // A cut-off answer lacks what it had no room for: the musician is offered its continuation instead.
      const lacking = "clip" in clip && !retried && ask.check !== undefined && cutOff === null ? ask.check(clip.clip) : null;
      if ("clip" in clip && lacking !== null) {
        retried = true;
        input = retryInput(input, read.text, lacking);
        continue;
      }
      if ("clip" in clip) {
        return { kind: "clip", clip: clip.clip, repairs: clip.repairs, replyText: text, retried, structuredUnsupported, cutOff };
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
      wake?.();
      if (inFlight !== null) void deps.native.invoke("http.abort", { requestId: inFlight });
    },
  };
}
