// The tracks beside the roll: colour, name, instrument, mute, solo and volume. Clicking a track's
// name selects its notes and makes it the track new notes are drawn on.

import type { Clip } from "../music/clip";
import { clipFigures, type PartFigures } from "../music/figures";
import { groupsFor } from "../music/meter";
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
  const timeSig = model.timing.value.timeSig;
  const figures = clipFigures(clip, timeSig, groupsFor(timeSig, model.settings.value.music.grouping)).parts;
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
              <span class="track-instrument">
                {instrument} · {t.notes.length === 1 ? "1 note" : `${t.notes.length} notes`}
              </span>
              <FiguresLine figures={figures[i]} />
            </button>
            <div class="track-buttons">
              <button
                type="button"
                class={isMuted ? "mute on" : "mute"}
                aria-pressed={isMuted}
                aria-label={`M, mute ${t.name}`}
                title={isMuted ? "Unmute" : "Mute"}
                onClick={() => audition.setMuted(i, !isMuted)}
              >
                M
              </button>
              <button
                type="button"
                class={isSoloed ? "solo on" : "solo"}
                aria-pressed={isSoloed}
                aria-label={`S, solo ${t.name}`}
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

/** The part's figures in one quiet line, so "busier" or "higher" can be judged against numbers. */
function FiguresLine({ figures }: { figures: PartFigures | undefined }) {
  if (figures === undefined || figures.register === null) return null;
  const perBar = Math.round(figures.density * 10) / 10;
  const pct = (share: number): string => `${Math.round(share * 100)}%`;
  const where = figures.isDrums ? "" : ` · ${figures.register.lowestName}–${figures.register.highestName}`;
  // The list is narrow: density and range show, the rhythm figures are in the tooltip.
  const all = `Notes per bar ${perBar}${where} · off the beat ${pct(figures.complexity.offBeatShare)} · bars repeated ${pct(figures.repetition)}`;
  return (
    <span class="track-instrument track-figures" title={all}>
      {perBar}/bar{where}
    </span>
  );
}
