// The keys of the feel tools and the chord lane, for keys not typed into a field; true when the
// key did something.

import type { AppModel } from "../state/appModel";
import type { KeyInfo } from "./editKeys";

export const feelShortcuts: ReadonlyArray<[keys: string, what: string]> = [
  ["F", "Feel tools: swing, humanise, accents, groove (Enter applies, Esc closes)"],
  ["L", "Type the chord lane's progression"],
  ["Shift F", "Fit the selection (or the clip) to the chords"],
];

export function feelKeys(model: AppModel, e: KeyInfo): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  const key = e.key.toLowerCase();
  if (key === "f" && e.shiftKey) model.feel.fitToChords();
  else if (key === "f") {
    model.feel.open.value = !model.feel.open.value;
  } else if (key === "l" && !e.shiftKey) window.dispatchEvent(new Event("quarvel-focus-chords"));
  else return false;
  return true;
}
