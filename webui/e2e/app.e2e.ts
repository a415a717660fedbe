// The application's first whole path in a real browser against the real native side: connect a
// model service on loopback, ask for music, see it on the roll, hear it, mute, cancel, regenerate,
// read each service error in plain words, and find the project's last clip after reopening.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { startFakeModelServices, type FakeModelServices } from "./fakes";
import { openPage, pollUntil, startPageHost, type OpenPage, type PageHost } from "./harness";

const secretKey = "sk-quarvel-e2e-3f9a7c21";

function filesUnder(folder: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) out.push(...filesUnder(path));
    else out.push(path);
  }
  return out;
}

/** Every file under the folder with its bytes, read once no store is half written: the host
    writes each file beside itself (".tmp") and renames it into place, so a file listed while
    a store runs can be gone by the time it is read. */
function storedFiles(folder: string): Promise<Array<[string, Buffer]>> {
  return pollUntil(
    async () => {
      try {
        const files = filesUnder(folder);
        if (files.some((f) => f.endsWith(".tmp"))) return undefined;
        return files.map((f): [string, Buffer] => [f, readFileSync(f)]);
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code === "ENOENT") return undefined;
        throw error;
      }
    },
    10_000,
    "the stored files to be whole",
  );
}

async function notesOnRoll(view: OpenPage): Promise<number> {
  return Number(await view.page.locator(".roll canvas").getAttribute("data-notes"));
}

async function status(view: OpenPage): Promise<string> {
  return view.page.locator(".statusbar").innerText();
}

async function waitForStatus(view: OpenPage, pattern: RegExp, timeoutMs = 15_000): Promise<string> {
  return pollUntil(
    async () => {
      const text = await status(view);
      return pattern.test(text) ? text : undefined;
    },
    timeoutMs,
    `waiting for the status line to match ${pattern}`,
  );
}

/** Searches a heap snapshot of the page for a text. */
async function heapHolds(view: OpenPage, text: string): Promise<boolean> {
  const cdp = await view.context.newCDPSession(view.page);
  const chunks: string[] = [];
  cdp.on("HeapProfiler.addHeapSnapshotChunk", (e: { chunk: string }) => chunks.push(e.chunk));
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  await cdp.detach();
  return chunks.join("").includes(text);
}

describe("the application against the page test host and fake model services", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;

  before(async () => {
    service = await startFakeModelServices({ requireKey: secretKey });
    host = await startPageHost();
    view = await openPage(host);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("opens the service settings on first run and says in one sentence what to do", async () => {
    await view.page.getByRole("dialog", { name: "Model services" }).waitFor();
    assert.match(await status(view), /Connect a model service to start/);
    await view.screenshot("app-first-run");
  });

  it("connects a compatible server with a key the page then no longer holds", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Local or compatible server" }).click();
    const url = page.getByLabel("Server address");
    await url.fill(`${service.urls.openai}`);
    await url.press("Tab");
    await page.locator("#svc-key").fill(secretKey);
    // Testing before saving says which key a test uses instead of blaming a key never sent.
    const listedBefore = service.requestsTo("openai", "models").length;
    await page.getByRole("button", { name: "Test connection" }).click();
    assert.match(await page.locator(".check.error").innerText(), /The test uses the saved key, and none is saved yet/);
    assert.equal(service.requestsTo("openai", "models").length, listedBefore);
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText("saved", { exact: true }).waitFor();
    assert.equal(await page.locator("#svc-key").inputValue(), "");
    await page.locator(".check").waitFor({ state: "detached" });

    // Listing models proves the key reached the service, in its header only.
    await page.getByRole("button", { name: "Test the saved key" }).click();
    await page.locator(".check.ok").waitFor();
    assert.match(await page.locator(".check").innerText(), /Connected/);
    const listed = service.requestsTo("openai", "models").at(-1);
    assert.equal(listed?.headers["authorization"], `Bearer ${secretKey}`);
    assert.ok(!listed?.url.includes(secretKey));

    await page.getByLabel("Available models").selectOption("llama3.1:8b");
    await view.screenshot("app-services");

    // Neither the page's memory, nor anything it stored, nor the log holds the key.
    assert.equal(await heapHolds(view, secretKey), false, "the page's heap holds the key");
    const stored = await storedFiles(host.dataHome);
    assert.deepEqual(
      stored.filter(([, bytes]) => bytes.includes(secretKey)).map(([path]) => path),
      [],
      "a stored file holds the key",
    );
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  it("generates a clip from a prompt, shows its tracks on the roll and plays it", async () => {
    const page = view.page;
    service.queueGenerate({ kind: "chatty" });
    // One answer, straight onto the roll (more go onto the variation cards).
    await page.locator("#variation-count").selectOption("1");
    await page.getByLabel("Idea").fill("a melancholic progression in D minor with a walking bass, 2 bars");
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await pollUntil(async () => ((await notesOnRoll(view)) > 0 ? true : undefined), 15_000, "waiting for notes on the roll");
    // The notes arrive as the answer streams in; it has landed when Generate is back.
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).waitFor();

    const request = service.requestsTo("openai", "generate").at(-1);
    assert.equal(request?.headers["authorization"], `Bearer ${secretKey}`);
    const body = request?.json as { model?: string; response_format?: { type?: string }; messages?: unknown[] };
    assert.equal(body.model, "llama3.1:8b");
    assert.equal(body.response_format?.type, "json_schema");
    assert.match(JSON.stringify(body.messages), /walking bass/);

    assert.equal(await page.locator(".track").count(), 2);
    // A new clip waits to be asked for: Space plays it, and stops it.
    assert.equal((await host.level()).peak, 0);
    await page.locator("body").press(" ");
    await host.waitForLevel("sound", 10_000);
    await view.screenshot("app-generated");
    await page.locator("body").press(" ");
    await host.waitForLevel("silence", 10_000);
  });

  it("mutes every track and plays silence, then unmutes and is heard again", async () => {
    const page = view.page;
    for (const button of await page.getByRole("button", { name: /^M, mute / }).all()) await button.click();
    await page.getByRole("button", { name: /Play/ }).click();
    await pollUntil(
      async () => ((await page.getByRole("button", { name: /Stop/ }).count()) > 0 ? true : undefined),
      5000,
      "waiting for play",
    );
    const level = await host.level();
    assert.equal(level.peak, 0, "muted tracks sounded");
    for (const button of await page.getByRole("button", { name: /^M, mute / }).all()) await button.click();
    await host.waitForLevel("sound", 10_000);
    await page.getByRole("button", { name: /Stop/ }).click();
    await host.waitForLevel("silence", 10_000);
  });

  it("cancels a request the service does not answer", async () => {
    const page = view.page;
    service.queueGenerate({ kind: "hang" });
    const before = service.requestsTo("openai", "generate").length;
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await page.getByText(/Asking the model… \d+ s/).waitFor();
    await pollUntil(
      async () => (service.requestsTo("openai", "generate").length > before ? true : undefined),
      10_000,
      "waiting for the request",
    );
    await page.getByRole("button", { name: "Cancel" }).click();
    await waitForStatus(view, /^Cancelled\.$/);
    await pollUntil(
      async () => (service.requestsTo("openai", "generate").at(-1)?.aborted ? true : undefined),
      10_000,
      "waiting for the service to see the abort",
    );
  });

  it("says in plain words what went wrong for each kind of service failure", async () => {
    const page = view.page;
    const cases = [
      { reply: { kind: "unauthorized" } as const, expect: /key/i },
      { reply: { kind: "rateLimited", retryAfterSeconds: 42 } as const, expect: /42 s|42 seconds/ },
      { reply: { kind: "serverError" } as const, expect: /server|service/i },
      { reply: { kind: "modelNotFound" } as const, expect: /llama3\.1:8b/ },
    ];
    for (const c of cases) {
      service.queueGenerate(c.reply);
      const before = service.requestsTo("openai", "generate").length;
      await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
      // The status line still shows the last case's words until this answer has been read.
      await pollUntil(
        async () => (service.requestsTo("openai", "generate").length > before ? true : undefined),
        10_000,
        "waiting for the request",
      );
      await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).waitFor();
      const text = await waitForStatus(view, c.expect);
      assert.ok(!text.includes(secretKey));
      assert.equal(await page.locator(".statusbar.error").count(), 1, `${c.reply.kind}: ${text}`);
    }
    await view.screenshot("app-error");
  });

  it("asks again in plain words when the server has no structured output, then regenerates", async () => {
    const page = view.page;
    service.queueGenerate({ kind: "structuredOutputUnsupported" }, { kind: "fenced" });
    const before = service.requestsTo("openai", "generate").length;
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await waitForStatus(view, /2 tracks/);
    const sent = service
      .requestsTo("openai", "generate")
      .slice(before)
      .map((r) => r.json as { response_format?: unknown });
    assert.equal(sent.length, 2);
    assert.ok(sent[0]?.response_format !== undefined && sent[1]?.response_format === undefined);
  });

  it("shows what was repaired in a reply cut off at the token limit", async () => {
    const page = view.page;
    service.queueGenerate({ kind: "truncated" });
    await page.getByRole("button", { name: /^(Generate|Regenerate)$/ }).click();
    await page.locator(".repairs").waitFor();
    assert.match(await page.locator(".repairs").innerText(), /cut off/i);
    await view.screenshot("app-repairs");
  });

  it("finds the project's last clip and settings again when the page is reopened", async () => {
    const notes = await notesOnRoll(view);
    await view.close();
    view = await openPage(host);
    await pollUntil(async () => ((await notesOnRoll(view)) === notes ? true : undefined), 15_000, "waiting for the last clip");
    assert.match(await view.page.locator(".service-button").innerText(), /llama3\.1:8b/);
    assert.equal(await view.page.getByRole("dialog").count(), 0);
  });

  it("ran without page errors and asked for nothing outside the page", () => {
    assert.deepEqual(view.pageErrors, []);
    assert.deepEqual(view.blockedRequests, []);
  });
});
