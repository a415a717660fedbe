// What every service client shares: key references and key names, addresses read the way the
// native proxy reads them, and turning a failed web reply into a sentence for a musician.

import type { ServiceError, ServiceSettings, WebReply } from "./types";

export const secretPrefix = "{{quarvel-secret:";
export const secretSuffix = "}}";

/** The reference the native side swaps for the saved key, in header values only. */
export function secretReference(keyName: string): string {
  return secretPrefix + keyName + secretSuffix;
}

export interface Address {
  scheme: string;
  /** Lower case, with the scheme's default port dropped: "localhost:11434", "api.openai.com". */
  host: string;
  /** Everything after the host, without a trailing slash: "/v1", "". */
  path: string;
}

/** Reads a URL as the proxy does; null when it is not an http(s) URL with a plain host. */
export function addressOf(url: string): Address | null {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)/.exec(url.trim());
  if (m === null) return null;
  const scheme = (m[1] ?? "").toLowerCase();
  let host = (m[2] ?? "").toLowerCase();
  if (host === "" || !/^[a-z0-9.\-:[\]]+$/.test(host)) return null;
  if (scheme === "https" && host.endsWith(":443")) host = host.slice(0, -4);
  if (scheme === "http" && host.endsWith(":80")) host = host.slice(0, -3);
  if (scheme !== "https" && scheme !== "http") return null;
  return { scheme, host, path: (m[3] ?? "").replace(/\/+$/, "") };
}

/** localhost, 127.0.0.1 or [::1], with any port. */
export function isLoopbackHost(host: string): boolean {
  const part = host.startsWith("[") ? host.slice(0, host.indexOf("]") + 1) : (host.split(":")[0] ?? "");
  return part === "localhost" || part === "127.0.0.1" || part === "[::1]";
}

/**
 * Key name of a compatible server: "apiKey.compat." + host[:port]. The native side binds such a
 * key only to a host with a dot or a port, or to "localhost"; for any other host there is none.
 */
export function compatibleKeyName(baseUrl: string): string | null {
  const address = addressOf(baseUrl);
  if (address === null) return null;
  const host = address.host;
  if (!host.includes(".") && !host.includes(":") && host !== "localhost") return null;
  return "apiKey.compat." + host;
}

/**
 * Tidies a typed server address: adds a scheme when there is none (http for this computer,
 * https elsewhere), drops trailing slashes, and adds "/v1" when no path was given, since
 * OpenAI-compatible servers (Ollama, LM Studio, llama.cpp, vLLM) serve their API there.
 */
export function normaliseBaseUrl(text: string): string {
  let url = text.trim().replace(/\/+$/, "");
  if (url === "") return url;
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(url)) {
    const host = url.split("/")[0] ?? "";
    url = (isLoopbackHost(host.toLowerCase()) ? "http://" : "https://") + url;
  }
  const address = addressOf(url);
  if (address !== null && address.path === "") url += "/v1";
  return url;
}

export function joinUrl(base: string, path: string): string {
  return base.replace(/\/+$/, "") + path;
}

export function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function headerOf(reply: WebReply, name: string): string | undefined {
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(reply.headers ?? {})) if (key.toLowerCase() === wanted) return value;
  return undefined;
}

// Services quote keys in some messages ("Incorrect API key provided: sk-ab***yz", "Consumer
// 'api_key:AIza...'"); long unbroken tokens with digits or stars are cut out, so no key reaches
// the page's text, while long host names stay.
export function scrubbed(text: string): string {
  return text
    .replace(/[A-Za-z0-9_\-*.]{23,}[A-Za-z0-9_\-*]/g, (token) => (/[0-9*]/.test(token) ? "…" : token))
    .replace(/\bapi_key:\S+/gi, "api_key:…")
    .trim();
}

/** "20s", "1.5s", "350ms", "1m30s", "6m0s" → seconds; null for anything else. */
export function durationSeconds(text: string): number | null {
  const parts = /^\s*(?:(\d+(?:\.\d+)?)h)?(?:(\d+(?:\.\d+)?)m(?!s))?(?:(\d+(?:\.\d+)?)s)?(?:(\d+(?:\.\d+)?)ms)?\s*$/.exec(text);
  if (parts === null || parts.slice(1).every((p) => p === undefined)) return null;
  const [h, m, s, ms] = parts.slice(1).map((p) => (p === undefined ? 0 : Number(p)));
  return (h ?? 0) * 3600 + (m ?? 0) * 60 + (s ?? 0) + (ms ?? 0) / 1000;
}

/** The wait a 429 asks for: the retry-after header (seconds or a date), else a hint in the message. */
export function retryAfterFrom(reply: WebReply, message: string, now: number = Date.now()): number | undefined {
  const header = headerOf(reply, "retry-after");
  if (header !== undefined) {
    const trimmed = header.trim();
    if (/^\d+(\.\d+)?$/.test(trimmed)) return Math.ceil(Number(trimmed));
    const date = Date.parse(trimmed);
    if (!Number.isNaN(date)) return Math.max(0, Math.ceil((date - now) / 1000));
  }
  const hint = /try again in ((?:\d+(?:\.\d+)?(?:h|ms|m|s))+)/i.exec(message);
  if (hint !== null) {
    const seconds = durationSeconds(hint[1] ?? "");
    if (seconds !== null) return Math.ceil(seconds);
  }
  return undefined;
}

export function serviceDisplayName(settings: ServiceSettings): string {
  switch (settings.kind) {
    case "openai":
      return "OpenAI";
    case "anthropic":
      return "Anthropic";
    case "gemini":
      return "Google Gemini";
    case "openrouter":
      return "OpenRouter";
    case "compatible": {
      const label = settings.label.trim();
      if (label !== "") return label;
      return addressOf(settings.baseUrl)?.host ?? "The server";
    }
  }
}

/** What a service's error body says, read by that service's client. */
export interface ErrorBody {
  message: string;
  /** The service's own error code or type, such as "model_not_found" or "RESOURCE_EXHAUSTED". */
  code: string;
  retryAfterSeconds?: number;
}

export interface FailureContext {
  settings: ServiceSettings;
  /** The model the request named; empty for a model listing. */
  model: string;
  readBody: (body: unknown) => ErrorBody;
  /** True when a rejected request failed because of its structured-output field. */
  structuredRejected?: (status: number, error: ErrorBody) => boolean;
  temperatureRejected?: (status: number, error: ErrorBody) => boolean;
  /** True when a 401/403/400 means the key itself is wrong (Gemini answers 400 for a bad key). */
  keyRejected?: (status: number, error: ErrorBody) => boolean;
}

function withDetail(sentence: string, detail: string): string {
  const clean = scrubbed(detail);
  return clean === "" ? sentence : `${sentence} The service said: ${clean.length > 300 ? clean.slice(0, 300) + "…" : clean}`;
}

/** The error a reply stands for, or null for a 2xx reply. */
export function readFailure(reply: WebReply, context: FailureContext): ServiceError | null {
  const { status } = reply;
  if (status >= 200 && status < 300) return null;
  const service = serviceDisplayName(context.settings);

  if (status === 0) {
    if (reply.cancelled === true) return { kind: "cancelled", message: "The request was cancelled." };
    const unreachable = /^Could not reach (.*)$/.exec(reply.body);
    if (unreachable !== null) {
      const local = context.settings.kind === "compatible" && isLoopbackHost(addressOf(context.settings.baseUrl)?.host ?? "");
      return {
        kind: "unreachable",
        message: local
          ? `Quarvel could not reach ${unreachable[1]}. Is the model server running on this computer, at the address given?`
          : `Quarvel could not reach ${unreachable[1]}. Check the internet connection and the address.`,
      };
    }
    return { kind: "refused", message: reply.body.trim() !== "" ? reply.body : "Quarvel did not send the request." };
  }

  const error = context.readBody(parseJson(reply.body));
  const detail = error.message !== "" ? error.message : reply.body.trim().startsWith("<") ? "" : reply.body.trim();

  if (status === 413) {
    return {
      kind: "too_large",
      message: error.message !== "" ? scrubbed(error.message) : `${service} said the request or its answer was too large.`,
    };
  }
  if (status === 401 || status === 403 || context.keyRejected?.(status, error) === true) {
    return status === 403
      ? { kind: "unauthorized", message: withDetail(`${service} refused this key access.`, detail) }
      : { kind: "unauthorized", message: `${service} did not accept the key. Check that the saved key is right and still active.` };
  }
  // Before 404: OpenRouter answers 404 when no provider takes the requested parameters.
  if (context.structuredRejected?.(status, error) === true) {
    return {
      kind: "other",
      message: withDetail(`${service} does not take a response format for this model.`, detail),
      structuredUnsupported: true,
    };
  }
  if (context.temperatureRejected?.(status, error) === true) {
    return { kind: "other", message: withDetail(`This model takes no temperature setting.`, detail), temperatureUnsupported: true };
  }
  if (status === 404) {
    const aboutModel = context.model !== "" && (/model/i.test(detail) || /model/i.test(error.code) || detail.includes(context.model));
    if (aboutModel) {
      return {
        kind: "not_found",
        message: withDetail(
          `${service} has no model "${context.model}" for this key. Pick one from the list or check its spelling.`,
          detail,
        ),
      };
    }
    const address = addressOf(context.settings.baseUrl);
    const hint =
      context.settings.kind === "compatible"
        ? " Check the server address; OpenAI-compatible servers usually serve their API under /v1."
        : "";
    return {
      kind: "not_found",
      message: withDetail(
        `${service} has nothing at this address${address !== null ? ` (${address.host}${address.path})` : ""}.${hint}`,
        detail,
      ),
    };
  }
  if (status === 429) {
    const retryAfterSeconds = error.retryAfterSeconds ?? retryAfterFrom(reply, error.message);
    const quota = /quota|billing|credits/i.test(`${error.code} ${error.message}`) && retryAfterSeconds === undefined;
    const message = quota
      ? withDetail(`${service} says this key has used up its quota. Check the account's plan and billing.`, detail)
      : `${service} is getting too many requests from this key right now.`;
    return retryAfterSeconds !== undefined ? { kind: "rate_limited", message, retryAfterSeconds } : { kind: "rate_limited", message };
  }
  if (status >= 500) {
    return {
      kind: "server",
      message: withDetail(`${service} had a problem on its side (status ${status}). Try again in a moment.`, detail),
    };
  }
  if (status === 402) {
    return { kind: "other", message: withDetail(`${service} needs payment or credits for this request.`, detail) };
  }
  return { kind: "other", message: withDetail(`${service} rejected the request (status ${status}).`, detail) };
}

/** One sentence or two for the page: the message, with the wait the service asked for. */
export function describeServiceError(error: ServiceError): string {
  if (error.retryAfterSeconds === undefined) return error.message;
  const s = error.retryAfterSeconds;
  const wait = s < 90 ? `${s} second${s === 1 ? "" : "s"}` : `${Math.round(s / 60)} minutes`;
  return `${error.message} Try again in ${wait}.`;
}

export function badAnswer(settings: ServiceSettings, why: string): ServiceError {
  return { kind: "bad_answer", message: `${serviceDisplayName(settings)} sent an answer Quarvel could not read: ${why}.` };
}

/** Model ids, unique and sorted, from a list of entries. */
export function sortedUnique(ids: Iterable<string>): string[] {
  return [...new Set(ids)].filter((id) => id !== "").sort((a, b) => a.localeCompare(b));
}
