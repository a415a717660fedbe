import assert from "node:assert/strict";
import { test } from "node:test";
import { gapBetweenPhrases, landAnswer, planAction, type ActionRequest } from "../../src/music/actions";
import type { Clip, Note } from "../../src/music/clip";
import type { GenerateSettings } from "../../src/music/prompt";
import type { ModelClip } from "../../src/music/schema";
import { EditHistory } from "../../src/state/editHistory";

const settings: GenerateSettings = { key: "A", scale: "minor", tempo: 120, timeSig: [4, 4], bars: 2, parts: [], style: "", adventurous: 0.5 };

function note(id: string, pitch: number, start: number, duration = 1): Note {
  return { id, pitch, start, duration, velocity: 90 };
}

const clip: Clip = {
  tempo: 100,
  lengthBeats: 16,
  tracks: [
    { id: "lead", name: "Lead", program: 73, isDrums: false, notes: [note("a", 69, 0), note("b", 72, 1), note("c", 76, 12), note("d", 74, 13)] },
    { id: "bass", name: "Bass", program: 33, isDrums: false, notes: [note("e", 45, 0, 4)] },
  ],
};

const answer: ModelClip = {
  tempo: 120,
  lengthBeats: 8,
  tracks: [{ name: "Lead", program: 73, isDrums: false, notes: [{ pitch: 71, start: 0, duration: 1, velocity: 80 }] }],
};

let n = 0;
const ids = (): string => `x${n++}`;

function plan(request: ActionRequest, selection: string[] = []) {
  const result = planAction(clip, selection, request, "keep it dark", settings, "openai");
  assert.ok(result.ok, result.ok ? "" : result.error);
  return result.plan;
}

test("each action asks for its task with the context and lands its answer in the right place", () => {
  const table: Array<[ActionRequest, string[], RegExp, string, number, number]> = [
    // request, selection, task wording, placement, answer beats, beat where the answer lands
    [{ kind: "continue" }, [], /Continue the music/, "append", 8, 16],
    [{ kind: "answer", bars: 1 }, ["a", "b"], /reply phrase/, "append", 4, 4],
    [{ kind: "harmonise" }, ["a", "b"], /chords under it/, "newTracks", 4, 0],
    [{ kind: "addPart", part: { role: "drums" } }, [], /drum part/, "newTracks", 16, 0],
    [{ kind: "addPart", part: { role: "melody", program: 40 } }, [], /counter-melody/, "newTracks", 16, 0],
    [{ kind: "vary" }, ["c", "d"], /variation/, "replace", 4, 12],
    [{ kind: "fill" }, ["a", "b", "c", "d"], /Fill the gap.*beat 2 to beat 12/, "intoGap", 10, 2],
  ];
  for (const [request, selection, task, placement, beats, at] of table) {
    const p = plan(request, selection);
    const user = p.input.turns[0]?.text ?? "";
    assert.match(user, task, request.kind);
    assert.match(user, /^Context: 4\/4, 100 BPM/m, request.kind);
    assert.match(user, /Idea: keep it dark/);
    assert.match(user, new RegExp(`"lengthBeats" is ${beats};`), request.kind);
    assert.match(p.input.system, /compact form/);
    assert.equal(p.placement.kind, placement, request.kind);
    assert.equal(p.placement.atBeat, at, request.kind);
    assert.deepEqual(p.defaults, { tempo: 100, lengthBeats: beats });
  }
  assert.match(plan({ kind: "addPart", part: { role: "melody", program: 40 } }).input.turns[0]?.text ?? "", /Counter-melody: General MIDI program 40 \(Violin\)/);
});

test("vary and fill need a selection, and fill needs a gap in it", () => {
  const cases: Array<[ActionRequest, string[], RegExp]> = [
    [{ kind: "vary" }, [], /Select the notes/],
    [{ kind: "fill" }, [], /Select the two phrases/],
    [{ kind: "fill" }, ["a", "b"], /no gap/],
  ];
  for (const [request, selection, error] of cases) {
    const result = planAction(clip, selection, request, "", settings, "anthropic");
    assert.ok(!result.ok);
    assert.match(result.error, error);
  }
  assert.deepEqual(gapBetweenPhrases(clip, ["a", "e", "c"]), { start: 4, end: 12 });
});

test("a continuation joins the parts of the same name after the clip, as one undo step", () => {
  const history = new EditHistory(clip);
  history.apply(landAnswer(clip, plan({ kind: "continue" }), answer, ids));
  const lead = history.current.tracks[0]?.notes ?? [];
  assert.deepEqual(lead.at(-1)?.start, 16);
  assert.equal(history.current.lengthBeats, 24);
  assert.equal(history.current.tempo, 100, "the clip keeps its tempo");
  assert.equal(history.undoLabel, "Continue");
  assert.equal(history.undo(), clip);
});

test("an added part becomes a new track from the context's start", () => {
  const bass: ModelClip = { tempo: 100, lengthBeats: 4, tracks: [{ name: "Lead", program: 38, isDrums: false, notes: [{ pitch: 40, start: 1, duration: 1, velocity: 70 }] }] };
  const after = landAnswer(clip, plan({ kind: "harmonise" }, ["c", "d"]), bass, ids).apply(clip);
  assert.equal(after.tracks.length, 3);
  assert.equal(after.tracks[2]?.notes[0]?.start, 13);
});

test("a variation replaces the selected notes in their track, in one edit", () => {
  const variation: ModelClip = {
    tempo: 100,
    lengthBeats: 4,
    tracks: [
      { name: "Melody", program: 73, isDrums: false, notes: [{ pitch: 77, start: 0.5, duration: 1, velocity: 70 }] },
      { name: "Shaker", program: 0, isDrums: true, notes: [{ pitch: 82, start: 0, duration: 0.25, velocity: 70 }] },
    ],
  };
  const history = new EditHistory(clip);
  history.apply(landAnswer(clip, plan({ kind: "vary" }, ["c", "d"]), variation, ids));
  const after = history.current;
  assert.deepEqual(after.tracks[0]?.notes.map((x) => [x.pitch, x.start]), [[69, 0], [72, 1], [77, 12.5]]);
  assert.deepEqual(after.tracks.map((t) => t.name), ["Lead", "Bass", "Shaker"]);
  assert.equal(after.tracks[2]?.notes[0]?.start, 12);
  assert.equal(history.depth, 1);
});
