// Figures a musician steers by, measured per part of a clip: how busy it is, where it sits, how
// syncopated and how repetitive. The same figures describe the clip on the roll and each answer,
// so "busier than this" and "did the model listen?" are both numbers.

import type { Clip, Track } from "./clip";
import { isStrong, meterGrid, type BeatGroups } from "./meter";
import { barsIn, beatsPerBar, midiToNoteName, type TimeSignature } from "./theory";

export interface Register {
  lowest: number;
  highest: number;
  /** The middle pitch of all the part's notes; the lower of the two middle ones for an even count, so it is always a played pitch. */
  median: number;
  lowestName: string;
  highestName: string;
  medianName: string;
}

export interface PartFigures {
  trackId: string;
  name: string;
  isDrums: boolean;
  /** Notes that start inside the clip; the figures below count only these. */
  notes: number;
  /** Notes per bar: notes divided by the clip's length in bars (a part-bar counts as its fraction). */
  density: number;
  /** Lowest, highest and median pitch; null for a part without notes. */
  register: Register | null;
  /**
   * Onsets are the distinct times at which notes start (a chord is one onset).
   * `offBeatShare`: the share of onsets that fall off the felt beats (the bar's first beat and
   * each beat group's first, so in 6/8 the two dotted quarters), 0–1.
   * `onsetPositions`: how many different places within the bar onsets fall on, across all bars.
   */
  complexity: { offBeatShare: number; onsetPositions: number };
  /**
   * The share of the part's bars with notes whose pattern (each note's place in the bar and pitch)
   * is exactly that of an earlier bar, 0–1. A one-bar figure played four times gives 0.75; four
   * different bars give 0. Bars without notes are left out.
   */
  repetition: number;
}

export interface ClipFigures {
  /** The clip's length in bars, a part-bar as its fraction. */
  bars: number;
  parts: PartFigures[];
}

/** Positions are compared on a grid of 1/960 of a quarter note, fine enough for triplets and quintuplets, coarse enough to forgive float noise. */
const ticksPerBeat = 960;

export function clipFigures(clip: Clip, timeSig: TimeSignature, groups: BeatGroups): ClipFigures {
  const bars = clip.lengthBeats > 0 ? barsIn(clip.lengthBeats, timeSig) : 0;
  return { bars, parts: clip.tracks.map((t) => partFigures(t, clip.lengthBeats, bars, timeSig, groups)) };
}

function partFigures(track: Track, lengthBeats: number, bars: number, timeSig: TimeSignature, groups: BeatGroups): PartFigures {
  const notes = track.notes.filter((n) => n.start >= 0 && n.start < lengthBeats);
  const grid = meterGrid(timeSig, groups);
  const barTicks = Math.round(beatsPerBar(timeSig) * ticksPerBeat);

  const onsets = new Set<number>();
  for (const n of notes) onsets.add(Math.round(n.start * ticksPerBeat));
  let offBeat = 0;
  const positions = new Set<number>();
  for (const tick of onsets) {
    if (!isStrong(tick / ticksPerBeat, grid)) offBeat += 1;
    positions.add(tick % barTicks);
  }

  const patterns = new Map<number, Array<[number, number]>>();
  for (const n of notes) {
    const tick = Math.round(n.start * ticksPerBeat);
    const bar = Math.floor(tick / barTicks);
    const list = patterns.get(bar) ?? [];
    list.push([tick - bar * barTicks, n.pitch]);
    patterns.set(bar, list);
  }
  const seen = new Set<string>();
  let repeats = 0;
  for (const bar of [...patterns.keys()].sort((a, b) => a - b)) {
    const key = (patterns.get(bar) ?? []).sort((a, b) => a[0] - b[0] || a[1] - b[1]).join(" ");
    if (seen.has(key)) repeats += 1;
    else seen.add(key);
  }

  return {
    trackId: track.id,
    name: track.name,
    isDrums: track.isDrums,
    notes: notes.length,
    density: bars > 0 ? notes.length / bars : 0,
    register: registerOf(notes.map((n) => n.pitch)),
    complexity: { offBeatShare: onsets.size > 0 ? offBeat / onsets.size : 0, onsetPositions: positions.size },
    repetition: patterns.size > 0 ? repeats / patterns.size : 0,
  };
}

function registerOf(pitches: number[]): Register | null {
  if (pitches.length === 0) return null;
  const sorted = [...pitches].sort((a, b) => a - b);
  const lowest = sorted[0] as number;
  const highest = sorted[sorted.length - 1] as number;
  const median = sorted[Math.floor((sorted.length - 1) / 2)] as number;
  return {
    lowest,
    highest,
    median,
    lowestName: midiToNoteName(lowest),
    highestName: midiToNoteName(highest),
    medianName: midiToNoteName(median),
  };
}

/** An asked span of a figure; min and max may be equal for one value. */
export interface Span {
  min: number;
  max: number;
}

/** What a musician asks of one part, in the figures' own terms; anything left out is not asked. */
export interface PartSteering {
  /** The part as the request names it ("bass"). */
  part: string;
  notesPerBar?: Span;
  /** MIDI pitches. */
  register?: { lowest: number; highest: number };
  /** Shares 0–1, written as percentages. */
  offBeatShare?: Span;
  onsetPositions?: Span;
  repetition?: Span;
}

/**
 * The steering as one concrete instruction with numbers, for the request to the model:
 * "bass: 6 to 10 notes per bar, between E1 and E3". Spans given the wrong way round are turned
 * about and values are kept to what a clip can have; null when nothing is asked.
 */
export function steeringInstruction(s: PartSteering): string | null {
  const said: string[] = [];
  if (s.notesPerBar !== undefined) said.push(`${spanText(s.notesPerBar, 0, Infinity, plain)} notes per bar`);
  if (s.register !== undefined) {
    const [low, high] = ordered(clamp(Math.round(s.register.lowest), 0, 127), clamp(Math.round(s.register.highest), 0, 127));
    said.push(low === high ? `all on ${midiToNoteName(low)}` : `between ${midiToNoteName(low)} and ${midiToNoteName(high)}`);
  }
  if (s.offBeatShare !== undefined) said.push(`${spanText(s.offBeatShare, 0, 1, percent)} of onsets off the beat`);
  if (s.onsetPositions !== undefined)
    said.push(`onsets on ${spanText(s.onsetPositions, 0, Infinity, (v) => String(Math.round(v)))} different places in the bar`);
  if (s.repetition !== undefined) said.push(`${spanText(s.repetition, 0, 1, percent)} of bars repeating an earlier bar exactly`);
  return said.length === 0 ? null : `${s.part}: ${said.join(", ")}`;
}

function spanText(span: Span, least: number, most: number, show: (v: number) => string): string {
  const [low, high] = ordered(clamp(span.min, least, most), clamp(span.max, least, most));
  const [a, b] = [show(low), show(high)];
  return a === b ? a : `${a} to ${b}`;
}

function ordered(a: number, b: number): [number, number] {
  return a <= b ? [a, b] : [b, a];
}

function clamp(v: number, least: number, most: number): number {
  return Number.isFinite(v) ? Math.min(most, Math.max(least, v)) : least;
}

/** Up to one decimal, no trailing zero: 6, 2.5. */
function plain(v: number): string {
  return String(Math.round(v * 10) / 10);
}

function percent(v: number): string {
  return `${Math.round(v * 100)}%`;
}
