// Which parts the model writes: the usual four as toggles, plus any General MIDI instrument found
// by typing part of its name.

import { useState } from "preact/hooks";
import { programName, searchPrograms } from "../music/generalMidi";
import type { PartRequest } from "../music/prompt";

const roles = [
  { role: "melody", label: "Melody" },
  { role: "chords", label: "Chords" },
  { role: "bass", label: "Bass" },
  { role: "drums", label: "Drums" },
] as const;

interface Props {
  parts: readonly PartRequest[];
  onChange: (parts: PartRequest[]) => void;
}

export function PartsPicker({ parts, onChange }: Props) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const has = (role: string) => parts.some((p) => p.role === role);
  const toggle = (role: (typeof roles)[number]["role"]) =>
    onChange(has(role) ? parts.filter((p) => p.role !== role) : [...parts, { role }]);
  const programs = parts.filter((p) => p.role === "program");
  const matches = query.trim() === "" ? [] : searchPrograms(query).slice(0, 8);
  const add = (program: number) => {
    if (!programs.some((p) => p.program === program)) onChange([...parts, { role: "program", program }]);
    setQuery("");
    setActive(0);
  };
  return (
    <fieldset class="parts">
      <legend>Parts</legend>
      <div class="chips">
        {roles.map((r) => (
          <button
            key={r.role}
            type="button"
            class={has(r.role) ? "chip on" : "chip"}
            aria-pressed={has(r.role)}
            onClick={() => toggle(r.role)}
          >
            {r.label}
          </button>
        ))}
        {programs.map((p) => (
          <button
            key={`p${p.program}`}
            type="button"
            class="chip on"
            title={`Remove ${programName(p.program ?? 0)}`}
            aria-label={`Remove ${programName(p.program ?? 0)}`}
            onClick={() => onChange(parts.filter((q) => q !== p))}
          >
            {programName(p.program ?? 0)} ×
          </button>
        ))}
      </div>
      <div class="combo">
        <input
          type="search"
          placeholder="Add an instrument…"
          aria-label="Add an instrument by name"
          role="combobox"
          list={undefined}
          aria-expanded={matches.length > 0}
          aria-controls="program-matches"
          value={query}
          onInput={(e) => {
            setQuery((e.target as HTMLInputElement).value);
            setActive(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setActive((a) => Math.min(matches.length - 1, a + 1));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setActive((a) => Math.max(0, a - 1));
            } else if (e.key === "Enter" && matches[active] !== undefined) {
              e.preventDefault();
              add(matches[active].program);
            } else if (e.key === "Escape") {
              setQuery("");
            }
          }}
        />
        {matches.length > 0 && (
          <ul id="program-matches" class="matches" role="listbox">
            {matches.map((m, i) => (
              <li
                key={m.program}
                role="option"
                aria-selected={i === active}
                class={i === active ? "active" : ""}
                onMouseDown={(e) => {
                  e.preventDefault();
                  add(m.program);
                }}
              >
                {m.name}
              </li>
            ))}
          </ul>
        )}
      </div>
    </fieldset>
  );
}
