import assert from "node:assert/strict";
import { test } from "node:test";
import { decodeBase64, mixToMono, readDecodedAudio, waveformColumns } from "../../src/audio/decoded";

function wireOf(samples: number[], sampleRate = 44100) {
  const bytes = Buffer.alloc(samples.length * 4);
  samples.forEach((s, i) => bytes.writeFloatLE(s, i * 4));
  return { base64: bytes.toString("base64"), sampleRate, frames: samples.length };
}

test("the decoder's answer reads back as the little-endian float samples it holds", () => {
  const samples = [0, 0.5, -0.25, 1, -1, 0.125, 3.5e-5];
  const audio = readDecodedAudio(wireOf(samples, 22050));
  assert.ok(audio);
  assert.deepEqual(Array.from(audio.samples), Array.from(new Float32Array(samples)));
  assert.equal(audio.sampleRate, 22050);
  assert.equal(audio.frames, samples.length);
  assert.equal(audio.seconds, samples.length / 22050);
});

test("answers that do not hold the samples they claim are refused", () => {
  const good = wireOf([0.1, 0.2, 0.3]);
  const cases: Array<[string, Parameters<typeof readDecodedAudio>[0]]> = [
    ["more frames than bytes", { ...good, frames: 4 }],
    ["fewer frames than bytes", { ...good, frames: 2 }],
    ["a broken character", { ...good, base64: good.base64.replace(/^./, "*") }],
    ["a length not a multiple of four", { ...good, base64: good.base64.slice(0, -1) }],
    ["a zero rate", { ...good, sampleRate: 0 }],
    ["a fractional frame count", { ...good, frames: 2.5 }],
  ];
  for (const [what, wire] of cases) assert.equal(readDecodedAudio(wire), null, what);
});

test("an empty answer is empty audio, and damaged samples read as silence", () => {
  assert.equal(readDecodedAudio({ base64: "", sampleRate: 48000, frames: 0 })?.frames, 0);
  const audio = readDecodedAudio(wireOf([Number.NaN, Infinity, 0.5]));
  assert.deepEqual(Array.from(audio?.samples ?? []), [0, 0, 0.5]);
});

test("base64 decodes like node's own decoder, padding included, and refuses other alphabets", () => {
  for (const length of [0, 1, 2, 3, 4, 5, 31, 256]) {
    const bytes = Buffer.from(Array.from({ length }, (_, i) => (i * 37 + 11) & 0xff));
    assert.deepEqual(Buffer.from(decodeBase64(bytes.toString("base64")) ?? []), bytes, `${length} bytes`);
  }
  for (const text of ["ab-_", "ab\ncd==", "a===", "=abc", "QR=="]) assert.equal(decodeBase64(text), null, text);
});

test("stereo mixes to the average of its channels", () => {
  const audio = mixToMono([new Float32Array([1, 0.5, 0]), new Float32Array([0, 0.5, -1, 9])], 8000);
  assert.deepEqual(Array.from(audio.samples), [0.5, 0.5, -0.5]);
  assert.equal(audio.frames, 3);
});

test("the waveform has one min and max per column, covering every sample once", () => {
  const samples = new Float32Array([0, 1, -1, 0.5, -0.5, 0.25, 0, 0, -0.75, 0.75]);
  const { min, max } = waveformColumns(samples, 5);
  assert.deepEqual(Array.from(min), [0, -1, -0.5, 0, -0.75]);
  assert.deepEqual(Array.from(max), [1, 0.5, 0.25, 0, 0.75]);
  const part = waveformColumns(samples, 2, { from: 2, to: 6 });
  assert.deepEqual(
    [Array.from(part.min), Array.from(part.max)],
    [
      [-1, -0.5],
      [0.5, 0.25],
    ],
  );
});

test("a waveform wider than the audio shows the sample under each column", () => {
  const { min, max } = waveformColumns(new Float32Array([0.5, -0.5]), 4);
  assert.deepEqual(Array.from(min), [0.5, 0.5, -0.5, -0.5]);
  assert.deepEqual(Array.from(max), [0.5, 0.5, -0.5, -0.5]);
  assert.equal(waveformColumns(new Float32Array(0), 3).min.length, 3);
});
