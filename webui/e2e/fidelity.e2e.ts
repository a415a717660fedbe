// One honest request and answers held against it: the idea's own values shown beside the form,
// a set value that disagrees with the idea marked with a click to take either, answers that
// disagree with the request mended or named in one line, and actions that land only what they name.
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

const n = (pitch: number, start: number, duration = 1) => ({ pitch, start, duration, velocity: 90 });

/** What a careless model sends back: another tempo, twice the length, Lead and Pad and no bass. */
const careless: FakeClip = {
  tempo: 96,
  lengthBeats: 32,
  tracks: [
    { name: "Lead", program: 80, isDrums: false, notes: [n(64, 0), n(67, 2), n(71, 20)] },
    { name: "Pad", program: 89, isDrums: false, notes: [n(52, 0, 8), n(55, 0, 8), n(59, 0, 8)] },
    { name: "Drums", program: 0, isDrums: true, notes: [n(36, 0, 0.25), n(38, 1, 0.25), n(36, 18, 0.25)] },
  ],
};

const userText = (service: FakeModelServices): string => {
  const body = service.requestsTo("openai", "generate").at(-1)?.json as { messages?: Array<{ role: string; content: unknown }> };
  return (body.messages ?? [])
    .filter((m) => m.role === "user")
    .map((m) => String(m.content))
    .join("\n---\n");
};

describe("requests say one thing and answers are held against them", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  let session = "";
  const settled = (check: (c: StoredClip) => boolean, what: string) => settledClip(host, session, check, what);

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    await useService(host, service.urls.openai, "llama3.1:8b");
    view = await openPage(host);
    session = await projectSession(host);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("shows what the idea says beside the form and sends an untouched form as open, not as demands", async () => {
    const page = view.page;
    const generateAt = async () => (await page.locator("#generate").boundingBox())?.y;
    const before = await generateAt();
    await page.getByLabel("Idea").fill("a laid-back neo-soul groove in E minor, 4 bars, keys bass and drums");
    await page.getByText("— from your idea").waitFor();
    assert.equal(await generateAt(), before, "Generate stays where it was while the idea is read");
    assert.match(await page.locator(".from-idea").innerText(), /E minor · 4 bars · keys, bass, drums · laid-back, neo-soul/);
    service.queueGenerate({
      kind: "clip",
      clip: { ...careless, tracks: [...careless.tracks, { name: "Bass", program: 33, isDrums: false, notes: [n(40, 0, 2)] }] },
    });
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await settled((c) => c.tracks.some((t) => t.name === "Bass"), "the first clip");
    const text = userText(service);
    assert.match(text, /^Key: E minor \(/m);
    assert.match(text, /4 bars of 4 beats, so "lengthBeats" is 16/);
    assert.doesNotMatch(text, /C major|8 bars|Melody/);
    assert.equal(text.split("\nKey:").length, 2, "the key is stated once");
    await view.screenshot("fidelity-from-idea");
  });

  it("marks a set key that disagrees with the idea, and one click takes the idea's", async () => {
    const page = view.page;
    await page.getByLabel("Key", { exact: true }).selectOption("C");
    const mark = page.locator(".disagreement");
    await mark.waitFor();
    assert.match(await mark.innerText(), /Set: C major; your idea says E minor\./);
    assert.equal(await page.getByLabel("Key", { exact: true }).getAttribute("class"), "disagrees");
    await view.screenshot("fidelity-disagreement");
    await mark.getByRole("button", { name: "Use E minor" }).click();
    await mark.waitFor({ state: "detached" });
    assert.equal(await page.getByLabel("Key", { exact: true }).inputValue(), "E");
    assert.equal(await page.getByLabel("Scale").inputValue(), "minor");
  });

  it("holds a careless answer to the request: tempo and length as asked, the missing bass asked for once, extras left out, all said in one line", async () => {
    const page = view.page;
    await page.getByLabel("Tempo").fill("84");
    await page.getByLabel("Tempo").press("Tab");
    const asked = service.requestsTo("openai", "generate").length;
    service.queueGenerate({ kind: "clip", clip: careless }, { kind: "clip", clip: careless });
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    const c = await settled((x) => x.tempo === 84 && !x.tracks.some((t) => t.name === "Bass"), "the held answer");
    assert.equal(service.requestsTo("openai", "generate").length, asked + 2, "one repair turn for the missing bass");
    assert.match(userText(service), /the clip has no bass part, which was asked for/);
    assert.equal(c.lengthBeats, 16);
    assert.deepEqual(
      c.tracks.map((t) => t.name),
      ["Pad", "Drums"],
      "the Lead nobody asked for is left out",
    );
    for (const t of c.tracks) for (const x of t.notes) assert.ok(x.start < 16, "no note past the asked 4 bars");
    const line = await page.locator(".answer-line").innerText();
    assert.match(line, /Changed: tempo 96 → 84 BPM, length 8 bars → 4 bars/);
    assert.match(line, /Left out \(not asked for\): Lead\./);
    assert.match(line, /Missing: bass\./);
    assert.match(line, /of notes outside E minor|Every note in E minor/);
    await view.screenshot("fidelity-answer-line");
    // The line is about the answer's clip: undone, it goes; redone, it comes back.
    await page.keyboard.press("Control+z");
    await page.locator(".answer-line").waitFor({ state: "detached" });
    await page.keyboard.press("Control+Shift+z");
    assert.equal(await page.locator(".answer-line").innerText(), line);
  });

  it("adds exactly one part from an answer that carries every track, and undo takes it back with its label", async () => {
    const page = view.page;
    const before = await settled(() => true, "the clip before");
    service.queueGenerate({
      kind: "clip",
      clip: {
        ...careless,
        lengthBeats: 16,
        tracks: [...careless.tracks, { name: "Bass", program: 33, isDrums: false, notes: [n(40, 0, 2), n(43, 4, 2)] }],
      },
    });
    await page.getByLabel("Part to add").selectOption("bass");
    await page.getByRole("button", { name: "Add part" }).click();
    const added = await settled((x) => x.tracks.length === before.tracks.length + 1, "one added part");
    assert.deepEqual(
      added.tracks.map((t) => t.name),
      [...before.tracks.map((t) => t.name), "Bass"],
    );
    await pollUntil(
      async () => ((await page.locator(".statusbar").innerText()).includes("Added Bass: 2 notes.") ? true : undefined),
      5000,
      "the status line",
    );
    await page.locator(".roll canvas").focus();
    await page.keyboard.press("Control+z");
    const undone = await settled((x) => x.tracks.length === before.tracks.length, "undone");
    assert.deepEqual(undone, before);
    assert.deepEqual(view.pageErrors, []);
  });
});
