// What to ask for: the idea in words and the musical settings, then Generate.

import { useEffect, useRef, useState } from "preact/hooks";
import { partWords } from "../music/idea";
import { keyNames, scales, type ScaleId } from "../music/theory";
import type { AppModel } from "../state/appModel";
import { ActionsBar } from "./ActionsBar";
import { PartsPicker } from "./PartsPicker";
import { VariationChooser } from "./variations/VariationChooser";

export function PromptPanel({ model }: { model: AppModel }) {
  const music = model.settings.value.music;
  const host = model.host.value;
  const timing = model.timing.value;
  const request = model.request.value;
  const answerLine = model.shownAnswerLine.value;
  const [moreOpen, setMoreOpen] = useState(false);
  const moreSummary = [
    music.parts.length === 0
      ? request.sources.parts === "idea"
        ? "parts from your idea"
        : "parts open"
      : music.parts.map(partWords).join(", "),
    music.style.trim() === "" ? "" : music.style.trim(),
    music.adventurous < 0.34 ? "safe" : music.adventurous < 0.67 ? "balanced" : "wild",
  ]
    .filter((x) => x !== "")
    .join(" · ");
  const marked = (field: string): string | undefined => (request.disagreements.some((d) => d.field === field) ? "disagrees" : undefined);
  const generation = model.generation.value;
  const [now, setNow] = useState(performance.now());
  useEffect(() => {
    if (generation === null) return;
    const id = setInterval(() => setNow(performance.now()), 250);
    return () => clearInterval(id);
  }, [generation]);
  const elapsed = generation === null ? 0 : Math.max(0, Math.floor((now - generation.startedAt) / 1000));
  // Generate and Cancel take each other's place; the focus goes with them instead of falling to the page.
  const asking = generation !== null;
  const wasAsking = useRef(asking);
  useEffect(() => {
    if (wasAsking.current === asking) return;
    wasAsking.current = asking;
    if (document.activeElement !== document.body && document.activeElement !== null) return;
    document.getElementById(asking ? "cancel-generate" : "generate")?.focus();
  }, [asking]);
  const entries = model.project.value.entries;
  const again = entries.length > 0 && entries[entries.length - 1]?.prompt === model.prompt.value.trim();

  return (
    <section class="prompt-panel" aria-label="Ask for music">
      {/* What the idea says, read as it is typed, on the label's line: nothing below it (Generate
          above all) moves while the musician types. The whole of it is in the tooltip. */}
      <div class="idea-head">
        <label class="field-label" for="prompt">
          Idea
        </label>
        <p class="from-idea" aria-live="polite" title={request.fromIdea === "" ? undefined : `${request.fromIdea} — from your idea`}>
          {request.fromIdea !== "" && (
            <>
              {request.fromIdea} <span class="muted">— from your idea</span>
            </>
          )}
        </p>
      </div>
      <textarea
        id="prompt"
        rows={3}
        placeholder="A melancholic progression in D minor with a walking bass"
        value={model.prompt.value}
        onInput={(e) => (model.prompt.value = (e.target as HTMLTextAreaElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void model.generate();
          }
        }}
      />
      <div class="settings-grid">
        <label>
          Key
          <select
            aria-label="Key"
            class={marked("key")}
            value={music.key}
            onChange={(e) => model.updateMusic({ key: (e.target as HTMLSelectElement).value })}
          >
            <option value="">{request.sources.key === "idea" ? `${request.settings.key} (idea)` : "Open"}</option>
            {keyNames.map((k) => (
              <option key={k} value={k}>
                {k}
              </option>
            ))}
          </select>
        </label>
        <label>
          Scale
          <select
            aria-label="Scale"
            class={marked("key")}
            value={music.key === "" && request.sources.key === "idea" ? request.settings.scale : music.scale}
            disabled={music.key === ""}
            onChange={(e) => model.updateMusic({ scale: (e.target as HTMLSelectElement).value as ScaleId })}
          >
            {scales.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
        <label class="follow-chords" title="The scale shown on the roll and used to fit notes changes with each chord of the chord lane">
          <input
            type="checkbox"
            checked={music.followChords}
            onChange={(e) => model.updateMusic({ followChords: (e.target as HTMLInputElement).checked })}
          />
          Follow the chord lane
        </label>
        <label>
          Tempo
          <input
            type="number"
            class={marked("tempo")}
            min={20}
            max={400}
            step={1}
            value={music.tempo === null ? "" : Math.round(music.tempo * 100) / 100}
            placeholder={request.settings.tempo === null ? "Open" : String(Math.round(request.settings.tempo * 100) / 100)}
            title={
              music.tempo !== null
                ? "Your own tempo"
                : request.sources.tempo === "idea"
                  ? "From your idea"
                  : request.sources.tempo === "host"
                    ? "Following the host"
                    : "Left to the idea and the model"
            }
            onChange={(e) => {
              const text = (e.target as HTMLInputElement).value.trim();
              const v = Number(text);
              model.updateMusic({ tempo: text !== "" && Number.isFinite(v) && v >= 20 && v <= 400 ? v : null });
            }}
          />
        </label>
        <label>
          Bars
          <input
            type="number"
            class={marked("bars")}
            min={1}
            max={64}
            value={music.bars ?? ""}
            placeholder={request.settings.bars === null ? "Open" : String(request.settings.bars)}
            onChange={(e) => {
              const text = (e.target as HTMLInputElement).value.trim();
              const v = Math.round(Number(text));
              if (text === "") model.updateMusic({ bars: null });
              else if (v >= 1 && v <= 64) model.updateMusic({ bars: v });
            }}
          />
        </label>
      </div>
      {request.disagreements.map((d) => (
        <p key={`${d.field}:${d.ideaText}`} class="disagreement" role="note">
          <span>
            {d.setBy === "you" ? "Set" : "Host"}: {d.setText}; your idea says {d.ideaText}.
          </span>
          <button type="button" class={d.holds === "idea" ? "chip on" : "chip"} onClick={() => model.settle(d, "idea")}>
            Use {d.ideaText}
          </button>
          <button type="button" class={d.holds === "set" ? "chip on" : "chip"} onClick={() => model.settle(d, "set")}>
            Keep {d.setText}
          </button>
        </p>
      ))}
      <div class="timing-note">
        {music.tempo !== null
          ? "Your tempo"
          : request.sources.tempo === "idea"
            ? "Tempo from your idea"
            : host.bpm === null
              ? "No tempo from the host"
              : "Tempo from the host"}{" "}
        ·{" "}
        {request.settings.timeSig === null
          ? `${timing.timeSig[0]}/${timing.timeSig[1]} on the roll`
          : `${request.settings.timeSig[0]}/${request.settings.timeSig[1]}`}
        {music.tempo !== null && (
          <button type="button" class="link" onClick={() => model.updateMusic({ tempo: null })}>
            {host.bpm === null ? "Leave it open" : "Follow the host"}
          </button>
        )}
      </div>
      {/* Parts, style and approach fold away so Generate and the actions fit a small window. */}
      <details class="more-settings" open={moreOpen} onToggle={(e) => setMoreOpen((e.currentTarget as HTMLDetailsElement).open)}>
        <summary>
          <span class="more-title">Parts, style, approach</span> <span class="muted more-summary">{moreSummary}</span>
        </summary>
        {moreOpen && (
          <>
            <PartsPicker parts={music.parts} onChange={(parts) => model.updateMusic({ parts })} />
            <label class="field-label" for="style">
              Style
            </label>
            <input
              id="style"
              type="text"
              placeholder="lo-fi, film score, bossa nova…"
              value={music.style}
              onChange={(e) => model.updateMusic({ style: (e.target as HTMLInputElement).value })}
            />
            <label class="field-label" for="adventurous">
              Adventurous · <span class="muted">{adventureWord(music.adventurous)}</span>
            </label>
            <input
              id="adventurous"
              type="range"
              min={0}
              max={1}
              step={0.05}
              value={music.adventurous}
              aria-valuetext={adventureWord(music.adventurous)}
              onInput={(e) => model.updateMusic({ adventurous: Number((e.target as HTMLInputElement).value) })}
            />
          </>
        )}
      </details>
      <div class="generate-row">
        {generation === null ? (
          <button type="button" id="generate" class="primary" aria-keyshortcuts="Control+Enter" onClick={() => void model.generate()}>
            {again ? "Regenerate" : "Generate"}
          </button>
        ) : (
          <>
            <span class="working" aria-hidden="true">
              Asking the model… {elapsed} s
            </span>
            <button type="button" id="cancel-generate" class="secondary" aria-keyshortcuts="Escape" onClick={() => model.cancel()}>
              Cancel
            </button>
          </>
        )}
      </div>
      <VariationChooser model={model} />
      {answerLine !== "" && generation === null && (
        <p class="answer-line" aria-label="How the answer fits the request">
          {answerLine}
        </p>
      )}
      <ActionsBar model={model} />
    </section>
  );
}

function adventureWord(value: number): string {
  return value < 0.34 ? "safe" : value < 0.67 ? "balanced" : "wild";
}
