// Decoded audio as the page holds it: one channel of float samples with its rate, read from the
// native decoder's answer, and the per-column summary the waveform view draws. No DOM here.

import type { DecodedAudioWire } from "../native/contract";

export interface DecodedAudio {
  /** One channel, nominally -1 to +1. */
  samples: Float32Array;
  sampleRate: number;
  frames: number;
  seconds: number;
}

const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const sextets = (() => {
  const table = new Int8Array(128).fill(-1);
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

/**
 * Standard base64 (with "=" padding, no line breaks) straight into bytes, or null when the text is
 * not that. Written out rather than through atob: a five-minute file is 70 million characters, and
 * atob would hold a second copy of it as a string.
 */
export function decodeBase64(text: string): Uint8Array | null {
  if (text.length % 4 !== 0) return null;
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const bytes = new Uint8Array((text.length / 4) * 3 - padding);
  const body = text.length - padding;
  let out = 0;
  let bits = 0;
  let held = 0;
  for (let i = 0; i < body; i++) {
    const code = text.charCodeAt(i);
    const value = code < 128 ? (sextets[code] ?? -1) : -1;
    if (value < 0) return null;
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes[out++] = (bits >> held) & 0xff;
    }
  }
  // Bits left over by a padded group must be zero in canonical base64; anything else was not
  // written by a base64 encoder.
  if ((bits & ((1 << held) - 1)) !== 0) return null;
  return bytes;
}

/**
 * The "decodeAudio" result as samples: little-endian 32-bit floats, already mixed to one channel
 * by the native side. Null when the text is not base64 or does not hold "frames" samples, or the
 * rate is not a positive number.
 */
export function readDecodedAudio(wire: DecodedAudioWire): DecodedAudio | null {
  const { sampleRate, frames } = wire;
  if (!Number.isFinite(sampleRate) || sampleRate <= 0) return null;
  if (!Number.isInteger(frames) || frames < 0) return null;
  const bytes = decodeBase64(wire.base64);
  if (bytes === null || bytes.length !== frames * 4) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const samples = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    const s = view.getFloat32(i * 4, true);
    // A NaN or infinity from a damaged file would poison every sum the tracker makes.
    samples[i] = Number.isFinite(s) ? s : 0;
  }
  return { samples, sampleRate, frames, seconds: frames / sampleRate };
}

/**
 * One channel from several (the average at each position), for audio the page decodes itself.
 * Channels of unequal length are read up to the shortest.
 */
export function mixToMono(channels: readonly Float32Array[], sampleRate: number): DecodedAudio {
  const frames = channels.length === 0 ? 0 : Math.min(...channels.map((c) => c.length));
  const samples = new Float32Array(frames);
  for (const channel of channels) {
    for (let i = 0; i < frames; i++) samples[i] = (samples[i] ?? 0) + (channel[i] ?? 0);
  }
  if (channels.length > 1) for (let i = 0; i < frames; i++) samples[i] = (samples[i] ?? 0) / channels.length;
  return { samples, sampleRate, frames, seconds: sampleRate > 0 ? frames / sampleRate : 0 };
}

export interface WaveformColumns {
  /** Lowest and highest sample under each pixel column, left to right. */
  min: Float32Array;
  max: Float32Array;
}

/**
 * Min and max per pixel column over samples [from, to) (the whole clip by default). When there are
 * fewer samples than columns, each column shows the sample under it, so a zoomed-in view still
 * draws a line.
 */
export function waveformColumns(samples: Float32Array, width: number, range: { from?: number; to?: number } = {}): WaveformColumns {
  const columns = Math.max(0, Math.floor(width));
  const min = new Float32Array(columns);
  const max = new Float32Array(columns);
  const from = Math.max(0, Math.min(samples.length, Math.floor(range.from ?? 0)));
  const to = Math.max(from, Math.min(samples.length, Math.floor(range.to ?? samples.length)));
  const span = to - from;
  if (span === 0) return { min, max };
  for (let c = 0; c < columns; c++) {
    const first = from + Math.floor((c * span) / columns);
    const last = Math.max(first + 1, from + Math.floor(((c + 1) * span) / columns));
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = first; i < last; i++) {
      const s = samples[i] ?? 0;
      if (s < lo) lo = s;
      if (s > hi) hi = s;
    }
    min[c] = lo;
    max[c] = hi;
  }
  return { min, max };
}
