// Hearing a clip in Quarvel's own synth. The engine keeps its own beat clock; the page reads it
// only while a clip plays, a few times a second (once a second while the window is hidden), and
// moves the play head smoothly in between, which keeps the bridge (and the log, which notes every
// call) quiet while the roll still draws at the screen's rate.

import { signal } from "@preact/signals";
import { toAuditionPayload, type Clip } from "../music/clip";
import type { NativeApi } from "../native/nativeBridge";

/** How often the engine's position is read while playing, and while the window is hidden. */
export const pollMs = 100;
export const hiddenPollMs = 1000;

/** Whether the page is hidden, and news of when that changes. */
export interface PageVisibility {
  hidden(): boolean;
  /** Calls listener on every change; returns the function that stops it. */
  onChange(listener: () => void): () => void;
}

/** Runs fn after ms; returns the function that cancels it. */
export type Schedule = (fn: () => void, ms: number) => () => void;

const documentVisibility: PageVisibility = {
  hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
  onChange: (listener) => {
    if (typeof document === "undefined") return () => undefined;
    document.addEventListener("visibilitychange", listener);
    return () => document.removeEventListener("visibilitychange", listener);
  },
};

const timeoutSchedule: Schedule = (fn, ms) => {
  const id = setTimeout(fn, ms);
  return () => clearTimeout(id);
};

/** Track numbers with their own mute and volume in the engine. */
export const maxTracks = 32;

export interface PlayheadSample {
  playing: boolean;
  beat: number;
  /** performance.now() when `beat` was read. */
  at: number;
  tempo: number;
  lengthBeats: number;
  /** The synth starts the clip again at its length. */
  loop?: boolean;
}

/** Where the play head is at `now`, moving on from the last reading at the clip's tempo. */
export function playheadBeat(s: PlayheadSample, now: number): number {
  if (!s.playing) return s.beat;
  const beat = s.beat + (Math.max(0, now - s.at) / 60000) * s.tempo;
  if (!(s.lengthBeats > 0)) return beat;
  return s.loop === true ? beat % s.lengthBeats : Math.min(beat, s.lengthBeats);
}

export class AuditionController {
  readonly playhead = signal<PlayheadSample>({ playing: false, beat: 0, at: 0, tempo: 120, lengthBeats: 0 });
  readonly muted = signal<boolean[]>(new Array<boolean>(maxTracks).fill(false));
  readonly volumes = signal<number[]>(new Array<number>(maxTracks).fill(100));
  /** Soloed tracks: while any is, every other track is silent (its own mute kept for later). */
  readonly soloed = signal<boolean[]>(new Array<boolean>(maxTracks).fill(false));
  /** The Standalone app has no audio output: playing would be silent and its clock would not move. */
  readonly noOutput = signal(false);
  private clip: Clip | null = null;
  /** Stops asked for so far: a play-on decided before an await holds only if none came meanwhile. */
  private stops = 0;
  /** Cancels the next reading while polling; null while not polling. */
  private cancelPoll: (() => void) | null = null;
  private stopWatchingVisibility: (() => void) | null = null;

  constructor(
    private readonly native: NativeApi,
    private readonly now: () => number = () => performance.now(),
    private readonly visibility: PageVisibility = documentVisibility,
    private readonly schedule: Schedule = timeoutSchedule,
  ) {}

  get playing(): boolean {
    return this.playhead.value.playing;
  }

  /** Changes whenever a stop is asked for; compare it across an await before playing on. */
  get stopCount(): number {
    return this.stops;
  }

  /** Hands a clip to the engine; mute and volume of each track number carry over. */
  async load(clip: Clip): Promise<boolean> {
    this.clip = clip;
    const put = await this.native.invoke("audition.load", toAuditionPayload(clip));
    this.playhead.value = { ...this.playhead.value, tempo: clip.tempo, lengthBeats: clip.lengthBeats };
    if (!put.ok) {
      this.native.log("warn", "ui: audition.load failed: " + put.error.code);
      return false;
    }
    const volumes = this.volumes.value;
    for (let t = 0; t < Math.min(clip.tracks.length, maxTracks); ++t) {
      void this.native.invoke("audition.mute", { track: t, muted: this.silenced(t) });
      void this.native.invoke("audition.volume", { track: t, volume: volumes[t] ?? 100 });
    }
    return true;
  }

  async play(fromBeat = 0): Promise<void> {
    if (this.clip === null) return;
    const beat = Math.max(0, fromBeat);
    // With no output nothing would be heard and the play head would stand at its start for ever.
    if (!(await this.checkOutput())) {
      this.playhead.value = { ...this.playhead.value, playing: false, beat, at: this.now() };
      return;
    }
    await this.native.invoke("audition.play", { fromBeat: beat });
    this.playhead.value = { ...this.playhead.value, playing: true, beat, at: this.now() };
    this.startPolling();
  }

  /** Asks whether there is an output to play through; remembers the answer for the page to say. */
  async checkOutput(): Promise<boolean> {
    const got = await this.native.invoke("audition.state", "");
    const missing = got.ok && got.value !== null && got.value.audioOutput === false;
    if (missing !== this.noOutput.value) this.noOutput.value = missing;
    return !missing;
  }

  /** Opens the Standalone app's audio settings, then looks again once they are closed. */
  async openAudioSettings(): Promise<void> {
    await this.native.invoke("audio.openSettings", "");
    // The settings stay open while the musician chooses; look again now and then until an output is there.
    let looks = 0;
    const again = async (): Promise<void> => {
      if ((await this.checkOutput()) || ++looks > 200) return;
      setTimeout(() => void again(), 1500);
    };
    await again();
  }

  async stop(): Promise<void> {
    this.stops += 1;
    await this.native.invoke("audition.stop", "");
    this.stopPolling();
    this.playhead.value = { ...this.playhead.value, playing: false, beat: playheadBeat(this.playhead.value, this.now()) };
  }

  /** While on, the synth plays the clip round and round, with no gap at its end. */
  async setLoop(loop: boolean): Promise<void> {
    if ((this.playhead.peek().loop === true) === loop) return;
    this.playhead.value = { ...this.playhead.peek(), loop };
    await this.native.invoke("audition.loop", { loop });
  }

  toggle(fromBeat = 0): Promise<void> {
    return this.playing ? this.stop() : this.play(fromBeat);
  }

  setMuted(track: number, muted: boolean): void {
    const next = [...this.muted.value];
    next[track] = muted;
    this.muted.value = next;
    void this.native.invoke("audition.mute", { track, muted: this.silenced(track) });
  }

  setSoloed(track: number, soloed: boolean): void {
    const next = [...this.soloed.value];
    next[track] = soloed;
    this.soloed.value = next;
    const count = Math.min(this.clip?.tracks.length ?? 0, maxTracks);
    for (let t = 0; t < count; ++t) void this.native.invoke("audition.mute", { track: t, muted: this.silenced(t) });
  }

  /** Whether a track is heard: not muted, and soloed if any track is. */
  silenced(track: number): boolean {
    const anySolo = this.soloed.value.some((s) => s);
    return (this.muted.value[track] ?? false) || (anySolo && !(this.soloed.value[track] ?? false));
  }

  setVolume(track: number, volume: number): void {
    const v = Math.round(Math.min(127, Math.max(0, volume)));
    const next = [...this.volumes.value];
    next[track] = v;
    this.volumes.value = next;
    void this.native.invoke("audition.volume", { track, volume: v });
  }

  /** Resets mute and volume, for a clip whose tracks are new. */
  resetMix(): void {
    this.muted.value = new Array<boolean>(maxTracks).fill(false);
    this.soloed.value = new Array<boolean>(maxTracks).fill(false);
    this.volumes.value = new Array<number>(maxTracks).fill(100);
  }

  preview(pitch: number, velocity: number, program: number, isDrums: boolean): void {
    void this.native.invoke("audition.preview", { pitch, velocity, program, bank: 0, isDrums });
  }

  dispose(): void {
    this.stopPolling();
  }

  /** Whether the engine's position is being read (while a clip plays). */
  get polling(): boolean {
    return this.cancelPoll !== null;
  }

  private startPolling(): void {
    if (this.cancelPoll !== null) return;
    // Coming back into view reads the position at once rather than at the hidden pace.
    this.stopWatchingVisibility = this.visibility.onChange(() => {
      if (this.cancelPoll === null || this.visibility.hidden()) return;
      this.cancelPoll();
      this.nextPoll(0);
    });
    this.nextPoll(this.visibility.hidden() ? hiddenPollMs : pollMs);
  }

  private stopPolling(): void {
    this.cancelPoll?.();
    this.cancelPoll = null;
    this.stopWatchingVisibility?.();
    this.stopWatchingVisibility = null;
  }

  /** One reading after ms, the next once it is answered: readings never pile up on a slow bridge. */
  private nextPoll(ms: number): void {
    let cancelled = false;
    const cancelTimer = this.schedule(() => void this.poll(() => cancelled), ms);
    this.cancelPoll = () => {
      cancelled = true;
      cancelTimer();
    };
  }

  private async poll(cancelled: () => boolean): Promise<void> {
    const got = await this.native.invoke("audition.state", "");
    if (cancelled()) return;
    if (got.ok && got.value !== null) {
      if (got.value.audioOutput === false) {
        // The output went away while playing: stop rather than pretend.
        this.noOutput.value = true;
        void this.stop();
        return;
      }
      const { playing, beat } = got.value;
      this.playhead.value = { ...this.playhead.value, playing, beat, at: this.now() };
      if (!playing) {
        this.stopPolling();
        return;
      }
    }
    this.nextPoll(this.visibility.hidden() ? hiddenPollMs : pollMs);
  }
}
