import assert from "node:assert/strict";
import { test } from "node:test";
import { writeAnswer } from "../../src/music/answerFormat";
import { ArrivingAnswer, upToLastNote } from "../../src/music/answerStream";
import { clipFromModelReply } from "../../src/music/modelReply";
import { referenceClips } from "./referenceClips";

test("notes arriving in pieces of any size are the notes the whole answer reads as", () => {
  for (const { name, clip } of referenceClips) {
    const text = "```json\n" + writeAnswer(clip) + "\n```";
    for (const size of [1, 5, 64]) {
      const arriving = new ArrivingAnswer({ tempo: 100, lengthBeats: 8 });
      for (let at = 0; at < text.length; at += size) arriving.push(text.slice(at, at + size));
      const whole = clipFromModelReply(text, { tempo: 100, lengthBeats: 8 });
      assert.ok("clip" in whole);
      assert.deepEqual(arriving.clip(), whole.clip, `${name}, pieces of ${size}`);
    }
  }
});

test("a note shows only once its closing bracket has arrived", () => {
  const arriving = new ArrivingAnswer({ tempo: 100, lengthBeats: 8 });
  const steps: Array<[string, number]> = [
    ['{"tempo":90,"lengthBeats":8,"ticksPerBeat":12,"tracks":[{"name":"Keys","program":4,"isDrums":false,"velocity":80,"notes":[[0,6', 0],
    ["0,12", 0],
    ["],[12,", 1],
    ["64,12,99]", 1],
    ["]},", 0],
  ];
  for (const [piece, completed] of steps) assert.equal(arriving.push(piece), completed, piece);
  assert.deepEqual(arriving.clip(), {
    tempo: 90,
    lengthBeats: 8,
    tracks: [
      {
        name: "Keys",
        program: 4,
        isDrums: false,
        notes: [
          { pitch: 60, start: 0, duration: 1, velocity: 80 },
          { pitch: 64, start: 1, duration: 1, velocity: 99 },
        ],
      },
    ],
  });
});

test("notes written as named fields arrive too", () => {
  const arriving = new ArrivingAnswer({ tempo: 100, lengthBeats: 8 });
  arriving.push(
    'Here it is: {"tracks": [{"name": "Lead", "program": 80, "isDrums": false, "notes": [{"pitch": "C4", "start": 0.5, "duration": 1, "velocity": 90}, {"pitch": 62',
  );
  assert.deepEqual(arriving.clip()?.tracks[0]?.notes, [{ pitch: 60, start: 0.5, duration: 1, velocity: 90 }]);
});

test("a cut-off answer is taken up again after its last complete note", () => {
  const defaults = { tempo: 100, lengthBeats: 8 };
  const head = '{"tempo":90,"lengthBeats":8,"ticksPerBeat":12,"tracks":[{"name":"Keys","program":4,"notes":[[0,60,12],[12,62,12]';
  const cases: Array<[string, string]> = [
    [head + ",[24,6", head],
    [head + ",", head],
    [head, head],
    [head + ']},{"name":"Bass","program":33,"notes":[[0,3', head],
    ['{"tempo":90,"tracks":[{"name":"Keys","notes":[[0,', ""],
    [
      'Here it is:\n```json\n{"tracks":[{"notes":[{"pitch":60,"start":0,"duration":1},{"pitch":6',
      'Here it is:\n```json\n{"tracks":[{"notes":[{"pitch":60,"start":0,"duration":1}',
    ],
  ];
  for (const [text, kept] of cases) assert.equal(upToLastNote(text, defaults), kept, text);
});

test("until the answer gives its length no note is dropped, and when it comes the notes are held to it as the whole reading does", () => {
  const arriving = new ArrivingAnswer({ tempo: 100, lengthBeats: 4 });
  arriving.push('{"tracks":[{"name":"Keys","program":4,"isDrums":false,"velocity":80,"notes":[[0,60,12],[36,62,24],[60,64,12]]}],');
  // The request asked for 4 beats; the model is writing past them and has not said its length yet.
  assert.deepEqual(
    arriving.clip()?.tracks[0]?.notes.map((n) => [n.start, n.duration]),
    [
      [0, 1],
      [3, 2],
      [5, 1],
    ],
  );
  assert.equal(arriving.clip()?.lengthBeats, 6);
  const text = '\n"tempo":90,"lengthBeats":4.5}';
  arriving.push(text);
  assert.deepEqual(
    arriving.clip()?.tracks[0]?.notes.map((n) => [n.start, n.duration]),
    [
      [0, 1],
      [3, 1.5],
    ],
  );
  assert.deepEqual([arriving.clip()?.tempo, arriving.clip()?.lengthBeats, arriving.notes], [90, 4.5, 2]);
});
