// Notes in words, as a musician says them: "E4, bar 2 beat 3, quarter note, velocity 90, Keys".
// What a screen reader speaks for the roll, and what the table of notes shows. No DOM here.

import { drumShortName } from "./generalMidi";
import { beatsPerBar, midiToNoteName, pitchClassOf, type ScaleId, type TimeSignature } from "./theory";

/** What a note's words depend on besides the note: the meter, and the key for spelling. */
export interface Wording {
  timeSig: TimeSignature;
  key: string;
  scale: ScaleId;
}

const near = (a: number, b: number): boolean => Math.abs(a - b) < 1e-6;

// Semitones from a mode's tonic down to its relative major's tonic, which sets the key signature.
const toRelativeMajor: Readonly<Record<ScaleId, number>> = {
  major: 0,
  majorPentatonic: 0,
  lydian: 5,
  mixolydian: 7,
  chromatic: 0,
  minor: 9,
  harmonicMinor: 9,
  melodicMinor: 9,
  minorPentatonic: 9,
  blues: 9,
  dorian: 2,
  phrygian: 4,
  locrian: 11,
};
// F, Bb, Eb, Ab, Db and Gb major are written with flats.
const flatMajors = new Set([5, 10, 3, 8, 1, 6]);

/** True when the key is written with flats: a flat in the tonic's name, or a flat key signature. */
export function keyUsesFlats(key: string, scale: ScaleId): boolean {
  if (/[b♭]/u.test(key.slice(1))) return true;
  if (/[#♯]/u.test(key)) return false;
  const tonic = pitchClassOf(key) ?? 0;
  return flatMajors.has((tonic - toRelativeMajor[scale] + 12) % 12);
}

/** "F#4" in E minor, "Gb4" in Db major. */
export function spellPitch(pitch: number, key: string, scale: ScaleId): string {
  return midiToNoteName(pitch, { flats: keyUsesFlats(key, scale) });
}

/** What a note is called on its track: its pitch, or on a drum track the drum it plays. */
export function noteName(pitch: number, isDrums: boolean, wording: Wording): string {
  return isDrums ? drumShortName(pitch) : spellPitch(pitch, wording.key, wording.scale);
}

function tidy(x: number): string {
  return String(Math.round(x * 100) / 100);
}

// Parts of a beat that have a spoken name, in fractions of the meter's beat.
const beatParts: ReadonlyArray<[fraction: number, words: string]> = [
  [1 / 2, "and a half"],
  [1 / 4, "and a quarter"],
  [3 / 4, "and three quarters"],
  [1 / 3, "triplet 2"],
  [2 / 3, "triplet 3"],
];

/**
 * Where a beat falls, counted in the meter's own beats (quarters in 4/4, eighths in 6/8 and
 * 7/8): "bar 2 beat 3", "bar 1 beat 2 and a half", "bar 3 beat 1 triplet 2".
 */
export function describePosition(beat: number, timeSig: TimeSignature): string {
  const barBeats = beatsPerBar(timeSig);
  const unit = 4 / timeSig[1];
  const bar = Math.floor(beat / barBeats + 1e-9);
  const counted = (beat - bar * barBeats) / unit;
  const whole = Math.floor(counted + 1e-6);
  const part = counted - whole;
  if (near(part, 0)) return `bar ${bar + 1} beat ${whole + 1}`;
  const named = beatParts.find(([f]) => near(part, f));
  return named === undefined ? `bar ${bar + 1} beat ${tidy(whole + 1 + part)}` : `bar ${bar + 1} beat ${whole + 1} ${named[1]}`;
}

// Note values in quarter-note beats, longest first.
const noteValues: ReadonlyArray<[beats: number, name: string]> = [
  [4, "whole note"],
  [3, "dotted half note"],
  [8 / 3, "whole-note triplet"],
  [2, "half note"],
  [1.5, "dotted quarter note"],
  [4 / 3, "half-note triplet"],
  [1, "quarter note"],
  [0.75, "dotted eighth note"],
  [2 / 3, "quarter-note triplet"],
  [0.5, "eighth note"],
  [0.375, "dotted sixteenth note"],
  [1 / 3, "eighth-note triplet"],
  [0.25, "sixteenth note"],
  [1 / 6, "sixteenth-note triplet"],
  [0.125, "thirty-second note"],
  [0.0625, "sixty-fourth note"],
];

/** A length as a note value ("dotted quarter note", "eighth-note triplet"), else in beats. */
export function describeLength(beats: number): string {
  const named = noteValues.find(([b]) => near(b, beats));
  if (named !== undefined) return named[1];
  return near(beats, 1) ? "1 beat" : `${tidy(beats)} beats`;
}

/** A grid step or a distance as words: "a sixteenth", "a quarter-note triplet", "2.5 beats". */
export function describeStep(beats: number): string {
  const named = noteValues.find(([b]) => near(b, beats));
  if (named === undefined) return describeLength(beats);
  const name = named[1].replace(/ note$/, "");
  return /^[aeiou]/.test(name) ? `an ${name}` : `a ${name}`;
}

export interface NoteFacts {
  pitch: number;
  start: number;
  duration: number;
  velocity: number;
}

/** "E4, bar 2 beat 3, quarter note, velocity 90, Keys". */
export function describeNote(note: NoteFacts, track: { name: string; isDrums: boolean }, wording: Wording): string {
  return [
    noteName(note.pitch, track.isDrums, wording),
    describePosition(note.start, wording.timeSig),
    describeLength(note.duration),
    `velocity ${Math.round(note.velocity)}`,
    track.name,
  ].join(", ");
}

/** "1 note", "3 notes". */
export function countNotes(n: number): string {
  return n === 1 ? "1 note" : `${n} notes`;
}

/** "up a semitone", "down 3 semitones", "up an octave", "down 2 octaves". */
export function describeInterval(semitones: number): string {
  const way = semitones > 0 ? "up" : "down";
  const size = Math.abs(semitones);
  if (size % 12 === 0) return `${way} ${size === 12 ? "an octave" : `${size / 12} octaves`}`;
  return `${way} ${size === 1 ? "a semitone" : `${size} semitones`}`;
}

interface Placed {
  note: NoteFacts;
  track: { name: string; isDrums: boolean };
}

function placedById(clip: {
  tracks: ReadonlyArray<{ name: string; isDrums: boolean; notes: ReadonlyArray<NoteFacts & { id: string }> }>;
}): Map<string, Placed> {
  const byId = new Map<string, Placed>();
  for (const track of clip.tracks) for (const note of track.notes) byId.set(note.id, { note, track });
  return byId;
}

/** The one value every item shares, or null when they differ. */
function shared(values: readonly number[]): number | null {
  const first = values[0];
  if (first === undefined) return null;
  return values.every((v) => near(v, first)) ? first : null;
}

type ClipLike = Parameters<typeof placedById>[0];

/**
 * What an edit did, in words: "3 notes up a semitone", "1 note a sixteenth later: F4, bar 1 beat
 * 2 and a quarter", "Deleted 2 notes", "Added Snare, bar 1 beat 3, …". Null when nothing changed.
 */
export function describeChange(before: ClipLike, after: ClipLike, wording: Wording): string | null {
  const was = placedById(before);
  const now = placedById(after);
  const removed = [...was.keys()].filter((id) => !now.has(id));
  const added = [...now.keys()].filter((id) => !was.has(id));
  const changed = [...now.entries()].filter(([id, p]) => {
    const old = was.get(id)?.note;
    return (
      old !== undefined &&
      (old.pitch !== p.note.pitch ||
        !near(old.start, p.note.start) ||
        !near(old.duration, p.note.duration) ||
        old.velocity !== p.note.velocity)
    );
  });
  const short = (p: Placed) => `${noteName(p.note.pitch, p.track.isDrums, wording)}, ${describePosition(p.note.start, wording.timeSig)}`;
  const parts: string[] = [];
  if (removed.length > 0) {
    const only = removed.length === 1 ? was.get(removed[0] as string) : undefined;
    parts.push(only !== undefined ? `Deleted ${short(only)}` : `Deleted ${countNotes(removed.length)}`);
  }
  if (added.length > 0) {
    const only = added.length === 1 ? now.get(added[0] as string) : undefined;
    parts.push(only !== undefined ? `Added ${describeNote(only.note, only.track, wording)}` : `Added ${countNotes(added.length)}`);
  }
  if (changed.length > 0) {
    const pairs = changed.map(([id, p]) => ({ old: (was.get(id) as Placed).note, p }));
    const what: string[] = [];
    const dPitch = shared(pairs.map(({ old, p }) => p.note.pitch - old.pitch));
    const drumsOnly = pairs.every(({ p }) => p.track.isDrums);
    if (dPitch === null) what.push("to new pitches");
    else if (dPitch !== 0)
      what.push(
        drumsOnly && pairs.length === 1
          ? `from ${drumShortName(pairs[0]?.old.pitch ?? 0)} to ${drumShortName(pairs[0]?.p.note.pitch ?? 0)}`
          : describeInterval(dPitch),
      );
    const dStart = shared(pairs.map(({ old, p }) => p.note.start - old.start));
    if (dStart === null) what.push("moved to the grid");
    else if (!near(dStart, 0)) what.push(`${describeStep(Math.abs(dStart))} ${dStart > 0 ? "later" : "earlier"}`);
    const dLength = shared(pairs.map(({ old, p }) => p.note.duration - old.duration));
    if (dLength === null) what.push("to new lengths");
    else if (!near(dLength, 0)) what.push(`${describeStep(Math.abs(dLength))} ${dLength > 0 ? "longer" : "shorter"}`);
    const dVelocity = shared(pairs.map(({ old, p }) => p.note.velocity - old.velocity));
    if (dVelocity === null) what.push("to new velocities");
    else if (dVelocity !== 0) what.push(`${dVelocity > 0 ? "louder" : "softer"} by ${Math.abs(dVelocity)}`);
    const one = pairs.length === 1 ? pairs[0] : undefined;
    const tail = one === undefined ? "" : `: ${describeNote(one.p.note, one.p.track, wording)}`;
    parts.push(`${countNotes(pairs.length)} ${what.join(", ")}${tail}`);
  }
  return parts.length === 0 ? null : parts.join(". ");
}

interface TrackLike {
  name: string;
  isDrums: boolean;
  notes: ReadonlyArray<NoteFacts>;
}

/**
 * The clip in a few sentences: its size and meter, each track's notes and range (drums by the
 * drums they use), and the notes of one bar, for a listener who cannot see the roll.
 */
export function describeClip(
  clip: { tempo: number; lengthBeats: number; tracks: readonly TrackLike[] },
  wording: Wording,
  bar: number,
): string {
  const barBeats = beatsPerBar(wording.timeSig);
  const bars = Math.max(1, Math.ceil(clip.lengthBeats / barBeats - 1e-9));
  const head = `${clip.tracks.length === 1 ? "1 track" : `${clip.tracks.length} tracks`}, ${bars === 1 ? "1 bar" : `${bars} bars`} of ${wording.timeSig[0]}/${wording.timeSig[1]} at ${Math.round(clip.tempo)} BPM.`;
  const tracks = clip.tracks.map((t) => {
    if (t.notes.length === 0) return `${t.name}: no notes.`;
    if (t.isDrums) {
      const drums = [...new Set([...t.notes].sort((a, b) => a.pitch - b.pitch).map((n) => drumShortName(n.pitch)))];
      return `${t.name}: ${countNotes(t.notes.length)}, ${drums.join(", ")}.`;
    }
    const low = Math.min(...t.notes.map((n) => n.pitch));
    const high = Math.max(...t.notes.map((n) => n.pitch));
    const range =
      low === high ? `all ${noteName(low, false, wording)}` : `${noteName(low, false, wording)} to ${noteName(high, false, wording)}`;
    return `${t.name}: ${countNotes(t.notes.length)}, ${range}.`;
  });
  const from = (bar - 1) * barBeats;
  const inBar = clip.tracks
    .map((t) => {
      const names = [...t.notes]
        .filter((n) => n.start >= from - 1e-6 && n.start < from + barBeats - 1e-6)
        .sort((a, b) => a.start - b.start || b.pitch - a.pitch)
        .map((n) => noteName(n.pitch, t.isDrums, wording));
      return names.length === 0 ? null : `${t.name} ${names.join(" ")}`;
    })
    .filter((x): x is string => x !== null);
  const barLine = `Bar ${bar}: ${inBar.length === 0 ? "no notes start here" : inBar.join("; ")}.`;
  return [head, ...tracks, barLine].join(" ");
}
