// The lines of a request that carry the song's chords and the meter's feel, so every request the
// page makes, a new clip or an action on the roll, follows the same chord lane and beat groups.

import type { ChordSpan } from "./chords";
import { progressionText } from "./chords";
import { meterText } from "./meter";
import type { TimeSignature } from "./theory";

function num(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

/** Chords as a model reads them: by bar, then each chord with the clip beat where it starts. */
export function chordLaneText(chords: readonly ChordSpan[], timeSig: TimeSignature): string {
  const sorted = [...chords].sort((a, b) => a.start - b.start);
  const last = sorted[sorted.length - 1];
  const end = last === undefined ? 0 : last.start + last.duration;
  return [
    `Chords, one cell per bar from the clip's first bar: ${progressionText(sorted, timeSig)}`,
    `(in clip beats: ${sorted.map((c) => `${num(c.start)} ${c.name}`).join(", ")}; each lasts until the next, the last until beat ${num(end)}).`,
    "Follow them in every pitched part: chord tones on strong beats, the chord's scale elsewhere, the bass on the chord's bass note.",
  ].join(" ");
}

export function harmonyLines(settings: { timeSig: TimeSignature; chords?: readonly ChordSpan[]; groups?: readonly number[] }): string[] {
  const lines: string[] = [];
  const groups = settings.groups;
  // One group per beat is what the time signature already says.
  if (groups !== undefined && groups.length > 0 && groups.length !== settings.timeSig[0]) {
    lines.push(`Meter: ${meterText(settings.timeSig, groups)}; the first note of each group carries the accent.`);
  }
  if (settings.chords !== undefined && settings.chords.length > 0) lines.push(chordLaneText(settings.chords, settings.timeSig));
  return lines;
}
