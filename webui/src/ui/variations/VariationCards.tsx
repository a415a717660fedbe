// The variation cards above the roll: card 0 is the clip on the roll, the others the answers as
// they arrive, each with a small roll, its parts with their figures, and where it stands.

import { useMemo, useState } from "preact/hooks";
import { withIds, type Clip } from "../../music/clip";
import { clipFigures, type PartFigures } from "../../music/figures";
import { groupsFor, type BeatGroups } from "../../music/meter";
import type { ModelClip } from "../../music/schema";
import type { TimeSignature } from "../../music/theory";
import type { AppModel } from "../../state/appModel";
import type { VariationCard } from "../../state/variations";
import type { PartSteering } from "../../music/figures";
import { measuredAgainst, partsSteered, reasonOf } from "../../music/steering";
import { trackColour } from "../trackColours";
import { VariationHistory } from "./VariationHistory";

const statusWords: Record<VariationCard["status"], string> = {
  waiting: "waiting",
  arriving: "arriving",
  done: "done",
  failed: "failed",
  cancelled: "cancelled",
};

export function VariationCards({ model }: { model: AppModel }) {
  const variations = model.variations;
  const [historyOpen, setHistoryOpen] = useState(false);
  if (!variations.open.value) return null;
  const cards = variations.cards.value;
  const heard = variations.auditioning.value;
  const focused = variations.focused.value;
  const timeSig = model.timing.value.timeSig;
  const groups = groupsFor(timeSig, model.settings.value.music.grouping);
  const running = cards.some((c) => c.status === "waiting" || c.status === "arriving");
  const roll = model.clip.value;
  const steering = variations.request.value?.steering ?? [];
  return (
    <section class="variations" aria-label="Variations">
      <div class="variations-head">
        <h2 class="variations-title">Variations</h2>
        <span class="muted variations-hint">
          {cards.length === 0
            ? "Generate asks for them here."
            : "1–8 hear a card (again stops) · ←/→ switch at the same bar · Enter takes the chosen one"}
        </span>
        {running && (
          <button type="button" class="tool" id="cancel-variations" onClick={() => variations.cancelAll()}>
            Cancel all
          </button>
        )}
        <button
          type="button"
          class="tool"
          id="variation-loop"
          aria-pressed={variations.loop.value}
          title="A card heard to its end starts again"
          onClick={() => (variations.loop.value = !variations.loop.value)}
        >
          Loop
        </button>
        <button
          type="button"
          class="tool"
          id="variation-history-toggle"
          aria-expanded={historyOpen}
          onClick={() => setHistoryOpen(!historyOpen)}
          title="Every variation this project asked for"
        >
          History ({model.variationRecords.value.length})
        </button>
        <button type="button" class="tool" onClick={() => void variations.close()} title="Hide the cards (V)">
          Close
        </button>
      </div>
      {historyOpen && <VariationHistory model={model} />}
      <ol class="variation-cards">
        <li class={heard === 0 ? "variation-card roll-card heard" : "variation-card roll-card"}>
          <div class="card-head">
            <span class="card-key" aria-hidden="true">
              0
            </span>
            <span class="card-name">On the roll</span>
          </div>
          <CardBody clip={roll} timeSig={timeSig} groups={groups} />
          <div class="card-buttons">
            <button
              type="button"
              class="tool"
              aria-pressed={heard === 0}
              disabled={roll === null}
              onClick={() => void variations.hear(0)}
              aria-keyshortcuts="0"
            >
              {heard === 0 ? "Stop" : "Hear"}
            </button>
          </div>
        </li>
        {cards.map((card) => (
          <li
            key={card.id}
            class={[
              "variation-card",
              `status-${card.status}`,
              heard === card.number ? "heard" : "",
              focused === card.number && heard === null ? "focused" : "",
            ].join(" ")}
            data-card={card.number}
            data-notes={card.clip === null ? 0 : card.clip.tracks.reduce((n, t) => n + t.notes.length, 0)}
            aria-label={`Variation ${card.number}, ${statusWords[card.status]}`}
          >
            <div class="card-head">
              <span class="card-key" aria-hidden="true">
                {card.number}
              </span>
              {/* The key badge carries the number on a narrow card; a screen reader hears the whole name from the card. */}
              <span class={`card-status ${card.status}`}>{statusWords[card.status]}</span>
              {(card.status === "waiting" || card.status === "arriving") && (
                <button
                  type="button"
                  class="card-cancel"
                  aria-label={`Cancel variation ${card.number}`}
                  title="Cancel this one"
                  onClick={() => variations.cancel(card.number)}
                >
                  ×
                </button>
              )}
            </div>
            <CardBody clip={card.clip} timeSig={timeSig} groups={groups} steering={card.status === "done" ? steering : []} />
            {card.status === "done" && reasonOf(card.replyText) !== "" && <p class="card-reason">{reasonOf(card.replyText)}</p>}
            {card.note !== "" && <p class={card.status === "failed" ? "card-note error" : "card-note"}>{card.note}</p>}
            <div class="card-buttons">
              <button
                type="button"
                class="tool"
                aria-pressed={heard === card.number}
                disabled={card.clip === null}
                aria-keyshortcuts={String(card.number)}
                onClick={() => void variations.hear(card.number)}
              >
                {heard === card.number ? "Stop" : "Hear"}
              </button>
              <button type="button" class="tool" disabled={card.status !== "done"} onClick={() => void variations.pick(card.number)}>
                Take
              </button>
              <button
                type="button"
                class="tool"
                disabled={card.status !== "done"}
                title="Save this variation as a take, without changing the roll"
                onClick={() => void model.keepVariation(card.number)}
              >
                Keep
              </button>
              <button
                type="button"
                class="tool"
                disabled={card.status !== "done" || running}
                title="Ask for new variations that start from this one, with the same settings"
                onClick={() => void model.moreLikeThis(card.number)}
              >
                More like this
              </button>
            </div>
          </li>
        ))}
      </ol>
    </section>
  );
}

/** Ids for measuring only: nothing keeps them, so a counter will do. */
function countingIds(): () => string {
  let n = 0;
  return () => String(++n);
}

function CardBody({
  clip,
  timeSig,
  groups,
  steering = [],
}: {
  clip: ModelClip | Clip | null;
  timeSig: TimeSignature;
  groups: BeatGroups;
  steering?: readonly PartSteering[];
}) {
  const figures = useMemo(
    () =>
      clip === null
        ? []
        : clipFigures("id" in (clip.tracks[0] ?? {}) ? (clip as Clip) : withIds(clip, countingIds()), timeSig, groups).parts,
    [clip, timeSig, groups],
  );
  return (
    <>
      <MiniRoll clip={clip} />
      <ul class="card-parts">
        {figures.map((f, i) => (
          <PartLine key={i} figures={f} index={i} />
        ))}
      </ul>
      {steering.length > 0 && figures.length > 0 && (
        <ul class="card-measured" aria-label="Measured against asked">
          {steering.flatMap((asked) =>
            partsSteered(asked, figures).flatMap((got) =>
              measuredAgainst(asked, got).map((m) => (
                <li key={`${got.name}-${m.figure}`} class={m.met ? "met" : "missed"}>
                  <span aria-hidden="true">{m.met ? "✓" : "✗"}</span> {got.name} {m.figure} {m.measured}{" "}
                  <span class="muted">(asked {m.asked})</span>
                </li>
              )),
            ),
          )}
        </ul>
      )}
    </>
  );
}

function PartLine({ figures, index }: { figures: PartFigures; index: number }) {
  const perBar = Math.round(figures.density * 10) / 10;
  const where = figures.register === null || figures.isDrums ? "" : ` · ${figures.register.lowestName}–${figures.register.highestName}`;
  return (
    <li>
      <span class="swatch" style={{ background: trackColour(index) }} aria-hidden="true" />
      {figures.name} <span class="muted">{`${perBar}/bar${where}`}</span>
    </li>
  );
}

/** The clip in a small box: time across, pitch up, one colour a track. */
function MiniRoll({ clip }: { clip: ModelClip | Clip | null }) {
  const shape = useMemo(() => {
    if (clip === null) return null;
    let low = 127;
    let high = 0;
    let end = clip.lengthBeats;
    for (const t of clip.tracks)
      for (const n of t.notes) {
        low = Math.min(low, n.pitch);
        high = Math.max(high, n.pitch);
        end = Math.max(end, n.start + n.duration);
      }
    if (high < low) return null;
    return { low: low - 1, span: high - low + 3, end: Math.max(1, end) };
  }, [clip]);
  if (clip === null || shape === null) return <div class="mini-roll empty" aria-hidden="true" />;
  return (
    <svg class="mini-roll" viewBox="0 0 200 60" preserveAspectRatio="none" aria-hidden="true">
      {clip.tracks.map((t, ti) =>
        t.notes.map((n, ni) => (
          <rect
            key={`${ti}-${ni}`}
            x={(n.start / shape.end) * 200}
            y={60 - ((n.pitch - shape.low + 1) / shape.span) * 60}
            width={Math.max(1, (n.duration / shape.end) * 200)}
            height={Math.max(1.5, 60 / shape.span)}
            fill={trackColour(ti)}
          />
        )),
      )}
    </svg>
  );
}
