// Takes: what the musician keeps. A take is a folder of files written by the native side (the MIDI
// file, a Markdown note of how it was made, the clip as JSON) and an entry in the takes list that
// the page keeps in storage per DAW project. This module makes the names, the file contents and
// the list entries; it sends nothing itself. Also here: captured notes made into a track.

import { programName } from "../music/generalMidi";
import { randomId, toModelClip, type Clip, type IdSource, type Note, type Track } from "../music/clip";
import { clipToMidi } from "../music/midiFile";
import { progressionText, readChordLane, type ChordSpan } from "../music/chords";
import type { ModelClip } from "../music/schema";
import { barsIn, isValidTimeSignature, keyLabel, type TimeSignature } from "../music/theory";
import { bytesToBase64 } from "../native/base64";
import type { CapturedNotesWire } from "../native/contract";
import { readStoredClip } from "./project";
import type { MusicSettings } from "./settings";

/** Longest name the native side keeps for a file or folder. */
const maxNameLength = 128;

/**
 * The name the native side will use for a take folder or file name the page sends: characters
 * that file systems or shells treat specially removed, cut to 128 characters (keeping a short
 * extension), trimmed; empty when it would start with "." or "~" or holds "..". The page checks
 * its names with it so the native side never has to refuse one.
 */
export function safeTakeName(text: string): string {
  let name = text.replace(/["#@,;:<>*^|?\\/]/g, "");
  if (name.length > maxNameLength) {
    const dot = name.lastIndexOf(".");
    if (dot > 0 && dot > name.length - 12) {
      const extension = name.slice(dot);
      name = name.slice(0, maxNameLength - extension.length) + extension;
    } else {
      name = name.slice(0, maxNameLength);
    }
  }
  name = name.trim();
  return name.startsWith("~") || name.startsWith(".") || name.includes("..") ? "" : name;
}

/** Words of the prompt kept in a take's name. */
const maxNameWords = 6;
const maxSlugLength = 48;

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

/** "20261213-071502": local time, sorts in order, no character any file system minds. */
export function takeStamp(time: Date): string {
  return `${time.getFullYear()}${pad(time.getMonth() + 1)}${pad(time.getDate())}-${pad(time.getHours())}${pad(time.getMinutes())}${pad(time.getSeconds())}`;
}

/** The prompt's first words, lower case, joined by hyphens: "dark-rolling-bassline". */
export function promptSlug(prompt: string): string {
  const words = prompt
    .toLowerCase()
    .normalize("NFKC")
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== "")
    .slice(0, maxNameWords);
  let slug = "";
  for (const w of words) {
    const next = slug === "" ? w : `${slug}-${w}`;
    if (next.length > maxSlugLength) break;
    slug = next;
  }
  return slug === "" ? slug : slug.slice(0, maxSlugLength);
}

export interface TakeNames {
  /** The take's folder under the takes folder; also the base of its file names. */
  folder: string;
  midi: string;
  markdown: string;
  json: string;
}

/** Folder and file names of a take made at `time` from `prompt`: "20261213-071502-dark-groove". */
export function takeNames(prompt: string, time: Date): TakeNames {
  const slug = promptSlug(prompt);
  const base = safeTakeName(slug === "" ? `${takeStamp(time)}-take` : `${takeStamp(time)}-${slug}`);
  return { folder: base, midi: `${base}.mid`, markdown: `${base}.md`, json: `${base}.json` };
}

/**
 * Names for a take that no other take has: two Keeps within one second (same stamp, same idea)
 * would otherwise write into one folder, the second over the first.
 */
export function freshTakeNames(prompt: string, time: Date, taken: ReadonlySet<string>): TakeNames {
  const first = takeNames(prompt, time);
  if (!taken.has(first.folder)) return first;
  for (let i = 2; ; i += 1) {
    const base = safeTakeName(`${first.folder}-${i}`);
    if (!taken.has(base)) return { folder: base, midi: `${base}.mid`, markdown: `${base}.md`, json: `${base}.json` };
  }
}

export interface TakeInfo {
  title: string;
  prompt: string;
  service: string;
  model: string;
  settings: MusicSettings;
  /** The tempo and meter the take was written with (the settings may say "follow the host"). */
  tempo: number;
  timeSig: TimeSignature;
  /** Whether the host reported the meter (a Standalone has no host to say it). */
  timeSigFromHost?: boolean;
  time: Date;
  repairs?: string[];
  /** The chord lane over the clip, kept with it. */
  chords?: readonly ChordSpan[];
}

function partsOf(clip: Clip): string[] {
  return clip.tracks.map(
    (t) => `${t.name} (${t.isDrums ? "drums" : programName(t.program)}, ${t.notes.length} note${t.notes.length === 1 ? "" : "s"})`,
  );
}

function num(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

/** Markdown beside the MIDI file: how the take was made, readable in any editor. */
export function takeMarkdown(clip: Clip, info: TakeInfo): string {
  const s = info.settings;
  const quote =
    info.prompt.trim() === ""
      ? "_(no prompt)_"
      : info.prompt
          .trim()
          .split(/\r?\n/)
          .map((l) => `> ${l}`)
          .join("\n");
  const lines = [
    `# ${info.title.trim() === "" ? "Quarvel take" : info.title.trim()}`,
    "",
    `Kept ${info.time.toISOString()}`,
    "",
    "## Prompt",
    "",
    quote,
    "",
    "## Service",
    "",
    `- Service: ${info.service === "" ? "none" : info.service}`,
    `- Model: ${info.model === "" ? "none" : info.model}`,
    "",
    "## Settings",
    "",
    `- Key: ${s.key.trim() === "" ? "model's choice" : keyLabel(s.key, s.scale)}`,
    `- Tempo: ${num(info.tempo)} BPM`,
    `- Time signature: ${info.timeSig[0]}/${info.timeSig[1]}${s.timeSig !== null ? "" : info.timeSigFromHost === true ? " (from the host)" : " (no host said one)"}`,
    `- Bars: ${num(barsIn(clip.lengthBeats, info.timeSig))}`,
    `- Parts asked for: ${s.parts.length === 0 ? "model's choice" : s.parts.map((p) => (p.program !== undefined ? `${p.role} (${programName(p.program)})` : p.role)).join(", ")}`,
    `- Style: ${s.style.trim() === "" ? "none given" : s.style.trim()}`,
    `- Adventurous: ${num(s.adventurous)}`,
    `- Chords: ${info.chords === undefined || info.chords.length === 0 ? "none" : progressionText(info.chords, info.timeSig)}`,
    "",
    "## Parts",
    "",
    ...partsOf(clip).map((p) => `- ${p}`),
    "",
    `Length: ${num(clip.lengthBeats)} beats.`,
  ];
  if (info.repairs !== undefined && info.repairs.length > 0)
    lines.push("", "## Repairs to the model's answer", "", ...info.repairs.map((r) => `- ${r}`));
  return lines.join("\n") + "\n";
}

/** The clip as JSON beside the MIDI file: everything needed to reopen it exactly. */
export function takeJson(clip: Clip, timeSig: TimeSignature, chords: readonly ChordSpan[] = []): string {
  return JSON.stringify({ version: 1, timeSig: [timeSig[0], timeSig[1]], clip: toModelClip(clip), chords }, null, 2) + "\n";
}

/** A take's JSON companion read back (to reopen the take), or null when it is not one. */
export function readTakeJson(text: string): { clip: ModelClip; timeSig: TimeSignature; chords: ChordSpan[] } | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(v)) return null;
  const clip = readStoredClip(v["clip"]);
  if (clip === null) return null;
  const sig = v["timeSig"];
  const read: TimeSignature = Array.isArray(sig) && typeof sig[0] === "number" && typeof sig[1] === "number" ? [sig[0], sig[1]] : [4, 4];
  return { clip, timeSig: isValidTimeSignature(read) ? read : [4, 4], chords: readChordLane(v["chords"]) };
}

/** The payloads that keep a take: one "saveClipMidi", then one "saveTakeAsset" per companion. */
export interface TakeFiles {
  midi: { name: string; folder: string; base64: string };
  assets: Array<{ folder: string; name: string; text: string }>;
}

export function takeFiles(clip: Clip, info: TakeInfo, names: TakeNames): TakeFiles {
  const midi = clipToMidi(clip, { timeSig: info.timeSig, name: info.title.trim() === "" ? names.folder : info.title.trim() });
  return {
    midi: { name: names.midi, folder: names.folder, base64: bytesToBase64(midi) },
    assets: [
      { folder: names.folder, name: names.markdown, text: takeMarkdown(clip, info) },
      { folder: names.folder, name: names.json, text: takeJson(clip, info.timeSig, info.chords) },
    ],
  };
}

// ---- The takes list ----------------------------------------------------------------------------

export interface TakeRecord {
  /** The take's folder name, which is also its id in the list. */
  name: string;
  /** Shown in the list; the files keep their names when it changes. */
  title: string;
  time: number;
  parts: string[];
  /** Full path of the MIDI file, as the native side answered it. */
  path: string;
  /** Full path of the take folder. */
  folder: string;
}

/** Takes kept per project; the oldest go first beyond this. */
export const maxTakes = 500;

export function takesStorageKey(sessionId: string): string {
  return "quarvel-takes-" + sessionId.replace(/[^A-Za-z0-9_-]/g, "");
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function text(v: unknown, fallback = ""): string {
  return typeof v === "string" ? v : fallback;
}

function readTake(v: unknown): TakeRecord | null {
  if (!isRecord(v)) return null;
  const name = text(v["name"]);
  const path = text(v["path"]);
  if (name === "" || path === "") return null;
  return {
    name,
    title: text(v["title"], name).slice(0, 200),
    time: typeof v["time"] === "number" && Number.isFinite(v["time"]) ? v["time"] : 0,
    parts: Array.isArray(v["parts"]) ? v["parts"].filter((p): p is string => typeof p === "string") : [],
    path,
    folder: text(v["folder"]),
  };
}

/** Reads the stored takes list without trusting it: entries without a name or path are left out. */
export function readTakes(v: unknown): TakeRecord[] {
  const list = isRecord(v) ? v["takes"] : v;
  if (!Array.isArray(list)) return [];
  return list
    .map(readTake)
    .filter((t): t is TakeRecord => t !== null)
    .slice(-maxTakes);
}

/** The value stored for a takes list. */
export function takesValue(takes: readonly TakeRecord[]): { version: number; takes: TakeRecord[] } {
  return { version: 1, takes: [...takes] };
}

/** The record of a take just saved, from its clip, names and the paths "saveClipMidi" answered. */
export function takeRecord(clip: Clip, names: TakeNames, title: string, time: Date, saved: { path: string; folder: string }): TakeRecord {
  return {
    name: names.folder,
    title: title.trim() === "" ? names.folder : title.trim(),
    time: time.getTime(),
    parts: clip.tracks.map((t) => t.name),
    path: saved.path,
    folder: saved.folder,
  };
}

/** Adds a take, or replaces the one of the same name (a take kept again over the same folder). */
export function withTake(takes: readonly TakeRecord[], take: TakeRecord): TakeRecord[] {
  return [...takes.filter((t) => t.name !== take.name), take].slice(-maxTakes);
}

export function retitled(takes: readonly TakeRecord[], name: string, title: string): TakeRecord[] {
  const trimmed = title.trim();
  return takes.map((t) => (t.name === name ? { ...t, title: trimmed === "" ? t.name : trimmed.slice(0, 200) } : t));
}

export function withoutTake(takes: readonly TakeRecord[], name: string): TakeRecord[] {
  return takes.filter((t) => t.name !== name);
}

// ---- Capture -------------------------------------------------------------------------------------

type CapturedNote = CapturedNotesWire["notes"][number];

/** Captured notes (beats at the host's tempo, counted from the arming) as notes with ids; damaged ones are left out. */
export function capturedNotes(notes: readonly CapturedNote[], newId: IdSource = randomId): Note[] {
  return notes
    .filter((n) => [n.pitch, n.velocity, n.start, n.duration].every(Number.isFinite) && n.start >= 0 && n.duration > 0)
    .map((n) => ({
      id: newId(),
      pitch: Math.min(127, Math.max(0, Math.round(n.pitch))),
      start: n.start,
      duration: n.duration,
      velocity: Math.min(127, Math.max(1, Math.round(n.velocity))),
    }));
}

/** The track that capture fills: a piano until the musician picks another instrument. */
export function captureTrack(newId: IdSource = randomId, name = "Played in", program = 0): Track {
  return { id: newId(), name, program, isDrums: false, notes: [] };
}

/**
 * Adds the notes of one "capture.get" to the capture track of a clip (made when missing), the
 * clip growing to whole bars to hold them. Polling while armed calls this with each batch.
 */
export function withCapturedNotes(clip: Clip, trackId: string, notes: readonly Note[], barBeats: number): Clip {
  if (notes.length === 0) return clip;
  const has = clip.tracks.some((t) => t.id === trackId);
  const tracks = has
    ? clip.tracks.map((t) => (t.id === trackId ? { ...t, notes: [...t.notes, ...notes] } : t))
    : [...clip.tracks, { ...captureTrack(() => trackId), notes: [...notes] }];
  let lastEnd = 0;
  for (const n of notes) lastEnd = Math.max(lastEnd, n.start + n.duration);
  const bar = barBeats > 0 ? barBeats : 4;
  const lengthBeats = Math.max(clip.lengthBeats, Math.ceil(lastEnd / bar - 1e-9) * bar);
  return { ...clip, tracks, lengthBeats };
}
