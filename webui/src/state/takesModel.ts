// Takes and recording on the page: keeping the clip as a take, the takes list of this DAW project
// (and of others), and capture of what the host plays in. State as signals for the views; every
// native call goes through the NativeApi. Lives on the page's one thread, beside the AppModel.

import { batch, effect, signal } from "@preact/signals";
import { randomId, toModelClip, withIds, type Clip, type Note } from "../music/clip";
import { replaceClip } from "../music/edits";
import { clipToMidi } from "../music/midiFile";
import { bytesToBase64 } from "../native/base64";
import type { NativeApi } from "../native/nativeBridge";
import type { AppModel } from "./appModel";
import {
  exportName,
  readStoredTake,
  readTakeProjects,
  recordingEdit,
  recordingTrackName,
  takeClipKey,
  takeClipValue,
  takeFolderName,
  takeProjectsKey,
  takeProjectsValue,
  withProjectTakes,
  type StoredTake,
  type TakeProject,
} from "./takeLibrary";
import {
  capturedNotes,
  readTakes,
  retitled,
  takeFiles,
  freshTakeNames,
  takeRecord,
  takesStorageKey,
  takesValue,
  withCapturedNotes,
  withoutTake,
  withTake,
  type TakeInfo,
  type TakeRecord,
} from "./takes";

/** How often "capture.get" is asked while recording. */
const capturePollMs = 150;

export class TakesModel {
  /** The takes list on show: this project's, or another's picked in the panel. */
  readonly takes = signal<TakeRecord[]>([]);
  readonly projects = signal<TakeProject[]>([]);
  /** Whose takes are on show; "" until the project is known. */
  readonly viewing = signal("");
  readonly panelOpen = signal(false);
  readonly keeping = signal(false);
  /** The take whose actions are on show in the list. */
  readonly selected = signal<string | null>(null);
  /** A take waiting for the musician to confirm its move to the Trash. */
  readonly confirmingDelete = signal<string | null>(null);
  /** Each take's notes, once read from storage; null when storage has none for it. */
  readonly stored = signal<ReadonlyMap<string, StoredTake | null>>(new Map());
  /** Folder names kept by this page, whatever project's list they went to. */
  private readonly keptNames = new Set<string>();
  /** The take sounding in the synth instead of the roll's clip. */
  readonly playingTake = signal<string | null>(null);
  /** An export whose save dialog is open. */
  readonly exporting = signal<string | null>(null);

  readonly recording = signal(false);
  /** Notes captured in the recording on its way. */
  readonly recordedCount = signal(0);

  private started = false;
  private readonly reading = new Set<string>();
  private dragReady: Promise<boolean> | null = null;
  private capture: {
    trackId: string;
    name: string;
    notes: Note[];
    base: Clip | null;
    shown: Clip | null;
    tempo: number;
    timer: ReturnType<typeof setTimeout> | null;
  } | null = null;

  constructor(
    private readonly app: AppModel,
    private readonly native: NativeApi,
  ) {
    effect(() => {
      if (app.ready.value && !this.started) {
        this.started = true;
        void this.load();
      }
    });
    // A take played to its end hands the synth back to the roll's clip.
    effect(() => {
      const playing = app.audition.playhead.value.playing;
      if (!playing && this.playingTake.peek() !== null) void this.backToRoll();
    });
  }

  get session(): string {
    return this.app.session;
  }

  private async load(): Promise<void> {
    const [list, projects] = await Promise.all([
      this.native.invoke("storage.read", { key: takesStorageKey(this.session) }),
      this.native.invoke("storage.read", { key: takeProjectsKey }),
    ]);
    batch(() => {
      this.viewing.value = this.session;
      this.takes.value = readTakes(list.ok ? list.value : null);
      this.projects.value = readTakeProjects(projects.ok ? projects.value : null);
    });
  }

  // ---- keeping ------------------------------------------------------------------------------

  /** Saves the clip on the roll (or the one given, a variation's) as a take: its MIDI file, a Markdown note and the clip as JSON. */
  async keep(from?: Clip): Promise<void> {
    const clip = from ?? this.app.clip.value;
    if (!this.app.ready.value || this.keeping.value) return;
    if (this.recording.value) {
      this.app.notice.value = { kind: "error", text: "Stop recording first (R); then keep what was played." };
      return;
    }
    if (clip === null || clip.tracks.every((t) => t.notes.length === 0)) {
      this.app.notice.value = { kind: "error", text: "There are no notes to keep yet." };
      return;
    }
    this.keeping.value = true;
    try {
      const time = new Date();
      const service = this.app.activeService.value;
      const timing = this.app.timing.value;
      const prompt = this.app.prompt.value;
      const info: TakeInfo = {
        title: "",
        prompt,
        service: service?.label ?? "",
        model: service?.model ?? "",
        settings: this.app.settings.value.music,
        tempo: clip.tempo,
        timeSig: timing.timeSig,
        timeSigFromHost: this.app.settings.value.music.timeSig === null && this.app.host.value.timeSig !== null,
        time,
        repairs: this.app.lastAnswer.value?.repairs ?? [],
        chords: this.app.feel.chords.value,
      };
      const names = freshTakeNames(prompt, time, new Set([...this.keptNames, ...(await this.readList(this.session)).map((t) => t.name)]));
      this.keptNames.add(names.folder);
      const files = takeFiles(clip, info, names);
      const saved = await this.native.invoke("saveClipMidi", files.midi);
      if (!saved.ok) {
        this.app.notice.value = { kind: "error", text: saved.error.message };
        return;
      }
      for (const asset of files.assets) {
        const put = await this.native.invoke("saveTakeAsset", asset);
        if (!put.ok) this.app.notice.value = { kind: "error", text: `${asset.name}: ${put.error.message}` };
      }
      const take = takeRecord(clip, names, "", time, saved.value);
      const storedTake: StoredTake = { clip: toModelClip(clip), timeSig: timing.timeSig, midiName: names.folder };
      await this.native.invoke("storage.write", { key: takeClipKey(take.name), value: takeClipValue(storedTake) });
      const own = await this.readList(this.session);
      await this.writeList(this.session, withTake(own, take));
      batch(() => {
        this.stored.value = new Map(this.stored.value).set(take.name, storedTake);
        this.selected.value = take.name;
      });
      if (this.app.notice.value?.kind !== "error")
        this.app.notice.value = { kind: "info", text: `Kept ${take.name}. Drag it from Takes into your song.` };
      this.native.log("info", `ui: kept take ${take.name}`);
    } finally {
      this.keeping.value = false;
    }
  }

  // ---- the list -----------------------------------------------------------------------------

  private async readList(sessionId: string): Promise<TakeRecord[]> {
    if (sessionId === this.viewing.value) return this.takes.value;
    const got = await this.native.invoke("storage.read", { key: takesStorageKey(sessionId) });
    return readTakes(got.ok ? got.value : null);
  }

  /** Stores a project's takes list and its line in the projects index; shows it when on show. */
  private async writeList(sessionId: string, takes: TakeRecord[]): Promise<boolean> {
    if (sessionId === this.viewing.value) this.takes.value = takes;
    const put = await this.native.invoke("storage.write", { key: takesStorageKey(sessionId), value: takesValue(takes) });
    if (!put.ok) {
      this.app.notice.value = { kind: "error", text: put.error.message };
      return false;
    }
    this.projects.value = withProjectTakes(this.projects.value, sessionId, takes);
    await this.native.invoke("storage.write", { key: takeProjectsKey, value: takeProjectsValue(this.projects.value) });
    return true;
  }

  /** Shows the takes of another project (or this one again). */
  async view(sessionId: string): Promise<void> {
    const got = await this.native.invoke("storage.read", { key: takesStorageKey(sessionId) });
    batch(() => {
      this.viewing.value = sessionId;
      this.takes.value = readTakes(got.ok ? got.value : null);
      this.selected.value = null;
      this.confirmingDelete.value = null;
    });
  }

  togglePanel(): void {
    this.panelOpen.value = !this.panelOpen.value;
  }

  find(name: string): TakeRecord | undefined {
    return this.takes.value.find((t) => t.name === name);
  }

  /** A take's notes from storage, read once and then kept. */
  async notesOf(name: string): Promise<StoredTake | null> {
    const known = this.stored.value.get(name);
    if (known !== undefined) return known;
    if (this.reading.has(name)) return null;
    this.reading.add(name);
    const got = await this.native.invoke("storage.read", { key: takeClipKey(name) });
    this.reading.delete(name);
    const take = readStoredTake(got.ok ? got.value : null);
    this.stored.value = new Map(this.stored.value).set(name, take);
    return take;
  }

  private async notesOrSay(take: TakeRecord): Promise<StoredTake | null> {
    const stored = await this.notesOf(take.name);
    if (stored === null)
      this.app.notice.value = {
        kind: "error",
        text: `The notes of ${take.title} are not in Quarvel's storage; its files are in the takes folder.`,
      };
    return stored;
  }

  /** Plays a take in the synth; the roll keeps its clip and gets the synth back when it stops. */
  async play(name: string): Promise<void> {
    const take = this.find(name);
    if (take === undefined) return;
    if (this.playingTake.value === name) {
      await this.app.audition.stop();
      return;
    }
    const stored = await this.notesOrSay(take);
    if (stored === null) return;
    if (this.app.audition.playing) await this.app.audition.stop();
    await this.app.audition.load(withIds(stored.clip));
    // Marked only now: loading moves the play head while stopped, which would hand the synth back.
    this.playingTake.value = name;
    await this.app.audition.play(0);
    this.app.notice.value = { kind: "info", text: `Playing ${take.title}.` };
  }

  private async backToRoll(): Promise<void> {
    this.playingTake.value = null;
    const clip = this.app.clip.value;
    if (clip !== null) await this.app.audition.load(clip);
  }

  /** The take's clip back on the roll, as one edit that undo takes back. */
  async reopen(name: string): Promise<void> {
    const take = this.find(name);
    if (take === undefined) return;
    const stored = await this.notesOrSay(take);
    if (stored === null) return;
    if (this.playingTake.value !== null) await this.app.audition.stop();
    // The roll's first clip is empty; an edit needs one to start from.
    if (this.app.clip.value === null) this.app.clip.value = { tempo: stored.clip.tempo, lengthBeats: 0, tracks: [] };
    this.app.audition.resetMix();
    this.app.edit(replaceClip(withIds(stored.clip), `Reopen ${take.title}`));
    this.app.selection.value = new Set();
    this.app.notice.value = { kind: "info", text: `Reopened ${take.title}. Undo takes it back.` };
  }

  /**
   * Retitles a take: the list shows the new title and the MIDI file names its sequence so. The
   * folder and file names stay, since a DAW project may already point at them; the panel says so.
   */
  async retitle(name: string, title: string): Promise<void> {
    const sessionId = this.viewing.value;
    const list = retitled(await this.readList(sessionId), name, title);
    if (!(await this.writeList(sessionId, list))) return;
    const take = list.find((t) => t.name === name);
    if (take === undefined) return;
    const stored = await this.notesOf(name);
    const fileName = take.path.split(/[\\/]/).pop() ?? "";
    if (stored === null || fileName === "") {
      this.app.notice.value = { kind: "info", text: `Retitled ${take.title} in the list; its files keep their names.` };
      return;
    }
    const renamed: StoredTake = { ...stored, midiName: take.title };
    const bytes = clipToMidi(withIds(stored.clip), { timeSig: stored.timeSig, name: take.title });
    const saved = await this.native.invoke("saveClipMidi", { name: fileName, folder: name, base64: bytesToBase64(bytes) });
    if (!saved.ok) {
      this.app.notice.value = {
        kind: "error",
        text: `Retitled ${take.title} in the list, but its MIDI file kept its old name inside: ${saved.error.message}`,
      };
      return;
    }
    await this.native.invoke("storage.write", { key: takeClipKey(name), value: takeClipValue(renamed) });
    this.stored.value = new Map(this.stored.value).set(name, renamed);
    this.app.notice.value = {
      kind: "info",
      text: `Retitled ${take.title}: the list and the name inside its MIDI file. The folder and file keep the name ${name}.`,
    };
  }

  /** Says where the take's file goes; the native side drags it when the gesture starts. */
  pointerDown(name: string): void {
    const take = this.find(name);
    if (take === undefined) return;
    this.dragReady = this.native.invoke("setDragTarget", { path: take.path, label: take.title }).then((set) => {
      if (!set.ok) this.app.notice.value = { kind: "error", text: set.error.message };
      return set.ok;
    });
  }

  /** The drag gesture: starts the system's drag of the take's MIDI file into the DAW. */
  async dragOut(name: string): Promise<void> {
    const ready = this.dragReady;
    this.dragReady = null;
    // Without the take as target the native side would drag the last kept take instead.
    if (ready === null || !(await ready)) return;
    const started = await this.native.invoke("startDrag", "");
    if (!started.ok) this.app.notice.value = { kind: "error", text: started.error.message };
    else this.native.log("info", `ui: dragging take ${name}`);
  }

  /** Saves a copy of the take's MIDI file where the musician chooses. */
  async exportTake(name: string): Promise<void> {
    const take = this.find(name);
    if (take === undefined || this.exporting.value !== null) return;
    const stored = await this.notesOrSay(take);
    if (stored === null) return;
    const bytes = clipToMidi(withIds(stored.clip), { timeSig: stored.timeSig, name: stored.midiName === "" ? take.name : stored.midiName });
    this.exporting.value = name;
    this.app.notice.value = { kind: "info", text: `Choose where to save ${take.title}…` };
    try {
      const got = await this.native.invoke("exportMidiAs", { base64: bytesToBase64(bytes), suggestedName: exportName(take) });
      if (!got.ok) this.app.notice.value = { kind: "error", text: got.error.message };
      else if (got.value === null) this.app.notice.value = { kind: "info", text: "Export cancelled." };
      else this.app.notice.value = { kind: "info", text: `Saved ${got.value.path}.` };
    } finally {
      this.exporting.value = null;
    }
  }

  askDelete(name: string | null): void {
    this.confirmingDelete.value = name;
  }

  /** Moves the take's folder to the Trash (after the musician confirmed) and drops it from the list. */
  async deleteTake(name: string): Promise<void> {
    const take = this.find(name);
    this.confirmingDelete.value = null;
    if (take === undefined) return;
    const gone = await this.native.invoke("deleteTakeFolder", { folder: takeFolderName(take) });
    if (!gone.ok) {
      this.app.notice.value = { kind: "error", text: gone.error.message };
      return;
    }
    const sessionId = this.viewing.value;
    await this.writeList(sessionId, withoutTake(await this.readList(sessionId), name));
    if (this.selected.value === name) this.selected.value = null;
    this.app.notice.value = { kind: "info", text: `Moved ${take.title} to the Trash.` };
  }

  async revealFolder(): Promise<void> {
    const got = await this.native.invoke("revealTakesFolder", "");
    if (!got.ok) this.app.notice.value = { kind: "error", text: got.error.message };
  }

  // ---- recording ----------------------------------------------------------------------------

  toggleRecording(): Promise<void> {
    return this.recording.value ? this.stopRecording() : this.startRecording();
  }

  /** Arms capture; the notes played in appear on the roll as they arrive. */
  async startRecording(): Promise<void> {
    if (this.recording.value || !this.app.ready.value) return;
    const armed = await this.native.invoke("capture.start", "");
    if (!armed.ok) {
      this.app.notice.value = { kind: "error", text: armed.error.message };
      return;
    }
    const base = this.app.clip.value;
    this.capture = {
      trackId: randomId(),
      name: recordingTrackName(base),
      notes: [],
      base,
      shown: base,
      tempo: this.app.host.value.bpm ?? 120,
      timer: null,
    };
    batch(() => {
      this.recording.value = true;
      this.recordedCount.value = 0;
      this.app.notice.value = { kind: "info", text: "Recording: play into the track. R stops." };
    });
    this.native.log("info", "ui: recording");
    this.schedulePoll();
  }

  private schedulePoll(): void {
    const capture = this.capture;
    if (capture === null) return;
    capture.timer = setTimeout(() => {
      capture.timer = null;
      void this.poll().then(() => {
        if (this.capture === capture && this.recording.value) this.schedulePoll();
      });
    }, capturePollMs);
  }

  private async poll(): Promise<void> {
    const capture = this.capture;
    if (capture === null) return;
    const got = await this.native.invoke("capture.get", "");
    if (!got.ok || got.value === null || this.capture !== capture) return;
    if (got.value.tempo > 0) capture.tempo = got.value.tempo;
    const notes = capturedNotes(got.value.notes);
    if (notes.length === 0) return;
    capture.notes.push(...notes);
    // An edit made while recording becomes the clip the recording lies over.
    const now = this.app.clip.value;
    if (now !== capture.shown) capture.base = now;
    const base = capture.base ?? { tempo: capture.tempo, lengthBeats: 0, tracks: [] };
    const shown = withCapturedNotes(
      base.tracks.length === 0 ? { ...base, tempo: capture.tempo } : base,
      capture.trackId,
      capture.notes,
      this.barBeats(),
    );
    capture.shown = { ...shown, tracks: shown.tracks.map((t) => (t.id === capture.trackId ? { ...t, name: capture.name } : t)) };
    batch(() => {
      this.app.clip.value = capture.shown;
      this.recordedCount.value = capture.notes.length;
    });
  }

  private barBeats(): number {
    const [count, unit] = this.app.timing.value.timeSig;
    return (count * 4) / unit;
  }

  /** Disarms capture, collects the last notes, and lands the recording as one edit. */
  async stopRecording(): Promise<void> {
    const capture = this.capture;
    if (capture === null) return;
    if (capture.timer !== null) clearTimeout(capture.timer);
    this.recording.value = false;
    await this.native.invoke("capture.stop", "");
    await this.poll();
    this.capture = null;
    const notes = capture.notes;
    if (notes.length === 0) {
      if (this.app.clip.value === capture.shown) this.app.clip.value = capture.base;
      this.app.notice.value = { kind: "info", text: "Nothing was played in." };
      return;
    }
    // The roll showed the recording on its way; the edit starts from the clip before it.
    this.app.clip.value = capture.base ?? { tempo: capture.tempo, lengthBeats: 0, tracks: [] };
    this.app.edit(recordingEdit(capture.trackId, capture.name, notes, this.barBeats(), capture.tempo));
    // The played notes are what the model's actions work on next.
    this.app.selection.value = new Set(notes.map((n) => n.id));
    this.app.notice.value = { kind: "info", text: `Recorded ${notes.length} note${notes.length === 1 ? "" : "s"} into ${capture.name}.` };
    this.native.log("info", `ui: recorded ${notes.length} notes`);
  }
}
