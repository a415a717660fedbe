// Starts note tracking for the page: in a worker for long audio, so the page stays responsive,
// and on the page's own thread (in chunks, between which the page runs) for short audio, under
// node, or when the web view refuses the worker. Runs on the page's main thread.

import { trackNotes, type TrackerOptions, type TrackerOutcome } from "./noteTracker";
import { yieldToMessages, type TrackerReply, type TrackerRequest } from "./trackerProtocol";

/** The worker's bundled script, put in by the page build; absent in tests. */
declare const __QUARVEL_TRACKER_WORKER__: string | undefined;

export type TrackingOutcome = TrackerOutcome | { status: "failed"; message: string };

export interface TrackingJob {
  /** Settles once: with the notes, cancelled, or failed with a sentence for the user. */
  result: Promise<TrackingOutcome>;
  /** Stops the work; `result` then answers cancelled. */
  cancel(): void;
}

/** Audio shorter than this is tracked on the page: starting a worker would take longer. */
export const workerMinSeconds = 5;
/** How long a cancelled worker may take to stop before it is ended outright. */
const cancelGraceMs = 1000;

export interface TrackingSetup {
  onProgress?: (fraction: number) => void;
  /** "page" forces the page's own thread. */
  where?: "auto" | "page";
}

export function startTracking(
  audio: { samples: Float32Array; sampleRate: number },
  options: TrackerOptions,
  setup: TrackingSetup = {},
): TrackingJob {
  const seconds = audio.sampleRate > 0 ? audio.samples.length / audio.sampleRate : 0;
  const script = typeof __QUARVEL_TRACKER_WORKER__ === "string" ? __QUARVEL_TRACKER_WORKER__ : null;
  if (setup.where !== "page" && script !== null && typeof Worker !== "undefined" && seconds >= workerMinSeconds) {
    const job = startInWorker(script, audio, options, setup);
    if (job !== null) return job;
  }
  return startOnPage(audio, options, setup);
}

function startOnPage(audio: { samples: Float32Array; sampleRate: number }, options: TrackerOptions, setup: TrackingSetup): TrackingJob {
  let cancelled = false;
  const control = {
    isCancelled: () => cancelled,
    pause: yieldToMessages,
    ...(setup.onProgress ? { onProgress: setup.onProgress } : {}),
  };
  const result: Promise<TrackingOutcome> = trackNotes(audio, options, control).catch((e: unknown) => ({
    status: "failed" as const,
    message: `The melody could not be read: ${e instanceof Error ? e.message : String(e)}`,
  }));
  return { result, cancel: () => (cancelled = true) };
}

let nextJob = 1;

/** Null when the worker cannot even be created (a policy without blob workers). */
function startInWorker(
  script: string,
  audio: { samples: Float32Array; sampleRate: number },
  options: TrackerOptions,
  setup: TrackingSetup,
): TrackingJob | null {
  const url = URL.createObjectURL(new Blob([script], { type: "text/javascript" }));
  let worker: Worker;
  try {
    worker = new Worker(url);
  } catch {
    URL.revokeObjectURL(url);
    return null;
  }
  const job = nextJob++;
  let settle: (outcome: TrackingOutcome) => void = () => {};
  let heard = false;
  let fallback: TrackingJob | null = null;
  let cancelled = false;
  const result = new Promise<TrackingOutcome>((resolve) => {
    settle = (outcome) => {
      worker.terminate();
      URL.revokeObjectURL(url);
      resolve(outcome);
      settle = () => {};
    };
  });
  worker.onmessage = (event: MessageEvent<TrackerReply>) => {
    const reply = event.data;
    if (reply.job !== job) return;
    heard = true;
    if (reply.type === "progress") {
      if (!cancelled) setup.onProgress?.(reply.fraction);
    } else if (cancelled) settle({ status: "cancelled" });
    else if (reply.type === "done") settle(reply.outcome);
    else settle({ status: "failed", message: `The melody could not be read: ${reply.message}` });
  };
  // A worker that fails before it says anything was most likely refused by the web view:
  // do the work on the page instead.
  worker.onerror = (event) => {
    event.preventDefault();
    if (heard || cancelled) {
      settle(cancelled ? { status: "cancelled" } : { status: "failed", message: "The melody could not be read: the worker stopped." });
      return;
    }
    worker.terminate();
    fallback = startOnPage(audio, options, setup);
    void fallback.result.then((outcome) => settle(outcome));
  };
  // The page keeps its samples for the waveform; the worker gets its own copy, moved not copied again.
  const samples = audio.samples.slice();
  const start: TrackerRequest = { type: "start", job, samples, sampleRate: audio.sampleRate, options };
  worker.postMessage(start, [samples.buffer]);
  return {
    result,
    cancel: () => {
      if (cancelled) return;
      cancelled = true;
      if (fallback !== null) {
        fallback.cancel();
        return;
      }
      const cancel: TrackerRequest = { type: "cancel", job };
      worker.postMessage(cancel);
      setTimeout(() => settle({ status: "cancelled" }), cancelGraceMs);
    },
  };
}
