// What a clip costs a model to write: tokens a note in the o200k tokenizer (gpt-tokenizer), for
// the clip object with named note fields (pretty-printed, as models often write JSON, and
// minified) against the compact answer form, over the reference clips; and what a streamed answer
// costs before its first note can show (its opening up to the end of the first note).
//   npm run bench:tokens
import { encode } from "gpt-tokenizer/encoding/o200k_base";
import { writeAnswer } from "../src/music/answerFormat";
import { referenceClips } from "../test/music/referenceClips";

const rows: string[][] = [["clip", "notes", "named, pretty", "named, minified", "compact", "saving", "to first note"]];

/** Tokens of the answer up to the end of its first note. */
function opening(text: string): number {
  const notes = text.indexOf('"notes":[');
  return encode(text.slice(0, text.indexOf("]", notes) + 1)).length;
}
let totals = [0, 0, 0, 0];
for (const { name, clip } of referenceClips) {
  const notes = clip.tracks.reduce((sum, t) => sum + t.notes.length, 0);
  const pretty = encode(JSON.stringify(clip, null, 2)).length;
  const minified = encode(JSON.stringify(clip)).length;
  const answer = writeAnswer(clip);
  const compact = encode(answer).length;
  totals = [totals[0]! + notes, totals[1]! + pretty, totals[2]! + minified, totals[3]! + compact];
  const perNote = (tokens: number): string => (tokens / notes).toFixed(1);
  rows.push([
    name,
    String(notes),
    perNote(pretty),
    perNote(minified),
    perNote(compact),
    `${(minified / compact).toFixed(1)}×`,
    String(opening(answer)),
  ]);
}
const [notes, pretty, minified, compact] = totals as [number, number, number, number];
rows.push([
  "all",
  String(notes),
  (pretty / notes).toFixed(1),
  (minified / notes).toFixed(1),
  (compact / notes).toFixed(1),
  `${(minified / compact).toFixed(1)}×`,
  "",
]);
const widths = rows[0]!.map((_, c) => Math.max(...rows.map((r) => r[c]!.length)));
for (const row of rows) console.log(row.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]!) : cell.padStart(widths[c]!))).join("  "));
