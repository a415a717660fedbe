// A recorded melody to notes in a real browser against the real native side: a wav and an mp3
// made by sox and lame are dropped on the editor, decoded natively, shown with their length and
// rate, and turned into a track whose pitches are the melody's; undo takes the track back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  accessibilityFindings,
  openPage,
  startPageHost,
  tabWrapFault,
  type OpenPage,
  type PageHost,
  projectSession,
  settledClip,
  type StoredClip,
} from "./harness";

describe("a recorded melody becomes notes", () => {
  let host: PageHost;
  let view: OpenPage;
  let session = "";
  /** What the accessibility rules found in the panel's states. */
  const findings: string[] = [];
  const files = mkdtempSync(join(tmpdir(), "quarvel-audio-"));
  const wav = join(files, "three notes.wav");
  const mp3 = join(files, "hum.mp3");

  const settled = (check: (c: StoredClip) => boolean, what: string) => settledClip(host, session, check, what);

  before(async () => {
    // C4 E4 G4, then G4 E4 C4 an octave up, half a second each with a short fade, at 120 BPM one beat a note.
    execFileSync("sox", [
      "-n",
      "-r",
      "44100",
      "-b",
      "16",
      wav,
      "synth",
      "0.5",
      "sine",
      "261.63",
      "fade",
      "0.01",
      "0.5",
      "0.01",
      ":",
      "synth",
      "0.5",
      "sine",
      "329.63",
      "fade",
      "0.01",
      "0.5",
      "0.01",
      ":",
      "synth",
      "0.5",
      "sine",
      "392",
      "fade",
      "0.01",
      "0.5",
      "0.01",
    ]);
    const source = join(files, "hum-source.wav");
    execFileSync("sox", [
      "-n",
      "-r",
      "44100",
      "-b",
      "16",
      "-c",
      "2",
      source,
      "synth",
      "0.5",
      "sine",
      "784",
      "fade",
      "0.01",
      "0.5",
      "0.01",
      ":",
      "synth",
      "0.5",
      "sine",
      "659.25",
      "fade",
      "0.01",
      "0.5",
      "0.01",
      ":",
      "synth",
      "0.5",
      "sine",
      "523.25",
      "fade",
      "0.01",
      "0.5",
      "0.01",
    ]);
    execFileSync("lame", ["--quiet", "-b", "128", source, mp3]);

    host = await startPageHost();
    await host.invoke("storage.write", {
      key: "quarvel-settings",
      value: {
        services: [{ id: "x", kind: "compatible", label: "Local", baseUrl: "http://127.0.0.1:9/v1", model: "m" }],
        activeServiceId: "x",
        music: { tempo: 120 },
      },
    });
    view = await openPage(host);
    session = await projectSession(host);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    rmSync(files, { recursive: true, force: true });
  });

  it("shows a dropped wav with its length and rate, and lands its melody as a new clip", async () => {
    assert.equal(await host.dropFile(wav), true);
    const dialog = view.page.getByRole("dialog", { name: "Notes from a recording" });
    await dialog.getByText("0:01.5 · 44.1 kHz").waitFor();
    await dialog.getByRole("img", { name: /Waveform of the recording/ }).waitFor();
    await view.screenshot("audio-dropped-wav");
    findings.push(...(await accessibilityFindings(view.page, "the audio import panel with a recording")));
    assert.equal(await tabWrapFault(view.page, dialog), null, "Tab goes round inside the audio import panel");
    await dialog.getByRole("button", { name: "Turn into notes" }).click();
    await dialog.waitFor({ state: "detached" });
    const clip = await settled((c) => c.tracks.length === 1, "the melody stored as the clip");
    assert.equal(clip.tempo, 120);
    assert.equal(clip.tracks[0]?.name, "three notes");
    assert.deepEqual(
      clip.tracks[0]?.notes.map((n) => n.pitch),
      [60, 64, 67],
    );
    assert.deepEqual(
      clip.tracks[0]?.notes.map((n) => n.start),
      [0, 1, 2],
    );
    await view.page.getByText(/3 notes from three notes\.wav are on the roll/).waitFor();
  });

  it("adds an mp3's melody to the clip as one more track, and one undo takes it back", async () => {
    assert.equal(await host.dropFile(mp3), true);
    const dialog = view.page.getByRole("dialog", { name: "Notes from a recording" });
    await dialog.getByText(/44\.1 kHz/).waitFor();
    await dialog.getByRole("button", { name: "Turn into notes" }).click();
    const clip = await settled((c) => c.tracks.length === 2, "the mp3's melody stored as a second track");
    assert.equal(clip.tracks[1]?.name, "hum");
    assert.deepEqual(
      clip.tracks[1]?.notes.map((n) => n.pitch),
      [79, 76, 72],
    );
    await view.page.locator("#roll-description", { hasText: /^2 tracks, 6 notes,/ }).waitFor();
    await view.screenshot("audio-two-tracks");
    await view.page.locator(".roll canvas").focus();
    await view.page.keyboard.press("Control+z");
    await settled((c) => c.tracks.length === 1, "the second track undone");
  });

  it("says so when a dropped file is not audio it can read", async () => {
    const text = join(files, "not audio.wav");
    execFileSync("sh", ["-c", `printf 'hello there' > "${text}"`]);
    assert.equal(await host.dropFile(text), true);
    const dialog = view.page.getByRole("dialog", { name: "Notes from a recording" });
    await dialog
      .getByRole("alert")
      .getByText(/could not read that audio/)
      .waitFor();
    findings.push(...(await accessibilityFindings(view.page, "the audio import panel with a file it cannot read")));
    await view.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(view.pageErrors, []);
  });

  it("found nothing the accessibility rules forbid in the audio import panel", () => {
    assert.deepEqual(findings, []);
  });
});
