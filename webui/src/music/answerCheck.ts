// Holds a model's answer against what was asked before it lands: tempo and length (the request
// wins), the parts (a missing one is named for the one repair turn; one nobody asked for is left
// out unless the parts were left open) and the key (the share of notes outside its scale). Pure,
// over a parsed clip, so it runs the same on an answer read whole or streamed to its end.

import { familyOf, programName } from "./generalMidi";
import { partWords } from "./idea";
import type { PartRequest } from "./prompt";
import type { ModelClip, ModelTrack } from "./schema";
import { isInScale, scaleById, type ScaleId } from "./theory";

export interface AnswerExpectation {
  /** The asked tempo, or null when the model chose. */
  tempo: number | null;
  /** The asked length in beats, or null when the model chose. */
  lengthBeats: number | null;
  /** Beats in a bar of the asked meter (an open length still comes out in whole bars), or null. */
  beatsPerBar: number | null;
  /** "4/4", for the answer line, when the meter was asked. */
  meterText?: string;
  /** The parts asked for; null leaves them open (every part of the answer is kept). */
  parts: readonly PartRequest[] | null;
  key: { tonic: string; scale: ScaleId } | null;
}

export interface AnswerCheck {
  /** The answer as it lands: tempo and length as asked, notes past the end trimmed, extras left out. */
  clip: ModelClip;
  /** What fitted the request: "84 BPM", "4 bars", "bass". */
  matched: string[];
  /** What was changed to fit: "tempo 96 → 84 BPM". */
  changed: string[];
  /** Names of the answer's tracks left out because nobody asked for them. */
  leftOut: string[];
  /** Asked parts the answer does not hold. */
  missing: PartRequest[];
  /** Notes of melodic parts outside the asked scale, when a key was asked. */
  outOfScale: { notes: number; of: number; keyText: string } | null;
}

const near = (a: number, b: number): boolean => Math.abs(a - b) < 1e-6;

function num(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

function barsText(beats: number, beatsPerBar: number | null): string {
  if (beatsPerBar === null) return `${num(beats)} beats`;
  const bars = beats / beatsPerBar;
  return `${num(bars)} bar${bars === 1 ? "" : "s"}`;
}

const bassName = /\bbass\b/i;
const chordName = /chord|keys|piano|pad|comp|harmon|rhodes|organ|string|guitar/i;
const melodyName = /melod|lead|top|hook|riff|counter|solo|vocal|line/i;

function isBassTrack(t: ModelTrack): boolean {
  return !t.isDrums && ((t.program >= 32 && t.program <= 39) || bassName.test(t.name));
}

/** How many notes start together with another on the track: chords score high, lines low. */
function chordiness(t: ModelTrack): number {
  const starts = new Map<number, number>();
  for (const n of t.notes) starts.set(Math.round(n.start * 96), (starts.get(Math.round(n.start * 96)) ?? 0) + 1);
  let stacked = 0;
  for (const c of starts.values()) if (c > 1) stacked += c;
  return t.notes.length === 0 ? 0 : stacked / t.notes.length;
}

/** How well a track plays a part (0 = not at all); the best free track takes each part. */
function fit(part: PartRequest, t: ModelTrack): number {
  if (part.role === "drums") return t.isDrums ? 10 : 0;
  if (t.isDrums) return 0;
  const name = t.name.toLowerCase();
  if (part.program !== undefined) {
    if (t.program === part.program) return 10;
    if (name.includes(programName(part.program).toLowerCase())) return 8;
    if (familyOf(t.program) === familyOf(part.program)) return 6;
    if (part.role === "program") return 0;
  }
  switch (part.role) {
    case "bass":
      return isBassTrack(t) ? 5 : 0;
    case "chords":
      if (isBassTrack(t)) return 0;
      return chordName.test(name) ? 4 : 1 + chordiness(t);
    case "melody":
      if (isBassTrack(t)) return 0;
      return melodyName.test(name) ? 4 : 2 - chordiness(t);
    default:
      return 0;
  }
}

/** Which track plays each asked part: the specific parts choose first, the open roles last. */
export function matchParts(parts: readonly PartRequest[], tracks: readonly ModelTrack[]): Array<number | null> {
  const order = parts
    .map((p, i) => ({
      p,
      i,
      rank: p.role === "drums" ? 0 : p.program !== undefined ? 1 : p.role === "bass" ? 2 : p.role === "chords" ? 3 : 4,
    }))
    .sort((a, b) => a.rank - b.rank || a.i - b.i);
  const taken = new Set<number>();
  const out: Array<number | null> = parts.map(() => null);
  for (const { p, i } of order) {
    let best = -1;
    let bestFit = 0;
    tracks.forEach((t, ti) => {
      if (taken.has(ti) || t.notes.length === 0) return;
      const f = fit(p, t);
      if (f > bestFit) {
        best = ti;
        bestFit = f;
      }
    });
    if (best >= 0) {
      taken.add(best);
      out[i] = best;
    }
  }
  return out;
}

export function checkAnswer(answer: ModelClip, expect: AnswerExpectation): AnswerCheck {
  const matched: string[] = [];
  const changed: string[] = [];
  let clip: ModelClip = answer;

  if (expect.tempo !== null) {
    if (Math.abs(answer.tempo - expect.tempo) >= 0.5) {
      changed.push(`tempo ${num(answer.tempo)} → ${num(expect.tempo)} BPM`);
      clip = { ...clip, tempo: expect.tempo };
    } else {
      matched.push(`${num(expect.tempo)} BPM`);
      if (!near(answer.tempo, expect.tempo)) clip = { ...clip, tempo: expect.tempo };
    }
  }

  // Length: the asked one wins; an open one still ends on a bar line of the asked meter.
  let length = expect.lengthBeats;
  if (length === null && expect.beatsPerBar !== null)
    length = Math.max(1, Math.ceil(answer.lengthBeats / expect.beatsPerBar - 1e-6)) * expect.beatsPerBar;
  if (length !== null) {
    const end = length;
    let trimmed = 0;
    let shortened = 0;
    const tracks = clip.tracks.map((t) => {
      const notes = t.notes.flatMap((n) => {
        if (n.start >= end - 1e-6) {
          trimmed += 1;
          return [];
        }
        if (n.start + n.duration > end + 1e-6) {
          shortened += 1;
          return [{ ...n, duration: end - n.start }];
        }
        return [n];
      });
      return notes.length === t.notes.length && shortened === 0 ? t : { ...t, notes };
    });
    const asked = expect.lengthBeats !== null;
    if (asked && !near(answer.lengthBeats, end))
      changed.push(`length ${barsText(answer.lengthBeats, expect.beatsPerBar)} → ${barsText(end, expect.beatsPerBar)}`);
    else if (asked) matched.push(barsText(end, expect.beatsPerBar));
    if (trimmed > 0) changed.push(`${trimmed} note${trimmed === 1 ? "" : "s"} past the end left out`);
    if (shortened > 0) changed.push(`${shortened} note${shortened === 1 ? "" : "s"} cut at the end`);
    clip = { ...clip, lengthBeats: end, tracks };
  }
  if (expect.meterText !== undefined) matched.push(expect.meterText);

  // Parts: each asked part finds its track; the rest are left out unless the parts were open.
  const leftOut: string[] = [];
  const missing: PartRequest[] = [];
  if (expect.parts !== null && expect.parts.length > 0) {
    const matches = matchParts(expect.parts, clip.tracks);
    const keep = new Set<number>();
    expect.parts.forEach((p, i) => {
      const at = matches[i];
      if (at === null || at === undefined) missing.push(p);
      else {
        keep.add(at);
        matched.push(partWords(p));
      }
    });
    const kept: ModelTrack[] = [];
    clip.tracks.forEach((t, i) => {
      if (keep.has(i)) kept.push(t);
      else if (t.notes.length > 0) leftOut.push(t.name);
    });
    clip = { ...clip, tracks: kept };
  }

  let outOfScale: AnswerCheck["outOfScale"] = null;
  if (expect.key !== null) {
    const key = expect.key;
    const melodic = clip.tracks.filter((t) => !t.isDrums).flatMap((t) => t.notes);
    const outside = melodic.filter((n) => !isInScale(n.pitch, key.tonic, key.scale)).length;
    outOfScale = { notes: outside, of: melodic.length, keyText: `${key.tonic} ${scaleById(key.scale).name}` };
  }
  return { clip, matched, changed, leftOut, missing, outOfScale };
}

/**
 * The answer line's sentences, in order: matched, changed, left out, missing, key. Kept as a list
 * so other readings of the answer (chord tones, feel) add their own sentence before it is joined.
 */
export function answerSentences(check: AnswerCheck): string[] {
  const out: string[] = [];
  if (check.matched.length > 0) out.push(`Matched: ${check.matched.join(", ")}.`);
  if (check.changed.length > 0) out.push(`Changed: ${check.changed.join(", ")}.`);
  if (check.leftOut.length > 0) out.push(`Left out (not asked for): ${check.leftOut.join(", ")}.`);
  if (check.missing.length > 0) out.push(`Missing: ${check.missing.map(partWords).join(", ")}.`);
  const k = check.outOfScale;
  if (k !== null && k.of > 0) {
    out.push(
      k.notes === 0
        ? `Every note in ${k.keyText}.`
        : `${Math.round((k.notes / k.of) * 100)}% of notes outside ${k.keyText} (${k.notes} of ${k.of}).`,
    );
  }
  return out;
}

/** One line for the answer panel. */
export function answerLine(sentences: readonly string[]): string {
  return sentences.join(" ");
}

/** The repair turn's complaint when asked parts are missing, or null when none is. */
export function missingPartsComplaint(check: Pick<AnswerCheck, "missing">): string | null {
  if (check.missing.length === 0) return null;
  const names = check.missing.map((p) =>
    p.program !== undefined
      ? `${partWords(p)} (General MIDI program ${p.program})`
      : p.role === "drums"
        ? 'drums ("isDrums": true)'
        : partWords(p),
  );
  return `the clip has no ${names.join(", no ")} part, which was asked for. Keep the parts that fit and add ${check.missing.length === 1 ? "it" : "them"}, one track each.`;
}
