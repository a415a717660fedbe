// The piano roll's arithmetic, apart from drawing: where a beat and a pitch fall on the canvas,
// which grid lines show, and which notes lie in view. No DOM here.

export interface Viewport {
  /** Beat at the left edge. */
  beatStart: number;
  /** CSS pixels per beat. */
  pxPerBeat: number;
  /** Highest pitch fully at the top edge. */
  pitchTop: number;
  /** CSS pixels per semitone row. */
  rowHeight: number;
  width: number;
  height: number;
  /**
   * Drum lanes: the drum keys drawn as rows, lowest first. Rows then count lanes rather than
   * semitones (`pitchTop` is the lane row at the top edge). Absent on the piano keys.
   */
  lanes?: readonly number[];
}

export interface GridLine {
  beat: number;
  kind: "bar" | "beat" | "sub";
  /** Bar number from 1, on bar lines. */
  bar?: number;
}

export const minPxPerBeat = 4;
export const maxPxPerBeat = 400;

export function beatToX(v: Viewport, beat: number): number {
  return (beat - v.beatStart) * v.pxPerBeat;
}

export function xToBeat(v: Viewport, x: number): number {
  return v.beatStart + x / v.pxPerBeat;
}

/** The row a pitch is drawn on: the pitch itself on the keys; among drum lanes its lane, or between lanes for a key without one. */
export function rowOf(v: Viewport, pitch: number): number {
  const lanes = v.lanes;
  if (lanes === undefined) return pitch;
  let i = 0;
  while (i < lanes.length && (lanes[i] as number) < pitch) ++i;
  return lanes[i] === pitch ? i : i - 0.5;
}

/** The pitch of a row: on drum lanes the lane's key, the nearest lane beyond either end. */
export function pitchOfRow(v: Viewport, row: number): number {
  const lanes = v.lanes;
  if (lanes === undefined || lanes.length === 0) return row;
  return lanes[Math.min(lanes.length - 1, Math.max(0, row))] as number;
}

/** The highest row there is: the top lane, or the top of MIDI's range. */
export function topRow(v: Viewport): number {
  return v.lanes === undefined ? 127 : Math.max(0, v.lanes.length - 1);
}

export function pitchToY(v: Viewport, pitch: number): number {
  return (v.pitchTop - rowOf(v, pitch)) * v.rowHeight;
}

export function yToPitch(v: Viewport, y: number): number {
  return pitchOfRow(v, Math.floor(v.pitchTop - y / v.rowHeight) + 1);
}

/** Quarter-note beats in one bar of n/d. */
export function beatsPerBar(timeSig: readonly [number, number]): number {
  return (timeSig[0] * 4) / timeSig[1];
}

/**
 * Bar, beat and subdivision lines inside the view. Beat lines fall on the first unit of each beat
 * group (6/8 shows two beats of three eighths, 7/8 as 2+2+3 shows three uneven ones); the other
 * units and their quarters are subdivisions. Lines thin out as the view zooms out, so they never
 * crowd closer than `minGapPx`.
 */
export function gridLines(v: Viewport, timeSig: readonly [number, number], minGapPx = 6, groups?: readonly number[]): GridLine[] {
  const barBeats = beatsPerBar(timeSig);
  const unit = 4 / timeSig[1];
  const starts: number[] = [];
  let at = 0;
  for (const g of groups ?? new Array<number>(timeSig[0]).fill(1)) {
    starts.push(at * unit);
    at += g;
  }
  const first = v.beatStart;
  const last = xToBeat(v, v.width);
  const lines: GridLine[] = [];
  let barStep = 1;
  while (barBeats * barStep * v.pxPerBeat < minGapPx * 4) barStep *= 2;
  const showBeats = unit * v.pxPerBeat >= minGapPx;
  const showSubs = (unit / 4) * v.pxPerBeat >= minGapPx * 2;
  const step = showSubs ? unit / 4 : showBeats ? unit : barBeats * barStep;
  const startIndex = Math.max(0, Math.floor(first / step));
  for (let i = startIndex; ; ++i) {
    const beat = i * step;
    if (beat > last) break;
    const barPos = beat / barBeats;
    const onBar = Math.abs(barPos - Math.round(barPos)) < 1e-9;
    if (onBar) {
      const bar = Math.round(barPos);
      if (bar % barStep === 0) lines.push({ beat, kind: "bar", bar: bar + 1 });
    } else {
      const inBar = beat - Math.floor(barPos + 1e-9) * barBeats;
      lines.push({ beat, kind: starts.some((s) => Math.abs(s - inBar) < 1e-9) ? "beat" : "sub" });
    }
  }
  return lines;
}

export interface Placed {
  start: number;
  duration: number;
  pitch: number;
}

/**
 * Index of the first note that may reach into the view, in notes sorted by start: everything
 * before it ends before `beat`, given that no note is longer than `longest` beats.
 */
export function firstVisibleIndex(sorted: readonly Placed[], beat: number, longest: number): number {
  let lo = 0;
  let hi = sorted.length;
  const from = beat - longest;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((sorted[mid] as Placed).start < from) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Zooms around the beat under `x`, keeping that beat where it is. */
export function zoomAt(v: Viewport, x: number, factor: number): Viewport {
  const anchor = xToBeat(v, x);
  const pxPerBeat = Math.min(maxPxPerBeat, Math.max(minPxPerBeat, v.pxPerBeat * factor));
  return { ...v, pxPerBeat, beatStart: Math.max(0, anchor - x / pxPerBeat) };
}

/**
 * A view that shows the whole clip and the pitch range it uses, with a little air around; with
 * drum lanes, every lane, each row tall enough to carry its name.
 */
export function fitView(
  width: number,
  height: number,
  lengthBeats: number,
  pitches: { low: number; high: number } | null,
  lanes?: readonly number[],
): Viewport {
  const beats = Math.max(4, lengthBeats);
  const pxPerBeat = Math.min(maxPxPerBeat, Math.max(minPxPerBeat, width / beats));
  if (lanes !== undefined) {
    const rowHeight = Math.max(14, Math.min(32, height / Math.max(1, lanes.length)));
    return { beatStart: 0, pxPerBeat, pitchTop: Math.max(0, lanes.length - 1), rowHeight, width, height, lanes };
  }
  const span = pitches === null ? { low: 48, high: 84 } : { low: Math.max(0, pitches.low - 3), high: Math.min(127, pitches.high + 3) };
  const rows = Math.max(24, span.high - span.low + 1);
  const rowHeight = Math.max(4, Math.min(24, height / rows));
  const visibleRows = height / rowHeight;
  const middle = (span.low + span.high) / 2;
  const pitchTop = Math.min(127, Math.max(visibleRows - 1, Math.round(middle + visibleRows / 2)));
  return { beatStart: 0, pxPerBeat, pitchTop, rowHeight, width, height };
}

/** Sizes of the roll's label fonts, in CSS pixels. */
export interface LabelFonts {
  /** The octave names on the keys; null when rows are too thin to carry readable text. */
  keys: number | null;
  /** The bar numbers on the ruler. */
  bars: number;
  /** Least room between two bar numbers, so they never run into each other. */
  barGap: number;
}

/**
 * Label sizes from the view: an octave name fills most of its key's row, and the bar numbers
 * grow with the roll (a small window keeps them compact, a large one easy to read), never taller
 * than the ruler that holds them.
 */
export function labelFonts(v: Viewport, rulerHeight: number): LabelFonts {
  const clamp = (x: number, low: number, high: number) => Math.min(high, Math.max(low, x));
  // Thin rows (a roll made short by the variation cards) still name their octaves: the names
  // stand twelve rows apart, so one may be taller than its row.
  const keys = Math.round(clamp(v.rowHeight * 0.75, 8, 14));
  const bars = Math.round(clamp(9 + v.height / 160, 10, Math.min(14, rulerHeight * 0.65)));
  return { keys, bars, barGap: Math.ceil(bars * 2.6) };
}
