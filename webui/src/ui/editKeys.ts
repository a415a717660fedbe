// The keys of the roll's edits, as music software has them. Called for keys that are not typed
// into a field; true when the key did something.

import type { AppModel } from "../state/appModel";

export interface KeyInfo {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** One line per shortcut, for the shortcuts sheet and the buttons' titles. */
export const editShortcuts: ReadonlyArray<[keys: string, what: string]> = [
  ["Ctrl/⌘ Z", "Undo"],
  ["Shift Ctrl/⌘ Z, Ctrl Y", "Redo"],
  ["Ctrl/⌘ A", "Select all notes"],
  ["Esc", "Select nothing"],
  ["Alt ← →", "Move the selection by the grid"],
  ["Alt ↑ ↓", "Move the selection a semitone (drums: to the next drum)"],
  ["Alt Shift ↑ ↓", "Move the selection an octave"],
  ["Alt Shift ← →", "Shorten or lengthen the selection by the grid"],
  ["Ctrl/⌘ ↑ ↓", "Selection louder or softer"],
  ["Delete", "Delete the selection"],
  ["Q", "Quantise the selection (or the whole clip) to the grid"],
  ["Ctrl/⌘ C, X, V", "Copy, cut, paste at the play head"],
  ["Ctrl/⌘ D", "Duplicate the selection after itself"],
];

export function editKeys(model: AppModel, e: KeyInfo): boolean {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const grid = model.grid.value;
  const some = model.selection.value.size > 0;
  if (mod && (key === "ArrowUp" || key === "ArrowDown")) {
    if (some) model.velocitySelected(key === "ArrowUp" ? 8 : -8);
    return some;
  }
  if (mod) {
    if (key === "z" && e.shiftKey) model.redo();
    else if (key === "z") model.undo();
    else if (key === "y") model.redo();
    else if (key === "a") model.selectAll();
    else if (key === "c") model.copySelected();
    else if (key === "x") model.cutSelected();
    else if (key === "v") model.paste();
    else if (key === "d") model.duplicateSelected();
    else return false;
    return true;
  }
  if (key === "Escape" && some) model.clearSelection();
  else if ((key === "Delete" || key === "Backspace") && some) model.deleteSelected();
  else if (key === "q" && !e.altKey) model.quantiseSelected();
  // Plain arrows walk the notes in the roll; with Alt they edit the selection.
  else if (!some || !key.startsWith("Arrow") || !e.altKey) return false;
  else if (key === "ArrowUp" || key === "ArrowDown") model.transposeSelected((key === "ArrowUp" ? 1 : -1) * (e.shiftKey ? 12 : 1));
  else if (e.shiftKey) model.resizeSelected(key === "ArrowRight" ? grid : -grid);
  else model.moveSelected(key === "ArrowRight" ? grid : -grid, 0);
  return true;
}
