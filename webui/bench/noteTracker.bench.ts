// How fast the note tracker turns audio into notes: seconds of audio per second of CPU, on a
// synthetic 60 s sung-like melody (sawtooth with vibrato, rests and a noise floor).
//   npm run bench:tracker
import { trackNotesNow } from "../src/audio/noteTracker";
import { addNoise, melody, rate, type SynthNote } from "../test/audio/signals";

const seconds = 60;
const runs = 5;
const tune: SynthNote[] = [];
const pattern = [60, 62, 64, 65, 67, 65, 64, 62, 72, 67, 64, 60];
for (let t = 0.2, i = 0; t < seconds - 1; i++) {
  const duration = i % 3 === 0 ? 0.6 : 0.3;
  tune.push({ midi: pattern[i % pattern.length] ?? 60, start: t, duration, vibrato: { depth: 0.3, hz: 5.5 } });
  t += duration + (i % 4 === 3 ? 0.25 : 0.02);
}
const samples = melody(tune, "saw", seconds);
addNoise(samples, 0, seconds, 0.003);

/** Seconds of audio per CPU second, median of the runs, and the notes found. */
function measure(audio: Float32Array): { median: number; low: number; high: number; notes: number } {
  const figures: number[] = [];
  let notes = 0;
  for (let r = 0; r < runs; r++) {
    const before = process.cpuUsage();
    notes = trackNotesNow({ samples: audio, sampleRate: rate }, { tempo: 120, grid: 0.25 }).length;
    const used = process.cpuUsage(before);
    figures.push(audio.length / rate / ((used.user + used.system) / 1e6));
  }
  figures.sort((a, b) => a - b);
  return { median: figures[runs >> 1] ?? 0, low: figures[0] ?? 0, high: figures.at(-1) ?? 0, notes };
}

const sung = measure(samples);
console.log(`noteTracker: ${seconds} s melody at ${rate} Hz, ${tune.length} notes sung, ${sung.notes} found`);
console.log(
  `noteTracker: ${sung.median.toFixed(1)} s of audio per CPU second (median of ${runs}; range ${sung.low.toFixed(1)}-${sung.high.toFixed(1)})`,
);
// One note held throughout: the case where per-note work grows with the note's length.
const drone = measure(melody([{ midi: 57, start: 0.1, duration: seconds - 0.2, vibrato: { depth: 0.3, hz: 5 } }], "saw", seconds));
console.log(`noteTracker: ${seconds} s held note, ${drone.notes} found: ${drone.median.toFixed(1)} s of audio per CPU second`);
