// The clip the page keeps and edits. Tracks and notes carry ids that stay the same across edits,
// so an edit can name what it changes; the model's clip and the synth's payload have none.

import type { AuditionClipWire, AuditionNoteWire } from "../native/contract";
import { maxTracks, type ModelClip } from "./schema";

export interface Note {
  id: string;
  pitch: number;
  /** Quarter-note beats from the clip's beginning. */
  start: number;
  duration: number;
  velocity: number;
}

export interface Track {
  id: string;
  name: string;
  /** General MIDI program, 0-based. */
  program: number;
  isDrums: boolean;
  notes: Note[];
}

export interface Clip {
  tempo: number;
  lengthBeats: number;
  tracks: Track[];
}

/** The "audition.load" payload: every note flat, with its track number and preset. */
export type AuditionPayload = AuditionClipWire;
export type AuditionNote = AuditionNoteWire;

export type IdSource = () => string;

/**
 * Fresh ids: random, so ids made in an earlier session (a stored clip) never meet a new one.
 * getRandomValues works outside secure contexts too, unlike randomUUID.
 */
export const randomId: IdSource = () => {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
};

/** Gives every track and note of a plain clip a fresh id. */
export function withIds(clip: ModelClip, newId: IdSource = randomId): Clip {
  return {
    tempo: clip.tempo,
    lengthBeats: clip.lengthBeats,
    tracks: clip.tracks.map((t) => ({
      id: newId(),
      name: t.name,
      program: t.program,
      isDrums: t.isDrums,
      notes: t.notes.map((n) => ({ id: newId(), pitch: n.pitch, start: n.start, duration: n.duration, velocity: n.velocity })),
    })),
  };
}

/** The clip as the model writes it, ids stripped (for context in a later request). */
export function toModelClip(clip: Clip): ModelClip {
  return {
    tempo: clip.tempo,
    lengthBeats: clip.lengthBeats,
    tracks: clip.tracks.map((t) => ({
      name: t.name,
      program: t.program,
      isDrums: t.isDrums,
      notes: t.notes.map((n) => ({ pitch: n.pitch, start: n.start, duration: n.duration, velocity: n.velocity })),
    })),
  };
}

/**
 * Track number of each track for the synth: its position in the clip. Tracks past the 32nd have
 * no number (the synth's mute and volume stop at 31), so they are not auditioned.
 */
export function trackNumberOf(clip: Clip, trackId: string): number | null {
  const index = clip.tracks.findIndex((t) => t.id === trackId);
  return index >= 0 && index < maxTracks ? index : null;
}

/** The earliest start among the selected notes; 0 with nothing selected (where Enter starts playing). */
export function selectionStart(clip: Clip | null, selected: ReadonlySet<string>): number {
  if (clip === null || selected.size === 0) return 0;
  let first = Infinity;
  for (const track of clip.tracks) for (const note of track.notes) if (selected.has(note.id) && note.start < first) first = note.start;
  return Number.isFinite(first) ? first : 0;
}

/**
 * Flattens the clip into the "audition.load" payload. Tracks whose ids are in `muted` are left
 * out entirely, for callers that prefer not to play a track over muting it in the synth.
 */
export function toAuditionPayload(clip: Clip, options: { muted?: Iterable<string> } = {}): AuditionPayload {
  const muted = new Set(options.muted ?? []);
  const notes: AuditionNote[] = [];
  clip.tracks.slice(0, maxTracks).forEach((t, track) => {
    if (muted.has(t.id)) return;
    for (const n of t.notes) {
      notes.push({
        start: n.start,
        duration: n.duration,
        pitch: n.pitch,
        velocity: n.velocity,
        track,
        program: t.program,
        bank: 0,
        isDrums: t.isDrums,
      });
    }
  });
  return { tempo: clip.tempo, lengthBeats: clip.lengthBeats, notes };
}
