// The page's own keys (transport, generating, the sheets), listed with the roll's for the
// shortcuts sheet. No DOM here.

import { editShortcuts } from "./editKeys";
import { takeRowShortcuts, takeShortcuts } from "./takeKeys";
import { feelShortcuts } from "./feelKeys";
import { variationShortcuts } from "./variations/variationShortcuts";

export type Shortcut = readonly [keys: string, what: string];

export const pageShortcuts: readonly Shortcut[] = [
  ["Space", "Play or stop"],
  ["Enter", "Play from the start of the selection (or of the clip)"],
  ["Ctrl/⌘ Enter", "Generate from the request"],
  ["Esc", "Close a panel, or cancel generating"],
  ["?", "Show or hide these shortcuts"],
];

export const rollViewShortcuts: readonly Shortcut[] = [
  ["← →", "The note before or after, on the same track (each note is said and sounded)"],
  ["↑ ↓", "The note above or below sounding at the same time, then the next track"],
  ["Home End", "The track's first or last note"],
  ["Shift ← → ↑ ↓", "Walk and add to the selection"],
  ["N, Insert", "Add a note of the grid's length after the current one"],
  ["I", "Read a summary of the clip and of the current bar"],
  ["Page Up, Page Down", "Scroll the roll"],
  ["+ −", "Zoom the roll in or out"],
  ["0", "Fit the clip in the roll"],
];

/** What the mouse does on the roll: gestures have no keys, so the sheet lists them too. */
export const rollMouseGestures: readonly Shortcut[] = [
  ["Double-click", "Draw a note on the active track, as long as the last note drawn or resized (else one grid step)"],
  ["Drag a note", "Move the selected notes"],
  ["Drag a note's end", "Make the selected notes longer or shorter"],
  ["Alt drag", "Change the selected notes' velocity"],
  ["Drag on empty space", "Select the notes in a box"],
  ["Shift click", "Add a note to the selection, or take it out"],
  ["Ctrl/⌘ wheel", "Zoom at the pointer"],
  ["Shift wheel", "Scroll sideways"],
];

export const shortcutGroups: ReadonlyArray<{ title: string; keys: readonly Shortcut[] }> = [
  { title: "Playing and generating", keys: pageShortcuts },
  { title: "Editing notes", keys: editShortcuts },
  { title: "The roll", keys: rollViewShortcuts },
  { title: "The mouse on the roll", keys: rollMouseGestures },
  { title: "Recording and takes", keys: takeShortcuts },
  { title: "Feel and chords", keys: feelShortcuts },
  { title: "Variations", keys: variationShortcuts },
  { title: "On a take in the list", keys: takeRowShortcuts },
];

/** Enter on these keeps its own meaning (pressing the button, following the link). */
export function enterBelongsToTarget(target: EventTarget | null): boolean {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return tag === "BUTTON" || tag === "A" || tag === "SUMMARY";
}
