// The page's state and what the user can do with it. Views read the signals and call the methods;
// everything that reaches the native side goes through the NativeApi given at construction.

import { batch, computed, signal } from "@preact/signals";
import { randomId, withIds, toModelClip, type Clip } from "../music/clip";
import { generateInput, replyDefaults, type GenerateSettings } from "../music/prompt";
import type { NativeApi, Outcome } from "../native/nativeBridge";
import { base64ByteLength, describeHost, readDroppedFile, readHostSnapshot, type HostSnapshot } from "../native/reply";
import { connectionCheck, defaultBaseUrl, keyProblem, serviceClientFor, type ServiceKind, type WebReply } from "../services";
import { AuditionController } from "./audition";
import { startGeneration, type GenerationJob } from "./generation";
import { ensureSession, loadProject, saveProject, withEntry, type ProjectData } from "./project";
import {
  defaultSettings,
  effectiveTiming,
  readSettings,
  serviceKindLabels,
  settingsStorageKey,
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
  repairs: string[];
  replyText: string;
  retried: boolean;
  failed: string | null;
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
  readonly prompt = signal("");
  readonly generation = signal<GenerationState | null>(null);
  readonly lastAnswer = signal<LastAnswer | null>(null);
  readonly notice = signal<Notice | null>(null);
  /** Key names with a key saved, as "secrets.get" reported them. Never the keys themselves. */
  readonly savedKeys = signal<ReadonlySet<string>>(new Set());
  readonly models = signal<Readonly<Record<string, string[]>>>({});
  readonly connection = signal<ConnectionCheck | null>(null);
  readonly servicesOpen = signal(false);
  readonly ready = signal(false);
  readonly audition: AuditionController;

  readonly activeService = computed<ServiceEntry | null>(() => {
    const s = this.settings.value;
    return s.services.find((e) => e.id === s.activeServiceId) ?? null;
  });

  readonly timing = computed(() => effectiveTiming(this.settings.value.music, this.host.value));

  private sessionId = "";
  /** Settings and project; actions that need them wait for this. */
  private loaded: Promise<void> = new Promise(() => undefined);
  private job: GenerationJob | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly native: NativeApi) {
    this.audition = new AuditionController(native);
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
    const project = await loadProject(this.native, this.sessionId);
    await this.refreshSavedKeys();
    batch(() => {
      this.project.value = project;
      const last = project.entries[project.entries.length - 1];
      if (last !== undefined) this.prompt.value = last.prompt;
      this.ready.value = true;
    });
    if (project.current !== null) await this.showClip(withIds(project.current), false);
    if (this.settings.value.services.length === 0) {
      this.notice.value = { kind: "info", text: "Connect a model service to start: choose one, add its key, and pick a model." };
      this.servicesOpen.value = true;
    }
    this.native.log("info", `ui: project loaded (${project.entries.length} clips)`);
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
    this.notice.value = { kind: "info", text: `Received ${file.name}.` };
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

  /** Lists the service's models; "Test connection" is the same request, read as one sentence. */
  async testConnection(service: ServiceEntry): Promise<void> {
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
    this.connection.value = { serviceId: service.id, state: check.ok && !doubtful ? "ok" : "error", text: check.sentence };
    if (!check.ok) this.native.log("warn", `ui: connection test to ${service.kind} failed`);
  }

  // ---- generating --------------------------------------------------------------------------

  async generate(): Promise<void> {
    await this.loaded;
    if (this.job !== null) return;
    const service = this.activeService.value;
    if (service === null) {
      this.notice.value = { kind: "error", text: "Connect a model service first." };
      this.servicesOpen.value = true;
      return;
    }
    if (service.model.trim() === "") {
      this.notice.value = { kind: "error", text: `Choose a model for ${service.label} first.` };
      this.servicesOpen.value = true;
      return;
    }
    const prompt = this.prompt.value.trim();
    if (prompt === "") {
      this.notice.value = { kind: "error", text: "Describe the music you want first." };
      return;
    }
    const key = await this.keyRefFor(service);
    if ("error" in key) {
      this.notice.value = { kind: "error", text: key.error };
      return;
    }
    const music = this.settings.value.music;
    const asked: GenerateSettings = { ...music, ...this.timing.value };
    this.job = startGeneration(
      { native: this.native, client: serviceClientFor(service.kind), service, keyRef: key.ref },
      { input: generateInput(prompt, asked, service.kind), defaults: replyDefaults(asked) },
    );
    batch(() => {
      this.generation.value = { startedAt: performance.now(), prompt };
      this.notice.value = null;
    });
    this.native.log("info", `ui: generating with ${service.kind} ${service.model}`);
    const outcome = await this.job.done;
    this.job = null;
    this.generation.value = null;
    if (outcome.kind === "cancelled") {
      this.notice.value = { kind: "info", text: "Cancelled." };
      return;
    }
    if (outcome.kind === "failed") {
      this.lastAnswer.value = { repairs: [], replyText: outcome.replyText, retried: false, failed: outcome.message };
      this.notice.value = { kind: "error", text: outcome.message };
      this.native.log("warn", `ui: generation failed (${outcome.error?.kind ?? "no playable notes"})`);
      return;
    }
    if (outcome.structuredUnsupported) this.updateService(service.id, { structured: false });
    this.lastAnswer.value = { repairs: outcome.repairs, replyText: outcome.replyText, retried: outcome.retried, failed: null };
    const entry = {
      id: randomId(),
      time: Date.now(),
      prompt,
      service: service.kind,
      model: service.model,
      settings: music,
      clip: outcome.clip,
      repairs: outcome.repairs,
    };
    this.project.value = withEntry(this.project.value, entry);
    void saveProject(this.native, this.sessionId, this.project.value);
    this.audition.resetMix();
    await this.showClip(withIds(outcome.clip), true);
    const notes = outcome.clip.tracks.reduce((n, t) => n + t.notes.length, 0);
    this.notice.value = { kind: "info", text: `${outcome.clip.tracks.length} tracks, ${notes} notes. Space plays and stops.` };
  }

  cancel(): void {
    this.job?.cancel();
  }

  /** Puts a clip on the roll and into the synth; `play` starts it from the top. */
  async showClip(clip: Clip, play: boolean): Promise<void> {
    if (this.audition.playing) await this.audition.stop();
    this.clip.value = clip;
    await this.audition.load(clip);
    if (play) await this.audition.play(0);
  }

  /** Brings back a clip from this project's history. */
  async restore(entryId: string): Promise<void> {
    const entry = this.project.value.entries.find((e) => e.id === entryId);
    if (entry === undefined) return;
    this.prompt.value = entry.prompt;
    this.project.value = { ...this.project.value, current: entry.clip };
    void saveProject(this.native, this.sessionId, this.project.value);
    this.audition.resetMix();
    await this.showClip(withIds(entry.clip), false);
  }

  /** The clip as it is now, for the project history (edits change it in place later). */
  currentModelClip(): ReturnType<typeof toModelClip> | null {
    return this.clip.value === null ? null : toModelClip(this.clip.value);
  }

  private scheduleSettingsSave(): void {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.native.invoke("storage.write", { key: settingsStorageKey, value: { version: 1, ...this.settings.value } }).then((put) => {
        if (!put.ok) this.notice.value = { kind: "error", text: put.error.message };
      });
    }, 300);
  }
}
