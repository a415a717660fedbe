// A recorded melody on its way to the roll: decoded natively, shown as a waveform, turned into
// notes by the note tracker (in a worker for long files) and landed as one undoable edit.
// Lives on the page's main thread.

import { signal } from "@preact/signals";
import { readDecodedAudio, type DecodedAudio } from "../audio/decoded";
import { landMelody, trackerOptionsFor } from "../audio/melodyImport";
import { startTracking, type TrackingJob } from "../audio/trackerClient";
import type { Clip } from "../music/clip";
import type { Edit } from "../music/edits";
import type { NativeApi } from "../native/nativeBridge";
import type { MusicSettings } from "./settings";

export type AudioImportPhase =
  { kind: "decoding" } | { kind: "ready" } | { kind: "tracking"; progress: number } | { kind: "failed"; message: string };

export interface LoadedAudio {
  name: string;
  audio: DecodedAudio | null;
  phase: AudioImportPhase;
}

/** What the import needs from the rest of the page. */
export interface AudioImportHost {
  clip(): Clip | null;
  music(): MusicSettings;
  /** The tempo and metre a new clip would start at (the settings', else the host's). */
  timing(): { tempo: number; timeSig: [number, number] };
  grid(): number;
  apply(edit: Edit): void;
  say(kind: "info" | "error", text: string): void;
}

export class AudioImport {
  /** The recording in the panel; null when the panel is closed. */
  readonly loaded = signal<LoadedAudio | null>(null);
  readonly snapToKey = signal(false);
  readonly snapToGrid = signal(true);

  private job: TrackingJob | null = null;
  /** Counts opens, so a decode that finishes after a newer drop is dropped. */
  private generation = 0;

  constructor(
    private readonly native: NativeApi,
    private readonly host: AudioImportHost,
  ) {}

  /** An audio file's bytes (standard base64) decoded for the panel. */
  async open(name: string, base64: string): Promise<void> {
    this.cancel();
    const mine = ++this.generation;
    this.loaded.value = { name, audio: null, phase: { kind: "decoding" } };
    if (base64 === "") {
      this.fail(name, `${name} is too large to read (25 MB at most).`);
      return;
    }
    const got = await this.native.invoke("decodeAudio", { base64 });
    if (mine !== this.generation) return;
    if (!got.ok) {
      this.fail(name, got.error.message);
      return;
    }
    const audio = readDecodedAudio(got.value);
    if (audio === null || audio.frames === 0) {
      this.fail(name, `${name} holds no audio Quarvel can read.`);
      return;
    }
    this.loaded.value = { name, audio, phase: { kind: "ready" } };
    this.native.log("info", `ui: decoded ${name} (${audio.frames} frames at ${audio.sampleRate} Hz)`);
  }

  /** Turns the melody into notes and lands them on the roll. */
  async toNotes(): Promise<void> {
    const current = this.loaded.value;
    if (current === null || current.audio === null || this.job !== null) return;
    const { name, audio } = current;
    const clip = this.host.clip();
    const timing = this.host.timing();
    const tempo = clip?.tempo ?? timing.tempo;
    const music = this.host.music();
    const options = trackerOptionsFor({
      tempo,
      key: music.key,
      scale: music.scale,
      grid: this.host.grid(),
      // With the key left open there is no scale to keep to.
      toKey: this.snapToKey.value && music.key !== "",
      toGrid: this.snapToGrid.value,
    });
    const setPhase = (phase: AudioImportPhase) => {
      if (this.loaded.value?.audio === audio) this.loaded.value = { name, audio, phase };
    };
    setPhase({ kind: "tracking", progress: 0 });
    const job = startTracking(audio, options, { onProgress: (progress) => setPhase({ kind: "tracking", progress }) });
    this.job = job;
    const outcome = await job.result;
    if (this.job === job) this.job = null;
    if (outcome.status === "cancelled") {
      setPhase({ kind: "ready" });
      this.host.say("info", "Stopped reading the melody.");
      return;
    }
    if (outcome.status === "failed") {
      setPhase({ kind: "failed", message: outcome.message });
      return;
    }
    if (outcome.notes.length === 0) {
      setPhase({ kind: "failed", message: `No melody was found in ${name}: a single voice or instrument, clear of noise, works best.` });
      return;
    }
    this.host.apply(landMelody(clip, outcome.notes, { fileName: name, tempo, timeSig: timing.timeSig }));
    this.loaded.value = null;
    this.host.say("info", `${outcome.notes.length} notes from ${name} are on the roll as a new track. Ctrl/⌘ Z takes them back.`);
    this.native.log("info", `ui: ${outcome.notes.length} notes tracked from ${name}`);
  }

  get busy(): boolean {
    return this.job !== null;
  }

  cancel(): void {
    this.job?.cancel();
  }

  close(): void {
    this.cancel();
    this.generation++;
    this.loaded.value = null;
  }

  private fail(name: string, message: string): void {
    this.loaded.value = { name, audio: null, phase: { kind: "failed", message } };
  }
}
