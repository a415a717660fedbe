// Every key the page answers to, in one sheet ("?"), and whether a new clip plays by itself.

import type { AppModel } from "../state/appModel";
import { shortcutGroups } from "./pageKeys";
import { Sheet } from "./Sheet";

export function ShortcutsSheet({ model }: { model: AppModel }) {
  const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  return (
    <Sheet
      id="shortcuts"
      title="Keyboard shortcuts"
      class="shortcuts"
      initialFocus=".shortcuts-body"
      onClose={() => (model.sheets.shortcutsOpen.value = false)}
    >
      {/* The list scrolls by keys too: it takes the focus first, so Page Down, the arrows and End move it. */}
      <div class="shortcuts-body" tabIndex={0} role="region" aria-label="Shortcuts list">
        <label class="check-row shortcut-setting">
          <input
            type="checkbox"
            checked={model.settings.value.autoPlay}
            onChange={(e) => model.updatePreferences({ autoPlay: (e.target as HTMLInputElement).checked })}
          />
          Play a new clip as soon as it arrives{reduced ? " (not while your system asks for reduced motion)" : ""}
        </label>
        {shortcutGroups.map((group) => (
          <section key={group.title} class="shortcut-group" aria-label={group.title}>
            <h3>{group.title}</h3>
            <dl>
              {group.keys.map(([keys, what]) => (
                <div key={keys} class="shortcut">
                  <dt>
                    <kbd>{keys}</kbd>
                  </dt>
                  <dd>{what}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
        <p class="muted shortcut-note">
          Keys typed into a text field stay in the field. Tab moves between controls. A new clip waits for Space unless the box above is
          ticked; it never starts by itself while your system asks for reduced motion.
        </p>
      </div>
    </Sheet>
  );
}
