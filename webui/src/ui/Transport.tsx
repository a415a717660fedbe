// Play, stop and where the play head is, in bars and beats.

import { useEffect, useState } from "preact/hooks";
import type { AppModel } from "../state/appModel";
import { playheadBeat } from "../state/audition";
import { beatsPerBar } from "./roll/rollGeometry";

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
        disabled={clip === null}
        aria-keyshortcuts="Space"
        onClick={() => void model.audition.toggle(0)}
      >
        {playhead.playing ? "■ Stop" : "▶ Play"}
      </button>
      <span class="position" aria-label="Play position">{formatPosition(beat, timeSig)}</span>
      {clip !== null && (
        <span class="clip-facts">
          {Math.round(clip.tempo * 10) / 10} BPM · {timeSig[0]}/{timeSig[1]} · {Math.round(clip.lengthBeats / beatsPerBar(timeSig))} bars
        </span>
      )}
    </div>
  );
}
