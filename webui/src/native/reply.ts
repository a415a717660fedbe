// Reading the native side's replies. No DOM here, so this is tested under node.

/** Replies longer than 16384 characters arrive as "qvb64:" + base64 of their UTF-8 bytes. */
export const wrappedReplyPrefix = "qvb64:";

export function unwrapReply(text: string): string {
  if (!text.startsWith(wrappedReplyPrefix)) return text;
  const binary = atob(text.slice(wrappedReplyPrefix.length));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder("utf-8").decode(bytes);
}

export interface BridgeError {
  code: string;
  message: string;
}

export type Envelope = { ok: true; result: unknown } | { ok: false; error: BridgeError };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Turns a reply envelope into a value or an error; a reply that is not an envelope is an error. */
export function readEnvelope(text: string): Envelope {
  let parsed: unknown;
  try {
    parsed = JSON.parse(unwrapReply(text));
  } catch {
    return { ok: false, error: { code: "bad_reply", message: "The reply was not JSON." } };
  }
  if (isRecord(parsed) && "result" in parsed) return { ok: true, result: parsed["result"] };
  if (isRecord(parsed) && isRecord(parsed["error"])) {
    const e = parsed["error"];
    return {
      ok: false,
      error: { code: String(e["code"] ?? ""), message: String(e["message"] ?? "") },
    };
  }
  return { ok: false, error: { code: "bad_reply", message: "The reply was not an envelope." } };
}

export interface HostSnapshot {
  bpm: number | null;
  timeSig: [number, number] | null;
  isPlaying: boolean;
  hostName: string;
}

/** Reads a host snapshot leniently: anything missing or of the wrong type reads as empty. */
export function readHostSnapshot(value: unknown): HostSnapshot {
  const v = isRecord(value) ? value : {};
  const bpm = typeof v["bpm"] === "number" ? v["bpm"] : null;
  const sig = v["timeSig"];
  const timeSig: [number, number] | null =
    Array.isArray(sig) && sig.length === 2 && typeof sig[0] === "number" && typeof sig[1] === "number" ? [sig[0], sig[1]] : null;
  return {
    bpm,
    timeSig,
    isPlaying: v["isPlaying"] === true,
    hostName: typeof v["hostName"] === "string" ? v["hostName"] : "",
  };
}

export function describeHost(h: HostSnapshot): string {
  const tempo = h.bpm === null ? "no tempo yet" : `${Math.round(h.bpm * 100) / 100} BPM`;
  const sig = h.timeSig === null ? "no time signature yet" : `${h.timeSig[0]}/${h.timeSig[1]}`;
  return `${h.hostName || "Unknown host"} · ${tempo} · ${sig} · ${h.isPlaying ? "playing" : "stopped"}`;
}

/** The host's tempo and meter alone, for a narrow window ("120 BPM · 4/4"). */
export function shortHost(h: HostSnapshot): string {
  return [h.bpm === null ? null : `${Math.round(h.bpm * 100) / 100} BPM`, h.timeSig === null ? null : `${h.timeSig[0]}/${h.timeSig[1]}`]
    .filter((x) => x !== null)
    .join(" · ");
}

export interface DroppedFile {
  name: string;
  base64: string;
}

/** The argument of __QUARVEL_ON_FILE_DROPPED__: JSON text of {"name", "base64"}. */
export function readDroppedFile(jsonText: string): DroppedFile | null {
  try {
    const v: unknown = JSON.parse(jsonText);
    if (!isRecord(v) || typeof v["name"] !== "string" || typeof v["base64"] !== "string") return null;
    return { name: v["name"], base64: v["base64"] };
  } catch {
    return null;
  }
}

/** Number of bytes that a standard base64 text decodes to. */
export function base64ByteLength(b64: string): number {
  if (b64.length === 0) return 0;
  const padding = b64.endsWith("==") ? 2 : b64.endsWith("=") ? 1 : 0;
  return Math.floor((b64.length * 3) / 4) - padding;
}
