// From a recorded melody to the roll: which dropped files are audio, the tracker's options from
// the page's settings, how a recording is described, and the one edit that lands the notes. No DOM.

import { randomId, type Clip, type IdSource } from "../music/clip";
import { addTrack, combine, replaceClip, type Edit } from "../music/edits";
import { beatsPerBar, type ScaleId, type TimeSignature } from "../music/theory";
import { trackFromNotes, type TrackedNote, type TrackerOptions } from "./noteTracker";

/** The audio formats the native decoder reads. */
export function isAudioFileName(name: string): boolean {
  return /\.(wav|wave|aif|aiff|flac|ogg|oga|mp3)$/i.test(name);
}

export interface SnapChoice {
  tempo: number;
  /** The settings' key and scale, used when `toKey`. */
  key: string;
  scale: ScaleId;
  /** The roll's grid in beats, used when `toGrid`. */
  grid: number;
  toKey: boolean;
  toGrid: boolean;
}

export function trackerOptionsFor(choice: SnapChoice): TrackerOptions {
  return {
    tempo: choice.tempo,
    ...(choice.toKey ? { key: { key: choice.key, scale: choice.scale } } : {}),
    ...(choice.toGrid && choice.grid > 0 ? { grid: choice.grid } : {}),
  };
}

/** "0:03.2 · 44.1 kHz": the recording's length and rate as a musician reads them. */
export function describeAudio(seconds: number, sampleRate: number): string {
  const whole = Math.max(0, seconds);
  const minutes = Math.floor(whole / 60);
  const rest = whole - minutes * 60;
  const secondsText = rest.toFixed(1).padStart(4, "0");
  const kHz = Math.round(sampleRate / 100) / 10;
  return `${minutes}:${secondsText} · ${kHz} kHz`;
}

/** The track's name: the file's name without its extension. */
export function melodyTrackName(fileName: string): string {
  const base = fileName.replace(/\.[^.]+$/, "").trim();
  return base === "" ? "Melody" : base;
}

/**
 * The notes as a new track in one undoable edit. With no clip yet, a clip starts at `tempo`, as
 * long as the notes in whole bars.
 */
export function landMelody(
  clip: Clip | null,
  notes: readonly TrackedNote[],
  where: { fileName: string; tempo: number; timeSig: TimeSignature },
  newId: IdSource = randomId,
): Edit {
  const track = trackFromNotes(notes, melodyTrackName(where.fileName), newId);
  const label = `Notes from ${where.fileName}`;
  if (clip === null) {
    const bar = beatsPerBar(where.timeSig);
    const end = notes.reduce((e, n) => Math.max(e, n.start + n.duration), 0);
    const lengthBeats = Math.max(bar, Math.ceil(end / bar - 1e-9) * bar);
    return replaceClip({ tempo: where.tempo, lengthBeats, tracks: [track] }, label);
  }
  return combine(label, [addTrack(track, newId)]);
}
