import assert from "node:assert/strict";
import { test } from "node:test";
import { AuditionController } from "../../src/state/audition";
import { FakeNative } from "./fakeNative";

const clip = { tempo: 120, lengthBeats: 4, tracks: [{ id: "t", name: "Piano", program: 0, isDrums: false, notes: [{ id: "n", pitch: 60, start: 0, duration: 1, velocity: 90 }] }] };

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
