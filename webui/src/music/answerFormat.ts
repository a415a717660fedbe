// How a model writes a clip: few tokens a note, so answers arrive sooner. A note is an array of
// integers, [start, pitch, duration] or [start, pitch, duration, velocity], with times in ticks of
// a twelfth of a beat (so sixteenths, eighth and sixteenth triplets and every meter are whole
// numbers) and the velocity written only where it differs from its track's. Each number and each
// separator is one token in the common tokenizers, so a note costs about six, where an object
// with named fields cost about twenty. It stays plain JSON, so services can still hold the model
// to it with their structured output. The tracks come first and the clip's tempo and length after
// them, so a streamed answer's first note follows only its first track's four short fields (the
// request gave a tempo and a length already; the answer's own replace them when they come). The
// grid is always twelve ticks a beat and goes unwritten; an answer that names another is still read.

import type { ModelClip, ModelNote, ModelTrack } from "./schema";
import { maxTracks } from "./schema";

/** Ticks a beat (a quarter note) is divided into. */
export const ticksPerBeat = 12;

function numberText(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

/** The velocity most of the track's notes have (the lowest of equally common ones). */
function commonVelocity(notes: readonly ModelNote[]): number {
  const counts = new Map<number, number>();
  for (const n of notes) counts.set(n.velocity, (counts.get(n.velocity) ?? 0) + 1);
  let best = 100;
  let bestCount = 0;
  for (const [velocity, count] of counts) {
    if (count > bestCount || (count === bestCount && velocity < best)) {
      best = velocity;
      bestCount = count;
    }
  }
  return best;
}

function ticks(beats: number): number {
  return Math.max(0, Math.round(beats * ticksPerBeat));
}

function noteText(n: ModelNote, trackVelocity: number): string {
  const start = ticks(n.start);
  const duration = Math.max(1, ticks(n.start + n.duration) - start);
  return n.velocity === trackVelocity ? `[${start},${n.pitch},${duration}]` : `[${start},${n.pitch},${duration},${n.velocity}]`;
}

function trackText(t: ModelTrack): string {
  const velocity = commonVelocity(t.notes);
  const notes = [...t.notes].sort((a, b) => a.start - b.start || a.pitch - b.pitch).map((n) => noteText(n, velocity));
  return `{"name":${JSON.stringify(t.name)},"program":${t.program},"isDrums":${t.isDrums},"velocity":${velocity},"notes":[${notes.join(",")}]}`;
}

/**
 * The clip written exactly as a model is asked to answer: one line per track, notes in time order,
 * then the clip's tempo and length. The first track shares the opening's line: a line break there
 * would be one more token before the first note. Times off the twelfth-of-a-beat grid are rounded to it.
 */
export function writeAnswer(clip: ModelClip): string {
  const tracks = clip.tracks.map(trackText);
  return `{"tracks":[${tracks.join(",\n")}],\n"tempo":${numberText(clip.tempo)},"lengthBeats":${numberText(clip.lengthBeats)}}`;
}

/** The answer's rules, for the system text; the example shows the shape once. */
export const answerFormatDescription = [
  "Answer with exactly one JSON object, the clip, and nothing else:",
  '{"tracks":[{"name":"Bass","program":33,"isDrums":false,"velocity":90,"notes":[[0,36,6],[6,36,6],[12,43,12,100],[24,41,24]]}],',
  '"tempo":120,"lengthBeats":16}',
  "Rules:",
  "- Write the tracks first, then the clip's tempo and length.",
  "- Times are in ticks: 12 ticks to a beat, and a beat is always a quarter note, whatever the time signature. An eighth note is 6 ticks, a sixteenth 3, an eighth-note triplet 4, a quarter-note triplet 8, a bar of 4/4 48, a bar of 6/8 36, a bar of 7/8 42. The clip starts at tick 0.",
  '- Each note is [start, pitch, duration] or [start, pitch, duration, velocity]: start and duration in ticks, whole numbers. Write the velocity only when it differs from the track\'s "velocity".',
  '- "lengthBeats" is the clip\'s length in beats (not ticks). Every note starts before it and ends by it.',
  "- pitch is a MIDI key number with C4 = 60 (middle C). Write numbers, never note names.",
  "- velocity is the loudness, 1 to 127.",
  "- A chord is several notes with the same start. List each track's notes in time order.",
].join("\n");

type JsonSchema = { [key: string]: unknown };

/**
 * JSON Schema of the answer, fit for OpenAI's strict json_schema mode, Anthropic's tool input and
 * (through its translation) Gemini's response schema: every object closed, every property
 * required, properties in the order they are to be written (structured output keeps it; Gemini
 * is given it as its property ordering). A fresh copy each time, so a caller may change it.
 */
export function answerJsonSchema(): JsonSchema {
  return {
    type: "object",
    properties: {
      tracks: {
        type: "array",
        minItems: 1,
        maxItems: maxTracks,
        items: {
          type: "object",
          properties: {
            name: { type: "string", description: "the part's name, such as Bass or Strings" },
            program: { type: "integer", description: "General MIDI program 0-127, 0-based (0 = Acoustic Grand Piano)" },
            isDrums: { type: "boolean", description: "true for a drum track, whose pitches are General MIDI percussion keys" },
            velocity: { type: "integer", description: "loudness 1-127 of the track's notes that give none" },
            notes: {
              type: "array",
              description:
                "notes in time order, each [start, pitch, duration] or [start, pitch, duration, velocity], times in ticks (12 to a beat)",
              items: { type: "array", items: { type: "integer" } },
            },
          },
          required: ["name", "program", "isDrums", "velocity", "notes"],
          additionalProperties: false,
        },
      },
      tempo: { type: "number", description: "beats per minute" },
      lengthBeats: { type: "number", description: "length of the clip in quarter-note beats" },
    },
    required: ["tracks", "tempo", "lengthBeats"],
    additionalProperties: false,
  };
}
