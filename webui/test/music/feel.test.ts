import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip, Note } from "../../src/music/clip";
import { accentPosition, accentPresets, accents, applyGroove, extractGroove, humanise, readGrooves, swing } from "../../src/music/feel";
import { defaultGroups, meterGrid } from "../../src/music/meter";

function clipOf(notes: Note[], lengthBeats = 4, isDrums = false): Clip {
  return { tempo: 120, lengthBeats, tracks: [{ id: "t", name: "Part", program: 0, isDrums, notes }] };
}

function straightEighths(bars = 1, velocity = 80): Note[] {
  return Array.from({ length: bars * 8 }, (_, i) => ({ id: `n${i}`, pitch: 60 + (i % 5), start: i * 0.5, duration: 0.5, velocity }));
}

const idsOf = (clip: Clip): string[] => clip.tracks.flatMap((t) => t.notes.map((n) => n.id));
const startsOf = (clip: Clip): number[] => clip.tracks.flatMap((t) => t.notes.map((n) => n.start));

test("swing at 66 % moves the off-beat eighths of a straight bar and leaves the on-beats alone", () => {
  const clip = clipOf(straightEighths());
  const swung = swing(idsOf(clip), "8th", 66, [4, 4]).apply(clip);
  assert.deepEqual(startsOf(swung), [0, 0.66, 1, 1.66, 2, 2.66, 3, 3.66]);
  const notes = swung.tracks[0]?.notes ?? [];
  // Off-beats keep their ends, so they get shorter; on-beats are untouched objects.
  assert.deepEqual(
    notes.map((n) => n.duration),
    [0.5, 0.34, 0.5, 0.34, 0.5, 0.34, 0.5, 0.34],
  );
  assert.equal(notes[0], clip.tracks[0]?.notes[0]);
  assert.equal(swung.lengthBeats, 4);
});

test("swing on sixteenths moves only the second sixteenth of each pair, and 50 % changes nothing", () => {
  const notes = Array.from({ length: 8 }, (_, i): Note => ({ id: `s${i}`, pitch: 42, start: i * 0.25, duration: 0.125, velocity: 90 }));
  const clip = clipOf(notes, 4, true);
  const swung = swing(idsOf(clip), "16th", 75, [4, 4]).apply(clip);
  assert.deepEqual(startsOf(swung), [0, 0.375, 0.5, 0.875, 1, 1.375, 1.5, 1.875]);
  assert.equal(swing(idsOf(clip), "16th", 50, [4, 4]).apply(clip), clip);
  // The eighth grid finds no sixteenth off-beats to move but the ones on eighth off-beats.
  assert.deepEqual(startsOf(swing(idsOf(clip), "8th", 60, [4, 4]).apply(clip)), [0, 0.25, 0.6, 0.75, 1, 1.25, 1.6, 1.75]);
});

test("swing leaves notes that are not selected, and the unpaired last eighth of a 7/8 bar", () => {
  const notes = Array.from({ length: 7 }, (_, i): Note => ({ id: `e${i}`, pitch: 60, start: i * 0.5, duration: 0.5, velocity: 90 }));
  const clip = clipOf(notes, 3.5);
  const swung = swing(["e1", "e5", "e6"], "8th", 60, [7, 8]).apply(clip);
  assert.deepEqual(startsOf(swung), [0, 0.6, 1, 1.5, 2, 2.6, 3]);
});

test("humanise with a seed gives the same notes twice and others with another seed", () => {
  const clip = clipOf(straightEighths(4), 16);
  const ids = idsOf(clip);
  const a = humanise(ids, { amount: 0.8, seed: 7 }, [4, 4], [1, 1, 1, 1]).apply(clip);
  const b = humanise(ids, { amount: 0.8, seed: 7 }, [4, 4], [1, 1, 1, 1]).apply(clip);
  const c = humanise(ids, { amount: 0.8, seed: 8 }, [4, 4], [1, 1, 1, 1]).apply(clip);
  assert.deepEqual(a, b);
  assert.notDeepEqual(a, c);
  assert.equal(humanise(ids, { amount: 0, seed: 7 }, [4, 4], [1, 1, 1, 1]).apply(clip), clip);
  // A note's change follows its id and the seed, not what else is selected.
  const alone = humanise(["n5"], { amount: 0.8, seed: 7 }, [4, 4], [1, 1, 1, 1]).apply(clip);
  assert.deepEqual(alone.tracks[0]?.notes[5], a.tracks[0]?.notes[5]);
});

test("humanise keeps every note in its bar, after the clip's start, and within velocity 1-127, lighter on downbeats", () => {
  let state = 12345;
  const random = (): number => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) / 4294967296;
  const notes: Note[] = Array.from({ length: 4000 }, (_, i) => ({
    id: `r${i}`,
    pitch: 30 + Math.floor(random() * 60),
    start: Math.floor(random() * 64 * 14) * 0.25,
    duration: 0.25,
    velocity: random() < 0.2 ? 1 : random() < 0.4 ? 127 : 1 + Math.floor(random() * 127),
  }));
  const timeSig: [number, number] = [7, 8];
  const bar = 3.5;
  const clip = clipOf(notes, 64 * bar);
  const out = humanise(idsOf(clip), { amount: 1, seed: 99, timingBeats: 0.2, velocitySpread: 60 }, timeSig, defaultGroups(timeSig)).apply(
    clip,
  );
  const grid = meterGrid(timeSig, defaultGroups(timeSig));
  let downbeatMove = 0;
  let downbeats = 0;
  let otherMove = 0;
  let others = 0;
  (out.tracks[0]?.notes ?? []).forEach((n, i) => {
    const before = notes[i] as Note;
    const barIndex = Math.floor(before.start / bar + 1e-9);
    assert.ok(n.start >= barIndex * bar - 1e-9 && n.start < (barIndex + 1) * bar, `note ${i} left its bar`);
    assert.ok(n.start >= 0);
    assert.ok(Number.isInteger(n.velocity) && n.velocity >= 1 && n.velocity <= 127);
    const onDownbeat = Math.abs(before.start - barIndex * bar) < 1e-9;
    if (onDownbeat) {
      downbeats += 1;
      downbeatMove += Math.abs(n.velocity - before.velocity);
    } else if (accentPosition(before.start, grid) === "other" || accentPosition(before.start, grid) === "offbeat") {
      others += 1;
      otherMove += Math.abs(n.velocity - before.velocity);
    }
  });
  assert.ok(downbeats > 20 && others > 20);
  assert.ok(downbeatMove / downbeats < (otherMove / others) * 0.7, "downbeats move less than off-beats");
});

test("accent positions follow the meter's groups", () => {
  const four = meterGrid([4, 4], [1, 1, 1, 1]);
  assert.deepEqual(
    [0, 0.5, 1, 1.5, 2, 2.25, 3].map((b) => accentPosition(b, four)),
    ["downbeat", "offbeat", "backbeat", "offbeat", "beat", "other", "backbeat"],
  );
  const seven = meterGrid([7, 8], [2, 2, 3]);
  assert.deepEqual(
    [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 3.75].map((b) => accentPosition(b, seven)),
    ["downbeat", "offbeat", "backbeat", "offbeat", "beat", "offbeat", "offbeat", "downbeat", "other"],
  );
});

test("accents shape velocities by position, scaled by the amount and kept within 1-127", () => {
  const clip = clipOf(straightEighths(1, 120));
  const backbeat = accentPresets.find((p) => p.id === "backbeat");
  assert.ok(backbeat !== undefined);
  const full = accents(idsOf(clip), backbeat.shape, 1, [4, 4], [1, 1, 1, 1]).apply(clip);
  assert.deepEqual(
    full.tracks[0]?.notes.map((n) => n.velocity),
    [126, 112, 127, 112, 120, 112, 127, 112],
  );
  const half = accents(idsOf(clip), backbeat.shape, 0.5, [4, 4], [1, 1, 1, 1]).apply(clip);
  assert.deepEqual(
    half.tracks[0]?.notes.map((n) => n.velocity),
    [123, 116, 127, 116, 120, 116, 127, 116],
  );
  assert.equal(accents(idsOf(clip), backbeat.shape, 0, [4, 4], [1, 1, 1, 1]).apply(clip), clip);
});

test("a groove taken from a played pattern reproduces its offsets at 100 % and changes nothing at 0 %", () => {
  // Two bars played with a laid-back off-beat and pushed beat 3, louder on the beats.
  const offsets = [0, 0.04, -0.02, 0.05, 0.01, 0.06, 0.0, 0.03];
  const velocities = [110, 70, 96, 72, 104, 68, 98, 74];
  const played: Note[] = [];
  for (let bar = 0; bar < 2; ++bar) {
    offsets.forEach((o, i) =>
      played.push({
        id: `p${bar}${i}`,
        pitch: 38,
        start: Math.max(0, bar * 4 + i * 0.5 + o + (bar === 1 ? 0.004 : -0.004) * (o === 0 ? 0 : 1)),
        duration: 0.25,
        velocity: velocities[i] as number,
      }),
    );
  }
  const groove = extractGroove(played, [4, 4], 0.5, "Laid back");
  assert.ok(groove !== null);
  assert.deepEqual(
    groove.offsets.map((o) => Math.round(o * 1000) / 1000),
    offsets,
  );
  assert.deepEqual(groove.velocities, velocities);
  assert.equal(groove.noteCount, 16);

  const part = clipOf(straightEighths(2, 90), 8);
  const ids = idsOf(part);
  assert.equal(applyGroove(ids, groove, 0, [4, 4]).apply(part), part);
  const grooved = applyGroove(ids, groove, 1, [4, 4]).apply(part);
  (grooved.tracks[0]?.notes ?? []).forEach((n, i) => {
    assert.ok(Math.abs(n.start - (i * 0.5 + (offsets[i % 8] as number))) < 1e-6, `note ${i}`);
    assert.equal(n.velocity, velocities[i % 8]);
  });
  const halfWay = applyGroove(ids, groove, 0.5, [4, 4]).apply(part);
  assert.ok(Math.abs((halfWay.tracks[0]?.notes[1]?.start ?? 0) - 0.52) < 1e-6);
  assert.equal(halfWay.tracks[0]?.notes[1]?.velocity, 80);
});

test("a note played just before a downbeat counts toward that downbeat, and no notes make no groove", () => {
  const groove = extractGroove(
    [
      { start: 3.97, velocity: 100 },
      { start: 4.01, velocity: 90 },
    ],
    [4, 4],
    0.25,
    "",
  );
  assert.equal(groove?.offsets[0], -0.01);
  assert.equal(groove?.velocities[0], 95);
  assert.equal(groove?.name, "Groove");
  assert.equal(extractGroove([], [4, 4], 0.25, "x"), null);
});

test("stored grooves are read back, and damaged ones left out", () => {
  const good = extractGroove([{ start: 0.02, velocity: 100 }], [4, 4], 0.25, "Mine");
  assert.deepEqual(readGrooves([good, { name: "bad", step: 0.25, timeSig: [4, 4], offsets: [9], velocities: [null] }, null]), [good]);
  assert.deepEqual(readGrooves({}), []);
});
