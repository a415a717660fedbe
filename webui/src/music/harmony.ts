// Notes against the chord lane: fitting a part to the chords under it, and measuring how well a
// part sits on them. Pure; beats are quarter notes from the clip's start.

import type { Clip, Note } from "./clip";
import { chordAt, chordScale, parseChordSymbol, type ChordSpan, type ChordSymbol } from "./chords";
import { mapSelected, type Edit } from "./edits";
import { isStrong, meterGrid, type BeatGroups } from "./meter";
import type { ScaleId, TimeSignature } from "./theory";

export interface FitOptions {
  key: string;
  scale: ScaleId;
  timeSig: TimeSignature;
  groups: BeatGroups;
  /**
   * Longest note, in beats, that may stay outside its chord's scale: on a weak position and
   * moving by step between its neighbours (a chromatic passing or neighbour note). 0 keeps none.
   */
  chromaticAllowance: number;
}

const pc = (p: number): number => ((p % 12) + 12) % 12;

/** The nearest pitch whose class is in `allowed`; chord tones win ties, then the lower pitch. */
function nearestPitch(pitch: number, allowed: readonly number[], chordTones: readonly number[]): number {
  for (let d = 1; d <= 6; ++d) {
    const options = [pitch - d, pitch + d].filter((p) => p >= 0 && p <= 127 && allowed.includes(pc(p)));
    const chordTone = options.find((p) => chordTones.includes(pc(p)));
    if (chordTone !== undefined) return chordTone;
    if (options[0] !== undefined) return options[0];
  }
  return pitch;
}

export interface FitPlan {
  edit: Edit;
  /** Notes the edit moves. */
  moved: number;
}

/**
 * Fit to chords: every selected pitched note that clashes with the chord under it (its pitch
 * class is outside that chord's scale) moves to the nearest scale tone, or to the nearest chord
 * tone when it falls on a strong beat. Notes in the scale stay, and so do chromatic passing notes
 * within the allowance. Drum notes and notes with no chord above them are left alone.
 */
export function fitToChords(clip: Clip, ids: Iterable<string>, lane: readonly ChordSpan[], options: FitOptions): FitPlan {
  const selected = new Set(ids);
  const grid = meterGrid(options.timeSig, options.groups);
  const symbols = new Map<string, { symbol: ChordSymbol; scale: number[] }>();
  const chordFor = (name: string): { symbol: ChordSymbol; scale: number[] } | null => {
    const known = symbols.get(name);
    if (known !== undefined) return known;
    const symbol = parseChordSymbol(name);
    if (symbol === null) return null;
    const made = { symbol, scale: chordScale(symbol, options.key, options.scale) };
    symbols.set(name, made);
    return made;
  };
  const targets = new Map<string, number>();
  for (const track of clip.tracks) {
    if (track.isDrums) continue;
    const ordered = [...track.notes].sort((a, b) => a.start - b.start || a.pitch - b.pitch);
    ordered.forEach((n, i) => {
      if (!selected.has(n.id)) return;
      const span = chordAt(lane, n.start);
      const chord = span === null ? null : chordFor(span.name);
      if (chord === null) return;
      const p = pc(n.pitch);
      const tones = chord.symbol.tones;
      if (tones.includes(p) || chord.scale.includes(p)) return;
      const strong = isStrong(n.start, grid);
      if (!strong && n.duration <= options.chromaticAllowance + 1e-9 && isStepwise(ordered, i)) return;
      const to = nearestPitch(n.pitch, strong ? tones : chord.scale, tones);
      if (to !== n.pitch) targets.set(n.id, to);
    });
  }
  const moved = targets.size;
  return {
    moved,
    edit: {
      label: "Fit to chords",
      apply: (c) => (moved === 0 ? c : mapSelected(c, targets.keys(), (n) => ({ ...n, pitch: targets.get(n.id) ?? n.pitch }))),
    },
  };
}

/** A note reached and left by step (a semitone or a tone) from the notes around it in its part. */
function isStepwise(ordered: readonly Note[], i: number): boolean {
  const n = ordered[i] as Note;
  let before: Note | undefined;
  for (let j = i - 1; j >= 0; --j)
    if ((ordered[j] as Note).start < n.start - 1e-9) {
      before = ordered[j];
      break;
    }
  let after: Note | undefined;
  for (let j = i + 1; j < ordered.length; ++j)
    if ((ordered[j] as Note).start > n.start + 1e-9) {
      after = ordered[j];
      break;
    }
  if (before === undefined || after === undefined) return false;
  return (
    Math.abs(before.pitch - n.pitch) <= 2 && Math.abs(after.pitch - n.pitch) <= 2 && before.pitch !== n.pitch && after.pitch !== n.pitch
  );
}

export interface ChordToneCount {
  /** Pitched notes starting on a strong beat (a bar's or a beat group's first) with a chord above them. */
  onStrongBeats: number;
  /** Of those, the ones whose pitch is a tone of that chord. */
  chordTones: number;
}

/** Just what the chord-tone count reads of a clip: a model's answer (no ids) serves as well as the roll's. */
export interface PitchedTracks {
  tracks: ReadonlyArray<{ isDrums: boolean; notes: ReadonlyArray<{ pitch: number; start: number }> }>;
}

/**
 * How many notes on strong beats are chord tones, for the answer's check line. `shiftBeats` is
 * where the notes' beat 0 lies on the lane (an answer landing after the context).
 */
export function chordTonesOnStrongBeats(
  clip: PitchedTracks,
  lane: readonly ChordSpan[],
  timeSig: TimeSignature,
  groups: BeatGroups,
  shiftBeats = 0,
): ChordToneCount {
  const grid = meterGrid(timeSig, groups);
  const tonesOf = new Map<string, number[] | null>();
  let onStrongBeats = 0;
  let chordTones = 0;
  if (lane.length === 0) return { onStrongBeats, chordTones };
  for (const track of clip.tracks) {
    if (track.isDrums) continue;
    for (const n of track.notes) {
      const beat = n.start + shiftBeats;
      if (!isStrong(beat, grid)) continue;
      const span = chordAt(lane, beat);
      if (span === null) continue;
      let tones = tonesOf.get(span.name);
      if (tones === undefined) {
        tones = parseChordSymbol(span.name)?.tones ?? null;
        tonesOf.set(span.name, tones);
      }
      if (tones === null) continue;
      onStrongBeats += 1;
      if (tones.includes(pc(n.pitch))) chordTones += 1;
    }
  }
  return { onStrongBeats, chordTones };
}

/** The answer line's sentence on the chords: "Chord tones on strong beats: 14 of 16." (none without a lane). */
export function chordToneSentences(
  clip: PitchedTracks,
  lane: readonly ChordSpan[],
  timeSig: TimeSignature,
  groups: BeatGroups,
  shiftBeats = 0,
): string[] {
  const count = chordTonesOnStrongBeats(clip, lane, timeSig, groups, shiftBeats);
  return count.onStrongBeats === 0 ? [] : [`Chord tones on strong beats: ${count.chordTones} of ${count.onStrongBeats}.`];
}

/** The pitch classes the roll marks at a beat: the chord's scale when following the lane. */
export function scaleAtBeat(
  lane: readonly ChordSpan[],
  beat: number,
  key: string,
  scale: ScaleId,
): { scale: number[]; tones: number[] } | null {
  const span = chordAt(lane, beat);
  const symbol = span === null ? null : parseChordSymbol(span.name);
  return symbol === null ? null : { scale: chordScale(symbol, key, scale), tones: symbol.tones };
}
