// Chords as musicians write them: naming what a set of pitches sounds ("Am7", "C/E"), reading a
// typed progression ("Dm7 | G7 | Cmaj7 / A7"), the lane of chords over a clip, and detecting that
// lane from the notes. Pure; beats are quarter notes from the clip's start.

import type { Clip } from "./clip";
import { beatsPerBar, keyNames, pitchClassOf, scaleById, scalePitchClasses, type ScaleId, type TimeSignature } from "./theory";

interface Quality {
  /** Written after the root: "", "m", "m7b5". */
  suffix: string;
  /** Semitones above the root. */
  tones: readonly number[];
  /** The fifth may be left out of the voicing (it is in most four- and five-note chords). */
  fifthOptional: boolean;
}

// Order is preference when one set of notes reads as two chords over the same bass.
const qualities: readonly Quality[] = [
  { suffix: "", tones: [0, 4, 7], fifthOptional: false },
  { suffix: "m", tones: [0, 3, 7], fifthOptional: false },
  { suffix: "7", tones: [0, 4, 7, 10], fifthOptional: true },
  { suffix: "maj7", tones: [0, 4, 7, 11], fifthOptional: true },
  { suffix: "m7", tones: [0, 3, 7, 10], fifthOptional: true },
  { suffix: "sus4", tones: [0, 5, 7], fifthOptional: false },
  { suffix: "sus2", tones: [0, 2, 7], fifthOptional: false },
  { suffix: "dim", tones: [0, 3, 6], fifthOptional: false },
  { suffix: "aug", tones: [0, 4, 8], fifthOptional: false },
  { suffix: "m7b5", tones: [0, 3, 6, 10], fifthOptional: false },
  { suffix: "dim7", tones: [0, 3, 6, 9], fifthOptional: false },
  { suffix: "6", tones: [0, 4, 7, 9], fifthOptional: true },
  { suffix: "m6", tones: [0, 3, 7, 9], fifthOptional: true },
  { suffix: "add9", tones: [0, 2, 4, 7], fifthOptional: true },
  { suffix: "9", tones: [0, 2, 4, 7, 10], fifthOptional: true },
  { suffix: "7sus4", tones: [0, 5, 7, 10], fifthOptional: true },
  { suffix: "m9", tones: [0, 2, 3, 7, 10], fifthOptional: true },
  { suffix: "maj9", tones: [0, 2, 4, 7, 11], fifthOptional: true },
  { suffix: "madd9", tones: [0, 2, 3, 7], fifthOptional: true },
];

/** Chord kinds a palette offers and a reader accepts, as written after the root. */
export const chordSuffixes: readonly string[] = qualities.map((q) => q.suffix);

const pc = (p: number): number => ((Math.round(p) % 12) + 12) % 12;

function maskOf(pcs: Iterable<number>): number {
  let m = 0;
  for (const p of pcs) m |= 1 << pc(p);
  return m;
}

// Every quality on every root, as bit masks: with and without its fifth.
interface Reading {
  root: number;
  quality: number;
  mask: number;
  complete: boolean;
}
const readings: Reading[] = [];
for (let root = 0; root < 12; ++root) {
  qualities.forEach((q, quality) => {
    const full = maskOf(q.tones.map((t) => root + t));
    readings.push({ root, quality, mask: full, complete: true });
    if (q.fifthOptional) readings.push({ root, quality, mask: full & ~(1 << pc(root + 7)), complete: false });
  });
}

function spell(pitchClass: number): string {
  return keyNames[pc(pitchClass)] ?? "C";
}

const letterNames = ["C", "D", "E", "F", "G", "A", "B"];
const naturalPcs = [0, 2, 4, 5, 7, 9, 11];

/**
 * A bass note spelled as the chord's own tone: the third of E is G#, not Ab ("E/G#"); the
 * fifth of Caug is G#. Notes outside the chord take the usual spelling.
 */
function spellBass(root: number, bass: number, suffix: string): string {
  const interval = pc(bass - root);
  const quality = qualities.find((q) => q.suffix === suffix);
  if (quality === undefined || !quality.tones.includes(interval)) return spell(bass);
  const steps = [0, 1, 1, 2, 2, 3, 4, 4, suffix === "aug" ? 4 : 5, 5, 6, 6][interval] ?? 0;
  const rootLetter = letterNames.indexOf(spell(root)[0] ?? "C");
  const letterIndex = (rootLetter + steps) % 7;
  const shift = ((pc(bass - (naturalPcs[letterIndex] ?? 0)) + 6) % 12) - 6;
  if (Math.abs(shift) > 1) return spell(bass);
  return (letterNames[letterIndex] ?? "C") + (shift === 1 ? "#" : shift === -1 ? "b" : "");
}

/**
 * The chord a set of MIDI pitches sounds, as musicians write it: "C", "Am7", "F#m7b5", "Gsus4",
 * "C/E", "Dm7/C"; null when no chord fits (fewer than three pitch classes, or a cluster no chord
 * names). The lowest pitch is the bass; a bass that is not the root is written after a slash.
 * A complete chord wins over one missing its fifth, a root in the bass over a slash chord, and
 * otherwise the simpler chord.
 */
export function chordName(pitches: readonly number[]): string | null {
  if (pitches.length === 0) return null;
  let lowest = Infinity;
  for (const p of pitches) if (Number.isFinite(p) && p < lowest) lowest = p;
  if (!Number.isFinite(lowest)) return null;
  const mask = maskOf(pitches.filter((p) => Number.isFinite(p)));
  const bass = pc(lowest);
  let best: Reading | null = null;
  let bestScore = Infinity;
  for (const r of readings) {
    if (r.mask !== mask) continue;
    // Lower is better: completeness first, then the root in the bass, then the simpler quality.
    const score = (r.complete ? 0 : 1000) + (r.root === bass ? 0 : 100) + r.quality;
    if (score < bestScore) {
      bestScore = score;
      best = r;
    }
  }
  if (best === null) return null;
  const name = spell(best.root) + (qualities[best.quality] as Quality).suffix;
  const suffix = (qualities[best.quality] as Quality).suffix;
  return best.root === bass ? name : `${name}/${spellBass(best.root, bass, suffix)}`;
}

// ---- Chord symbols ---------------------------------------------------------------------------

export interface ChordSymbol {
  /** As musicians write it, normalised: "F#m7b5", "C/E". */
  name: string;
  root: number;
  /** Pitch class of the bass: the root's unless a slash names another. */
  bass: number;
  suffix: string;
  /** Pitch classes of the chord (and its bass), ascending from the root's. */
  tones: number[];
}

// Other spellings musicians type for the same kinds.
const suffixAliases: Readonly<Record<string, string>> = {
  "": "",
  maj: "",
  M: "",
  major: "",
  m: "m",
  min: "m",
  "-": "m",
  minor: "m",
  "7": "7",
  dom7: "7",
  maj7: "maj7",
  M7: "maj7",
  Δ: "maj7",
  Δ7: "maj7",
  ma7: "maj7",
  m7: "m7",
  min7: "m7",
  "-7": "m7",
  m7b5: "m7b5",
  "m7♭5": "m7b5",
  ø: "m7b5",
  ø7: "m7b5",
  "-7b5": "m7b5",
  dim: "dim",
  "°": "dim",
  o: "dim",
  dim7: "dim7",
  "°7": "dim7",
  o7: "dim7",
  aug: "aug",
  "+": "aug",
  sus: "sus4",
  sus4: "sus4",
  sus2: "sus2",
  "6": "6",
  m6: "m6",
  min6: "m6",
  add9: "add9",
  add2: "add9",
  "9": "9",
  "7sus4": "7sus4",
  "7sus": "7sus4",
  m9: "m9",
  min9: "m9",
  maj9: "maj9",
  M9: "maj9",
  madd9: "madd9",
  "m(add9)": "madd9",
};

/** Reads one chord symbol ("Am7", "Bb/D", "F#ø"); null when it is not one. */
export function parseChordSymbol(text: string): ChordSymbol | null {
  const m = /^([A-Ga-g])([#♯b♭]?)([^/]*)(?:\/([A-Ga-g][#♯b♭]?))?$/u.exec(text.trim());
  if (m === null) return null;
  const root = pitchClassOf((m[1] ?? "").toUpperCase() + (m[2] ?? ""));
  const suffix = suffixAliases[m[3] ?? ""];
  if (root === null || suffix === undefined) return null;
  const quality = qualities.find((q) => q.suffix === suffix) as Quality;
  const bass = m[4] === undefined ? root : pitchClassOf(m[4][0]?.toUpperCase() + m[4].slice(1));
  if (bass === null) return null;
  const tones = quality.tones.map((t) => (root + t) % 12);
  if (!tones.includes(bass)) tones.push(bass);
  const name = spell(root) + suffix + (bass === root ? "" : `/${spellBass(root, bass, suffix)}`);
  return { name, root, bass, suffix, tones };
}

// ---- The chord lane --------------------------------------------------------------------------

/** One chord of the lane: from `start` for `duration` beats. */
export interface ChordSpan {
  start: number;
  duration: number;
  name: string;
}

export type ProgressionResult = { ok: true; chords: ChordSpan[] } | { ok: false; error: string };

/**
 * Reads a typed progression. Bars are separated by "|", or each chord is a bar when there is no
 * "|"; a "/" standing alone splits a bar into halves ("Cmaj7 / A7"), and several chords in one
 * "|" bar share it equally. "%" repeats the bar before. Slash chords ("C/E") keep their slash.
 */
export function parseProgression(text: string, timeSig: TimeSignature): ProgressionResult {
  const bar = beatsPerBar(timeSig);
  const trimmed = text.trim();
  if (trimmed === "") return { ok: true, chords: [] };
  const bars: string[][] = [];
  if (trimmed.includes("|")) {
    for (const cell of trimmed.split("|")) {
      const tokens = cell
        .trim()
        .split(/\s+/)
        .filter((t) => t !== "" && t !== "/");
      if (tokens.length > 0) bars.push(tokens);
    }
  } else {
    const tokens = trimmed.split(/\s+/);
    for (let i = 0; i < tokens.length; ++i) {
      const t = tokens[i] as string;
      if (t === "/") continue;
      if (tokens[i - 1] === "/" && bars.length > 0) (bars[bars.length - 1] as string[]).push(t);
      else bars.push([t]);
    }
  }
  const chords: ChordSpan[] = [];
  let previous: string[] | null = null;
  for (let b = 0; b < bars.length; ++b) {
    let cell = bars[b] as string[];
    if (cell.length === 1 && cell[0] === "%") {
      if (previous === null) return { ok: false, error: 'A "%" repeats the bar before it, and there is none before the first bar.' };
      cell = previous;
    }
    const names: string[] = [];
    for (const token of cell) {
      const symbol = parseChordSymbol(token);
      if (symbol === null)
        return {
          ok: false,
          error: `"${token}" in bar ${b + 1} is not a chord Quarvel can read; write it like C, Am7, F#m7b5, Gsus4 or C/E.`,
        };
      names.push(symbol.name);
    }
    names.forEach((name, i) => chords.push({ start: b * bar + (i * bar) / names.length, duration: bar / names.length, name }));
    previous = cell;
  }
  return { ok: true, chords: mergeRepeats(chords) };
}

/** The lane written back as a progression, one cell per bar: "Am | F | C / G". */
export function progressionText(chords: readonly ChordSpan[], timeSig: TimeSignature): string {
  const bar = beatsPerBar(timeSig);
  if (chords.length === 0) return "";
  const end = Math.max(...chords.map((c) => c.start + c.duration));
  const cells: string[] = [];
  for (let b = 0; b * bar < end - 1e-9; ++b) {
    const from = b * bar;
    const inBar = chords.filter((c) => c.start < from + bar - 1e-9 && c.start + c.duration > from + 1e-9);
    const names = inBar.map((c) => c.name);
    cells.push(names.length === 0 ? "%" : names.join(" / "));
  }
  return cells.join(" | ");
}

/** The chord sounding at a beat, or null. */
export function chordAt(chords: readonly ChordSpan[], beat: number): ChordSpan | null {
  for (const c of chords) if (beat >= c.start - 1e-9 && beat < c.start + c.duration - 1e-9) return c;
  return null;
}

/** Neighbouring spans of the same chord become one. */
export function mergeRepeats(chords: readonly ChordSpan[]): ChordSpan[] {
  const merged: ChordSpan[] = [];
  for (const c of chords) {
    const last = merged[merged.length - 1];
    if (last !== undefined && last.name === c.name && Math.abs(last.start + last.duration - c.start) < 1e-9)
      merged[merged.length - 1] = { ...last, duration: last.duration + c.duration };
    else merged.push({ ...c });
  }
  return merged;
}

/** Reads a stored lane leniently: spans without a readable chord or a positive length are left out. */
export function readChordLane(v: unknown): ChordSpan[] {
  if (!Array.isArray(v)) return [];
  const out: ChordSpan[] = [];
  for (const item of v.slice(0, 4096)) {
    if (typeof item !== "object" || item === null) continue;
    const r = item as Record<string, unknown>;
    const start = r["start"];
    const duration = r["duration"];
    const symbol = typeof r["name"] === "string" ? parseChordSymbol(r["name"]) : null;
    if (typeof start !== "number" || typeof duration !== "number" || !Number.isFinite(start) || !Number.isFinite(duration)) continue;
    if (start < 0 || duration <= 0 || symbol === null) continue;
    out.push({ start, duration, name: symbol.name });
  }
  return out.sort((a, b) => a.start - b.start);
}

// ---- Detection -------------------------------------------------------------------------------

/**
 * The chords of a clip, one per bar or half bar, heard from every pitched track. Each pitch class
 * weighs by how long it sounds in the span, more when it starts on the span's first beat; the
 * lowest sounding pitch is the bass. Weak, short pitch classes (passing tones) are left out, one
 * at a time, until `chordName` names what is left. Spans with no chord are left empty.
 */
export function detectChords(clip: Clip, timeSig: TimeSignature, per: "bar" | "half" = "bar"): ChordSpan[] {
  const span = beatsPerBar(timeSig) / (per === "half" ? 2 : 1);
  const notes = clip.tracks.filter((t) => !t.isDrums).flatMap((t) => t.notes);
  notes.sort((a, b) => a.start - b.start);
  const count = Math.ceil(clip.lengthBeats / span - 1e-9);
  const found: ChordSpan[] = [];
  let first = 0;
  for (let i = 0; i < count; ++i) {
    const from = i * span;
    const to = from + span;
    while (first < notes.length && (notes[first]?.start ?? 0) + 16 * span < from) first += 1;
    const weight = new Array<number>(12).fill(0);
    const lowestOf = new Array<number>(12).fill(128);
    // The bass is the lowest note sounding as the span begins (a walking bass's first note),
    // not a low passing note later in it.
    let bassAtStart = 128;
    for (let j = first; j < notes.length; ++j) {
      const n = notes[j];
      if (n === undefined || n.start >= to - 1e-9) break;
      const overlap = Math.min(to, n.start + n.duration) - Math.max(from, n.start);
      if (overlap <= 1e-9) continue;
      const p = pc(n.pitch);
      const onset = Math.abs(n.start - from) < 1e-6 ? 1.5 : 1;
      weight[p] = (weight[p] ?? 0) + overlap * onset;
      lowestOf[p] = Math.min(lowestOf[p] ?? 128, n.pitch);
      if (n.start <= from + 1e-6) bassAtStart = Math.min(bassAtStart, n.pitch);
    }
    if (bassAtStart < 128) {
      // Below every other pitch, keeping its pitch class.
      const bassPc = pc(bassAtStart);
      lowestOf[bassPc] = bassPc + 12 * Math.floor((Math.min(...lowestOf) - 1 - bassPc) / 12);
    }
    const name = nameFromWeights(weight, lowestOf, span);
    if (name !== null) found.push({ start: from, duration: span, name });
  }
  return mergeRepeats(found);
}

function nameFromWeights(weight: readonly number[], lowestOf: readonly number[], span: number): string | null {
  let present = weight.map((w, p) => ({ p, w })).filter((e) => e.w > span * 0.1);
  const nameOf = (set: ReadonlyArray<{ p: number }>): string | null => chordName(set.map((e) => lowestOf[e.p] ?? 60));
  const withoutWeakest = (): Array<{ p: number; w: number }> => {
    let weakest = 0;
    present.forEach((e, i) => {
      if (e.w < (present[weakest] as { w: number }).w) weakest = i;
    });
    return present.filter((_, i) => i !== weakest);
  };
  while (present.length >= 3) {
    const strongest = Math.max(...present.map((e) => e.w));
    const weakest = Math.min(...present.map((e) => e.w));
    const fewer = withoutWeakest();
    // A faint pitch class (a passing tone) is heard past when the chord stands without it.
    if (weakest < strongest * 0.3 && fewer.length >= 3 && nameOf(fewer) !== null) {
      present = fewer;
      continue;
    }
    const name = nameOf(present);
    if (name !== null) return name;
    present = fewer;
  }
  return null;
}

// ---- Scales per chord ------------------------------------------------------------------------

// The scale a chord brings when it is not of the key: intervals above its root.
const chordScaleIntervals: Readonly<Record<string, readonly number[]>> = {
  "": [0, 2, 4, 5, 7, 9, 11],
  maj7: [0, 2, 4, 5, 7, 9, 11],
  "6": [0, 2, 4, 5, 7, 9, 11],
  add9: [0, 2, 4, 5, 7, 9, 11],
  maj9: [0, 2, 4, 5, 7, 9, 11],
  sus2: [0, 2, 4, 5, 7, 9, 11],
  sus4: [0, 2, 4, 5, 7, 9, 10],
  "7": [0, 2, 4, 5, 7, 9, 10],
  "9": [0, 2, 4, 5, 7, 9, 10],
  "7sus4": [0, 2, 4, 5, 7, 9, 10],
  m: [0, 2, 3, 5, 7, 8, 10],
  m7: [0, 2, 3, 5, 7, 9, 10],
  m9: [0, 2, 3, 5, 7, 9, 10],
  madd9: [0, 2, 3, 5, 7, 8, 10],
  m6: [0, 2, 3, 5, 7, 9, 11],
  m7b5: [0, 1, 3, 5, 6, 8, 10],
  dim: [0, 2, 3, 5, 6, 8, 9, 11],
  dim7: [0, 2, 3, 5, 6, 8, 9, 11],
  aug: [0, 2, 4, 6, 8, 10],
};

/**
 * The scale that goes with a chord: the key's own scale when every chord tone is in it, otherwise
 * the chord's own (a borrowed chord brings its scale: major for major chords, mixolydian for
 * dominants, aeolian or dorian for minors, locrian for half-diminished). Pitch classes, sorted.
 */
export function chordScale(symbol: ChordSymbol, key: string, scale: ScaleId): number[] {
  const keyPcs = key.trim() === "" || scale === "chromatic" ? [] : scalePitchClasses(key, scale);
  if (keyPcs.length >= 7 && symbol.tones.every((t) => keyPcs.includes(t))) return [...keyPcs].sort((a, b) => a - b);
  const intervals = chordScaleIntervals[symbol.suffix] ?? [0, 2, 4, 5, 7, 9, 11];
  const pcs = new Set(intervals.map((i) => (symbol.root + i) % 12));
  for (const t of symbol.tones) pcs.add(t);
  return [...pcs].sort((a, b) => a - b);
}

/** The diatonic triads and sevenths of a key, for a palette: "C", "Dm", "Em", … then "Cmaj7", "Dm7", …. */
export function paletteFor(key: string, scale: ScaleId): string[] {
  const intervals = scaleById(scale).intervals;
  if (intervals.length !== 7) return paletteFor(key, "major");
  const tonic = 48 + (pitchClassOf(key) ?? 0);
  const triads: string[] = [];
  const sevenths: string[] = [];
  for (let i = 0; i < 7; ++i) {
    const stack = [0, 2, 4, 6].map((s) => tonic + (intervals[(i + s) % 7] as number) + 12 * Math.floor((i + s) / 7));
    const triad = chordName(stack.slice(0, 3));
    const seventh = chordName(stack);
    if (triad !== null) triads.push(triad);
    if (seventh !== null) sevenths.push(seventh);
  }
  return [...triads, ...sevenths];
}
