// The clip's notes as a plain table, in place of the roll for those who prefer it: one row a note,
// in time order, each cell editable (the note by name, bar and beat, length, velocity), each change
// one undoable edit like any other.

import { useRef } from "preact/hooks";
import type { Clip } from "../music/clip";
import { describeLength, noteName } from "../music/describe";
import { deleteNotes, gridSizes, moveNotes, resizeNotes, setVelocity } from "../music/edits";
import { drumKeyByName, drumShortName, firstDrumKey, lastDrumKey } from "../music/generalMidi";
import { beatsPerBar, noteNameToMidi } from "../music/theory";
import type { AppModel } from "../state/appModel";
import { focusSomewhereSensible } from "./Sheet";

/** Rows drawn at most; a longer clip says how many more there are. */
const maxRows = 2000;

/**
 * `arriving`: an answer is on its way and `clip` is the clip as it would land; the notes it brings
 * (all of them when null) are marked, and nothing can be changed until it lands.
 */
export function RollTable({
  clip,
  model,
  arriving,
}: {
  clip: Clip | null;
  model: AppModel;
  arriving?: ReadonlySet<string> | null | undefined;
}) {
  const body = useRef<HTMLTableSectionElement>(null);
  if (clip === null || clip.tracks.every((t) => t.notes.length === 0)) {
    return (
      <div class="roll-table">
        <p class="muted roll-table-empty" tabIndex={0}>
          No notes yet. Generate, record or open a MIDI file.
        </p>
      </div>
    );
  }
  const wording = model.wording();
  const timeSig = wording.timeSig;
  const barBeats = beatsPerBar(timeSig);
  const unit = 4 / timeSig[1];
  const rows = clip.tracks
    .flatMap((track) => track.notes.map((note) => ({ track, note })))
    .sort((a, b) => a.note.start - b.note.start || b.note.pitch - a.note.pitch);
  const lengths = gridSizes(timeSig).map((g) => g.beats);
  const cursor = model.cursorNote.value;

  const say = (text: string) => (model.notice.value = { kind: "error", text });
  const waiting = arriving !== undefined;
  const isArriving = (id: string): boolean => waiting && (arriving === null || arriving.has(id));
  return (
    <div class={waiting ? "roll-table waiting" : "roll-table"}>
      {/* A disabled fieldset holds every cell still while the answer arrives. */}
      <fieldset disabled={waiting}>
        <table>
          <caption class="visually-hidden">
            {waiting
              ? "Notes of the clip and of the answer arriving, in time order"
              : "Notes of the clip, in time order; every cell can be changed"}
          </caption>
          <thead>
            <tr>
              <th scope="col">Track</th>
              <th scope="col">Note</th>
              <th scope="col">Bar</th>
              <th scope="col">Beat</th>
              <th scope="col">Length</th>
              <th scope="col">Velocity</th>
              <th scope="col">
                <span class="visually-hidden">Delete</span>
              </th>
            </tr>
          </thead>
          <tbody ref={body}>
            {rows.slice(0, maxRows).map(({ track, note }, i) => {
              const name = noteName(note.pitch, track.isDrums, wording);
              const bar = Math.floor(note.start / barBeats + 1e-9);
              const beat = Math.round(((note.start - bar * barBeats) / unit + 1) * 1000) / 1000;
              const label = `${name}, ${track.name}, row ${i + 1}`;
              return (
                <tr
                  key={note.id}
                  class={[note.id === cursor ? "current" : "", isArriving(note.id) ? "arriving" : ""].join(" ").trim() || undefined}
                  onFocusCapture={() => (model.cursorNote.value = note.id)}
                >
                  <th scope="row">{track.name}</th>
                  <td>
                    <input
                      type="text"
                      class="cell-note"
                      value={name}
                      aria-label={`Note of ${label}`}
                      onChange={(e) => {
                        const text = (e.target as HTMLInputElement).value;
                        const pitch = track.isDrums ? drumByName(text) : noteNameToMidi(text);
                        if (pitch === null) {
                          (e.target as HTMLInputElement).value = name;
                          say(
                            `“${text}” is not a ${track.isDrums ? "drum or " : ""}note name (like E4 or F#3${track.isDrums ? ", or Snare" : ""}).`,
                          );
                          return;
                        }
                        model.edit(moveNotes([note.id], 0, pitch - note.pitch));
                      }}
                    />
                  </td>
                  <td>
                    <input
                      type="number"
                      class="cell-bar"
                      min={1}
                      step={1}
                      value={bar + 1}
                      aria-label={`Bar of ${label}`}
                      onChange={(e) => {
                        const to = Math.round(Number((e.target as HTMLInputElement).value));
                        if (!(to >= 1)) return;
                        model.edit(moveNotes([note.id], (to - 1 - bar) * barBeats, 0));
                      }}
                    />
                  </td>
                  <td>
                    <input
                      type="number"
                      class="cell-beat"
                      min={1}
                      max={timeSig[0] + 0.999}
                      step="any"
                      value={beat}
                      aria-label={`Beat of ${label}`}
                      onChange={(e) => {
                        const to = Number((e.target as HTMLInputElement).value);
                        if (!(to >= 1 && to < timeSig[0] + 1)) return;
                        model.edit(moveNotes([note.id], bar * barBeats + (to - 1) * unit - note.start, 0));
                      }}
                    />
                  </td>
                  <td>
                    <select
                      aria-label={`Length of ${label}`}
                      value={String(note.duration)}
                      onChange={(e) => model.edit(resizeNotes([note.id], Number((e.target as HTMLSelectElement).value) - note.duration))}
                    >
                      {[...new Set([...lengths, note.duration])]
                        .sort((a, b) => b - a)
                        .map((b) => (
                          <option key={b} value={String(b)}>
                            {describeLength(b)}
                          </option>
                        ))}
                    </select>
                  </td>
                  <td>
                    <input
                      type="number"
                      class="cell-velocity"
                      min={1}
                      max={127}
                      value={note.velocity}
                      aria-label={`Velocity of ${label}`}
                      onChange={(e) => {
                        const to = Math.round(Number((e.target as HTMLInputElement).value));
                        if (to >= 1 && to <= 127) model.edit(setVelocity([note.id], { value: to }));
                      }}
                    />
                  </td>
                  <td>
                    <button
                      type="button"
                      class="tool"
                      onClick={() => {
                        // The focus goes to the next row's delete button, or the one before, never to the page.
                        const buttons = [...(body.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
                        const next = buttons[i + 1] !== undefined ? i : i - 1;
                        model.edit(deleteNotes([note.id]));
                        requestAnimationFrame(() => {
                          const now = [...(body.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
                          const target = now[next];
                          if (target !== undefined) target.focus();
                          else focusSomewhereSensible();
                        });
                      }}
                    >
                      Delete<span class="visually-hidden"> {label}</span>
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </fieldset>
      {rows.length > maxRows && <p class="muted">{rows.length - maxRows} more notes are not listed; the roll shows them all.</p>}
    </div>
  );
}

/** A drum by the name the table shows ("Snare"), its General MIDI name, or a note name. */
function drumByName(text: string): number | null {
  const wanted = text.trim().toLowerCase();
  for (let key = firstDrumKey; key <= lastDrumKey; ++key) if (drumShortName(key).toLowerCase() === wanted) return key;
  return drumKeyByName(text) ?? noteNameToMidi(text);
}
