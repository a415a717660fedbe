// What the page says to a screen reader: one polite voice for results and edits, one assertive
// voice for errors only. Each message is numbered, so saying the same words twice is heard twice.
// Lives on the page's main thread.

import { signal } from "@preact/signals";

export interface Announcement {
  text: string;
  /** Counts up with every message; the views key the spoken text on it. */
  seq: number;
}

export class Announcer {
  readonly polite = signal<Announcement>({ text: "", seq: 0 });
  readonly assertive = signal<Announcement>({ text: "", seq: 0 });
  private seq = 0;

  /** A result, an edit, a step on the roll. */
  say(text: string): void {
    this.polite.value = { text, seq: ++this.seq };
  }

  /** Something went wrong. */
  alarm(text: string): void {
    this.assertive.value = { text, seq: ++this.seq };
  }
}
