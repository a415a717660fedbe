// Meters as they are felt: a bar is a row of beat groups counted in the time signature's unit.
// 4/4 is four groups of one quarter, 6/8 two groups of three eighths, 7/8 a grouping the
// musician chooses (2+2+3 unless told). The roll's lines, the feel tools' strong and weak
// positions and the request to the model all read the same groups. Beats are quarter notes.

import { beatsPerBar, type TimeSignature } from "./theory";

/** Group lengths in units of the denominator; they add up to the numerator. */
export type BeatGroups = readonly number[];

/**
 * The usual grouping of a meter: compound meters (6/8, 9/8, 12/8) in threes, odd eighths in twos
 * closed by a three (5/8 → 2+3, 7/8 → 2+2+3), everything else one group per beat.
 */
export function defaultGroups(timeSig: TimeSignature): number[] {
  const [n, d] = timeSig;
  if (d >= 8 && n > 3 && n % 3 === 0) return new Array<number>(n / 3).fill(3);
  if (d >= 8 && n > 3 && n % 2 === 1) return [...new Array<number>((n - 3) / 2).fill(2), 3];
  if (d >= 8 && n > 3) return new Array<number>(n / 2).fill(2);
  return new Array<number>(n).fill(1);
}

/** The grouping to use: the chosen one when it fits the meter, otherwise the usual one. */
export function groupsFor(timeSig: TimeSignature, chosen?: BeatGroups | null): number[] {
  if (chosen !== undefined && chosen !== null && fitsMeter(chosen, timeSig)) return [...chosen];
  return defaultGroups(timeSig);
}

function fitsMeter(groups: BeatGroups, timeSig: TimeSignature): boolean {
  return (
    groups.length > 0 &&
    groups.every((g) => Number.isInteger(g) && g >= 1 && g <= timeSig[0]) &&
    groups.reduce((s, g) => s + g, 0) === timeSig[0]
  );
}

/** Reads "2+2+3" (or "2 2 3") for a meter; null when it does not add up to the bar. */
export function parseGroups(text: string, timeSig: TimeSignature): number[] | null {
  const parts = text
    .trim()
    .split(/\s*[+\s,]\s*/)
    .filter((p) => p !== "");
  if (parts.length === 0 || parts.some((p) => !/^\d{1,2}$/.test(p))) return null;
  const groups = parts.map(Number);
  return fitsMeter(groups, timeSig) ? groups : null;
}

/** "2+2+3". */
export function groupsText(groups: BeatGroups): string {
  return groups.join("+");
}

/** Groupings worth offering for a meter: the usual one first, then the other orders of twos and threes. */
export function groupingChoices(timeSig: TimeSignature): number[][] {
  const [n, d] = timeSig;
  const usual = defaultGroups(timeSig);
  if (d < 8 || n < 5 || n > 13) return [usual];
  const found: number[][] = [];
  const walk = (left: number, acc: number[]): void => {
    if (found.length >= 12) return;
    if (left === 0) found.push(acc);
    else for (const g of [2, 3]) if (g <= left) walk(left - g, [...acc, g]);
  };
  walk(n, []);
  const key = groupsText(usual);
  return [usual, ...found.filter((g) => groupsText(g) !== key)];
}

/** Where each group starts within the bar, in quarter-note beats (7/8 as 2+2+3 → 0, 1, 2). */
export function groupStarts(timeSig: TimeSignature, groups: BeatGroups): number[] {
  const unit = 4 / timeSig[1];
  const starts: number[] = [];
  let at = 0;
  for (const g of groups) {
    starts.push(at * unit);
    at += g;
  }
  return starts;
}

/** How strong a position is: the bar's first beat, a group's first beat, another unit, or between units. */
export type Strength = "downbeat" | "group" | "unit" | "between";

export interface MeterGrid {
  barBeats: number;
  unit: number;
  starts: readonly number[];
}

export function meterGrid(timeSig: TimeSignature, groups: BeatGroups): MeterGrid {
  return { barBeats: beatsPerBar(timeSig), unit: 4 / timeSig[1], starts: groupStarts(timeSig, groups) };
}

const near = 1e-6;

/** The strength of a beat of the clip, within a tolerance of a 32nd of a unit for played notes. */
export function strengthAt(beat: number, grid: MeterGrid, tolerance = grid.unit / 32): Strength {
  // Called for every note of a clip by the feel tools: plain loops, no closures.
  const within = tolerance + near;
  const inBar = beat - Math.floor(beat / grid.barBeats + near) * grid.barBeats;
  if (Math.abs(inBar) <= within || Math.abs(inBar - grid.barBeats) <= within) return "downbeat";
  for (let i = 0; i < grid.starts.length; ++i) if (Math.abs(inBar - (grid.starts[i] as number)) <= within) return "group";
  const units = inBar / grid.unit;
  return Math.abs(units - Math.round(units)) * grid.unit <= within ? "unit" : "between";
}

/** Strong beats: the bar's first and each group's first. */
export function isStrong(beat: number, grid: MeterGrid, tolerance?: number): boolean {
  const s = strengthAt(beat, grid, tolerance);
  return s === "downbeat" || s === "group";
}

/** The bar a beat lies in (its start and end), for keeping moved notes inside it. */
export function barAround(beat: number, barBeats: number): { start: number; end: number } {
  const start = Math.floor(beat / barBeats + near) * barBeats;
  return { start, end: start + barBeats };
}

/** The meter as the model reads it: "7/8, each bar grouped 2+2+3 eighths". */
export function meterText(timeSig: TimeSignature, groups: BeatGroups): string {
  const unitName: Readonly<Record<number, string>> = {
    1: "whole notes",
    2: "half notes",
    4: "quarter notes",
    8: "eighths",
    16: "sixteenths",
    32: "thirty-seconds",
  };
  return `${timeSig[0]}/${timeSig[1]}, each bar grouped ${groupsText(groups)} ${unitName[timeSig[1]] ?? "units"}`;
}
