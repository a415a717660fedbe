// The whole page: a top bar with the host and the service, the request on the left, the clip on
// the right, and one line of news at the bottom.

import { useEffect, useMemo, useState } from "preact/hooks";
import type { AppModel } from "../state/appModel";
import { describeHost, shortHost } from "../native/reply";
import { AnswerPanel } from "./AnswerPanel";
import { PianoRoll } from "./PianoRoll";
import { RollTable } from "./RollTable";
import { PromptPanel } from "./PromptPanel";
import { ServicesPanel } from "./ServicesPanel";
import { TrackList } from "./TrackList";
import { Transport } from "./Transport";
import { editKeys } from "./editKeys";
import { TakeButtons } from "./TakeButtons";
import { TakesPanel } from "./TakesPanel";
import { takeKeys } from "./takeKeys";
import { AboutPanel } from "./AboutPanel";
import { AudioPanel } from "./AudioPanel";
import { ShortcutsSheet } from "./ShortcutsSheet";
import { cycleTab } from "./Sheet";
import { enterBelongsToTarget } from "./pageKeys";
import { noBankSentence } from "../state/pageSheets";
import { ChordStrip } from "./ChordStrip";
import { ArrivingOverlay } from "./ArrivingOverlay";
import { FeelStrip } from "./FeelStrip";
import { feelKeys } from "./feelKeys";
import { groupsFor } from "../music/meter";
import { VariationCards } from "./variations/VariationCards";
import { variationKeys } from "./variations/variationKeys";
import { VariationHistoryPanel } from "./variations/VariationHistoryPanel";
import { CutOffLine } from "./ArrivingOverlay";

/** Keys typed into a field belong to the field, never to a shortcut. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag !== "INPUT") return false;
  const type = (target as HTMLInputElement).type;
  return !["button", "checkbox", "radio", "range", "submit"].includes(type);
}

export function App({ model }: { model: AppModel }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Tab past the last control comes round to the first instead of leaving the plug-in's page.
      const page = document.querySelector<HTMLElement>(".app");
      if (
        e.key === "Tab" &&
        !e.defaultPrevented &&
        page !== null &&
        !page.contains(document.querySelector("[role=dialog]")) &&
        cycleTab(e, page)
      )
        return;
      if (e.key === "Escape" && model.generation.value !== null) {
        model.cancel();
        return;
      }
      if (model.servicesOpen.value || isTypingTarget(e.target)) return;
      const sheets = model.sheets;
      if (e.key === "?" && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        sheets.shortcutsOpen.value = !sheets.shortcutsOpen.value;
        return;
      }
      // An open panel has the keys to itself.
      if (sheets.shortcutsOpen.value || sheets.aboutOpen.value || model.audioImport.loaded.value !== null) return;
      if (variationKeys(model, e) || editKeys(model, e) || takeKeys(model, e) || feelKeys(model, e)) {
        e.preventDefault();
        return;
      }
      if (e.key === " " && !e.repeat) {
        // A focused button would also click on Space; the transport wins.
        e.preventDefault();
        void model.audition.toggle(0);
      } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        void model.generate();
      } else if (e.key === "Enter" && !e.shiftKey && !e.altKey && !enterBelongsToTarget(e.target)) {
        e.preventDefault();
        void model.playFromSelection();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model]);
  // The side column shows one list at a time: the takes opening closes the variation history.
  const takesOpen = model.takes.panelOpen.value;
  useEffect(() => {
    if (takesOpen) model.variations.historyOpen.value = false;
  }, [takesOpen, model]);

  const service = model.activeService.value;
  const polite = model.announcer.polite.value;
  const assertive = model.announcer.assertive.value;
  const urgent = assertive.seq > polite.seq;
  // A panel open makes the page behind it inert; set here, it lifts in the same drawing that
  // takes the panel away, so the page answers at once.
  const modal =
    model.servicesOpen.value || model.sheets.shortcutsOpen.value || model.sheets.aboutOpen.value || model.audioImport.loaded.value !== null;
  const clip = model.clip.value;
  // An answer on its way is shown (and played) as it would land, until it does.
  const arriving = model.arriving.value;
  const cutOff = model.cutOff.value;
  const shown = model.feel.preview.value ?? arriving?.clip ?? clip;
  const listed = arriving?.clip ?? clip;
  const music = model.settings.value.music;
  const timeSig = model.timing.value.timeSig;
  const chords = model.feel.chords.value;
  const harmony = useMemo(
    () => ({
      chords,
      groups: groupsFor(timeSig, music.grouping),
      follow: music.followChords ? { key: music.key, scale: music.scale } : null,
    }),
    [chords, timeSig, music.grouping, music.followChords, music.key, music.scale],
  );
  return (
    <div class="app">
      <header class="topbar" inert={modal}>
        <h1 class="brand">Quarvel</h1>
        <span class="host" title={describeHost(model.host.value)}>
          <span class="visually-hidden">Host: </span>
          <span id="host">{describeHost(model.host.value)}</span>
          {/* A narrow window shows what matters most: the tempo and meter. */}
          <span class="host-short" aria-hidden="true">
            {shortHost(model.host.value)}
          </span>
        </span>
        <TakeButtons model={model} />
        {model.sheets.bankMissing.value && (
          <span class="bank-missing" role="note" tabIndex={0} title={noBankSentence} aria-label={noBankSentence}>
            No instrument bank: silent
          </span>
        )}
        <button
          type="button"
          class="tool"
          title="Open a MIDI file onto the roll, or a recording to turn into notes (or drop one on the window)"
          onClick={() => void model.pickMidi()}
        >
          Open MIDI…
        </button>
        <button
          type="button"
          class="tool"
          aria-keyshortcuts="Shift+?"
          title="Keyboard shortcuts and mouse gestures (?)"
          onClick={() => (model.sheets.shortcutsOpen.value = true)}
        >
          Shortcuts
        </button>
        <button type="button" class="tool" onClick={() => void model.sheets.openAbout()}>
          About
        </button>
        <button
          type="button"
          class="service-button"
          onClick={() => (model.servicesOpen.value = true)}
          title={service === null ? "Model services" : `Model services: ${service.label} · ${service.model || "no model"}`}
        >
          <span class={service === null ? "dot" : "dot on"} aria-hidden="true" />
          <span class="service-text">
            {service === null ? "Connect a model service" : `${service.label} · ${service.model || "no model"}`}
          </span>
        </button>
      </header>
      <main class="workspace" inert={modal}>
        <aside class={takesOpen ? "side takes-open" : model.variations.historyOpen.value ? "side history-open" : "side"}>
          <TakesPanel model={model} />
          <VariationHistoryPanel model={model} />
          <PromptPanel model={model} />
          <AnswerPanel model={model} />
        </aside>
        <section class="clip-area" aria-label="Clip">
          <Transport model={model} />
          <div class="clip-tools">
            <FeelStrip model={model} />
            <ChordStrip model={model} />
            <VariationCards model={model} />
            <CutOffLine model={model} />
          </div>
          <div class="clip-body">
            <TrackList clip={listed} model={model} />
            {model.settings.value.notesAsTable ? (
              <RollTable
                clip={arriving === null ? clip : arriving.clip}
                model={model}
                arriving={arriving === null ? undefined : arriving.ids}
              />
            ) : (
              <PianoRoll
                clip={shown}
                timeSig={timeSig}
                harmony={harmony}
                audition={model.audition}
                muted={(listed?.tracks ?? []).map((_, i) => model.audition.silenced(i))}
                selection={model.selection.value}
                model={model}
                onSeek={(beat) => void model.audition.play(beat)}
                onPreview={(track, note) => {
                  const t = shown?.tracks[track];
                  if (t !== undefined) model.audition.preview(note.pitch, note.velocity, t.program, t.isDrums);
                }}
                arriving={arriving === null ? null : (arriving.ids ?? "all")}
                cutOffAt={cutOff !== null && cutOff.landed === clip && arriving === null ? cutOff.atBeat : null}
              >
                <ArrivingOverlay model={model} />
              </PianoRoll>
            )}
          </div>
        </section>
      </main>
      {model.audition.noOutput.value && (
        <p class="no-output" role="alert">
          No sound: Quarvel has no audio output, so nothing plays.{" "}
          <button type="button" class="secondary" onClick={() => void model.audition.openAudioSettings()}>
            Audio settings…
          </button>
        </p>
      )}
      {/* The status line is the page's two voices: polite for results and edits, assertive for
          errors only; the one that spoke last is shown. It stays outside the panels' inert page. */}
      <footer class={urgent ? "statusbar error announcer" : "statusbar announcer"}>
        <span id="said-politely" role="status" aria-live="polite" aria-atomic="true">
          {!urgent && <span key={polite.seq}>{polite.seq === 0 ? (model.ready.value ? "Ready." : "Starting…") : polite.text}</span>}
        </span>
        <span id="said-urgently" role="alert" aria-live="assertive" aria-atomic="true">
          {urgent && <span key={assertive.seq}>{assertive.text}</span>}
        </span>
        {model.generation.value !== null && <Elapsed since={model.generation.value.startedAt} />}
      </footer>
      {model.servicesOpen.value && <ServicesPanel model={model} />}
      <AudioPanel model={model} />
      {model.sheets.shortcutsOpen.value && <ShortcutsSheet model={model} />}
      {model.sheets.aboutOpen.value && <AboutPanel model={model} />}
    </div>
  );
}

/** Seconds since a request started, for the eye only: a screen reader hears the start and the end. */
function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(performance.now());
  useEffect(() => {
    const id = setInterval(() => setNow(performance.now()), 1000);
    return () => clearInterval(id);
  }, []);
  return (
    <span class="elapsed" aria-hidden="true">
      {Math.max(0, Math.floor((now - since) / 1000))} s
    </span>
  );
}
