// Whether Tab goes round inside a dialog: from its last control to its first, and Shift+Tab from
// its first to its last. The controls are found as a keyboard finds them, independently of how the
// page keeps the focus in.
import type { Locator, Page } from "playwright-core";

/** What is wrong with Tab at a dialog's ends, or null when it goes round both ways. */
export async function tabWrapFault(page: Page, dialog: Locator): Promise<string | null> {
  const mark = (end: "first" | "last") =>
    dialog.evaluate((box, which) => {
      const tabbable = [...box.querySelectorAll<HTMLElement>("button, [href], input, select, textarea, summary, [tabindex]")].filter(
        (e) => e.tabIndex >= 0 && !e.matches(":disabled") && e.getClientRects().length > 0 && e.closest("[inert]") === null,
      );
      for (const e of box.querySelectorAll("[data-tab-end]")) e.removeAttribute("data-tab-end");
      tabbable[0]?.setAttribute("data-tab-end", "first");
      tabbable[tabbable.length - 1]?.setAttribute("data-tab-end", "last");
      const at = which === "first" ? tabbable[0] : tabbable[tabbable.length - 1];
      at?.focus();
      return tabbable.length;
    }, end);
  const focusedEnd = () =>
    page.evaluate(() => document.activeElement?.getAttribute("data-tab-end") ?? document.activeElement?.outerHTML.slice(0, 80) ?? "none");
  if ((await mark("last")) < 2) return "the dialog has fewer than two controls";
  await page.keyboard.press("Tab");
  const afterLast = await focusedEnd();
  await mark("first");
  await page.keyboard.press("Shift+Tab");
  const beforeFirst = await focusedEnd();
  await dialog.evaluate((box) => {
    for (const e of box.querySelectorAll("[data-tab-end]")) e.removeAttribute("data-tab-end");
  });
  const faults = [
    afterLast === "first" ? "" : `Tab from the last control went to ${afterLast}`,
    beforeFirst === "last" ? "" : `Shift+Tab from the first control went to ${beforeFirst}`,
  ].filter((f) => f !== "");
  return faults.length === 0 ? null : faults.join("; ");
}
