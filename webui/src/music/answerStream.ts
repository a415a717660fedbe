// Notes of an answer that is still arriving. The text comes in pieces; each character is looked
// at once, and a note is read the moment its closing bracket arrives (only that note's few
// characters are parsed), so following a long answer costs about as much as reading it once.
// What it gives is a preview for the roll and the synth: the whole answer is still read, checked
// and repaired by `clipFromModelReply` when it ends. The compact form gives the clip's length after
// its notes: until it comes, no note is dropped or shortened (the preview reaches as far as the
// notes do), and when it comes the notes are held to it once, as the whole answer's reading does.

import { ticksPerBeat } from "./answerFormat";
import type { ModelClip, ModelNote, ModelTrack } from "./schema";
import { maxTracks } from "./schema";
import { noteNameToMidi } from "./theory";

interface Container {
  kind: "{" | "[";
  /** The member this container is the value of, or null for an array element or the root. */
  key: string | null;
  /** Elements opened so far (arrays). */
  count: number;
  /** Objects: the next string is a member name. */
  expectKey: boolean;
  /** Objects: where the current member's value began, while it may be a plain value. */
  valueStart: number;
  memberKey: string;
  /** The track this object is (an element of "tracks"), or -1. */
  track: number;
  /** This array holds a track's notes. */
  notesOf: number;
  /** Where a note element began (an element of a notes array). */
  start: number;
}

type Scalar = string | number | boolean | null;

interface ArrivingTrack {
  name: string;
  program: number;
  isDrums: boolean;
  velocity: number | null;
  notes: ModelNote[];
}

export class ArrivingAnswer {
  /** The text from `base` on: what a value, note or string still being read may need. */
  private text = "";
  private base = 0;
  private position = 0;
  private started = false;
  private inString = false;
  private escaped = false;
  private stringStart = 0;
  private readonly stack: Container[] = [];
  private tempo: number | null = null;
  private lengthBeats: number | null = null;
  private unitsPerBeat = ticksPerBeat;
  private readonly tracks: ArrivingTrack[] = [];
  private noteCount = 0;
  /** Where the latest-ending note so far ends, in beats. */
  private furthest = 0;
  /** Characters of the answer up to the end of its last complete note. */
  private noteEnd = 0;

  constructor(private readonly defaults: { tempo: number; lengthBeats: number }) {}

  /** Takes the next piece of the answer's text; gives how many notes it completed (0 when the clip's length, arriving, dropped more). */
  push(piece: string): number {
    const before = this.noteCount;
    this.text += piece;
    const text = this.text;
    const base = this.base;
    const end = base + text.length;
    for (let i = this.position; i < end; ++i) {
      const ch = text.charCodeAt(i - base);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (ch === 92 /* \ */) this.escaped = true;
        else if (ch === 34 /* " */) {
          this.inString = false;
          this.stringEnded(text.slice(this.stringStart - base, i - base));
        }
        continue;
      }
      if (!this.started) {
        if (ch !== 123 /* { */) continue;
        this.started = true;
      }
      switch (ch) {
        case 34:
          this.inString = true;
          this.stringStart = i + 1;
          break;
        case 123: // {
        case 91: // [
          this.open(ch === 123 ? "{" : "[", i);
          break;
        case 125: // }
        case 93: // ]
          this.close(i);
          break;
        case 58: {
          // :
          const top = this.stack[this.stack.length - 1];
          if (top?.kind === "{") top.valueStart = i + 1;
          break;
        }
        case 44: {
          // ,
          const top = this.stack[this.stack.length - 1];
          if (top?.kind === "{") {
            this.memberEnded(top, i);
            top.expectKey = true;
          }
          break;
        }
      }
    }
    this.position = end;
    this.forgetReadText();
    return Math.max(0, this.noteCount - before);
  }

  // Keeping only what may still be needed keeps each piece's work proportional to its size.
  private forgetReadText(): void {
    let keep = this.inString ? this.stringStart : this.position;
    for (const c of this.stack) {
      if (c.valueStart >= 0) keep = Math.min(keep, c.valueStart);
      if (c.start >= 0) keep = Math.min(keep, c.start);
    }
    if (keep === this.base) return;
    this.text = this.text.slice(keep - this.base);
    this.base = keep;
  }

  private slice(from: number, to: number): string {
    return this.text.slice(from - this.base, to - this.base);
  }

  /** Notes read so far. */
  get notes(): number {
    return this.noteCount;
  }

  /** How much of the text pushed so far ends with the last complete note (0 before one). */
  get completeTo(): number {
    return this.noteEnd;
  }

  /** The notes so far as a clip, tracks without notes left out; null before the first note. */
  clip(): ModelClip | null {
    const tracks: ModelTrack[] = this.tracks
      .filter((t) => t !== undefined && t.notes.length > 0)
      .map((t) => ({ name: t.name, program: t.program, isDrums: t.isDrums, notes: t.notes }));
    if (tracks.length === 0) return null;
    return { tempo: this.tempo ?? this.defaults.tempo, lengthBeats: this.length(), tracks };
  }

  private length(): number {
    return this.lengthBeats ?? Math.max(this.defaults.lengthBeats, this.furthest);
  }

  /** Holds the notes read before the clip's length came to it, once. */
  private cutTo(length: number): void {
    this.furthest = 0;
    for (const track of this.tracks) {
      if (track === undefined) continue;
      const kept = track.notes.filter((n) => n.start < length);
      this.noteCount -= track.notes.length - kept.length;
      track.notes = kept.map((n) => (n.start + n.duration > length + 1e-9 ? { ...n, duration: length - n.start } : n));
    }
  }

  private open(kind: "{" | "[", at: number): void {
    const parent = this.stack[this.stack.length - 1];
    let key: string | null = null;
    let track = -1;
    let notesOf = -1;
    if (parent !== undefined) {
      if (parent.kind === "{") {
        key = parent.memberKey;
        parent.valueStart = -1;
        if (kind === "[" && (key === "notes" || key === "events") && parent.track >= 0) notesOf = parent.track;
      } else {
        parent.count += 1;
        if (parent.notesOf >= 0) parent.start = at;
        else if (kind === "{" && parent.key === "tracks" && this.stack.length === 2 && parent.count <= maxTracks) {
          track = parent.count - 1;
          this.tracks[track] = { name: "", program: 0, isDrums: false, velocity: null, notes: [] };
        }
      }
    }
    this.stack.push({ kind, key, count: 0, expectKey: kind === "{", valueStart: -1, memberKey: "", track, notesOf, start: -1 });
  }

  private close(at: number): void {
    const closing = this.stack.pop();
    if (closing === undefined) return;
    if (closing.kind === "{") this.memberEnded(closing, at);
    const parent = this.stack[this.stack.length - 1];
    if (parent !== undefined && parent.kind === "[" && parent.notesOf >= 0 && parent.start >= 0) {
      this.noteEnded(parent.notesOf, this.slice(parent.start, at + 1));
      parent.start = -1;
      this.noteEnd = at + 1;
    }
  }

  private stringEnded(value: string): void {
    const top = this.stack[this.stack.length - 1];
    if (top?.kind === "{" && top.expectKey) {
      top.memberKey = value;
      top.expectKey = false;
    }
  }

  private memberEnded(object: Container, at: number): void {
    if (object.valueStart < 0 || object.memberKey === "") return;
    const value = scalar(this.slice(object.valueStart, at));
    object.valueStart = -1;
    const key = object.memberKey;
    if (this.stack.length === 0 || object === this.stack[0]) {
      if (key === "tempo" && typeof value === "number" && value > 0) this.tempo = value;
      if ((key === "lengthBeats" || key === "length") && typeof value === "number" && value > 0) {
        this.lengthBeats = value;
        if (this.noteCount > 0) this.cutTo(value);
      }
      if (key === "ticksPerBeat" && typeof value === "number" && value > 0) this.unitsPerBeat = value;
      return;
    }
    const track = object.track >= 0 ? this.tracks[object.track] : undefined;
    if (track === undefined) return;
    if (key === "name" && typeof value === "string") track.name = value;
    if (key === "program" && typeof value === "number") track.program = Math.max(0, Math.min(127, Math.round(value)));
    if ((key === "isDrums" || key === "drums") && typeof value === "boolean") track.isDrums = value;
    if (key === "velocity" && typeof value === "number") track.velocity = value;
  }

  private noteEnded(trackIndex: number, json: string): void {
    const track = this.tracks[trackIndex];
    if (track === undefined) return;
    let raw: unknown;
    try {
      raw = JSON.parse(json);
    } catch {
      return;
    }
    let pitch: unknown, start: unknown, duration: unknown, velocity: unknown;
    let unit = 1;
    if (Array.isArray(raw)) {
      [start, pitch, duration, velocity] = raw as unknown[];
      unit = this.unitsPerBeat;
    } else if (typeof raw === "object" && raw !== null) {
      const r = raw as Record<string, unknown>;
      ({ pitch, start, duration, velocity } = r);
    } else return;
    const key = typeof pitch === "string" ? noteNameToMidi(pitch) : typeof pitch === "number" ? Math.round(pitch) : null;
    if (key === null || key < 0 || key > 127 || typeof start !== "number") return;
    const beat = Math.max(0, start / unit);
    const clipLength = this.lengthBeats;
    if (clipLength !== null && beat >= clipLength) return;
    const length = typeof duration === "number" && duration > 0 ? duration / unit : track.isDrums ? 0.25 : 1;
    const loudness = typeof velocity === "number" ? velocity : (track.velocity ?? 100);
    track.notes.push({
      pitch: key,
      start: beat,
      // Shortened to the clip's end as the whole answer's reading does, with its allowance for rounding.
      duration: clipLength !== null && beat + length > clipLength + 1e-9 ? clipLength - beat : length,
      velocity: Math.max(1, Math.min(127, Math.round(loudness))),
    });
    this.furthest = Math.max(this.furthest, beat + length);
    this.noteCount += 1;
  }
}

function scalar(text: string): Scalar | undefined {
  const t = text.trim();
  if (t === "") return undefined;
  try {
    return JSON.parse(t) as Scalar;
  } catch {
    return undefined;
  }
}

/**
 * A cut-off answer up to the end of its last complete note: what a model asked to go on is shown
 * as its own answer so far, so the rest starts cleanly with the next note.
 */
export function upToLastNote(text: string, defaults: { tempo: number; lengthBeats: number }): string {
  const reading = new ArrivingAnswer(defaults);
  reading.push(text);
  return text.slice(0, reading.completeTo);
}
