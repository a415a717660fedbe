// Feel: swing, humanise, accents and grooves taken from the musician's own playing. Each tool is
// an edit of the selected notes with an amount, pure and deterministic, so the same amount gives
// the same notes in the live preview and in the edit that lands. Beats are quarter notes.

import type { Note } from "./clip";
import { mapSelected, minNoteDuration, tidy, type Edit } from "./edits";
import { barAround, meterGrid, strengthAt, type BeatGroups, type MeterGrid } from "./meter";
import { clamp } from "./numbers";
import { beatsPerBar, type TimeSignature } from "./theory";

type Ids = Iterable<string>;

const eps = 1e-6;

function velocityOf(v: number): number {
  return clamp(Math.round(v), 1, 127);
}

// ---- Swing -----------------------------------------------------------------------------------

export type SwingGrid = "8th" | "16th";

export const swingRange = { min: 50, max: 75 } as const;

/**
 * Swing: each pair of grid steps inside a bar becomes long-short. A note on the pair's second step
 * (the off-beat) moves to `percent` of the pair; notes elsewhere stay. An off-beat note that ended
 * within its pair keeps its end, so it gets shorter as it moves later, as swung notes do. Notes
 * within a quarter of a step of the off-beat count as on it (played notes are never exact).
 */
export function swing(ids: Ids, grid: SwingGrid, percent: number, timeSig: TimeSignature): Edit {
  const list = [...ids];
  const step = grid === "8th" ? 0.5 : 0.25;
  const p = clamp(percent, swingRange.min, swingRange.max) / 100;
  const barBeats = beatsPerBar(timeSig);
  const shift = 2 * step * p - step;
  const tolerance = step / 4;
  return {
    label: `Swing ${Math.round(p * 100)} %`,
    apply: (clip) =>
      shift === 0
        ? clip
        : mapSelected(clip, list, (n) => {
            const bar = barAround(n.start, barBeats);
            const inBar = n.start - bar.start;
            const pair = Math.floor((inBar + tolerance) / (2 * step));
            const pairStart = pair * 2 * step;
            const offBeat = pairStart + step;
            // An unpaired last step (the odd eighth of a 7/8 bar) has no partner to swing against.
            if (Math.abs(inBar - offBeat) > tolerance + eps || pairStart + 2 * step > barBeats + eps) return n;
            const start = tidy(n.start + shift);
            const end = n.start + n.duration;
            const pairEnd = bar.start + pairStart + 2 * step;
            const duration = end <= pairEnd + tolerance ? Math.max(Math.min(minNoteDuration, n.duration), tidy(end - start)) : n.duration;
            return { ...n, start, duration };
          }),
  };
}

// ---- Humanise --------------------------------------------------------------------------------

export interface HumaniseOptions {
  /** 0 leaves the notes, 1 is the full spread. */
  amount: number;
  seed: number;
  /** Largest timing change at full amount, in beats (a 64th by default). */
  timingBeats?: number;
  /** Largest velocity change at full amount. */
  velocitySpread?: number;
}

/** A 32-bit hash of a text (FNV-1a), to give each note its own draw from the seed. */
function hashText(text: string, seed: number): number {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (let i = 0; i < text.length; ++i) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

/** mulberry32: small, fast and good enough for spreading notes. */
function randomFrom(state: number): () => number {
  let a = state >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A draw in -1…1 that falls mostly near 0, as a player's small errors do. */
function softDraw(random: () => number): number {
  return (random() + random() + random() - 1.5) / 1.5;
}

/** How much of the spread a position takes: downbeats least, group starts less, the rest fully. */
const humaniseWeight: Readonly<Record<string, number>> = { downbeat: 0.35, group: 0.65, unit: 1, between: 1 };

/**
 * Humanise: small changes of timing and velocity, seeded per note (its id with the seed), so the
 * same seed gives the same notes whatever else is selected. Lighter on downbeats than off-beats;
 * a note never leaves its bar nor starts before the clip; velocities stay within 1–127.
 */
export function humanise(ids: Ids, options: HumaniseOptions, timeSig: TimeSignature, groups: BeatGroups): Edit {
  const list = [...ids];
  const amount = clamp(options.amount, 0, 1);
  const timing = (options.timingBeats ?? 1 / 16) * amount;
  const spread = (options.velocitySpread ?? 24) * amount;
  const grid = meterGrid(timeSig, groups);
  const seed = Math.round(options.seed) >>> 0;
  return {
    label: `Humanise ${Math.round(amount * 100)} %`,
    apply: (clip) =>
      amount === 0
        ? clip
        : mapSelected(clip, list, (n) => {
            const random = randomFrom(hashText(n.id, seed));
            const weight = humaniseWeight[strengthAt(n.start, grid)] ?? 1;
            const bar = barAround(n.start, grid.barBeats);
            const low = Math.max(0, bar.start);
            const high = bar.end - 1 / 960;
            const start = tidy(clamp(n.start + softDraw(random) * timing * weight, low, Math.max(low, high)));
            const velocity = velocityOf(n.velocity + softDraw(random) * spread * weight);
            return { ...n, start, velocity };
          }),
  };
}

// ---- Accents ---------------------------------------------------------------------------------

/** Velocity changes at full amount for each kind of position in the bar. */
export interface AccentShape {
  downbeat: number;
  /** The second, fourth… beat group: 2 and 4 in 4/4, the second three in 6/8. */
  backbeat: number;
  /** The other group starts. */
  beat: number;
  /** Half-way through a beat, or the inner eighths of a group of eighths. */
  offbeat: number;
  /** Everything finer. */
  other: number;
}

export interface AccentPreset {
  id: string;
  label: string;
  shape: AccentShape;
}

export const accentPresets: readonly AccentPreset[] = [
  { id: "downbeats", label: "Downbeats", shape: { downbeat: 20, backbeat: 6, beat: 8, offbeat: -8, other: -14 } },
  { id: "backbeat", label: "Backbeat", shape: { downbeat: 6, backbeat: 20, beat: 0, offbeat: -8, other: -14 } },
  { id: "offbeats", label: "Off-beats", shape: { downbeat: -4, backbeat: -2, beat: -4, offbeat: 16, other: -10 } },
  { id: "groups", label: "Group starts", shape: { downbeat: 18, backbeat: 12, beat: 12, offbeat: -6, other: -12 } },
];

export type AccentPosition = keyof AccentShape;

/** The kind of position a beat of the clip has, for accents. */
export function accentPosition(beat: number, grid: MeterGrid, tolerance = grid.unit / 32): AccentPosition {
  const strength = strengthAt(beat, grid, tolerance);
  if (strength === "downbeat") return "downbeat";
  const inBar = beat - barAround(beat, grid.barBeats).start;
  let index = 0;
  for (let i = 0; i < grid.starts.length; ++i) if ((grid.starts[i] as number) <= inBar + tolerance + eps) index = i;
  if (strength === "group") return index % 2 === 1 ? "backbeat" : "beat";
  const groupStart = grid.starts[index] as number;
  const groupEnd = grid.starts[index + 1] ?? grid.barBeats;
  const rel = inBar - groupStart;
  const length = groupEnd - groupStart;
  if (strength === "unit") return "offbeat";
  // A group of one unit (a quarter in 4/4) has its off-beat half-way.
  if (Math.abs(length - grid.unit) < eps && Math.abs(rel - length / 2) <= tolerance + eps) return "offbeat";
  return "other";
}

/** Accents: each note's velocity moves by its position's value in the shape, scaled by `amount` (0–1). */
export function accents(ids: Ids, shape: AccentShape, amount: number, timeSig: TimeSignature, groups: BeatGroups): Edit {
  const list = [...ids];
  const a = clamp(amount, 0, 1);
  const grid = meterGrid(timeSig, groups);
  return {
    label: `Accents ${Math.round(a * 100)} %`,
    apply: (clip) =>
      a === 0
        ? clip
        : mapSelected(clip, list, (n) => ({ ...n, velocity: velocityOf(n.velocity + shape[accentPosition(n.start, grid)] * a) })),
  };
}

// ---- Grooves ---------------------------------------------------------------------------------

/** The feel of a played part: per grid step of a bar, the average timing offset and velocity. */
export interface Groove {
  name: string;
  timeSig: [number, number];
  /** Grid step in beats: 0.25 for sixteenths. */
  step: number;
  /** Average offset from the step, in beats, per step of the bar (0 where nothing was played). */
  offsets: number[];
  /** Average velocity per step, or null where nothing was played. */
  velocities: Array<number | null>;
  /** Notes the groove was taken from. */
  noteCount: number;
}

export const maxGrooves = 64;

function stepOf(beat: number, barBeats: number, step: number): { barStart: number; index: number; steps: number } {
  const steps = Math.max(1, Math.round(barBeats / step));
  const bar = barAround(beat, barBeats);
  const index = Math.round((beat - bar.start) / step);
  // A note played just before the next bar's downbeat belongs to that downbeat.
  return index >= steps ? { barStart: bar.end, index: 0, steps } : { barStart: bar.start, index, steps };
}

/**
 * Takes a groove from played notes: each note counts toward the grid step nearest to it. Null
 * when there are no notes. Chords count once per note, so a strummed chord's spread is kept.
 */
export function extractGroove(
  notes: ReadonlyArray<Pick<Note, "start" | "velocity">>,
  timeSig: TimeSignature,
  step: number,
  name: string,
): Groove | null {
  if (notes.length === 0 || !(step > 0)) return null;
  const barBeats = beatsPerBar(timeSig);
  const steps = Math.max(1, Math.round(barBeats / step));
  const offsetSum = new Array<number>(steps).fill(0);
  const velocitySum = new Array<number>(steps).fill(0);
  const count = new Array<number>(steps).fill(0);
  for (const n of notes) {
    const at = stepOf(n.start, barBeats, step);
    offsetSum[at.index] = (offsetSum[at.index] ?? 0) + (n.start - (at.barStart + at.index * step));
    velocitySum[at.index] = (velocitySum[at.index] ?? 0) + n.velocity;
    count[at.index] = (count[at.index] ?? 0) + 1;
  }
  return {
    name: name.trim() === "" ? "Groove" : name.trim().slice(0, 80),
    timeSig: [timeSig[0], timeSig[1]],
    step,
    offsets: offsetSum.map((s, i) => ((count[i] ?? 0) === 0 ? 0 : tidy(s / (count[i] as number)))),
    velocities: velocitySum.map((s, i) => ((count[i] ?? 0) === 0 ? null : Math.round(s / (count[i] as number)))),
    noteCount: notes.length,
  };
}

/**
 * Applies a groove: each note moves toward its grid step plus the groove's offset for that step,
 * and its velocity toward the groove's, by `amount` (0 leaves the notes, 1 puts them exactly on
 * the groove). A step where the groove had no notes pulls to the straight grid and keeps velocity.
 */
export function applyGroove(ids: Ids, groove: Groove, amount: number, timeSig: TimeSignature): Edit {
  const list = [...ids];
  const a = clamp(amount, 0, 1);
  const barBeats = beatsPerBar(timeSig);
  const size = groove.offsets.length;
  return {
    label: `Groove "${groove.name}" ${Math.round(a * 100)} %`,
    apply: (clip) =>
      a === 0 || size === 0
        ? clip
        : mapSelected(clip, list, (n) => {
            const at = stepOf(n.start, barBeats, groove.step);
            const i = at.index % size;
            const target = at.barStart + at.index * groove.step + (groove.offsets[i] ?? 0);
            const start = Math.max(0, tidy(n.start + (target - n.start) * a));
            const wanted = groove.velocities[i];
            const velocity = wanted === null || wanted === undefined ? n.velocity : velocityOf(n.velocity + (wanted - n.velocity) * a);
            return { ...n, start, velocity };
          }),
  };
}

/** Reads stored grooves leniently; a damaged entry is left out rather than stopping the project. */
export function readGrooves(v: unknown): Groove[] {
  if (!Array.isArray(v)) return [];
  const out: Groove[] = [];
  for (const item of v.slice(0, maxGrooves)) {
    if (typeof item !== "object" || item === null) continue;
    const r = item as Record<string, unknown>;
    const sig = r["timeSig"];
    const offsets = r["offsets"];
    const velocities = r["velocities"];
    const step = r["step"];
    if (typeof r["name"] !== "string" || typeof step !== "number" || !(step > 0) || step > 4) continue;
    if (!Array.isArray(sig) || typeof sig[0] !== "number" || typeof sig[1] !== "number") continue;
    if (
      !Array.isArray(offsets) ||
      !Array.isArray(velocities) ||
      offsets.length !== velocities.length ||
      offsets.length === 0 ||
      offsets.length > 512
    )
      continue;
    if (!offsets.every((o) => typeof o === "number" && Number.isFinite(o) && Math.abs(o) <= step)) continue;
    if (!velocities.every((x) => x === null || (typeof x === "number" && x >= 1 && x <= 127))) continue;
    out.push({
      name: r["name"].slice(0, 80),
      timeSig: [sig[0], sig[1]],
      step,
      offsets: offsets as number[],
      velocities: velocities as Array<number | null>,
      noteCount: typeof r["noteCount"] === "number" ? r["noteCount"] : 0,
    });
  }
  return out;
}
