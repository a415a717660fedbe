// The page's sheets and first-run facts: the shortcuts sheet, the About panel with the notices
// shipped beside the plug-in, and whether the native side has an instrument bank to play.
// Lives on the page's main thread.

import { signal } from "@preact/signals";
import type { NativeApi } from "../native/nativeBridge";

export type NoticesState = { kind: "loading" } | { kind: "ready"; text: string | null } | { kind: "failed"; message: string };

export const noBankSentence =
  "No instrument bank was found, so Quarvel cannot sound notes here: install a General MIDI SoundFont (GeneralUser-GS.sf2) in Quarvel's data folder or beside the plug-in, then reopen it.";

export class PageSheets {
  readonly shortcutsOpen = signal(false);
  readonly aboutOpen = signal(false);
  readonly notices = signal<NoticesState>({ kind: "loading" });
  /** True once the native side has said it has no bank. */
  readonly bankMissing = signal(false);

  constructor(private readonly native: NativeApi) {}

  async openAbout(): Promise<void> {
    this.aboutOpen.value = true;
    if (this.notices.value.kind === "ready") return;
    this.notices.value = { kind: "loading" };
    const got = await this.native.invoke("notices.read", "");
    this.notices.value = got.ok
      ? { kind: "ready", text: typeof got.value === "string" ? got.value : null }
      : { kind: "failed", message: got.error.message };
  }

  /** Opens a link from the notices in the user's browser; false (with the reason logged) when refused. */
  async openLink(url: string): Promise<boolean> {
    const got = await this.native.invoke("openUrl", { url });
    if (!got.ok) this.native.log("warn", `ui: a link could not be opened: ${got.error.message}`);
    return got.ok;
  }

  /** Asks the native side once whether it has a bank; an older side that does not say is taken as having one. */
  async checkBank(): Promise<boolean> {
    const got = await this.native.invoke("audition.state", "");
    const missing = got.ok && got.value !== null && got.value.bankLoaded === false;
    this.bankMissing.value = missing;
    if (missing) this.native.log("warn", "ui: no instrument bank; playback is silent");
    return !missing;
  }
}
