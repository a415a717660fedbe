// The OpenAI chat-completions family: OpenAI itself, OpenRouter, and any compatible server
// (Ollama, LM Studio, llama.cpp, vLLM, a LAN server). One request shape, three addresses.

import {
  addressOf,
  badAnswer,
  compatibleKeyName,
  isLoopbackHost,
  isRecord,
  joinUrl,
  parseJson,
  readFailure,
  sortedUnique,
  type ErrorBody,
  type FailureContext,
} from "./common";
import { plainJsonInstruction } from "./instruction";
import type {
  GenerateInput,
  GenerateResult,
  ModelsResult,
  ServiceClient,
  ServiceKind,
  ServiceSettings,
  WebReply,
  WebRequest,
} from "./types";

export const openAiBaseUrl = "https://api.openai.com/v1";
export const openRouterBaseUrl = "https://openrouter.ai/api/v1";

export const generateTimeoutMs = 300000;
export const listTimeoutMs = 30000;

type OpenAiKind = Extract<ServiceKind, "openai" | "openrouter" | "compatible">;

function baseUrlOf(settings: ServiceSettings): string {
  if (settings.kind === "openai") return openAiBaseUrl;
  if (settings.kind === "openrouter") return openRouterBaseUrl;
  return settings.baseUrl.trim();
}

function headersFor(kind: OpenAiKind, keyRef: string | null, json: boolean): Record<string, string> {
  const headers: Record<string, string> = {};
  if (json) headers["Content-Type"] = "application/json";
  if (keyRef !== null) headers["Authorization"] = `Bearer ${keyRef}`;
  // OpenRouter shows the calling app by this header in the user's activity list.
  if (kind === "openrouter") headers["X-Title"] = "Quarvel";
  return headers;
}

/** Reads OpenAI's {"error": {...}}, plain {"error": "..."}, FastAPI's {"detail": ...} and {"message": ...}. */
export function readOpenAiError(body: unknown): ErrorBody {
  if (!isRecord(body)) return { message: "", code: "" };
  const error = body["error"];
  if (typeof error === "string") return { message: error, code: "" };
  if (isRecord(error)) {
    const message = typeof error["message"] === "string" ? error["message"] : "";
    const code = [
      error["code"],
      error["type"],
      error["param"] !== undefined && error["param"] !== null ? `param:${String(error["param"])}` : undefined,
    ]
      .filter((v) => v !== undefined && v !== null)
      .map(String)
      .join(" ");
    return { message, code };
  }
  const detail = body["detail"];
  if (typeof detail === "string") return { message: detail, code: "" };
  if (Array.isArray(detail)) {
    const messages = detail.filter(isRecord).map((d) => String(d["msg"] ?? ""));
    return { message: messages.join("; "), code: "" };
  }
  if (typeof body["message"] === "string") return { message: body["message"], code: "" };
  return { message: "", code: "" };
}

const structuredWords = /response_format|json_schema|structured output|grammar/i;

function failureContext(settings: ServiceSettings, model: string): FailureContext {
  return {
    settings,
    model,
    readBody: readOpenAiError,
    structuredRejected: (status, error) =>
      ((status === 400 || status === 422 || status === 501) &&
        (structuredWords.test(error.message) || /response_format/.test(error.code))) ||
      // OpenRouter, asked to require every parameter, finds no provider that takes the format.
      (status === 404 && /no endpoints found.*parameters/i.test(error.message)),
    temperatureRejected: (status, error) =>
      status === 400 &&
      (/param:temperature/.test(error.code) || /temperature/i.test(error.message)) &&
      /unsupported|not supported|does not support|only the default/i.test(`${error.code} ${error.message}`),
  };
}

function textOfContent(content: unknown): string | null {
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content
      .filter(isRecord)
      .map((part) => (typeof part["text"] === "string" ? part["text"] : ""))
      .join("");
  }
  return null;
}

// Chat models that cannot write a clip; OpenAI's listing mixes them in with the rest.
const notChatModel =
  /embedding|whisper|tts|dall-e|davinci|babbage|moderation|transcribe|realtime|audio|image|search|computer-use|codex|sora/i;

export function openAiStyleClient(kind: OpenAiKind): ServiceClient {
  return {
    kind,

    keyName(settings) {
      if (kind === "openai") return "apiKey.openai";
      if (kind === "openrouter") return "apiKey.compat.openrouter";
      return compatibleKeyName(settings.baseUrl);
    },

    needsKey(settings) {
      if (kind !== "compatible") return true;
      // A server on this computer may go without; so must one no key can be bound to.
      return !isLoopbackHost(addressOf(settings.baseUrl)?.host ?? "") && compatibleKeyName(settings.baseUrl) !== null;
    },

    buildGenerate(settings, keyRef, input: GenerateInput, structured, stream = false): WebRequest {
      const system = structured ? input.system : `${input.system}\n\n${plainJsonInstruction(input.schema)}`;
      const body: Record<string, unknown> = {
        model: settings.model,
        messages: [{ role: "system", content: system }, ...input.turns.map((t) => ({ role: t.role, content: t.text }))],
      };
      // OpenAI's newer models take only max_completion_tokens; other servers know max_tokens.
      body[kind === "openai" ? "max_completion_tokens" : "max_tokens"] = input.maxTokens;
      if (input.temperature !== null) body["temperature"] = input.temperature;
      if (input.seed !== undefined) body["seed"] = input.seed;
      if (structured) {
        body["response_format"] = { type: "json_schema", json_schema: { name: input.schemaName, strict: true, schema: input.schema } };
        // Without this OpenRouter may route to a provider that ignores response_format.
        if (kind === "openrouter") body["provider"] = { require_parameters: true };
      }
      if (stream) body["stream"] = true;
      return {
        url: joinUrl(baseUrlOf(settings), "/chat/completions"),
        method: "POST",
        headers: headersFor(kind, keyRef, true),
        body: JSON.stringify(body),
        timeoutMs: generateTimeoutMs,
      };
    },

    readGenerate(settings, reply: WebReply): GenerateResult {
      const failure = readFailure(reply, failureContext(settings, settings.model));
      if (failure !== null) return { ok: false, error: failure };
      const body = parseJson(reply.body);
      // Some servers answer an error with status 200.
      const inline = readOpenAiError(body);
      if (isRecord(body) && body["error"] !== undefined && inline.message !== "") {
        return { ok: false, error: badAnswer(settings, inline.message) };
      }
      const choice = isRecord(body) && Array.isArray(body["choices"]) ? body["choices"][0] : undefined;
      if (!isRecord(choice) || !isRecord(choice["message"])) return { ok: false, error: badAnswer(settings, "it held no message") };
      const message = choice["message"];
      const truncated = choice["finish_reason"] === "length";
      if (typeof message["refusal"] === "string" && message["refusal"] !== "") {
        return { ok: false, error: { kind: "bad_answer", message: `The model declined: ${message["refusal"]}` } };
      }
      const text = textOfContent(message["content"]) ?? "";
      if (text.trim() === "") {
        if (truncated) {
          return {
            ok: false,
            error: {
              kind: "bad_answer",
              message: "The model reached its token limit before writing anything. Allow it more tokens or choose another model.",
            },
          };
        }
        if (choice["finish_reason"] === "content_filter") {
          return { ok: false, error: { kind: "bad_answer", message: "The service's content filter withheld the answer." } };
        }
        return { ok: false, error: badAnswer(settings, "the answer was empty") };
      }
      return { ok: true, text, truncated };
    },

    buildListModels(settings, keyRef): WebRequest {
      return {
        url: joinUrl(baseUrlOf(settings), "/models"),
        method: "GET",
        headers: headersFor(kind, keyRef, false),
        timeoutMs: listTimeoutMs,
      };
    },

    readModels(settings, reply): ModelsResult {
      const failure = readFailure(reply, failureContext(settings, ""));
      if (failure !== null) return { ok: false, error: failure };
      const body = parseJson(reply.body);
      const data = isRecord(body) ? body["data"] : undefined;
      if (!Array.isArray(data)) return { ok: false, error: badAnswer(settings, "it held no model list") };
      const ids = data.filter(isRecord).map((m) => (typeof m["id"] === "string" ? m["id"] : ""));
      return { ok: true, models: sortedUnique(kind === "openai" ? ids.filter((id) => !notChatModel.test(id)) : ids) };
    },
  };
}
