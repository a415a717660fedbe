// Anthropic's messages API. Structured output is a tool whose input schema is the clip, with
// tool_choice forcing the model to call it; the tool's input is the answer.

import { badAnswer, isRecord, parseJson, readFailure, sortedUnique, type ErrorBody, type FailureContext } from "./common";
import { plainJsonInstruction } from "./instruction";
import { generateTimeoutMs, listTimeoutMs } from "./openaiStyle";
import type { GenerateResult, ModelsResult, ServiceClient, ServiceSettings, WebRequest } from "./types";

export const anthropicBaseUrl = "https://api.anthropic.com/v1";
export const anthropicVersion = "2023-06-01";

function headers(keyRef: string | null, json: boolean): Record<string, string> {
  const h: Record<string, string> = {};
  if (json) h["Content-Type"] = "application/json";
  if (keyRef !== null) h["x-api-key"] = keyRef;
  h["anthropic-version"] = anthropicVersion;
  return h;
}

/** {"type": "error", "error": {"type": "not_found_error", "message": "model: claude-x"}} */
export function readAnthropicError(body: unknown): ErrorBody {
  const error = isRecord(body) ? body["error"] : undefined;
  if (!isRecord(error)) return { message: "", code: "" };
  return {
    message: typeof error["message"] === "string" ? error["message"] : "",
    code: typeof error["type"] === "string" ? error["type"] : "",
  };
}

function context(settings: ServiceSettings, model: string): FailureContext {
  return {
    settings,
    model,
    readBody: readAnthropicError,
    temperatureRejected: (status, error) =>
      status === 400 && /temperature/i.test(error.message) && /not supported|unsupported|deprecated/i.test(error.message),
  };
}

export const anthropicClient: ServiceClient = {
  kind: "anthropic",
  keyName: () => "apiKey.anthropic",
  needsKey: () => true,

  buildGenerate(settings, keyRef, input, structured, stream = false): WebRequest {
    const body: Record<string, unknown> = {
      model: settings.model,
      max_tokens: input.maxTokens,
      system: structured ? input.system : `${input.system}\n\n${plainJsonInstruction(input.schema)}`,
      messages: input.turns.map((t) => ({ role: t.role, content: t.text })),
    };
    if (input.temperature !== null) body["temperature"] = input.temperature;
    if (structured) {
      body["tools"] = [{ name: input.schemaName, description: "Hand over the finished answer.", input_schema: input.schema }];
      body["tool_choice"] = { type: "tool", name: input.schemaName };
    }
    if (stream) body["stream"] = true;
    return {
      url: `${anthropicBaseUrl}/messages`,
      method: "POST",
      headers: headers(keyRef, true),
      body: JSON.stringify(body),
      timeoutMs: generateTimeoutMs,
    };
  },

  readGenerate(settings, reply): GenerateResult {
    const failure = readFailure(reply, context(settings, settings.model));
    if (failure !== null) return { ok: false, error: failure };
    const body = parseJson(reply.body);
    if (!isRecord(body) || !Array.isArray(body["content"])) return { ok: false, error: badAnswer(settings, "it held no content") };
    const truncated = body["stop_reason"] === "max_tokens";
    if (body["stop_reason"] === "refusal") {
      return { ok: false, error: { kind: "bad_answer", message: "The model declined to answer this request." } };
    }
    const blocks = body["content"].filter(isRecord);
    const tool = blocks.find((b) => b["type"] === "tool_use");
    if (tool !== undefined && isRecord(tool["input"]) && Object.keys(tool["input"]).length > 0) {
      return { ok: true, text: JSON.stringify(tool["input"]), truncated };
    }
    const text = blocks
      .filter((b) => b["type"] === "text" && typeof b["text"] === "string")
      .map((b) => b["text"] as string)
      .join("");
    if (text.trim() === "") {
      return {
        ok: false,
        error: truncated
          ? {
              kind: "bad_answer",
              message: "The model reached its token limit before writing anything. Allow it more tokens or choose another model.",
            }
          : badAnswer(settings, "the answer was empty"),
      };
    }
    return { ok: true, text, truncated };
  },

  buildListModels(_settings, keyRef): WebRequest {
    return { url: `${anthropicBaseUrl}/models?limit=1000`, method: "GET", headers: headers(keyRef, false), timeoutMs: listTimeoutMs };
  },

  readModels(settings, reply): ModelsResult {
    const failure = readFailure(reply, context(settings, ""));
    if (failure !== null) return { ok: false, error: failure };
    const body = parseJson(reply.body);
    const data = isRecord(body) ? body["data"] : undefined;
    if (!Array.isArray(data)) return { ok: false, error: badAnswer(settings, "it held no model list") };
    return { ok: true, models: sortedUnique(data.filter(isRecord).map((m) => (typeof m["id"] === "string" ? m["id"] : ""))) };
  },
};
