// What came back from the model: what was repaired or dropped, and the answer itself on request.
// Model text is shown as text, never as markup.

import type { AppModel } from "../state/appModel";

export function AnswerPanel({ model }: { model: AppModel }) {
  const answer = model.lastAnswer.value;
  const entries = model.project.value.entries;
  return (
    <section class="answer" aria-label="The model's answer">
      {answer !== null && (
        <>
          {answer.failed !== null && <p class="answer-failed">{answer.failed}</p>}
          {answer.retried && answer.failed === null && <p class="muted">The first answer had no playable notes; the model was asked once more.</p>}
          {answer.repairs.length > 0 && (
            <details class="repairs" open>
              <summary>{answer.repairs.length === 1 ? "1 repair" : `${answer.repairs.length} repairs`}</summary>
              <ul>
                {answer.repairs.map((r, i) => <li key={i}>{r}</li>)}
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
            {[...entries].reverse().map((e) => (
              <li key={e.id}>
                <button type="button" class="link history-item" title={e.prompt} onClick={() => void model.restore(e.id)}>
                  {e.prompt || "(no prompt)"}
                </button>
              </li>
            ))}
          </ol>
        </details>
      )}
    </section>
  );
}
