// The keys of the variation cards, for keys not typed into a field; true when the key did something.

import type { AppModel } from "../../state/appModel";
import type { KeyInfo } from "../editKeys";
import { enterBelongsToTarget } from "../pageKeys";

export function variationKeys(model: AppModel, e: KeyInfo & { defaultPrevented?: boolean; target?: EventTarget | null }): boolean {
  const variations = model.variations;
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  if (e.key === "v" || e.key === "V") {
    if (variations.open.value) void variations.close();
    else variations.open.value = true;
    return true;
  }
  if (!variations.open.value) return false;
  const cards = variations.cards.value;
  if (e.key === "Escape" && variations.busy) {
    variations.cancelAll();
    return true;
  }
  if (/^[0-8]$/.test(e.key) && e.defaultPrevented !== true) {
    const number = Number(e.key);
    if (number > cards.length) return false;
    void variations.hear(number);
    return true;
  }
  if (
    (e.key === "ArrowLeft" || e.key === "ArrowRight") &&
    !e.shiftKey &&
    e.defaultPrevented !== true &&
    variations.auditioning.value !== null
  ) {
    void variations.step(e.key === "ArrowLeft" ? -1 : 1);
    return true;
  }
  if (e.key === "Enter" && !e.shiftKey && !enterBelongsToTarget(e.target ?? null)) {
    const heard = variations.auditioning.value;
    const number = heard !== null && heard > 0 ? heard : variations.focused.value;
    if (cards.find((c) => c.number === number)?.status !== "done") return false;
    void variations.pick(number);
    return true;
  }
  return false;
}
