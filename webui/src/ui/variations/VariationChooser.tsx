// Under Generate: how many answers it asks for (one onto the roll, several onto the variation
// cards), the steering, and what the N requests will cost in tokens before anything is sent.

import type { AppModel } from "../../state/appModel";
import type { SteeringChoice } from "../../music/steering";
import { estimateTokens, mostVariations, tokensText } from "../../state/variationRun";
import { limitWarning } from "../../services/rateLimits";

/** Each steering control: its label, its choices in words, and what it asks in numbers (the tooltip). */
const controls: ReadonlyArray<{ key: keyof SteeringChoice; label: string; choices: ReadonlyArray<[string, string]>; title: string }> = [
  {
    key: "density",
    label: "Notes",
    choices: [
      ["", "as they come"],
      ["sparser", "sparser"],
      ["busier", "busier"],
    ],
    title: "Notes per bar: busier asks 1.5 to 2 times each part's count on the roll, sparser half to three quarters",
  },
  {
    key: "register",
    label: "Range",
    choices: [
      ["", "as it comes"],
      ["lower", "an octave lower"],
      ["higher", "an octave higher"],
    ],
    title: "Each part's lowest and highest notes, an octave from the roll's",
  },
  {
    key: "complexity",
    label: "Rhythm",
    choices: [
      ["", "as it comes"],
      ["simpler", "simpler"],
      ["syncopated", "syncopated"],
    ],
    title: "Simpler: at most 15% of onsets off the beat; syncopated: 35 to 60%",
  },
  {
    key: "repetition",
    label: "Repeats",
    choices: [
      ["", "as they come"],
      ["less", "fewer"],
      ["more", "more"],
    ],
    title: "Bars repeating an earlier bar exactly: fewer is at most 25%, more is 50 to 75%",
  },
  {
    key: "closeness",
    label: "More like this",
    choices: [
      ["close", "stays close"],
      ["loose", "goes further"],
    ],
    title: "How much of a card the new ones keep: about 70% of its notes, or 30% or less",
  },
];

export function VariationChooser({ model }: { model: AppModel }) {
  const variations = model.variations;
  const open = variations.open.value;
  const count = model.settings.value.variations;
  // Read here so the estimate follows the idea and the settings as they are typed.
  void model.prompt.value;
  void variations.steering.value;
  const preview = model.variationPreview();
  const service = model.activeService.value;
  const music = model.settings.value.music;
  const expected = {
    notes: Math.max(music.parts.length, 3) * (music.bars ?? 8) * 6,
    tracks: Math.max(music.parts.length, 3),
  };
  const estimate = preview === null ? null : estimateTokens(preview.input, service?.structured ?? true, expected, count);
  const told = variations.limits.value;
  const warning =
    estimate === null || told === null || told.serviceId !== service?.id
      ? null
      : limitWarning(told.limits, count, estimate.inEach, estimate.outEach);
  return (
    <div class="variation-chooser">
      <label
        class="tool-field"
        title="How many answers Generate asks for at once: one lands straight on the roll, more go onto cards to hear and compare"
      >
        Answers
        <select
          id="variation-count"
          value={String(count)}
          onChange={(e) => model.updatePreferences({ variations: Number((e.target as HTMLSelectElement).value) })}
        >
          {Array.from({ length: mostVariations }, (_, i) => i + 1).map((n) => (
            <option key={n} value={String(n)}>
              {n}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        class="tool"
        id="variations-on"
        aria-pressed={open}
        aria-keyshortcuts="V"
        title="Show or hide the variation cards and their history (V)"
        onClick={() => {
          if (open) void variations.close();
          else variations.open.value = true;
        }}
      >
        Cards
      </button>
      {estimate !== null && (
        <span class="muted variation-cost" id="variation-cost" title="Estimated tokens for the requests Generate will send">
          {tokensText(estimate, count)}
        </span>
      )}
      {warning !== null && (
        <span class="variation-cost variation-limit" id="variation-limit" role="note">
          {warning}
        </span>
      )}
      {open && (
        <div class="steering" role="group" aria-label="Steering">
          {controls.map((c) => (
            <label key={c.key} class="tool-field" title={c.title}>
              {c.label}
              <select
                id={`steer-${c.key}`}
                value={variations.steering.value[c.key]}
                onChange={(e) =>
                  (variations.steering.value = { ...variations.steering.value, [c.key]: (e.target as HTMLSelectElement).value })
                }
              >
                {c.choices.map(([value, words]) => (
                  <option key={value} value={value}>
                    {words}
                  </option>
                ))}
              </select>
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
