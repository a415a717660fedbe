// Under Generate: whether it asks for several variations onto cards, how many, and what the N
// requests will cost in tokens before anything is sent.

import type { AppModel } from "../../state/appModel";
import { estimateTokens, mostVariations, tokensText } from "../../state/variationRun";

export function VariationChooser({ model }: { model: AppModel }) {
  const variations = model.variations;
  const open = variations.open.value;
  const count = model.settings.value.variations;
  // Read here so the estimate follows the idea and the settings as they are typed.
  void model.prompt.value;
  const preview = open ? model.variationPreview() : null;
  const service = model.activeService.value;
  const music = model.settings.value.music;
  const expected = {
    notes: Math.max(music.parts.length, 3) * (music.bars ?? 8) * 6,
    tracks: Math.max(music.parts.length, 3),
  };
  const estimate = preview === null ? null : estimateTokens(preview.input, service?.structured ?? true, expected, count);
  return (
    <div class="variation-chooser">
      <label class="variation-toggle" title="Generate asks for several answers at once, each on its own card to hear and compare (V)">
        <input
          type="checkbox"
          id="variations-on"
          checked={open}
          aria-keyshortcuts="V"
          onChange={(e) => {
            if ((e.target as HTMLInputElement).checked) variations.open.value = true;
            else void variations.close();
          }}
        />
        Variations
      </label>
      <label class="tool-field">
        <span class="visually-hidden">How many variations</span>
        <select
          id="variation-count"
          value={String(count)}
          disabled={!open}
          onChange={(e) => model.updatePreferences({ variations: Number((e.target as HTMLSelectElement).value) })}
        >
          {Array.from({ length: mostVariations }, (_, i) => i + 1).map((n) => (
            <option key={n} value={String(n)}>
              {n}
            </option>
          ))}
        </select>
      </label>
      {estimate !== null && (
        <span class="muted variation-cost" id="variation-cost" title="Estimated tokens for the requests Generate will send">
          {tokensText(estimate, count)}
        </span>
      )}
    </div>
  );
}
