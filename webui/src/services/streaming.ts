// Reading a streamed answer as it arrives: the server-sent events each service family writes
// (OpenAI-style chat completion chunks, Anthropic's message events, Gemini's streamed
// generateContent responses), turned into the answer's text a piece at a time. Each piece of the
// body is looked at once: only an unfinished last line is kept for the next one.

import { isRecord, parseJson } from "./common";
import type { GenerateResult, ServiceKind, ServiceSettings, WebReply } from "./types";

export interface SseEvent {
  event: string;
  data: string;
}

/** Splits text/event-stream text into events, whatever the pieces it arrives in. */
export class SseParser {
  private partial = "";
  private event = "";
  private data: string[] = [];

  /** The events completed by this piece of text. */
  push(text: string): SseEvent[] {
    const events: SseEvent[] = [];
    const lines = (this.partial + text).split("\n");
    this.partial = lines.pop() ?? "";
    for (const raw of lines) this.line(raw.endsWith("\r") ? raw.slice(0, -1) : raw, events);
    return events;
  }

  /** The last event when the stream ends without the blank line after it. */
  finish(): SseEvent[] {
    const events: SseEvent[] = [];
    if (this.partial !== "") this.line(this.partial, events);
    this.partial = "";
    this.line("", events);
    return events;
  }

  private line(line: string, events: SseEvent[]): void {
    if (line === "") {
      if (this.data.length > 0) events.push({ event: this.event, data: this.data.join("\n") });
      this.event = "";
      this.data = [];
      return;
    }
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const name = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (name === "data") this.data.push(value);
    else if (name === "event") this.event = value;
  }
}

/**
 * One streamed answer of one service family: `push` takes the body's text as it arrives and gives
 * the answer text it completes; `finish` reads the end of the stream into the same result the
 * buffered request gives.
 */
export interface AnswerStream {
  push(bodyText: string): string;
  /** `cutShort`: the connection ended before the service finished its answer. */
  finish(cutShort: boolean): StreamOutcome;
}

export type StreamOutcome =
  | { kind: "answer"; result: GenerateResult; cutOff: "network" | "tokens" | null }
  /** The body was not a stream of events: the service answered as if asked without streaming. */
  | { kind: "notStreamed" };

const tokenLimitMessage = "The model reached its token limit before writing anything. Allow it more tokens or choose another model.";

abstract class EventStream implements AnswerStream {
  private readonly sse = new SseParser();
  private raw = "";
  private sawEvent = false;
  protected text = "";
  protected error = "";
  protected stop = "";
  protected done = false;

  push(bodyText: string): string {
    // Until the first event, keep the body: a service that ignored the request to stream sends
    // one JSON document instead, read as a buffered reply.
    if (!this.sawEvent) this.raw += bodyText;
    return this.take(this.sse.push(bodyText));
  }

  finish(cutShort: boolean): StreamOutcome {
    this.take(this.sse.finish());
    if (!this.sawEvent) return { kind: "notStreamed" };
    if (this.error !== "")
      return { kind: "answer", result: { ok: false, error: { kind: "bad_answer", message: this.error } }, cutOff: null };
    const truncated = this.truncated();
    const cutOff = truncated ? "tokens" : cutShort || !this.done ? "network" : null;
    if (this.text.trim() === "") {
      const message = truncated ? tokenLimitMessage : (this.withheld() ?? "The service sent an empty answer.");
      return { kind: "answer", result: { ok: false, error: { kind: "bad_answer", message } }, cutOff };
    }
    return { kind: "answer", result: { ok: true, text: this.text, truncated: cutOff !== null }, cutOff };
  }

  /** The body so far, when it turned out not to be a stream. */
  get body(): string {
    return this.raw;
  }

  private take(events: SseEvent[]): string {
    let added = "";
    for (const e of events) {
      if (!this.sawEvent) {
        this.sawEvent = true;
        this.raw = "";
      }
      if (e.data === "[DONE]") {
        this.done = true;
        continue;
      }
      const piece = this.read(e.event, parseJson(e.data));
      if (piece !== "") {
        this.text += piece;
        added += piece;
      }
    }
    return added;
  }

  /** The answer text one event adds; sets error, stop and done as it learns them. */
  protected abstract read(event: string, data: unknown): string;
  protected abstract truncated(): boolean;
  /** Why a service gave no text, when it said. */
  protected withheld(): string | null {
    return null;
  }
}

/** OpenAI, OpenRouter and compatible servers: chat.completion.chunk objects, then [DONE]. */
class OpenAiStream extends EventStream {
  protected read(_event: string, data: unknown): string {
    if (!isRecord(data)) return "";
    if (isRecord(data["error"]) || typeof data["error"] === "string") {
      const e = data["error"];
      this.error = `The service stopped with an error: ${isRecord(e) ? String(e["message"] ?? "") : String(e)}`;
      return "";
    }
    const choice = Array.isArray(data["choices"]) ? data["choices"][0] : undefined;
    if (!isRecord(choice)) return "";
    if (typeof choice["finish_reason"] === "string") {
      this.stop = choice["finish_reason"];
      // Some servers end with the finish reason and never send [DONE].
      this.done = true;
    }
    const delta = choice["delta"];
    if (!isRecord(delta)) return "";
    if (typeof delta["refusal"] === "string" && delta["refusal"] !== "") this.error = `The model declined: ${delta["refusal"]}`;
    return typeof delta["content"] === "string" ? delta["content"] : "";
  }

  protected truncated(): boolean {
    return this.stop === "length";
  }

  protected withheld(): string | null {
    return this.stop === "content_filter" ? "The service's content filter withheld the answer." : null;
  }
}

/** Anthropic: message_start, content_block_start/delta/stop, message_delta, message_stop. */
class AnthropicStream extends EventStream {
  protected read(event: string, data: unknown): string {
    if (!isRecord(data)) return "";
    const type = typeof data["type"] === "string" ? data["type"] : event;
    if (type === "error") {
      const e = data["error"];
      this.error = `The service stopped with an error: ${isRecord(e) ? String(e["message"] ?? "") : ""}`;
      return "";
    }
    if (type === "message_stop") this.done = true;
    if (type === "message_delta" && isRecord(data["delta"]) && typeof data["delta"]["stop_reason"] === "string") {
      this.stop = data["delta"]["stop_reason"];
      if (this.stop === "refusal") this.error = "The model declined to answer this request.";
    }
    if (type !== "content_block_delta" || !isRecord(data["delta"])) return "";
    const delta = data["delta"];
    // The forced tool's input arrives as JSON text: the answer itself.
    if (delta["type"] === "input_json_delta" && typeof delta["partial_json"] === "string") return delta["partial_json"];
    if (delta["type"] === "text_delta" && typeof delta["text"] === "string") return delta["text"];
    return "";
  }

  protected truncated(): boolean {
    return this.stop === "max_tokens";
  }
}

/** Gemini's streamGenerateContent with alt=sse: one GenerateContentResponse per event. */
class GeminiStream extends EventStream {
  protected read(_event: string, data: unknown): string {
    if (!isRecord(data)) return "";
    if (isRecord(data["error"])) {
      this.error = `The service stopped with an error: ${String(data["error"]["message"] ?? "")}`;
      return "";
    }
    const candidate = Array.isArray(data["candidates"]) ? data["candidates"][0] : undefined;
    if (!isRecord(candidate)) {
      const feedback = data["promptFeedback"];
      if (isRecord(feedback) && typeof feedback["blockReason"] === "string")
        this.error = `Google Gemini blocked the request (${feedback["blockReason"]}).`;
      return "";
    }
    if (typeof candidate["finishReason"] === "string") {
      this.stop = candidate["finishReason"];
      this.done = true;
    }
    const content = candidate["content"];
    const parts = isRecord(content) && Array.isArray(content["parts"]) ? content["parts"].filter(isRecord) : [];
    // Thinking models add their reasoning as parts marked "thought".
    return parts
      .filter((p) => p["thought"] !== true && typeof p["text"] === "string")
      .map((p) => p["text"] as string)
      .join("");
  }

  protected truncated(): boolean {
    return this.stop === "MAX_TOKENS";
  }

  protected withheld(): string | null {
    return this.stop !== "" && this.stop !== "STOP" && this.stop !== "MAX_TOKENS"
      ? `Google Gemini withheld the answer (${this.stop}).`
      : null;
  }
}

export function answerStreamFor(kind: ServiceKind): AnswerStream & { readonly body: string } {
  if (kind === "anthropic") return new AnthropicStream();
  if (kind === "gemini") return new GeminiStream();
  return new OpenAiStream();
}

/** True when a rejected request failed because it asked to stream: ask again without. */
export function streamingRefused(_settings: ServiceSettings, reply: WebReply): boolean {
  if (reply.status !== 400 && reply.status !== 422 && reply.status !== 501) return false;
  return /\bstream(ing)?\b|streamGenerateContent/i.test(reply.body);
}
