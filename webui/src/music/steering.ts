// Steering in a musician's words (busier, higher, simpler, more repetitive, close to the card),
// turned into concrete numbers per part from the clip on the roll, sent as instructions, and
// checked against what came back, so a card shows whether the model listened.

import type { ClipFigures, PartFigures, PartSteering, Span } from "./figures";
import { steeringInstruction } from "./figures";
import { midiToNoteName } from "./theory";

export type Density = "" | "sparser" | "busier";
export type RegisterMove = "" | "lower" | "higher";
export type Complexity = "" | "simpler" | "syncopated";
export type Repetition = "" | "less" | "more";
export type Closeness = "close" | "loose";

export interface SteeringChoice {
  density: Density;
  register: RegisterMove;
  complexity: Complexity;
  repetition: Repetition;
  /** For "more like this": how much of the card the new ones keep. */
  closeness: Closeness;
}

export const noSteering: SteeringChoice = { density: "", register: "", complexity: "", repetition: "", closeness: "close" };

/** Notes per bar asked when there is no clip to be busier or sparser than. */
const densityWithoutClip: Record<Exclude<Density, "">, Span> = { sparser: { min: 2, max: 4 }, busier: { min: 8, max: 14 } };

function round1(v: number): number {
  return Math.round(v * 10) / 10;
}

/**
 * The steering as numbers per part of `figures` (the clip on the roll), or for every part when
 * there is no clip; empty when nothing is asked. Busier asks 1.5 to 2 times the part's notes per
 * bar, sparser half to three quarters; lower and higher move the part's range an octave; simpler
 * and syncopated set the share of onsets off the beat; less and more set the share of repeated bars.
 */
export function steeringFor(choice: SteeringChoice, figures: ClipFigures | null): PartSteering[] {
  const parts = (figures?.parts ?? []).filter((p) => p.notes > 0);
  const base: Array<PartFigures | null> = parts.length > 0 ? parts : [null];
  const out: PartSteering[] = [];
  for (const p of base) {
    const s: PartSteering = { part: p === null ? "every part" : p.name };
    if (choice.density !== "") {
      s.notesPerBar =
        p === null || p.density <= 0
          ? densityWithoutClip[choice.density]
          : choice.density === "busier"
            ? { min: round1(p.density * 1.5), max: round1(p.density * 2) }
            : { min: round1(p.density * 0.5), max: round1(p.density * 0.75) };
    }
    if (choice.register !== "" && p !== null && p.register !== null && !p.isDrums) {
      const by = choice.register === "higher" ? 12 : -12;
      s.register = { lowest: clampPitch(p.register.lowest + by), highest: clampPitch(p.register.highest + by) };
    }
    if (choice.complexity !== "") s.offBeatShare = choice.complexity === "simpler" ? { min: 0, max: 0.15 } : { min: 0.35, max: 0.6 };
    if (choice.repetition !== "") s.repetition = choice.repetition === "more" ? { min: 0.5, max: 0.75 } : { min: 0, max: 0.25 };
    if (steeringInstruction(s) !== null) out.push(s);
  }
  return out;
}

function clampPitch(p: number): number {
  return Math.min(127, Math.max(0, p));
}

/** The lines added to a request: one per part, with numbers. Empty when nothing is asked. */
export function steeringText(steering: readonly PartSteering[]): string {
  const lines = steering.map(steeringInstruction).filter((l): l is string => l !== null);
  if (lines.length === 0) return "";
  return [
    "Steering: meet these figures (notes per bar count note starts; a bar repeats when its notes and places match an earlier bar):",
    ...lines.map((l) => `- ${l}`),
  ].join("\n");
}

/** The closeness line for "more like this". */
export function closenessText(closeness: Closeness): string {
  return closeness === "close"
    ? "Closeness: keep about 70% of the notes exactly as they are; change the rest."
    : "Closeness: keep only the parts, length and feel; rewrite at least 70% of the notes.";
}

export interface Measured {
  figure: "notes per bar" | "range" | "off the beat" | "repeated bars";
  measured: string;
  asked: string;
  met: boolean;
}

/** Each asked figure of one part against what the answer's part measures. */
export function measuredAgainst(asked: PartSteering, got: PartFigures | undefined): Measured[] {
  const out: Measured[] = [];
  const within = (v: number, s: Span, slack: number): boolean => v >= Math.min(s.min, s.max) - slack && v <= Math.max(s.min, s.max) + slack;
  const pct = (v: number): string => `${Math.round(v * 100)}%`;
  const span = (s: Span, show: (v: number) => string): string =>
    show(s.min) === show(s.max) ? show(s.min) : `${show(s.min)}–${show(s.max)}`;
  if (asked.notesPerBar !== undefined) {
    const v = got?.density ?? 0;
    out.push({
      figure: "notes per bar",
      measured: String(round1(v)),
      asked: span(asked.notesPerBar, (x) => String(round1(x))),
      met: within(v, asked.notesPerBar, 0.05),
    });
  }
  if (asked.register !== undefined) {
    const r = got?.register ?? null;
    const { lowest, highest } = asked.register;
    out.push({
      figure: "range",
      measured: r === null ? "none" : `${r.lowestName}–${r.highestName}`,
      asked: `${midiToNoteName(Math.min(lowest, highest))}–${midiToNoteName(Math.max(lowest, highest))}`,
      met: r !== null && r.lowest >= Math.min(lowest, highest) && r.highest <= Math.max(lowest, highest),
    });
  }
  if (asked.offBeatShare !== undefined) {
    const v = got?.complexity.offBeatShare ?? 0;
    out.push({ figure: "off the beat", measured: pct(v), asked: span(asked.offBeatShare, pct), met: within(v, asked.offBeatShare, 0.005) });
  }
  if (asked.repetition !== undefined) {
    const v = got?.repetition ?? 0;
    out.push({ figure: "repeated bars", measured: pct(v), asked: span(asked.repetition, pct), met: within(v, asked.repetition, 0.005) });
  }
  return out;
}

/** The answer's part a steering line is about: the same name, or every part for "every part". */
export function partsSteered(asked: PartSteering, parts: readonly PartFigures[]): PartFigures[] {
  if (asked.part === "every part") return [...parts];
  const name = asked.part.toLowerCase();
  return parts.filter((p) => p.name.toLowerCase() === name);
}

/** The answer's one-line reason, when it gave one: at most 100 characters. */
export function reasonOf(answerText: string): string {
  const m = /"reason"\s*:\s*("(?:[^"\\]|\\.)*")/.exec(answerText);
  if (m === null) return "";
  try {
    const text = (JSON.parse(m[1] as string) as string).replace(/\s+/g, " ").trim();
    return text.length <= 100 ? text : `${text.slice(0, 99)}…`;
  } catch {
    return "";
  }
}

/** The answer's schema with the one-line reason added, as structured output requires every field. */
export function withReasonField(schema: { [key: string]: unknown }): { [key: string]: unknown } {
  const properties = { ...(schema["properties"] as Record<string, unknown>), reason: { type: "string" } };
  const required = [...((schema["required"] as string[] | undefined) ?? []), "reason"];
  return { ...schema, properties, required };
}

export const reasonInstruction =
  'Also give "reason", as the answer\'s last field after "lengthBeats": one line, under 100 characters, saying what this variation tries (for example "busier bass with octave jumps").';
