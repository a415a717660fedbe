// About Quarvel: its version and the third-party notices shipped beside the plug-in. The notices
// are shown as text; links in them are buttons that open through the native side.

import type { AppModel } from "../state/appModel";
import { linkParts, versionFromNotices } from "./linkText";
import { Sheet } from "./Sheet";

export function AboutPanel({ model }: { model: AppModel }) {
  const sheets = model.sheets;
  const notices = sheets.notices.value;
  const text = notices.kind === "ready" ? notices.text : null;
  const version = text === null ? null : versionFromNotices(text);
  return (
    <Sheet id="about" title="About Quarvel" class="about" onClose={() => (sheets.aboutOpen.value = false)}>
      <div class="about-body">
        <p class="about-version">
          Quarvel{version === null ? "" : ` ${version}`}: a MIDI instrument that records, auditions and writes music with you.
        </p>
        {notices.kind === "loading" && <p class="muted">Reading the notices…</p>}
        {notices.kind === "failed" && <p class="about-error">{notices.message}</p>}
        {notices.kind === "ready" && text === null && (
          <p class="muted">The third-party notices file is not installed beside this copy of Quarvel.</p>
        )}
        {text !== null && (
          <pre class="notices" tabIndex={0} aria-label="Third-party notices">
            {linkParts(text).map((part, i) =>
              part.kind === "text" ? (
                part.text
              ) : (
                <button
                  key={i}
                  type="button"
                  class="link notice-link"
                  title={`Open ${part.url} in your browser`}
                  onClick={() => void sheets.openLink(part.url)}
                >
                  {part.url}
                </button>
              ),
            )}
          </pre>
        )}
      </div>
    </Sheet>
  );
}
