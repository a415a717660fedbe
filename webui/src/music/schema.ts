// The clip object a model must answer with, defined once: it validates replies, gives the
// TypeScript type, and is turned into the JSON Schema that each service's structured output takes.

import * as z from "zod";

/** The audition engine has mute and volume for tracks 0–31, so a clip has at most 32 tracks. */
export const maxTracks = 32;

export const modelNoteSchema = z.strictObject({
  pitch: z.int().min(0).max(127).describe("MIDI key 0-127, C4 = 60; on a drum track a General MIDI percussion key"),
  start: z.number().min(0).describe("start in quarter-note beats from the clip's beginning"),
  duration: z.number().gt(0).describe("length in quarter-note beats"),
  velocity: z.int().min(1).max(127).describe("loudness 1-127"),
});

export const modelTrackSchema = z.strictObject({
  name: z.string().describe("the part's name, such as Bass or Strings"),
  program: z.int().min(0).max(127).describe("General MIDI program 0-127, 0-based (0 = Acoustic Grand Piano)"),
  isDrums: z.boolean().describe("true for a drum track, whose pitches are General MIDI percussion keys"),
  notes: z.array(modelNoteSchema),
});

export const modelClipSchema = z.strictObject({
  tempo: z.number().gt(0).describe("beats per minute"),
  lengthBeats: z.number().gt(0).describe("length of the clip in quarter-note beats"),
  tracks: z.array(modelTrackSchema).min(1).max(maxTracks),
});

export type ModelNote = z.infer<typeof modelNoteSchema>;
export type ModelTrack = z.infer<typeof modelTrackSchema>;
/** The clip as a model writes it: no ids. */
export type ModelClip = z.infer<typeof modelClipSchema>;

export type JsonSchema = { [key: string]: unknown };

/**
 * JSON Schema of the model clip, fit for OpenAI's strict json_schema mode and Anthropic's tool
 * input_schema: every object closed (additionalProperties false) with all its properties required.
 */
export function clipJsonSchema(): JsonSchema {
  const schema = z.toJSONSchema(modelClipSchema, { target: "draft-2020-12" }) as JsonSchema;
  delete schema["$schema"];
  return schema;
}
