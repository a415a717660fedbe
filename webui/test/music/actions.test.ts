import assert from "node:assert/strict";
import { test } from "node:test";
import { gapBetweenPhrases, landAnswer, planAction, type ActionRequest } from "../../src/music/actions";
import type { Clip, Note } from "../../src/music/clip";
import type { GenerateSettings } from "../../src/music/prompt";
import type { ModelClip } from "../../src/music/schema";
import { EditHistory } from "../../src/state/editHistory";

const settings: GenerateSettings = {
  key: "A",
  scale: "minor",
  tempo: 120,
  timeSig: [4, 4],
  bars: 2,
  parts: [],
  style: "",
  adventurous: 0.5,
};

function note(id: string, pitch: number, start: number, duration = 1): Note {
  return { id, pitch, start, duration, velocity: 90 };
}

const clip: Clip = {
  tempo: 100,
  lengthBeats: 16,
  tracks: [
    {
      id: "lead",
      name: "Lead",
      program: 73,
      isDrums: false,
      notes: [note("a", 69, 0), note("b", 72, 1), note("c", 76, 12), note("d", 74, 13)],
    },
    { id: "bass", name: "Bass", program: 33, isDrums: false, notes: [note("e", 45, 0, 4)] },
  ],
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
    assert.match(p.input.system, /written in the same form as your answer/);
    assert.equal(p.placement.kind, placement, request.kind);
    assert.equal(p.placement.atBeat, at, request.kind);
    assert.deepEqual(p.defaults, { tempo: 100, lengthBeats: beats });
  }
  assert.match(
    plan({ kind: "addPart", part: { role: "melody", program: 40 } }).input.turns[0]?.text ?? "",
    /Counter-melody: General MIDI program 40 \(Violin\)/,
  );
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

function landed(request: ActionRequest, selection: string[], reply: ModelClip) {
  const p = plan(request, selection);
  const landing = landAnswer(clip, p, reply, ids);
  const history = new EditHistory(clip);
  if (landing.edit !== null) history.apply(landing.edit);
  return { landing, after: history.current, history, plan: p };
}

const mn = (pitch: number, start: number, duration = 1) => ({ pitch, start, duration, velocity: 80 });

// An answer that carries every track, as models often send back: the context's parts plus others.
const everything: ModelClip = {
  tempo: 96,
  lengthBeats: 8,
  tracks: [
    { name: "Lead", program: 73, isDrums: false, notes: [mn(69, 0), mn(72, 1), mn(71, 6, 4)] },
    { name: "Pad", program: 89, isDrums: false, notes: [mn(57, 0, 4), mn(60, 0, 4), mn(64, 0, 4)] },
    { name: "Drums", program: 0, isDrums: true, notes: [mn(36, 0, 0.25), mn(38, 1, 0.25)] },
  ],
};

test("a continuation joins the context's own parts after it, leaves the rest out, and grows the clip as one undo step", () => {
  const { landing, after, history } = landed({ kind: "continue" }, [], everything);
  const lead = after.tracks[0]?.notes ?? [];
  assert.deepEqual(
    lead.slice(4).map((x) => [x.pitch, x.start, x.duration]),
    [
      [69, 16, 1],
      [72, 17, 1],
      [71, 22, 2],
    ],
    "the note past the answer's 8 beats is cut at its end",
  );
  assert.equal(after.tracks.length, 2, "no new tracks");
  assert.equal(after.lengthBeats, 24);
  assert.equal(after.tempo, 100, "the clip keeps its tempo");
  assert.deepEqual(landing.span, { start: 16, end: 24 });
  assert.match(landing.summary, /Continue: 3 notes, bars 5–6\./);
  assert.match(
    landing.sentences.join(" "),
    /Changed: tempo 96 → 100 BPM, 1 note cut at the end\. Left out \(not asked for\): Pad, Drums\./,
  );
  assert.equal(history.undoLabel, "Continue");
  assert.equal(history.undo(), clip);
});

test("each action's answer carrying every track lands only what the action names", () => {
  const bass: ModelClip = {
    ...everything,
    tracks: [...everything.tracks, { name: "Bass", program: 33, isDrums: false, notes: [mn(45, 0, 2), mn(40, 20, 2)] }],
  };
  const table: Array<[string, ActionRequest, string[], ModelClip, (after: Clip) => void, RegExp]> = [
    [
      "add a bass: exactly one new track, the bass",
      { kind: "addPart", part: { role: "bass" } },
      [],
      bass,
      (after) => {
        assert.deepEqual(
          after.tracks.map((t) => t.name),
          ["Lead", "Bass", "Bass 2"],
        );
        assert.deepEqual(
          after.tracks[2]?.notes.map((x) => x.pitch),
          [45],
          "the note past the clip's 16 beats is left out",
        );
      },
      /^Added Bass 2: 1 notes\.$/,
    ],
    [
      "harmonise: one harmony track, doubling nothing",
      { kind: "harmonise" },
      ["a", "b"],
      {
        ...everything,
        tracks: [
          { ...everything.tracks[1]!, notes: [mn(69, 0, 1), mn(60, 0, 2), mn(64, 0, 2)] },
          everything.tracks[0]!,
          everything.tracks[2]!,
        ],
      },
      (after) => {
        assert.equal(after.tracks.length, 3);
        assert.equal(after.tracks[2]?.name, "Pad");
        assert.deepEqual(
          after.tracks[2]?.notes.map((x) => x.pitch),
          [60, 64],
          "the A the melody already plays is not doubled",
        );
      },
      /^Harmonise: 2 notes on a new Pad track\.$/,
    ],
    [
      "vary: the selected notes replaced within their track and span",
      { kind: "vary" },
      ["c", "d"],
      everything,
      (after) => {
        assert.equal(after.tracks.length, 2);
        assert.deepEqual(
          after.tracks[0]?.notes.map((x) => [x.pitch, x.start]),
          [
            [69, 0],
            [72, 1],
            [69, 12],
            [72, 13],
          ],
        );
        assert.deepEqual(
          after.tracks[1]?.notes.map((x) => x.pitch),
          [45],
          "the bass is untouched",
        );
      },
      /^Varied 2 notes into 2\.$/,
    ],
    [
      "fill: notes only inside the gap",
      { kind: "fill" },
      ["a", "b", "c", "d"],
      { ...everything, lengthBeats: 20 },
      (after) => {
        const added = after.tracks[0]?.notes.filter((x) => !["a", "b", "c", "d"].includes(x.id)) ?? [];
        assert.ok(added.length > 0);
        for (const x of added) assert.ok(x.start >= 2 && x.start + x.duration <= 12 + 1e-9, `${x.start}+${x.duration}`);
        assert.equal(after.tracks.length, 2);
        assert.equal(after.lengthBeats, 16);
      },
      /^Fill the gap: 3 notes in the gap\.$/,
    ],
  ];
  for (const [name, request, selection, reply, look, summary] of table) {
    const { landing, after, history } = landed(request, selection, reply);
    assert.ok(landing.edit !== null, name);
    look(after);
    assert.match(landing.summary, summary, name);
    assert.equal(history.depth, 1, `${name}: one undo step`);
    assert.equal(history.undo(), clip, `${name}: undo takes it back whole`);
  }
});

test("an added part the answer lacks asks once more naming it, then says nothing was added", () => {
  const p = plan({ kind: "addPart", part: { role: "bass" } });
  assert.match(p.check(everything) ?? "", /no bass part, which was asked for/);
  assert.equal(p.check({ ...everything, tracks: [{ name: "Bass", program: 33, isDrums: false, notes: [mn(40, 0)] }] }), null);
  const { landing } = landed({ kind: "addPart", part: { role: "bass" } }, [], everything);
  assert.equal(landing.edit, null);
  assert.match(landing.summary, /no bass part, even when asked again; nothing was added/);
  assert.equal(plan({ kind: "continue" }).check(everything), null, "a continuation asks for no part of its own");
});
