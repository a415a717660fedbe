// While an answer arrives, how many notes have come (over the roll's ruler, for the eye); after
// one was cut off, a line above the roll saying where it stopped, with the two ways on from there.

import type { AppModel } from "../state/appModel";
import { cutOffWords } from "../state/streamedAnswer";
import { formatPosition } from "./Transport";

export function ArrivingOverlay({ model }: { model: AppModel }) {
  const arriving = model.arriving.value;
  if (arriving === null || model.generation.value === null) return null;
  return (
    // The status line says the request's start and end; this is for the eye.
    <div class="roll-arriving" aria-hidden="true">
      <span class="pulse" />
      Arriving… {arriving.notes} note{arriving.notes === 1 ? "" : "s"}
    </div>
  );
}

/** A line of its own above the roll, so it hides neither the bar numbers nor a row of notes. */
export function CutOffLine({ model }: { model: AppModel }) {
  const cut = model.cutOff.value;
  if (cut === null || cut.landed !== model.clip.value || model.generation.value !== null) return null;
  const at = formatPosition(cut.atBeat, model.timing.value.timeSig);
  return (
    <div class="roll-cut-off" role="group" aria-label="The answer was cut off">
      {/* One line: on a narrow window the words give way, the buttons stay. */}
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
