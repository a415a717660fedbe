// The built editor page in Debian's Chromium, connected to a page test host the way the editor's
// web view connects it: the document is served at a fixed origin with the native side's policy
// header, and the native side's own integration script provides window.__JUCE__. Its messages to
// the native side go to the host; replies and events come back as the web view delivers them.

import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

import { within } from "./bounded";
import { nativeContentSecurityPolicy, nativeIntegrationScript, type PageHost } from "./pageHost";

/** Where the tests serve the page; the editor's own root is "juce://juce.backend/". */
export const pageOrigin = "https://quarvel.test";
const pageRoot = `${pageOrigin}/`;

export interface OpenOptions {
  /** The built document; QUARVEL_PAGE when not given. */
  pagePath?: string;
  viewport?: { width: number; height: number };
  /** Device pixels per CSS pixel (2 for a Retina screen); 1 when not given. */
  deviceScaleFactor?: number;
  /** Limit for loading the page and for each call made through it, in milliseconds. */
  timeoutMs?: number;
}

interface PageMessage {
  eventId?: unknown;
  payload?: unknown;
}

interface InvokeEvent {
  name?: unknown;
  params?: unknown;
  resultId?: unknown;
}

// What the page sees of the native side's script; the page's own types know only its public half.
interface NativeBackend {
  emitEvent(eventId: string, object: unknown): void;
  addEventListener(eventId: string, fn: (object: unknown) => void): unknown;
  removeEventListener(token: unknown): void;
  emitByBackend(eventId: string, payloadText: string): void;
}
type WithNative = { __JUCE__?: { backend: NativeBackend } };

// Sits where WebKit's message handler would be, so the native script posts to the harness.
const messageHandlerStub = `(() => {
  const post = (text) => {
    const forward = window.__quarvelPageHostPost;
    if (typeof forward === "function") void forward(String(text));
  };
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ quarvel: Object.freeze({ postMessage: post }) }) }),
    writable: false, configurable: false, enumerable: false,
  });
})();`;

/** The policy header the native side serves the page with. The page build also writes the policy
    it made beside the document (<name>.policy.txt); when it is there, the two must agree, so a
    native side left with a stale policy fails here instead of passing in the browser. */
export function pagePolicy(documentPath: string): string {
  const native = nativeContentSecurityPolicy();
  const beside = documentPath.replace(/\.html$/, "") + ".policy.txt";
  if (beside !== documentPath && existsSync(beside)) {
    const built = readFileSync(beside, "utf8").trim();
    if (built !== native)
      throw new Error(`the native side serves the policy\n  ${native}\nbut the page was built with\n  ${built}\n(${beside})`);
  }
  return native;
}

export function pagePath(): string {
  const path = process.env["QUARVEL_PAGE"];
  if (path === undefined || path === "") throw new Error("QUARVEL_PAGE must name the built page (build/webui/index.html)");
  return path;
}

/** Screenshots and other test artefacts: QUARVEL_ARTEFACTS, else build/test-artefacts. */
export function artefactsFolder(): string {
  const folder = process.env["QUARVEL_ARTEFACTS"] || join(process.cwd(), "..", "build", "test-artefacts");
  mkdirSync(folder, { recursive: true });
  return folder;
}

export class OpenPage {
  /** Links and forms the native script stopped and reported ({url, newWindow}). */
  readonly navigations: unknown[] = [];
  /** Requests that tried to leave the page's origin; none are let through. */
  readonly blockedRequests: string[] = [];
  /** Uncaught errors in the page and console errors. */
  readonly pageErrors: string[] = [];

  private nextResultId = 1_000_000; // apart from the page's own ids, which count from 0

  constructor(
    readonly host: PageHost,
    readonly browser: Browser,
    readonly context: BrowserContext,
    readonly page: Page,
    private readonly timeoutMs: number,
  ) {}

  /** Calls a Bridge method through the page's window.__JUCE__, as the page's own client does;
      resolves with the reply text the page receives (still "qvb64:"-wrapped when long). */
  async invoke(method: string, payload: unknown = ""): Promise<string> {
    const text = typeof payload === "string" ? payload : JSON.stringify(payload);
    const resultId = this.nextResultId++;
    const result = await within(
      this.page.evaluate(
        ([m, p, id]) =>
          new Promise<unknown>((resolve, reject) => {
            const backend = (window as unknown as WithNative).__JUCE__?.backend;
            if (backend === undefined) return reject(new Error("window.__JUCE__ is missing"));
            const token = backend.addEventListener("__juce__complete", (object) => {
              const completion = object as { promiseId?: unknown; result?: unknown };
              if (completion.promiseId !== id) return;
              backend.removeEventListener(token);
              resolve(completion.result);
            });
            backend.emitEvent("__juce__invoke", { name: "invoke", params: [m, p], resultId: id });
          }),
        [method, text, resultId] as const,
      ),
      this.timeoutMs,
      `invoke ${method} in the page`,
    );
    return String(result);
  }

  /** Saves a screenshot of the page under the artefacts folder; returns its path. */
  async screenshot(name: string): Promise<string> {
    const path = join(artefactsFolder(), `${name}.png`);
    await within(this.page.screenshot({ path }), this.timeoutMs, `screenshot ${name}`);
    return path;
  }

  /** Closes the browser (the host stays up; close it separately). Safe to call more than once. */
  async close(): Promise<void> {
    this.host.evaluator = null;
    await within(this.browser.close(), 15_000, "closing chromium").catch(() => undefined);
  }

  /** The web view's side of the page's native messages. */
  async pagePosted(text: string): Promise<void> {
    let message: PageMessage;
    try {
      message = JSON.parse(text) as PageMessage;
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;

    if (message.eventId === "__quarvel__navigate") {
      this.navigations.push(message.payload);
      return;
    }
    if (message.eventId !== "__juce__invoke") return;

    const call = (message.payload ?? {}) as InvokeEvent;
    // The editor's view offers one native function.
    if (call.name !== "invoke") return;
    const params = Array.isArray(call.params) ? (call.params as unknown[]) : [];
    let result: unknown;
    try {
      result = await this.host.invokeWithParams(params);
    } catch (e) {
      this.pageErrors.push(`host: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    await this.deliver("__juce__complete", { promiseId: call.resultId ?? null, result });
  }

  private async deliver(eventId: string, payload: unknown): Promise<void> {
    await this.page
      .evaluate(([id, text]) => (window as unknown as WithNative).__JUCE__?.backend.emitByBackend(id, text), [
        eventId,
        JSON.stringify(payload),
      ] as const)
      .catch(() => undefined); // the page may be navigating or closed; the web view drops these too
  }
}

/** Opens the built page in Chromium against host. Close it when the test ends (before the host). */
export async function openPage(host: PageHost, options: OpenOptions = {}): Promise<OpenPage> {
  const timeoutMs = options.timeoutMs ?? 15_000;
  const documentPath = options.pagePath ?? pagePath();
  const document = readFileSync(documentPath, "utf8");
  const policy = pagePolicy(documentPath);
  const integration = nativeIntegrationScript(pageRoot);

  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"], timeout: 30_000 });
  try {
    const context = await browser.newContext({
      viewport: options.viewport ?? { width: 960, height: 640 },
      deviceScaleFactor: options.deviceScaleFactor ?? 1,
    });
    context.setDefaultTimeout(timeoutMs);
    const page = await context.newPage();
    const view = new OpenPage(host, browser, context, page, timeoutMs);

    // Like the editor's resource provider: the whole document for every path of its origin.
    await context.route("**/*", async (route) => {
      const url = route.request().url();
      if (url.startsWith(pageRoot)) {
        await route.fulfill({
          status: 200,
          contentType: "text/html",
          headers: { "Content-Security-Policy": policy },
          body: document,
        });
        return;
      }
      view.blockedRequests.push(url);
      await route.abort();
    });

    page.on("pageerror", (e) => view.pageErrors.push(e.message));
    page.on("console", (m) => {
      if (m.type() === "error") view.pageErrors.push(m.text());
    });

    await page.exposeFunction("__quarvelPageHostPost", (text: string) => view.pagePosted(text));
    await page.addInitScript({ content: messageHandlerStub });
    await page.addInitScript({ content: integration });

    host.evaluator = (script) => page.evaluate(script);
    await within(page.goto(pageRoot, { waitUntil: "load" }), timeoutMs, "loading the page");
    return view;
  } catch (e) {
    host.evaluator = null;
    await within(browser.close(), 15_000, "closing chromium").catch(() => undefined);
    throw e;
  }
}
