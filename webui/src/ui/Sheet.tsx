// A modal panel over the page, done the way a keyboard or screen-reader user needs it: the focus
// moves in when it opens (to its first field, or its heading), Tab stays inside, Esc closes it
// wherever the focus is, everything behind it is inert, and closing gives the focus back to what
// opened it (or, when it opened by itself, to Generate or the roll). Every panel uses it.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

interface Props {
  id: string;
  title: string;
  onClose: () => void;
  /** Extra class on the dialog, for its size. */
  class?: string;
  /** Where the focus goes on opening: the heading (the default), the first control, or a selector inside the panel. */
  initialFocus?: "heading" | "first" | string;
  children: ComponentChildren;
}

const focusable =
  "button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex='-1'])";

/** The last control that had the focus: making the page inert under a panel takes it away before the panel can ask. */
let lastFocused: Element | null = null;
if (typeof document !== "undefined")
  document.addEventListener("focusin", (e) => (lastFocused = e.target instanceof Element ? e.target : lastFocused), true);

/** Open panels, innermost last: only the innermost answers Esc. */
const openSheets: HTMLElement[] = [];

/** Where the focus goes when what had it is gone: Generate (or Cancel), else the roll, else the page. */
export function focusSomewhereSensible(): void {
  const target = document.querySelector<HTMLElement>("#generate, #cancel-generate, .roll canvas, .roll-table table");
  if (target !== null) target.focus();
}

/** Gives the focus back to `before` if it is still on the page and can take it, else somewhere sensible. */
export function returnFocus(before: Element | null): void {
  if (before instanceof HTMLElement && before !== document.body && before.isConnected && before.closest("[inert]") === null) {
    before.focus();
    if (document.activeElement === before) return;
  }
  focusSomewhereSensible();
}

/**
 * A side panel's focus: opening moves it to the panel's heading; closing gives it back to where it
 * was, unless the musician has moved it elsewhere meanwhile.
 */
export function usePanelFocus(open: boolean, panel: { readonly current: HTMLElement | null }): void {
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement;
    panel.current?.querySelector<HTMLElement>("h2")?.focus();
    const box = panel.current;
    return () => {
      const lost =
        document.activeElement === null || document.activeElement === document.body || box?.contains(document.activeElement) === true;
      if (lost) returnFocus(before);
    };
  }, [open]);
}

/** Makes the overlay's siblings inert while it is open; gives back a function that undoes it. */
function inertBehind(overlay: HTMLElement): () => void {
  const parent = overlay.parentElement;
  if (parent === null) return () => undefined;
  // The live regions stay reachable: what a panel does is still said.
  const made = [...parent.children].filter(
    (e): e is HTMLElement => e !== overlay && e instanceof HTMLElement && !e.inert && !e.classList.contains("announcer"),
  );
  for (const e of made) e.inert = true;
  return () => {
    for (const e of made) e.inert = false;
  };
}

/**
 * Keeps Tab going round inside `root`: from its last control to its first and back. In a plug-in
 * window, Tab past the page would strand a keyboard user in the host, so the page cycles too.
 * True when it moved the focus.
 */
export function cycleTab(e: KeyboardEvent, root: HTMLElement): boolean {
  if (e.key !== "Tab" || e.ctrlKey || e.metaKey || e.altKey) return false;
  const items = [...root.querySelectorAll<HTMLElement>(focusable)].filter(
    (el) => el.offsetParent !== null && el.closest("[inert]") === null,
  );
  const first = items[0];
  const last = items[items.length - 1];
  if (first === undefined || last === undefined) return false;
  const at = document.activeElement;
  // Focus on a control the list does not know is left to the browser; only focus outside goes round.
  const outside = at === null || at === document.body || !root.contains(at);
  if (e.shiftKey && (at === first || outside)) {
    e.preventDefault();
    last.focus();
    return true;
  }
  if (!e.shiftKey && (at === last || outside)) {
    e.preventDefault();
    first.focus();
    return true;
  }
  return false;
}

export function Sheet({ id, title, onClose, class: extra, initialFocus = "heading", children }: Props) {
  const dialog = useRef<HTMLElement>(null);
  const overlay = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const [before] = useState(() =>
    document.activeElement !== null && document.activeElement !== document.body ? document.activeElement : lastFocused,
  );

  useEffect(() => {
    const box = dialog.current;
    const cover = overlay.current;
    if (box === null || cover === null) return;
    const undoInert = inertBehind(cover);
    openSheets.push(box);
    const first =
      initialFocus === "heading"
        ? box.querySelector<HTMLElement>(`#${id}-title`)
        : initialFocus === "first"
          ? ([...box.querySelectorAll<HTMLElement>(focusable)].find((e) => e.closest(".dialog-head") === null) ?? null)
          : box.querySelector<HTMLElement>(initialFocus);
    (first ?? box).focus();
    // Esc closes the innermost panel wherever the focus is, even on the page behind it.
    const onEsc = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || openSheets[openSheets.length - 1] !== box) return;
      e.stopPropagation();
      e.preventDefault();
      close.current();
    };
    document.addEventListener("keydown", onEsc, true);
    return () => {
      document.removeEventListener("keydown", onEsc, true);
      openSheets.splice(openSheets.indexOf(box), 1);
      undoInert();
      const focusInside =
        box.contains(document.activeElement) || document.activeElement === document.body || document.activeElement === null;
      if (focusInside) returnFocus(before);
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (dialog.current !== null && cycleTab(e, dialog.current)) e.stopPropagation();
  };
  return (
    <div ref={overlay} class="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <section
        ref={dialog}
        class={extra === undefined ? "dialog" : `dialog ${extra}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <div class="dialog-head">
          <h2 id={`${id}-title`} tabIndex={-1}>
            {title}
          </h2>
          <button type="button" class="tool dialog-close" onClick={onClose}>
            Close
          </button>
        </div>
        {children}
      </section>
    </div>
  );
}
