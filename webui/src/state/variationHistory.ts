// Every variation a project asked for, kept with its exact request and answer, so any of them can
// be opened again without asking the model (and paying) again. The project's variations key holds
// a small index (what the history list shows and finds by); each save's new variations go, with
// their requests, answers and notes, under an answers key of their own, read only when one of
// them is opened or asked again. So loading reads the index alone, and a save writes the new
// variations and the index instead of all of them. The oldest answers' text is let go beyond a
// limit, their notes kept in the compact answer form.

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
export function searchRecords<R extends { prompt: string; parts: readonly string[] }>(
  records: readonly R[],
  text: string,
  part: string,
): R[] {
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

/** What a record and its index entry both keep, read leniently. */
function listedFields(v: Record<string, unknown>, id: string): Pick<VariationRecord, "id" | "time" | "prompt" | "label" | "parts"> {
  return {
    id,
    time: num(v["time"], 0),
    prompt: str(v["prompt"], 2000),
    label: str(v["label"], 200),
    parts: Array.isArray(v["parts"]) ? v["parts"].filter((p): p is string => typeof p === "string").slice(0, 32) : [],
  };
}

function readVariationRecord(v: unknown): VariationRecord | null {
  if (!isRecord(v) || typeof v["id"] !== "string" || typeof v["notes"] !== "string") return null;
  const d = isRecord(v["defaults"]) ? v["defaults"] : {};
  return {
    ...listedFields(v, v["id"]),
    request: readRequest(v["request"]),
    defaults: { tempo: num(d["tempo"], 120), lengthBeats: num(d["lengthBeats"], 32) },
    answer: typeof v["answer"] === "string" ? v["answer"] : null,
    notes: v["notes"],
    ...(v["placed"] === true ? { placed: true } : {}),
  };
}

/**
 * The single-key form the history was kept in before (version 1), which is also the form of each
 * answers key: each distinct system text once, in "systems", and each record's request naming its
 * own by number; the system text is most of a request and nearly always the same.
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

// ---- the index and the answers keys -------------------------------------------------------------

/** Records written under one answers key at most: a batch of cards, or a slice of a history moved over from the single-key form. */
export const recordsPerAnswersKey = 8;
/** The index's version; the single-key form was 1. */
const indexVersion = 2;
/** Answers keys kept in memory once read or written. */
const cachedAnswersKeys = 16;
/** Answers keys below the oldest one named that a save removes at most (left by a save cut short). */
const mostLeftoverRemovals = 64;

/** What the history list shows and finds a variation by; the index holds these alone. */
export interface VariationEntry {
  id: string;
  time: number;
  prompt: string;
  label: string;
  parts: string[];
  service: string;
  model: string;
  seed: number | null;
  /** The answer's exact text is kept; else its notes alone. */
  answerKept: boolean;
  /** Its stored record was found missing or damaged when it was opened (never stored). */
  missing?: boolean;
}

export function entryOf(record: VariationRecord): VariationEntry {
  return {
    id: record.id,
    time: record.time,
    prompt: record.prompt,
    label: record.label,
    parts: record.parts,
    service: record.request.service,
    model: record.request.model,
    seed: record.request.seed,
    answerKept: record.answer !== null,
  };
}

export function answersStorageKey(sessionId: string, answers: number): string {
  // The session part holds no ".", so no project's index key is another's answers key.
  return `${variationsStorageKey(sessionId)}.${answers}`;
}

function readEntry(v: unknown): (VariationEntry & { answers: number }) | null {
  if (!isRecord(v) || typeof v["id"] !== "string" || !Number.isSafeInteger(v["answers"])) return null;
  return {
    ...listedFields(v, v["id"]),
    service: str(v["service"], 40),
    model: str(v["model"], 200),
    seed: typeof v["seed"] === "number" && Number.isInteger(v["seed"]) ? v["seed"] : null,
    answerKept: v["answerKept"] === true,
    answers: v["answers"] as number,
  };
}

/** An entry as the index keeps it, with the number of the answers key holding its record. */
function indexRow(e: VariationEntry, answers: number): Record<string, unknown> {
  const { id, time, prompt, label, parts, service, model, seed, answerKept } = e;
  return { id, time, prompt, label, parts, service, model, seed, answerKept, answers };
}

function withoutText(record: VariationRecord): VariationRecord {
  return record.answer === null ? record : { ...record, answer: null };
}

/** How far loading got: the index read, or storage not answering (then nothing is saved over it). */
export type VariationsLoad = { ok: true; entries: VariationEntry[]; migrate: boolean } | { ok: false; error: string };

/**
 * A project's variations in storage. Loading reads the index; `recall` reads one record's answers
 * key when it is opened. A save writes, in this order, the new records' answers keys, the index
 * that names them, then the answers keys that lost records or answer texts (rewritten, or removed
 * once empty): a save cut short anywhere leaves an index whose every entry is still stored, at
 * worst beside bytes it no longer needs. Answers keys are numbered on from the time the history
 * began, so a new index (the old one lost or damaged) never writes over an earlier answers key.
 */
export class VariationStore {
  private sessionId = "";
  private state: "loading" | "loaded" | "unreadable" = "loading";
  private entries: VariationEntry[] = [];
  /** The answers key of each saved record. */
  private answersOf = new Map<string, number>();
  /** Records not in an answers key yet: new ones, and those read from the single-key form. */
  private readonly unsaved = new Map<string, VariationRecord>();
  /** Answers keys read or written, by number, the most recently used last. */
  private readonly cached = new Map<number, Map<string, VariationRecord>>();
  /** Answers keys holding records let go, or answer texts beyond the limit, since they were written. */
  private stale = new Set<number>();
  private nextAnswers = 0;
  /** Answers keys below this number are removed. */
  private removedBelow = 0;
  private saving: Promise<boolean> = Promise.resolve(true);

  constructor(private readonly native: NativeApi) {}

  /** Still loading: a save waits for the stored ones, so it never writes over them. */
  get loading(): boolean {
    return this.state === "loading";
  }

  get list(): VariationEntry[] {
    return this.entries;
  }

  /**
   * Reads the index, or a history in the single-key form (`migrate`: the next save moves it over).
   * When storage does not answer, the stored history stays as it is and nothing is saved over it.
   */
  async load(sessionId: string, now = Date.now()): Promise<VariationsLoad> {
    this.sessionId = sessionId;
    const got = await this.native.invoke("storage.read", { key: variationsStorageKey(sessionId) });
    if (!got.ok) {
      this.state = "unreadable";
      return { ok: false, error: got.error.code };
    }
    const value = got.value;
    const early = this.entries;
    let migrate = false;
    if (isRecord(value) && typeof value["version"] === "number" && value["version"] >= indexVersion) {
      const read = (Array.isArray(value["records"]) ? value["records"] : []).map(readEntry);
      this.entries = [];
      for (const e of read) {
        if (e === null || this.answersOf.has(e.id)) continue;
        const { answers, ...entry } = e;
        this.entries.push(entry);
        this.answersOf.set(entry.id, answers);
      }
      const named = [...this.answersOf.values()];
      const next = value["nextAnswers"];
      this.nextAnswers = Math.max(Number.isSafeInteger(next) ? (next as number) : now, ...named.map((n) => n + 1));
      const oldest = Math.min(this.nextAnswers, ...named);
      const below = value["removedBelow"];
      this.removedBelow = Math.max(Number.isSafeInteger(below) ? (below as number) : oldest, oldest - mostLeftoverRemovals);
    } else {
      const records = readVariationRecords(value);
      this.entries = records.map(entryOf);
      for (const r of records) this.unsaved.set(r.id, r);
      // Moving a history over is numbered from its first record's time, so a move cut short and
      // made again writes the same keys instead of leaving the first attempt's behind.
      const first = Math.floor(records[0]?.time ?? now);
      this.nextAnswers = Number.isSafeInteger(first) && first > 0 ? first : now;
      this.removedBelow = this.nextAnswers;
      migrate = records.length > 0;
    }
    // Variations kept while the index loaded come after it.
    this.entries = [...this.entries, ...early.filter((e) => !this.answersOf.has(e.id))];
    this.applyLimits();
    this.state = "loaded";
    return { ok: true, entries: this.entries, migrate };
  }

  /** Keeps a new record; the list with it, the oldest let go beyond the limits. */
  add(record: VariationRecord): VariationEntry[] {
    this.unsaved.set(record.id, record);
    this.entries = [...this.entries, entryOf(record)];
    this.applyLimits();
    return this.entries;
  }

  /** Marks an entry whose record could not be read back; the list with it marked. */
  markMissing(id: string): VariationEntry[] {
    this.entries = this.entries.map((e) => (e.id === id ? { ...e, missing: true } : e));
    return this.entries;
  }

  /** The whole record, from memory or its answers key; null when that key is missing, damaged or lacks it. */
  async recall(id: string): Promise<VariationRecord | null> {
    const entry = this.entries.find((e) => e.id === id);
    if (entry === undefined) return null;
    const unsaved = this.unsaved.get(id);
    if (unsaved !== undefined) return unsaved;
    const answers = this.answersOf.get(id);
    const record = answers === undefined ? undefined : (await this.answersKey(answers))?.get(id);
    if (record === undefined) return null;
    return entry.answerKept ? record : withoutText(record);
  }

  /** Saves what changed, after any save still running; whether the new records and the index are stored. */
  save(): Promise<boolean> {
    this.saving = this.saving.then(
      () => this.saveNow(),
      () => this.saveNow(),
    );
    return this.saving;
  }

  private applyLimits(): void {
    const excess = this.entries.length - mostVariationRecords;
    if (excess > 0) {
      for (const gone of this.entries.slice(0, excess)) {
        this.unsaved.delete(gone.id);
        const answers = this.answersOf.get(gone.id);
        if (answers !== undefined) this.stale.add(answers);
        this.answersOf.delete(gone.id);
      }
      this.entries = this.entries.slice(excess);
    }
    const keepTextFrom = this.entries.length - keptAnswerTexts;
    for (let i = 0; i < keepTextFrom; ++i) {
      const e = this.entries[i]!;
      if (!e.answerKept) continue;
      this.entries[i] = { ...e, answerKept: false };
      const unsaved = this.unsaved.get(e.id);
      if (unsaved !== undefined) this.unsaved.set(e.id, withoutText(unsaved));
      const answers = this.answersOf.get(e.id);
      if (answers !== undefined) this.stale.add(answers);
    }
  }

  private async saveNow(): Promise<boolean> {
    if (this.state !== "loaded") return false;
    // What this save stores; records kept meanwhile go with the next one.
    const entries = this.entries;
    const stale = this.stale;
    this.stale = new Set();
    const placed = new Map<string, number>();
    const fresh: VariationRecord[] = [];
    for (const e of entries) {
      const at = this.answersOf.get(e.id);
      if (at !== undefined) placed.set(e.id, at);
      else {
        const r = this.unsaved.get(e.id);
        if (r !== undefined) fresh.push(r);
      }
    }

    // 1. The new records' answers keys, oldest first.
    const written: Array<[number, VariationRecord[]]> = [];
    let next = this.nextAnswers;
    for (let at = 0; at < fresh.length; at += recordsPerAnswersKey) {
      const records = fresh.slice(at, at + recordsPerAnswersKey);
      if (!(await this.write(answersStorageKey(this.sessionId, next), storedForm(records)))) return this.keepStale(stale);
      for (const r of records) placed.set(r.id, next);
      written.push([next, records]);
      next += 1;
    }

    // 2. The index naming them. Until it is written the earlier index stands, and the next save
    // writes the same numbers again.
    const index = {
      version: indexVersion,
      nextAnswers: next,
      removedBelow: this.removedBelow,
      records: entries.flatMap((e) => {
        const answers = placed.get(e.id);
        return answers === undefined ? [] : [indexRow(e, answers)];
      }),
    };
    if (!(await this.write(variationsStorageKey(this.sessionId), index))) return this.keepStale(stale);
    this.nextAnswers = next;
    const live = new Set(this.entries.map((e) => e.id));
    for (const [n, records] of written) {
      this.remember(n, new Map(records.map((r) => [r.id, r])));
      for (const r of records) {
        // Let go, or its text pruned, while it was being written: its key is tidied next time.
        if (!live.has(r.id) || this.unsaved.get(r.id) !== r) this.stale.add(n);
        this.unsaved.delete(r.id);
        if (live.has(r.id)) this.answersOf.set(r.id, n);
      }
    }

    // 3. What the index no longer needs: records let go, and answer texts beyond the limit. A key
    // that could not be tidied is tried again by the next save.
    const kept = new Map(entries.map((e) => [e.id, e.answerKept]));
    const removals = new Set<number>();
    for (const n of [...stale].sort((a, b) => a - b)) {
      const ids = [...placed].filter(([, at]) => at === n).map(([id]) => id);
      if (ids.length === 0) {
        removals.add(n);
        continue;
      }
      // A key that is gone or damaged has nothing left to let go of.
      const stored = await this.answersKey(n);
      if (stored === null) continue;
      const records = ids.flatMap((id) => {
        const r = stored.get(id);
        return r === undefined ? [] : [kept.get(id) === true ? r : withoutText(r)];
      });
      if (await this.write(answersStorageKey(this.sessionId, n), storedForm(records)))
        this.remember(n, new Map(records.map((r) => [r.id, r])));
      else this.stale.add(n);
    }
    // Keys below the oldest one named go too: a save cut short may have left them.
    const oldest = Math.min(next, ...placed.values());
    for (let n = this.removedBelow; n < oldest; ++n) removals.add(n);
    let removedAll = true;
    for (const n of [...removals].sort((a, b) => a - b)) {
      if (await this.remove(n)) continue;
      removedAll = false;
      if (n >= oldest) this.stale.add(n);
    }
    if (removedAll) this.removedBelow = Math.max(this.removedBelow, oldest);
    return true;
  }

  private keepStale(stale: ReadonlySet<number>): false {
    for (const n of stale) this.stale.add(n);
    return false;
  }

  private async answersKey(n: number): Promise<Map<string, VariationRecord> | null> {
    const cached = this.cached.get(n);
    if (cached !== undefined) return this.remember(n, cached);
    const got = await this.native.invoke("storage.read", { key: answersStorageKey(this.sessionId, n) });
    if (!got.ok || !isRecord(got.value)) return null;
    return this.remember(n, new Map(readVariationRecords(got.value).map((r) => [r.id, r])));
  }

  private remember(n: number, records: Map<string, VariationRecord>): Map<string, VariationRecord> {
    this.cached.delete(n);
    this.cached.set(n, records);
    for (const oldest of this.cached.keys()) {
      if (this.cached.size <= cachedAnswersKeys) break;
      this.cached.delete(oldest);
    }
    return records;
  }

  private async write(key: string, value: Record<string, unknown>): Promise<boolean> {
    const put = await this.native.invoke("storage.write", { key, value });
    if (!put.ok) this.native.log("warn", "ui: could not save the variations: " + put.error.code);
    return put.ok;
  }

  private async remove(n: number): Promise<boolean> {
    this.cached.delete(n);
    const gone = await this.native.invoke("storage.remove", { key: answersStorageKey(this.sessionId, n) });
    if (!gone.ok) this.native.log("warn", "ui: could not remove old variations: " + gone.error.code);
    return gone.ok;
  }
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
