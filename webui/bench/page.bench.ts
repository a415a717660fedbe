// Page benchmarks in Chromium against the page test host (figures, never assertions):
//  1. the roll's frame intervals with a clip of 10,000 notes while the play head moves;
//  2. from a model's reply leaving the service to the first block the synth makes audible;
//  3. the page's start to interactive in a project with 50 takes.
//   QUARVEL_PAGE_HOST=… QUARVEL_PAGE=… scripts/test-env.sh npm run bench   (from webui/)
import { describeFrames, frameIntervals, percentile } from "./frames";
import { startFakeModelServices } from "../e2e/fakes";
import { openPage, pollUntil, startPageHost } from "../e2e/harness";
import { withIds } from "../src/music/clip";
import { projectStorageKey } from "../src/state/project";
import { takeClipKey, takeClipValue } from "../src/state/takeLibrary";
import { takeNames, takeRecord, takesStorageKey, takesValue } from "../src/state/takes";

function denseClip(notes: number) {
  const tracks = Array.from({ length: 8 }, (_, t) => ({
    name: `Track ${t + 1}`,
    program: t * 8,
    isDrums: false,
    notes: [] as Array<{ pitch: number; start: number; duration: number; velocity: number }>,
  }));
  for (let i = 0; i < notes; ++i) {
    tracks[i % 8]?.notes.push({ pitch: 36 + ((i * 7) % 48), start: i * 0.0625, duration: 0.5, velocity: 60 + (i % 60) });
  }
  return { tempo: 120, lengthBeats: Math.ceil(notes * 0.0625) + 4, tracks };
}

async function rollFrames(): Promise<void> {
  const host = await startPageHost();
  try {
    await host.invoke("project.setSession", { id: "bench" });
    await host.invoke("storage.write", {
      key: "quarvel-settings",
      value: {
        services: [{ id: "b", kind: "compatible", label: "Bench", baseUrl: "http://127.0.0.1:9/v1", model: "m" }],
        activeServiceId: "b",
      },
    });
    await host.invoke("storage.write", { key: projectStorageKey("bench"), value: { entries: [], current: denseClip(10_000) } });
    const view = await openPage(host, { viewport: { width: 1600, height: 1000 } });
    try {
      await pollUntil(
        async () => ((await view.page.locator(".roll canvas").getAttribute("data-notes")) === "10000" ? true : undefined),
        15_000,
        "the dense clip",
      );
      // Zoomed out so that every note is in view and drawn.
      await view.page.locator(".roll canvas").focus();
      for (let i = 0; i < 12; ++i) await view.page.keyboard.press("-");
      await view.page.getByRole("button", { name: /Play/ }).click();
      const intervals = await frameIntervals(view.page);
      console.log(`roll, 10,000 notes, playing, 1600x1000, 5 s: ${describeFrames(intervals)}`);
    } finally {
      await view.close();
    }
  } finally {
    await host.close();
  }
}

async function replyToSound(): Promise<void> {
  const service = await startFakeModelServices();
  const host = await startPageHost();
  try {
    await host.invoke("storage.write", {
      key: "quarvel-settings",
      value: {
        services: [{ id: "b", kind: "compatible", label: "Bench", baseUrl: `${service.urls.openai}`, model: "llama3.1:8b" }],
        activeServiceId: "b",
      },
    });
    const view = await openPage(host);
    try {
      await view.page.getByLabel("Idea").fill("a short idea");
      const figures: number[] = [];
      for (let run = 0; run < 7; ++run) {
        await view.page
          .getByRole("button", { name: /Stop/ })
          .click({ timeout: 500 })
          .catch(() => undefined);
        await host.waitForLevel("silence", 10_000);
        service.queueGenerate({ kind: "clip" });
        const before = service.requests.length;
        await view.page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
        // The fake answers as soon as the request arrives; that moment starts the clock.
        const answered = await pollUntil(
          async () => (service.requests.length > before ? performance.now() : undefined),
          10_000,
          "the request",
          1,
        );
        const heard = await pollUntil(async () => ((await host.level()).peak > 1e-4 ? performance.now() : undefined), 10_000, "sound", 1);
        figures.push(heard - answered);
      }
      const sorted = figures.sort((a, b) => a - b);
      console.log(
        `model reply to first audible block: median ${percentile(sorted, 0.5).toFixed(1)} ms, ` +
          `best ${(sorted[0] ?? NaN).toFixed(1)} ms, worst ${(sorted[sorted.length - 1] ?? NaN).toFixed(1)} ms over ${sorted.length} runs ` +
          `(level read every ~1 ms, 160 ms window, 512-frame blocks at 48 kHz)`,
      );
    } finally {
      await view.close();
    }
  } finally {
    await host.close();
    await service.close();
  }
}

async function startWithFiftyTakes(): Promise<void> {
  const host = await startPageHost();
  try {
    await host.invoke("project.setSession", { id: "fifty" });
    await host.invoke("storage.write", {
      key: "quarvel-settings",
      value: {
        services: [{ id: "b", kind: "compatible", label: "Bench", baseUrl: "http://127.0.0.1:9/v1", model: "m" }],
        activeServiceId: "b",
      },
    });
    const model = denseClip(400);
    const clip = withIds(model);
    const records = [];
    for (let i = 0; i < 50; ++i) {
      const time = new Date(Date.UTC(2026, 11, 1, 10, i));
      const names = takeNames(`idea number ${i}`, time);
      await host.invoke("storage.write", {
        key: takeClipKey(names.folder),
        value: takeClipValue({ clip: model, timeSig: [4, 4], midiName: names.folder }),
      });
      records.push(takeRecord(clip, names, "", time, { path: `/takes/${names.folder}/${names.midi}`, folder: `/takes/${names.folder}` }));
    }
    await host.invoke("storage.write", { key: takesStorageKey("fifty"), value: takesValue(records) });
    await host.invoke("storage.write", { key: projectStorageKey("fifty"), value: { entries: [], current: model } });
    const figures: number[] = [];
    for (let run = 0; run < 5; ++run) {
      const view = await openPage(host, { viewport: { width: 1280, height: 800 } });
      try {
        // Interactive: the clip is on the roll and the takes list shows its first page (30 takes).
        await pollUntil(
          async () => ((await view.page.locator(".roll canvas").getAttribute("data-notes")) === "400" ? true : undefined),
          15_000,
          "the clip",
          5,
        );
        await view.page.keyboard.press("t");
        await pollUntil(
          async () => ((await view.page.locator(".takes-list li").count()) >= 30 ? true : undefined),
          15_000,
          "the takes list",
          5,
        );
        figures.push(await view.page.evaluate(() => performance.now()));
      } finally {
        await view.close();
      }
    }
    const sorted = figures.sort((a, b) => a - b);
    console.log(
      `start to interactive with 50 takes (navigation start → clip on the roll and the takes list's first 30 shown): median ${percentile(sorted, 0.5).toFixed(0)} ms, ` +
        `best ${(sorted[0] ?? NaN).toFixed(0)} ms over ${sorted.length} runs`,
    );
  } finally {
    await host.close();
  }
}

await rollFrames();
await replyToSound();
await startWithFiftyTakes();
