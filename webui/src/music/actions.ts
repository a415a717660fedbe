// Asking the model about the music already there: continue it, answer it, harmonise it, add a
// part, vary a selection, fill a gap. Each action decides what context the model sees, what it is
// asked to write, and where its answer lands: after the context, as new tracks under it, or in
// place of the selection. Landing is one edit, so one undo takes the whole answer back.

import type { GenerateInput, ServiceKind } from "../services/types";
import { checkAnswer, answerSentences, missingPartsComplaint, type AnswerExpectation } from "./answerCheck";
import { randomId, withIds, type Clip, type IdSource, type Track } from "./clip";
import { encodeContext, contextFormatDescription, type ClipContext } from "./context";
import { addTrack, combine, replaceNotes, type Edit, type PlacedNote } from "./edits";
import { partWords } from "./idea";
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
import { answerJsonSchema } from "./answerFormat";
import type { ModelClip } from "./schema";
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
  /** What the answer is held against before it lands. */
  expect: AnswerExpectation;
  /** What a playable answer still lacks, for the one repair turn (a part that was asked for). */
  check: (answer: ModelClip) => string | null;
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
    if (reach > -Infinity && s.start > reach + 1e-9 && (best === null || s.start - reach > best.end - best.start))
      best = { start: reach, end: s.start };
    reach = Math.max(reach, s.end);
  }
  return best;
}

function partsOfContext(context: ClipContext): string[] {
  return context.parts.map((p) =>
    p.isDrums
      ? `- "${p.name}": "isDrums": true, General MIDI drum keys`
      : `- "${p.name}": General MIDI program ${p.program}, the same name`,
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
  const timeSig = settings.timeSig ?? [4, 4];
  const bar = beatsPerBar(timeSig);
  const hasSelection = selection.length > 0;
  const contextOf = (ids?: readonly string[]): ClipContext =>
    encodeContext(clip, ids === undefined || ids.length === 0 ? { timeSig } : { timeSig, noteIds: ids });
  const barsSet = request.bars ?? settings.bars;
  const barsWanted = barsSet === null ? null : Math.max(1, Math.round(barsSet));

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
      // With no length set anywhere, a continuation is as long as what it continues (up to 8 bars).
      const contextBars = Math.min(8, Math.max(1, Math.round((context.endBeat - context.startBeat) / bar)));
      answerBeats = (barsWanted ?? contextBars) * bar;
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
      task =
        "Harmonise the melody of the context: write chords under it, in one new part, that fit every melody note and move with the phrase. Do not repeat the context's parts.";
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
      task =
        "Vary the music of the context: write a variation of it, the same parts and length, recognisably the same idea with changed rhythm, notes or ornaments. It replaces the context.";
      placement = { kind: "replace", atBeat: context.startBeat, noteIds: [...selection] };
      break;
    }
    case "fill": {
      if (!hasSelection) return { ok: false, error: "Select the two phrases to join first." };
      const gap = gapBetweenPhrases(clip, selection);
      if (gap === null)
        return { ok: false, error: "The selected notes leave no gap to fill; select two phrases with a silence between them." };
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

  const wanted: PartRequest[] | null =
    request.kind === "addPart" ? [counterPart(request.part)] : request.kind === "harmonise" ? [{ role: "chords" }] : null;
  const expect: AnswerExpectation = {
    tempo: clip.tempo,
    lengthBeats: answerBeats,
    beatsPerBar: bar,
    parts: wanted,
    key: settings.key.trim() === "" ? null : { tonic: settings.key, scale: settings.scale },
  };
  const userText = contextUserText(
    { task, contextText: context.text, prompt, answerBeats, answerStart, partLines, tempo: clip.tempo },
    settings,
  );
  const answerBars = Math.max(1, Math.ceil(answerBeats / bar - 1e-9));
  const input: GenerateInput = {
    system: contextSystemText(),
    turns: [{ role: "user", text: userText }],
    temperature: temperatureFor(settings.adventurous, kind),
    maxTokens: maxTokensFor({ ...settings, bars: answerBars, parts: partLines.map(() => ({ role: "melody" })) }),
    schema: answerJsonSchema(),
    schemaName: clipSchemaName,
  };
  return {
    ok: true,
    plan: {
      request,
      input,
      defaults: { tempo: clip.tempo, lengthBeats: answerBeats },
      context,
      placement,
      label: actionLabels[request.kind],
      expect,
      check: (answer) => (wanted === null ? null : missingPartsComplaint(checkAnswer(answer, expect))),
    },
  };
}

/** An answer landed: the edit (null when nothing in it fits), what it did, and the answer line. */
export interface Landing {
  edit: Edit | null;
  /** "Varied 5 notes into 7.", "Added Bass: 12 notes.", or why nothing landed. */
  summary: string;
  /** The answer line's sentences (what matched, changed or was left out). */
  sentences: string[];
  /** The beats the answer now covers in the clip, for the view to follow. */
  span: { start: number; end: number } | null;
}

function countNotes(clip: { tracks: ReadonlyArray<{ notes: readonly unknown[] }> }): number {
  return clip.tracks.reduce((n, t) => n + t.notes.length, 0);
}

/**
 * Which of the music's tracks each answer track continues: the same name, else the same
 * instrument, else (with `onlyFree`) the one track of its kind left. Answer tracks with none are left out.
 */
function targetsFor(
  incoming: readonly Track[],
  existing: readonly Pick<Track, "id" | "name" | "program" | "isDrums">[],
  onlyFree: boolean,
): Array<string | null> {
  const taken = new Set<string>();
  const pick = (id: string | undefined): string | null => {
    if (id === undefined) return null;
    taken.add(id);
    return id;
  };
  const byName = incoming.map(
    (t) =>
      existing.find((e) => !taken.has(e.id) && e.isDrums === t.isDrums && e.name.trim().toLowerCase() === t.name.trim().toLowerCase())?.id,
  );
  byName.forEach((id) => id !== undefined && taken.add(id));
  return incoming.map((t, i) => {
    if (byName[i] !== undefined) return byName[i] ?? null;
    const free = existing.filter((e) => !taken.has(e.id) && e.isDrums === t.isDrums);
    return pick((free.find((e) => t.isDrums || e.program === t.program) ?? (onlyFree && free.length === 1 ? free[0] : undefined))?.id);
  });
}

/** The answer's notes moved onto their target tracks at `atBeat`; a track with notes and no target is named in `leftOut`. */
function placeOnTargets(
  incoming: readonly Track[],
  targets: ReadonlyArray<string | null>,
  atBeat: number,
  leftOut: string[],
): PlacedNote[] {
  const placed: PlacedNote[] = [];
  incoming.forEach((t, i) => {
    const target = targets[i];
    if (target === null || target === undefined) {
      if (t.notes.length > 0) leftOut.push(t.name);
      return;
    }
    for (const n of t.notes)
      placed.push({ trackId: target, pitch: n.pitch, start: n.start + atBeat, duration: n.duration, velocity: n.velocity });
  });
  return placed;
}

/**
 * Puts a model's answer (as `clipFromModelReply` gave it) where the plan says, holding it against
 * the request first: only what the action names lands, as one edit.
 */
export function landAnswer(clip: Clip, plan: ActionPlan, answer: ModelClip, newId: IdSource = randomId): Landing {
  const check = checkAnswer(answer, plan.expect);
  const incoming = withIds(check.clip, newId);
  const leftOut: string[] = [];
  const placement = plan.placement;
  const label = plan.label;
  const sentencesWith = (extra: string[]): string[] => answerSentences({ ...check, leftOut: [...check.leftOut, ...extra] });
  const span = { start: placement.atBeat, end: placement.atBeat + check.clip.lengthBeats };

  switch (placement.kind) {
    case "append":
    case "intoGap": {
      // The answer continues the context's parts; a part of its own has nowhere it belongs.
      const contextTracks = clip.tracks.filter((t) => plan.context.parts.some((p) => p.trackId === t.id));
      const placed = placeOnTargets(incoming.tracks, targetsFor(incoming.tracks, contextTracks, false), placement.atBeat, leftOut);
      const sentences = sentencesWith(leftOut);
      if (placed.length === 0)
        return { edit: null, summary: `${label}: the answer held none of the music's parts, so nothing was added.`, sentences, span: null };
      const grow = placement.kind === "append" ? span.end : clip.lengthBeats;
      const edit = combine(label, [replaceNotes([], placed, label, newId), growTo(grow)]);
      const where =
        placement.kind === "append" ? `, bars ${barNumber(span.start, plan)}–${barNumber(span.end - 1e-6, plan)}` : " in the gap";
      return { edit, summary: `${label}: ${placed.length} notes${where}.`, sentences, span };
    }
    case "newTracks": {
      const track = incoming.tracks[0];
      const sentences = sentencesWith([]);
      if (track === undefined || track.notes.length === 0) {
        const wanted = plan.expect.parts?.[0];
        return {
          edit: null,
          summary: `The answer had no ${wanted === undefined ? "new" : partWords(wanted)} part, even when asked again; nothing was added.`,
          sentences,
          span: null,
        };
      }
      // Harmony doubles nothing already there: a note the music already plays at that time is dropped.
      let notes = track.notes;
      if (plan.request.kind === "harmonise") {
        const playing = new Set(clip.tracks.flatMap((t) => t.notes.map((n) => `${n.pitch}@${Math.round(n.start * 96)}`)));
        notes = notes.filter((n) => !playing.has(`${n.pitch}@${Math.round((n.start + placement.atBeat) * 96)}`));
        if (notes.length === 0)
          return {
            edit: null,
            summary: "Harmonise: the answer only doubled notes already there; nothing was added.",
            sentences,
            span: null,
          };
      }
      const taken = new Set(clip.tracks.map((t) => t.name.trim().toLowerCase()));
      const name = !taken.has(track.name.trim().toLowerCase())
        ? track.name
        : plan.request.kind === "harmonise"
          ? "Harmony"
          : `${track.name} 2`;
      const added = addTrack(
        { name, program: track.program, isDrums: track.isDrums, notes: notes.map((n) => ({ ...n, start: n.start + placement.atBeat })) },
        newId,
      );
      const edit = combine(label, [added]);
      const what =
        plan.request.kind === "harmonise"
          ? `Harmonise: ${notes.length} notes on a new ${name} track`
          : `Added ${name}: ${notes.length} notes`;
      return { edit, summary: `${what}.`, sentences, span };
    }
    case "replace": {
      // The variation stays within the selection: its tracks and its span.
      const selected = new Set(placement.noteIds);
      const selectedTracks = clip.tracks.filter((t) => t.notes.some((n) => selected.has(n.id)));
      // A variation of one part may come back under another name; it is still that part.
      const placed = placeOnTargets(incoming.tracks, targetsFor(incoming.tracks, selectedTracks, true), placement.atBeat, leftOut);
      const sentences = sentencesWith(leftOut);
      if (placed.length === 0)
        return {
          edit: null,
          summary: "Vary: the answer held none of the selected parts, so the selection stays as it was.",
          sentences,
          span: null,
        };
      const edit = replaceNotes(placement.noteIds, placed, label, newId);
      return { edit, summary: `Varied ${selected.size} note${selected.size === 1 ? "" : "s"} into ${placed.length}.`, sentences, span };
    }
  }
}

function barNumber(beat: number, plan: ActionPlan): number {
  const bar = plan.expect.beatsPerBar ?? 4;
  return Math.floor(beat / bar + 1e-9) + 1;
}

/** The clip grows to hold an answer placed after it, even where the answer ends in rests. */
function growTo(lengthBeats: number): Edit {
  return { label: "Grow", apply: (c: Clip): Clip => (c.lengthBeats >= lengthBeats - 1e-9 ? c : { ...c, lengthBeats }) };
}

export { countNotes };
