// The feel tools over the roll: swing, humanise, accents and grooves, each on the selection (or the
// whole clip) with an amount. Dragging the amount shows the result on the roll; Apply makes it one
// edit, Esc leaves the notes as they were.

import type { Signal } from "@preact/signals";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { accentPresets, swingRange, type SwingGrid } from "../music/feel";
import type { AppModel } from "../state/appModel";
import { feelToolLabels, type FeelTool } from "../state/feelModel";

const tools: readonly FeelTool[] = ["swing", "humanise", "accents", "groove"];

/** Keys a range input uses for itself, which must not reach the page's shortcuts (arrows move notes there). */
const sliderKeys = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

/** An amount kept as a share of 1, shown and dragged as a percentage. */
function shareAmount(share: Signal<number>) {
  const percent = Math.round(share.value * 100);
  return { value: percent, min: 0, max: 100, step: 1, text: `${percent} %`, set: (v: number) => (share.value = v / 100) };
}

export function FeelStrip({ model }: { model: AppModel }) {
  const feel = model.feel;
  const toolRef = useRef<HTMLSelectElement>(null);
  const [grooveName, setGrooveName] = useState("");
  const open = feel.open.value;
  // Focus moves as the strip appears, before it is painted: keys pressed right after F reach it.
  useLayoutEffect(() => {
    if (open) toolRef.current?.focus();
    else feel.clearPreview();
  }, [open, feel]);
  if (!open) return null;

  const tool = feel.tool.value;
  const target = model.selection.value.size > 0 ? `${model.selection.value.size} selected notes` : "the whole clip";
  const amount = (() => {
    switch (tool) {
      case "swing":
        return {
          value: feel.swingPercent.value,
          min: swingRange.min,
          max: swingRange.max,
          step: 1,
          text: `${feel.swingPercent.value} %`,
          set: (v: number) => (feel.swingPercent.value = v),
        };
      case "humanise":
        return shareAmount(feel.humaniseAmount);
      case "accents":
        return shareAmount(feel.accentAmount);
      case "groove":
        return shareAmount(feel.grooveAmount);
    }
  })();
  const close = () => {
    feel.clearPreview();
    feel.open.value = false;
    // The strip goes away with the focus in it: the roll takes it back, where F opened the strip.
    document.querySelector<HTMLElement>(".roll canvas")?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (
      e.key === "Enter" &&
      !(e.target instanceof HTMLButtonElement) &&
      !(e.target instanceof HTMLInputElement && e.target.type === "text")
    ) {
      e.preventDefault();
      e.stopPropagation();
      feel.applyTool();
    } else if (e.target instanceof HTMLInputElement && e.target.type === "range" && sliderKeys.has(e.key)) {
      e.stopPropagation();
    }
  };
  const pickMidi = async () => {
    const got = await model.pickFile();
    if (got !== null) feel.grooveFromMidi(got.name, got.base64);
  };

  return (
    <div class="feel-strip" role="toolbar" aria-label="Feel" onKeyDown={onKeyDown}>
      <label class="tool-field">
        Feel
        <select
          ref={toolRef}
          aria-label="Feel tool"
          value={tool}
          onChange={(e) => {
            feel.tool.value = (e.target as HTMLSelectElement).value as FeelTool;
            feel.clearPreview();
          }}
        >
          {tools.map((t) => (
            <option key={t} value={t}>
              {feelToolLabels[t]}
            </option>
          ))}
        </select>
      </label>
      {tool === "swing" && (
        <label class="tool-field">
          on
          <select
            aria-label="Swing grid"
            value={feel.swingGrid.value}
            onChange={(e) => {
              feel.swingGrid.value = (e.target as HTMLSelectElement).value as SwingGrid;
              feel.showPreview();
            }}
          >
            <option value="8th">8ths</option>
            <option value="16th">16ths</option>
          </select>
        </label>
      )}
      {tool === "humanise" && (
        <label class="tool-field" title="The same seed gives the same result">
          Seed
          <input
            type="number"
            class="seed"
            aria-label="Humanise seed"
            min={1}
            max={99999}
            value={feel.humaniseSeed.value}
            onChange={(e) => {
              const v = Math.round(Number((e.target as HTMLInputElement).value));
              if (Number.isFinite(v) && v >= 0) feel.humaniseSeed.value = v;
              feel.showPreview();
            }}
          />
          <button
            type="button"
            class="tool"
            title="A new seed"
            onClick={() => {
              feel.newSeed();
              feel.showPreview();
            }}
          >
            New
          </button>
        </label>
      )}
      {tool === "accents" && (
        <label class="tool-field">
          Shape
          <select
            aria-label="Accent shape"
            value={feel.accentPreset.value}
            onChange={(e) => {
              feel.accentPreset.value = (e.target as HTMLSelectElement).value;
              feel.showPreview();
            }}
          >
            {accentPresets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
      )}
      {tool === "groove" && (
        <>
          <label class="tool-field">
            Groove
            <select
              aria-label="Groove"
              value={feel.grooveName.value ?? ""}
              onChange={(e) => {
                feel.grooveName.value = (e.target as HTMLSelectElement).value || null;
                feel.showPreview();
              }}
            >
              {feel.grooves.value.length === 0 && <option value="">No grooves yet</option>}
              {feel.grooves.value.map((g) => (
                <option key={g.name} value={g.name}>
                  {g.name} ({g.noteCount} notes)
                </option>
              ))}
            </select>
          </label>
          <input
            type="text"
            class="groove-name"
            aria-label="New groove's name"
            placeholder="Name"
            value={grooveName}
            onInput={(e) => setGrooveName((e.target as HTMLInputElement).value)}
          />
          <button
            type="button"
            class="tool"
            title="Take a groove from the selected notes (a recording of your playing)"
            onClick={() => {
              if (feel.grooveFromSelection(grooveName || "My groove")) setGrooveName("");
            }}
          >
            From selection
          </button>
          <button type="button" class="tool" title="Take a groove from a MIDI file" onClick={() => void pickMidi()}>
            From file…
          </button>
          {feel.grooveName.value !== null && (
            <button type="button" class="tool" title="Forget this groove" onClick={() => feel.removeGroove(feel.grooveName.value ?? "")}>
              Forget
            </button>
          )}
        </>
      )}
      <label class="tool-field amount">
        Amount
        <input
          type="range"
          aria-label={`${feelToolLabels[tool]} amount`}
          aria-valuetext={amount.text}
          min={amount.min}
          max={amount.max}
          step={amount.step}
          value={amount.value}
          onInput={(e) => {
            amount.set(Number((e.target as HTMLInputElement).value));
            feel.showPreview();
          }}
        />
        <output class="amount-value">{amount.text}</output>
      </label>
      <button type="button" class="tool apply" title={`Apply to ${target} (Enter)`} onClick={() => feel.applyTool()}>
        Apply
      </button>
      <button type="button" class="tool" title="Close, leaving the notes as they are (Esc)" onClick={close}>
        Close
      </button>
      <span class="muted feel-target">{feel.preview.value !== null ? `Preview on ${target}` : `On ${target}`}</span>
    </div>
  );
}
