// What a musician sees of the roll and the window: drum tracks drawn as named lanes, the view
// following a clip that Continue made longer, tooltips inside the window at every edge, and the
// Standalone app's "no audio output" line with its way to the audio settings.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startFakeModelServices, type FakeModelServices } from "./fakes";
import type { FakeClip } from "./fakes/replies";
import {
  openPage,
  pollUntil,
  projectSession,
  settledClip,
  startPageHost,
  useService,
  type OpenPage,
  type PageHost,
  type StoredClip,
} from "./harness";

const n = (pitch: number, start: number, duration = 1, velocity = 90) => ({ pitch, start, duration, velocity });

/** Two bars of keys over a kick, snare and closed-hat beat. */
const groove = (from: number): FakeClip => ({
  tempo: 96,
  lengthBeats: 8,
  tracks: [
    { name: "Keys", program: 4, isDrums: false, notes: [n(60, from, 4), n(64, from, 4), n(62, from + 4, 4), n(65, from + 4, 4)] },
    {
      name: "Drums",
      program: 0,
      isDrums: true,
      notes: [0, 1, 2, 3, 4, 5, 6, 7].flatMap((b) => [n(42, from + b, 0.25, 70), n(b % 2 === 0 ? 36 : 38, from + b, 0.25, 100)]),
    },
  ],
});

describe("the roll and the window as a musician meets them", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  let session = "";
  const settled = (check: (c: StoredClip) => boolean, what: string) => settledClip(host, session, check, what);
  const canvas = () => view.page.locator(".roll canvas");
  /** The beats the roll shows, as it reports them after drawing. */
  const shown = async (): Promise<[number, number]> => {
    const text = (await canvas().getAttribute("data-view")) ?? "0-0";
    const [from, to] = text.split("-").map(Number);
    return [from ?? 0, to ?? 0];
  };

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    await useService(host, service.urls.openai, "llama3.1:8b");
    view = await openPage(host);
    session = await projectSession(host);
    const page = view.page;
    await page.getByLabel("Idea").fill("a slow groove, 2 bars");
    service.queueGenerate({ kind: "clip", clip: groove(0) });
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await settled((c) => c.tracks.some((t) => t.name === "Drums"), "the groove");
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("draws a drum track as lanes named as drummers name them, draws into a lane by its drum, moves a drum lane by lane by keys, and gives the keys back for a pitched track", async () => {
    const page = view.page;
    assert.equal(await canvas().getAttribute("data-lanes"), null, "a pitched track is worked on first: piano keys");
    await page.locator(".track-text", { hasText: "Drums" }).click();
    await pollUntil(async () => (await canvas().getAttribute("data-lanes")) ?? undefined, 5000, "the drum lanes");
    assert.equal(await canvas().getAttribute("data-lanes"), "Open hat, Closed hat, Snare, Kick");
    assert.match(await page.locator("#roll-description").innerText(), /Drum lanes, top to bottom: Open hat, Closed hat, Snare, Kick\./);
    await view.screenshot("roll-drum-lanes");

    // A double click in the top lane draws an open hat there; the lanes are as tall as the roll allows.
    const box = await canvas().boundingBox();
    assert.ok(box !== null);
    const rowHeight = Math.max(14, Math.min(32, (box.height - 38) / 4));
    await page.mouse.dblclick(box.x + box.width * 0.3, box.y + 38 + rowHeight / 2);
    const drawn = await settled((c) => c.tracks.some((t) => t.isDrums && t.notes.some((x) => x.pitch === 46)), "an open hat drawn");
    assert.equal(drawn.tracks.find((t) => t.isDrums)?.notes.filter((x) => x.pitch === 46).length, 1);

    // The keyboard reads the same names.
    await canvas().focus();
    await page.keyboard.press("Home");
    await pollUntil(
      async () => ((await page.locator("#said-politely").innerText()).match(/^(Kick|Snare|Closed hat|Open hat), bar 1/) ? true : undefined),
      5000,
      "the first drum said by name",
    );
    await page.keyboard.press("Control+z");
    await settled((c) => !c.tracks.some((t) => t.notes.some((x) => x.pitch === 46)), "the open hat undone");

    // Alt+Up moves a drum to the next lane: the closed hat on the first beat becomes an open hat, not a floor tom.
    await page.keyboard.press("Home");
    await pollUntil(
      async () => ((await page.locator("#said-politely").innerText()).startsWith("Closed hat, bar 1 beat 1") ? true : undefined),
      5000,
      "the closed hat on the first beat",
    );
    await page.keyboard.press("Alt+ArrowUp");
    const moved = await settled(
      (c) => c.tracks.some((t) => t.isDrums && t.notes.some((x) => x.pitch === 46 && x.start === 0)),
      "the hat opened",
    );
    assert.equal(moved.tracks.find((t) => t.isDrums)?.notes.filter((x) => x.pitch === 43).length, 0, "no floor tom");
    await page.keyboard.press("Control+z");
    await settled((c) => !c.tracks.some((t) => t.notes.some((x) => x.pitch === 46)), "the move undone");

    await page.locator(".track-text", { hasText: "Keys" }).click();
    await pollUntil(async () => ((await canvas().getAttribute("data-lanes")) === null ? true : undefined), 5000, "the keys back");
  });

  it("follows the clip when Continue makes it longer than the view", async () => {
    const page = view.page;
    await canvas().focus();
    for (let i = 0; i < 4; ++i) await page.keyboard.press("+");
    const zoomed = await pollUntil(async () => ((await shown())[1] < 8 ? shown() : undefined), 5000, "the view zoomed in");
    assert.ok(zoomed[1] < 8, "the clip's second bar is out of sight");
    service.queueGenerate({ kind: "clip", clip: groove(0) });
    await page.getByRole("button", { name: "Continue" }).click();
    await settled((c) => c.lengthBeats === 16, "the continuation");
    const after = await pollUntil(async () => ((await shown())[1] >= 16 ? shown() : undefined), 5000, "the view on the new bars");
    assert.ok(after[0] <= 8 && after[1] >= 16, `the new bars 3 and 4 are in sight: beats ${after.join("–")}`);
    await view.screenshot("roll-continued");
  });

  it("keeps every tooltip inside the window at its edges, at the smallest window and the default one", async () => {
    const page = view.page;
    for (const size of [
      { width: 720, height: 480 },
      { width: 960, height: 640 },
    ]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(300);
      // Every titled control within 80 px of an edge, where a tip is most likely cut.
      const spots = await page.evaluate(
        ({ width, height }) =>
          [...document.querySelectorAll<HTMLElement>("[title]")]
            .map((e) => ({ e, title: e.getAttribute("title") ?? "", box: e.getBoundingClientRect() }))
            .filter(
              ({ box }) => box.width > 0 && box.height > 0 && box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height,
            )
            .filter(({ box }) => box.left < 80 || box.top < 80 || width - box.right < 80 || height - box.bottom < 80)
            .map(({ e, title, box }) => ({ e, title, x: box.left + Math.min(box.width / 2, 20), y: box.top + box.height / 2 }))
            // Only what the pointer can reach there: not scrolled under the status line or a panel.
            .filter(({ e, x, y }) => e.contains(document.elementFromPoint(x, y)))
            .map(({ title, x, y }) => ({ title, x, y })),
        size,
      );
      assert.ok(spots.length >= 4, `titled controls near the edges at ${size.width} × ${size.height}: ${spots.length}`);
      for (const spot of spots) {
        await page.mouse.move(spot.x, spot.y);
        const tip = page.locator("#tip");
        await tip
          .waitFor({ state: "visible", timeout: 5000 })
          .catch(() => assert.fail(`no tip for "${spot.title}" at ${spot.x}, ${spot.y}`));
        assert.equal(await tip.innerText(), spot.title);
        const box = await tip.boundingBox();
        assert.ok(
          box !== null && box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height,
          `the tip of "${spot.title}" at ${size.width} × ${size.height} lies inside the window: ${JSON.stringify(box)}`,
        );
        await page.mouse.move(size.width / 2, size.height - 2);
        await tip.waitFor({ state: "hidden", timeout: 5000 });
      }
    }
    // The top bar's last button, at the right edge: its tip shows on keyboard focus too, and Esc hides it.
    const services = page.locator(".service-button");
    await services.focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    const tip = page.locator("#tip");
    await tip.waitFor({ state: "visible", timeout: 5000 });
    const box = await tip.boundingBox();
    assert.ok(box !== null && box.x + box.width <= 960, JSON.stringify(box));
    await view.screenshot("tooltip-right-edge");
    await page.keyboard.press("Escape");
    await tip.waitFor({ state: "hidden", timeout: 5000 });
    // While the control has the focus its title is held back (the web view would draw a second tip); it is back once the focus leaves.
    await page.keyboard.press("Shift+Tab");
    assert.match((await services.getAttribute("title")) ?? "", /^Model services/, "the title is back once the focus left");
  });

  it("says when the Standalone app has no audio output, plays nothing, and opens the audio settings from the line", async () => {
    const page = view.page;
    await page.setViewportSize({ width: 960, height: 640 });
    await host.standaloneAudio(false);
    await canvas().focus();
    await page.keyboard.press("Space");
    const line = page.locator(".no-output");
    await line.waitFor({ timeout: 5000 });
    assert.match(await line.innerText(), /No sound: Quarvel has no audio output, so nothing plays\./);
    assert.equal(await page.getByRole("button", { name: "Play", exact: true }).count(), 1, "Play did not turn into Stop");
    assert.equal(await page.locator(".position [aria-hidden=true]").innerText(), "1.1");
    await view.screenshot("no-audio-output");

    await line.getByRole("button", { name: "Audio settings…" }).click();
    await pollUntil(
      async () => ((await host.standaloneAudio()).settingsOpened === 1 ? true : undefined),
      5000,
      "the audio settings opened",
    );
    // The musician picks an output in the settings: the page notices and the line goes.
    await host.standaloneAudio(true);
    await line.waitFor({ state: "detached", timeout: 10_000 });
    await canvas().focus();
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Stop", exact: true }).waitFor({ timeout: 5000 });
    await page.keyboard.press("Space");
    assert.deepEqual(view.pageErrors, []);
  });
});
