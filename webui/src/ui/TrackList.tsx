// The tracks beside the roll: colour, name, instrument, mute and volume.

import type { Clip } from "../music/clip";
import { programName } from "../music/generalMidi";
import type { AuditionController } from "../state/audition";
import { trackColour } from "./trackColours";

interface Props {
  clip: Clip | null;
  audition: AuditionController;
}

export function TrackList({ clip, audition }: Props) {
  const muted = audition.muted.value;
  const volumes = audition.volumes.value;
  if (clip === null || clip.tracks.length === 0) {
    return <div class="tracks tracks-empty">No tracks yet</div>;
  }
  return (
    <ul class="tracks" aria-label="Tracks">
      {clip.tracks.map((t, i) => {
        const instrument = t.isDrums ? "Drum kit" : programName(t.program);
        const isMuted = muted[i] === true;
        return (
          <li key={t.id} class={isMuted ? "track muted" : "track"}>
            <span class="swatch" style={{ background: trackColour(i) }} aria-hidden="true" />
            <div class="track-text">
              <span class="track-name" title={t.name}>{t.name}</span>
              <span class="track-instrument" title={instrument}>{instrument} · {t.notes.length} notes</span>
            </div>
            <button
              type="button"
              class={isMuted ? "mute on" : "mute"}
              aria-pressed={isMuted}
              aria-label={`Mute ${t.name}`}
              title={isMuted ? "Unmute" : "Mute"}
              onClick={() => audition.setMuted(i, !isMuted)}
            >
              M
            </button>
            <input
              type="range"
              class="volume"
              min={0}
              max={127}
              value={volumes[i] ?? 100}
              aria-label={`Volume of ${t.name}`}
              onInput={(e) => audition.setVolume(i, Number((e.target as HTMLInputElement).value))}
            />
          </li>
        );
      })}
    </ul>
  );
}
