// One request from three sources: what the musician set in the form, what the host says (tempo and
// meter), and what the idea's words say. Each musical value comes from exactly one of them, or is
// left to the model; a set value that disagrees with the idea is named, so the page can mark it
// before the request leaves.

import { barsText, ideaKeyText, partWords, type IdeaReading } from "./idea";
import type { AnswerExpectation } from "./answerCheck";
import { lengthBeatsOf, type GenerateSettings, type PartRequest } from "./prompt";
import { beatsPerBar, type ScaleId, type TimeSignature } from "./theory";

/** The form as the musician left it: "" key, null tempo, meter and bars, no parts mean untouched. */
export interface FormMusic {
  key: string;
  scale: ScaleId;
  tempo: number | null;
  timeSig: readonly [number, number] | null;
  bars: number | null;
  parts: readonly PartRequest[];
  style: string;
  adventurous: number;
}

export type Field = "key" | "tempo" | "timeSig" | "bars" | "parts";
export type Source = "you" | "host" | "idea";

/** A set value (the musician's or the host's) and the idea's, when they differ. */
export interface Disagreement {
  field: Field;
  /** Who set the value the form holds. */
  setBy: "you" | "host";
  setText: string;
  ideaText: string;
  /** Which of the two the request states unless the musician chooses. */
  holds: "set" | "idea";
  /** Form changes that take the idea's value, or that make the set value the musician's own. */
  takeIdea: Partial<FormMusic>;
  takeSet: Partial<FormMusic>;
}

export interface ResolvedRequest {
  settings: GenerateSettings;
  sources: Partial<Record<Field, Source>>;
  disagreements: Disagreement[];
  /** "E minor · 4 bars · keys, bass, drums": the values that come from the idea, or "". */
  fromIdea: string;
}

function partsText(parts: readonly PartRequest[]): string {
  return parts.map(partWords).join(", ");
}

function sameParts(a: readonly PartRequest[], b: readonly PartRequest[]): boolean {
  const key = (p: PartRequest): string => (p.role === "program" ? `p${p.program}` : p.role);
  const as = a.map(key).sort();
  const bs = b.map(key).sort();
  return as.length === bs.length && as.every((k, i) => k === bs[i]);
}

function meterText(t: readonly [number, number]): string {
  return `${t[0]}/${t[1]}`;
}

/**
 * What the request states. `dismissed` holds "field:ideaText" for disagreements the musician
 * settled by keeping the set value; they are no longer marked, and the set value holds.
 */
export function resolveRequest(
  form: FormMusic,
  idea: IdeaReading,
  host: { bpm: number | null; timeSig: readonly [number, number] | null },
  dismissed: ReadonlySet<string> = new Set(),
): ResolvedRequest {
  const sources: Partial<Record<Field, Source>> = {};
  const disagreements: Disagreement[] = [];
  const fromIdea: string[] = [];
  const notIdea: Partial<Record<Field, string>> = {};
  const differ = (d: Disagreement): void => {
    if (d.holds === "set") notIdea[d.field] = d.ideaText;
    if (!dismissed.has(`${d.field}:${d.ideaText}`)) disagreements.push(d);
  };

  // Key: the musician's, else the idea's, else the model's choice.
  let key = "";
  let scale: ScaleId = form.scale;
  if (form.key.trim() !== "") {
    key = form.key;
    sources.key = "you";
    if (idea.key !== null && (idea.key.tonic !== form.key || idea.key.scale !== form.scale)) {
      differ({
        field: "key",
        setBy: "you",
        setText: ideaKeyText({ tonic: form.key, scale: form.scale }),
        ideaText: ideaKeyText(idea.key),
        holds: "set",
        takeIdea: { key: idea.key.tonic, scale: idea.key.scale },
        takeSet: {},
      });
    }
  } else if (idea.key !== null) {
    key = idea.key.tonic;
    scale = idea.key.scale;
    sources.key = "idea";
    fromIdea.push(ideaKeyText(idea.key));
  }

  // Tempo and meter: the musician's, else the idea's, else the host's. The idea is more specific
  // than a host that merely runs, so it wins over the host, and the host's value is offered.
  const timed = <T>(
    field: "tempo" | "timeSig",
    own: T | null,
    said: T | null,
    hosts: T | null,
    text: (v: T) => string,
    same: (a: T, b: T) => boolean,
    patch: (v: T) => Partial<FormMusic>,
  ): T | null => {
    if (own !== null) {
      sources[field] = "you";
      if (said !== null && !same(own, said)) {
        differ({ field, setBy: "you", setText: text(own), ideaText: text(said), holds: "set", takeIdea: patch(said), takeSet: {} });
      }
      return own;
    }
    if (said !== null) {
      sources[field] = "idea";
      fromIdea.push(text(said));
      if (hosts !== null && !same(hosts, said)) {
        differ({
          field,
          setBy: "host",
          setText: text(hosts),
          ideaText: text(said),
          holds: "idea",
          takeIdea: patch(said),
          takeSet: patch(hosts),
        });
      }
      return said;
    }
    if (hosts !== null) {
      sources[field] = "host";
      return hosts;
    }
    return null;
  };
  const tempo = timed(
    "tempo",
    form.tempo,
    idea.tempo,
    host.bpm,
    (v) => `${Math.round(v * 100) / 100} BPM`,
    (a, b) => Math.abs(a - b) < 0.01,
    (v) => ({ tempo: v }),
  );
  let timeSig = timed<readonly [number, number]>(
    "timeSig",
    form.timeSig,
    idea.timeSig,
    host.timeSig,
    meterText,
    (a, b) => a[0] === b[0] && a[1] === b[1],
    (v) => ({ timeSig: v }),
  );

  // Bars: the musician's, else the idea's, else the model's choice.
  let bars: number | null = null;
  if (form.bars !== null) {
    bars = form.bars;
    sources.bars = "you";
    if (idea.bars !== null && idea.bars !== form.bars) {
      differ({
        field: "bars",
        setBy: "you",
        setText: barsText(form.bars),
        ideaText: barsText(idea.bars),
        holds: "set",
        takeIdea: { bars: idea.bars },
        takeSet: {},
      });
    }
  } else if (idea.bars !== null) {
    bars = idea.bars;
    sources.bars = "idea";
    fromIdea.push(barsText(idea.bars));
  }
  // Bars are counted in a meter; with none said anywhere, the page's own 4/4 is the one it draws.
  if (bars !== null && timeSig === null) timeSig = [4, 4];

  // Parts: the musician's chips, else the instruments the idea names, else the model's choice.
  let parts: PartRequest[] = [];
  const ideaParts = idea.parts.map((p) => p.part);
  if (form.parts.length > 0) {
    parts = [...form.parts];
    sources.parts = "you";
    if (ideaParts.length > 0 && !sameParts(form.parts, ideaParts)) {
      differ({
        field: "parts",
        setBy: "you",
        setText: partsText(form.parts),
        ideaText: idea.parts.map((p) => p.words).join(", "),
        holds: "set",
        takeIdea: { parts: ideaParts },
        takeSet: {},
      });
    }
  } else if (ideaParts.length > 0) {
    parts = ideaParts;
    sources.parts = "idea";
    fromIdea.push(idea.parts.map((p) => p.words).join(", "));
  }

  // Style words stay in the idea's own text; the Style field adds its own, once.
  if (form.style.trim() === "" && idea.style.length > 0) fromIdea.push(idea.style.join(", "));

  return {
    settings: {
      key,
      scale,
      tempo,
      timeSig: timeSig === null ? null : ([timeSig[0], timeSig[1]] as TimeSignature),
      bars,
      parts,
      style: form.style,
      adventurous: form.adventurous,
      notIdea,
    },
    sources,
    disagreements,
    fromIdea: fromIdea.join(" · "),
  };
}

/** The key under which a settled disagreement is remembered. */
export function dismissalKey(d: Pick<Disagreement, "field" | "ideaText">): string {
  return `${d.field}:${d.ideaText}`;
}

/** What an answer to a Generate is held against: the values the request stated. */
export function expectationFor(settings: GenerateSettings): AnswerExpectation {
  const meter = settings.timeSig;
  return {
    tempo: settings.tempo,
    lengthBeats: lengthBeatsOf(settings),
    beatsPerBar: meter === null ? null : beatsPerBar(meter),
    ...(meter === null ? {} : { meterText: `${meter[0]}/${meter[1]}` }),
    parts: settings.parts.length > 0 ? settings.parts : null,
    key: settings.key.trim() === "" ? null : { tonic: settings.key, scale: settings.scale },
  };
}
