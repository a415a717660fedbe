// Streamed answers against the real native side ("http.stream" in the page test host): every
// service family's event stream read into notes as they arrive, a cancel mid-stream, a stream
// cut off half way, and a server that will not stream.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";

import { writeAnswer } from "../src/music/answerFormat";
import type { ServiceKind } from "../src/services/types";
import { referenceClips } from "../test/music/referenceClips";
import { startFakeModelServices, type ApiFamily, type FakeModelServices } from "./fakes";
import { openPage, pagePath, pollUntil, startPageHost, useService, type OpenPage, type PageHost } from "./harness";
import type { ProbeReport } from "./testpage/streamProbe";

const pop = referenceClips[0]!.clip;
const popNotes = pop.tracks.reduce((n, t) => n + t.notes.length, 0);

async function probe(
  view: OpenPage,
  options: { family: ServiceKind; origin: string; stream: boolean; cancelAfterNotes?: number },
): Promise<ProbeReport> {
  return view.page.evaluate(
    (o) => (window as unknown as { quarvelStreamProbe: (x: typeof o) => Promise<ProbeReport> }).quarvelStreamProbe(o),
    options,
  );
}

describe("streamed answers through the real native side", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    await useService(host, service.urls.openai, "llama3.1:8b");
    view = await openPage(host);
    await view.page.evaluate(readFileSync(join(dirname(pagePath()), "stream-probe.js"), "utf8"));
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("reads each family's stream into notes as they arrive, and the whole answer is what arrived", async () => {
    const cases: Array<{ family: ServiceKind; api: ApiFamily }> = [
      { family: "compatible", api: "openai" },
      { family: "anthropic", api: "anthropic" },
      { family: "gemini", api: "gemini" },
    ];
    // Slow enough that a busy machine cannot bunch the whole answer into a piece or two: the
    // fake service shares its process with the browser driver that carries every piece.
    service.setStreaming({ tokensPerSecond: 500 });
    for (const { family, api } of cases) {
      // Anthropic answers through the forced tool (its input streamed as JSON text), the others as text.
      service.queueGenerate(
        api === "anthropic"
          ? { kind: "clip", clip: pop }
          : { kind: "text", text: "Here you are — “♪”:\n```json\n" + writeAnswer(pop) + "\n```" },
      );
      const report = await probe(view, { family, origin: service.origin, stream: true });
      assert.equal(report.kind, "clip", `${family}: ${report.message}`);
      assert.equal(report.notes, popNotes, family);
      assert.equal(report.cutOff, null, family);
      assert.ok(report.arrivals.length > 3, `${family}: notes arrived ${report.arrivals.length} times`);
      assert.ok(report.arrivals[0]! < popNotes, `${family}: the first notes came before the last`);
      assert.ok(report.sameAsArrived, family);
      const request = service.requestsTo(api, "generate").at(-1);
      if (api === "gemini") assert.match(request?.url ?? "", /:streamGenerateContent\?alt=sse$/);
      else assert.equal((request?.json as { stream?: boolean }).stream, true, family);
    }
  });

  it("cancelling mid-stream ends the request at once and closes the connection", async () => {
    service.setStreaming({ tokensPerSecond: 150 });
    service.queueGenerate({ kind: "text", text: writeAnswer(pop) });
    const report = await probe(view, { family: "compatible", origin: service.origin, stream: true, cancelAfterNotes: 5 });
    assert.equal(report.kind, "cancelled");
    const request = service.requestsTo("openai", "generate").at(-1);
    await pollUntil(async () => (request?.aborted === true ? true : undefined), 10_000, "waiting for the connection to close");
  });

  it("a stream cut off half way keeps every complete note and says it was cut off", async () => {
    service.setStreaming({ tokensPerSecond: 2000, stopAt: 0.5 });
    service.queueGenerate({ kind: "text", text: writeAnswer(pop) });
    const report = await probe(view, { family: "compatible", origin: service.origin, stream: true });
    assert.equal(report.kind, "clip", report.message);
    assert.equal(report.cutOff, "network");
    assert.ok(report.notes > popNotes / 4 && report.notes < popNotes, `${report.notes} of ${popNotes} notes`);
    assert.ok(report.sameAsArrived);
  });

  it("a server that refuses to stream is asked again without, and answers whole", async () => {
    service.setStreaming({ tokensPerSecond: 2000, refuse: true });
    service.queueGenerate({ kind: "text", text: writeAnswer(pop) }, { kind: "text", text: writeAnswer(pop) });
    const report = await probe(view, { family: "compatible", origin: service.origin, stream: true });
    assert.equal(report.kind, "clip", report.message);
    assert.equal(report.notes, popNotes);
    assert.equal(report.arrivals.length, 0);
  });
});
