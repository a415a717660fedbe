import assert from "node:assert/strict";
import { test } from "node:test";
import { trackNotesNow } from "../../src/audio/noteTracker";
import { startTracking } from "../../src/audio/trackerClient";
import { trackerHost, type TrackerReply } from "../../src/audio/trackerProtocol";
import { melody, rate, type SynthNote } from "./signals";

const tune: SynthNote[] = [62, 66, 69, 74, 69, 66].map((midi, i) => ({ midi, start: 0.05 + i * 0.3, duration: 0.25 }));
const options = { tempo: 100, grid: 0.25 };

function replies(): { post: (r: TrackerReply) => void; seen: TrackerReply[]; settled: Promise<TrackerReply> } {
  const seen: TrackerReply[] = [];
  let finish: (r: TrackerReply) => void = () => {};
  const settled = new Promise<TrackerReply>((resolve) => (finish = resolve));
  return {
    seen,
    settled,
    post: (r) => {
      seen.push(r);
      if (r.type !== "progress") finish(r);
    },
  };
}

test("the worker's handler answers progress for its job, then done with the notes", async () => {
  const samples = melody(tune, "saw");
  const { post, seen, settled } = replies();
  trackerHost(post)({ type: "start", job: 7, samples, sampleRate: rate, options });
  const last = await settled;
  assert.deepEqual(last, {
    type: "done",
    job: 7,
    outcome: { status: "done", notes: trackNotesNow({ samples, sampleRate: rate }, options) },
  });
  assert.ok(seen.length > 2 && seen.every((r) => r.job === 7));
  assert.deepEqual(seen.at(-2), { type: "progress", job: 7, fraction: 1 });
});

test("a cancel message stops the worker's job at the next chunk", async () => {
  const { post, seen, settled } = replies();
  const handle = trackerHost(post);
  handle({ type: "start", job: 3, samples: melody(tune, "saw", 20), sampleRate: rate, options });
  handle({ type: "cancel", job: 3 });
  assert.deepEqual(await settled, { type: "done", job: 3, outcome: { status: "cancelled" } });
  assert.ok(seen.length <= 2, `${seen.length} replies`);
});

test("a job that throws answers an error instead of done", async () => {
  const { post, settled } = replies();
  const broken = new Proxy(new Float32Array(4000), {
    get: (target, key) => {
      if (key === "1000") throw new Error("unreadable samples");
      return Reflect.get(target, key);
    },
  });
  trackerHost(post)({ type: "start", job: 1, samples: broken, sampleRate: rate, options });
  assert.deepEqual(await settled, { type: "error", job: 1, message: "unreadable samples" });
});

test("without a worker the page tracks the melody itself, with progress, and can cancel", async () => {
  const samples = melody(tune, "sine");
  const progress: number[] = [];
  const job = startTracking({ samples, sampleRate: rate }, options, { onProgress: (f) => progress.push(f) });
  const outcome = await job.result;
  assert.equal(outcome.status, "done");
  assert.deepEqual(outcome.status === "done" ? outcome.notes.map((n) => n.pitch) : [], [62, 66, 69, 74, 69, 66]);
  assert.equal(progress.at(-1), 1);

  const long = startTracking({ samples: melody(tune, "sine", 30), sampleRate: rate }, options);
  long.cancel();
  assert.deepEqual(await long.result, { status: "cancelled" });
});
