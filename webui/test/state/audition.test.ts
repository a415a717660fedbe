import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip } from "../../src/music/clip";
import { AuditionController, hiddenPollMs, playheadBeat, pollMs, type PageVisibility, type Schedule } from "../../src/state/audition";
import { ArrivingAudition } from "../../src/state/arrivingView";
import { FakeNative } from "./fakeNative";

const clip: Clip = {
  tempo: 120,
  lengthBeats: 4,
  tracks: [{ id: "t1", name: "Piano", program: 0, isDrums: false, notes: [{ id: "n", pitch: 60, start: 0, duration: 1, velocity: 90 }] }],
};

/** Timers that run only when the test says, and a window the test hides and shows. */
class Clock {
  waiting: Array<{ fn: () => void; ms: number }> = [];
  hidden = false;
  private listeners: Array<() => void> = [];

  readonly schedule: Schedule = (fn, ms) => {
    const entry = { fn, ms };
    this.waiting.push(entry);
    return () => (this.waiting = this.waiting.filter((e) => e !== entry));
  };

  readonly visibility: PageVisibility = {
    hidden: () => this.hidden,
    onChange: (listener) => {
      this.listeners.push(listener);
      return () => (this.listeners = this.listeners.filter((l) => l !== listener));
    },
  };

  setHidden(hidden: boolean): void {
    this.hidden = hidden;
    for (const l of [...this.listeners]) l();
  }

  /** Runs what waits and lets the answers it asked for arrive. */
  async fire(): Promise<void> {
    const due = this.waiting;
    this.waiting = [];
    for (const e of due) e.fn();
    for (let i = 0; i < 5; ++i) await Promise.resolve();
  }

  get watchers(): number {
    return this.listeners.length;
  }
}

function setUp(enginePlaying: () => boolean) {
  const native = new FakeNative().handle("audition.state", () => ({ playing: enginePlaying(), beat: 1, bankLoaded: true }));
  const clock = new Clock();
  const audition = new AuditionController(native, () => 0, clock.visibility, clock.schedule);
  return { native, clock, audition };
}

test("the engine's position is read only while a clip plays, and reading ends when it stops by itself or is stopped", async () => {
  let playing = true;
  const { native, clock, audition } = setUp(() => playing);
  await audition.load(clip);
  assert.equal(clock.waiting.length, 0, "nothing is read while nothing plays");

  await audition.play(0);
  const before = native.callsOf("audition.state").length; // the play's look at the output
  assert.deepEqual(
    clock.waiting.map((e) => e.ms),
    [pollMs],
  );
  await clock.fire();
  await clock.fire();
  assert.equal(native.callsOf("audition.state").length, before + 2);
  assert.deepEqual(
    clock.waiting.map((e) => e.ms),
    [pollMs],
    "one reading waits at a time",
  );

  playing = false; // the clip ended in the engine
  await clock.fire();
  assert.equal(audition.polling, false);
  assert.equal(clock.waiting.length, 0);
  assert.equal(clock.watchers, 0);

  playing = true;
  await audition.play(0);
  await audition.stop();
  assert.equal(clock.waiting.length, 0);
  assert.equal(clock.watchers, 0);
  assert.equal(native.callsOf("audition.state").length, before + 4, "the last reading, the second play's look, nothing after the stop");
});

test("a hidden window reads the position once a second, and reads at once when it shows again", async () => {
  const { native, clock, audition } = setUp(() => true);
  await audition.load(clip);
  clock.hidden = true;
  await audition.play(0);
  const before = native.callsOf("audition.state").length;
  assert.deepEqual(
    clock.waiting.map((e) => e.ms),
    [hiddenPollMs],
  );
  await clock.fire();
  assert.deepEqual(
    clock.waiting.map((e) => e.ms),
    [hiddenPollMs],
  );

  clock.setHidden(false);
  assert.deepEqual(
    clock.waiting.map((e) => e.ms),
    [0],
    "the hidden-pace reading is replaced",
  );
  await clock.fire();
  assert.deepEqual(
    clock.waiting.map((e) => e.ms),
    [pollMs],
  );
  assert.equal(native.callsOf("audition.state").length, before + 2);

  clock.setHidden(true);
  await clock.fire();
  assert.deepEqual(
    clock.waiting.map((e) => e.ms),
    [hiddenPollMs],
  );
  audition.dispose();
  assert.equal(clock.waiting.length, 0);
});

test("without an audio output the play head does not pretend: nothing starts, the page is told, and the settings reopen the check", async () => {
  let output = false;
  const native = new FakeNative()
    .handle("audition.state", () => ({ playing: false, beat: 0, bankLoaded: true, ...(output ? {} : { audioOutput: false }) }))
    .handle("audio.openSettings", () => {
      output = true;
      return true;
    });
  const audition = new AuditionController(native, () => 0);
  await audition.load(clip);
  await audition.play(0);
  assert.equal(audition.playing, false);
  assert.equal(audition.noOutput.value, true);
  assert.deepEqual(native.callsOf("audition.play"), [], "no play request while nothing can be heard");

  await audition.openAudioSettings();
  assert.equal(audition.noOutput.value, false);
  await audition.play(0);
  assert.equal(audition.playing, true);
  assert.equal(native.callsOf("audition.play").length, 1);
  await audition.stop();
});

test("a plug-in, whose host plays the audio, says nothing of an output and plays as before", async () => {
  const native = new FakeNative().handle("audition.state", () => ({ playing: true, beat: 0 }));
  const audition = new AuditionController(native, () => 0);
  await audition.load(clip);
  await audition.play(1);
  assert.equal(audition.playing, true);
  assert.equal(audition.noOutput.value, false);
  await audition.stop();
});

test("a Stop pressed while a growing clip is on its way to the synth holds: the reload does not start playing again", async () => {
  let release: () => void = () => undefined;
  const native = new FakeNative()
    .handle("audition.state", () => ({ playing: true, beat: 0, bankLoaded: true }))
    .handle("audition.load", () => new Promise<null>((resolve) => (release = () => resolve(null))));
  const clock = new Clock();
  const audition = new AuditionController(native, () => 0, clock.visibility, clock.schedule);
  const arriving = new ArrivingAudition(audition, 0);

  // Playing an earlier part of the answer.
  void audition.load(clip);
  release();
  await audition.play(0);
  const playsBefore = native.callsOf("audition.play").length;

  // More notes arrive; while the synth takes them, the musician stops.
  arriving.offer({ ...clip, lengthBeats: 8 });
  for (let i = 0; i < 5; ++i) await Promise.resolve();
  await audition.stop();
  release();
  for (let i = 0; i < 10; ++i) await Promise.resolve();

  assert.equal(native.callsOf("audition.play").length, playsBefore);
  assert.equal(audition.playing, false);
});

test("the play head moves on at the clip's tempo between readings, stops at the clip's end, or goes round when it loops", () => {
  const base = { playing: true, beat: 3, at: 1000, tempo: 120, lengthBeats: 4 };
  const cases: Array<[string, Parameters<typeof playheadBeat>[0], number, number]> = [
    ["half a second on at 120 bpm", base, 1500, 4],
    ["held at the end", base, 2000, 4],
    ["round the loop", { ...base, loop: true }, 2000, 1],
    ["stopped", { ...base, playing: false }, 9000, 3],
    ["no length, no end", { ...base, lengthBeats: 0 }, 3000, 7],
  ];
  for (const [what, sample, now, want] of cases) assert.equal(playheadBeat(sample, now), want, what);
});
