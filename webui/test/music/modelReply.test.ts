import assert from "node:assert/strict";
import { test } from "node:test";
import { clipFromModelReply } from "../../src/music/modelReply";
import type { ModelClip } from "../../src/music/schema";

const defaults = { tempo: 100, lengthBeats: 8 };

const clean: ModelClip = {
  tempo: 90,
  lengthBeats: 8,
  tracks: [
    {
      name: "Bass",
      program: 33,
      isDrums: false,
      notes: [
        { pitch: 38, start: 0, duration: 1, velocity: 96 },
        { pitch: 41, start: 1, duration: 1, velocity: 90 },
        { pitch: 45, start: 2, duration: 2, velocity: 92 },
      ],
    },
    {
      name: "Drums",
      program: 0,
      isDrums: true,
      notes: [
        { pitch: 36, start: 0, duration: 0.25, velocity: 110 },
        { pitch: 38, start: 1, duration: 0.25, velocity: 100 },
      ],
    },
  ],
};
const cleanText = JSON.stringify(clean, null, 2);

function ok(text: string): { clip: ModelClip; repairs: string[] } {
  const result = clipFromModelReply(text, defaults);
  if ("error" in result) assert.fail(`expected a clip, got the error: ${result.error}`);
  return result;
}

test("a clean reply, bare, fenced or wrapped in chat, reads as the same clip", () => {
  assert.deepEqual(ok(cleanText), { clip: clean, repairs: [] });
  assert.deepEqual(ok("```json\n" + cleanText + "\n```").clip, clean);
  assert.deepEqual(ok("```json\n" + cleanText + "\n```").repairs, []);
  const chatty = ok(`Here is a moody groove in D minor:\n\n${cleanText}\n\nThe bass walks up the triad. Enjoy!`);
  assert.deepEqual(chatty.clip, clean);
  assert.deepEqual(chatty.repairs, ["The JSON was taken out of the text around it."]);
  const fencedChat = ok(`Sure! {braces} in prose do not confuse it.\n\`\`\`\n${cleanText}\n\`\`\`\nWant a variation?`);
  assert.deepEqual(fencedChat.clip, clean);
  const bracesFirst = ok(`Here is the clip {as requested}, in [4/4]:\n${cleanText}`);
  assert.deepEqual(bracesFirst.clip, clean);
  const twoFences = ok('Settings I used:\n```json\n{"key": "D minor"}\n```\nThe clip:\n```json\n' + cleanText + "\n```");
  assert.deepEqual(twoFences.clip, clean);
  const thinking = ok(`<think>The user wants {"tempo": 1}... let me plan the bass.</think>\n${cleanText}`);
  assert.deepEqual(thinking.clip, clean);
});

test("a reply cut off at the token limit keeps every complete note and drops the unfinished one", () => {
  const cut = cleanText.slice(0, cleanText.indexOf('"pitch": 45') + 14);
  const result = ok(cut);
  assert.deepEqual(
    result.clip.tracks.map((t) => t.notes.length),
    [2],
  );
  assert.deepEqual(result.clip.tracks[0]?.notes[1], { pitch: 41, start: 1, duration: 1, velocity: 90 });
  assert.match(result.repairs.join(" "), /cut off/);

  // Cut inside a velocity: "velocity": 1 of 110 must not survive as velocity 1.
  const insideVelocity = cleanText.slice(0, cleanText.indexOf('"velocity": 110') + 13);
  const drums = ok(insideVelocity).clip.tracks;
  assert.equal(drums.length, 1, "the drum track had no complete note yet");
  assert.match(ok(insideVelocity).repairs.join(" "), /Track "Drums" was left out: it had no playable note\./);

  const fencedCut = ok("```json\n" + cleanText.slice(0, cleanText.lastIndexOf('"pitch": 38') - 10));
  assert.deepEqual(
    fencedCut.clip.tracks.map((t) => t.notes.length),
    [3, 1],
  );
});

test("a reply cut at any character keeps only notes exactly as the model finished them", () => {
  for (const text of [cleanText, JSON.stringify(clean)]) {
    for (let cut = 0; cut < text.length; ++cut) {
      const result = clipFromModelReply(text.slice(0, cut), defaults);
      if ("error" in result) continue;
      result.clip.tracks.forEach((track, t) => {
        const original = clean.tracks[t];
        assert.ok(original !== undefined);
        track.notes.forEach((n, i) => assert.deepEqual(n, original.notes[i], `cut at ${cut}`));
      });
    }
  }
});

test("broken JSON with comments, trailing commas and single quotes is mended and named", () => {
  const text = `{
    // an 8-beat loop
    "tempo": 90, "lengthBeats": 8,
    "tracks": [{'name': 'Lead', "program": 80, "isDrums": false,
      "notes": [{"pitch": 72, "start": 0, "duration": 2, "velocity": 100,},],},],
  }`;
  const result = ok(text);
  assert.deepEqual(result.clip.tracks[0]?.notes, [{ pitch: 72, start: 0, duration: 2, velocity: 100 }]);
  assert.deepEqual(result.repairs, ["The reply's JSON had mistakes (such as trailing commas or comments) that were mended."]);
});

interface RepairCase {
  behaviour: string;
  track: Record<string, unknown>;
  notes?: unknown[];
  expect: Partial<ModelClip["tracks"][number]>;
  repairs: RegExp[];
}

const note = (extra: Record<string, unknown>): Record<string, unknown> => ({ pitch: 60, start: 0, duration: 1, velocity: 100, ...extra });

const repairCases: RepairCase[] = [
  {
    behaviour: "note names become MIDI keys with C4 = 60",
    track: { name: "Lead", program: 80, isDrums: false },
    notes: [note({ pitch: "C#4" }), note({ pitch: "Eb2" }), note({ pitch: "c4" })],
    expect: { notes: [note({ pitch: 61 }), note({ pitch: 39 }), note({ pitch: 60 })] as never },
    repairs: [/^Note names such as "C#4" were turned into MIDI key numbers \(3 notes\)\.$/],
  },
  {
    behaviour: "numbers written as text become numbers",
    track: { name: "Lead", program: "80", isDrums: "false" },
    notes: [note({ pitch: "64", start: "0.5", duration: "1/2", velocity: "90" })],
    expect: { program: 80, isDrums: false, notes: [{ pitch: 64, start: 0.5, duration: 0.5, velocity: 90 }] },
    repairs: [/^Numbers and yes\/no values written as text, such as "false", were read as values \(6 values\)\.$/],
  },
  {
    behaviour: "velocities on a 0–1 scale are scaled to 1–127 and missing ones get the default",
    track: { name: "Pad", program: 89, isDrums: false },
    notes: [note({ velocity: 0.5 }), note({ velocity: 1 }), note({ velocity: undefined })],
    expect: { notes: [note({ velocity: 64 }), note({ velocity: 127 }), note({ velocity: 100 })] as never },
    repairs: [/scaled to 1–127 \(2 notes\)/, /^1 note had no velocity and got 100\.$/],
  },
  {
    behaviour: "a single fractional velocity among MIDI velocities is scaled, a velocity of 1 is kept",
    track: { name: "Pad", program: 89, isDrums: false },
    notes: [note({ velocity: 1 }), note({ velocity: 0.8 }), note({ velocity: 80 })],
    expect: { notes: [note({ velocity: 1 }), note({ velocity: 102 }), note({ velocity: 80 })] as never },
    repairs: [/scaled to 1–127 \(1 note\)/],
  },
  {
    behaviour: "pitches and velocities out of range are clamped, fractions rounded",
    track: { name: "Lead", program: 80, isDrums: false },
    notes: [note({ pitch: 130, velocity: 0 }), note({ pitch: -3, velocity: 200 }), note({ pitch: 60.4, velocity: 99.6 })],
    expect: { notes: [note({ pitch: 127, velocity: 1 }), note({ pitch: 0, velocity: 127 }), note({ pitch: 60, velocity: 100 })] as never },
    repairs: [
      /^2 pitches or velocities with a fraction were rounded\.$/,
      /^2 pitches outside 0–127 were brought into range\.$/,
      /^2 velocities outside 1–127/,
    ],
  },
  {
    behaviour: "notes past the clip's end are dropped and notes running past it shortened",
    track: { name: "Lead", program: 80, isDrums: false },
    notes: [note({ start: 7, duration: 4 }), note({ start: 8 }), note({ start: 12 })],
    expect: { notes: [note({ start: 7, duration: 1 })] as never },
    repairs: [
      /^1 note running past the clip's end \(beat 8\) was shortened to end with it\.$/,
      /^2 notes starting at or after the clip's end \(beat 8\) were dropped\.$/,
    ],
  },
  {
    behaviour: "notes without a pitch or start are dropped, a missing length gets one",
    track: { name: "Lead", program: 80, isDrums: false },
    notes: [note({ pitch: "high" }), note({ start: null }), note({ duration: undefined }), "C4", note({ duration: 0 })],
    expect: { notes: [note({})] as never },
    repairs: [
      /no length and got a default/,
      /without a readable pitch was dropped/,
      /without a readable start was dropped/,
      /length of zero or less was dropped/,
      /not a note was dropped/,
    ],
  },
  {
    behaviour: "a General MIDI instrument named instead of numbered is looked up",
    track: { name: "Low end", program: "Electric Bass (finger)", isDrums: false },
    expect: { program: 33 },
    repairs: [
      /^Track "Low end": the instrument "Electric Bass \(finger\)" was looked up as General MIDI program 33 \(Electric Bass \(finger\)\)\.$/,
    ],
  },
  {
    behaviour: "an instrument field and a track name stand in for a missing program",
    track: { name: "Strings", isDrums: false },
    expect: { program: 48 },
    repairs: [/^Track "Strings" named no instrument; its name gave String Ensemble 1 \(program 48\)\.$/],
  },
  {
    behaviour: "an instrument given in its own field is looked up",
    track: { name: "Keys", instrument: "rhodes" },
    expect: { program: 4, isDrums: false },
    repairs: [/"rhodes" was looked up as General MIDI program 4/],
  },
  {
    behaviour: "a track on MIDI channel 10 becomes a drum track and drum names become keys",
    track: { name: "Groove", program: 0, channel: 10 },
    notes: [note({ pitch: "kick" }), note({ pitch: "snare" }), note({ pitch: "C1" })],
    expect: { isDrums: true, notes: [note({ pitch: 36 }), note({ pitch: 38 }), note({ pitch: 24 })] as never },
    repairs: [/channel 10, the drum channel/, /Note names such as "C1"/, /Drum names such as "kick".*\(2 notes\)/],
  },
  {
    behaviour: "a track named drums becomes a drum track",
    track: { name: "Drum Kit", program: 0, isDrums: false },
    expect: { isDrums: true },
    repairs: [/^Track "Drum Kit" became a drum track because of its name\.$/],
  },
  {
    behaviour: "Steel Drums is an instrument, not a drum track",
    track: { name: "Steel Drums", program: 114, isDrums: false },
    expect: { isDrums: false, program: 114 },
    repairs: [],
  },
  {
    behaviour: "other field names for note values are read and named",
    track: { name: "Lead", program: 80, isDrums: false },
    notes: [{ note: 62, time: 1, length: 0.5, vel: 70 }],
    expect: { notes: [{ pitch: 62, start: 1, duration: 0.5, velocity: 70 }] },
    repairs: [/^Fields with other names were read as the clip's own \("note" as "pitch"\)\.$/],
  },
];

for (const c of repairCases) {
  test(`repair: ${c.behaviour}`, () => {
    const reply = { tempo: 90, lengthBeats: 8, tracks: [{ ...c.track, notes: c.notes ?? [note({})] }] };
    const result = ok(JSON.stringify(reply));
    const track = result.clip.tracks[0];
    assert.ok(track !== undefined);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(track[key as keyof typeof track], value, key);
    assert.equal(result.repairs.length, c.repairs.length, result.repairs.join("\n"));
    c.repairs.forEach((pattern, i) => assert.match(result.repairs[i] ?? "", pattern));
  });
}

test("a missing tempo and length come from the session, and a missing name from the instrument", () => {
  const result = ok('{"tracks": [{"program": 73, "notes": [{"pitch": 72, "start": 0, "duration": 1, "velocity": 80}]}]}');
  assert.equal(result.clip.tempo, 100);
  assert.equal(result.clip.lengthBeats, 8);
  assert.equal(result.clip.tracks[0]?.name, "Flute");
  assert.deepEqual(result.repairs, ["The reply gave no tempo, so 100 BPM was used.", "The reply gave no length, so 8 beats was used."]);
});

test("replies shaped a little differently are unwrapped", () => {
  const notes = '[{"pitch": 60, "start": 0, "duration": 1, "velocity": 90}]';
  const cases: Array<[string, RegExp]> = [
    [
      `{"clip": {"tempo": 90, "lengthBeats": 8, "tracks": [{"name": "A", "program": 0, "isDrums": false, "notes": ${notes}}]}}`,
      /wrapped in another object/,
    ],
    [`{"tempo": 90, "lengthBeats": 8, "name": "A", "program": 0, "notes": ${notes}}`, /notes but no tracks/],
    [`[{"name": "A", "program": 0, "isDrums": false, "notes": ${notes}}]`, /list of tracks/],
    [notes, /list of notes/],
  ];
  for (const [text, pattern] of cases) {
    const result = ok(text);
    assert.deepEqual(result.clip.tracks[0]?.notes, [{ pitch: 60, start: 0, duration: 1, velocity: 90 }], text);
    assert.match(result.repairs.join(" "), pattern);
  }
});

test("tracks past the 32nd are dropped and named", () => {
  const tracks = Array.from({ length: 35 }, (_, i) => ({ name: `T${i}`, program: 0, isDrums: false, notes: [note({})] }));
  const result = ok(JSON.stringify({ tempo: 90, lengthBeats: 8, tracks }));
  assert.equal(result.clip.tracks.length, 32);
  assert.deepEqual(result.repairs, ["3 tracks beyond the first 32 were dropped."]);
});

test("a reply with nothing playable is an error worded as feedback for the model", () => {
  const cases: Array<[string, RegExp]> = [
    ["I'm sorry, I can't help with composing music today.", /^The reply held no JSON object\. Answer with only the clip object as JSON\.$/],
    ["", /no JSON object/],
    ['{"title": "Song", "bars": 8}', /^The reply's JSON held no "tracks" list\. Problems found: .*tempo.*\. Answer with only/],
    ['{"tempo": 90, "lengthBeats": 8, "tracks": []}', /^The reply held no playable note\..*Answer with only/],
    [
      '{"tempo": 90, "lengthBeats": 4, "tracks": [{"name": "A", "program": 0, "isDrums": false, "notes": [{"pitch": 60, "start": 9, "duration": 1, "velocity": 90}]}]}',
      /^The reply held no playable note\. 1 note starting at or after the clip's end \(beat 4\) was dropped\..*starting before beat 4\./,
    ],
    [
      '{"tempo": 90, "tracks": [{"name": "A", "notes": [{"pitch": "la", "start": 0}]}]}',
      /without a readable pitch was dropped\. Problems found: .*pitch/,
    ],
    ['{"tempo": 90, "lengthBeats": 8, "tracks": [{"name": "Piano", "notes": [{"pitch": 60, "sta', /^The reply held no playable note\./],
  ];
  for (const [text, pattern] of cases) {
    const result = clipFromModelReply(text, defaults);
    assert.ok("error" in result, text);
    assert.match(result.error, pattern);
  }
});
