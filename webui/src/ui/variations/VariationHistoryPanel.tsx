// The variation history in the side column, where the takes list also opens: while it is open it
// takes the request's place, so the cards keep their buttons in sight and the roll its room.

import { useRef } from "preact/hooks";
import type { AppModel } from "../../state/appModel";
import { usePanelFocus } from "../Sheet";
import { VariationHistory } from "./VariationHistory";

export function VariationHistoryPanel({ model }: { model: AppModel }) {
  const history = model.variations.historyOpen;
  const open = history.value;
  const panel = useRef<HTMLDivElement>(null);
  usePanelFocus(open, panel);
  if (!open) return null;
  return (
    // Not a landmark of its own: the list inside is the "Variation history" region.
    <div
      ref={panel}
      id="variation-history"
      class="history-panel"
      onKeyDown={(e) => {
        if (e.key !== "Escape" || e.defaultPrevented) return;
        e.preventDefault();
        e.stopPropagation();
        history.value = false;
      }}
    >
      <div class="takes-head">
        <h2 id="variation-history-title" tabIndex={-1}>
          Variation history
        </h2>
        <button type="button" class="tool" title="Close the history (Esc)" onClick={() => (history.value = false)}>
          Close
        </button>
      </div>
      <VariationHistory model={model} />
    </div>
  );
}
