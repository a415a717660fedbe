// The chord lane's controls above the roll: type a progression (or pick chords from the key's
// palette), detect it from the clip, fit notes to it, and hear it on its own track.

import { useEffect, useRef, useState } from "preact/hooks";
import { paletteFor } from "../music/chords";
import { groupingChoices, groupsText } from "../music/meter";
import type { AppModel } from "../state/appModel";

const allowances: ReadonlyArray<[number, string]> = [
  [0, "No chromatic notes"],
  [0.25, "Passing notes to 1/16"],
  [0.5, "Passing notes to 1/8"],
];

export function ChordStrip({ model }: { model: AppModel }) {
  const feel = model.feel;
  const chords = feel.chords.value;
  const timing = model.timing.value;
  const music = model.settings.value.music;
  const [draft, setDraft] = useState(feel.progression());
  const [per, setPer] = useState<"bar" | "half">("bar");
  const [paletteOpen, setPaletteOpen] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // The field shows the lane whenever the lane changes from elsewhere (detect, a loaded project).
  useEffect(() => setDraft(feel.progression()), [chords, timing.timeSig[0], timing.timeSig[1]]);
  useEffect(() => {
    const focus = () => field.current?.focus();
    window.addEventListener("quarvel-focus-chords", focus);
    return () => window.removeEventListener("quarvel-focus-chords", focus);
  }, []);
  const hasClip = model.clip.value !== null;
  const groupings = groupingChoices(timing.timeSig);
  const groups = feel.groups();
  const addChord = (name: string) => {
    const text = draft.trim();
    setDraft(text === "" ? name : `${text} ${name}`);
    field.current?.focus();
  };
  return (
    <div class="chord-strip" role="toolbar" aria-label="Chord lane">
      <label class="tool-field chord-field">
        Chords
        <input
          ref={field}
          id="chord-progression"
          type="text"
          spellcheck={false}
          autocomplete="off"
          placeholder="Am F C G   or   Dm7 | G7 | Cmaj7 / A7"
          aria-label="Chord progression: chords per bar, | between bars, / for half bars; Enter sets the lane"
          aria-keyshortcuts="L"
          value={draft}
          onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              e.stopPropagation();
              feel.setProgression(draft);
            } else if (e.key === "Escape") {
              e.stopPropagation();
              setDraft(feel.progression());
              field.current?.blur();
            }
          }}
        />
      </label>
      <button type="button" class="tool" onClick={() => feel.setProgression(draft)} title="Set the lane from the progression (Enter)">
        Set
      </button>
      <button
        type="button"
        class="tool"
        aria-expanded={paletteOpen}
        onClick={() => setPaletteOpen(!paletteOpen)}
        title={`Chords of ${music.key} ${music.scale}`}
      >
        Palette
      </button>
      <button
        type="button"
        class="tool"
        disabled={!hasClip}
        onClick={() => feel.detect(per)}
        title="Hear the chords of the clip from every pitched track"
      >
        Detect
      </button>
      <label class="tool-field">
        <span class="visually-hidden">Detect per</span>
        <select value={per} onChange={(e) => setPer((e.target as HTMLSelectElement).value as "bar" | "half")}>
          <option value="bar">per bar</option>
          <option value="half">per half bar</option>
        </select>
      </label>
      <button
        type="button"
        class="tool"
        disabled={!hasClip || chords.length === 0}
        aria-keyshortcuts="Shift+F"
        onClick={() => feel.fitToChords()}
        title="Move the selection's (or the clip's) clashing notes onto the chords (Shift F)"
      >
        Fit to chords
      </button>
      <label class="tool-field">
        <span class="visually-hidden">Chromatic notes kept when fitting</span>
        <select
          value={String(feel.chromaticAllowance.value)}
          onChange={(e) => (feel.chromaticAllowance.value = Number((e.target as HTMLSelectElement).value))}
        >
          {allowances.map(([v, label]) => (
            <option key={v} value={String(v)}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label class="tool-field toggle" title="Play the chord lane on its own track">
        <input
          type="checkbox"
          checked={feel.auditionChords.value}
          onChange={(e) => {
            feel.auditionChords.value = (e.target as HTMLInputElement).checked;
            model.feelChanged();
          }}
        />
        Play chords
      </label>
      {groupings.length > 1 && (
        <label class="tool-field" title="How each bar is felt">
          Groups
          <select
            aria-label="Beat groups"
            value={groupsText(groups)}
            onChange={(e) => {
              const chosen = groupings.find((g) => groupsText(g) === (e.target as HTMLSelectElement).value) ?? null;
              model.updateMusic({ grouping: chosen });
            }}
          >
            {groupings.map((g) => (
              <option key={groupsText(g)} value={groupsText(g)}>
                {groupsText(g)}
              </option>
            ))}
          </select>
        </label>
      )}
      {paletteOpen && (
        <div class="palette" role="group" aria-label={`Chords in ${music.key} ${music.scale}`}>
          {paletteFor(music.key, music.scale).map((name) => (
            <button key={name} type="button" class="chip" onClick={() => addChord(name)}>
              {name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
