// The page against the real native side: the host line, host changes, sound from the synth, a
// dropped file and long replies.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";

import { unwrapReply } from "../src/native/reply";
import { startFakeModelServices, type FakeModelServices } from "./fakes";
import { openPage, pagePath, pollUntil, startPageHost, type OpenPage, type PageHost } from "./harness";

interface WebReply {
  status: number;
  headers: Record<string, string>;
  body: string;
  cancelled?: boolean;
}

function webReply(text: string): WebReply {
  return (JSON.parse(unwrapReply(text)) as { result: WebReply }).result;
}

const twoNoteClip = {
  tempo: 120,
  lengthBeats: 8,
  notes: [
    { start: 0, duration: 4, pitch: 60, velocity: 100, track: 0, program: 0, isDrums: false },
    { start: 0, duration: 4, pitch: 64, velocity: 100, track: 0, program: 0, isDrums: false },
  ],
};

function hostLine(view: OpenPage): Promise<string> {
  return view.page.locator("#host").innerText();
}

describe("the editor page connected to the page test host", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  const files = mkdtempSync(join(tmpdir(), "quarvel-smoke-files-"));

  before(async () => {
    service = await startFakeModelServices({ requireKey: "sk-smoke-secret" });
    host = await startPageHost();
    view = await openPage(host);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
    rmSync(files, { recursive: true, force: true });
  });

  it("shows the host's tempo, meter and play state from getHost", async () => {
    await view.page.waitForFunction(() => document.getElementById("host")?.textContent?.includes("120 BPM") ?? false, null, {
      timeout: 10_000,
    });
    assert.match(await hostLine(view), /120 BPM · 4\/4 · stopped/);
    await view.screenshot("smoke-host-line");
  });

  it("updates the host line when the host's tempo, meter and play state change", async () => {
    await host.setHost({ bpm: 97.5, timeSig: [6, 8], playing: true });
    await host.waitForEvent("hostChanged", (p) => (p as { bpm?: number }).bpm === 97.5);
    await view.page.waitForFunction(() => document.getElementById("host")?.textContent?.includes("97.5 BPM") ?? false, null, {
      timeout: 10_000,
    });
    assert.match(await hostLine(view), /97\.5 BPM · 6\/8 · playing/);
    await host.setHost({ playing: false });
  });

  it("sounds while an auditioned clip plays and falls silent after stop", async () => {
    assert.equal((await host.waitForLevel("silence", 5000, 0)).peak, 0);
    assert.equal(await view.invoke("audition.load", twoNoteClip), '{"result": null}');
    await view.invoke("audition.play", { beat: 0 });
    const playing = await host.waitForLevel("sound");
    assert.ok(playing.rms > 0);
    await view.screenshot("smoke-playing");
    await view.invoke("audition.stop");
    assert.equal((await host.waitForLevel("silence", 5000, 0)).peak, 0);
  });

  it("hands a dropped file to the page, which shows its name and size", async () => {
    const file = join(files, "two notes.mid");
    writeFileSync(file, Buffer.from("MThd\u0000\u0000\u0000\u0006\u0000\u0000\u0000\u0001\u0000\u0060", "latin1"));
    assert.equal(await host.dropFile(file), true);
    await host.waitForLog(/ui: received dropped file two notes\.mid \(14 bytes\)/);
    // Not a MIDI file the page can read: it says so by name.
    await view.page
      .locator(".statusbar")
      .getByText(/two notes\.mid/)
      .waitFor({ timeout: 10_000 });
    // The product's own callback heard the page's answer.
    await host.waitForLog(/drop: imported two notes\.mid/);
  });

  it("records MIDI the host plays into the processor while capture is armed", async () => {
    await view.invoke("capture.start");
    await host.playNote(62, 200, 90);
    // The note is complete once the block after its note-off ran; collecting consumes, so keep what came.
    const pitches: number[] = [];
    await pollUntil(
      async () => {
        const reply = JSON.parse(await view.invoke("capture.get")) as { result: { notes: { pitch: number }[] } };
        pitches.push(...reply.result.notes.map((n) => n.pitch));
        return pitches.length > 0 ? true : undefined;
      },
      5000,
      "waiting for the captured note",
    );
    await view.invoke("capture.stop");
    assert.deepEqual(pitches, [62]);
  });

  it("stops a link that leaves the page and reports it to the native side", async () => {
    // The shipped page has no such link; the tests' own controls bring one.
    await view.page.evaluate(readFileSync(join(dirname(pagePath()), "test-controls.js"), "utf8"));
    await view.page.click("#outside");
    await pollUntil(async () => (view.navigations.length > 0 ? true : undefined), 5000, "waiting for the stopped link");
    assert.equal(view.page.url(), "https://quarvel.test/");
    assert.deepEqual(view.navigations, [{ url: "http://127.0.0.1:47913/outside", newWindow: false }]);
  });

  it("runs without errors under the native side's policy and requests nothing from elsewhere", () => {
    assert.deepEqual(view.pageErrors, []);
    assert.deepEqual(view.blockedRequests, []);
  });

  it("sends a saved key to a model service on loopback only in the request header", async () => {
    const name = `apiKey.compat.127.0.0.1:${service.port}`;
    assert.equal(await view.invoke("secrets.set", { name, value: "sk-smoke-secret" }), '{"result": null}');
    const reference = (JSON.parse(await view.invoke("secrets.get", { name })) as { result: string }).result;
    assert.equal(reference, `{{quarvel-secret:${name}}}`);

    service.queueGenerate({ kind: "chatty" });
    const reply = webReply(
      await view.invoke("http", {
        url: `${service.urls.openai}/chat/completions`,
        method: "POST",
        headers: { Authorization: `Bearer ${reference}`, "Content-Type": "application/json" },
        body: JSON.stringify({ model: "llama3.1:8b", messages: [{ role: "user", content: "8 bars" }] }),
      }),
    );
    assert.equal(reply.status, 200);
    assert.match(reply.body, /Let me know/);
    const received = service.requestsTo("openai", "generate").at(-1);
    assert.equal(received?.headers["authorization"], "Bearer sk-smoke-secret");
    assert.ok(!received?.body.includes("sk-smoke-secret"));
    await view.invoke("secrets.delete", { name });
  });

  it("cancels a request the model service does not answer", async () => {
    service.queueGenerate({ kind: "hang" });
    const pending = view.invoke("http", {
      url: `${service.urls.openai}/chat/completions`,
      method: "POST",
      headers: { Authorization: "Bearer sk-smoke-secret" },
      body: "{}",
      requestId: "smoke-hang",
    });
    await pollUntil(
      async () => (service.requestsTo("openai", "generate").some((r) => r.body === "{}") ? true : undefined),
      5000,
      "waiting for the request to arrive",
    );
    await view.invoke("http.abort", { requestId: "smoke-hang" });
    const reply = webReply(await pending);
    assert.equal(reply.status, 0);
    assert.equal(reply.cancelled, true);
  });

  it("delivers long replies wrapped as qvb64 to the page, and they decode to the stored value", async () => {
    const value = { text: "é♪".repeat(9000) };
    assert.equal(await view.invoke("storage.write", { key: "smoke.long", value }), '{"result": null}');
    const reply = await view.invoke("storage.read", { key: "smoke.long" });
    assert.ok(reply.startsWith("qvb64:"));
    assert.deepEqual(JSON.parse(unwrapReply(reply)), { result: value });
  });
});
