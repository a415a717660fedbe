// Streamed answers in the editor, against the real native side and a fake service writing at a
// set token rate: notes come onto the roll as they arrive and can be played before the answer
// ends, a cancel keeps what came (one edit), a cut-off answer shows its line and goes on from its
// last complete note, an action's new notes arrive beside the music already there, and each
// answer is one undo.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { writeAnswer } from "../src/music/answerFormat";
import type { ModelClip } from "../src/music/schema";
import { referenceClips } from "../test/music/referenceClips";
import { startFakeModelServices, type FakeModelServices } from "./fakes";
import { openPage, pollUntil, startPageHost, useService, type OpenPage, type PageHost } from "./harness";

const pop = referenceClips[0]!.clip;
const popNotes = pop.tracks.reduce((n, t) => n + t.notes.length, 0);
const popText = writeAnswer(pop);

interface RollState {
  notes: number;
  arriving: number;
  cutOff: number | null;
}

describe("streamed answers in the editor", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;

  const roll = async (): Promise<RollState> => {
    // Read at once, so the figures are of one drawing.
    return view.page.locator(".roll canvas").evaluate((c) => ({
      notes: Number(c.getAttribute("data-notes")),
      arriving: Number(c.getAttribute("data-arriving")),
      cutOff: c.hasAttribute("data-cut-off") ? Number(c.getAttribute("data-cut-off")) : null,
    }));
  };
  const rollUntil = (check: (r: RollState) => boolean, what: string, ms = 20_000): Promise<RollState> =>
    pollUntil(
      async () => {
        const r = await roll();
        return check(r) ? r : undefined;
      },
      ms,
      what,
      20,
    );
  const status = () => view.page.locator(".statusbar").innerText();
  const statusUntil = (pattern: RegExp): Promise<string> =>
    pollUntil(
      async () => {
        const text = await status();
        return pattern.test(text) ? text : undefined;
      },
      20_000,
      `the status line to match ${pattern}`,
    );
  const generate = () => view.page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
  const generateBack = () => view.page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).waitFor({ timeout: 20_000 });
  const undo = async () => {
    await view.page.locator(".roll canvas").focus();
    await view.page.keyboard.press("Control+z");
  };

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    await useService(host, service.urls.openai, "llama3.1:8b");
    view = await openPage(host);
    await view.page.getByLabel("Idea").fill("an 8-bar pop groove with chords, bass, lead and drums");
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("shows the notes on the roll in their arriving look before the answer ends, then lands them whole", async () => {
    service.setStreaming({ tokensPerSecond: 400, firstTokenMs: 300 });
    service.queueGenerate({ kind: "text", text: popText });
    await generate();
    const early = await rollUntil((r) => r.arriving > 0, "notes arriving");
    assert.ok(early.notes < popNotes, `${early.notes} of ${popNotes} notes before the answer ended`);
    assert.equal(early.arriving, early.notes, "every note of a new clip is arriving");
    await view.page.locator(".roll-arriving").waitFor();
    const later = await rollUntil((r) => r.notes > early.notes + 40, "more notes arriving");
    // The clip opens on its drums, but while it arrives every track shows on the keys, not drum lanes alone.
    assert.equal(await view.page.locator(".roll canvas").getAttribute("data-lanes"), null);
    await view.screenshot("streaming-arriving");
    assert.ok(later.arriving > 0);
    await generateBack();
    const landed = await roll();
    assert.deepEqual(landed, { notes: popNotes, arriving: 0, cutOff: null });
    assert.equal(await view.page.locator(".roll-arriving").count(), 0);
    assert.match(await status(), new RegExp(`^4 tracks, ${popNotes} notes`));
    await view.screenshot("streaming-landed");
  });

  it("plays while notes arrive, and the clip heard grows as they come", async () => {
    service.setStreaming({ tokensPerSecond: 400, firstTokenMs: 200 });
    service.queueGenerate({ kind: "text", text: popText });
    await generate();
    const first = await rollUntil((r) => r.arriving > 0 && r.arriving < 60, "the first notes");
    await view.page.getByRole("button", { name: /Play/ }).click();
    await host.waitForLevel("sound", 10_000);
    // Still arriving, still playing: later notes join the clip without stopping it.
    await rollUntil((r) => r.arriving > first.arriving + 100, "more notes while playing");
    await view.page.getByRole("button", { name: /Stop/ }).waitFor({ timeout: 2000 });
    await generateBack();
    assert.equal((await roll()).notes, popNotes);
    // The clip is sixteen seconds long and arrives in about eight: it plays on into the landed clip.
    await view.page.getByRole("button", { name: /Stop/ }).waitFor({ timeout: 2000 });
    await host.waitForLevel("sound", 5000);
    await view.page.getByRole("button", { name: /Stop/ }).click();
    await host.waitForLevel("silence", 10_000);
  });

  it("the notes table lists the notes as they arrive, marked and held still until the answer lands", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Table" }).click();
    service.setStreaming({ tokensPerSecond: 400, firstTokenMs: 200 });
    service.queueGenerate({ kind: "text", text: popText });
    await generate();
    const arriving = page.locator(".roll-table tr.arriving");
    // Both counts from one look at the table, as more rows keep coming.
    const rows = () =>
      page.locator(".roll-table tbody").evaluate((body: HTMLTableSectionElement) => ({
        all: body.rows.length,
        arriving: body.querySelectorAll("tr.arriving").length,
      }));
    const early = await pollUntil(async () => ((await rows()).arriving > 0 ? rows() : undefined), 20_000, "arriving rows");
    assert.ok(early.all < popNotes, `${early.all} of ${popNotes} rows before the answer ended`);
    assert.equal(early.arriving, early.all, "every row of a new clip is arriving");
    assert.ok(await page.locator(".roll-table tbody input").first().isDisabled(), "no cell can be changed while the answer arrives");
    await view.screenshot("streaming-table-arriving");
    await generateBack();
    await pollUntil(
      async () => ((await page.locator(".roll-table tbody tr").count()) === popNotes ? true : undefined),
      10_000,
      "every landed note listed",
    );
    assert.equal(await arriving.count(), 0);
    assert.ok(await page.locator(".roll-table tbody input").first().isEnabled());
    await page.getByRole("button", { name: "Table" }).click();
    await page.locator(".roll canvas").waitFor();
  });

  it("a cancel mid-stream keeps the notes that had arrived as one edit, and says so", async () => {
    service.setStreaming({ tokensPerSecond: 300 });
    service.queueGenerate({ kind: "text", text: popText });
    await generate();
    await rollUntil((r) => r.arriving >= 30, "some notes arriving");
    await view.page.getByRole("button", { name: "Cancel" }).click();
    const said = await statusUntil(/^Cancelled: kept the \d+ notes that had arrived\./);
    const kept = Number(/kept the (\d+)/.exec(said)?.[1]);
    const r = await roll();
    assert.ok(kept >= 30 && kept < popNotes, said);
    assert.deepEqual(r, { notes: kept, arriving: 0, cutOff: null });
    await pollUntil(
      async () => (service.requestsTo("openai", "generate").at(-1)?.aborted === true ? true : undefined),
      10_000,
      "the service to see the connection close",
    );
    await undo();
    await rollUntil((x) => x.notes === popNotes, "the clip before the cancelled answer");
  });

  it("a stream cut off half way shows its line, and continue from here completes it from the last complete note", async () => {
    service.setStreaming({ tokensPerSecond: 1500, stopAt: 0.5 });
    service.queueGenerate({ kind: "text", text: popText });
    await generate();
    const group = view.page.getByRole("group", { name: "The answer was cut off" });
    await group.waitFor({ timeout: 20_000 });
    assert.match(await group.innerText(), /the connection dropped/);
    const cut = await roll();
    assert.ok(cut.cutOff !== null && cut.cutOff > 0, JSON.stringify(cut));
    assert.ok(cut.notes > popNotes / 4 && cut.notes < popNotes, `${cut.notes} of ${popNotes}`);
    await view.screenshot("streaming-cut-off");
    // The line and its buttons lie above the roll: over neither the bar numbers nor a row of notes.
    const [line, canvas] = await Promise.all([group.boundingBox(), view.page.locator(".roll canvas").boundingBox()]);
    assert.ok(line !== null && canvas !== null && line.y + line.height <= canvas.y + 0.5, JSON.stringify({ line, canvas }));

    // The model is shown its answer up to the last complete note and writes the rest.
    let shown = "";
    service.setStreaming({ tokensPerSecond: 3000 });
    service.onGenerate((request) => {
      const messages = (request as { messages: Array<{ role: string; content: string }> }).messages;
      shown = messages.find((m) => m.role === "assistant")?.content ?? "";
      return { kind: "text", text: popText.startsWith(shown) ? popText.slice(shown.length) : "(not a prefix)" };
    });
    await group.getByRole("button", { name: "Continue from here" }).click();
    await rollUntil((r) => r.notes === popNotes && r.arriving === 0, "the whole clip");
    service.onGenerate(null);
    assert.match(shown, /\]$/, "the answer so far ends with a complete note");
    assert.equal((await roll()).cutOff, null);
    assert.equal(await group.count(), 0);
    // Going on was one edit: undo brings back the cut clip with its line.
    await undo();
    await rollUntil((r) => r.notes === cut.notes && r.cutOff !== null, "the cut clip again");
  });

  it("an answer stopped by the token limit says so, and ask again asks the same question from the start", async () => {
    service.setStreaming({ tokensPerSecond: 3000 });
    service.queueGenerate({ kind: "text", text: popText.slice(0, Math.floor(popText.length * 0.4)), cutOff: true });
    await generate();
    await statusUntil(/^Cut off: the model reached its token limit\. Kept \d+ complete notes/);
    const group = view.page.getByRole("group", { name: "The answer was cut off" });
    assert.match(await group.innerText(), /token limit/);
    const asked = service.requestsTo("openai", "generate").length;
    service.queueGenerate({ kind: "text", text: popText });
    await group.getByRole("button", { name: "Ask again" }).click();
    await rollUntil((r) => r.notes === popNotes && r.cutOff === null && r.arriving === 0, "the whole clip");
    const again = service.requestsTo("openai", "generate").at(-1)?.json as { messages: Array<{ role: string }> };
    assert.equal(service.requestsTo("openai", "generate").length, asked + 1);
    assert.deepEqual(
      again.messages.map((m) => m.role),
      ["system", "user"],
    );
  });

  it("an added part arrives beside the music already there, and one undo takes the whole answer back", async () => {
    const bass: ModelClip = { tempo: pop.tempo, lengthBeats: pop.lengthBeats, tracks: [pop.tracks.find((t) => t.name === "Bass")!] };
    const before = await roll();
    service.setStreaming({ tokensPerSecond: 150, firstTokenMs: 200 });
    service.queueGenerate({ kind: "text", text: writeAnswer({ ...bass, tracks: [{ ...bass.tracks[0]!, name: "Second bass" }] }) });
    await view.page.getByLabel("Part to add").selectOption("bass");
    await view.page.getByRole("button", { name: "Add part" }).click();
    const arriving = await rollUntil((r) => r.arriving > 0, "the new part's notes arriving");
    assert.equal(arriving.notes, before.notes + arriving.arriving, "only the new notes are arriving");
    await generateBack();
    const added = await rollUntil((r) => r.arriving === 0 && r.notes === before.notes + bass.tracks[0]!.notes.length, "the part landed");
    assert.equal(await view.page.locator(".track").count(), 5);
    await undo();
    await rollUntil((r) => r.notes === before.notes, "the clip before the part");
    assert.ok(added.notes > before.notes);
    assert.equal(await view.page.locator(".track").count(), 4);
  });

  it("a server that will not stream is asked the buffered way without the musician seeing more than no arriving notes", async () => {
    service.setStreaming({ tokensPerSecond: 3000, refuse: true });
    service.queueGenerate({ kind: "text", text: popText }, { kind: "text", text: popText });
    const asked = service.requestsTo("openai", "generate").length;
    await generate();
    await statusUntil(new RegExp(`^4 tracks, ${popNotes} notes`));
    assert.deepEqual((await roll()).arriving, 0);
    const sent = service.requestsTo("openai", "generate").slice(asked);
    assert.deepEqual(
      sent.map((r) => (r.json as { stream?: boolean }).stream === true),
      [true, false],
    );
    service.setStreaming({ tokensPerSecond: 2000 });
  });

  it("ran without page errors", () => {
    assert.deepEqual(view.pageErrors, []);
  });
});
