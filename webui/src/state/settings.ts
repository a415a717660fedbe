// Settings shared by every project: the services the user set up, the one in use, and the musical
// defaults a new request starts from. Kept in storage; read leniently, since a file written by an
// older page, or damaged by hand, must never stop the page from starting.

import type { PartRequest } from "../music/prompt";
import { scales, type ScaleId } from "../music/theory";
import { defaultBaseUrl, serviceKinds, type ServiceKind } from "../services";

export const settingsStorageKey = "quarvel-settings";

export interface ServiceEntry {
  id: string;
  kind: ServiceKind;
  label: string;
  baseUrl: string;
  model: string;
  /** False once the server said it has no structured output; requests then ask in plain words. */
  structured: boolean;
}

export interface MusicSettings {
  key: string;
  scale: ScaleId;
  /** null: follow the host. */
  tempo: number | null;
  /** null: follow the host. */
  timeSig: [number, number] | null;
  bars: number;
  parts: PartRequest[];
  style: string;
  /** 0 plays it safe, 1 takes chances. */
  adventurous: number;
  /** The meter's beat groups as chosen (7/8 as 3+2+2); null: the usual grouping of the meter. */
  grouping: number[] | null;
  /** The scale on the roll's keys and for fitting notes follows each chord of the chord lane. */
  followChords: boolean;
}

export interface AppSettings {
  services: ServiceEntry[];
  activeServiceId: string | null;
  music: MusicSettings;
}

export { serviceKinds };

export const serviceKindLabels: Record<ServiceKind, string> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  gemini: "Google Gemini",
  openrouter: "OpenRouter",
  compatible: "Local or compatible server",
};

export function defaultMusicSettings(): MusicSettings {
  return {
    key: "C",
    scale: "major",
    tempo: null,
    timeSig: null,
    bars: 8,
    parts: [{ role: "melody" }, { role: "chords" }, { role: "bass" }, { role: "drums" }],
    style: "",
    adventurous: 0.5,
    grouping: null,
    followChords: false,
  };
}

export function defaultSettings(): AppSettings {
  return { services: [], activeServiceId: null, music: defaultMusicSettings() };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function text(v: unknown, fallback: string, max = 500): string {
  return typeof v === "string" ? v.slice(0, max) : fallback;
}

function finite(v: unknown, fallback: number, lo: number, hi: number): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;
}

function readPart(v: unknown): PartRequest | null {
  if (!isRecord(v)) return null;
  const role = v["role"];
  if (role === "melody" || role === "chords" || role === "bass" || role === "drums") return { role };
  if (role === "program" && typeof v["program"] === "number" && Number.isInteger(v["program"])) {
    const program = v["program"];
    if (program >= 0 && program <= 127) return { role, program };
  }
  return null;
}

function readTimeSig(v: unknown): [number, number] | null {
  if (!Array.isArray(v) || v.length !== 2) return null;
  const [n, d] = v as unknown[];
  if (typeof n !== "number" || typeof d !== "number") return null;
  if (!Number.isInteger(n) || n < 1 || n > 32 || ![1, 2, 4, 8, 16, 32].includes(d)) return null;
  return [n, d];
}

export function readMusicSettings(v: unknown): MusicSettings {
  const d = defaultMusicSettings();
  if (!isRecord(v)) return d;
  const parts = Array.isArray(v["parts"]) ? v["parts"].map(readPart).filter((p): p is PartRequest => p !== null) : d.parts;
  return {
    key: text(v["key"], d.key, 3),
    scale: scales.find((sc) => sc.id === v["scale"])?.id ?? d.scale,
    tempo: typeof v["tempo"] === "number" && Number.isFinite(v["tempo"]) ? finite(v["tempo"], 120, 20, 400) : null,
    timeSig: readTimeSig(v["timeSig"]),
    bars: Math.round(finite(v["bars"], d.bars, 1, 64)),
    parts: parts.slice(0, 16),
    style: text(v["style"], d.style, 200),
    adventurous: finite(v["adventurous"], d.adventurous, 0, 1),
    grouping: Array.isArray(v["grouping"]) && v["grouping"].length <= 32 && v["grouping"].every((g) => Number.isInteger(g) && g >= 1 && g <= 32) ? (v["grouping"] as number[]) : null,
    followChords: v["followChords"] === true,
  };
}

function readService(v: unknown): ServiceEntry | null {
  if (!isRecord(v)) return null;
  const kind = v["kind"];
  if (typeof kind !== "string" || !serviceKinds.includes(kind as ServiceKind)) return null;
  const k = kind as ServiceKind;
  const id = text(v["id"], "", 64);
  if (id === "") return null;
  return {
    id,
    kind: k,
    label: text(v["label"], serviceKindLabels[k], 80),
    baseUrl: k === "compatible" ? text(v["baseUrl"], defaultBaseUrl(k), 300) : defaultBaseUrl(k),
    model: text(v["model"], "", 200),
    structured: v["structured"] !== false,
  };
}

/** Reads stored settings; anything missing or malformed falls back to its default. */
export function readSettings(v: unknown): AppSettings {
  if (!isRecord(v)) return defaultSettings();
  const services = Array.isArray(v["services"])
    ? v["services"].map(readService).filter((s): s is ServiceEntry => s !== null).slice(0, 32)
    : [];
  const active = typeof v["activeServiceId"] === "string" ? v["activeServiceId"] : null;
  return {
    services,
    activeServiceId: services.some((s) => s.id === active) ? active : (services[0]?.id ?? null),
    music: readMusicSettings(v["music"]),
  };
}

/** Tempo and meter a request uses: the user's own, else the host's, else 120 and 4/4. */
export function effectiveTiming(
  music: MusicSettings,
  host: { bpm: number | null; timeSig: [number, number] | null },
): { tempo: number; timeSig: [number, number] } {
  return {
    tempo: music.tempo ?? host.bpm ?? 120,
    timeSig: music.timeSig ?? host.timeSig ?? [4, 4],
  };
}
