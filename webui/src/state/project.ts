// One DAW project, one history. The host saves the session identifier with its project; the page
// keeps the project's prompts, settings and clips in storage under a key made from it, so the
// last clip is back when the window (or the whole project) is opened again.

import { actionLabels } from "../music/actions";
import { randomId } from "../music/clip";
import type { ModelClip } from "../music/schema";
import type { NativeApi } from "../native/nativeBridge";
import type { MusicSettings } from "./settings";
import { readMusicSettings } from "./settings";
import { readChordLane, type ChordSpan } from "../music/chords";
import { readGrooves, type Groove } from "../music/feel";

/** The native side keeps at most this many characters of a session identifier. */
const maxSessionIdLength = 128;

/** Entries kept per project; the oldest go first. Clips can be large, so this bounds the file. */
export const maxHistoryEntries = 40;

export interface HistoryEntry {
  id: string;
  time: number;
  /** The idea as the musician wrote it. */
  prompt: string;
  /** The action that made the clip ("Vary the selection"); absent for Generate. */
  action?: string;
  service: string;
  model: string;
  settings: MusicSettings;
  clip: ModelClip;
  repairs: string[];
}

export interface ProjectData {
  entries: HistoryEntry[];
  /** The clip on the roll, edited or not; null before the first one. */
  current: ModelClip | null;
  /** The chord lane over the current clip. */
  chords?: ChordSpan[];
  /** Grooves taken from the musician's playing, by name. */
  grooves?: Groove[];
}

export function projectStorageKey(sessionId: string): string {
  // Storage keys become file names; keep to characters every file system takes.
  return "quarvel-project-" + sessionId.replace(/[^A-Za-z0-9_-]/g, "");
}

export function freshSessionId(random: () => string = () => randomId() + randomId()): string {
  return random().slice(0, maxSessionIdLength);
}

/** Reads the host project's session, making and storing a fresh one when it has none yet. */
export async function ensureSession(native: NativeApi): Promise<string> {
  const got = await native.invoke("project.getSession", "");
  const existing = got.ok && typeof got.value === "string" ? got.value.trim() : "";
  if (existing !== "") return existing;
  const id = freshSessionId();
  await native.invoke("project.setSession", { id });
  return id;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function num(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

/** Reads a stored clip shape without trusting it: anything not a note is left out. */
export function readStoredClip(v: unknown): ModelClip | null {
  if (!isRecord(v) || !Array.isArray(v["tracks"])) return null;
  const tracks = v["tracks"]
    .filter(isRecord)
    .slice(0, 32)
    .map((t) => ({
      name: typeof t["name"] === "string" ? t["name"].slice(0, 200) : "Track",
      program: Math.min(127, Math.max(0, Math.trunc(num(t["program"], 0)))),
      isDrums: t["isDrums"] === true,
      notes: (Array.isArray(t["notes"]) ? t["notes"] : []).filter(isRecord).map((n) => ({
        pitch: Math.min(127, Math.max(0, Math.trunc(num(n["pitch"], 60)))),
        start: Math.max(0, num(n["start"], 0)),
        duration: Math.max(0, num(n["duration"], 1)),
        velocity: Math.min(127, Math.max(1, Math.trunc(num(n["velocity"], 96)))),
      })),
    }));
  return { tempo: num(v["tempo"], 120), lengthBeats: Math.max(0, num(v["lengthBeats"], 0)), tracks };
}

/**
 * The idea and the action apart. Earlier pages stored an action's entry as "Vary the selection:
 * idea", which then came back into the Idea box and named the next take.
 */
function ideaAndAction(prompt: string, action: unknown): { prompt: string; action?: string } {
  if (typeof action === "string" && action !== "") return { prompt, action };
  for (const label of Object.values(actionLabels)) {
    if (prompt.startsWith(`${label}: `) || prompt === `${label}:`) return { prompt: prompt.slice(label.length + 1).trim(), action: label };
  }
  return { prompt };
}

function readEntry(v: unknown): HistoryEntry | null {
  if (!isRecord(v)) return null;
  const clip = readStoredClip(v["clip"]);
  if (clip === null || typeof v["id"] !== "string") return null;
  return {
    id: v["id"],
    time: num(v["time"], 0),
    ...ideaAndAction(typeof v["prompt"] === "string" ? v["prompt"] : "", v["action"]),
    service: typeof v["service"] === "string" ? v["service"] : "",
    model: typeof v["model"] === "string" ? v["model"] : "",
    settings: readMusicSettings(v["settings"]),
    clip,
    repairs: Array.isArray(v["repairs"]) ? v["repairs"].filter((r): r is string => typeof r === "string") : [],
  };
}

export function readProject(v: unknown): ProjectData {
  if (!isRecord(v)) return { entries: [], current: null };
  const entries = Array.isArray(v["entries"]) ? v["entries"].map(readEntry).filter((e): e is HistoryEntry => e !== null) : [];
  return {
    entries: entries.slice(-maxHistoryEntries),
    current: readStoredClip(v["current"]),
    chords: readChordLane(v["chords"]),
    grooves: readGrooves(v["grooves"]),
  };
}

export function withEntry(project: ProjectData, entry: HistoryEntry): ProjectData {
  return { ...project, entries: [...project.entries, entry].slice(-maxHistoryEntries), current: entry.clip };
}

export async function loadProject(native: NativeApi, sessionId: string): Promise<ProjectData> {
  const got = await native.invoke("storage.read", { key: projectStorageKey(sessionId) });
  return readProject(got.ok ? got.value : null);
}

/** Writes the project; false (and a log line) when the app-data folder refused it. */
export async function saveProject(native: NativeApi, sessionId: string, project: ProjectData): Promise<boolean> {
  const value = {
    version: 1,
    entries: project.entries,
    current: project.current,
    chords: project.chords ?? [],
    grooves: project.grooves ?? [],
  };
  const put = await native.invoke("storage.write", { key: projectStorageKey(sessionId), value });
  if (!put.ok) native.log("warn", "ui: could not save the project history: " + put.error.code);
  return put.ok;
}
