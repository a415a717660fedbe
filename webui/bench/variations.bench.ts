// Variation benchmarks in Chromium against the page test host (figures, never assertions):
//  1. the page's frame intervals while four variations stream onto their cards and the roll's clip plays;
//  2. a project with 1,000 kept variations, kept as before (one key) and as now (an index and a
//     key per batch): the stored size, each save's bytes and time, reading the history and one old
//     variation, and the page's start to the clip on the roll and to the history being searchable.
//     LOAD_CASES=none,single runs only those page cases (to time a page built before the index).
//   QUARVEL_PAGE_HOST=… QUARVEL_PAGE=… scripts/test-env.sh npm run bench variations   (from webui/;
//   ONLY_FRAMES=1 or ONLY_LOAD=1 runs one of the two)
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describeFrames, frameIntervals, percentile } from "./frames";
import { startFakeModelServices } from "../e2e/fakes";
import { openPage, pollUntil, startPageHost, type PageHost } from "../e2e/harness";
import { writeAnswer } from "../src/music/answerFormat";
import type { ModelClip } from "../src/music/schema";
import { projectStorageKey } from "../src/state/project";
import {
  makeRecord,
  readVariationRecords,
  storedForm,
  variationsStorageKey,
  VariationStore,
  withRecord,
  type VariationRecord,
} from "../src/state/variationHistory";
import type { BridgeMethod, PayloadOf, ResultOf } from "../src/native/contract";
import type { NativeApi, Outcome } from "../src/native/nativeBridge";
import { readEnvelope } from "../src/native/reply";
import { generateSystemText } from "../src/music/prompt";

/** Four parts over 8 bars, about 240 notes: an ordinary answer. */
function answerClip(seed: number): ModelClip {
  const part = (name: string, program: number, base: number, step: number, isDrums = false) => ({
    name,
    program,
    isDrums,
    notes: Array.from({ length: 60 }, (_, i) => ({
      pitch: isDrums ? [36, 42, 38, 42][i % 4]! : base + ((i * step + seed) % 12),
      start: i * 0.5,
      duration: 0.5,
      velocity: 80 + (i % 4) * 8,
    })),
  });
  return {
    tempo: 120,
    lengthBeats: 32,
    tracks: [part("Keys", 4, 60, 5), part("Bass", 33, 36, 7), part("Lead", 80, 72, 3), part("Drums", 0, 0, 0, true)],
  };
}

async function settingsFor(host: PageHost, baseUrl: string, session: string): Promise<void> {
  await host.invoke("project.setSession", { id: session });
  await host.invoke("storage.write", {
    key: "quarvel-settings",
    value: { services: [{ id: "b", kind: "compatible", label: "Bench", baseUrl, model: "m" }], activeServiceId: "b", variations: 4 },
  });
}

async function framesWhileStreaming(): Promise<void> {
  const service = await startFakeModelServices();
  const host = await startPageHost();
  try {
    await settingsFor(host, service.urls.openai, "stream4");
    await host.invoke("storage.write", { key: projectStorageKey("stream4"), value: { entries: [], current: answerClip(0) } });
    // About 2,000 tokens an answer at 250 a second: each streams for some 8 s.
    service.setStreaming({ tokensPerSecond: 250 });
    let n = 0;
    service.onGenerate(() => ({ kind: "text", text: writeAnswer(answerClip(++n)) }));
    const view = await openPage(host, { viewport: { width: 1600, height: 1000 } });
    try {
      const page = view.page;
      await pollUntil(
        async () => ((await page.locator(".roll canvas").getAttribute("data-notes")) === "240" ? true : undefined),
        15_000,
        "the clip",
      );
      await page.getByLabel("Idea").fill("four parts, 8 bars");
      await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
      await pollUntil(
        async () => ((await page.locator(".card-status").allInnerTexts()).filter((s) => s === "arriving").length >= 4 ? true : undefined),
        15_000,
        "cards arriving",
      );
      await page.locator(".variations-title").click();
      await page.keyboard.press("0");
      const intervals = await frameIntervals(page);
      const arriving = (await page.locator(".card-status").allInnerTexts()).filter((s) => s === "arriving").length;
      console.log(
        `frames while four variations stream (all at once) and the roll's clip plays, 1600x1000, 5 s: ${describeFrames(intervals)}; ` +
          `${arriving} still arriving at the end`,
      );
    } finally {
      await view.close();
    }
  } finally {
    await host.close();
    await service.close();
  }
}

function thousandRecords(): VariationRecord[] {
  const system = generateSystemText();
  let records: VariationRecord[] = [];
  for (let i = 0; i < 1000; ++i) {
    const clip = answerClip(i);
    records = withRecord(
      records,
      makeRecord({
        id: `r${i}`,
        time: Date.UTC(2026, 11, 1) + i * 60_000,
        prompt: `idea number ${i % 50}: a groove with keys, bass, lead and drums`,
        label: "Generate",
        request: {
          service: "openai",
          model: "gpt-4.1",
          baseUrl: "https://api.openai.com/v1",
          system,
          turns: [{ role: "user", text: `Idea: idea number ${i % 50}\nKey: choose one\nTempo: 120 BPM\nTime signature: 4/4, 8 bars` }],
          temperature: 0.8,
          maxTokens: 4096,
          structured: true,
          seed: 1000 + i,
        },
        defaults: { tempo: 120, lengthBeats: 32 },
        answer: writeAnswer(clip),
        clip,
      }),
    );
  }
  return records;
}

/** The page test host as the page's native side, counting what each write carries. */
class HostNative implements NativeApi {
  written: Array<{ key: string; bytes: number }> = [];
  constructor(private readonly host: PageHost) {}

  async invoke<M extends BridgeMethod>(method: M, payload: PayloadOf<M>): Promise<Outcome<ResultOf<M>>> {
    if (method === "storage.write") {
      const { key, value } = payload as { key: string; value: unknown };
      this.written.push({ key, bytes: JSON.stringify(value).length });
    }
    const reply = readEnvelope(await this.host.invoke(method, payload));
    return reply.ok ? { ok: true, value: reply.result as ResultOf<M> } : { ok: false, error: reply.error };
  }

  on(): () => void {
    return () => undefined;
  }

  log(): void {}
}

const median = (values: number[]): number =>
  percentile(
    [...values].sort((a, b) => a - b),
    0.5,
  );
const ms = (v: number): string => `${v.toFixed(0)} ms`;

/** The bytes a project's variations take on disk: the index (or single key) and every answers key. */
function storedBytes(host: PageHost, session: string): { files: number; bytes: number } {
  const folder = join(host.dataHome, "Quarvel");
  const own = readdirSync(folder).filter(
    (f) => f.startsWith(variationsStorageKey(session) + ".") || f === variationsStorageKey(session) + ".json",
  );
  return { files: own.length, bytes: own.reduce((n, f) => n + statSync(join(folder, f)).size, 0) };
}

/** Milliseconds from the page's start to the last log line matching `pattern`. */
function logTimeSince(host: PageHost, timeOrigin: number, pattern: RegExp): number | null {
  const line = host
    .readLog()
    .split("\n")
    .filter((l) => pattern.test(l))
    .at(-1);
  return line === undefined ? null : Date.parse(line.split(/\s+/)[0]!) - timeOrigin;
}

async function loadWithThousand(): Promise<void> {
  const records = thousandRecords();
  const single = storedForm(records);
  const singleText = JSON.stringify(single);
  const parse: number[] = [];
  for (let i = 0; i < 7; ++i) {
    const t0 = performance.now();
    readVariationRecords(JSON.parse(singleText));
    parse.push(performance.now() - t0);
  }
  const host = await startPageHost();
  try {
    const native = new HostNative(host);
    // As it was kept before: everything under one key, written whole by every save.
    await settingsFor(host, "http://127.0.0.1:9/v1", "single");
    await host.invoke("storage.write", { key: variationsStorageKey("single"), value: single });
    const singleWrites: number[] = [];
    for (let i = 0; i < 5; ++i) {
      const t0 = performance.now();
      await host.invoke("storage.write", { key: variationsStorageKey("single"), value: single });
      singleWrites.push(performance.now() - t0);
    }
    // As it is kept now: the same thousand, saved four at a time as Generate keeps them.
    await settingsFor(host, "http://127.0.0.1:9/v1", "indexed");
    const store = new VariationStore(native);
    await store.load("indexed");
    const saves: Array<{ ms: number; bytes: number; keys: number }> = [];
    for (let at = 0; at < records.length; at += 4) {
      for (const r of records.slice(at, at + 4)) store.add(r);
      native.written = [];
      const t0 = performance.now();
      await store.save();
      saves.push({ ms: performance.now() - t0, bytes: native.written.reduce((n, w) => n + w.bytes, 0), keys: native.written.length });
    }
    // Then as a musician goes on: four new answers a time, each save letting four older texts go.
    const goingOn: typeof saves = [];
    for (let b = 0; b < 10; ++b) {
      for (let i = 0; i < 4; ++i) {
        const clip = answerClip(2000 + b * 4 + i);
        store.add({ ...records.at(-1)!, id: `n${b * 4 + i}`, time: Date.now(), answer: writeAnswer(clip), notes: writeAnswer(clip) });
      }
      native.written = [];
      const t0 = performance.now();
      await store.save();
      goingOn.push({ ms: performance.now() - t0, bytes: native.written.reduce((n, w) => n + w.bytes, 0), keys: native.written.length });
    }
    const late = goingOn;
    const disk = { single: storedBytes(host, "single"), indexed: storedBytes(host, "indexed") };
    console.log(
      `building it four at a time: saves at 0-50 kept median ${ms(median(saves.slice(0, 12).map((x) => x.ms)))}, ` +
        `at 950-1,000 median ${ms(median(saves.slice(-12).map((x) => x.ms)))} (${(median(saves.slice(-12).map((x) => x.bytes)) / 1e3).toFixed(0)} kB)`,
    );
    console.log(
      `1,000 kept variations (the newest 200 with their answer text): single key ${(singleText.length / 1e6).toFixed(2)} MB of JSON, ` +
        `${(disk.single.bytes / 1e6).toFixed(2)} MB on disk; index and answers keys ${(disk.indexed.bytes / 1e6).toFixed(2)} MB on disk in ` +
        `${disk.indexed.files} files, the index ${(statSync(join(host.dataHome, "Quarvel", variationsStorageKey("indexed") + ".json")).size / 1e3).toFixed(0)} kB`,
    );
    console.log(
      `a save of four new variations: single key "storage.write" of ${(singleText.length / 1e6).toFixed(2)} MB median ${ms(median(singleWrites))}; ` +
        `now, with 1,000-1,040 kept (10 saves), median ${ms(median(late.map((x) => x.ms)))} (max ${ms(Math.max(...late.map((x) => x.ms)))}), ` +
        `${(median(late.map((x) => x.bytes)) / 1e3).toFixed(0)} kB in ${median(late.map((x) => x.keys))} writes (the new answers key, the index, and the answers key whose texts go); ` +
        `parsing and reading the single key (node) median ${ms(median(parse))}`,
    );
    // Opening an old one, as a new page would: the index, then the one answers key.
    const reads: number[] = [];
    const recalls: number[] = [];
    for (let i = 0; i < 5; ++i) {
      const fresh = new VariationStore(native);
      let t0 = performance.now();
      await fresh.load("indexed");
      reads.push(performance.now() - t0);
      t0 = performance.now();
      if ((await fresh.recall(`r${10 + i * 7}`)) === null) throw new Error("an old variation did not open");
      recalls.push(performance.now() - t0);
    }
    const singleReads: number[] = [];
    for (let i = 0; i < 5; ++i) {
      const t0 = performance.now();
      await host.invoke("storage.read", { key: variationsStorageKey("single") });
      singleReads.push(performance.now() - t0);
    }
    console.log(
      `reading the history: the single key's "storage.read" round trip median ${ms(median(singleReads))}; the index, read and taken in (node) median ${ms(median(reads))}; ` +
        `an old variation's record from its answers key median ${ms(median(recalls))}`,
    );

    const cases = (process.env["LOAD_CASES"] ?? "none,single,indexed").split(",");
    for (const session of cases) {
      if (session === "none") await settingsFor(host, "http://127.0.0.1:9/v1", session);
      await host.invoke("project.setSession", { id: session });
      await host.invoke("storage.write", { key: projectStorageKey(session), value: { entries: [], current: answerClip(0) } });
      const starts: number[] = [];
      const searchable: number[] = [];
      const histories: number[] = [];
      const opens: number[] = [];
      const loadedLines = () =>
        host
          .readLog()
          .split("\n")
          .filter((l) => /ui: variations loaded \(\d{4}\)/.test(l)).length;
      for (let run = 0; run < 5; ++run) {
        const linesBefore = loadedLines();
        const view = await openPage(host, { viewport: { width: 1280, height: 800 } });
        try {
          await pollUntil(
            async () => ((await view.page.locator(".roll canvas").getAttribute("data-notes")) === "240" ? true : undefined),
            15_000,
            "the clip",
            5,
          );
          starts.push(await view.page.evaluate(() => performance.now()));
          if (session === "none") continue;
          const origin = await view.page.evaluate(() => performance.timeOrigin);
          await pollUntil(async () => (loadedLines() > linesBefore ? true : undefined), 15_000, "the history loaded");
          searchable.push(logTimeSince(host, origin, /ui: variations loaded \(\d{4}\)/) ?? NaN);
          await view.page.locator("#variations-on").click();
          await view.page.getByRole("button", { name: /^History \(\d{4}\)$/ }).waitFor();
          // Timed in the page: from the click to the frame after the rows are drawn.
          histories.push(
            await view.page.evaluate(
              () =>
                new Promise<number>((resolve) => {
                  const t0 = performance.now();
                  document.querySelector<HTMLButtonElement>("#variation-history-toggle")?.click();
                  const look = (): void => {
                    if (document.querySelector(".history-row") !== null) requestAnimationFrame(() => resolve(performance.now() - t0));
                    else requestAnimationFrame(look);
                  };
                  look();
                }),
            ),
          );
          // An old one, found by its idea: the last row is the oldest of its twenty.
          await view.page.locator("#variation-search").fill(`idea number ${7 + run}:`);
          await view.page.locator(".history-row").nth(19).waitFor();
          opens.push(
            await view.page.evaluate(
              () =>
                new Promise<number>((resolve) => {
                  const rows = document.querySelectorAll(".history-row");
                  const t0 = performance.now();
                  rows[rows.length - 1]?.querySelector<HTMLButtonElement>("button")?.click();
                  // The clip is on the roll when the page says so.
                  const look = (): void => {
                    if (
                      /Open a kept variation/.test(document.querySelector("#said-politely")?.textContent ?? "") ||
                      performance.now() - t0 > 5000
                    )
                      requestAnimationFrame(() => resolve(performance.now() - t0));
                    else requestAnimationFrame(look);
                  };
                  look();
                }),
            ),
          );
        } finally {
          await view.close();
        }
      }
      const what =
        { none: "no kept variations", single: "1,000 in the single key", indexed: "1,040 in the index and answers keys" }[session] ??
        session;
      console.log(
        `${what}: start to the clip on the roll median ${ms(median(starts))} (best ${ms(Math.min(...starts))}, runs ${starts.map((x) => x.toFixed(0)).join(", ")})` +
          (session === "none"
            ? ""
            : `; start to the history searchable ("ui: variations loaded") median ${ms(median(searchable))} (runs ${searchable.map((x) => x.toFixed(0)).join(", ")}); ` +
              `opening the history (click to the frame after its first 60 rows) median ${ms(median(histories))}; ` +
              `opening an old variation (click to the frame after its notes are on the roll) median ${ms(median(opens))}`),
      );
      if (session !== "none") console.log(`  after those runs: ${JSON.stringify(storedBytes(host, session))}`);
    }
  } finally {
    await host.close();
  }
}

if (process.env["ONLY_LOAD"] === undefined) await framesWhileStreaming();
if (process.env["ONLY_FRAMES"] === undefined) await loadWithThousand();
