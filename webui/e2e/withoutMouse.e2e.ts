// A musician without a mouse, from first start: connect a service, ask for music, walk to a note,
// move it, hear it, undo, keep a take and reopen it, all by keys, with the focus checked after
// each step and the words the live regions said.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startFakeModelServices, type FakeModelServices } from "./fakes";
import {
  listenToLiveRegions,
  openPage,
  pollUntil,
  projectSession,
  saidSoFar,
  settledClip,
  startPageHost,
  storedClip,
  waitToHear,
  type OpenPage,
  type PageHost,
  type StoredClip,
} from "./harness";

const secretKey = "sk-quarvel-keys-only-5d21";

describe("the whole path by keys alone", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  let session = "";
  let generated: StoredClip | undefined;

  const press = async (...keys: string[]) => {
    for (const k of keys) await view.page.keyboard.press(k);
  };
  /** What has the focus: tag, id, and its text or name, kept short. */
  const focused = () =>
    view.page.evaluate(() => {
      const e = document.activeElement;
      if (e === null || e === document.body) return "body";
      const name = e.getAttribute("aria-label") ?? (e as HTMLElement).innerText?.trim().slice(0, 40) ?? "";
      return `${e.tagName.toLowerCase()}${e.id === "" ? "" : `#${e.id}`}:${name}`;
    });
  /** Waits (bounded) for the focus to be on what `wanted` matches: the page moves it after it draws. */
  const focusIs = (wanted: RegExp, what = String(wanted)) =>
    pollUntil(async () => (wanted.test(await focused()) ? true : undefined), 5000, `the focus on ${what}`);
  /** Presses `key` until the focus is on what `wanted` matches, at most `limit` times. */
  const moveFocusTo = async (wanted: RegExp, key = "Tab", limit = 60) => {
    for (let i = 0; i < limit; ++i) {
      if (wanted.test(await focused())) return;
      await press(key);
    }
    assert.fail(`${key} never reached ${wanted}; the focus is on ${await focused()}`);
  };
  /** Heard: how many messages have been checked, so each wait looks only at what came after. */
  let heard = 0;
  const said = async (pattern: RegExp) => {
    const got = await waitToHear(view.page, "polite", pattern, heard);
    heard = got.at;
    return got.text;
  };

  before(async () => {
    service = await startFakeModelServices({ requireKey: secretKey });
    host = await startPageHost();
    view = await openPage(host);
    session = await projectSession(host);
    await listenToLiveRegions(view.page);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("connects a service from the panel that opens on first start", async () => {
    const dialog = view.page.getByRole("dialog", { name: "Model services" });
    await dialog.waitFor();
    await focusIs(/^(?!body$)/, "the panel");
    await moveFocusTo(/^button:Local or compatible server$/);
    await press("Enter");
    await focusIs(/^input#svc-label:$/);
    await press("Tab");
    await focusIs(/^input#svc-url:$/);
    await view.page.keyboard.type(service.urls.openai);
    await press("Tab");
    await focusIs(/^input#svc-key:$/);
    await view.page.keyboard.type(secretKey);
    await press("Enter");
    await said(/^Key saved in the system's key store for Local/);
    await moveFocusTo(/^input#svc-model:/);
    await view.page.keyboard.type("llama3.1:8b");
    await press("Tab");
    // Esc closes the panel; it opened by itself, so the focus goes to Generate.
    await press("Escape");
    await dialog.waitFor({ state: "detached" });
    await focusIs(/^button#generate:Generate$/, "Generate");
  });

  it("asks for music from the idea box and hears that it is asked, then that it came", async () => {
    // One answer, straight onto the roll: the count beside Generate, chosen by keys.
    await moveFocusTo(/^select#variation-count/);
    await press("Home");
    assert.equal(await view.page.locator("#variation-count").inputValue(), "1");
    await moveFocusTo(/^textarea#prompt/, "Shift+Tab");
    await view.page.keyboard.type("a laid-back neo-soul groove in E minor, 2 bars");
    service.queueGenerate({ kind: "clip" });
    await press("Control+Enter");
    await said(/^Asking Local or compatible server \(llama3\.1:8b\) for music… Esc cancels\.$/);
    await said(/^\d+ tracks, \d+ notes\. Space plays and stops\.$/);
    assert.match(await focused(), /^textarea#prompt/, "the focus stays where the musician typed");
    generated = await settledClip(host, session, (c) => c.tracks.some((t) => t.notes.length > 0), "the generated clip stored");
  });

  it("walks to a note, moves it, hears it, and undoes the move", async () => {
    await moveFocusTo(/^canvas:Piano roll$/);
    await press("ArrowRight");
    const first = await said(/, bar \d+ beat \d+/);
    assert.match(first, /^[A-G][#b]?\d|^[A-Z][a-z]/, "the note is named first");
    await press("ArrowRight");
    const second = await said(/, bar \d+ beat \d+/);
    assert.notEqual(second, first, "the next note is another");
    assert.equal(await view.page.locator(".roll canvas").getAttribute("data-selected"), "1");

    await press("Alt+ArrowUp");
    const moved = await said(/^1 note (up a semitone|from .+ to .+): /);
    const before = generated as StoredClip;
    const after = await settledClip(host, session, (c) => JSON.stringify(c) !== JSON.stringify(before), "the move stored");
    const pitches = (c: StoredClip) => c.tracks.flatMap((t) => t.notes.map((n) => n.pitch));
    const changed = pitches(after)
      .map((p, i) => p - (pitches(before)[i] ?? p))
      .filter((d) => d !== 0);
    assert.deepEqual(changed, [1], `one note one step up (${moved})`);
    assert.match(await focused(), /^canvas:/);

    // Enter plays from the selected note; Space stops.
    await press("Enter");
    await host.waitForLevel("sound", 10_000);
    await press(" ");
    await host.waitForLevel("silence", 10_000);

    await press("Control+z");
    await said(/^Undid Transpose \+1[:.]/);
    await settledClip(host, session, (c) => JSON.stringify(pitches(c)) === JSON.stringify(pitches(before)), "the undo stored");
    assert.match(await focused(), /^canvas:/);
    await press("i");
    await said(/^\d+ tracks, \d+ bars? of 4\/4 at \d+ BPM\. .* Bar \d+: /);
  });

  it("keeps the clip as a take and reopens it from the takes list", async () => {
    await press("k");
    await said(/^Kept .+\. Drag it from Takes into your song\.$/);
    await press("t");
    await focusIs(/^h2#takes-title:Takes$/, "the takes' heading");
    await moveFocusTo(/^li:.+, kept /);
    const kept = await storedClip(host, session);
    await press("Enter");
    await said(/^Reopened .+\. Undo takes it back\.$/);
    assert.deepEqual(await storedClip(host, session), kept);
    await press("Escape");
    await view.page.getByRole("heading", { name: "Takes" }).waitFor({ state: "detached" });
    await focusIs(/^canvas:Piano roll$/, "the roll, after closing the takes");
    assert.deepEqual(
      (await saidSoFar(view.page)).filter((s) => s.voice === "urgent"),
      [],
      "nothing went wrong on the way",
    );
    assert.deepEqual(view.pageErrors, []);
  });
});
