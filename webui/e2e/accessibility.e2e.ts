// The page against an independent rule suite (axe-core: WCAG 2.1 A and AA, and best practice) in
// every state a musician reaches: first start with the services panel, each panel open, a clip on
// the roll, recording, a request running, an error, the table of notes, and 200 % zoom. Each state
// also checks where the focus is and what the live regions said.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startFakeModelServices, type FakeModelServices } from "./fakes";
import { accessibilityFindings, openPage, pollUntil, startPageHost, tabWrapFault, type OpenPage, type PageHost } from "./harness";

describe("the page passes the accessibility rules in every state", () => {
  let host: PageHost;
  let view: OpenPage;
  let service: FakeModelServices;
  const findings: string[] = [];

  const check = async (state: string) => {
    findings.push(...(await accessibilityFindings(view.page, state)));
  };
  const focused = () =>
    view.page.evaluate(() => {
      const e = document.activeElement;
      if (e === null || e === document.body) return "body";
      return `${e.tagName.toLowerCase()}${e.id === "" ? "" : `#${e.id}`}${e.closest("[role=dialog]") === null ? "" : " in dialog"}`;
    });
  const polite = () => view.page.locator("#said-politely").innerText();
  const urgent = () => view.page.locator("#said-urgently").innerText();
  const waitForPolite = (pattern: RegExp, ms = 30_000) =>
    pollUntil(
      async () => {
        const text = await polite();
        return pattern.test(text) ? text : undefined;
      },
      ms,
      `the polite region to say ${pattern}`,
    );

  before(async () => {
    service = await startFakeModelServices();
    host = await startPageHost();
    view = await openPage(host);
  });

  after(async () => {
    await view?.close();
    await host?.close();
    await service?.close();
  });

  it("first start: the services panel opens with the focus in it and the page behind inert", async () => {
    const dialog = view.page.getByRole("dialog", { name: "Model services" });
    await dialog.waitFor();
    await pollUntil(async () => ((await focused()).endsWith("in dialog") ? true : undefined), 5000, "the focus in the panel");
    assert.equal(await view.page.locator("main").evaluate((e) => (e as HTMLElement).inert || e.closest("[inert]") !== null), true);
    await waitForPolite(/Connect a model service to start/);
    await check("first start");

    await dialog.getByRole("button", { name: "Local or compatible server" }).press("Enter");
    await pollUntil(
      async () => ((await focused()) === "input#svc-label in dialog" ? true : undefined),
      5000,
      "the new service's first field takes the focus",
    );
    await dialog.locator("#svc-url").fill(service.urls.openai);
    await dialog.locator("#svc-model").fill("llama3.1:8b");
    await dialog.locator("#svc-model").press("Tab");
    await view.page.locator(".service-button", { hasText: "llama3.1:8b" }).waitFor();
    await check("a service being set up");
    // Esc closes from anywhere; the panel opened by itself, so the focus goes to Generate.
    await view.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await pollUntil(async () => ((await focused()) === "button#generate" ? true : undefined), 5000, "the focus on Generate");
  });

  it("each panel holds the focus, Tab goes round inside it both ways, closes on Esc and gives the focus back to its opener", async () => {
    const page = view.page;
    for (const [opener, name] of [
      ["Shortcuts", "Keyboard shortcuts"],
      ["About", "About Quarvel"],
      [/^Local/, "Model services"],
    ] as const) {
      const button = page.getByRole("button", { name: opener });
      await button.focus();
      await button.press("Enter");
      const dialog = page.getByRole("dialog", { name });
      await dialog.waitFor();
      assert.match(await focused(), /in dialog$/, `${name}: the focus moved in`);
      for (let i = 0; i < 40; ++i) await page.keyboard.press("Tab");
      assert.match(await focused(), /in dialog$/, `${name}: Tab stays inside`);
      assert.equal(await tabWrapFault(page, dialog), null, `${name}: Tab goes round`);
      await check(`${name} open`);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      const openerText = await button.innerText();
      await pollUntil(
        async () =>
          (await page.evaluate(() => (document.activeElement?.closest("button") as HTMLElement | null)?.innerText ?? "")) === openerText
            ? true
            : undefined,
        5000,
        `${name}: the focus back on its opener`,
      );
    }
  });

  it("the shortcuts list scrolls by keys", async () => {
    const page = view.page;
    await page.setViewportSize({ width: 960, height: 640 });
    await page.getByRole("button", { name: "Shortcuts" }).press("Enter");
    const list = page.getByRole("region", { name: "Shortcuts list" });
    await list.waitFor();
    assert.equal(await list.evaluate((e) => e === document.activeElement), true);
    await page.keyboard.press("End");
    await pollUntil(async () => ((await list.evaluate((e) => e.scrollTop)) > 0 ? true : undefined), 5000, "the list scrolled to its end");
    await page.keyboard.press("Escape");
  });

  it("a running request is said once when it starts and once when it ends, and an error is said urgently", async () => {
    const page = view.page;
    await page.getByLabel("Idea").fill("a laid-back groove in E minor, 2 bars");
    // One answer at a time here; the variation cards have tests of their own.
    await page.locator("#variation-count").selectOption("1");
    service.queueGenerate({ kind: "hang" });
    await page.getByRole("button", { name: "Generate" }).press("Enter");
    // Generate gives way to Cancel, and the focus goes with it.
    await page.locator("#cancel-generate").waitFor({ timeout: 30_000 });
    await pollUntil(async () => ((await focused()) === "button#cancel-generate" ? true : undefined), 5000, "the focus on Cancel");
    const asking = await waitForPolite(/Asking Local.*Esc cancels/);
    await check("a request running");
    // The seconds count for the eye only: the live region says nothing more while it runs.
    await page.waitForTimeout(2500);
    assert.equal(await polite(), asking);
    assert.match(await page.locator(".statusbar").innerText(), /\d+ s/);
    await page.keyboard.press("Escape");
    await waitForPolite(/^Cancelled\.$/);
    await pollUntil(async () => ((await focused()) === "button#generate" ? true : undefined), 5000, "the focus back on Generate");

    service.queueGenerate({ kind: "serverError" });
    await page.getByRole("button", { name: "Generate" }).press("Enter");
    await pollUntil(async () => ((await urgent()) !== "" ? true : undefined), 15_000, "the error said");
    assert.match(await urgent(), /server|service/i);
    await check("an error shown");
  });

  it("a clip on the roll, the takes, recording and the table of notes", async () => {
    const page = view.page;
    service.queueGenerate({ kind: "clip" });
    await page.getByRole("button", { name: "Generate" }).press("Enter");
    await waitForPolite(/tracks, \d+ notes\. Space plays/);
    // Nothing plays unasked.
    assert.equal((await host.level()).peak, 0);
    await check("a clip on the roll");

    await page.locator(".roll canvas").focus();
    await page.keyboard.press("ArrowRight");
    await waitForPolite(/, bar 1 beat \d/);
    const ring = await page.locator(".roll canvas").evaluate((e) => {
      const style = getComputedStyle(e);
      const box = e.getBoundingClientRect();
      const clip = (e.parentElement as HTMLElement).getBoundingClientRect();
      const offset = parseFloat(style.outlineOffset);
      return { style: style.outlineStyle, inside: offset < 0 && box.left >= clip.left && box.right <= clip.right };
    });
    assert.deepEqual(ring, { style: "solid", inside: true }, "the roll's focus ring is drawn where the roll does not clip it");
    await view.screenshot("a11y-roll-focus");

    await page.keyboard.press("t");
    await page.getByRole("heading", { name: "Takes" }).waitFor();
    await pollUntil(async () => ((await focused()) === "h2#takes-title" ? true : undefined), 5000, "the focus on the takes' heading");
    await check("the takes open");
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Takes" }).waitFor({ state: "detached" });
    await pollUntil(
      async () => ((await focused()) === "canvas" ? true : undefined),
      5000,
      "closing the takes gives the focus back to the roll",
    );

    await page.keyboard.press("r");
    await page.getByRole("button", { name: /^Stop/, pressed: true }).waitFor();
    await check("recording");
    await page.keyboard.press("r");
    await page.getByRole("button", { name: "Record" }).waitFor();

    await page.getByRole("button", { name: "Table" }).press("Enter");
    await page.getByRole("table").waitFor();
    await check("the table of notes");
    await view.screenshot("a11y-table");
    await page.getByRole("button", { name: "Table" }).press("Enter");
    await page.locator(".roll canvas").waitFor();
  });

  it("at 200 % zoom in the default window everything is reachable, and the rules still hold", async () => {
    const zoomed = await openPage(host, { viewport: { width: 480, height: 320 }, deviceScaleFactor: 2 });
    try {
      const page = zoomed.page;
      await page.locator(".roll canvas").waitFor();
      for (const name of ["About", "Shortcuts", /^Local/, "Generate"] as const) {
        const button = page.getByRole("button", { name });
        await button.scrollIntoViewIfNeeded();
        const box = await button.boundingBox();
        assert.ok(
          box !== null && box.x >= 0 && box.y >= 0 && box.x + box.width <= 480 && box.y + box.height <= 320,
          `${String(name)} can be scrolled into view`,
        );
      }
      await page.getByRole("button", { name: "About" }).press("Enter");
      await page.getByRole("dialog", { name: "About Quarvel" }).waitFor();
      findings.push(...(await accessibilityFindings(page, "200 % zoom, About open")));
      await page.keyboard.press("Escape");
      await page.evaluate(() => window.scrollTo(0, 0));
      await zoomed.screenshot("a11y-zoom-200");
      findings.push(...(await accessibilityFindings(page, "200 % zoom")));
    } finally {
      await zoomed.close();
    }
  });

  it("found nothing the rules forbid, and the page had no errors", () => {
    assert.deepEqual(findings, []);
    assert.deepEqual(view.pageErrors, []);
  });
});
