// Test signals made in code: melodies with known pitches and times, and a WAV reader for the
// recordings the Debian tools make.

export const rate = 44100;

export interface SynthNote {
  midi: number;
  /** Seconds. */
  start: number;
  duration: number;
  amplitude?: number;
  /** Pitch swing in semitones either side, and its rate in Hz. */
  vibrato?: { depth: number; hz: number };
  /** Slides from `midi` to this pitch over the note. */
  glideTo?: number;
}

export type Wave = "sine" | "saw";

const hz = (midi: number) => 440 * 2 ** ((midi - 69) / 12);

/** Additive (band-limited) waves with 5 ms fades, so no click reads as a note. */
export function melody(notes: readonly SynthNote[], wave: Wave, seconds?: number, sampleRate = rate): Float32Array {
  const end = seconds ?? Math.max(...notes.map((n) => n.start + n.duration)) + 0.2;
  const out = new Float32Array(Math.ceil(end * sampleRate));
  for (const n of notes) {
    const first = Math.round(n.start * sampleRate);
    const length = Math.round(n.duration * sampleRate);
    const fade = Math.round(0.005 * sampleRate);
    let phase = 0;
    for (let i = 0; i < length && first + i < out.length; i++) {
      const t = i / sampleRate;
      let midi = n.glideTo === undefined ? n.midi : n.midi + ((n.glideTo - n.midi) * i) / length;
      if (n.vibrato) midi += n.vibrato.depth * Math.sin(2 * Math.PI * n.vibrato.hz * t);
      const f = hz(midi);
      phase += (2 * Math.PI * f) / sampleRate;
      let s = 0;
      if (wave === "sine") s = Math.sin(phase);
      else for (let k = 1; k * f < sampleRate / 2 && k <= 30; k++) s += ((k % 2 === 0 ? -1 : 1) * Math.sin(k * phase)) / k / 1.8;
      const envelope = Math.min(1, i / fade, (length - i) / fade);
      out[first + i] = (out[first + i] ?? 0) + (n.amplitude ?? 0.5) * envelope * s;
    }
  }
  return out;
}

/** Deterministic white noise at the given RMS over [from, to) seconds. */
export function addNoise(samples: Float32Array, from: number, to: number, rms: number, seed = 1, sampleRate = rate): void {
  let state = seed;
  const scale = rms * Math.sqrt(3);
  for (let i = Math.round(from * sampleRate); i < Math.min(samples.length, Math.round(to * sampleRate)); i++) {
    state = (state * 1664525 + 1013904223) >>> 0;
    samples[i] = (samples[i] ?? 0) + scale * ((state / 2 ** 32) * 2 - 1);
  }
}

/** Reads a PCM WAV (8/16/24/32-bit integer or 32-bit float) and mixes it to one channel. */
export function readWav(bytes: Uint8Array): { samples: Float32Array; sampleRate: number } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== "RIFF" || tag(8) !== "WAVE") throw new Error("not a WAV file");
  let format = 0;
  let channels = 0;
  let sampleRate = 0;
  let bits = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "fmt ") {
      format = view.getUint16(body, true);
      channels = view.getUint16(body + 2, true);
      sampleRate = view.getUint32(body + 4, true);
      bits = view.getUint16(body + 14, true);
      if (format === 0xfffe) format = view.getUint16(body + 24, true);
    } else if (id === "data") {
      const width = bits / 8;
      const frames = Math.floor(Math.min(size, bytes.length - body) / (width * channels));
      const samples = new Float32Array(frames);
      for (let f = 0; f < frames; f++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) {
          const p = body + (f * channels + c) * width;
          if (format === 3 && bits === 32) sum += view.getFloat32(p, true);
          else if (bits === 8) sum += (view.getUint8(p) - 128) / 128;
          else if (bits === 16) sum += view.getInt16(p, true) / 32768;
          else if (bits === 24) sum += (view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16)) / 8388608;
          else if (bits === 32) sum += view.getInt32(p, true) / 2147483648;
          else throw new Error(`unsupported WAV sample format ${format}/${bits}`);
        }
        samples[f] = sum / channels;
      }
      return { samples, sampleRate };
    }
    at = body + size + (size % 2);
  }
  throw new Error("WAV file without data");
}
