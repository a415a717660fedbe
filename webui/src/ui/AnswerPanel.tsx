// What came back from the model: what was repaired or dropped, and the answer itself on request.
// Model text is shown as text, never as markup.

import type { AppModel } from "../state/appModel";
import type { HistoryEntry } from "../state/project";

/** "14:05 · Vary the selection · dark groove (3 tracks, 40 notes)": distinct even for one idea. */
function historyText(e: HistoryEntry): string {
  const time = new Date(e.time).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  const notes = e.clip.tracks.reduce((n, t) => n + t.notes.length, 0);
  const what = e.action === undefined ? "Generate" : e.action;
  return `${time} · ${what} · ${e.prompt || "(no idea)"} (${e.clip.tracks.length} tracks, ${notes} notes)`;
}

export function AnswerPanel({ model }: { model: AppModel }) {
  const answer = model.lastAnswer.value;
  const entries = model.project.value.entries;
  return (
    <section class="answer" aria-label="The model's answer">
      {answer !== null && (
        <>
          {answer.failed !== null && <p class="answer-failed">{answer.failed}</p>}
          {answer.retried && answer.failed === null && (
            <p class="muted">The first answer had no playable notes; the model was asked once more.</p>
          )}
          {answer.repairs.length > 0 && (
            <details class="repairs" open>
              <summary>{answer.repairs.length === 1 ? "1 repair" : `${answer.repairs.length} repairs`}</summary>
              <ul>
                {answer.repairs.map((r, i) => (
                  <li key={i}>{r}</li>
                ))}
              </ul>
            </details>
          )}
          {answer.replyText !== "" && (
            <details class="reply-text">
              <summary>What the model answered</summary>
              <pre>{answer.replyText}</pre>
            </details>
          )}
        </>
      )}
      {entries.length > 0 && (
        <details class="history">
          <summary>This project's clips ({entries.length})</summary>
          <ol reversed>
            {[...entries].reverse().map((e) => {
              const current = e.id === model.currentEntry.value;
              const text = historyText(e);
              return (
                <li key={e.id} class={current ? "on-roll" : undefined} aria-current={current ? "true" : undefined}>
                  <button type="button" class="link history-item" title={text} onClick={() => void model.restore(e.id)}>
                    {text}
                  </button>
                  {current && <span class="muted"> · on the roll</span>}
                </li>
              );
            })}
          </ol>
        </details>
      )}
    </section>
  );
}
