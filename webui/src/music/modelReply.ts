// Reading a model's answer into a clip. Models wrap JSON in prose and code fences, stop at their
// token limit mid-note, write "C#4" for a pitch or "Electric Bass" for a program. What can be
// mended is mended and named in plain words, so the musician sees what was changed and why
// anything was dropped; what cannot becomes an error worded so it can go back to the model.

import { jsonrepair } from "jsonrepair";
import { drumKeyByName, programByName, programName } from "./generalMidi";
import { maxTracks, modelClipSchema, type ModelClip, type ModelNote, type ModelTrack } from "./schema";
import { noteNameToMidi } from "./theory";
import { clamp } from "./numbers";
import { ticksPerBeat } from "./answerFormat";

export interface ReplyDefaults {
  /** Used when the reply names no tempo. */
  tempo: number;
  /** Used when the reply names no length. */
  lengthBeats: number;
}

/**
 * The clip comes without ids (give them with `withIds`); `repairs` lists every change made to
 * what the model wrote, one plain sentence each, empty for a clean reply.
 */
export type ModelReplyResult = { clip: ModelClip; repairs: string[] } | { error: string };

export const defaultVelocity = 100;
const defaultMelodicDuration = 1;
const defaultDrumDuration = 0.25;

type Json = Record<string, unknown>;

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

function beatsText(beats: number): string {
  return String(Math.round(beats * 1000) / 1000);
}

// ---- Finding the JSON in the text -------------------------------------------------------------

interface Extracted {
  json: string;
  /** Text other than whitespace surrounded the JSON. */
  surrounded: boolean;
}

/** Removes the reasoning blocks that local "thinking" models put before their answer. */
function withoutThinking(text: string): string {
  return text.replace(/<think(?:ing)?>[\s\S]*?(?:<\/think(?:ing)?>|$)/gi, "");
}

function firstJsonStart(text: string, from: number): number {
  const brace = text.indexOf("{", from);
  const bracketPattern = /\[\s*\{/g;
  bracketPattern.lastIndex = from;
  const bracket = bracketPattern.exec(text);
  if (bracket !== null && (brace < 0 || bracket.index < brace)) return bracket.index;
  return brace;
}

interface Scan {
  /** Index just past the value that starts the text, or -1 when it never closes. */
  end: number;
  /**
   * Where a cut-off value can be cut so that nothing half-written stays: just past the last
   * object or list that closed as an array element, or past the last array opened as a member's
   * value, whichever is later.
   */
  safeCut: number;
}

// Walks one JSON value (strings, escapes and comments understood) to find where it ends, and
// where it can be cut if it never does: after the last complete note or track.
function scanValue(text: string, from: number): Scan {
  const stack: string[] = [];
  let safeCut = -1;
  let i = from;
  while (i < text.length) {
    const ch = text[i];
    if (ch === '"') {
      i += 1;
      while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
      if (i >= text.length) return { end: -1, safeCut };
    } else if (ch === "/" && text[i + 1] === "/") {
      const nl = text.indexOf("\n", i);
      i = nl < 0 ? text.length : nl;
      continue;
    } else if (ch === "/" && text[i + 1] === "*") {
      const close = text.indexOf("*/", i + 2);
      i = close < 0 ? text.length : close + 2;
      continue;
    } else if (ch === "{" || ch === "[") {
      // A list opened inside a list is a note of the compact form: cutting after its "[" would
      // leave half a note.
      if (ch === "[" && stack[stack.length - 1] !== "[") safeCut = i + 1;
      stack.push(ch);
    } else if (ch === "}" || ch === "]") {
      stack.pop();
      if (stack.length === 0) return { end: i + 1, safeCut };
      if (stack[stack.length - 1] === "[") safeCut = i + 1;
    }
    i += 1;
  }
  return { end: -1, safeCut };
}

interface Found {
  start: number;
  end: number;
  json: string;
}

// The JSON value in a text: the first one that mentions tracks or notes, so braces in the prose
// before it ("{as requested}") are passed over; else the first value at all.
function jsonValueIn(text: string): Found | null {
  let first: Found | null = null;
  let from = 0;
  for (let tries = 0; tries < 50; ++tries) {
    const start = firstJsonStart(text, from);
    if (start < 0) break;
    const scan = scanValue(text, start);
    const end = scan.end < 0 ? text.length : scan.end;
    const found = { start, end, json: text.slice(start, end) };
    if (/"(tracks|notes)"/.test(found.json)) return found;
    first ??= found;
    if (scan.end < 0) break;
    from = start + 1;
  }
  return first;
}

function extractJson(text: string): Extracted | null {
  const clean = withoutThinking(text.replace(/^\uFEFF/, ""));
  // A fenced block is the answer when there is one; an unclosed fence is a reply cut off inside it.
  const fence = /```[\w-]*[^\S\n]*\n?([\s\S]*?)(?:```|$)/g;
  let fenced: { found: Found; outside: string; body: string } | null = null;
  for (let m = fence.exec(clean); m !== null; m = fence.exec(clean)) {
    const body = m[1] ?? "";
    const found = jsonValueIn(body);
    if (found === null) continue;
    const candidate = { found, body, outside: clean.slice(0, m.index) + clean.slice(m.index + m[0].length) };
    if (/"(tracks|notes)"/.test(found.json)) {
      fenced = candidate;
      break;
    }
    fenced ??= candidate;
  }
  if (fenced !== null) {
    const { found, body, outside } = fenced;
    return {
      json: found.json,
      surrounded: outside.trim() !== "" || body.slice(0, found.start).trim() !== "" || body.slice(found.end).trim() !== "",
    };
  }
  const found = jsonValueIn(clean);
  if (found === null) return null;
  return { json: found.json, surrounded: clean.slice(0, found.start).trim() !== "" || clean.slice(found.end).trim() !== "" };
}

// ---- Repairs ----------------------------------------------------------------------------------

// Counts repairs of one kind so the musician reads one sentence per kind, not one per note.
class Repairs {
  private readonly counts = new Map<string, number>();
  private readonly examples = new Map<string, string>();
  private readonly sentences: string[] = [];

  count(kind: string, example?: string): void {
    this.counts.set(kind, (this.counts.get(kind) ?? 0) + 1);
    if (example !== undefined && !this.examples.has(kind)) this.examples.set(kind, example);
  }

  say(sentence: string): void {
    if (!this.sentences.includes(sentence)) this.sentences.push(sentence);
  }

  list(lengthBeats: number): { repairs: string[]; drops: string[] } {
    const n = (kind: string): number => this.counts.get(kind) ?? 0;
    const ex = (kind: string): string => this.examples.get(kind) ?? "";
    const repairs = [...this.sentences];
    const drops: string[] = [];
    const add = (kind: string, sentence: (count: number) => string, into: string[] = repairs): void => {
      if (n(kind) > 0) into.push(sentence(n(kind)));
    };
    add("fields", () => `Fields with other names were read as the clip's own (${ex("fields")}).`);
    add("noteName", (c) => `Note names such as "${ex("noteName")}" were turned into MIDI key numbers (${plural(c, "note", "notes")}).`);
    add(
      "drumName",
      (c) => `Drum names such as "${ex("drumName")}" were turned into General MIDI percussion keys (${plural(c, "note", "notes")}).`,
    );
    add(
      "text",
      (c) => `Numbers and yes/no values written as text, such as "${ex("text")}", were read as values (${plural(c, "value", "values")}).`,
    );
    add("velocityScaled", (c) => `Velocities given between 0 and 1 were scaled to 1–127 (${plural(c, "note", "notes")}).`);
    add("velocityMissing", (c) => `${plural(c, "note had", "notes had")} no velocity and got ${defaultVelocity}.`);
    add("durationMissing", (c) => `${plural(c, "note had", "notes had")} no length and got a default one.`);
    add(
      "rounded",
      (c) => `${plural(c, "pitch or velocity", "pitches or velocities")} with a fraction ${c === 1 ? "was" : "were"} rounded.`,
    );
    add("pitchClamped", (c) => `${plural(c, "pitch", "pitches")} outside 0–127 ${c === 1 ? "was" : "were"} brought into range.`);
    add("velocityClamped", (c) => `${plural(c, "velocity", "velocities")} outside 1–127 ${c === 1 ? "was" : "were"} brought into range.`);
    add(
      "startNegative",
      (c) => `${plural(c, "note starting", "notes starting")} before the first beat ${c === 1 ? "was" : "were"} moved to it.`,
    );
    add(
      "shortened",
      (c) =>
        `${plural(c, "note", "notes")} running past the clip's end (beat ${beatsText(lengthBeats)}) ${c === 1 ? "was" : "were"} shortened to end with it.`,
    );
    add(
      "pastEnd",
      (c) =>
        `${plural(c, "note", "notes")} starting at or after the clip's end (beat ${beatsText(lengthBeats)}) ${c === 1 ? "was" : "were"} dropped.`,
      drops,
    );
    add("noPitch", (c) => `${plural(c, "note", "notes")} without a readable pitch ${c === 1 ? "was" : "were"} dropped.`, drops);
    add("noStart", (c) => `${plural(c, "note", "notes")} without a readable start ${c === 1 ? "was" : "were"} dropped.`, drops);
    add("noLength", (c) => `${plural(c, "note", "notes")} with a length of zero or less ${c === 1 ? "was" : "were"} dropped.`, drops);
    add(
      "notANote",
      (c) =>
        `${plural(c, "entry", "entries")} in a notes list that ${c === 1 ? "was" : "were"} not a note ${c === 1 ? "was" : "were"} dropped.`,
      drops,
    );
    add("extraTracks", (c) => `${plural(c, "track", "tracks")} beyond the first ${maxTracks} ${c === 1 ? "was" : "were"} dropped.`, drops);
    return { repairs, drops };
  }
}

// ---- Reading values ---------------------------------------------------------------------------

const numberText = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;
const fractionText = /^(\d+)\s*\/\s*(\d+)$/;

/** A finite number, or one written as text ("60", "0.5", "1/4"); null otherwise. */
function readNumber(value: unknown, repairs: Repairs): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const text = value.trim();
  let result: number | null = null;
  if (numberText.test(text)) result = Number(text);
  else {
    const f = fractionText.exec(text);
    if (f !== null && Number(f[2]) !== 0) result = Number(f[1]) / Number(f[2]);
  }
  if (result === null || !Number.isFinite(result)) return null;
  repairs.count("text", value);
  return result;
}

function readBoolean(value: unknown, repairs: Repairs): boolean | null {
  if (typeof value === "boolean") return value;
  if (typeof value === "number") return value !== 0;
  if (typeof value !== "string") return null;
  const text = value.trim().toLowerCase();
  if (["true", "yes", "1"].includes(text)) {
    repairs.count("text", value);
    return true;
  }
  if (["false", "no", "0"].includes(text)) {
    repairs.count("text", value);
    return false;
  }
  return null;
}

// Field names models use instead of the clip's own; the first present wins.
const noteFieldNames: Readonly<Record<keyof ModelNote, readonly string[]>> = {
  pitch: ["pitch", "note", "midi", "key", "midiNote", "noteNumber"],
  start: ["start", "time", "beat", "startBeat", "startTime", "position", "offset"],
  duration: ["duration", "length", "dur", "durationBeats", "lengthBeats"],
  velocity: ["velocity", "vel", "volume"],
};

function field(record: Json, names: readonly string[], repairs: Repairs): unknown {
  for (const name of names) {
    if (name in record) {
      if (name !== names[0]) repairs.count("fields", `"${name}" as "${names[0]}"`);
      return record[name];
    }
  }
  return undefined;
}

interface RawNote {
  pitch: unknown;
  start: unknown;
  duration: unknown;
  velocity: unknown;
}

function readPitch(value: unknown, isDrums: boolean, repairs: Repairs): number | null {
  if (typeof value === "string") {
    const fromName = noteNameToMidi(value);
    if (fromName !== null) {
      repairs.count("noteName", value);
      return fromName;
    }
    if (isDrums && !numberText.test(value.trim())) {
      const drum = drumKeyByName(value);
      if (drum !== null) {
        repairs.count("drumName", value);
        return drum;
      }
    }
  }
  const n = readNumber(value, repairs);
  if (n === null) return null;
  let pitch = n;
  if (!Number.isInteger(pitch)) {
    repairs.count("rounded");
    pitch = Math.round(pitch);
  }
  if (pitch < 0 || pitch > 127) {
    repairs.count("pitchClamped");
    pitch = clamp(pitch, 0, 127);
  }
  return pitch;
}

function readVelocity(value: unknown, unitScale: boolean, repairs: Repairs): number {
  if (value === undefined || value === null) {
    repairs.count("velocityMissing");
    return defaultVelocity;
  }
  const n = readNumber(value, repairs);
  if (n === null) {
    repairs.count("velocityMissing");
    return defaultVelocity;
  }
  let v = n;
  if (unitScale || (v > 0 && v < 1)) {
    repairs.count("velocityScaled");
    v = Math.round(v * 127);
  } else if (!Number.isInteger(v)) {
    repairs.count("rounded");
    v = Math.round(v);
  }
  if (v < 1 || v > 127) {
    repairs.count("velocityClamped");
    v = clamp(v, 1, 127);
  }
  return v;
}

/** Time units of the reply to a beat: 1 for times in beats, 12 for ticks of the compact form. Times are divided by it, so a tick time is the number nearest k/12. */
type TimeScale = number;

function readNote(
  raw: RawNote,
  isDrums: boolean,
  lengthBeats: number,
  unitScale: boolean,
  timeScale: TimeScale,
  repairs: Repairs,
): ModelNote | null {
  const pitch = readPitch(raw.pitch, isDrums, repairs);
  if (pitch === null) {
    repairs.count("noPitch");
    return null;
  }
  let start = readNumber(raw.start, repairs);
  if (start === null) {
    repairs.count("noStart");
    return null;
  }
  start /= timeScale;
  let duration = raw.duration === undefined || raw.duration === null ? null : readNumber(raw.duration, repairs);
  if (duration === null) {
    repairs.count("durationMissing");
    duration = isDrums ? defaultDrumDuration : defaultMelodicDuration;
  } else {
    duration /= timeScale;
  }
  if (start < 0) {
    repairs.count("startNegative");
    duration += start;
    start = 0;
  }
  if (duration <= 0) {
    repairs.count("noLength");
    return null;
  }
  if (start >= lengthBeats) {
    repairs.count("pastEnd");
    return null;
  }
  // Times read from ticks carry rounding in their last bit; a note ending on the clip's end must not count as past it.
  if (start + duration > lengthBeats + 1e-9) {
    repairs.count("shortened");
    duration = lengthBeats - start;
  }
  const velocity = readVelocity(raw.velocity, unitScale, repairs);
  return { pitch, start, duration, velocity };
}

function rawNotesOf(track: Json): unknown[] {
  const notes = track["notes"] ?? track["events"];
  return Array.isArray(notes) ? notes : [];
}

// A reply whose every velocity lies between 0 and 1 uses a 0–1 scale, so its 1.0 means 127.
function usesUnitVelocities(tracks: Json[]): boolean {
  let any = false;
  for (const t of tracks) {
    for (const n of rawNotesOf(t)) {
      if (!isRecord(n)) continue;
      const v = field(n, noteFieldNames.velocity, new Repairs());
      if (v === undefined || v === null) continue;
      const num = readNumber(v, new Repairs());
      if (num === null) continue;
      if (num > 1 || num < 0) return false;
      any = any || num > 0;
    }
  }
  return any;
}

const drumTrackName = /\b(drums?|drum ?kit|kit|percussion|perc|beat|beats)\b/i;

function readProgram(track: Json, name: string, isDrums: boolean, label: string, repairs: Repairs): number {
  const value = track["program"] ?? track["instrument"] ?? track["patch"];
  if (typeof value === "string" && !numberText.test(value.trim())) {
    // A drum kit named in words plays the standard kit.
    if (isDrums) return 0;
    const found = programByName(value);
    if (found !== null) {
      repairs.say(`${label}: the instrument "${value}" was looked up as General MIDI program ${found} (${programName(found)}).`);
      return found;
    }
    repairs.say(`${label}: the instrument "${value}" is not a General MIDI name, so ${programName(0)} was used.`);
    return 0;
  }
  const n = value === undefined || value === null ? null : readNumber(value, repairs);
  if (n === null) {
    if (isDrums) return 0;
    const fromName = programByName(name);
    if (fromName !== null) {
      repairs.say(`${label} named no instrument; its name gave ${programName(fromName)} (program ${fromName}).`);
      return fromName;
    }
    repairs.say(`${label} named no instrument, so ${programName(0)} was used.`);
    return 0;
  }
  const program = Math.round(n);
  if (program < 0 || program > 127) {
    repairs.say(`${label}: program ${n} is outside 0–127 and was brought into range.`);
    return clamp(program, 0, 127);
  }
  return program;
}

function readTrack(
  track: Json,
  index: number,
  lengthBeats: number,
  unitScale: boolean,
  timeScale: TimeScale,
  repairs: Repairs,
): ModelTrack {
  const givenName = typeof track["name"] === "string" ? track["name"].trim() : "";
  const label = givenName !== "" ? `Track "${givenName}"` : `Track ${index + 1}`;
  let isDrums = readBoolean(track["isDrums"] ?? track["drums"] ?? track["is_drums"], repairs) ?? false;
  const channel = readNumber(track["channel"] ?? track["midiChannel"], new Repairs());
  if (!isDrums && channel === 10) {
    isDrums = true;
    repairs.say(`${label} was on MIDI channel 10, the drum channel, so it became a drum track.`);
  } else if (
    !isDrums &&
    drumTrackName.test(givenName) &&
    programByName(givenName) !== 114 &&
    !/\b(steel|synth|taiko|melodic)\b/i.test(givenName)
  ) {
    isDrums = true;
    repairs.say(`${label} became a drum track because of its name.`);
  }
  const program = readProgram(track, givenName, isDrums, label, repairs);
  const name = givenName !== "" ? givenName : isDrums ? "Drums" : programName(program);
  const trackVelocity = track["velocity"];
  const notes: ModelNote[] = [];
  for (const raw of rawNotesOf(track)) {
    let note: ModelNote | null;
    if (Array.isArray(raw)) {
      // The compact form: [start, pitch, duration, velocity?], velocity falling back to the track's.
      const [start, pitch, duration, velocity] = raw as unknown[];
      note = readNote({ pitch, start, duration, velocity: velocity ?? trackVelocity }, isDrums, lengthBeats, false, timeScale, repairs);
    } else if (isRecord(raw)) {
      note = readNote(
        {
          pitch: field(raw, noteFieldNames.pitch, repairs),
          start: field(raw, noteFieldNames.start, repairs),
          duration: field(raw, noteFieldNames.duration, repairs),
          velocity: field(raw, noteFieldNames.velocity, repairs) ?? trackVelocity,
        },
        isDrums,
        lengthBeats,
        unitScale,
        1,
        repairs,
      );
    } else {
      repairs.count("notANote");
      continue;
    }
    if (note !== null) notes.push(note);
  }
  return { name, program, isDrums, notes };
}

// Notes written as lists count their times in ticks of the reply's "ticksPerBeat" (12 unless it
// says otherwise). Lists with fractional times and no "ticksPerBeat" were written in beats.
function arrayTimeScale(clipObject: Json, tracks: Json[], repairs: Repairs): TimeScale {
  const given = readNumber(clipObject["ticksPerBeat"], new Repairs());
  if (given !== null && given > 0) return given;
  const fractional = tracks.some((t) =>
    rawNotesOf(t).some((n) => Array.isArray(n) && [n[0], n[2]].some((v) => typeof v === "number" && !Number.isInteger(v))),
  );
  if (!fractional) return ticksPerBeat;
  repairs.say(`Notes written as lists had times with fractions and the reply gave no "ticksPerBeat", so their times were read as beats.`);
  return 1;
}

// ---- The whole reply --------------------------------------------------------------------------

const retryHint = "Answer with only the clip object as JSON.";

function schemaProblems(value: unknown): string {
  const result = modelClipSchema.safeParse(value);
  if (result.success) return "";
  const issues = result.error.issues.slice(0, 5).map((issue) => {
    const path = issue.path.map(String).join(".");
    return path === "" ? issue.message : `${path}: ${issue.message}`;
  });
  const more = result.error.issues.length > 5 ? ` (and ${result.error.issues.length - 5} more)` : "";
  return ` Problems found: ${issues.join("; ")}${more}.`;
}

function findClipObject(root: unknown, repairs: Repairs): Json | null {
  if (Array.isArray(root)) {
    const objects = root.filter(isRecord);
    if (objects.length === 0) return null;
    if (objects.some((o) => "notes" in o)) {
      repairs.say("The reply was a list of tracks without the clip around it; it was read as the clip's tracks.");
      return { tracks: objects };
    }
    repairs.say("The reply was a list of notes without tracks; it was read as one track.");
    return { tracks: [{ notes: objects }] };
  }
  if (!isRecord(root)) return null;
  if (Array.isArray(root["tracks"])) return root;
  if (Array.isArray(root["notes"])) {
    repairs.say("The reply had notes but no tracks; it was read as one track.");
    return { ...root, tracks: [root] };
  }
  for (const value of Object.values(root)) {
    if (isRecord(value) && Array.isArray(value["tracks"])) {
      repairs.say("The clip was wrapped in another object and was taken out of it.");
      return value;
    }
  }
  return null;
}

/** Reads a model's answer text (or a tool call's input as JSON text) into a clip. */
export function clipFromModelReply(text: string, defaults: ReplyDefaults): ModelReplyResult {
  const repairs = new Repairs();
  const extracted = extractJson(text);
  if (extracted === null) {
    return { error: `The reply held no JSON object. ${retryHint}` };
  }
  if (extracted.surrounded) repairs.say("The JSON was taken out of the text around it.");

  let json = extracted.json;
  const scan = scanValue(json, 0);
  const cutOff = scan.end < 0;
  if (cutOff) {
    // Cut back to the last complete note (or track) so a half-written one is never read.
    if (scan.safeCut > 0) json = json.slice(0, scan.safeCut);
    repairs.say("The reply was cut off before its end; every complete note was kept and the unfinished rest was dropped.");
  }

  let root: unknown;
  try {
    root = JSON.parse(json);
  } catch {
    try {
      root = JSON.parse(jsonrepair(json));
      if (!cutOff) repairs.say("The reply's JSON had mistakes (such as trailing commas or comments) that were mended.");
    } catch (e) {
      const reason = e instanceof Error ? e.message : String(e);
      return { error: `The reply's JSON could not be read (${reason}). ${retryHint}` };
    }
  }

  const clipObject = findClipObject(root, repairs);
  if (clipObject === null) {
    return { error: `The reply's JSON held no "tracks" list.${schemaProblems(root)} ${retryHint}` };
  }

  // The compact form writes tempo and length after the tracks, so a cut-off answer lacks them
  // without any fault of its own: the request's are used then, and the cut-off line says enough.
  let tempo = readNumber(clipObject["tempo"] ?? clipObject["bpm"], repairs);
  if (tempo === null || tempo <= 0) {
    if (!cutOff) repairs.say(`The reply gave no tempo, so ${beatsText(defaults.tempo)} BPM was used.`);
    tempo = defaults.tempo;
  }
  let lengthBeats = readNumber(clipObject["lengthBeats"] ?? clipObject["length"], repairs);
  if (lengthBeats === null || lengthBeats <= 0) {
    if (!cutOff) repairs.say(`The reply gave no length, so ${beatsText(defaults.lengthBeats)} beats was used.`);
    lengthBeats = defaults.lengthBeats;
  }

  const rawTracks = (clipObject["tracks"] as unknown[]).filter(isRecord);
  for (let i = maxTracks; i < rawTracks.length; ++i) repairs.count("extraTracks");
  const kept = rawTracks.slice(0, maxTracks);
  const unitScale = usesUnitVelocities(kept);
  const timeScale = arrayTimeScale(clipObject, kept, repairs);
  const read = kept.map((t, i) => readTrack(t, i, lengthBeats, unitScale, timeScale, repairs));

  const { repairs: changes, drops } = repairs.list(lengthBeats);
  // A track left without notes (all dropped, or begun just before the reply was cut off) would
  // only be an empty lane on the roll.
  const tracks = read.filter((t) => t.notes.length > 0);
  const emptyTracks = read.filter((t) => t.notes.length === 0).map((t) => `Track "${t.name}" was left out: it had no playable note.`);
  if (tracks.length === 0) {
    const why = drops.length > 0 ? ` ${drops.join(" ")}` : "";
    return {
      error: `The reply held no playable note.${why}${schemaProblems(clipObject)} Write every note as [start, pitch, duration] or [start, pitch, duration, velocity] with whole numbers, times in ticks (12 to a beat), starting before beat ${beatsText(lengthBeats)}. ${retryHint}`,
    };
  }

  const clip = { tempo, lengthBeats, tracks };
  const checked = modelClipSchema.safeParse(clip);
  if (!checked.success) {
    return { error: `The reply could not be made into a clip.${schemaProblems(clip)} ${retryHint}` };
  }
  return { clip: checked.data, repairs: [...changes, ...drops, ...emptyTracks] };
}
