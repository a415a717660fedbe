// Standard MIDI Files in and out. Writing uses midi-file's encoder with every event placed by us:
// each note's start and end are rounded from beats to ticks on their own, so a note ends on the
// very tick the next one starts and lengths never drift, and every track ends at the clip's end.
// Reading uses @tonejs/midi, which pairs note-ons with note-offs and splits a type-0 file's
// channels (and program changes) into tracks of their own.

import { Midi } from "@tonejs/midi";
import { writeMidi, type MidiEvent } from "midi-file";
import { randomId, type Clip, type IdSource, type Note, type Track } from "./clip";
import { programName } from "./generalMidi";
import { maxTracks } from "./schema";
import { beatsPerBar, isValidTimeSignature, type TimeSignature } from "./theory";
import { clamp } from "./numbers";

/** Ticks per quarter note in the files we write: fine enough for 1/64 notes and every triplet down to 1/64T. */
export const midiTicksPerBeat = 960;

/** MIDI channel (0-based) of the drums: channel 10 as musicians count. */
export const drumChannel = 9;

/** Shortest note read from a file, in beats; matches the shortest a captured note can be. */
const minReadDuration = 0.0625;

/** Channels for melodic tracks in track order, the drum channel left out. */
const melodicChannels = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15];

/**
 * The channel each track is written on: drums on channel 10, the others each on their own in
 * order, skipping 10. A clip with more than 15 melodic tracks shares channels from the 16th on.
 */
export function channelsFor(tracks: ReadonlyArray<Pick<Track, "isDrums">>): number[] {
  let next = 0;
  return tracks.map((t) => {
    if (t.isDrums) return drumChannel;
    const channel = melodicChannels[next % melodicChannels.length] ?? 0;
    next += 1;
    return channel;
  });
}

/** Text as the bytes of UTF-8, one character per byte, as the encoder writes text events. */
function utf8Binary(text: string): string {
  return String.fromCharCode(...new TextEncoder().encode(text));
}

function fromBinary(text: string): string {
  const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    // Older files use Latin-1 and the like; each byte as its own character reads them well enough.
    return text;
  }
}

interface Timed {
  tick: number;
  /** Order among events of the same tick: meta and program first, then note-offs, then note-ons. */
  rank: number;
  event: MidiEvent;
}

function toTick(beats: number): number {
  return Math.max(0, Math.round(beats * midiTicksPerBeat));
}

/**
 * A track's notes as ticks, one pitch never sounding twice at once: a note that is still sounding
 * when the same pitch starts again ends there, as a keyboard would play it.
 */
function noteSpans(notes: readonly Note[]): Array<{ pitch: number; velocity: number; on: number; off: number }> {
  const spans = notes
    .map((n) => {
      const on = toTick(n.start);
      return {
        pitch: clamp(Math.round(n.pitch), 0, 127),
        velocity: clamp(Math.round(n.velocity), 1, 127),
        on,
        off: Math.max(on + 1, toTick(n.start + n.duration)),
      };
    })
    .sort((a, b) => a.on - b.on || a.pitch - b.pitch);
  const lastOfPitch = new Map<number, { on: number; off: number }>();
  const kept: typeof spans = [];
  for (const s of spans) {
    const previous = lastOfPitch.get(s.pitch);
    if (previous !== undefined && previous.off > s.on) {
      if (previous.on === s.on) continue;
      previous.off = s.on;
    }
    kept.push(s);
    lastOfPitch.set(s.pitch, s);
  }
  return kept;
}

function withDeltas(events: Timed[], endTick: number): MidiEvent[] {
  events.sort((a, b) => a.tick - b.tick || a.rank - b.rank);
  let last = 0;
  const out: MidiEvent[] = [];
  for (const e of events) {
    out.push({ ...e.event, deltaTime: e.tick - last });
    last = e.tick;
  }
  out.push({ type: "endOfTrack", meta: true, deltaTime: Math.max(0, endTick - last) });
  return out;
}

export interface MidiWriteOptions {
  timeSig: TimeSignature;
  /** The song's name in the first track; left out when empty. */
  name?: string;
}

/**
 * The clip as a type-1 Standard MIDI File: a first track with tempo and time signature, then one
 * track per part with its name, its program change and its notes. Every track ends at the clip's
 * length (or its last note-off, if a note runs past it).
 */
export function clipToMidi(clip: Clip, options: MidiWriteOptions): Uint8Array {
  const channels = channelsFor(clip.tracks);
  const parts = clip.tracks.map((t, i) => ({ track: t, channel: channels[i] ?? 0, spans: noteSpans(t.notes) }));
  let lastOff = 0;
  for (const p of parts) for (const s of p.spans) lastOff = Math.max(lastOff, s.off);
  const endTick = Math.max(toTick(clip.lengthBeats), lastOff);
  const [numerator, denominator] = isValidTimeSignature(options.timeSig) ? options.timeSig : [4, 4];
  const tempo = clip.tempo > 0 ? clip.tempo : 120;

  const conductor: Timed[] = [];
  if (options.name !== undefined && options.name.trim() !== "") {
    conductor.push({ tick: 0, rank: 0, event: { type: "trackName", meta: true, text: utf8Binary(options.name.trim()), deltaTime: 0 } });
  }
  conductor.push({
    tick: 0,
    rank: 0,
    event: { type: "setTempo", meta: true, microsecondsPerBeat: clamp(Math.round(60000000 / tempo), 1, 0xffffff), deltaTime: 0 },
  });
  conductor.push({
    tick: 0,
    rank: 0,
    event: { type: "timeSignature", meta: true, numerator, denominator, metronome: 24, thirtyseconds: 8, deltaTime: 0 },
  });

  const tracks = [withDeltas(conductor, endTick)];
  for (const { track, channel, spans } of parts) {
    const events: Timed[] = [
      { tick: 0, rank: 0, event: { type: "trackName", meta: true, text: utf8Binary(track.name), deltaTime: 0 } },
      {
        tick: 0,
        rank: 0,
        event: { type: "programChange", channel, programNumber: track.isDrums ? 0 : clamp(track.program, 0, 127), deltaTime: 0 },
      },
    ];
    for (const s of spans) {
      events.push({ tick: s.on, rank: 2, event: { type: "noteOn", channel, noteNumber: s.pitch, velocity: s.velocity, deltaTime: 0 } });
      events.push({ tick: s.off, rank: 1, event: { type: "noteOff", channel, noteNumber: s.pitch, velocity: 0, deltaTime: 0 } });
    }
    tracks.push(withDeltas(events, endTick));
  }
  const bytes = writeMidi(
    { header: { format: 1, numTracks: tracks.length, ticksPerBeat: midiTicksPerBeat }, tracks },
    { running: false, useByte9ForNoteOff: false },
  );
  return Uint8Array.from(bytes);
}

export interface MidiFileContents {
  /** The notes, tempo and length; ids are fresh. */
  clip: Clip;
  /** The file's first tempo (120 when it has none). */
  tempo: number;
  /** The file's first time signature (4/4 when it has none). */
  timeSig: TimeSignature;
  /** The song's name, when the file gives one. */
  name: string;
  /** What could not be kept, one plain sentence each. */
  notes: string[];
}

export type MidiReadResult = ({ ok: true } & MidiFileContents) | { ok: false; error: string };

/**
 * Reads a Standard MIDI File (type 0 or 1) into a clip: one track per channel and program, channel
 * 10 as drums, times in quarter-note beats from the file's start.
 */
export function clipFromMidi(bytes: Uint8Array, newId: IdSource = randomId): MidiReadResult {
  let midi: Midi;
  try {
    midi = new Midi(bytes);
  } catch {
    return { ok: false, error: "That file is not a MIDI file Quarvel can read." };
  }
  const ppq = midi.header.ppq;
  if (!(ppq > 0)) return { ok: false, error: "That MIDI file counts time in frames, which Quarvel does not read." };
  const notesText: string[] = [];

  const firstTempo = midi.header.tempos[0]?.bpm;
  const tempo = firstTempo !== undefined && firstTempo > 0 ? Math.round(firstTempo * 1000) / 1000 : 120;
  if (midi.header.tempos.some((t) => Math.abs(t.bpm - (firstTempo ?? 0)) > 1e-6)) {
    notesText.push(`The file changes tempo; the clip keeps its first tempo, ${tempo} BPM.`);
  }
  const sig = midi.header.timeSignatures[0]?.timeSignature;
  const read: TimeSignature = sig !== undefined && sig.length >= 2 ? [sig[0] ?? 4, sig[1] ?? 4] : [4, 4];
  const timeSig: TimeSignature = isValidTimeSignature(read) ? read : [4, 4];

  const withNotes = midi.tracks.filter((t) => t.notes.length > 0);
  if (withNotes.length === 0) return { ok: false, error: "That MIDI file holds no notes." };
  if (withNotes.length > maxTracks) {
    notesText.push(`The file has ${withNotes.length} parts; the first ${maxTracks} were kept.`);
  }

  let lastEnd = 0;
  let endOfTrack = 0;
  for (const t of midi.tracks) endOfTrack = Math.max(endOfTrack, t.endOfTrackTicks ?? 0);
  const tracks: Track[] = withNotes.slice(0, maxTracks).map((t) => {
    const isDrums = t.channel === drumChannel;
    const program = isDrums ? 0 : clamp(t.instrument.number, 0, 127);
    const name = fromBinary(t.name).trim();
    const notes: Note[] = t.notes.map((n) => {
      lastEnd = Math.max(lastEnd, n.ticks + n.durationTicks);
      return {
        id: newId(),
        pitch: clamp(n.midi, 0, 127),
        start: n.ticks / ppq,
        duration: Math.max(minReadDuration, n.durationTicks / ppq),
        velocity: clamp(Math.round(n.velocity * 127), 1, 127),
      };
    });
    return { id: newId(), name: name !== "" ? name : isDrums ? "Drums" : programName(program), program, isDrums, notes };
  });

  // Silence after the last note that the tracks' end keeps is part of the clip (our own takes end
  // at the clip's length); a file that stops with its last note runs to the end of that bar.
  const bar = beatsPerBar(timeSig);
  const lengthBeats = endOfTrack > lastEnd ? endOfTrack / ppq : Math.max(bar, Math.ceil(lastEnd / ppq / bar - 1e-9) * bar);
  return {
    ok: true,
    clip: { tempo, lengthBeats, tracks },
    tempo,
    timeSig,
    name: fromBinary(midi.header.name).trim(),
    notes: notesText,
  };
}
