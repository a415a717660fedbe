// What the page shows and plays while an answer arrives: the clip as it would land with the notes
// so far (the new ones marked), and the synth kept up with it. Reloading the synth cuts the notes
// it holds, so it is fed at most every `everyMs`, and while it plays only when a new note starts
// ahead of the play head (notes behind it would not sound anyway).

import type { Clip } from "../music/clip";
import type { CutOff } from "./generation";
import type { AuditionController } from "./audition";
import { playheadBeat } from "./audition";

/** The roll's view of an answer on its way. */
export interface Arriving {
  clip: Clip;
  /** Ids of the notes still arriving; null when every note of the clip is. */
  ids: ReadonlySet<string> | null;
  /** Complete notes of the answer so far. */
  notes: number;
}

/** Where a landed answer was cut off, for the roll's line and its two buttons. */
export interface CutOffLine {
  reason: CutOff;
  /** The end of the last complete note, in the clip's beats. */
  atBeat: number;
  /** The clip the cut answer made; the line shows while it is the one on the roll. */
  landed: Clip;
}

/** Feeds the synth the growing clip at a bounded pace; `stop` ends the feeding (the landing loads the final clip). */
export class ArrivingAudition {
  private pending: Clip | null = null;
  private loaded: Clip | null = null;
  private lastLoad = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private loading = false;

  constructor(
    private readonly audition: AuditionController,
    private readonly everyMs = 250,
  ) {}

  offer(clip: Clip): void {
    this.pending = clip;
    if (this.timer !== null || this.loading) return;
    const wait = this.lastLoad + this.everyMs - performance.now();
    if (wait <= 0) void this.load();
    else this.timer = setTimeout(() => void this.load(), wait);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
    this.loaded = null;
    this.lastLoad = -Infinity;
  }

  private async load(): Promise<void> {
    this.timer = null;
    const clip = this.pending;
    if (clip === null) return;
    const playing = this.audition.playing;
    const stops = this.audition.stopCount;
    const beat = playheadBeat(this.audition.playhead.value, performance.now());
    // Playing, a reload is worth its cut only for notes still to come.
    if (playing && this.loaded !== null && startsFrom(clip, beat) === startsFrom(this.loaded, beat)) return;
    this.pending = null;
    this.loading = true;
    this.lastLoad = performance.now();
    try {
      await this.audition.load(clip);
      this.loaded = clip;
      // A Stop pressed while the clip was on its way holds: the reload must not start it again.
      if (playing && this.audition.stopCount === stops)
        await this.audition.play(playheadBeat(this.audition.playhead.value, performance.now()));
    } finally {
      this.loading = false;
    }
    if (this.pending !== null) this.offer(this.pending);
  }
}

function startsFrom(clip: Clip, beat: number): number {
  let n = 0;
  for (const t of clip.tracks) for (const note of t.notes) if (note.start >= beat) n += 1;
  return n;
}
