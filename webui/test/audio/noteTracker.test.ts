import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { snapPitch, trackFromNotes, trackNotes, trackNotesNow, type TrackedNote, type TrackerOptions } from "../../src/audio/noteTracker";
import { readDecodedAudio } from "../../src/audio/decoded";
import { addNoise, melody, rate, readWav, type SynthNote, type Wave } from "./signals";

// Tolerances: pitches exact after snapping to the semitone; onsets within 30 ms; ends within 40 ms.
const onsetTolerance = 0.03;
const endTolerance = 0.04;
// At 60 quarter notes a minute a beat is a second, so beats read as seconds below.
const oneBeatPerSecond: TrackerOptions = { tempo: 60 };

function track(samples: Float32Array, options: TrackerOptions = oneBeatPerSecond): TrackedNote[] {
  return trackNotesNow({ samples, sampleRate: rate }, options);
}

function assertMatches(found: readonly TrackedNote[], expected: readonly SynthNote[], what: string, checkEnds = true): void {
  assert.deepEqual(
    found.map((n) => n.pitch),
    expected.map((n) => n.glideTo ?? n.midi),
    `${what}: pitches`,
  );
  expected.forEach((e, i) => {
    const n = found[i];
    assert.ok(n);
    assert.ok(Math.abs(n.start - e.start) <= onsetTolerance, `${what}: note ${i} starts at ${n.start.toFixed(3)}, not ${e.start}`);
    const end = n.start + n.duration;
    if (checkEnds)
      assert.ok(
        Math.abs(end - (e.start + e.duration)) <= endTolerance,
        `${what}: note ${i} ends at ${end.toFixed(3)}, not ${e.start + e.duration}`,
      );
  });
}

const scaleWithRests: SynthNote[] = [60, 62, 64, 65, 67, 69, 71, 72].map((midi, i) => ({ midi, start: 0.1 + i * 0.3, duration: 0.22 }));
const legatoLeaps: SynthNote[] = [60, 67, 55, 67, 79, 72, 71, 48].map((midi, i) => ({ midi, start: 0.1 + i * 0.25, duration: 0.25 }));

test("sine and sawtooth melodies give their pitches, onsets and ends", () => {
  const cases: Array<[string, SynthNote[], Wave]> = [
    ["sine scale with rests", scaleWithRests, "sine"],
    ["sawtooth scale with rests", scaleWithRests, "saw"],
    ["sine legato leaps", legatoLeaps, "sine"],
    ["sawtooth legato leaps, octaves included", legatoLeaps, "saw"],
  ];
  for (const [what, notes, wave] of cases) assertMatches(track(melody(notes, wave)), notes, what);
});

test("the same melody at other sample rates gives the same notes", () => {
  for (const sampleRate of [16000, 22050, 48000, 96000]) {
    const found = trackNotesNow({ samples: melody(legatoLeaps, "saw", undefined, sampleRate), sampleRate }, oneBeatPerSecond);
    assertMatches(found, legatoLeaps, `${sampleRate} Hz`);
  }
});

test("noise and silence between notes give no notes", () => {
  const notes: SynthNote[] = [
    { midi: 57, start: 0.3, duration: 0.4 },
    { midi: 64, start: 1.3, duration: 0.4 },
    { midi: 62, start: 2.0, duration: 0.3 },
  ];
  const samples = melody(notes, "saw", 2.8);
  addNoise(samples, 0, 0.25, 0.05);
  addNoise(samples, 0.75, 1.25, 0.02);
  addNoise(samples, 1.75, 1.95, 0.1, 7);
  addNoise(samples, 0, 2.8, 0.002, 3);
  assertMatches(track(samples), notes, "noisy rests", false);
});

test("a note sung with vibrato stays one note at its centre pitch", () => {
  const notes: SynthNote[] = [
    { midi: 69, start: 0.1, duration: 1.0, vibrato: { depth: 0.5, hz: 5.5 } },
    { midi: 76, start: 1.1, duration: 0.6, vibrato: { depth: 0.5, hz: 6.5 } },
    { midi: 74, start: 1.9, duration: 0.8, vibrato: { depth: 0.35, hz: 4.5 } },
  ];
  for (const wave of ["sine", "saw"] as const) assertMatches(track(melody(notes, wave)), notes, `${wave} with vibrato`);
});

test("a glide between two held notes gives those two notes and nothing between", () => {
  const notes: SynthNote[] = [
    { midi: 60, start: 0.1, duration: 0.4 },
    { midi: 60, glideTo: 67, start: 0.5, duration: 0.25 },
    { midi: 67, start: 0.75, duration: 0.5 },
  ];
  const found = track(melody(notes, "sine"));
  assert.deepEqual(
    found.map((n) => n.pitch),
    [60, 67],
  );
  const [first, second] = found;
  assert.ok(first && second);
  assert.ok(Math.abs(first.start - 0.1) <= onsetTolerance);
  // The second note starts somewhere in the glide, and the first lasts until it does.
  assert.ok(second.start >= 0.5 && second.start <= 0.75 + onsetTolerance, `second starts at ${second.start}`);
  assert.ok(Math.abs(first.start + first.duration - second.start) < 0.011);
});

test("short slips to another pitch or octave inside a note do not split it", () => {
  const base = melody([{ midi: 62, start: 0.1, duration: 1.2 }], "saw");
  const slips = melody(
    [
      { midi: 74, start: 0.4, duration: 0.02 },
      { midi: 50, start: 0.7, duration: 0.04 },
      { midi: 67, start: 1.0, duration: 0.03 },
    ],
    "saw",
    base.length / rate,
  );
  // The slips replace the note while they last, as a cracking voice would.
  for (let i = 0; i < base.length; i++) if ((slips[i] ?? 0) !== 0) base[i] = slips[i] ?? 0;
  assertMatches(track(base), [{ midi: 62, start: 0.1, duration: 1.2 }], "slips");
});

test("a repeated pitch struck again is two notes, and notes shorter than the minimum are dropped", () => {
  const notes: SynthNote[] = [
    { midi: 65, start: 0.1, duration: 0.4, amplitude: 0.08 },
    { midi: 65, start: 0.5, duration: 0.4, amplitude: 0.6 },
  ];
  assertMatches(track(melody(notes, "saw")), notes, "struck again");
  const blip = melody(
    [
      { midi: 70, start: 0.2, duration: 0.03 },
      { midi: 60, start: 0.5, duration: 0.3 },
    ],
    "sine",
  );
  assert.deepEqual(
    track(blip).map((n) => n.pitch),
    [60],
  );
});

test("louder notes get higher velocities, all within 1 to 127", () => {
  const notes: SynthNote[] = [0.05, 0.2, 0.8].map((amplitude, i) => ({ midi: 60, start: 0.1 + i * 0.5, duration: 0.3, amplitude }));
  const velocities = track(melody(notes, "sine")).map((n) => n.velocity);
  assert.equal(velocities.length, 3);
  assert.ok(velocities.every((v) => Number.isInteger(v) && v >= 1 && v <= 127));
  assert.ok((velocities[0] ?? 0) < (velocities[1] ?? 0) && (velocities[1] ?? 0) < (velocities[2] ?? 0), String(velocities));
  const softAfterLoud: SynthNote[] = [
    { midi: 60, start: 0.1, duration: 0.4, amplitude: 0.8 },
    { midi: 67, start: 0.5, duration: 0.4, amplitude: 0.02 },
  ];
  assertMatches(track(melody(softAfterLoud, "saw")), softAfterLoud, "a soft note straight after a loud one");
});

test("pitches snap to the nearest semitone, or to the nearest key of a scale", () => {
  const cases: Array<[number, { key: string; scale: "major" | "minor" } | undefined, number]> = [
    [60.4, undefined, 60],
    [60.6, undefined, 61],
    [61.3, { key: "C", scale: "major" }, 62],
    [60.9, { key: "C", scale: "major" }, 60],
    [65.9, { key: "C", scale: "major" }, 65],
    [66.2, { key: "C", scale: "major" }, 67],
    [62.9, { key: "A", scale: "minor" }, 62],
    [63.1, { key: "A", scale: "minor" }, 64],
    [63.1, { key: "C", scale: "minor" }, 63],
  ];
  for (const [exact, key, expected] of cases) assert.equal(snapPitch(exact, key), expected, `${exact} in ${key?.key ?? "no key"}`);
  const sharp = melody([{ midi: 61.35, start: 0.1, duration: 0.4 }], "sine");
  assert.deepEqual(
    track(sharp, { tempo: 60, key: { key: "C", scale: "major" } }).map((n) => n.pitch),
    [62],
  );
});

test("with a grid, starts and lengths land on it at the given tempo and notes never overlap", () => {
  // At 120 quarter notes a minute, an eighth note (0.5 beats) lasts 0.25 s.
  const notes: SynthNote[] = [60, 64, 67, 72].map((midi, i) => ({
    midi,
    start: 0.012 + i * 0.25 + (i % 2 === 0 ? 0.02 : -0.01),
    duration: 0.22,
  }));
  const found = track(melody(notes, "saw"), { tempo: 120, grid: 0.5 });
  assert.deepEqual(
    found.map((n) => [n.pitch, n.start, n.duration]),
    [
      [60, 0, 0.5],
      [64, 0.5, 0.5],
      [67, 1, 0.5],
      [72, 1.5, 0.5],
    ],
  );
  for (const tempo of [0, -10, Number.NaN]) {
    assert.deepEqual(track(melody(notes, "saw"), { tempo, grid: 0.5 }), found, `tempo ${tempo} reads as 120`);
  }
  const ungridded = track(melody(notes, "saw"), { tempo: 120 });
  assert.ok(Math.abs((ungridded[1]?.start ?? 0) - 2 * (notes[1]?.start ?? 0)) <= 2 * onsetTolerance, "beats are seconds × tempo / 60");
});

test("chunked tracking reports rising progress, ends at 1, and finds what the one-pass run finds", async () => {
  const samples = melody(legatoLeaps, "saw");
  const progress: number[] = [];
  const outcome = await trackNotes({ samples, sampleRate: rate }, oneBeatPerSecond, {
    chunkFrames: 37,
    onProgress: (f) => progress.push(f),
  });
  assert.equal(outcome.status, "done");
  assert.deepEqual(outcome.status === "done" ? outcome.notes : [], track(samples));
  assert.ok(progress.length > 5);
  assert.ok(progress.every((f, i) => i === 0 || f > (progress[i - 1] ?? 0)));
  assert.equal(progress.at(-1), 1);
});

test("a cancelled tracking stops between chunks and says so", async () => {
  let chunks = 0;
  let cancelled = false;
  const outcome = await trackNotes({ samples: melody(legatoLeaps, "saw"), sampleRate: rate }, oneBeatPerSecond, {
    chunkFrames: 20,
    onProgress: () => {
      chunks++;
      if (chunks === 3) cancelled = true;
    },
    isCancelled: () => cancelled,
    pause: () => new Promise((resolve) => setImmediate(resolve)),
  });
  assert.deepEqual(outcome, { status: "cancelled" });
  assert.equal(chunks, 3);
});

test("empty, silent and noise-only audio give no notes", () => {
  assert.deepEqual(track(new Float32Array(0)), []);
  assert.deepEqual(track(new Float32Array(rate)), []);
  const noise = new Float32Array(2 * rate);
  addNoise(noise, 0, 2, 0.2);
  assert.deepEqual(track(noise), [], "noise alone");
});

test("tracked notes become a track with fresh ids", () => {
  let next = 0;
  const t = trackFromNotes([{ pitch: 60, start: 0, duration: 1, velocity: 90 }], "Hummed", () => `id${next++}`, 52);
  assert.deepEqual(t, {
    id: "id0",
    name: "Hummed",
    program: 52,
    isDrums: false,
    notes: [{ id: "id1", pitch: 60, start: 0, duration: 1, velocity: 90 }],
  });
});

function tool(name: string): boolean {
  return spawnSync(name, ["--version"], { stdio: "ignore" }).status === 0;
}

test("a plucked-string melody made by sox, read as the decoder answers it, gives its pitches and onsets", (t) => {
  if (!tool("sox")) {
    t.skip("sox is not installed (scripts/install-deps.sh installs it)");
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), "quarvel-tracker-"));
  try {
    // sox names pitches as semitones from A4: %-9 is C4.
    const tune = [60, 64, 67, 65, 72, 69, 62, 60];
    const chain = tune.flatMap((midi, i) => [...(i > 0 ? [":"] : []), "synth", "0.35", "pluck", `%${midi - 69}`]);
    const file = join(dir, "pluck.wav");
    const made = spawnSync("sox", ["-n", "-r", "44100", "-b", "16", file, ...chain], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const wav = readWav(readFileSync(file));
    assert.equal(wav.sampleRate, 44100);
    // The way the page gets it: the native decoder's answer, one channel of little-endian floats.
    const floats = Buffer.alloc(wav.samples.length * 4);
    wav.samples.forEach((s, i) => floats.writeFloatLE(s, i * 4));
    const decoded = readDecodedAudio({ base64: floats.toString("base64"), sampleRate: wav.sampleRate, frames: wav.samples.length });
    assert.ok(decoded);
    const found = trackNotesNow(decoded, oneBeatPerSecond);
    assertMatches(
      found,
      tune.map((midi, i) => ({ midi, start: i * 0.35, duration: 0.35 })),
      "sox pluck",
      false,
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("espeak-ng speaking in a higher voice gives higher notes, inside a voice's range", (t) => {
  if (!tool("espeak-ng")) {
    t.skip("espeak-ng is not installed (scripts/install-deps.sh installs it)");
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), "quarvel-tracker-"));
  try {
    const medians = [10, 90].map((pitch) => {
      const file = join(dir, `voice${pitch}.wav`);
      const made = spawnSync("espeak-ng", ["-w", file, "-p", String(pitch), "-s", "110", "one, two, three, four"], { encoding: "utf8" });
      assert.equal(made.status, 0, made.stderr);
      const found = trackNotesNow(readWav(readFileSync(file)), oneBeatPerSecond);
      assert.ok(found.length >= 4, `${found.length} notes from four words`);
      assert.ok(
        found.every((n) => n.pitch >= 30 && n.pitch <= 84),
        JSON.stringify(found),
      );
      const pitches = found.map((n) => n.pitch).sort((a, b) => a - b);
      return pitches[pitches.length >> 1] ?? 0;
    });
    assert.ok((medians[1] ?? 0) - (medians[0] ?? 0) >= 5, `medians ${medians}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
