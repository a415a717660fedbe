import assert from "node:assert/strict";
import { test } from "node:test";
import type { Edit } from "../../src/music/edits";
import { AudioImport } from "../../src/state/audioImport";
import { PageSheets } from "../../src/state/pageSheets";
import { defaultMusicSettings } from "../../src/state/settings";
import { FakeNative } from "./fakeNative";

/** Three sine notes of 0.5 s each, C4 E4 G4, as the native decoder would answer them. */
function melodyWire(sampleRate = 22050) {
  const freqs = [261.63, 329.63, 392];
  const per = Math.round(sampleRate * 0.5);
  const bytes = Buffer.alloc(per * freqs.length * 4);
  freqs.forEach((f, k) => {
    for (let i = 0; i < per; i++) {
      const fade = Math.min(1, i / 200, (per - i) / 200);
      bytes.writeFloatLE(0.5 * fade * Math.sin((2 * Math.PI * f * i) / sampleRate), (k * per + i) * 4);
    }
  });
  return { base64: bytes.toString("base64"), sampleRate, frames: per * freqs.length };
}

function rig(native: FakeNative) {
  const applied: Edit[] = [];
  const said: string[] = [];
  const im = new AudioImport(native, {
    clip: () => null,
    music: () => defaultMusicSettings(),
    timing: () => ({ tempo: 120, timeSig: [4, 4] }),
    grid: () => 0.25,
    apply: (e) => applied.push(e),
    say: (_kind, text) => said.push(text),
  });
  return { im, applied, said };
}

test("a decoded melody lands as one edit holding its pitches, and the panel closes", async () => {
  const native = new FakeNative().handle("decodeAudio", () => melodyWire());
  const { im, applied, said } = rig(native);
  await im.open("hum.wav", "AAAA");
  assert.equal(im.loaded.value?.phase.kind, "ready");
  assert.equal(im.loaded.value?.audio?.sampleRate, 22050);
  await im.toNotes();
  assert.equal(applied.length, 1);
  const clip = applied[0]!.apply({ tempo: 120, lengthBeats: 0, tracks: [] });
  assert.deepEqual(
    clip.tracks[0]?.notes.map((n) => n.pitch),
    [60, 64, 67],
  );
  assert.deepEqual(
    clip.tracks[0]?.notes.map((n) => n.start),
    [0, 1, 2],
  );
  assert.equal(im.loaded.value, null);
  assert.match(said.join(), /3 notes from hum\.wav/);
});

test("the decoder's refusal and an empty drop are shown in the panel, and nothing lands", async () => {
  const native = new FakeNative();
  native.invoke = (async () => ({
    ok: false,
    error: { code: "unsupported", message: "Quarvel could not read that audio." },
  })) as FakeNative["invoke"];
  const { im, applied } = rig(native);
  await im.open("broken.mp3", "AAAA");
  assert.deepEqual(im.loaded.value?.phase, { kind: "failed", message: "Quarvel could not read that audio." });
  await im.open("huge.wav", "");
  assert.equal(im.loaded.value?.phase.kind, "failed");
  await im.toNotes();
  assert.equal(applied.length, 0);
});

test("a stopped reading lands nothing and leaves the recording ready", async () => {
  const native = new FakeNative().handle("decodeAudio", () => melodyWire());
  const { im, applied } = rig(native);
  await im.open("hum.wav", "AAAA");
  const running = im.toNotes();
  im.cancel();
  await running;
  assert.equal(applied.length, 0);
  assert.equal(im.loaded.value?.phase.kind, "ready");
});

test("the page learns from the audition state whether an instrument bank is there", async () => {
  const cases: Array<[unknown, boolean]> = [
    [{ playing: false, beat: 0, bankLoaded: false }, true],
    [{ playing: false, beat: 0, bankLoaded: true }, false],
    [{ playing: false, beat: 0 }, false],
    [null, false],
  ];
  for (const [state, missing] of cases) {
    const sheets = new PageSheets(new FakeNative().handle("audition.state", () => state));
    assert.equal(await sheets.checkBank(), !missing);
    assert.equal(sheets.bankMissing.value, missing, JSON.stringify(state));
  }
});
