// Every variation a project asked for, kept with its exact request and answer, so any of them can
// be opened again without asking the model (and paying) again. Kept under its own storage key, apart
// from the project, so a long history never slows the project's loading; the oldest answers'
// text is let go beyond a limit, their notes kept in the compact answer form.

import { writeAnswer } from "../music/answerFormat";
import { clipFromModelReply, type ReplyDefaults } from "../music/modelReply";
import type { ModelClip } from "../music/schema";
import type { NativeApi } from "../native/nativeBridge";
import type { ChatTurn, GenerateInput } from "../services/types";

/** Answers whose exact text is kept; older records keep their notes only. */
export const keptAnswerTexts = 200;
/** Records kept per project; the oldest go first. */
export const mostVariationRecords = 2000;

/** The request as it was sent, less the answer's schema (the same for every request). */
export interface SentRequest {
  service: string;
  model: string;
  /** The connection's address, for compatible servers. */
  baseUrl: string;
  system: string;
  turns: ChatTurn[];
  temperature: number | null;
  maxTokens: number;
  structured: boolean;
  /** Null where the service takes no seed. */
  seed: number | null;
}

export interface VariationRecord {
  id: string;
  time: number;
  /** The idea as the musician wrote it. */
  prompt: string;
  /** "Generate", "More like variation 2". */
  label: string;
  /** Track names, for filtering by part. */
  parts: string[];
  request: SentRequest;
  /** Tempo and length the answer falls back on, so reading it again gives the same clip. */
  defaults: ReplyDefaults;
  /** The model's answer exactly as it came; null once pruned. */
  answer: string | null;
  /** The notes as read, in the compact answer form. */
  notes: string;
  /** The answer took the place of part of the clip (the selection): the notes are the whole clip, the answer only its part. */
  placed?: boolean;
}

export function variationsStorageKey(sessionId: string): string {
  return "quarvel-variations-" + sessionId.replace(/[^A-Za-z0-9_-]/g, "");
}

export function sentRequest(
  service: { kind: string; model: string; baseUrl: string; structured: boolean },
  input: GenerateInput,
  seed: number | null,
): SentRequest {
  return {
    service: service.kind,
    model: service.model,
    baseUrl: service.baseUrl,
    system: input.system,
    turns: input.turns,
    temperature: input.temperature,
    maxTokens: input.maxTokens,
    structured: service.structured,
    seed,
  };
}

export function makeRecord(
  fields: Omit<VariationRecord, "id" | "notes" | "parts" | "answer"> & { id: string; answer: string; clip: ModelClip },
): VariationRecord {
  const { clip, ...rest } = fields;
  return { ...rest, parts: clip.tracks.map((t) => t.name), notes: writeAnswer(clip) };
}

/** The record's notes: read again from the stored answer where it is kept, else from the kept notes. */
export function recordClip(record: VariationRecord): ModelClip | null {
  for (const text of record.answer === null || record.placed === true ? [record.notes] : [record.answer, record.notes]) {
    const read = clipFromModelReply(text, record.defaults);
    if ("clip" in read) return read.clip;
  }
  return null;
}

/** Adds a record, dropping the oldest beyond the limit and the text of answers beyond the kept ones. */
export function withRecord(records: readonly VariationRecord[], record: VariationRecord): VariationRecord[] {
  return pruned([...records, record]);
}

export function pruned(records: readonly VariationRecord[]): VariationRecord[] {
  const kept = records.slice(-mostVariationRecords);
  const keepTextFrom = kept.length - keptAnswerTexts;
  return kept.map((r, i) => (i < keepTextFrom && r.answer !== null ? { ...r, answer: null } : r));
}

/** Records whose idea holds every word of `text` (any case) and, when `part` is set, with a part of that name. */
export function searchRecords(records: readonly VariationRecord[], text: string, part: string): VariationRecord[] {
  const words = text
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
  const partWanted = part.trim().toLowerCase();
  return records.filter((r) => {
    const idea = r.prompt.toLowerCase();
    if (!words.every((w) => idea.includes(w))) return false;
    return partWanted === "" || r.parts.some((p) => p.toLowerCase() === partWanted);
  });
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function str(v: unknown, max = 100_000): string {
  return typeof v === "string" ? v.slice(0, max) : "";
}

function num(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

function readRequest(v: unknown): SentRequest {
  const r = isRecord(v) ? v : {};
  const turns = Array.isArray(r["turns"])
    ? r["turns"].filter(isRecord).map((t): ChatTurn => ({ role: t["role"] === "assistant" ? "assistant" : "user", text: str(t["text"]) }))
    : [];
  return {
    service: str(r["service"], 40),
    model: str(r["model"], 200),
    baseUrl: str(r["baseUrl"], 300),
    system: str(r["system"]),
    turns,
    temperature: typeof r["temperature"] === "number" && Number.isFinite(r["temperature"]) ? r["temperature"] : null,
    maxTokens: Math.max(1, Math.round(num(r["maxTokens"], 4096))),
    structured: r["structured"] !== false,
    seed: typeof r["seed"] === "number" && Number.isInteger(r["seed"]) ? r["seed"] : null,
  };
}

function readVariationRecord(v: unknown): VariationRecord | null {
  if (!isRecord(v) || typeof v["id"] !== "string" || typeof v["notes"] !== "string") return null;
  const d = isRecord(v["defaults"]) ? v["defaults"] : {};
  return {
    id: v["id"],
    time: num(v["time"], 0),
    prompt: str(v["prompt"], 2000),
    label: str(v["label"], 200),
    parts: Array.isArray(v["parts"]) ? v["parts"].filter((p): p is string => typeof p === "string").slice(0, 32) : [],
    request: readRequest(v["request"]),
    defaults: { tempo: num(d["tempo"], 120), lengthBeats: num(d["lengthBeats"], 32) },
    answer: typeof v["answer"] === "string" ? v["answer"] : null,
    notes: v["notes"],
    ...(v["placed"] === true ? { placed: true } : {}),
  };
}

/**
 * The stored form: each distinct system text once, in "systems", and each record's request naming
 * its own by number; the system text is most of a request and nearly always the same.
 */
export function storedForm(records: readonly VariationRecord[]): { version: number; systems: string[]; records: unknown[] } {
  const systems: string[] = [];
  const index = new Map<string, number>();
  const stored = records.map((r) => {
    let at = index.get(r.request.system);
    if (at === undefined) {
      at = systems.length;
      systems.push(r.request.system);
      index.set(r.request.system, at);
    }
    return { ...r, request: { ...r.request, system: at } };
  });
  return { version: 1, systems, records: stored };
}

/** Reads stored records leniently: a damaged one is left out, never stops the rest. */
export function readVariationRecords(v: unknown): VariationRecord[] {
  const list = isRecord(v) && Array.isArray(v["records"]) ? v["records"] : [];
  const systems = isRecord(v) && Array.isArray(v["systems"]) ? v["systems"] : [];
  const withSystem = (r: unknown): unknown => {
    if (!isRecord(r) || !isRecord(r["request"]) || typeof r["request"]["system"] !== "number") return r;
    const text = systems[r["request"]["system"]];
    return { ...r, request: { ...r["request"], system: typeof text === "string" ? text : "" } };
  };
  return pruned(list.map((r) => readVariationRecord(withSystem(r))).filter((r): r is VariationRecord => r !== null));
}

export async function loadVariationRecords(native: NativeApi, sessionId: string): Promise<VariationRecord[]> {
  const got = await native.invoke("storage.read", { key: variationsStorageKey(sessionId) });
  return readVariationRecords(got.ok ? got.value : null);
}

export async function saveVariationRecords(native: NativeApi, sessionId: string, records: readonly VariationRecord[]): Promise<boolean> {
  const put = await native.invoke("storage.write", { key: variationsStorageKey(sessionId), value: storedForm(records) });
  if (!put.ok) native.log("warn", "ui: could not save the variations: " + put.error.code);
  return put.ok;
}

/** The stored request as a service client takes it again, with the answer's schema. */
export function inputOf(request: SentRequest, schema: GenerateInput["schema"], schemaName: string): GenerateInput {
  return {
    system: request.system,
    turns: request.turns,
    temperature: request.temperature,
    maxTokens: request.maxTokens,
    schema,
    schemaName,
  };
}
