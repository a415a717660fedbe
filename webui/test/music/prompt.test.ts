import assert from "node:assert/strict";
import { test } from "node:test";
import { clipFromModelReply } from "../../src/music/modelReply";
import {
  clipSchemaName,
  generateInput,
  generateSystemText,
  generateUserText,
  maxTokensFor,
  repairRequest,
  replyDefaults,
  retryInput,
  temperatureFor,
  type GenerateSettings,
} from "../../src/music/prompt";
import { answerJsonSchema } from "../../src/music/answerFormat";

const settings: GenerateSettings = {
  key: "D",
  scale: "minor",
  tempo: 96,
  timeSig: [6, 8],
  bars: 8,
  parts: [{ role: "melody" }, { role: "bass", program: 32 }, { role: "drums" }, { role: "program", program: 48 }],
  style: "lo-fi hip hop",
  adventurous: 0.2,
};

test("the system text states the clip's contract: fields, quarter-note beats, MIDI keys, GM programs and drum keys", () => {
  const system = generateSystemText();
  for (const phrase of [
    "Write the tracks first, then the clip's tempo and length.",
    "[start, pitch, duration] or [start, pitch, duration, velocity]",
    "12 ticks to a beat",
    "a beat is always a quarter note",
    "C4 = 60",
    "counted from 0",
    '"isDrums": true',
    "36 kick, 38 snare",
    "at most 32 tracks",
  ]) {
    assert.ok(system.includes(phrase), phrase);
  }
});

test("the user message carries the idea and every setting, with the length in quarter-note beats", () => {
  assert.equal(
    generateUserText("  a melancholic walking bass  ", settings),
    [
      "Idea: a melancholic walking bass",
      "Key: D minor (D E F G A Bb C)",
      'Tempo: 96 BPM, so "tempo" is 96',
      'Time signature: 6/8, 8 bars of 3 beats, so "lengthBeats" is 24',
      "Parts, one track each, and no others:",
      "- Melody: a fitting General MIDI instrument of your choice",
      "- Bass: General MIDI program 32 (Acoustic Bass)",
      '- Drums: "isDrums": true, General MIDI drum keys',
      "- String Ensemble 1: General MIDI program 48 (String Ensemble 1)",
      "Style: lo-fi hip hop",
      "Approach: stay close to the idiom; familiar, solid choices.",
    ].join("\n"),
  );
  const open = generateUserText("", { ...settings, key: "", parts: [], style: "", adventurous: 0.9, timeSig: [4, 4], bars: 1 });
  assert.match(open, /^Idea: a short musical idea of your choice\nKey: choose one that fits the idea\n/);
  assert.match(open, /1 bar of 4 beats, so "lengthBeats" is 4\nParts: choose the ones that fit the idea\nApproach: adventurous/);
  assert.match(generateUserText("x", { ...settings, key: "F#", scale: "major" }), /Key: F# major \(F# G# A# B C# D# E#\)/);
  assert.match(generateUserText("x", { ...settings, key: "Eb", scale: "dorian" }), /Key: Eb dorian \(Eb F Gb Ab Bb C Db\)/);
});

test("adventurousness maps into each service's temperature range", () => {
  const cases: Array<[number, "openai" | "anthropic" | "gemini" | "compatible", number]> = [
    [0, "openai", 0.3],
    [1, "openai", 1.3],
    [0.5, "gemini", 0.8],
    [0, "anthropic", 0.2],
    [1, "anthropic", 1],
    [7, "compatible", 1.3],
    [-1, "anthropic", 0.2],
    [Number.NaN, "openai", 0.8],
  ];
  for (const [a, kind, t] of cases) assert.equal(temperatureFor(a, kind), t, `${a} ${kind}`);
});

test("the request input and its one retry hold the contract, the schema and the reason", () => {
  const input = generateInput("a walking bass", settings, "anthropic");
  assert.equal(input.system, generateSystemText());
  assert.deepEqual(input.turns, [{ role: "user", text: generateUserText("a walking bass", settings) }]);
  assert.equal(input.temperature, temperatureFor(0.2, "anthropic"));
  assert.deepEqual(input.schema, answerJsonSchema());
  assert.equal(input.schemaName, clipSchemaName);
  assert.ok(input.maxTokens >= 4096 && input.maxTokens <= 16000);
  assert.equal(maxTokensFor({ ...settings, bars: 64, parts: [] }), 16000);
  assert.equal(maxTokensFor({ ...settings, bars: 1 }), 4096);

  const result = clipFromModelReply("Sorry, no.", replyDefaults(settings));
  assert.ok("error" in result);
  const retry = retryInput(input, "Sorry, no.", result.error);
  assert.deepEqual(retry.turns.slice(1), [
    { role: "assistant", text: "Sorry, no." },
    { role: "user", text: repairRequest(result.error) },
  ]);
  assert.equal(
    repairRequest("The reply held no JSON object. Answer with only the clip object as JSON."),
    "Your last answer could not be used: The reply held no JSON object. Answer with only the clip object as JSON.\nSend the whole clip again as one JSON object that follows the format exactly.",
  );
  assert.equal(retryInput(input, "  ", "x").turns[1]?.text, "(no answer)");
  assert.deepEqual(replyDefaults(settings), { tempo: 96, lengthBeats: 24 });
});

test("settings left open are not sent as demands, and a set value that overrides the idea says so", () => {
  const open: GenerateSettings = {
    key: "",
    scale: "major",
    tempo: null,
    timeSig: null,
    bars: null,
    parts: [],
    style: "",
    adventurous: 0.5,
  };
  const text = generateUserText("a laid-back neo-soul groove", open);
  assert.match(text, /^Key: choose one that fits the idea$/m);
  assert.match(text, /^Tempo: choose one that fits the idea$/m);
  assert.match(text, /^Time signature and length: choose what fits the idea/m);
  assert.match(text, /^Parts: choose the ones that fit the idea$/m);
  assert.doesNotMatch(text, /C major|120|"lengthBeats" is \d/);
  const meterOnly = generateUserText("x", { ...open, timeSig: [6, 8] });
  assert.match(meterOnly, /^Time signature: 6\/8; length: choose a whole number of bars of 3 beats/m);
  const set = generateUserText("x", { ...settings, notIdea: { key: "E minor", bars: "4 bars" } });
  assert.match(set, /^Key: D minor \(D E F G A Bb C\) \(this holds over the idea's E minor\)$/m);
  assert.match(set, /8 bars of 3 beats \(this holds over the idea's 4 bars\), so "lengthBeats" is 24$/m);
  for (const line of set.split("\n")) if (line.startsWith("Key:")) assert.equal(set.split("Key:").length, 2, "the key is stated once");
  assert.deepEqual(replyDefaults(open), { tempo: 120, lengthBeats: 32 });
});
