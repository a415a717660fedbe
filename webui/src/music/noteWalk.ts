// Walking the roll's notes by keys: Left and Right go through one track's notes in time (a chord
// is one step, entered at its top note), Up and Down go through the notes sounding together and
// then on to the track above or below. No DOM here.

import type { Clip, Note } from "./clip";

export type WalkKey = "left" | "right" | "up" | "down" | "first" | "last";

interface Spot {
  track: number;
  note: Note;
}

const eps = 1e-6;

/** A track's notes in walking order: by start, the highest first among notes starting together. */
function ordered(notes: readonly Note[]): Note[] {
  return [...notes].sort((a, b) => a.start - b.start || b.pitch - a.pitch);
}

function find(clip: Clip, id: string | null): Spot | null {
  if (id === null) return null;
  for (let track = 0; track < clip.tracks.length; ++track) {
    const note = clip.tracks[track]?.notes.find((n) => n.id === id);
    if (note !== undefined) return { track, note };
  }
  return null;
}

/** The note of a track nearest to a time: one sounding then (the highest), else the nearest start. */
function nearestIn(notes: readonly Note[], beat: number): Note | null {
  const sounding = notes.filter((n) => n.start <= beat + eps && n.start + n.duration > beat + eps);
  if (sounding.length > 0) return sounding.reduce((a, b) => (b.pitch > a.pitch ? b : a));
  let best: Note | null = null;
  for (const n of ordered(notes)) if (best === null || Math.abs(n.start - beat) < Math.abs(best.start - beat) - eps) best = n;
  return best;
}

/**
 * The note a key walks to from `fromId` (null: nothing yet, start on `trackId`'s first note, or
 * the clip's). Null when there is nowhere to go, so the cursor stays where it is.
 */
export function walk(clip: Clip, fromId: string | null, key: WalkKey, trackId: string | null = null): string | null {
  const from = find(clip, fromId);
  if (from === null) {
    const start = clip.tracks.find((t) => t.id === trackId && t.notes.length > 0) ?? clip.tracks.find((t) => t.notes.length > 0);
    if (start === undefined) return null;
    const list = ordered(start.notes);
    return (key === "last" || key === "left" ? list[list.length - 1] : list[0])?.id ?? null;
  }
  const notes = clip.tracks[from.track]?.notes ?? [];
  const list = ordered(notes);
  const here = from.note;
  if (key === "first") return list[0]?.id ?? null;
  if (key === "last") return list[list.length - 1]?.id ?? null;
  if (key === "right") return list.find((n) => n.start > here.start + eps)?.id ?? null;
  if (key === "left") {
    const earlier = list.filter((n) => n.start < here.start - eps);
    const last = earlier[earlier.length - 1];
    if (last === undefined) return null;
    // The chord before is entered at its top note, as Right enters it.
    return earlier.filter((n) => Math.abs(n.start - last.start) < eps).reduce((a, b) => (b.pitch > a.pitch ? b : a)).id;
  }
  // Up and Down: the next note sounding at this note's start, higher or lower, then the next track.
  const up = key === "up";
  const together = notes
    .filter((n) => n.id !== here.id && n.start <= here.start + eps && n.start + n.duration > here.start + eps)
    .filter((n) => (up ? n.pitch > here.pitch : n.pitch < here.pitch))
    .sort((a, b) => (up ? a.pitch - b.pitch : b.pitch - a.pitch));
  if (together[0] !== undefined) return together[0].id;
  for (let t = from.track + (up ? -1 : 1); t >= 0 && t < clip.tracks.length; t += up ? -1 : 1) {
    const near = nearestIn(clip.tracks[t]?.notes ?? [], here.start);
    if (near !== null) return near.id;
  }
  return null;
}

/** Where the focus goes when notes are deleted: the next note of the cursor's track, else the one before. */
export function afterDeleting(clip: Clip, cursorId: string | null, deleting: ReadonlySet<string>): string | null {
  const from = find(clip, cursorId);
  if (from === null) return null;
  const list = ordered(clip.tracks[from.track]?.notes ?? []);
  const at = list.findIndex((n) => n.id === from.note.id);
  const later = list.slice(at + 1).find((n) => !deleting.has(n.id));
  if (later !== undefined) return later.id;
  return [...list.slice(0, at)].reverse().find((n) => !deleting.has(n.id))?.id ?? null;
}

/** The track a note is on, or null. */
export function trackOfNote(clip: Clip, id: string): number | null {
  return find(clip, id)?.track ?? null;
}
