// The canvas piano roll. Notes are drawn once into a layer that is redrawn only when the clip or
// the view changes; each frame copies that layer and draws the play head over it, so a clip of
// many thousands of notes still moves smoothly while it plays.

import { useEffect, useRef } from "preact/hooks";
import type { Clip, Note } from "../music/clip";
import type { AuditionController } from "../state/audition";
import { playheadBeat } from "../state/audition";
import {
  beatToX,
  firstVisibleIndex,
  fitView,
  gridLines,
  pitchToY,
  xToBeat,
  yToPitch,
  zoomAt,
  type Viewport,
} from "./roll/rollGeometry";
import { trackColour } from "./trackColours";

interface Props {
  clip: Clip | null;
  timeSig: [number, number];
  audition: AuditionController;
  muted: readonly boolean[];
  /** Clicking the ruler starts playback there; clicking a note sounds it. */
  onSeek: (beat: number) => void;
  onPreview: (trackIndex: number, note: Note) => void;
}

const keyboardWidth = 44;
const rulerHeight = 22;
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

export function PianoRoll({ clip, timeSig, audition, muted, onSeek, onPreview }: Props) {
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
    frame: 0,
    dpr: 1,
  });

  // A new clip re-indexes the notes and fits the view to it.
  useEffect(() => {
    const s = state.current;
    s.index = indexNotes(clip);
    const fresh = s.clip === null || clip === null || s.clip.tracks.length !== clip.tracks.length || s.view === null;
    s.clip = clip;
    if (fresh && s.view !== null) {
      s.view = fitView(s.view.width, s.view.height, clip?.lengthBeats ?? 16, pitchSpan(s.index.sorted));
    }
    s.layerDirty = true;
  }, [clip]);

  useEffect(() => {
    state.current.timeSig = timeSig;
    state.current.muted = muted;
    state.current.layerDirty = true;
  }, [timeSig, muted]);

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
      const width = Math.max(1, rect.width - keyboardWidth);
      const height = Math.max(1, rect.height - rulerHeight);
      s.view = s.view === null
        ? fitView(width, height, s.clip?.lengthBeats ?? 16, pitchSpan(s.index.sorted))
        : { ...s.view, width, height };
      s.layerDirty = true;
    };
    const observer = new ResizeObserver(resize);
    observer.observe(wrap);
    resize();

    const draw = () => {
      s.frame = requestAnimationFrame(draw);
      const v = s.view;
      const ctx = canvas.getContext("2d");
      if (v === null || ctx === null) return;
      if (s.layerDirty || s.layer === null) {
        s.layer = drawLayer(s.layer, v, s.dpr, s.index, s.clip, s.timeSig, s.muted);
        s.layerDirty = false;
      }
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(s.layer, 0, 0);
      const p = audition.playhead.value;
      if (p.playing || p.beat > 0) {
        const x = keyboardWidth + beatToX(v, playheadBeat(p, performance.now()));
        if (x >= keyboardWidth && x <= keyboardWidth + v.width) {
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
    };
  }, [audition]);

  const pointFrom = (e: MouseEvent) => {
    const rect = canvasRef.current?.getBoundingClientRect();
    return rect === undefined ? null : { x: e.clientX - rect.left - keyboardWidth, y: e.clientY - rect.top - rulerHeight };
  };

  const onClick = (e: MouseEvent) => {
    const v = state.current.view;
    const p = pointFrom(e);
    if (v === null || p === null || p.x < 0) return;
    const beat = xToBeat(v, p.x);
    if (p.y < 0) {
      onSeek(Math.max(0, beat));
      return;
    }
    const pitch = yToPitch(v, p.y);
    const hit = state.current.index.sorted.find((n) => n.pitch === pitch && beat >= n.start && beat <= n.start + n.duration);
    if (hit !== undefined) onPreview(hit.track, hit.note);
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
      s.view = { ...v, pitchTop: Math.min(127, Math.max(rows - 1, v.pitchTop - e.deltaY / v.rowHeight)) };
    }
    s.layerDirty = true;
  };

  /** Keys for the roll: arrows scroll, + and - zoom, 0 fits the clip. */
  const onKeyDown = (e: KeyboardEvent) => {
    const s = state.current;
    const v = s.view;
    if (v === null) return;
    const page = v.width / v.pxPerBeat / 4;
    let next: Viewport | null = null;
    if (e.key === "ArrowLeft") next = { ...v, beatStart: Math.max(0, v.beatStart - page) };
    else if (e.key === "ArrowRight") next = { ...v, beatStart: v.beatStart + page };
    else if (e.key === "ArrowUp") next = { ...v, pitchTop: Math.min(127, v.pitchTop + 2) };
    else if (e.key === "ArrowDown") next = { ...v, pitchTop: Math.max(v.height / v.rowHeight - 1, v.pitchTop - 2) };
    else if (e.key === "+" || e.key === "=") next = zoomAt(v, v.width / 2, 1.25);
    else if (e.key === "-") next = zoomAt(v, v.width / 2, 0.8);
    else if (e.key === "0") next = fitView(v.width, v.height, s.clip?.lengthBeats ?? 16, pitchSpan(s.index.sorted));
    if (next === null) return;
    e.preventDefault();
    s.view = next;
    s.layerDirty = true;
  };

  const noteCount = clip?.tracks.reduce((n, t) => n + t.notes.length, 0) ?? 0;
  return (
    <div class="roll" ref={wrapRef}>
      <canvas
        ref={canvasRef}
        tabIndex={0}
        role="img"
        aria-label={clip === null ? "Piano roll, empty" : `Piano roll: ${clip.tracks.length} tracks, ${noteCount} notes. Arrows scroll, plus and minus zoom, 0 fits.`}
        data-notes={noteCount}
        onClick={onClick}
        onWheel={onWheel}
        onKeyDown={onKeyDown}
      />
      {clip === null && <div class="roll-empty">Your clip will appear here.</div>}
    </div>
  );
}

function drawLayer(
  previous: HTMLCanvasElement | null,
  v: Viewport,
  dpr: number,
  index: { sorted: IndexedNote[]; longest: number },
  clip: Clip | null,
  timeSig: [number, number],
  muted: readonly boolean[],
): HTMLCanvasElement {
  const layer = previous ?? document.createElement("canvas");
  const w = Math.round((v.width + keyboardWidth) * dpr);
  const h = Math.round((v.height + rulerHeight) * dpr);
  if (layer.width !== w || layer.height !== h) {
    layer.width = w;
    layer.height = h;
  }
  const ctx = layer.getContext("2d");
  if (ctx === null) return layer;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = "#121316";
  ctx.fillRect(0, 0, v.width + keyboardWidth, v.height + rulerHeight);

  // Rows: black-key rows a shade darker, C rows marked.
  ctx.save();
  ctx.translate(keyboardWidth, rulerHeight);
  ctx.beginPath();
  ctx.rect(0, 0, v.width, v.height);
  ctx.clip();
  const lowest = Math.max(0, Math.floor(v.pitchTop - v.height / v.rowHeight));
  for (let pitch = Math.min(127, Math.ceil(v.pitchTop)); pitch >= lowest; --pitch) {
    const y = pitchToY(v, pitch);
    ctx.fillStyle = blackKeys.has(pitch % 12) ? "#16181c" : "#1b1d22";
    ctx.fillRect(0, y, v.width, v.rowHeight);
    if (pitch % 12 === 0) {
      ctx.fillStyle = "#262930";
      ctx.fillRect(0, y + v.rowHeight - 1, v.width, 1);
    }
  }
  const lines = gridLines(v, timeSig);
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
  const topPitch = v.pitchTop + 1;
  const { sorted, longest } = index;
  const h2 = Math.max(2, v.rowHeight - 1);
  for (let i = firstVisibleIndex(sorted, firstBeat, longest); i < sorted.length; ++i) {
    const n = sorted[i] as IndexedNote;
    if (n.start > lastBeat) break;
    if (n.start + n.duration < firstBeat || n.pitch > topPitch || n.pitch < lowest - 1) continue;
    const x = beatToX(v, n.start);
    const wNote = Math.max(2, n.duration * v.pxPerBeat - 1);
    const y = pitchToY(v, n.pitch);
    ctx.globalAlpha = muted[n.track] === true ? 0.25 : 0.55 + (n.velocity / 127) * 0.45;
    ctx.fillStyle = trackColour(n.track);
    ctx.fillRect(x, y, wNote, h2);
  }
  ctx.globalAlpha = 1;
  ctx.restore();

  // Ruler with bar numbers.
  ctx.fillStyle = "#17191d";
  ctx.fillRect(0, 0, v.width + keyboardWidth, rulerHeight);
  ctx.fillStyle = "#2a2d34";
  ctx.fillRect(0, rulerHeight - 1, v.width + keyboardWidth, 1);
  ctx.font = "11px system-ui, sans-serif";
  ctx.textBaseline = "middle";
  let lastLabelX = -Infinity;
  for (const line of lines) {
    if (line.kind !== "bar" || line.bar === undefined) continue;
    const x = keyboardWidth + beatToX(v, line.beat);
    if (x < keyboardWidth || x - lastLabelX < 28) continue;
    ctx.fillStyle = "#3a3e47";
    ctx.fillRect(Math.round(x), rulerHeight - 8, 1, 7);
    ctx.fillStyle = "#9a9ca3";
    ctx.fillText(String(line.bar), x + 4, rulerHeight / 2);
    lastLabelX = x;
  }

  // Keyboard.
  ctx.save();
  ctx.translate(0, rulerHeight);
  ctx.beginPath();
  ctx.rect(0, 0, keyboardWidth, v.height);
  ctx.clip();
  for (let pitch = Math.min(127, Math.ceil(v.pitchTop)); pitch >= lowest; --pitch) {
    const y = pitchToY(v, pitch);
    const black = blackKeys.has(pitch % 12);
    ctx.fillStyle = black ? "#2a2d34" : "#c9cbd1";
    ctx.fillRect(0, y, black ? keyboardWidth * 0.62 : keyboardWidth, v.rowHeight - 0.5);
    if (pitch % 12 === 0 && v.rowHeight >= 8) {
      ctx.fillStyle = "#121316";
      ctx.font = `${Math.min(11, v.rowHeight)}px system-ui, sans-serif`;
      ctx.fillText(`C${pitch / 12 - 1}`, keyboardWidth - 22, y + v.rowHeight / 2);
    }
  }
  ctx.restore();
  ctx.fillStyle = "#17191d";
  ctx.fillRect(0, 0, keyboardWidth, rulerHeight);
  return layer;
}
