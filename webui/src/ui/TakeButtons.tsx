// Record, Keep and the takes list's toggle, in the top bar.

import type { AppModel } from "../state/appModel";

export function TakeButtons({ model }: { model: AppModel }) {
  const takes = model.takes;
  const recording = takes.recording.value;
  const clip = model.clip.value;
  const hasNotes = clip !== null && clip.tracks.some((t) => t.notes.length > 0);
  const count = takes.viewing.value === model.session ? takes.takes.value.length : null;
  return (
    <div class="take-buttons" role="toolbar" aria-label="Record and keep">
      <button
        type="button"
        class={recording ? "tool record on" : "tool record"}
        aria-pressed={recording}
        aria-keyshortcuts="R"
        disabled={!model.ready.value}
        title={recording ? "Stop recording and put what was played on the roll (R)" : "Record what the host plays into this track (R)"}
        onClick={() => void takes.toggleRecording()}
      >
        <span class="record-dot" aria-hidden="true" />
        {recording ? `Stop · ${takes.recordedCount.value}` : "Record"}
      </button>
      <button
        type="button"
        class="tool keep"
        aria-keyshortcuts="K"
        disabled={!hasNotes || takes.keeping.value || recording}
        title="Keep the clip as a take: a MIDI file with notes on how it was made (K)"
        onClick={() => void takes.keep()}
      >
        Keep
      </button>
      <button
        type="button"
        class={takes.panelOpen.value ? "tool takes-toggle on" : "tool takes-toggle"}
        aria-expanded={takes.panelOpen.value}
        aria-keyshortcuts="T"
        title="Show or hide the takes (T)"
        onClick={() => takes.togglePanel()}
      >
        Takes{count !== null && count > 0 ? ` ${count}` : ""}
      </button>
    </div>
  );
}
