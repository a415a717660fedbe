// Over the roll's ruler while an answer arrives and after one was cut off: how many notes have
// come, and where the cut answer stopped with the two ways on from there.

import type { AppModel } from "../state/appModel";
import { cutOffWords } from "../state/streamedAnswer";
import { formatPosition } from "./Transport";

export function ArrivingOverlay({ model }: { model: AppModel }) {
  const arriving = model.arriving.value;
  const cut = model.cutOff.value;
  const asking = model.generation.value !== null;
  if (arriving !== null && asking) {
    return (
      // The status line says the request's start and end; this is for the eye.
      <div class="roll-arriving" aria-hidden="true">
        <span class="pulse" />
        Arriving… {arriving.notes} note{arriving.notes === 1 ? "" : "s"}
      </div>
    );
  }
  if (cut === null || cut.landed !== model.clip.value || asking) return null;
  const at = formatPosition(cut.atBeat, model.timing.value.timeSig);
  return (
    <div class="roll-cut-off" role="group" aria-label="The answer was cut off">
      {/* One line in the ruler's band: on a narrow roll the words give way, the buttons stay. */}
      <span title={`Cut off at ${at}: ${cutOffWords(cut.reason)}.`}>
        Cut off at {at}: {cutOffWords(cut.reason)}.
      </span>
      <button type="button" class="secondary" onClick={() => void model.continueCutOff()}>
        Continue from here
      </button>
      <button type="button" class="secondary" onClick={() => void model.askAgainAfterCutOff()}>
        Ask again
      </button>
    </div>
  );
}
