// The page at a small and a large window, the large one at two device pixels per CSS pixel:
// screenshots kept as artefacts, no two controls overlapping, nothing scrolling sideways, and long
// names cut with an ellipsis but whole on hover.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { withIds } from "../src/music/clip";
import { clipToMidi } from "../src/music/midiFile";
import { layoutProblems, openPage, pollUntil, startPageHost, type OpenPage, type PageHost } from "./harness";

const longTrack = "Lead synth doubled an octave up for the last chorus with a slow filter sweep";
const longModel = "an-extremely-long-model-identifier-from-a-local-server-q4_K_M-instruct-32k";

describe("the page at small and large sizes", () => {
  let host: PageHost;
  let view: OpenPage | undefined;
  const files = mkdtempSync(join(tmpdir(), "quarvel-looks-"));

  before(async () => {
    host = await startPageHost();
    await host.invoke("storage.write", {
      key: "quarvel-settings",
      value: {
        services: [{ id: "x", kind: "compatible", label: "My local server", baseUrl: "http://127.0.0.1:9/v1", model: longModel }],
        activeServiceId: "x",
      },
    });
    view = await openPage(host);
    await host.waitForLog(/ui: project loaded/, 15_000);
    const clip = withIds({
      tempo: 96,
      lengthBeats: 16,
      tracks: [
        {
          name: longTrack,
          program: 81,
          isDrums: false,
          notes: [
            { pitch: 72, start: 0, duration: 2, velocity: 90 },
            { pitch: 76, start: 2, duration: 2, velocity: 90 },
          ],
        },
        { name: "Bass", program: 33, isDrums: false, notes: [{ pitch: 40, start: 0, duration: 4, velocity: 90 }] },
        { name: "Drums", program: 0, isDrums: true, notes: [{ pitch: 36, start: 0, duration: 0.25, velocity: 110 }] },
      ],
    });
    const file = join(files, "looks.mid");
    writeFileSync(file, clipToMidi(clip, { timeSig: [4, 4] }));
    assert.equal(await host.dropFile(file), true);
    await view.page.getByText(/Opened looks\.mid/).waitFor();
    // Each size reopens the page: the clip must be the project's first.
    const session = (JSON.parse(await host.invoke("project.getSession")) as { result: string }).result;
    await pollUntil(
      async () => {
        const reply = JSON.parse(await host.invoke("storage.read", { key: `quarvel-project-${session}` })) as {
          result: { current?: { tracks: unknown[] } } | null;
        };
        return reply.result?.current?.tracks.length === 3 ? true : undefined;
      },
      10_000,
      "the clip stored",
    );
    await view.close();
    view = undefined;
  });

  after(async () => {
    await view?.close();
    await host?.close();
    rmSync(files, { recursive: true, force: true });
  });

  const sizes = [
    { name: "small", width: 720, height: 480, deviceScaleFactor: 1 },
    { name: "default", width: 960, height: 640, deviceScaleFactor: 1 },
    { name: "large", width: 2400, height: 1600, deviceScaleFactor: 2 },
  ];
  for (const size of sizes) {
    it(`at ${size.width} × ${size.height} (${size.deviceScaleFactor}×) nothing overlaps or scrolls sideways, and long names are cut but whole on hover`, async () => {
      view = await openPage(host, { viewport: { width: size.width, height: size.height }, deviceScaleFactor: size.deviceScaleFactor });
      try {
        await view.page.locator("#roll-description", { hasText: /^3 tracks,/ }).waitFor({ timeout: 15_000 });
        assert.equal(await view.page.evaluate(() => window.devicePixelRatio), size.deviceScaleFactor);
        await view.screenshot(`looks-${size.name}-${size.width}x${size.height}`);
        const layout = await layoutProblems(view);
        assert.deepEqual(layout.overlaps, []);
        assert.ok(layout.scrollWidth <= layout.innerWidth, `the page is ${layout.scrollWidth} wide in a ${layout.innerWidth} window`);
        // The toolbar stays one row and the status line stays in the window.
        const bar = await view.page.locator(".topbar").boundingBox();
        const status = await view.page.locator(".statusbar").boundingBox();
        assert.ok(bar !== null && bar.height < 60, `the toolbar is ${bar?.height} high`);
        assert.ok(status !== null && status.y + status.height <= size.height + 0.5, "the status line is in the window");
        // The transport stays one row, and the host line shows whole (the short form in a small window).
        const transport = await view.page.locator(".transport").boundingBox();
        const play = await view.page.getByRole("button", { name: "Play", exact: true }).boundingBox();
        assert.ok(
          transport !== null && play !== null && transport.height < play.height * 1.8,
          `the transport is ${transport?.height} high`,
        );
        const hostLine = await view.page.locator(".host").evaluate((e) => ({ whole: e.scrollWidth <= e.clientWidth, text: e.textContent }));
        assert.ok(hostLine.whole, `the host line is cut: ${hostLine.text}`);
        if (size.name === "default") {
          // Generate and every clip action show without scrolling.
          for (const name of ["Generate", "Continue", "Vary the selection", "Fill the gap", "Add part"]) {
            const box = await view.page.getByRole("button", { name, exact: true }).boundingBox();
            assert.ok(box !== null && box.y >= 0 && box.y + box.height <= size.height, `${name} is in view`);
          }
        }
        // The roll fills the room it has.
        const roll = await view.page.locator(".roll canvas").boundingBox();
        const area = await view.page.locator(".clip-body").boundingBox();
        assert.ok(roll !== null && area !== null && roll.width > area.width * 0.6, `the roll is ${roll?.width} wide of ${area?.width}`);

        const cut = async (selector: string) =>
          view!.page
            .locator(selector)
            .first()
            .evaluate((e) => ({
              cut: e.scrollWidth > e.clientWidth,
              ellipsis: getComputedStyle(e).textOverflow === "ellipsis",
              hover: e.closest("[title]")?.getAttribute("title") ?? "",
            }));
        const track = await cut(".track-name");
        assert.equal(track.ellipsis, true);
        assert.equal(track.cut, true);
        assert.ok(track.hover.includes(longTrack), track.hover);
        const service = await cut(".service-text");
        assert.equal(service.ellipsis, true);
        assert.ok(service.hover.includes(longModel), service.hover);

        // The panels fit too.
        for (const [open, name] of [
          ["Shortcuts", "Keyboard shortcuts"],
          ["About", "About Quarvel"],
        ] as const) {
          await view.page.getByRole("button", { name: open, exact: true }).click();
          const dialog = view.page.getByRole("dialog", { name });
          await dialog.waitFor();
          await view.screenshot(`looks-${size.name}-${open.toLowerCase()}`);
          const box = await dialog.boundingBox();
          assert.ok(
            box !== null && box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height,
            `${name} fits`,
          );
          await view.page.keyboard.press("Escape");
          await dialog.waitFor({ state: "detached" });
        }
        assert.deepEqual(view.pageErrors, []);
      } finally {
        await view.close();
        view = undefined;
      }
    });
  }
});
