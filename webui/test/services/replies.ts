// Web reply records as the native proxy hands them to the page.
import type { GenerateInput, ServiceSettings, WebReply } from "../../src/services/types";

export function reply(status: number, body: unknown, headers: Record<string, string> = {}): WebReply {
  return {
    status,
    headers: { "content-type": "application/json", ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
  };
}

export function proxyReply(status: number, body: string, cancelled = false): WebReply {
  return cancelled ? { status, headers: {}, body, cancelled: true } : { status, headers: {}, body };
}

export const input: GenerateInput = {
  system: "You write music.",
  turns: [
    { role: "user", text: "A bass line in D minor" },
    { role: "assistant", text: "{}" },
    { role: "user", text: "The reply held no playable note." },
  ],
  temperature: 0.7,
  maxTokens: 4096,
  schema: { type: "object", properties: { tempo: { type: "number", minimum: 1 } }, required: ["tempo"], additionalProperties: false },
  schemaName: "clip",
};

export function settings(kind: ServiceSettings["kind"], model: string, baseUrl = ""): ServiceSettings {
  return { kind, label: "", baseUrl, model };
}
