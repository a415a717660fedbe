import assert from "node:assert/strict";
import { test } from "node:test";
import { parseProgression } from "../../src/music/chords";
import { contextUserText, generateUserText, type GenerateSettings } from "../../src/music/prompt";

const base: GenerateSettings = { key: "A", scale: "minor", tempo: 100, timeSig: [7, 8], bars: 4, parts: [], style: "", adventurous: 0.5 };
const progression = parseProgression("Dm7 | G7 | Cmaj7 / A7", [7, 8]);
const chords = progression.ok ? progression.chords : [];

test("a request with a chord lane and an odd meter states both, for a new clip and for an action", () => {
  const settings = { ...base, chords, groups: [2, 2, 3] };
  const fromContext = contextUserText(
    {
      task: "Continue.",
      contextText: "Context: …",
      prompt: "",
      answerBeats: 7,
      answerStart: "right after the context",
      partLines: [],
      tempo: 100,
    },
    settings,
  );
  for (const text of [generateUserText("a tune", settings), fromContext]) {
    assert.ok(text.includes("Meter: 7/8, each bar grouped 2+2+3 eighths; the first note of each group carries the accent."), text);
    assert.ok(
      text.includes(
        "Chords, one cell per bar from the clip's first bar: Dm7 | G7 | Cmaj7 / A7 (in clip beats: 0 Dm7, 3.5 G7, 7 Cmaj7, 8.75 A7; each lasts until the next, the last until beat 10.5).",
      ),
      text,
    );
  }
});

test("a request without a lane, or with one group per beat, says nothing more", () => {
  const plain = generateUserText("a tune", { ...base, timeSig: [4, 4], groups: [1, 1, 1, 1], chords: [] });
  assert.ok(!plain.includes("Meter:"));
  assert.ok(!plain.includes("Chords"));
});
