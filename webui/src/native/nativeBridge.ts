// The one module that talks to the native side. Nothing else touches window.__JUCE__.
//
// The native side injects window.__JUCE__ before the page's own scripts run: backend.emitEvent,
// backend.addEventListener / removeEventListener, and initialisationData.__juce__functions with
// the names of the native functions. A native call is the event "__juce__invoke"
// {name, params, resultId}, answered by "__juce__complete" {promiseId, result}.

import type { BridgeMethod, LogLevel, PayloadOf, ResultOf } from "./contract";
import { readEnvelope, unwrapReply, type BridgeError } from "./reply";

interface JuceBackend {
  emitEvent(eventId: string, object: unknown): void;
  addEventListener(eventId: string, fn: (object: unknown) => void): unknown;
  removeEventListener(token: unknown): void;
}

interface JuceGlobal {
  backend: JuceBackend;
  initialisationData?: Record<string, unknown>;
}

declare global {
  interface Window {
    __JUCE__?: JuceGlobal;
  }
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: BridgeError };

/** What the rest of the page needs from the native side; state modules take it as a parameter,
    so their tests run under node against a stand-in. */
export interface NativeApi {
  invoke<M extends BridgeMethod>(method: M, payload: PayloadOf<M>): Promise<Outcome<ResultOf<M>>>;
  on(eventId: string, fn: (object: unknown) => void): () => void;
  log(level: LogLevel, message: string): void;
}

function backend(): JuceBackend | null {
  return window.__JUCE__?.backend ?? null;
}

/** True when the page runs inside Quarvel's editor and "invoke" is offered. */
export function isNativeAvailable(): boolean {
  const fns = window.__JUCE__?.initialisationData?.["__juce__functions"];
  return backend() !== null && Array.isArray(fns) && fns.includes("invoke");
}

let nextResultId = 0;
const pending = new Map<number, (result: unknown) => void>();
let completionToken: unknown = null;

function ensureCompletionListener(b: JuceBackend): void {
  if (completionToken !== null) return;
  completionToken = b.addEventListener("__juce__complete", (object: unknown) => {
    if (typeof object !== "object" || object === null) return;
    const { promiseId, result } = object as { promiseId?: unknown; result?: unknown };
    if (typeof promiseId !== "number") return;
    const resolve = pending.get(promiseId);
    if (resolve === undefined) return;
    pending.delete(promiseId);
    resolve(result);
  });
}

/** Calls a bridge method; resolves with the reply text, unwrapped if it came as "qvb64:". */
export function invokeRaw(method: string, payload: unknown = ""): Promise<string> {
  const b = backend();
  if (b === null) return Promise.reject(new Error("Quarvel's native side is not available."));
  ensureCompletionListener(b);
  const payloadText = typeof payload === "string" ? payload : JSON.stringify(payload);
  const resultId = nextResultId++;
  return new Promise<string>((resolve) => {
    pending.set(resultId, (result) => resolve(unwrapReply(typeof result === "string" ? result : "")));
    b.emitEvent("__juce__invoke", { name: "invoke", params: [method, payloadText], resultId });
  });
}

/** Calls a bridge method and reads its envelope. */
export async function invoke<M extends BridgeMethod>(method: M, payload: PayloadOf<M>): Promise<Outcome<ResultOf<M>>> {
  let text: string;
  try {
    text = await invokeRaw(method, payload);
  } catch (e) {
    return { ok: false, error: { code: "unavailable", message: e instanceof Error ? e.message : String(e) } };
  }
  const envelope = readEnvelope(text);
  return envelope.ok ? { ok: true, value: envelope.result as ResultOf<M> } : envelope;
}

/** Listens for an event from the native side; returns a function that stops listening. */
export function onNativeEvent(eventId: string, fn: (object: unknown) => void): () => void {
  const b = backend();
  if (b === null) return () => {};
  const token = b.addEventListener(eventId, fn);
  return () => b.removeEventListener(token);
}

/** Writes one line to quarvel.log. Never pass a key, a header or a body. */
export function logLine(level: LogLevel, message: string): void {
  void invoke("log", { level, message });
}

export const nativeApi: NativeApi = { invoke, on: onNativeEvent, log: logLine };
