// Every key the page answers to, in one sheet ("?").

import type { AppModel } from "../state/appModel";
import { shortcutGroups } from "./pageKeys";
import { Sheet } from "./Sheet";

export function ShortcutsSheet({ model }: { model: AppModel }) {
  return (
    <Sheet id="shortcuts" title="Keyboard shortcuts" class="shortcuts" onClose={() => (model.sheets.shortcutsOpen.value = false)}>
      <div class="shortcuts-body">
        {shortcutGroups.map((group) => (
          <section key={group.title} class="shortcut-group" aria-label={group.title}>
            <h3>{group.title}</h3>
            <dl>
              {group.keys.map(([keys, what]) => (
                <div key={keys} class="shortcut">
                  <dt><kbd>{keys}</kbd></dt>
                  <dd>{what}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
        <p class="muted shortcut-note">Keys typed into a text field stay in the field. Tab moves between controls.</p>
      </div>
    </Sheet>
  );
}
