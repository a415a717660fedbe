// The words sent to a model for "generate": a system text holding the clip's contract, a user
// message holding the idea and the musical settings, and the one follow-up that asks again with
// the reason the last answer could not be used.

import type { GenerateInput, ServiceKind } from "../services/types";
import { programName } from "./generalMidi";
import type { ReplyDefaults } from "./modelReply";
import { answerFormatDescription, answerJsonSchema } from "./answerFormat";
import { maxTracks } from "./schema";
import { beatsPerBar, lengthBeatsFor, scaleById, scaleNoteNames, type ScaleId, type TimeSignature } from "./theory";
import { harmonyLines } from "./harmonyPrompt";
import type { ChordSpan } from "./chords";

export type PartRole = "melody" | "chords" | "bass" | "drums" | "program";

export interface PartRequest {
  role: PartRole;
  /** For "program" the General MIDI program wanted; for the other roles an optional choice. */
  program?: number;
}

export interface GenerateSettings {
  /** Tonic such as "D" or "Eb"; empty lets the model choose. */
  key: string;
  scale: ScaleId;
  /** null lets the idea and the model choose. */
  tempo: number | null;
  /** null lets the idea and the model choose (with bars given, the request counts in 4/4). */
  timeSig: TimeSignature | null;
  /** null lets the idea and the model choose. */
  bars: number | null;
  /** Empty lets the model choose the parts. */
  parts: PartRequest[];
  style: string;
  /** 0 = stay close to the idiom, 1 = take risks. */
  adventurous: number;
  /** The chord lane, in clip beats; every request follows it when there is one. */
  chords?: readonly ChordSpan[];
  /** The meter's beat groups in its unit (7/8 as 2+2+3); left out for one group per beat. */
  groups?: readonly number[];
  /** Values the idea names that a set value overrides, said so the model is not left to guess. */
  notIdea?: Partial<Record<"key" | "tempo" | "timeSig" | "bars" | "parts", string>>;
}

/** Bars and tempo a reply falls back to when neither the request nor the answer says them. */
const fallbackBars = 8;
const fallbackTempo = 120;

/** Names the tool or JSON schema in structured-output requests. */
export const clipSchemaName = "quarvel_clip";

/** The asked length in beats, or null when the length is left to the model. */
export function lengthBeatsOf(settings: GenerateSettings): number | null {
  return settings.bars === null ? null : lengthBeatsFor(settings.bars, settings.timeSig ?? [4, 4]);
}

/** What `clipFromModelReply` falls back to when the reply leaves tempo or length out. */
export function replyDefaults(settings: GenerateSettings): ReplyDefaults {
  return {
    tempo: settings.tempo ?? fallbackTempo,
    lengthBeats: lengthBeatsOf(settings) ?? lengthBeatsFor(fallbackBars, settings.timeSig ?? [4, 4]),
  };
}

export function generateSystemText(): string {
  return [
    "You are a composer and arranger who writes short multi-track MIDI clips for music producers.",
    answerFormatDescription,
    '- "program" is a General MIDI program number counted from 0: 0 Acoustic Grand Piano, 4 Electric Piano 1, 25 Acoustic Guitar (steel), 33 Electric Bass (finger), 48 String Ensemble 1, 56 Trumpet, 73 Flute, 80 Lead 1 (square), 89 Pad 2 (warm).',
    '- Drums go on one track with "isDrums": true and "program": 0; their pitches are General MIDI drum keys: 36 kick, 38 snare, 37 side stick, 39 clap, 42 closed hi-hat, 44 pedal hi-hat, 46 open hi-hat, 41/45/48/50 toms, 49 crash, 51 ride, 54 tambourine.',
    `- One track per part, at most ${maxTracks} tracks.`,
    "- Write real, idiomatic music: a clear rhythm, voice leading, and variation across the bars.",
    "- No comments, no trailing commas, no text before or after the JSON.",
  ].join("\n");
}

function partLine(part: PartRequest): string {
  const instrument =
    part.program !== undefined
      ? `General MIDI program ${part.program} (${programName(part.program)})`
      : "a fitting General MIDI instrument of your choice";
  switch (part.role) {
    case "melody":
      return `- Melody: ${instrument}`;
    case "chords":
      return `- Chords: ${instrument}`;
    case "bass":
      return `- Bass: ${instrument}`;
    case "drums":
      return '- Drums: "isDrums": true, General MIDI drum keys';
    case "program":
      return `- ${part.program !== undefined ? programName(part.program) : "Another part"}: ${instrument}`;
  }
}

function formatNumber(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

/** The user message for "generate": the idea, then each setting once, open ones left to the model. */
export function generateUserText(prompt: string, settings: GenerateSettings): string {
  const lines = [`Idea: ${prompt.trim() === "" ? "a short musical idea of your choice" : prompt.trim()}`];
  lines.push(keyLine(settings, "choose one that fits the idea"));
  lines.push(settings.tempo === null ? "Tempo: choose one that fits the idea" : tempoLine(settings.tempo, settings.notIdea?.tempo));
  lines.push(lengthLine(settings));
  lines.push(...harmonyLines({ ...settings, timeSig: settings.timeSig ?? [4, 4] }));
  if (settings.parts.length > 0) {
    lines.push(`Parts, one track each, and no others${holds(settings.notIdea?.parts)}:`);
    for (const part of settings.parts) lines.push(partLine(part));
  } else {
    lines.push("Parts: choose the ones that fit the idea");
  }
  lines.push(...styleLines(settings));
  return lines.join("\n");
}

/** "; this holds over the E minor the idea names", when a set value overrides the idea. */
function holds(ideaText: string | undefined): string {
  return ideaText === undefined ? "" : ` (this holds over the idea's ${ideaText})`;
}

function lengthLine(settings: GenerateSettings): string {
  const bars = settings.bars;
  const timeSig = settings.timeSig;
  if (timeSig === null) return 'Time signature and length: choose what fits the idea; "lengthBeats" is a whole number of bars';
  const [n, d] = timeSig;
  const meter = `Time signature: ${n}/${d}${holds(settings.notIdea?.timeSig)}`;
  if (bars === null)
    return `${meter}; length: choose a whole number of bars of ${formatNumber(beatsPerBar(timeSig))} beats that fits the idea`;
  return `${meter}, ${bars} bar${bars === 1 ? "" : "s"} of ${formatNumber(beatsPerBar(timeSig))} beats${holds(settings.notIdea?.bars)}, so "lengthBeats" is ${formatNumber(lengthBeatsFor(bars, timeSig))}`;
}

function keyLine(settings: GenerateSettings, whenOpen: string): string {
  if (settings.key.trim() === "") return `Key: ${whenOpen}`;
  return `Key: ${settings.key} ${scaleById(settings.scale).name} (${scaleNoteNames(settings.key, settings.scale).join(" ")})${holds(settings.notIdea?.key)}`;
}

function tempoLine(tempo: number, ideaText?: string): string {
  return `Tempo: ${formatNumber(tempo)} BPM${holds(ideaText)}, so "tempo" is ${formatNumber(tempo)}`;
}

function styleLines(settings: GenerateSettings): string[] {
  const lines: string[] = [];
  if (settings.style.trim() !== "") lines.push(`Style: ${settings.style.trim()}`);
  const a = Math.min(1, Math.max(0, settings.adventurous));
  lines.push(
    a < 0.34
      ? "Approach: stay close to the idiom; familiar, solid choices."
      : a < 0.67
        ? "Approach: idiomatic, with a few fresh touches."
        : "Approach: adventurous; surprising rhythms, harmony and contours are welcome.",
  );
  return lines;
}

/** What a request with context asks for: the task, the music so far, and the answer's shape. */
export interface ContextRequest {
  /** The task in a sentence or a few, such as "Continue the music with what comes next.". */
  task: string;
  /** The music so far, as the context encoder writes it. */
  contextText: string;
  /** The musician's own words, if any. */
  prompt: string;
  /** The answer's length in beats; its beat 0 is where it lands. */
  answerBeats: number;
  /** Where the answer's beat 0 lies, in the context's beats, said in words for the model. */
  answerStart: string;
  /** Parts the answer must hold, one line each (may be empty). */
  partLines: string[];
  /** Tempo of the music so far, which the answer keeps. */
  tempo: number;
}

/** The user message for a request with context; the settings' key, meter, style and approach hold as in `generateUserText`. */
export function contextUserText(request: ContextRequest, settings: GenerateSettings): string {
  const timeSig = settings.timeSig ?? [4, 4];
  const [n, d] = timeSig;
  const bars = request.answerBeats / beatsPerBar(timeSig);
  const lines = [`Task: ${request.task}`];
  if (request.prompt.trim() !== "") lines.push(`Idea: ${request.prompt.trim()}`);
  lines.push(request.contextText);
  lines.push(keyLine(settings, "keep the key of the context"));
  lines.push(tempoLine(request.tempo));
  lines.push(
    `Time signature: ${n}/${d}. The answer is ${formatNumber(bars)} bar${bars === 1 ? "" : "s"} long, so "lengthBeats" is ${formatNumber(request.answerBeats)}; its beat 0 is ${request.answerStart}.`,
  );
  lines.push(...harmonyLines({ ...settings, timeSig }));
  if (request.partLines.length > 0) {
    lines.push("Parts, one track each:");
    lines.push(...request.partLines);
  }
  lines.push(...styleLines(settings));
  return lines.join("\n");
}

/** A part as the request lists it: "- Bass: General MIDI program 33 (…)". */
export function partRequestLine(part: PartRequest): string {
  return partLine(part);
}

/** The follow-up turn when an answer could not be used; the error comes from `clipFromModelReply`. */
export function repairRequest(validationError: string): string {
  return `Your last answer could not be used: ${validationError.trim()}\nSend the whole clip again as one JSON object that follows the format exactly.`;
}

/**
 * Maps "how adventurous" (0–1) into the part of each service's temperature range that gives
 * usable music: Anthropic's range is 0–1, the others' 0–2.
 */
export function temperatureFor(adventurous: number, kind: ServiceKind): number {
  const a = Math.min(1, Math.max(0, Number.isFinite(adventurous) ? adventurous : 0.5));
  const [low, high] = kind === "anthropic" ? [0.2, 1.0] : [0.3, 1.3];
  return Math.round((low + a * (high - low)) * 100) / 100;
}

/**
 * Room for the answer: a dense part per bar at about 8 tokens a note (the compact form's cost with
 * room to spare), within common model limits; thinking models spend some of it before answering.
 */
export function maxTokensFor(settings: GenerateSettings): number {
  const parts = Math.max(settings.parts.length, 3);
  const notes = parts * Math.max(1, settings.bars ?? fallbackBars) * 16;
  return Math.min(16000, Math.max(4096, 1000 + notes * 8));
}

/** Everything a service client needs to ask for a clip. */
export function generateInput(prompt: string, settings: GenerateSettings, kind: ServiceKind): GenerateInput {
  return {
    system: generateSystemText(),
    turns: [{ role: "user", text: generateUserText(prompt, settings) }],
    temperature: temperatureFor(settings.adventurous, kind),
    maxTokens: maxTokensFor(settings),
    schema: answerJsonSchema(),
    schemaName: clipSchemaName,
  };
}

/**
 * The same request with its answer so far, which was cut off, asking the model to write only
 * the rest; the page joins the two. Structured output is not asked for with it: the rest alone
 * is not a whole clip.
 */
export function continueInput(previous: GenerateInput, answerSoFar: string): GenerateInput {
  return {
    ...previous,
    turns: [
      ...previous.turns,
      { role: "assistant", text: answerSoFar },
      {
        role: "user",
        text: "Your answer was cut off. Continue it from exactly where it stopped: send only the rest of the JSON, starting with the very next characters, and close every list and object. Do not repeat anything already written.",
      },
    ],
  };
}

/** The same request once more, with the model's last answer and why it could not be used. */
export function retryInput(previous: GenerateInput, answerText: string, validationError: string): GenerateInput {
  return {
    ...previous,
    // Anthropic refuses an empty assistant turn, and an empty answer is worth naming anyway.
    turns: [
      ...previous.turns,
      { role: "assistant", text: answerText.trim() === "" ? "(no answer)" : answerText },
      { role: "user", text: repairRequest(validationError) },
    ],
  };
}
