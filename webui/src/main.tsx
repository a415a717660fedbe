// Quarvel's editor page.

import { render } from "preact";
import { isNativeAvailable, nativeApi } from "./native/nativeBridge";
import { AppModel } from "./state/appModel";
import { App } from "./ui/App";
import { installTooltips } from "./ui/tooltips";

declare global {
  interface Window {
    __QUARVEL_ON_FILE_DROPPED__?: (jsonText: string) => void;
  }
}

const root = document.getElementById("app");
if (root !== null) {
  if (!isNativeAvailable()) {
    root.textContent = "This page runs inside Quarvel's editor.";
  } else {
    const model = new AppModel(nativeApi);
    window.__QUARVEL_ON_FILE_DROPPED__ = (jsonText: string) => model.onFileDropped(jsonText);
    installTooltips(document);
    // The page is drawn once the host has answered: the first call is never held up by drawing.
    model
      .start(() => render(<App model={model} />, root))
      .catch((e: unknown) => {
        model.notice.value = { kind: "error", text: "Quarvel's page could not start. Close and reopen the window." };
        nativeApi.log("error", "ui: start failed: " + (e instanceof Error ? e.message : String(e)));
      });
  }
}
