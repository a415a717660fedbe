// The variation cards' keys, for the shortcuts sheet.

export const variationShortcuts: ReadonlyArray<[keys: string, what: string]> = [
  ["V", "Show or hide the variation cards and their history"],
  ["1 – 8", "Hear a variation from where the play head is; the same key again stops"],
  ["0", "Hear the clip on the roll, at the same bar"],
  ["← →", "While a card plays: the card before or after, at the same bar"],
  ["Enter", "Use the card heard (or chosen) as the clip; Ctrl/⌘ Z takes it back"],
  ["Esc", "Cancel the variations still arriving"],
];
