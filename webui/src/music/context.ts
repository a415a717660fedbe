// The music already on the roll, written for a model to read in the form it answers in (one line
// per part), with times counted from the start of the context so the model works in small
// numbers. `contextFormatDescription` goes into the system text with it.

import { writeAnswer } from "./answerFormat";
import type { Clip, Note } from "./clip";
import { drumKeyName } from "./generalMidi";
import { beatsPerBar, type TimeSignature } from "./theory";
import { maxOf, minOf } from "./numbers";

/** Notes sent at most; longer contexts keep their most recent bars. About 6 tokens a note. */
export const defaultMaxContextNotes = 800;

export const contextFormatDescription = [
  "The music so far is given as a context:",
  '- A header line: "Context:" with the time signature, the tempo, the length in beats and where it lies in the clip.',
  "- Then the music itself, written in the same form as your answer: one track per part, times in ticks from the context's beat 0; a part with no notes there has an empty notes list.",
  "- Then the names of the drum keys it uses, if any.",
  "Your answer is a new clip in that same form, its times counted from the answer's own beat 0.",
].join("\n");

export interface ContextOptions {
  timeSig: TimeSignature;
  /** Only these notes (a selection); the whole clip when left out. */
  noteIds?: Iterable<string>;
  /** The context's span in clip beats; by default whole bars around the notes, or the whole clip. */
  fromBeat?: number;
  toBeat?: number;
  maxNotes?: number;
}

export interface ContextPart {
  trackId: string;
  name: string;
  program: number;
  isDrums: boolean;
  noteCount: number;
}

export interface ClipContext {
  text: string;
  /** Clip beat that the context's beat 0 stands for. */
  startBeat: number;
  /** Clip beat where the context ends. */
  endBeat: number;
  parts: ContextPart[];
  noteCount: number;
  /** Bars were left out at the start to keep within the note limit. */
  trimmed: boolean;
}

function num(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

/** A drum key's name for a legend, so the model reads "36" as a kick. */
function drumLegend(keys: Iterable<number>): string {
  const named = [...new Set(keys)]
    .sort((a, b) => a - b)
    .flatMap((k) => {
      const name = drumKeyName(k);
      return name === null ? [] : [`${k} ${name}`];
    });
  return named.length === 0 ? "" : `Drum keys used: ${named.join(", ")}.`;
}

/** The clip (or the selected notes) as context text, cut to its most recent bars when it is long. */
export function encodeContext(clip: Clip, options: ContextOptions): ClipContext {
  const bar = beatsPerBar(options.timeSig);
  const selected = options.noteIds === undefined ? null : new Set(options.noteIds);
  const chosen = clip.tracks.map((t) => ({ track: t, notes: selected === null ? t.notes : t.notes.filter((n) => selected.has(n.id)) }));
  const all = chosen.flatMap((c) => c.notes);

  let startBeat: number;
  let endBeat: number;
  if (selected === null) {
    startBeat = options.fromBeat ?? 0;
    endBeat = options.toBeat ?? clip.lengthBeats;
  } else {
    const first = minOf(all.map((n) => n.start));
    const last = maxOf(all.map((n) => n.start + n.duration));
    startBeat = options.fromBeat ?? Math.floor(first / bar + 1e-9) * bar;
    endBeat = options.toBeat ?? Math.max(startBeat + bar, Math.ceil(last / bar - 1e-9) * bar);
  }
  const within = (n: Note): boolean => n.start >= startBeat - 1e-9 && n.start < endBeat - 1e-9;

  // Whole bars go from the start until the notes fit: the latest music matters most for what comes next.
  const maxNotes = options.maxNotes ?? defaultMaxContextNotes;
  let trimmed = false;
  const starts = all
    .filter(within)
    .map((n) => n.start)
    .sort((a, b) => a - b);
  let dropped = 0;
  while (starts.length - dropped > maxNotes && endBeat - startBeat > bar) {
    startBeat += bar;
    trimmed = true;
    while (dropped < starts.length && (starts[dropped] ?? 0) < startBeat - 1e-9) dropped += 1;
  }

  // A selection names only the parts it touches; the whole clip names every part, silent ones too.
  const partsIn = chosen.filter((c) => selected === null || c.notes.length > 0);
  const lines = [
    `Context: ${options.timeSig[0]}/${options.timeSig[1]}, ${num(clip.tempo)} BPM, ${num(endBeat - startBeat)} beats (${num((endBeat - startBeat) / bar)} bars), from beat ${num(startBeat)} to beat ${num(endBeat)} of the clip${trimmed ? ", earlier bars left out" : ""}.`,
  ];
  const parts: ContextPart[] = [];
  const drumKeys: number[] = [];
  const tracks = partsIn.map((c) => {
    const notes = c.notes.filter(within);
    if (c.track.isDrums) drumKeys.push(...notes.map((n) => n.pitch));
    parts.push({ trackId: c.track.id, name: c.track.name, program: c.track.program, isDrums: c.track.isDrums, noteCount: notes.length });
    return {
      name: c.track.name,
      program: c.track.program,
      isDrums: c.track.isDrums,
      notes: notes.map((n) => ({ pitch: n.pitch, start: n.start - startBeat, duration: n.duration, velocity: n.velocity })),
    };
  });
  lines.push(writeAnswer({ tempo: clip.tempo, lengthBeats: endBeat - startBeat, tracks }));
  const legend = drumLegend(drumKeys);
  if (legend !== "") lines.push(legend);
  return { text: lines.join("\n"), startBeat, endBeat, parts, noteCount: parts.reduce((s, p) => s + p.noteCount, 0), trimmed };
}
