import assert from "node:assert/strict";
import { test } from "node:test";
import { ideaSummary, readIdea, type IdeaReading } from "../../src/music/idea";

type Expect = Partial<Omit<IdeaReading, "parts">> & { parts?: string[] };

// Ideas as musicians type them, with what the page should read from each.
const ideas: Array<[string, Expect]> = [
  [
    "a laid-back neo-soul groove in E minor, 4 bars, keys bass and drums",
    { key: { tonic: "E", scale: "minor" }, bars: 4, parts: ["chords:4", "bass", "drums"], style: ["laid-back", "neo-soul"] },
  ],
  ["Em ballad with strings", { key: { tonic: "E", scale: "minor" }, parts: ["program:48"] }],
  ["something bright in F#", { key: { tonic: "F#", scale: "major" } }],
  ["Bb major pop hook at 120 bpm", { key: { tonic: "Bb", scale: "major" }, tempo: 120, parts: ["melody"], style: ["pop"] }],
  ["a slow jam at 90, 6/8", { tempo: 90, timeSig: [6, 8], key: null }],
  [
    "A melancholic progression in D minor with a walking bass",
    { key: { tonic: "D", scale: "minor" }, parts: ["chords", "bass"], style: ["melancholic"] },
  ],
  ["eight bars of 808 drums, lo-fi", { bars: 8, parts: ["drums"], style: ["lo-fi"] }],
  ["four bars of C# dorian funk, 100bpm", { bars: 4, key: { tonic: "C#", scale: "dorian" }, tempo: 100, style: ["funk"] }],
  ["a major hit with a minor twist", { key: null }],
  ["jazz waltz in a minor", { key: { tonic: "A", scale: "minor" }, timeSig: [3, 4], style: ["jazz"] }],
  ["Cmaj7 to Am7 vamp, 1/16 hats", { key: null, timeSig: null, parts: [] }],
  ["trap beat, tempo 140, 16 bars", { tempo: 140, bars: 16, parts: ["drums"], style: ["trap"] }],
  ["A# minor pad", { key: { tonic: "Bb", scale: "minor" }, parts: ["program:89"] }],
  ["", { key: null, tempo: null, timeSig: null, bars: null, parts: [], style: [] }],
];

for (const [idea, expect] of ideas) {
  test(`the idea reader reads what "${idea}" says and nothing more`, () => {
    const got = readIdea(idea);
    if (expect.key !== undefined) assert.deepEqual(got.key, expect.key);
    if (expect.tempo !== undefined) assert.equal(got.tempo, expect.tempo);
    if (expect.timeSig !== undefined) assert.deepEqual(got.timeSig, expect.timeSig);
    if (expect.bars !== undefined) assert.equal(got.bars, expect.bars);
    if (expect.parts !== undefined)
      assert.deepEqual(
        got.parts.map((p) => (p.part.program === undefined ? p.part.role : `${p.part.role}:${p.part.program}`)),
        expect.parts,
      );
    if (expect.style !== undefined) assert.deepEqual(got.style, expect.style);
  });
}

test("the idea's summary lists what it says in the order a musician reads it", () => {
  assert.equal(
    ideaSummary(readIdea("a laid-back neo-soul groove in E minor, 4 bars, keys bass and drums")),
    "E minor · 4 bars · keys, bass, drums · laid-back, neo-soul",
  );
  assert.equal(ideaSummary(readIdea("something nice")), "");
});
