// A dropped or opened recording: its waveform, length and rate, and the offer to turn the melody
// in it into notes on the roll, with progress and a way to stop.

import { useEffect, useRef } from "preact/hooks";
import { waveformColumns, type DecodedAudio } from "../audio/decoded";
import { describeAudio } from "../audio/melodyImport";
import { keyLabel } from "../music/theory";
import { noteValueLabel } from "../music/edits";
import type { AppModel } from "../state/appModel";
import { Sheet } from "./Sheet";

export function AudioPanel({ model }: { model: AppModel }) {
  const im = model.audioImport;
  const loaded = im.loaded.value;
  if (loaded === null) return null;
  const { name, audio, phase } = loaded;
  const music = model.settings.value.music;
  const clip = model.clip.value;
  const tempo = clip?.tempo ?? model.timing.value.tempo;
  const tracking = phase.kind === "tracking";
  return (
    <Sheet id="audio" title="Notes from a recording" class="audio" onClose={() => im.close()}>
      <div class="audio-body">
        <p class="audio-name" title={name}>
          {name}
        </p>
        {audio !== null && (
          <>
            <Waveform audio={audio} />
            <p class="audio-facts" aria-label="Length and sample rate">
              {describeAudio(audio.seconds, audio.sampleRate)}
            </p>
          </>
        )}
        {phase.kind === "decoding" && <p class="muted">Reading the audio…</p>}
        {phase.kind === "failed" && (
          <p class="audio-error" role="alert">
            {phase.message}
          </p>
        )}
        {audio !== null && (
          <>
            <p class="muted audio-hint">Works with one voice or instrument at a time: sung, hummed, whistled or played.</p>
            {music.key !== "" && (
              <label class="check-row">
                <input
                  type="checkbox"
                  checked={im.snapToKey.value}
                  disabled={tracking}
                  onChange={(e) => (im.snapToKey.value = (e.target as HTMLInputElement).checked)}
                />
                Keep to {keyLabel(music.key, music.scale)}
              </label>
            )}
            <label class="check-row">
              <input
                type="checkbox"
                checked={im.snapToGrid.value}
                disabled={tracking}
                onChange={(e) => (im.snapToGrid.value = (e.target as HTMLInputElement).checked)}
              />
              Snap to the grid ({noteValueLabel(model.grid.value)} at {Math.round(tempo * 10) / 10} BPM)
            </label>
            <div class="row actions">
              {tracking ? (
                <>
                  <progress max={1} value={phase.progress} aria-label="Reading the melody" />
                  <button type="button" class="secondary" onClick={() => im.cancel()}>
                    Stop
                  </button>
                </>
              ) : (
                <button type="button" class="primary" onClick={() => void im.toNotes()}>
                  Turn into notes
                </button>
              )}
            </div>
          </>
        )}
      </div>
    </Sheet>
  );
}

function Waveform({ audio }: { audio: DecodedAudio }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = canvas.current;
    if (c === null) return;
    const draw = () => {
      const dpr = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(c.clientWidth * dpr));
      const height = Math.max(1, Math.round(c.clientHeight * dpr));
      c.width = width;
      c.height = height;
      const g = c.getContext("2d");
      if (g === null) return;
      const { min, max } = waveformColumns(audio.samples, width);
      const mid = height / 2;
      g.clearRect(0, 0, width, height);
      g.fillStyle = "#6fd3ae";
      for (let x = 0; x < width; x++) {
        const top = mid - (max[x] ?? 0) * mid;
        const bottom = mid - (min[x] ?? 0) * mid;
        g.fillRect(x, top, 1, Math.max(1, bottom - top));
      }
    };
    draw();
    const watch = new ResizeObserver(draw);
    watch.observe(c);
    return () => watch.disconnect();
  }, [audio]);
  return (
    <canvas
      ref={canvas}
      class="waveform"
      role="img"
      aria-label={`Waveform of the recording, ${Math.round(audio.seconds * 10) / 10} seconds`}
    />
  );
}
