// The tracks beside the roll: colour, name, instrument, mute, solo and volume. Clicking a track's
// name selects its notes and makes it the track new notes are drawn on.

import type { Clip } from "../music/clip";
import { programName } from "../music/generalMidi";
import type { AppModel } from "../state/appModel";
import { trackColour } from "./trackColours";

interface Props {
  clip: Clip | null;
  model: AppModel;
}

export function TrackList({ clip, model }: Props) {
  const audition = model.audition;
  const muted = audition.muted.value;
  const soloed = audition.soloed.value;
  const volumes = audition.volumes.value;
  const active = model.activeTrack.value;
  if (clip === null || clip.tracks.length === 0) {
    return <div class="tracks tracks-empty">No tracks yet</div>;
  }
  return (
    <ul class="tracks" aria-label="Tracks">
      {clip.tracks.map((t, i) => {
        const instrument = t.isDrums ? "Drum kit" : programName(t.program);
        const isMuted = muted[i] === true;
        const isSoloed = soloed[i] === true;
        const classes = ["track", isMuted || audition.silenced(i) ? "muted" : "", t.id === active ? "active" : ""].join(" ");
        return (
          <li key={t.id} class={classes}>
            <span class="swatch" style={{ background: trackColour(i) }} aria-hidden="true" />
            <button type="button" class="track-text" title={`${t.name}: select its notes`} onClick={() => model.selectTrack(t.id)}>
              <span class="track-name">{t.name}</span>
              <span class="track-instrument">{instrument} · {t.notes.length} notes</span>
            </button>
            <div class="track-buttons">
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
              <button
                type="button"
                class={isSoloed ? "solo on" : "solo"}
                aria-pressed={isSoloed}
                aria-label={`Solo ${t.name}`}
                title={isSoloed ? "Unsolo" : "Solo"}
                onClick={() => audition.setSoloed(i, !isSoloed)}
              >
                S
              </button>
            </div>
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
