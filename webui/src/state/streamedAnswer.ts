// One model answer asked for as a stream and followed while it arrives. The notes so far are
// handed on at a steady pace (the first at once, then at most every `paceMs`, and the last before
// the end), so a fast stream does not redraw for every piece. A cancel gives back what had
// arrived; an answer cut off (token limit, dropped connection) says where a continuation picks
// up. A service that will not stream is asked without, and then only the end is reported.
// Every streamed request of the page goes through here: Generate, the actions and variations.

import { upToLastNote } from "../music/answerStream";
import { continueInput } from "../music/prompt";
import type { ModelClip } from "../music/schema";
import { startGeneration, type CutOff, type GenerationAsk, type GenerationDeps, type GenerationOutcome } from "./generation";

/** Where a cut-off answer can be taken up again: the request as first asked, and the answer up to its last complete note. */
export interface Resume {
  ask: GenerationAsk;
  text: string;
}

export type StreamedOutcome =
  | (Extract<GenerationOutcome, { kind: "clip" }> & {
      /** Set when the answer was cut off: how to ask the model to go on from its last complete note. */
      resume: Resume | null;
    })
  /** Cancelled; `arrived` holds the complete notes that came before (null when none did). */
  | { kind: "cancelled"; arrived: ModelClip | null }
  | Extract<GenerationOutcome, { kind: "failed" }>;

export interface StreamedAnswer {
  readonly done: Promise<StreamedOutcome>;
  /** The complete notes so far; null before the first. */
  readonly arrived: ModelClip | null;
  /** Ends the request at once; `done` then gives "cancelled" with what had arrived. */
  cancel(): void;
}

export interface StreamedAnswerOptions {
  /** The notes so far, a clip that only grows (it starts again when the model is asked a second time). */
  onArriving?: (clip: ModelClip) => void;
  /** Least time between two reports of the notes so far. */
  paceMs?: number;
  /** Ask for the whole answer at once instead (the buffered request). */
  buffered?: boolean;
}

/** How often the notes so far are handed on by default: about every third frame. */
export const defaultPaceMs = 50;

type Deps = Omit<GenerationDeps, "stream" | "onArriving">;

/** Asks once, streamed; see `StreamedAnswer`. */
export function streamAnswer(deps: Deps, ask: GenerationAsk, options: StreamedAnswerOptions = {}): StreamedAnswer {
  return follow(deps, ask, ask, options);
}

/** Asks the model to go on from a cut-off answer; the notes reported and the clip at the end include what came before. */
export function continueAnswer(deps: Deps, resume: Resume, options: StreamedAnswerOptions = {}): StreamedAnswer {
  const asked: GenerationAsk = { ...resume.ask, input: continueInput(resume.ask.input, resume.text), continueFrom: resume.text };
  return follow(deps, resume.ask, asked, options);
}

/** Why an answer ended early, as the musician reads it after "Cut off". */
export function cutOffWords(reason: CutOff): string {
  return reason === "tokens" ? "the model reached its token limit" : "the connection dropped";
}

function follow(deps: Deps, first: GenerationAsk, asked: GenerationAsk, options: StreamedAnswerOptions): StreamedAnswer {
  const pace = options.paceMs ?? defaultPaceMs;
  let latest: ModelClip | null = null;
  let reported: ModelClip | null = null;
  let lastReport = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let over = false;
  const report = (): void => {
    timer = null;
    if (over || latest === null || latest === reported) return;
    reported = latest;
    lastReport = performance.now();
    options.onArriving?.(latest);
  };
  const job = startGeneration(
    {
      ...deps,
      stream: options.buffered !== true,
      onArriving: (clip) => {
        latest = clip;
        const wait = lastReport + pace - performance.now();
        if (wait <= 0) {
          if (timer !== null) clearTimeout(timer);
          report();
        } else timer ??= setTimeout(report, wait);
      },
    },
    asked,
  );
  const done = job.done.then((outcome): StreamedOutcome => {
    // The last notes are shown before the answer lands, so nothing jumps at the end.
    if (timer !== null) clearTimeout(timer);
    report();
    over = true;
    if (outcome.kind === "cancelled") return { kind: "cancelled", arrived: latest };
    if (outcome.kind === "failed") return outcome;
    const text = outcome.cutOff === null ? "" : upToLastNote(outcome.replyText, first.defaults);
    return { ...outcome, resume: text === "" ? null : { ask: first, text } };
  });
  return {
    done,
    get arrived() {
      return latest;
    },
    cancel: () => job.cancel(),
  };
}
