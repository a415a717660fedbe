import assert from "node:assert/strict";
import { test } from "node:test";
import {
  drumKeyByName,
  drumKeyName,
  familyOf,
  gmDrumKeys,
  gmFamilies,
  gmPrograms,
  programByName,
  programName,
  searchPrograms,
} from "../../src/music/generalMidi";

test("there are 128 distinct programs in 16 families of eight, and drum keys 35 to 81", () => {
  assert.equal(gmPrograms.length, 128);
  assert.equal(new Set(gmPrograms).size, 128);
  assert.equal(gmFamilies.length, 16);
  assert.deepEqual(
    [programName(0), programName(33), programName(48), programName(127), familyOf(33), familyOf(127)],
    ["Acoustic Grand Piano", "Electric Bass (finger)", "String Ensemble 1", "Gunshot", "Bass", "Sound Effects"],
  );
  assert.deepEqual(
    Object.keys(gmDrumKeys).map(Number),
    Array.from({ length: 47 }, (_, i) => i + 35),
  );
  assert.deepEqual([drumKeyName(36), drumKeyName(42), drumKeyName(34)], ["Bass Drum 1", "Closed Hi-Hat", null]);
});

test("instrument names are found however they are written", () => {
  const cases: Array<[string, number | null]> = [
    ["Acoustic Grand Piano", 0],
    ["acoustic grand piano", 0],
    ["piano", 0],
    ["Electric Bass (finger)", 33],
    ["electric bass finger", 33],
    ["bass", 33],
    ["Upright Bass", 32],
    ["strings", 48],
    ["Violin", 40],
    ["flute", 73],
    ["rhodes", 4],
    ["Synth Bass", 38],
    ["Pad 2 (warm)", 89],
    ["warm pad", 89],
    ["trumpets", 56],
    ["a soft Flute", 73],
    ["Steel Drums", 114],
    ["String Ensemble 2", 49],
    ["", null],
    ["kazoo", null],
  ];
  for (const [name, program] of cases) assert.equal(programByName(name), program, name);
});

test("the program search ranks exact and prefix matches first and finds families", () => {
  assert.equal(searchPrograms("").length, 128);
  assert.deepEqual(
    searchPrograms("violin", 3).map((p) => p.program),
    [40],
  );
  assert.equal(searchPrograms("elec")[0]?.name, "Electric Grand Piano");
  assert.deepEqual(
    searchPrograms("bass")
      .slice(0, 3)
      .map((p) => p.program),
    [33, 32, 34],
  );
  assert.ok(searchPrograms("synth pad").every((p) => p.family === "Synth Pad"));
  assert.ok(searchPrograms("reed").some((p) => p.name === "Alto Sax"));
  assert.equal(searchPrograms("guitar", 2).length, 2);
  assert.equal(searchPrograms("33")[0]?.program, 33);
});

test("drum names find their General MIDI percussion keys", () => {
  const cases: Array<[string, number | null]> = [
    ["kick", 36],
    ["Bass Drum 1", 36],
    ["snare", 38],
    ["Acoustic Snare", 38],
    ["hi-hat", 42],
    ["Open Hi-Hat", 46],
    ["closed hat", 42],
    ["crash", 49],
    ["ride", 51],
    ["clap", 39],
    ["tambourine", 54],
    ["low floor tom", 41],
    ["didgeridoo", null],
  ];
  for (const [name, key] of cases) assert.equal(drumKeyByName(name), key, name);
});
