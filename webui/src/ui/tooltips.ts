// The page's own tooltips in place of the web view's: a control's title is shown in a box that is
// placed to stay inside the window at every edge and size (below the control, above it where
// there is no room below, moved in from the sides), on hover and on keyboard focus. Esc, a click,
// scrolling or leaving hides it. While the pointer or the focus is on a control, its title is held
// back (so the web view draws no second tip) and the tip's text describes the control instead.

/** Room kept between a tip and the window's edges, and between a tip and its control. */
const margin = 4;
const gap = 6;
const hoverDelayMs = 450;

/** Where a box of `tip` size goes for a control at `anchor`, inside a `view`-sized window. */
export function placeTip(
  anchor: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const centre = anchor.left + anchor.width / 2;
  const left = Math.max(margin, Math.min(view.width - margin - tip.width, centre - tip.width / 2));
  const below = anchor.top + anchor.height + gap;
  const above = anchor.top - gap - tip.height;
  const top =
    below + tip.height <= view.height - margin
      ? below
      : above >= margin
        ? above
        : Math.max(margin, Math.min(view.height - margin - tip.height, below));
  return { left: Math.max(margin, left), top };
}

interface Shown {
  element: HTMLElement;
  title: string;
  /** The name the title gave a control that has no other, kept while the title is held back. */
  labelled: boolean;
  watch: MutationObserver;
}

/** Starts the tooltips for the whole document; gives back a function that stops them. */
export function installTooltips(doc: Document): () => void {
  const tip = doc.createElement("div");
  tip.className = "tip";
  tip.id = "tip";
  // Read through the control's description, not as page content of its own.
  tip.setAttribute("aria-hidden", "true");
  tip.hidden = true;
  doc.body.appendChild(tip);
  /** The control under the pointer or the keyboard's focus, its title held back from the moment it is reached. */
  let held: Shown | null = null;
  let timer = 0;
  /** The focus moves by keys: a field clicked into shows no tip, one reached by Tab does. */
  let byKeys = false;

  const place = (element: HTMLElement) => {
    const box = element.getBoundingClientRect();
    tip.style.left = "0px";
    tip.style.top = "0px";
    const size = tip.getBoundingClientRect();
    const view = { width: doc.documentElement.clientWidth, height: doc.documentElement.clientHeight };
    const at = placeTip(box, size, view);
    tip.style.left = `${Math.round(at.left)}px`;
    tip.style.top = `${Math.round(at.top)}px`;
  };

  const hideTip = () => {
    clearTimeout(timer);
    tip.hidden = true;
  };

  const showTip = () => {
    if (held === null || !held.element.isConnected) return;
    tip.textContent = held.title;
    tip.hidden = false;
    place(held.element);
  };

  const release = () => {
    hideTip();
    if (held === null) return;
    const { element, title, labelled, watch } = held;
    held = null;
    watch.disconnect();
    // A title the page set meanwhile is newer than the one held back.
    if (!element.hasAttribute("title")) element.setAttribute("title", title);
    if (labelled) element.removeAttribute("aria-label");
    if (element.getAttribute("aria-describedby") === tip.id) element.removeAttribute("aria-describedby");
  };

  /** Takes the title off at once, so the web view never draws its own tip beside ours. */
  const hold = (element: HTMLElement): boolean => {
    if (held?.element === element) return true;
    const title = element.getAttribute("title");
    if (title === null || title.trim() === "" || !element.isConnected) return false;
    release();
    // A control named only by its title keeps that name while the title is held back.
    const labels = (element as HTMLInputElement).labels;
    const labelled =
      !element.hasAttribute("aria-label") &&
      !element.hasAttribute("aria-labelledby") &&
      (labels === undefined || labels === null || labels.length === 0) &&
      (element.textContent ?? "").trim() === "";
    if (labelled) element.setAttribute("aria-label", title);
    element.removeAttribute("title");
    if (!element.hasAttribute("aria-describedby")) element.setAttribute("aria-describedby", tip.id);
    // The page may change the title meanwhile (Record becomes Stop): the tip follows.
    const watch = new MutationObserver(() => {
      const next = element.getAttribute("title");
      if (next === null || held === null) return;
      held.title = next;
      element.removeAttribute("title");
      if (!tip.hidden) showTip();
    });
    watch.observe(element, { attributes: true, attributeFilter: ["title"] });
    held = { element, title, labelled, watch };
    tip.textContent = title;
    return true;
  };

  const titled = (target: EventTarget | null): HTMLElement | null => {
    if (!(target instanceof Element)) return null;
    const element = target.closest<HTMLElement>("[title]");
    // Inside the held control its title is gone; the control is still the one.
    if (held !== null && held.element.contains(target) && (element === null || held.element.contains(element))) return held.element;
    return element;
  };

  const onOver = (e: PointerEvent) => {
    const element = titled(e.target);
    if (element === null) {
      release();
      return;
    }
    if (element === held?.element) return;
    if (!hold(element)) return;
    timer = window.setTimeout(showTip, hoverDelayMs);
  };
  const onOut = (e: PointerEvent) => {
    const to = e.relatedTarget as Node | null;
    if (held !== null && (to === null || !held.element.contains(to))) release();
  };
  const onFocus = (e: FocusEvent) => {
    const element = titled(e.target);
    if (element === null || element !== e.target || !byKeys) return;
    if (hold(element)) showTip();
  };
  const onBlur = (e: FocusEvent) => {
    if (held?.element === e.target && !held.element.matches(":hover")) release();
  };
  const onKey = (e: KeyboardEvent) => {
    byKeys = true;
    if (e.key === "Escape") hideTip();
  };
  const onPointerDown = () => {
    byKeys = false;
    hideTip();
  };
  const onResize = () => {
    if (held !== null && !tip.hidden) place(held.element);
  };

  doc.addEventListener("pointerover", onOver, true);
  doc.addEventListener("pointerout", onOut, true);
  doc.addEventListener("pointerdown", onPointerDown, true);
  doc.addEventListener("focusin", onFocus, true);
  doc.addEventListener("focusout", onBlur, true);
  doc.addEventListener("keydown", onKey, true);
  doc.addEventListener("scroll", hideTip, true);
  window.addEventListener("resize", onResize);
  return () => {
    release();
    doc.removeEventListener("pointerover", onOver, true);
    doc.removeEventListener("pointerout", onOut, true);
    doc.removeEventListener("pointerdown", onPointerDown, true);
    doc.removeEventListener("focusin", onFocus, true);
    doc.removeEventListener("focusout", onBlur, true);
    doc.removeEventListener("keydown", onKey, true);
    doc.removeEventListener("scroll", hideTip, true);
    window.removeEventListener("resize", onResize);
    tip.remove();
  };
}
