// The page test host (tools/pagehost) as a child process: the real processor and Bridge, spoken
// to in JSON lines over its standard input and output.
//
// Protocol, one JSON object a line. To the host:
//   {"type":"invoke","id","method","payload"}     or {"type":"invoke","id","params":[method, payload]}
//   {"type":"setHost","id","bpm"?,"timeSig"?:[n,d],"playing"?}
//   {"type":"standaloneAudio","id","output"?}   stand in for the Standalone app's audio device
//   {"type":"midi","id","events":[{"type":"noteOn"|"noteOff","note","velocity"?,"channel"?}]}
//   {"type":"level","id"}      {"type":"drop","id","path"}      {"type":"quit","id"}
//   {"type":"evaluated","id","result"?|"error"?}   the outcome of an "evaluate" the host asked for
// From the host:
//   {"type":"ready","sampleRate","blockSize"}
//   {"type":"reply","id","result"}       the invoke reply text, wrapped as the editor wraps it
//   {"type":"answer","id","value"?|"error"?}   for the control messages
//   {"type":"event","name","payload","script"} an event for the page ("hostChanged") and the
//                                          script the editor's view would run to deliver it
//   {"type":"evaluate","id","script"}    a script for the page (a dropped file), answered with "evaluated"

import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { pollUntil, within } from "./bounded";

export interface HostTransport {
  bpm?: number;
  timeSig?: [number, number];
  playing?: boolean;
}

export interface MidiEvent {
  type: "noteOn" | "noteOff";
  note: number;
  velocity?: number;
  channel?: number;
}

export interface OutputLevel {
  peak: number;
  rms: number;
  /** How many blocks the reading covers, and their length in milliseconds. */
  blocks: number;
  windowMs: number;
  blocksRendered: number;
}

export interface HostEvent {
  name: string;
  payload: unknown;
  script: string;
}

export interface Evaluation {
  id: number;
  script: string;
}

/** Runs a script the host sent in the page; resolves with its value or rejects with the page's error. */
export type Evaluator = (script: string) => Promise<unknown>;

export interface StartOptions {
  /** XDG_DATA_HOME for the host; a fresh temporary folder (removed on close) when not given. */
  dataHome?: string;
  /** Further environment; the test environment's display, D-Bus and key ring come through as they are. */
  env?: Record<string, string>;
  /** Limit for each answer from the host, in milliseconds. */
  answerTimeoutMs?: number;
}

const defaultAnswerTimeoutMs = 10_000;

/** The host binary: QUARVEL_PAGE_HOST. */
export function pageHostPath(): string {
  const path = process.env["QUARVEL_PAGE_HOST"];
  if (path === undefined || path === "") throw new Error("QUARVEL_PAGE_HOST must name the quarvel_pagehost binary");
  if (!existsSync(path)) throw new Error(`QUARVEL_PAGE_HOST names ${path}, which does not exist`);
  return path;
}

function runHostTool(args: string[]): string {
  const run = spawnSync(pageHostPath(), args, { encoding: "utf8", timeout: 10_000 });
  if (run.status !== 0) throw new Error(`quarvel_pagehost ${args.join(" ")} failed: ${run.stderr || String(run.error)}`);
  return run.stdout;
}

/** The Bridge's method names, from the host's copy of the method table. */
export function bridgeMethodNames(): string[] {
  return runHostTool(["--methods"])
    .split("\n")
    .filter((line) => line !== "");
}

/** The policy header the native side serves the page with. */
export function nativeContentSecurityPolicy(): string {
  return runHostTool(["--policy"]).trim();
}

/** The script the editor's web view installs before the page runs, for a page served from root. */
export function nativeIntegrationScript(root: string): string {
  return runHostTool(["--integration-script", root]);
}

export class PageHost {
  readonly dataHome: string;
  /** Every event the host sent, in order. */
  readonly events: HostEvent[] = [];
  /** Set by openPage: where "hostChanged" scripts and dropped files go. */
  evaluator: Evaluator | null = null;

  private nextId = 1;
  private readonly waiting = new Map<number, { resolve: (message: Record<string, unknown>) => void; reject: (e: Error) => void }>();
  private readonly eventWaiters = new Set<() => void>();
  /** Events handed to the page and not yet run there. */
  private readonly delivering = new Set<Promise<void>>();
  private stderrTail = "";
  private exited: Promise<number | null>;
  private hasExited = false;
  private readonly ownsDataHome: boolean;
  private readonly answerTimeoutMs: number;
  private readonly killOnExit = () => this.child.kill("SIGKILL");

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    dataHome: string,
    ownsDataHome: boolean,
    answerTimeoutMs: number,
    readonly ready: Promise<Record<string, unknown>>,
    onReady: (message: Record<string, unknown>) => void,
  ) {
    this.dataHome = dataHome;
    this.ownsDataHome = ownsDataHome;
    this.answerTimeoutMs = answerTimeoutMs;
    process.on("exit", this.killOnExit);

    this.exited = new Promise((resolve) => {
      child.on("exit", (code) => {
        this.hasExited = true;
        process.off("exit", this.killOnExit);
        const error = new Error(`quarvel_pagehost ended (code ${String(code)}) ${this.stderrTail}`);
        for (const { reject } of this.waiting.values()) reject(error);
        this.waiting.clear();
        resolve(code);
      });
    });

    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text: string) => {
      this.stderrTail = (this.stderrTail + text).slice(-4000);
    });

    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => this.received(line, onReady));
  }

  static async start(options: StartOptions = {}): Promise<PageHost> {
    const ownsDataHome = options.dataHome === undefined;
    const dataHome = options.dataHome ?? mkdtempSync(join(tmpdir(), "quarvel-pagehost-"));
    const child = spawn(pageHostPath(), [], {
      env: { ...process.env, ...options.env, XDG_DATA_HOME: dataHome },
      stdio: ["pipe", "pipe", "pipe"],
    });

    let onReady: (message: Record<string, unknown>) => void = () => {};
    const ready = new Promise<Record<string, unknown>>((resolve) => (onReady = resolve));
    const host = new PageHost(child, dataHome, ownsDataHome, options.answerTimeoutMs ?? defaultAnswerTimeoutMs, ready, onReady);
    try {
      await within(
        Promise.race([ready, host.exited.then(() => Promise.reject(new Error(`quarvel_pagehost ended at start ${host.stderrTail}`)))]),
        20_000,
        "quarvel_pagehost start",
      );
    } catch (e) {
      await host.close();
      throw e;
    }
    return host;
  }

  /** Calls a Bridge method as the page does; resolves with the reply text exactly as the page
      receives it ("qvb64:"-wrapped when long). */
  async invoke(method: string, payload: unknown = ""): Promise<string> {
    const text = typeof payload === "string" ? payload : JSON.stringify(payload);
    const reply = await this.request({ type: "invoke", method, payload: text }, `invoke ${method}`);
    return String(reply["result"]);
  }

  /** Forwards the page's own arguments of a native "invoke" call; resolves with the reply value. */
  async invokeWithParams(params: unknown[]): Promise<unknown> {
    const reply = await this.request({ type: "invoke", params }, `invoke ${String(params[0])}`);
    return reply["result"];
  }

  async setHost(transport: HostTransport): Promise<void> {
    await this.control({ type: "setHost", ...transport }, "setHost");
  }

  /**
   * Makes the host stand in for the Standalone app's audio device: with `output` false the page
   * hears there is no audio output. Answers how often the page opened the audio settings.
   */
  async standaloneAudio(output?: boolean): Promise<{ settingsOpened: number }> {
    return (await this.control({ type: "standaloneAudio", ...(output === undefined ? {} : { output }) }, "standaloneAudio")) as {
      settingsOpened: number;
    };
  }

  async playMidi(events: MidiEvent[]): Promise<number> {
    const value = (await this.control({ type: "midi", events }, "midi")) as { queued: number };
    return value.queued;
  }

  /** Plays one note for about durationMs. */
  async playNote(note: number, durationMs: number, velocity = 100, channel = 1): Promise<void> {
    await this.playMidi([{ type: "noteOn", note, velocity, channel }]);
    await new Promise((resolve) => setTimeout(resolve, durationMs));
    await this.playMidi([{ type: "noteOff", note, velocity: 0, channel }]);
  }

  /** Peak and RMS of the processor's output over the last ~160 ms. */
  async level(): Promise<OutputLevel> {
    return (await this.control({ type: "level" }, "level")) as OutputLevel;
  }

  /** Waits until the output is sounding (peak above threshold) or silent (peak at or below it). */
  async waitForLevel(want: "sound" | "silence", timeoutMs = 5000, threshold = 1e-4): Promise<OutputLevel> {
    return pollUntil(
      async () => {
        const level = await this.level();
        const sounding = level.blocks > 0 && level.peak > threshold;
        return (want === "sound") === sounding ? level : undefined;
      },
      timeoutMs,
      `waiting for ${want} at the host's output`,
    );
  }

  /** Drops a file on the editor: the host reads it as the editor does and hands it to the page
      through the evaluator. Resolves with whether anything was handed over. */
  async dropFile(path: string): Promise<boolean> {
    const value = (await this.control({ type: "drop", path }, "drop")) as { evaluation: number | null };
    return value.evaluation !== null;
  }

  /** The host's log file (empty when nothing was logged yet). */
  readLog(): string {
    const file = join(this.dataHome, "Quarvel", "quarvel.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }

  /** Waits until the host's log has a line matching pattern; resolves with that line. */
  async waitForLog(pattern: RegExp, timeoutMs = 5000): Promise<string> {
    return pollUntil(
      async () =>
        this.readLog()
          .split("\n")
          .find((line) => pattern.test(line)),
      timeoutMs,
      `waiting for a log line matching ${String(pattern)}`,
    );
  }

  /** Waits for the next event named name (after those already seen, unless includePast) that matches. */
  async waitForEvent(
    name: string,
    matches: (payload: unknown) => boolean = () => true,
    timeoutMs = 5000,
    includePast = false,
  ): Promise<HostEvent> {
    const startAt = includePast ? 0 : this.events.length;
    const find = () => this.events.slice(startAt).find((e) => e.name === name && matches(e.payload));
    const found = find();
    if (found !== undefined) return found;

    let wake: () => void = () => {};
    try {
      return await within(
        new Promise<HostEvent>((resolve) => {
          wake = () => {
            const e = find();
            if (e !== undefined) resolve(e);
          };
          this.eventWaiters.add(wake);
        }),
        timeoutMs,
        `waiting for the host event ${name}`,
      );
    } finally {
      this.eventWaiters.delete(wake);
    }
  }

  /** Asks the host to quit and waits for it; kills it when it does not end in time. Removes a
      data folder of its own making. Safe to call more than once. */
  async close(): Promise<void> {
    if (!this.hasExited) {
      try {
        this.child.stdin.write(`${JSON.stringify({ type: "quit", id: this.nextId++ })}\n`);
        this.child.stdin.end();
      } catch {
        // The pipe may already be gone; the kill below still ends the process.
      }
      try {
        await within(this.exited, 5000, "quarvel_pagehost quit");
      } catch {
        this.child.kill("SIGKILL");
        await within(this.exited, 5000, "quarvel_pagehost kill").catch(() => undefined);
      }
    }
    if (this.ownsDataHome) rmSync(this.dataHome, { recursive: true, force: true });
  }

  /** The exit code once the host has ended. */
  exitCode(): Promise<number | null> {
    return this.exited;
  }

  private async control(message: Record<string, unknown>, what: string): Promise<unknown> {
    const answer = await this.request(message, what);
    if (typeof answer["error"] === "string") throw new Error(`${what}: ${answer["error"]}`);
    return answer["value"];
  }

  private request(message: Record<string, unknown>, what: string): Promise<Record<string, unknown>> {
    if (this.hasExited) return Promise.reject(new Error(`${what}: quarvel_pagehost has ended ${this.stderrTail}`));
    const id = this.nextId++;
    const answered = new Promise<Record<string, unknown>>((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    this.send({ ...message, id });
    return within(answered, this.answerTimeoutMs, what).finally(() => this.waiting.delete(id));
  }

  private send(message: Record<string, unknown>): void {
    this.child.stdin.write(`${JSON.stringify(message)}\n`);
  }

  private received(line: string, onReady: (message: Record<string, unknown>) => void): void {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(line) as Record<string, unknown>;
    } catch {
      this.stderrTail = (this.stderrTail + `\n(stdout) ${line}`).slice(-4000);
      return;
    }

    switch (message["type"]) {
      case "ready":
        onReady(message);
        return;
      case "reply":
      case "answer": {
        const id = typeof message["id"] === "number" ? message["id"] : -1;
        // The editor's web view runs the host's scripts in the order they were sent, so a reply
        // never overtakes the events before it (a stream's last pieces); each event here is a
        // browser round trip of its own, which a busy machine can hold back for seconds.
        if (this.delivering.size === 0) this.waiting.get(id)?.resolve(message);
        else void Promise.all([...this.delivering]).then(() => this.waiting.get(id)?.resolve(message));
        return;
      }
      case "event": {
        const event: HostEvent = { name: String(message["name"]), payload: message["payload"], script: String(message["script"]) };
        this.events.push(event);
        for (const wake of this.eventWaiters) wake();
        if (this.evaluator !== null) {
          const delivered: Promise<void> = this.evaluator(event.script)
            .then(() => undefined)
            .catch(() => undefined)
            .finally(() => this.delivering.delete(delivered));
          this.delivering.add(delivered);
        }
        return;
      }
      case "evaluate":
        void this.evaluate({ id: Number(message["id"]), script: String(message["script"]) });
        return;
      default:
        return;
    }
  }

  private async evaluate(evaluation: Evaluation): Promise<void> {
    let outcome: Record<string, unknown>;
    if (this.evaluator === null) {
      outcome = { error: "there is no web view" };
    } else {
      try {
        outcome = { result: (await this.evaluator(evaluation.script)) ?? null };
      } catch (e) {
        outcome = { error: e instanceof Error ? e.message : String(e) };
      }
    }
    if (!this.hasExited) this.send({ type: "evaluated", id: evaluation.id, ...outcome });
  }
}

/** Starts the page test host with its own data folder; close() it when the test ends. */
export function startPageHost(options: StartOptions = {}): Promise<PageHost> {
  return PageHost.start(options);
}
