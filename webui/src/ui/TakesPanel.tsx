// The takes list: this DAW project's takes (or another's), newest first, each with a small roll.
// A take is dragged into the DAW from its row; its actions show when it is picked.

import { useEffect, useRef, useState } from "preact/hooks";
import type { AppModel } from "../state/appModel";
import type { TakeRecord } from "../state/takes";
import { miniRollBars, projectLabel, whenLabel, type StoredTake } from "../state/takeLibrary";
import type { TakesModel } from "../state/takesModel";
import { trackColour } from "./trackColours";
import { usePanelFocus } from "./Sheet";

/** Takes drawn at first; older ones on request, so a long list reads only what is seen. */
const firstShown = 30;

export function TakesPanel({ model }: { model: AppModel }) {
  const takes = model.takes;
  const list = takes.takes.value;
  const [shown, setShown] = useState(firstShown);
  const open = takes.panelOpen.value;
  const panel = useRef<HTMLElement>(null);
  usePanelFocus(open, panel);
  if (!open) return null;
  const viewing = takes.viewing.value;
  const projects = takes.projects.value;
  const now = Date.now();
  const others = projects.filter((p) => p.sessionId !== model.session);
  const newestFirst = [...list].reverse();
  return (
    <section
      ref={panel}
      class="takes-panel"
      aria-labelledby="takes-title"
      onKeyDown={(e) => {
        if (e.key !== "Escape" || e.defaultPrevented) return;
        e.preventDefault();
        e.stopPropagation();
        takes.panelOpen.value = false;
      }}
    >
      <div class="takes-head">
        <h2 id="takes-title" tabIndex={-1}>
          Takes
        </h2>
        <button
          type="button"
          class="tool"
          aria-keyshortcuts="F"
          title="Show the takes folder (F on a take)"
          onClick={() => void takes.revealFolder()}
        >
          Folder
        </button>
        <button
          type="button"
          class="tool"
          aria-keyshortcuts="T"
          title="Close the takes (T, Esc)"
          onClick={() => (takes.panelOpen.value = false)}
        >
          Close
        </button>
      </div>
      {(others.length > 0 || viewing !== model.session) && (
        <label class="takes-project">
          <span class="visually-hidden">Project</span>
          <select value={viewing} onChange={(e) => void takes.view((e.target as HTMLSelectElement).value)}>
            <option value={model.session}>
              {projectLabel(
                projects.find((p) => p.sessionId === model.session) ?? {
                  sessionId: model.session,
                  first: 0,
                  last: 0,
                  count: viewing === model.session ? list.length : 0,
                },
                model.session,
                now,
              )}
            </option>
            {[...others].reverse().map((p) => (
              <option key={p.sessionId} value={p.sessionId}>
                {projectLabel(p, model.session, now)}
              </option>
            ))}
          </select>
        </label>
      )}
      {list.length === 0 ? (
        <p class="takes-empty">
          {viewing === model.session ? "No takes yet. Keep (K) saves the clip on the roll as a take." : "That project has no takes left."}
        </p>
      ) : (
        <ul class="takes-list">
          {newestFirst.slice(0, shown).map((t) => (
            <TakeRow key={t.name} take={t} takes={takes} now={now} />
          ))}
        </ul>
      )}
      {newestFirst.length > shown && (
        <button type="button" class="link takes-more" onClick={() => setShown(shown + firstShown)}>
          Show older takes ({newestFirst.length - shown})
        </button>
      )}
    </section>
  );
}

function TakeRow({ take, takes, now }: { take: TakeRecord; takes: TakesModel; now: number }) {
  const selected = takes.selected.value === take.name;
  const confirming = takes.confirmingDelete.value === take.name;
  const playing = takes.playingTake.value === take.name;
  const stored = takes.stored.value.get(take.name);
  const [renaming, setRenaming] = useState(false);
  const row = useRef<HTMLLIElement>(null);
  const press = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => {
    void takes.notesOf(take.name);
  }, [take.name]);

  // The drag leaves the row as soon as the pointer moves: the system takes it from there.
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const start = press.current;
      if (start === null) return;
      if ((e.buttons & 1) === 0) {
        press.current = null;
        return;
      }
      if (Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) < 4) return;
      press.current = null;
      void takes.dragOut(take.name);
    };
    const up = () => (press.current = null);
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
    return () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
    };
  }, [take.name]);

  const pick = () => {
    takes.selected.value = take.name;
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.target !== row.current || e.ctrlKey || e.metaKey || e.altKey) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    let done = true;
    if (key === "Enter") void takes.reopen(take.name);
    else if (key === "p") void takes.play(take.name);
    else if (key === "F2") setRenaming(true);
    else if (key === "e") void takes.exportTake(take.name);
    else if (key === "Delete" || key === "Backspace") takes.askDelete(take.name);
    else if (key === "f") void takes.revealFolder();
    else if (key === "Escape" && confirming) takes.askDelete(null);
    else if (key === "ArrowDown" || key === "ArrowUp") {
      const next = (key === "ArrowDown" ? row.current?.nextElementSibling : row.current?.previousElementSibling) as
        HTMLElement | null | undefined;
      next?.focus();
    } else done = false;
    if (done) {
      // The take's keys are not the roll's: Delete here must not delete notes.
      e.preventDefault();
      e.stopPropagation();
    }
  };

  return (
    <li
      ref={row}
      class={selected ? "take selected" : "take"}
      tabIndex={0}
      aria-label={`${take.title}, kept ${whenLabel(take.time, now)}`}
      aria-keyshortcuts="Enter P F2 E Delete F"
      title={`${take.name}.mid — drag it into your song. Enter reopens, P plays, F2 gives a title, E exports, Delete moves to the Trash, F shows the folder.`}
      onFocus={pick}
      onClick={pick}
      onKeyDown={onKey}
      onPointerDown={(e) => {
        if (e.button !== 0 || (e.target as HTMLElement).closest("button, input") !== null) return;
        press.current = { x: e.clientX, y: e.clientY };
        takes.pointerDown(take.name);
      }}
    >
      <MiniRoll take={stored ?? null} />
      {renaming ? (
        <TitleField
          title={take.title}
          done={(title) => {
            setRenaming(false);
            if (title !== null) void takes.retitle(take.name, title);
            row.current?.focus();
          }}
        />
      ) : (
        <span class="take-title">{take.title}</span>
      )}
      <span class="take-meta">
        {whenLabel(take.time, now)}
        {take.parts.length > 0 ? ` · ${take.parts.join(", ")}` : ""}
      </span>
      {selected && !confirming && (
        <div class="take-actions">
          <button
            type="button"
            class="tool"
            aria-keyshortcuts="P"
            title={playing ? "Stop (P)" : "Play this take (P)"}
            onClick={() => void takes.play(take.name)}
          >
            <span aria-hidden="true">{playing ? "■ " : "▶ "}</span>
            {playing ? "Stop" : "Play"}
          </button>
          <button
            type="button"
            class="tool"
            aria-keyshortcuts="Enter"
            title="Put this take on the roll; undo takes it back (Enter)"
            onClick={() => void takes.reopen(take.name)}
          >
            Reopen
          </button>
          <button
            type="button"
            class="tool"
            aria-keyshortcuts="F2"
            title="Give this take a title; its files keep their names (F2)"
            onClick={() => setRenaming(true)}
          >
            Title
          </button>
          <button
            type="button"
            class="tool"
            aria-keyshortcuts="E"
            disabled={takes.exporting.value !== null}
            title="Save a copy of the MIDI file elsewhere (E)"
            onClick={() => void takes.exportTake(take.name)}
          >
            Export…
          </button>
          <button
            type="button"
            class="tool danger"
            aria-keyshortcuts="Delete"
            title="Move this take's folder to the Trash (Delete)"
            onClick={() => takes.askDelete(take.name)}
          >
            Trash
          </button>
        </div>
      )}
      {confirming && (
        <div
          class="take-confirm"
          role="alertdialog"
          aria-label="Move to the Trash"
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.stopPropagation();
            takes.askDelete(null);
            row.current?.focus();
          }}
        >
          <span>Move “{take.title}” to the Trash?</span>
          <ConfirmButton
            onConfirm={() => {
              // The row goes away with its take: the focus moves to the take below it, or above, or the heading.
              const next = (row.current?.nextElementSibling ?? row.current?.previousElementSibling) as HTMLElement | null | undefined;
              const heading = document.getElementById("takes-title");
              void takes.deleteTake(take.name).then(() => (next?.isConnected === true ? next : heading)?.focus());
            }}
          />
          <button
            type="button"
            class="tool"
            onClick={() => {
              takes.askDelete(null);
              row.current?.focus();
            }}
          >
            Cancel
          </button>
        </div>
      )}
    </li>
  );
}

/** Takes the focus when the question shows, so Delete then Enter moves the take and Escape keeps it. */
function ConfirmButton({ onConfirm }: { onConfirm: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => button.current?.focus(), []);
  return (
    <button ref={button} type="button" class="tool danger" onClick={onConfirm}>
      Move to Trash
    </button>
  );
}

function TitleField({ title, done }: { title: string; done: (title: string | null) => void }) {
  const input = useRef<HTMLInputElement>(null);
  // Enter, Escape and leaving the field each end it; only the first counts.
  const ended = useRef(false);
  const end = (value: string | null) => {
    if (ended.current) return;
    ended.current = true;
    done(value);
  };
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  return (
    <input
      ref={input}
      type="text"
      class="take-title-field"
      aria-label="Title of the take"
      value={title}
      maxLength={200}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") end((e.target as HTMLInputElement).value);
        else if (e.key === "Escape") end(null);
      }}
      onBlur={(e) => end((e.target as HTMLInputElement).value)}
    />
  );
}

/** The take's notes in a strip the width of the list, one colour per part. */
function MiniRoll({ take }: { take: StoredTake | null }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = canvas.current;
    if (c === null) return;
    const draw = () => {
      const dpr = window.devicePixelRatio || 1;
      const w = c.clientWidth;
      const h = c.clientHeight;
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
      const g = c.getContext("2d");
      if (g === null) return;
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      g.clearRect(0, 0, w, h);
      if (take === null) return;
      for (const bar of miniRollBars(take.clip, w, h)) {
        g.fillStyle = trackColour(bar.track);
        g.fillRect(bar.x, bar.y, bar.w, bar.h);
      }
    };
    draw();
    const observer = new ResizeObserver(draw);
    observer.observe(c);
    return () => observer.disconnect();
  }, [take]);
  const notes = take?.clip.tracks.reduce((n, t) => n + t.notes.length, 0) ?? 0;
  return <canvas ref={canvas} class="mini-roll" data-notes={String(notes)} aria-hidden="true" />;
}
