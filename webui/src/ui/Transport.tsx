// Play, stop and where the play head is, in bars and beats.

import { useEffect, useState } from "preact/hooks";
import type { AppModel } from "../state/appModel";
import { playheadBeat } from "../state/audition";
import { gridSizes } from "../music/edits";
import { beatsPerBar } from "./roll/rollGeometry";
import { describePosition } from "../music/describe";

export function formatPosition(beat: number, timeSig: readonly [number, number]): string {
  const barBeats = beatsPerBar(timeSig);
  const unit = 4 / timeSig[1];
  const bar = Math.floor(beat / barBeats + 1e-9);
  const inBar = beat - bar * barBeats;
  return `${bar + 1}.${Math.floor(inBar / unit + 1e-9) + 1}`;
}

export function Transport({ model }: { model: AppModel }) {
  const playhead = model.audition.playhead.value;
  const clip = model.clip.value;
  const timeSig = model.timing.value.timeSig;
  const [, tick] = useState(0);
  useEffect(() => {
    if (!playhead.playing) return;
    const id = setInterval(() => tick((n) => n + 1), 100);
    return () => clearInterval(id);
  }, [playhead.playing]);
  const beat = playheadBeat(playhead, performance.now());
  return (
    <div class="transport">
      <button
        type="button"
        class="primary-outline"
        disabled={clip === null && model.arriving.value === null}
        aria-keyshortcuts="Space"
        onClick={() => void model.audition.toggle(0)}
      >
        <span aria-hidden="true">{playhead.playing ? "■ " : "▶ "}</span>
        {playhead.playing ? "Stop" : "Play"}
      </button>
      <span class="position" title="Play position: bar.beat">
        <span class="visually-hidden">Play position: </span>
        <span aria-hidden="true">{formatPosition(beat, timeSig)}</span>
        <span class="visually-hidden">{describePosition(beat, timeSig)}</span>
      </span>
      {clip !== null && (
        <span class="clip-facts">
          {Math.round(clip.tempo * 10) / 10} BPM · {timeSig[0]}/{timeSig[1]} · {Math.round(clip.lengthBeats / beatsPerBar(timeSig))} bars
        </span>
      )}
      <EditTools model={model} />
    </div>
  );
}

/** Undo and redo, the grid, and quantising: the edits that apply to the whole selection. */
function EditTools({ model }: { model: AppModel }) {
  const { undo, redo } = model.undoState.value;
  const sizes = gridSizes(model.timing.value.timeSig, model.feel.groups());
  const grid = model.grid.value;
  const hasClip = model.clip.value !== null;
  return (
    <div class="edit-tools" role="toolbar" aria-label="Edit">
      <button
        type="button"
        class="tool"
        disabled={undo === null}
        aria-keyshortcuts="Control+Z"
        title={undo === null ? "Nothing to undo" : `Undo ${undo} (Ctrl/⌘ Z)`}
        onClick={() => model.undo()}
      >
        {/* A small window shows the arrow alone; the word stays the button's name. */}
        <span class="tool-icon" aria-hidden="true">
          ↶
        </span>
        <span class="tool-word">Undo</span>
      </button>
      <button
        type="button"
        class="tool"
        disabled={redo === null}
        aria-keyshortcuts="Control+Shift+Z"
        title={redo === null ? "Nothing to redo" : `Redo ${redo} (Shift Ctrl/⌘ Z)`}
        onClick={() => model.redo()}
      >
        <span class="tool-icon" aria-hidden="true">
          ↷
        </span>
        <span class="tool-word">Redo</span>
      </button>
      <label class="tool-field" title="Grid for moving, drawing and quantising">
        <span class="tool-word">Grid</span>
        <select value={String(grid)} onChange={(e) => (model.grid.value = Number((e.target as HTMLSelectElement).value))}>
          {sizes.map((g) => (
            <option key={g.id} value={String(g.beats)}>
              {g.label}
            </option>
          ))}
          {!sizes.some((g) => Math.abs(g.beats - grid) < 1e-9) && <option value={String(grid)}>{grid} beats</option>}
        </select>
      </label>
      <button
        type="button"
        class="tool"
        aria-pressed={model.settings.value.notesAsTable}
        title="Show the notes as an editable table instead of the roll"
        onClick={() => model.updatePreferences({ notesAsTable: !model.settings.value.notesAsTable })}
      >
        Table
      </button>
      <button
        type="button"
        class="tool"
        disabled={!hasClip}
        aria-keyshortcuts="Q"
        title="Quantise the selection, or the whole clip, to the grid (Q)"
        onClick={() => model.quantiseSelected()}
      >
        Quantise
      </button>
      <label class="tool-field" title="How far notes move toward the grid">
        <span class="visually-hidden">Quantise strength</span>
        <select
          value={String(model.quantiseStrength.value)}
          onChange={(e) => (model.quantiseStrength.value = Number((e.target as HTMLSelectElement).value))}
        >
          {[1, 0.75, 0.5, 0.25].map((v) => (
            <option key={v} value={String(v)}>
              {Math.round(v * 100)} %
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}
