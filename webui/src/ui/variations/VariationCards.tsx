// The variation cards above the roll: card 0 is the clip on the roll, the others the answers as
// they arrive. Each card shows its number, where it stands, a small roll and its buttons first, so
// those stay in sight in a small window; its parts' figures, what was asked and why follow below,
// and the row scrolls on its own when they do not fit.

import { memo } from "preact/compat";
import { useEffect, useMemo, useRef } from "preact/hooks";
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

const noSteering: readonly PartSteering[] = [];

const hint = "1–8 hear a card (again stops) · ←/→ switch at the same bar · Enter uses the chosen one";

const statusWords: Record<VariationCard["status"], string> = {
  waiting: "waiting",
  arriving: "arriving",
  done: "done",
  failed: "failed",
  cancelled: "cancelled",
};

export function VariationCards({ model }: { model: AppModel }) {
  const variations = model.variations;
  const historyOpen = variations.historyOpen.value;
  const [numerator, denominator] = model.timing.value.timeSig;
  const grouping = model.settings.value.music.grouping;
  // The same meter keeps the same objects, so the cards (memoised) measure and draw only when their notes change.
  const timeSig = useMemo((): TimeSignature => [numerator, denominator], [numerator, denominator]);
  const groups = useMemo(() => groupsFor(timeSig, grouping), [timeSig, grouping?.join("+")]);
  if (!variations.open.value) return null;
  const cards = variations.cards.value;
  const heard = variations.auditioning.value;
  const focused = variations.focused.value;
  const running = cards.some((c) => c.status === "waiting" || c.status === "arriving");
  const roll = model.clip.value;
  const steering = variations.request.value?.steering ?? noSteering;
  return (
    <section class="variations" aria-label="Variations">
      <div class="variations-head">
        <h2 class="variations-title">Variations</h2>
        <span class="muted variations-hint" title={cards.length === 0 ? undefined : hint}>
          {cards.length === 0 ? "Generate asks for them here." : hint}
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
          aria-controls={historyOpen ? "variation-history" : undefined}
          onClick={() => {
            // One list at a time in the side column.
            if (!historyOpen) model.takes.panelOpen.value = false;
            variations.historyOpen.value = !historyOpen;
          }}
          title="Every variation this project asked for, beside the cards"
        >
          History ({model.variationRecords.value.length})
        </button>
        <button type="button" class="tool" onClick={() => void variations.close()} title="Hide the cards (V)">
          Close
        </button>
      </div>
      <ol class="variation-cards">
        <li class={heard === 0 ? "variation-card roll-card heard" : "variation-card roll-card"}>
          <div class="card-head">
            <span class="card-key" aria-hidden="true">
              0
            </span>
            <span class="card-name" title="The clip on the roll, to compare the others with">
              On the roll
            </span>
          </div>
          <MiniRoll clip={roll} />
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
          <CardFigures clip={roll} timeSig={timeSig} groups={groups} />
        </li>
        {cards.map((card) => (
          <Card
            key={card.id}
            card={card}
            heard={heard === card.number}
            focused={focused === card.number && heard === null}
            running={running}
            timeSig={timeSig}
            groups={groups}
            steering={steering}
            model={model}
          />
        ))}
      </ol>
    </section>
  );
}

/**
 * One answer's card. Memoised: a card is drawn again only when its own state changes, not when
 * another card's notes arrive, so four cards streaming cost four small redraws, not sixteen.
 */
const Card = memo(function Card({
  card,
  heard,
  focused,
  running,
  timeSig,
  groups,
  steering,
  model,
}: {
  card: VariationCard;
  heard: boolean;
  focused: boolean;
  running: boolean;
  timeSig: TimeSignature;
  groups: BeatGroups;
  steering: readonly PartSteering[];
  model: AppModel;
}) {
  const variations = model.variations;
  const reason = card.status === "done" ? reasonOf(card.replyText) : "";
  return (
    <li
      class={["variation-card", `status-${card.status}`, heard ? "heard" : "", focused ? "focused" : ""].join(" ")}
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
      <MiniRoll clip={card.clip} />
      <div class="card-buttons">
        <button
          type="button"
          class="tool"
          aria-pressed={heard}
          disabled={card.clip === null}
          aria-keyshortcuts={String(card.number)}
          onClick={() => void variations.hear(card.number)}
        >
          {heard ? "Stop" : "Hear"}
        </button>
        <button
          type="button"
          class="tool"
          disabled={card.status !== "done"}
          title="Make this variation the clip on the roll, as one edit that undo takes back (Enter while it plays)"
          onClick={() => void variations.pick(card.number)}
        >
          Use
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
        {/* "More" on the narrow card; the whole name for a screen reader and in the tooltip. */}
        <button
          type="button"
          class="tool"
          disabled={card.status !== "done" || running}
          aria-label="More like this"
          title="More like this: new variations that start from this one, with the same settings"
          onClick={() => void model.moreLikeThis(card.number)}
        >
          More
        </button>
      </div>
      <CardFigures clip={card.clip} timeSig={timeSig} groups={groups} steering={card.status === "done" ? steering : noSteering} />
      {reason !== "" && <p class="card-reason">{reason}</p>}
      {card.note !== "" && <p class={card.status === "failed" ? "card-note error" : "card-note"}>{card.note}</p>}
    </li>
  );
});

/** Ids for measuring only: nothing keeps them, so a counter will do. */
function countingIds(): () => string {
  let n = 0;
  return () => String(++n);
}

/** A card's parts with notes per bar and range, and each asked figure beside what it measures. */
const CardFigures = memo(function CardFigures({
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
});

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

/** The clip in a small box: time across, pitch up, one colour a track. A canvas, so a card
    with hundreds of notes is one element to lay out instead of one per note. */
function MiniRoll({ clip }: { clip: ModelClip | Clip | null }) {
  const canvas = useRef<HTMLCanvasElement>(null);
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
  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (context === null || context === undefined || clip === null || shape === null) return;
    context.clearRect(0, 0, miniWidth, miniHeight);
    const height = Math.max(1.5, miniHeight / shape.span);
    clip.tracks.forEach((t, ti) => {
      context.fillStyle = trackColour(ti);
      for (const n of t.notes)
        context.fillRect(
          (n.start / shape.end) * miniWidth,
          miniHeight - ((n.pitch - shape.low + 1) / shape.span) * miniHeight,
          Math.max(1, (n.duration / shape.end) * miniWidth),
          height,
        );
    });
  }, [clip, shape]);
  if (clip === null || shape === null) return <div class="mini-roll empty" aria-hidden="true" />;
  return <canvas ref={canvas} class="mini-roll" width={miniWidth} height={miniHeight} aria-hidden="true" />;
}

/** The mini roll's drawing size; the page stretches it to the card. */
const miniWidth = 400;
const miniHeight = 120;
