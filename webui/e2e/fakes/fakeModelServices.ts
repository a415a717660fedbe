// Fake model services on 127.0.0.1: one HTTP server that speaks the OpenAI-compatible API
// (GET /v1/models, POST /v1/chat/completions), Anthropic's (GET /v1/models with its version
// header, POST /v1/messages) and Gemini's (GET /v1beta/models, POST /v1beta/models/{model}:generateContent
// and :streamGenerateContent?alt=sse), answering from the replies a test queued and recording
// every request it receives. Asked to stream, it writes each family's server-sent events at a set
// rate of tokens a second, each event's bytes split across writes (inside numbers, characters
// and the event framing), optionally after a delay to the first token or stopping half way.
// Told to, it says what is left of its rate limits in each answer's headers, as each family does.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

import { decode, encode } from "gpt-tokenizer/encoding/o200k_base";

import { clipText, defaultModelIds, type GenerateReply, type ModelsReply } from "./replies";

export type ApiFamily = "openai" | "anthropic" | "gemini";

export interface RecordedRequest {
  method: string;
  /** Path without the query. */
  path: string;
  /** Path with the query, as sent. */
  url: string;
  /** Header names in lower case. */
  headers: Record<string, string>;
  body: string;
  /** The body parsed as JSON, when it is JSON. */
  json: unknown;
  family: ApiFamily | null;
  /** True when the client closed the connection before the answer was complete. */
  aborted: boolean;
}

export interface FakeOptions {
  /** When set, requests without this key in their family's header get that family's 401. */
  requireKey?: string;
}

/** How streamed answers are sent. */
export interface StreamOptions {
  /** Tokens a second, a token being about four characters of the answer. */
  tokensPerSecond: number;
  /** Wait before the first token, as a model thinking. */
  firstTokenMs?: number;
  /** Drop the connection once this share (0-1) of the answer has gone out. */
  stopAt?: number;
  /** Refuse requests to stream with a 400, as a server without streaming does. */
  refuse?: boolean;
  /** Answers to requests that do not stream come when a model writing at this rate would be done. */
  paceWhole?: boolean;
}

/** What is left of the service's rate limits; a field left out is not told. */
export interface RateLimitsLeft {
  requests?: number;
  tokens?: number;
  /** Anthropic tells input and output tokens apart as well. */
  inputTokens?: number;
  outputTokens?: number;
}

/**
 * The headers each family tells its limits in: OpenAI (and OpenRouter, which copies it) as
 * x-ratelimit-{limit,remaining,reset}-{requests,tokens}, Anthropic as
 * anthropic-ratelimit-{requests,tokens,input-tokens,output-tokens}-{limit,remaining,reset}. Gemini tells none.
 */
function rateLimitHeaders(family: ApiFamily, left: RateLimitsLeft): Record<string, string> {
  const headers: Record<string, string> = {};
  const limitOf = (remaining: number) => String(Math.max(remaining, 1000) * 2);
  if (family === "openai") {
    const table: Array<[keyof RateLimitsLeft, string, string]> = [
      ["requests", "requests", "8.64s"],
      ["tokens", "tokens", "6m0s"],
    ];
    for (const [field, name, reset] of table) {
      const remaining = left[field];
      if (remaining === undefined) continue;
      headers[`x-ratelimit-limit-${name}`] = limitOf(remaining);
      headers[`x-ratelimit-remaining-${name}`] = String(remaining);
      headers[`x-ratelimit-reset-${name}`] = reset;
    }
  } else if (family === "anthropic") {
    const reset = new Date(Date.now() + 60_000).toISOString().replace(/\.\d+Z$/, "Z");
    const table: Array<[keyof RateLimitsLeft, string]> = [
      ["requests", "requests"],
      ["tokens", "tokens"],
      ["inputTokens", "input-tokens"],
      ["outputTokens", "output-tokens"],
    ];
    for (const [field, name] of table) {
      const remaining = left[field];
      if (remaining === undefined) continue;
      headers[`anthropic-ratelimit-${name}-limit`] = limitOf(remaining);
      headers[`anthropic-ratelimit-${name}-remaining`] = String(remaining);
      headers[`anthropic-ratelimit-${name}-reset`] = reset;
    }
  }
  return headers;
}

interface Route {
  family: ApiFamily;
  what: "models" | "generate";
  model?: string;
  /** Gemini's streamGenerateContent. */
  streamPath?: boolean;
}

function routeOf(method: string, path: string, headers: Record<string, string>): Route | null {
  if (method === "GET" && path === "/v1/models")
    return { family: headers["anthropic-version"] !== undefined ? "anthropic" : "openai", what: "models" };
  if (method === "POST" && path === "/v1/chat/completions") return { family: "openai", what: "generate" };
  if (method === "POST" && path === "/v1/messages") return { family: "anthropic", what: "generate" };
  if (method === "GET" && path === "/v1beta/models") return { family: "gemini", what: "models" };
  const gemini = /^\/v1beta\/models\/([^/:]+):(generateContent|streamGenerateContent)$/.exec(path);
  if (method === "POST" && gemini !== null)
    return {
      family: "gemini",
      what: "generate",
      model: decodeURIComponent(gemini[1] ?? ""),
      streamPath: gemini[2] === "streamGenerateContent",
    };
  return null;
}

function keyIn(family: ApiFamily, headers: Record<string, string>): string | undefined {
  switch (family) {
    case "openai":
      return headers["authorization"]?.replace(/^Bearer /, "");
    case "anthropic":
      return headers["x-api-key"];
    case "gemini":
      return headers["x-goog-api-key"];
  }
}

interface Answer {
  status: number;
  headers?: Record<string, string>;
  body: unknown;
}

let nextId = 1;
function id(prefix: string): string {
  return `${prefix}${String(nextId++).padStart(6, "0")}fake`;
}

// -- Each family's answer shapes ----------------------------------------------------------------

function errorAnswer(
  family: ApiFamily,
  kind: "unauthorized" | "rateLimited" | "serverError" | "modelNotFound" | "structuredOutputUnsupported",
  retryAfterSeconds = 0,
): Answer {
  const retry = kind === "rateLimited" ? { "retry-after": String(retryAfterSeconds) } : undefined;
  if (family === "openai") {
    const table = {
      unauthorized: [
        401,
        "Incorrect API key provided: sk-fake***. You can find your API key at https://platform.openai.com/account/api-keys.",
        "invalid_request_error",
        "invalid_api_key",
        null,
      ],
      rateLimited: [
        429,
        "Rate limit reached for requests. Please try again in " + String(retryAfterSeconds) + "s.",
        "requests",
        "rate_limit_exceeded",
        null,
      ],
      serverError: [500, "The server had an error while processing your request. Sorry about that!", "server_error", null, null],
      modelNotFound: [
        404,
        "The model `no-such-model` does not exist or you do not have access to it.",
        "invalid_request_error",
        "model_not_found",
        null,
      ],
      structuredOutputUnsupported: [
        400,
        "'response_format.type' must be 'json_object' or 'text'",
        "invalid_request_error",
        null,
        "response_format",
      ],
    } as const;
    const [status, message, type, code, param] = table[kind];
    return { status, ...(retry ? { headers: retry } : {}), body: { error: { message, type, param, code } } };
  }
  if (family === "anthropic") {
    const table = {
      unauthorized: [401, "authentication_error", "invalid x-api-key"],
      rateLimited: [429, "rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit. Please try again later."],
      serverError: [500, "api_error", "Internal server error"],
      modelNotFound: [404, "not_found_error", "model: no-such-model"],
      structuredOutputUnsupported: [400, "invalid_request_error", "tools.0.input_schema: JSON schema is invalid"],
    } as const;
    const [status, type, message] = table[kind];
    return { status, ...(retry ? { headers: retry } : {}), body: { type: "error", error: { type, message }, request_id: id("req_") } };
  }
  const table = {
    unauthorized: [
      400,
      "INVALID_ARGUMENT",
      "API key not valid. Please pass a valid API key.",
      [{ "@type": "type.googleapis.com/google.rpc.ErrorInfo", reason: "API_KEY_INVALID", domain: "googleapis.com" }],
    ],
    rateLimited: [
      429,
      "RESOURCE_EXHAUSTED",
      "You exceeded your current quota, please check your plan and billing details.",
      [{ "@type": "type.googleapis.com/google.rpc.RetryInfo", retryDelay: `${retryAfterSeconds}s` }],
    ],
    serverError: [
      500,
      "INTERNAL",
      "An internal error has occurred. Please retry or report in https://developers.generativeai.google/guide/troubleshooting",
      [],
    ],
    modelNotFound: [
      404,
      "NOT_FOUND",
      "models/no-such-model is not found for API version v1beta, or is not supported for generateContent.",
      [],
    ],
    structuredOutputUnsupported: [
      400,
      "INVALID_ARGUMENT",
      "Invalid JSON payload received. Unknown name \"responseSchema\" at 'generation_config': Cannot find field.",
      [],
    ],
  } as const;
  const [status, statusText, message, details] = table[kind];
  return { status, ...(retry ? { headers: retry } : {}), body: { error: { code: status, message, status: statusText, details } } };
}

function modelsAnswer(family: ApiFamily, ids: readonly string[] | undefined): Answer {
  if (family === "openai")
    return {
      status: 200,
      body: {
        object: "list",
        data: (ids ?? defaultModelIds.openai).map((m) => ({ id: m, object: "model", created: 1715367049, owned_by: "system" })),
      },
    };
  if (family === "anthropic") {
    const list = ids ?? defaultModelIds.anthropic;
    return {
      status: 200,
      body: {
        data: list.map((m) => ({ type: "model", id: m, display_name: m.replace(/-/g, " "), created_at: "2025-09-29T00:00:00Z" })),
        has_more: false,
        first_id: list[0] ?? null,
        last_id: list[list.length - 1] ?? null,
      },
    };
  }
  return {
    status: 200,
    body: {
      models: (ids ?? defaultModelIds.gemini).map((m) => ({
        name: `models/${m}`,
        version: "001",
        displayName: m,
        description: "A fake model for tests.",
        inputTokenLimit: 1048576,
        outputTokenLimit: 65536,
        supportedGenerationMethods: ["generateContent", "countTokens"],
        temperature: 1,
        topP: 0.95,
        topK: 64,
        maxTemperature: 2,
      })),
    },
  };
}

function offersTool(request: unknown): { name: string } | null {
  const tools = (request as { tools?: unknown } | null)?.tools;
  if (!Array.isArray(tools) || tools.length === 0) return null;
  const first = tools[0] as { name?: unknown };
  return typeof first.name === "string" ? { name: first.name } : null;
}

function textAnswer(family: ApiFamily, route: Route, request: unknown, text: string, cutOff: boolean, toolInput?: unknown): Answer {
  const model = route.model ?? String((request as { model?: unknown } | null)?.model ?? "fake-model");
  if (family === "openai")
    return {
      status: 200,
      body: {
        id: id("chatcmpl-"),
        object: "chat.completion",
        created: Math.floor(Date.now() / 1000),
        model,
        choices: [
          {
            index: 0,
            message: { role: "assistant", content: text, refusal: null },
            logprobs: null,
            finish_reason: cutOff ? "length" : "stop",
          },
        ],
        usage: { prompt_tokens: 412, completion_tokens: Math.ceil(text.length / 4), total_tokens: 412 + Math.ceil(text.length / 4) },
      },
    };
  if (family === "anthropic") {
    const tool = offersTool(request);
    const content =
      toolInput !== undefined && tool !== null
        ? [{ type: "tool_use", id: id("toolu_"), name: tool.name, input: toolInput }]
        : [{ type: "text", text }];
    return {
      status: 200,
      body: {
        id: id("msg_"),
        type: "message",
        role: "assistant",
        model,
        content,
        stop_reason: cutOff ? "max_tokens" : toolInput !== undefined && tool !== null ? "tool_use" : "end_turn",
        stop_sequence: null,
        usage: { input_tokens: 412, output_tokens: Math.ceil(text.length / 4) },
      },
    };
  }
  return {
    status: 200,
    body: {
      candidates: [{ content: { parts: [{ text }], role: "model" }, finishReason: cutOff ? "MAX_TOKENS" : "STOP", index: 0 }],
      usageMetadata: {
        promptTokenCount: 412,
        candidatesTokenCount: Math.ceil(text.length / 4),
        totalTokenCount: 412 + Math.ceil(text.length / 4),
      },
      modelVersion: model,
      responseId: id("resp"),
    },
  };
}

// -- Streamed answers ---------------------------------------------------------------------------

/** What a streamed answer carries: its text (a tool's input as JSON text), and why it stops. */
function streamedContent(family: ApiFamily, whole: unknown): { text: string; tool: string | null; stop: string } {
  const body = whole as Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
  if (family === "openai") {
    const choice = body["choices"][0];
    return { text: String(choice.message.content ?? ""), tool: null, stop: String(choice.finish_reason) };
  }
  if (family === "anthropic") {
    const block = body["content"][0];
    return block.type === "tool_use"
      ? { text: JSON.stringify(block.input), tool: String(block.name), stop: String(body["stop_reason"]) }
      : { text: String(block.text), tool: null, stop: String(body["stop_reason"]) };
  }
  const candidate = body["candidates"][0];
  return { text: String(candidate.content.parts[0].text), tool: null, stop: String(candidate.finishReason) };
}

function sse(data: unknown, event?: string): string {
  return `${event === undefined ? "" : `event: ${event}\n`}data: ${JSON.stringify(data)}\n\n`;
}

function openingEvents(family: ApiFamily, tool: string | null, model: string): string[] {
  if (family !== "anthropic") return [];
  return [
    sse(
      {
        type: "message_start",
        message: {
          id: id("msg_"),
          type: "message",
          role: "assistant",
          model,
          content: [],
          stop_reason: null,
          usage: { input_tokens: 412, output_tokens: 1 },
        },
      },
      "message_start",
    ),
    sse(
      {
        type: "content_block_start",
        index: 0,
        content_block: tool === null ? { type: "text", text: "" } : { type: "tool_use", id: id("toolu_"), name: tool, input: {} },
      },
      "content_block_start",
    ),
    ": ping\n\n",
  ];
}

function deltaEvent(family: ApiFamily, token: string, tool: string | null, model: string): string {
  if (family === "openai")
    return sse({
      id: "chatcmpl-fake",
      object: "chat.completion.chunk",
      model,
      choices: [{ index: 0, delta: { content: token }, finish_reason: null }],
    });
  if (family === "anthropic")
    return sse(
      {
        type: "content_block_delta",
        index: 0,
        delta: tool === null ? { type: "text_delta", text: token } : { type: "input_json_delta", partial_json: token },
      },
      "content_block_delta",
    );
  return sse({ candidates: [{ content: { parts: [{ text: token }], role: "model" }, index: 0 }], modelVersion: model });
}

function closingEvents(family: ApiFamily, stop: string, model: string): string[] {
  if (family === "openai")
    return [
      sse({ id: "chatcmpl-fake", object: "chat.completion.chunk", model, choices: [{ index: 0, delta: {}, finish_reason: stop }] }),
      "data: [DONE]\n\n",
    ];
  if (family === "anthropic")
    return [
      sse({ type: "content_block_stop", index: 0 }, "content_block_stop"),
      sse({ type: "message_delta", delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 100 } }, "message_delta"),
      sse({ type: "message_stop" }, "message_stop"),
    ];
  return [sse({ candidates: [{ content: { parts: [{ text: "" }], role: "model" }, finishReason: stop, index: 0 }], modelVersion: model })];
}

// -- The server -------------------------------------------------------------------------------

export class FakeModelServices {
  /** Every request received, in order. */
  readonly requests: RecordedRequest[] = [];

  private readonly generateQueue: GenerateReply[] = [];
  private readonly modelsQueue: ModelsReply[] = [];
  private generateDefault: GenerateReply = { kind: "clip" };
  private streaming: StreamOptions = { tokensPerSecond: 2000 };
  private generateFrom: ((request: unknown) => GenerateReply) | null = null;
  private limitsLeft: RateLimitsLeft | null = null;
  private readonly timers = new Set<NodeJS.Timeout>();

  private constructor(
    private readonly server: Server,
    readonly port: number,
    private readonly options: FakeOptions,
  ) {}

  static async start(options: FakeOptions = {}): Promise<FakeModelServices> {
    let fake: FakeModelServices | null = null;
    const server = createServer((req, res) => void fake?.handle(req, res));
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => resolve());
    });
    fake = new FakeModelServices(server, (server.address() as AddressInfo).port, options);
    return fake;
  }

  /** http://127.0.0.1:PORT */
  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** Base URLs as clients configure them. */
  get urls(): { openai: string; anthropic: string; gemini: string } {
    return { openai: `${this.origin}/v1`, anthropic: this.origin, gemini: `${this.origin}/v1beta` };
  }

  /** The next generation requests get these replies, in order; after them, the default. */
  queueGenerate(...replies: GenerateReply[]): void {
    this.generateQueue.push(...replies);
  }

  /** The reply for generation requests when none is queued (a clean clip at first). */
  setGenerateDefault(reply: GenerateReply): void {
    this.generateDefault = reply;
  }

  /** Answers generation requests from what they ask (before any queued reply); null to stop. */
  onGenerate(answer: ((request: unknown) => GenerateReply) | null): void {
    this.generateFrom = answer;
  }

  /** How answers to requests that ask to stream are sent (fast, whole, by default). */
  setStreaming(options: StreamOptions): void {
    this.streaming = options;
  }

  /** From now on every answer to a generation request tells these limits as left (null: none told). */
  setRateLimits(left: RateLimitsLeft | null): void {
    this.limitsLeft = left;
  }

  /** The next model list requests get these replies, in order; after them, the default list. */
  queueModels(...replies: ModelsReply[]): void {
    this.modelsQueue.push(...replies);
  }

  /** Recorded requests of one family and kind. */
  requestsTo(family: ApiFamily, what: "models" | "generate"): RecordedRequest[] {
    return this.requests.filter((r) => r.family === family && routeOf(r.method, r.path, r.headers)?.what === what);
  }

  /** Stops listening and ends every open connection, hanging ones included. */
  async close(): Promise<void> {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    const closed = new Promise<void>((resolve) => this.server.close(() => resolve()));
    this.server.closeAllConnections();
    await closed;
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks).toString("utf8");

    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(req.headers))
      headers[name.toLowerCase()] = Array.isArray(value) ? value.join(", ") : (value ?? "");

    const url = req.url ?? "/";
    const path = url.split("?")[0] ?? "/";
    const method = req.method ?? "GET";
    let json: unknown;
    try {
      json = body === "" ? undefined : JSON.parse(body);
    } catch {
      json = undefined;
    }

    const route = routeOf(method, path, headers);
    const record: RecordedRequest = { method, path, url, headers, body, json, family: route?.family ?? null, aborted: false };
    this.requests.push(record);
    res.on("close", () => {
      if (!res.writableFinished) record.aborted = true;
    });

    if (route === null) return this.send(res, { status: 404, body: { error: { message: `Unknown request: ${method} ${path}` } } });

    if (this.options.requireKey !== undefined && keyIn(route.family, headers) !== this.options.requireKey)
      return this.send(res, errorAnswer(route.family, "unauthorized"));

    if (route.what === "models") return this.answerModels(res, route, this.modelsQueue.shift() ?? { kind: "models" });
    // Set on the response itself, so whole answers, streams and errors all carry them.
    if (this.limitsLeft !== null)
      for (const [name, value] of Object.entries(rateLimitHeaders(route.family, this.limitsLeft))) res.setHeader(name, value);
    return this.answerGenerate(res, route, json, this.generateFrom?.(json) ?? this.generateQueue.shift() ?? this.generateDefault);
  }

  private answerModels(res: ServerResponse, route: Route, reply: ModelsReply): void {
    switch (reply.kind) {
      case "models":
        return this.send(res, modelsAnswer(route.family, reply.ids));
      case "hang":
        return;
      case "slow":
        return this.later(res, reply.delayMs, () => this.answerModels(res, route, reply.then));
      case "rateLimited":
        return this.send(res, errorAnswer(route.family, reply.kind, reply.retryAfterSeconds));
      default:
        return this.send(res, errorAnswer(route.family, reply.kind));
    }
  }

  private answerGenerate(res: ServerResponse, route: Route, request: unknown, reply: GenerateReply): void {
    const wantsStream = route.streamPath === true || (request as { stream?: unknown } | null)?.stream === true;
    if (wantsStream && this.streaming.refuse === true) {
      return this.send(res, {
        status: 400,
        body: { error: { message: "stream is not supported for this model", type: "invalid_request_error" } },
      });
    }
    if (wantsStream && reply.kind !== "hang" && reply.kind !== "slow") {
      const answer = this.answerFor(route, request, reply);
      if (answer.status === 200) return this.stream(res, route.family, request, answer.body);
      return this.send(res, answer);
    }
    if (!wantsStream && this.streaming.paceWhole === true && reply.kind !== "hang" && reply.kind !== "slow") {
      const answer = this.answerFor(route, request, reply);
      const tokens = answer.status === 200 ? encode(streamedContent(route.family, answer.body).text).length : 0;
      return this.later(res, (this.streaming.firstTokenMs ?? 0) + (1000 * tokens) / this.streaming.tokensPerSecond, () =>
        this.send(res, answer),
      );
    }
    switch (reply.kind) {
      case "clip":
        return this.send(res, textAnswer(route.family, route, request, clipText(reply), false, JSON.parse(clipText(reply)) as unknown));
      case "fenced":
      case "chatty":
        return this.send(res, textAnswer(route.family, route, request, clipText(reply), false));
      case "truncated":
        return this.send(res, textAnswer(route.family, route, request, clipText(reply), true));
      case "text":
        return this.send(res, textAnswer(route.family, route, request, reply.text, reply.cutOff ?? false));
      case "hang":
        return;
      case "slow":
        return this.later(res, reply.delayMs, () => this.answerGenerate(res, route, request, reply.then));
      case "rateLimited":
        return this.send(res, errorAnswer(route.family, reply.kind, reply.retryAfterSeconds));
      default:
        return this.send(res, errorAnswer(route.family, reply.kind));
    }
  }

  private answerFor(route: Route, request: unknown, reply: GenerateReply): Answer {
    switch (reply.kind) {
      case "clip":
        return textAnswer(route.family, route, request, clipText(reply), false, JSON.parse(clipText(reply)) as unknown);
      case "fenced":
      case "chatty":
        return textAnswer(route.family, route, request, clipText(reply), false);
      case "truncated":
        return textAnswer(route.family, route, request, clipText(reply), true);
      case "text":
        return textAnswer(route.family, route, request, reply.text, reply.cutOff ?? false);
      case "rateLimited":
        return errorAnswer(route.family, reply.kind, reply.retryAfterSeconds);
      case "hang":
      case "slow":
        return { status: 500, body: {} };
      default:
        return errorAnswer(route.family, reply.kind);
    }
  }

  /** Sends the answer a buffered request would get as that family's stream of events. */
  private stream(res: ServerResponse, family: ApiFamily, request: unknown, whole: unknown): void {
    const { text, tool, stop } = streamedContent(family, whole);
    const tokens: string[] = [];
    for (let at = 0; at < text.length;) {
      // Tokens of 2-5 characters, so numbers are cut in different places.
      const size = 2 + ((at * 7) % 4);
      tokens.push(text.slice(at, at + size));
      at += size;
    }
    const { tokensPerSecond, firstTokenMs = 0, stopAt } = this.streaming;
    const stopAfter = stopAt === undefined ? Infinity : Math.floor(tokens.length * stopAt);
    // Paced by the answer's real tokens (o200k): a piece goes when a model writing at this rate
    // would have written the token holding its last character.
    const tokenEnds: number[] = [];
    let written = 0;
    for (const token of encode(text)) tokenEnds.push((written += decode([token]).length));
    const due: number[] = [];
    let token = 0;
    let end = 0;
    for (const piece of tokens) {
      end += piece.length;
      while (token < tokenEnds.length - 1 && (tokenEnds[token] ?? 0) < end) token += 1;
      due.push(firstTokenMs + (1000 * (token + 1)) / tokensPerSecond);
    }
    const model = String((request as { model?: unknown } | null)?.model ?? "fake-model");
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    const write = (event: string): void => {
      // One event's bytes in two writes, cut inside a multi-byte character when it has one.
      const bytes = Buffer.from(event, "utf8");
      let cut = bytes.findIndex((b) => b >= 0xc0);
      cut = cut >= 0 ? cut + 1 : Math.max(1, bytes.length >> 1);
      res.write(bytes.subarray(0, cut));
      res.write(bytes.subarray(cut));
    };
    for (const event of openingEvents(family, tool, model)) write(event);
    // Timers fire about every 10 ms at best; each one sends every piece that is due by then.
    const started = Date.now();
    let sent = 0;
    const tick = (): void => {
      if (res.destroyed) return;
      const now = Date.now() - started;
      for (; sent < tokens.length && (due[sent] ?? 0) <= now; ++sent) {
        if (sent >= stopAfter) {
          res.socket?.destroy();
          return;
        }
        write(deltaEvent(family, tokens[sent] ?? "", tool, model));
      }
      if (sent < tokens.length) return this.later(res, Math.max(1, (due[sent] ?? 0) - now), tick);
      for (const event of closingEvents(family, stop, model)) write(event);
      res.end();
    };
    this.later(res, Math.min(firstTokenMs, due[0] ?? 0), tick);
  }

  private later(res: ServerResponse, ms: number, then: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!res.destroyed) then();
    }, ms);
    this.timers.add(timer);
  }

  private send(res: ServerResponse, answer: Answer): void {
    if (res.destroyed) return;
    const text = JSON.stringify(answer.body);
    res.writeHead(answer.status, { "content-type": "application/json", ...answer.headers });
    res.end(text);
  }
}

/** Starts the fake services on a free loopback port; close() them when the test ends. */
export function startFakeModelServices(options: FakeOptions = {}): Promise<FakeModelServices> {
  return FakeModelServices.start(options);
}
