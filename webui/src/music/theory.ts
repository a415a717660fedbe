// Keys, scales, note names and bar arithmetic. Beats are quarter notes throughout, as in the clip.

/** Tonic names offered for keys, one spelling per pitch class (the common one for key signatures). */
export const keyNames: readonly string[] = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"];

const sharpNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const flatNames = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"];

export type ScaleId =
  | "major"
  | "minor"
  | "harmonicMinor"
  | "melodicMinor"
  | "dorian"
  | "phrygian"
  | "lydian"
  | "mixolydian"
  | "locrian"
  | "majorPentatonic"
  | "minorPentatonic"
  | "blues"
  | "chromatic";

export interface Scale {
  id: ScaleId;
  /** Name as a musician reads it after the tonic: "D harmonic minor". */
  name: string;
  /** Semitones above the tonic, ascending, starting with 0. */
  intervals: readonly number[];
}

export const scales: readonly Scale[] = [
  { id: "major", name: "major", intervals: [0, 2, 4, 5, 7, 9, 11] },
  { id: "minor", name: "minor", intervals: [0, 2, 3, 5, 7, 8, 10] },
  { id: "harmonicMinor", name: "harmonic minor", intervals: [0, 2, 3, 5, 7, 8, 11] },
  { id: "melodicMinor", name: "melodic minor", intervals: [0, 2, 3, 5, 7, 9, 11] },
  { id: "dorian", name: "dorian", intervals: [0, 2, 3, 5, 7, 9, 10] },
  { id: "phrygian", name: "phrygian", intervals: [0, 1, 3, 5, 7, 8, 10] },
  { id: "lydian", name: "lydian", intervals: [0, 2, 4, 6, 7, 9, 11] },
  { id: "mixolydian", name: "mixolydian", intervals: [0, 2, 4, 5, 7, 9, 10] },
  { id: "locrian", name: "locrian", intervals: [0, 1, 3, 5, 6, 8, 10] },
  { id: "majorPentatonic", name: "major pentatonic", intervals: [0, 2, 4, 7, 9] },
  { id: "minorPentatonic", name: "minor pentatonic", intervals: [0, 3, 5, 7, 10] },
  { id: "blues", name: "blues", intervals: [0, 3, 5, 6, 7, 10] },
  { id: "chromatic", name: "chromatic", intervals: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] },
];

export function scaleById(id: ScaleId): Scale {
  return scales.find((s) => s.id === id) ?? (scales[0] as Scale);
}

const letterPitchClass: Readonly<Record<string, number>> = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

function accidentalShift(text: string): number | null {
  let shift = 0;
  for (const ch of text) {
    if (ch === "#" || ch === "♯") shift += 1;
    else if (ch === "b" || ch === "♭") shift -= 1;
    else if (ch === "x" || ch === "𝄪") shift += 2;
    else return null;
  }
  return shift;
}

/** Pitch class 0–11 of a note name without octave ("C#", "Eb", "bb"), or null. */
export function pitchClassOf(name: string): number | null {
  const m = /^\s*([A-Ga-g])([#♯b♭x𝄪]*)\s*$/u.exec(name);
  if (m === null) return null;
  const base = letterPitchClass[(m[1] ?? "").toLowerCase()];
  const shift = accidentalShift(m[2] ?? "");
  if (base === undefined || shift === null) return null;
  return (((base + shift) % 12) + 12) % 12;
}

/**
 * MIDI key of a note name with octave, C4 = 60 ("C#4" = 61, "Eb2" = 39, "B#3" = 60, "C-1" = 0),
 * or null when the text is not a note name or the key is outside 0–127.
 */
export function noteNameToMidi(name: string): number | null {
  const m = /^\s*([A-Ga-g])([#♯b♭x𝄪]*)\s*(-?\d{1,2})\s*$/u.exec(name);
  if (m === null) return null;
  const base = letterPitchClass[(m[1] ?? "").toLowerCase()];
  const shift = accidentalShift(m[2] ?? "");
  if (base === undefined || shift === null) return null;
  const midi = (Number(m[3]) + 1) * 12 + base + shift;
  return midi >= 0 && midi <= 127 ? midi : null;
}

/** Note name of a MIDI key with octave, C4 = 60; sharps unless flats are asked for. */
export function midiToNoteName(midi: number, options: { flats?: boolean } = {}): string {
  const names = options.flats === true ? flatNames : sharpNames;
  const pc = ((Math.round(midi) % 12) + 12) % 12;
  return `${names[pc] ?? "?"}${Math.floor(Math.round(midi) / 12) - 1}`;
}

/** Pitch classes of a key's scale, ascending from the tonic's. */
export function scalePitchClasses(key: string, scale: ScaleId): number[] {
  const tonic = pitchClassOf(key) ?? 0;
  return scaleById(scale).intervals.map((i) => (tonic + i) % 12);
}

const letters = ["C", "D", "E", "F", "G", "A", "B"];

/**
 * The scale's notes spelled as a musician writes them: seven-note scales use each letter once
 * ("F# G# A# B C# D# E#"); others take sharps, or flats when the tonic is spelled with one.
 */
export function scaleNoteNames(key: string, scale: ScaleId): string[] {
  const pcs = scalePitchClasses(key, scale);
  const tonicLetter = letters.indexOf((key.trim()[0] ?? "C").toUpperCase());
  if (pcs.length === 7 && tonicLetter >= 0) {
    return pcs.map((pc, i) => {
      const letter = letters[(tonicLetter + i) % 7] ?? "C";
      const natural = letterPitchClass[letter.toLowerCase()] ?? 0;
      const shift = ((pc - natural + 18) % 12) - 6;
      const accidental = shift > 0 ? "#".repeat(shift) : "b".repeat(-shift);
      return Math.abs(shift) <= 2 ? letter + accidental : (sharpNames[pc] ?? "");
    });
  }
  const names = key.includes("b") ? flatNames : sharpNames;
  return pcs.map((pc) => names[pc] ?? "");
}

export function isInScale(pitch: number, key: string, scale: ScaleId): boolean {
  return scalePitchClasses(key, scale).includes(((Math.round(pitch) % 12) + 12) % 12);
}

/** "D minor", "F# dorian". */
export function keyLabel(key: string, scale: ScaleId): string {
  return `${key} ${scaleById(scale).name}`;
}

export type TimeSignature = readonly [numerator: number, denominator: number];

/** Numerator 1–32 and a power-of-two denominator 1–32. */
export function isValidTimeSignature(timeSig: TimeSignature): boolean {
  const [n, d] = timeSig;
  return Number.isInteger(n) && n >= 1 && n <= 32 && [1, 2, 4, 8, 16, 32].includes(d);
}

/** Quarter-note beats in one bar: 4/4 → 4, 6/8 → 3, 3/4 → 3, 7/8 → 3.5, 2/2 → 4. */
export function beatsPerBar(timeSig: TimeSignature): number {
  const [n, d] = timeSig;
  return (n * 4) / d;
}

/** Length in quarter-note beats of a number of bars. */
export function lengthBeatsFor(bars: number, timeSig: TimeSignature): number {
  return bars * beatsPerBar(timeSig);
}

/** Whole and partial bars in a length of beats. */
export function barsIn(lengthBeats: number, timeSig: TimeSignature): number {
  return lengthBeats / beatsPerBar(timeSig);
}
