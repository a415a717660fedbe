// A stand-in for the native side: records every call and answers from handlers a test installs.
import type { BridgeMethod, PayloadOf, ResultOf } from "../../src/native/contract";
import type { NativeApi, Outcome } from "../../src/native/nativeBridge";

export interface Call {
  method: BridgeMethod;
  payload: unknown;
}

type Handler = (payload: unknown) => unknown | Promise<unknown>;

export class FakeNative implements NativeApi {
  readonly calls: Call[] = [];
  readonly logs: string[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Array<(o: unknown) => void>>();

  handle(method: BridgeMethod, handler: Handler): this {
    this.handlers.set(method, handler);
    return this;
  }

  async invoke<M extends BridgeMethod>(method: M, payload: PayloadOf<M>): Promise<Outcome<ResultOf<M>>> {
    this.calls.push({ method, payload });
    const handler = this.handlers.get(method);
    const value = handler === undefined ? null : await handler(payload);
    return { ok: true, value: value as ResultOf<M> };
  }

  on(eventId: string, fn: (object: unknown) => void): () => void {
    const list = this.listeners.get(eventId) ?? [];
    list.push(fn);
    this.listeners.set(eventId, list);
    return () => undefined;
  }

  emit(eventId: string, object: unknown): void {
    for (const fn of this.listeners.get(eventId) ?? []) fn(object);
  }

  log(level: string, message: string): void {
    this.logs.push(`${level} ${message}`);
  }

  callsOf(method: BridgeMethod): unknown[] {
    return this.calls.filter((c) => c.method === method).map((c) => c.payload);
  }
}
