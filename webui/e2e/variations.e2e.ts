// Variations against the real native side and a fake model service: four answers streamed onto
// their own cards at different speeds (one rate-limited first, one cut off), heard by number keys
// and compared at the same bar, one taken as an undoable edit, and every one kept to be opened
// again without asking the service, or asked again with its seed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { writeAnswer } from "../src/music/answerFormat";
import type { ModelClip } from "../src/music/schema";
import { startFakeModelServices, type FakeModelServices } from "./fakes";
import type { GenerateReply } from "./fakes/replies";
import {
  accessibilityFindings,
  layoutProblems,
  openPage,
  pollUntil,
  projectSession,
  settledClip,
  startPageHost,
  useService,
  type OpenPage,
  type PageHost,
} from "./harness";

/** A bass line whose notes and pitch follow n, so each card can be told apart by its notes. */
function bassLine(n: number): ModelClip {
  const notes = Array.from({ length: 8 + n }, (_, i) => ({
    pitch: 36 + ((n * 5 + i * 2) % 24),
    start: i * 0.5,
    duration: 0.5,
    velocity: 96,
  }));
  return { tempo: 110, lengthBeats: 8, tracks: [{ name: "Bass", program: 33, isDrums: false, notes }] };
}

async function notesOnRoll(view: OpenPage): Promise<number> {
  return Number((await view.page.locator(".roll canvas").getAttribute("data-notes")) ?? "0");
}

async function cardStatuses(view: OpenPage): Promise<string[]> {
  return view.page.locator(".variation-card[data-card] .card-status").allInnerTexts();
}

describe("variations side by side", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  let session = "";
  /** Which bass line each seed was answered with. */
  const answered = new Map<number, number>();

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    // As a musician meets it: Generate asks for four variations unless told otherwise.
    await useService(host, service.urls.openai, "llama3.1:8b", "as stored by default");
    view = await openPage(host);
    session = await projectSession(host);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("streams four variations onto their own cards at different speeds; a 429 waits as asked and does not fail the others", async () => {
    const page = view.page;
    service.setStreaming({ tokensPerSecond: 500 });
    let calls = 0;
    service.onGenerate((request) => {
      const seed = (request as { seed?: number }).seed ?? 0;
      const call = calls++;
      if (call === 1) return { kind: "rateLimited", retryAfterSeconds: 1 };
      const n = call + 1;
      answered.set(seed, n);
      // The reason comes last, where the schema asks for it, after the notes.
      const text = writeAnswer(bassLine(n)).replace(/}$/, `,"reason":"Bass line number ${n}, climbing"}`);
      const reply: GenerateReply =
        call === 3 ? { kind: "text", text: text.slice(0, Math.floor(text.length * 0.7)), cutOff: true } : { kind: "text", text };
      return { kind: "slow", delayMs: [400, 0, 50, 150, 250][call] ?? 0, then: reply };
    });
    await page.getByLabel("Idea").fill("a walking bass line, 2 bars");
    assert.equal(await page.locator("#variation-count").inputValue(), "4", "four variations unless the musician chose otherwise");
    assert.match(await page.locator("#variation-cost").innerText(), /^about 4 × \S+ tokens in, 4 × \S+ out$/);
    const before = service.requestsTo("openai", "generate").length;
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();

    await pollUntil(async () => ((await cardStatuses(view)).includes("arriving") ? true : undefined), 10_000, "a card arriving");
    await pollUntil(
      async () =>
        (await page.locator(".variation-card .card-note").allInnerTexts()).some((t) => /asked to wait 1 s/.test(t)) ? true : undefined,
      10_000,
      "the rate-limited card saying it waits",
    );
    await view.screenshot("app-variations-arriving");
    await pollUntil(async () => ((await cardStatuses(view)).every((s) => s === "done") ? true : undefined), 30_000, "every card done");
    assert.equal((await cardStatuses(view)).length, 4);
    const sent = service.requestsTo("openai", "generate").slice(before);
    assert.equal(sent.length, 5, "four requests and one asked again after the 429");
    const seeds = sent.map((r) => (r.json as { seed?: number }).seed);
    assert.ok(seeds.every((s) => typeof s === "number"));
    assert.equal(new Set(seeds).size, 4, "each variation its own seed, the repeat after the 429 the same");
    const texts = (await page.locator(".variation-card").allInnerTexts()).join("\n");
    assert.match(texts, /Cut off/);
    assert.match(texts, /Bass line number \d, climbing/);
    const body = sent[0]?.json as { response_format?: { json_schema?: { schema?: { required?: string[] } } } };
    assert.ok(body.response_format?.json_schema?.schema?.required?.includes("reason"), "the reason asked for as a field of the answer");
    await view.screenshot("app-variations");
    assert.deepEqual(await accessibilityFindings(page, "variation cards"), []);
  });

  it("in a plug-in-sized window with the history open, every card's Hear, Use and Keep are in sight and answer a click, over a roll of usable height", async () => {
    const page = view.page;
    await page.locator("#variation-history-toggle").click();
    await page.getByRole("heading", { name: "Variation history" }).waitFor();
    // The smallest window the editor allows, the one it opens at, and a large one; the roll keeps
    // at least 40 % of the clip's area, about these heights.
    const sizes = [
      { width: 960, height: 640, roll: 225 },
      { width: 720, height: 480, roll: 160 },
      { width: 1600, height: 1000, roll: 360 },
    ];
    try {
      for (const size of sizes) {
        await page.setViewportSize({ width: size.width, height: size.height });
        // Two frames: the layout and the roll's canvas follow the new size.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const at = `${size.width} × ${size.height}`;
        const seen = await page.evaluate(() => {
          const hidden: string[] = [];
          const cards = [...document.querySelectorAll<HTMLElement>(".variation-card")];
          for (const card of cards)
            for (const button of card.querySelectorAll<HTMLButtonElement>(".card-buttons button")) {
              const r = button.getBoundingClientRect();
              const inWindow = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
              // Nothing over it, and not scrolled out of the row: the point hits the button itself.
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              if (!inWindow || hit === null || !button.contains(hit))
                hidden.push(`card ${card.dataset["card"] ?? 0} ${button.getAttribute("aria-label") ?? button.textContent}`);
            }
          const roll = document.querySelector(".roll canvas")?.getBoundingClientRect();
          const rows = document.querySelector(".history-row")?.getBoundingClientRect();
          return {
            cards: cards.length,
            hidden,
            roll: roll?.height ?? 0,
            historyInSide: rows !== undefined && rows.right <= (document.querySelector(".side")?.getBoundingClientRect().right ?? 0),
            pageScrolls:
              document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth
                ? `${document.documentElement.scrollWidth} × ${document.documentElement.scrollHeight} ` +
                  [...document.querySelectorAll<HTMLElement>("body *")]
                    .filter((e) => e.getBoundingClientRect().right > innerWidth + 1)
                    .slice(0, 8)
                    .map((e) => `${e.tagName}.${e.className} ${Math.round(e.getBoundingClientRect().right)}`)
                    .join(", ")
                : "",
          };
        });
        await view.screenshot(`app-variations-history-${size.width}x${size.height}`);
        assert.equal(seen.cards, 5, `${at}: the roll's card and four answers`);
        assert.deepEqual(seen.hidden, [], `${at}: buttons out of sight`);
        assert.ok(seen.roll >= size.roll, `${at}: the roll is ${seen.roll} px high`);
        assert.ok(seen.historyInSide, `${at}: the history lies in the side column`);
        assert.equal(seen.pageScrolls, "", `${at}: the page scrolls`);
        assert.deepEqual((await layoutProblems(view)).overlaps, [], `${at}: controls overlap`);
      }
      // At the smallest window a card still answers the pointer: the last one is heard and stopped.
      await page.setViewportSize({ width: 720, height: 480 });
      const last = page.locator(".variation-card[data-card='4']");
      await last.getByRole("button", { name: "Hear" }).click();
      await page.locator(".variation-card.heard[data-card='4']").waitFor();
      await last.getByRole("button", { name: "Stop" }).click();
      await page.locator(".variation-card.heard").waitFor({ state: "detached" });
      assert.deepEqual(await accessibilityFindings(page, "variation cards and history in a small window"), []);
      // Esc closes the history and gives the focus back to its button.
      await page.getByRole("heading", { name: "Variation history" }).focus();
      await page.keyboard.press("Escape");
      await page.getByRole("heading", { name: "Variation history" }).waitFor({ state: "detached" });
    } finally {
      await page.setViewportSize({ width: 960, height: 640 });
    }
  });

  it("number keys hear a card and the same key stops; arrows switch cards while playing, at the same bar", async () => {
    const page = view.page;
    const synthBeat = async () =>
      (JSON.parse(await host.invoke("audition.state")) as { result: { playing: boolean; beat: number } }).result;
    await page.locator(".variations-title").click();
    await page.keyboard.press("1");
    await host.waitForLevel("sound", 10_000);
    await page.locator(".variation-card.heard[data-card='1']").waitFor();
    // Well into the card, so a switch that started again from the top could not pass for carrying on.
    const before = await pollUntil(
      async () => ((await synthBeat()).beat >= 1.5 ? synthBeat() : undefined),
      10_000,
      "card 1 into its second bar",
    );
    await page.keyboard.press("ArrowRight");
    await page.locator(".variation-card.heard[data-card='2']").waitFor();
    const after = await synthBeat();
    assert.ok(after.playing, "card 2 plays");
    // The clip is 8 beats at 110 BPM: the switch may take a few hundred milliseconds, never a restart.
    assert.ok(
      after.beat >= before.beat - 0.05 && after.beat < before.beat + 2,
      `card 2 from beat ${after.beat}, card 1 was at ${before.beat}`,
    );
    // The switch hands the synth a new clip; its sound is read over the host's next blocks, not at one instant.
    await host.waitForLevel("sound", 10_000);
    await page.keyboard.press("2");
    await page.locator(".variation-card.heard").waitFor({ state: "detached" });
    await host.waitForLevel("silence", 10_000);
  });

  it("Enter uses the chosen card as the clip, and undo gives back the roll as it was", async () => {
    const page = view.page;
    const before = await notesOnRoll(view);
    const third = page.locator(".variation-card[data-card='3']");
    const wanted = Number(await third.getAttribute("data-notes"));
    assert.ok(wanted > 0 && wanted !== before);
    await page.locator(".variations-title").click();
    await page.keyboard.press("3");
    await page.locator(".variation-card.heard[data-card='3']").waitFor();
    await page.keyboard.press("Enter");
    await pollUntil(async () => ((await notesOnRoll(view)) === wanted ? true : undefined), 10_000, "the card's notes on the roll");
    await page.keyboard.press("Control+z");
    await pollUntil(async () => ((await notesOnRoll(view)) === before ? true : undefined), 10_000, "the roll as it was");
  });

  it("after the window opens again, a kept variation opens from its stored answer without a request, and asks again with its seed", async () => {
    type Stored = { version?: number; records?: Array<{ id: string; answers: number; seed: number | null }> } | null;
    const stored = await pollUntil(
      async () => {
        const reply = JSON.parse(await host.invoke("storage.read", { key: `quarvel-variations-${session}` })) as { result: Stored };
        return reply.result?.version === 2 && (reply.result.records?.length ?? 0) >= 4 ? reply.result.records : undefined;
      },
      10_000,
      "the variations kept in storage",
    );
    // The window closes and opens again: a new page, which reads the history's index alone.
    await view.close();
    view = await openPage(host);
    const page = view.page;
    await page.getByLabel("Idea").waitFor();
    await page.locator("#variations-on").click();
    await page.getByRole("button", { name: "History (4)" }).click();
    assert.equal(await page.locator(".history-row").count(), 4);
    await page.locator("#variation-search").fill("WALKING bass");
    assert.equal(await page.locator(".history-row").count(), 4);
    await page.locator("#variation-search").fill("tango");
    assert.equal(await page.locator(".history-row").count(), 0);
    await page.locator("#variation-search").fill("");
    await page.locator("#variation-part").selectOption("Bass");
    assert.equal(await page.locator(".history-row").count(), 4);

    const record = stored![1]!;
    const answers = JSON.parse(await host.invoke("storage.read", { key: `quarvel-variations-${session}.${record.answers}` })) as {
      result: { records: Array<{ id: string; notes: string }> };
    };
    const notes = answers.result.records.find((r) => r.id === record.id)?.notes ?? "";
    const wanted = (notes.match(/\[\d+,\d+,\d+(,\d+)?\]/g) ?? []).length;
    assert.ok(wanted > 0);
    const before = service.requests.length;
    await page.locator(`.history-row[data-record='${record.id}']`).getByRole("button", { name: "Open" }).click();
    await pollUntil(async () => ((await notesOnRoll(view)) === wanted ? true : undefined), 10_000, "the kept notes on the roll");
    assert.equal(service.requests.length, before, "opening a kept variation sent nothing to the service");
    await view.screenshot("app-variation-history");
    assert.deepEqual(await accessibilityFindings(page, "variation history"), []);

    await page.locator(`.history-row[data-record='${record.id}']`).getByRole("button", { name: "Ask again" }).click();
    const again = await pollUntil(
      async () => service.requestsTo("openai", "generate").slice(before).at(0),
      10_000,
      "the request asked again",
    );
    assert.equal((again.json as { seed?: number }).seed, record.seed);
    assert.ok(record.seed !== null);
    await pollUntil(async () => ((await cardStatuses(view)).join() === "done" ? true : undefined), 15_000, "the one card done");
    // The history shares the side column with the request: closing it brings the request back.
    await page.locator("#variation-history-toggle").click();
    await page.locator("#steer-density").waitFor();
  });

  it("more like this asks for new variations with the card's notes as their context", async () => {
    const page = view.page;
    const before = service.requestsTo("openai", "generate").length;
    await page.locator("#steer-density").selectOption("busier");
    await page.locator("#steer-closeness").selectOption("loose");
    await page.locator(".variation-card[data-card='1']").getByRole("button", { name: "More like this" }).click();
    await pollUntil(
      async () => ((await cardStatuses(view)).length === 4 && (await cardStatuses(view)).every((s) => s === "done") ? true : undefined),
      30_000,
      "four new cards done",
    );
    const sent = service.requestsTo("openai", "generate").slice(before);
    assert.equal(sent.length, 4);
    for (const r of sent) {
      const said = JSON.stringify(r.json);
      assert.match(said, /Vary the music of the context/);
      assert.match(said, /Closeness: keep only the parts/);
      // The roll holds one bass line, so busier asks numbers for it from its own count.
      assert.match(said, /- Bass: \d+(\.\d)? to \d+(\.\d)? notes per bar/);
    }
    assert.ok((await page.locator(".card-measured li").count()) >= 4, "each card shows measured against asked");
    await view.screenshot("app-variations-steered");
  });

  it("with a track selected, the variations vary only it and the other track stays note for note", async () => {
    const page = view.page;
    const keys = (shift: number) => ({
      name: "Keys",
      program: 4,
      isDrums: false,
      notes: [0, 4].map((start) => ({ pitch: 60 + shift, start, duration: 4, velocity: 80 })),
    });
    const both: ModelClip = { tempo: 110, lengthBeats: 8, tracks: [keys(0), bassLine(3).tracks[0]!] };
    // The roll gets a clip of two parts first: one answer, which lands straight on the roll.
    service.onGenerate(() => ({ kind: "text", text: writeAnswer(both) }));
    await page.locator("#steer-density").selectOption("");
    await page.locator("#variation-count").selectOption("1");
    // One answer is held to the idea before it lands, so the idea names both parts.
    await page.locator("#prompt").fill("keys and a walking bass line, 2 bars");
    const cardsBefore = await cardStatuses(view);
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    const before = await settledClip(host, session, (c) => c.tracks.length === 2, "the two parts kept");
    assert.deepEqual(await cardStatuses(view), cardsBefore, "one answer leaves the cards as they were");
    // Now the keys alone: the answer is the keys part, a fifth higher.
    service.onGenerate(() => ({ kind: "text", text: writeAnswer({ tempo: 110, lengthBeats: 8, tracks: [keys(7)] }) }));
    await page.locator(".track-text", { hasText: "Keys" }).click();
    await page.locator("#variation-count").selectOption("2");
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await pollUntil(
      async () => ((await cardStatuses(view)).length === 2 && (await cardStatuses(view)).every((st) => st === "done") ? true : undefined),
      15_000,
      "two cards of the keys",
    );
    const asked = service.requestsTo("openai", "generate").at(-1);
    assert.match(JSON.stringify(asked?.json), /Vary the music of the context/);
    await page.locator(".variation-card[data-card='2']").getByRole("button", { name: "Use" }).click();
    const after = await settledClip(
      host,
      session,
      (c) => c.tracks.find((t) => t.name === "Keys")?.notes[0]?.pitch === 67,
      "the keys varied",
    );
    assert.deepEqual(
      after.tracks.find((t) => t.name === "Bass"),
      before.tracks.find((t) => t.name === "Bass"),
    );
  });
  it("before sending, warns when the answers asked for would likely pass the rate limits the service told of, and not when enough is left", async () => {
    const page = view.page;
    const line = page.locator("#variation-limit");
    const ask = async (what: string) => {
      await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
      await pollUntil(
        async () => ((await cardStatuses(view)).length === 2 && (await cardStatuses(view)).every((st) => st === "done") ? true : undefined),
        15_000,
        what,
      );
    };
    service.onGenerate(() => ({ kind: "text", text: writeAnswer(bassLine(2)) }));
    // The whole clip again, not the track picked before.
    await page.locator(".variations-title").click();
    await page.keyboard.press("Escape");
    await page.locator("#variation-count").selectOption("2");
    assert.equal(await line.count(), 0, "nothing is known before the service has answered");
    // An OpenAI-style service (OpenRouter, a compatible server) tells what is left in x-ratelimit-* headers.
    service.setRateLimits({ requests: 3, tokens: 1_000_000 });
    await ask("two answers telling 3 requests left");
    assert.equal(await line.count(), 0, "two requests fit in three");
    await page.locator("#variation-count").selectOption("4");
    assert.match(await line.innerText(), /^Likely to hit the service's rate limit: it had 3 requests left at its last answer/);
    await page.locator("#variation-count").selectOption("3");
    await line.waitFor({ state: "detached" });
    // Tokens: four answers of this size are far more than 2,000 tokens.
    service.setRateLimits({ requests: 500, tokens: 2000 });
    await page.locator("#variation-count").selectOption("2");
    await ask("two answers telling 2000 tokens left");
    assert.match(await line.innerText(), /it had 2000 tokens left/);
    assert.equal(await line.getAttribute("role"), "note");
    service.setRateLimits({ requests: 500, tokens: 5_000_000 });
    await ask("two answers telling plenty left");
    await page.locator("#variation-count").selectOption("8");
    assert.equal(await line.count(), 0, "eight requests fit in what is left");
    // One answer, landing straight on the roll, tells what is left as well.
    await page.locator("#variation-count").selectOption("1");
    service.setRateLimits({ requests: 1, tokens: 5_000_000 });
    const before = service.requestsTo("openai", "generate").length;
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await pollUntil(
      async () => (service.requestsTo("openai", "generate").length > before ? true : undefined),
      15_000,
      "the one answer asked",
    );
    await page.locator("#variation-count").selectOption("2");
    await line.waitFor({ state: "visible", timeout: 15_000 });
    assert.match(await line.innerText(), /it had 1 requests? left/);
    service.setRateLimits(null);
    service.onGenerate(null);
  });
});
