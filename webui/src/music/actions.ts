// Asking the model about the music already there: continue it, answer it, harmonise it, add a
// part, vary a selection, fill a gap. Each action decides what context the model sees, what it is
// asked to write, and where its answer lands: after the context, as new tracks under it, or in
// place of the selection. Landing is one edit, so one undo takes the whole answer back.

import type { GenerateInput, ServiceKind } from "../services/types";
import { randomId, withIds, type Clip, type IdSource } from "./clip";
import { encodeContext, contextFormatDescription, type ClipContext } from "./context";
import { addTrack, combine, mergeClip, replaceNotes, type Edit, type PlacedNote } from "./edits";
import type { ReplyDefaults } from "./modelReply";
import {
  clipSchemaName,
  contextUserText,
  generateSystemText,
  maxTokensFor,
  partRequestLine,
  temperatureFor,
  type GenerateSettings,
  type PartRequest,
} from "./prompt";
import { clipJsonSchema, type ModelClip } from "./schema";
import { beatsPerBar } from "./theory";

export type ActionKind = "continue" | "answer" | "harmonise" | "addPart" | "vary" | "fill";

export const actionLabels: Readonly<Record<ActionKind, string>> = {
  continue: "Continue",
  answer: "Answer",
  harmonise: "Harmonise",
  addPart: "Add a part",
  vary: "Vary the selection",
  fill: "Fill the gap",
};

export interface ActionRequest {
  kind: ActionKind;
  /** For "addPart": the part wanted (bass, drums, a counter-melody as "melody", or a program). */
  part?: PartRequest;
  /** For "continue" and "answer": bars to write; the settings' bars when left out. */
  bars?: number;
}

/**
 * Where an answer lands, in clip beats: appended after the context (joining the parts of the
 * same name), added as new tracks from a beat, or put in place of the selected notes.
 */
export type Placement =
  | { kind: "append"; atBeat: number }
  | { kind: "newTracks"; atBeat: number }
  | { kind: "intoGap"; atBeat: number }
  | { kind: "replace"; atBeat: number; noteIds: string[] };

export interface ActionPlan {
  request: ActionRequest;
  input: GenerateInput;
  /** What `clipFromModelReply` falls back to, and the answer's length. */
  defaults: ReplyDefaults;
  context: ClipContext;
  placement: Placement;
  /** The label of the edit that lands the answer. */
  label: string;
}

export type ActionPlanResult = { ok: true; plan: ActionPlan } | { ok: false; error: string };

/** The system text for requests with context: the clip's contract, then how the context reads. */
export function contextSystemText(): string {
  return `${generateSystemText()}\n${contextFormatDescription}`;
}

interface Span {
  start: number;
  end: number;
}

/** The widest silence between selected notes: where a gap between two phrases lies. */
export function gapBetweenPhrases(clip: Clip, noteIds: Iterable<string>): Span | null {
  const ids = new Set(noteIds);
  const spans = clip.tracks
    .flatMap((t) => t.notes)
    .filter((n) => ids.has(n.id))
    .map((n) => ({ start: n.start, end: n.start + n.duration }))
    .sort((a, b) => a.start - b.start);
  let best: Span | null = null;
  let reach = -Infinity;
  for (const s of spans) {
    if (reach > -Infinity && s.start > reach + 1e-9 && (best === null || s.start - reach > best.end - best.start)) best = { start: reach, end: s.start };
    reach = Math.max(reach, s.end);
  }
  return best;
}

function partsOfContext(context: ClipContext): string[] {
  return context.parts.map((p) =>
    p.isDrums ? `- "${p.name}": "isDrums": true, General MIDI drum keys` : `- "${p.name}": General MIDI program ${p.program}, the same name`,
  );
}

function counterPart(part: PartRequest | undefined): PartRequest {
  return part ?? { role: "bass" };
}

/**
 * Everything needed to ask for an action and land its answer. `selection` is the ids of the
 * selected notes (empty for none): "vary" and "fill" need one; the others use it as the context
 * when there is one, and the whole clip otherwise.
 */
export function planAction(
  clip: Clip,
  selection: readonly string[],
  request: ActionRequest,
  prompt: string,
  settings: GenerateSettings,
  kind: ServiceKind,
): ActionPlanResult {
  const timeSig = settings.timeSig;
  const bar = beatsPerBar(timeSig);
  const hasSelection = selection.length > 0;
  const contextOf = (ids?: readonly string[]): ClipContext =>
    encodeContext(clip, ids === undefined || ids.length === 0 ? { timeSig } : { timeSig, noteIds: ids });
  const barsWanted = Math.max(1, Math.round(request.bars ?? settings.bars));

  let context: ClipContext;
  let task: string;
  let answerBeats: number;
  let answerStart: string;
  let partLines: string[];
  let placement: Placement;

  switch (request.kind) {
    case "continue":
    case "answer": {
      context = contextOf(hasSelection ? selection : undefined);
      answerBeats = barsWanted * bar;
      answerStart = "the context's end (its last beat)";
      partLines = partsOfContext(context);
      task =
        request.kind === "continue"
          ? "Continue the music: write what comes next, right after the context, with the same parts, carrying its motifs, harmony and groove forward."
          : "Answer the music: write a reply phrase that follows the context like the second half of a call and response, with the same parts, echoing its rhythm and contour and resolving it.";
      placement = { kind: "append", atBeat: context.endBeat };
      break;
    }
    case "harmonise": {
      context = contextOf(hasSelection ? selection : undefined);
      answerBeats = context.endBeat - context.startBeat;
      answerStart = "the context's beat 0";
      partLines = ['- "Chords": a fitting General MIDI instrument of your choice (such as a piano, pad or strings)'];
      task = "Harmonise the melody of the context: write chords under it, in one new part, that fit every melody note and move with the phrase. Do not repeat the context's parts.";
      placement = { kind: "newTracks", atBeat: context.startBeat };
      break;
    }
    case "addPart": {
      context = contextOf(hasSelection ? selection : undefined);
      answerBeats = context.endBeat - context.startBeat;
      answerStart = "the context's beat 0";
      const part = counterPart(request.part);
      const line = part.role === "melody" ? partRequestLine(part).replace("- Melody:", "- Counter-melody:") : partRequestLine(part);
      partLines = [line];
      task = `Add one new part to the music of the context that fits what is there: ${part.role === "melody" ? "a counter-melody that moves against the melody and fills its rests" : part.role === "bass" ? "a bass line that locks with the rhythm and outlines the harmony" : part.role === "drums" ? "a drum part that fits the groove and the phrase" : "a part that complements the others"}. Write only the new part, not the context's parts.`;
      placement = { kind: "newTracks", atBeat: context.startBeat };
      break;
    }
    case "vary": {
      if (!hasSelection) return { ok: false, error: "Select the notes to vary first." };
      context = contextOf(selection);
      answerBeats = context.endBeat - context.startBeat;
      answerStart = "the context's beat 0";
      partLines = partsOfContext(context);
      task = "Vary the music of the context: write a variation of it, the same parts and length, recognisably the same idea with changed rhythm, notes or ornaments. It replaces the context.";
      placement = { kind: "replace", atBeat: context.startBeat, noteIds: [...selection] };
      break;
    }
    case "fill": {
      if (!hasSelection) return { ok: false, error: "Select the two phrases to join first." };
      const gap = gapBetweenPhrases(clip, selection);
      if (gap === null) return { ok: false, error: "The selected notes leave no gap to fill; select two phrases with a silence between them." };
      context = contextOf(selection);
      answerBeats = gap.end - gap.start;
      const from = Math.round((gap.start - context.startBeat) * 1000) / 1000;
      const to = Math.round((gap.end - context.startBeat) * 1000) / 1000;
      answerStart = `beat ${from} of the context, where the gap begins`;
      partLines = partsOfContext(context);
      task = `Fill the gap: the context holds two phrases with a silence between them, from beat ${from} to beat ${to} of the context. Write only the music for the gap, with the same parts, so that it leads from the first phrase into the second.`;
      placement = { kind: "intoGap", atBeat: gap.start };
      break;
    }
  }

  const userText = contextUserText({ task, contextText: context.text, prompt, answerBeats, answerStart, partLines, tempo: clip.tempo }, settings);
  const answerBars = Math.max(1, Math.ceil(answerBeats / bar - 1e-9));
  const input: GenerateInput = {
    system: contextSystemText(),
    turns: [{ role: "user", text: userText }],
    temperature: temperatureFor(settings.adventurous, kind),
    maxTokens: maxTokensFor({ ...settings, bars: answerBars, parts: partLines.map(() => ({ role: "melody" })) }),
    schema: clipJsonSchema(),
    schemaName: clipSchemaName,
  };
  return {
    ok: true,
    plan: { request, input, defaults: { tempo: clip.tempo, lengthBeats: answerBeats }, context, placement, label: actionLabels[request.kind] },
  };
}

/**
 * The edit that puts a model's answer (as `clipFromModelReply` gave it) where the plan says.
 * Parts join the track of the same name when the action keeps the parts; otherwise they are new.
 */
export function landAnswer(clip: Clip, plan: ActionPlan, answer: ModelClip, newId: IdSource = randomId): Edit {
  const incoming = withIds(answer, newId);
  const placement = plan.placement;
  switch (placement.kind) {
    case "append":
    case "intoGap":
      return mergeClip(incoming, { shiftBeats: placement.atBeat, joinByName: true, label: plan.label });
    case "newTracks":
      return mergeClip(incoming, { shiftBeats: placement.atBeat, joinByName: false, label: plan.label });
    case "replace": {
      // The variation goes into the tracks the selection came from, matched by name; a part
      // with a name of its own becomes a new track.
      const selected = new Set(placement.noteIds);
      const selectedTracks = clip.tracks.filter((t) => t.notes.some((n) => selected.has(n.id)));
      const placed: PlacedNote[] = [];
      const extra: Edit[] = [];
      for (const t of incoming.tracks) {
        const target =
          selectedTracks.find((s) => s.name.trim().toLowerCase() === t.name.trim().toLowerCase() && s.isDrums === t.isDrums) ??
          (selectedTracks.length === 1 && selectedTracks[0]?.isDrums === t.isDrums ? selectedTracks[0] : undefined);
        if (target === undefined) {
          extra.push(addTrack({ name: t.name, program: t.program, isDrums: t.isDrums, notes: t.notes.map((n) => ({ ...n, start: n.start + placement.atBeat })) }, newId));
          continue;
        }
        for (const n of t.notes) placed.push({ trackId: target.id, pitch: n.pitch, start: n.start + placement.atBeat, duration: n.duration, velocity: n.velocity });
      }
      return combine(plan.label, [replaceNotes(placement.noteIds, placed, plan.label, newId), ...extra]);
    }
  }
}
