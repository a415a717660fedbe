// The page's state and what the user can do with it. Views read the signals and call the methods;
// everything that reaches the native side goes through the NativeApi given at construction.

import { batch, computed, effect, signal } from "@preact/signals";
import { randomId, selectionStart, withIds, toModelClip, type Clip, type Note, type Track } from "../music/clip";
import {
  addNote,
  copyNotes,
  deleteNotes,
  duplicate,
  moveNotes,
  moveToLanes,
  pasteNotes,
  quantise,
  replaceClip,
  resizeNotes,
  setVelocity,
  transpose,
  type Edit,
  type PlacedNote,
} from "../music/edits";
import { EditHistory } from "./editHistory";
import { drumLanes } from "../music/generalMidi";
import { describeChange, describeClip, describeNote, type Wording } from "../music/describe";
import { afterDeleting, trackOfNote, walk, type WalkKey } from "../music/noteWalk";
import { clipFromMidi } from "../music/midiFile";
import { base64ToBytes } from "../native/base64";
import { generateInput, replyDefaults, type GenerateSettings } from "../music/prompt";
import { countNotes, landAnswer, planAction, type ActionPlan, type ActionRequest } from "../music/actions";
import { answerLine, answerSentences, checkAnswer, missingPartsComplaint, type AnswerExpectation } from "../music/answerCheck";
import { ArrivingAnswer } from "../music/answerStream";
import { readIdea } from "../music/idea";
import { dismissalKey, expectationFor, resolveRequest, type Disagreement } from "../music/request";
import type { ModelClip } from "../music/schema";
import type { NativeApi, Outcome } from "../native/nativeBridge";
import { base64ByteLength, describeHost, readDroppedFile, readHostSnapshot, type HostSnapshot } from "../native/reply";
import { connectionCheck, defaultBaseUrl, keyProblem, serviceClientFor, type ServiceKind, type WebReply } from "../services";
import { AuditionController } from "./audition";
import { TakesModel } from "./takesModel";
import { AudioImport } from "./audioImport";
import { FeelModel } from "./feelModel";
import { groupsFor } from "../music/meter";
import { chordToneSentences, type PitchedTracks } from "../music/harmony";
import { isAudioFileName } from "../audio/melodyImport";
import { PageSheets, noBankSentence } from "./pageSheets";
import { Announcer } from "./announcer";
import { VariationsModel, type VariationCard, type VariationRequest } from "./variations";
import {
  inputOf,
  makeRecord,
  recordClip,
  sentRequest,
  VariationStore,
  type VariationEntry,
  type VariationRecord,
} from "./variationHistory";
import { answerJsonSchema } from "../music/answerFormat";
import { clipSchemaName } from "../music/prompt";
import type { CutOff, GenerationAsk } from "./generation";
import { continueAnswer, cutOffWords, streamAnswer, type Resume, type StreamedAnswer } from "./streamedAnswer";
import { ArrivingAudition, type Arriving, type CutOffLine } from "./arrivingView";
import { clipFigures } from "../music/figures";
import { closenessText, reasonInstruction, steeringFor, steeringText, withReasonField } from "../music/steering";
import { ensureSession, loadProject, saveProject, withEntry, type ProjectData } from "./project";
import {
  defaultSettings,
  effectiveTiming,
  readSettings,
  serviceKindLabels,
  settingsStorageKey,
  settingsVersion,
  type AppSettings,
  type MusicSettings,
  type ServiceEntry,
} from "./settings";

export interface Notice {
  kind: "info" | "error";
  text: string;
}

export interface GenerationState {
  startedAt: number;
  prompt: string;
}

export interface LastAnswer {
  /** What matched the request and what was changed or left out, in one line. */
  line: string;
  repairs: string[];
  replyText: string;
  retried: boolean;
  failed: string | null;
  /** The clip on the roll once the answer landed; its line is about that clip and goes when it is undone. */
  landed?: Clip;
}

export interface ConnectionCheck {
  serviceId: string;
  state: "checking" | "ok" | "error";
  text: string;
}

export class AppModel {
  readonly host = signal<HostSnapshot>({ bpm: null, timeSig: null, isPlaying: false, hostName: "" });
  readonly settings = signal<AppSettings>(defaultSettings());
  readonly project = signal<ProjectData>({ entries: [], current: null });
  readonly clip = signal<Clip | null>(null);
  /** Ids of the selected notes. */
  readonly selection = signal<ReadonlySet<string>>(new Set());
  /** What undo and redo would do, for their buttons; null when there is nothing. */
  readonly undoState = signal<{ undo: string | null; redo: string | null }>({ undo: null, redo: null });
  /** Grid step for moving, drawing and quantising, in quarter-note beats. */
  readonly grid = signal(0.25);
  readonly quantiseStrength = signal(1);
  /** Length in beats of the last note drawn or resized alone; a double click draws this long. */
  readonly drawLength = signal<number | null>(null);
  /** The track new notes are drawn on. */
  readonly activeTrack = signal<string | null>(null);
  readonly prompt = signal("");
  readonly generation = signal<GenerationState | null>(null);
  readonly lastAnswer = signal<LastAnswer | null>(null);
  /** The last answer's one line while the clip it landed in is not undone. */
  readonly shownAnswerLine = computed(() => {
    const answer = this.lastAnswer.value;
    // Read so the line follows undo and redo.
    const clip = this.clip.value;
    if (answer === null || answer.line === "") return "";
    return answer.landed === undefined || answer.landed === clip || this.history.holds(answer.landed) ? answer.line : "";
  });
  readonly notice = signal<Notice | null>(null);
  /** Key names with a key saved, as "secrets.get" reported them. Never the keys themselves. */
  readonly savedKeys = signal<ReadonlySet<string>>(new Set());
  readonly models = signal<Readonly<Record<string, string[]>>>({});
  readonly connection = signal<ConnectionCheck | null>(null);
  readonly servicesOpen = signal(false);
  /** Disagreements between a set value and the idea that the musician settled by keeping the set one. */
  readonly settledWithIdea = signal<ReadonlySet<string>>(new Set());
  /** The history entry whose clip is on the roll; null when the roll holds an edit of its own. */
  readonly currentEntry = signal<string | null>(null);

  readonly ready = signal(false);
  readonly audition: AuditionController;
  readonly takes: TakesModel;
  readonly audioImport: AudioImport;
  readonly sheets: PageSheets;
  readonly feel: FeelModel;
  readonly variations: VariationsModel;
  /** Every variation this project asked for, oldest first, as the history lists them; loaded after the project. */
  readonly variationRecords = signal<VariationEntry[]>([]);
  /** The page's two voices for screen readers; every notice is said through them. */
  readonly announcer = new Announcer();
  /** The note the keyboard is on in the roll (walked with the arrow keys), or null. */
  readonly cursorNote = signal<string | null>(null);
  /** An answer on its way: what the roll shows and the synth plays until it lands. */
  readonly arriving = signal<Arriving | null>(null);
  /** The last answer cut off: its line on the roll, while its clip is the one there (undo brings it back). */
  readonly cutOff = signal<CutOffLine | null>(null);

  readonly activeService = computed<ServiceEntry | null>(() => {
    const s = this.settings.value;
    return s.services.find((e) => e.id === s.activeServiceId) ?? null;
  });

  readonly timing = computed(() => effectiveTiming(this.settings.value.music, this.host.value));

  private sessionId = "";
  /** The DAW project's session identifier; empty until the project has loaded. */
  get session(): string {
    return this.sessionId;
  }
  private history = new EditHistory({ tempo: 120, lengthBeats: 0, tracks: [] });
  /** The idea and history entry that went with each clip an answer made or replaced. */
  private readonly ideaOfClip = new WeakMap<Clip, { idea: string; entryId: string | null }>();
  /** The idea as it was when the clip on the roll was made. */
  private ideaBefore = "";
  private clipboard: PlacedNote[] = [];
  private projectSaveTimer: ReturnType<typeof setTimeout> | null = null;
  /** Settings and project; actions that need them wait for this. */
  private loaded: Promise<void> = new Promise(() => undefined);
  private job: StreamedAnswer | null = null;
  private readonly arrivingAudition: ArrivingAudition;
  /** What the cut-off line's two buttons do. */
  private cutOffActions: { again: () => Promise<void>; goOn: (() => Promise<void>) | null } | null = null;
  private readonly variationStore: VariationStore;
  private variationsSaveTimer: ReturnType<typeof setTimeout> | null = null;
  /** When the oldest variation not yet saved was kept; null when all are saved. */
  private variationsUnsavedSince: number | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly native: NativeApi) {
    this.audition = new AuditionController(native);
    this.arrivingAudition = new ArrivingAudition(this.audition);
    this.takes = new TakesModel(this, native);
    this.sheets = new PageSheets(native);
    this.feel = new FeelModel({
      clip: () => this.clip.value,
      selection: () => this.selection.value,
      timeSig: () => this.timing.value.timeSig,
      music: () => this.settings.value.music,
      edit: (edit) => this.edit(edit),
      say: (kind, text) => (this.notice.value = { kind, text }),
      changed: () => this.feelChanged(),
    });
    this.variationStore = new VariationStore(native);
    this.variations = new VariationsModel({
      native,
      audition: this.audition,
      stream: true,
      readyService: () => this.readyService(),
      rollClip: () => this.clip.value,
      audible: (clip) => this.feel.audible(clip),
      say: (kind, text) => (this.notice.value = { kind, text }),
      take: (clip, label, recordId) => this.takeClip(clip, label, recordId),
      keep: (card, request, service) => this.recordVariation(card, request, service),
    });
    this.audioImport = new AudioImport(native, {
      clip: () => this.clip.value,
      music: () => this.settings.value.music,
      timing: () => this.timing.value,
      grid: () => this.grid.value,
      apply: (edit) => this.land(edit),
      say: (kind, text) => (this.notice.value = { kind, text }),
    });
    // Notices set one after another in one turn (an edit, then what the action made of it) are
    // said once, as the last of them.
    let pending = false;
    effect(() => {
      if (this.notice.value === null || pending) return;
      pending = true;
      queueMicrotask(() => {
        pending = false;
        const n = this.notice.peek();
        if (n === null) return;
        if (n.kind === "error") this.announcer.alarm(n.text);
        else this.announcer.say(n.text);
      });
    });
  }

  /**
   * Starts the page: the host first, so the first call is answered before anything heavy runs;
   * `onHostKnown` then draws the page while settings and the project load.
   */
  async start(onHostKnown: () => void = () => undefined): Promise<void> {
    this.native.on("hostChanged", (snapshot) => {
      this.host.value = readHostSnapshot(snapshot);
      this.native.log("info", `ui: host changed: ${describeHost(this.host.value)}`);
    });
    const stored = this.native.invoke("storage.read", { key: settingsStorageKey });
    const host = await this.native.invoke("getHost", "");
    if (host.ok) this.host.value = readHostSnapshot(host.value);
    this.native.log("info", "ui: page ready");
    onHostKnown();
    this.loaded = this.load(stored);
    await this.loaded;
  }

  private async load(stored: Promise<Outcome<unknown>>): Promise<void> {
    const settings = await stored;
    this.settings.value = readSettings(settings.ok ? settings.value : null);
    this.sessionId = await ensureSession(this.native);
    // Which keys are saved matters only to the services dialog; the key store may be slow to ask.
    void this.refreshSavedKeys();
    const project = await loadProject(this.native, this.sessionId);
    batch(() => {
      this.project.value = project;
      this.feel.chords.value = project.chords ?? [];
      this.feel.grooves.value = project.grooves ?? [];
      const last = project.entries[project.entries.length - 1];
      if (last !== undefined) this.prompt.value = last.prompt;
      this.ideaBefore = this.prompt.value;
      if (last !== undefined && JSON.stringify(last.clip) === JSON.stringify(project.current)) this.currentEntry.value = last.id;
      this.ready.value = true;
    });
    if (project.current !== null) {
      const clip = withIds(project.current);
      this.history.reset(clip);
      await this.showClip(clip, false);
    }
    const hasBank = await this.sheets.checkBank();
    void this.audition.checkOutput();
    if (this.settings.value.services.length === 0) {
      this.notice.value = { kind: "info", text: "Connect a model service to start: choose one, add its key, and pick a model." };
      this.servicesOpen.value = true;
    }
    if (!hasBank) this.notice.value = { kind: "error", text: noBankSentence };
    this.native.log("info", `ui: project loaded (${project.entries.length} clips)`);
    // The history's index only: each variation's answer is read when it is opened.
    const variations = await this.variationStore.load(this.sessionId);
    if (!variations.ok) {
      this.native.log("warn", `ui: could not read the variations (${variations.error}); they are left as stored`);
      return;
    }
    this.variationRecords.value = variations.entries;
    this.native.log("info", `ui: variations loaded (${variations.entries.length})`);
    // A history kept in the single-key form moves over to the index and answers keys now.
    if (variations.migrate) this.scheduleVariationsSave();
  }

  /** A file dropped on the editor, as the native side hands it over. */
  onFileDropped(jsonText: string): void {
    const file = readDroppedFile(jsonText);
    if (file === null) {
      this.notice.value = { kind: "error", text: "A dropped file could not be read." };
      return;
    }
    const bytes = base64ByteLength(file.base64);
    this.native.log("info", `ui: received dropped file ${file.name} (${bytes} bytes)`);
    // With the groove tool open, a dropped MIDI file is a groove to take, not a clip to open.
    if (/\.(mid|midi|smf)$/i.test(file.name) && this.feel.open.value && this.feel.tool.value === "groove")
      this.feel.grooveFromMidi(file.name, file.base64);
    else if (/\.(mid|midi|smf)$/i.test(file.name)) void this.openMidi(file.name, file.base64);
    else if (isAudioFileName(file.name)) void this.audioImport.open(file.name, file.base64);
    else this.notice.value = { kind: "info", text: `Received ${file.name}.` };
  }

  /** Asks for a file with the system's dialog; null when cancelled, or refused after saying why. */
  async pickFile(): Promise<{ name: string; base64: string } | null> {
    const got = await this.native.invoke("pickMidiFile", "");
    if (!got.ok) {
      this.notice.value = { kind: "error", text: got.error.message };
      return null;
    }
    return got.value;
  }

  /** Asks for a MIDI file with the system's dialog and opens it onto the roll. */
  async pickMidi(): Promise<void> {
    const got = await this.native.invoke("pickMidiFile", "");
    if (!got.ok) {
      this.notice.value = { kind: "error", text: got.error.message };
      return;
    }
    if (got.value === null) return;
    if (isAudioFileName(got.value.name)) await this.audioImport.open(got.value.name, got.value.base64);
    else await this.openMidi(got.value.name, got.value.base64);
  }

  /** A MIDI file's notes become the clip on the roll, as one undoable step. */
  async openMidi(name: string, base64: string): Promise<void> {
    await this.loaded;
    const bytes = base64ToBytes(base64);
    const read = bytes === null ? { ok: false as const, error: "That file could not be read." } : clipFromMidi(bytes);
    if (!read.ok) {
      this.notice.value = { kind: "error", text: `${name}: ${read.error}` };
      return;
    }
    const notes = read.clip.tracks.reduce((n, t) => n + t.notes.length, 0);
    if (notes === 0) {
      this.notice.value = { kind: "error", text: `${name} has no notes to open.` };
      return;
    }
    this.audition.resetMix();
    this.history.apply(replaceClip(read.clip, `Open ${name}`));
    this.selection.value = new Set();
    await this.afterEdit(false);
    const kept = read.notes.length > 0 ? ` ${read.notes.join(" ")}` : "";
    this.notice.value = { kind: "info", text: `Opened ${name}: ${read.clip.tracks.length} tracks, ${notes} notes.${kept}` };
  }

  // ---- settings ----------------------------------------------------------------------------

  updateMusic(patch: Partial<MusicSettings>): void {
    const s = this.settings.value;
    this.settings.value = { ...s, music: { ...s.music, ...patch } };
    this.scheduleSettingsSave();
  }

  addService(kind: ServiceKind): ServiceEntry {
    const s = this.settings.value;
    const entry: ServiceEntry = {
      id: randomId(),
      kind,
      label: serviceKindLabels[kind],
      baseUrl: defaultBaseUrl(kind),
      model: "",
      structured: true,
    };
    this.settings.value = { ...s, services: [...s.services, entry], activeServiceId: s.activeServiceId ?? entry.id };
    this.scheduleSettingsSave();
    return entry;
  }

  updateService(id: string, patch: Partial<Omit<ServiceEntry, "id" | "kind">>): void {
    const s = this.settings.value;
    this.settings.value = { ...s, services: s.services.map((e) => (e.id === id ? { ...e, ...patch } : e)) };
    this.scheduleSettingsSave();
    if (patch.baseUrl !== undefined) void this.refreshSavedKeys();
  }

  removeService(id: string): void {
    const s = this.settings.value;
    const services = s.services.filter((e) => e.id !== id);
    this.settings.value = { ...s, services, activeServiceId: s.activeServiceId === id ? (services[0]?.id ?? null) : s.activeServiceId };
    this.scheduleSettingsSave();
  }

  useService(id: string): void {
    this.settings.value = { ...this.settings.value, activeServiceId: id };
    this.scheduleSettingsSave();
  }

  keyNameFor(service: ServiceEntry): string | null {
    return serviceClientFor(service.kind).keyName(service);
  }

  /** Stores a key typed by the user. The caller clears its field; nothing here keeps the value. */
  async saveKey(service: ServiceEntry, value: string): Promise<boolean> {
    const name = this.keyNameFor(service);
    const trimmed = value.trim();
    if (name === null) {
      this.notice.value = { kind: "error", text: "Set the server's address first; the key is kept for that server only." };
      return false;
    }
    if (trimmed === "") {
      this.notice.value = { kind: "error", text: "Type or paste the key first." };
      return false;
    }
    const put = await this.native.invoke("secrets.set", { name, value: trimmed });
    if (!put.ok) {
      this.notice.value = { kind: "error", text: put.error.message };
      return false;
    }
    await this.refreshSavedKeys();
    // An earlier test's verdict was about another key (or none); it no longer holds.
    if (this.connection.value?.serviceId === service.id) this.connection.value = null;
    this.notice.value = { kind: "info", text: `Key saved in the system's key store for ${service.label}.` };
    return true;
  }

  async deleteKey(service: ServiceEntry): Promise<void> {
    const name = this.keyNameFor(service);
    if (name === null) return;
    await this.native.invoke("secrets.delete", { name });
    await this.refreshSavedKeys();
    this.notice.value = { kind: "info", text: `Key removed for ${service.label}.` };
  }

  async refreshSavedKeys(): Promise<void> {
    const names = new Set<string>();
    for (const service of this.settings.value.services) {
      const name = this.keyNameFor(service);
      if (name !== null) names.add(name);
    }
    const saved = new Set<string>();
    for (const name of names) {
      const got = await this.native.invoke("secrets.get", { name });
      if (got.ok && typeof got.value === "string") saved.add(name);
    }
    this.savedKeys.value = saved;
  }

  /** The saved key's reference for a service, or why a request to it cannot go out. */
  private async keyRefFor(service: ServiceEntry): Promise<{ ref: string | null } | { error: string }> {
    const name = serviceClientFor(service.kind).keyName(service);
    const got = name === null ? null : await this.native.invoke("secrets.get", { name });
    const ref = got !== null && got.ok && typeof got.value === "string" ? got.value : null;
    const problem = keyProblem(service, ref !== null);
    // A compatible server may take requests without a key; it answers for itself if it needs one.
    if (problem?.kind === "no_key" && service.kind === "compatible") return { ref: null };
    return problem === null ? { ref } : { error: problem.message };
  }

  /**
   * Lists the service's models; "Test connection" is the same request, read as one sentence. It
   * always tests the saved key (a typed key goes only to the key store); `typedUnsaved` says the
   * field holds a key that is not saved yet, so the result says which key it tested.
   */
  async testConnection(service: ServiceEntry, typedUnsaved = false): Promise<void> {
    const keyName = this.keyNameFor(service);
    const hasSaved = keyName !== null && this.savedKeys.value.has(keyName);
    if (typedUnsaved && !hasSaved) {
      this.connection.value = {
        serviceId: service.id,
        state: "error",
        text: "The test uses the saved key, and none is saved yet: press Save key, then test.",
      };
      return;
    }
    this.connection.value = { serviceId: service.id, state: "checking", text: "Checking…" };
    const key = await this.keyRefFor(service);
    if ("error" in key) {
      this.connection.value = { serviceId: service.id, state: "error", text: key.error };
      return;
    }
    const got = await this.native.invoke("http", serviceClientFor(service.kind).buildListModels(service, key.ref));
    const reply: WebReply = got.ok ? got.value : { status: 0, headers: {}, body: got.error.message };
    const check = connectionCheck(service, reply);
    if (check.models.length > 0) this.models.value = { ...this.models.value, [service.id]: check.models };
    const doubtful = check.ok && service.model !== "" && check.models.length > 0 && !check.models.includes(service.model);
    let text = check.sentence;
    // Without a saved key nothing was sent to accept or refuse; say that, not "check the saved key".
    if (!check.ok && key.ref === null && (reply.status === 401 || reply.status === 403))
      text = `${service.label} wants a key, and none is saved: type it and press Save key.`;
    else if (typedUnsaved) text = `${text} (This tested the saved key; the key you typed is not saved yet.)`;
    this.connection.value = { serviceId: service.id, state: check.ok && !doubtful ? "ok" : "error", text };
    if (!check.ok) this.native.log("warn", `ui: connection test to ${service.kind} failed`);
  }

  // ---- generating --------------------------------------------------------------------------

  /** The service to ask and its key, or null after saying what is missing. */
  private async readyService(): Promise<{ service: ServiceEntry; keyRef: string | null } | null> {
    await this.loaded;
    if (this.job !== null) return null;
    const service = this.activeService.value;
    if (service === null) {
      this.notice.value = { kind: "error", text: "Connect a model service first." };
      this.servicesOpen.value = true;
      return null;
    }
    if (service.model.trim() === "") {
      this.notice.value = { kind: "error", text: `Choose a model for ${service.label} first.` };
      this.servicesOpen.value = true;
      return null;
    }
    const key = await this.keyRefFor(service);
    if ("error" in key) {
      this.notice.value = { kind: "error", text: key.error };
      return null;
    }
    return { service, keyRef: key.ref };
  }

  /**
   * Runs one request for music, streamed: `show` turns the notes so far into what the roll shows
   * meanwhile (and the synth plays). The answer that came back, or what had arrived before a
   * cancel; null after saying why there is nothing.
   */
  private async ask(
    ready: { service: ServiceEntry; keyRef: string | null },
    what: string,
    request: GenerationAsk | { resume: Resume },
    show: (answer: ModelClip) => Arriving | null,
  ): Promise<Answered | null> {
    const { service, keyRef } = ready;
    const deps = { native: this.variations.watched(service.id), client: serviceClientFor(service.kind), service, keyRef };
    const onArriving = (answer: ModelClip): void => {
      const view = show(answer);
      this.arriving.value = view;
      if (view !== null) this.arrivingAudition.offer(this.feel.audible(view.clip));
    };
    this.job = "resume" in request ? continueAnswer(deps, request.resume, { onArriving }) : streamAnswer(deps, request, { onArriving });
    batch(() => {
      this.generation.value = { startedAt: performance.now(), prompt: what };
      this.notice.value = { kind: "info", text: `Asking ${service.label} (${service.model}) for music… Esc cancels.` };
    });
    this.native.log("info", `ui: ${what} with ${service.kind} ${service.model}`);
    const outcome = await this.job.done;
    this.job = null;
    this.arrivingAudition.stop();
    this.generation.value = null;
    if (outcome.kind === "cancelled") {
      if (outcome.arrived !== null) return { clip: outcome.arrived, repairs: [], ended: "cancelled", resume: null };
      batch(() => {
        this.arriving.value = null;
        this.notice.value = { kind: "info", text: "Cancelled." };
      });
      // What had been heard of the answer goes; the roll's clip plays again.
      if (this.clip.value !== null) void this.audition.load(this.feel.audible(this.clip.value));
      return null;
    }
    if (outcome.kind === "failed") {
      batch(() => {
        this.arriving.value = null;
        this.lastAnswer.value = { line: "", repairs: [], replyText: outcome.replyText, retried: false, failed: outcome.message };
        this.notice.value = { kind: "error", text: outcome.message };
      });
      if (this.clip.value !== null) void this.audition.load(this.feel.audible(this.clip.value));
      this.native.log("warn", `ui: ${what} failed (${outcome.error?.kind ?? "no playable notes"})`);
      return null;
    }
    if (outcome.structuredUnsupported) this.updateService(service.id, { structured: false });
    this.lastAnswer.value = { line: "", repairs: outcome.repairs, replyText: outcome.replyText, retried: outcome.retried, failed: null };
    return { clip: outcome.clip, repairs: outcome.repairs, ended: outcome.cutOff, resume: outcome.resume };
  }

  /** What the next Generate states: the form, the host and the idea, each value from one of them. */
  readonly request = computed(() =>
    resolveRequest(this.settings.value.music, readIdea(this.prompt.value), this.host.value, this.settledWithIdea.value),
  );

  /** Takes the idea's value or the set one for a disagreement the page marked. */
  settle(d: Disagreement, take: "idea" | "set"): void {
    const patch = take === "idea" ? d.takeIdea : d.takeSet;
    if (Object.keys(patch).length > 0) this.updateMusic(patch as Partial<MusicSettings>);
    else this.settledWithIdea.value = new Set(this.settledWithIdea.value).add(dismissalKey(d));
  }

  /** What Generate asks: the idea with the settings as the request states them. */
  private generateRequest(prompt: string, kind: ServiceKind): VariationRequest {
    const resolved = this.request.value.settings;
    const asked: GenerateSettings = {
      ...resolved,
      chords: this.feel.chords.value,
      groups: groupsFor(resolved.timeSig ?? this.timing.value.timeSig, this.settings.value.music.grouping),
    };
    const expect = expectationFor(asked);
    return {
      prompt,
      input: generateInput(prompt, asked, kind),
      defaults: replyDefaults(asked),
      check: (clip) => missingPartsComplaint(checkAnswer(clip, expect)),
      label: "Generate",
    };
  }

  /** Generate asks for variations onto the cards; one answer lands straight on the roll. */
  asksForVariations(): boolean {
    return this.settings.value.variations > 1;
  }

  /** The request Generate would send (each of them, for variations), for the cost shown before sending; null without an idea. */
  variationPreview(): VariationRequest | null {
    const prompt = this.prompt.value.trim();
    if (prompt === "") return null;
    const request = this.generateRequest(prompt, this.activeService.value?.kind ?? "compatible");
    return this.asksForVariations() ? this.steered(request, "") : request;
  }

  /**
   * A variation request with the steering as numbers from the clip on the roll, any extra line
   * ("more like this" closeness), and the one-line reason asked for as a field of the answer.
   */
  private steered(request: VariationRequest, extra: string): VariationRequest {
    const roll = this.clip.value;
    const timeSig = this.timing.value.timeSig;
    const figures = roll === null ? null : clipFigures(roll, timeSig, groupsFor(timeSig, this.settings.value.music.grouping));
    const steering = steeringFor(this.variations.steering.value, figures);
    const added = [extra, steeringText(steering), reasonInstruction].filter((t) => t !== "").join("\n");
    const last = request.input.turns.length - 1;
    const turns = request.input.turns.map((t, i) => (i === last ? { ...t, text: `${t.text}\n${added}` } : t));
    return { ...request, steering, input: { ...request.input, turns, schema: withReasonField(request.input.schema) } };
  }

  async generate(): Promise<void> {
    const prompt = this.prompt.value.trim();
    if (prompt === "") {
      this.notice.value = { kind: "error", text: "Describe the music you want first." };
      return;
    }
    if (this.asksForVariations()) {
      await this.loaded;
      if (this.selection.value.size > 0 && this.clip.value !== null) {
        await this.varySelection(prompt);
        return;
      }
      const request = this.steered(this.generateRequest(prompt, this.activeService.value?.kind ?? "compatible"), "");
      await this.variations.ask(request, this.settings.value.variations);
      return;
    }
    const ready = await this.readyService();
    if (ready === null) return;
    const resolved = this.request.value.settings;
    const asked: GenerateSettings = {
      ...resolved,
      chords: this.feel.chords.value,
      groups: groupsFor(resolved.timeSig ?? this.timing.value.timeSig, this.settings.value.music.grouping),
    };
    const expect = expectationFor(asked);
    const ask: GenerationAsk = {
      input: generateInput(prompt, asked, ready.service.kind),
      defaults: replyDefaults(asked),
      check: (clip) => missingPartsComplaint(checkAnswer(clip, expect)),
    };
    await this.generateWith(ready, prompt, expect, ask, "Generate");
  }

  /** Asks for a new clip (or the rest of a cut-off one) and lands it as one edit labelled `label`. */
  private async generateWith(
    ready: { service: ServiceEntry; keyRef: string | null },
    prompt: string,
    expect: AnswerExpectation,
    request: GenerationAsk | { resume: Resume },
    label: string,
  ): Promise<void> {
    // Going on from a cut-off answer, the notes already there keep their look; only the new ones arrive.
    const known = "resume" in request ? notesPerTrack(request.resume) : [];
    let fresh = label === "Generate";
    const show = (answer: ModelClip): Arriving => {
      // A new clip's tracks are new: the mix starts afresh with its first notes.
      if (fresh) this.audition.resetMix();
      fresh = false;
      // Ids by place, so the tracks' rows and the roll keep their notes from one report to the next.
      const clip: Clip = {
        ...answer,
        tracks: answer.tracks.map((t, i) => ({
          ...t,
          id: `arriving-${i}`,
          notes: t.notes.map((n, j) => ({ ...n, id: `arriving-${i}.${j}` })),
        })),
      };
      const ids = new Set<string>();
      clip.tracks.forEach((t, i) => t.notes.slice(known[i] ?? 0).forEach((n) => ids.add(n.id)));
      return { clip, ids: known.length === 0 ? null : ids, notes: countNotes(answer) };
    };
    const got = await this.ask(ready, label === "Generate" ? "generating" : "continuing", request, show);
    if (got === null) return;
    const check = checkAnswer(got.clip, expect);
    const sentences = [...answerSentences(check), ...this.chordSentences(check.clip, 0)];
    if (this.lastAnswer.value !== null) this.lastAnswer.value = { ...this.lastAnswer.value, line: answerLine(sentences) };
    const entryId = this.remember(prompt, undefined, ready.service, check.clip, got.repairs);
    if (fresh) this.audition.resetMix();
    const before = this.history.current;
    this.history.apply(replaceClip(withIds(check.clip), label));
    this.answerLanded();
    this.noteIdea(before, this.history.current, entryId);
    const play = this.playsNewClips() && !this.audition.playing;
    batch(() => {
      this.selection.value = new Set();
      this.arriving.value = null;
    });
    await this.afterEdit(play);
    const notes = countNotes(check.clip);
    const again = (): Promise<void> => this.generate();
    const goOn = (resume: Resume): Promise<void> => this.generateWith(ready, prompt, expect, { resume }, "Continue the answer");
    if (this.sayEnding(got, notes, lastNoteEnd(got.clip, 0), again, goOn)) return;
    this.notice.value = {
      kind: "info",
      text: `${check.clip.tracks.length} tracks, ${notes} notes${play ? ", playing" : ""}. Space plays and stops.`,
    };
  }

  /**
   * After an answer that ended early lands: a cancel says what was kept; a cut-off answer puts
   * its line on the roll with "continue from here" and "ask again". False when it ended whole.
   */
  private sayEnding(got: Answered, notes: number, atBeat: number, again: () => Promise<void>, goOn: (r: Resume) => Promise<void>): boolean {
    if (got.ended === null) return false;
    if (got.ended === "cancelled") {
      this.notice.value = {
        kind: "info",
        text: `Cancelled: kept the ${notes} note${notes === 1 ? "" : "s"} that had arrived. Ctrl/⌘ Z takes them back.`,
      };
      return true;
    }
    const resume = got.resume;
    this.cutOff.value = { reason: got.ended, atBeat, landed: this.history.current };
    this.cutOffActions = { again, goOn: resume === null ? null : () => goOn(resume) };
    this.notice.value = {
      kind: "info",
      text: `Cut off: ${cutOffWords(got.ended)}. Kept ${notes} complete note${notes === 1 ? "" : "s"}; continue from here or ask again.`,
    };
    return true;
  }

  /** Asks the model to go on from where the answer on the roll was cut off. */
  continueCutOff(): Promise<void> {
    const go = this.cutOffActions?.goOn;
    if (this.cutOff.value === null || this.cutOff.value.landed !== this.clip.value || go === null || go === undefined)
      return Promise.resolve();
    return go();
  }

  /** Asks the cut-off answer's question once more, from the start. */
  askAgainAfterCutOff(): Promise<void> {
    const again = this.cutOffActions?.again;
    if (this.cutOff.value === null || this.cutOff.value.landed !== this.clip.value || again === undefined) return Promise.resolve();
    return again();
  }

  /**
   * Asks the model about the music on the roll (the selection, or the whole clip): continue it,
   * answer it, harmonise it, add a part, vary it or fill a gap. Only what the action names lands,
   * as one edit.
   */
  async act(request: ActionRequest): Promise<void> {
    const clip = this.clip.value;
    if (clip === null || clip.tracks.every((t) => t.notes.length === 0)) {
      this.notice.value = { kind: "error", text: "There is no music on the roll to work from yet. Generate, play or drop some first." };
      return;
    }
    const music = this.settings.value.music;
    const asked: GenerateSettings = this.requestSettings(music);
    const kind = this.activeService.value?.kind ?? "compatible";
    const planned = planAction(clip, [...this.selection.value], request, this.prompt.value.trim(), asked, kind);
    if (!planned.ok) {
      this.notice.value = { kind: "error", text: planned.error };
      return;
    }
    const ready = await this.readyService();
    if (ready === null) return;
    const plan = planned.plan;
    await this.actWith(ready, plan, { input: plan.input, defaults: plan.defaults, check: plan.check }, null);
  }

  /**
   * Runs an action's request and lands its answer. With `base`, the answer goes onto that clip
   * (the one before a cut-off answer landed) and replaces the clip on the roll, still one edit.
   */
  private async actWith(
    ready: { service: ServiceEntry; keyRef: string | null },
    plan: ActionPlan,
    request: GenerationAsk | { resume: Resume },
    base: Clip | null,
  ): Promise<void> {
    const show = (answer: ModelClip): Arriving | null => {
      const onto = base ?? this.history.current;
      const ids = new Set<string>();
      const landing = landAnswer(onto, plan, answer, () => {
        const id = randomId();
        ids.add(id);
        return id;
      });
      return landing.edit === null ? null : { clip: landing.edit.apply(onto), ids, notes: countNotes(answer) };
    };
    const got = await this.ask(ready, plan.label.toLowerCase(), request, show);
    this.arriving.value = null;
    const onto = base ?? this.clip.value;
    if (got === null || onto === null) return;
    const landing = landAnswer(onto, plan, got.clip);
    if (this.lastAnswer.value !== null)
      this.lastAnswer.value = {
        ...this.lastAnswer.value,
        line: answerLine([...landing.sentences, ...this.chordSentences(got.clip, plan.placement.atBeat)]),
      };
    if (landing.edit === null) {
      this.notice.value = { kind: "error", text: landing.summary };
      return;
    }
    const edit = base === null ? landing.edit : replaceClip(landing.edit.apply(base), plan.label);
    const before = this.history.current;
    if (!this.history.apply(edit)) return;
    this.answerLanded();
    const entryId = this.remember(this.prompt.value.trim(), plan.label, ready.service, toModelClip(this.history.current), got.repairs);
    this.noteIdea(before, this.history.current, entryId);
    if (plan.placement.kind === "replace") this.selection.value = new Set();
    await this.afterEdit(false);
    const from = base ?? before;
    const again = (): Promise<void> => this.actWith(ready, plan, { input: plan.input, defaults: plan.defaults, check: plan.check }, from);
    const goOn = (resume: Resume): Promise<void> => this.actWith(ready, plan, { resume }, from);
    if (this.sayEnding(got, countNotes(got.clip), lastNoteEnd(got.clip, plan.placement.atBeat), again, goOn)) return;
    this.notice.value = { kind: "info", text: `${landing.summary} Ctrl/⌘ Z takes it back.` };
  }

  /** The settings a request states: the music settings, the timing in use, the chord lane and the meter's groups. */
  private requestSettings(music: MusicSettings): GenerateSettings {
    const timing = this.timing.value;
    return { ...music, ...timing, chords: this.feel.chords.value, groups: groupsFor(timing.timeSig, music.grouping) };
  }

  /** How many of an answer's notes on strong beats are chord tones of the lane, for the answer line. */
  private chordSentences(answer: PitchedTracks, atBeat: number): string[] {
    const timeSig = this.timing.value.timeSig;
    return chordToneSentences(answer, this.feel.chords.value, timeSig, groupsFor(timeSig, this.settings.value.music.grouping), atBeat);
  }

  /** The chord lane or the grooves changed: the project keeps them, and the synth hears the lane. */
  feelChanged(): void {
    this.project.value = { ...this.project.value, chords: this.feel.chords.value, grooves: this.feel.grooves.value };
    void saveProject(this.native, this.sessionId, this.project.value);
    const clip = this.clip.value;
    if (clip !== null) void this.audition.load(this.feel.audible(clip));
  }

  /** Keeps what was asked and answered in the project's history; the entry's id. */
  private remember(prompt: string, action: string | undefined, service: ServiceEntry, clip: ModelClip, repairs: string[]): string {
    const entry = {
      id: randomId(),
      time: Date.now(),
      prompt,
      ...(action === undefined ? {} : { action }),
      service: service.kind,
      model: service.model,
      settings: this.settings.value.music,
      clip,
      repairs,
    };
    this.project.value = withEntry(this.project.value, entry);
    void saveProject(this.native, this.sessionId, this.project.value);
    return entry.id;
  }

  /**
   * Remembers which idea (and history entry) goes with a clip on both sides of an edit, so undo
   * and redo bring the Idea box back with the clip.
   */
  private noteIdea(before: Clip, after: Clip, entryId: string | null): void {
    if (!this.ideaOfClip.has(before)) this.ideaOfClip.set(before, { idea: this.ideaBefore, entryId: this.currentEntry.value });
    this.ideaOfClip.set(after, { idea: this.prompt.value, entryId });
    this.ideaBefore = this.prompt.value;
    this.currentEntry.value = entryId;
  }

  /** After undo or redo: the Idea box and the history's mark follow the clip. */
  private followIdea(): void {
    const known = this.ideaOfClip.get(this.history.current);
    if (known === undefined) return;
    this.prompt.value = known.idea;
    this.ideaBefore = known.idea;
    this.currentEntry.value = known.entryId;
  }

  /** Whether a new clip starts playing by itself: only when asked for, and never with reduced motion asked for. */
  playsNewClips(): boolean {
    const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    return this.settings.value.autoPlay && !reduced;
  }

  /** Page preferences that are not about music: playing new clips at once, notes as a table. */
  updatePreferences(patch: Partial<Pick<AppSettings, "autoPlay" | "notesAsTable" | "variations">>): void {
    this.settings.value = { ...this.settings.value, ...patch };
    this.scheduleSettingsSave();
  }

  cancel(): void {
    this.job?.cancel();
    this.variations.cancelAll();
  }

  // ---- variations ----------------------------------------------------------------------------

  /** A variation (or a clip recalled from the history) becomes the clip on the roll, as one edit. */
  private async takeClip(clip: ModelClip, label: string, recordId: string | null): Promise<void> {
    await this.loaded;
    const record = recordId === null ? undefined : this.variationRecords.value.find((r) => r.id === recordId);
    const before = this.history.current;
    if (record !== undefined) this.prompt.value = record.prompt;
    this.audition.resetMix();
    this.history.apply(replaceClip(withIds(clip), label));
    this.noteIdea(before, this.history.current, null);
    this.selection.value = new Set();
    await this.afterEdit(false);
    const notes = clip.tracks.reduce((n, t) => n + t.notes.length, 0);
    this.notice.value = { kind: "info", text: `${label}: ${clip.tracks.length} tracks, ${notes} notes. Ctrl/⌘ Z takes it back.` };
  }

  /** Keeps a finished variation with its exact request and answer in the project's variations. */
  private recordVariation(card: VariationCard, request: VariationRequest, service: ServiceEntry): string | null {
    if (card.clip === null) return null;
    const record = makeRecord({
      id: randomId(),
      time: Date.now(),
      prompt: request.prompt,
      label: request.label,
      request: sentRequest(service, request.input, card.seed),
      defaults: request.defaults,
      answer: card.replyText,
      clip: card.clip,
      ...(request.land === undefined ? {} : { placed: true }),
    });
    this.variationRecords.value = this.variationStore.add(record);
    this.scheduleVariationsSave();
    return record.id;
  }

  /**
   * With notes selected, the variations are of the selection only: each card is the whole clip
   * with its answer in the selection's place, every other note as it was.
   */
  private async varySelection(prompt: string): Promise<void> {
    const clip = this.clip.value;
    if (clip === null) return;
    const kind = this.activeService.value?.kind ?? "compatible";
    const planned = planAction(
      clip,
      [...this.selection.value],
      { kind: "vary" },
      prompt,
      this.requestSettings(this.settings.value.music),
      kind,
    );
    if (!planned.ok) {
      this.notice.value = { kind: "error", text: planned.error };
      return;
    }
    const { plan } = planned;
    const land = (answer: ModelClip): ModelClip | null => {
      const landing = landAnswer(clip, plan, answer);
      return landing.edit === null ? null : toModelClip(landing.edit.apply(clip));
    };
    const request = this.steered({ prompt, input: plan.input, defaults: plan.defaults, check: plan.check, label: plan.label, land }, "");
    await this.variations.ask(request, this.settings.value.variations);
  }

  /** Asks for new variations that take card `number` as their context, with the same settings. */
  async moreLikeThis(number: number): Promise<void> {
    const clip = this.variations.clipOf(number);
    if (clip === null) return;
    const ids = clip.tracks.flatMap((t) => t.notes.map((n) => n.id));
    const kind = this.activeService.value?.kind ?? "compatible";
    const asked = this.requestSettings(this.settings.value.music);
    const planned = planAction(clip, ids, { kind: "vary" }, this.prompt.value.trim(), { ...asked, tempo: clip.tempo }, kind);
    if (!planned.ok) {
      this.notice.value = { kind: "error", text: planned.error };
      return;
    }
    const { plan } = planned;
    const request = this.steered(
      {
        prompt: this.prompt.value.trim(),
        input: plan.input,
        defaults: plan.defaults,
        check: plan.check,
        label: `More like variation ${number}`,
      },
      closenessText(this.variations.steering.value.closeness),
    );
    await this.variations.ask(request, this.settings.value.variations);
  }

  /** Keep on a card: the variation is saved as a take, and the roll stays as it is. */
  async keepVariation(number: number): Promise<void> {
    const clip = this.variations.clipOf(number);
    if (clip !== null) await this.takes.keep(clip);
  }

  private scheduleVariationsSave(): void {
    if (this.variationsSaveTimer !== null) clearTimeout(this.variationsSaveTimer);
    this.variationsUnsavedSince ??= Date.now();
    this.variationsSaveTimer = setTimeout(() => {
      this.variationsSaveTimer = null;
      // A batch's cards are saved together, under one answers key, once they have all arrived;
      // never more than a few seconds after the first.
      const waited = Date.now() - (this.variationsUnsavedSince ?? Date.now());
      if (this.variations.busy && waited < 5000) return this.scheduleVariationsSave();
      // Saved only once the stored ones are in, so a save never writes over them.
      if (this.variationStore.loading) return this.scheduleVariationsSave();
      this.variationsUnsavedSince = null;
      void this.variationStore.save();
    }, 300);
  }

  /** Opens a kept variation onto the roll from its stored answer, without asking the model. */
  async openVariation(recordId: string): Promise<void> {
    const record = await this.recallVariation(recordId);
    if (record === null) return;
    const clip = recordClip(record);
    if (clip === null) {
      this.notice.value = { kind: "error", text: "That variation's notes could not be read back." };
      return;
    }
    await this.takeClip(clip, "Open a kept variation", record.id);
  }

  /** A kept variation's whole record, read from storage; null after saying so when it is not there. */
  private async recallVariation(recordId: string): Promise<VariationRecord | null> {
    if (!this.variationRecords.value.some((r) => r.id === recordId)) return null;
    const record = await this.variationStore.recall(recordId);
    if (record === null) {
      this.variationRecords.value = this.variationStore.markMissing(recordId);
      this.native.log("warn", "ui: a kept variation's stored answer is missing or damaged");
      this.notice.value = {
        kind: "error",
        text: "That variation's stored answer is missing or damaged, so it cannot be opened or asked again. The rest of the history is kept.",
      };
    }
    return record;
  }

  /** Sends a kept variation's request again, with its seed where the service takes one. */
  async askAgainWithSeed(recordId: string): Promise<void> {
    const entry = this.variationRecords.value.find((r) => r.id === recordId);
    if (entry === undefined) return;
    const service = this.activeService.value;
    if (service === null || service.kind !== entry.service || service.model !== entry.model) {
      const wanted = `${serviceKindLabels[entry.service as ServiceKind] ?? entry.service} (${entry.model})`;
      this.notice.value = { kind: "error", text: `That variation came from ${wanted}; choose it in Model services to ask it again.` };
      return;
    }
    const record = await this.recallVariation(recordId);
    if (record === null) return;
    this.variations.open.value = true;
    const request: VariationRequest = {
      prompt: record.prompt,
      input: inputOf(record.request, withReasonField(answerJsonSchema()), clipSchemaName),
      defaults: record.defaults,
      label: `${record.label} again`,
    };
    await this.variations.askAgain(request, record.request.seed);
  }

  /** Puts a clip on the roll and into the synth; `play` starts it from the top. */
  async showClip(clip: Clip, play: boolean): Promise<void> {
    if (this.audition.playing) await this.audition.stop();
    this.clip.value = clip;
    await this.audition.load(this.feel.audible(clip));
    if (play) await this.audition.play(0);
  }

  /** Brings back a clip from this project's history. */
  async restore(entryId: string): Promise<void> {
    const entry = this.project.value.entries.find((e) => e.id === entryId);
    if (entry === undefined) return;
    const before = this.history.current;
    this.prompt.value = entry.prompt;
    this.audition.resetMix();
    this.history.apply(replaceClip(withIds(entry.clip), "Open an earlier clip"));
    this.noteIdea(before, this.history.current, entry.id);
    this.selection.value = new Set();
    await this.afterEdit(false);
  }

  // ---- editing -----------------------------------------------------------------------------

  /** Applies an edit to the clip on the roll as one undo step, and says what it changed. */
  edit(edit: Edit): void {
    const before = this.clip.value;
    if (before === null) return;
    if (!this.history.apply(edit)) return;
    const words = describeChange(before, this.history.current, this.wording());
    if (words === null) this.sayEdit(edit.label);
    else this.notice.value = { kind: "info", text: `${words}.` };
    void this.afterEdit(false);
  }

  /** The status line names every edit and what the clip holds after it. */
  private sayEdit(label: string): void {
    const clip = this.history.current;
    const notes = clip.tracks.reduce((n, t) => n + t.notes.length, 0);
    this.notice.value = {
      kind: "info",
      text: `${label}: ${clip.tracks.length} track${clip.tracks.length === 1 ? "" : "s"}, ${notes} note${notes === 1 ? "" : "s"}.`,
    };
  }

  /** The meter and key the roll's notes are read in. */
  wording(): Wording {
    // The key as the request states it (set, or read from the idea); an open key spells with sharps.
    const asked = this.request.value.settings;
    return { timeSig: this.timing.value.timeSig, key: asked.key === "" ? "C" : asked.key, scale: asked.scale };
  }

  /** An edit that may start the clip: notes from a recording when there is no clip yet. */
  land(edit: Edit): void {
    if (!this.history.apply(edit)) return;
    this.selection.value = new Set();
    void this.afterEdit(false);
  }

  /** Enter: plays from the selection's first note, or from the top. */
  playFromSelection(): Promise<void> {
    if (this.sheets.bankMissing.value) this.notice.value = { kind: "error", text: noBankSentence };
    return this.audition.play(selectionStart(this.clip.value, this.selection.value));
  }

  undo(): void {
    if (!this.history.canUndo) return;
    const label = this.history.undoLabel;
    this.history.undo();
    this.followIdea();
    void this.afterEdit(false);
    this.sayEdit(`Undid ${label ?? "the last edit"}`);
  }

  redo(): void {
    if (!this.history.canRedo) return;
    const label = this.history.redoLabel;
    this.history.redo();
    this.followIdea();
    void this.afterEdit(false);
    this.sayEdit(`Redid ${label ?? "the edit"}`);
  }

  select(ids: Iterable<string>, add = false): void {
    const next = new Set(add ? this.selection.value : []);
    for (const id of ids) next.add(id);
    this.selection.value = next;
  }

  toggleSelected(id: string): void {
    const next = new Set(this.selection.value);
    if (!next.delete(id)) next.add(id);
    this.selection.value = next;
  }

  selectAll(): void {
    this.select(this.clip.value?.tracks.flatMap((t) => t.notes.map((n) => n.id)) ?? []);
  }

  selectTrack(trackId: string): void {
    const track = this.clip.value?.tracks.find((t) => t.id === trackId);
    this.activeTrack.value = trackId;
    if (track !== undefined) this.select(track.notes.map((n) => n.id));
  }

  clearSelection(): void {
    this.selection.value = new Set();
  }

  private selected(): string[] {
    return [...this.selection.value];
  }

  deleteSelected(): void {
    const clip = this.clip.value;
    if (this.selection.value.size === 0 || clip === null) return;
    const next = afterDeleting(clip, this.cursorNote.value, this.selection.value);
    this.edit(deleteNotes(this.selected()));
    this.selection.value = next === null ? new Set() : new Set([next]);
    if (this.cursorNote.value !== null && !this.noteExists(this.cursorNote.value)) this.cursorNote.value = next;
  }

  // ---- the roll by keys ----------------------------------------------------------------------

  private noteExists(id: string): boolean {
    return this.clip.value?.tracks.some((t) => t.notes.some((n) => n.id === id)) === true;
  }

  /** The note under the keyboard's cursor, with its track. */
  cursorSpot(): { note: Note; track: Track } | null {
    const id = this.cursorNote.value;
    for (const track of this.clip.value?.tracks ?? []) {
      const note = track.notes.find((n) => n.id === id);
      if (note !== undefined) return { note, track };
    }
    return null;
  }

  /** Walks the cursor to another note, selects it (or adds it, with `extend`), sounds it and says it. */
  walkTo(key: WalkKey, extend = false): void {
    const clip = this.clip.value;
    if (clip === null || clip.tracks.every((t) => t.notes.length === 0)) {
      this.notice.value = { kind: "info", text: "No notes on the roll yet." };
      return;
    }
    const from = this.cursorNote.value !== null && this.noteExists(this.cursorNote.value) ? this.cursorNote.value : null;
    const next = walk(clip, from, key, this.activeTrack.value);
    if (next === null) {
      const edge = {
        left: "the first note of the track",
        right: "the last note of the track",
        up: "the top note",
        down: "the bottom note",
        first: "the first note",
        last: "the last note",
      }[key];
      this.notice.value = { kind: "info", text: `Already on ${edge}.` };
      return;
    }
    this.cursorNote.value = next;
    if (extend) this.select([...(from === null ? [] : [from]), next], true);
    else this.select([next]);
    const track = trackOfNote(clip, next);
    const spot = this.cursorSpot();
    if (track === null || spot === null) return;
    this.activeTrack.value = spot.track.id;
    this.audition.preview(spot.note.pitch, spot.note.velocity, spot.track.program, spot.track.isDrums);
    const count = this.selection.value.size;
    const tail = extend || count > 1 ? `, ${count} selected` : "";
    this.notice.value = { kind: "info", text: `${describeNote(spot.note, spot.track, this.wording())}${tail}` };
  }

  /** Adds a note of the grid's length right after the cursor's note (or at the play head), and walks to it. */
  insertAtCursor(): void {
    const clip = this.clip.value;
    const spot = this.cursorSpot();
    const track = spot?.track ?? clip?.tracks.find((t) => t.id === this.activeTrack.value) ?? clip?.tracks[0];
    if (clip === null || track === undefined) {
      this.notice.value = { kind: "info", text: "There is no track to add a note to yet." };
      return;
    }
    const grid = this.grid.value;
    const at = spot === null ? Math.floor(this.audition.playhead.value.beat / grid + 1e-9) * grid : spot.note.start + spot.note.duration;
    const pitch = spot?.note.pitch ?? (track.isDrums ? 36 : 60);
    const adding = addNote(track.id, { pitch, start: Math.max(0, at), duration: grid, velocity: spot?.note.velocity ?? 100 });
    const before = new Set(track.notes.map((n) => n.id));
    this.edit(adding);
    const made = this.clip.value?.tracks.find((t) => t.id === track.id)?.notes.find((n) => !before.has(n.id));
    if (made === undefined) return;
    this.cursorNote.value = made.id;
    this.select([made.id]);
    this.audition.preview(made.pitch, made.velocity, track.program, track.isDrums);
  }

  /** Says the clip in a few sentences, with the notes of the cursor's bar (or the play head's). */
  summarise(): void {
    const clip = this.clip.value;
    if (clip === null) {
      this.notice.value = { kind: "info", text: "No clip yet. Describe an idea and generate, or open a MIDI file." };
      return;
    }
    const wording = this.wording();
    this.notice.value = { kind: "info", text: describeClip(clip, wording, this.cursorBar()) };
  }

  /** The bar the cursor's note (or the play head) is in, from 1. */
  cursorBar(): number {
    const beat = this.cursorSpot()?.note.start ?? this.audition.playhead.value.beat;
    const [n, d] = this.timing.value.timeSig;
    return Math.floor(beat / ((n * 4) / d) + 1e-9) + 1;
  }

  moveSelected(dBeats: number, dSemitones: number): void {
    if (this.selection.value.size > 0) this.edit(moveNotes(this.selected(), dBeats, dSemitones));
  }

  /** Melodic notes move by semitones; a selection of drum notes only moves to the next drum up or down. */
  transposeSelected(semitones: number): void {
    if (this.selection.value.size === 0) return;
    const ids = this.selection.value;
    const drumsOnly = this.clip.value?.tracks.every((t) => t.isDrums || !t.notes.some((n) => ids.has(n.id))) === true;
    // Drums move from lane to lane, the lanes the roll draws for them.
    const drumKeys = this.clip.value?.tracks.filter((t) => t.isDrums).flatMap((t) => t.notes.map((n) => n.pitch)) ?? [];
    if (drumsOnly) this.edit(moveToLanes(this.selected(), drumLanes(drumKeys), Math.sign(semitones)));
    else this.edit(transpose(this.selected(), semitones));
  }

  resizeSelected(dBeats: number): void {
    if (this.selection.value.size > 0) this.edit(resizeNotes(this.selected(), dBeats));
  }

  velocitySelected(delta: number): void {
    if (this.selection.value.size > 0) this.edit(setVelocity(this.selected(), { delta }));
  }

  quantiseSelected(): void {
    const ids = this.selection.value.size > 0 ? this.selected() : (this.clip.value?.tracks.flatMap((t) => t.notes.map((n) => n.id)) ?? []);
    if (ids.length > 0) this.edit(quantise(ids, this.grid.value, { strength: this.quantiseStrength.value }));
  }

  duplicateSelected(): void {
    const clip = this.clip.value;
    if (clip === null || this.selection.value.size === 0) return;
    const dup = duplicate(this.selected());
    this.edit(dup);
    const now = this.clip.value;
    // The copies are named by the clip they were made from, the one before the edit.
    if (now !== null && now !== clip) this.selection.value = new Set(dup.duplicatedIds(clip));
  }

  copySelected(): number {
    const clip = this.clip.value;
    if (clip === null || this.selection.value.size === 0) return 0;
    this.clipboard = copyNotes(clip, this.selected());
    return this.clipboard.length;
  }

  cutSelected(): void {
    if (this.copySelected() > 0) this.deleteSelected();
  }

  /** Pastes at the play head, snapped to the grid. */
  paste(): void {
    if (this.clipboard.length === 0 || this.clip.value === null) return;
    const p = this.audition.playhead.value;
    const at = Math.max(0, Math.round(p.beat / this.grid.value) * this.grid.value);
    const edit = pasteNotes(this.clipboard, at);
    this.edit(edit);
    this.selection.value = new Set(edit.pastedIds);
  }

  private answerLanded(): void {
    if (this.lastAnswer.value !== null) this.lastAnswer.value = { ...this.lastAnswer.value, landed: this.history.current };
  }

  /** After the clip changed: the synth gets it, the roll shows it, the project keeps it. */
  private async afterEdit(play: boolean): Promise<void> {
    const clip = this.history.current;
    this.undoState.value = { undo: this.history.undoLabel, redo: this.history.redoLabel };
    const wasPlaying = this.audition.playing;
    const stops = this.audition.stopCount;
    const beat = this.audition.playhead.value.beat;
    this.clip.value = clip;
    this.feel.clearPreview();
    if (this.activeTrack.value === null || !clip.tracks.some((t) => t.id === this.activeTrack.value)) {
      this.activeTrack.value = clip.tracks.find((t) => !t.isDrums)?.id ?? clip.tracks[0]?.id ?? null;
    }
    await this.audition.load(this.feel.audible(clip));
    if (play) await this.audition.play(0);
    else if (wasPlaying && this.audition.stopCount === stops) await this.audition.play(beat);
    this.scheduleProjectSave();
  }

  /** The edited clip is the project's current one; saved shortly after the last edit. */
  private scheduleProjectSave(): void {
    if (this.projectSaveTimer !== null) clearTimeout(this.projectSaveTimer);
    this.projectSaveTimer = setTimeout(() => {
      this.projectSaveTimer = null;
      this.project.value = { ...this.project.value, current: toModelClip(this.history.current) };
      void saveProject(this.native, this.sessionId, this.project.value);
    }, 400);
  }

  private scheduleSettingsSave(): void {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.native
        .invoke("storage.write", { key: settingsStorageKey, value: { version: settingsVersion, ...this.settings.value } })
        .then((put) => {
          if (!put.ok) this.notice.value = { kind: "error", text: put.error.message };
        });
    }, 300);
  }
}

/** A request's answer as the page lands it. */
interface Answered {
  clip: ModelClip;
  repairs: string[];
  /** Why it ended early, if it did: a cancel (what had arrived) or a cut-off. */
  ended: CutOff | "cancelled" | null;
  resume: Resume | null;
}

/** Complete notes per track of a cut-off answer, in the order its tracks came. */
function notesPerTrack(resume: Resume): number[] {
  const reading = new ArrivingAnswer(resume.ask.defaults);
  reading.push(resume.text);
  return reading.clip()?.tracks.map((t) => t.notes.length) ?? [];
}

/** Where an answer stopped: the end of the last note of the track it was writing, placed at `offset`. */
function lastNoteEnd(answer: ModelClip, offset: number): number {
  const writing = [...answer.tracks].reverse().find((t) => t.notes.length > 0);
  return offset + (writing?.notes.reduce((end, n) => Math.max(end, n.start + n.duration), 0) ?? 0);
}
