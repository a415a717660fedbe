// Recording and takes in a real browser against the real native side: notes played into the
// processor while Record is armed appear on the roll and land as one undoable edit; Keep writes
// the take's MIDI file, Markdown and JSON into the takes folder; the takes list shows it with its
// mini roll, gives it a title, reopens it, drags it, exports it, lists other projects' takes,
// survives reopening the page, and moves the take to the Trash after a confirmation.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { clipFromMidi } from "../src/music/midiFile";
import { base64ToBytes } from "../src/native/base64";
import { readTakeJson } from "../src/state/takes";
import { openPage, pollUntil, startPageHost, type OpenPage, type PageHost } from "./harness";

interface StoredClip {
  tempo: number;
  tracks: Array<{ name: string; notes: Array<{ pitch: number; start: number; duration: number }> }>;
}

interface StoredTakes {
  takes: Array<{ name: string; title: string; path: string; folder: string; parts: string[] }>;
}

describe("recording and takes", () => {
  let host: PageHost;
  let view: OpenPage;
  let session = "";
  /** Every native call the page made: [method, payload text]. */
  const calls: Array<[string, string]> = [];
  let takeName = "";

  const read = async <T>(key: string): Promise<T | null> =>
    (JSON.parse(await host.invoke("storage.read", { key })) as { result: T | null }).result;
  const storedClip = async () => (await read<{ current?: StoredClip }>(`quarvel-project-${session}`))?.current ?? undefined;
  const settled = (check: (c: StoredClip) => boolean, what: string) =>
    pollUntil(
      async () => {
        const c = await storedClip();
        return c !== undefined && check(c) ? c : undefined;
      },
      10_000,
      what,
    );
  const notesOnRoll = async () => Number(await view.page.locator(".roll canvas").getAttribute("data-notes"));
  const status = () => view.page.locator(".statusbar").innerText();
  const waitForStatus = (pattern: RegExp) =>
    pollUntil(
      async () => {
        const text = await status();
        return pattern.test(text) ? text : undefined;
      },
      10_000,
      `the status line to match ${pattern}`,
    );
  const takesFolder = () => join(host.dataHome, "Quarvel", "takes");
  const row = () => view.page.locator(".take").first();
  const open = async () => {
    view = await openPage(host);
    // Record waits for the project, like everything that stores.
    await view.page.locator("button.record:not([disabled])").waitFor();
  };

  before(async () => {
    host = await startPageHost();
    // Every call the page makes passes here on its way to the host.
    const forward = host.invokeWithParams.bind(host);
    host.invokeWithParams = (params: unknown[]) => {
      calls.push([String(params[0]), String(params[1])]);
      return forward(params);
    };
    await host.invoke("storage.write", {
      key: "quarvel-settings",
      value: {
        services: [{ id: "x", kind: "compatible", label: "Local", baseUrl: "http://127.0.0.1:9/v1", model: "m" }],
        activeServiceId: "x",
      },
    });
    await host.setHost({ bpm: 100, timeSig: [4, 4] });
    await open();
    session = (JSON.parse(await host.invoke("project.getSession")) as { result: string }).result;
  });

  after(async () => {
    await view?.close();
    await host?.close();
  });

  it("shows notes played in while Record is armed, and lands them as one edit that undo takes back", async () => {
    await view.page.getByRole("button", { name: /^Record/ }).click();
    await host.waitForLog(/capture: armed/);
    for (const pitch of [60, 64, 67]) await host.playNote(pitch, 250, 96);
    // They are on the roll while recording goes on.
    await pollUntil(async () => ((await notesOnRoll()) === 3 ? true : undefined), 10_000, "three notes on the roll while armed");
    assert.match(await view.page.locator("button.record").innerText(), /Stop · 3/);
    await view.screenshot("takes-recording");

    await view.page.keyboard.press("r");
    await host.waitForLog(/capture: stopped/);
    const landed = await settled((c) => c.tracks.some((t) => t.name === "Played in"), "the recording stored as the clip");
    const played = landed.tracks.find((t) => t.name === "Played in");
    assert.deepEqual(
      played?.notes.map((n) => n.pitch),
      [60, 64, 67],
    );
    assert.equal(landed.tempo, 100, "an empty roll takes the host's tempo");
    const starts = played?.notes.map((n) => n.start) ?? [];
    assert.ok(
      starts.every((s, i) => i === 0 || s > (starts[i - 1] ?? 0)),
      "in the order played",
    );
    assert.ok(
      played?.notes.every((n) => n.duration > 0.2 && n.duration < 1.5),
      "about 250 ms each at 100 BPM",
    );
    assert.match(await status(), /Recorded 3 notes/);

    await view.page.keyboard.press("Control+z");
    await settled((c) => c.tracks.length === 0, "the recording undone");
    await view.page.keyboard.press("Control+Shift+z");
    await settled((c) => c.tracks.length === 1, "and redone");
  });

  it("keeps the clip as a take: the MIDI file, its Markdown and its JSON in the take's folder", async () => {
    await view.page.getByRole("button", { name: "Keep" }).click();
    await host.waitForLog(/saved take /);
    const list = await pollUntil(
      async () => {
        const got = await read<StoredTakes>(`quarvel-takes-${session}`);
        return got !== null && got.takes.length === 1 ? got : undefined;
      },
      10_000,
      "the takes list stored",
    );
    const take = list.takes[0];
    assert.ok(take !== undefined);
    takeName = take.name;
    const folder = join(takesFolder(), takeName);
    await pollUntil(async () => (existsSync(join(folder, `${takeName}.json`)) ? true : undefined), 10_000, "the JSON companion");
    assert.deepEqual(readdirSync(folder).sort(), [`${takeName}.json`, `${takeName}.md`, `${takeName}.mid`]);
    assert.equal(take.path, join(folder, `${takeName}.mid`));

    const midi = clipFromMidi(readFileSync(join(folder, `${takeName}.mid`)));
    assert.ok(midi.ok);
    assert.equal(midi.tempo, 100);
    assert.deepEqual(midi.timeSig, [4, 4]);
    assert.deepEqual(
      midi.clip.tracks.map((t) => [t.name, t.notes.map((n) => n.pitch)]),
      [["Played in", [60, 64, 67]]],
    );

    const markdown = readFileSync(join(folder, `${takeName}.md`), "utf8");
    for (const line of [
      "## Prompt",
      "- Service: Local",
      "- Model: m",
      "- Tempo: 100 BPM",
      "- Time signature: 4/4",
      "Played in (Acoustic Grand Piano, 3 notes)",
    ]) {
      assert.ok(markdown.includes(line), `the Markdown has ${line}`);
    }
    const json = readTakeJson(readFileSync(join(folder, `${takeName}.json`), "utf8"));
    assert.deepEqual(
      json?.clip.tracks[0]?.notes.map((n) => n.pitch),
      [60, 64, 67],
    );

    // The projects index is written right after the list.
    const projects = await pollUntil(
      async () => (await read<{ projects: Array<{ sessionId: string; count: number }> }>("quarvel-take-projects")) ?? undefined,
      10_000,
      "the projects index",
    );
    assert.deepEqual(
      projects.projects.map((p) => [p.sessionId, p.count]),
      [[session, 1]],
    );
  });

  it("lists the take with its mini roll and gives it a title that the files do not take", async () => {
    await view.page.keyboard.press("t");
    await row().waitFor();
    await pollUntil(
      async () => ((await row().locator(".mini-roll").getAttribute("data-notes")) === "3" ? true : undefined),
      10_000,
      "the mini roll drawn",
    );
    await row().focus();
    await view.page.keyboard.press("F2");
    await view.page.getByLabel("Title of the take").fill("Night bus");
    await view.page.keyboard.press("Enter");
    await pollUntil(
      async () => ((await read<StoredTakes>(`quarvel-takes-${session}`))?.takes[0]?.title === "Night bus" ? true : undefined),
      10_000,
      "the title stored",
    );
    assert.equal(await row().locator(".take-title").innerText(), "Night bus");
    assert.ok(existsSync(join(takesFolder(), takeName, `${takeName}.mid`)), "the file keeps its name");
    await view.screenshot("takes-panel");
    await view.page.setViewportSize({ width: 720, height: 480 });
    const sideways = await view.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(sideways, false, "nothing scrolls sideways at 720 × 480");
    await view.screenshot("takes-panel-720x480");
    await view.page.setViewportSize({ width: 960, height: 640 });
  });

  it("reopens the take onto the roll as one edit that undo takes back", async () => {
    await view.page.locator(".roll canvas").focus();
    await view.page.keyboard.press("Control+a");
    await view.page.keyboard.press("Delete");
    await settled((c) => c.tracks.every((t) => t.notes.length === 0), "the roll emptied");
    await row().focus();
    await view.page.keyboard.press("Enter");
    const back = await settled((c) => c.tracks.some((t) => t.notes.length === 3), "the take reopened");
    assert.deepEqual(
      back.tracks[0]?.notes.map((n) => n.pitch),
      [60, 64, 67],
    );
    await view.page.keyboard.press("Control+z");
    await settled((c) => c.tracks.every((t) => t.notes.length === 0), "the reopening undone");
    await view.page.keyboard.press("Control+Shift+z");
    await settled((c) => c.tracks.some((t) => t.notes.length === 3), "and redone");
  });

  it("names the take as the drag target when the pointer goes down, and starts the drag when it moves", async () => {
    const from = calls.length;
    const box = await row().locator(".mini-roll").boundingBox();
    assert.ok(box !== null);
    await view.page.mouse.move(box.x + 20, box.y + 10);
    await view.page.mouse.down();
    await view.page.mouse.move(box.x + 60, box.y + 40, { steps: 4 });
    await view.page.mouse.up();
    // The test host has no window to drag from, and says so; the page passes that on.
    await waitForStatus(/Dragging is not available here\./);
    const made = calls.slice(from).filter(([m]) => m === "setDragTarget" || m === "startDrag");
    assert.deepEqual(
      made.map(([m]) => m),
      ["setDragTarget", "startDrag"],
    );
    assert.deepEqual(JSON.parse(made[0]?.[1] ?? "{}"), { path: join(takesFolder(), takeName, `${takeName}.mid`), label: "Night bus" });
  });

  it("exports the take's MIDI file through the save dialog, and stays usable while the dialog is open", async () => {
    const from = calls.length;
    await row().focus();
    await view.page.keyboard.press("e");
    await waitForStatus(/Choose where to save Night bus/);
    const exported = await pollUntil(async () => calls.slice(from).find(([m]) => m === "exportMidiAs"), 5000, "the export asked for");
    const payload = JSON.parse(exported[1]) as { base64: string; suggestedName: string };
    assert.equal(payload.suggestedName, "Night bus.mid");
    const bytes = base64ToBytes(payload.base64);
    assert.ok(bytes !== null);
    const midi = clipFromMidi(bytes);
    assert.ok(midi.ok);
    assert.deepEqual(
      midi.clip.tracks[0]?.notes.map((n) => n.pitch),
      [60, 64, 67],
    );
    // The dialog cannot be answered here; the page goes on working while it is open.
    assert.equal(await view.page.getByRole("button", { name: "Export…" }).isDisabled(), true);
    await row().focus();
    await view.page.keyboard.press("p");
    await waitForStatus(/Playing Night bus/);
    await host.waitForLevel("sound", 10_000);
    await view.page.keyboard.press("p");
  });

  it("keeps the takes list, and lists other projects' takes, when the page is opened again", async () => {
    // Another DAW project kept a take earlier.
    await host.invoke("storage.write", {
      key: "quarvel-takes-otherproject",
      value: {
        version: 1,
        takes: [
          {
            name: "20261201-080000-old-idea",
            title: "Old idea",
            time: Date.UTC(2026, 11, 1, 8),
            parts: ["Keys"],
            path: "/nowhere/old.mid",
            folder: "/nowhere",
          },
        ],
      },
    });
    const index = await read<{ projects: unknown[] }>("quarvel-take-projects");
    await host.invoke("storage.write", {
      key: "quarvel-take-projects",
      value: {
        version: 1,
        projects: [
          { sessionId: "otherproject", first: Date.UTC(2026, 11, 1, 8), last: Date.UTC(2026, 11, 1, 8), count: 1 },
          ...(index?.projects ?? []),
        ],
      },
    });
    await view.close();
    await open();
    await view.page.keyboard.press("t");
    await row().waitFor();
    assert.equal(await row().locator(".take-title").innerText(), "Night bus");
    await view.page.locator(".takes-project select").selectOption("otherproject");
    await view.page.getByText("Old idea").waitFor();
    await view.screenshot("takes-other-project");
    await view.page.locator(".takes-project select").selectOption(session);
    await view.page.getByText("Night bus").waitFor();
  });

  it("moves the take to the Trash after a confirmation", async () => {
    const folder = join(takesFolder(), takeName);
    await row().focus();
    await view.page.keyboard.press("Delete");
    const question = view.page.getByText(/Move “Night bus” to the Trash\?/);
    await question.waitFor();
    await view.page.keyboard.press("Escape");
    await question.waitFor({ state: "detached" });
    await view.page.keyboard.press("Delete");
    await question.waitFor();
    assert.ok(existsSync(folder), "nothing moves before the confirmation");
    await view.screenshot("takes-confirm-trash");
    // The question has the focus: Enter answers it.
    await view.page.keyboard.press("Enter");
    await pollUntil(async () => (existsSync(folder) ? undefined : true), 10_000, "the take folder gone");
    assert.ok(existsSync(join(host.dataHome, "Trash", "info", `${takeName}.trashinfo`)), "the Trash knows where it came from");
    assert.ok(existsSync(join(host.dataHome, "Trash", "files", takeName, `${takeName}.mid`)));
    await pollUntil(
      async () => ((await read<StoredTakes>(`quarvel-takes-${session}`))?.takes.length === 0 ? true : undefined),
      10_000,
      "the take out of the list",
    );
    await view.page.getByText(/No takes yet/).waitFor();
    assert.deepEqual(view.pageErrors, []);
  });
});
