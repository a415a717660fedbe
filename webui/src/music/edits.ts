// Edits of the clip as commands: each is a pure function from one clip to the next, with a label
// for the undo and redo buttons. An edit copies only what it changes (the tracks and notes it
// touches); everything else is shared with the clip before, which keeps a long undo history
// cheap. Notes are named by id, so an edit means the same thing when it is redone.

import { randomId, type Clip, type IdSource, type Note, type Track } from "./clip";
import { maxTracks } from "./schema";
import { clamp, maxOf, minOf } from "./numbers";

export interface Edit {
  /** What the edit did, as a button reads it: "Undo Move notes". */
  readonly label: string;
  apply(clip: Clip): Clip;
}

/** Shortest note an edit leaves, in beats: the length capture gives its shortest notes. */
export const minNoteDuration = 0.0625;

/** A note without its id, as copied to the clipboard or made by a model, with the track it belongs to. */
export interface PlacedNote {
  trackId: string;
  pitch: number;
  start: number;
  duration: number;
  velocity: number;
}

type Ids = Iterable<string>;

/** Rounds away the float dust that sums of beats leave (0.1 + 0.2), keeping 1/960 of a beat and finer. */
export function tidy(beats: number): number {
  return Math.round(beats * 3840000) / 3840000;
}

/** A clip's length grows to the next whole beat when an edit puts a note past its end. */
function lengthFor(clip: Clip, tracks: readonly Track[]): number {
  let end = clip.lengthBeats;
  for (const t of tracks) for (const n of t.notes) end = Math.max(end, n.start + n.duration);
  return end > clip.lengthBeats ? Math.ceil(tidy(end)) : clip.lengthBeats;
}

function withTracks(clip: Clip, tracks: Track[]): Clip {
  return { ...clip, tracks, lengthBeats: lengthFor(clip, tracks) };
}

/**
 * Applies `change` to the selected notes (with their track); tracks and notes it leaves alone
 * stay the same objects, and a change that alters nothing gives back the clip itself.
 */
export function mapSelected(clip: Clip, ids: Ids, change: (note: Note, track: Track) => Note): Clip {
  const selected = new Set(ids);
  if (selected.size === 0) return clip;
  let changedAny = false;
  const tracks = clip.tracks.map((track) => {
    let changedTrack = false;
    const notes = track.notes.map((note) => {
      if (!selected.has(note.id)) return note;
      const next = change(note, track);
      if (next.pitch === note.pitch && next.start === note.start && next.duration === note.duration && next.velocity === note.velocity)
        return note;
      changedTrack = true;
      return next;
    });
    if (!changedTrack) return track;
    changedAny = true;
    return { ...track, notes };
  });
  return changedAny ? withTracks(clip, tracks) : clip;
}

function selectedNotes(clip: Clip, ids: Ids): Array<{ note: Note; track: Track }> {
  const selected = new Set(ids);
  const found: Array<{ note: Note; track: Track }> = [];
  for (const track of clip.tracks) for (const note of track.notes) if (selected.has(note.id)) found.push({ note, track });
  return found;
}

function edit(label: string, apply: (clip: Clip) => Clip): Edit {
  return { label, apply };
}

/**
 * Moves notes in time and pitch as a group: when part of the group would leave the clip's start or
 * the key range, the whole move stops there, so the notes keep their shape.
 */
export function moveNotes(ids: Ids, dBeats: number, dSemitones: number): Edit {
  const list = [...ids];
  return edit("Move notes", (clip) => {
    const chosen = selectedNotes(clip, list).map((s) => s.note);
    if (chosen.length === 0) return clip;
    const earliest = minOf(chosen.map((n) => n.start));
    const low = minOf(chosen.map((n) => n.pitch));
    const high = maxOf(chosen.map((n) => n.pitch));
    const db = Math.max(dBeats, -earliest);
    const ds = clamp(Math.round(dSemitones), -low, 127 - high);
    return mapSelected(clip, list, (n) => ({ ...n, start: tidy(n.start + db), pitch: n.pitch + ds }));
  });
}

/**
 * Moves drum notes `steps` lanes up or down among `lanes` (drum keys, lowest first), so a kick
 * goes to the snare rather than the side stick; past the top or bottom lane, on to the next key.
 */
export function moveToLanes(ids: Ids, lanes: readonly number[], steps: number): Edit {
  const list = [...ids];
  return edit("Move notes", (clip) =>
    mapSelected(clip, list, (n) => {
      const at = lanes.indexOf(n.pitch);
      const to = at + steps;
      const pitch = at >= 0 && to >= 0 && to < lanes.length ? (lanes[to] as number) : n.pitch + Math.sign(steps);
      return { ...n, pitch: clamp(pitch, 0, 127) };
    }),
  );
}

/** Lengthens or shortens notes by the same amount, never below `minNoteDuration`. */
export function resizeNotes(ids: Ids, dBeats: number): Edit {
  const list = [...ids];
  return edit(dBeats >= 0 ? "Lengthen notes" : "Shorten notes", (clip) =>
    mapSelected(clip, list, (n) => ({ ...n, duration: Math.max(minNoteDuration, tidy(n.duration + dBeats)) })),
  );
}

/** Adds one note to a track; the note's id is made now, so redoing adds the same note. */
export function addNote(trackId: string, note: Omit<Note, "id"> & { id?: string }, newId: IdSource = randomId): Edit {
  const made: Note = {
    id: note.id ?? newId(),
    pitch: clamp(Math.round(note.pitch), 0, 127),
    start: Math.max(0, note.start),
    duration: Math.max(minNoteDuration, note.duration),
    velocity: clamp(Math.round(note.velocity), 1, 127),
  };
  return edit("Add note", (clip) => {
    if (!clip.tracks.some((t) => t.id === trackId)) return clip;
    return withTracks(
      clip,
      clip.tracks.map((t) => (t.id === trackId ? { ...t, notes: [...t.notes, made] } : t)),
    );
  });
}

function removeNotes(clip: Clip, selected: ReadonlySet<string>): Clip {
  if (selected.size === 0) return clip;
  let changedAny = false;
  const tracks = clip.tracks.map((t) => {
    if (!t.notes.some((n) => selected.has(n.id))) return t;
    changedAny = true;
    return { ...t, notes: t.notes.filter((n) => !selected.has(n.id)) };
  });
  return changedAny ? { ...clip, tracks } : clip;
}

export function deleteNotes(ids: Ids): Edit {
  const selected = new Set(ids);
  return edit(selected.size === 1 ? "Delete note" : "Delete notes", (clip) => removeNotes(clip, selected));
}

/**
 * Transposes melodic notes, each kept within 0–127. Drum notes stay: their keys are instruments,
 * not pitches.
 */
export function transpose(ids: Ids, semitones: number): Edit {
  const list = [...ids];
  const s = Math.round(semitones);
  const label =
    Math.abs(s) % 12 === 0 && s !== 0
      ? `Transpose ${s > 0 ? "up" : "down"} ${Math.abs(s) / 12 === 1 ? "an octave" : `${Math.abs(s) / 12} octaves`}`
      : `Transpose ${s > 0 ? "+" : ""}${s}`;
  return edit(label, (clip) => mapSelected(clip, list, (n, t) => (t.isDrums ? n : { ...n, pitch: clamp(n.pitch + s, 0, 127) })));
}

export interface QuantiseOptions {
  /** 0 leaves notes where they are, 1 puts them on the grid; between, they move part of the way. */
  strength?: number;
  /** Quantise note ends too; otherwise each note keeps its length. */
  ends?: boolean;
}

/** Pulls note starts (and optionally ends) towards the nearest grid line. */
export function quantise(ids: Ids, grid: number, options: QuantiseOptions = {}): Edit {
  const list = [...ids];
  const strength = clamp(options.strength ?? 1, 0, 1);
  const ends = options.ends === true;
  return edit("Quantise", (clip) => {
    if (!(grid > 0)) return clip;
    const pull = (beat: number): number => tidy(beat + (snapToGrid(beat, grid) - beat) * strength);
    return mapSelected(clip, list, (n) => {
      const start = pull(n.start);
      if (!ends) return { ...n, start };
      const end = pull(n.start + n.duration);
      return { ...n, start, duration: Math.max(minNoteDuration, tidy(end - start)) };
    });
  });
}

export type VelocityChange = { value: number } | { delta: number };

/** Sets the velocity of notes, or changes it by an amount; kept within 1–127. */
export function setVelocity(ids: Ids, change: VelocityChange): Edit {
  const list = [...ids];
  return edit("Change velocity", (clip) =>
    mapSelected(clip, list, (n) => ({
      ...n,
      velocity: clamp(Math.round("value" in change ? change.value : n.velocity + change.delta), 1, 127),
    })),
  );
}

function withFreshIds(notes: readonly PlacedNote[], shift: number, newId: IdSource): Array<{ trackId: string; note: Note }> {
  return notes.map((p) => ({
    trackId: p.trackId,
    note: {
      id: newId(),
      pitch: clamp(Math.round(p.pitch), 0, 127),
      start: Math.max(0, tidy(p.start + shift)),
      duration: Math.max(minNoteDuration, p.duration),
      velocity: clamp(Math.round(p.velocity), 1, 127),
    },
  }));
}

/** Adds notes to their tracks; notes whose track is not in the clip are left out. */
function insertNotes(clip: Clip, placed: ReadonlyArray<{ trackId: string; note: Note }>): Clip {
  const byTrack = new Map<string, Note[]>();
  for (const p of placed) {
    const list = byTrack.get(p.trackId);
    if (list === undefined) byTrack.set(p.trackId, [p.note]);
    else list.push(p.note);
  }
  if (![...byTrack.keys()].some((id) => clip.tracks.some((t) => t.id === id))) return clip;
  return withTracks(
    clip,
    clip.tracks.map((t) => {
      const added = byTrack.get(t.id);
      return added === undefined ? t : { ...t, notes: [...t.notes, ...added] };
    }),
  );
}

/** The notes of a selection as the clipboard keeps them: without ids, with their tracks. */
export function copyNotes(clip: Clip, ids: Ids): PlacedNote[] {
  return selectedNotes(clip, ids).map(({ note, track }) => ({
    trackId: track.id,
    pitch: note.pitch,
    start: note.start,
    duration: note.duration,
    velocity: note.velocity,
  }));
}

/**
 * Pastes copied notes so the earliest starts at `atBeat`, each into the track it came from.
 * Fresh ids are made now; `pastedIds` lists them so the view can select what was pasted.
 */
export function pasteNotes(notes: readonly PlacedNote[], atBeat: number, newId: IdSource = randomId): Edit & { pastedIds: string[] } {
  const earliest = minOf(notes.map((n) => n.start));
  const placed = withFreshIds(notes, Math.max(0, atBeat) - earliest, newId);
  return { label: "Paste", apply: (clip) => insertNotes(clip, placed), pastedIds: placed.map((p) => p.note.id) };
}

/** Copies of the selected notes placed right after the selection's span (first start to last end). */
export function duplicate(ids: Ids, newId: IdSource = randomId): Edit & { duplicatedIds(clip: Clip): string[] } {
  const list = [...ids];
  // Ids are made once per clip the edit meets, so applying it again (redo) repeats the same notes.
  const made = new WeakMap<Clip, Array<{ trackId: string; note: Note }>>();
  const placedFor = (clip: Clip): Array<{ trackId: string; note: Note }> => {
    const known = made.get(clip);
    if (known !== undefined) return known;
    const copied = copyNotes(clip, list);
    const first = minOf(copied.map((n) => n.start));
    const last = maxOf(copied.map((n) => n.start + n.duration));
    const placed = copied.length === 0 ? [] : withFreshIds(copied, tidy(last - first), newId);
    made.set(clip, placed);
    return placed;
  };
  return {
    label: "Duplicate",
    apply: (clip) => insertNotes(clip, placedFor(clip)),
    duplicatedIds: (clip) => placedFor(clip).map((p) => p.note.id),
  };
}

export interface NewTrack {
  id?: string;
  name: string;
  program: number;
  isDrums: boolean;
  notes?: Note[];
}

/** Adds a track at the end; a clip that already has the most tracks the synth can play is left as it is. */
export function addTrack(track: NewTrack, newId: IdSource = randomId): Edit & { trackId: string } {
  const made: Track = {
    id: track.id ?? newId(),
    name: track.name,
    program: clamp(Math.round(track.program), 0, 127),
    isDrums: track.isDrums,
    notes: track.notes ?? [],
  };
  return {
    label: "Add track",
    trackId: made.id,
    apply: (clip) => (clip.tracks.length >= maxTracks ? clip : withTracks(clip, [...clip.tracks, made])),
  };
}

export function removeTrack(trackId: string): Edit {
  return edit("Remove track", (clip) =>
    clip.tracks.some((t) => t.id === trackId) ? { ...clip, tracks: clip.tracks.filter((t) => t.id !== trackId) } : clip,
  );
}

function changeTrack(clip: Clip, trackId: string, change: (t: Track) => Track): Clip {
  let changed = false;
  const tracks = clip.tracks.map((t) => {
    if (t.id !== trackId) return t;
    const next = change(t);
    if (next.name === t.name && next.program === t.program && next.isDrums === t.isDrums) return t;
    changed = true;
    return next;
  });
  return changed ? { ...clip, tracks } : clip;
}

export function renameTrack(trackId: string, name: string): Edit {
  const trimmed = name.trim();
  return edit("Rename track", (clip) => (trimmed === "" ? clip : changeTrack(clip, trackId, (t) => ({ ...t, name: trimmed }))));
}

/** Sets a track's General MIDI program, and whether it is a drum track when given. */
export function setProgram(trackId: string, program: number, isDrums?: boolean): Edit {
  const p = clamp(Math.round(program), 0, 127);
  return edit("Change instrument", (clip) => changeTrack(clip, trackId, (t) => ({ ...t, program: p, isDrums: isDrums ?? t.isDrums })));
}

/** Takes out the given notes and puts new ones in their place, as one step (a varied selection, a filled gap). */
export function replaceNotes(ids: Ids, newNotes: readonly PlacedNote[], label = "Replace notes", newId: IdSource = randomId): Edit {
  const selected = new Set(ids);
  const placed = withFreshIds(newNotes, 0, newId);
  return edit(label, (clip) => insertNotes(removeNotes(clip, selected), placed));
}

export interface MergeOptions {
  /** Beats added to every incoming note: the end of the context for a continuation. */
  shiftBeats?: number;
  /**
   * Incoming tracks join an existing track of the same name (and kind, drums or not) instead of
   * becoming new tracks: a continuation of the same parts.
   */
  joinByName?: boolean;
  label?: string;
}

function sameName(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

/**
 * Lands a clip (a model's answer, with ids) in this one: notes shifted, tracks joined by name or
 * added, the length grown to hold the answer. Tracks past the synth's limit are left out.
 */
export function mergeClip(incoming: Clip, options: MergeOptions = {}): Edit {
  const shift = options.shiftBeats ?? 0;
  return edit(options.label ?? "Add the answer", (clip) => {
    const tracks = [...clip.tracks];
    const shifted = (n: Note): Note => (shift === 0 ? n : { ...n, start: tidy(n.start + shift) });
    for (const t of incoming.tracks) {
      if (t.notes.length === 0) continue;
      const at = options.joinByName === true ? tracks.findIndex((e) => sameName(e.name, t.name) && e.isDrums === t.isDrums) : -1;
      const existing = tracks[at];
      if (existing !== undefined) {
        tracks[at] = { ...existing, notes: [...existing.notes, ...t.notes.map(shifted)] };
      } else if (tracks.length < maxTracks) {
        tracks.push({ ...t, notes: t.notes.map(shifted) });
      }
    }
    const length = Math.max(clip.lengthBeats, tidy(shift + incoming.lengthBeats));
    return withTracks({ ...clip, lengthBeats: length }, tracks);
  });
}

/** The whole clip replaced (a file opened, a take reopened), undoable like any edit. */
export function replaceClip(next: Clip, label = "Open clip"): Edit {
  return edit(label, () => next);
}

/** Several edits as one undo step, applied in order. */
export function combine(label: string, edits: readonly Edit[]): Edit {
  return edit(label, (clip) => edits.reduce((c, e) => e.apply(c), clip));
}

// ---- Grid ------------------------------------------------------------------------------------

export interface GridSize {
  id: "bar" | "group" | "beat" | "half" | "quarter" | "tripletBeat" | "tripletHalf";
  /** "Bar", "1/4", "1/8T": note values as a musician names them. */
  label: string;
  /** Grid step in quarter-note beats. */
  beats: number;
}

/** Note value of a length in quarter-note beats: 1 → "1/4", 1/3 → "1/8T", 1.5 → "3/8". */
export function noteValueLabel(beats: number): string {
  const whole = 4 / beats;
  const powerOfTwo = (x: number): boolean =>
    Math.abs(x - Math.round(x)) < 1e-9 && Math.round(x) >= 1 && (Math.round(x) & (Math.round(x) - 1)) === 0;
  if (powerOfTwo(whole)) return `1/${Math.round(whole)}`;
  if (powerOfTwo((whole * 2) / 3)) return `1/${Math.round((whole * 2) / 3)}T`;
  if (Math.abs(beats * 2 - Math.round(beats * 2)) < 1e-9) return `${Math.round(beats * 2)}/8`;
  return `${tidy(beats)} beats`;
}

/**
 * Grid sizes for a time signature: the bar, its beat (the denominator's note value), half and
 * quarter beats, and triplets (three in the time of two beats, and of one).
 */
export function gridSizes(timeSig: readonly [number, number], groups?: readonly number[]): GridSize[] {
  const [n, d] = timeSig;
  const beat = 4 / d;
  const bar = n * beat;
  // Even groups of several units (6/8, 9/8, 12/8) are the felt beat: a grid of its own.
  const group =
    groups !== undefined && groups.length > 1 && groups.every((g) => g === groups[0]) && (groups[0] ?? 1) > 1
      ? (groups[0] ?? 1) * beat
      : null;
  const sizes: GridSize[] = [
    { id: "bar", label: "Bar", beats: bar },
    ...(group === null ? [] : [{ id: "group" as const, label: `${noteValueLabel(group)} (beat)`, beats: group }]),
    { id: "beat", label: noteValueLabel(beat), beats: beat },
    { id: "half", label: noteValueLabel(beat / 2), beats: beat / 2 },
    { id: "quarter", label: noteValueLabel(beat / 4), beats: beat / 4 },
    { id: "tripletBeat", label: noteValueLabel((beat * 2) / 3), beats: (beat * 2) / 3 },
    { id: "tripletHalf", label: noteValueLabel(beat / 3), beats: beat / 3 },
  ];
  return sizes;
}

/** The grid line nearest to a beat. */
export function snapToGrid(beat: number, grid: number): number {
  if (!(grid > 0)) return beat;
  return tidy(Math.round(tidy(beat / grid)) * grid);
}

/** The grid line at or before a beat (where a click inside a cell draws its note). */
export function snapDown(beat: number, grid: number): number {
  if (!(grid > 0)) return beat;
  return tidy(Math.floor(tidy(beat / grid)) * grid);
}
