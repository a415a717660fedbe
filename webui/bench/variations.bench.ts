// Variation benchmarks in Chromium against the page test host (figures, never assertions):
//  1. the page's frame intervals while four variations stream onto their cards and the roll's clip plays;
//  2. a project with 1,000 kept variations: their storage size, the native read, reading them
//     in the page, and the page's start to the clip on the roll with them and without.
//   QUARVEL_PAGE_HOST=… QUARVEL_PAGE=… scripts/test-env.sh npm run bench variations   (from webui/;
//   ONLY_FRAMES=1 or ONLY_LOAD=1 runs one of the two)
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
  withRecord,
  type VariationRecord,
} from "../src/state/variationHistory";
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

async function loadWithThousand(): Promise<void> {
  const records = thousandRecords();
  const stored = storedForm(records);
  const text = JSON.stringify(stored);
  const parse: number[] = [];
  for (let i = 0; i < 7; ++i) {
    const t0 = performance.now();
    readVariationRecords(JSON.parse(text));
    parse.push(performance.now() - t0);
  }
  const host = await startPageHost();
  try {
    for (const [session, withRecords] of [
      ["none", false],
      ["thousand", true],
    ] as const) {
      await settingsFor(host, "http://127.0.0.1:9/v1", session);
      await host.invoke("storage.write", { key: projectStorageKey(session), value: { entries: [], current: answerClip(0) } });
      if (withRecords) await host.invoke("storage.write", { key: variationsStorageKey(session), value: stored });
      const reads: number[] = [];
      const writes: number[] = [];
      if (withRecords)
        for (let i = 0; i < 5; ++i) {
          let t0 = performance.now();
          await host.invoke("storage.read", { key: variationsStorageKey(session) });
          reads.push(performance.now() - t0);
          t0 = performance.now();
          await host.invoke("storage.write", { key: variationsStorageKey(session), value: stored });
          writes.push(performance.now() - t0);
        }
      const starts: number[] = [];
      const histories: number[] = [];
      for (let run = 0; run < 5; ++run) {
        const view = await openPage(host, { viewport: { width: 1280, height: 800 } });
        try {
          await pollUntil(
            async () => ((await view.page.locator(".roll canvas").getAttribute("data-notes")) === "240" ? true : undefined),
            15_000,
            "the clip",
            5,
          );
          starts.push(await view.page.evaluate(() => performance.now()));
          if (withRecords) {
            await view.page.locator(".topbar").click();
            await view.page.keyboard.press("v");
            // The button counts what has loaded; the log line of an earlier run would match too soon.
            await view.page.getByRole("button", { name: "History (1000)" }).waitFor();
            // Timed in the page: from the click to the frame after the rows are drawn.
            const timeOpening = () =>
              view.page.evaluate(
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
              );
            const cold = await timeOpening();
            await view.page.locator("#variation-history-toggle").click();
            await view.page.locator(".history-row").first().waitFor({ state: "detached" });
            const warm = await timeOpening();
            histories.push(cold, warm);
          }
        } finally {
          await view.close();
        }
      }
      const s = starts.sort((a, b) => a - b);
      console.log(
        `start to the clip on the roll, ${withRecords ? "1,000 kept variations" : "no kept variations"}: median ${percentile(s, 0.5).toFixed(0)} ms, best ${(s[0] ?? NaN).toFixed(0)} ms over ${s.length} runs`,
      );
      if (withRecords) {
        const r = reads.sort((a, b) => a - b);
        const p = parse.sort((a, b) => a - b);
        const h = histories.sort((a, b) => a - b);
        console.log(
          `1,000 kept variations: stored ${(text.length / 1e6).toFixed(2)} MB (${records.filter((x) => x.answer !== null).length} with their answer text); ` +
            `"storage.read" round trip median ${percentile(r, 0.5).toFixed(0)} ms, "storage.write" ${percentile(
              writes.sort((a, b) => a - b),
              0.5,
            ).toFixed(0)} ms; parsing and reading them (node) median ${percentile(p, 0.5).toFixed(0)} ms; ` +
            `opening the history (click to the frame after its first 60 rows, first and second time) median ${percentile(h, 0.5).toFixed(0)} ms`,
        );
      }
    }
  } finally {
    await host.close();
  }
}

if (process.env["ONLY_LOAD"] === undefined) await framesWhileStreaming();
if (process.env["ONLY_FRAMES"] === undefined) await loadWithThousand();
