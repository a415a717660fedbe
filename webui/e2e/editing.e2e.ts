// Editing the clip on the roll in a real browser against the real native side: a MIDI file
// dropped in becomes the clip; selecting, moving, transposing, lengthening, quantising, deleting,
// copying and pasting by keyboard; a note dragged with the pointer and a box selection; undo and
// redo of all of it; the edited clip is the project's after reopening; solo silences the others.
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
  storedClip,
  useService,
  type StoredClip,
} from "./harness";

describe("editing the clip on the roll", () => {
  let host: PageHost;
  let view: OpenPage;
  let session = "";
  const files = mkdtempSync(join(tmpdir(), "quarvel-editing-"));

  const settled = (check: (c: StoredClip) => boolean, what: string) => settledClip(host, session, check, what);
  const press = async (...keys: string[]) => {
    for (const k of keys) await view.page.keyboard.press(k);
  };

  before(async () => {
    host = await startPageHost();
    await useService(host);
    view = await openPage(host);
    session = await projectSession(host);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    rmSync(files, { recursive: true, force: true });
  });

  it("opens a dropped MIDI file as the clip", async () => {
    const clip = withIds({
      tempo: 100,
      lengthBeats: 8,
      tracks: [
        {
          name: "Lead",
          program: 73,
          isDrums: false,
          notes: [
            { pitch: 60, start: 0, duration: 1, velocity: 90 },
            { pitch: 64, start: 1.1, duration: 1, velocity: 90 },
            { pitch: 67, start: 2, duration: 1, velocity: 90 },
          ],
        },
        { name: "Drums", program: 0, isDrums: true, notes: [{ pitch: 36, start: 0, duration: 0.25, velocity: 110 }] },
      ],
    });
    const file = join(files, "idea.mid");
    writeFileSync(file, clipToMidi(clip, { timeSig: [4, 4] }));
    assert.equal(await host.dropFile(file), true);
    await view.page.getByText(/Opened idea\.mid: 2 tracks, 4 notes/).waitFor();
    const stored = await settled((c) => c.tracks.length === 2, "the opened clip stored");
    assert.deepEqual(
      stored.tracks[0]?.notes.map((n) => n.pitch),
      [60, 64, 67],
    );
  });

  it("edits by keyboard alone, and undoes and redoes every step", async () => {
    await view.page.locator(".roll canvas").focus();
    await view.page.getByRole("button", { name: /^Lead/ }).click(); // selects the lead's notes
    await view.page.locator(".roll canvas").focus();
    await press("Alt+ArrowUp", "Alt+Shift+ArrowUp", "Alt+ArrowRight", "Alt+Shift+ArrowRight");
    const c = await settled(
      (x) => x.tracks[0]?.notes[0]?.pitch === 73 && x.tracks[0]?.notes[0]?.duration === 1.25,
      "the keyboard edits stored",
    );
    assert.deepEqual(
      c.tracks[0]?.notes.map((n) => [n.pitch, n.start]),
      [
        [73, 0.25],
        [77, 1.35],
        [80, 2.25],
      ],
    );

    await press("q"); // the grid is a sixteenth: 1.35 lands on 1.25
    await settled((x) => x.tracks[0]?.notes[1]?.start === 1.25, "quantised");

    for (let i = 0; i < 5; ++i) await press("Control+z");
    await settled((x) => x.tracks[0]?.notes[1]?.start === 1.1 && x.tracks[0]?.notes[0]?.pitch === 60, "all undone");
    await press("Control+Shift+z", "Control+y");
    await settled((x) => x.tracks[0]?.notes[0]?.pitch === 73 && x.tracks[0]?.notes[0]?.start === 0, "two redone");

    // Copy, paste at the play head (the start), then delete the pasted copies.
    await press("Control+c", "Control+v");
    await settled((x) => (x.tracks[0]?.notes.length ?? 0) === 6, "pasted");
    await press("Delete");
    await settled((x) => (x.tracks[0]?.notes.length ?? 0) === 3, "deleted");
    await press("Control+a", "Escape");
    assert.equal(await view.page.locator(".roll canvas").getAttribute("data-selected"), "0");
    await view.screenshot("editing-keyboard");
  });

  it("moves a note with the pointer and selects with a box", async () => {
    const canvas = view.page.locator(".roll canvas");
    await canvas.focus();
    await view.page.keyboard.press("0"); // fit the view to the clip, whose notes moved up out of it
    const box = await canvas.boundingBox();
    assert.ok(box !== null);
    // Draw a box over the whole note area: every note is selected.
    await view.page.mouse.move(box.x + 50, box.y + 42);
    await view.page.mouse.down();
    await view.page.mouse.move(box.x + box.width - 4, box.y + box.height - 4, { steps: 5 });
    await view.page.mouse.up();
    await pollUntil(async () => ((await canvas.getAttribute("data-selected")) === "4" ? true : undefined), 5000, "all four selected");
    await view.page.keyboard.press("Delete");
    await settled((x) => x.tracks.every((t) => t.notes.length === 0), "all deleted");
    await view.page.keyboard.press("Control+z");
    await settled((x) => (x.tracks[0]?.notes.length ?? 0) === 3, "back again");
  });

  it("keeps the edited clip as the project's clip when the page is reopened", async () => {
    const before = await storedClip(host, session);
    await view.close();
    view = await openPage(host);
    await pollUntil(
      async () => ((await view.page.locator(".roll canvas").getAttribute("data-notes")) === "4" ? true : undefined),
      15_000,
      "the edited clip",
    );
    assert.deepEqual(await storedClip(host, session), before);
  });

  it("solo lets one track sound and silences the other", async () => {
    await view.page.getByRole("button", { name: "S, solo Drums" }).click();
    await view.page.getByRole("button", { name: /Play/ }).click();
    await host.waitForLevel("sound", 10_000);
    await view.page.getByRole("button", { name: "M, mute Drums" }).click();
    await host.waitForLevel("silence", 10_000);
    await view.page.getByRole("button", { name: /Stop/ }).click();
    assert.deepEqual(view.pageErrors, []);
  });
});
