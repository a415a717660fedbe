// Everything the page's live regions said, in order, as a screen reader would hear it: a watcher
// put into the page keeps each new text of the polite and the assertive region.
import type { Page } from "playwright-core";
import { pollUntil } from "./bounded";

export interface Said {
  voice: "polite" | "urgent";
  text: string;
}

/** Starts keeping what the live regions say (call once the page has loaded). */
export async function listenToLiveRegions(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __quarvelSaid?: Array<{ voice: string; text: string }> };
    if (w.__quarvelSaid !== undefined) return;
    const said: Array<{ voice: string; text: string }> = [];
    w.__quarvelSaid = said;
    for (const [id, voice] of [
      ["said-politely", "polite"],
      ["said-urgently", "urgent"],
    ] as const) {
      const region = document.getElementById(id);
      if (region === null) continue;
      new MutationObserver(() => {
        const text = region.textContent?.trim() ?? "";
        if (text !== "") said.push({ voice, text });
      }).observe(region, { childList: true, subtree: true, characterData: true });
    }
  });
}

/** What the live regions have said since listening started. */
export async function saidSoFar(page: Page): Promise<Said[]> {
  return page.evaluate(() => (window as unknown as { __quarvelSaid?: Said[] }).__quarvelSaid ?? []);
}

/** Waits (bounded) until a voice says something matching, after the first `from` messages; gives its text and place. */
export function waitToHear(
  page: Page,
  voice: Said["voice"],
  pattern: RegExp,
  from = 0,
  ms = 30_000,
): Promise<{ text: string; at: number }> {
  return pollUntil(
    async () => {
      const said = await saidSoFar(page);
      for (let i = from; i < said.length; ++i) {
        const s = said[i] as Said;
        if (s.voice === voice && pattern.test(s.text)) return { text: s.text, at: i + 1 };
      }
      return undefined;
    },
    ms,
    `the ${voice} region to say ${pattern}`,
  );
}
