// Clips of the kinds models are asked for, built in code: the answer format's round trip is tested
// on them and its cost in tokens is measured on them (webui/bench). Times are on the grid a
// musician would write them on, triplets and odd meters included.

import type { ModelClip, ModelNote, ModelTrack } from "../../src/music/schema";

/** A small fixed-seed generator, so the clips are the same on every run. */
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// A triplet's time is the one number nearest to k/12 beats, whichever sum reached it.
const onGrid = (beats: number): number => Math.round(beats * 12) / 12;

function note(start: number, pitch: number, duration: number, velocity: number): ModelNote {
  return { pitch, start: onGrid(start), duration: onGrid(duration), velocity };
}

function track(name: string, program: number, isDrums: boolean, notes: ModelNote[]): ModelTrack {
  return { name, program, isDrums, notes: notes.sort((a, b) => a.start - b.start || a.pitch - b.pitch) };
}

// I–V–vi–IV in C, one chord a bar, as root and triad.
const popChords: Array<[number, number[]]> = [
  [48, [60, 64, 67]],
  [43, [59, 62, 67]],
  [45, [60, 64, 69]],
  [41, [60, 65, 69]],
];

function popFourPart(): ModelClip {
  const random = seeded(1);
  const drums: ModelNote[] = [];
  const bass: ModelNote[] = [];
  const keys: ModelNote[] = [];
  const lead: ModelNote[] = [];
  const melody = [72, 74, 76, 79, 76, 74, 72, 71];
  for (let bar = 0; bar < 8; ++bar) {
    const b = bar * 4;
    const [root, triad] = popChords[bar % 4] ?? [48, [60, 64, 67]];
    for (let e = 0; e < 8; ++e) drums.push(note(b + e / 2, 42, 0.25, e % 2 === 0 ? 90 : 70));
    drums.push(note(b, 36, 0.25, 110), note(b + 2.5, 36, 0.25, 100), note(b + 1, 38, 0.25, 105), note(b + 3, 38, 0.25, 105));
    if (bar === 7) drums.push(note(b + 3.5, 38, 0.25, 80), note(b + 3.75, 38, 0.25, 90));
    for (let e = 0; e < 8; ++e) bass.push(note(b + e / 2, e === 6 ? root + 7 : root, 0.5, 95));
    for (const half of [0, 2]) for (const p of triad) keys.push(note(b + half, p, 2, 80));
    for (let q = 0; q < 4; ++q) {
      if (random() < 0.25) continue;
      const len = random() < 0.5 ? 1 : 0.5;
      lead.push(note(b + q, melody[(bar * 4 + q) % melody.length] ?? 72, len, 100));
      if (len === 0.5 && random() < 0.6) lead.push(note(b + q + 0.5, (melody[(bar * 4 + q + 1) % melody.length] ?? 72) - 1, 0.5, 92));
    }
  }
  return {
    tempo: 120,
    lengthBeats: 32,
    tracks: [track("Drums", 0, true, drums), track("Bass", 33, false, bass), track("Keys", 4, false, keys), track("Lead", 80, false, lead)],
  };
}

function densePiano(): ModelClip {
  const random = seeded(2);
  const left: ModelNote[] = [];
  const right: ModelNote[] = [];
  for (let bar = 0; bar < 8; ++bar) {
    const b = bar * 4;
    const [root, triad] = popChords[bar % 4] ?? [48, [60, 64, 67]];
    const arpeggio = [root - 12, root - 5, root, root + 4, root + 7, root + 4, root, root - 5];
    arpeggio.forEach((p, i) => left.push(note(b + i / 2, p, 0.5, 70 + Math.floor(random() * 8))));
    for (let s = 0; s < 16; ++s) {
      const p = (triad[s % 3] ?? 60) + 12 * (s % 8 < 4 ? 0 : 1);
      right.push(note(b + s / 4, p, 0.25, s % 4 === 0 ? 96 : 78 + Math.floor(random() * 6)));
    }
  }
  return { tempo: 96, lengthBeats: 32, tracks: [track("Piano LH", 0, false, left), track("Piano RH", 0, false, right)] };
}

function ghostGroove(): ModelClip {
  const random = seeded(3);
  const drums: ModelNote[] = [];
  const bass: ModelNote[] = [];
  for (let bar = 0; bar < 8; ++bar) {
    const b = bar * 4;
    for (let s = 0; s < 16; ++s) {
      const t = b + s / 4;
      drums.push(note(t, s === 14 && bar % 2 === 1 ? 46 : 42, 0.25, s % 4 === 0 ? 100 : s % 2 === 0 ? 80 : 55));
      if (s === 0 || s === 10 || (s === 7 && bar % 2 === 0)) drums.push(note(t, 36, 0.25, 112));
      if (s === 4 || s === 12) drums.push(note(t, 38, 0.25, 118));
      else if ((s === 6 || s === 9 || s === 15) && random() < 0.8) drums.push(note(t, 38, 0.25, 32 + Math.floor(random() * 12)));
    }
    if (bar % 4 === 3) drums.push(note(b + 3.5, 49, 0.5, 100));
    for (const [s, p, d] of [
      [0, 40, 0.75],
      [3, 40, 0.25],
      [6, 43, 0.5],
      [10, 45, 0.5],
      [13, 43, 0.25],
      [14, 38, 0.5],
    ] as const) {
      bass.push(note(b + s / 4, p, d, 100));
    }
  }
  return { tempo: 100, lengthBeats: 32, tracks: [track("Drums", 0, true, drums), track("Bass", 34, false, bass)] };
}

function slowPads(): ModelClip {
  const voicings = [
    [48, 55, 64, 71],
    [45, 52, 60, 67],
    [41, 53, 60, 64],
    [43, 50, 59, 65],
  ];
  const strings: ModelNote[] = [];
  const pad: ModelNote[] = [];
  for (let bar = 0; bar < 8; ++bar) {
    const chord = voicings[bar % 4] ?? [];
    for (const p of chord) strings.push(note(bar * 4, p, 4, 64));
    pad.push(note(bar * 4, (chord[3] ?? 60) + 12, 2, 56), note(bar * 4 + 2, (chord[2] ?? 60) + 12, 2, 52));
  }
  return { tempo: 70, lengthBeats: 32, tracks: [track("Strings", 48, false, strings), track("Pad", 89, false, pad)] };
}

// 7/8 grouped 2+2+3 eighths, with eighth-note triplet fills on the hats and a triplet bass run.
function sevenEightTriplets(): ModelClip {
  const random = seeded(5);
  const drums: ModelNote[] = [];
  const bass: ModelNote[] = [];
  const keys: ModelNote[] = [];
  const bar = 3.5;
  for (let i = 0; i < 8; ++i) {
    const b = i * bar;
    drums.push(note(b, 36, 0.25, 110), note(b + 1, 38, 0.25, 100), note(b + 2, 36, 0.25, 96), note(b + 3, 38, 0.25, 90));
    if (i % 2 === 1) {
      for (let k = 0; k < 6; ++k) drums.push(note(b + 1.5 + k / 3, 42, 1 / 3, 70 + Math.floor(random() * 20)));
    } else {
      for (let e = 0; e < 7; ++e) drums.push(note(b + e / 2, 42, 0.5, e === 0 || e === 2 || e === 4 ? 85 : 65));
    }
    const root = [38, 41, 43, 36][i % 4] ?? 38;
    bass.push(
      note(b, root, 1, 100),
      note(b + 1, root, 1, 90),
      note(b + 2, root + 7, 1 / 3, 90),
      note(b + 2 + 1 / 3, root + 5, 1 / 3, 90),
      note(b + 2 + 2 / 3, root + 3, 1 / 3, 90),
    );
    bass.push(note(b + 3, root + 12, 0.5, 84));
    for (const p of [root + 24, root + 27, root + 31]) keys.push(note(b, p, 2, 72), note(b + 2, p + 2, 1.5, 66));
  }
  return {
    tempo: 140,
    lengthBeats: 28,
    tracks: [track("Drums", 0, true, drums), track("Bass", 33, false, bass), track("Rhodes", 4, false, keys)],
  };
}

// 6/8 (three beats a bar) with swung quarter-note triplets in the melody.
function sixEightTriplets(): ModelClip {
  const melody: ModelNote[] = [];
  const guitar: ModelNote[] = [];
  const line = [67, 69, 71, 72, 71, 69, 67, 64];
  for (let i = 0; i < 8; ++i) {
    const b = i * 3;
    for (let e = 0; e < 6; ++e) guitar.push(note(b + e / 2, [52, 59, 64, 67, 64, 59][e] ?? 52, 0.5, e === 0 || e === 3 ? 84 : 70));
    if (i % 2 === 0) {
      for (let k = 0; k < 3; ++k) melody.push(note(b + (k * 2) / 3, line[(i + k) % line.length] ?? 67, 2 / 3, 96));
      melody.push(note(b + 2, line[(i + 3) % line.length] ?? 67, 1, 90));
    } else {
      melody.push(note(b, line[i % line.length] ?? 67, 1.5, 92), note(b + 1.5, (line[(i + 1) % line.length] ?? 67) - 2, 1.5, 84));
    }
  }
  return { tempo: 72, lengthBeats: 24, tracks: [track("Flute", 73, false, melody), track("Guitar", 24, false, guitar)] };
}

export interface ReferenceClip {
  name: string;
  clip: ModelClip;
}

export const referenceClips: readonly ReferenceClip[] = [
  { name: "8-bar four-part pop", clip: popFourPart() },
  { name: "dense piano", clip: densePiano() },
  { name: "drum groove with ghost notes", clip: ghostGroove() },
  { name: "slow pad chords", clip: slowPads() },
  { name: "7/8 with triplets", clip: sevenEightTriplets() },
  { name: "6/8 with triplets", clip: sixEightTriplets() },
];
