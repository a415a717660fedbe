// A probe that only the browser tests put into the running page: it asks any service family for
// music through the page's own request code and the real native side ("http.stream"), with the
// family's fixed address moved to the fake services on loopback, and reports what arrived when.

import { writeAnswer } from "../../src/music/answerFormat";
import type { ModelClip } from "../../src/music/schema";
import { nativeApi } from "../../src/native/nativeBridge";
import { serviceClientFor, type GenerateInput, type ServiceClient, type ServiceKind } from "../../src/services";
import { startGeneration, type GenerationJob } from "../../src/state/generation";

export interface ProbeReport {
  kind: string;
  notes: number;
  /** Notes shown each time some arrived. */
  arrivals: number[];
  firstNoteMs: number | null;
  doneMs: number;
  cutOff: string | null;
  message: string;
  /** The whole answer read at the end is what arrived note by note. */
  sameAsArrived: boolean;
}

interface ProbeOptions {
  family: ServiceKind;
  origin: string;
  stream: boolean;
  /** Cancel once this many notes have arrived. */
  cancelAfterNotes?: number;
}

function movedTo(client: ServiceClient, origin: string): ServiceClient {
  return {
    ...client,
    buildGenerate: (settings, keyRef, input, structured, stream) => {
      const request = client.buildGenerate(settings, keyRef, input, structured, stream);
      return { ...request, url: request.url.replace(/^https?:\/\/[^/]+/, origin) };
    },
  };
}

const input: GenerateInput = {
  system: "Answer with a clip.",
  turns: [{ role: "user", text: "a probe" }],
  temperature: 0.5,
  maxTokens: 4000,
  schema: { type: "object" },
  schemaName: "quarvel_clip",
};

async function probe(options: ProbeOptions): Promise<ProbeReport> {
  const started = performance.now();
  const arrivals: number[] = [];
  let firstNoteMs: number | null = null;
  let lastArrived: ModelClip | null = null;
  let job: GenerationJob | null = null;
  const settings = { kind: options.family, label: "probe", baseUrl: `${options.origin}/v1`, model: "fake-model", structured: true };
  job = startGeneration(
    {
      native: nativeApi,
      client: movedTo(serviceClientFor(options.family), options.origin),
      service: { id: "probe", ...settings },
      keyRef: null,
      stream: options.stream,
      onArriving: (clip) => {
        const notes = clip.tracks.reduce((n, t) => n + t.notes.length, 0);
        firstNoteMs ??= performance.now() - started;
        arrivals.push(notes);
        lastArrived = clip;
        if (options.cancelAfterNotes !== undefined && notes >= options.cancelAfterNotes) job?.cancel();
      },
    },
    { input, defaults: { tempo: 120, lengthBeats: 32 } },
  );
  const outcome = await job.done;
  const doneMs = performance.now() - started;
  if (outcome.kind !== "clip") {
    return {
      kind: outcome.kind,
      notes: 0,
      arrivals,
      firstNoteMs,
      doneMs,
      cutOff: null,
      message: outcome.kind === "failed" ? outcome.message : "",
      sameAsArrived: false,
    };
  }
  const arrived = lastArrived as ModelClip | null;
  return {
    kind: "clip",
    notes: outcome.clip.tracks.reduce((n, t) => n + t.notes.length, 0),
    arrivals,
    firstNoteMs: firstNoteMs ?? (options.stream ? null : doneMs),
    doneMs,
    cutOff: outcome.cutOff,
    message: outcome.repairs.join(" "),
    sameAsArrived: arrived !== null && writeAnswer(arrived) === writeAnswer(outcome.clip),
  };
}

(window as unknown as { quarvelStreamProbe: typeof probe }).quarvelStreamProbe = probe;
