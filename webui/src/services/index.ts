// The service clients behind one interface, and what the page says when it tests a connection.

import { anthropicBaseUrl, anthropicClient } from "./anthropic";
import { addressOf, describeServiceError, isLoopbackHost, serviceDisplayName } from "./common";
import { geminiBaseUrl, geminiClient } from "./gemini";
import { openAiBaseUrl, openAiStyleClient, openRouterBaseUrl } from "./openaiStyle";
import type { ModelsResult, ServiceClient, ServiceError, ServiceKind, ServiceSettings, WebReply } from "./types";

export type * from "./types";
export { describeServiceError, normaliseBaseUrl, secretReference, serviceDisplayName } from "./common";

export const serviceKinds: readonly ServiceKind[] = ["openai", "anthropic", "gemini", "openrouter", "compatible"];

const clients: Readonly<Record<ServiceKind, ServiceClient>> = {
  openai: openAiStyleClient("openai"),
  anthropic: anthropicClient,
  gemini: geminiClient,
  openrouter: openAiStyleClient("openrouter"),
  compatible: openAiStyleClient("compatible"),
};

export function serviceClientFor(kind: ServiceKind): ServiceClient {
  return clients[kind];
}

/** The API address of a named service; for a compatible server, Ollama's usual one as a start. */
export function defaultBaseUrl(kind: ServiceKind): string {
  switch (kind) {
    case "openai":
      return openAiBaseUrl;
    case "anthropic":
      return anthropicBaseUrl;
    case "gemini":
      return geminiBaseUrl;
    case "openrouter":
      return openRouterBaseUrl;
    case "compatible":
      return "http://localhost:11434/v1";
  }
}

/**
 * What stands in the way of a request before it is sent: no saved key where one is needed, or a
 * compatible address that the native side will never send a key to. Null when nothing does.
 */
export function keyProblem(settings: ServiceSettings, hasKey: boolean): ServiceError | null {
  const client = serviceClientFor(settings.kind);
  const name = serviceDisplayName(settings);
  if (settings.kind === "compatible") {
    const address = addressOf(settings.baseUrl);
    if (address === null)
      return { kind: "other", message: `"${settings.baseUrl}" is not a web address. Type one like http://localhost:11434/v1.` };
    const local = isLoopbackHost(address.host);
    if (hasKey && client.keyName(settings) === null) {
      return {
        kind: "refused",
        message: `Quarvel can bind a key only to an address with a dot or a port, such as ${address.host}.local or ${address.host}:8000.`,
      };
    }
    if (hasKey && !local && address.scheme !== "https") {
      return {
        kind: "refused",
        message: "Quarvel sends a saved key only over https to a server on another computer. Use an https address.",
      };
    }
  }
  if (!hasKey && client.needsKey(settings)) return { kind: "no_key", message: `Save a key for ${name} first.` };
  return null;
}

export interface ConnectionCheck {
  ok: boolean;
  /** One plain sentence for the page. */
  sentence: string;
  models: string[];
}

/** Reads the reply to a model listing as the outcome of "Test connection". */
export function connectionCheck(settings: ServiceSettings, reply: WebReply): ConnectionCheck {
  const result: ModelsResult = serviceClientFor(settings.kind).readModels(settings, reply);
  const name = serviceDisplayName(settings);
  if (!result.ok) return { ok: false, sentence: describeServiceError(result.error), models: [] };
  const { models } = result;
  const model = settings.model.trim().replace(/^models\//, "");
  const count = `${models.length} model${models.length === 1 ? "" : "s"}`;
  if (models.length === 0) {
    return {
      ok: true,
      sentence: `Connected to ${name}, but it offers no models yet${settings.kind === "compatible" ? "; load or pull one on the server" : ""}.`,
      models,
    };
  }
  if (model === "") return { ok: true, sentence: `Connected to ${name}: ${count} available. Pick one.`, models };
  if (models.includes(model)) return { ok: true, sentence: `Connected to ${name}; the model "${model}" is available.`, models };
  return { ok: true, sentence: `Connected to ${name}, but it does not list the model "${model}". Pick one of its ${count}.`, models };
}
