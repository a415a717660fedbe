// Feel and harmony on the real page: swing by the keyboard and humanise by the mouse, each shown
// on the roll while its amount moves and landing as one edit that undo takes back; a typed chord
// progression reaching the model in the request; a 7/8 clip drawn in its beat groups.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { withIds } from "../src/music/clip";
import { clipToMidi } from "../src/music/midiFile";
import { startFakeModelServices, type FakeModelServices } from "./fakes";
import {
  openPage,
  pollUntil,
  projectSession,
  settledClip,
  startPageHost,
  storedClip,
  useService,
  type OpenPage,
  type PageHost,
  type StoredClip,
} from "./harness";

const startsOf = (c: StoredClip): number[] =>
  c.tracks.flatMap((t) => t.notes.map((n) => Math.round(n.start * 1000) / 1000)).sort((a, b) => a - b);

describe("feel tools and the chord lane", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  let session = "";
  const files = mkdtempSync(join(tmpdir(), "quarvel-feel-"));
  const settled = (check: (c: StoredClip) => boolean, what: string) => settledClip(host, session, check, what);
  const straight = Array.from({ length: 8 }, (_, i) => i * 0.5);

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    await host.setHost({ bpm: 100, timeSig: [4, 4] });
    await useService(host, service.urls.openai, "llama3.1:8b");
    view = await openPage(host);
    session = await projectSession(host);
    const clip = withIds({
      tempo: 100,
      lengthBeats: 4,
      tracks: [
        {
          name: "Keys",
          program: 0,
          isDrums: false,
          notes: straight.map((start, i) => ({ pitch: 60 + (i % 3) * 4, start, duration: 0.5, velocity: 90 })),
        },
      ],
    });
    const file = join(files, "eighths.mid");
    writeFileSync(file, clipToMidi(clip, { timeSig: [4, 4] }));
    await host.dropFile(file);
    await settled((c) => c.tracks.length === 1 && c.tracks[0]?.notes.length === 8, "the dropped clip");
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
    rmSync(files, { recursive: true, force: true });
  });

  it("swings the clip from the keyboard, previewing each step of the amount, and undo takes it back", async () => {
    const page = view.page;
    await page.locator(".roll canvas").focus();
    await page.keyboard.press("f");
    const strip = page.getByRole("toolbar", { name: "Feel" });
    await strip.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Feel tool");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Swing amount");
    for (let i = 0; i < 6; ++i) await page.keyboard.press("ArrowRight");
    await strip.getByText("66 %").waitFor();
    await strip.getByText("Preview on the whole clip").waitFor();
    // A preview is not an edit: the kept clip is still straight, and no note moved under the arrows.
    assert.deepEqual(startsOf((await storedClip(host, session)) as StoredClip), straight);
    await view.screenshot("feel-swing-preview");
    await page.keyboard.press("Enter");
    const swung = await settled((c) => startsOf(c)[1] === 0.66, "the swung clip");
    assert.deepEqual(startsOf(swung), [0, 0.66, 1, 1.66, 2, 2.66, 3, 3.66]);
    await page.keyboard.press("Escape");
    await strip.waitFor({ state: "detached" });
    // The roll takes the focus back, so its keys work at once.
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "CANVAS");
    await page.keyboard.press("Control+z");
    await settled((c) => startsOf(c)[1] === 0.5, "the swing undone");
  });

  it("humanises with the mouse: dragging the amount previews, Apply lands one edit, Undo takes it back", async () => {
    const page = view.page;
    await page.locator(".roll canvas").focus();
    await page.keyboard.press("f");
    const strip = page.getByRole("toolbar", { name: "Feel" });
    await strip.getByLabel("Feel tool").selectOption("humanise");
    const slider = strip.getByLabel("Humanise amount");
    const box = await slider.boundingBox();
    assert.ok(box !== null);
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 4 });
    await strip.getByText("Preview on the whole clip").waitFor();
    const duringDrag = await pollUntil(
      async () => {
        const text = await strip.locator("output").textContent();
        return text !== null && text !== "50 %" ? text : undefined;
      },
      5000,
      "the amount following the mouse",
    );
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 4 });
    assert.notEqual(await strip.locator("output").textContent(), duringDrag);
    await page.mouse.up();
    const before = (await storedClip(host, session)) as StoredClip;
    assert.ok(before.tracks[0]?.notes.every((n) => n.velocity === 90));
    await strip.getByRole("button", { name: "Apply" }).click();
    const human = await settled((c) => c.tracks[0]?.notes.some((n) => n.velocity !== 90) === true, "the humanised clip");
    for (const n of human.tracks[0]?.notes ?? []) {
      assert.ok(n.velocity >= 1 && n.velocity <= 127);
      assert.ok(n.start >= 0 && n.start < 4);
    }
    await page.getByRole("button", { name: "Undo", exact: true }).click();
    await settled((c) => c.tracks[0]?.notes.every((n) => n.velocity === 90) === true && startsOf(c)[1] === 0.5, "the humanise undone");
    await strip.getByRole("button", { name: "Close" }).click();
    assert.deepEqual(view.pageErrors, []);
  });

  it("takes a groove from a dropped MIDI file and puts the clip in it, as one edit", async () => {
    const page = view.page;
    const offsets = [0, 2, -1, 2, 0, 3, 0, 1].map((k) => k / 48);
    const played = withIds({
      tempo: 100,
      lengthBeats: 8,
      tracks: [
        {
          name: "Played",
          program: 0,
          isDrums: false,
          notes: [0, 1].flatMap((bar) =>
            offsets.map((o, i) => ({
              pitch: 40,
              start: Math.max(0, bar * 4 + i * 0.5 + o),
              duration: 0.25,
              velocity: i % 2 === 0 ? 110 : 70,
            })),
          ),
        },
      ],
    });
    const file = join(files, "my pocket.mid");
    writeFileSync(file, clipToMidi(played, { timeSig: [4, 4] }));
    await page.locator(".roll canvas").focus();
    await page.keyboard.press("f");
    const strip = page.getByRole("toolbar", { name: "Feel" });
    await strip.getByLabel("Feel tool").selectOption("groove");
    // With the groove tool open, a dropped MIDI file becomes a groove instead of the clip.
    await host.dropFile(file);
    await strip.getByLabel("Groove", { exact: true }).locator("option", { hasText: "my pocket (16 notes)" }).waitFor({ state: "attached" });
    await strip.getByRole("button", { name: "Apply" }).click();
    const grooved = await settled((c) => startsOf(c)[1] !== 0.5, "the grooved clip");
    startsOf(grooved).forEach((start, i) =>
      assert.ok(Math.abs(start - (i * 0.5 + (offsets[i] as number))) < 0.002, `note ${i} at ${start}`),
    );
    assert.deepEqual(grooved.tracks[0]?.notes.map((n) => n.velocity).sort(), [110, 110, 110, 110, 70, 70, 70, 70]);
    const stored = JSON.parse(await host.invoke("storage.read", { key: `quarvel-project-${session}` })) as {
      result: { grooves?: Array<{ name: string }> };
    };
    assert.deepEqual(
      stored.result.grooves?.map((g) => g.name),
      ["my pocket"],
    );
    await strip.getByRole("button", { name: "Close" }).click();
    await page.keyboard.press("Control+z");
    await settled((c) => startsOf(c)[1] === 0.5, "the groove undone");
  });

  it("a typed progression is on the roll's lane and in the request the model service receives", async () => {
    const page = view.page;
    await page.locator(".roll canvas").focus();
    await page.keyboard.press("l");
    await page.keyboard.type("Dm7 | G7 | Cmaj7 / A7");
    await page.keyboard.press("Enter");
    await pollUntil(
      async () => ((await page.locator(".roll canvas").getAttribute("data-chords")) === "Dm7 G7 Cmaj7 A7" ? true : undefined),
      5000,
      "the lane on the roll",
    );
    // Following the lane, the keys mark the chord's tones: the accent colour appears on the keyboard.
    await page.getByLabel("Follow the chord lane").check();
    const keyMarks = () =>
      page.evaluate(() => {
        const c = document.querySelector<HTMLCanvasElement>(".roll canvas");
        const ctx = c?.getContext("2d");
        if (c === null || c === undefined || ctx === null || ctx === undefined) return 0;
        const dpr = window.devicePixelRatio || 1;
        const column = ctx.getImageData(Math.round(42 * dpr), 0, 1, c.height).data;
        let marks = 0;
        for (let i = 0; i < column.length; i += 4) if (column[i] === 111 && column[i + 1] === 211 && column[i + 2] === 174) marks += 1;
        return marks;
      });
    await pollUntil(async () => ((await keyMarks()) > 0 ? true : undefined), 5000, "the chord's tones marked on the keys");
    await view.screenshot("feel-chord-lane");
    await page.getByLabel("Follow the chord lane").uncheck();
    await pollUntil(async () => ((await keyMarks()) === 0 ? true : undefined), 5000, "the keys unmarked");
    service.queueGenerate({ kind: "clip" });
    await page.getByRole("button", { name: "Continue" }).click();
    await pollUntil(async () => (service.requestsTo("openai", "generate").length > 0 ? true : undefined), 15_000, "the request");
    const body = JSON.stringify(service.requestsTo("openai", "generate").at(-1)?.json);
    assert.match(body, /Chords, one cell per bar from the clip's first bar: Dm7 \| G7 \| Cmaj7 \/ A7/);
    assert.match(body, /0 Dm7, 4 G7, 8 Cmaj7, 10 A7/);
    // The answer's check line says how many of its notes on strong beats are chord tones.
    await page
      .getByText(/Chord tones on strong beats: \d+ of \d+\./)
      .first()
      .waitFor({ timeout: 15_000 });
    // The lane is kept with the project.
    const stored = JSON.parse(await host.invoke("storage.read", { key: `quarvel-project-${session}` })) as {
      result: { chords?: Array<{ name: string }> };
    };
    assert.deepEqual(
      stored.result.chords?.map((c) => c.name),
      ["Dm7", "G7", "Cmaj7", "A7"],
    );
  });

  it("draws a 7/8 clip in its beat groups and states the grouping in the request", async () => {
    const page = view.page;
    // The host tells the page of a change with its tempo; the meter comes along.
    await host.setHost({ bpm: 101, timeSig: [7, 8] });
    const canvas = page.locator(".roll canvas");
    await pollUntil(async () => ((await canvas.getAttribute("data-groups")) === "2+2+3" ? true : undefined), 5000, "7/8 in groups");
    await canvas.focus();
    await page.keyboard.press("0");
    // Beat lines at each group's start, fainter lines at the other eighths: read off the canvas.
    const read = () =>
      page.evaluate(() => {
        const c = document.querySelector<HTMLCanvasElement>(".roll canvas");
        const ctx = c?.getContext("2d");
        if (c === null || c === undefined || ctx === null || ctx === undefined) return null;
        const dpr = window.devicePixelRatio || 1;
        const width = c.width / dpr - 44;
        const length = Number(c.getAttribute("data-length") ?? "0");
        const pxPerBeat = Math.min(400, Math.max(4, width / Math.max(4, length)));
        const at = (beat: number): string => {
          const x = Math.round((44 + Math.round(beat * pxPerBeat)) * dpr);
          const px = ctx.getImageData(x, Math.round(41 * dpr), 1, 1).data;
          return `${px[0]},${px[1]},${px[2]}`;
        };
        return { groups: [1, 2].map(at), eighths: [0.5, 1.5, 2.5, 3].map(at), bar: at(3.5) };
      });
    // The roll may still be settling (fitting its room, sizing its labels) when the first frame
    // in groups is drawn: wait for a frame where every line is where the groups put it.
    const settled = (got: Awaited<ReturnType<typeof read>>): boolean =>
      got !== null &&
      new Set(got.groups).size === 1 &&
      new Set(got.eighths).size === 1 &&
      got.groups[0] !== got.eighths[0] &&
      got.bar !== got.groups[0];
    const colours = await pollUntil(
      async () => {
        const got = await read();
        return settled(got) ? got : undefined;
      },
      10_000,
      "the roll redrawn in groups",
    ).catch(async () => read());
    assert.ok(colours !== null);
    assert.equal(new Set(colours.groups).size, 1, JSON.stringify(colours));
    assert.equal(new Set(colours.eighths).size, 1, JSON.stringify(colours));
    assert.notEqual(colours.groups[0], colours.eighths[0], JSON.stringify(colours));
    assert.notEqual(colours.bar, colours.groups[0], JSON.stringify(colours));
    await view.screenshot("feel-seven-eight");

    await page.getByLabel("Beat groups").selectOption("3+2+2");
    await pollUntil(async () => ((await canvas.getAttribute("data-groups")) === "3+2+2" ? true : undefined), 5000, "7/8 regrouped");
    service.queueGenerate({ kind: "clip" });
    const asked = service.requestsTo("openai", "generate").length;
    await page.getByRole("button", { name: "Continue" }).click();
    await pollUntil(async () => (service.requestsTo("openai", "generate").length > asked ? true : undefined), 15_000, "the request");
    const body = JSON.stringify(service.requestsTo("openai", "generate").at(-1)?.json);
    assert.match(body, /Meter: 7\/8, each bar grouped 3\+2\+2 eighths/);
    assert.deepEqual(view.pageErrors, []);
  });
});
