// Turns one sung, hummed, whistled or played melody into notes. Two stages: a frame analysis
// (pitch and clarity from pitchy's McLeod pitch method, and loudness) that is the costly part and
// runs in chunks, so a worker can report progress and stop between them; then a cheap pass over
// the frames that finds the notes. No DOM here: it runs in a worker, on the page, and under node.

import { PitchDetector } from "pitchy";
// Types only from the clip: its module brings the schema library, which the worker does not need.
import type { IdSource, Track } from "../music/clip";
import { isInScale, type ScaleId } from "../music/theory";

export interface TrackedNote {
  /** MIDI key, C4 = 60. */
  pitch: number;
  /** Quarter-note beats from the audio's first sample. */
  start: number;
  duration: number;
  velocity: number;
}

export interface TrackerOptions {
  /** Quarter notes per minute; converts seconds to beats. Not a positive number: 120. */
  tempo: number;
  /** Moves every pitch into this key's scale. */
  key?: { key: string; scale: ScaleId };
  /** Rounds starts and ends to multiples of this many beats (0.25 for sixteenths). */
  grid?: number;
  /** Frames whose pitch clarity (0 to 1) is below this have no pitch. */
  clarity?: number;
  /** Frames quieter than this many dB below the loudest frame are silence. */
  silenceDb?: number;
  /** Shorter notes are dropped, and a new pitch must hold this long before it starts a note. */
  minNoteSeconds?: number;
  /** Lowest and highest fundamental accepted, in Hz. */
  lowestHz?: number;
  highestHz?: number;
}

export const defaultTrackerSettings = {
  clarity: 0.8,
  silenceDb: 40,
  minNoteSeconds: 0.06,
  lowestHz: 60,
  highestHz: 1800,
} as const;

/** Hop between analysis frames. Short enough that onsets land within a frame or two. */
const hopSeconds = 0.005;
/** Loudness window: one hop either side, so an onset is not heard before it happens. */
const loudnessSeconds = 0.01;
/** Pitch window: two periods of the lowest voice plus some. */
const pitchSeconds = 0.04;
/** Anything quieter than this is silence however quiet the whole file is (-70 dBFS RMS). */
const absoluteFloor = 10 ** (-70 / 20);
/** How far (semitones) a frame may wander from its note's pitch and still belong to it. */
const pitchTolerance = 0.7;
/** The smallest change (semitones) between settled pitches that makes a new note. */
const minStep = 0.75;
/** A gap without pitch shorter than this is a glitch inside a note, not its end. */
const gapSeconds = 0.03;
/** The same for a gap that stays loud: the voice cracked rather than stopped. */
const loudGapSeconds = 0.08;
/** A jump of about an octave must hold this many times longer than other changes. */
const octaveHoldFactor = 2;
/** Loudness rising by this factor over the recent minimum, with the same pitch, is a new attack. */
const attackRise = 2.5;
/** How far back (seconds) the attack rule looks for the quiet before a rise. */
const attackLookback = 0.05;
/** A note has ended once its loudness falls this far (24 dB) under its own peak. */
const releaseFall = 10 ** (-24 / 20);
/** A held note's pitch is judged by its last this many seconds: it may drift, and a long
    note would otherwise be re-sorted in full at every frame. */
const referenceSeconds = 0.5;
/** Frames in the running median that steadies the pitch line (odd). */
const medianFrames = 5;

/** What the analysis keeps per frame. pitch is fractional MIDI, NaN where there is none. */
export interface Frames {
  hopSeconds: number;
  count: number;
  pitch: Float32Array;
  clarity: Float32Array;
  rms: Float32Array;
}

/**
 * The costly stage, run a chunk at a time: frame i is centred on sample i × hop.
 * Lives on whichever thread calls it; holds only its own buffers.
 */
export class FrameAnalyser {
  readonly frames: Frames;
  private readonly samples: Float32Array;
  private readonly sampleRate: number;
  private readonly hop: number;
  private readonly window: Float32Array;
  private readonly detector: PitchDetector<Float32Array>;
  private readonly loudnessHalf: number;
  private readonly lowestHz: number;
  private readonly highestHz: number;
  private next = 0;

  constructor(samples: Float32Array, sampleRate: number, options: Pick<TrackerOptions, "lowestHz" | "highestHz"> = {}) {
    this.samples = samples;
    this.sampleRate = sampleRate;
    this.hop = Math.max(1, Math.round(sampleRate * hopSeconds));
    // The same length in time at every rate (pitchy pads to its FFT size itself), so a change of
    // note is heard equally soon in a 16 kHz and a 96 kHz file.
    const windowLength = Math.max(64, Math.round(sampleRate * pitchSeconds));
    this.window = new Float32Array(windowLength);
    this.detector = PitchDetector.forFloat32Array(windowLength);
    // pitchy's own threshold picks the period among the candidate peaks; ours, on the returned
    // clarity, decides whether the frame has a pitch at all.
    this.detector.clarityThreshold = 0.9;
    this.detector.minVolumeAbsolute = absoluteFloor;
    this.loudnessHalf = Math.max(1, Math.round((sampleRate * loudnessSeconds) / 2));
    this.lowestHz = options.lowestHz ?? defaultTrackerSettings.lowestHz;
    this.highestHz = options.highestHz ?? defaultTrackerSettings.highestHz;
    const count = samples.length === 0 ? 0 : Math.floor((samples.length - 1) / this.hop) + 1;
    this.frames = {
      hopSeconds: this.hop / sampleRate,
      count,
      pitch: new Float32Array(count).fill(Number.NaN),
      clarity: new Float32Array(count),
      rms: new Float32Array(count),
    };
  }

  get done(): boolean {
    return this.next >= this.frames.count;
  }

  /** Share of the frames analysed so far, 0 to 1. */
  get progress(): number {
    return this.frames.count === 0 ? 1 : this.next / this.frames.count;
  }

  /** Analyses up to `count` more frames. */
  analyse(count: number): void {
    const end = Math.min(this.frames.count, this.next + Math.max(1, Math.floor(count)));
    const { samples, window } = this;
    const half = window.length >> 1;
    for (let f = this.next; f < end; f++) {
      const centre = f * this.hop;
      let sum = 0;
      const lo = Math.max(0, centre - this.loudnessHalf);
      const hi = Math.min(samples.length, centre + this.loudnessHalf);
      for (let i = lo; i < hi; i++) {
        const s = samples[i] ?? 0;
        sum += s * s;
      }
      const rms = hi > lo ? Math.sqrt(sum / (hi - lo)) : 0;
      this.frames.rms[f] = rms;
      if (rms < absoluteFloor) continue;
      const first = centre - half;
      if (first >= 0 && first + window.length <= samples.length) {
        window.set(samples.subarray(first, first + window.length));
      } else {
        window.fill(0);
        for (let i = Math.max(0, first); i < Math.min(samples.length, first + window.length); i++) window[i - first] = samples[i] ?? 0;
      }
      const [hz, clarity] = this.detector.findPitch(window, this.sampleRate);
      this.frames.clarity[f] = clarity;
      if (hz >= this.lowestHz && hz <= this.highestHz) this.frames.pitch[f] = 69 + 12 * Math.log2(hz / 440);
    }
    this.next = end;
  }
}

interface Segment {
  first: number;
  /** One past the last frame. */
  end: number;
  pitches: number[];
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? (sorted[mid] ?? 0) : ((sorted[mid - 1] ?? 0) + (sorted[mid] ?? 0)) / 2;
}

function isOctave(a: number, b: number): boolean {
  return Math.abs(Math.abs(a - b) - 12) < pitchTolerance;
}

/**
 * The cheap stage: frames to notes in seconds-free frame units, then to beats. Pitch changes and
 * attacks start notes; silence and pitchless stretches end them; brief wobbles, octave slips and
 * glides do neither.
 */
export function notesFromFrames(frames: Frames, options: TrackerOptions): TrackedNote[] {
  const clarityMin = options.clarity ?? defaultTrackerSettings.clarity;
  const silenceDb = options.silenceDb ?? defaultTrackerSettings.silenceDb;
  const minNoteFrames = Math.max(1, Math.round((options.minNoteSeconds ?? defaultTrackerSettings.minNoteSeconds) / frames.hopSeconds));
  const gapFrames = Math.max(1, Math.round(gapSeconds / frames.hopSeconds));
  const loudGapFrames = Math.max(gapFrames, Math.round(loudGapSeconds / frames.hopSeconds));
  const lookback = Math.max(1, Math.round(attackLookback / frames.hopSeconds));
  const referenceFrames = Math.max(1, Math.round(referenceSeconds / frames.hopSeconds));
  const { count, rms } = frames;

  let loudest = 0;
  for (let i = 0; i < count; i++) loudest = Math.max(loudest, rms[i] ?? 0);
  const gate = Math.max(absoluteFloor, loudest * 10 ** (-silenceDb / 20));

  // Voiced frames, then a running median over them so single-frame slips vanish.
  const raw = new Float32Array(count).fill(Number.NaN);
  for (let i = 0; i < count; i++) {
    const p = frames.pitch[i] ?? Number.NaN;
    if ((rms[i] ?? 0) >= gate && (frames.clarity[i] ?? 0) >= clarityMin && !Number.isNaN(p)) raw[i] = p;
  }
  const line = new Float32Array(count).fill(Number.NaN);
  const reach = medianFrames >> 1;
  for (let i = 0; i < count; i++) {
    if (Number.isNaN(raw[i] ?? Number.NaN)) continue;
    const around: number[] = [];
    for (let j = Math.max(0, i - reach); j <= Math.min(count - 1, i + reach); j++) {
      const v = raw[j] ?? Number.NaN;
      if (!Number.isNaN(v)) around.push(v);
    }
    line[i] = median(around);
  }

  const segments: Segment[] = [];
  let current: Segment | null = null;
  let currentPitch = 0;
  let candidate: Segment | null = null;
  let silentRun = 0;
  let quietRun = 0;
  let lastAttack = -Infinity;

  const close = (end: number) => {
    if (current !== null) {
      current.end = end;
      segments.push(current);
    }
    current = null;
    candidate = null;
  };

  let notePeak = 0;
  for (let i = 0; i < count; i++) {
    // A note also ends when it has died away under its own peak, though noise keeps the gate open.
    notePeak = current === null ? 0 : Math.max(notePeak, rms[i] ?? 0);
    const quiet = (rms[i] ?? 0) < Math.max(gate, notePeak * releaseFall);
    const p = quiet ? Number.NaN : (line[i] ?? Number.NaN);
    if (Number.isNaN(p)) {
      silentRun++;
      if (quiet) quietRun++;
      // Quiet ends a note soon; a loud stretch without a clear pitch (a crack, a consonant) may
      // last longer before it does.
      if (current !== null && (quietRun >= gapFrames || silentRun >= loudGapFrames)) {
        const end = i - silentRun + 1;
        close(end);
        // Frames that were quiet only beside the note just ended (a softer note straight after
        // it) are looked at again, so the next note starts where it began.
        i = end - 1;
        silentRun = 0;
        quietRun = 0;
      }
      continue;
    }
    silentRun = 0;
    quietRun = 0;
    if (current === null) {
      current = { first: i, end: i + 1, pitches: [p] };
      currentPitch = p;
      lastAttack = i;
      notePeak = rms[i] ?? 0;
      continue;
    }
    const open: Segment = current;
    // A fresh attack on the same pitch (a repeated note) shows only in the loudness: a rise over
    // the quiet just before it, looking no further back than the end of the last attack.
    let quietest = Infinity;
    for (let j = Math.max(lastAttack + minNoteFrames, i - lookback); j < i; j++) quietest = Math.min(quietest, rms[j] ?? 0);
    if ((rms[i] ?? 0) > attackRise * quietest && Math.abs(p - currentPitch) <= pitchTolerance) {
      close(i);
      current = { first: i, end: i + 1, pitches: [p] };
      currentPitch = p;
      lastAttack = i;
      notePeak = rms[i] ?? 0;
      continue;
    }
    if (Math.abs(p - currentPitch) <= pitchTolerance) {
      // Frames that wandered off and came back (vibrato, a slip) stay with the note.
      if (candidate !== null) open.pitches.push(...(candidate as Segment).pitches);
      candidate = null;
      open.pitches.push(p);
      open.end = i + 1;
      currentPitch = median(open.pitches.slice(-referenceFrames));
      continue;
    }
    // A different pitch: it becomes a note once it has held steady, from where it settled.
    // Frames of a glide that never settle are left to the note before.
    const c: Segment = candidate ?? { first: i, end: i, pitches: [] };
    c.pitches.push(p);
    c.end = i + 1;
    while (c.pitches.length > 1 && Math.abs((c.pitches[0] ?? 0) - p) > pitchTolerance) {
      c.pitches.shift();
      c.first++;
    }
    candidate = c;
    const settled = median(c.pitches);
    const hold = isOctave(settled, currentPitch) ? minNoteFrames * octaveHoldFactor : minNoteFrames;
    if (c.pitches.length >= hold) {
      if (Math.round(settled) === Math.round(currentPitch) || Math.abs(settled - currentPitch) < minStep) {
        // Settled on the note's own semitone: the far side of a vibrato, not a new note.
        open.pitches.push(...c.pitches);
        open.end = i + 1;
        candidate = null;
        continue;
      }
      close(c.first);
      current = c;
      currentPitch = settled;
      lastAttack = c.first;
      notePeak = 0;
      for (let j = c.first; j <= i; j++) notePeak = Math.max(notePeak, rms[j] ?? 0);
    }
  }
  close(count - silentRun);

  const secondsToBeats = tempoOrDefault(options.tempo) / 60;
  const notes: Array<TrackedNote & { exact: number }> = [];
  for (const s of segments) {
    if (s.end - s.first < minNoteFrames) continue;
    const exact = median(s.pitches);
    let peak = 0;
    for (let i = s.first; i < s.end; i++) peak = Math.max(peak, rms[i] ?? 0);
    // Start and end at the centres of the first and one-past-last frames.
    const startSeconds = s.first * frames.hopSeconds;
    const endSeconds = s.end * frames.hopSeconds;
    notes.push({
      exact,
      pitch: snapPitch(exact, options.key),
      start: startSeconds * secondsToBeats,
      duration: (endSeconds - startSeconds) * secondsToBeats,
      velocity: velocityOf(peak, loudest),
    });
  }
  const shaped = options.grid !== undefined && options.grid > 0 ? snapToGrid(notes, options.grid) : notes;
  return shaped.map(({ pitch, start, duration, velocity }) => ({ pitch, start, duration, velocity }));
}

/** A host without a tempo (or with nonsense) gets the usual 120. */
function tempoOrDefault(tempo: number): number {
  return Number.isFinite(tempo) && tempo > 0 ? tempo : 120;
}

/** Nearest semitone; with a key, the nearest of that scale's keys to the sung pitch. */
export function snapPitch(exact: number, key?: { key: string; scale: ScaleId }): number {
  const nearest = Math.min(127, Math.max(0, Math.round(exact)));
  if (key === undefined) return nearest;
  let best = nearest;
  let bestDistance = Infinity;
  for (let p = Math.max(0, nearest - 2); p <= Math.min(127, nearest + 2); p++) {
    const distance = Math.abs(p - exact);
    if (isInScale(p, key.key, key.scale) && distance < bestDistance) {
      best = p;
      bestDistance = distance;
    }
  }
  return best;
}

/** Loudest note near 112, quietest that passed the gate no lower than 30; a dB scale, like ears. */
function velocityOf(peak: number, loudest: number): number {
  if (loudest <= 0 || peak <= 0) return 64;
  const db = 20 * Math.log10(peak / loudest);
  return Math.round(Math.min(127, Math.max(30, 112 + (db * 82) / 40)));
}

/**
 * Starts and ends to the nearest grid line; a note shorter than a cell keeps one cell. Two notes
 * landing on one start keep the longer; an earlier note ends where the next begins.
 */
function snapToGrid<T extends TrackedNote>(notes: readonly T[], grid: number): T[] {
  const snapped: T[] = [];
  for (const n of notes) {
    const start = Math.round(n.start / grid) * grid;
    const end = Math.max(start + grid, Math.round((n.start + n.duration) / grid) * grid);
    const note = { ...n, start, duration: end - start };
    const previous = snapped[snapped.length - 1];
    if (previous !== undefined && Math.abs(previous.start - start) < grid / 2) {
      if (note.duration > previous.duration) snapped[snapped.length - 1] = note;
      continue;
    }
    if (previous !== undefined && previous.start + previous.duration > start) previous.duration = start - previous.start;
    snapped.push(note);
  }
  return snapped;
}

export type TrackerOutcome = { status: "done"; notes: TrackedNote[] } | { status: "cancelled" };

export interface TrackerControl {
  /** Called after each chunk with the share done, 0 to 1. */
  onProgress?: (fraction: number) => void;
  /** Asked before each chunk; true stops the work. */
  isCancelled?: () => boolean;
  /** Frames per chunk. */
  chunkFrames?: number;
  /** Awaited between chunks, so messages (a cancel) and the page get their turn. */
  pause?: () => Promise<void>;
}

/** Frames per chunk by default: about a second of audio, tens of milliseconds of work. */
export const defaultChunkFrames = 200;

/** The whole job, a chunk at a time. */
export async function trackNotes(
  audio: { samples: Float32Array; sampleRate: number },
  options: TrackerOptions,
  control: TrackerControl = {},
): Promise<TrackerOutcome> {
  const analyser = new FrameAnalyser(audio.samples, audio.sampleRate, options);
  const chunk = control.chunkFrames ?? defaultChunkFrames;
  while (!analyser.done) {
    if (control.isCancelled?.() === true) return { status: "cancelled" };
    analyser.analyse(chunk);
    control.onProgress?.(analyser.progress);
    if (control.pause !== undefined) await control.pause();
  }
  if (control.isCancelled?.() === true) return { status: "cancelled" };
  return { status: "done", notes: notesFromFrames(analyser.frames, options) };
}

/** The whole job at once, for short audio and tests. */
export function trackNotesNow(audio: { samples: Float32Array; sampleRate: number }, options: TrackerOptions): TrackedNote[] {
  const analyser = new FrameAnalyser(audio.samples, audio.sampleRate, options);
  analyser.analyse(analyser.frames.count);
  return notesFromFrames(analyser.frames, options);
}

/** The notes as a track of the clip, each with a fresh id from `newId` (the clip's `randomId`). */
export function trackFromNotes(notes: readonly TrackedNote[], name: string, newId: IdSource, program = 0): Track {
  return {
    id: newId(),
    name,
    program,
    isDrums: false,
    notes: notes.map((n) => ({ id: newId(), pitch: n.pitch, start: n.start, duration: n.duration, velocity: n.velocity })),
  };
}
