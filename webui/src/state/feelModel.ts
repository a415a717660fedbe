// The feel tools and the chord lane as the page holds them: which tool is open with what amount,
// the preview the roll shows while an amount is dragged, the project's grooves and chord lane.
// Every change to the clip goes through the app's edit history as one step.

import { signal } from "@preact/signals";
import type { Clip, Track } from "../music/clip";
import { detectChords, parseChordSymbol, parseProgression, progressionText, type ChordSpan } from "../music/chords";
import type { Edit } from "../music/edits";
import {
  accentPresets,
  accents,
  applyGroove,
  extractGroove,
  humanise,
  maxGrooves,
  swing,
  type Groove,
  type SwingGrid,
} from "../music/feel";
import { fitToChords } from "../music/harmony";
import { groupsFor } from "../music/meter";
import { clipFromMidi } from "../music/midiFile";
import type { TimeSignature } from "../music/theory";
import { base64ToBytes } from "../native/base64";
import type { MusicSettings } from "./settings";

export type FeelTool = "swing" | "humanise" | "accents" | "groove";

export const feelToolLabels: Readonly<Record<FeelTool, string>> = {
  swing: "Swing",
  humanise: "Humanise",
  accents: "Accents",
  groove: "Groove",
};

export interface FeelHost {
  clip(): Clip | null;
  selection(): ReadonlySet<string>;
  timeSig(): TimeSignature;
  music(): MusicSettings;
  edit(edit: Edit): void;
  say(kind: "info" | "error", text: string): void;
  /** The lane or the grooves changed: the project keeps them and the synth hears the lane. */
  changed(): void;
}

/** The track the chord lane plays on when auditioned: a soft piano, voiced around middle C. */
export function chordTrack(chords: readonly ChordSpan[]): Track {
  const notes = chords.flatMap((c, i) => {
    const symbol = parseChordSymbol(c.name);
    if (symbol === null) return [];
    const bass = 36 + symbol.bass;
    const upper = symbol.tones.filter((t) => t !== symbol.bass || symbol.bass === symbol.root).map((t) => 55 + ((t - 7 + 12) % 12));
    return [bass, ...upper].map((pitch, j) => ({
      id: `chord-${i}-${j}`,
      pitch,
      start: c.start,
      duration: Math.max(0.0625, c.duration - 0.02),
      velocity: j === 0 ? 72 : 62,
    }));
  });
  return { id: "chord-lane", name: "Chords", program: 0, isDrums: false, notes };
}

export class FeelModel {
  readonly tool = signal<FeelTool>("swing");
  /** The feel tools' strip is showing. */
  readonly open = signal(false);
  readonly swingGrid = signal<SwingGrid>("8th");
  readonly swingPercent = signal(60);
  readonly humaniseAmount = signal(0.5);
  readonly humaniseSeed = signal(1);
  readonly accentPreset = signal(accentPresets[0]?.id ?? "downbeats");
  readonly accentAmount = signal(0.5);
  readonly grooveName = signal<string | null>(null);
  readonly grooveAmount = signal(1);
  /** Grid step that new grooves are taken on, in beats. */
  readonly grooveStep = signal(0.25);
  /** The clip as the tool would leave it, shown on the roll while an amount is dragged. */
  readonly preview = signal<Clip | null>(null);

  readonly chords = signal<ChordSpan[]>([]);
  readonly grooves = signal<Groove[]>([]);
  /** The chord lane plays on its own track in audition. */
  readonly auditionChords = signal(false);
  /** Longest chromatic passing note that "Fit to chords" keeps, in beats. */
  readonly chromaticAllowance = signal(0.25);

  constructor(private readonly host: FeelHost) {}

  /** The selection, or the whole clip when nothing is selected. */
  targetIds(): string[] {
    const selected = this.host.selection();
    if (selected.size > 0) return [...selected];
    return this.host.clip()?.tracks.flatMap((t) => t.notes.map((n) => n.id)) ?? [];
  }

  groups(): number[] {
    return groupsFor(this.host.timeSig(), this.host.music().grouping);
  }

  /** The edit the open tool would make with its current amount, or null when it has nothing to work with. */
  toolEdit(): Edit | null {
    const ids = this.targetIds();
    if (ids.length === 0) return null;
    const timeSig = this.host.timeSig();
    switch (this.tool.value) {
      case "swing":
        return swing(ids, this.swingGrid.value, this.swingPercent.value, timeSig);
      case "humanise":
        return humanise(ids, { amount: this.humaniseAmount.value, seed: this.humaniseSeed.value }, timeSig, this.groups());
      case "accents": {
        const preset = accentPresets.find((p) => p.id === this.accentPreset.value) ?? accentPresets[0];
        return preset === undefined ? null : accents(ids, preset.shape, this.accentAmount.value, timeSig, this.groups());
      }
      case "groove": {
        const groove = this.grooves.value.find((g) => g.name === this.grooveName.value);
        return groove === undefined ? null : applyGroove(ids, groove, this.grooveAmount.value, timeSig);
      }
    }
  }

  /** Shows on the roll what the tool would do, without an edit. */
  showPreview(): void {
    const clip = this.host.clip();
    const edit = this.toolEdit();
    this.preview.value = clip === null || edit === null ? null : edit.apply(clip);
  }

  clearPreview(): void {
    this.preview.value = null;
  }

  /** The open tool's edit, as one undo step. */
  applyTool(): void {
    const edit = this.toolEdit();
    this.preview.value = null;
    if (edit === null) {
      this.host.say(
        "error",
        this.tool.value === "groove"
          ? "Choose a groove first, or take one from a selection or a MIDI file."
          : "There are no notes to work on.",
      );
      return;
    }
    const before = this.host.clip();
    this.host.edit(edit);
    const changed = this.host.clip() !== before;
    const where = this.host.selection().size > 0 ? "the selection" : "the whole clip";
    this.host.say("info", changed ? `${edit.label} on ${where}. Ctrl/⌘ Z takes it back.` : `${edit.label} left ${where} as it was.`);
  }

  newSeed(): void {
    this.humaniseSeed.value = 1 + Math.floor(Math.random() * 99999);
  }

  // ---- grooves -------------------------------------------------------------------------------

  private keepGroove(groove: Groove): void {
    const others = this.grooves.value.filter((g) => g.name !== groove.name);
    this.grooves.value = [...others, groove].slice(-maxGrooves);
    this.grooveName.value = groove.name;
    this.host.changed();
  }

  /** A groove from the selected notes (a recording, most often), kept in the project by name. */
  grooveFromSelection(name: string): boolean {
    const clip = this.host.clip();
    const selected = this.host.selection();
    const notes = clip?.tracks.flatMap((t) => t.notes.filter((n) => selected.has(n.id))) ?? [];
    const groove = extractGroove(notes, this.host.timeSig(), this.grooveStep.value, name);
    if (groove === null) {
      this.host.say("error", "Select the played notes to take a groove from first.");
      return false;
    }
    this.keepGroove(groove);
    this.host.say("info", `Groove "${groove.name}" taken from ${groove.noteCount} notes.`);
    return true;
  }

  /** A groove from a MIDI file's notes (every track, drums too). */
  grooveFromMidi(fileName: string, base64: string): boolean {
    const bytes = base64ToBytes(base64);
    const read = bytes === null ? null : clipFromMidi(bytes);
    if (read === null || !read.ok) {
      this.host.say("error", `${fileName}: ${read?.ok === false ? read.error : "That file could not be read."}`);
      return false;
    }
    const notes = read.clip.tracks.flatMap((t) => t.notes);
    const timeSig: TimeSignature = read.timeSig;
    const groove = extractGroove(notes, timeSig, this.grooveStep.value, fileName.replace(/\.(mid|midi|smf)$/i, ""));
    if (groove === null) {
      this.host.say("error", `${fileName} has no notes to take a groove from.`);
      return false;
    }
    this.keepGroove(groove);
    this.host.say("info", `Groove "${groove.name}" taken from ${groove.noteCount} notes of ${fileName}.`);
    return true;
  }

  removeGroove(name: string): void {
    this.grooves.value = this.grooves.value.filter((g) => g.name !== name);
    if (this.grooveName.value === name) this.grooveName.value = this.grooves.value[0]?.name ?? null;
    this.host.changed();
  }

  // ---- the chord lane ------------------------------------------------------------------------

  /** The lane as text, for the progression field. */
  progression(): string {
    return progressionText(this.chords.value, this.host.timeSig());
  }

  /** Sets the lane from a typed progression; false (and a sentence) when it cannot be read. */
  setProgression(text: string): boolean {
    const got = parseProgression(text, this.host.timeSig());
    if (!got.ok) {
      this.host.say("error", got.error);
      return false;
    }
    this.chords.value = got.chords;
    this.host.changed();
    this.host.say(
      "info",
      got.chords.length === 0 ? "Chord lane cleared." : `Chord lane: ${progressionText(got.chords, this.host.timeSig())}.`,
    );
    return true;
  }

  /** Hears the chords of the clip, per bar or half bar, from every pitched track. */
  detect(per: "bar" | "half"): void {
    const clip = this.host.clip();
    if (clip === null) return;
    const found = detectChords(clip, this.host.timeSig(), per);
    if (found.length === 0) {
      this.host.say("error", "No chords could be heard in the clip's pitched parts.");
      return;
    }
    this.chords.value = found;
    this.host.changed();
    this.host.say("info", `Chords heard: ${progressionText(found, this.host.timeSig())}.`);
  }

  /** Moves the selection's (or the clip's) clashing notes onto the chords, as one edit. */
  fitToChords(): void {
    const clip = this.host.clip();
    if (clip === null) return;
    if (this.chords.value.length === 0) {
      this.host.say("error", "Type or detect the chords first; fitting follows the chord lane.");
      return;
    }
    const music = this.host.music();
    const plan = fitToChords(clip, this.targetIds(), this.chords.value, {
      key: music.followChords ? "" : music.key,
      scale: music.scale,
      timeSig: this.host.timeSig(),
      groups: this.groups(),
      chromaticAllowance: this.chromaticAllowance.value,
    });
    if (plan.moved > 0) this.host.edit(plan.edit);
    this.host.say(
      "info",
      plan.moved === 0
        ? "Every note already fits the chords."
        : `Fit to chords: ${plan.moved} note${plan.moved === 1 ? "" : "s"} moved. Ctrl/⌘ Z takes them back.`,
    );
  }

  /** The clip as the synth should play it: with the chord lane's own track when it is asked for. */
  audible(clip: Clip): Clip {
    if (!this.auditionChords.value || this.chords.value.length === 0) return clip;
    return { ...clip, tracks: [...clip.tracks, chordTrack(this.chords.value)] };
  }
}
