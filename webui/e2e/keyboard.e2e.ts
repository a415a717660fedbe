// The page by keyboard alone, in a real browser against the real native side: the shortcuts
// sheet on "?", a pass of the common edits and the transport without the pointer, a visible focus
// and a name on every control, and the About panel with the notices shipped beside the host.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { withIds } from "../src/music/clip";
import { clipToMidi } from "../src/music/midiFile";
import {
  openPage,
  pollUntil,
  startPageHost,
  type OpenPage,
  type PageHost,
  projectSession,
  settledClip,
  useService,
  type StoredClip,
} from "./harness";

describe("the page by keyboard", () => {
  let host: PageHost;
  let view: OpenPage;
  let session = "";
  const files = mkdtempSync(join(tmpdir(), "quarvel-keys-"));
  const opened: string[] = [];

  const settled = (check: (c: StoredClip) => boolean, what: string) => settledClip(host, session, check, what);
  const press = async (...keys: string[]) => {
    for (const k of keys) await view.page.keyboard.press(k);
  };
  const focusedName = () =>
    view.page.evaluate(() => {
      const e = document.activeElement;
      return e === null ? "" : `${e.tagName}:${e.getAttribute("aria-label") ?? e.textContent?.trim() ?? ""}`;
    });

  before(async () => {
    host = await startPageHost();
    await useService(host);
    // Links in the notices are answered here, not handed to the desktop's browser.
    const forward = host.invokeWithParams.bind(host);
    host.invokeWithParams = async (params: unknown[]) => {
      if (params[0] === "openUrl") {
        opened.push(String(params[1]));
        return JSON.stringify({ result: null });
      }
      return forward(params);
    };
    view = await openPage(host);
    session = await projectSession(host);
    const clip = withIds({
      tempo: 120,
      lengthBeats: 8,
      tracks: [
        {
          name: "Lead",
          program: 0,
          isDrums: false,
          notes: [
            { pitch: 60, start: 1, duration: 1, velocity: 90 },
            { pitch: 64, start: 2, duration: 1, velocity: 90 },
          ],
        },
      ],
    });
    const file = join(files, "keys.mid");
    writeFileSync(file, clipToMidi(clip, { timeSig: [4, 4] }));
    assert.equal(await host.dropFile(file), true);
    await view.page.getByText(/Opened keys\.mid/).waitFor();
  });

  after(async () => {
    await view?.close();
    await host?.close();
    rmSync(files, { recursive: true, force: true });
  });

  it("shows the opened clip's figures under its track, in one line", async () => {
    const line = view.page.locator(".track-figures");
    await line.waitFor();
    assert.equal((await line.textContent())?.trim(), "1/bar · C4–E4");
    assert.equal(await line.getAttribute("title"), "Notes per bar 1 · C4–E4 · off the beat 0% · bars repeated 0%");
  });

  it("opens the shortcuts sheet on ? and closes it on Esc, and ? typed into a field stays there", async () => {
    await view.page.locator("body").focus();
    await press("?");
    const sheet = view.page.getByRole("dialog", { name: "Keyboard shortcuts" });
    await sheet.waitFor();
    for (const key of ["Space", "Enter", "Ctrl/⌘ Enter", "Esc", "?", "Ctrl/⌘ Z", "Delete", "Ctrl/⌘ D"]) {
      assert.ok((await sheet.locator("kbd", { hasText: key }).count()) >= 1, key);
    }
    await view.screenshot("keyboard-shortcuts-sheet");
    await press("Escape");
    await sheet.waitFor({ state: "detached" });

    const idea = view.page.getByRole("textbox").first();
    await idea.focus();
    await press("?");
    assert.equal(await sheet.count(), 0);
    assert.match(await idea.inputValue(), /\?$/);
  });

  it("reaches the roll with Tab, edits, plays from the selection and undoes, all by keyboard", async () => {
    await view.page.locator("body").focus();
    let found = false;
    for (let i = 0; i < 80 && !found; ++i) {
      await press("Tab");
      found = (await focusedName()).startsWith("CANVAS:");
    }
    assert.ok(found, "Tab reaches the roll");
    await press("Control+a", "Alt+ArrowUp", "Alt+Shift+ArrowUp", "Alt+ArrowRight", "Alt+Shift+ArrowRight", "Control+ArrowUp");
    const c = await settled(
      (x) => x.tracks[0]?.notes[0]?.pitch === 73 && x.tracks[0]?.notes[0]?.duration === 1.25 && x.tracks[0]?.notes[0]?.velocity === 98,
      "moved, transposed, lengthened, louder",
    );
    assert.deepEqual(
      c.tracks[0]?.notes.map((n) => [n.pitch, n.start, n.velocity]),
      [
        [73, 1.25, 98],
        [77, 2.25, 98],
      ],
    );
    await press("Control+d");
    await settled((x) => x.tracks[0]?.notes.length === 4, "duplicated");
    await press("Delete");
    await settled((x) => x.tracks[0]?.notes.length === 2, "the copies deleted");
    await press("Control+z", "Control+Shift+z");
    await settled((x) => x.tracks[0]?.notes.length === 2, "undo and redo");

    // Enter plays from the first selected note; Space stops.
    await press("Control+a", "Enter");
    await host.waitForLevel("sound", 10_000);
    const state = JSON.parse(await host.invoke("audition.state")) as { result: { playing: boolean; beat: number; bankLoaded: boolean } };
    assert.equal(state.result.playing, true);
    assert.ok(state.result.beat >= 1.25, `playing from the selection, at ${state.result.beat}`);
    assert.equal(state.result.bankLoaded, true);
    await press(" ");
    await host.waitForLevel("silence", 10_000);
  });

  it("shows a visible focus on every control Tab reaches, and every control has a name", async () => {
    await view.page.locator("body").focus();
    const seen = new Set<string>();
    for (let i = 0; i < 60; ++i) {
      await press("Tab");
      const focus = await view.page.evaluate(() => {
        const e = document.activeElement as HTMLElement | null;
        if (e === null || e === document.body) return null;
        const style = getComputedStyle(e);
        return {
          id: `${e.tagName}:${e.getAttribute("aria-label") ?? e.textContent?.trim() ?? ""}`,
          outline: style.outlineStyle,
          width: style.outlineWidth,
        };
      });
      if (focus === null || seen.has(focus.id)) continue;
      seen.add(focus.id);
      assert.notEqual(focus.outline, "none", `${focus.id} shows its focus`);
      assert.notEqual(focus.width, "0px", `${focus.id} shows its focus`);
    }
    assert.ok(seen.size >= 10, `Tab went through ${seen.size} controls`);
    const nameless = await view.page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("button, input, select, textarea, canvas[tabindex]")]
        .filter((e) => e.offsetParent !== null)
        .filter((e) => {
          const labelled = (e as HTMLInputElement).labels?.length ?? 0;
          const text = (e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.textContent ?? "").trim();
          const placeholder = e.getAttribute("placeholder") ?? "";
          return labelled === 0 && text === "" && placeholder === "";
        })
        .map((e) => e.outerHTML.slice(0, 120)),
    );
    assert.deepEqual(nameless, []);
  });

  it("the About panel shows the version and the notices of JUCE and the npm packages; links open through the native side", async () => {
    await view.page.getByRole("button", { name: "About" }).focus();
    await press("Enter");
    const about = view.page.getByRole("dialog", { name: "About Quarvel" });
    await about
      .getByText(/Quarvel 1\.\d+\.\d+/)
      .first()
      .waitFor();
    const notices = about.getByRole("region", { name: "Third-party notices" }).or(about.locator("pre.notices"));
    const text = await notices.innerText();
    assert.match(text, /JUCE/);
    for (const name of ["preact", "@preact/signals", "zod", "pitchy"]) assert.ok(text.includes(`--- ${name} `), name);
    const scroll = await about.locator("pre.notices").evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight }));
    assert.ok(scroll.scroll > scroll.client, "the notices scroll inside the panel");
    assert.equal(await about.locator("a[href]").count(), 0);
    const link = about.locator("button.notice-link").first();
    const url = await link.innerText();
    assert.match(url, /^https:\/\//);
    await link.focus();
    await press("Enter");
    const urlOf = (payload: string) => (JSON.parse(payload) as { url?: string }).url;
    await pollUntil(async () => (opened.some((p) => urlOf(p) === url) ? true : undefined), 5000, "the link handed to openUrl");
    await view.screenshot("about-panel");
    await press("Escape");
    await about.waitFor({ state: "detached" });
    assert.deepEqual(view.pageErrors, []);
  });
});
