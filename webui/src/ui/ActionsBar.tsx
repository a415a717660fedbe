// Asking about the music already on the roll: the selection, or the whole clip when nothing is
// selected, goes to the model as context. Each answer lands as one undoable edit.

import { useState } from "preact/hooks";
import { actionLabels, type ActionKind } from "../music/actions";
import { programName } from "../music/generalMidi";
import type { PartRequest } from "../music/prompt";
import type { AppModel } from "../state/appModel";

const partChoices: ReadonlyArray<{ id: string; label: string; part: PartRequest }> = [
  { id: "bass", label: "Bass", part: { role: "bass" } },
  { id: "drums", label: "Drums", part: { role: "drums" } },
  { id: "melody", label: "Counter-melody", part: { role: "melody" } },
  { id: "chords", label: "Chords", part: { role: "chords" } },
];

export function ActionsBar({ model }: { model: AppModel }) {
  const [partId, setPartId] = useState("bass");
  const clip = model.clip.value;
  const busy = model.generation.value !== null;
  const hasNotes = clip !== null && clip.tracks.some((t) => t.notes.length > 0);
  const selected = model.selection.value.size;
  const programs = model.settings.value.music.parts.filter((p) => p.role === "program" && p.program !== undefined);
  const choices = [...partChoices, ...programs.map((p) => ({ id: `p${p.program ?? 0}`, label: programName(p.program ?? 0), part: p }))];
  const part = choices.find((c) => c.id === partId)?.part ?? { role: "bass" as const };
  const run = (kind: ActionKind) => void model.act(kind === "addPart" ? { kind, part } : { kind });
  const needsSelection = (kind: ActionKind) => kind === "vary" || kind === "fill";
  const context = selected > 0 ? `the ${selected} selected notes` : "the whole clip";
  return (
    <section class="actions" aria-label="Ask about the music on the roll">
      <div class="actions-head">With {hasNotes ? context : "the music on the roll"}:</div>
      <div class="action-buttons">
        {(["continue", "answer", "harmonise", "vary", "fill"] as const).map((kind) => (
          <button
            key={kind}
            type="button"
            class="chip"
            disabled={busy || !hasNotes || (needsSelection(kind) && selected === 0)}
            title={needsSelection(kind) && selected === 0 ? "Select notes first" : `${actionLabels[kind]}, using ${context}`}
            onClick={() => run(kind)}
          >
            {actionLabels[kind]}
          </button>
        ))}
      </div>
      <div class="row add-part">
        <select aria-label="Part to add" value={partId} onChange={(e) => setPartId((e.target as HTMLSelectElement).value)}>
          {choices.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
        <button type="button" class="secondary" disabled={busy || !hasNotes} onClick={() => run("addPart")}>
          Add part
        </button>
      </div>
    </section>
  );
}
