// Settings shared by every project: the services the user set up, the one in use, and the musical
// defaults a new request starts from. Kept in storage; read leniently, since a file written by an
// older page, or damaged by hand, must never stop the page from starting.

import type { PartRequest } from "../music/prompt";
import { pitchClassOf, scales, type ScaleId } from "../music/theory";
import { defaultBaseUrl, serviceKinds, type ServiceKind } from "../services";
import { defaultVariations, readVariationCount } from "./variationRun";

export const settingsStorageKey = "quarvel-settings";
/** 2: an untouched form is stored as open values. */
export const settingsVersion = 2;

export interface ServiceEntry {
  id: string;
  kind: ServiceKind;
  label: string;
  baseUrl: string;
  model: string;
  /** False once the server said it has no structured output; requests then ask in plain words. */
  structured: boolean;
}

/** The musician's own settings; an empty key, a null and no parts leave that value open. */
export interface MusicSettings {
  /** "" leaves the key to the idea and the model. */
  key: string;
  scale: ScaleId;
  /** null: follow the host. */
  tempo: number | null;
  /** null: follow the host. */
  timeSig: [number, number] | null;
  /** null leaves the length to the idea and the model. */
  bars: number | null;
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
  /** Play a new clip as soon as it arrives; off unless the musician turns it on. */
  autoPlay: boolean;
  /** Show the clip's notes as an editable table in place of the roll. */
  notesAsTable: boolean;
  /** How many answers Generate asks for, 1 to 8: one lands straight on the roll, more go onto the variation cards. */
  variations: number;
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
    key: "",
    scale: "major",
    tempo: null,
    timeSig: null,
    bars: null,
    parts: [],
    style: "",
    adventurous: 0.5,
    grouping: null,
    followChords: false,
  };
}

export function defaultSettings(): AppSettings {
  return {
    services: [],
    activeServiceId: null,
    music: defaultMusicSettings(),
    autoPlay: false,
    notesAsTable: false,
    variations: defaultVariations,
  };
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

/**
 * Earlier pages filled the form with C major, 8 bars and four parts before the musician touched
 * it, and sent them as demands. A form stored exactly so was never set by anyone: it reads as open.
 */
function wasUntouchedForm(v: Record<string, unknown>): boolean {
  const parts = v["parts"];
  return (
    v["key"] === "C" &&
    v["scale"] === "major" &&
    v["bars"] === 8 &&
    Array.isArray(parts) &&
    JSON.stringify(parts) === JSON.stringify([{ role: "melody" }, { role: "chords" }, { role: "bass" }, { role: "drums" }])
  );
}

export function readMusicSettings(stored: unknown, version = settingsVersion): MusicSettings {
  const d = defaultMusicSettings();
  if (!isRecord(stored)) return d;
  const v = version < 2 && wasUntouchedForm(stored) ? { ...stored, key: "", bars: null, parts: [] } : stored;
  const parts = Array.isArray(v["parts"]) ? v["parts"].map(readPart).filter((p): p is PartRequest => p !== null) : d.parts;
  const key = text(v["key"], d.key, 3);
  return {
    key: key === "" || pitchClassOf(key) !== null ? key : d.key,
    scale: scales.find((sc) => sc.id === v["scale"])?.id ?? d.scale,
    tempo: typeof v["tempo"] === "number" && Number.isFinite(v["tempo"]) ? finite(v["tempo"], 120, 20, 400) : null,
    timeSig: readTimeSig(v["timeSig"]),
    bars: typeof v["bars"] === "number" && Number.isFinite(v["bars"]) ? Math.round(finite(v["bars"], 8, 1, 64)) : null,
    parts: parts.slice(0, 16),
    style: text(v["style"], d.style, 200),
    adventurous: finite(v["adventurous"], d.adventurous, 0, 1),
    grouping:
      Array.isArray(v["grouping"]) && v["grouping"].length <= 32 && v["grouping"].every((g) => Number.isInteger(g) && g >= 1 && g <= 32)
        ? (v["grouping"] as number[])
        : null,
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
    ? v["services"]
        .map(readService)
        .filter((s): s is ServiceEntry => s !== null)
        .slice(0, 32)
    : [];
  const active = typeof v["activeServiceId"] === "string" ? v["activeServiceId"] : null;
  return {
    services,
    activeServiceId: services.some((s) => s.id === active) ? active : (services[0]?.id ?? null),
    music: readMusicSettings(v["music"], typeof v["version"] === "number" ? v["version"] : 1),
    autoPlay: v["autoPlay"] === true,
    notesAsTable: v["notesAsTable"] === true,
    variations: readVariationCount(v["variations"]),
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
