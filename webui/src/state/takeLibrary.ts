// The takes as the page browses them: the index of DAW projects that have takes, each take's
// notes kept in storage (the page cannot read the take's files back), the mini roll's shapes, the
// names a take is exported under, and the recording that capture lands on the roll. Pure: nothing
// here talks to the native side.

import type { Clip, Note } from "../music/clip";
import type { Edit } from "../music/edits";
import type { ModelClip } from "../music/schema";
import { isValidTimeSignature, type TimeSignature } from "../music/theory";
import type { StoredValue } from "../native/contract";
import { readStoredClip } from "./project";
import { safeTakeName, withCapturedNotes, type TakeRecord } from "./takes";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function finite(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

// ---- Projects with takes -----------------------------------------------------------------------

/** One storage file lists every DAW project that has kept a take, so takes of others can be found. */
export const takeProjectsKey = "quarvel-take-projects";

/** Projects listed; the ones used longest ago go first beyond this. */
export const maxTakeProjects = 200;

export interface TakeProject {
  sessionId: string;
  /** Time of the first and the last take kept (ms since 1970). */
  first: number;
  last: number;
  count: number;
}

export function readTakeProjects(v: unknown): TakeProject[] {
  const list = isRecord(v) ? v["projects"] : v;
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: TakeProject[] = [];
  for (const p of list) {
    if (!isRecord(p) || typeof p["sessionId"] !== "string" || p["sessionId"].trim() === "" || seen.has(p["sessionId"])) continue;
    seen.add(p["sessionId"]);
    const first = finite(p["first"], 0);
    out.push({
      sessionId: p["sessionId"],
      first,
      last: Math.max(first, finite(p["last"], first)),
      count: Math.max(0, Math.trunc(finite(p["count"], 0))),
    });
  }
  return out.slice(-maxTakeProjects);
}

export function takeProjectsValue(projects: readonly TakeProject[]): StoredValue {
  return { version: 1, projects: [...projects] };
}

/**
 * The index after a project's takes list changed: its count and times follow the list, a project
 * seen for the first time is added, and one whose last take went keeps its entry with no takes
 * (its list may come back from another window). Sorted by the last take, newest last.
 */
export function withProjectTakes(projects: readonly TakeProject[], sessionId: string, takes: readonly TakeRecord[]): TakeProject[] {
  const old = projects.find((p) => p.sessionId === sessionId);
  let first = old !== undefined && old.first > 0 ? old.first : Infinity;
  let last = 0;
  for (const t of takes) {
    if (!(t.time > 0)) continue;
    first = Math.min(first, t.time);
    last = Math.max(last, t.time);
  }
  if (first === Infinity) first = old?.first ?? 0;
  if (last === 0) last = old?.last ?? first;
  const entry: TakeProject = { sessionId, first, last, count: takes.length };
  return [...projects.filter((p) => p.sessionId !== sessionId), entry].sort((a, b) => a.last - b.last).slice(-maxTakeProjects);
}

// ---- A take's notes in storage -----------------------------------------------------------------

/** Short, stable hash of a text, so names that differ only in characters a key drops stay apart. */
function hash(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; ++i) h = (Math.imul(h, 33) ^ text.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

/** Storage key of a take's notes: plain characters every file system takes, unique per folder name. */
export function takeClipKey(takeName: string): string {
  return `quarvel-takeclip-${takeName.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 80)}-${hash(takeName)}`;
}

export interface StoredTake {
  clip: ModelClip;
  timeSig: TimeSignature;
  /** The song name written into the MIDI file, so an export gives the same bytes. */
  midiName: string;
}

export function takeClipValue(take: StoredTake): StoredValue {
  return { version: 1, timeSig: [take.timeSig[0], take.timeSig[1]], midiName: take.midiName, clip: take.clip };
}

export function readStoredTake(v: unknown): StoredTake | null {
  if (!isRecord(v)) return null;
  const clip = readStoredClip(v["clip"]);
  if (clip === null) return null;
  const sig = v["timeSig"];
  const read: TimeSignature = Array.isArray(sig) && typeof sig[0] === "number" && typeof sig[1] === "number" ? [sig[0], sig[1]] : [4, 4];
  return { clip, timeSig: isValidTimeSignature(read) ? read : [4, 4], midiName: typeof v["midiName"] === "string" ? v["midiName"] : "" };
}

// ---- What the list shows -----------------------------------------------------------------------

/** The file name an export proposes: the take's title when it has one of its own, else its file name. */
export function exportName(take: TakeRecord): string {
  const titled = take.title.trim() !== "" && take.title !== take.name ? safeTakeName(`${take.title.trim()}.mid`) : "";
  return titled !== "" && titled !== ".mid" ? titled : `${take.name}.mid`;
}

/** The folder name the native side deletes: the last part of the take folder's full path, else the take's name. */
export function takeFolderName(take: TakeRecord): string {
  const parts = take.folder.split(/[\\/]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? take.name;
}

const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function hm(d: Date): string {
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

/** "today 07:15", "yesterday 22:40", "3 Dec 09:02", "3 Dec 2025" for another year. */
export function whenLabel(time: number, now: number): string {
  if (!(time > 0)) return "some time ago";
  const d = new Date(time);
  const today = new Date(now);
  const dayStart = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  if (time >= dayStart && time < dayStart + 86_400_000) return `today ${hm(d)}`;
  if (time >= dayStart - 86_400_000 && time < dayStart) return `yesterday ${hm(d)}`;
  const date = `${d.getDate()} ${months[d.getMonth()]}`;
  return d.getFullYear() === today.getFullYear() ? `${date} ${hm(d)}` : `${date} ${d.getFullYear()}`;
}

/** How a project reads in the project menu. */
export function projectLabel(project: TakeProject, currentSessionId: string, now: number): string {
  const takes = project.count === 1 ? "1 take" : `${project.count} takes`;
  if (project.sessionId === currentSessionId) return `This project · ${takes}`;
  // Short enough for the narrow side panel; the first take's time tells projects apart.
  return `Project of ${whenLabel(project.first, now)} · ${takes}`;
}

export interface MiniRollBar {
  x: number;
  y: number;
  w: number;
  h: number;
  track: number;
}

/**
 * The notes of a take as bars in a small picture of width × height: time across the clip's
 * length, pitch up the range the notes use (at least an octave, so one note is not a wall).
 */
export function miniRollBars(
  clip: { lengthBeats: number; tracks: ReadonlyArray<{ notes: ReadonlyArray<{ pitch: number; start: number; duration: number }> }> },
  width: number,
  height: number,
): MiniRollBar[] {
  const notes = clip.tracks.flatMap((t, track) => t.notes.map((n) => ({ ...n, track })));
  if (notes.length === 0 || width <= 0 || height <= 0) return [];
  // One pass, no spread: a take can hold more notes than a call takes arguments.
  let end = clip.lengthBeats;
  let low = 127;
  let high = 0;
  for (const n of notes) {
    end = Math.max(end, n.start + n.duration);
    low = Math.min(low, n.pitch);
    high = Math.max(high, n.pitch);
  }
  if (high - low < 12) {
    const mid = (low + high) / 2;
    low = Math.floor(mid - 6);
    high = low + 12;
  }
  const rows = high - low + 1;
  const rowH = height / rows;
  const h = Math.max(1, Math.min(rowH, height / 6));
  return notes.map((n) => ({
    x: (n.start / end) * width,
    y: (high - n.pitch) * rowH + (rowH - h) / 2,
    w: Math.max(1, (n.duration / end) * width),
    h,
    track: n.track,
  }));
}

// ---- Capture -----------------------------------------------------------------------------------

/** The name of the track a new recording makes: "Played in", then "Played in 2", … */
export function recordingTrackName(clip: Pick<Clip, "tracks"> | null): string {
  const names = new Set((clip?.tracks ?? []).map((t) => t.name));
  if (!names.has("Played in")) return "Played in";
  let n = 2;
  while (names.has(`Played in ${n}`)) ++n;
  return `Played in ${n}`;
}

/**
 * A recording landed as one edit: its notes as a new track (beats from the clip's start, as capture
 * counts them from the arming), the clip growing to whole bars; an empty clip takes the host's tempo.
 */
export function recordingEdit(trackId: string, name: string, notes: readonly Note[], barBeats: number, hostTempo: number): Edit {
  return {
    label: "Record",
    apply: (clip) => {
      if (notes.length === 0) return clip;
      const base = clip.tracks.length === 0 && hostTempo > 0 ? { ...clip, tempo: hostTempo } : clip;
      const added = withCapturedNotes(base, trackId, notes, barBeats);
      return { ...added, tracks: added.tracks.map((t) => (t.id === trackId ? { ...t, name } : t)) };
    },
  };
}
