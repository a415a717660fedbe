// Every variation the project asked for, newest first: found by the idea's words, filtered by
// part, opened again from its stored answer (no request), or asked again with its seed.

import { useMemo, useState } from "preact/hooks";
import type { AppModel } from "../../state/appModel";
import { searchRecords, type VariationEntry } from "../../state/variationHistory";

/** Rows drawn at once; the search narrows a long history. */
const shownRows = 60;

/** One formatter for every row: making one per date costs milliseconds each. */
let whenFormat: Intl.DateTimeFormat | null = null;
function when(time: number): string {
  whenFormat ??= new Intl.DateTimeFormat([], { dateStyle: "short", timeStyle: "short" });
  return whenFormat.format(new Date(time));
}

/** What a row was asked of, also its tooltip where the column cuts it short. */
function facts(r: VariationEntry): string {
  const seed = r.seed === null ? " · no seed" : ` · seed ${r.seed}`;
  const kept = r.missing === true ? " · answer missing from storage" : r.answerKept ? "" : " · notes only";
  return `${r.label} · ${r.parts.join(", ")} · ${r.model}${seed}${kept}`;
}

export function VariationHistory({ model }: { model: AppModel }) {
  const records = model.variationRecords.value;
  const [text, setText] = useState("");
  const [part, setPart] = useState("");
  const parts = useMemo(() => [...new Set(records.flatMap((r) => r.parts))].sort((a, b) => a.localeCompare(b)), [records]);
  const found = useMemo(() => searchRecords(records, text, part).reverse(), [records, text, part]);
  return (
    <div class="variation-history" role="region" aria-label="Variation history">
      <div class="history-filters">
        <input
          type="search"
          id="variation-search"
          placeholder="Find by idea"
          aria-label="Find variations by the idea's words"
          value={text}
          onInput={(e) => setText((e.target as HTMLInputElement).value)}
        />
        <label class="tool-field">
          Part
          <select id="variation-part" value={part} onChange={(e) => setPart((e.target as HTMLSelectElement).value)}>
            <option value="">any</option>
            {parts.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </label>
        <span class="muted">
          {found.length} of {records.length}
        </span>
      </div>
      {found.length === 0 ? (
        <p class="muted history-empty">{records.length === 0 ? "No variations kept yet." : "None match."}</p>
      ) : (
        <ol class="history-rows">
          {found.slice(0, shownRows).map((r) => (
            <li key={r.id} class="history-row" data-record={r.id}>
              <span class="history-when">{when(r.time)}</span>
              <span class="history-idea" title={r.prompt}>
                {r.prompt === "" ? "(no idea)" : r.prompt}
              </span>
              <span class="muted history-facts" title={facts(r)}>
                {facts(r)}
              </span>
              <button
                type="button"
                class="tool"
                onClick={() => void model.openVariation(r.id)}
                title="Put these notes on the roll, from the stored answer"
              >
                Open
              </button>
              <button
                type="button"
                class="tool"
                onClick={() => void model.askAgainWithSeed(r.id)}
                title={
                  r.seed === null
                    ? "Send the same request again (this service takes no seed, so the answer will differ)"
                    : "Send the same request with the same seed (the service may still answer differently)"
                }
              >
                Ask again
              </button>
            </li>
          ))}
        </ol>
      )}
      {found.length > shownRows && <p class="muted history-more">{found.length - shownRows} older ones: narrow the search to find them.</p>}
    </div>
  );
}
