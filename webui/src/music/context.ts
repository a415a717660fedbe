// The music already on the roll, written for a model to read: a compact text, one line per part,
// with times counted from the start of the context so the model works in small numbers. The
// format is described in `contextFormatDescription`, which goes into the system text with it.

import type { Clip, Note, Track } from "./clip";
import { drumKeyName, programName } from "./generalMidi";
import { beatsPerBar, midiToNoteName, type TimeSignature } from "./theory";
import { maxOf, minOf } from "./numbers";

/** Notes sent at most; longer contexts keep their most recent bars. About 10 tokens a note. */
export const defaultMaxContextNotes = 800;

export const contextFormatDescription = [
  "The music so far is given as a context in this compact form:",
  '- A header line: "Context:" with the time signature, the tempo, the length in beats and where it lies in the clip.',
  '- One line per part: "Part <n> \\"<name>\\" (<instrument>):" followed by its notes, separated by ", ".',
  "- Each note is <pitch> <start> <duration> <velocity>. Pitch is a note name with octave and C4 = 60 (such as C#4 or Bb2) for melodic parts, and a General MIDI drum key number for drum parts. Start is in quarter-note beats from the context's beat 0, duration in quarter-note beats, velocity 1-127.",
  '- A part with no notes in the context reads "(rests)".',
  "Your answer is still the JSON clip, with note pitches as numbers.",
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

/** "Piano", "drums", "Electric Bass (finger)": what a part plays, in words. */
function instrumentText(t: Pick<Track, "program" | "isDrums">): string {
  return t.isDrums ? "drums" : `program ${t.program}, ${programName(t.program)}`;
}

function noteText(n: Note, isDrums: boolean, startBeat: number): string {
  const pitch = isDrums ? String(n.pitch) : midiToNoteName(n.pitch);
  return `${pitch} ${num(n.start - startBeat)} ${num(n.duration)} ${n.velocity}`;
}

/** A drum key's name for a legend, so the model reads "36" as a kick. */
function drumLegend(keys: Iterable<number>): string {
  const named = [...new Set(keys)].sort((a, b) => a - b).flatMap((k) => {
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
  const starts = all.filter(within).map((n) => n.start).sort((a, b) => a - b);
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
  partsIn.forEach((c, i) => {
    const notes = c.notes.filter(within).sort((a, b) => a.start - b.start || a.pitch - b.pitch);
    if (c.track.isDrums) drumKeys.push(...notes.map((n) => n.pitch));
    const body = notes.length === 0 ? "(rests)" : notes.map((n) => noteText(n, c.track.isDrums, startBeat)).join(", ");
    lines.push(`Part ${i + 1} "${c.track.name}" (${instrumentText(c.track)}): ${body}`);
    parts.push({ trackId: c.track.id, name: c.track.name, program: c.track.program, isDrums: c.track.isDrums, noteCount: notes.length });
  });
  const legend = drumLegend(drumKeys);
  if (legend !== "") lines.push(legend);
  return { text: lines.join("\n"), startBeat, endBeat, parts, noteCount: parts.reduce((s, p) => s + p.noteCount, 0), trimmed };
}
