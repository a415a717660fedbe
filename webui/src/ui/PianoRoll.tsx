// The canvas piano roll. Notes are drawn once into a layer that is redrawn only when the clip or
// the view changes; each frame copies that layer and draws the play head over it, so a clip of
// many thousands of notes still moves smoothly while it plays.

import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef } from "preact/hooks";
import type { Clip, Note } from "../music/clip";
import { addNote, moveNotes, resizeNotes, setVelocity, snapDown, snapToGrid } from "../music/edits";
import type { AppModel } from "../state/appModel";
import type { AuditionController } from "../state/audition";
import { playheadBeat } from "../state/audition";
import {
  beatToX,
  firstVisibleIndex,
  fitView,
  gridLines,
  labelFonts,
  pitchToY,
  rowOf,
  topRow,
  xToBeat,
  yToPitch,
  zoomAt,
  type Viewport,
} from "./roll/rollGeometry";
import type { WalkKey } from "../music/noteWalk";
import { trackColour } from "./trackColours";
import { drumLanes, drumShortName } from "../music/generalMidi";
import type { ChordSpan } from "../music/chords";
import { scaleAtBeat } from "../music/harmony";
import type { ScaleId } from "../music/theory";

/** What the roll draws of the harmony and the meter: the chord lane, the beat groups, and the scale per chord. */
export interface RollHarmony {
  chords: readonly ChordSpan[];
  groups: readonly number[];
  /** The key to shade each chord's scale against, when the scale follows the chord lane. */
  follow: { key: string; scale: ScaleId } | null;
}

interface Props {
  clip: Clip | null;
  timeSig: [number, number];
  audition: AuditionController;
  /** Tracks not heard (muted, or not soloed while another is). */
  muted: readonly boolean[];
  selection: ReadonlySet<string>;
  /** Selecting and editing go through the model, each edit one undo step. */
  model: AppModel;
  /** Clicking the ruler starts playback there; clicking a note sounds it. */
  onSeek: (beat: number) => void;
  onPreview: (trackIndex: number, note: Note) => void;
  harmony: RollHarmony;
  /** Notes of an answer still arriving, drawn in their own look; "all" while the whole clip is arriving. */
  arriving?: ReadonlySet<string> | "all" | null;
  /** Where an answer was cut off, in beats: a line across the roll. */
  cutOffAt?: number | null;
  /** Shown over the roll (what is arriving, the cut-off line's buttons). */
  children?: ComponentChildren;
}

/** A gesture in progress: notes moved, resized or made louder, or a box drawn to select. */
interface Drag {
  kind: "move" | "resize" | "velocity" | "box";
  x0: number;
  y0: number;
  x: number;
  y: number;
  beat0: number;
  pitch0: number;
  ids: string[];
  dBeats: number;
  dSemitones: number;
  dVelocity: number;
  moved: boolean;
}

/** Pixels at a note's end that take a resize rather than a move. */
const resizeEdgePx = 6;

const keyboardWidth = 44;
/** The drum lanes' names need more room than the keys' octave names. */
const laneNamesWidth = 104;
/** The bar numbers' strip; the chord lane's row lies under it, and the notes under both. */
const barStripHeight = 22;
const rulerHeight = 38;
const blackKeys = new Set([1, 3, 6, 8, 10]);

interface IndexedNote {
  start: number;
  duration: number;
  pitch: number;
  velocity: number;
  track: number;
  note: Note;
}

function indexNotes(clip: Clip | null): { sorted: IndexedNote[]; longest: number } {
  const sorted: IndexedNote[] = [];
  let longest = 0;
  clip?.tracks.forEach((t, track) => {
    for (const note of t.notes) {
      sorted.push({ start: note.start, duration: note.duration, pitch: note.pitch, velocity: note.velocity, track, note });
      longest = Math.max(longest, note.duration);
    }
  });
  sorted.sort((a, b) => a.start - b.start);
  return { sorted, longest };
}

/**
 * Drum lanes when the track being worked on is a drum track: every drum key the clip's drum tracks
 * use, named as drummers name them. Null on the piano keys.
 */
function lanesFor(clip: Clip | null, activeTrack: string | null): number[] | null {
  const active = clip?.tracks.find((t) => t.id === activeTrack) ?? clip?.tracks[0];
  if (clip === null || active === undefined || !active.isDrums) return null;
  return drumLanes(clip.tracks.filter((t) => t.isDrums).flatMap((t) => t.notes.map((n) => n.pitch)));
}

function sameLanes(a: readonly number[] | null, b: readonly number[] | null): boolean {
  return a === b || (a !== null && b !== null && a.length === b.length && a.every((x, i) => x === b[i]));
}

/** Whether every row from low to high is in the view. */
function showsPitches(v: Viewport, span: { low: number; high: number } | null): boolean {
  return span === null || (span.high <= v.pitchTop && span.low >= v.pitchTop - v.height / v.rowHeight + 1);
}

function pitchSpan(sorted: readonly IndexedNote[]): { low: number; high: number } | null {
  if (sorted.length === 0) return null;
  let low = 127;
  let high = 0;
  for (const n of sorted) {
    low = Math.min(low, n.pitch);
    high = Math.max(high, n.pitch);
  }
  return { low, high };
}

export function PianoRoll(props: Props) {
  const { clip, timeSig, audition, muted, selection, model, onSeek, onPreview, harmony } = props;
  const arriving = props.arriving ?? null;
  const cutOffAt = props.cutOffAt ?? null;
  const activeTrack = model.activeTrack.value;
  // An answer arriving on a new clip has no track being worked on yet: every track shows on the keys.
  const lanesNow = arriving !== null && !(clip?.tracks.some((t) => t.id === activeTrack) ?? false) ? null : lanesFor(clip, activeTrack);
  const lanesKey = lanesNow?.join(",") ?? "";
  // The same lanes keep the same array, so the view refits only when the lanes change.
  const lanes = useMemo(() => lanesNow, [lanesKey]);
  const wrapRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const state = useRef({
    view: null as Viewport | null,
    layer: null as HTMLCanvasElement | null,
    layerDirty: true,
    index: indexNotes(null),
    clip: null as Clip | null,
    timeSig,
    muted,
    selection,
    harmony,
    arriving,
    cutOffAt,
    cursor: null as string | null,
    reducedMotion: false,
    drag: null as Drag | null,
    drawnBeat: -1,
    frame: 0,
    dpr: 1,
    /** The musician zoomed or scrolled: a resize keeps their view instead of fitting the clip. */
    moved: false,
    lanes: null as number[] | null,
    /** Width of the column left of the notes: piano keys, or the drum lanes' names. */
    labelWidth: keyboardWidth,
    size: { width: 1, height: 1 },
  });

  /** The view fitted to the clip in the room there is, on the keys or on the drum lanes. */
  const fitted = (): Viewport => {
    const s = state.current;
    const width = Math.max(1, s.size.width - s.labelWidth);
    return fitView(
      width,
      Math.max(1, s.size.height - rulerHeight),
      s.clip?.lengthBeats ?? 16,
      pitchSpan(s.index.sorted),
      s.lanes ?? undefined,
    );
  };

  // A new clip re-indexes the notes and fits the view to it.
  useEffect(() => {
    const s = state.current;
    s.index = indexNotes(clip);
    const fresh = s.clip === null || clip === null || s.clip.tracks.length !== clip.tracks.length || s.view === null;
    const grew = s.clip !== null && clip !== null && clip.lengthBeats > s.clip.lengthBeats + 1e-9;
    s.clip = clip;
    if (fresh && s.view !== null) {
      s.view = fitted();
      s.moved = false;
    } else if (arriving !== null && !s.moved && s.view !== null && s.lanes === null && !showsPitches(s.view, pitchSpan(s.index.sorted))) {
      // Notes arriving outside the view widen it, until the musician moves it.
      s.view = fitted();
    } else if (grew && s.view !== null && clip !== null) {
      // A longer clip (a continuation) comes into view: the whole clip when it fits, else its new end.
      const fit = fitted();
      const shown = fit.width / fit.pxPerBeat;
      s.view = { ...fit, beatStart: Math.max(0, clip.lengthBeats - shown) };
    }
    s.layerDirty = true;
  }, [clip]);

  // Working on a drum track turns the rows into its named lanes; leaving it brings the keys back.
  // The time axis stays where the musician had it.
  useEffect(() => {
    const s = state.current;
    if (sameLanes(s.lanes, lanes)) return;
    s.lanes = lanes;
    s.labelWidth = lanes === null ? keyboardWidth : laneNamesWidth;
    const fit = fitted();
    s.view = s.view === null ? fit : { ...fit, beatStart: s.view.beatStart, pxPerBeat: s.view.pxPerBeat };
    s.layerDirty = true;
  }, [lanes]);

  // The view follows the keyboard's cursor, so the note being read is the note in sight.
  const cursor = model.cursorNote.value;
  useEffect(() => {
    const s = state.current;
    s.cursor = cursor;
    s.layerDirty = true;
    const v = s.view;
    const note = cursor === null ? undefined : s.index.sorted.find((n) => n.note.id === cursor);
    if (v === null || note === undefined) return;
    const beats = v.width / v.pxPerBeat;
    const rows = v.height / v.rowHeight;
    let next = v;
    if (note.start < v.beatStart || note.start + Math.min(note.duration, beats / 2) > v.beatStart + beats)
      next = { ...next, beatStart: Math.max(0, note.start - beats / 4) };
    const row = rowOf(v, note.pitch);
    if (row > v.pitchTop || row < v.pitchTop - rows + 2) next = { ...next, pitchTop: Math.min(topRow(v), row + Math.floor(rows / 2)) };
    s.view = next;
  }, [cursor, clip]);

  useEffect(() => {
    state.current.timeSig = timeSig;
    state.current.muted = muted;
    state.current.selection = selection;
    state.current.harmony = harmony;
    state.current.arriving = arriving;
    state.current.cutOffAt = cutOffAt;
    state.current.layerDirty = true;
  }, [timeSig, muted, selection, harmony, arriving, cutOffAt]);

  useEffect(() => {
    const wrap = wrapRef.current;
    const canvas = canvasRef.current;
    if (wrap === null || canvas === null) return;
    const s = state.current;

    const resize = () => {
      const rect = wrap.getBoundingClientRect();
      s.dpr = window.devicePixelRatio || 1;
      canvas.width = Math.max(1, Math.round(rect.width * s.dpr));
      canvas.height = Math.max(1, Math.round(rect.height * s.dpr));
      canvas.style.width = `${rect.width}px`;
      canvas.style.height = `${rect.height}px`;
      s.size = { width: rect.width, height: rect.height };
      const width = Math.max(1, rect.width - s.labelWidth);
      const height = Math.max(1, rect.height - rulerHeight);
      // Until the musician moves the view, the roll fills whatever room the window gives it.
      s.view = s.view === null || !s.moved ? fitted() : { ...s.view, width, height };
      s.layerDirty = true;
    };
    const motion = window.matchMedia("(prefers-reduced-motion: reduce)");
    s.reducedMotion = motion.matches;
    const onMotion = () => (s.reducedMotion = motion.matches);
    motion.addEventListener("change", onMotion);
    const observer = new ResizeObserver(resize);
    observer.observe(wrap);
    resize();

    const draw = () => {
      s.frame = requestAnimationFrame(draw);
      const v = s.view;
      const ctx = canvas.getContext("2d");
      if (v === null || ctx === null) return;
      const p = audition.playhead.value;
      const exact = playheadBeat(p, performance.now());
      // With reduced motion asked for, the play head steps once a beat instead of gliding.
      const beat = s.reducedMotion && p.playing ? Math.floor(exact + 1e-9) : exact;
      // A still roll costs nothing: frames are drawn only when something on it changed.
      const dirty = s.layerDirty || s.layer === null;
      if (!dirty && beat === s.drawnBeat) return;
      s.drawnBeat = beat;
      if (dirty) {
        s.layer = drawLayer(
          s.layer,
          v,
          s.dpr,
          s.index,
          s.clip,
          s.timeSig,
          s.muted,
          s.selection,
          s.drag,
          s.harmony,
          s.cursor,
          s.labelWidth,
          {
            arriving: s.arriving,
            cutOffAt: s.cutOffAt,
          },
        );
        s.layerDirty = false;
        // The beats in sight, for tools and tests that cannot read the canvas.
        canvas.dataset.view = `${v.beatStart.toFixed(2)}-${xToBeat(v, v.width).toFixed(2)}`;
      }
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(s.layer as HTMLCanvasElement, 0, 0);
      if (p.playing || p.beat > 0) {
        const x = s.labelWidth + beatToX(v, beat);
        if (x >= s.labelWidth && x <= s.labelWidth + v.width) {
          ctx.setTransform(s.dpr, 0, 0, s.dpr, 0, 0);
          ctx.fillStyle = "#6fd3ae";
          ctx.fillRect(Math.round(x) - 1, 0, 2, rulerHeight + v.height);
        }
      }
    };
    s.frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(s.frame);
      observer.disconnect();
      motion.removeEventListener("change", onMotion);
    };
  }, [audition]);

  const pointFrom = (e: MouseEvent) => {
    const rect = canvasRef.current?.getBoundingClientRect();
    return rect === undefined ? null : { x: e.clientX - rect.left - state.current.labelWidth, y: e.clientY - rect.top - rulerHeight };
  };

  /** Only the tracks the rows are drawn for can be touched: on drum lanes, the drum tracks. */
  const onRows = (n: IndexedNote): boolean => state.current.lanes === null || state.current.clip?.tracks[n.track]?.isDrums === true;

  const hitNote = (beat: number, pitch: number): IndexedNote | undefined => {
    const sorted = state.current.index.sorted;
    for (let i = sorted.length - 1; i >= 0; --i) {
      const n = sorted[i] as IndexedNote;
      if (n.pitch === pitch && beat >= n.start && beat <= n.start + n.duration && onRows(n)) return n;
    }
    return undefined;
  };

  const onPointerDown = (e: PointerEvent) => {
    const s = state.current;
    const v = s.view;
    const p = pointFrom(e);
    if (v === null || p === null || p.x < 0 || e.button !== 0) return;
    const beat = xToBeat(v, p.x);
    if (p.y < 0) {
      onSeek(Math.max(0, snapToGrid(beat, model.grid.value)));
      return;
    }
    const pitch = yToPitch(v, p.y);
    const hit = hitNote(beat, pitch);
    (e.currentTarget as HTMLCanvasElement).setPointerCapture(e.pointerId);
    const start = { x0: p.x, y0: p.y, x: p.x, y: p.y, beat0: beat, pitch0: pitch, dBeats: 0, dSemitones: 0, dVelocity: 0, moved: false };
    if (hit === undefined) {
      if (!e.shiftKey) model.clearSelection();
      s.drag = { ...start, kind: "box", ids: [] };
      return;
    }
    if (e.shiftKey) {
      model.toggleSelected(hit.note.id);
      return;
    }
    if (!model.selection.value.has(hit.note.id)) model.select([hit.note.id]);
    onPreview(hit.track, hit.note);
    const endX = beatToX(v, hit.start + hit.duration);
    const kind = e.altKey ? "velocity" : endX - p.x <= resizeEdgePx ? "resize" : "move";
    s.drag = { ...start, kind, ids: [...model.selection.value] };
  };

  const onPointerMove = (e: PointerEvent) => {
    const s = state.current;
    const d = s.drag;
    const v = s.view;
    const p = pointFrom(e);
    if (d === null || v === null || p === null) {
      if (v !== null && p !== null && p.y >= 0 && canvasRef.current !== null) {
        const hit = hitNote(xToBeat(v, p.x), yToPitch(v, p.y));
        const edge = hit !== undefined && beatToX(v, hit.start + hit.duration) - p.x <= resizeEdgePx;
        canvasRef.current.style.cursor = edge ? "ew-resize" : hit !== undefined ? "grab" : "default";
      }
      return;
    }
    d.x = p.x;
    d.y = p.y;
    d.moved ||= Math.abs(p.x - d.x0) + Math.abs(p.y - d.y0) > 3;
    const grid = model.grid.value;
    d.dBeats = snapToGrid(xToBeat(v, p.x) - d.beat0, grid);
    d.dSemitones = yToPitch(v, p.y) - d.pitch0;
    d.dVelocity = Math.round((d.y0 - p.y) / 2);
    s.layerDirty = true;
  };

  const onPointerUp = () => {
    const s = state.current;
    const d = s.drag;
    s.drag = null;
    s.layerDirty = true;
    const v = s.view;
    if (d === null || v === null || !d.moved) return;
    if (d.kind === "box") {
      const b0 = xToBeat(v, Math.min(d.x0, d.x));
      const b1 = xToBeat(v, Math.max(d.x0, d.x));
      const rHigh = rowOf(v, yToPitch(v, Math.min(d.y0, d.y)));
      const rLow = rowOf(v, yToPitch(v, Math.max(d.y0, d.y)));
      const ids = s.index.sorted
        .filter((n) => onRows(n) && rowOf(v, n.pitch) >= rLow && rowOf(v, n.pitch) <= rHigh && n.start <= b1 && n.start + n.duration >= b0)
        .map((n) => n.note.id);
      model.select(ids, true);
    } else if (d.kind === "move" && (d.dBeats !== 0 || d.dSemitones !== 0)) {
      model.edit(moveNotes(d.ids, d.dBeats, d.dSemitones));
    } else if (d.kind === "resize" && d.dBeats !== 0) {
      model.edit(resizeNotes(d.ids, d.dBeats));
      // The length a musician just gave one note is the one the next drawn note takes.
      const resized = d.ids.length === 1 ? model.clip.value?.tracks.flatMap((t) => t.notes).find((n) => n.id === d.ids[0]) : undefined;
      if (resized !== undefined) model.drawLength.value = resized.duration;
    } else if (d.kind === "velocity" && d.dVelocity !== 0) {
      model.edit(setVelocity(d.ids, { delta: d.dVelocity }));
    }
  };

  /** A double click on an empty cell draws a note there on the active track: as long as the last one drawn, else one grid step. */
  const onDoubleClick = (e: MouseEvent) => {
    const v = state.current.view;
    const p = pointFrom(e);
    const trackId = model.activeTrack.value;
    if (v === null || p === null || p.x < 0 || p.y < 0 || trackId === null) return;
    const beat = xToBeat(v, p.x);
    const pitch = yToPitch(v, p.y);
    if (hitNote(beat, pitch) !== undefined) return;
    const grid = model.grid.value;
    const note = { pitch, start: snapDown(beat, grid), duration: model.drawLength.value ?? grid, velocity: 100 };
    model.edit(addNote(trackId, note));
    model.drawLength.value = note.duration;
  };

  const onWheel = (e: WheelEvent) => {
    const s = state.current;
    const v = s.view;
    const p = pointFrom(e);
    if (v === null || p === null) return;
    e.preventDefault();
    if (e.ctrlKey || e.metaKey) {
      s.view = zoomAt(v, Math.max(0, p.x), Math.exp(-e.deltaY * 0.002));
    } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      const dx = e.shiftKey ? e.deltaY : e.deltaX;
      s.view = { ...v, beatStart: Math.max(0, v.beatStart + dx / v.pxPerBeat) };
    } else {
      const rows = v.height / v.rowHeight;
      s.view = { ...v, pitchTop: Math.min(topRow(v), Math.max(Math.min(topRow(v), rows - 1), v.pitchTop - e.deltaY / v.rowHeight)) };
    }
    s.moved = true;
    s.layerDirty = true;
  };

  /**
   * Keys for the roll: arrows walk the notes (Shift adds to the selection), Home and End go to a
   * track's first and last note, N adds a note, I reads the clip; + and - zoom, 0 fits the clip.
   */
  const onKeyDown = (e: KeyboardEvent) => {
    const s = state.current;
    const plain = !e.altKey && !e.ctrlKey && !e.metaKey;
    const walkKey = walkKeys[e.key];
    let done = true;
    if (walkKey !== undefined && plain) model.walkTo(walkKey, e.shiftKey);
    else if ((e.key === "n" || e.key === "N" || e.key === "Insert") && plain) model.insertAtCursor();
    else if ((e.key === "i" || e.key === "I") && plain && !e.shiftKey) model.summarise();
    else done = false;
    if (done) {
      // These keys are the roll's own: the page's shortcuts must not see them too.
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    const v = s.view;
    if (v === null || !plain) return;
    let next: Viewport | null = null;
    if (e.key === "+" || e.key === "=") next = zoomAt(v, v.width / 2, 1.25);
    else if (e.key === "-") next = zoomAt(v, v.width / 2, 0.8);
    else if (e.key === "0") next = fitted();
    else if (e.key === "PageDown") next = { ...v, beatStart: v.beatStart + v.width / v.pxPerBeat / 2 };
    else if (e.key === "PageUp") next = { ...v, beatStart: Math.max(0, v.beatStart - v.width / v.pxPerBeat / 2) };
    if (next === null) return;
    e.preventDefault();
    s.view = next;
    s.moved = e.key !== "0";
    s.layerDirty = true;
  };

  const noteCount = clip?.tracks.reduce((n, t) => n + t.notes.length, 0) ?? 0;
  const arrivingCount =
    arriving === null || clip === null
      ? 0
      : arriving === "all"
        ? noteCount
        : clip.tracks.reduce((n, t) => n + t.notes.filter((x) => arriving.has(x.id)).length, 0);
  return (
    <div class="roll" ref={wrapRef}>
      <canvas
        ref={canvasRef}
        tabIndex={0}
        role="application"
        aria-roledescription="piano roll"
        aria-label="Piano roll"
        aria-describedby="roll-description"
        data-selected={selection.size}
        data-notes={noteCount}
        data-length={clip?.lengthBeats ?? 0}
        data-groups={harmony.groups.join("+")}
        data-chords={harmony.chords.map((c) => c.name).join(" ")}
        data-lanes={lanes === null ? undefined : [...lanes].reverse().map(drumShortName).join(", ")}
        data-arriving={arrivingCount}
        data-cut-off={cutOffAt ?? undefined}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onDblClick={onDoubleClick}
        onWheel={onWheel}
        onKeyDown={onKeyDown}
      />
      {clip === null && <div class="roll-empty">Your clip will appear here.</div>}
      {props.children}
      <p id="roll-description" class="visually-hidden">
        {clip === null
          ? "Empty. Generate, record or open a MIDI file to fill it."
          : `${clip.tracks.length === 1 ? "1 track" : `${clip.tracks.length} tracks`}, ${noteCount} notes, ${selection.size} selected.${lanes === null ? "" : ` Drum lanes, top to bottom: ${[...lanes].reverse().map(drumShortName).join(", ")}.`} Arrow keys walk the notes, Shift adds to the selection, Alt with arrows moves them, N adds a note, Delete removes, I reads a summary. Question mark lists every key.`}
      </p>
    </div>
  );
}

const walkKeys: Readonly<Record<string, WalkKey>> = {
  ArrowLeft: "left",
  ArrowRight: "right",
  ArrowUp: "up",
  ArrowDown: "down",
  Home: "first",
  End: "last",
};

function drawLayer(
  previous: HTMLCanvasElement | null,
  v: Viewport,
  dpr: number,
  index: { sorted: IndexedNote[]; longest: number },
  clip: Clip | null,
  timeSig: [number, number],
  muted: readonly boolean[],
  selection: ReadonlySet<string>,
  drag: Drag | null,
  harmony: RollHarmony,
  cursor: string | null,
  labelWidth: number,
  answer: { arriving: ReadonlySet<string> | "all" | null; cutOffAt: number | null },
): HTMLCanvasElement {
  const layer = previous ?? document.createElement("canvas");
  const w = Math.round((v.width + labelWidth) * dpr);
  const h = Math.round((v.height + rulerHeight) * dpr);
  if (layer.width !== w || layer.height !== h) {
    layer.width = w;
    layer.height = h;
  }
  const ctx = layer.getContext("2d");
  if (ctx === null) return layer;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = "#121316";
  ctx.fillRect(0, 0, v.width + labelWidth, v.height + rulerHeight);

  // Rows: black-key rows a shade darker, C rows marked.
  ctx.save();
  ctx.translate(labelWidth, rulerHeight);
  ctx.beginPath();
  ctx.rect(0, 0, v.width, v.height);
  ctx.clip();
  const lanes = v.lanes ?? null;
  const lowest = Math.max(0, Math.floor(v.pitchTop - v.height / v.rowHeight));
  if (lanes !== null) {
    // Drum lanes: one row per drum, every other one a shade lighter, ruled apart.
    for (let row = Math.min(topRow(v), Math.ceil(v.pitchTop)); row >= lowest; --row) {
      const y = (v.pitchTop - row) * v.rowHeight;
      ctx.fillStyle = row % 2 === 0 ? "#1b1d22" : "#17191d";
      ctx.fillRect(0, y, v.width, v.rowHeight);
      ctx.fillStyle = "#262930";
      ctx.fillRect(0, y + v.rowHeight - 1, v.width, 1);
    }
  } else {
    for (let pitch = Math.min(127, Math.ceil(v.pitchTop)); pitch >= lowest; --pitch) {
      const y = pitchToY(v, pitch);
      ctx.fillStyle = blackKeys.has(pitch % 12) ? "#16181c" : "#1b1d22";
      ctx.fillRect(0, y, v.width, v.rowHeight);
      if (pitch % 12 === 0) {
        ctx.fillStyle = "#262930";
        ctx.fillRect(0, y + v.rowHeight - 1, v.width, 1);
      }
    }
  }
  // Following the chord lane, each chord's scale is shaded under it, its chord tones brighter.
  if (harmony.follow !== null && lanes === null) {
    for (const c of harmony.chords) {
      const x0 = Math.max(0, beatToX(v, c.start));
      const x1 = Math.min(v.width, beatToX(v, c.start + c.duration));
      if (x1 <= x0) continue;
      const shade = scaleAtBeat([c], c.start, harmony.follow.key, harmony.follow.scale);
      if (shade === null) continue;
      for (let pitch = Math.min(127, Math.ceil(v.pitchTop)); pitch >= lowest; --pitch) {
        const pc = pitch % 12;
        if (!shade.scale.includes(pc)) continue;
        ctx.fillStyle = shade.tones.includes(pc) ? "rgba(111, 211, 174, 0.10)" : "rgba(255, 255, 255, 0.035)";
        ctx.fillRect(x0, pitchToY(v, pitch), x1 - x0, v.rowHeight);
      }
    }
  }
  const lines = gridLines(v, timeSig, 6, harmony.groups);
  for (const line of lines) {
    const x = Math.round(beatToX(v, line.beat)) + 0.5;
    ctx.fillStyle = line.kind === "bar" ? "#3a3e47" : line.kind === "beat" ? "#2a2d34" : "#202329";
    ctx.fillRect(x - 0.5, 0, 1, v.height);
  }
  if (clip !== null && clip.lengthBeats > 0) {
    const end = beatToX(v, clip.lengthBeats);
    if (end < v.width) {
      ctx.fillStyle = "rgba(0,0,0,0.35)";
      ctx.fillRect(end, 0, v.width - end, v.height);
    }
  }

  // Notes, clipped to the view: found by binary search on start, stopped at the right edge.
  const firstBeat = v.beatStart;
  const lastBeat = xToBeat(v, v.width);
  const { sorted, longest } = index;
  const h2 = Math.max(2, v.rowHeight - 1);
  const moving = drag !== null && drag.moved && drag.kind !== "box" ? drag : null;
  const reach = moving === null ? 0 : Math.max(0, -moving.dBeats) + 1;
  const selectedBoxes: Array<[number, number, number]> = [];
  let cursorBox: [number, number, number] | null = null;
  for (let i = firstVisibleIndex(sorted, firstBeat - reach, longest); i < sorted.length; ++i) {
    const n = sorted[i] as IndexedNote;
    if (n.start > lastBeat + reach) break;
    // On drum lanes only the drum tracks have rows.
    if (lanes !== null && clip?.tracks[n.track]?.isDrums !== true) continue;
    const isSelected = selection.has(n.note.id);
    let start = n.start;
    let duration = n.duration;
    let pitch = n.pitch;
    let velocity = n.velocity;
    if (isSelected && moving !== null) {
      if (moving.kind === "move") {
        start += moving.dBeats;
        pitch += moving.dSemitones;
      } else if (moving.kind === "resize") {
        duration = Math.max(0.0625, duration + moving.dBeats);
      } else {
        velocity = Math.min(127, Math.max(1, velocity + moving.dVelocity));
      }
    }
    const y = pitchToY(v, pitch);
    if (start > lastBeat || start + duration < firstBeat || y > v.height || y + v.rowHeight < 0) continue;
    const x = beatToX(v, start);
    // A drum hit is short: it keeps width enough to see and to grab.
    const wNote = Math.max(lanes === null ? 2 : Math.min(8, v.pxPerBeat / 4), duration * v.pxPerBeat - 1);
    ctx.globalAlpha = muted[n.track] === true ? 0.25 : 0.55 + (velocity / 127) * 0.45;
    ctx.fillStyle = trackColour(n.track);
    if (answer.arriving !== null && (answer.arriving === "all" || answer.arriving.has(n.note.id))) {
      // Arriving: a paler body in a full outline, until the whole answer has come.
      ctx.globalAlpha *= 0.45;
      ctx.fillRect(x, y, wNote, h2);
      ctx.globalAlpha = 1;
      ctx.strokeStyle = trackColour(n.track);
      ctx.lineWidth = 1;
      ctx.strokeRect(x + 0.5, y + 0.5, Math.max(1, wNote - 1), Math.max(1, h2 - 1));
    } else ctx.fillRect(x, y, wNote, h2);
    if (isSelected) selectedBoxes.push([x, y, wNote]);
    if (n.note.id === cursor) cursorBox = [x, y, wNote];
  }
  ctx.globalAlpha = 1;
  // Selected notes get a light outline, drawn last so neighbours never hide it.
  ctx.strokeStyle = "#f4f5f7";
  ctx.lineWidth = 1.5;
  for (const [x, y, w] of selectedBoxes) ctx.strokeRect(x + 0.75, y + 0.75, Math.max(1, w - 1.5), Math.max(1, h2 - 1.5));
  // The keyboard's cursor: a ring in the focus colour around its note, clear of the outline.
  if (cursorBox !== null) {
    const [x, y, w] = cursorBox;
    ctx.strokeStyle = "#9fe3c8";
    ctx.lineWidth = 2;
    ctx.setLineDash([4, 2]);
    ctx.strokeRect(x - 2, y - 2, w + 4, h2 + 4);
    ctx.setLineDash([]);
  }
  if (answer.cutOffAt !== null) {
    // Where the answer stopped: a dashed amber line the whole height of the notes.
    const x = Math.round(beatToX(v, answer.cutOffAt)) + 0.5;
    if (x >= 0 && x <= v.width) {
      ctx.strokeStyle = "#f5c26b";
      ctx.lineWidth = 2;
      ctx.setLineDash([6, 4]);
      ctx.beginPath();
      ctx.moveTo(x, 0);
      ctx.lineTo(x, v.height);
      ctx.stroke();
      ctx.setLineDash([]);
    }
  }
  if (drag !== null && drag.kind === "box" && drag.moved) {
    ctx.fillStyle = "rgba(111, 211, 174, 0.12)";
    ctx.strokeStyle = "#6fd3ae";
    ctx.lineWidth = 1;
    const bx = Math.min(drag.x0, drag.x);
    const by = Math.min(drag.y0, drag.y);
    ctx.fillRect(bx, by, Math.abs(drag.x - drag.x0), Math.abs(drag.y - drag.y0));
    ctx.strokeRect(bx + 0.5, by + 0.5, Math.abs(drag.x - drag.x0), Math.abs(drag.y - drag.y0));
  }
  ctx.restore();

  // Ruler with bar numbers.
  ctx.fillStyle = "#17191d";
  ctx.fillRect(0, 0, v.width + labelWidth, rulerHeight);
  ctx.fillStyle = "#2a2d34";
  ctx.fillRect(0, rulerHeight - 1, v.width + labelWidth, 1);
  ctx.fillRect(labelWidth, barStripHeight - 1, v.width, 1);
  const fonts = labelFonts(v, barStripHeight);
  ctx.font = `${fonts.bars}px system-ui, sans-serif`;
  ctx.textBaseline = "middle";
  let lastLabelX = -Infinity;
  for (const line of lines) {
    if (line.kind !== "bar" || line.bar === undefined) continue;
    const x = labelWidth + beatToX(v, line.beat);
    if (x < labelWidth || x - lastLabelX < fonts.barGap) continue;
    ctx.fillStyle = "#3a3e47";
    ctx.fillRect(Math.round(x), barStripHeight - 8, 1, 7);
    ctx.fillStyle = "#9a9ca3";
    ctx.fillText(String(line.bar), x + 4, barStripHeight / 2);
    lastLabelX = x;
  }
  drawChordRow(ctx, v, harmony.chords, labelWidth);

  // Keyboard.
  ctx.save();
  ctx.translate(0, rulerHeight);
  ctx.beginPath();
  ctx.rect(0, 0, labelWidth, v.height);
  ctx.clip();
  if (lanes !== null) {
    drawLaneNames(ctx, v, labelWidth, cursorPitch(sorted, cursor));
    ctx.restore();
    ctx.fillStyle = "#17191d";
    ctx.fillRect(0, 0, labelWidth, rulerHeight);
    return layer;
  }
  // Following the chord lane, the keys mark the scale of the chord at the view's left edge.
  const keyScale = harmony.follow === null ? null : scaleAtBeat(harmony.chords, v.beatStart, harmony.follow.key, harmony.follow.scale);
  for (let pitch = Math.min(127, Math.ceil(v.pitchTop)); pitch >= lowest; --pitch) {
    const y = pitchToY(v, pitch);
    const black = blackKeys.has(pitch % 12);
    ctx.fillStyle = black ? "#2a2d34" : "#c9cbd1";
    ctx.fillRect(0, y, black ? labelWidth * 0.62 : labelWidth, v.rowHeight - 0.5);
    if (keyScale !== null && keyScale.scale.includes(pitch % 12)) {
      ctx.fillStyle = keyScale.tones.includes(pitch % 12) ? "#6fd3ae" : "#4a7d6c";
      ctx.fillRect(labelWidth - 4, y + 1, 3, Math.max(1, v.rowHeight - 2.5));
    }
  }
  // After the keys, so a name taller than its thin row is not painted over by the key below.
  if (fonts.keys !== null) {
    ctx.fillStyle = "#121316";
    ctx.font = `${fonts.keys}px system-ui, sans-serif`;
    ctx.textAlign = "right";
    for (let pitch = Math.min(127, Math.ceil(v.pitchTop)); pitch >= lowest; --pitch)
      // Clear of the scale marks along the keys' right edge.
      if (pitch % 12 === 0) ctx.fillText(`C${pitch / 12 - 1}`, labelWidth - 6, pitchToY(v, pitch) + v.rowHeight / 2);
    ctx.textAlign = "start";
  }
  ctx.restore();
  ctx.fillStyle = "#17191d";
  ctx.fillRect(0, 0, labelWidth, rulerHeight);
  return layer;
}

/** The chord lane's row under the bar numbers: one box per chord, named where it starts. */
function drawChordRow(ctx: CanvasRenderingContext2D, v: Viewport, chords: readonly ChordSpan[], labelWidth: number): void {
  const top = barStripHeight;
  const height = rulerHeight - barStripHeight - 1;
  ctx.save();
  ctx.beginPath();
  ctx.rect(labelWidth, top, v.width, height);
  ctx.clip();
  // Chord names follow the bar numbers' size, within their own shorter row.
  ctx.font = `600 ${Math.min(labelFonts(v, barStripHeight).bars, height - 3)}px system-ui, sans-serif`;
  ctx.textBaseline = "middle";
  for (const c of chords) {
    const x0 = labelWidth + beatToX(v, c.start);
    const x1 = labelWidth + beatToX(v, c.start + c.duration);
    if (x1 < labelWidth || x0 > labelWidth + v.width) continue;
    ctx.fillStyle = "#1f2a27";
    ctx.fillRect(x0 + 1, top + 1, Math.max(1, x1 - x0 - 2), height - 2);
    ctx.fillStyle = "#6fd3ae";
    ctx.fillRect(x0 + 1, top + 1, 2, height - 2);
    ctx.fillStyle = "#d8f3e9";
    ctx.fillText(c.name, Math.max(labelWidth, x0) + 6, top + height / 2, Math.max(8, x1 - x0 - 8));
  }
  ctx.restore();
}

function cursorPitch(sorted: readonly IndexedNote[], cursor: string | null): number | null {
  return cursor === null ? null : (sorted.find((n) => n.note.id === cursor)?.pitch ?? null);
}

/** The drum lanes' names where the keys would be, the lane of the note being read picked out. */
function drawLaneNames(ctx: CanvasRenderingContext2D, v: Viewport, width: number, current: number | null): void {
  const lanes = v.lanes ?? [];
  const size = Math.round(Math.min(13, Math.max(10, v.rowHeight * 0.6)));
  ctx.font = `${size}px system-ui, sans-serif`;
  ctx.textBaseline = "middle";
  lanes.forEach((pitch, row) => {
    const y = (v.pitchTop - row) * v.rowHeight;
    if (y > v.height || y + v.rowHeight < 0) return;
    const on = pitch === current;
    ctx.fillStyle = on ? "#1f2a27" : row % 2 === 0 ? "#22252b" : "#1d2025";
    ctx.fillRect(0, y, width, v.rowHeight - 1);
    ctx.fillStyle = on ? "#9fe3c8" : "#c9cbd1";
    ctx.fillText(drumShortName(pitch), 6, y + v.rowHeight / 2, width - 10);
  });
}
