// How long the feel tools and the chord lane's work take on 10,000 notes (figures, never
// assertions): each must fit in one frame (16.7 ms) for its preview to follow a dragged amount.
//  1. each tool's edit applied to the whole clip, under node (the same V8 as the page's Chromium);
//  2. with QUARVEL_PAGE_HOST and QUARVEL_PAGE set (as `npm run bench` has them), in the page: from
//     the amount slider's input event to the next frame, the roll redrawn with the preview.
//   npm run bench:feel      or, with the page part (all page benchmarks, or "-- feel" for these),
//   QUARVEL_PAGE_HOST=… QUARVEL_PAGE=… ../scripts/test-env.sh npm run bench
import type { Clip } from "../src/music/clip";
import { detectChords, parseProgression } from "../src/music/chords";
import type { Edit } from "../src/music/edits";
import { accentPresets, accents, applyGroove, extractGroove, humanise, swing } from "../src/music/feel";
import { fitToChords } from "../src/music/harmony";

function denseClip(notes: number): Clip {
  const tracks = Array.from({ length: 8 }, (_, t) => ({
    id: `t${t}`,
    name: `Track ${t + 1}`,
    program: t * 8,
    isDrums: false,
    notes: [] as Clip["tracks"][number]["notes"],
  }));
  for (let i = 0; i < notes; ++i) {
    // Sixteenths with a little played looseness, over 8 tracks.
    tracks[i % 8]?.notes.push({
      id: `n${i}`,
      pitch: 36 + ((i * 7) % 48),
      start: Math.floor(i / 2) * 0.25 + ((i * 13) % 7) * 0.004,
      duration: 0.5,
      velocity: 60 + (i % 60),
    });
  }
  return { tempo: 120, lengthBeats: Math.ceil(notes / 8) + 4, tracks };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1] ?? NaN;
}

/** CPU time of each run (the machine is shared with builds, so wall time says more about them). */
function time(what: string, run: () => unknown, runs = 25): void {
  run();
  const figures: number[] = [];
  const walls: number[] = [];
  for (let r = 0; r < runs; ++r) {
    const t0 = performance.now();
    const before = process.cpuUsage();
    run();
    const used = process.cpuUsage(before);
    walls.push(performance.now() - t0);
    figures.push((used.user + used.system) / 1000);
  }
  console.log(
    `${what}: CPU median ${median(figures).toFixed(2)} ms, max ${Math.max(...figures).toFixed(2)} ms; wall median ${median(walls).toFixed(2)} ms (${runs} runs)`,
  );
}

function pureTools(): void {
  const clip = denseClip(10_000);
  const ids = clip.tracks.flatMap((t) => t.notes.map((n) => n.id));
  const played = clip.tracks.flatMap((t) => t.notes);
  const groove = extractGroove(played, [4, 4], 0.25, "bench");
  const lane = parseProgression(Array.from({ length: 80 }, (_, i) => ["Am", "F", "C", "G7"][i % 4]).join(" | "), [4, 4]);
  const chords = lane.ok ? lane.chords : [];
  const apply = (make: () => Edit) => () => make().apply(clip);
  console.log("feel tools on 10,000 notes (8 tracks, all selected), under node:");
  time(
    "  swing 8ths 66 %",
    apply(() => swing(ids, "8th", 66, [4, 4])),
  );
  time(
    "  humanise 80 %",
    apply(() => humanise(ids, { amount: 0.8, seed: 7 }, [4, 4], [1, 1, 1, 1])),
  );
  time(
    "  accents 60 %",
    apply(() => accents(ids, accentPresets[1]!.shape, 0.6, [4, 4], [1, 1, 1, 1])),
  );
  time(
    "  groove 70 %",
    apply(() => applyGroove(ids, groove!, 0.7, [4, 4])),
  );
  time("  groove taken from the notes", () => extractGroove(played, [4, 4], 0.25, "bench"));
  time("  fit to chords (plan and edit)", () =>
    fitToChords(clip, ids, chords, {
      key: "C",
      scale: "major",
      timeSig: [4, 4],
      groups: [1, 1, 1, 1],
      chromaticAllowance: 0.25,
    }).edit.apply(clip),
  );
  time("  chords detected per half bar", () => detectChords(clip, [4, 4], "half"));
}

async function previewInPage(): Promise<void> {
  const { openPage, pollUntil, startPageHost } = await import("../e2e/harness");
  const { toModelClip } = await import("../src/music/clip");
  const { projectStorageKey } = await import("../src/state/project");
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
    await host.invoke("storage.write", {
      key: projectStorageKey("bench"),
      value: { entries: [], current: toModelClip(denseClip(10_000)) },
    });
    const view = await openPage(host, { viewport: { width: 1600, height: 1000 } });
    try {
      const page = view.page;
      await pollUntil(
        async () => ((await page.locator(".roll canvas").getAttribute("data-notes")) === "10000" ? true : undefined),
        15_000,
        "the dense clip",
      );
      await page.locator(".roll canvas").focus();
      for (let i = 0; i < 12; ++i) await page.keyboard.press("-");
      await page.keyboard.press("f");
      console.log("the amount dragged in the page, 10,000 notes in view, 1600x1000: input event → next frame");
      for (const tool of ["swing", "humanise", "accents"]) {
        await page.getByLabel("Feel tool").selectOption(tool);
        const figures = await page.evaluate(
          async (name) => {
            const slider = document.querySelector<HTMLInputElement>(`input[aria-label="${name} amount"]`);
            if (slider === null) return { out: [], sync: [] };
            const out: number[] = [];
            const sync: number[] = [];
            const lo = Number(slider.min);
            const hi = Number(slider.max);
            for (let i = 0; i < 30; ++i) {
              const t0 = performance.now();
              slider.value = String(lo + ((i * 7) % (hi - lo + 1)));
              slider.dispatchEvent(new Event("input", { bubbles: true }));
              sync.push(performance.now() - t0);
              await new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
              out.push(performance.now() - t0);
            }
            return { out, sync };
          },
          tool === "swing" ? "Swing" : tool === "humanise" ? "Humanise" : "Accents",
        );
        // Two frames are awaited: the one that draws the preview, and the next, which shows it has been painted.
        console.log(
          `  ${tool}: the input handler (the tool on every note) median ${median(figures.sync).toFixed(2)} ms, max ${Math.max(...figures.sync).toFixed(2)} ms; ` +
            `to the second frame after the input median ${median(figures.out).toFixed(2)} ms, max ${Math.max(...figures.out).toFixed(2)} ms (30 inputs)`,
        );
      }
    } finally {
      await view.close();
    }
  } finally {
    await host.close();
  }
}

pureTools();
if (process.env["QUARVEL_PAGE_HOST"] !== undefined && process.env["QUARVEL_PAGE"] !== undefined) await previewInPage();
