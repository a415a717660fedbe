// Google's Gemini generateContent API. Structured output is responseMimeType "application/json"
// with a responseSchema, which takes a subset of the OpenAPI schema object, not JSON Schema.

import { badAnswer, durationSeconds, isRecord, parseJson, readFailure, sortedUnique, type ErrorBody, type FailureContext } from "./common";
import { plainJsonInstruction } from "./instruction";
import { generateTimeoutMs, listTimeoutMs } from "./openaiStyle";
import type { GenerateResult, ModelsResult, ServiceClient, ServiceSettings, WebRequest } from "./types";

export const geminiBaseUrl = "https://generativelanguage.googleapis.com/v1beta";

type Schema = { [key: string]: unknown };

// The fields of Gemini's Schema object that this page uses. Unknown fields are rejected, so
// additionalProperties, $schema and numeric bounds are dropped; the bounds stay in descriptions.
const geminiFields = new Set([
  "type",
  "format",
  "description",
  "nullable",
  "enum",
  "maxItems",
  "minItems",
  "properties",
  "required",
  "items",
]);

/** JSON Schema → Gemini responseSchema: upper-case types, properties ordered as declared. */
export function toGeminiSchema(node: unknown): unknown {
  if (!isRecord(node)) return node;
  const out: Schema = {};
  for (const [key, value] of Object.entries(node)) {
    if (!geminiFields.has(key)) continue;
    if (key === "type" && typeof value === "string") out[key] = value.toUpperCase();
    else if (key === "properties" && isRecord(value)) {
      out[key] = Object.fromEntries(Object.entries(value).map(([name, sub]) => [name, toGeminiSchema(sub)]));
      out["propertyOrdering"] = Object.keys(value);
    } else if (key === "items") out[key] = toGeminiSchema(value);
    else out[key] = value;
  }
  return out;
}

/** The model id as the URL wants it: "gemini-2.5-flash" whether typed with "models/" or not. */
function modelPath(model: string): string {
  return encodeURIComponent(model.trim().replace(/^models\//, ""));
}

function headers(keyRef: string | null, json: boolean): Record<string, string> {
  const h: Record<string, string> = {};
  if (json) h["Content-Type"] = "application/json";
  if (keyRef !== null) h["x-goog-api-key"] = keyRef;
  return h;
}

/** {"error": {"code": 429, "message", "status": "RESOURCE_EXHAUSTED", "details": [RetryInfo, ErrorInfo ...]}} */
export function readGeminiError(body: unknown): ErrorBody {
  const error = isRecord(body) ? body["error"] : undefined;
  if (!isRecord(error)) return { message: "", code: "" };
  const codes = [typeof error["status"] === "string" ? error["status"] : ""];
  let retryAfterSeconds: number | undefined;
  if (Array.isArray(error["details"])) {
    for (const detail of error["details"].filter(isRecord)) {
      const type = String(detail["@type"] ?? "");
      if (type.endsWith("google.rpc.RetryInfo") && typeof detail["retryDelay"] === "string") {
        const seconds = durationSeconds(detail["retryDelay"]);
        if (seconds !== null) retryAfterSeconds = Math.ceil(seconds);
      }
      if (type.endsWith("google.rpc.ErrorInfo") && typeof detail["reason"] === "string") codes.push(detail["reason"]);
    }
  }
  const result: ErrorBody = { message: typeof error["message"] === "string" ? error["message"] : "", code: codes.join(" ").trim() };
  if (retryAfterSeconds !== undefined) result.retryAfterSeconds = retryAfterSeconds;
  return result;
}

function context(settings: ServiceSettings, model: string): FailureContext {
  return {
    settings,
    model,
    readBody: readGeminiError,
    // Gemini answers a wrong key with 400 INVALID_ARGUMENT, reason API_KEY_INVALID.
    keyRejected: (status, error) =>
      status === 400 && (/API_KEY_INVALID/.test(error.code) || /API key (not valid|expired)/i.test(error.message)),
    structuredRejected: (status, error) =>
      status === 400 && /response_?schema|responseMimeType|response_mime_type|JSON mode/i.test(error.message),
  };
}

export const geminiClient: ServiceClient = {
  kind: "gemini",
  keyName: () => "apiKey.gemini",
  needsKey: () => true,

  buildGenerate(settings, keyRef, input, structured, stream = false): WebRequest {
    const generationConfig: Record<string, unknown> = { maxOutputTokens: input.maxTokens };
    if (input.temperature !== null) generationConfig["temperature"] = input.temperature;
    if (input.seed !== undefined) generationConfig["seed"] = input.seed;
    if (structured) {
      generationConfig["responseMimeType"] = "application/json";
      generationConfig["responseSchema"] = toGeminiSchema(input.schema);
    }
    const body = {
      systemInstruction: { parts: [{ text: structured ? input.system : `${input.system}\n\n${plainJsonInstruction(input.schema)}` }] },
      contents: input.turns.map((t) => ({ role: t.role === "assistant" ? "model" : "user", parts: [{ text: t.text }] })),
      generationConfig,
    };
    return {
      url: `${geminiBaseUrl}/models/${modelPath(settings.model)}:${stream ? "streamGenerateContent?alt=sse" : "generateContent"}`,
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
    if (!isRecord(body)) return { ok: false, error: badAnswer(settings, "it was not JSON") };
    const candidate = Array.isArray(body["candidates"]) ? body["candidates"][0] : undefined;
    if (!isRecord(candidate)) {
      const feedback = body["promptFeedback"];
      const reason = isRecord(feedback) && typeof feedback["blockReason"] === "string" ? feedback["blockReason"] : "";
      return {
        ok: false,
        error:
          reason !== ""
            ? { kind: "bad_answer", message: `Google Gemini blocked the request (${reason}).` }
            : badAnswer(settings, "it held no candidate"),
      };
    }
    const finish = typeof candidate["finishReason"] === "string" ? candidate["finishReason"] : "";
    const content = candidate["content"];
    const parts = isRecord(content) && Array.isArray(content["parts"]) ? content["parts"].filter(isRecord) : [];
    // Thinking models add their reasoning as parts marked "thought".
    const text = parts
      .filter((p) => p["thought"] !== true && typeof p["text"] === "string")
      .map((p) => p["text"] as string)
      .join("");
    const truncated = finish === "MAX_TOKENS";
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
      if (finish !== "" && finish !== "STOP")
        return { ok: false, error: { kind: "bad_answer", message: `Google Gemini withheld the answer (${finish}).` } };
      return { ok: false, error: badAnswer(settings, "the answer was empty") };
    }
    return { ok: true, text, truncated };
  },

  buildListModels(_settings, keyRef): WebRequest {
    return { url: `${geminiBaseUrl}/models?pageSize=1000`, method: "GET", headers: headers(keyRef, false), timeoutMs: listTimeoutMs };
  },

  readModels(settings, reply): ModelsResult {
    const failure = readFailure(reply, context(settings, ""));
    if (failure !== null) return { ok: false, error: failure };
    const body = parseJson(reply.body);
    const models = isRecord(body) ? body["models"] : undefined;
    if (!Array.isArray(models)) return { ok: false, error: badAnswer(settings, "it held no model list") };
    const ids = models
      .filter(isRecord)
      .filter((m) => !Array.isArray(m["supportedGenerationMethods"]) || m["supportedGenerationMethods"].includes("generateContent"))
      .map((m) => (typeof m["name"] === "string" ? m["name"].replace(/^models\//, "") : ""));
    return { ok: true, models: sortedUnique(ids) };
  },
};
