// The clip object a model must answer with, defined once: it validates replies and gives the
// TypeScript type; its JSON Schema (for each service's structured output) is written out below and
// a test keeps it equal to what zod derives from this definition. zod's small build keeps the page
// light: the derivation itself, about a fifth of zod, never ships.

import * as z from "zod/mini";
import { en } from "zod/locales";

// Plain-English issue messages: they go back to the model when an answer does not fit.
z.config(en());

/** The audition engine has mute and volume for tracks 0–31, so a clip has at most 32 tracks. */
export const maxTracks = 32;

export const modelNoteSchema = z.strictObject({
  pitch: z.int().check(z.minimum(0), z.maximum(127), z.describe("MIDI key 0-127, C4 = 60; on a drum track a General MIDI percussion key")),
  start: z.number().check(z.minimum(0), z.describe("start in quarter-note beats from the clip's beginning")),
  duration: z.number().check(z.gt(0), z.describe("length in quarter-note beats")),
  velocity: z.int().check(z.minimum(1), z.maximum(127), z.describe("loudness 1-127")),
});

export const modelTrackSchema = z.strictObject({
  name: z.string().check(z.describe("the part's name, such as Bass or Strings")),
  program: z.int().check(z.minimum(0), z.maximum(127), z.describe("General MIDI program 0-127, 0-based (0 = Acoustic Grand Piano)")),
  isDrums: z.boolean().check(z.describe("true for a drum track, whose pitches are General MIDI percussion keys")),
  notes: z.array(modelNoteSchema),
});

export const modelClipSchema = z.strictObject({
  tempo: z.number().check(z.gt(0), z.describe("beats per minute")),
  lengthBeats: z.number().check(z.gt(0), z.describe("length of the clip in quarter-note beats")),
  tracks: z.array(modelTrackSchema).check(z.minLength(1), z.maxLength(maxTracks)),
});

export type ModelNote = z.infer<typeof modelNoteSchema>;
export type ModelTrack = z.infer<typeof modelTrackSchema>;
/** The clip as a model writes it: no ids. */
export type ModelClip = z.infer<typeof modelClipSchema>;

export type JsonSchema = { [key: string]: unknown };

const clipSchemaText = `{
  "type": "object",
  "properties": {
    "tempo": {
      "type": "number",
      "exclusiveMinimum": 0,
      "description": "beats per minute"
    },
    "lengthBeats": {
      "type": "number",
      "exclusiveMinimum": 0,
      "description": "length of the clip in quarter-note beats"
    },
    "tracks": {
      "minItems": 1,
      "maxItems": 32,
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "name": {
            "type": "string",
            "description": "the part's name, such as Bass or Strings"
          },
          "program": {
            "type": "integer",
            "minimum": 0,
            "maximum": 127,
            "description": "General MIDI program 0-127, 0-based (0 = Acoustic Grand Piano)"
          },
          "isDrums": {
            "type": "boolean",
            "description": "true for a drum track, whose pitches are General MIDI percussion keys"
          },
          "notes": {
            "type": "array",
            "items": {
              "type": "object",
              "properties": {
                "pitch": {
                  "type": "integer",
                  "minimum": 0,
                  "maximum": 127,
                  "description": "MIDI key 0-127, C4 = 60; on a drum track a General MIDI percussion key"
                },
                "start": {
                  "type": "number",
                  "minimum": 0,
                  "description": "start in quarter-note beats from the clip's beginning"
                },
                "duration": {
                  "type": "number",
                  "exclusiveMinimum": 0,
                  "description": "length in quarter-note beats"
                },
                "velocity": {
                  "type": "integer",
                  "minimum": 1,
                  "maximum": 127,
                  "description": "loudness 1-127"
                }
              },
              "required": [
                "pitch",
                "start",
                "duration",
                "velocity"
              ],
              "additionalProperties": false
            }
          }
        },
        "required": [
          "name",
          "program",
          "isDrums",
          "notes"
        ],
        "additionalProperties": false
      }
    }
  },
  "required": [
    "tempo",
    "lengthBeats",
    "tracks"
  ],
  "additionalProperties": false
}`;

/**
 * JSON Schema of the model clip, fit for OpenAI's strict json_schema mode and Anthropic's tool
 * input_schema: every object closed (additionalProperties false) with all its properties required.
 * A fresh copy each time, so a caller may change it.
 */
export function clipJsonSchema(): JsonSchema {
  return JSON.parse(clipSchemaText) as JsonSchema;
}
