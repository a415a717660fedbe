// What a musician would see wrong in the page's layout: controls lying over each other, and the
// page wider than its window.
import type { OpenPage } from "./browserPage";

export interface Overlap {
  a: string;
  b: string;
}

/** Visible buttons and fields whose boxes cross, and how wide the document is. */
export async function layoutProblems(view: OpenPage): Promise<{ overlaps: Overlap[]; scrollWidth: number; innerWidth: number }> {
  return view.page.evaluate(() => {
    const controls = [...document.querySelectorAll<HTMLElement>("button, input, select, textarea")]
      .filter((e) => e.offsetParent !== null && getComputedStyle(e).visibility !== "hidden")
      .map((e) => ({ e, r: e.getBoundingClientRect() }))
      .filter(({ r }) => r.width > 0 && r.height > 0);
    const name = (e: HTMLElement) =>
      `${e.tagName.toLowerCase()} "${(e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 40)}"`;
    const overlaps: Array<{ a: string; b: string }> = [];
    const slack = 0.5;
    for (let i = 0; i < controls.length; i++) {
      for (let j = i + 1; j < controls.length; j++) {
        const a = controls[i]!;
        const b = controls[j]!;
        if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
        const crossX = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const crossY = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (crossX > slack && crossY > slack) overlaps.push({ a: name(a.e), b: name(b.e) });
      }
    }
    return { overlaps, scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth };
  });
}
