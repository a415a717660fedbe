import assert from "node:assert/strict";
import { test } from "node:test";
import type { Clip } from "../../src/music/clip";
import type { Edit } from "../../src/music/edits";
import { FeelModel, chordTrack } from "../../src/state/feelModel";
import { defaultMusicSettings } from "../../src/state/settings";
import { readTakeJson, takeJson, takeMarkdown } from "../../src/state/takes";

function setup(selected: string[] = []) {
  let clip: Clip | null = {
    tempo: 120,
    lengthBeats: 4,
    tracks: [
      {
        id: "t",
        name: "Keys",
        program: 0,
        isDrums: false,
        notes: Array.from({ length: 8 }, (_, i) => ({ id: `n${i}`, pitch: 61, start: i * 0.5, duration: 0.5, velocity: 90 })),
      },
    ],
  };
  const edits: Edit[] = [];
  const said: string[] = [];
  let changed = 0;
  const feel = new FeelModel({
    clip: () => clip,
    selection: () => new Set(selected),
    timeSig: () => [4, 4],
    music: () => defaultMusicSettings(),
    edit: (e) => {
      edits.push(e);
      if (clip !== null) clip = e.apply(clip);
    },
    say: (_kind, text) => said.push(text),
    changed: () => (changed += 1),
  });
  return { feel, edits, said, clip: () => clip, changes: () => changed };
}

test("a tool's preview changes nothing until Apply lands it as one edit on the whole clip", () => {
  const s = setup();
  s.feel.swingPercent.value = 66;
  s.feel.showPreview();
  assert.equal(s.feel.preview.value?.tracks[0]?.notes[1]?.start, 0.66);
  assert.equal(s.clip()?.tracks[0]?.notes[1]?.start, 0.5);
  s.feel.applyTool();
  assert.equal(s.edits.length, 1);
  assert.equal(s.feel.preview.value, null);
  assert.equal(s.clip()?.tracks[0]?.notes[1]?.start, 0.66);
  assert.match(s.said.at(-1) ?? "", /Swing 66 % on the whole clip/);
});

test("a progression that cannot be read leaves the lane as it was and says why", () => {
  const s = setup();
  assert.equal(s.feel.setProgression("C | Q7"), false);
  assert.deepEqual(s.feel.chords.value, []);
  assert.match(s.said.at(-1) ?? "", /"Q7" in bar 2/);
  assert.equal(s.feel.setProgression("C | G"), true);
  assert.equal(s.changes(), 1);
  assert.equal(s.feel.progression(), "C | G");
});

test("fit to chords on the selection reports how many notes moved, as one edit", () => {
  const s = setup(["n0", "n2"]);
  s.feel.setProgression("C");
  s.feel.fitToChords();
  assert.equal(s.edits.length, 1);
  assert.match(s.said.at(-1) ?? "", /2 notes moved/);
  assert.deepEqual(
    s.clip()?.tracks[0]?.notes.map((n) => n.pitch),
    [60, 61, 60, 61, 61, 61, 61, 61],
  );
});

test("the chord lane plays on its own track, and a take's companions keep it", () => {
  const s = setup();
  s.feel.setProgression("Am | F/A");
  const track = chordTrack(s.feel.chords.value);
  // The bass an octave under a close voicing around middle C.
  assert.deepEqual(
    track.notes.filter((n) => n.start === 0).map((n) => n.pitch),
    [45, 57, 60, 64],
  );
  assert.equal(s.feel.audible(s.clip() as Clip), s.clip());
  s.feel.auditionChords.value = true;
  assert.equal(s.feel.audible(s.clip() as Clip).tracks.at(-1)?.name, "Chords");

  const clip = s.clip() as Clip;
  const read = readTakeJson(takeJson(clip, [4, 4], s.feel.chords.value));
  assert.deepEqual(read?.chords, s.feel.chords.value);
  const info = {
    title: "",
    prompt: "",
    service: "",
    model: "",
    settings: defaultMusicSettings(),
    tempo: 120,
    timeSig: [4, 4] as const,
    time: new Date(0),
    chords: s.feel.chords.value,
  };
  assert.match(takeMarkdown(clip, info), /- Chords: Am \| F\/A/);
});
