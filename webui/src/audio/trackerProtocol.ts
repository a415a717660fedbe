// The messages between the page and the note tracker's worker, and the worker's side of them,
// kept apart from the worker entry so they run (and are tested) without a worker.

import { trackNotes, type TrackerOptions, type TrackerOutcome } from "./noteTracker";

export type TrackerRequest =
  { type: "start"; job: number; samples: Float32Array; sampleRate: number; options: TrackerOptions } | { type: "cancel"; job: number };

export type TrackerReply =
  | { type: "progress"; job: number; fraction: number }
  | { type: "done"; job: number; outcome: TrackerOutcome }
  | { type: "error"; job: number; message: string };

/** Lets queued messages (a cancel) in between chunks: a timer runs after them. */
export const yieldToMessages = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * The worker's message handler: runs each started job in chunks, answering progress after each,
 * then done (with the notes, or cancelled) or error. Lives on the worker's thread.
 */
export function trackerHost(
  post: (reply: TrackerReply) => void,
  pause: () => Promise<void> = yieldToMessages,
): (request: TrackerRequest) => void {
  const cancelled = new Set<number>();
  return (request) => {
    if (request.type === "cancel") {
      cancelled.add(request.job);
      return;
    }
    const { job } = request;
    trackNotes({ samples: request.samples, sampleRate: request.sampleRate }, request.options, {
      onProgress: (fraction) => post({ type: "progress", job, fraction }),
      isCancelled: () => cancelled.has(job),
      pause,
    })
      .then((outcome) => post({ type: "done", job, outcome }))
      .catch((e: unknown) => post({ type: "error", job, message: e instanceof Error ? e.message : String(e) }))
      .finally(() => cancelled.delete(job));
  };
}
