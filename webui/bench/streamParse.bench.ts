// What following a streamed answer costs the page: a 10,000-note answer read note by note as it
// arrives in small pieces (the service's events read, each note parsed when its bracket closes),
// against reading the same answer once when it is whole.
//   npm run bench:stream-parse
import { writeAnswer } from "../src/music/answerFormat";
import { ArrivingAnswer } from "../src/music/answerStream";
import { clipFromModelReply } from "../src/music/modelReply";
import type { ModelClip } from "../src/music/schema";
import { answerStreamFor } from "../src/services/streaming";

const notes = 10_000;
const clip: ModelClip = {
  tempo: 120,
  lengthBeats: 2560,
  tracks: Array.from({ length: 8 }, (_, t) => ({
    name: `Track ${t + 1}`,
    program: t * 8,
    isDrums: t === 7,
    notes: Array.from({ length: notes / 8 }, (_, i) => ({
      pitch: 36 + ((i * 7 + t) % 48),
      start: i * 2,
      duration: 0.5,
      velocity: i % 5 === 0 ? 70 : 96,
    })),
  })),
};
const answer = writeAnswer(clip);
// OpenAI-style events of about four characters each, as a model's tokens arrive.
let body = "";
for (let at = 0; at < answer.length; at += 4)
  body += `data: ${JSON.stringify({ choices: [{ delta: { content: answer.slice(at, at + 4) } }] })}\n\n`;
body += "data: [DONE]\n\n";
// The native side hands the body over in pieces as they come off the wire.
const pieces: string[] = [];
for (let at = 0; at < body.length; at += 700) pieces.push(body.slice(at, at + 700));

function median(runs: number, work: () => void): number {
  const times: number[] = [];
  for (let r = 0; r < runs; ++r) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[runs >> 1] ?? NaN;
}

const defaults = { tempo: 120, lengthBeats: 2560 };
const once = median(9, () => {
  const read = clipFromModelReply(answer, defaults);
  if (!("clip" in read)) throw new Error(read.error);
});
const arriving = median(9, () => {
  const stream = answerStreamFor("openai");
  const notesSoFar = new ArrivingAnswer(defaults);
  for (const piece of pieces) notesSoFar.push(stream.push(piece));
  if (notesSoFar.notes !== notes) throw new Error(`read ${notesSoFar.notes} notes`);
});
console.log(`answer: ${notes} notes, ${answer.length} characters, ${pieces.length} pieces of the event stream (${body.length} characters)`);
console.log(`read once when whole (clipFromModelReply): ${once.toFixed(1)} ms`);
console.log(`followed while arriving (events and notes): ${arriving.toFixed(1)} ms (${(arriving / once).toFixed(2)}× reading once)`);
console.log(`arriving, then read once at the end:        ${(arriving + once).toFixed(1)} ms (${((arriving + once) / once).toFixed(2)}×)`);
