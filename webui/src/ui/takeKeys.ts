// The keys of recording and takes, for keys not typed into a field; true when the key did something.

import type { AppModel } from "../state/appModel";
import type { KeyInfo } from "./editKeys";

export const takeShortcuts: ReadonlyArray<[keys: string, what: string]> = [
  ["R", "Record what the host plays in, and stop"],
  ["K", "Keep the clip as a take"],
  ["T", "Show or hide the takes"],
];

/** Keys of a take in the list, while it has the focus. */
export const takeRowShortcuts: ReadonlyArray<[keys: string, what: string]> = [
  ["Enter", "Reopen the take on the roll"],
  ["P", "Play the take, and stop"],
  ["F2", "Give the take a title"],
  ["E", "Export the take's MIDI file"],
  ["Delete", "Move the take to the Trash (Enter confirms, Esc keeps it)"],
  ["F", "Show the takes folder"],
  ["↑ ↓", "The take above or below"],
];

export function takeKeys(model: AppModel, e: KeyInfo): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  const key = e.key.toLowerCase();
  if (key === "r") void model.takes.toggleRecording();
  else if (key === "k") void model.takes.keep();
  else if (key === "t") model.takes.togglePanel();
  else return false;
  return true;
}
