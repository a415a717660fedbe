// Several answers to one request, side by side: each variation is its own streamed request with
// its own seed, run a few at a time, shown on its own card as it arrives. The clip on the roll is
// card 0; a card is heard with its number key, compared at the same bar, and taken as one edit.

import { batch, effect, signal } from "@preact/signals";
import { randomId, withIds, type Clip } from "../music/clip";
import type { ReplyDefaults } from "../music/modelReply";
import type { ModelClip } from "../music/schema";
import type { NativeApi } from "../native/nativeBridge";
import { serviceClientFor, type GenerateInput } from "../services";
import type { AuditionController } from "./audition";
import { playheadBeat } from "./audition";
import type { CutOff } from "./generation";
import { streamAnswer, type StreamedAnswer } from "./streamedAnswer";
import type { ServiceEntry } from "./settings";
import { freshSeed, nativeRequestLimit, rateLimitWait, Slots, takesSeed } from "./variationRun";
import type { PartSteering } from "../music/figures";
import { noSteering, type SteeringChoice } from "../music/steering";
import { rateLimitsFrom, type RateLimits } from "../services/rateLimits";
import type { WebReply } from "../services/types";

export type CardStatus = "waiting" | "arriving" | "done" | "failed" | "cancelled";

export interface VariationCard {
  id: string;
  /** 1 to 8: its key and its name ("Variation 3"). */
  number: number;
  status: CardStatus;
  /** The notes so far while arriving; the whole answer once done. */
  clip: ModelClip | null;
  /** Why it failed, or what it waits for, in plain words; "" when nothing to say. */
  note: string;
  cutOff: CutOff | null;
  /** The seed sent, where the service takes one. */
  seed: number | null;
  replyText: string;
  /** The history record it was kept as, once done. */
  recordId: string | null;
}

/** One request as every variation of a batch sends it. */
export interface VariationRequest {
  /** The idea as written, for the history. */
  prompt: string;
  input: GenerateInput;
  defaults: ReplyDefaults;
  check?: (clip: ModelClip) => string | null;
  /** "Generate", or "More like variation 2". */
  label: string;
  /** The figures asked per part, shown on each card beside what it measures. */
  steering?: PartSteering[];
  /**
   * For a variation of part of the clip (the selection, a track): the whole clip with the answer
   * in its place, the rest as it was; null when the answer cannot land. Left out, the answer is the clip.
   */
  land?: (answer: ModelClip) => ModelClip | null;
}

/** What the variations need of the rest of the page. */
export interface VariationHost {
  native: NativeApi;
  audition: AuditionController;
  /** The service to ask and its key, or null after the page said what is missing. */
  readyService(): Promise<{ service: ServiceEntry; keyRef: string | null } | null>;
  /** The clip on the roll: card 0. */
  rollClip(): Clip | null;
  /** The clip as the synth should hear it (with the chord lane, when it plays). */
  audible(clip: Clip): Clip;
  say(kind: "info" | "error", text: string): void;
  /** Makes the clip the one on the roll, as one undoable edit. */
  take(clip: ModelClip, label: string, recordId: string | null): Promise<void>;
  /** Keeps a finished variation with its exact request; the record's id. */
  keep(card: VariationCard, request: VariationRequest, service: ServiceEntry): string | null;
  /** Streams answers onto the cards; tests and services that will not stream may turn it off. */
  stream: boolean;
}

const sleepStep = (ms: number, cancelled: () => boolean): Promise<void> =>
  new Promise((resolve) => {
    const until = Date.now() + ms;
    const tick = (): void => {
      if (cancelled() || Date.now() >= until) resolve();
      else setTimeout(tick, Math.min(100, until - Date.now()));
    };
    tick();
  });

export class VariationsModel {
  readonly cards = signal<VariationCard[]>([]);
  /** The cards are shown (Generate opens them when it asks for more than one answer). */
  readonly open = signal(false);
  /** The card being heard: 0 is the roll's clip; null when none. */
  readonly auditioning = signal<number | null>(null);
  /** The request the cards answer, for "more like this" and the history. */
  readonly request = signal<VariationRequest | null>(null);
  /** The card the keyboard is on (←/→ while nothing plays; Enter uses it). */
  readonly focused = signal(1);
  /** A card heard to its end starts again from the top. */
  readonly loop = signal(false);
  /** Every kept variation, listed beside the cards. */
  readonly historyOpen = signal(false);
  /** Busier, higher, simpler, more repetitive, and how close "more like this" stays. */
  readonly steering = signal<SteeringChoice>(noSteering);

  /** The rate limits the service last told of in a variation's reply, for the line shown before sending. */
  readonly limits = signal<{ serviceId: string; limits: RateLimits } | null>(null);

  private readonly slots: Slots;
  private readonly jobs = new Map<string, StreamedAnswer>();
  private readonly stopped = new Set<string>();

  /** `requestsAtOnce`: how many requests run together; the native side's limit unless a test says otherwise. */
  constructor(
    private readonly host: VariationHost,
    requestsAtOnce = nativeRequestLimit,
  ) {
    this.slots = new Slots(requestsAtOnce);
    // When playing stops by itself (the clip's end, Space) the synth gets the roll's clip back.
    effect(() => {
      const p = host.audition.playhead.value;
      const heard = this.auditioning.peek();
      if (p.playing || heard === null) return;
      void this.backToRoll();
    });
    // A card heard on loop goes round in the synth itself, so its end meets its start without a gap.
    effect(() => {
      const loop = this.loop.value && this.auditioning.value !== null;
      void host.audition.setLoop(loop);
    });
  }

  /** True while any card is still waiting or arriving. */
  get busy(): boolean {
    return this.cards.value.some((c) => c.status === "waiting" || c.status === "arriving");
  }

  /** Asks for `count` variations of one request, each on its own card; earlier cards give way. */
  async ask(request: VariationRequest, count: number): Promise<void> {
    if (this.busy) {
      this.host.say("error", "Variations are still arriving: wait for them, or cancel them (Esc).");
      return;
    }
    const ready = await this.host.readyService();
    if (ready === null) return;
    if (this.auditioning.value !== null && this.auditioning.value > 0) await this.stopAudition();
    const { service } = ready;
    const seeded = takesSeed(service.kind);
    const cards: VariationCard[] = Array.from({ length: count }, (_, i) => ({
      id: randomId(),
      number: i + 1,
      status: "waiting",
      clip: null,
      note: "",
      cutOff: null,
      seed: seeded ? freshSeed() : null,
      replyText: "",
      recordId: null,
    }));
    batch(() => {
      this.open.value = true;
      this.cards.value = cards;
      this.request.value = request;
      this.focused.value = 1;
    });
    this.host.say("info", `Asking ${service.label} (${service.model}) for ${count} variation${count === 1 ? "" : "s"}… Esc cancels them.`);
    this.host.native.log("info", `ui: asking for ${count} variations with ${service.kind} ${service.model}`);
    await Promise.all(cards.map((card) => this.run(card.id, request, ready)));
    const all = this.cards.value;
    const done = all.filter((c) => c.status === "done").length;
    const failed = all.filter((c) => c.status === "failed").length;
    if (all.length === 0 || all[0]?.id !== cards[0]?.id) return;
    const cancelled = all.filter((c) => c.status === "cancelled").length;
    const words = [`${done} of ${count} variations arrived`];
    if (failed > 0) words.push(`${failed} failed`);
    if (cancelled > 0) words.push(`${cancelled} cancelled`);
    this.host.say(
      done === 0 && failed > 0 ? "error" : "info",
      `${words.join(", ")}. ${done > 0 ? "Keys 1–8 play one, Enter uses the chosen one." : ""}`.trim(),
    );
  }

  /** Asks again with the same request (and the same seed, where one is taken) for one card's place. */
  async askAgain(request: VariationRequest, seed: number | null): Promise<void> {
    const ready = await this.host.readyService();
    if (ready === null) return;
    const card: VariationCard = {
      id: randomId(),
      number: 1,
      status: "waiting",
      clip: null,
      note: "",
      cutOff: null,
      seed: takesSeed(ready.service.kind) ? seed : null,
      replyText: "",
      recordId: null,
    };
    batch(() => {
      this.open.value = true;
      this.cards.value = [card];
      this.request.value = request;
      this.focused.value = 1;
    });
    this.host.say(
      "info",
      card.seed === null
        ? `${ready.service.label} takes no seed, so this asks again without one; the answer will differ.`
        : `Asking again with seed ${card.seed}; the service may still answer differently.`,
    );
    await this.run(card.id, request, ready);
  }

  private async run(id: string, request: VariationRequest, ready: { service: ServiceEntry; keyRef: string | null }): Promise<void> {
    const { service, keyRef } = ready;
    const cancelled = (): boolean => this.stopped.has(id);
    for (let attempt = 0; ;) {
      const release = await this.slots.take(cancelled);
      if (release === null) return this.patch(id, { status: "cancelled", note: "" });
      const seed = this.card(id)?.seed ?? null;
      this.patch(id, { status: "arriving", note: "" });
      const ask = {
        input: seed === null ? request.input : { ...request.input, seed },
        defaults: request.defaults,
        ...(request.check === undefined ? {} : { check: request.check }),
      };
      const job = streamAnswer({ native: this.watched(service.id), client: serviceClientFor(service.kind), service, keyRef }, ask, {
        onArriving: (clip) => this.patch(id, { clip: request.land === undefined ? clip : request.land(clip) }),
        buffered: !this.host.stream,
        // A card is small: a few redraws a second show the notes arriving, and several cards at once stay light.
        paceMs: 200,
      });
      this.jobs.set(id, job);
      const outcome = await job.done;
      this.jobs.delete(id);
      release();
      // A cancelled card keeps the notes that had arrived, to hear or take.
      if (outcome.kind === "cancelled") return this.patch(id, { status: "cancelled", note: "", clip: outcome.arrived });
      if (cancelled()) return this.patch(id, { status: "cancelled", note: "" });
      if (outcome.kind === "failed") {
        const wait = outcome.error?.kind === "rate_limited" ? rateLimitWait(outcome.error.retryAfterSeconds, attempt) : null;
        if (wait !== null) {
          attempt += 1;
          this.patch(id, { status: "waiting", clip: null, note: `The service asked to wait ${Math.ceil(wait)} s; asking again then.` });
          await sleepStep(wait * 1000, cancelled);
          if (cancelled()) return this.patch(id, { status: "cancelled", note: "" });
          continue;
        }
        this.native().log("warn", `ui: variation ${this.card(id)?.number ?? 0} failed (${outcome.error?.kind ?? "no playable notes"})`);
        return this.patch(id, { status: "failed", note: outcome.message, replyText: outcome.replyText });
      }
      const note =
        outcome.cutOff === "network"
          ? "Cut off: the connection ended; these are the notes that arrived."
          : outcome.cutOff === "tokens"
            ? "Cut off at the model's token limit; these are the notes that arrived."
            : "";
      const whole = request.land === undefined ? outcome.clip : request.land(outcome.clip);
      if (whole === null) return this.patch(id, { status: "failed", note: "The answer had nothing to put in place of the selection." });
      this.patch(id, { status: "done", clip: whole, note, cutOff: outcome.cutOff, replyText: outcome.replyText });
      const card = this.card(id);
      if (card !== undefined) this.patch(id, { recordId: this.host.keep(card, request, service) });
      return;
    }
  }

  /** The native side, noting the rate limits each web reply tells of; single answers go through it too. */
  watched(serviceId: string): NativeApi {
    const native = this.host.native;
    const note = (reply: WebReply): void => {
      const limits = rateLimitsFrom(reply);
      if (limits !== null) this.limits.value = { serviceId, limits };
    };
    return {
      on: (eventId, fn) => native.on(eventId, fn),
      log: (level, message) => native.log(level, message),
      invoke: async (method, payload) => {
        const got = await native.invoke(method, payload);
        if ((method === "http" || method === "http.stream") && got.ok) note(got.value as WebReply);
        return got;
      },
    };
  }

  private native(): NativeApi {
    return this.host.native;
  }

  private card(id: string): VariationCard | undefined {
    return this.cards.value.find((c) => c.id === id);
  }

  private patch(id: string, change: Partial<VariationCard>): void {
    const cards = this.cards.value;
    if (!cards.some((c) => c.id === id)) return;
    this.cards.value = cards.map((c) => (c.id === id ? { ...c, ...change } : c));
  }

  /** Stops one card's request (or its wait for a place or for the service). */
  cancel(number: number): void {
    const card = this.cards.value.find((c) => c.number === number);
    if (card === undefined || (card.status !== "waiting" && card.status !== "arriving")) return;
    this.stopped.add(card.id);
    this.jobs.get(card.id)?.cancel();
    if (!this.jobs.has(card.id)) this.patch(card.id, { status: "cancelled", note: "" });
  }

  /** Stops every card still waiting or arriving. */
  cancelAll(): void {
    for (const card of this.cards.value) this.cancel(card.number);
  }

  /** Closes the cards (stopping what still runs); the clip on the roll stays. */
  async close(): Promise<void> {
    this.cancelAll();
    if (this.auditioning.value !== null) await this.stopAudition();
    this.open.value = false;
  }

  /** The playable clip of card `number` (0: the roll's), or null when it has no notes yet. */
  clipOf(number: number): Clip | null {
    if (number === 0) return this.host.rollClip();
    const card = this.cards.value.find((c) => c.number === number);
    if (card === undefined || card.clip === null || card.clip.tracks.every((t) => t.notes.length === 0)) return null;
    return withIds(card.clip);
  }

  /**
   * Plays card `number` (0: the roll's clip) from where the play head is, so two cards are heard
   * at the same bar; the same card again stops.
   */
  async hear(number: number): Promise<void> {
    const audition = this.host.audition;
    if (this.auditioning.value === number && audition.playing) {
      await this.stopAudition();
      return;
    }
    const clip = this.clipOf(number);
    if (clip === null) {
      this.host.say("info", number === 0 ? "There is no clip on the roll yet." : `Variation ${number} has no notes yet.`);
      return;
    }
    const beat = audition.playing ? playheadBeat(audition.playhead.value, performance.now()) : 0;
    const from = clip.lengthBeats > 0 ? beat % clip.lengthBeats : 0;
    if (number > 0) this.focused.value = number;
    await audition.load(this.host.audible(clip));
    await audition.play(from);
    // Marked only once it plays: the watch on the play head hands the synth back to the roll when playing stops.
    this.auditioning.value = audition.playing ? number : null;
    if (!audition.playing) return;
    this.host.say("info", number === 0 ? "Playing the clip on the roll." : `Playing variation ${number}.`);
  }

  /** ← or →: the card before or after the one heard (or focused), carrying the play head over. */
  async step(by: -1 | 1): Promise<void> {
    const count = this.cards.value.length;
    if (count === 0) return;
    const from = this.auditioning.value ?? this.focused.value;
    const next = Math.min(count, Math.max(0, from + by));
    if (next === from) return;
    if (this.auditioning.value !== null && this.host.audition.playing) await this.hear(next);
    else if (next > 0) this.focused.value = next;
  }

  async stopAudition(): Promise<void> {
    if (this.host.audition.playing) await this.host.audition.stop();
    await this.backToRoll();
  }

  /** The synth holds the roll's clip again. */
  private async backToRoll(): Promise<void> {
    const was = this.auditioning.value;
    this.auditioning.value = null;
    const roll = this.host.rollClip();
    if (was !== null && was > 0 && roll !== null) await this.host.audition.load(this.host.audible(roll));
  }

  /** Makes card `number` the clip on the roll as one undoable edit. */
  async pick(number: number): Promise<boolean> {
    const card = this.cards.value.find((c) => c.number === number);
    if (card === undefined) return false;
    if (card.status !== "done" || card.clip === null) {
      this.host.say("info", `Variation ${number} has not arrived yet.`);
      return false;
    }
    const playing = this.host.audition.playing && this.auditioning.value !== null;
    this.auditioning.value = null;
    await this.host.take(card.clip, `Use variation ${number}`, card.recordId);
    if (playing) this.auditioning.value = 0;
    return true;
  }
}
