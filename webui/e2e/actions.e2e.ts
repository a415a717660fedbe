// Asking the model about music already on the roll: a clip opened from a MIDI file goes to a fake
// model service as context, the continuation lands after it, an added part lands as a new track,
// and one undo takes each answer back.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { withIds } from "../src/music/clip";
import { clipToMidi } from "../src/music/midiFile";
import { startFakeModelServices, type FakeModelServices } from "./fakes";
import {
  storedClip,
  openPage,
  startPageHost,
  type OpenPage,
  type PageHost,
  projectSession,
  settledClip,
  useService,
  type StoredClip,
} from "./harness";

describe("actions with the clip as context", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  let session = "";
  const files = mkdtempSync(join(tmpdir(), "quarvel-actions-"));

  const settled = (check: (c: StoredClip) => boolean, what: string) => settledClip(host, session, check, what);

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    await useService(host, service.urls.openai, "llama3.1:8b");
    view = await openPage(host);
    session = await projectSession(host);
    const clip = withIds({
      tempo: 96,
      lengthBeats: 8,
      tracks: [
        {
          name: "Chords",
          program: 0,
          isDrums: false,
          notes: [
            { pitch: 62, start: 0, duration: 4, velocity: 80 },
            { pitch: 65, start: 4, duration: 4, velocity: 80 },
          ],
        },
      ],
    });
    const file = join(files, "four bars.mid");
    writeFileSync(file, clipToMidi(clip, { timeSig: [4, 4] }));
    await host.dropFile(file);
    await settled((c) => c.tracks.length === 1 && c.lengthBeats === 8, "the dropped clip");
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
    rmSync(files, { recursive: true, force: true });
  });

  it("continues the clip: the request carries its notes and the answer lands after them", async () => {
    service.queueGenerate({ kind: "clip" });
    await view.page.getByRole("button", { name: "Continue" }).click();
    const c = await settled((x) => x.lengthBeats === 16, "the continuation");
    const body = JSON.stringify(service.requestsTo("openai", "generate").at(-1)?.json);
    assert.match(body, /Chords/);
    assert.match(body, /D4|62/);
    // The answer's chords joined the track of the same name, after the context's end.
    const chords = c.tracks.find((t) => t.name === "Chords");
    assert.ok(chords !== undefined && chords.notes.some((n) => n.start >= 8), JSON.stringify(c));
    await view.screenshot("actions-continued");
  });

  it("adds a part as a new track, and one undo takes the whole answer back", async () => {
    const before = await storedClip(host, session);
    service.queueGenerate({ kind: "clip" });
    await view.page.getByLabel("Part to add").selectOption("bass");
    await view.page.getByRole("button", { name: "Add part" }).click();
    await settled((x) => x.tracks.length > (before?.tracks.length ?? 0), "the added part");
    await view.page.locator(".roll canvas").focus();
    await view.page.keyboard.press("Control+z");
    const undone = await settled((x) => x.tracks.length === (before?.tracks.length ?? 0), "undone");
    assert.deepEqual(undone, before);
    assert.deepEqual(view.pageErrors, []);
  });
});
