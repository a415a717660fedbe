// One interface for every model service: build the web request, read its reply. Requests go out
// through the native "http" method, so a client only ever builds the payload and reads the
// web reply record; it never sees a key, only the key reference it puts into a header.

export type ServiceKind = "openai" | "anthropic" | "gemini" | "openrouter" | "compatible";

export interface ServiceSettings {
  kind: ServiceKind;
  /** The user's name for this connection. */
  label: string;
  /** Fixed for the four named services; typed by the user for a compatible server. */
  baseUrl: string;
  model: string;
}

/** The payload of the native "http" method. */
export interface WebRequest {
  url: string;
  method: "GET" | "POST";
  headers: Record<string, string>;
  body?: string;
  timeoutMs?: number;
  requestId?: string;
}

/** The native web reply record: a refusal, failure or cancellation is status 0 with a message body. */
export interface WebReply {
  status: number;
  headers: Record<string, string>;
  body: string;
  cancelled?: boolean;
}

export interface ChatTurn {
  role: "user" | "assistant";
  text: string;
}

export interface GenerateInput {
  system: string;
  turns: ChatTurn[];
  /** In the service's own range (see `temperatureFor`); null leaves the service's default. */
  temperature: number | null;
  maxTokens: number;
  /** JSON Schema of the answer, as from `clipJsonSchema`. */
  schema: { [key: string]: unknown };
  /** Letters, digits, "_" and "-" only: it names the schema or tool in the request. */
  schemaName: string;
  /** Sent where the service takes one (OpenAI-style and Gemini), so a request can be repeated; Anthropic takes none. */
  seed?: number;
}

export type ServiceErrorKind =
  | "no_key"
  | "refused"
  | "unreachable"
  | "unauthorized"
  | "not_found"
  | "rate_limited"
  | "server"
  | "cancelled"
  | "too_large"
  | "bad_answer"
  | "other";

export interface ServiceError {
  kind: ServiceErrorKind;
  /** Plain words for a musician. */
  message: string;
  /** The wait the service asked for, when it said. */
  retryAfterSeconds?: number;
  /** The server rejected the structured-output field: ask again with `structured` false. */
  structuredUnsupported?: boolean;
  /** The model takes only its default temperature: ask again with temperature null. */
  temperatureUnsupported?: boolean;
}

export type GenerateResult = { ok: true; text: string; truncated: boolean } | { ok: false; error: ServiceError };
export type ModelsResult = { ok: true; models: string[] } | { ok: false; error: ServiceError };

export interface ServiceClient {
  kind: ServiceKind;
  /** Name the key is saved under with "secrets.set", or null when no key can be bound to the address. */
  keyName(settings: ServiceSettings): string | null;
  /** False where a key is optional (a compatible server on this computer). */
  needsKey(settings: ServiceSettings): boolean;
  /**
   * `structured` asks for the service's structured output; false gives a plain JSON instruction
   * instead. `stream` asks for the answer as server-sent events (read with `answerStreamFor`).
   */
  buildGenerate(settings: ServiceSettings, keyRef: string | null, input: GenerateInput, structured: boolean, stream?: boolean): WebRequest;
  readGenerate(settings: ServiceSettings, reply: WebReply): GenerateResult;
  buildListModels(settings: ServiceSettings, keyRef: string | null): WebRequest;
  readModels(settings: ServiceSettings, reply: WebReply): ModelsResult;
}
