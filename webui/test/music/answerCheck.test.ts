import assert from "node:assert/strict";
import { test } from "node:test";
import { answerLine, answerSentences, checkAnswer, missingPartsComplaint, type AnswerExpectation } from "../../src/music/answerCheck";
import type { ModelClip, ModelTrack } from "../../src/music/schema";

const n = (pitch: number, start: number, duration = 1) => ({ pitch, start, duration, velocity: 90 });
const keys: ModelTrack = { name: "Keys", program: 4, isDrums: false, notes: [n(52, 0, 4), n(55, 0, 4), n(59, 0, 4)] };
const bass: ModelTrack = { name: "Bass", program: 33, isDrums: false, notes: [n(40, 0, 2), n(43, 2, 2)] };
const drums: ModelTrack = { name: "Drums", program: 0, isDrums: true, notes: [n(36, 0, 0.25), n(38, 1, 0.25)] };
const lead: ModelTrack = { name: "Lead", program: 80, isDrums: false, notes: [n(64, 0), n(66, 1), n(67, 2)] };
const pad: ModelTrack = { name: "Pad", program: 89, isDrums: false, notes: [n(52, 0, 8), n(59, 0, 8)] };

// E minor, 84 BPM, 4 bars of 4/4, chords + bass + drums: the request from the report.
const asked: AnswerExpectation = {
  tempo: 84,
  lengthBeats: 16,
  beatsPerBar: 4,
  meterText: "4/4",
  parts: [{ role: "chords" }, { role: "bass" }, { role: "drums" }],
  key: { tonic: "E", scale: "minor" },
};
const fitting: ModelClip = { tempo: 84, lengthBeats: 16, tracks: [keys, bass, drums] };

test("an answer that fits the request lands unchanged and says so", () => {
  const check = checkAnswer(fitting, asked);
  assert.deepEqual(check.clip, fitting);
  assert.equal(answerLine(answerSentences(check)), "Matched: 84 BPM, 4 bars, 4/4, chords, bass, drums. Every note in E minor.");
  assert.equal(missingPartsComplaint(check), null);
});

test("each way an answer can disagree with the request is mended or named", () => {
  const table: Array<[string, ModelClip, Partial<AnswerExpectation>, (c: ReturnType<typeof checkAnswer>) => void, RegExp]> = [
    [
      "another tempo: the request's wins",
      { ...fitting, tempo: 96 },
      {},
      (c) => assert.equal(c.clip.tempo, 84),
      /Changed: tempo 96 → 84 BPM\./,
    ],
    [
      "longer than asked: notes past the end left out, a held note cut",
      { ...fitting, lengthBeats: 32, tracks: [keys, { ...bass, notes: [...bass.notes, n(45, 14, 4), n(47, 20)] }, drums] },
      {},
      (c) => {
        assert.equal(c.clip.lengthBeats, 16);
        assert.deepEqual(
          c.clip.tracks[1]?.notes.map((x) => [x.start, x.duration]),
          [
            [0, 2],
            [2, 2],
            [14, 2],
          ],
        );
      },
      /Changed: length 8 bars → 4 bars, 1 note past the end left out, 1 note cut at the end\./,
    ],
    [
      "shorter than asked: the clip keeps the asked length",
      { ...fitting, lengthBeats: 12 },
      {},
      (c) => assert.equal(c.clip.lengthBeats, 16),
      /length 3 bars → 4 bars/,
    ],
    [
      "an open length in 6/8 still ends on a bar line",
      { ...fitting, lengthBeats: 10 },
      { lengthBeats: null, beatsPerBar: 3, meterText: "6/8" },
      (c) => assert.equal(c.clip.lengthBeats, 12),
      /Matched: 84 BPM, 6\/8/,
    ],
    [
      "a missing part and extra parts: the extras left out, the missing one named",
      { ...fitting, tracks: [lead, pad, drums] },
      {},
      (c) => {
        assert.deepEqual(
          c.clip.tracks.map((t) => t.name),
          ["Pad", "Drums"],
        );
        assert.deepEqual(c.missing, [{ role: "bass" }]);
        assert.match(missingPartsComplaint(c) ?? "", /^the clip has no bass part, which was asked for\./);
      },
      /Matched: 84 BPM, 4 bars, 4\/4, chords, drums\. Left out \(not asked for\): Lead\. Missing: bass\./,
    ],
    [
      "parts left open: every part is kept",
      { ...fitting, tracks: [lead, pad, drums] },
      { parts: null },
      (c) => assert.equal(c.clip.tracks.length, 3),
      /^Matched: 84 BPM, 4 bars, 4\/4\. /,
    ],
    [
      "a named instrument is found by its program, a drum track never plays a pitched part",
      { ...fitting, tracks: [drums, { ...pad, name: "Violins", program: 48 }] },
      { parts: [{ role: "program", program: 48 }, { role: "melody" }] },
      (c) => assert.deepEqual(c.missing, [{ role: "melody" }]),
      /String Ensemble 1/,
    ],
    [
      "notes outside the asked key: their share is shown",
      { ...fitting, tracks: [keys, { ...bass, notes: [n(40, 0), n(41, 1), n(46, 2), n(47, 3)] }, drums] },
      {},
      () => undefined,
      /29% of notes outside E minor \(2 of 7\)\./,
    ],
  ];
  for (const [name, answer, change, look, line] of table) {
    const check = checkAnswer(answer, { ...asked, ...change });
    look(check);
    assert.match(answerLine(answerSentences(check)), line, name);
  }
});

test("the answer line takes further sentences from other readings of the answer", () => {
  const sentences = [...answerSentences(checkAnswer(fitting, asked)), "12 of 16 chord tones."];
  assert.match(answerLine(sentences), /Every note in E minor\. 12 of 16 chord tones\.$/);
});
